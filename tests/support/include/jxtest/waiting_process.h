// Programs of the machine root (shell scripts under Windows names) that run until the test lets
// them end: each waits at a gate (a FIFO below the machine root) until the test opens it.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

namespace jxtest {

// A program that any number of processes may run, started by the test or by the engine. Once the
// gate is open it stays open: every process of the program goes on, whether it waits at the gate
// already or gets there later, so no timing can leave one behind. The destructor opens the gate
// and waits for every running process of the program; one that does not end is ended by its id
// and fails the test.
class CGatedProgram {
public:
    // `program`: the Windows path of the script; `then`: what the script does after the gate.
    explicit CGatedProgram(const std::u16string& program, const std::string& then = "exit 0");
    ~CGatedProgram();
    CGatedProgram(const CGatedProgram&) = delete;
    CGatedProgram& operator=(const CGatedProgram&) = delete;

    // Starts a process of the program with the arguments (CreateProcessW); its handles stay open
    // until the destructor. Empty handles when the start failed.
    PROCESS_INFORMATION Start(const std::u16string& arguments = u"");
    // Waits until one more process of the program has reached its gate: from then on its shell
    // reads the script through its own handle, so the file may be renamed or checked as running.
    // False (and a failure of the test) when none arrives within a minute.
    bool AwaitArrival();
    // Lets every process of the program go on.
    void Open();
    // Opens the gate and waits until no process of the program runs.
    void Release();

private:
    std::u16string m_program;
    std::string m_host;
    std::string m_gate;
    int m_opened = -1; // the gate held open (read and write, so opening never blocks)
    std::string m_arrivals;
    int m_arrived = -1; // the arrivals' FIFO, held open for reading and writing
    std::vector<PROCESS_INFORMATION> m_started;
};

// Waits until no process of the machine runs (only those of the program at the host path, when it
// is given): what a test does for the programs that it or the engine started and let run. One that
// still runs after a minute fails the test and is ended by its id.
void AwaitMachineProcesses(const std::string& hostPath = "");
// The same for the machine at `root`, which need not be the one this process uses now.
void AwaitProcessesOf(const std::string& root, const std::string& hostPath = "");

// Ends every process that still runs on the machine by its id and waits until each is gone: the
// tear-down of a test whose machine keeps its services running.
void EndMachineProcesses();

// One process of its own gated program, started at once and waiting at its gate.
class CWaitingProcess {
public:
    explicit CWaitingProcess(const std::u16string& program)
        : m_program(program), m_info(m_program.Start()),
          m_waiting(m_info.hProcess != nullptr && m_program.AwaitArrival()) {}

    // Started and waiting at its gate.
    bool Started() const { return m_waiting; }
    // Opens the gate and waits until the process has ended.
    void Release() { m_program.Release(); }

private:
    CGatedProgram m_program;

public:
    const PROCESS_INFORMATION m_info;

private:
    const bool m_waiting;
};

} // namespace jxtest
