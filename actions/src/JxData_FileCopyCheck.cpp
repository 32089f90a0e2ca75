// CopyFiles refuses before it copies: every row it is to copy needs a target folder on one of the
// machine's drives, a name that stays inside that folder and its file in the mounted packages. One
// row that lacks any of them fails the action with nothing copied, so that no run ends with half a
// product and a success.
#include "JxData_Files.h"

namespace JxSetup::Data {
namespace {

const WCHAR* const kCheck = u"JxSetup::Data::JxData::checkCopyRows";
const WCHAR* const kDrives = u" is not a resolved folder on one of the machine's drives";

} // namespace

const std::u16string& _copy_Expanded(JxData& data, const std::u16string& text, bool resource,
                                     const std::u16string& language) {
    if (text.find(u'[') == std::u16string::npos)
        return text;
    std::u16string key = resource ? language : std::u16string(1, u'\1');
    key += u'\0';
    key += text;
    auto& texts = data.GetFileActionState().m_ExpandedTexts;
    const auto found = texts.find(key);
    if (found != texts.end())
        return found->second;
    std::u16string expanded =
        resource ? data.ExpandPropertiesForLanguage(text, language) : data.ExpandProperties(text);
    return texts.emplace(std::move(key), std::move(expanded)).first->second;
}

namespace {

// IsLocalFolder of a row's expanded folder, asked once per folder of one CopyFiles: the drive's
// status once per folder, not once per row. The next CopyFiles asks again.
bool _copy_IsLocalFolder(JxData& data, const std::u16string& folder) {
    auto& known = data.GetFileActionState().m_LocalFolders;
    const auto found = known.find(folder);
    if (found != known.end())
        return found->second;
    const bool local = IsLocalFolder(folder);
    known.emplace(folder, local);
    return local;
}

} // namespace

bool JxData::_copy_CheckRows() {
    // What an earlier CopyFiles expanded may have changed since, and the drives with it.
    m_FileActionState->m_ExpandedTexts.clear();
    m_FileActionState->m_LocalFolders.clear();
    // Counting the steps copies nothing, so it refuses nothing either.
    if (IsCountingProcessSteps())
        return true;
    const JxSequenceAction action = m_FileActionState->m_Action;
    bool accepted = true;
    const std::vector<JxFeature> features = m_Features;
    for (const JxFeature& feature : features) {
        if (GetFeatureAction(feature.name) != u"FeatureActionInstall")
            continue;
        for (const JxComponent& component : feature.components) {
            const auto rows = m_FileActionState->m_DefinitionRows.find(component.id);
            if (_files_IsTrue(component.extractaswpk) || rows == m_FileActionState->m_DefinitionRows.end())
                continue;
            // The rows this run copies: a component skipped by its condition or its mode is not
            // refused; one whose condition cannot be evaluated has failed the action here.
            const bool processed = component.forced || feature.forced ||
                                   _actionExecute(component, feature, action, JxActivationPermissions());
            if (accepted && m_SequenceData.m_bFailure)
                return false;
            if (!processed || (_files_IsTrue(component.issignature) && GetInstallMode() != u"Install") ||
                ComponentContainsPrerequisites(feature.name, component.id))
                continue;
            for (const JxFile& row : rows->second) {
                if (!row.IsCopyAction())
                    continue;
                for (const std::u16string& language : _copy_RowLanguages(row))
                    accepted = _copy_AcceptRow(component, row, language) && accepted;
            }
        }
    }
    return accepted;
}

bool JxData::_copy_AcceptRow(const JxComponent& component, const JxFile& row,
                             const std::u16string& language) {
    const std::u16string reason = _copy_RefusalReason(component, row, language);
    if (reason.empty())
        return true;
    const std::u16string detail =
        u"File row " + row.name + u" of component " + component.id + u" is refused: " + reason + u".";
    GetLog()->Log(LP_ERROR, kFilesModule, kCheck, u"%s", detail.c_str());
    _copy_Fail(u"[ERR_COPY_FILE]", detail);
    return false;
}

std::u16string JxData::_copy_RefusalReason(const JxComponent& component, const JxFile& row,
                                           const std::u16string& language) {
    const bool resource = _files_IsTrue(row.resource);
    const std::u16string& name = _copy_Expanded(*this, row.name, resource, language);
    const std::u16string& folder = _copy_Expanded(*this, component.destinationdir, resource, language);
    const std::u16string& alternative = _copy_Expanded(*this, component.mvexaltdir, resource, language);
    // A definition or property that names a place elsewhere is refused, not guessed.
    if (!_copy_IsLocalFolder(*this, folder))
        return u"its folder " + folder + kDrives;
    if (!IsPathInsideFolder(name, true))
        return u"its name " + name + u" leaves its folder " + folder;
    if (!alternative.empty() && !_copy_IsLocalFolder(*this, alternative))
        return u"its alternative folder " + alternative + kDrives;

    // A pattern may match no file; a name must have its file in the packages.
    JxFileActionState& state = *m_FileActionState;
    const std::u16string source = _files_PackagedPath(row, language, name);
    const bool wildcard = name.find(u'*') != std::u16string::npos;
    const auto listed = state.m_PackageSources.find(component.id);
    if (listed != state.m_PackageSources.end()) {
        const std::deque<JxPackageSource>& sources = listed->second;
        for (size_t position : _copy_Candidates(state, component.id, sources, wildcard,
                                                wildcard ? JxFile::GetPathPart(source) : source))
            if (jxtext::EqualsNoCase(sources[position].GetLanguage(), language))
                return {};
    }
    if (!IsFileMountedInVfs(u"\\" + component.id))
        return u"the package of its component is not mounted";
    return wildcard ? std::u16string() : u"its file " + source + u" is not in the mounted packages";
}

} // namespace JxSetup::Data
