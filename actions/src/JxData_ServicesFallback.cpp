// After a shutdown that failed: the services get their configured start types back, first in the
// registry, then through the Service Control Manager, which also starts them; the stored start
// types are forgotten. Also the minidumps of the service processes that the shutdown asks for.
#include "jxactions/JxServiceControl.h"
#include "jxbase/reg.h"
#include "jxbase/win32errortext.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"
#include "jxsetupdata/JxFile.h"
#include "jxvfs/VirtualFS.h"

namespace JxSetup::Data {

namespace {

// Module tag passed to every Log call in this file.
constexpr const WCHAR* kModule = u"lib";
constexpr const WCHAR* kServicesKey = u"SYSTEM\\CurrentControlSet\\Services\\";

// Builds the log context from the method name, e.g. Context(u"CanRevertServiceState") gives
// "JxSetup::Data::JxData::CanRevertServiceState".
std::u16string Context(const WCHAR* operation) {
    return std::u16string(u"JxSetup::Data::JxData::") + operation;
}

// "QrvWCtl" stays as it is when the user's setting "CancelUpdate" is above 1.
bool IsSkippedByUserSetting(JxData& data, const std::u16string& serviceName, const std::u16string& context) {
    // The skip applies only when the name matches case-insensitively and the registry value, read
    // with default 0, is above 1: a value of 2 skips the service, while 1 or a missing value does
    // not.
    if (!jxtext::EqualsNoCase(serviceName, u"QrvWCtl") ||
        CReg::GetIntFromRegistry(HKEY_LOCAL_MACHINE, u"Software\\Tolvane\\JxSetupEngine", u"CancelUpdate", 0,
                                 0) <= 1)
        return false;
    data.GetLog()->Log(LP_WARNING, kModule, context.c_str(), u"Skipped by user setting!");
    return true;
}

} // namespace

// Builds one command-line settings string for all service processes and always returns true. When
// VersionNT64 is empty, the dumps are made in-process. Otherwise the 64-bit helper is prepared
// from the virtual file system and run. Without m_Vfs or a prepared helper, no dump is made, and
// the helper's exit code is ignored.
bool JxData::ShutdownCreateDumps(const std::u16string& prefix, const std::u16string& level) {
    const std::u16string context = Context(u"ShutdownCreateDumps");
    GetLog()->Log(LOG_BEGIN, kModule, context.c_str(), u"");
    // The lock is held until return, so m_InstallServices cannot change while the name list is
    // built.
    CJxDataLock lock(*this);
    const std::u16string folder =
        JxFile::CombinePath(ExpandProperties(u"[CommonAppDataFolder]"), u"Tolvane\\Setups\\Logs");
    std::u16string names;
    // Joins every row's file with commas, e.g. rows a.exe and b.exe give "a.exe,b.exe"; duplicates
    // stay in the list.
    for (const JxService& row : m_InstallServices)
        names += (names.empty() ? u"" : u",") + row.file;
    const std::u16string settings = u"/destination=\"" + folder + u"\" /fileprefix=\"" + prefix +
                                    u"\" /dumplevel=\"" + level + u"\" /processname=\"" + names + u"\"";
    if (ExpandProperties(u"[VersionNT64]").empty()) {
        _shutdown_DumpInProcess(settings);
    } else if (m_Vfs) {
        if (VFS_PREPARED_FILE* helper =
                m_Vfs->PrepareForExecution(u"$SETUP\\JxSetupHlp64.exe", nullptr, true))
            ExecAppWait(u"", u"\"" + helper->diskPath + u"\" " + settings, false, true, true, false,
                        kExecNoTimeLimit);
    }
    GetLog()->Log(LOG_END, kModule, context.c_str(), u"");
    return true;
}

// A recorded value of 0 counts as "nothing recorded", so the start type from the definition is
// used instead.
DWORD JxData::_fallback_StartType(const std::u16string& serviceName) {
    // The start type the service had before this run: a failed run changes no user's choice.
    const DWORD before = _svcrec_StartTypeBefore(serviceName);
    return before != 0 ? before : GetConfiguredStartTypeByName(serviceName);
}

// Logs a fixed line and then the Win32 text for the given code; the caller must read GetLastError
// before any other call can overwrite it.
void JxData::_fallback_LogStartFailure(const std::u16string& context, DWORD error) {
    GetLog()->Log(LP_ERROR, kModule, context.c_str(), u"Can't start service.");
    GetLog()->Log(LP_ERROR, kModule, context.c_str(), u"%s",
                  CWin32ErrorText(error, CWin32ErrorText::PrefixCode).c_str());
}

// Two full passes over the same merged order: every service gets its registry start type before
// the Service Control Manager reconfigures or starts any of them.
void JxData::FallBackReactivateServices() {
    CJxDataLock lock(*this);
    const std::u16string context = Context(u"FallBackReactivateServices");
    GetLog()->Log(LOG_BEGIN, kModule, context.c_str(), u"");
    // Unlike the shutdown, the order is taken as written, unresolved references too: names that
    // no row declares drop out of the merged order.
    const std::u16string order = GetPropertyValue(u"_ShutdownOrder");
    const std::vector<std::u16string> merged =
        GetMergedShutdownOrder(order.empty() ? std::vector<std::u16string>() : jxtext::Split(order, u','));
    // Services whose row is missing or whose component was extracted as WPK are left alone in both
    // passes.
    for (const std::u16string& name : merged)
        if (CanRevertServiceState(name))
            FallBackActivateServiceByReg(name);
    for (const std::u16string& name : merged)
        if (CanRevertServiceState(name))
            FallBackActivateServiceByServiceController(name);
    // Both ServiceStates keys are deleted whatever the passes achieved, so the recorded start
    // types are gone afterwards.
    const std::u16string productKey = u"JxSetup\\" + std::u16string(GetProductId());
    CReg::DeleteKeyFromRegistry(HKEY_CLASSES_ROOT, productKey.c_str(), u"ServiceStates", 0);
    CReg::DeleteKeyFromRegistry(HKEY_CLASSES_ROOT, u"JxSetup", u"ServiceStates", 0);
    GetLog()->Log(LOG_END, kModule, context.c_str(), u"");
}

// Only the first row whose name matches case-insensitively decides. A name with no row gives
// false, and so does a row whose component was extracted as WPK.
bool JxData::CanRevertServiceState(const std::u16string& serviceName) {
    CJxDataLock lock(*this);
    const std::u16string context = Context(u"CanRevertServiceState");
    GetLog()->Log(LOG_BEGIN, kModule, context.c_str(), u"%s", serviceName.c_str());
    bool result = false;
    for (const JxService& row : m_InstallServices) {
        if (jxtext::EqualsNoCase(row.name, serviceName)) {
            result = !IsServiceComponentExtractedAsWpk(*this, row);
            break;
        }
    }
    GetLog()->Log(LOG_END, kModule, context.c_str(), u"%s", result ? u"true" : u"false");
    return result;
}

void JxData::FallBackActivateServiceByReg(const std::u16string& serviceName) {
    CJxDataLock lock(*this);
    const std::u16string context = Context(u"FallBackActivateServiceByReg");
    JxLog* log = GetLog();
    log->Log(LOG_BEGIN, kModule, context.c_str(), u"%s", serviceName.c_str());
    // The start type is resolved before the skip check, so it is looked up even for a skipped
    // service.
    const DWORD startType = _fallback_StartType(serviceName);
    if (IsSkippedByUserSetting(*this, serviceName, context))
        return;
    const std::u16string key = kServicesKey + serviceName;
    // Start is written only where the service key has an ImagePath value, so a name without a
    // registered service gets no Start value.
    if (CReg::ValueExists(HKEY_LOCAL_MACHINE, key.c_str(), u"ImagePath", 0)) {
        log->Log(HP_INFO, kModule, context.c_str(), u"Changing starttype");
        CReg::PutIntToRegistry(HKEY_LOCAL_MACHINE, key.c_str(), u"Start", startType, 0);
        log->Log(HP_INFO, kModule, context.c_str(), u"Starttype changed to new value (%d)", startType);
    }
    log->Log(LOG_END, kModule, context.c_str(), u"");
}

void JxData::FallBackActivateServiceByServiceController(const std::u16string& serviceName) {
    CJxDataLock lock(*this);
    const std::u16string context = Context(u"FallBackActivateServiceByServiceController");
    JxLog* log = GetLog();
    log->Log(LOG_BEGIN, kModule, context.c_str(), u"%s", serviceName.c_str());
    const DWORD startType = _fallback_StartType(serviceName);
    if (IsSkippedByUserSetting(*this, serviceName, context))
        return;
    ServiceController service;
    // A service that cannot be opened is passed over silently: only the end of the method is
    // logged.
    if (service.Open(serviceName.c_str(), nullptr, SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS)) {
        log->Log(HP_INFO, kModule, context.c_str(), u"Service is registered.");
        // The service is started only after its start type is set.
        if (SetStartTypeIfDifferent(service, startType)) {
            log->Log(HP_INFO, kModule, context.c_str(), u"Service enabled using starttype %d", startType);
            if (service.Start(false, 30, 1000))
                log->Log(HP_INFO, kModule, context.c_str(), u"Service started.");
            else
                _fallback_LogStartFailure(context, GetLastError());
        } else {
            log->Log(LP_ERROR, kModule, context.c_str(), u"Can't set starttype of service");
        }
        // The handle is closed on both the success and the failure path.
        service.Close();
    }
    log->Log(LOG_END, kModule, context.c_str(), u"");
}

} // namespace JxSetup::Data
