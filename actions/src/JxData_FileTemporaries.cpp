// The engine's own temporary copies that a run ended half-way left beside their targets.
#include <set>

#include "JxData_Files.h"
#include "JxData_RemoveFiles.h"
#include "jxbase/files.h"
#include "jxbase/guards.h"
#include "jxbase/handleholder.h"

namespace JxSetup::Data {

// Finds the folder the copies of `name` lie in: the folder part of `folder` joined with `name`
// plus the temporary suffix, so a name with sub-folders such as "bin\*.dll" looks in folder\bin.
// False for an empty name, an unexpanded one, or a folder that IsResolvedFolder refuses.
bool _files_LeftTemporariesFolder(const std::u16string& folder, const std::u16string& name,
                                  std::u16string& where) {
    // A '[' is a property reference left unexpanded, so no copies are looked for under that name.
    if (name.empty() || name.find(u'[') != std::u16string::npos)
        return false;
    where = JxFile::GetPathPart(JoinFolderPath(folder.c_str(), name + kTemporaryCopySuffix));
    // Both folders are tested because `where` lies deeper than `folder` when the name holds
    // sub-folders.
    return IsResolvedFolder(folder) && IsResolvedFolder(where);
}

// Folders and reparse points are left out even when their names end with the suffix; the suffix
// test ignores case.
bool _files_IsLeftTemporary(const WIN32_FIND_DATAW& found) {
    // Only the engine's names: a pattern may match more than "<target>.jxtmp" ("*" does).
    return !(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
           jxtext::EndsWithNoCase(found.cFileName, kTemporaryCopySuffix);
}

std::set<std::u16string> _files_DeleteLeftTemporaries(const std::u16string& folder,
                                                      const std::u16string& name, const std::u16string& where,
                                                      const std::vector<std::u16string>& names,
                                                      bool keepWaiting, const WCHAR* context) {
    // Holds the folded leaf names of the deleted copies. It stays empty when there is no name or
    // _remove_StaysInFolder refuses.
    std::set<std::u16string> deleted;
    // Asked only when there is a copy to delete: most rows' folders hold none.
    if (names.empty() || !_remove_StaysInFolder(folder, name, context))
        return deleted;
    JxLog* log = Instance();
    // The moves waiting for the restart are read only when there is a copy to weigh against them.
    std::set<std::u16string> waiting;
    // Only restart operations with a target (moves) are kept; an entry with an empty target is a
    // deletion and protects nothing.
    if (keepWaiting)
        for (const auto& [source, target] : GetRestartFileOperations())
            if (!target.empty())
                waiting.insert(jxtext::Fold(source));
    for (const std::u16string& leftName : names) {
        const std::u16string path = JoinFolderPath(where.c_str(), leftName);
        // Both sides are folded so that a difference in case still finds the waiting move.
        if (waiting.count(jxtext::Fold(path))) {
            log->Log(LP_INFO, kFilesModule, context, u"Temporary copy %s waits for the restart.",
                     path.c_str());
            continue;
        }
        if (_files_DeleteFile(path)) {
            log->Log(LP_INFO, kFilesModule, context, u"Left temporary copy %s deleted.", path.c_str());
            deleted.insert(jxtext::Fold(leftName));
        } else {
            log->Log(LP_WARNING, kFilesModule, context,
                     u"Failed to delete the left temporary copy %s. Errorcode: %d", path.c_str(),
                     static_cast<int>(GetLastError()));
        }
    }
    return deleted;
}

void _files_RemoveLeftTemporaries(const std::u16string& folder, const std::u16string& name, bool keepWaiting,
                                  const WCHAR* context) {
    std::u16string where;
    if (!_files_LeftTemporariesFolder(folder, name, where))
        return;
    const std::u16string pattern = JoinFolderPath(folder.c_str(), name + kTemporaryCopySuffix);
    WIN32_FIND_DATAW found{};
    CFindHandle search(FindFirstFileW(pattern.c_str(), &found));
    // No match, or a missing folder, ends the search with nothing to delete.
    if (search == INVALID_HANDLE_VALUE)
        return;
    std::vector<std::u16string> names;
    do {
        if (_files_IsLeftTemporary(found))
            names.emplace_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    // All names are gathered and the search is closed before any copy is deleted.
    search.Close();
    _files_DeleteLeftTemporaries(folder, name, where, names, keepWaiting, context);
}

} // namespace JxSetup::Data
