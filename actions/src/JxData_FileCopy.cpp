// The file actions' picture of a run, built once by the first CopyFiles: the file rows of the
// definition by component and the records of their files in the packages; the files at their
// targets are logged (temporary copies an earlier run left beside those targets are removed on the
// way).
#include "JxData_Files.h"
#include "JxData_TargetFindings.h"

#include <set>
#include <unordered_set>

#include "jxbase/wow64guard.h"
#include "jxbase/handleholder.h"

namespace JxSetup::Data {
namespace {

const WCHAR* const kInitialize = u"JxSetup::Data::JxData::FileActions_Initialize";

// What the collection of the targets learnt of their folders: below a level that is no folder
// there is neither a left copy nor a file of a pattern, so the searches there are not made (each
// asks about every level of its path). Only plain resolved paths are judged; others are searched.
// The folders found are known to the copies of the same CopyFiles too, which then need not ask
// about them again before they write into them.
class CTargetFolders {
public:
    explicit CTargetFolders(std::unordered_set<std::u16string>& known) : m_Known(known) {}

    bool IsAbsent(const std::u16string& folder) {
        if (!IsResolvedFolder(folder))
            return false;
        if (IsKnownAbsent(folder))
            return true;
        if (m_Present.count(jxtext::Fold(folder)))
            return false;
        if (_files_IsFolder(folder)) {
            _NotePresent(folder);
            return false;
        }
        // The highest level that is no folder stands for every folder below it.
        std::u16string highest = folder;
        for (std::u16string parent = JxFile::GetPathPart(highest);
             IsResolvedFolder(parent) && !_files_IsFolder(parent); parent = JxFile::GetPathPart(parent))
            highest = parent;
        m_Absent.insert(jxtext::Fold(highest));
        return true;
    }

    // Whether a level of the folder was found to be no folder before; the disk is not asked.
    bool IsKnownAbsent(const std::u16string& folder) const {
        for (std::u16string level = folder; IsResolvedFolder(level); level = JxFile::GetPathPart(level))
            if (m_Absent.count(jxtext::Fold(level)))
                return true;
        return false;
    }

    // What a listing of the folder told: a folder that listed is there; one that did not is asked
    // about as IsAbsent asks.
    void NoteListing(const std::u16string& folder, bool listed) {
        if (!IsResolvedFolder(folder))
            return;
        if (listed)
            _NotePresent(folder);
        else
            IsAbsent(folder);
    }

private:
    void _NotePresent(const std::u16string& folder) {
        m_Present.insert(jxtext::Fold(folder));
        m_Known.insert(_files_KnownFolderKey(folder, false));
    }

    std::unordered_set<std::u16string> m_Absent;
    std::unordered_set<std::u16string> m_Present;
    std::unordered_set<std::u16string>& m_Known;
};

using JxListedTargets = std::vector<std::pair<std::u16string, JxListedTarget>>;

// Where a pattern's own listing looks for the copies an earlier run left (see
// _files_RemoveLeftTemporaries): the row's folder and name, and the folder the copies lie in.
struct CLeftTemporaries {
    const std::u16string& m_Folder;
    const std::u16string& m_Name;
    std::u16string m_Where;
};

// The files a target pattern matches, with what the folder's listing said of each (a second search
// of each would ask the disk again what the listing just told). With `left`, the listing serves the
// search for left copies too: those it finds are deleted and are no targets.
JxListedTargets _files_ListTargetWildcard(const std::u16string& pattern, bool is64Bit,
                                          const CLeftTemporaries* left, const WCHAR* context,
                                          bool* listed = nullptr) {
    JxListedTargets matches;
    CWow64FsRedirectionGuard redirection(is64Bit);
    const std::u16string folder = JxFile::GetPathPart(pattern);
    std::vector<std::u16string> temporaries;
    WIN32_FIND_DATAW data{};
    CFindHandle find(FindFirstFileW(pattern.c_str(), &data));
    if (listed)
        *listed = find != INVALID_HANDLE_VALUE;
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::u16string name(data.cFileName);
            if (left && _files_IsLeftTemporary(data))
                temporaries.push_back(name);
            // Only files are targets: "." and "..", and folders, are no copy's target; a name that
            // itself holds "*" would be expanded again.
            if (name == u"." || name == u".." || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
                name.find(u'*') != std::u16string::npos)
                continue;
            matches.emplace_back(JxFile::CombinePath(folder, name), _info_ListedTarget(data));
        } while (FindNextFileW(find, &data));
        find.Close();
    }
    if (temporaries.empty())
        return matches;
    const std::set<std::u16string> deleted =
        _files_DeleteLeftTemporaries(left->m_Folder, left->m_Name, left->m_Where, temporaries, true, context);
    std::erase_if(matches, [&deleted](const auto& match) {
        return deleted.count(jxtext::Fold(JxFile::GetFilePart(match.first))) != 0;
    });
    return matches;
}

