// The host's files are read-only to the programs of the machine unless machine.json opts in.
#include "jxplat/hostfiles.h"
#include "jxplat/machinefiles.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "core/dircache.h"
#include "jxplat/debugapi.h"
#include "jxplat/errhandling.h"
#include "jxplat/machine.h"
#include "jxplat/winerror.h"

namespace jxplat {
namespace {

std::string Resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

std::atomic<unsigned long> g_rootStatusCalls{0};

// The machine root as this process took it: its path, that path as the host resolves it (the root
// may lie behind a link, as /tmp may) and the folder it named then. The folder is taken when the
// guard first sees the root (again after every SetMachineRoot), so that a root swapped later is
// never resolved anew to wherever the swap leads.
struct CRootTaken {
    std::string root;
    std::string resolved;
    dev_t device = 0;
    ino_t inode = 0;
    bool folder = false; // the root's own name was a folder, no link
};

// The machine root's resolved path, checked against the folder it was taken as: empty when its own
// name is now a link, names no folder, or leads to another folder than it did (the root, or a folder
// above it, swapped). Checked on every change check, before the guard trusts a folder that the
// change notifications vouch for or compares a resolved path with the root: by the notifications
// of its way from "/" where they vouch for it, else by a status call of the root.
std::string _host_CheckedRoot() {
    static std::mutex lock;
    static CRootTaken* taken = [] {
        AddMachineRootResetHook([] {
            std::lock_guard<std::mutex> guard(lock);
            taken->root.clear(); // taken again from the new root
        });
        return new CRootTaken(); // lives as long as the process
    }();
    const std::string& current = MachineRoot();
    {
        std::unique_lock<std::mutex> guard(lock);
        if (current == taken->root && taken->folder) {
            const CRootTaken known = *taken;
            guard.unlock();
            if (IsRootWayVouched(known.root, known.device, known.inode))
                return known.resolved;
        }
    }
    g_rootStatusCalls.fetch_add(1, std::memory_order_relaxed);
    struct stat now {};
    const bool folder = ::lstat(current.c_str(), &now) == 0 && S_ISDIR(now.st_mode);
    std::lock_guard<std::mutex> guard(lock);
    if (current != taken->root) {
        taken->root = current;
        taken->folder = folder;
        taken->device = now.st_dev;
        taken->inode = now.st_ino;
        taken->resolved = Resolved(current);
        if (taken->resolved.empty())
            taken->resolved = current;
    }
    if (!taken->folder || !folder || now.st_dev != taken->device || now.st_ino != taken->inode)
        return std::string();
    return taken->resolved;
}

// The entry as the host reaches it: its folder resolved (links followed), its own name kept, so that
// a link itself is the entry and not what it points to. A folder that does not exist yet is
// resolved through its nearest existing ancestor.
std::string ResolvedEntry(const std::string& hostPath) {
    std::string path = hostPath;
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        path = std::string(::getcwd(cwd, sizeof cwd) ? cwd : "/") + "/" + path;
    }
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    std::string tail;
    for (;;) {
        const size_t slash = path.find_last_of('/');
        const std::string name = path.substr(slash + 1);
        // "." and ".." are resolved with the folder they name, never kept as a name.
        if (name == "." || name == "..") {
            const std::string whole = Resolved(path);
            if (!whole.empty())
                return whole + tail;
        } else {
            const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
            const std::string resolved = Resolved(folder);
            if (!resolved.empty())
                return (resolved == "/" ? "" : resolved) + "/" + name + tail;
        }
        if (slash == 0 || slash == std::string::npos)
            return hostPath; // nothing of it exists: compared as given
        tail = "/" + name + tail;
        path.resize(slash);
    }
}

bool IsBelow(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// The entry lies in a folder of the current machine root that the change notifications vouch for:
// reached from the root through folders only, no link on the way, nothing on the way changed since.
// Such an entry is below the root without resolving its folder (a walk of the host's links, one
// call per name on the path).
bool InVouchedFolder(const std::string& hostPath) {
    const std::string& root = MachineRoot();
    const size_t slash = hostPath.rfind('/');
    if (root.empty() || root[0] != '/' || slash == std::string::npos || slash <= root.size() ||
        !IsBelow(hostPath, root) || !PlainNames(hostPath, root.size() + 1))
        return false;
    return IsVouchedFolder(hostPath.substr(0, slash), root.size());
}

// As many links as the host follows in one path before it answers ELOOP.
constexpr int kMaxLinkHops = 40;

// The entry that a change through `hostPath` reaches: the path itself unless it is a link, else
// its target, followed link by link as open(), chmod() and setxattr() follow it. Empty when the
// chain does not end.
std::string _host_EntryReached(const std::string& hostPath) {
    std::string path = hostPath;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return path;
        char target[PATH_MAX];
        const ssize_t size = ::readlink(path.c_str(), target, sizeof target);
        if (size <= 0 || static_cast<size_t>(size) >= sizeof target)
            return std::string();
        std::string next(target, static_cast<size_t>(size));
        if (next[0] != '/') {
            // A relative target is relative to the link's folder.
            const size_t slash = path.rfind('/');
            next = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" + next;
        }
        path = std::move(next);
    }
    return std::string();
}

// The rule without the machine's opt-out: a change through the entry, judged by the entry and by
// what it leads to, link by link.
bool _host_ThroughEntryAllowed(const std::string& hostPath);

// The rule without the machine's opt-out: the entry lies below the machine root as it was taken.
bool _host_ChangeAllowed(const std::string& hostPath) {
    // The root's way and the entry's folder as of one reading of the notifications.
    CNameLookupScope lookups;
    const int savedErrno = errno; // the callers' own errors stay as they were
    const std::string root = _host_CheckedRoot();
    if (root.empty()) {
        errno = savedErrno;
        const std::string line =
            "jxplat: the machine root " + MachineRoot() +
            " is no longer the folder it was (a link or another folder in its place): " + hostPath +
            " is not changed\n";
        OutputDebugStringA(line.c_str());
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (InVouchedFolder(hostPath)) {
        errno = savedErrno;
        return true;
    }
    const std::string entry = ResolvedEntry(hostPath);
    errno = savedErrno;
    if (entry == root || IsBelow(entry, root))
        return true;
    const std::string line = "jxplat: the host file " + entry +
                             " is outside the machine root and read-only (machine.json: hostWritable)\n";
    OutputDebugStringA(line.c_str());
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
}

bool _host_ThroughEntryAllowed(const std::string& hostPath) {
    CNameLookupScope lookups;
    if (!_host_ChangeAllowed(hostPath))
        return false;
    const int savedErrno = errno;
    const std::string reached = _host_EntryReached(hostPath);
    errno = savedErrno;
    if (reached == hostPath)
        return true; // not a link: the entry is what changes
    if (reached.empty()) {
        const std::string line = "jxplat: the link " + hostPath + " leads nowhere the host can follow\n";
        OutputDebugStringA(line.c_str());
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return _host_ChangeAllowed(reached);
}

bool _host_LinksAllowed(const std::string& hostPath, const struct stat& status) {
    if (!S_ISREG(status.st_mode) || status.st_nlink <= 1)
        return true;
    const std::string line = "jxplat: the file " + hostPath + " has " + std::to_string(status.st_nlink) +
                             " hard links that the machine did not make: read-only as a host file "
                             "(machine.json: hostWritable)\n";
    OutputDebugStringA(line.c_str());
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
}

} // namespace

bool HostChangeThroughEntryAllowed(const std::string& hostPath) {
    return Machine().hostWritable || _host_ThroughEntryAllowed(hostPath);
}

bool HostChangeAllowed(const std::string& hostPath) {
    return Machine().hostWritable || _host_ChangeAllowed(hostPath);
}

bool HostLinksAllowChange(const std::string& hostPath, const struct stat& status) {
    return Machine().hostWritable || _host_LinksAllowed(hostPath, status);
}

bool OwnFileChangeAllowed(const std::string& hostPath) {
    const DWORD lastError = GetLastError();
    const int savedErrno = errno;
    const bool allowed = _host_ThroughEntryAllowed(hostPath);
    SetLastError(lastError);
    errno = allowed ? savedErrno : EACCES;
    return allowed;
}

bool OwnFileLinksAllowChange(const std::string& hostPath, const struct stat& status) {
    const DWORD lastError = GetLastError();
    const bool allowed = _host_LinksAllowed(hostPath, status);
    SetLastError(lastError);
    return allowed;
}

unsigned long MachineRootStatusCalls() {
    return g_rootStatusCalls.load(std::memory_order_relaxed);
}

bool EnsureMachineFolder(const std::string& hostPath) {
    const DWORD lastError = GetLastError();
    const bool allowed = HostChangeAllowed(hostPath);
    SetLastError(lastError);
    return allowed && EnsureHostDirectory(hostPath);
}

} // namespace jxplat
