// The bounds of every loop and wait that a driver's answers drive, in one place. A driver that
// answers every call (so that no device time-out ever fires) can still keep a request going only
// this many rounds and this long; a call it leaves pending is waited for only this long, whether or
// not a device time-out stands behind it.
#pragma once

#include <functional>
#include <mutex>
#include <utility>

#include <windows.h>

// A setting that any thread reads while another may set it: each reader gets a copy taken under
// the setting's own lock.
template <typename T> class CGuardedSetting {
public:
    void Set(T value) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_value = std::move(value);
    }
    T Get() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_value;
    }

private:
    mutable std::mutex m_lock;
    T m_value{};
};

class CDriverBounds {
public:
    // Attempts of one value request: each ERROR_MORE_DATA chunk and each grown buffer is one. A driver
    // that sends whole chunks fills the largest gathered answer in about 25.
    static constexpr DWORD kRequestRounds = 32;
    // One value request, all its attempts together.
    static constexpr DWORD kRequestDeadlineMs = 60000;
    // One call the driver answered "pending".
    static constexpr DWORD kPendingWaitMs = 30000;
    // The trust request's pause between two tries; it tries at most once per pause of its time-out.
    static constexpr DWORD kTrustPauseMs = 100;

    // Milliseconds on a steady clock (the tick count unless a test gives its own).
    static ULONGLONG Now();
    // Waits up to `milliseconds` for the event of a pending call, as WaitForSingleObject answers.
    static DWORD WaitForCall(HANDLE event, DWORD milliseconds);

    // Tests give their own clock and wait (null: the real ones again). Any thread may read them while
    // a test sets them.
    static void SetClockForTesting(std::function<ULONGLONG()> clock);
    static void SetCallWaitForTesting(std::function<DWORD(HANDLE, DWORD)> wait);
};
