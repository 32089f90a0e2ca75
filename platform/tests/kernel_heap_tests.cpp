// The process heap: HeapCompact hands the free memory of a large structure back to the system, even
// where a block still in use lies after it, and answers as Windows does.
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include <windows.h>

#include "jxplat/heapapi.h"

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define JX_HEAP_SANITIZED 1
#endif
#endif

#ifndef JX_HEAP_SANITIZED
// The resident memory of this process, in bytes.
long long ResidentBytes() {
    long long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}
#endif

} // namespace

TEST(Heap, CompactAnswersForTheProcessHeapOnly) {
    ASSERT_NE(GetProcessHeap(), nullptr);
    EXPECT_EQ(GetProcessHeap(), GetProcessHeap());
    SetLastError(ERROR_GEN_FAILURE);
    EXPECT_EQ(HeapCompact(GetProcessHeap(), 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
    int other = 0;
    EXPECT_EQ(HeapCompact(&other, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Heap, CompactGivesBackWhatAFreedStructureHeld) {
#ifdef JX_HEAP_SANITIZED
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory for its own checks";
#else
    // Many small blocks made on a thread of their own, and one block still in use after them: the
    // allocator cannot shrink that memory from its end when the blocks are freed.
    constexpr size_t kBlocks = 200000;
    std::vector<std::unique_ptr<char[]>> blocks(kBlocks);
    std::unique_ptr<char[]> kept;
    std::thread([&] {
        for (auto& block : blocks) {
            block.reset(new char[200]);
            block[0] = block[199] = 1; // touched, so resident
        }
        kept.reset(new char[200]);
    }).join();
    blocks.clear();
    const long long before = ResidentBytes();
    HeapCompact(GetProcessHeap(), 0);
    const long long after = ResidentBytes();
    EXPECT_GT(before - after, 20ll << 20) << "resident before " << before << ", after " << after;
#endif
}
