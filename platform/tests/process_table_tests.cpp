// The machine's process table: snapshots list only processes started on this machine root,
// OpenProcess reaches nothing else, TerminateProcess ends a started child with its code, and
// jxmachine prints the table.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"
#include "jxtest/waiting_process.h"
#include "process/processobject.h"
#include "renaming_process_support.h"

namespace {

struct SnapRow {
    DWORD id;
    std::u16string name;
};

std::vector<SnapRow> Snapshot() {
    std::vector<SnapRow> rows;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    EXPECT_NE(snapshot, INVALID_HANDLE_VALUE);
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        rows.push_back({entry.th32ProcessID, entry.szExeFile});
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    CloseHandle(snapshot);
    return rows;
}

// A child process of the host that runs until `release` is closed, then ends with code 5; -1 when
// none could be started.
pid_t ForkHeldChild(int& release) {
    int gate[2];
    if (::pipe(gate) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(gate[0]);
        ::close(gate[1]);
        return -1;
    }
    if (child == 0) {
        char byte;
        ::close(gate[1]);
        (void)!::read(gate[0], &byte, 1);
        ::_exit(5);
    }
    ::close(gate[0]);
    release = gate[1];
    return child;
}

} // namespace

TEST(ProcessTable, SnapshotListsTheMachinesRunningProcessesInStartOrder) {
    jxtest::TempMachineRoot root;
    EXPECT_TRUE(Snapshot().empty()); // the test program itself and the host's processes are not there
    jxtest::CGatedProgram agent(u"C:\\Tools\\Agent.exe");
    jxtest::CGatedProgram helper(u"C:\\Program Files\\Tool\\helper.exe", "exit 4");
    const PROCESS_INFORMATION first = agent.Start();
    const PROCESS_INFORMATION second = helper.Start();
    auto rows = Snapshot();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, first.dwProcessId);
    EXPECT_EQ(rows[0].name, u"Agent.exe");
    EXPECT_EQ(rows[1].id, second.dwProcessId);
    EXPECT_EQ(rows[1].name, u"helper.exe");

    agent.Open();
    EXPECT_EQ(WaitForSingleObject(first.hProcess, INFINITE), WAIT_OBJECT_0);
    rows = Snapshot();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, u"helper.exe");

    // A wrong entry size is refused.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry = {};
    entry.dwSize = 12;
    EXPECT_FALSE(Process32FirstW(snapshot, &entry));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
    CloseHandle(snapshot);
    helper.Open();
    EXPECT_EQ(WaitForSingleObject(second.hProcess, INFINITE), WAIT_OBJECT_0);
}

