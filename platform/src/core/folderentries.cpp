#include "core/folderentries.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <memory>

namespace jxplat {
namespace {

// The kernel's record of one folder entry, as getdents64 writes it: inode (8 bytes), offset of the
// next (8), this record's size (2), type (1), then the name ended by a zero byte.
constexpr size_t kSizeAt = 16;
constexpr size_t kNameAt = 19;
constexpr size_t kEntriesBuffer = 32 * 1024;

std::atomic<unsigned long> g_readsBegun{0};

} // namespace

bool ForEachFolderEntry(const std::string& folder, const std::function<bool(std::string_view)>& each) {
    // Taken once per thread: a large block asked of the allocator for every folder is slow in a heap
    // that a large definition has fragmented.
    thread_local std::unique_ptr<char[]> buffer(new char[kEntriesBuffer]);
    g_readsBegun.fetch_add(1, std::memory_order_relaxed);
    const int fd = ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    for (;;) {
        const long size = ::syscall(SYS_getdents64, fd, buffer.get(), kEntriesBuffer);
        if (size <= 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return size == 0;
        }
        for (long offset = 0; offset < size;) {
            const char* entry = buffer.get() + offset;
            unsigned short length = 0;
            std::memcpy(&length, entry + kSizeAt, sizeof length);
            offset += length;
            if (!each(std::string_view(entry + kNameAt, ::strnlen(entry + kNameAt, length - kNameAt)))) {
                ::close(fd);
                return true;
            }
        }
    }
}

unsigned long FolderReadsBegun() {
    return g_readsBegun.load(std::memory_order_relaxed);
}

} // namespace jxplat
