// The holders of a find handle and of a plain handle: what they hold is closed once, also when the
// code in their scope throws.
#include <new>
#include <utility>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxbase/handleholder.h"
#include "jxtest/machine_root.h"

namespace {

DWORD OpenHandles() {
    DWORD count = 0;
    EXPECT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &count));
    return count;
}

void MakeFiles() {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\work", nullptr));
    for (const char16_t* name : {u"C:\\work\\a.txt", u"C:\\work\\b.txt"}) {
        HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
    }
}

// A listing that fails while it is gathered (an allocation that throws) leaves no search open.
TEST(HandleHolder, SearchIsClosedWhenTheListingThrows) {
    jxtest::TempMachineRoot root;
    MakeFiles();
    const DWORD before = OpenHandles();
    int seen = 0;
    try {
        WIN32_FIND_DATAW found{};
        CFindHandle search(FindFirstFileW(u"C:\\work\\*.txt", &found));
        ASSERT_TRUE(search.IsValid());
        EXPECT_EQ(OpenHandles(), before + 1);
        do {
            if (++seen == 2)
                throw std::bad_alloc();
        } while (FindNextFileW(search, &found));
    } catch (const std::bad_alloc&) {
    }
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(OpenHandles(), before);
}

// Close answers the closer's result once; a search that found nothing holds nothing to close; a
// handle given up stays open for its new owner.
TEST(HandleHolder, CloseReleaseAndMove) {
    jxtest::TempMachineRoot root;
    MakeFiles();
    const DWORD before = OpenHandles();
    WIN32_FIND_DATAW found{};
    {
        CFindHandle none(FindFirstFileW(u"C:\\work\\*.none", &found));
        EXPECT_FALSE(none.IsValid());
        EXPECT_EQ(none.Get(), INVALID_HANDLE_VALUE);
        EXPECT_TRUE(none.Close());
    }
    {
        CFindHandle search(FindFirstFileW(u"C:\\work\\*", &found));
        ASSERT_TRUE(search.IsValid());
        CFindHandle moved(std::move(search));
        EXPECT_FALSE(search.IsValid());
        EXPECT_TRUE(moved.IsValid());
        EXPECT_EQ(OpenHandles(), before + 1);
        EXPECT_TRUE(moved.Close());
        EXPECT_FALSE(moved.IsValid());
        EXPECT_EQ(OpenHandles(), before);
        EXPECT_TRUE(moved.Close()); // nothing is closed twice
    }
    HANDLE kept = INVALID_HANDLE_VALUE;
    {
        CPlainHandle file(CreateFileW(u"C:\\work\\a.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(file.IsValid());
        CPlainHandle other(CreateFileW(u"C:\\work\\b.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(other.IsValid());
        other = std::move(file); // b.txt's handle is closed, a.txt's moves over
        EXPECT_EQ(OpenHandles(), before + 1);
        kept = other.Release();
    }
    EXPECT_EQ(OpenHandles(), before + 1);
    EXPECT_TRUE(CloseHandle(kept));
    EXPECT_EQ(OpenHandles(), before);
    { CPlainHandle null(nullptr); } // a null handle is not closed
    EXPECT_EQ(OpenHandles(), before);
}

} // namespace
