// The user's rights on the machine's files: the Program Files folders and the Windows folder are
// changed only by an elevated administrator, as their access lists say on Windows.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

#include "file/file_common.h"
#include "jxplat/debugapi.h"
#include "jxplat/errhandling.h"
#include "jxplat/hostfiles.h"
#include "jxplat/machine.h"
#include "jxplat/winerror.h"

namespace jxplat {

namespace {

std::string _rights_RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The path as the host resolves it, links and all: the folder's way, and for a change through the
// entry the entry itself. Empty when its folder cannot be resolved: the call fails on its own then.
std::string _rights_Resolved(const std::string& hostPath, bool throughEntry) {
    struct stat status {};
    if (throughEntry && ::lstat(hostPath.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        if (std::string target = _rights_RealPath(hostPath); !target.empty())
            return target;
    }
    std::string path = hostPath;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return path;
    const std::string folder = _rights_RealPath(path.substr(0, slash));
    return folder.empty() ? std::string() : folder + path.substr(slash);
}

bool _rights_SameName(std::string_view name, const char* protectedName) {
    return name.size() == std::strlen(protectedName) &&
           ::strncasecmp(name.data(), protectedName, name.size()) == 0;
}

// Whether a resolved path lies in (or is) C:\Program Files, C:\Program Files (x86) or C:\Windows.
bool _rights_Protected(const std::string& resolved, const std::string& root) {
    const std::string drive = root + "/drive_c/";
    if (resolved.compare(0, drive.size(), drive) != 0)
        return false;
    const std::string_view rest = std::string_view(resolved).substr(drive.size());
    const std::string_view name = rest.substr(0, rest.find('/'));
    return _rights_SameName(name, "Program Files") || _rights_SameName(name, "Program Files (x86)") ||
           _rights_SameName(name, "Windows");
}

} // namespace

bool UserMayChange(const std::string& hostPath, bool throughEntry) {
    const auto& user = Machine().user;
    if (user.administrator && user.elevated)
        return true;
    const int savedErrno = errno;
    const std::string root = _rights_RealPath(MachineRoot());
    const std::string resolved = _rights_Resolved(hostPath, throughEntry);
    errno = savedErrno;
    if (root.empty() || resolved.empty() || !_rights_Protected(resolved, root))
        return true;
    const std::string line = "jxplat: only an elevated administrator may change " + hostPath + "\n";
    OutputDebugStringA(line.c_str());
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
}

bool MachineChangeAllowed(const std::string& hostPath, bool throughEntry) {
    return UserMayChange(hostPath, throughEntry) &&
           (throughEntry ? HostChangeThroughEntryAllowed(hostPath) : HostChangeAllowed(hostPath));
}

} // namespace jxplat
