// Registration of the definition's services: each service program registers itself when run with
// its row's argument; the service's registry configuration is repaired afterwards.
#include "jxactions/JxServiceControl.h"
#include "jxbase/reg.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"
#include "jxsetupdata/JxFile.h"

namespace JxSetup::Data {

namespace {

// Log context shared by SelfRegService and its helpers.
constexpr const WCHAR* kRegContext = u"JxSetup::Data::JxData::SelfRegService";
constexpr const WCHAR* kFixContext = u"JxSetup::Data::JxData::FixServiceConfiguration";
// Applies unless the _NoServiceTimeout property is "true", in which case registration waits
// without limit.
constexpr DWORD kRegistrationTimeLimit = 600; // seconds

// Only "true", in any letter case, counts; "1", "yes" or an empty string count as false.
bool _svc_IsTrue(const std::u16string& text) {
    return jxtext::EqualsNoCase(text, u"true");
}

} // namespace

// The display name comes from the property "Service_<name>" and falls back to the raw name when
// that property is empty. It is stored in _FailedServiceName before MSG_ERR_INSTALLSERVICE is
// expanded, so a reference to that property inside the message resolves to this service.
JxErrorInfo JxData::_svc_ServiceFailure(const std::u16string& serviceName, const std::u16string& featureName,
                                        const std::u16string& actionName) {
    std::u16string displayName = GetPropertyValue(u"Service_" + serviceName);
    if (displayName.empty())
        displayName = serviceName;
    SetProperty(u"_FailedServiceName", displayName, 1);
    JxErrorInfo error;
    error.m_Title = ExpandProperties(u"[PRODUCTNAME]");
    error.m_Message = ExpandProperties(u"[MSG_ERR_INSTALLSERVICE]");
    error.m_ActionName = actionName;
    error.m_FeatureName = featureName;
    return error;
}

// AbortOnRegSvcFail decides between failing the run and only warning. In the warning case each
// later failing row overwrites m_Warning, so the last failure is the one kept.
void JxData::_svc_ReportRegistrationFailure(const JxService& row, const JxSequenceAction& action) {
    const JxErrorInfo error = _svc_ServiceFailure(ExpandProperties(row.name), row.featurename, action.m_Name);
    if (_svc_IsTrue(ExpandProperties(u"[AbortOnRegSvcFail]"))) {
        m_SequenceData.m_bFailure = true;
        m_SequenceData.m_Error = error;
    } else {
        m_SequenceData.m_bWarning = true;
        m_SequenceData.m_Warning = error;
    }
}

void JxData::SelfRegService(const JxSequenceAction& action) {
    CJxDataLock lock(*this);
    JxLog* log = GetLog();
    log->Log(LOG_BEGIN, u"lib", kRegContext, u"");
    // The failure flag is checked for each row, so a failure already set when this method begins
    // skips every row.
    for (JxService& row : m_InstallServices) {
        // After a registration that failed the run, no further service is touched.
        if (m_SequenceData.m_bFailure)
            continue;
        // Reset before any check, so a row skipped below never keeps a mark from an earlier run.
        row.m_RegisteredInThisRun = false;
        JxFeature feature;
        GetFeature(feature, row.featurename);
        const JxComponent component = GetComponentOfFeature(row.componentid, feature);
        if (_svc_IsTrue(component.extractaswpk)) {
            log->Log(LP_INFO, u"lib", kRegContext, u"Skip action of component: %s", component.id.c_str());
            continue;
        }
        if (!IsComponentToBeProcessed(component, feature, action,
                                      JxActivationPermissions{row.enablefeature, row.disablefeature}))
            continue;
        const JxFile* file = nullptr;
        // The first file matching component, feature and file name (all case-insensitive) is used.
        // A row with no such file is skipped without a log entry.
        for (const JxFile& candidate : m_Files) {
            if (jxtext::EqualsNoCase(candidate.componentid, component.id) &&
                jxtext::EqualsNoCase(candidate.featurename, row.featurename) &&
                jxtext::EqualsNoCase(candidate.name, row.file)) {
                file = &candidate;
                break;
            }
        }
        if (!file)
            continue;
        const std::u16string path =
            JxFile::CombinePath(ExpandProperties(component.destinationdir), ExpandProperties(file->name));
        const std::u16string argument = ExpandProperties(row.argument);
        const std::u16string name = ExpandProperties(row.name);
        if (!JxFile::FileExists(path)) {
            log->Log(LP_INFO, u"lib", kRegContext, u"File %s not found on target.", path.c_str());
            continue;
        }
        log->Log(LP_INFO, u"lib", kRegContext, u"Registering service using file %s.", path.c_str());
        const DWORD timeLimit =
            _svc_IsTrue(ExpandProperties(u"[_NoServiceTimeout]")) ? kExecNoTimeLimit : kRegistrationTimeLimit;
        // A negative result: the program could not be started, or crashed, or did not end in time.
        // Any other result but 0 is the program's own report that it did not register the service.
        _undo_NoteService(name);
        const int32_t result = ExecAppWait(path, argument, false, true, true, false, timeLimit);
        const bool started = result >= 0;
        // Exit code 3 reports a failure but still counts as started, so the configuration is
        // fixed. Exit code -1 reports a failure, skips the repair and skips
        // DisableServiceAfterReg.
        if (result != 0) {
            _svc_ReportRegistrationFailure(row, action);
            log->Log(LP_ERROR, u"lib", kRegContext, u"Registration of service %s failed with exit code %d.",
                     name.c_str(), result);
        }
        if (started) {
            FixServiceConfiguration(name, path);
        } else {
            // The service may not exist at all: a repair would only leave a stray key behind.
            log->Log(LP_ERROR, u"lib", kRegContext,
                     u"Registration of service %s failed; its configuration is not fixed.", name.c_str());
        }
        // The mark is set even when registration failed; it depends only on deleteserviceonupdate
        // not being "true".
        if (!_svc_IsTrue(row.deleteserviceonupdate)) {
            log->Log(LP_INFO, u"lib", kRegContext, u"Scheduling service %s for registration check.",
                     name.c_str());
            row.m_RegisteredInThisRun = true;
        }
        // A service is disabled only if its program ran and the service now exists.
        if (started && _svc_IsTrue(ExpandProperties(u"[DisableServiceAfterReg]")) &&
            ServiceController::IsRegistered(name.c_str(), nullptr)) {
            if (DisableService(name, nullptr))
                log->Log(LP_INFO, u"lib", kRegContext, u"Disabled service %s.", name.c_str());
            else
                log->Log(LP_WARNING, u"lib", kRegContext, u"Failed to disable service %s.", name.c_str());
        }
    }
    log->Log(LOG_END, u"lib", kRegContext, u"");
}

// Works on the service key directly. It removes a pending DeleteFlag and rewrites ImagePath unless
// the property "<name>SkipFixImagePath" is "true" (e.g. "MySvcSkipFixImagePath" for MySvc).
void JxData::FixServiceConfiguration(const std::u16string& serviceName, const std::u16string& path) {
    JxLog* log = GetLog();
    log->Log(LOG_BEGIN, u"lib", kFixContext, u"%s - %s", serviceName.c_str(), path.c_str());
    SetLastError(ERROR_SUCCESS);
    const std::u16string keyPath = u"SYSTEM\\CurrentControlSet\\Services\\" + serviceName;
    HKEY key = nullptr;
    // Opened for both reading and writing: the DeleteFlag check reads from the key, and the
    // repairs write to it.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS) {
        // Only a service that exists is repaired; writing its values would make a bogus service key.
        log->Log(LP_WARNING, u"lib", kFixContext, u"Service %s is not registered; nothing to fix.",
                 serviceName.c_str());
        log->Log(LOG_END, u"lib", kFixContext, u"");
        return;
    }
    // With null buffers the query only tests whether the value exists; its data is never read.
    if (RegQueryValueExW(key, u"DeleteFlag", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
        log->Log(LP_WARNING, u"lib", kFixContext, u"Removing DeleteFlag of service %s", serviceName.c_str());
        const LONG removed = RegDeleteValueW(key, u"DeleteFlag");
        if (removed == ERROR_SUCCESS)
            log->Log(LP_INFO, u"lib", kFixContext, u"DeleteFlag of service %s removed.", serviceName.c_str());
        else
            log->Log(LP_INFO, u"lib", kFixContext,
                     u"Failed to remove DeleteFlag of service %s with error %d.", serviceName.c_str(),
                     removed);
    }
    // The key is closed on this early return as well as on the normal path.
    if (_svc_IsTrue(GetPropertyValue(serviceName + u"SkipFixImagePath"))) {
        RegCloseKey(key);
        log->Log(LOG_END, u"lib", kFixContext, u"Skip fix ImagePath for service %s", serviceName.c_str());
        return;
    }
    log->Log(LP_WARNING, u"lib", kFixContext, u"Set ImagePath of service %s: %s", serviceName.c_str(),
             path.c_str());
    // The image path is the program alone, quoted: the arguments it registered with are dropped.
    std::u16string imagePath = u"\"" + path + u"\"";
    // The property "<name>ImagePath" replaces the path and is wrapped in quotes too, so its value
    // must not carry its own quotes.
    const std::u16string alternative = GetPropertyValue(serviceName + u"ImagePath");
    if (!alternative.empty()) {
        log->Log(LP_INFO, u"lib", kFixContext, u"Alternative ImagePath defined for service %s: %s",
                 serviceName.c_str(), alternative.c_str());
        imagePath = u"\"" + alternative + u"\"";
    }
    // REG_EXPAND_SZ lets environment references in an alternative path expand. The size counts the
    // terminator in bytes: a 17-character quoted path gives (17 + 1) * 2 = 36.
    const LONG written =
        RegSetValueExW(key, u"ImagePath", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(imagePath.c_str()),
                       static_cast<DWORD>((imagePath.size() + 1) * sizeof(WCHAR)));
    // The key is closed before the result is logged.
    RegCloseKey(key);
    if (written == ERROR_SUCCESS)
        log->Log(LP_INFO, u"lib", kFixContext, u"ImagePath of service %s set: %s", serviceName.c_str(),
                 imagePath.c_str());
    else
        log->Log(LP_WARNING, u"lib", kFixContext, u"Failed to set ImagePath of service %s: with error %d",
                 serviceName.c_str(), written);
    log->Log(LOG_END, u"lib", kFixContext, u"");
}

} // namespace JxSetup::Data
