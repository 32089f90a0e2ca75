// The driver test double (tests/programs/driverdouble.exe) for one test:
// started with its options on the test's machine root, waited for until it
// listens, ended by its process id afterwards.
#pragma once

#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "jxplat/deviceclock.h"
#include "jxplat/machine.h"
#include "jxtest/machine_root.h"

extern char** environ;

namespace jxtest {

inline std::string DriverDoublePath() {
    return BuildDir() + "/tests/programs/driverdouble.exe";
}

class CDriverDouble {
public:
    explicit CDriverDouble(std::vector<std::string> options = {}) {
        std::vector<std::string> args = {DriverDoublePath(), "--root", jxplat::MachineRoot()};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        int out[2];
        if (::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The double says "ready" once it listens (a blocking read, no polling).
        char line[16] = {};
        m_ready = m_pid && ::read(out[0], line, 5) == 5 && std::string(line, 5) == "ready";
        ::close(out[0]);
    }
    ~CDriverDouble() { Stop(); }
    CDriverDouble(const CDriverDouble&) = delete;
    CDriverDouble& operator=(const CDriverDouble&) = delete;

    bool Ready() const { return m_ready; }
    void Stop() {
        if (m_pid) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = 0;
        }
    }
    // Waits for the double's own end (it ends by itself after --die-after).
    void AwaitEnd() {
        if (m_pid) {
            ::waitpid(m_pid, nullptr, 0);
            m_pid = 0;
        }
    }
    // Tells the double to answer the requests it holds (--hold, --hold-request).
    void AnswerHeld() {
        if (m_pid)
            ::kill(m_pid, SIGUSR1);
    }
    // "openBags=N requests=N released=N held=N trusted=N"
    static std::string Status() { return ReadHostFile(jxplat::MachinePath("driverdouble.status")); }
    static int OpenBags() {
        const std::string status = Status();
        const size_t at = status.find("openBags=");
        return at == std::string::npos ? -1 : std::stoi(status.substr(at + 9));
    }

private:
    pid_t m_pid = 0;
    bool m_ready = false;
};

// The device clock of a test whose driver double goes silent: time stands still until the double
// holds its `request`-th request, and from then on each look at the clock finds a minute more, so
// that the unanswered call reaches its time-out without the test waiting for it.
class CSilentDriverClock {
public:
    explicit CSilentDriverClock(int request)
        : CSilentDriverClock(" requests=" + std::to_string(request) + " ", false) {}
    // Time stands still until the double's status holds `seen`; then one look finds a minute more,
    // once, and time stands still again (the calls made before reach their time-out, later ones not).
    CSilentDriverClock(std::string seen, bool once) : m_Seen(std::move(seen)) {
        jxplat::SetDeviceClockForTesting([this, once] {
            if ((!once || !m_Moved) && CDriverDouble::Status().find(m_Seen) != std::string::npos) {
                m_Now += 60000;
                m_Moved = true;
            }
            return m_Now;
        });
    }
    ~CSilentDriverClock() { jxplat::SetDeviceClockForTesting(nullptr); }
    CSilentDriverClock(const CSilentDriverClock&) = delete;
    CSilentDriverClock& operator=(const CSilentDriverClock&) = delete;

private:
    std::string m_Seen;
    ULONGLONG m_Now = 0;
    bool m_Moved = false;
};

// The device clock of a test whose double holds `held` requests "pending": it moves on by a minute
// once the double holds them, so that those calls reach their time-out and later calls do not.
class CHeldCallClock : public CSilentDriverClock {
public:
    explicit CHeldCallClock(int held) : CSilentDriverClock(" held=" + std::to_string(held) + " ", true) {}
};

} // namespace jxtest
