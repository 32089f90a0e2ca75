// The setup service: installed when the packaged program differs from the installed one, removed
// on uninstallation. Every failure is logged and ends the operation with false; the actions of
// the sequence ignore the result.
#include "jxactions/JxSetupSVC.h"

#include "JxData_Files.h"
#include "jxactions/JxEmptyFolders.h"
#include "jxactions/JxServiceControl.h"
#include "jxbase/ServiceController.h"
#include "jxbase/files.h"
#include "jxbase/guards.h"
#include "jxbase/win32errortext.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"
#include "jxsetupdata/JxFile.h"

namespace JxSetup::Data {

namespace {
// Module name of every log entry in this file.
constexpr const WCHAR* kModule = u"lib";
// The program's path inside the package; initSetupSVCPaths copies it into m_PackagePath.
constexpr const WCHAR* kPackagePath = u"\\$SETUP\\SetupSVC.exe";
// The name of a replaced program that still ran, until it can be deleted.
constexpr const WCHAR* kAsideSuffix = u".jxold";
} // namespace

// m_Owner may be null. The check methods and the log helpers test it, while the copy, register,
// delete and unregister steps rely on running only after a check that returned true.
JxSetupSVC::JxSetupSVC(const JxSetupSVCData& description, JxData* owner)
    : m_Description(description), m_Owner(owner) {}

// Logs only when there is an owner; the context is the class prefix plus the operation, e.g.
// "JxSetup::Data::JxSetupSVC::copySetupSVC".
void JxSetupSVC::_svc_Begin(const WCHAR* operation, const std::u16string& text) const {
    if (m_Owner)
        m_Owner->GetLog()->Log(LOG_BEGIN, kModule,
                               (std::u16string(u"JxSetup::Data::JxSetupSVC::") + operation).c_str(), u"%s",
                               text.c_str());
}

// Returns result unchanged, so callers wrap their return value in it.
bool JxSetupSVC::_svc_End(const WCHAR* operation, bool result) const {
    if (m_Owner)
        m_Owner->GetLog()->Log(LOG_END, kModule,
                               (std::u16string(u"JxSetup::Data::JxSetupSVC::") + operation).c_str(), u"%s",
                               result ? u"true" : u"false");
    return result;
}

// Without an owner or a service name, the answer is false without asking the service manager.
bool JxSetupSVC::_svc_IsRegistered() const {
    return m_Owner && !m_Description.setupsvcname.empty() &&
           ServiceController::IsRegistered(m_Description.setupsvcname.c_str(), nullptr);
}

// Must run before install or uninstall, because it fills m_TargetPath and both check methods
// refuse an empty one. m_PackagePath is set even when the description is incomplete.
void JxSetupSVC::initSetupSVCPaths() {
    m_PackagePath = kPackagePath;
    if (!m_Owner || !m_Description.IsComplete())
        return;
    // The fields are replaced by their expanded text, so later logs and service calls use the
    // expanded values.
    m_Description.setupsvcfile = m_Owner->ExpandProperties(m_Description.setupsvcfile);
    m_Description.setupsvcdir = m_Owner->ExpandProperties(m_Description.setupsvcdir);
    m_Description.setupsvcname = m_Owner->ExpandProperties(m_Description.setupsvcname);
    // The program is copied into and deleted from this place: a folder of the machine and one name.
    if (!IsLocalFolder(m_Description.setupsvcdir) || !IsExpandedFolder(m_Description.setupsvcdir) ||
        !IsSinglePathSegment(m_Description.setupsvcfile)) {
        m_Owner->GetLog()->Log(LP_WARNING, kModule, u"JxSetup::Data::JxSetupSVC::initSetupSVCPaths",
                               u"The folder or file of the setup service is not usable: %s, %s",
                               m_Description.setupsvcdir.c_str(), m_Description.setupsvcfile.c_str());
        return;
    }
    // Left empty when any check above fails, which later stops both the install and the uninstall
    // chain.
    m_TargetPath = JxFile::CombinePath(m_Description.setupsvcdir, m_Description.setupsvcfile);
}

bool JxSetupSVC::isSetupSVCInstalled() {
    _svc_Begin(u"isSetupSVCInstalled", m_Description.setupsvcname);
    return _svc_End(u"isSetupSVCInstalled", _svc_IsRegistered());
}

bool JxSetupSVC::installSetupSVC() {
    _svc_Begin(u"installSetupSVC", m_Description.setupsvcname);
    // && stops at the first false: nothing is copied unless the checks pass, and the service is
    // registered only once its program is in place.
    return _svc_End(u"installSetupSVC", checkInstallRequirements() && copySetupSVC() && registerSetupSVC());
}

bool JxSetupSVC::uninstallSetupSVC() {
    _svc_Begin(u"uninstallSetupSVC", m_Description.setupsvcname);
    // Unregistering first stops a running service before its program file is deleted.
    return _svc_End(u"uninstallSetupSVC",
                    checkUninstallRequirements() && unregisterSetupSVC() && deleteSetupSVC());
}

bool JxSetupSVC::activateSetupSVC() {
    const WCHAR* context = u"JxSetup::Data::JxSetupSVC::activateSetupSVC";
    _svc_Begin(u"activateSetupSVC", m_Description.setupsvcname);
    // Unlike the two chains, this needs no m_TargetPath, only a complete description and a
    // registered service.
    if (!m_Owner || !m_Description.IsComplete()) {
        if (m_Owner)
            m_Owner->GetLog()->Log(LP_INFO, kModule, context, u"No valid information found.");
        return _svc_End(u"activateSetupSVC", false);
    }
    if (!_svc_IsRegistered()) {
        m_Owner->GetLog()->Log(LP_INFO, kModule, context, u"Service %s is not installed.",
                               m_Description.setupsvcname.c_str());
        return _svc_End(u"activateSetupSVC", false);
    }
    if (!m_Owner->ConfigureServiceStartType(m_Description.setupsvcname, nullptr, SERVICE_AUTO_START)) {
        m_Owner->GetLog()->Log(LP_INFO, kModule, context, u"Failed to activate service %s",
                               m_Description.setupsvcname.c_str());
        return _svc_End(u"activateSetupSVC", false);
    }
    return _svc_End(u"activateSetupSVC", true);
}

// Only logs; always returns true.
bool JxSetupSVC::scheduleSetupRestart() {
    _svc_Begin(u"scheduleSetupRestart", m_Description.setupsvcname);
    return _svc_End(u"scheduleSetupRestart", true);
}

bool JxSetupSVC::checkInstallRequirements() {
    const WCHAR* context = u"JxSetup::Data::JxSetupSVC::checkInstallRequirements";
    _svc_Begin(u"checkInstallRequirements", m_Description.setupsvcname);
    // With no owner, the global log from Instance() is used.
    if (!m_Owner) {
        Instance()->Log(LP_ERROR, kModule, context, u"No owner set.");
        return _svc_End(u"checkInstallRequirements", false);
    }
    JxLog* log = m_Owner->GetLog();
    if (!m_Description.IsComplete() || m_TargetPath.empty()) {
        log->Log(LP_INFO, kModule, context, u"No valid SetupSVC info found.");
        return _svc_End(u"checkInstallRequirements", false);
    }
    // The "[_IsDLLMode]" property, compared as "true" ignoring case, blocks the install.
    if (jxtext::EqualsNoCase(m_Owner->ExpandProperties(u"[_IsDLLMode]"), u"true")) {
        log->Log(LP_INFO, kModule, context, u"DLL Mode detected.");
        return _svc_End(u"checkInstallRequirements", false);
    }
    JxFile packaged;
    // A local copy is passed, so m_PackagePath stays as set whatever the call does with its
    // argument.
    std::u16string packagePath = m_PackagePath;
    m_Owner->CollectFileInformationFromVFS(packaged, packagePath);
    if (!packaged.m_bInPackage) {
        log->Log(LP_INFO, kModule, context, u"File not found in VFS: %s", m_PackagePath.c_str());
        return _svc_End(u"checkInstallRequirements", false);
    }
    // No registered service means a first install, so true. A registered service gives true only
    // when the packaged and installed files differ.
    if (!_svc_IsRegistered())
        return _svc_End(u"checkInstallRequirements", true);
    log->Log(LP_INFO, kModule, context, u"SetupSVC already installed.");
    JxFile installed;
    std::u16string targetPath = m_TargetPath;
    m_Owner->CollectFileInformation(installed, targetPath, false);
    if (!packaged.IsFileDifferentTo(installed)) {
        log->Log(LP_INFO, kModule, context, u"Installed SetupSVC is up to date.");
        return _svc_End(u"checkInstallRequirements", false);
    }
    log->Log(LP_INFO, kModule, context, u"Installed SetupSVC is out of date.");
    return _svc_End(u"checkInstallRequirements", true);
}

bool JxSetupSVC::checkUninstallRequirements() {
    const WCHAR* context = u"JxSetup::Data::JxSetupSVC::checkUninstallRequirements";
    _svc_Begin(u"checkUninstallRequirements", m_Description.setupsvcname);
    if (!m_Owner) {
        Instance()->Log(LP_ERROR, kModule, context, u"No owner set.");
        return _svc_End(u"checkUninstallRequirements", false);
    }
    if (!m_Description.IsComplete() || m_TargetPath.empty()) {
        m_Owner->GetLog()->Log(LP_INFO, kModule, context, u"No valid SetupSVC info found.");
        return _svc_End(u"checkUninstallRequirements", false);
    }
    // A complete installation goes straight on to uninstall; otherwise either half alone is looked
    // for below.
    if (_svc_IsRegistered())
        return _svc_End(u"checkUninstallRequirements", true);
    // A service entry whose program is gone, or a program left without its entry, is still removed.
    ServiceController entry;
    // Opened with only connect and query rights, just to learn whether the entry exists, then
    // closed at once.
    const bool hasEntry =
        entry.Open(m_Description.setupsvcname.c_str(), nullptr, SC_MANAGER_CONNECT, SERVICE_QUERY_STATUS);
    entry.Close();
    // For example, an entry that opens while IsRegistered says no is logged as "program missing",
    // and the uninstall still runs.
    if (hasEntry || FileExists(m_TargetPath)) {
        m_Owner->GetLog()->Log(LP_INFO, kModule, context, u"SetupSVC is installed incompletely: %s",
                               hasEntry ? u"program missing" : u"service entry missing");
        return _svc_End(u"checkUninstallRequirements", true);
    }
    m_Owner->GetLog()->Log(LP_INFO, kModule, context, u"SetupSVC is not installed.");
    return _svc_End(u"checkUninstallRequirements", false);
}

bool JxSetupSVC::copySetupSVC() {
    const WCHAR* context = u"JxSetup::Data::JxSetupSVC::copySetupSVC";
    _svc_Begin(u"copySetupSVC", m_TargetPath);
    // The undo notes are made before the folder or the file changes.
    m_Owner->_undo_NoteSetupServiceProgram(m_Description.setupsvcdir, m_TargetPath);
    JxFile::PrepareDestinationDirectory(m_Description.setupsvcdir);
    // The new program is written whole beside the working one and then moved over it: a write that
    // fails (a full disk) leaves the installed service with its program.
    const std::u16string temporary = m_TargetPath + kTemporaryCopySuffix;
    // A temporary copy left by an interrupted run is removed first, so the extraction starts with
    // no file at that name.
    _files_DeleteFile(temporary);
    const bool extracted = m_Owner->ExtractFileTo(m_PackagePath, temporary);
    // When this plain replace fails but the target exists, the running program is renamed aside
    // instead; a failure for another reason goes straight to the error path.
    bool moved = extracted && MoveFileExW(temporary.c_str(), m_TargetPath.c_str(), MOVEFILE_REPLACE_EXISTING);
    // The program of the running service cannot be replaced while it runs, but it can be renamed.
    if (extracted && !moved && FileExists(m_TargetPath))
        moved = _svc_ReplaceRunningProgram(temporary);
    if (!moved) {
        // After a failed extraction there is no move error to report. Otherwise the last error is
        // the move's, or the one _svc_ReplaceRunningProgram restored.
        if (extracted)
            m_Owner->GetLog()->Log(LP_ERROR, kModule, context, u"Failed to move %s to %s: %s",
                                   temporary.c_str(), m_TargetPath.c_str(),
                                   CWin32ErrorText(GetLastError(), CWin32ErrorText::PrefixCode).c_str());
        _files_DeleteFile(temporary);
        m_Owner->GetLog()->Log(LP_INFO, kModule, context, u"Failed to copy file %s to %s",
                               m_PackagePath.c_str(), m_TargetPath.c_str());
        // Set only here, on a failed copy; the temporary copy is already gone.
        m_bReplacementFailed = true;
        return _svc_End(u"copySetupSVC", false);
    }
    return _svc_End(u"copySetupSVC", true);
}

// Tries the target path plus ".1.jxold" up to ".99.jxold". A number is free when no file has it or
// when its old file can be deleted now; the result is empty when all 99 stay taken.
std::u16string JxSetupSVC::_svc_AsideName() const {
    // A program moved aside by an earlier update may still be waiting for the restart.
    for (int number = 1; number < 100; ++number) {
        const std::u16string aside = m_TargetPath + u"." + jxtext::ToText(number) + kAsideSuffix;
        if (!FileExists(aside) || _files_DeleteFile(aside))
            return aside;
    }
    return u"";
}

bool JxSetupSVC::_svc_ReplaceRunningProgram(const std::u16string& temporary) {
    const WCHAR* context = u"JxSetup::Data::JxSetupSVC::copySetupSVC";
    JxLog* log = m_Owner->GetLog();
    // Saved first, so that when no aside name is found or the rename fails, the caller logs the
    // original replace error and not a later one.
    const DWORD replaceError = GetLastError();
    const std::u16string aside = _svc_AsideName();
    if (aside.empty() || !MoveFileExW(m_TargetPath.c_str(), aside.c_str(), 0)) {
        SetLastError(replaceError);
        return false;
    }
    // No replace flag is needed, because the rename just freed the target name.
    if (!MoveFileExW(temporary.c_str(), m_TargetPath.c_str(), 0)) {
        // The error of the failed move is kept across the rollback, whose own result is not
        // checked, and restored for the caller's log.
        const DWORD error = GetLastError();
        // The working program goes back to its place.
        MoveFileExW(aside.c_str(), m_TargetPath.c_str(), 0);
        SetLastError(error);
        return false;
    }
    log->Log(LP_INFO, kModule, context, u"The running program %s was moved aside to %s.",
             m_TargetPath.c_str(), aside.c_str());
    // The renamed program may still be running, so its deletion can fail; it is then scheduled for
    // the next restart, and the replacement counts as done either way.
    if (!_files_DeleteFile(aside)) {
        log->Log(LP_INFO, kModule, context, u"Failed to delete file %s. Schedule after reboot...",
                 aside.c_str());
        if (!MoveFileExW(aside.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
            log->Log(LP_WARNING, kModule, context, u"Failed to schedule the deletion of %s: %s",
                     aside.c_str(), CWin32ErrorText(GetLastError(), CWin32ErrorText::PrefixCode).c_str());
    }
    return true;
}

bool JxSetupSVC::registerSetupSVC() {
    _svc_Begin(u"registerSetupSVC", m_TargetPath);
    m_Owner->_undo_NoteService(m_Description.setupsvcname);
    // Runs the newly copied program with "/service" and waits with no time limit.
    m_Owner->ExecAppWait(m_TargetPath, u"/service", false, true, true, false, JxData::kExecNoTimeLimit);
    // The program's exit code says nothing; whether the service is there does.
    return _svc_End(u"registerSetupSVC", isSetupSVCInstalled());
}

bool JxSetupSVC::deleteSetupSVC() {
    _svc_Begin(u"deleteSetupSVC", m_TargetPath);
    if (FileExists(m_TargetPath)) {
        // A file that cannot be deleted now is scheduled for deletion at the next restart; the
        // method returns true either way.
        if (!DeleteFileW(m_TargetPath.c_str())) {
            m_Owner->GetLog()->Log(LP_INFO, kModule, u"JxSetup::Data::JxSetupSVC::deleteSetupSVC",
                                   u"Failed to delete file %s. Schedule after reboot...",
                                   m_TargetPath.c_str());
            MoveFileExW(m_TargetPath.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
        }
    }
    // A replacement that was ended by force leaves its new program beside the old one; it would keep
    // the folder from being removed.
    _files_DeleteFile(m_TargetPath + kTemporaryCopySuffix);
    // Programs an update moved aside while they ran: gone now, or at the next restart.
    for (int number = 1; number < 100; ++number) {
        // The same numbers as _svc_AsideName, 1 to 99; a file that cannot go now is scheduled for
        // the restart.
        const std::u16string aside = m_TargetPath + u"." + jxtext::ToText(number) + kAsideSuffix;
        if (FileExists(aside) && !_files_DeleteFile(aside))
            MoveFileExW(aside.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }
    // The service folder is handed to JxEmptyFolders with the owner's setting, after its files
    // were dealt with.
    JxEmptyFolders(m_Owner->GetCleanEmptyFolder()).AddFolder(m_Description.setupsvcdir);
    return _svc_End(u"deleteSetupSVC", true);
}

bool JxSetupSVC::unregisterSetupSVC() {
    const WCHAR* context = u"JxSetup::Data::JxSetupSVC::unregisterSetupSVC";
    _svc_Begin(u"unregisterSetupSVC", m_Description.setupsvcname);
    // A setup that runs as a library leaves the service registered.
    if (!jxtext::EqualsNoCase(m_Owner->ExpandProperties(u"[_IsDLLMode]"), u"true")) {
        // The service is opened with full rights and stopped only when it is running; the handle
        // is closed before RemoveService.
        ServiceController service;
        if (service.Open(m_Description.setupsvcname.c_str(), nullptr, SC_MANAGER_ALL_ACCESS,
                         SERVICE_ALL_ACCESS) &&
            service.IsInState(SERVICE_RUNNING))
            service.Stop(false);
        service.Close();
        // A failed removal is only logged. The method still returns true, so deleteSetupSVC runs
        // in uninstallSetupSVC.
        if (RemoveService(m_Description.setupsvcname, nullptr))
            m_Owner->GetLog()->Log(LP_INFO, kModule, context, u"Service %s deleted",
                                   m_Description.setupsvcname.c_str());
        else
            m_Owner->GetLog()->Log(LP_WARNING, kModule, context, u"Failed to delete service %s",
                                   m_Description.setupsvcname.c_str());
    }
    return _svc_End(u"unregisterSetupSVC", true);
}

} // namespace JxSetup::Data
