// Which package files an update needs: in a fresh installation every one; on an installed product
// those of the components whose files on disk differ from the target state or are missing.
#include <algorithm>

#include "jxengine/JxUpdateMode.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"
#include "jxsetupdata/JxFile.h"
#include "jxbase/handleholder.h"

namespace JxSetup::Data {
namespace {

// Decides which package files an update download must fetch. CollectNeededSetupFiles first
// evaluates the update mode. In install mode "Install" it takes every package. Otherwise it walks
// the definition's file rows, asks _isFileNeededForUpdate about each one, and adds that row's
// component package "<componentid>.wpk". The per-row test runs in a fixed order: general settings
// (copy action, exclusion, product level, condition), then product requirements (feature level,
// installed features), then a comparison of disk against the target state, either by wildcard
// search or by explicit path. Results are only ever appended to the caller's needed list.
const WCHAR* const kModule = u"lib";
// Shared context of _isFileNeededForUpdate and its sub-checks, so all their log lines appear under
// one context.
const WCHAR* const kNeededForUpdate = u"JxSetup::Data::JxData::_isFileNeededForUpdate";

// Case-insensitive match against "true": "TRUE" and "True" pass, while an empty string or "1" does
// not.
bool _needed_IsTrue(const std::u16string& text) {
    return jxtext::EqualsNoCase(text, u"true");
}

// An exact, case-sensitive comparison, unlike the name matching elsewhere in this file.
bool _needed_Contains(const std::vector<std::u16string>& names, const std::u16string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

bool JxData::CollectNeededSetupFiles(const std::vector<JxFile>& targetState,
                                     const std::vector<JxFile>& packageFiles, std::vector<JxFile>& needed) {
    CJxDataLock lock(*this);
    const WCHAR* context = u"JxSetup::Data::JxData::CollectNeededSetupFiles";
    JxLog* log = GetLog();
    log->Log(LOG_BEGIN, kModule, context, u"");
    JxUpdateModeInput input;
    // The update mode is evaluated and its output saved before either branch runs, so it is in
    // place before any per-file check.
    CollectUpdateModeInputData(input);
    JxUpdateMode rules(input, this);
    SaveUpdateModeOutputData(rules.GetUpdateMode());
    // Any install mode other than "Install" (compared case-insensitively) takes the maintenance
    // path.
    if (jxtext::EqualsNoCase(GetInstallMode(), u"Install")) {
        log->Log(LP_INFO, kModule, context, u"InstallMode: Install");
        // Every package is requested, with no per-file check.
        for (const JxFile& package : packageFiles) {
            log->Log(LP_INFO, kModule, context, u"Requesting download of package %s.", package.name.c_str());
            needed.push_back(package);
        }
    } else {
        log->Log(LP_INFO, kModule, context, u"InstallMode: Maintenance");
        std::vector<std::u16string> installed;
        // Filled once here and then passed to every row's check.
        _getListOfInstalledFeatures(installed);
        // Several file rows can share one component, and each row is looked at in definition
        // order.
        for (const JxFile& file : m_Files) {
            JxFeature feature;
            GetFeature(feature, file.featurename);
            const JxComponent component = GetComponentOfFeature(file.componentid, feature);
            // Once a component's package is in needed, the rest of that component's rows are
            // skipped. This keeps the package from being added twice and avoids repeated disk
            // checks. It also skips components whose package the caller had already put in needed.
            if (_containsPackageFile(needed, component.id))
                continue;
            if (_isFileNeededForUpdate(file, component, feature, targetState, installed))
                _addComponentToNeededFiles(packageFiles, component.id, needed);
        }
    }
    log->Log(LOG_END, kModule, context, u"true");
    // Always returns true; a component with no matching package is silently passed over.
    return true;
}

bool JxData::_containsPackageFile(const std::vector<JxFile>& files, const std::u16string& componentId) {
    CJxDataLock lock(*this);
    // The package name is the component id plus ".wpk", compared case-insensitively, so id "core"
    // matches a file named "CORE.WPK".
    const std::u16string package = componentId + u".wpk";
    return std::any_of(files.begin(), files.end(),
                       [&](const JxFile& file) { return jxtext::EqualsNoCase(file.name, package); });
}

void JxData::_addComponentToNeededFiles(const std::vector<JxFile>& packageFiles,
                                        const std::u16string& componentId, std::vector<JxFile>& needed) {
    CJxDataLock lock(*this);
    const std::u16string package = componentId + u".wpk";
    for (const JxFile& file : packageFiles) {
        if (!jxtext::EqualsNoCase(file.name, package))
            continue;
        GetLog()->Log(LP_INFO, kModule, u"JxSetup::Data::JxData::_addComponentToNeededFiles",
                      u"Request download of package %s.", file.name.c_str());
        needed.push_back(file);
        // Only the first package with that name is added; if none matches, needed is left
        // unchanged.
        return;
    }
}

void JxData::_addRetailUpdateFiles(const std::vector<JxFile>& packageFiles, std::vector<JxFile>& needed) {
    CJxDataLock lock(*this);
    // The product package is named after the PRODUCTTYPE property, e.g. "pro" selects "pro.wpk".
    // Every matching row is added, duplicates included.
    const std::u16string productPackage = GetPropertyValue(u"PRODUCTTYPE") + u".wpk";
    for (const JxFile& file : packageFiles) {
        if (!jxtext::EqualsNoCase(file.name, u"setup.exe") &&
            !jxtext::EqualsNoCase(file.name, u"$SETUP.wpk") &&
            !jxtext::EqualsNoCase(file.name, productPackage))
            continue;
        GetLog()->Log(LP_INFO, kModule, u"JxSetup::Data::JxData::_addRetailUpdateFiles",
                      u"Request download of package %s.", file.name.c_str());
        needed.push_back(file);
    }
}

bool JxData::_isFileNeededForUpdate(const JxFile& file, const JxComponent& component,
                                    const JxFeature& feature, const std::vector<JxFile>& targetState,
                                    std::vector<std::u16string> installed) {
    CJxDataLock lock(*this);
    GetLog()->Log(LOG_BEGIN, kModule, kNeededForUpdate, u"File %s - component %s", file.name.c_str(),
                  component.id.c_str());
    // The checks short-circuit: the disk comparison runs only for a row that passes both setting
    // checks.
    bool needed = _isFileNeeded_CheckGeneralSettings(file, component) &&
                  _isFileNeeded_CheckProductRequirements(component, feature, file, installed);
    // A '*' anywhere in the row's name selects the directory search. Otherwise the name is
    // expanded into one path, or into one path per language.
    if (needed)
        needed = file.name.find(u'*') != std::u16string::npos
                     ? _isFileNeeded_FilenameContainsWildcard(component, file, targetState)
                     : _isFileNeeded_FilenameIsAbsolute(component, file, targetState);
    GetLog()->Log(LOG_END, kModule, kNeededForUpdate, u"%s", needed ? u"true" : u"false");
    return needed;
}

bool JxData::_isFileNeeded_CheckGeneralSettings(const JxFile& file, const JxComponent& component) {
    JxLog* log = GetLog();
    // Rejections happen in order: no copy action, excluded from update, product level too low. A
    // row that passes all of these gets the result of its component condition.
    if (!file.IsCopyAction()) {
        log->Log(LP_INFO, kModule, kNeededForUpdate, u"Invalid copy mode.");
        return false;
    }
    log->Log(LP_INFO, kModule, kNeededForUpdate, u"File %s of component %s has a valid copy mode.",
             file.name.c_str(), component.id.c_str());
    if (_needed_IsTrue(component.excludefromupdate)) {
        log->Log(LP_INFO, kModule, kNeededForUpdate, u"Component %s is excluded from update.",
                 component.id.c_str());
        return false;
    }
    // An empty requirement lets any installed product type through.
    if (!component.upgradeonproductlevel.empty()) {
        const std::u16string installedType = GetPropertyValue(u"PRODUCTTYPE");
        log->Log(LP_INFO, kModule, kNeededForUpdate,
                 u"Component requires at least: %s - Installed ProductType: %s",
                 component.upgradeonproductlevel.c_str(), installedType.c_str());
        // Levels compare as integers: installed level 1 against required level 2 excludes the
        // component, while equal levels pass.
        if (GetProductLevel(installedType) < GetProductLevel(component.upgradeonproductlevel)) {
            log->Log(LP_INFO, kModule, kNeededForUpdate,
                     u"Installed producttype doesn't match the requirements.");
            return false;
        }
    }
    // An empty condition counts as met.
    return component.condition.empty() || GetConditionResult(component.condition);
}

bool JxData::_isFileNeeded_CheckProductRequirements(const JxComponent& component, const JxFeature& feature,
                                                    const JxFile& file,
                                                    std::vector<std::u16string> installed) {
    JxLog* log = GetLog();
    const std::u16string mode = GetPropertyValue(u"_UPUpdateMode");
    // The installed-feature test applies in mode UPDATE, or in UPGRADE when the component sets
    // updateiffeatureinstalled. For example, "upgrade" with "True" examines, but "UPGRADE" with an
    // empty flag does not. Any other mode skips the test.
    const bool examine =
        jxtext::EqualsNoCase(mode, u"UPDATE") ||
        (jxtext::EqualsNoCase(mode, u"UPGRADE") && _needed_IsTrue(component.updateiffeatureinstalled));
    const int32_t featureLevel = GetProductLevel(feature.producttype);
    const int32_t installedLevel = GetProductLevel(GetPropertyValue(u"PRODUCTTYPE"));
    log->Log(LP_INFO, kModule, kNeededForUpdate,
             u"ProductLevel of Feature %s: %d - ProductLevel of installed product: %d", feature.name.c_str(),
             featureLevel, installedLevel);
    // The level test applies in every mode: installed level 2 against feature level 3 rejects the
    // row.
    if (installedLevel < featureLevel) {
        log->Log(LP_INFO, kModule, kNeededForUpdate,
                 u"Feature %s is not part of the current installed product.", feature.name.c_str());
        return false;
    }
    if (examine) {
        log->Log(LP_INFO, kModule, kNeededForUpdate, u"Checking installstate of feature %s",
                 feature.name.c_str());
        // Feature names must match exactly one entry of the list filled by
        // _getListOfInstalledFeatures.
        if (!_needed_Contains(installed, feature.name)) {
            log->Log(LP_INFO, kModule, kNeededForUpdate, u"Feature %s is not installed.",
                     feature.name.c_str());
            return false;
        }
        log->Log(LP_INFO, kModule, kNeededForUpdate, u"Feature %s is installed.", feature.name.c_str());
    }
    return true;
}

bool JxData::_isFileNeeded_FilenameContainsWildcard(const JxComponent& component, const JxFile& file,
                                                    const std::vector<JxFile>& targetState) {
    JxLog* log = GetLog();
    // For a resource row, target entries match only when their language is exactly the current
    // language.
    const bool resource = _needed_IsTrue(file.resource);
    const std::u16string language = GetCurrentLanguage();
    const auto isTargetOf = [&](const JxFile& entry, const std::u16string& name) {
        return jxtext::EqualsNoCase(entry.componentid, component.id) &&
               jxtext::EqualsNoCase(entry.name, name) && (!resource || entry.language == language);
    };
    // The expanded destination folder joined with the expanded name pattern is what FindFirstFileW
    // searches.
    const std::u16string folder = ExpandProperties(component.destinationdir);
    std::vector<std::u16string> foundNames;
    WIN32_FIND_DATAW found;
    CFindHandle search(
        FindFirstFileW(JxFile::CombinePath(folder, ExpandProperties(file.name)).c_str(), &found));
    if (search == INVALID_HANDLE_VALUE)
        return true; // nothing of it on disk: the package is needed
    bool different = false;
    do {
        const std::u16string name = found.cFileName;
        // A continue in a do-while jumps to its condition, so the search still advances past these
        // entries.
        if (name == u"." || name == u"..")
            continue;
        foundNames.push_back(name);
        log->Log(LP_INFO, kModule, kNeededForUpdate, u"File %s found on target system.", name.c_str());
        const auto entry = std::find_if(targetState.begin(), targetState.end(),
                                        [&](const JxFile& e) { return isTargetOf(e, name); });
        // A disk file the target state does not list never makes the package needed.
        if (entry == targetState.end()) {
            log->Log(LP_INFO, kModule, kNeededForUpdate, u"File not found in list TargetState: %s",
                     name.c_str());
            continue;
        }
        if (resource)
            log->Log(LP_INFO, kModule, kNeededForUpdate,
                     u"Language depended file %s found in list TargetState. (Language: %s)", name.c_str(),
                     language.c_str());
        else
            log->Log(LP_INFO, kModule, kNeededForUpdate, u"File %s found in list TargetState.", name.c_str());
        JxFile target;
        CollectFileInformationFromPackageEntry(target, *entry);
        // Both descriptions carry the row's component id and copy mode before IsFileDifferentTo
        // compares them.
        target.componentid = file.componentid;
        target.copymode = file.copymode;
        JxFile present;
        std::u16string path = JxFile::CombinePath(folder, name);
        CollectFileInformation(present, path, false);
        present.componentid = file.componentid;
        present.copymode = file.copymode;
        // The first difference ends the search.
        different = target.IsFileDifferentTo(present);
    } while (!different && FindNextFileW(search, &found));
    search.Close();
    // A differing file means the package is needed, and the completeness pass is skipped.
    if (different)
        return true;
    log->Log(LP_INFO, kModule, kNeededForUpdate,
             u"No differences found. Checking weather all files of list TargetState are installed on target "
             u"system.");
    // This is reached only after the search ran to its end, so foundNames holds every name found
    // on disk. Each target entry of this component (and of this language, for a resource) must be
    // among them. Example: the target lists a.dll and b.dll, but only an identical a.dll is on
    // disk, so this returns true.
    for (const JxFile& entry : targetState) {
        if (!jxtext::EqualsNoCase(entry.componentid, component.id) ||
            (resource && entry.language != language))
            continue;
        const bool present =
            std::any_of(foundNames.begin(), foundNames.end(),
                        [&](const std::u16string& name) { return jxtext::EqualsNoCase(name, entry.name); });
        if (!present) {
            log->Log(LP_INFO, kModule, kNeededForUpdate,
                     u"At least one file of list TargetState is not installed on target system.");
            return true;
        }
        if (resource)
            log->Log(LP_INFO, kModule, kNeededForUpdate,
                     u"Language depended file %s found on target system. (Language: %s)", entry.name.c_str(),
                     language.c_str());
        else
            log->Log(LP_INFO, kModule, kNeededForUpdate, u"File %s found on target system.",
                     entry.name.c_str());
    }
    // The result is false only when no compared file differs and nothing listed is missing.
    return false;
}

bool JxData::_isFileNeeded_FilenameIsAbsolute(const JxComponent& component, const JxFile& file,
                                              const std::vector<JxFile>& targetState) {
    // Holds one description of the on-disk file for each expected path.
    std::vector<JxFile> copies;
    const auto addCopy = [&](const std::u16string& path, const std::u16string& name) {
        JxFile copy;
        std::u16string location = path;
        CollectFileInformation(copy, location, false);
        // The name is set to the expanded file name, which is what target entries are matched
        // against below.
        copy.name = name;
        copy.copymode = file.copymode;
        copy.componentid = file.componentid;
        copies.push_back(std::move(copy));
    };
    // A resource row that installs all contained languages gets one copy per language. Languages
    // "de,en" give two copies, each with its name and folder expanded for that language.
    if (_needed_IsTrue(file.resource) && _needed_IsTrue(file.Rare().installallcontainedlanguages)) {
        for (const std::u16string& language : jxtext::Split(m_ProductInfo.languages, u',')) {
            const std::u16string name = ExpandPropertiesForLanguage(file.name, language);
            addCopy(
                JxFile::CombinePath(ExpandPropertiesForLanguage(component.destinationdir, language), name),
                name);
        }
    } else {
        const std::u16string name = ExpandProperties(file.name);
        addCopy(JxFile::CombinePath(ExpandProperties(component.destinationdir), name), name);
    }
    bool needed = false;
    for (const JxFile& copy : copies) {
        // Every target entry with the same component and name is compared. The break leaves only
        // this inner loop, and needed stays true for the remaining copies.
        for (const JxFile& entry : targetState) {
            if (!jxtext::EqualsNoCase(entry.componentid, component.id) ||
                !jxtext::EqualsNoCase(entry.name, copy.name))
                continue;
            JxFile target;
            CollectFileInformationFromPackageEntry(target, entry);
            target.copymode = copy.copymode;
            target.componentid = copy.componentid;
            if (target.IsFileDifferentTo(copy)) {
                needed = true;
                break;
            }
        }
    }
    // With no matching target entry the file is not needed, whatever is on disk.
    return needed;
}

} // namespace JxSetup::Data
