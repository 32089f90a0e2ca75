// A bound of real time on a call that must end by itself: reached only when the call hangs. It is
// wide, so that a loaded machine (many sanitized test processes on two cores) never reaches it with
// a call that does end; a passing call costs only the time it takes.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace bagtest {

constexpr auto kHangBound = std::chrono::seconds(120);

// Runs `work` on a thread of its own; false when it has not ended within the bound. The thread is
// joined in any case, once `release` has ended what it waits for.
inline bool EndsAtOnce(const std::function<void()>& work, const std::function<void()>& release) {
    std::promise<void> ended;
    std::future<void> done = ended.get_future();
    std::thread worker([&] {
        work();
        ended.set_value();
    });
    const bool atOnce = done.wait_for(kHangBound) == std::future_status::ready;
    if (!atOnce)
        release();
    worker.join();
    return atOnce;
}

} // namespace bagtest
