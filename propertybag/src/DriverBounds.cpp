// The clock and the wait behind the bounds of the driver client's loops.
#include "jxpropertybag/DriverBounds.h"

namespace {
CGuardedSetting<std::function<ULONGLONG()>> g_Clock;             // empty: the tick count
CGuardedSetting<std::function<DWORD(HANDLE, DWORD)>> g_CallWait; // empty: WaitForSingleObject
} // namespace

ULONGLONG CDriverBounds::Now() {
    const std::function<ULONGLONG()> clock = g_Clock.Get();
    return clock ? clock() : GetTickCount64();
}

DWORD CDriverBounds::WaitForCall(HANDLE event, DWORD milliseconds) {
    const std::function<DWORD(HANDLE, DWORD)> wait = g_CallWait.Get();
    return wait ? wait(event, milliseconds) : WaitForSingleObject(event, milliseconds);
}

void CDriverBounds::SetClockForTesting(std::function<ULONGLONG()> clock) {
    g_Clock.Set(std::move(clock));
}

void CDriverBounds::SetCallWaitForTesting(std::function<DWORD(HANDLE, DWORD)> wait) {
    g_CallWait.Set(std::move(wait));
}
