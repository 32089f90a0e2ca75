// Runs a built program of the project as a user would, against the current machine root.
#pragma once

#include <string>
#include <cstdint>
#include <vector>

namespace jxtest {

struct ProgramResult {
    bool started = false;
    int hostStatus = -1;     // the host exit status
    long long exitCode = -1; // the Windows exit code the program recorded (JX_EXIT_CODE_FILE)
};

// Starts hostPath with the arguments and JX_MACHINE_ROOT of the current machine root (without the
// gtest shard variables: a test program started again runs whole); waits for it.
ProgramResult RunProgram(const std::string& hostPath, const std::vector<std::string>& args);

// Starts a Windows command line with CreateProcessW, as the engine starts a program, and waits for
// the process to end; its exit code in `exitCode`. false, with the start's last error, when it does
// not start.
bool RunCommandLine(const std::u16string& commandLine, uint32_t* exitCode = nullptr);

// A hard link of the built program (a host path) at a Windows path of exactly `length` characters
// below "C:\\long" of the current machine root (at least 20); its host path.
std::string LinkProgramAtLength(const std::string& program, size_t length);

// What a host shell command prints on its standard output ("" when it cannot be started).
std::string CommandOutput(const std::string& command);

} // namespace jxtest
