// CreateProcessW of the stand-in: host programs at mapped paths, the Windows command line handed
// over whole, 32-bit exit codes through the exit-code file, and a waitable process handle.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"
#include "jxtest/waiting_process.h"

using jxtext::N;
using jxtext::W;

namespace {

std::u16string TestProgram(const char* name) {
    return jxplat::HostToWindowsPath(jxtest::BuildDir() + "/tests/programs/" + name);
}

// Writes an executable script at a Windows path of the machine root, for the shell unless it names
// another interpreter.
void WriteScript(const std::u16string& path, const std::string& body,
                 const std::string& interpreter = "/bin/sh") {
    const std::string host = jxplat::WindowsToHostPath(path);
    jxplat::EnsureHostDirectory(host.substr(0, host.find_last_of('/')));
    FILE* file = std::fopen(host.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::string text = "#!" + interpreter + "\n" + body + "\n";
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    ::chmod(host.c_str(), 0755);
}

// Starts the line (program taken from it), waits for the end and returns the exit code.
DWORD RunToEnd(const WCHAR* application, std::u16string line, const WCHAR* folder = nullptr) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    EXPECT_TRUE(CreateProcessW(application, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder,
                               &startup, &info))
        << N(line);
    if (!info.hProcess)
        return 0xDEADBEEF;
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(GetProcessId(info.hProcess), info.dwProcessId);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return code;
}

// The thread of this process that waits for the child's end, as the host's record of each thread's
// current call shows it (wait4 with the child's id); 0 when none gets there within a minute.
pid_t ThreadWaitingFor(DWORD child) {
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%d 0x%x ", static_cast<int>(SYS_wait4),
                  static_cast<unsigned>(child));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::string call;
            std::getline(std::ifstream(task.path() / "syscall"), call);
            if (call.rfind(wanted, 0) == 0)
                return static_cast<pid_t>(std::stol(task.path().filename().string()));
        }
        std::this_thread::yield();
    }
    return 0;
}

} // namespace

TEST(CreateProcess, ProgramSeesItsWindowsCommandLineAndEndsWithAFull32BitCode) {
    jxtest::TempMachineRoot root;
    const std::u16string program = TestProgram("exitcode.exe");
    struct Row {
        DWORD code;
        std::u16string extra;
    } rows[] = {{0, u""}, {3, u" \"with blank\""}, {3010, u" /Prop=\"x y\""}, {0xC0000005u, u""}};
    for (const Row& row : rows) {
        const std::u16string seen = u"C:\\seen.txt";
        const std::u16string line =
            jxplat::QuoteArgument(program) + u" " + W(std::to_string(row.code)) + u" " + seen + row.extra;
        // With the application name given and without it (the first word names the program).
        EXPECT_EQ(RunToEnd(program.c_str(), line), row.code);
        EXPECT_EQ(W(jxtest::ReadHostFile(jxplat::WindowsToHostPath(seen))), line);
        EXPECT_EQ(RunToEnd(nullptr, line), row.code);
    }
}

TEST(CreateProcess, ScriptsWriteTheirCodeOrEndWithTheirHostStatus) {
    jxtest::TempMachineRoot root;
    struct Row {
        const char* body;
        DWORD code;
    } rows[] = {
        {"echo 3010 > \"$JX_EXIT_CODE_FILE\"; exit 0", 3010},
        {"exit 7", 7},
        {"pwd > /dev/null; test \"$(pwd)\" = \"$1\" || exit 9", 0},
    };
    const std::u16string folder = u"C:\\Work Folder";
    const std::string hostFolder = jxplat::WindowsToHostPath(folder);
    jxplat::EnsureHostDirectory(hostFolder);
    for (const Row& row : rows) {
        WriteScript(u"C:\\tools\\prereq.exe", row.body);
        const std::u16string line = u"C:\\tools\\prereq.exe " + jxplat::QuoteArgument(W(hostFolder));
        EXPECT_EQ(RunToEnd(nullptr, line, folder.c_str()), row.code) << row.body;
    }
}

// The current folder is read as the starting thread's file calls read it: a 32-bit thread's
// System32 is SysWOW64 until it switches redirection off. A folder that is not there (for this
// thread) refuses the start.
TEST(CreateProcess, TheCurrentFolderIsTheOneTheThreadsFileCallsSee) {
    jxtest::TempMachineRoot root;
    WriteScript(u"C:\\tools\\inside.exe", "test \"$(pwd)\" = \"$1\" || exit 9");
    WriteScript(u"C:\\tools\\never.exe", "echo started > \"$1\"");
    const std::string system32 = root.Path() + "/drive_c/Windows/System32";
    const std::string sysWow64 = root.Path() + "/drive_c/Windows/SysWOW64";
    jxplat::EnsureHostDirectory(system32 + "/NativeOnly");
    const struct {
        const WCHAR* folder;
        bool redirection;
        std::string host; // where the program runs; "" when the start is refused
    } rows[] = {
        {u"C:\\Windows\\System32", true, sysWow64},
        {u"C:\\Windows\\Sysnative", true, system32},
        {u"C:\\Windows\\System32", false, system32},
        {u"C:\\Windows\\System32\\NativeOnly", false, system32 + "/NativeOnly"},
        {u"C:\\Windows\\System32\\NativeOnly", true, ""},
        {u"C:\\Missing", true, ""},
        {u"C:\\tools\\inside.exe", true, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(N(row.folder) + (row.redirection ? " redirected" : " native"));
        PVOID old = nullptr;
        if (!row.redirection)
            ASSERT_TRUE(Wow64DisableWow64FsRedirection(&old));
        if (!row.host.empty()) {
            EXPECT_EQ(
                RunToEnd(nullptr, u"C:\\tools\\inside.exe " + jxplat::QuoteArgument(W(row.host)), row.folder),
                0u);
        } else {
            const std::string marker = root.Path() + "/started.txt";
            std::u16string line = u"C:\\tools\\never.exe " + jxplat::QuoteArgument(W(marker));
            STARTUPINFOW startup = {sizeof(STARTUPINFOW)};
            PROCESS_INFORMATION info = {};
            SetLastError(0);
            EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, row.folder,
                                        &startup, &info));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
            EXPECT_EQ(info.hProcess, nullptr);
            EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "the program ran";
        }
        if (!row.redirection)
            ASSERT_TRUE(Wow64RevertWow64FsRedirection(old));
    }
}

