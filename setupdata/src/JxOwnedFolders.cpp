// The folders the engine owns for the product of a run.
#include "jxsetupdata/JxOwnedFolders.h"

#include "jxbase/guards.h"
#include "jxbase/reg.h"
#include "jxplat/shlobj.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxFile.h"

namespace JxSetup::Data {
namespace {

const WCHAR* const kUninstallRoot = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

void _owned_AddProduct(std::vector<std::u16string>& folders, const std::u16string& setups,
                       const std::u16string& code) {
    if (!IsGuidFormId(code))
        return;
    for (const WCHAR* below : {u"", u"CommonUpdate", u"Uninstaller", u"CommonUpdate\\Uninstaller"})
        folders.push_back(*below ? JxFile::CombinePath(setups, below, code)
                                 : JxFile::CombinePath(setups, code));
    // The install folder the product's uninstall entry records (written by an earlier run).
    const std::u16string key = kUninstallRoot + code;
    const std::u16string location =
        CReg::GetStringFromRegistry(HKEY_LOCAL_MACHINE, key.c_str(), u"InstallLocation", u"", 0);
    if (IsResolvedFolder(location))
        folders.push_back(JxFile::RemoveTrailingBackslash(location));
}

} // namespace

std::vector<std::u16string> GetOwnedFolders(JxData& data) {
    std::vector<std::u16string> folders;
    std::u16string common = data.GetPropertyValue(u"CommonAppDataFolder");
    if (common.empty()) {
        // Before the system properties are set: the folder they would set.
        WCHAR path[MAX_PATH] = {};
        if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path)))
            common = path;
    }
    const std::u16string setups = JxFile::CombinePath(common, u"Tolvane\\Setups");
    if (common.empty() || !IsExpandedFolder(setups))
        return folders;
    const std::u16string productId = data.GetProductId();
    _owned_AddProduct(folders, setups, productId);
    const std::u16string installed = data.ExpandProperties(u"[_InstalledProductCode]");
    if (!jxtext::EqualsNoCase(installed, productId))
        _owned_AddProduct(folders, setups, installed);
    folders.push_back(JxFile::CombinePath(setups, u"tmp"));
    return folders;
}

bool IsOwnedFolder(JxData& data, const std::u16string& folder, const WCHAR* module, const WCHAR* context,
                   const WCHAR* what) {
    std::u16string reason;
    if (IsFolderBelowAllowedBase(folder, GetOwnedFolders(data), &reason))
        return true;
    data.GetLog()->Log(LP_WARNING, module, context,
                       u"Invalid %s \"%s\": %s. Nothing is deleted or copied there.", what, folder.c_str(),
                       reason.c_str());
    return false;
}

} // namespace JxSetup::Data
