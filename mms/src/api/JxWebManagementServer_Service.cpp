// Start and stop of the management-server service.
#include "MmsLogBracket.h"
#include "jxbase/ServiceController.h"
#include "jxmms/JxWebManagementServer.h"

namespace JxSetup::Data {
namespace {

// Pauses of 500 ms while the service changes its state (about a minute).
constexpr int kStateWaits = 119;
// 119 pauses of 500 ms make 59.5 s, with one more test after the last pause.
constexpr DWORD kStatePause = 500;

} // namespace

bool JxWebManagementServer::_mms_AwaitServiceState(const std::function<bool()>& reached) {
    // The state is tested before each pause, so a state already reached costs no pause; reached is
    // called at most 120 times.
    for (int wait = 0; wait < kStateWaits && !reached(); ++wait)
        _mms_Sleep(kStatePause);
    return reached();
}

bool JxWebManagementServer::StartJxMmsService() {
    CMmsBracket op(m_Owner.GetLog(), u"JxSetup::Data::JxWebManagementServer::StartJxMmsService");
    // An already running service is left as it is, its start type included.
    if (m_Owner.IsServiceInState(SERVICE_RUNNING, m_ServiceName, nullptr)) {
        op.Log(LP_INFO, u"MMS is already running");
        return op.Result(true);
    }
    if (!ServiceController::IsRegistered(m_ServiceName.c_str(), nullptr)) {
        op.Log(LP_WARNING, u"MMS is not registered");
        return op.Result(false);
    }
    // The start type is set to automatic before the start, which also undoes the disabled start
    // type that StopJxMmsService leaves behind.
    if (!m_Owner.ConfigureServiceStartType(m_ServiceName, nullptr, SERVICE_AUTO_START)) {
        op.Log(LP_WARNING, u"Failed to enable mms");
        return op.Result(false);
    }
    ServiceController service;
    if (!service.Open(m_ServiceName.c_str(), nullptr, 0xF003F, 0x94) || !service.Start(false, 30, 1000)) {
        op.Log(LP_WARNING, u"Failed to start mms");
        return op.Result(false);
    }
    // The start request is followed by a wait of up to about a minute until the owner reports the
    // service running; a service still not running then fails the call.
    if (_mms_AwaitServiceState(
            [this] { return m_Owner.IsServiceInState(SERVICE_RUNNING, m_ServiceName, nullptr); }))
        return op.Result(true);
    op.Log(LP_WARNING, u"Failed to start mms");
    return op.Result(false);
}

bool JxWebManagementServer::StopJxMmsService() {
    CMmsBracket op(m_Owner.GetLog(), u"JxSetup::Data::JxWebManagementServer::StopJxMmsService",
                   m_ServiceName);
    ServiceController service;
    // A service that cannot be opened counts as stopped: the result is true.
    if (!service.Open(m_ServiceName.c_str(), nullptr, 0xF003F, 0xF01FF)) {
        op.Log(LP_INFO, u"Can't open service.");
        return op.Result(true);
    }
    op.Log(LP_INFO, u"Opened service.");
    // A service that is not running is left with its start type unchanged.
    if (!service.IsInState(SERVICE_RUNNING)) {
        op.Log(LP_INFO, u"Service is not running");
        return op.Result(true);
    }
    op.Log(LP_INFO, u"Service is running.");
    // Disabled first, so that nothing restarts it while it stops.
    if (!service.ChangeConfig(SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr)) {
        op.Log(LP_ERROR, u"Failed to disable service.");
        return op.Result(false);
    }
    op.Log(LP_INFO, u"Disabled service.");
    // When the stop fails, the service stays disabled and the result is false.
    if (!service.Stop()) {
        op.Log(LP_ERROR, u"Failed to stop service.");
        return op.Result(false);
    }
    // The state is read from the opened service handle here, not through the owner as in
    // StartJxMmsService.
    if (_mms_AwaitServiceState([&service] { return service.IsInState(SERVICE_STOPPED); })) {
        op.Log(LP_INFO, u"Stopped service.");
        return op.Result(true);
    }
    op.Log(LP_ERROR, u"Failed to stop service afte 60 seconds.");
    return op.Result(false);
}

} // namespace JxSetup::Data
