// ServiceController: starting, stopping, deleting and the run state.
#include "jxbase/ServiceController.h"
#include "jxbase/growingbuffer.h"
#include "jxbase/trace.h"
#include "jxbase/win32errortext.h"
#include "ServiceControllerSeams.h"

using jxbase_svc::HandleBits;

namespace {
// Error-text options shared by the traces in this file.
constexpr DWORD kCodeAndTabs = CWin32ErrorText::PrefixCode | CWin32ErrorText::KeepTabs;
} // namespace

// Asks for the service to start. It then polls up to waitCount times, sleeping waitMilliseconds
// after each failed check. m_stopOnClose is set only once the running state is seen.
bool ServiceController::Start(bool stopOnClose, int waitCount, DWORD waitMilliseconds,
                              const std::vector<std::u16string>* arguments) {
    JX_QRV_TRACE(0, u"ServiceController::Start", u"-> serviceName='%s'(0x%X), machineName='%s'(0x%X)\n",
                 m_serviceName.c_str(), HandleBits(m_service), m_machineName.c_str(), HandleBits(m_manager));
    if (!_svc_HasAccess(SERVICE_START | SERVICE_INTERROGATE))
        return false;
    BOOL started = FALSE;
    if (arguments) {
        // The service name goes first in the argument list, ahead of the caller's arguments.
        std::vector<LPCWSTR> texts{m_serviceName.c_str()};
        for (const std::u16string& argument : *arguments)
            texts.push_back(argument.c_str());
        started = StartServiceW(m_service, static_cast<DWORD>(texts.size()), texts.data());
    } else {
        started = StartServiceW(m_service, 0, nullptr);
    }
    // A service that is still there from before (running, or still stopping) answers "already
    // running"; whether it runs is seen below.
    const DWORD startError = started ? ERROR_SUCCESS : GetLastError();
    if (!started && startError != ERROR_SERVICE_ALREADY_RUNNING) {
        JX_QRV_TRACE(0, u"ServiceController::Start", u"<- start failed %ls\n",
                     CWin32ErrorText(kCodeAndTabs).c_str());
        return false;
    }
    // With no wait, the method returns right after the request and m_stopOnClose keeps its old
    // value.
    if (waitCount == 0)
        return true;
    bool running = false;
    for (int attempt = 0; attempt < waitCount; ++attempt) {
        SERVICE_STATUS status = {};
        // The interrogation only refreshes the state. Its failure is traced, and the state check
        // still follows.
        if (!ControlService(m_service, SERVICE_CONTROL_INTERROGATE, &status))
            JX_QRV_TRACE(0, u"ServiceController::Start", u"<- control failed %ls\n",
                         CWin32ErrorText(kCodeAndTabs).c_str());
        if (IsInState(SERVICE_RUNNING)) {
            running = true;
            break;
        }
        // The sleep also follows the last check, so waitCount 10 with 500 ms can take about 5
        // seconds before the method gives up.
        jxbase_svc::SleepHook()(waitMilliseconds);
    }
    if (!running) {
        // The calls of the wait leave no error of their own: the caller learns why.
        SetLastError(startError != ERROR_SUCCESS ? startError : ERROR_SERVICE_REQUEST_TIMEOUT);
        JX_QRV_TRACE(0, u"ServiceController::Start", u"<- not running %ls\n",
                     CWin32ErrorText(kCodeAndTabs).c_str());
        return false;
    }
    m_stopOnClose = stopOnClose;
    JX_QRV_TRACE(0, u"ServiceController::Start", u"<- ok\n");
    return true;
}

// Sends the stop request only and does not wait for the stopped state. The bool argument is not
// used.
bool ServiceController::Stop(bool) {
    JX_QRV_TRACE(0, u"ServiceController::Stop", u"-> serviceName='%s'(0x%X), machineName='%s'(0x%X)\n",
                 m_serviceName.c_str(), HandleBits(m_service), m_machineName.c_str(), HandleBits(m_manager));
    if (!_svc_HasAccess(SERVICE_STOP))
        return false;
    SERVICE_STATUS status = {};
    if (!ControlService(m_service, SERVICE_CONTROL_STOP, &status)) {
        JX_QRV_TRACE(0, u"ServiceController::Stop", u"<- failed %ls\n",
                     CWin32ErrorText(kCodeAndTabs).c_str());
        // A service that is stopped already needs no stop.
        if (!IsInState(SERVICE_STOPPED))
            return false;
    }
    JX_QRV_TRACE(0, u"ServiceController::Stop", u"<- ok\n");
    return true;
}

// Needs DELETE access. It returns whether DeleteService succeeded and closes the controller either
// way.
bool ServiceController::Delete() {
    if (!_svc_HasAccess(DELETE))
        return false;
    // Set even when the deletion fails: the Close below stops the service in either case.
    m_stopOnClose = true;
    const bool deleted = DeleteService(m_service) != FALSE;
    if (!deleted)
        JX_QRV_TRACE(0, u"ServiceController::Delete", u"DeleteService failed with %ls\n",
                     CWin32ErrorText(kCodeAndTabs).c_str());
    Close();
    return deleted;
}

// The result holds a SERVICE_STATUS_PROCESS.
bool ServiceController::QueryServiceStatus(std::vector<BYTE>& buffer) {
    if (!m_service)
        return false;
    // The caller's buffer changes only when the query succeeds.
    std::vector<BYTE> answer;
    const DWORD error =
        jxbase::FillGrowingBuffer(answer, [&](BYTE* bytes, DWORD capacity, DWORD& needed) -> DWORD {
            return QueryServiceStatusEx(m_service, SC_STATUS_PROCESS_INFO, bytes, capacity, &needed)
                       ? ERROR_SUCCESS
                       : GetLastError();
        });
    if (error != ERROR_SUCCESS) {
        JX_QRV_TRACE(0, u"ServiceController::QueryServiceStatus", u"QueryServiceStatusEx failed with %ls\n",
                     CWin32ErrorText(error, kCodeAndTabs).c_str());
        return false;
    }
    buffer.swap(answer);
    return true;
}

// False also stands for missing access or a failed query, so false does not show that the service
// is in another state.
bool ServiceController::IsInState(DWORD state) {
    JX_QRV_TRACE(0, u"ServiceController::IsInState",
                 u"-> %d serviceName='%s'(0x%X), machineName='%s'(0x%X)\n", state, m_serviceName.c_str(),
                 HandleBits(m_service), m_machineName.c_str(), HandleBits(m_manager));
    if (!_svc_HasAccess(SERVICE_QUERY_STATUS))
        return false;
    std::vector<BYTE> buffer;
    if (!QueryServiceStatus(buffer)) {
        JX_QRV_TRACE(0, u"ServiceController::IsInState", u"<- failed %ls\n",
                     CWin32ErrorText(kCodeAndTabs).c_str());
        return false;
    }
    const auto* status = reinterpret_cast<const SERVICE_STATUS_PROCESS*>(buffer.data());
    JX_QRV_TRACE(0, u"ServiceController::IsInState", u"status=%d\n", status->dwCurrentState);
    return status->dwCurrentState == state;
}
