// DeleteAllEmptyFolder: the merge folder's files, and after an uninstallation the emptied
// component folders (what cannot go now goes at the next reboot).
#include "JxData_RemoveFiles.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <vector>

#include "jxbase/files.h"
#include "jxbase/guards.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxOwnedFolders.h"
#include "jxsetupdata/JxRowWalk.h"
#include "jxbase/handleholder.h"

namespace JxSetup::Data {
namespace {

constexpr const WCHAR* kDeleteAllEmpty = u"JxSetup::Data::JxData::DeleteAllEmptyFolder";

// A folder the rows ask to remove, once however many rows name it; it asks for the restart it may
// need unless every one of its rows ignores that.
struct CRemoveFolder {
    std::u16string folder;
    bool asksRestart = false;
};

class CRemoveFolders {
public:
    void Add(const std::u16string& folder, bool asksRestart) {
        // "tools\" and "tools" are one folder, of one depth.
        const auto [found, added] = m_index.try_emplace(jxtext::Fold(_Trimmed(folder)), m_folders.size());
        if (added)
            m_folders.push_back({folder, asksRestart});
        else
            m_folders[found->second].asksRestart |= asksRestart;
    }
    // Deepest first, then in the order the rows named them.
    std::vector<CRemoveFolder> TakeDeepestFirst() {
        std::stable_sort(m_folders.begin(), m_folders.end(),
                         [](const CRemoveFolder& a, const CRemoveFolder& b) {
                             return _Depth(a.folder) > _Depth(b.folder);
                         });
        m_index.clear();
        return std::move(m_folders);
    }

private:
    static std::u16string_view _Trimmed(std::u16string_view folder) {
        while (folder.size() > 1 && (folder.back() == u'\\' || folder.back() == u'/'))
            folder.remove_suffix(1);
        return folder;
    }
    static size_t _Depth(const std::u16string& folder) {
        const std::u16string_view trimmed = _Trimmed(folder);
        return static_cast<size_t>(std::count_if(trimmed.begin(), trimmed.end(),
                                                 [](char16_t c) { return c == u'\\' || c == u'/'; }));
    }

    std::vector<CRemoveFolder> m_folders;
    std::unordered_map<std::u16string, size_t> m_index; // folded folder -> its place
};

// Whether everything left in the folder is something the restart deletes: files that were locked
// when the uninstallation removed them. A folder left empty counts too (it is locked itself).
bool _remove_HoldsOnlyFilesDeletedAtRestart(const std::u16string& folder,
                                            const std::set<std::u16string>& deletedAtRestart) {
    WIN32_FIND_DATAW found{};
    CFindHandle search(FindFirstFileW(JoinFolderPath(folder.c_str(), u"*").c_str(), &found));
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    bool only = true;
    do {
        const std::u16string name = found.cFileName;
        if (name == u"." || name == u"..")
            continue;
        const std::u16string path = JoinFolderPath(folder.c_str(), name);
        const bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                              (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
        // A sub-folder counts when the restart deletes it too, once it has emptied it.
        only = deletedAtRestart.count(jxtext::Fold(path)) != 0 &&
               (!isFolder || _remove_HoldsOnlyFilesDeletedAtRestart(path, deletedAtRestart));
    } while (only && FindNextFileW(search, &found));
    search.Close();
    return only;
}

// The component folder of the row, and the sub-folders its name fills below it ("docs\\*.txt"), go
// to the folders to remove: each is tried once, after all rows, deepest first (a folder tried for
// each row would refuse until its last sub-folder had gone).
void _remove_ComponentFolder(JxData& data, const JxFile& row, CRemoveFolders& folders) {
    JxLog* log = data.GetLog();
    JxFeature feature;
    data.GetFeature(feature, row.featurename);
    const JxComponent component = data.GetComponentOfFeature(row.componentid, feature);
    const std::u16string folder = data.ExpandProperties(component.destinationdir);
    log->Log(LP_INFO, kRemoveModule, kDeleteAllEmpty, u"Deleting directory %s.", folder.c_str());
    if (!IsResolvedFolder(folder)) {
        log->Log(LP_WARNING, kRemoveModule, kDeleteAllEmpty, u"Invalid folder \"%s\": not removed.",
                 folder.c_str());
        return;
    }
    const bool asksRestart = !jxtext::EqualsNoCase(row.Rare().ignorerebootrequest, u"true");
    std::u16string inner = data.ExpandProperties(row.name);
    for (size_t slash = inner.rfind(u'\\'); slash != std::u16string::npos && slash > 0;
         slash = inner.rfind(u'\\')) {
        inner.resize(slash);
        if (!IsPathInsideFolder(inner))
            break;
        folders.Add(JoinFolderPath(folder.c_str(), inner), asksRestart);
    }
    folders.Add(folder, asksRestart);
}

// The folders of the rows, each tried once, deepest first so that its sub-folders had their turn:
// one that is empty goes; one that only waits for files the restart deletes goes at the restart and
// asks for it; one that still holds other files (the user's) stays and asks for nothing.
void _remove_Folders(JxData& data, CRemoveFolders& rowFolders) {
    JxLog* log = data.GetLog();
    // The restart's deletions are read once a folder stays.
    std::set<std::u16string> deletedAtRestart;
    bool restartRead = false;
    for (const CRemoveFolder& entry : rowFolders.TakeDeepestFirst()) {
        if (_remove_FolderIfEmpty(entry.folder))
            continue;
        if (!restartRead) {
            for (const auto& [source, target] : GetRestartFileOperations())
                if (target.empty())
                    deletedAtRestart.insert(jxtext::Fold(source));
            restartRead = true;
        }
        if (!_remove_HoldsOnlyFilesDeletedAtRestart(entry.folder, deletedAtRestart)) {
            log->Log(LP_INFO, kRemoveModule, kDeleteAllEmpty, u"Directory %s still holds files: kept.",
                     entry.folder.c_str());
            continue;
        }
        log->Log(LP_WARNING, kRemoveModule, kDeleteAllEmpty,
                 u"Failed. Delete directory after reboot using MoveFileEx.");
        if (!MoveFileExW(entry.folder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
            log->Log(LP_WARNING, kRemoveModule, kDeleteAllEmpty,
                     u"Error while scheduling delete directory action of directory %s. Errorcode: %d",
                     entry.folder.c_str(), static_cast<int>(GetLastError()));
            continue;
        }
        // A parent folder left to the restart too can count on this one going first.
        deletedAtRestart.insert(jxtext::Fold(entry.folder));
        if (entry.asksRestart)
            data.SetRestart(true);
        else
            log->Log(LP_INFO, kRemoveModule, kDeleteAllEmpty, u"Restart needed and ignored.");
    }
}

} // namespace

void JxData::DeleteAllEmptyFolder() {
    const std::u16string merge = ExpandProperties(u"[_MergeWPKDir]");
    if (!merge.empty() && IsOwnedFolder(*this, merge, kRemoveModule, kDeleteAllEmpty, u"merge folder")) {
        bool ignored = false;
        _remove_DeleteFiles(merge, u"*.*", kDeleteAllEmpty, ignored);
    }
    if (!jxtext::EqualsNoCase(GetInstallMode(), u"Uninstall"))
        return;
    CRemoveFolders folders;
    ForEachRowCopy(m_Files, [&](const JxFile& row) { _remove_ComponentFolder(*this, row, folders); });
    _remove_Folders(*this, folders);
}

} // namespace JxSetup::Data
