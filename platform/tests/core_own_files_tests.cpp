// The stand-in's own files (trace, hives, process table, logs, locks) are written only where the
// machine root still is: after the root, or one of its folders, is swapped for a link to a host
// folder, none of them lands on the host.
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/lmstats.h"
#include "jxplat/machine.h"
#include "jxplat/machinefiles.h"
#include "jxplat/shellapi.h"
#include "jxplat/winevt.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"

namespace fs = std::filesystem;

namespace {

class OwnFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "jxown-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_host = pattern;
    }
    void TearDown() override {
        jxplat::SetMachineRoot(m_root.Path());
        std::error_code ignored;
        fs::remove_all(m_host, ignored);
    }

    // What lies in the host folder, name by name.
    std::string HostContent() const {
        std::string names;
        for (const auto& entry : fs::recursive_directory_iterator(m_host))
            names += entry.path().lexically_relative(m_host).string() + ";";
        return names;
    }

    // Exchanges a folder with a link to the host folder in one step, so the name is never missing;
    // a second call puts it back.
    static void Exchange(const std::string& folder, const std::string& link) {
        ASSERT_EQ(::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0);
    }

    jxtest::TempMachineRoot m_root;
    fs::path m_host;
};

void Trace() {
    OutputDebugStringA("a line of the trace\n");
}

void ShowMessageBox() {
    MessageBoxW(nullptr, u"text", u"caption", MB_OK);
}

void ReportEvent() {
    HANDLE source = RegisterEventSourceW(nullptr, u"JxTest");
    const WCHAR* strings[] = {u"text"};
    ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

void OpenAddress() {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.lpVerb = u"open";
    info.lpFile = u"https://example.test/";
    info.nShow = SW_SHOWNORMAL;
    ShellExecuteExW(&info);
}

void SendWindowMessage() {
    SendMessageW(reinterpret_cast<HWND>(1), WM_USER, 1, 2);
}

void AskBootTime() {
    LPBYTE buffer = nullptr;
    WCHAR service[] = u"LanmanWorkstation";
    if (NetStatisticsGet(nullptr, service, 0, 0, &buffer) == 0)
        NetApiBufferFree(buffer);
}

// The workstation service that answers the boot time, registered before the swap.
void RegisterWorkstation() {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\LanmanWorkstation", 0,
                        nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key,
                        nullptr) == ERROR_SUCCESS)
        RegCloseKey(key);
}

void Nothing() {}

void WriteRegistry() {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JxTest", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) == ERROR_SUCCESS)
        RegCloseKey(key);
}

