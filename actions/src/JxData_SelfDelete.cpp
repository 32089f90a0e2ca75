// SelfDelete: the end of an uninstallation removes the product's uninstaller, update and
// maintenance folders. The running setup program in the maintenance folder cannot delete itself,
// so a script in its own command processor deletes it once this process has ended.
#include "JxData_SelfDelete.h"

#include "JxData_RemoveFiles.h"
#include "jxbase/guards.h"
#include "jxbase/newfile.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxOwnedFolders.h"

namespace JxSetup::Data {
namespace {

constexpr const WCHAR* kSelfDelete = u"JxSetup::Data::JxData::SelfDelete";

std::u16string _selfdel_Parent(const std::u16string& folder) {
    return JxFile::GetPathPart(JxFile::RemoveTrailingBackslash(folder));
}

bool _selfdel_IsFolder(const std::u16string& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The folder's own files; what is locked goes at the next reboot (no restart asked for).
void _selfdel_EmptyFolder(const std::u16string& folder) {
    if (folder.empty())
        return;
    bool ignored = false;
    _remove_DeleteFiles(folder, u"*.*", kSelfDelete, ignored);
}

// The stored customization ("$CUSTOMIZE" with its theme folder), the one folder the engine keeps in
// the maintenance folder, goes with it, also what is locked (at the next reboot). A link at
// "$CUSTOMIZE" or inside it is removed itself, never followed.
void _selfdel_RemoveCustomization(JxData& data, const std::u16string& maintenance) {
    const std::u16string folder = JxFile::CombinePath(maintenance, u"$CUSTOMIZE");
    if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES ||
        !IsOwnedFolder(data, folder, kRemoveModule, kSelfDelete, u"customization folder"))
        return;
    bool ignored = false;
    JxFile::DeleteFiles(folder, u"*.*", true, ignored);
}

void _selfdel_RemoveIfEmpty(const std::u16string& folder) {
    if (IsResolvedFolder(folder))
        _remove_FolderIfEmpty(folder);
}

bool _selfdel_WriteScript(const std::u16string& path, const std::string& text) {
    // Written anew beside its name and moved onto it: a link in its place is never written through.
    return WriteFileAnew(path, text);
}

} // namespace

void JxData::SelfDelete() {
    JxLog* log = GetLog();
    log->Log(LOG_BEGIN, kRemoveModule, kSelfDelete, u"");
    if (m_UserCancelled) {
        log->Log(LOG_END, kRemoveModule, kSelfDelete, u"Cancelled by the user.");
        return;
    }
    const std::u16string productId = GetProductId();
    if (!IsGuidFormId(productId)) {
        // Without the product's own subfolder the removal would work in the folder of all setups.
        log->Log(LP_WARNING, kRemoveModule, kSelfDelete, u"Product id \"%s\" is no GUID: nothing removed.",
                 productId.c_str());
        log->Log(LOG_END, kRemoveModule, kSelfDelete, u"");
        return;
    }
    // The configured maintenance folder where it passes the gate of GetMaintenanceDir, else the
    // product's own.
    std::u16string maintenance;
    GetMaintenanceDir(maintenance);
    // A command line can set the maintenance folder: only a folder the engine owns for this product
    // is emptied. The others are the product's own below the setups folder, unless a link leads
    // elsewhere.
    if (!IsOwnedFolder(*this, maintenance, kRemoveModule, kSelfDelete, u"maintenance folder"))
        maintenance.clear();
    std::u16string update = JxFile::CombinePath(
        ExpandProperties(u"[CommonAppDataFolder]\\Tolvane\\Setups\\CommonUpdate"), productId);
    if (!IsOwnedFolder(*this, update, kRemoveModule, kSelfDelete, u"update folder"))
        update.clear();
    std::u16string uninstaller = JxFile::CombinePath(
        ExpandProperties(u"[CommonAppDataFolder]\\Tolvane\\Setups\\Uninstaller"), productId);
    if (!IsOwnedFolder(*this, uninstaller, kRemoveModule, kSelfDelete, u"uninstaller folder"))
        uninstaller.clear();

    _selfdel_EmptyFolder(uninstaller);
    _selfdel_EmptyFolder(update);
    _selfdel_EmptyFolder(maintenance);
    if (!maintenance.empty())
        _selfdel_RemoveCustomization(*this, maintenance);
    for (const std::u16string& folder : {uninstaller, update, maintenance}) {
        if (folder.empty())
            continue;
        _selfdel_RemoveIfEmpty(folder);
        _selfdel_RemoveIfEmpty(_selfdel_Parent(folder));
    }

    if (!maintenance.empty() && _selfdel_IsFolder(maintenance)) {
        const std::u16string setup = JxFile::CombinePath(maintenance, u"setup.exe");
        const std::u16string script = JxFile::CombinePath(maintenance, u"delme.bat");
        if (!_selfdel_WriteScript(script, _selfdel_ScriptText(setup, script, maintenance))) {
            log->Log(LP_WARNING, kRemoveModule, kSelfDelete, u"Failed to write file %s", script.c_str());
            log->Log(LOG_END, kRemoveModule, kSelfDelete, u"");
            return;
        }
        // "/c": the command processor ends with the script.
        ExecAppWait(ExpandProperties(u"[SystemFolder]\\cmd.exe"), u"/c \"" + script + u"\"", false, true,
                    false, false, kExecNoTimeLimit);
        MoveFileExW(script.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
        MoveFileExW(maintenance.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    } else if (!maintenance.empty()) {
        log->Log(LP_INFO, kRemoveModule, kSelfDelete, u"Directory not found: %s", maintenance.c_str());
    }
    log->Log(LOG_END, kRemoveModule, kSelfDelete, u"");
}

} // namespace JxSetup::Data
