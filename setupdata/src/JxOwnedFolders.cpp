// The folders the engine owns for the product of a run, and the gate of the folders that a property
// names for the engine to write, unpack, empty or start a program in.
#include "jxsetupdata/JxOwnedFolders.h"

#include "jxbase/guards.h"
#include "jxbase/reg.h"
#include "jxplat/shlobj.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxFile.h"

namespace JxSetup::Data {
namespace {

const WCHAR* const kUninstallRoot = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const WCHAR* const kMaintenanceProgram = u"\\setup.exe";
// The run's record of the folders it took as the product's, "|"-separated (no path holds one). The
// "=" in the name keeps a command line from setting it (its name ends at the first "="), the "_"
// keeps it out of the stored settings.
const WCHAR* const kRunFoldersProperty = u"_JxOwnFolders=";

// The folder of the maintenance copy that the product's uninstall entry starts: the engine writes
// the entry from the maintenance folder it used, and it uses only a folder it owns or made itself.
// Empty when the entry names no "setup.exe" or a folder that is not resolved.
std::u16string _owned_RecordedMaintenanceFolder(const std::u16string& code) {
    const std::u16string key = kUninstallRoot + code;
    const std::u16string command =
        CReg::GetStringFromRegistry(HKEY_LOCAL_MACHINE, key.c_str(), u"UninstallString", u"", 0);
    const size_t at = jxtext::FindNoCase(command, kMaintenanceProgram);
    if (at == std::u16string::npos)
        return {};
    const size_t end = at + std::char_traits<char16_t>::length(kMaintenanceProgram);
    if (end != command.size() && command[end] != u' ')
        return {};
    const std::u16string folder = command.substr(0, at);
    return IsResolvedFolder(folder) ? folder : std::u16string();
}

// The install folders of the run and of the products whose entries it reads: the user chose them.
std::vector<std::u16string> _owned_InstallFolders(JxData& data) {
    std::vector<std::u16string> folders = {data.ExpandProperties(u"[INSTALLDIR]")};
    for (const std::u16string& code :
         {std::u16string(data.GetProductId()), data.ExpandProperties(u"[_InstalledProductCode]")})
        if (IsGuidFormId(code))
            folders.push_back(CReg::GetStringFromRegistry(HKEY_LOCAL_MACHINE, (kUninstallRoot + code).c_str(),
                                                          u"InstallLocation", u"", 0));
    return folders;
}

// The folder is an install folder or holds one: emptying it by a mask would reach the user's files
// or the product's installed ones.
bool _owned_HoldsAnInstallFolder(const std::u16string& folder, const std::vector<std::u16string>& installs) {
    const std::u16string plain = JxFile::RemoveTrailingBackslash(folder);
    for (const std::u16string& install : installs)
        if (IsResolvedFolder(install) &&
            (jxtext::EqualsNoCase(JxFile::RemoveTrailingBackslash(install), plain) ||
             IsFolderBelow(install, plain)))
            return true;
    return false;
}

void _owned_AddProduct(std::vector<std::u16string>& folders, const std::u16string& setups,
                       const std::u16string& code, const std::vector<std::u16string>& installs) {
    if (!IsGuidFormId(code))
        return;
    for (const WCHAR* below : {u"", u"CommonUpdate", u"Uninstaller", u"CommonUpdate\\Uninstaller"})
        folders.push_back(*below ? JxFile::CombinePath(setups, below, code)
                                 : JxFile::CombinePath(setups, code));
    // Never the install folder, also not where an entry names it as the maintenance copy's.
    const std::u16string maintenance = _owned_RecordedMaintenanceFolder(code);
    if (!maintenance.empty() && !_owned_HoldsAnInstallFolder(maintenance, installs))
        folders.push_back(maintenance);
}

bool _owned_Exists(const std::u16string& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

std::vector<std::u16string> GetRunOwnFolders(JxData& data) {
    std::vector<std::u16string> folders;
    for (const std::u16string& folder : jxtext::Split(data.GetPropertyValue(kRunFoldersProperty), u'|'))
        if (!folder.empty())
            folders.push_back(folder);
    return folders;
}

void RecordRunOwnFolder(JxData& data, const std::u16string& folder) {
    const std::u16string plain = JxFile::RemoveTrailingBackslash(folder);
    for (const std::u16string& known : GetRunOwnFolders(data))
        if (jxtext::EqualsNoCase(known, plain))
            return;
    std::u16string record = data.GetPropertyValue(kRunFoldersProperty);
    record += (record.empty() ? u"" : u"|") + plain;
    data.SetProperty(kRunFoldersProperty, record, 1);
}

std::vector<std::u16string> GetOwnedFolders(JxData& data) {
    std::vector<std::u16string> folders = GetRunOwnFolders(data);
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
    const std::vector<std::u16string> installs = _owned_InstallFolders(data);
    _owned_AddProduct(folders, setups, productId, installs);
    const std::u16string installed = data.ExpandProperties(u"[_InstalledProductCode]");
    if (!jxtext::EqualsNoCase(installed, productId))
        _owned_AddProduct(folders, setups, installed, installs);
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

bool UseFolderForWriting(JxData& data, const WCHAR* property, const std::u16string& folder,
                         const WCHAR* module, const WCHAR* context) {
    std::u16string reason;
    if (IsFolderBelowAllowedBase(folder, GetOwnedFolders(data), &reason))
        return true;
    // A new folder holds nothing of anyone yet: the run makes it and it is the product's from now on.
    // Only on a fixed drive of the machine, and never through a link (checked as for an owned one).
    // Not the install folder or one that holds it, which the installation makes as well.
    if (_owned_HoldsAnInstallFolder(folder, _owned_InstallFolders(data))) {
        reason = u"the install folder or a folder that holds it";
    } else if (!_owned_Exists(JxFile::RemoveTrailingBackslash(folder)) && IsLocalFolder(folder) &&
               IsFolderBelowAllowedBase(folder, {JxFile::RemoveTrailingBackslash(folder)}, &reason)) {
        data.GetLog()->Log(LP_INFO, module, context,
                           u"Folder %s of %s does not exist: it is made as the product's.", folder.c_str(),
                           property);
        RecordRunOwnFolder(data, folder);
        return true;
    }
    data.GetLog()->Log(LP_WARNING, module, context,
                       u"Invalid folder \"%s\" of %s: %s. Nothing is written there.", folder.c_str(),
                       property, reason.c_str());
    return false;
}

bool UseFolderForProductFiles(JxData& data, const WCHAR* what, const std::u16string& folder,
                              const WCHAR* module, const WCHAR* context) {
    const std::u16string install = data.ExpandProperties(u"[INSTALLDIR]");
    if (IsExpandedFolder(install) && IsFolderBelowAllowedBase(folder, {install}, nullptr))
        return true;
    return UseFolderForWriting(data, what, folder, module, context);
}

} // namespace JxSetup::Data
