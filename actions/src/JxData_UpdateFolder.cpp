// DeleteUpdateFolder: the end of a run removes what it no longer needs: downloaded packages in the
// configured update folder, the packages and folders of a product this upgrade replaced and, after
// an uninstallation, the product's maintenance folder. Only the files of each folder go (never
// its subfolders, never the folder itself), and only in folders the engine owns for the product
// (JxOwnedFolders.h); the downloaded packages also in the folder the setup runs from.
#include <string>

#include "JxData_RemoveFiles.h"
#include "jxbase/guards.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"
#include "jxsetupdata/JxFile.h"
#include "jxsetupdata/JxOwnedFolders.h"
#include "jxvfs/VirtualFS.h"

namespace JxSetup::Data {
namespace {

constexpr const WCHAR* kUpdateFolder = u"JxSetup::Data::JxData::DeleteUpdateFolder";
constexpr int kUpdateModeUpgrade = 2;

// "\\" separators, none repeated (after a share's leading pair) or trailing.
std::u16string _updfld_Normal(const std::u16string& text) {
    std::u16string path;
    for (char16_t c : text) {
        if (c == u'/')
            c = u'\\';
        if (c != u'\\' || path.size() < 2 || path.back() != u'\\')
            path.push_back(c);
    }
    while (!path.empty() && path.back() == u'\\')
        path.pop_back();
    return path;
}

void _updfld_Delete(const std::u16string& folder, const std::u16string& mask) {
    bool rebootNeeded = false; // what is locked goes at the next reboot; no restart is asked for
    _remove_DeleteFiles(folder, mask, kUpdateFolder, rebootNeeded);
}

void _updfld_Refuse(JxLog* log, const WCHAR* what, const std::u16string& folder) {
    log->Log(LP_WARNING, kRemoveModule, kUpdateFolder, u"Invalid folder \"%s\" (%s): nothing deleted.",
             folder.c_str(), what);
}

// A folder the engine owns for the product (named by an id in GUID form where an id names it); a
// refusal is logged with its reason.
bool _updfld_IsOwned(JxData& data, const WCHAR* what, const std::u16string& folder, bool guidId = true) {
    if (guidId && IsOwnedFolder(data, folder, kRemoveModule, kUpdateFolder, what))
        return true;
    _updfld_Refuse(data.GetLog(), what, folder);
    return false;
}

} // namespace

void JxData::DeleteUpdateFolder() {
    CJxDataLock lock(*this);
    JxLog* log = GetLog();
    log->Log(LOG_BEGIN, kRemoveModule, kUpdateFolder, u"");
    if (HasGui() && m_UserCancelled) {
        log->Log(LOG_END, kRemoveModule, kUpdateFolder, u"Setup canceled.");
        return;
    }
    // No package file may stay open while the files are deleted.
    if (m_Vfs) {
        log->Log(LP_INFO, kRemoveModule, kUpdateFolder, u"Unmounting VFS.");
        try {
            m_Vfs->UnmountAll();
        } catch (...) {
            log->Log(LP_ERROR, kRemoveModule, kUpdateFolder, u"Unmounting VFS failed.");
        }
    }

    const std::u16string updateFolder = ExpandProperties(u"[DELETE_UPDATEFOLDER]");
    if (!updateFolder.empty()) {
        // Downloads land in the folder the setup runs from or in one of the product's own folders.
        const std::u16string module = m_appDir.empty() ? JxFile::GetPathPart(GetExecutablePath()) : m_appDir;
        if (IsFolderBelowAllowedBase(updateFolder, {JxFile::RemoveTrailingBackslash(module)}) ||
            _updfld_IsOwned(*this, u"DELETE_UPDATEFOLDER", updateFolder)) {
            log->Log(LP_INFO, kRemoveModule, kUpdateFolder,
                     u"Deleting files using pattern {*}.wpk, and *.kpwin %s.", updateFolder.c_str());
            _updfld_Delete(updateFolder, u"{*}.wpk");
            _updfld_Delete(updateFolder, u"*.kpw");
        }
    }

    const std::u16string commonAppData = ExpandProperties(u"[CommonAppDataFolder]");
    const std::u16string setups = JxFile::CombinePath(commonAppData, u"Tolvane\\Setups");
    const std::u16string productId = GetProductId();
    const std::u16string maintenance = JxFile::CombinePath(setups, productId);
    const bool upgrade = m_UpdateMode == kUpdateModeUpgrade;

    const std::u16string oldPackages = ExpandProperties(u"[_DELETE_OLD_WPK]");
    if (!oldPackages.empty() && upgrade) {
        // The maintenance folder of this product already holds the new copy.
        if (IsGuidFormId(productId) &&
            jxtext::EqualsNoCase(_updfld_Normal(oldPackages), _updfld_Normal(maintenance))) {
            _updfld_Refuse(log, u"_DELETE_OLD_WPK", oldPackages);
        } else if (_updfld_IsOwned(*this, u"_DELETE_OLD_WPK", oldPackages)) {
            log->Log(LP_INFO, kRemoveModule, kUpdateFolder, u"Upgrade detected. Deleting all files in %s.",
                     oldPackages.c_str());
            _updfld_Delete(oldPackages, u"*.*");
        }
    }

    if (jxtext::EqualsNoCase(GetInstallMode(), u"Uninstall")) {
        // After a failed, cancelled or never-started uninstallation the maintenance folder stays
        // for another try.
        const JxSequenceData& state = m_SequenceData;
        if (!state.m_bSequenceStarted || state.m_bFailure || m_UserCancelled) {
            log->Log(LP_WARNING, kRemoveModule, kUpdateFolder,
                     u"Uninstall did not complete. The maintenance folder %s is kept.", maintenance.c_str());
        } else if (_updfld_IsOwned(*this, u"maintenance folder", maintenance, IsGuidFormId(productId))) {
            log->Log(LP_INFO, kRemoveModule, kUpdateFolder,
                     u"Uninstall mode detected. Deleting all files in %s.", maintenance.c_str());
            _updfld_Delete(maintenance, u"*.*");
        }
    }

    const std::u16string code = ExpandProperties(u"[_InstalledProductCode]");
    if (upgrade && !code.empty() && !jxtext::EqualsNoCase(productId, code)) {
        for (const std::u16string& folder :
             {JxFile::CombinePath(setups, code), JxFile::CombinePath(setups, u"CommonUpdate", code),
              JxFile::CombinePath(setups, u"CommonUpdate\\Uninstaller", code)}) {
            if (!_updfld_IsOwned(*this, u"_InstalledProductCode", folder, IsGuidFormId(code)))
                continue;
            log->Log(LP_INFO, kRemoveModule, kUpdateFolder, u"Deleting all files in %s", folder.c_str());
            _updfld_Delete(folder, u"*.*");
        }
    }
    log->Log(LOG_END, kRemoveModule, kUpdateFolder, u"");
}

} // namespace JxSetup::Data
