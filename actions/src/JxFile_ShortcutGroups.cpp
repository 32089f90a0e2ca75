// Program groups of the product's shortcuts: an emptied group goes with its last link.
#include "JxFile_ShortcutGroups.h"

#include <vector>

#include <windows.h>

#include "jxbase/guards.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxFile.h"
#include "jxsetupdata/JxLog.h"
#include "jxbase/handleholder.h"

namespace JxSetup::Data {
namespace {

// True only for "." and "..", the two entries a directory search lists besides the folder's real
// content.
bool _lnk_IsDotName(const WCHAR* name) {
    return (name[0] == u'.' && name[1] == 0) || (name[0] == u'.' && name[1] == u'.' && name[2] == 0);
}

} // namespace

// Stops at the first entry that is not a dot name. A search that cannot open (a missing or
// unreadable folder) answers true, so the caller sees nothing left to keep.
bool _lnk_FolderIsEmpty(const std::u16string& folder) {
    WIN32_FIND_DATAW found{};
    CFindHandle search(FindFirstFileW(JxFile::CombinePath(folder, u"*").c_str(), &found));
    if (search == INVALID_HANDLE_VALUE)
        return true;
    bool empty = true;
    do
        empty = _lnk_IsDotName(found.cFileName);
    while (empty && FindNextFileW(search, &found));
    search.Close();
    return empty;
}

void _lnk_RemoveEmptiedGroups(const std::u16string& shellFolder, const std::u16string& linkName,
                              const char16_t* context) {
    // The folders of the name, outermost first; a name that leaves the shell folder names none.
    const std::u16string relative = JxFile::GetPathPart(linkName);
    // A link right in the shell folder has no path part, and a path part that leaves the shell
    // folder is refused; in both cases nothing is removed.
    if (relative.empty() || !IsPathInsideFolder(JxFile::RemoveTrailingBackslash(relative)))
        return;
    std::vector<std::u16string> folders;
    std::u16string folder = shellFolder;
    // Each part extends the previous folder: for "Group\\Sub\\x.lnk" the list gets
    // shellFolder\\Group, then shellFolder\\Group\\Sub.
    for (const std::u16string& part : jxtext::Split(JxFile::RemoveTrailingBackslash(relative), u'\\')) {
        folder = JxFile::CombinePath(folder, part);
        folders.push_back(folder);
    }
    // Only the outermost folder's name is matched; the deeper folders follow that decision.
    if (!jxtext::MatchesWildcard(JxFile::GetFilePart(folders.front()), kProductGroupPattern))
        return;
    // The walk goes deepest first, because a parent can only be empty once its child is gone.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        const DWORD attributes = GetFileAttributesW(it->c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            continue; // gone already; its parent may be empty now
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !_lnk_FolderIsEmpty(*it))
            return;
        Instance()->Log(LP_INFO, u"lib", context, u"Program group %s is empty, deleting it.", it->c_str());
        // A failed deletion leaves the child in place, so no parent can be empty and the walk
        // ends.
        if (!JxFile::DeleteEmptyDir(*it))
            return;
    }
}

} // namespace JxSetup::Data