TEST(CreateProcess, HandleIsStillActiveUntilTheProcessEnds) {
    jxtest::TempMachineRoot root;
    jxtest::CGatedProgram waiter(u"C:\\tools\\waiter.exe", "exit 5");
    const PROCESS_INFORMATION info = waiter.Start();
    ASSERT_NE(info.hProcess, nullptr);
    DWORD code = 0;
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    waiter.Open();
    EXPECT_EQ(WaitForSingleObject(info.hThread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 5u);
}

// A signal that interrupts the wait for a child's end leaves nothing of itself behind: the child's
// (empty) output is handed on and its handle signalled, as after any other end.
TEST(CreateProcess, AnInterruptedWaitForTheChildStillEndsIt) {
    jxtest::TempMachineRoot root;
    struct sigaction interrupt = {}, previous = {};
    interrupt.sa_handler = [](int) {};
    sigemptyset(&interrupt.sa_mask); // no SA_RESTART: the wait ends with EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &interrupt, &previous), 0);
    {
        jxtest::CGatedProgram quiet(u"C:\\tools\\quiet.exe", "exit 4");
        const PROCESS_INFORMATION info = quiet.Start();
        ASSERT_NE(info.hProcess, nullptr);
        const pid_t waiter = ThreadWaitingFor(info.dwProcessId);
        ASSERT_NE(waiter, 0) << "no thread waits for the child";
        ASSERT_EQ(syscall(SYS_tgkill, getpid(), waiter, SIGUSR1), 0);
        quiet.Open();
        EXPECT_EQ(WaitForSingleObject(info.hProcess, 20000), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
        EXPECT_EQ(code, 4u);
    }
    sigaction(SIGUSR1, &previous, nullptr);
}

TEST(CreateProcess, RefusesWhatItCannotStart) {
    jxtest::TempMachineRoot root;
    const std::string plain = jxplat::WindowsToHostPath(u"C:\\data\\plain.exe");
    jxplat::EnsureHostDirectory(plain.substr(0, plain.find_last_of('/')));
    FILE* file = std::fopen(plain.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file); // empty, and without the execute bit
    // Programs whose interpreter the host cannot run: one that is not there, one that is a folder.
    WriteScript(u"C:\\data\\lost.exe", "", plain + ".missing");
    WriteScript(u"C:\\data\\odd.exe", "", plain.substr(0, plain.find_last_of('/')));
    struct Row {
        const WCHAR* line;
        bool withInformation;
        DWORD error;
    } rows[] = {
        {u"C:\\missing\\nothing.exe /a", true, ERROR_FILE_NOT_FOUND},
        {u"C:\\data\\plain.exe", true, ERROR_BAD_EXE_FORMAT},
        {u"C:\\data", true, ERROR_FILE_NOT_FOUND},
        {u"C:\\data\\lost.exe", true, ERROR_FILE_NOT_FOUND},
        {u"C:\\data\\odd.exe", true, ERROR_ACCESS_DENIED},
        {u"", true, ERROR_INVALID_PARAMETER},
        {u"C:\\data\\plain.exe", false, ERROR_INVALID_PARAMETER},
    };
    for (const Row& row : rows) {
        std::u16string line = row.line;
        STARTUPINFOW startup = {sizeof(STARTUPINFOW)};
        PROCESS_INFORMATION info = {};
        SetLastError(0);
        EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                    &startup, row.withInformation ? &info : nullptr))
            << N(line);
        EXPECT_EQ(GetLastError(), row.error) << N(line);
    }
    // A start that fails leaves none of the files it made for the child's output.
    std::vector<std::string> left;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(jxplat::MachinePath("processes"), error))
        if (entry.is_regular_file())
            left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeProcess(nullptr, &code));
    SetLastError(0);
    EXPECT_EQ(GetProcessId(nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A started child runs with its user's token: the process table marks it elevated only where the
// machine's user is an elevated administrator.
TEST(CreateProcess, TheTableMarksAChildElevatedOnlyForAnElevatedAdministrator) {
    const struct {
        const char* name;
        bool administrator;
        bool elevated;
    } users[] = {
        {"elevated administrator", true, true},
        {"filtered administrator", true, false},
        {"standard user", false, false},
    };
    for (const auto& user : users) {
        SCOPED_TRACE(user.name);
        jxplat::MachineDescription machine;
        machine.user.administrator = user.administrator;
        machine.user.elevated = user.elevated;
        jxtest::TempMachineRoot root(machine);
        WriteScript(u"C:\\tools\\plain.exe", "exit 0");
        EXPECT_EQ(RunToEnd(nullptr, u"C:\\tools\\plain.exe"), 0u);
        const auto table = jxplat::ReadProcessTable();
        ASSERT_EQ(table.size(), 1u);
        EXPECT_EQ(table[0].elevated, user.administrator && user.elevated);
    }
}
