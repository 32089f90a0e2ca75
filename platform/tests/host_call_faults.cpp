// The host functions below are defined in the test program itself, so the stand-in's calls reach
// these first; each fails when armed and otherwise calls the C library's own.
#include "host_call_faults.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace jxtest {
namespace {

constexpr int kCalls = static_cast<int>(CHostCall::Count);
std::atomic<int> g_Left[kCalls];
std::atomic<int> g_Pass[kCalls]; // calls that pass before the armed ones fail
std::atomic<int> g_Error[kCalls];
std::atomic<int> g_Stale[kCalls];        // left in errno by a call that answers 0
std::atomic<pthread_t> g_Thread[kCalls]; // 0: any thread
std::atomic<unsigned> g_Arming[kCalls];  // which arming holds the call now
char g_On[kCalls][128];                  // "": any descriptor

// The descriptor's host path holds `text`.
bool _fault_PathHolds(int fd, const char* text) {
    char link[64];
    char path[PATH_MAX + 1];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t size = fd < 0 ? -1 : ::readlink(link, path, PATH_MAX);
    if (size < 0)
        return false;
    path[size] = 0;
    return std::strstr(path, text) != nullptr;
}

template <typename F> F _fault_Real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// A call on the descriptor does not wait: it is non-blocking and no regular file (where the flag
// changes nothing: a read of a network or user-space file system still waits, and a signal may end it).
// Its own status read is the library's, which no arming reaches.
bool _fault_NeverWaits(int fd) {
    static const auto realFstat = _fault_Real<int (*)(int, struct stat*)>("fstat");
    struct stat status {};
    return fd >= 0 && (::fcntl(fd, F_GETFL) & O_NONBLOCK) &&
           !(realFstat(fd, &status) == 0 && S_ISREG(status.st_mode));
}

// True (errno set, unless the armed error is 0) when an armed failure is taken for this call, on the
// descriptor `fd` or, for a call by name, the host path `path`. A call that does not wait takes
// none: a signal interrupts only a call that waits.
bool _fault_Take(CHostCall call, int fd, const char* path = nullptr) {
    if (_fault_NeverWaits(fd))
        return false;
    const int at = static_cast<int>(call);
    const pthread_t thread = g_Thread[at].load();
    if (thread != 0 && !::pthread_equal(thread, ::pthread_self()))
        return false;
    if (g_On[at][0] && !(path ? std::strstr(path, g_On[at]) != nullptr : _fault_PathHolds(fd, g_On[at])))
        return false;
    int left = g_Left[at].load();
    if (left <= 0)
        return false;
    for (int pass = g_Pass[at].load(); pass > 0;)
        if (g_Pass[at].compare_exchange_weak(pass, pass - 1))
            return false;
    while (left > 0) {
        if (g_Left[at].compare_exchange_weak(left, left - 1)) {
            if (g_Error[at].load() != 0)
                errno = g_Error[at].load();
            else if (g_Stale[at].load() != 0)
                errno = g_Stale[at].load();
            return true;
        }
    }
    return false;
}

} // namespace

CHostCallFaults::CHostCallFaults(CHostCall call, int count, int error, bool anyThread, const char* on,
                                 int after, int stale)
    : m_call(call), m_arming(++g_Arming[static_cast<int>(call)]) {
    g_Stale[static_cast<int>(call)] = stale;
    g_Pass[static_cast<int>(call)] = after;
    std::snprintf(g_On[static_cast<int>(call)], sizeof g_On[0], "%s", on);
    g_Error[static_cast<int>(call)] = error;
    g_Thread[static_cast<int>(call)] = anyThread ? 0 : ::pthread_self();
    g_Left[static_cast<int>(call)] = count;
}

CHostCallFaults::~CHostCallFaults() {
    // Only its own arming: one made since then holds the call.
    if (g_Arming[static_cast<int>(m_call)].load() == m_arming)
        g_Left[static_cast<int>(m_call)] = 0;
}

int CHostCallFaults::Passing() const {
    return g_Pass[static_cast<int>(m_call)].load();
}

int CHostCallFaults::Left() const {
    return g_Left[static_cast<int>(m_call)].load();
}

} // namespace jxtest

