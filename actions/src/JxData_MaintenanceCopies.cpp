// Maintenance copies: after an installation the engine keeps itself and its packages in the
// product's maintenance folder, so that later runs start without the installation medium. The
// customization of the installed product moves along to the new folder on an upgrade.
#include <string>
#include <vector>

#include "jxbase/files.h"
#include "jxbase/guards.h"
#include "jxbase/newfile.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"
#include "jxsetupdata/JxFile.h"
#include "jxsetupdata/JxOwnedFolders.h"
#include "jxvfs/PackageMgr.h"

namespace JxSetup::Data {
namespace {

constexpr const char16_t* kModule = u"lib";

bool _maint_FolderExists(const std::u16string& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

void JxData::ExtractMaintenanceFiles(const std::u16string& folder, const JxSequenceAction& action) {
    constexpr const char16_t* context = u"JxSetup::Data::JxData::ExtractMaintenanceFiles";
    CJxDataLock lock(*this);
    JxLog* log = GetLog();
    log->Log(LOG_BEGIN, kModule, context, u"%s", folder.c_str());
    const std::u16string destination = ExpandProperties(folder);
    // A maintenance run that is no update keeps the copy it was started from, as long as its program
    // is there: the uninstall entry starts it. One that lost it is written again.
    if (jxtext::EqualsNoCase(GetInstallMode(), u"Maintenance") && m_UpdateMode != 1 && m_UpdateMode != 2) {
        if (JxFile::FileExists(JxFile::CombinePath(destination, u"setup.exe"))) {
            log->Log(LP_INFO, kModule, context, u"Skipping action. InstallMode is Maintenance.");
            log->Log(LOG_END, kModule, context, u"");
            return;
        }
        log->Log(LP_WARNING, kModule, context,
                 u"The maintenance copy has no setup.exe: it is written again.");
    }
    log->Log(LP_INFO, kModule, context, u"Working dir: %s", m_appDir.c_str());
    log->Log(LP_INFO, kModule, context, u"Destination dir: %s", destination.c_str());
    if (IsSameFileSystemObject(m_appDir, destination)) {
        log->Log(LP_INFO, kModule, context, u"Skipping action. Execution and extraction paths are the same.");
        log->Log(LOG_END, kModule, context, u"");
        return;
    }
    if (!m_Vfs) {
        log->Log(LP_ERROR, kModule, context, u"VFS not initialized.");
        // Nothing to copy from: the later runs would find no maintenance copy.
        if (!IsCountingProcessSteps())
            m_SequenceData.FailAction(action.m_Name, u"VFS not initialized.");
        log->Log(LOG_END, kModule, context, u"");
        return;
    }
    if (!IsCountingProcessSteps())
        _maint_NoteFolderForUndo(destination);
    std::vector<std::u16string> names;
    for (const auto& package : PackageMgr::Instance()->GetPackages())
        names.push_back(package->GetName());
    // Rows without conditions, forced: the question only advances (or, while steps are counted,
    // counts) one progress step per package.
    JxComponent component;
    component.forced = true;
    JxFeature feature;
    feature.forced = true;
    // A maintenance copy that cannot be written whole is the action's failure: later runs would
    // start from it.
    bool written = true;
    for (const std::u16string& name : names) {
        if (written && IsComponentToBeProcessed(component, feature, action, JxActivationPermissions{}) &&
            !name.empty() && IsComponentExtractable(name))
            written = ExtractWPK(name, destination);
    }
    // Counting changes nothing on the disk.
    if (written && !IsCountingProcessSteps()) {
        written = ExtractRuntimeFiles(destination);
        ApplyCustomizationOnUpgrade(destination);
    }
    if (!written)
        m_SequenceData.FailAction(action.m_Name,
                                  u"The maintenance copy in " + destination + u" could not be written.");
    EndMaintenanceCopyAhead();
    log->Log(LOG_END, kModule, context, u"");
}

void JxData::StartMaintenanceCopyAhead() {
    CJxDataLock lock(*this);
    // Only a first installation, which stores its packages into the default folder (a configured
    // one is judged, and logged, by the storing step): an update keeps its maintenance copy where
    // it was in the order of its steps, after the services it takes away.
    if (!m_FirstInstallUndo.m_bActive || IsCountingProcessSteps() || !m_Vfs ||
        !GetPropertyValue(u"_MaintenanceDir").empty())
        return;
    std::u16string destination;
    GetMaintenanceDir(destination);
    if (IsSameFileSystemObject(m_appDir, destination))
        return;
    _maint_NoteFolderForUndo(destination);
    std::vector<std::u16string> names;
    for (const auto& package : PackageMgr::Instance()->GetPackages())
        if (!package->GetName().empty() && _maint_IsExtractable(package->GetName()))
            names.push_back(package->GetName());
    WriteMaintenancePackagesAhead(names, destination);
}

// A first installation that does not complete removes the maintenance folder it made.
void JxData::_maint_NoteFolderForUndo(const std::u16string& destination) {
    if (m_FirstInstallUndo.m_bActive && m_FirstInstallUndo.m_MaintenanceDir.empty() &&
        !_maint_FolderExists(destination))
        m_FirstInstallUndo.m_MaintenanceDir = destination;
}

void JxData::ApplyCustomizationOnUpgrade(const std::u16string& folder) {
    constexpr const char16_t* context = u"JxSetup::Data::JxData::ApplyCustomizationOnUpgrade";
    CJxDataLock lock(*this);
    JxLog* log = GetLog();
    log->Log(LOG_BEGIN, kModule, context, u"%s", folder.c_str());
    const std::u16string code = ExpandProperties(u"[_InstalledProductCode]");
    if (code.empty()) {
        log->Log(LOG_END, kModule, context, u"No installed product found.");
        return;
    }
    if (!IsGuidFormId(code)) {
        log->Log(LOG_END, kModule, context, u"Installed product code \"%s\" is no GUID: ignored.",
                 code.c_str());
        return;
    }
    const std::u16string destination = ExpandProperties(folder);
    const std::u16string installed =
        JxFile::CombinePath(ExpandProperties(u"[CommonAppDataFolder]"), u"Tolvane\\Setups", code);
    if (!_maint_FolderExists(installed)) {
        log->Log(LOG_END, kModule, context, u"");
        return;
    }
    if (IsSameFileSystemObject(installed, destination)) {
        log->Log(LOG_END, kModule, context,
                 u"It is not necessary to copy customization information from installed product storage.");
        return;
    }
    const std::u16string from = JxFile::CombinePath(installed, u"$CUSTOMIZE.wpk");
    const std::u16string to = JxFile::CombinePath(destination, u"$CUSTOMIZE.wpk");
    if (CopyFileAnew(from, to))
        log->Log(LP_INFO, kModule, context, u"File %s copied to %s.", from.c_str(), to.c_str());
    else
        log->Log(LP_WARNING, kModule, context, u"Failed to copy file %s to %s.", from.c_str(), to.c_str());
    const std::u16string fromFolder = JxFile::CombinePath(installed, u"$CUSTOMIZE");
    const std::u16string toFolder = JxFile::CombinePath(destination, u"$CUSTOMIZE");
    if (IsOwnedFolder(*this, fromFolder, kModule, context, u"customization folder") &&
        IsOwnedFolder(*this, toFolder, kModule, context, u"customization folder"))
        JxFile::CopyDir(fromFolder, toFolder, true);
    log->Log(LOG_END, kModule, context, u"");
}

} // namespace JxSetup::Data
