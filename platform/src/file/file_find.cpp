// FindFirstFileW and its search handles: a search lists the names that match when it starts and
// describes each one when it returns it, so that a caller that stops at the first entry (an
// emptiness check) pays the status of that entry only, not of the whole folder.
#include <algorithm>
#include <cerrno>
#include <iterator>
#include <sys/stat.h>
#include <vector>

#include "core/dircache.h"
#include "core/folderentries.h"
#include "file/file_common.h"
#include "jxplat/errhandling.h"
#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxplat/winbase.h"
#include "jxplat/winerror.h"

using namespace jxplat;

namespace {

class CFindObject : public CKernelObject {
public:
    std::string folderHost;            // the folder searched, as a host path
    std::vector<std::u16string> names; // the matching names, in the order they are returned
    size_t next = 0;
    // The folder's own description, once "." or ".." was described: the other one is the same, as
    // the file system reports both.
    bool dotsDescribed = false;
    WIN32_FIND_DATAW dots{};
    // The folder's status and creation time as the search took them before listing it, for its dots:
    // not asked again.
    bool folderSeen = false;
    struct stat folderStatus {};
    FILETIME folderCreated{};
};

HANDLE Fail(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

// `created`, when given, is the entry's creation time, taken with its status.
bool Describe(const std::string& hostPath, const CHostEntry& entry, const std::u16string& name,
              WIN32_FIND_DATAW& data, const FILETIME* created = nullptr) {
    struct stat status {};
    if (!StatMapped(hostPath, entry, status) || name.size() >= MAX_PATH)
        return false;
    data = WIN32_FIND_DATAW{};
    data.dwFileAttributes = AttributesOf(hostPath, status, &entry);
    data.ftCreationTime = created ? *created : CreationTimeOf(hostPath, status);
    data.ftLastAccessTime = FileTimeFromTimespec(status.st_atim);
    data.ftLastWriteTime = FileTimeFromTimespec(status.st_mtim);
    if (!S_ISDIR(status.st_mode)) {
        data.nFileSizeHigh = static_cast<DWORD>(static_cast<unsigned long long>(status.st_size) >> 32);
        data.nFileSizeLow = static_cast<DWORD>(status.st_size);
    }
    std::copy(name.begin(), name.end(), data.cFileName);
    return true;
}

std::u16string BaseName(const std::string& hostPath) {
    size_t slash = hostPath.find_last_of('/');
    return jxtext::Utf8ToUtf16(slash == std::string::npos ? hostPath : hostPath.substr(slash + 1));
}

bool _find_IsDots(const std::u16string& name) {
    return name == u"." || name == u"..";
}

// Describes the next listed name that is still there; false when none is left.
bool _find_Next(CFindObject& search, WIN32_FIND_DATAW& data) {
    while (search.next < search.names.size()) {
        const std::u16string& own = search.names[search.next++];
        const bool dots = _find_IsDots(own);
        if (dots && search.dotsDescribed) {
            data = search.dots;
            std::fill(std::begin(data.cFileName), std::end(data.cFileName), u'\0');
            std::copy(own.begin(), own.end(), data.cFileName);
            return true;
        }
        // One status call tells an entry that is no link all that it is described by; both dots
        // describe the folder listed.
        const std::string path =
            search.folderHost + "/" + (dots ? std::string(".") : jxtext::Utf16ToUtf8(own));
        CHostEntry seen;
        FILETIME created{};
        bool plain = false;
        if (dots && search.folderSeen) {
            seen.known = CHostEntry::EKnown::Present;
            seen.status = search.folderStatus;
            created = search.folderCreated;
            plain = true;
        } else if (EntryStatusAndCreation(path, seen.status, created)) {
            seen.known = CHostEntry::EKnown::Present;
            plain = !S_ISLNK(seen.status.st_mode);
        }
        if (!Describe(path, seen, own, data, plain ? &created : nullptr))
            continue;
        if (dots) {
            search.dots = data;
            search.dotsDescribed = true;
        }
        return true;
    }
    return false;
}

} // namespace

HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findFileData) {
    if (!findFileData)
        return Fail(ERROR_INVALID_PARAMETER);
    if (!CheckFileName(fileName, true))
        return INVALID_HANDLE_VALUE;
    std::u16string_view name(fileName);
    size_t separator = name.find_last_of(u"\\/");
    std::u16string_view folder =
        separator == std::u16string_view::npos ? std::u16string_view() : name.substr(0, separator + 1);
    std::u16string_view pattern = separator == std::u16string_view::npos ? name : name.substr(separator + 1);

    auto search = std::make_shared<CFindObject>();
    if (pattern.find_first_of(u"*?") == std::u16string_view::npos) {
        std::string host;
        CHostEntry entry;
        if (!MapFileName(fileName, host, false, &entry))
            return INVALID_HANDLE_VALUE;
        if (pattern.empty())
            return Fail(ERROR_FILE_NOT_FOUND);
        if (!Describe(host, entry, BaseName(host), *findFileData))
            return Fail(MissingNameError(host, entry));
        return InsertKernelHandle(search);
    }
    // A pattern is no name of an entry (none holds "*" or "?"): only its folder is looked up, by the
    // listing.
    // The folder listed is the one the name stands for on this thread: a 32-bit thread's System32
    // is SysWOW64 unless its redirection is off (the redirection only renames a folder on the way).
    const std::u16string redirected = RedirectedFileName(name);
    const std::u16string_view folderName =
        std::u16string_view(redirected).substr(0, redirected.find_last_of(u"\\/") + 1);
    const std::u16string wanted = pattern == u"*.*" ? std::u16string(u"*") : std::u16string(pattern);
    // A drive's root has no "." and "..".
    size_t afterDrive = folder.size() >= 2 && folder[1] == u':' ? 2 : 0;
    const bool driveRoot = folder.size() == afterDrive + 1 && IsSeparator(folder[afterDrive]);
    // A search that returns the dots describes the folder: its status, taken first through the folder
    // as written, also tells that this spelling is there (the mapping would ask the same) and is the
    // one the listing remembers the folder by.
    std::string folderHost;
    if (!folder.empty() && !driveRoot &&
        (jxtext::MatchesWildcard(u".", wanted) || jxtext::MatchesWildcard(u"..", wanted)) &&
        HostPathAsWritten(folderName, folderHost) &&
        EntryStatusAndCreation(folderHost + "/.", search->folderStatus, search->folderCreated))
        search->folderSeen = true;
    else
        folderHost = folder.empty() ? std::string(".") : WindowsToHostPath(folderName);
    std::vector<std::pair<std::u16string, std::u16string>> names; // folded, own
    // A search of a folder below the machine root is most often followed by lookups in it (each entry
    // found deleted, copied or opened): the one read serves both.
    const std::string& root = MachineRoot();
    const bool belowRoot = !root.empty() && folderHost.size() > root.size() + 1 &&
                           folderHost.compare(0, root.size(), root) == 0 && folderHost[root.size()] == '/';
    const bool listed =
        !folderHost.empty() &&
        ForEachFolderEntryRemembering(
            folderHost, belowRoot ? root.size() : std::string::npos,
            [&](std::string_view name) {
                std::u16string own = jxtext::Utf8ToUtf16(name);
                if ((own == u"." || own == u"..") && driveRoot)
                    return true;
                if (jxtext::MatchesWildcard(own, wanted))
                    names.emplace_back(own == u"." || own == u".." ? own : u"/" + jxtext::Fold(own), own);
                return true;
            },
            search->folderSeen ? &search->folderStatus : nullptr);
    if (!listed)
        return Fail(ERROR_PATH_NOT_FOUND);
    std::sort(names.begin(), names.end());
    search->folderHost = std::move(folderHost);
    search->names.reserve(names.size());
    for (auto& [folded, own] : names)
        search->names.push_back(std::move(own));
    // An entry gone since the listing is not returned.
    if (!_find_Next(*search, *findFileData))
        return Fail(ERROR_FILE_NOT_FOUND);
    return InsertKernelHandle(search);
}

BOOL FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findFileData) {
    auto search = ReferenceKernelHandleAs<CFindObject>(findFile);
    if (!search) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!_find_Next(*search, *findFileData)) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return TRUE;
}

BOOL FindClose(HANDLE findFile) {
    if (!ReferenceKernelHandleAs<CFindObject>(findFile)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(findFile);
}
