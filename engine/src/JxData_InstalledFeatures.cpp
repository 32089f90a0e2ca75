// Which features of the definition are installed on this machine: those whose components' check
// files and registry values are all present, forced ones, and dependants of installed ones.
#include <algorithm>

#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"
#include "jxsetupdata/JxFile.h"
#include "jxsetupdata/JxLog.h"

namespace JxSetup::Data {
namespace {

const WCHAR* const kModule = u"lib";

// Appends only names not yet present and keeps the order of first addition, so a feature reached
// by two routes is listed once.
void _inst_Add(std::vector<std::u16string>& out, const std::u16string& name) {
    if (std::find(out.begin(), out.end(), name) == out.end())
        out.push_back(name);
}

} // namespace

// Makes two passes over the features. The first adds forced features and, among those without a
// dependency, the ones whose components all test installed. The second adds each dependant whose
// named feature is already listed. Since the second pass reads the list as it grows in definition
// order, a chain of A, then B on A, then C on B is caught only if B comes before C.
void JxData::_getListOfInstalledFeatures(std::vector<std::u16string>& out) {
    const WCHAR* context = u"JxSetup::Data::JxData::_getListOfInstalledFeatures";
    CJxDataLock lock(*this);
    out.clear();
    for (const JxFeature& feature : m_Features) {
        // Forced features are listed without testing their components or their dependency.
        if (jxtext::EqualsNoCase(feature.mode, u"force")) {
            _inst_Add(out, feature.name);
            continue;
        }
        if (!feature.dependson.empty())
            continue; // decided in the second pass
        // all_of over no components is true, so a feature without components counts as installed.
        const bool installed = std::all_of(feature.components.begin(), feature.components.end(),
                                           [this](const JxComponent& c) { return _isComponentInstalled(c); });
        if (installed)
            _inst_Add(out, feature.name);
    }
    for (const JxFeature& feature : m_Features) {
        if (feature.dependson.empty() || jxtext::EqualsNoCase(feature.mode, u"force"))
            continue;
        // The dependency name must match exactly, case included.
        if (std::find(out.begin(), out.end(), feature.dependson) != out.end())
            _inst_Add(out, feature.name);
    }
    if (out.empty()) {
        GetLog()->Log(LP_INFO, kModule, context, u"No feature added to request list.");
        return;
    }
    std::u16string list;
    for (const std::u16string& name : out) {
        GetLog()->Log(LP_INFO, kModule, context, u"Installed Feature: %s", name.c_str());
        // Each name is wrapped in dollar signs: Core gives $Core$.
        AddTokenToList(u"$" + name + u"$", list);
    }
    // Set only when at least one feature was found; otherwise the property keeps whatever value it
    // had.
    SetProperty(u"UPDATE_INSTALLED_FEATURES", list, 1);
}

// A component without featurecheck "true" counts as installed without any test. Otherwise each of
// its files flagged featurecheck must exist under its expanded destination folder, and then each
// of its registry check values must exist. The first missing one returns false.
bool JxData::_isComponentInstalled(const JxComponent& component) {
    const WCHAR* context = u"JxSetup::Data::JxData::_isComponentInstalled";
    if (!jxtext::EqualsNoCase(component.featurecheck, u"true"))
        return true;
    JxLog* log = GetLog();
    const std::u16string folder = ExpandProperties(component.destinationdir);
    for (const JxFile& file : m_Files) {
        if (!jxtext::EqualsNoCase(file.componentid, component.id) ||
            !jxtext::EqualsNoCase(file.featurecheck, u"true"))
            continue;
        const std::u16string path = JxFile::CombinePath(folder, ExpandProperties(file.name));
        if (!JxFile::FileExists(path)) {
            log->Log(LP_INFO, kModule, context, u"File %s not found. Component is not installed.",
                     path.c_str());
            return false;
        }
        log->Log(LP_INFO, kModule, context, u"File %s found. Component is installed.", path.c_str());
    }
    for (const JxRegValue& value : m_RegValuesFeatureCheck) {
        if (!jxtext::EqualsNoCase(value.componentid, component.id))
            continue;
        // An existence test reads: a user without administrator rights may not open the key for more.
        REGSAM access = KEY_READ;
        // A platform naming x64 reads the 64-bit registry view.
        if (value.plattform.find(u"x64") != std::u16string::npos) {
            log->Log(LP_INFO, kModule, context, u"Using 64 bit...");
            access |= KEY_WOW64_64KEY;
        }
        const std::u16string key = ExpandProperties(value.key);
        const std::u16string valueName = ExpandProperties(value.valuename);
        HKEY opened = nullptr;
        // A missing key and a missing value both count as not found. An opened key is closed
        // whether or not the value is there.
        bool found = RegOpenKeyExW(GetRegistryRootFromName(value.root), key.c_str(), 0, access, &opened) ==
                     ERROR_SUCCESS;
        if (found) {
            found = RegQueryValueExW(opened, valueName.c_str(), nullptr, nullptr, nullptr, nullptr) ==
                    ERROR_SUCCESS;
            RegCloseKey(opened);
        }
        // A missing registry value returns false without a log line, unlike a missing file.
        if (!found)
            return false;
        log->Log(LP_INFO, kModule, context, u"Registry value %s\\%s=>%s found. Component is installed.",
                 value.root.c_str(), key.c_str(), valueName.c_str());
    }
    return true;
}

} // namespace JxSetup::Data
