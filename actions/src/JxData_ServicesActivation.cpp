// The activation of the product's services after the installation: each service of the register
// list, in the reverse of the shutdown order, is registered again when its registration did not
// hold, gets its start type (protected services through their own program), and is started when
// its row asks for it. Then the startup actions run and the stored start types are forgotten.
#include <algorithm>

#include "jxactions/JxServiceControl.h"
#include "jxbase/files.h"
#include "jxbase/reg.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"
#include "jxsetupdata/JxFile.h"

namespace JxSetup::Data {

namespace {

// The module name every log entry of these service steps carries.
constexpr const WCHAR* kModule = u"lib";
// Prefix under HKEY_LOCAL_MACHINE; the service's name is appended to it with no separator added,
// so the key for a service named "Svc" ends in "Services\Svc".
constexpr const WCHAR* kServicesKey = u"SYSTEM\\CurrentControlSet\\Services\\";
// The protected services when the definition names none.
constexpr const WCHAR* kDefaultPplServices = u"$QrvProxy$,$QrvWCtl$,$JxScan$,$JxFwSvc$";
// Used as ExecAppWait's time limit for a registration unless "[_NoServiceTimeout]" expands to
// "true", in which case there is no limit.
constexpr DWORD kRegistrationTimeLimit = 30; // seconds
// After a start that succeeded, the running state is awaited in pauses of 500 ms.
constexpr DWORD kStartWaitPauseMs = 500;
// With the 500 ms pause this allows 119 × 500 = 59,500 ms of waiting after the first check, so at
// most 120 checks of the running state.
constexpr DWORD kStartWaitPauses = 119;

// Builds the log context from the method name, for example
// "JxSetup::Data::JxData::StartTolvaneService".
std::u16string Context(const WCHAR* operation) {
    return std::u16string(u"JxSetup::Data::JxData::") + operation;
}

// Only "true", in any letter case, counts; "1" or "yes" are false.
bool IsTrueText(const std::u16string& text) {
    return jxtext::EqualsNoCase(text, u"true");
}

} // namespace

void JxData::CheckAndActivateServices() {
    CJxDataLock lock(*this);
    const std::u16string context = Context(u"CheckAndActivateServices");
    JxLog* log = GetLog();
    log->Log(LOG_BEGIN, kModule, context.c_str(), u"");
    // The services come back in the opposite order of their shutdown; those missing from the
    // order, shut down first, come last.
    std::vector<std::u16string> order = GetMergedShutdownOrder(GetConfiguredShutdownOrder());
    // A merged order of A, B, C is walked as C, B, A. A service row is reached only through a name
    // in this list.
    std::reverse(order.begin(), order.end());
    for (const std::u16string& name : order) {
        // Every row whose name matches, ignoring case, is handled, so two rows with one name are
        // both checked and activated.
        for (const JxService& row : m_InstallServices) {
            if (!jxtext::EqualsNoCase(row.name, name))
                continue;
            JxFeature feature;
            GetFeature(feature, row.featurename);
            const JxComponent component = GetComponentOfFeature(row.componentid, feature);
            // A component extracted as a package is skipped before its condition is evaluated.
            if (IsTrueText(component.extractaswpk)) {
                log->Log(LP_INFO, kModule, context.c_str(),
                         u"(ExtractAsWpk) Skip check and activate service: %s", row.name.c_str());
                continue;
            }
            if (!GetConditionResult(component.condition)) {
                log->Log(LP_INFO, kModule, context.c_str(),
                         u"(Condition) Skip check and activate service: %s", row.name.c_str());
                continue;
            }
            // Reached only for a component that is not extracted as a package and whose condition
            // holds now.
            CheckAndActivateService(row, component);
        }
    }
    // The services this run stopped or unregistered are as they were, or the run fails.
    CheckServicesGivenBack();
    // The startup actions run after every listed service was handled and checked.
    ExecuteCustomStartupActions();
    // The stored states are deleted last, after the services and startup actions.
    DeleteServiceStates();
    log->Log(LOG_END, kModule, context.c_str(), u"");
}

void JxData::CheckAndActivateService(const JxService& row, const JxComponent& component) {
    const std::u16string context = Context(u"CheckAndActivateService");
    JxLog* log = GetLog();
    // Each file row of the component whose name equals the service's file, ignoring case, is
    // handled; a missing image only skips that row.
    for (const JxFile& file : m_Files) {
        if (!jxtext::EqualsNoCase(file.componentid, component.id) ||
            !jxtext::EqualsNoCase(file.name, row.file))
            continue;
        // The folder is expanded but the file name is used as stored.
        const std::u16string path =
            JxFile::CombinePath(ExpandProperties(component.destinationdir), file.name);
        if (!FileExists(path.c_str())) {
            log->Log(LP_INFO, kModule, context.c_str(),
                     u"Imagefile %s not found. Skip registratin check and service activation.", path.c_str());
            continue;
        }
        // Only a service this run registered is checked again; activation below happens either
        // way.
        if (row.m_RegisteredInThisRun)
            CheckServiceRegistration(row, path);
        else
            log->Log(
                LP_INFO, kModule, context.c_str(),
                u"Service %s was not registered during the installation process. Skip registration check.",
                row.name.c_str());
        ActivateAndStartService(row, path);
    }
}

// The service counts as registered when the registry has an ImagePath and the service controller
// knows it.
void JxData::CheckServiceRegistration(const JxService& row, const std::u16string& path) {
    const std::u16string context = Context(u"CheckServiceRegistration");
    JxLog* log = GetLog();
    const std::u16string key = kServicesKey + row.name;
    bool registered = true;
    if (!CReg::ValueExists(HKEY_LOCAL_MACHINE, key.c_str(), u"ImagePath", 0)) {
        log->Log(LP_INFO, kModule, context.c_str(), u"ImagePath of service %s not found in registry.",
                 row.name.c_str());
        registered = false;
    } else if (!ServiceController::IsRegistered(row.name.c_str(), nullptr)) {
        log->Log(LP_INFO, kModule, context.c_str(), u"Service not found in Service Controller: %s.",
                 row.name.c_str());
        registered = false;
    }
    // A pending DeleteFlag is cleared whether or not the service is registered, before the early
    // return below.
    if (CReg::ValueExists(HKEY_LOCAL_MACHINE, key.c_str(), u"DeleteFlag", 0)) {
        log->Log(LP_INFO, kModule, context.c_str(), u"Remove DeleteFlag of service %s", row.name.c_str());
        CReg::DeleteValueFromRegistry(HKEY_LOCAL_MACHINE, key.c_str(), u"DeleteFlag", 0);
    }
    if (registered) {
        log->Log(LP_INFO, kModule, context.c_str(), u"Serivce %s is already registered. ", row.name.c_str());
        return;
    }
    log->Log(LP_INFO, kModule, context.c_str(), u"Register service %s.", row.name.c_str());
    // The argument is expanded as the registration in the sequence expands it.
    const DWORD limit =
        IsTrueText(ExpandProperties(u"[_NoServiceTimeout]")) ? kExecNoTimeLimit : kRegistrationTimeLimit;
    // Runs the service's own image with its expanded argument to register it.
    ExecAppWait(path, ExpandProperties(row.argument), false, true, true, false, limit);
}

void JxData::ActivateAndStartService(const JxService& row, const std::u16string& path) {
    const std::u16string context = Context(u"ActivateAndStartService");
    JxLog* log = GetLog();
    if (!ServiceController::IsRegistered(row.name.c_str(), nullptr)) {
        log->Log(LP_INFO, kModule, context.c_str(), u"Service is not registered: %s", row.name.c_str());
        return;
    }
    // A disabled start type stops here, before any start type is set and before any start.
    const DWORD startType = GetConfiguredServiceStartType(row);
    if (startType == SERVICE_DISABLED) {
        log->Log(LP_INFO, kModule, context.c_str(),
                 u"Configured start type is disabled. Do not activate and start service.");
        return;
    }
    // An empty or unset "_PPLServices" falls back to the default list.
    std::u16string protectedList = GetPropertyValue(u"_PPLServices");
    if (protectedList.empty())
        protectedList = kDefaultPplServices;
    // Names are wrapped in "$", so only a whole entry matches: a service "JxScan" finds
    // "$JxScan$", while "Scan" searches "$Scan$" and matches nothing. The protected route also
    // needs VersionNT of at least 1000.
    const bool isProtected =
        GetConditionResult(u"[VersionNT]>=1000") &&
        jxtext::FindNoCase(protectedList, u"$" + row.name + u"$") != std::u16string::npos;
    if (isProtected)
        RegisterServiceAsPPL(row, path, startType);
    else
        EnableServiceWithStartType(row, startType);
    // The start is tried after either route, whatever that route returned.
    StartTolvaneService(row);
}

void JxData::RegisterServiceAsPPL(const JxService& row, const std::u16string& path, DWORD startType) {
    const std::u16string context = Context(u"RegisterServiceAsPPL");
    JxLog* log = GetLog();
    log->Log(LOG_BEGIN, kModule, context.c_str(), u"Register service as PPL: %s", row.name.c_str());
    // The program sets its own start type; the delayed flag stays as it is.
    const int32_t result = ExecAppWait(path, u"/pplreg:" + jxtext::ToText(static_cast<int>(startType)), false,
                                       true, true, false, kExecNoTimeLimit);
    // A result of 0 means success; any other exit code is logged as the error.
    if (result == 0)
        log->Log(LOG_END, kModule, context.c_str(), u"OK.");
    else
        log->Log(LOG_END, kModule, context.c_str(), u"Failed with error: %d", result);
}

void JxData::EnableServiceWithStartType(const JxService& row, DWORD startType) {
    const std::u16string context = Context(u"EnableServiceWithStartType");
    JxLog* log = GetLog();
    ServiceController service;
    // Open failing ends the method, so neither the start type nor the delayed flag changes.
    if (!service.Open(row.name.c_str(), nullptr, SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS)) {
        log->Log(LP_ERROR, kModule, context.c_str(), u"(Systen) Failed to open service: %s",
                 row.name.c_str());
        return;
    }
    // A protected service refuses the change unless the setup holds a connection to the driver.
    if (!SetStartTypeThroughDriver(service, row.name, startType, log, context.c_str())) {
        service.Close();
        return;
    }
    // Any start type other than "delayed", ignoring case, clears the delayed flag.
    const bool delayed = jxtext::EqualsNoCase(row.starttype, u"delayed");
    const bool result = service.SetDelayedAutoStart(delayed);
    log->Log(LP_INFO, kModule, context.c_str(), u"Set Service %s as delayed: %s - Returned: %s",
             row.name.c_str(), delayed ? u"true" : u"false", result ? u"true" : u"false");
    service.Close();
}

void JxData::StartTolvaneService(const JxService& row) {
    const std::u16string context = Context(u"StartTolvaneService");
    JxLog* log = GetLog();
    // Only a row whose start field is "true" is started.
    if (!IsTrueText(row.start)) {
        log->Log(LP_INFO, kModule, context.c_str(), u"(Configuration) Do not start service: %s",
                 row.name.c_str());
        return;
    }
    ServiceController service;
    if (!service.Open(row.name.c_str(), nullptr, SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS)) {
        log->Log(LP_ERROR, kModule, context.c_str(), u"Failed to open service %s with error: %d",
                 row.name.c_str(), GetLastError());
        return;
    }
    // A running service is only logged, not restarted.
    if (service.IsInState(SERVICE_RUNNING)) {
        log->Log(LP_INFO, kModule, context.c_str(), u"(System) Service is already running: %s",
                 row.name.c_str());
    } else {
        // Cleared first, so the error read after a failed Start belongs to that call.
        SetLastError(ERROR_SUCCESS);
        log->Log(LP_INFO, kModule, context.c_str(), u"Start service: %s", row.name.c_str());
        if (service.Start(false, 30, 1000)) {
            bool running = service.IsInState(SERVICE_RUNNING);
            // Polls until running or the pause count runs out.
            for (DWORD pause = 0; !running && pause < kStartWaitPauses; ++pause) {
                PauseServiceWait(kStartWaitPauseMs);
                running = service.IsInState(SERVICE_RUNNING);
            }
            if (running)
                log->Log(LP_INFO, kModule, context.c_str(), u"Service started: %s", row.name.c_str());
            else
                log->Log(LP_WARNING, kModule, context.c_str(),
                         u"(Timeout) Failed to start service %s with error %d", row.name.c_str(),
                         ERROR_SERVICE_REQUEST_TIMEOUT);
        } else {
            const DWORD error = GetLastError();
            log->Log(LP_WARNING, kModule, context.c_str(),
                     u"(System) Failed to start service %s with error %d", row.name.c_str(), error);
        }
    }
    service.Close();
}

void JxData::ExecuteCustomStartupActions() {
    const std::u16string context = Context(u"ExecuteCustomStartupActions");
    JxLog* log = GetLog();
    log->Log(LP_INFO, kModule, context.c_str(), u"Execute StartupActions");
    // Runs the startup actions in the order m_PropertyActions holds them. The log shows the
    // expanded argument, while ExecuteAddOn receives row.argument as stored.
    for (const JxSequenceEntry& row : m_PropertyActions) {
        if (!IsTrueText(row.startupaction))
            continue;
        log->Log(LP_INFO, kModule, context.c_str(), u"Executing StartupAction %s, %s, %s",
                 row.modulename.c_str(), row.functionname.c_str(), ExpandProperties(row.argument).c_str());
        ExecuteAddOn(row.modulename, row.functionname, row.argument);
    }
}

void JxData::DeleteServiceStates() {
    // Deletes "ServiceStates" under HKEY_CLASSES_ROOT\JxSetup.
    CReg::DeleteKeyFromRegistry(HKEY_CLASSES_ROOT, u"JxSetup", u"ServiceStates", 0);
}

} // namespace JxSetup::Data