TEST(ProcessTable, TerminateEndsAStartedChildWithItsCodeAndNothingElse) {
    jxtest::TempMachineRoot root;
    jxtest::CWaitingProcess child(u"C:\\Tools\\stuck.exe");
    // The host's processes, this test program too, are out of reach.
    for (DWORD id : {static_cast<DWORD>(::getpid()), DWORD{1}}) {
        SetLastError(0);
        EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, id), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    HANDLE opened = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, child.m_info.dwProcessId);
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(TerminateProcess(opened, 1641));
    EXPECT_EQ(WaitForSingleObject(opened, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(child.m_info.hProcess, &code));
    EXPECT_EQ(code, 1641u);
    EXPECT_TRUE(Snapshot().empty());
    // An ended process can be neither ended again nor opened.
    EXPECT_FALSE(TerminateProcess(opened, 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, child.m_info.dwProcessId), nullptr);
    CloseHandle(opened);
    EXPECT_FALSE(TerminateProcess(nullptr, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(ProcessTable, JxMachinePrintsEveryStartedProcess) {
    jxtest::TempMachineRoot root;
    jxtest::CGatedProgram crash(u"C:\\Tools\\crash.exe", "echo 3221225477 > \"$JX_EXIT_CODE_FILE\"");
    const PROCESS_INFORMATION ended = crash.Start(u"/first");
    crash.Open();
    ASSERT_EQ(WaitForSingleObject(ended.hProcess, INFINITE), WAIT_OBJECT_0);
    jxtest::CGatedProgram waits(u"C:\\Tools\\waits.exe");
    const PROCESS_INFORMATION running = waits.Start(u"/second");

    const std::string command =
        jxtest::BuildDir() + "/tools/jxmachine --root '" + root.Path() + "' processes";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof(buffer), pipe))
        output.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(output, "crash.exe\t" + std::to_string(ended.dwProcessId) + "\tended\t3221225477\t" +
                          "C:\\Tools\\crash.exe /first\n" + "waits.exe\t" +
                          std::to_string(running.dwProcessId) + "\trunning\t-\t" +
                          "C:\\Tools\\waits.exe /second\n");
    waits.Open();
    EXPECT_EQ(WaitForSingleObject(running.hProcess, INFINITE), WAIT_OBJECT_0);
}

// The session of a process: the caller's own and a process of the table are in the console
// session; a process id that is neither is refused, whatever else the table holds.
TEST(ProcessTable, OnlyKnownProcessesHaveASession) {
    jxtest::TempMachineRoot root;
    jxtest::CGatedProgram agent(u"C:\\Tools\\Agent.exe");
    const PROCESS_INFORMATION started = agent.Start();
    const DWORD console = WTSGetActiveConsoleSessionId();
    struct Case {
        const char* name;
        DWORD processId;
        BOOL known;
    };
    const Case cases[] = {
        {"the caller", GetCurrentProcessId(), TRUE},
        {"a process of the table", started.dwProcessId, TRUE},
        {"no process of this machine", started.dwProcessId ^ 0x40000000u, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DWORD session = 77;
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(ProcessIdToSessionId(c.processId, &session), c.known);
        if (c.known) {
            EXPECT_EQ(session, console);
        } else {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
            EXPECT_EQ(session, 77u);
        }
    }
    agent.Open();
    EXPECT_EQ(WaitForSingleObject(started.hProcess, INFINITE), WAIT_OBJECT_0);
}

// A process may give itself any name, one that breaks the host's status line too: it is still one
// of the machine's running processes, listed and waited for, until it ends.
TEST(ProcessTable, AProcessIsKnownAsRunningWhateverNameItGivesItself) {
    jxtest::TempMachineRoot root;
    proctest::CRenamingProgram program(u"C:\\Tools\\renamer.exe");
    std::u16string line = u"C:\\Tools\\renamer.exe";
    STARTUPINFOW startup = {sizeof(STARTUPINFOW)};
    PROCESS_INFORMATION info = {};
    ASSERT_TRUE(
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        << GetLastError();
    ASSERT_TRUE(program.AwaitRenamed(info.dwProcessId));
    const auto rows = Snapshot();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, info.dwProcessId);
    EXPECT_EQ(rows[0].name, u"renamer.exe");
    HANDLE opened = OpenProcess(SYNCHRONIZE, FALSE, info.dwProcessId);
    EXPECT_NE(opened, nullptr);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    program.Open();
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(Snapshot().empty());
    if (opened)
        CloseHandle(opened);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
}

// A row whose process ended without a recorded code waits for its starter while that starter runs:
// the code comes from the starter (here the test), never from an empty exit-code file read early.
// When the starter's id names another process, the starter is gone and the exit-code file answers.
TEST(ProcessTable, AnEndedRowWaitsForItsRunningStarterToRecordTheCode) {
    jxtest::TempMachineRoot root;
    int release = -1;
    const pid_t child = ForkHeldChild(release);
    ASSERT_GT(child, 0);
    const std::string exitFile = root.Path() + "/row-exit-code";
    const std::string row =
        jxplat::AddProcessTableRow(child, u"C:\\Tools\\worker.exe", u"worker.exe", exitFile, false);
    ::close(release);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_FALSE(row.empty());
    ASSERT_FALSE(jxplat::IsProcessRowRunning(row));

    DWORD code = 0xDEAD;
    EXPECT_FALSE(jxplat::ProcessRowEndCode(row, code)) << "the starter (this process) records it";
    jxplat::EndProcessTableRow(row, 7);
    EXPECT_TRUE(jxplat::ProcessRowEndCode(row, code));
    EXPECT_EQ(code, 7u);

    // The same row as another process with this starter's id would have left it: no code recorded.
    std::ifstream in(row);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    nlohmann::json fields = nlohmann::json::parse(text);
    fields.erase("exitCode");
    fields["parentStart"] = fields.value("parentStart", 0ull) + 1;
    std::ofstream(row) << fields.dump();
    std::ofstream(exitFile) << "3010";
    code = 0xDEAD;
    EXPECT_TRUE(jxplat::ProcessRowEndCode(row, code));
    EXPECT_EQ(code, 3010u);
}

// A process that another process of the machine started can be opened while its row runs; its
// handle signals when the row ends, with the code the starter recorded.
TEST(ProcessTable, AProcessStartedElsewhereIsOpenedAndSignalsWhenItsRowEnds) {
    jxtest::TempMachineRoot root;
    int release = -1;
    const pid_t child = ForkHeldChild(release);
    ASSERT_GT(child, 0);
    const std::string row = jxplat::AddProcessTableRow(child, u"C:\\Tools\\worker.exe", u"worker.exe",
                                                       root.Path() + "/row-exit-code", false);
    ASSERT_FALSE(row.empty());
    HANDLE opened = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(child));
    EXPECT_NE(opened, nullptr) << GetLastError();
    if (opened)
        EXPECT_EQ(WaitForSingleObject(opened, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    ::close(release);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    jxplat::EndProcessTableRow(row, 7);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(WaitForSingleObject(opened, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(opened, &code));
    EXPECT_EQ(code, 7u);
    CloseHandle(opened);
    EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(child)), nullptr)
        << "an ended row opens no more";
}
