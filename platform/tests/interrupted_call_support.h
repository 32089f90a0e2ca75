// Test support: runs a Windows call of the stand-in while some of its host calls are interrupted,
// and checks that the call ends and took each interruption.
#pragma once

#include <cerrno>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "host_call_faults.h"

namespace jxtest {

struct CInterruption {
    CHostCall call;
    int count;
    int error = EINTR;
    bool anyThread = false; // a thread that the stand-in starts itself makes the call
    const char* on = "";    // only on a descriptor whose host path holds this
    int after = 0;          // so many of those calls pass before the armed ones fail
    bool allTaken = true;   // the call goes through every armed failure
    int stale = 0;          // with an error of 0: the error number the answered call leaves
};

// Runs `call` on a thread of its own whose last host error is a stale EINTR, with `interruptions`
// armed. Fails when the call has not returned within 20 seconds (its thread is then left behind)
// or when an armed interruption was not taken: the call did not go through that host call.
inline void RunInterrupted(const char* what, const std::vector<CInterruption>& interruptions,
                           std::function<void()> call) {
    SCOPED_TRACE(what);
    auto left = std::make_shared<std::promise<std::vector<int>>>();
    std::future<std::vector<int>> finished = left->get_future();
    std::thread([interruptions, call = std::move(call), left] {
        std::vector<std::unique_ptr<CHostCallFaults>> armed;
        for (const CInterruption& i : interruptions)
            armed.push_back(std::make_unique<CHostCallFaults>(i.call, i.count, i.error, i.anyThread, i.on,
                                                              i.after, i.stale));
        errno = EINTR;
        call();
        std::vector<int> untaken;
        for (const auto& faults : armed)
            untaken.push_back(faults->Left());
        // Disarmed before the caller goes on: a late disarming would take back what its next run arms.
        armed.clear();
        left->set_value(untaken);
    }).detach();
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the call does not end";
    const std::vector<int> untaken = finished.get();
    for (size_t i = 0; i < untaken.size(); ++i)
        if (interruptions[i].allTaken)
            EXPECT_EQ(untaken[i], 0) << "interruption " << i << " was not taken";
}

// How many calls of `call` on descriptors whose host path holds `on` the call makes, uninterrupted.
inline int CountHostCalls(CHostCall kind, const char* on, const std::function<void()>& call) {
    constexpr int kMany = 1 << 20;
    CHostCallFaults counting(kind, 1, EINTR, false, on, kMany);
    call();
    return kMany - counting.Passing();
}

// Runs `call` on a thread of its own while another process of the machine holds the file lock at
// `lockPath`, with the first lock call interrupted: the call is found waiting in the host's lock
// call, not done, until the lock is given back; then it ends.
inline void ExpectWaitsForHeldLock(const std::string& lockPath, const std::function<void()>& call) {
    const int other = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    std::atomic<pid_t> waiter{0};
    std::atomic<bool> done{false};
    std::thread run([&] {
        CHostCallFaults interrupted(CHostCall::Flock, 1);
        waiter = static_cast<pid_t>(::syscall(SYS_gettid));
        call();
        EXPECT_EQ(interrupted.Left(), 0) << "the call took no lock";
        done = true;
    });
    const std::string waiting = std::to_string(SYS_flock) + " ";
    bool blocked = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !blocked && !done && std::chrono::steady_clock::now() < until;) {
        std::string syscall;
        if (waiter != 0)
            std::getline(std::ifstream("/proc/self/task/" + std::to_string(waiter.load()) + "/syscall"),
                         syscall);
        blocked = syscall.rfind(waiting, 0) == 0;
        std::this_thread::yield();
    }
    EXPECT_TRUE(blocked) << "the call went on while another process held the lock";
    EXPECT_FALSE(done);
    ::close(other);
    run.join();
}

} // namespace jxtest
