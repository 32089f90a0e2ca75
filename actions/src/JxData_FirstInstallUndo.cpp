// A first installation that does not reach its end (a failed action, a cancel) takes back what it
// changed, so that the machine is left as it was before the run: no half-installed product that no
// uninstall entry could remove. The files and folders go through the file actions' own records;
// the registry keys and values the rows wrote, the maintenance folder, the settings and the
// uninstall entry, the services, links and share counters through what this run noted before it
// changed them.
#include "JxData_UninstallEntry.h"

#include "jxbase/guards.h"
#include "jxbase/reg.h"
#include "jxbase/regkey.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxFile.h"
#include "jxsetupdata/JxOwnedFolders.h"

namespace JxSetup::Data {
namespace {

const WCHAR* const kModule = u"lib";
const WCHAR* const kUndo = u"JxSetup::Data::JxData::UndoFirstInstall";
const WCHAR* const kSettingsKey = u"JxSetup";

bool _undo_KeyExists(HKEY root, const std::u16string& key, REGSAM view) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | view, &opened) != ERROR_SUCCESS)
        return false;
    RegCloseKey(opened);
    return true;
}

// The key is the noted one or lies below it.
bool _undo_IsBelow(const std::u16string& key, const std::u16string& noted) {
    return jxtext::EqualsNoCase(key, noted) || (key.size() > noted.size() && key[noted.size()] == u'\\' &&
                                                jxtext::EqualsNoCase(key.substr(0, noted.size()), noted));
}

// Deletes the child key with everything below it.
bool _undo_DeleteKeyTree(HKEY root, const std::u16string& key, REGSAM view) {
    const size_t slash = key.rfind(u'\\');
    const std::u16string parent = slash == std::u16string::npos ? std::u16string() : key.substr(0, slash);
    const std::u16string name = slash == std::u16string::npos ? key : key.substr(slash + 1);
    CRegKeyEx opened(root, parent.c_str(), KEY_READ | KEY_WRITE | view);
    return opened.Status() == ERROR_SUCCESS && opened.RecurseDeleteKey(name.c_str()) == ERROR_SUCCESS;
}

} // namespace

void JxData::NoteFirstInstall() {
    CJxDataLock lock(*this);
    JxFirstInstallUndo& undo = m_FirstInstallUndo;
    undo = JxFirstInstallUndo();
    // Only an installation of a product that is not installed: an update or a repair keeps the
    // product it found.
    undo.m_bActive = m_SequenceData.m_bInstallModeInstall && m_UpdateMode == 0;
    if (!undo.m_bActive)
        return;
    const std::u16string id = GetProductId();
    undo.m_bSettingsExisted =
        id.empty() ||
        CReg::IsValidPath(HKEY_CLASSES_ROOT, (std::u16string(kSettingsKey) + u"\\" + id).c_str(), 0);
    undo.m_bUninstallEntryExisted =
        id.empty() || CReg::IsValidPath(HKEY_LOCAL_MACHINE, _cpl_EntryKey(id).c_str(), 0);
    // A product that an uninstall entry records is installed, whatever the update decision said
    // (a re-run whose stored setup is gone): its files are never taken back.
    if (!id.empty() && undo.m_bUninstallEntryExisted)
        undo.m_bActive = false;
}

void JxData::_undo_NoteRegistryWrite(HKEY root, REGSAM view, const std::u16string& key,
                                     const std::u16string& value, bool keyOnly) {
    JxFirstInstallUndo& undo = m_FirstInstallUndo;
    if (!undo.m_bActive || IsCountingProcessSteps() || key.empty())
        return;
    for (const JxUndoRegistryItem& item : undo.m_Registry) {
        if (item.m_Root != root || item.m_View != view)
            continue;
        // Below a key the run made, or a value noted before: the first note holds how it was.
        if (item.m_bKey ? _undo_IsBelow(key, item.m_Key)
                        : !keyOnly && jxtext::EqualsNoCase(item.m_Key, key) &&
                              jxtext::EqualsNoCase(item.m_Value, value))
            return;
    }
    JxUndoRegistryItem item;
    item.m_Root = root;
    item.m_View = view;
    // The highest level of the key that is not there yet goes whole.
    for (size_t slash = 0;; ++slash) {
        slash = key.find(u'\\', slash);
        const std::u16string level = key.substr(0, slash);
        if (!level.empty() && !_undo_KeyExists(root, level, view)) {
            item.m_Key = level;
            item.m_bKey = true;
            undo.m_Registry.push_back(item);
            return;
        }
        if (slash == std::u16string::npos)
            break;
    }
    if (keyOnly)
        return;
    item.m_Key = key;
    item.m_Value = value;
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, &opened) == ERROR_SUCCESS) {
        DWORD size = 0;
        if (RegQueryValueExW(opened, value.c_str(), nullptr, &item.m_Type, nullptr, &size) == ERROR_SUCCESS) {
            item.m_Data.resize(size);
            item.m_bExisted = RegQueryValueExW(opened, value.c_str(), nullptr, &item.m_Type,
                                               item.m_Data.data(), &size) == ERROR_SUCCESS;
            item.m_Data.resize(size);
        }
        RegCloseKey(opened);
    }
    undo.m_Registry.push_back(item);
}

