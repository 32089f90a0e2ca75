// Windows paths and host paths: drive letters live below the machine root ("C:" is drive_c),
// the host itself is drive Z:, names match ignoring case as on Windows.
#include <cerrno>
#include <dirent.h>
#include <limits.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <vector>

#include "core/dircache.h"
#include "core/paths.h"
#include "jxplat/machine.h"
#include "jxplat/text.h"

namespace jxplat {
namespace {

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

std::atomic<unsigned long> g_entryLookups{0};

bool EntryExists(const std::string& path) {
    struct stat status {};
    g_entryLookups.fetch_add(1, std::memory_order_relaxed);
    return ::lstat(path.c_str(), &status) == 0;
}

bool EntryExists(const std::string& path, CHostEntry& entry) {
    g_entryLookups.fetch_add(1, std::memory_order_relaxed);
    if (::lstat(path.c_str(), &entry.status) != 0)
        return false;
    entry.known = CHostEntry::EKnown::Present;
    return true;
}

// Whether a folder's list of names answers for a name as lstat() would: the name and the path are
// not too long for the host, and no permission bit can make a lookup fail for this process (it
// overrides them, as root does).
bool AnswersLikeLookups(size_t nameSize, size_t pathSize) {
    static const bool overridesPermissions = [] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        if (::syscall(SYS_capget, &header, data) != 0)
            return false;
        return (data[0].effective & ((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH))) != 0;
    }();
    return nameSize <= NAME_MAX && pathSize < PATH_MAX && overridesPermissions;
}

// Appends one name to a host folder, taking the existing entry's own case when one matches.
// `missing` is set when no entry has the name in any case (nor can have: the folder is none).
std::string JoinMatchingCase(const std::string& folder, const std::u16string& name, bool& missing) {
    const std::string exact = folder + "/" + jxtext::Utf16ToUtf8(name);
    if (EntryExists(exact))
        return exact;
    const bool absent = errno == ENOENT || errno == ENOTDIR;
    struct stat status {};
    if (::stat(folder.empty() ? "/" : folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        missing = absent;
        return exact;
    }
    const std::optional<std::string> own = FindNameIgnoringCase(folder, status, name);
    missing = absent && !own;
    return own ? folder + "/" + *own : exact;
}

// Appends the names of `rest` to the host path as written, each after a "/" (separators repeated
// count once); `lastSlash` and `lastName` tell where the last one begins. False for a "." or ".."
// name, which only the walk name by name resolves.
bool AppendNames(std::string& host, std::u16string_view rest, size_t& lastSlash,
                 std::u16string_view& lastName) {
    for (size_t i = 0; i < rest.size();) {
        if (IsSeparator(rest[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < rest.size() && !IsSeparator(rest[end]))
            ++end;
        const std::u16string_view name = rest.substr(i, end - i);
        if (name == u"." || name == u"..")
            return false;
        lastSlash = host.size();
        host += '/';
        jxtext::AppendUtf16ToUtf8(host, name);
        lastName = name;
        i = end;
    }
    return true;
}

// The common cases cost one or two lookups: the path exists as written, or only its last name is
// missing or spelt in another case. Paths with "." or ".." take the walk name by name. The names are
// converted once, straight into the host path (separators are ASCII, so converting the whole run
// gives the same bytes as converting name by name). `rootSize` is the length of the machine root's
// path that `host` begins with (npos for a host path). `entryWanted` false: the caller takes no
// entry, so a name the remembered names find is not asked about (its status would go unread).
bool TryDirectMapping(std::string& host, std::u16string_view rest, std::string& mapped, CHostEntry& entry,
                      size_t rootSize, bool entryWanted) {
    const size_t baseSize = host.size();
    size_t lastSlash = std::string::npos;
    std::u16string_view lastName;
    if (!AppendNames(host, rest, lastSlash, lastName)) {
        host.resize(baseSize);
        return false;
    }
    if (lastSlash == std::string::npos)
        return false;
    // In a folder that the change notifications vouch for, the remembered names tell whether the
    // name is there and in which case; only a present entry is asked about. The name goes as the
    // host spells it (a lone surrogate became U+FFFD), as the remembered names are spelt.
    const bool askedVouched =
        rootSize != std::string::npos && AnswersLikeLookups(host.size() - lastSlash - 1, host.size());
    if (askedVouched) {
        std::optional<std::string> own;
        const std::string folder = host.substr(0, lastSlash);
        const std::string_view name = std::string_view(host).substr(lastSlash + 1);
        // A remembered folder that a vouched one lists (one a search read) is vouched for first: one
        // status of the folder instead of a status of the name, then of the folder twice.
        if (FindNameInVouchedFolder(folder, name, own) || (VouchFolderBelowVouched(folder, rootSize, false) &&
                                                           FindNameInVouchedFolder(folder, name, own))) {
            if (own) {
                host.resize(lastSlash + 1);
                host += *own;
                if (entryWanted)
                    EntryExists(host, entry);
            } else {
                entry.known = CHostEntry::EKnown::Missing;
            }
            mapped = std::move(host);
            return true;
        }
    }
    // Below a folder the run has not made yet, in a folder that the notifications vouch for: no
    // entry of the path is there, and none needs asking about. The name's folder is what is asked
    // about: were the folder vouched for by another thread since the lookup above, the name alone
    // missing from it would pass for a missing folder.
    if (askedVouched && IsMissingBelowVouchedFolder(host.substr(0, lastSlash), rootSize)) {
        entry.known = CHostEntry::EKnown::MissingFolder;
        mapped = std::move(host);
        return true;
    }
    if (EntryExists(host, entry)) {
        mapped = std::move(host);
        return true;
    }
    const bool missing = errno == ENOENT;
    const std::string parent = host.substr(0, lastSlash);
    const std::string_view name = std::string_view(host).substr(lastSlash + 1);
    std::optional<std::string> own;
    // A name missing from a folder that a vouched one lists (the first lookup in a folder the run has
    // just made): the folder is read and vouched for at once, its status taken once.
    const bool vouchedNow = missing && askedVouched && VouchFolderBelowVouched(parent, rootSize, true) &&
                            FindNameInVouchedFolder(parent, name, own);
    // A folder that the change notifications vouch for is known to be there: its status is not
    // needed (unless it was just found not vouched for).
    if (!vouchedNow && (!missing || rootSize == std::string::npos || askedVouched ||
                        !FindNameInVouchedFolder(parent, name, own))) {
        struct stat status {};
        if (::stat(parent.empty() ? "/" : parent.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            host.resize(baseSize);
            return false;
        }
        own = FindNameIgnoringCase(parent, status, lastName, rootSize);
    }
    if (own) {
        host.resize(lastSlash + 1);
        host += *own;
    }
    mapped = std::move(host);
    // No entry of the folder matches in any case: the name is missing from a folder that exists.
    if (!own && missing)
        entry.known = CHostEntry::EKnown::Missing;
    return true;
}

} // namespace

namespace {

std::string _paths_Map(std::u16string_view path, CHostEntry& entry, bool entryWanted) {
    CNameLookupScope lookups; // the change notifications read once for all the lookups of the name
    entry = CHostEntry();
    // Long-path prefix "\\?\" is dropped; device paths ("\\.\") have no host file.
    if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && path[2] == u'?' &&
        IsSeparator(path[3]))
        path.remove_prefix(4);
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]))
        return "";
    std::string host;
    size_t start = 0;
    size_t rootSize = std::string::npos;
    auto driveFolder = [&](char drive) {
        const std::string& root = MachineRoot();
        rootSize = root.size();
        host.reserve(root.size() + 8 + 3 * path.size());
        host += root;
        host += "/drive_";
        host += drive;
    };
    if (path.size() >= 2 && path[1] == u':') {
        char16_t drive = jxtext::ToLowerChar(path[0]);
        if (drive < u'a' || drive > u'z')
            return "";
        if (drive != u'z')
            driveFolder(static_cast<char>(drive));
        start = 2;
    } else if (!path.empty() && IsSeparator(path[0])) {
        // A rooted path without a drive is on the system drive.
        driveFolder('c');
    } else {
        // Relative: relative to the current folder of the process. Converted as a whole, so that a
        // character beyond the BMP (a surrogate pair) keeps its one UTF-8 sequence.
        std::string rel = jxtext::Utf16ToUtf8(path);
        for (char& c : rel)
            if (c == '\\')
                c = '/';
        return rel;
    }
    bool onHost = host.empty();
    std::string direct;
    if (TryDirectMapping(host, path.substr(start), direct, entry, rootSize, entryWanted))
        return direct;
    std::u16string name;
    // Below a level that is not there nothing is: the names after it are taken as written.
    bool missing = false;
    auto flush = [&]() {
        if (name.empty() || name == u".")
            ;
        else if (name == u"..") {
            auto pos = host.find_last_of('/');
            if (pos != std::string::npos && (onHost || pos >= MachineRoot().size() + 8))
                host.erase(pos);
            missing = false;
        } else if (missing) {
            host += '/';
            jxtext::AppendUtf16ToUtf8(host, name);
        } else {
            host = JoinMatchingCase(host, name, missing);
        }
        name.clear();
    };
    for (size_t i = start; i < path.size(); ++i) {
        if (IsSeparator(path[i]))
            flush();
        else
            name += path[i];
    }
    flush();
    if (host.empty())
        host = onHost ? "/" : host;
    return host;
}

} // namespace