using jxtest::CHostCall;

// One definition per host function: fails when armed, else calls the library's.
#define JX_FAULT_CALL(call, name, ret, params, args, fd)                                                     \
    extern "C" ret name params {                                                                             \
        static const auto real = jxtest::_fault_Real<ret(*) params>(#name);                                  \
        if (jxtest::_fault_Take(call, fd))                                                                   \
            return jxtest::g_Error[static_cast<int>(call)].load() != 0 ? -1 : 0;                             \
        return real args;                                                                                    \
    }

JX_FAULT_CALL(CHostCall::Read, read, ssize_t, (int fd, void* data, size_t size), (fd, data, size), fd)
JX_FAULT_CALL(CHostCall::Write, write, ssize_t, (int fd, const void* data, size_t size), (fd, data, size), fd)
JX_FAULT_CALL(CHostCall::Pread, pread, ssize_t, (int fd, void* data, size_t size, off_t at),
              (fd, data, size, at), fd)
JX_FAULT_CALL(CHostCall::Pwrite, pwrite, ssize_t, (int fd, const void* data, size_t size, off_t at),
              (fd, data, size, at), fd)
JX_FAULT_CALL(CHostCall::CopyFileRange, copy_file_range, ssize_t,
              (int in, off64_t* inAt, int out, off64_t* outAt, size_t size, unsigned int flags),
              (in, inAt, out, outAt, size, flags), out)
JX_FAULT_CALL(CHostCall::Flock, flock, int, (int fd, int operation), (fd, operation), fd)
JX_FAULT_CALL(CHostCall::Waitpid, waitpid, pid_t, (pid_t pid, int* status, int options),
              (pid, status, options), -1)
JX_FAULT_CALL(CHostCall::Poll, poll, int, (pollfd * fds, nfds_t count, int timeoutMs),
              (fds, count, timeoutMs), -1)
JX_FAULT_CALL(CHostCall::Send, send, ssize_t, (int fd, const void* data, size_t size, int flags),
              (fd, data, size, flags), fd)
JX_FAULT_CALL(CHostCall::Recv, recv, ssize_t, (int fd, void* data, size_t size, int flags),
              (fd, data, size, flags), fd)
JX_FAULT_CALL(CHostCall::InotifyInit, inotify_init1, int, (int flags), (flags), -1)
JX_FAULT_CALL(CHostCall::Fstat, fstat, int, (int fd, struct stat* status), (fd, status), fd)
JX_FAULT_CALL(CHostCall::GetXattr, fgetxattr, ssize_t, (int fd, const char* name, void* value, size_t size),
              (fd, name, value, size), fd)
JX_FAULT_CALL(CHostCall::SetXattr, fsetxattr, int,
              (int fd, const char* name, const void* value, size_t size, int flags),
              (fd, name, value, size, flags), fd)

// The calls by name: an armed `on` is looked for in the path they are given.
#define JX_FAULT_PATH_CALL(call, name, ret, params, args, path)                                              \
    extern "C" ret name params {                                                                             \
        static const auto real = jxtest::_fault_Real<ret(*) params>(#name);                                  \
        if (jxtest::_fault_Take(call, -1, path))                                                             \
            return jxtest::g_Error[static_cast<int>(call)].load() != 0 ? -1 : 0;                             \
        return real args;                                                                                    \
    }

JX_FAULT_PATH_CALL(CHostCall::GetXattr, getxattr, ssize_t,
                   (const char* path, const char* name, void* value, size_t size), (path, name, value, size),
                   path)
JX_FAULT_PATH_CALL(CHostCall::SetXattr, setxattr, int,
                   (const char* path, const char* name, const void* value, size_t size, int flags),
                   (path, name, value, size, flags), path)
extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
    static const auto real = jxtest::_fault_Real<int (*)(int, const sockaddr*, socklen_t)>("connect");
    if (jxtest::_fault_Take(CHostCall::Connect, fd))
        return jxtest::g_Error[static_cast<int>(CHostCall::Connect)].load() != 0 ? -1 : 0;
    const int rc = real(fd, address, length);
    return rc == 0 && jxtest::_fault_Take(CHostCall::ConnectDone, fd) ? -1 : rc;
}
