// The clock of the transfer bounds, with a seam so that no test of a deadline waits for real time.
#include <mutex>

#include "jxweb/TransferPolicy.h"

namespace {

std::mutex& _clock_Lock() {
    static std::mutex lock;
    return lock;
}

std::function<ULONGLONG()>& _clock_Test() {
    static std::function<ULONGLONG()> clock;
    return clock;
}

} // namespace

ULONGLONG TransferNow() {
    std::function<ULONGLONG()> clock;
    {
        std::lock_guard<std::mutex> hold(_clock_Lock());
        clock = _clock_Test();
    }
    return clock ? clock() : GetTickCount64();
}

void SetTransferClockForTesting(std::function<ULONGLONG()> clock) {
    std::lock_guard<std::mutex> hold(_clock_Lock());
    _clock_Test() = std::move(clock);
}
