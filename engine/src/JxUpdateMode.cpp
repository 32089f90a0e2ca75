// Finding the installed product: the uninstall entries first, then the stored setups, then the
// services; its installation and maintenance folders and its version file.
#include "jxengine/JxUpdateMode.h"

#include <algorithm>
#include <cstdarg>

#include "jxbase/reg.h"
#include "jxbase/xml/xmldom.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxFile.h"
#include "jxsetupdata/JxLog.h"
#include "jxbase/handleholder.h"

namespace JxSetup::Data {
namespace {

const WCHAR* const kModule = u"lib";
// Appended after the quoted path of the stored setup.exe in the UninstallString that
// fixInstalledProductInformation writes; its leading blank separates the arguments from the
// closing quote.
const WCHAR* const kUninstallArguments = u" /InstallMode=Uninstall /_DoNotShowChange=true";

bool _um_EqualsNoCase(const std::u16string& a, const std::u16string& b) {
    return jxtext::EqualsNoCase(a, b);
}

const WCHAR* _um_TrueFalse(bool flag) {
    return flag ? u"true" : u"false";
}

// Removes every double quote anywhere in the text, not only at its ends. For example,
// "\"C:\\Program Files\\App\\svc.exe\"" becomes C:\Program Files\App\svc.exe, which can then be
// tested as a path.
std::u16string _um_WithoutQuotes(std::u16string text) {
    std::erase(text, u'"');
    return text;
}

// Reads a string value under HKEY_LOCAL_MACHINE, passing "" as the default value.
std::u16string _um_ReadHklm(const std::u16string& key, const WCHAR* value) {
    return CReg::GetStringFromRegistry(HKEY_LOCAL_MACHINE, key.c_str(), value, u"", 0);
}

// True only for an existing folder. A missing path gives INVALID_FILE_ATTRIBUTES, and an existing
// file fails the directory bit.
bool _um_FolderExists(const std::u16string& path) {
    const DWORD attributes = JxFile::GetAttributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Tests only whether the wildcard has a first match. The search handle is closed at once, since no
// further results are read.
bool _um_AnyMatch(const std::u16string& pattern) {
    WIN32_FIND_DATAW found{};
    CFindHandle search(FindFirstFileW(pattern.c_str(), &found));
    if (search == INVALID_HANDLE_VALUE)
        return false;
    search.Close();
    return true;
}

} // namespace

// The key path is relative to a registry root; every caller in this file reads or writes it under
// HKEY_LOCAL_MACHINE.
std::u16string UninstallKeyOf(const std::u16string& productCode) {
    return u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + productCode;
}

// m_Data may be null. Each step below calls _um_Begin first and returns when it fails, which keeps
// _um_Info and _um_End from reaching a null m_Data.
JxUpdateMode::JxUpdateMode(const JxUpdateModeInput& input, JxData* data) : m_Data(data), m_Input(input) {}

// Returns false only when there is no data object; otherwise it writes the step's begin entry to
// the data's own log. Callers return at once on false.
bool JxUpdateMode::_um_Begin(const WCHAR* context, const WCHAR* format, ...) {
    if (m_Data == nullptr) {
        // No data object, no log of its own: the process's log writer takes the error.
        Instance()->Log(LP_ERROR, kModule, context, u"Invalid data object.");
        return false;
    }
    va_list args;
    va_start(args, format);
    const std::u16string text = jxtext::FormatV(format, args);
    va_end(args);
    m_Data->GetLog()->Log(LOG_BEGIN, kModule, context, u"%s", text.c_str());
    return true;
}

// Returns result unchanged, so a step can end with "return _um_End(context, x)" and log its
// outcome in the same statement.
bool JxUpdateMode::_um_End(const WCHAR* context, bool result) {
    m_Data->GetLog()->Log(LOG_END, kModule, context, u"%s", _um_TrueFalse(result));
    return result;
}

void JxUpdateMode::_um_Info(const WCHAR* context, const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    const std::u16string text = jxtext::FormatV(format, args);
    va_end(args);
    m_Data->GetLog()->Log(MP_INFO, kModule, context, u"%s", text.c_str());
}

// With no requirements, the shared empty list makes every loop over the codes run zero times and
// every _um_RowOf lookup miss.
const std::vector<JxProductCode>& JxUpdateMode::_um_Codes() const {
    static const std::vector<JxProductCode> none;
    return m_Input.requirements != nullptr ? m_Input.requirements->m_ProductCodes : none;
}

// Returns the first requirements row whose guid matches the product code, ignoring case, or
// nullptr when none matches. The pointer refers into the requirements list.
const JxProductCode* JxUpdateMode::_um_RowOf(const std::u16string& productCode) const {
    for (const JxProductCode& row : _um_Codes())
        if (_um_EqualsNoCase(row.guid, productCode))
            return &row;
    return nullptr;
}

// Builds the folder under the common application data folder where a setup is kept for one product
// code, one subfolder per guid.
std::u16string JxUpdateMode::_um_StoredSetupFolder(const std::u16string& guid) const {
    return JxFile::CombinePath(m_Input.commonAppDataFolder, u"Tolvane\\Setups", guid);
}

// The search steps run in order: uninstall entries, then stored setups, then services. The folder,
// version and mode steps run only once a product is found and every earlier step succeeded.
// getMaintenanceDir and getOutputData run in every case, so the output is filled even after a
// failure. ok only reaches the log; the returned output does not carry it.
JxUpdateModeOutput JxUpdateMode::GetUpdateMode() {
    const WCHAR* context = u"JxSetup::Data::JxUpdateMode::GetUpdateMode";
    JxUpdateModeOutput out;
    if (!_um_Begin(context))
        return out; // mode 0
    bool ok = getInstalledProduct();
    if (ok)
        ok = getInstalledProductByService();
    if (m_Info.installedProductFound && ok) {
        ok = getInstallDir();
        if (ok)
            ok = getInstalledProductVersion();
        if (ok) {
            ok = evaluateUpdateMode();
            if (ok)
                ok = evaluateMiniSetupRestrictions();
        }
    }
    // Also runs when nothing was found; in that case the setup's own product code selects the
    // maintenance row.
    getMaintenanceDir();
    getOutputData(out);
    _um_End(context, ok);
    return out;
}

// Resets the product code, name, mode and found flag before searching. Search order: the first row
// whose uninstall entry has an UninstallString; else rows with a stored setup. When neither
// matches, it dumps the rows to the log.
bool JxUpdateMode::getInstalledProduct() {
    const WCHAR* context = u"JxSetup::Data::JxUpdateMode::getInstalledProduct";
    if (!_um_Begin(context)) {
        return false;
    }
    m_Info.productCode.clear();
    m_Info.displayName.clear();
    m_Info.mode = UPDATEMODE_NOUPDATE;
    m_Info.installedProductFound = false;

    // Rows are tried in their requirements order, and the break makes the first installed row win.
    for (const JxProductCode& row : _um_Codes()) {
        if (row.guid.empty()) {
            _um_Info(context, u"Product code of product %s is empty. Continue with next product.",
                     row.name.c_str());
            continue;
        }
        const std::u16string key = UninstallKeyOf(row.guid);
        // The existence of an UninstallString value, not just the key, marks the product as
        // installed.
        if (!CReg::ValueExists(HKEY_LOCAL_MACHINE, key.c_str(), u"UninstallString", 0))
            continue;
        m_Info.productCode = row.guid;
        m_Info.displayName = _um_ReadHklm(key, u"DisplayName");
        m_Info.installedVersion = _um_ReadHklm(key, u"DisplayVersion");
        m_Info.installLocation = _um_ReadHklm(key, u"InstallLocation");
        m_Info.prohibitUpdate = _um_EqualsNoCase(row.noupgrade, u"true");
        m_Info.minUpgradeVersion = row.minupgradeversion;
        m_Info.installedProductFound = true;
        _um_Info(context, u"Installed product found: %s (%s: %s) => Prohibit Update: %s", row.name.c_str(),
                 row.guid.c_str(), m_Info.installedVersion.c_str(), _um_TrueFalse(m_Info.prohibitUpdate));
        break;
    }

    // Stays true unless the rewrite of a stored setup's uninstall entry fails.
    bool result = true;
    if (!m_Info.installedProductFound) {
        _um_Info(context, u"No installed product found in Windows Control Panel. Searching for alternative "
                          u"information.");
        // Unlike the first pass, this loop has no break. Each row with a stored setup is taken and
        // written back, so m_Info ends with the last such row, and result holds the last repair's
        // outcome.
        for (const JxProductCode& row : _um_Codes()) {
            if (row.guid.empty())
                continue;
            const std::u16string folder = _um_StoredSetupFolder(row.guid);
            if (!JxFile::FileExists(JxFile::CombinePath(folder, u"setup.exe")))
                continue;
            // A stored setup counts only with setup.exe plus data.wpk or at least one other .wpk
            // file in its folder.
            if (!JxFile::FileExists(JxFile::CombinePath(folder, u"data.wpk")) &&
                !_um_AnyMatch(JxFile::CombinePath(folder, u"*.wpk")))
                continue;
            m_Info.productCode = row.guid;
            m_Info.displayName = row.name;
            m_Info.installedVersion = IntToWString(row.version) + u".0.0.0";
            m_Info.prohibitUpdate = _um_EqualsNoCase(row.noupgrade, u"true");
            m_Info.installLocation =
                JxFile::RemoveTrailingBackslash(_um_ReadHklm(u"SOFTWARE\\TOLVANE", u"RootPath"));
            m_Info.minUpgradeVersion = row.minupgradeversion;
            m_Info.installedProductFound = true;
            _um_Info(context, u"Installed product found: %s (%s: %s) => Prohibit Update: %s",
                     row.name.c_str(), row.guid.c_str(), m_Info.installedVersion.c_str(),
                     _um_TrueFalse(m_Info.prohibitUpdate));
            // Recreates the uninstall entry, so the next run finds the product in the first pass.
            result = fixInstalledProductInformation();
        }
    }

    if (!m_Info.installedProductFound) {
        _um_Info(context, u"No product found. Dumping most important requirements data:");
        for (const JxProductCode& row : _um_Codes())
            _um_Info(context, u"%s (%s => %d) - Prohibit update: %s", row.name.c_str(), row.guid.c_str(),
                     row.version, _um_TrueFalse(_um_EqualsNoCase(row.noupgrade, u"true")));
        // This return skips _um_End. The step's end entry is this message instead of true or
        // false, and it returns result unchanged.
        if (_um_EqualsNoCase(m_Input.installMode, u"Install") && !_um_Flags()) {
            m_Data->GetLog()->Log(LOG_END, kModule, context,
                                  u"InstallMode is set to Install. Set UpdateMode to NOUPDATE");
            return result;
        }
    }
    return _um_End(context, result);
}

// Writes the four uninstall values from m_Info under the product's uninstall key. The outcome of
// each write is not checked, so the step returns true whenever it started.
bool JxUpdateMode::fixInstalledProductInformation() {
    const WCHAR* context = u"JxSetup::Data::JxUpdateMode::fixInstalledProductInformation";
    if (!_um_Begin(context))
        return false;
    const std::u16string key = UninstallKeyOf(m_Info.productCode);
    const auto put = [&](const WCHAR* name, const std::u16string& value) {
        CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, key.c_str(), name, value, CRegStringType::Sz, 0);
    };
    put(u"DisplayName", m_Info.displayName);
    put(u"DisplayVersion", m_Info.installedVersion);
    put(u"InstallLocation", m_Info.installLocation);
    // A path with blanks must stay one argument of the command line.
    const std::u16string setup = JxFile::CombinePath(_um_StoredSetupFolder(m_Info.productCode), u"setup.exe");
    // For example, "\"<common app data>\\...\\{guid}\\setup.exe\" /InstallMode=Uninstall
    // /_DoNotShowChange=true".
    put(u"UninstallString", u"\"" + setup + u"\"" + kUninstallArguments);
    return _um_End(context, true);
}

bool JxUpdateMode::getInstalledProductByService() {
    const WCHAR* context = u"JxSetup::Data::JxUpdateMode::getInstalledProductByService";
    if (!_um_Begin(context))
        return false;
    if (m_Info.installedProductFound) {
        m_Data->GetLog()->Log(LOG_END, kModule, context, u"Installed product already found");
        return true;
    }
    // A service supplies neither version nor folder. Both are cleared here; getInstallDir may
    // later fill the folder from the row's registry pointers, and getInstalledProductVersion the
    // version from the row's version file.
    for (const JxProductCode& row : _um_Codes()) {
        if (row.servicename.empty())
            continue;
        const std::u16string image = _um_WithoutQuotes(
            _um_ReadHklm(u"SYSTEM\\CurrentControlSet\\services\\" + row.servicename, u"ImagePath"));
        // The service counts only when its ImagePath, with quotes removed, names an existing file.
        if (image.empty() || !JxFile::FileExists(image))
            continue;
        _um_Info(context, u"Service %s installed. Product found: %s", row.servicename.c_str(),
                 row.name.c_str());
        m_Info.productCode = row.guid;
        m_Info.displayName = row.name;
        m_Info.installedVersion.clear();
        m_Info.installLocation.clear();
        m_Info.prohibitUpdate = _um_EqualsNoCase(row.noupgrade, u"true");
        m_Info.minUpgradeVersion = row.minupgradeversion;
        m_Info.installedProductFound = true;
        break;
    }
    return _um_End(context, true);
}

// Runs only when no install location is known yet. Every row with the found product code and a
// full registry pointer is tried. The loop does not stop once a folder is found, and any pointer
// that misses makes the step return false.
bool JxUpdateMode::getInstallDir() {
    const WCHAR* context = u"JxSetup::Data::JxUpdateMode::getInstallDir";
    if (!_um_Begin(context))
        return false;
    bool result = true;
    if (m_Info.installLocation.empty()) {
        for (const JxProductCode& row : _um_Codes()) {
            if (!_um_EqualsNoCase(row.guid, m_Info.productCode) || row.installdirhk.empty() ||
                row.installdirkey.empty() || row.installdirsubkey.empty())
                continue;
            const std::u16string value =
                CReg::GetStringFromRegistry(GetRegistryRootFromName(row.installdirhk),
                                            row.installdirkey.c_str(), row.installdirsubkey.c_str(), u"", 0);
            if (value.empty()) {
                _um_Info(context, u"InstallDir not found in: %s\\%s => %s (Parent: %s)",
                         row.installdirhk.c_str(), row.installdirkey.c_str(), row.installdirsubkey.c_str(),
                         row.installdirparent.c_str());
                result = false;
                continue;
            }
            // The number of parent steps handed to GetParentFolder. An unparsable value, or a
            // negative one, counts as 0.
            const long long levels = jxtext::TryParseInt(row.installdirparent).value_or(0);
            const std::u16string folder = JxFile::GetParentFolder(
                _um_WithoutQuotes(value), static_cast<unsigned>(std::max(levels, 0LL)));
            // The folder is taken only if it exists as a directory; otherwise the row only logs
            // and marks the step failed.
            if (_um_FolderExists(folder)) {
                m_Info.installLocation = folder;
                _um_Info(context, u"InstallDir (%s) found in: %s\\%s => %s (Parent: %s)", folder.c_str(),
                         row.installdirhk.c_str(), row.installdirkey.c_str(), row.installdirsubkey.c_str(),
                         row.installdirparent.c_str());
            } else {
                _um_Info(context, u"InstallDir (%s) not found in: %s\\%s => %s (Parent: %s)", folder.c_str(),
                         row.installdirhk.c_str(), row.installdirkey.c_str(), row.installdirsubkey.c_str(),
                         row.installdirparent.c_str());
                result = false;
            }
        }
    }
    return _um_End(context, result);
}

// The version file, when the product's row names one with an XPath, overrides the version found so
// far. A row without both keeps that version and succeeds.
bool JxUpdateMode::getInstalledProductVersion() {
    const WCHAR* context = u"JxSetup::Data::JxUpdateMode::getInstalledProductVersion";
    if (!_um_Begin(context))
        return false;
    const JxProductCode* row = _um_RowOf(m_Info.productCode);
    if (row == nullptr || row->versionfile.empty() || row->versionxpath.empty())
        return _um_End(context, true);

    std::u16string file;
    // "[INSTALLDIR]" is 12 characters long and is replaced only by the location just found.
    // Without a location, the data's own property expansion handles the whole path.
    const size_t at = row->versionfile.find(u"[INSTALLDIR]");
    if (at != std::u16string::npos && !m_Info.installLocation.empty()) {
        file = row->versionfile;
        file.replace(at, 12, m_Info.installLocation);
    } else {
        file = m_Data->ExpandProperties(row->versionfile);
    }
    if (!JxFile::FileExists(file)) {
        _um_Info(context, u"File %s not found.", file.c_str());
        return _um_End(context, false);
    }
    CXMLDOMDocument document;
    if (!document.Create()) {
        m_Data->GetLog()->Log(LP_ERROR, kModule, context, u"Failed to initialize XML parser.");
        return _um_End(context, false);
    }
    // When loading fails, the root is empty and the node stays empty. That case is logged with the
    // same invalid-XPath message.
    const CXMLDOMElement root = document.Load(file.c_str());
    const std::u16string xpath = m_Data->ExpandProperties(row->versionxpath);
    const CXMLDOMNode node = root.IsEmpty() ? CXMLDOMNode() : document.SelectSingleNode(xpath.c_str());
    if (node.IsEmpty()) {
        _um_Info(context, u"File %s found. Invalid XPath selector: %s", file.c_str(), xpath.c_str());
        return _um_End(context, false);
    }
    // The node's text is taken as is, with no check of its form.
    m_Info.installedVersion = node.GetText();
    _um_Info(context, u"File %s found. Installed version: %s", file.c_str(), m_Info.installedVersion.c_str());
    return _um_End(context, true);
}

// Runs only while no maintenance folder is known. The row is chosen by the found product code,
// else by the setup's own code, and needs all three registry fields.
bool JxUpdateMode::getMaintenanceDir() {
    const WCHAR* context = u"JxSetup::Data::JxUpdateMode::getMaintenanceDir";
    if (!_um_Begin(context))
        return false;
    bool result = true;
    const std::u16string code = !m_Info.productCode.empty() ? m_Info.productCode : m_Input.setupProductCode;
    const JxProductCode* row = m_Info.maintenanceDir.empty() ? _um_RowOf(code) : nullptr;
    if (row != nullptr && !row->maintenanceroot.empty() && !row->maintenancekey.empty() &&
        !row->maintenancevaluename.empty()) {
        const HKEY root = GetRegistryRootFromName(row->maintenanceroot);
        const std::u16string value = CReg::GetStringFromRegistry(root, row->maintenancekey.c_str(),
                                                                 row->maintenancevaluename.c_str(), u"", 0);
        // The folder is kept even when it does not exist; only the log entry tells the two cases
        // apart.
        if (!value.empty()) {
            const std::u16string folder = JxFile::GetParentFolder(_um_WithoutQuotes(value), 0);
            m_Info.maintenanceDir = folder;
            _um_Info(context,
                     _um_FolderExists(folder) ? u"MaintenanceDir (%s) found in: %s\\%s => %s"
                                              : u"MaintenanceDir (%s) not found in: %s\\%s => %s",
                     folder.c_str(), row->maintenanceroot.c_str(), row->maintenancekey.c_str(),
                     row->maintenancevaluename.c_str());
        } else {
            _um_Info(context, u"MaintenanceDir not found in: %s\\%s => %s", row->maintenanceroot.c_str(),
                     row->maintenancekey.c_str(), row->maintenancevaluename.c_str());
            // When the value is missing, the expanded default is used and written back under the
            // same key and value name, so a later run reads it from the registry. The step fails
            // only when there is neither a value nor a default.
            if (!row->maintenancedefault.empty()) {
                m_Info.maintenanceDir = m_Data->ExpandProperties(row->maintenancedefault);
                CReg::PutStringToRegistry(root, row->maintenancekey.c_str(),
                                          row->maintenancevaluename.c_str(), m_Info.maintenanceDir,
                                          CRegStringType::Sz, 0);
                _um_Info(context, u"Setting maintenace dir to default value: %s",
                         m_Info.maintenanceDir.c_str());
            } else {
                result = false;
            }
        }
    }
    return _um_End(context, result);
}

// When _um_Flags() holds, the mode is adjusted before it is copied. With no product it becomes
// NOUPDATE; NOUPDATE becomes UPDATE; anything other than UPDATE or UPGRADE becomes UPGRADE.
// Otherwise the mode passes through as set. All other fields are copied from m_Info.
bool JxUpdateMode::getOutputData(JxUpdateModeOutput& out) {
    const WCHAR* context = u"JxSetup::Data::JxUpdateMode::getOutputData";
    if (!_um_Begin(context))
        return false;
    if (_um_Flags()) {
        if (!m_Info.installedProductFound) {
            m_Info.mode = UPDATEMODE_NOUPDATE;
        } else if (m_Info.mode == UPDATEMODE_NOUPDATE) {
            _um_Info(context,
                     u"Fallback: Executing update without version control (Setup and Installed Versions "
                     u"are equal). UpdateMode = UPDATE");
            m_Info.mode = UPDATEMODE_UPDATE;
        } else if (m_Info.mode != UPDATEMODE_UPDATE && m_Info.mode != UPDATEMODE_UPGRADE) {
            _um_Info(context,
                     u"Fallback: Something went wrong. Set Updatemode to UPGRADE to perform the online "
                     u"update. UpdateMode = UPGRADE");
            m_Info.mode = UPDATEMODE_UPGRADE;
        }
    }
    out.mode = m_Info.mode;
    out.displayName = m_Info.displayName;
    out.productCode = m_Info.productCode;
    out.installLocation = m_Info.installLocation;
    out.maintenanceDir = m_Info.maintenanceDir;
    out.installedMajorMinor = m_Info.installedMajorMinor;
    out.setupMajorMinor = m_Info.setupMajorMinor;
    out.installedProductType = m_Info.installedProductType;
    out.installedProductLevel = m_Info.installedProductLevel;
    out.setupProductType = m_Info.setupProductType;
    out.setupProductLevel = m_Info.setupProductLevel;
    out.collect = _um_Flags();
    out.downgradeAuthorized = m_Info.downgradeAuthorized;
    return _um_End(context, true);
}

} // namespace JxSetup::Data
