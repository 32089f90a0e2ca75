// The recursive delete: files and folders that cannot go now are left to the next restart when the
// caller allows it. Links (symbolic links and junctions) are deleted themselves, never followed,
// so a link into another tree never costs that tree its files.
#include <vector>

#include "deletespread.h"
#include "jxbase/handleholder.h"
#include "jxbase/files.h"
#include "jxbase/guards.h"
#include "jxplat/text.h"

namespace {

bool _del_ScheduleAtRestart(const std::u16string& path, bool* restartNeeded) {
    if (!MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
        return false;
    if (restartNeeded)
        *restartNeeded = true;
    return true;
}

// Deletes one file (or a link to a file) now; true when it is gone.
bool _del_DeleteFileNow(const std::u16string& path, DWORD attributes) {
    // The marks come off before the delete; the caller's attributes (of the search or of the status
    // just taken) tell whether there are any, so a file that has none goes without another call. A
    // link's attributes are its target's: leave them alone.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && attributes != FILE_ATTRIBUTE_NORMAL)
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (DeleteFileW(path.c_str()))
        return true;
    // What is not there is gone already: it needs no restart (a run that removed it before, or a
    // folder that never came, must not ask for one).
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Deletes one file (or a link to a file); with the option, leaves it to the next restart.
bool _del_DeleteFile(const std::u16string& path, DWORD attributes, DWORD flags, bool* restartNeeded) {
    if (_del_DeleteFileNow(path, attributes))
        return true;
    return (flags & JX_DELETE_FILES_AT_REBOOT) && _del_ScheduleAtRestart(path, restartNeeded);
}

// Whether the folder lies below the Windows folder, where the file-system redirection of the calling
// thread (a state of that thread only) may change which file a name means.
bool _del_MayBeRedirected(const std::u16string& folder) {
    WCHAR windows[MAX_PATH] = {};
    const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return true;
    std::u16string_view path(folder);
    if (path.size() >= 4 && path.substr(0, 4) == u"\\\\?\\")
        path.remove_prefix(4);
    const std::u16string_view base(windows, length);
    return path.size() >= base.size() && jxtext::EqualsNoCase(path.substr(0, base.size()), base) &&
           (path.size() == base.size() || path[base.size()] == u'\\' || path[base.size()] == u'/');
}

// A file that a walk without recursion found: its path and the attributes the search gave.
struct CFoundFile {
    std::u16string path;
    DWORD attributes;
};

// The files of a walk without recursion: their deletes are spread over this thread and a helper;
// then, on this thread and in the order of the search, each that could not go is left to the
// restart when the options allow it, as one by one would have left it. False when one of them
// stays.
bool _del_DeleteFilesSpread(const std::vector<CFoundFile>& files, DWORD flags, bool* restartNeeded) {
    std::vector<char> gone(files.size(), 0);
    jxbase_files::SpreadAttempts(files.size(), [&](size_t i) {
        gone[i] = _del_DeleteFileNow(files[i].path, files[i].attributes) ? 1 : 0;
    });
    bool ok = true;
    for (size_t i = 0; i < files.size(); ++i)
        if (!gone[i] &&
            !((flags & JX_DELETE_FILES_AT_REBOOT) && _del_ScheduleAtRestart(files[i].path, restartNeeded)))
            ok = false;
    return ok;
}

bool _del_RemoveFolder(const std::u16string& path, DWORD flags, bool* restartNeeded) {
    if (RemoveDirectoryW(path.c_str()))
        return true;
    return (flags & JX_DELETE_FOLDERS_AT_REBOOT) && _del_ScheduleAtRestart(path, restartNeeded);
}

bool _del_DeleteContents(const std::u16string& folder, const WCHAR* pattern, bool topLevel, DWORD flags,
                         bool* restartNeeded);

// The pattern names entries of the folder itself: "*.*", "*.log", never "..\\*" or "x\\*".
bool _del_IsPattern(const WCHAR* pattern) {
    return !pattern || !*pattern || IsSinglePathSegment(pattern, true);
}

bool _del_IsDots(const WCHAR* name) {
    return (name[0] == u'.' && name[1] == 0) || (name[0] == u'.' && name[1] == u'.' && name[2] == 0);
}

// One found entry: a folder is visited (a link to a folder is removed as the folder would be),
// a file is deleted. False when it could not be handled.
bool _del_HandleEntry(const std::u16string& directory, const WIN32_FIND_DATAW& found, const WCHAR* pattern,
                      bool foldersOnly, DWORD flags, bool* restartNeeded) {
    if (_del_IsDots(found.cFileName))
        return true;
    const std::u16string path = JoinFolderPath(directory.c_str(), found.cFileName);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        if ((flags & JX_DELETE_RECURSE) == 0)
            return true;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            return (flags & JX_DELETE_REMOVE_SUBDIRS) == 0 || _del_RemoveFolder(path, flags, restartNeeded);
        return _del_DeleteContents(path, pattern, false, flags, restartNeeded);
    }
    if (foldersOnly)
        return true;
    return _del_DeleteFile(path, found.dwFileAttributes, flags, restartNeeded);
}

// Handles every entry that the search finds; false when one of them failed (all are tried).
bool _del_Walk(const std::u16string& directory, const std::u16string& search, const WCHAR* pattern,
               bool foldersOnly, bool skipFolders, DWORD flags, bool* restartNeeded) {
    WIN32_FIND_DATAW found{};
    CFindHandle handle(FindFirstFileW(search.c_str(), &found));
    if (handle == INVALID_HANDLE_VALUE)
        return true; // nothing matches
    // Without recursion the walk deletes files only, and their order shows nowhere but in what is
    // left to the restart: the files are gathered and spread, unless redirection may apply.
    const bool spread = (flags & JX_DELETE_RECURSE) == 0 && !foldersOnly && !_del_MayBeRedirected(directory);
    // Only the path and the attributes are kept: a whole find record is about 600 bytes.
    std::vector<CFoundFile> files;
    bool ok = true;
    do {
        if (skipFolders && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        if (spread && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            files.push_back({JoinFolderPath(directory.c_str(), found.cFileName), found.dwFileAttributes});
        else if (!_del_HandleEntry(directory, found, pattern, foldersOnly, flags, restartNeeded))
            ok = false;
    } while (FindNextFileW(handle, &found));
    handle.Close();
    if (!files.empty() && !_del_DeleteFilesSpread(files, flags, restartNeeded))
        ok = false;
    return ok;
}

bool _del_DeleteContents(const std::u16string& folder, const WCHAR* pattern, bool topLevel, DWORD flags,
                         bool* restartNeeded) {
    const WCHAR* directory = folder.c_str();
    const bool allEntries =
        !pattern || !*pattern || jxtext::EqualsNoCase(pattern, u"*") || jxtext::EqualsNoCase(pattern, u"*.*");
    const std::u16string search =
        JoinFolderPath(directory, allEntries ? u"*.*" : std::u16string_view(pattern));
    // A pattern that need not match the sub-directories: they are visited in a second pass over
    // every entry (and only there, so none is visited twice).
    const bool secondPass = (flags & JX_DELETE_RECURSE) && !allEntries;
    bool ok = _del_Walk(folder, search, pattern, false, secondPass, flags, restartNeeded);
    if (secondPass &&
        !_del_Walk(folder, JoinFolderPath(directory, u"*.*"), pattern, true, false, flags, restartNeeded))
        ok = false;

    const bool keep =
        topLevel ? (flags & JX_DELETE_REMOVE_SELF) == 0 : (flags & JX_DELETE_REMOVE_SUBDIRS) == 0;
    if (keep)
        return ok;
    if (!_del_RemoveFolder(folder, flags, restartNeeded))
        ok = false;
    return ok;
}

} // namespace

bool DeleteDirectoryContents(const WCHAR* directory, const WCHAR* pattern, bool topLevel, DWORD flags,
                             bool* restartNeeded) {
    // A folder that is relative, unresolved or a root (an empty one would make the search "\\*.*")
    // would reach far beyond what the caller meant.
    if (!directory || !IsResolvedFolder(directory) || !_del_IsPattern(pattern))
        return false;
    return _del_DeleteContents(directory, pattern, topLevel, flags, restartNeeded);
}

bool DeleteFileOrDirectory(const WCHAR* path, const WCHAR* pattern, DWORD flags, bool* restartNeeded,
                           const DWORD* knownAttributes) {
    if (restartNeeded)
        *restartNeeded = false;
    if (!path || !IsResolvedFolder(path) || !_del_IsPattern(pattern))
        return false;
    const std::u16string target(path);
    const DWORD attributes = knownAttributes ? *knownAttributes : GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (flags & JX_DELETE_REMOVE_SUBDIRS)
            flags |= JX_DELETE_RECURSE;
        if (flags & JX_DELETE_REMOVE_SELF)
            flags |= JX_DELETE_RECURSE | JX_DELETE_REMOVE_SUBDIRS;
        // A link to a folder: its contents belong to the target; only the link itself may go.
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            return (flags & JX_DELETE_REMOVE_SELF) == 0 || _del_RemoveFolder(target, flags, restartNeeded);
        return _del_DeleteContents(target, pattern, true, flags, restartNeeded);
    }
    // A pattern names files inside a folder: a file standing where the folder was expected has none,
    // and is itself none of the files meant.
    if (pattern && attributes != INVALID_FILE_ATTRIBUTES) {
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    return _del_DeleteFile(target, attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes, flags,
                           restartNeeded);
}
