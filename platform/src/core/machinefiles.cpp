// The stand-in writes its own files only below the machine root it took.
#include "jxplat/machinefiles.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "jxplat/machine.h"

namespace jxplat {

// Opens a host file only when OwnFileChangeAllowed accepts the path and the opened file's own
// status passes OwnFileLinksAllowChange; returns the descriptor, or -1 with errno set. O_NOFOLLOW
// makes the open fail when the last name is a symbolic link.
int OpenOwnFile(const std::string& hostPath, int flags, mode_t mode) {
    if (!OwnFileChangeAllowed(hostPath))
        return -1;
    // The truncation waits for the check: a file with foreign hard links keeps its data.
    const int fd = ::open(hostPath.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    // The file is judged as it is open, so that no name swapped meanwhile leads elsewhere.
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !OwnFileLinksAllowChange(hostPath, status)) {
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    // The file is emptied only now, after the link check, so a refused file keeps its data. errno
    // from ftruncate is saved across close().
    if ((flags & O_TRUNC) && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Retries while a signal interrupts the wait, so true means the exclusive lock is held. Any other
// failure returns false.
bool LockOwnFile(int fd) {
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool AppendOwnFile(const std::string& hostPath, const std::string& text) {
    const int fd = OpenOwnFile(hostPath, O_WRONLY | O_CREAT | O_APPEND);
    if (fd < 0)
        return false;
    // A short write returns false, but the bytes already appended stay in the file.
    const ssize_t written = ::write(fd, text.data(), text.size());
    ::close(fd);
    return written == static_cast<ssize_t>(text.size());
}

bool ReplaceOwnFile(const std::string& hostPath, const std::string& text) {
    static std::atomic<unsigned> s_writes{0};
    // The pid and a per-process counter keep temporary names apart, e.g. "a.ini.tmp.412.0" then
    // "a.ini.tmp.412.1".
    const std::string temporary =
        hostPath + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(s_writes.fetch_add(1));
    const int fd = OpenOwnFile(temporary, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    // Only a complete write is renamed over the target. Otherwise the temporary is unlinked and
    // the old text stays.
    if (written && PlaceOwnFile(temporary, hostPath))
        return true;
    RemoveOwnFile(temporary);
    return false;
}

bool PlaceOwnFile(const std::string& temporary, const std::string& hostPath) {
    // Both names are checked, so the rename neither moves a refused file nor lands on a refused
    // path.
    return OwnFileChangeAllowed(temporary) && OwnFileChangeAllowed(hostPath) &&
           ::rename(temporary.c_str(), hostPath.c_str()) == 0;
}

bool RemoveOwnFile(const std::string& hostPath) {
    return OwnFileChangeAllowed(hostPath) && ::unlink(hostPath.c_str()) == 0;
}

bool EnsureOwnFolder(const std::string& hostPath) {
    return OwnFileChangeAllowed(hostPath) && EnsureHostDirectory(hostPath);
}

} // namespace jxplat
