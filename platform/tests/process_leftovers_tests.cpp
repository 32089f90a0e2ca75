// Processes that outlive what started them: a child's standard output and error are its own files,
// handed to its starter when it ends; the ledger notes every start outside the machine root; a
// process of the table is ended by its id only while its row still names it; and a test that
// leaves a process running fails by its name.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxplat/processtable.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"
#include "jxtest/waiting_process.h"

namespace {

std::string LinkTarget(const std::string& link) {
    char target[PATH_MAX] = {};
    const ssize_t got = ::readlink(link.c_str(), target, sizeof(target) - 1);
    return got > 0 ? std::string(target, static_cast<size_t>(got)) : "";
}

// Whether the host process runs (exists and is no zombie).
bool HostProcessRuns(DWORD pid) {
    const std::string stat = jxtest::ReadHostFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z' &&
           stat[close + 2] != 'X';
}

// The first row of the table file whose pid is the process's: its text.
std::string TableRowFile(const std::string& root, DWORD pid) {
    for (const auto& entry : std::filesystem::directory_iterator(root + "/processes/table")) {
        const std::string text = jxtest::ReadHostFile(entry.path().string());
        if (text.find("\"pid\":" + std::to_string(pid) + ",") != std::string::npos)
            return entry.path().string();
    }
    return "";
}

// Sets an environment variable for the test and puts back what was there.
class CEnvironment {
public:
    CEnvironment(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old, m_had = true;
        ::setenv(name, value.c_str(), 1);
    }
    ~CEnvironment() { m_had ? ::setenv(m_name, m_old.c_str(), 1) : ::unsetenv(m_name); }

private:
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

} // namespace

// While the child runs, its standard output and error are files below the machine root, never the
// descriptors of its starter (a test's pipe to its runner); when it ends, what it wrote reaches the
// starter's own output and the files are gone.
TEST(ProcessOutput, AChildNeverHoldsItsStartersOutputAndHandsOnWhatItWrote) {
    jxtest::TempMachineRoot root;
    jxtest::CGatedProgram talker(u"C:\\Tools\\talker.exe", "echo said-on-stdout; echo said-on-stderr >&2");
    const PROCESS_INFORMATION info = talker.Start();
    ASSERT_NE(info.hProcess, nullptr);
    for (const int fd : {1, 2}) {
        SCOPED_TRACE(fd);
        const std::string own = LinkTarget("/proc/self/fd/" + std::to_string(fd));
        const std::string child =
            LinkTarget("/proc/" + std::to_string(info.dwProcessId) + "/fd/" + std::to_string(fd));
        EXPECT_NE(child, own);
        EXPECT_EQ(child.rfind(root.Path() + "/processes/std", 0), 0u) << child;
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    talker.Open();
    // The handle is signalled after the output was handed on.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "said-on-stdout\n");
    EXPECT_EQ(err, "said-on-stderr\n");
    for (const auto& entry : std::filesystem::directory_iterator(root.Path() + "/processes"))
        EXPECT_EQ(entry.path().filename().string().rfind("std", 0), std::string::npos) << entry.path();
}

// With a ledger, a start is noted outside the machine root, with the start time that tells the
// process from a later one with the same id.
TEST(ProcessLedger, EveryStartIsNotedWithItsHostStartTime) {
    jxtest::TempMachineRoot root;
    const std::string ledger = root.Path() + "-ledger";
    ASSERT_EQ(::mkdir(ledger.c_str(), 0700), 0);
    {
        CEnvironment variable("JX_PROCESS_LEDGER", ledger);
        jxtest::CGatedProgram noted(u"C:\\Tools\\noted.exe");
        const PROCESS_INFORMATION info = noted.Start();
        ASSERT_NE(info.hProcess, nullptr);
        std::string stat = jxtest::ReadHostFile("/proc/" + std::to_string(info.dwProcessId) + "/stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int i = 0; i < 20; ++i)
            fields >> field; // the 20th after the command name: the start time
        EXPECT_EQ(jxtest::ReadHostFile(ledger + "/started.tsv"),
                  std::to_string(info.dwProcessId) + "\t" + field + "\tnoted.exe\t" +
                      program_invocation_short_name + "\t" + root.Path() + "\n");
    }
    std::filesystem::remove_all(ledger);
}

// Only a running process of the table is ended, and only while its row names it: a row whose start
// time is another's (its id passed to a new process) and a host process that the machine did not
// start are left alone.
TEST(ProcessLeftovers, EndTableProcessEndsOnlyWhatTheTableStarted) {
    jxtest::TempMachineRoot root;
    jxtest::CGatedProgram stuck(u"C:\\Tools\\stuck.exe");
    const PROCESS_INFORMATION ended = stuck.Start();
    ASSERT_NE(ended.hProcess, nullptr);
    EXPECT_TRUE(jxplat::EndTableProcess(root.Path(), ended.dwProcessId, INFINITE));
    EXPECT_FALSE(HostProcessRuns(ended.dwProcessId)) << "gone when the call returns";

    jxtest::CGatedProgram other(u"C:\\Tools\\other.exe");
    const PROCESS_INFORMATION kept = other.Start();
    ASSERT_NE(kept.hProcess, nullptr);
    const std::string row = TableRowFile(root.Path(), kept.dwProcessId);
    ASSERT_FALSE(row.empty());
    std::string text = jxtest::ReadHostFile(row);
    const size_t at = text.find("\"hostStart\":");
    ASSERT_NE(at, std::string::npos);
    text.insert(at + 12, "1");
    std::ofstream(row, std::ios::trunc) << text;
    EXPECT_TRUE(jxplat::EndTableProcess(root.Path(), kept.dwProcessId, 30000));
    EXPECT_TRUE(HostProcessRuns(kept.dwProcessId));
    EXPECT_TRUE(jxplat::EndTableProcess(root.Path(), static_cast<DWORD>(::getpid()), 30000));
    other.Open();
    EXPECT_EQ(WaitForSingleObject(kept.hProcess, INFINITE), WAIT_OBJECT_0);
}

// The tear-down of a test's machine fails the test that left a process running, by the process's
// name, and ends that process.
TEST(ProcessLeftovers, ATestThatLeavesAProcessRunningFailsByItsNameAndTheProcessIsEnded) {
    PROCESS_INFORMATION info = {};
    EXPECT_NONFATAL_FAILURE(
        {
            jxtest::TempMachineRoot root;
            const std::string gate = jxplat::MachinePath("never-opened");
            ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
            jxtest::WriteMachineFile(u"C:\\Tools\\forgotten.exe", "#!/bin/sh\n: < \"" + gate + "\"\n");
            std::u16string line = u"C:\\Tools\\forgotten.exe";
            STARTUPINFOW startup = {sizeof(STARTUPINFOW)};
            ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                       &startup, &info));
        },
        "the test left forgotten.exe");
    ASSERT_NE(info.hProcess, nullptr);
    EXPECT_FALSE(HostProcessRuns(info.dwProcessId)) << "ended by the tear-down";
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
}

// An end given no time to wait says true only of a process that is gone by then: a process the
// kill has not reached yet is no process that ended.
TEST(ProcessLeftovers, AnEndWithoutTimeToWaitSaysTrueOnlyOfAProcessThatIsGone) {
    jxtest::TempMachineRoot root;
    jxtest::CGatedProgram stuck(u"C:\\Tools\\stuck.exe");
    for (int round = 0; round < 5; ++round) {
        const PROCESS_INFORMATION started = stuck.Start();
        ASSERT_NE(started.hProcess, nullptr);
        const bool gone = jxplat::EndTableProcess(root.Path(), started.dwProcessId, 0);
        EXPECT_FALSE(gone && HostProcessRuns(started.dwProcessId)) << "said gone while it ran";
        EXPECT_EQ(WaitForSingleObject(started.hProcess, INFINITE), WAIT_OBJECT_0); // the kill lands
    }
}
