// CopyFiles: which files of the features being installed must be copied, decided row by row
// against the files at their targets.
#include "JxData_Files.h"
#include "JxData_TargetFindings.h"

#include "jxvfs/FileDecodeAhead.h"
#include "jxvfs/VirtualFS.h"

namespace JxSetup::Data {
namespace {

const WCHAR* const kCopy = u"JxSetup::Data::JxData::CopyFilesTemporary";
const WCHAR* const kRules = u"JxSetup::Data::JxData::evaluateCopyRules";
const WCHAR* const kActions = u"JxSetup::Data::JxData::evaluateCopyActions";
const WCHAR* const kFile = u"JxSetup::Data::JxData::evaluateFileCopy";

// Whether the component holds prerequisite rows in the feature, from the set the file actions made
// at their start; logged as ComponentContainsPrerequisites logs it.
bool _copy_ContainsPrerequisites(JxFileActionState& state, JxLog* log, const std::u16string& featureName,
                                 const std::u16string& componentId) {
    if (state.m_PrerequisiteComponents.count(_files_PrerequisiteKey(featureName, componentId)) == 0)
        return false;
    log->Log(LP_INFO, u"lib", u"JxSetup::Data::JxData::ComponentContainsPrerequisites",
             u"Component %s contains prerequisites.", componentId.c_str());
    return true;
}

// Names the component's packaged files of the language (and those of every language) to the decode
// ahead, in the order of its list, which is the order its rows copy them in.
void _copy_NameFilesAhead(jxvfs::CFileDecodeAhead& ahead, VirtualFS* vfs,
                          const std::deque<JxPackageSource>& sources, const std::u16string& language) {
    if (!ahead.Active() || !vfs)
        return;
    std::shared_ptr<InternalPackageFile> file;
    for (const JxPackageSource& source : sources) {
        const std::u16string& sourceLanguage = source.GetLanguage();
        if (!sourceLanguage.empty() && !jxtext::EqualsNoCase(sourceLanguage, language))
            continue;
        if (vfs->FindMounted(source.GetFullPath(), &file) && file)
            ahead.Add(std::move(file));
    }
}

} // namespace

std::vector<size_t> _copy_Candidates(JxFileActionState& state, const std::u16string& componentId,
                                     const std::deque<JxPackageSource>& sources, bool wildcard,
                                     const std::u16string& path) {
    JxFileSourceIndex& index = state.m_SourceIndex[componentId];
    std::vector<size_t> positions;
    if (wildcard) {
        if (!index.m_bFoldersIndexed) {
            for (size_t i = 0; i < sources.size(); ++i)
                index.m_ByFolder[jxtext::Fold(JxFile::GetPathPart(sources[i].GetFullPath()))].push_back(i);
            index.m_bFoldersIndexed = true;
        }
        const auto found = index.m_ByFolder.find(jxtext::Fold(path));
        if (found != index.m_ByFolder.end())
            positions = found->second;
        return positions;
    }
    if (!index.m_bPathsIndexed) {
        for (size_t i = 0; i < sources.size(); ++i)
            index.m_ByPath.Add(JxFoldedPathIndex::HashOf(
                                   sources[i].m_Name, JxFoldedPathIndex::HashOf(sources[i].m_Folder->m_Path)),
                               i);
        index.m_bPathsIndexed = true;
    }
    const auto [first, last] = index.m_ByPath.Candidates(JxFoldedPathIndex::HashOf(path));
    for (auto it = first; it != last; ++it)
        if (jxtext::EqualsNoCase(sources[it->second].GetFullPath(), path))
            positions.push_back(it->second);
    std::sort(positions.begin(), positions.end());
    return positions;
}

namespace {

// A copy record of this run has the temporary path already (ignoring case).
bool _copy_IsCopiedAlready(const JxFileActionState& state, const std::u16string& temporaryPath) {
    const auto [first, last] = state.m_TemporaryPaths.Candidates(JxFoldedPathIndex::HashOf(temporaryPath));
    for (auto it = first; it != last; ++it)
        if (it->second < state.m_Copied.size() &&
            jxtext::EqualsNoCase(state.m_Copied[it->second].TemporaryPath(), temporaryPath))
            return true;
    return false;
}

// The temporary copy's path for a path below the alternative folder, made to its size: the record
// keeps it all the run.
std::u16string _copy_TemporaryPath(std::u16string_view target) {
    const std::u16string_view suffix = kTemporaryCopySuffix;
    std::u16string path;
    path.reserve(target.size() + suffix.size());
    path.append(target).append(suffix);
    return path;
}

// The path below the component's folder: the row's sub-folders and the file name.
std::u16string _copy_RelativePath(const std::u16string& target, const std::u16string& folder) {
    const std::u16string base = JxFile::RemoveTrailingBackslash(folder);
    if (!base.empty() && target.size() > base.size() + 1 && jxtext::StartsWithNoCase(target, base) &&
        target[base.size()] == u'\\')
        return target.substr(base.size() + 1);
    return JxFile::GetFilePart(target).empty() ? target : JxFile::GetFilePart(target);
}

} // namespace

void JxData::CopyFilesTemporary() {
    CJxDataLock lock(*this);
    // What the collection found is this CopyFiles' only, its folders too: forgotten however it ends.
    // (What other actions did to the folders after it is not known.)
    struct CForgetFindings {
        JxFileActionState& m_State;
        ~CForgetFindings() {
            _info_ForgetTargetFindings(m_State);
            m_State.m_KnownFolders.clear();
        }
    } forget{*m_FileActionState};
    JxLog* log = GetLog();
    log->Log(LOG_BEGIN, kFilesModule, kCopy, u"");
    // A row that cannot be copied fails the action before anything is copied.
    if (!_copy_CheckRows()) {
        log->Log(LOG_END, kFilesModule, kCopy, u"");
        return;
    }
    const std::vector<JxFeature> features = m_Features;
    // The small files are decoded on a helper core while the ones before them are written.
    jxvfs::CFileDecodeAhead ahead;
    for (const JxFeature& feature : features) {
        const std::u16string action = GetFeatureAction(feature.name);
        if (action == u"FeatureActionInstall") {
            for (const JxComponent& component : feature.components) {
                const auto sources = m_FileActionState->m_PackageSources.find(component.id);
                if (sources != m_FileActionState->m_PackageSources.end() &&
                    !_files_IsTrue(component.extractaswpk))
                    _copy_NameFilesAhead(ahead, m_Vfs, sources->second, m_Properties.GetLanguage());
                _copy_EvaluateRules(feature, component);
            }
        } else {
            log->Log(LP_INFO, kFilesModule, kCopy,
                     u"Skipping feature %s, because its install action is set to: %s", feature.name.c_str(),
                     action.c_str());
        }
    }
    log->Log(LOG_END, kFilesModule, kCopy, u"");
}

void JxData::_copy_EvaluateRules(const JxFeature& feature, const JxComponent& component) {
    if (_files_IsTrue(component.extractaswpk)) {
        GetLog()->Log(LP_INFO, kFilesModule, kRules,
                      u"Component %s in context of feature %s must be extracted as wpk file.",
                      component.id.c_str(), feature.name.c_str());
        return;
    }
    const auto found = m_FileActionState->m_DefinitionRows.find(component.id);
    if (found == m_FileActionState->m_DefinitionRows.end())
        return;
    // The rows stay as they are while the file actions run: no copy of them is needed.
    for (const JxFile& row : found->second) {
        if (!row.IsCopyAction())
            continue;
        if (m_UserCancelled)
            return;
        // Each question is one progress step of CopyFiles.
        if (IsComponentToBeProcessed(component, feature, m_FileActionState->m_Action,
                                     JxActivationPermissions()))
            _copy_EvaluateActions(component, feature, row);
        else if (IsCountingProcessSteps())
            _copy_Simulate(component, feature, row);
    }
}

void JxData::_copy_Simulate(const JxComponent& component, const JxFeature& feature, const JxFile& row) {
    if (!IsComponentConditionMet(component, feature))
        return;
    if (_files_IsTrue(component.issignature) && GetInstallMode() != u"Install") {
        GetLog()->Log(
            LOG_END, kFilesModule, kActions,
            u"Prohibited to install files from signature components in maintenance, update or uninstall "
            u"mode.");
        return;
    }
    if (_copy_ContainsPrerequisites(*m_FileActionState, GetLog(), feature.name, component.id))
        GetLog()->Log(LOG_END, kFilesModule, kActions, u"Current component contains prerequisites.");
}

void JxData::_copy_EvaluateActions(const JxComponent& component, const JxFeature& feature,
                                   const JxFile& row) {
    JxLog* log = GetLog();
    if (_files_IsTrue(component.issignature) && GetInstallMode() != u"Install") {
        log->Log(LOG_END, kFilesModule, kActions,
                 u"Prohibited to install files from signature components in maintenance, update or uninstall "
                 u"mode.");
        return;
    }
    if (_copy_ContainsPrerequisites(*m_FileActionState, log, feature.name, component.id)) {
        log->Log(LOG_END, kFilesModule, kActions, u"Current component contains prerequisites.");
        return;
    }
    const auto sources = m_FileActionState->m_PackageSources.find(component.id);
    if (sources == m_FileActionState->m_PackageSources.end()) {
        // No file of the component's rows is packaged. A package that is not mounted at all has
        // failed the action before the first copy; a pattern that matches nothing copies nothing.
        log->Log(LP_INFO, kFilesModule, kActions, u"Component package (%s) is not mounted.",
                 component.id.c_str());
        return;
    }
    for (const std::u16string& language : _copy_RowLanguages(row))
        _copy_EvaluateFile(component, feature, row, language);
}

std::vector<std::u16string> JxData::_copy_RowLanguages(const JxFile& row) {
    if (!_files_IsTrue(row.resource))
        return {u""};
    if (_files_IsTrue(row.Rare().installallcontainedlanguages))
        return _files_ProductLanguages(m_ProductInfo.languages);
    return {m_Properties.GetLanguage()};
}

void JxData::_copy_EvaluateFile(const JxComponent& component, const JxFeature& feature, const JxFile& row,
                                const std::u16string& language) {
    JxFileActionState& state = *m_FileActionState;
    const std::deque<JxPackageSource>& sources = state.m_PackageSources[component.id];
    // The texts as the check before the first copy expanded them. The row is checked again with the
    // same expansions, so that a row the check did not reach is refused all the same.
    const bool resource = _files_IsTrue(row.resource);
    const std::u16string& name = _copy_Expanded(*this, row.name, resource, language);
    const std::u16string& folder = _copy_Expanded(*this, component.destinationdir, resource, language);
    const std::u16string target = JxFile::CombinePath(folder, name);
    const std::u16string& alternative = _copy_Expanded(*this, component.mvexaltdir, resource, language);
    if (!_copy_AcceptRow(component, row, language))
        return;
    const std::u16string sourcePath = _files_PackagedPath(row, language, name);
    const bool wildcard = name.find(u'*') != std::u16string::npos;
    const bool is64Bit = _files_IsTrue(row.is64bit);

    // The row's own sources: the package file of its path, or the files of its folder whose names fit
    // its pattern; in the order of the component's list.
    const std::u16string pattern = JxFile::GetFilePart(sourcePath);
    const std::vector<size_t> candidates = _copy_Candidates(
        state, component.id, sources, wildcard, wildcard ? JxFile::GetPathPart(sourcePath) : sourcePath);
    // The row is shared by the records of all its files, and with the component's list of rows.
    std::shared_ptr<const JxFile> definition;
    bool copiedNoted = false; // the component's mark for its first copied file serves the rest
    for (size_t position : candidates) {
        const JxPackageSource& packaged = sources[position];
        if (m_UserCancelled)
            break;
        if (!jxtext::EqualsNoCase(packaged.GetLanguage(), language))
            continue;
        if (m_SequenceData.m_bFailure)
            break;
        if (wildcard && !jxtext::MatchesWildcard(packaged.GetName(), pattern))
            continue;
        JxFile source = _files_SourceRecord(packaged, component.id);

        // The target as this CopyFiles' collection found it, not as an earlier CopyFiles saw it.
        std::u16string targetPath =
            wildcard ? JxFile::CombinePath(JxFile::GetPathPart(target), source.name) : target;
        JxFile targetRecord;
        _info_CollectTarget(*this, targetRecord, targetPath, is64Bit, JxTargetFindingsUse::Take,
                            _info_ComparesVersions(row));
        targetRecord.componentid = component.id;
        targetRecord.language = language;
        source.copymode = row.copymode;
        source.is64bit = row.is64bit;
        if (!source.IsFileDifferentTo(targetRecord))
            continue;

        if (!definition) {
            const auto rows = state.m_DefinitionRows.find(component.id);
            definition = rows != state.m_DefinitionRows.end() ? rows->second.Share(row)
                                                              : std::make_shared<const JxFile>(row);
        }
        JxFileCopyRecord record;
        record.m_Definition = definition;
        record.m_SourceSize = jxtext::TryParseInt(source.size).value_or(0);
        record.m_bSourceInPackage = true;
        record.m_SourcePath = source.GetFullPath();
        const std::u16string fullTarget = targetRecord.GetFullPath();
        record.SetTargetPath(fullTarget, state.m_TargetFolders);
        record.m_b64Bit = is64Bit;
        // Each copy has a temporary of its own, named after its target, so that two rows with one
        // file name never share one. The alternative folder must lie on the target's volume: the
        // commit renames, it does not copy.
        if (!alternative.empty()) {
            record.m_AlternativeTemporary =
                _copy_TemporaryPath(JxFile::CombinePath(alternative, _copy_RelativePath(fullTarget, folder)));
            if (alternative.size() < 2 || fullTarget.size() < 2 ||
                !jxtext::EqualsNoCase(alternative.substr(0, 2), fullTarget.substr(0, 2)))
                GetLog()->Log(LP_WARNING, kFilesModule, kFile,
                              u"Alternative folder %s is not on the volume of %s; the commit cannot move it.",
                              alternative.c_str(), fullTarget.c_str());
        }
        const std::u16string temporaryPath = record.TemporaryPath();
        if (_copy_IsCopiedAlready(state, temporaryPath)) {
            // Two rows for one target: the first copy stands, the second would overwrite its temporary.
            GetLog()->Log(LP_WARNING, kFilesModule, kFile,
                          u"File %s is copied already; %s of component %s is skipped.", temporaryPath.c_str(),
                          row.name.c_str(), component.id.c_str());
            continue;
        }
        state.m_TemporaryPaths.Add(JxFoldedPathIndex::HashOf(temporaryPath), state.m_Copied.size());
        if (!copiedNoted) {
            SetComponentFileCopied(feature.name, component.id);
            copiedNoted = true;
        }
        _copy_ExecuteTemporary(record);
        // The source's path served the copy; the record keeps what the commit and the rollback use.
        std::u16string().swap(record.m_SourcePath);
        state.m_Copied.push_back(std::move(record));
    }
}

} // namespace JxSetup::Data