// Each listed file's record is logged and kept for the copy decisions.
void _files_CollectListedTargets(JxData& setupData, JxListedTargets& matches, bool is64Bit,
                                 bool readVersion) {
    for (auto& [path, listed] : matches) {
        JxFile record;
        _info_CollectTarget(setupData, record, path, is64Bit, JxTargetFindingsUse::Keep, readVersion,
                            &listed);
    }
}

// The record of a row's target, or those of the files its pattern matches, logged and kept for
// the copy decisions; the versions only for a row that compares them.
void _files_CollectTargets(JxData& setupData, const std::u16string& path, bool is64Bit, bool readVersion) {
    if (path.find(u'*') != std::u16string::npos) {
        JxListedTargets matches = _files_ListTargetWildcard(path, is64Bit, nullptr, nullptr);
        _files_CollectListedTargets(setupData, matches, is64Bit, readVersion);
        return;
    }
    JxFile record;
    std::u16string expanded = path;
    _info_CollectTarget(setupData, record, expanded, is64Bit, JxTargetFindingsUse::Keep, readVersion);
}

} // namespace

std::vector<std::u16string> _files_ProductLanguages(const std::u16string& list) {
    std::vector<std::u16string> languages;
    for (const std::u16string& language : jxtext::Split(list, u','))
        if (!jxtext::Trim(language).empty())
            languages.push_back(jxtext::Trim(language));
    return languages;
}

void JxData::FileActions_Initialize(const JxSequenceAction& action) {
    CJxDataLock lock(*this);
    JxLog* log = GetLog();
    log->Log(LOG_BEGIN, kFilesModule, kInitialize, u"");
    JxFileActionState& state = *m_FileActionState;
    state.m_Action = action;
    // A later CopyFiles decides on its targets as they are then.
    _info_ForgetTargetFindings(state);
    state.m_KnownFolders.clear();
    if (state.m_bInitialized) {
        log->Log(LOG_END, kFilesModule, kInitialize, u"Already initialized.");
        return;
    }
    _files_GroupByComponent();
    _files_Collect(false);
    _files_Collect(true);
    state.m_bInitialized = true;
    log->Log(LOG_END, kFilesModule, kInitialize, u"");
}

void JxData::_files_GroupByComponent() {
    // Each list refers to the loaded rows; it is made at its final size.
    std::unordered_map<std::u16string, size_t> counts;
    for (const JxFile& row : m_Files)
        ++counts[row.componentid];
    for (const auto& [componentId, count] : counts)
        m_FileActionState->m_DefinitionRows[componentId].reserve(count);
    for (const JxFile& row : m_Files) {
        m_FileActionState->m_DefinitionRows[row.componentid].push_back(row);
        if (jxtext::EqualsNoCase(row.Rare().isprerequisite, u"true"))
            m_FileActionState->m_PrerequisiteComponents.insert(
                _files_PrerequisiteKey(row.featurename, row.componentid));
    }
}

std::u16string JxData::_files_SourcePath(const JxFile& row, const std::u16string& language) {
    if (_files_IsTrue(row.resource))
        return _files_PackagedPath(row, language, ExpandPropertiesForLanguage(row.name, language));
    return _files_PackagedPath(row, language, ExpandProperties(row.name));
}