std::string WindowsToHostPath(std::u16string_view path) {
    CHostEntry unread;
    return _paths_Map(path, unread, false);
}

std::string WindowsToHostPath(std::u16string_view path, CHostEntry& entry) {
    return _paths_Map(path, entry, true);
}

bool HostPathAsWritten(std::u16string_view path, std::string& host) {
    host.clear();
    if (path.size() < 3 || path[1] != u':' || !IsSeparator(path[2]))
        return false;
    const char16_t drive = jxtext::ToLowerChar(path[0]);
    if (drive < u'a' || drive > u'z')
        return false;
    if (drive != u'z') {
        host += MachineRoot();
        host += "/drive_";
        host += static_cast<char>(drive);
    }
    size_t lastSlash = std::string::npos;
    std::u16string_view lastName;
    return AppendNames(host, path.substr(2), lastSlash, lastName) && lastSlash != std::string::npos;
}

unsigned long MappingEntryLookups() {
    return g_entryLookups.load(std::memory_order_relaxed);
}

std::u16string HostToWindowsPath(const std::string& hostPath) {
    std::string absolute = std::filesystem::absolute(hostPath).lexically_normal().string();
    const std::string& root = MachineRoot();
    std::string prefix = root + "/drive_";
    if (absolute.size() >= prefix.size() + 1 && absolute.compare(0, prefix.size(), prefix) == 0 &&
        (absolute.size() == prefix.size() + 1 || absolute[prefix.size() + 1] == '/')) {
        std::u16string out(1, jxtext::ToUpperChar(static_cast<char16_t>(absolute[prefix.size()])));
        out += u":";
        std::string rest = absolute.substr(prefix.size() + 1);
        if (rest.empty())
            rest = "/";
        for (char& c : rest)
            if (c == '/')
                c = '\\';
        return out + jxtext::Utf8ToUtf16(rest);
    }
    std::string rest = absolute;
    for (char& c : rest)
        if (c == '/')
            c = '\\';
    return u"Z:" + jxtext::Utf8ToUtf16(rest);
}

} // namespace jxplat