void JxData::UndoFirstInstall() {
    CJxDataLock lock(*this);
    JxLog* log = GetLog();
    log->Log(LOG_BEGIN, kModule, kUndo, u"");
    log->Log(LP_WARNING, kModule, kUndo,
             u"The installation did not complete: what it changed on the machine is taken back.");
    // The services first: a running service holds its program file.
    _undo_Services();
    _undo_Shortcuts();
    RollbackCommittedFiles();
    RollbackCopiedFiles();
    // After the product's files: the folders made for the setup service may hold its install folder.
    _undo_SetupServiceProgram();
    _undo_Registry();
    _undo_MaintenanceFolder();
    const std::u16string id = GetProductId();
    if (IsGuidFormId(id)) {
        if (!m_FirstInstallUndo.m_bSettingsExisted &&
            CRegKeyEx(HKEY_CLASSES_ROOT, kSettingsKey, KEY_READ | KEY_WRITE).RecurseDeleteKey(id.c_str()) ==
                ERROR_SUCCESS)
            log->Log(LP_INFO, kModule, kUndo, u"The settings of %s are removed.", id.c_str());
        if (!m_FirstInstallUndo.m_bUninstallEntryExisted &&
            CRegKeyEx(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_READ | KEY_WRITE).RecurseDeleteKey(id.c_str()) ==
                ERROR_SUCCESS)
            log->Log(LP_INFO, kModule, kUndo, u"The uninstall entry of %s is removed.", id.c_str());
    }
    m_FirstInstallUndo.m_bActive = false;
    log->Log(LOG_END, kModule, kUndo, u"");
}

void JxData::_undo_Registry() {
    JxLog* log = GetLog();
    std::vector<JxUndoRegistryItem>& items = m_FirstInstallUndo.m_Registry;
    // The last write first: a value noted in a key goes before the key.
    for (auto item = items.rbegin(); item != items.rend(); ++item) {
        LSTATUS status = ERROR_SUCCESS;
        if (item->m_bKey) {
            status = _undo_DeleteKeyTree(item->m_Root, item->m_Key, item->m_View) ? ERROR_SUCCESS
                                                                                  : ERROR_ACCESS_DENIED;
        } else {
            HKEY opened = nullptr;
            status =
                RegOpenKeyExW(item->m_Root, item->m_Key.c_str(), 0, KEY_SET_VALUE | item->m_View, &opened);
            if (status == ERROR_SUCCESS) {
                status = item->m_bExisted
                             ? RegSetValueExW(opened, item->m_Value.c_str(), 0, item->m_Type,
                                              item->m_Data.data(), static_cast<DWORD>(item->m_Data.size()))
                             : RegDeleteValueW(opened, item->m_Value.c_str());
                RegCloseKey(opened);
            }
            if (status == ERROR_FILE_NOT_FOUND && !item->m_bExisted)
                status = ERROR_SUCCESS; // never written
        }
        if (status == ERROR_SUCCESS)
            log->Log(LP_INFO, kModule, kUndo, u"Registry %s %s%s%s taken back.",
                     item->m_bKey ? u"key" : u"value", item->m_Key.c_str(), item->m_bKey ? u"" : u" ",
                     item->m_Value.c_str());
        else
            log->Log(LP_WARNING, kModule, kUndo, u"Registry %s %s%s%s could not be taken back (error %d).",
                     item->m_bKey ? u"key" : u"value", item->m_Key.c_str(), item->m_bKey ? u"" : u" ",
                     item->m_Value.c_str(), static_cast<int>(status));
    }
    items.clear();
}

void JxData::_undo_MaintenanceFolder() {
    const std::u16string folder = m_FirstInstallUndo.m_MaintenanceDir;
    m_FirstInstallUndo.m_MaintenanceDir.clear();
    if (folder.empty() || !IsOwnedFolder(*this, folder, kModule, kUndo, u"maintenance folder"))
        return;
    bool rebootNeeded = false;
    JxFile::DeleteFiles(folder, u"*.*", true, rebootNeeded);
    RemoveDirectoryW(folder.c_str());
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        GetLog()->Log(LP_INFO, kModule, kUndo, u"Folder deleted: %s", folder.c_str());
    else
        GetLog()->Log(LP_WARNING, kModule, kUndo, u"The maintenance folder %s could not be removed whole.",
                      folder.c_str());
}

} // namespace JxSetup::Data