void JxData::_files_Collect(bool targets) {
    const WCHAR* context =
        targets ? u"JxSetup::Data::JxData::collectTargetFiles" : u"JxSetup::Data::JxData::collectSourceFiles";
    // A copy (of the lists' pointers, not of the rows): adding records must not disturb the walk.
    const auto groups = m_FileActionState->m_DefinitionRows;
    const std::vector<std::u16string> languages = _files_ProductLanguages(m_ProductInfo.languages);
    CTargetFolders folders(m_FileActionState->m_KnownFolders);
    for (const auto& [componentId, rows] : groups) {
        for (const JxFile& row : rows) {
            if (!row.IsCopyAction())
                continue;
            JxFeature feature;
            GetFeature(feature, row.featurename);
            const JxComponent component = GetComponentOfFeature(row.componentid, feature);
            if (component.id.empty()) {
                GetLog()->Log(LP_WARNING, kFilesModule, context,
                              u"No component %s in feature %s for file %s.", row.componentid.c_str(),
                              row.featurename.c_str(), row.name.c_str());
                continue;
            }
            const bool is64Bit = _files_IsTrue(row.is64bit);
            const bool resource = _files_IsTrue(row.resource);
            const bool readVersion = _info_ComparesVersions(row);
            const std::vector<std::u16string> rowLanguages =
                resource ? languages : std::vector<std::u16string>{u""};
            for (const std::u16string& language : rowLanguages) {
                if (targets) {
                    const std::u16string folder =
                        resource ? ExpandPropertiesForLanguage(component.destinationdir, language)
                                 : ExpandProperties(component.destinationdir);
                    const std::u16string name = resource ? ExpandPropertiesForLanguage(row.name, language)
                                                         : ExpandProperties(row.name);
                    const std::u16string target = JxFile::CombinePath(folder, name);
                    // A 64-bit row's folders are not judged: its searches differ in their redirection.
                    const auto absent = [&](const std::u16string& path) {
                        return !is64Bit && folders.IsAbsent(JxFile::GetPathPart(path));
                    };
                    // Left copies lie where this row writes its copies: in the row's view of the disk.
                    const auto removeLeftIn = [&](const std::u16string& where, const std::u16string& what) {
                        CWow64FsRedirectionGuard redirection(is64Bit);
                        _files_RemoveLeftTemporaries(where, what, true, context);
                    };
                    // Copies that an earlier run left when it ended half-way are not this run's. A
                    // pattern of every file in the folder lists them too: one listing serves both,
                    // and tells whether the folder is there without a look at it first.
                    CLeftTemporaries left{folder, name, {}};
                    const std::u16string targetFolder = JxFile::GetPathPart(target);
                    const bool listsAll = JxFile::GetFilePart(target) == u"*" &&
                                          _files_LeftTemporariesFolder(folder, name, left.m_Where) &&
                                          jxtext::EqualsNoCase(left.m_Where, targetFolder) &&
                                          (is64Bit || !folders.IsKnownAbsent(targetFolder));
                    bool targetAbsent = false;
                    JxListedTargets listed;
                    if (listsAll) {
                        bool folderListed = false;
                        listed = _files_ListTargetWildcard(target, is64Bit, &left, context, &folderListed);
                        if (!is64Bit)
                            folders.NoteListing(targetFolder, folderListed);
                    } else {
                        targetAbsent = absent(target);
                        if (!targetAbsent)
                            removeLeftIn(folder, name);
                    }
                    const std::u16string alternative =
                        resource ? ExpandPropertiesForLanguage(component.mvexaltdir, language)
                                 : ExpandProperties(component.mvexaltdir);
                    if (!alternative.empty() && !absent(JxFile::CombinePath(alternative, name)))
                        removeLeftIn(alternative, name);
                    // A single target is logged even when it is missing; a pattern finds nothing.
                    if (listsAll)
                        _files_CollectListedTargets(*this, listed, is64Bit, readVersion);
                    else if (!targetAbsent || target.find(u'*') == std::u16string::npos)
                        _files_CollectTargets(*this, target, is64Bit, readVersion);
                } else {
                    _files_AddRecord(_files_SourcePath(row, language), componentId, language);
                }
            }
        }
    }
}

void JxData::_files_AddRecord(const std::u16string& path, const std::u16string& componentId,
                              const std::u16string& language) {
    if (path.find(u'*') != std::u16string::npos) {
        _files_ExpandWildcard(path, componentId, language);
        return;
    }
    JxFile record;
    std::u16string expanded = path;
    JxPackagedValues values;
    _info_CollectFromVFS(record, expanded, values);
    auto& sources = m_FileActionState->m_PackageSources[componentId];
    // The path is kept in two parts, the folder part shared with the file before it when both are
    // the same (the files a pattern gives lie in one folder).
    const std::u16string& fullPath = record.m_FullPath;
    const size_t slash = fullPath.rfind(u'\\');
    const std::u16string_view folder = slash == std::u16string::npos
                                           ? std::u16string_view()
                                           : std::u16string_view(fullPath).substr(0, slash + 1);
    JxPackageSource source;
    if (!sources.empty() && sources.back().m_Folder->m_Path == folder &&
        sources.back().m_Folder->m_Language == language)
        source.m_Folder = sources.back().m_Folder;
    else
        source.m_Folder =
            std::make_shared<const JxPackageFolder>(JxPackageFolder{std::u16string(folder), language});
    source.m_Name = fullPath.substr(folder.size());
    source.m_Values = values;
    sources.push_back(std::move(source));
}

void JxData::_files_ExpandWildcard(const std::u16string& pattern, const std::u16string& componentId,
                                   const std::u16string& language) {
    std::vector<std::u16string> matches;
    GetFullPathFileListFromVFSDir(matches, pattern);
    for (const std::u16string& match : matches) {
        // A name that itself holds "*" would loop here.
        if (match.find(u'*') == std::u16string::npos)
            _files_AddRecord(match, componentId, language);
    }
}

} // namespace JxSetup::Data
