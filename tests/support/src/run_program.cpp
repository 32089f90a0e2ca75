/*
 * RunProgram starts a host program with posix_spawn and waits for it, giving it this process's
 * machine root and a file for its exit code. RunCommandLine does the same through CreateProcessW
 * on a Windows command line. LinkProgramAtLength hard-links a program at a Windows path of an
 * exact length. CommandOutput returns all that a shell command writes to its standard output.
 */
#include "jxtest/run_program.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxtest/machine_root.h"

extern char** environ;

namespace jxtest {

ProgramResult RunProgram(const std::string& hostPath, const std::vector<std::string>& args) {
    ProgramResult result;
    // The exit code file is removed before the start, so a code left by an earlier run is never
    // read; a child that writes none leaves the host status as the result.
    const std::string exitFile = jxplat::MachinePath("test-exit-code");
    ::unlink(exitFile.c_str());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // A test program run as the child is a whole program, not a part of this one's shard: with
        // the shard variables it would run only its own share of the tests that it is asked for.
        if (entry.rfind("JX_MACHINE_ROOT=", 0) != 0 && entry.rfind("JX_EXIT_CODE_FILE=", 0) != 0 &&
            entry.rfind("JX_COMMAND_LINE=", 0) != 0 && entry.rfind("GTEST_TOTAL_SHARDS=", 0) != 0 &&
            entry.rfind("GTEST_SHARD_INDEX=", 0) != 0 && entry.rfind("GTEST_SHARD_STATUS_FILE=", 0) != 0)
            env.push_back(entry);
    }
    // The inherited values were filtered out above, so the child gets exactly one of each: the
    // machine root this process uses now, and this run's exit code file.
    env.push_back("JX_MACHINE_ROOT=" + jxplat::MachineRoot());
    env.push_back("JX_EXIT_CODE_FILE=" + exitFile);
    std::vector<char*> argv{const_cast<char*>(hostPath.c_str())};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn takes hostPath as given, with no PATH search; when the start fails, `started`
    // stays false and both codes keep their defaults.
    if (::posix_spawn(&pid, hostPath.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        return result;
    result.started = true;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that ended by a signal, not by exit, gets -1 here.
    result.hostStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::string recorded = ReadHostFile(exitFile);
    // A written code wins over the host status; atoll reads its leading digits.
    result.exitCode = recorded.empty() ? result.hostStatus : std::atoll(recorded.c_str());
    return result;
}

bool RunCommandLine(const std::u16string& commandLine, uint32_t* exitCode) {
    std::u16string line = commandLine; // CreateProcessW may write into it
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    // The wait has no timeout. The code is written only when the caller asks for it and
    // GetExitCodeProcess succeeds, and both handles are closed either way.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (exitCode && GetExitCodeProcess(process.hProcess, &code))
        *exitCode = code;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

// The length is counted in UTF-16 units. Folders of 100 'd' are added while more than 120 units
// remain, then a name of 'p' padded to fill out the length. For 260 and ".exe": 7 units, then 108,
// then 209; 46 'p' plus ".exe" make 260.
std::string LinkProgramAtLength(const std::string& program, size_t length) {
    std::u16string path = u"C:\\long";
    while (length - path.size() > 120)
        path += u"\\" + std::u16string(100, u'd');
    const std::string extension = std::filesystem::path(program).extension().string();
    path += u"\\" + std::u16string(length - path.size() - 1 - extension.size(), u'p');
    path += std::u16string(extension.begin(), extension.end());
    const std::string host = jxplat::WindowsToHostPath(path);
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    std::filesystem::create_hard_link(program, host);
    return host;
}

// Output is read in 256-byte chunks until fread returns 0. When popen fails the result is empty,
// and the command's exit status is dropped.
std::string CommandOutput(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[256];
    while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, got);
    ::pclose(pipe);
    return out;
}

} // namespace jxtest
