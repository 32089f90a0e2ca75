// Giving back the services a run stopped or unregistered: registered again by their programs,
// with the start type they had and running when they ran. The rollback of a failed run does it for
// the services it unregistered, the end of every run checks them all (a service that is not as it
// was fails the run), and the RunOnce repair does it after a run that never ended.
#include "jxactions/JxServiceControl.h"
#include "jxbase/win32errortext.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"
#include "jxsetupdata/JxFile.h"

namespace JxSetup::Data {

namespace {
constexpr DWORD kRegistrationTimeLimit = 600; // seconds
constexpr const WCHAR* kRollbackContext = u"JxSetup::Data::JxData::ReRegisterServicesOnRollback";
constexpr const WCHAR* kGivenBackContext = u"JxSetup::Data::JxData::CheckServicesGivenBack";
} // namespace

bool JxData::_svc_GiveBack(const JxServiceRecord& record, const WCHAR* context) {
    JxLog* log = GetLog();
    const WCHAR* name = record.name.c_str();
    if (!record.program.empty() && !ServiceController::IsRegistered(name, nullptr)) {
        if (record.argument.empty() || !JxFile::FileExists(record.program)) {
            log->Log(LP_ERROR, u"lib", context,
                     u"Service %s cannot be registered again: no program %s or no registration row.", name,
                     record.program.c_str());
            return false;
        }
        log->Log(LP_INFO, u"lib", context, u"Register service %s again using file %s.", name,
                 record.program.c_str());
        // As the registration of the sequence does: the program registers, the configuration is repaired.
        const int32_t result =
            ExecAppWait(record.program, record.argument, false, true, true, false, kRegistrationTimeLimit);
        if (result >= 0)
            FixServiceConfiguration(record.name, record.program);
        if (!ServiceController::IsRegistered(name, nullptr)) {
            log->Log(LP_ERROR, u"lib", context, u"Failed to register service %s again (exit code %d).", name,
                     result);
            return false;
        }
    }
    if (!ServiceController::IsRegistered(name, nullptr)) {
        log->Log(LP_ERROR, u"lib", context, u"Service %s is not registered.", name);
        return false;
    }
    if (record.startType != 0 && !ConfigureServiceStartType(record.name, nullptr, record.startType)) {
        const DWORD error = GetLastError();
        log->Log(LP_ERROR, u"lib", context, u"Failed to set start type %lu of service %s: %s",
                 static_cast<unsigned long>(record.startType), name,
                 CWin32ErrorText(error, CWin32ErrorText::PrefixCode).c_str());
        return false;
    }
    if (!record.running || IsServiceInState(SERVICE_RUNNING, record.name, nullptr))
        return true;
    ServiceController controller;
    const bool started = controller.Open(name, nullptr, SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS) &&
                         controller.Start(false, 30, 1000) && controller.IsInState(SERVICE_RUNNING);
    const DWORD error = GetLastError();
    controller.Close();
    if (!started) {
        log->Log(LP_ERROR, u"lib", context, u"Failed to start service %s again: %s", name,
                 CWin32ErrorText(error, CWin32ErrorText::PrefixCode).c_str());
        return false;
    }
    log->Log(LP_INFO, u"lib", context, u"Service %s started again.", name);
    return true;
}

void JxData::ReRegisterServicesOnRollback() {
    CJxDataLock lock(*this);
    JxLog* log = GetLog();
    log->Log(LOG_BEGIN, u"lib", kRollbackContext, u"");
    // The services this update unregistered; the end of the run checks them all again.
    for (const JxServiceRecord& record : _svcrec_ReadAll())
        if (!record.program.empty())
            _svc_GiveBack(record, kRollbackContext);
    log->Log(LOG_END, u"lib", kRollbackContext, u"");
}

void JxData::CheckServicesGivenBack() {
    CJxDataLock lock(*this);
    JxLog* log = GetLog();
    log->Log(LOG_BEGIN, u"lib", kGivenBackContext, u"");
    const bool uninstall = jxtext::EqualsNoCase(GetInstallMode(), u"Uninstall");
    for (JxServiceRecord record : _svcrec_ReadAll()) {
        // An uninstallation removes the services for good.
        if (uninstall) {
            _svcrec_Forget(record.name);
            continue;
        }
        // A row that asks for its configured start type has had it from the activation.
        for (const JxService& row : m_InstallServices)
            if (jxtext::EqualsNoCase(row.name, record.name) && row.startservicewithconfigsettings)
                record.startType = 0;
        if (_svc_GiveBack(record, kGivenBackContext)) {
            _svcrec_Forget(record.name);
            continue;
        }
        // The record stays for the next run and the repair; this run did not do its job.
        std::u16string featureName;
        for (const JxService& row : m_InstallServices)
            if (featureName.empty() && jxtext::EqualsNoCase(row.name, record.name))
                featureName = row.featurename;
        log->Log(LP_ERROR, u"lib", kGivenBackContext, u"Service %s is not as it was before the run.",
                 record.name.c_str());
        JxErrorInfo error = _svc_ServiceFailure(record.name, featureName, u"CheckAndActivateServices");
        error.m_Description = u"Service " + record.name + u" is not as it was before the run.";
        if (!m_SequenceData.m_bFailure) {
            m_SequenceData.m_bFailure = true;
            m_SequenceData.m_Error = error;
        }
    }
    log->Log(LOG_END, u"lib", kGivenBackContext, u"");
}

} // namespace JxSetup::Data
