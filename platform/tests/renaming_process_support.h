// A program of the machine root that gives its own process another name, one with a line break
// and a ") " in it, as any process may through /proc/self/comm, and then waits at a gate until the
// test opens it: the name must never make the process look ended.
#pragma once

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/machine.h"

namespace proctest {

// The name the program gives itself: the host's status line of the process then breaks after
// "jx) R 1 2", so a reader of that line's first row finds too few fields.
inline const std::string kOddName = "jx) R 1 2\nzz";

class CRenamingProgram {
public:
    explicit CRenamingProgram(const std::u16string& program) : m_host(jxplat::WindowsToHostPath(program)) {
        m_gate = m_host + ".gate";
        jxplat::EnsureHostDirectory(m_host.substr(0, m_host.find_last_of('/')));
        ::unlink(m_gate.c_str());
        EXPECT_EQ(::mkfifo(m_gate.c_str(), 0600), 0) << m_gate;
        // One write of the whole name (dash's printf writes it at once); then the gate.
        std::ofstream(m_host) << "#!/bin/sh\nprintf 'jx) R 1 2\\nzz' > /proc/$$/comm\n: < \"" << m_gate
                              << "\"\n";
        ::chmod(m_host.c_str(), 0755);
    }
    ~CRenamingProgram() {
        Open();
        if (m_opened >= 0)
            ::close(m_opened);
    }
    CRenamingProgram(const CRenamingProgram&) = delete;
    CRenamingProgram& operator=(const CRenamingProgram&) = delete;

    // Waits until the process has taken its new name (false after 10 s).
    static bool AwaitRenamed(DWORD pid) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ReadHost("/proc/" + std::to_string(pid) + "/comm") != kOddName + "\n") {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Whether the host process runs (not ended, not a zombie), read from its whole status.
    static bool HostProcessRuns(DWORD pid) {
        const std::string stat = ReadHost("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
               stat[close + 2] != 'X';
    }

    // Lets the process go on: it ends with 0.
    void Open() {
        if (m_opened < 0)
            m_opened = ::open(m_gate.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(m_opened, 0) << m_gate;
    }

private:
    // A process's file read as it ends answers ESRCH, where a stream would throw: then the text read
    // so far, which no caller takes for a running process's.
    static std::string ReadHost(const std::string& path) {
        std::string text;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return text;
        char buffer[4096];
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(got));
        ::close(fd);
        return text;
    }

    std::string m_host;
    std::string m_gate;
    int m_opened = -1;
};

} // namespace proctest