void StartProcess() {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    WCHAR commandLine[] = u"true";
    if (!CreateProcessW(u"Z:\\bin\\true", commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return;
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

void LockServiceState() {
    ChangeServiceConfigW(nullptr, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr);
}

void MakeNamedMutex() {
    if (HANDLE mutex = CreateMutexW(nullptr, FALSE, u"Global\\JxOwnFiles"))
        CloseHandle(mutex);
}

void PendDelete() {
    MoveFileExW(u"C:\\gone.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

} // namespace

// Each writer of the stand-in, with the folder of the root it writes into swapped for a link to a
// host folder after the root was taken: the host folder stays empty; put back, the same call writes
// its file into the machine again.
TEST_F(OwnFiles, NothingLandsOnTheHostThroughASwappedRootOrFolder) {
    const struct {
        const char* what;
        const char* folder; // swapped folder below the root; "" the root itself
        const char* file;   // what the call writes there
        std::function<void()> call;
        std::function<void()> before = Nothing; // what the call needs, done before the swap
    } cases[] = {
        {"trace, root swapped", "", "trace.log", Trace},
        {"message box", "", "messageboxes.jsonl", ShowMessageBox},
        {"event log", "", "eventlog.jsonl", ReportEvent},
        {"shell address", "", "shellexecute.jsonl", OpenAddress},
        {"window message", "", "windowmessages.jsonl", SendWindowMessage},
        {"boot time", "", "boot.time", AskBootTime, RegisterWorkstation},
        {"pending operation's lock", "", "pending.lock", PendDelete, WriteRegistry},
        {"registry hive", "registry", "registry/HKLM.db", WriteRegistry},
        {"process table and files", "processes", "processes/table", StartProcess},
        {"service state lock", "services", "services/state.lock", LockServiceState},
        {"named mutex", "mutexes", "mutexes/global/JxOwnFiles.ref", MakeNamedMutex},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string root = m_root.Path() + "/machine-" + std::to_string(++number);
        jxplat::SetMachineRoot(root);
        jxplat::Machine();
        OutputDebugStringA("the root is taken\n");
        c.before();
        const std::string swapped = c.folder[0] ? root + "/" + c.folder : root;
        fs::create_directories(swapped);
        const std::string link = swapped + "-away";
        fs::create_directory_symlink(m_host, link);
        Exchange(swapped, link);
        c.call();
        EXPECT_EQ(HostContent(), "");
        Exchange(swapped, link);
        fs::remove(link);
        // Back in its place, the machine writes its file again (a new root for a cached hive).
        c.call();
        EXPECT_TRUE(fs::exists(root + "/" + c.file));
        fs::remove_all(m_host);
        fs::create_directories(m_host);
    }
}

// A file of the stand-in that shares its data with a host file through a hard link keeps the host
// file's bytes: appending, replacing and truncating all refuse it.
TEST_F(OwnFiles, AHardLinkedOwnFileKeepsTheHostFilesBytes) {
    const std::string victim = (m_host / "victim.txt").string();
    std::ofstream(victim) << "mine";
    const std::string trace = jxplat::MachinePath("trace.log");
    std::remove(trace.c_str());
    if (::link(victim.c_str(), trace.c_str()) != 0)
        GTEST_SKIP() << "the machine root and the host folder are on different file systems";
    Trace();
    EXPECT_LT(jxplat::OpenOwnFile(trace, O_WRONLY | O_TRUNC), 0);
    EXPECT_EQ(jxtest::ReadHostFile(victim), "mine");
    // The name is replaced by a file of its own, not written through.
    EXPECT_TRUE(jxplat::ReplaceOwnFile(trace, "own"));
    EXPECT_EQ(jxtest::ReadHostFile(victim), "mine");
    EXPECT_EQ(jxtest::ReadHostFile(trace), "own");
    // Once alone, the name is the machine's file again.
    Trace();
    EXPECT_EQ(jxtest::ReadHostFile(trace), "owna line of the trace\n");
}

// A link at the name of an own file is not followed, even when it leads inside the machine.
TEST_F(OwnFiles, AnOwnFileIsNeverWrittenThroughALinkAtItsName) {
    const std::string trace = jxplat::MachinePath("trace.log");
    std::remove(trace.c_str());
    fs::create_symlink(m_host / "trace.log", trace);
    Trace();
    EXPECT_EQ(HostContent(), "");
    fs::remove(trace);
    const std::string inside = jxplat::MachinePath("inside.log");
    fs::create_symlink(inside, trace);
    EXPECT_FALSE(jxplat::AppendOwnFile(trace, "x"));
    EXPECT_FALSE(fs::exists(inside));
}

// The refusals leave the caller's last error as it was: the stand-in's bookkeeping is no call of
// the program.
TEST_F(OwnFiles, ARefusalKeepsTheCallersLastError) {
    const std::string root = m_root.Path() + "/machine";
    jxplat::SetMachineRoot(root);
    jxplat::Machine();
    Trace();
    const std::string link = root + "-away";
    fs::create_directory_symlink(m_host, link);
    Exchange(root, link);
    SetLastError(ERROR_FILE_EXISTS);
    EXPECT_FALSE(jxplat::OwnFileChangeAllowed(root + "/trace.log"));
    EXPECT_EQ(errno, EACCES);
    EXPECT_FALSE(jxplat::AppendOwnFile(root + "/trace.log", "x"));
    EXPECT_FALSE(jxplat::ReplaceOwnFile(root + "/state.json", "x"));
    EXPECT_FALSE(jxplat::RemoveOwnFile(root + "/machine.json"));
    EXPECT_FALSE(jxplat::EnsureOwnFolder(root + "/folder"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_EQ(HostContent(), "");
    Exchange(root, link);
    fs::remove(link);
}

// A program started without standard input gets descriptor 0 for the next file it opens: the
// stand-in's own files written then land as any other.
TEST_F(OwnFiles, AFileOpenedAsDescriptorZeroIsWritten) {
    const std::string state = jxplat::MachinePath("zero.json");
    const int input = ::dup(0);
    ASSERT_GE(input, 0);
    ::close(0);
    const bool replaced = jxplat::ReplaceOwnFile(state, "zero");
    const bool appended = jxplat::AppendOwnFile(state, "+");
    ASSERT_EQ(::dup2(input, 0), 0);
    ::close(input);
    EXPECT_TRUE(replaced);
    EXPECT_TRUE(appended);
    EXPECT_EQ(jxtest::ReadHostFile(state), "zero+");
}

// The event log reads back line by line: a line's strings count only when they are a list; a line
// without them, or with a text in their place, is an entry without strings.
TEST(EventLogRead, StringsAreReadOnlyFromAList) {
    jxtest::TempMachineRoot root;
    {
        std::ofstream log(jxplat::MachinePath("eventlog.jsonl"));
        log << R"({"source":"A","eventId":1,"strings":["one",2,"three"]})"
            << "\n"
            << R"({"source":"B","eventId":2,"strings":"not a list"})"
            << "\n"
            << R"({"source":"C","eventId":3})"
            << "\n"
            << "torn line {\n";
    }
    const std::vector<jxplat::EventLogEntry> entries = jxplat::ReadEventLog();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].strings, (std::vector<std::u16string>{u"one", u"", u"three"}));
    EXPECT_TRUE(entries[1].strings.empty());
    EXPECT_EQ(entries[1].eventId, 2u);
    EXPECT_TRUE(entries[2].strings.empty());
    EXPECT_EQ(entries[2].source, u"C");
}
