// The gated programs of the tests.
#include "jxtest/waiting_process.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "jxplat/machine.h"
#include "jxplat/processenv.h"
#include "jxplat/processtable.h"
#include "jxplat/text.h"

namespace jxtest {

CGatedProgram::CGatedProgram(const std::u16string& program, const std::string& then)
    : m_program(program), m_host(jxplat::WindowsToHostPath(program)) {
    static std::atomic<unsigned> counter{0};
    jxplat::EnsureHostDirectory(jxplat::MachinePath("gates"));
    m_gate = jxplat::MachinePath("gates/" + std::to_string(++counter));
    ::unlink(m_gate.c_str());
    EXPECT_EQ(::mkfifo(m_gate.c_str(), 0600), 0) << m_gate;
    // Each process says it has arrived by a byte into this FIFO, held open here so that it never
    // blocks: once there, the shell reads its script through its own handle.
    m_arrivals = m_gate + ".arrived";
    ::unlink(m_arrivals.c_str());
    EXPECT_EQ(::mkfifo(m_arrivals.c_str(), 0600), 0) << m_arrivals;
    m_arrived = ::open(m_arrivals.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    EXPECT_GE(m_arrived, 0) << m_arrivals;
    jxplat::EnsureHostDirectory(m_host.substr(0, m_host.find_last_of('/')));
    FILE* file = std::fopen(m_host.c_str(), "wb");
    EXPECT_NE(file, nullptr) << m_host;
    if (!file)
        return;
    // Opening the FIFO to read blocks until someone holds it open to write: the test's open gate.
    // The arrival is written by a subshell: the shell swaps its own standard output for the time of
    // a redirected command, and a test may read which file the process holds as its output.
    const std::string script =
        "#!/bin/sh\n(printf x > \"" + m_arrivals + "\")\n: < \"" + m_gate + "\"\n" + then + "\n";
    std::fwrite(script.data(), 1, script.size(), file);
    std::fclose(file);
    ::chmod(m_host.c_str(), 0755);
}

CGatedProgram::~CGatedProgram() {
    Release();
    for (const PROCESS_INFORMATION& info : m_started) {
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    if (m_opened >= 0)
        ::close(m_opened);
    if (m_arrived >= 0)
        ::close(m_arrived);
}

bool CGatedProgram::AwaitArrival() {
    pollfd ready = {m_arrived, POLLIN, 0};
    // A minute is for a very busy machine: a started shell gets there at once.
    char byte = 0;
    if (m_arrived < 0 || ::poll(&ready, 1, 60000) != 1 || ::read(m_arrived, &byte, 1) != 1) {
        ADD_FAILURE() << jxtext::N(m_program) << " never reached its gate";
        return false;
    }
    return true;
}

PROCESS_INFORMATION CGatedProgram::Start(const std::u16string& arguments) {
    std::u16string line = jxplat::QuoteArgument(m_program) + (arguments.empty() ? u"" : u" " + arguments);
    STARTUPINFOW startup = {sizeof(STARTUPINFOW)};
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info)) {
        ADD_FAILURE() << jxtext::N(m_program) << " did not start: " << GetLastError();
        return {};
    }
    m_started.push_back(info);
    return info;
}

void CGatedProgram::Open() {
    if (m_opened < 0)
        m_opened = ::open(m_gate.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(m_opened, 0) << m_gate;
}

void CGatedProgram::Release() {
    Open();
    AwaitMachineProcesses(m_host);
}

void AwaitMachineProcesses(const std::string& hostPath) {
    AwaitProcessesOf(jxplat::MachineRoot(), hostPath);
}

void AwaitProcessesOf(const std::string& root, const std::string& hostPath) {
    for (const jxplat::ProcessTableEntry& entry : jxplat::ReadProcessTableOf(root)) {
        if (!hostPath.empty() && jxplat::WindowsToHostPath(entry.path) != hostPath)
            continue;
        // Rows that no longer run are asked for too: a child of this process that has just ended
        // is still open here until its reaper has written its row, and a test that removed its
        // machine before that would leave the row's folder behind.
        HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, entry.processId);
        if (!process)
            continue; // it has ended, and its row says so
        // A minute is for a very busy machine: what was let go ends at once.
        if (WaitForSingleObject(process, 60000) != WAIT_OBJECT_0) {
            ADD_FAILURE() << jxtext::N(entry.name) << " (process " << entry.processId << ") did not end";
            TerminateProcess(process, 1);
            WaitForSingleObject(process, INFINITE);
        }
        CloseHandle(process);
    }
}

void EndMachineProcesses() {
    for (const jxplat::ProcessTableEntry& entry : jxplat::ReadProcessTable())
        if (entry.running)
            EXPECT_TRUE(jxplat::EndTableProcess(jxplat::MachineRoot(), entry.processId, 30000))
                << jxtext::N(entry.name) << " (process " << entry.processId << ") could not be ended";
}

} // namespace jxtest
