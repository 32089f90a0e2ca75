// ServiceController over the stand-in's Service Control Manager.
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxbase/ServiceController.h"
#include "jxbase/reg.h"
#include "jxbase/trace.h"
#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxtest/host_process.h"
#include "jxtest/machine_root.h"
#include "jxtest/waiting_process.h"

namespace {

// Every delay that ServiceController asks for, in milliseconds and in order; SetUp clears it.
std::vector<DWORD> g_Sleeps;
// The number of manager opens that ScriptedOpen still fails. It keeps counting down below zero,
// which is harmless because only values above zero fail.
int g_OpenFailures = 0;
// The last error that each scripted failure sets.
DWORD g_OpenError = 0;

// Installed by SetUp as ServiceController's sleep. It only records the delay, so tests can compare
// the waits with the ones they expect.
void RecordSleep(DWORD milliseconds) {
    g_Sleeps.push_back(milliseconds);
}

// Fails the first g_OpenFailures calls with g_OpenError, then opens the manager.
SC_HANDLE ScriptedOpen(LPCWSTR machine, LPCWSTR database, DWORD access) {
    // Post-decrement: with g_OpenFailures at 3 the calls see 3, 2 and 1 and fail, and the fourth
    // call sees 0 and opens.
    if (g_OpenFailures-- > 0) {
        SetLastError(g_OpenError);
        return nullptr;
    }
    // The qualified name reaches the system's OpenSCManagerW, not the static member that goes
    // through this hook.
    return ::OpenSCManagerW(machine, database, access);
}

// The host process runs (a process that ended but was not reaped yet does not).
bool IsAlive(DWORD pid) {
    // A /proc stat line holds the pid, then the command name in parentheses, then the state
    // letter. The last ')' is used because the name may itself hold parentheses; the state sits
    // two characters after it, past a space, and 'Z' marks a process that has ended but not been
    // reaped.
    const std::string stat = jxtest::ReadHostFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    // An unreadable or short file yields false instead of an out-of-range read.
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

class ServiceControllerTest : public ::testing::Test {
protected:
    // Each test starts with no recorded sleeps and with every sleep routed to RecordSleep.
    void SetUp() override {
        g_Sleeps.clear();
        ServiceController::SetSleepForTesting(RecordSleep);
    }
    // Both hooks are reset after every test, the open hook included even though only one test
    // installs it, so no test inherits another's scripting.
    void TearDown() override {
        ServiceController::SetSleepForTesting(nullptr);
        ServiceController::SetOpenManagerForTesting(nullptr);
    }

    // A service of the stand-in with the given image; false when it cannot be made.
    static bool MakeService(const WCHAR* name, const std::u16string& image) {
        // The service is created as demand-start, which QueryStartType later reads back as 3. Both
        // handles are closed before returning, and the result depends only on whether
        // CreateServiceW gave a service handle.
        SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE service = CreateServiceW(scm, name, nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                           SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, image.c_str(), nullptr,
                                           nullptr, nullptr, nullptr, nullptr);
        CloseServiceHandle(service);
        CloseServiceHandle(scm);
        return service != nullptr;
    }
    // The helper service program from the build tree, turned into a Windows path that a service
    // image can name.
    static std::u16string SvcReg() {
        return jxplat::HostToWindowsPath(jxtest::BuildDir() + "/tests/programs/svcreg.exe");
    }
    // A service's key under CurrentControlSet\Services; whether it is present shows whether a
    // delete reached the registry.
    static bool KeyExists(const WCHAR* name) {
        return CReg::IsValidPath(
            HKEY_LOCAL_MACHINE, (std::u16string(u"SYSTEM\\CurrentControlSet\\Services\\") + name).c_str(), 0);
    }

    // gtest makes a new fixture for every test, so each test gets its own root.
    jxtest::TempMachineRoot m_root;
};

} // namespace

TEST_F(ServiceControllerTest, StartsWaitsStopsAndDeletesARunningService) {
    ASSERT_TRUE(MakeService(u"JxCtl", u"\"" + SvcReg() + u"\" /service"));
    ServiceController controller;
    ASSERT_TRUE(controller.Open(u"JxCtl", nullptr, SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS));
    EXPECT_TRUE(controller.Stop()) << "a stopped service needs no stop";
    // Thirty looks 1000 ms apart are allowed, but no sleep is recorded because the first status
    // check already finds the service running.
    ASSERT_TRUE(controller.Start(false, 30, 1000));
    EXPECT_TRUE(controller.IsInState(SERVICE_RUNNING));
    EXPECT_TRUE(g_Sleeps.empty()) << "running at the first look";
    EXPECT_TRUE(controller.Start(true, 30, 1000)) << "already running counts as started";
    // Having been seen running, the service is marked to be stopped when the controller closes.
    EXPECT_TRUE(controller.StopOnClose());

    std::vector<BYTE> status;
    ASSERT_TRUE(controller.QueryServiceStatus(status));
    // The status bytes hold a SERVICE_STATUS_PROCESS, and its process id lets the test check the
    // host process directly.
    const DWORD pid = reinterpret_cast<SERVICE_STATUS_PROCESS*>(status.data())->dwProcessId;
    EXPECT_TRUE(IsAlive(pid));

    // Delete of a running service deletes it and stops it through Close.
    EXPECT_TRUE(controller.Delete());
    // After Delete the controller holds no service handle.
    EXPECT_EQ(controller.ServiceHandle(), nullptr);
    EXPECT_FALSE(KeyExists(u"JxCtl"));
    EXPECT_FALSE(IsAlive(pid));
}

TEST_F(ServiceControllerTest, OperationsWithoutTheirRightDoNothing) {
    ASSERT_TRUE(MakeService(u"JxCtl", u"C:\\ctl.exe"));
    ServiceController controller;
    // Only SERVICE_QUERY_CONFIG is granted, so each call below that needs another right fails.
    ASSERT_TRUE(controller.Open(u"JxCtl", nullptr, SC_MANAGER_ALL_ACCESS, SERVICE_QUERY_CONFIG));
    EXPECT_FALSE(controller.Start(false, 0, 0));
    EXPECT_FALSE(controller.Stop());
    // IsInState needs the status right too, so it reports false even though the service really is
    // stopped.
    EXPECT_FALSE(controller.IsInState(SERVICE_STOPPED));
    EXPECT_FALSE(controller.ChangeConfig(SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(controller.Delete());
    // 3 is SERVICE_DEMAND_START, as created: the refused ChangeConfig did not disable the service.
    EXPECT_EQ(ServiceController::QueryStartType(u"JxCtl", nullptr), 3) << "nothing changed";
    EXPECT_TRUE(KeyExists(u"JxCtl"));

    // A query the manager refuses (not for want of room) fails at once and leaves the buffer.
    ServiceController statusOnly;
    ASSERT_TRUE(statusOnly.Open(u"JxCtl", nullptr, SC_MANAGER_ALL_ACCESS, SERVICE_QUERY_STATUS));
    std::vector<BYTE> buffer(3, 7);
    // controller lacks SERVICE_QUERY_STATUS and statusOnly lacks SERVICE_QUERY_CONFIG. Each query
    // fails with ERROR_ACCESS_DENIED, and the 3-byte buffer keeps its sevens.
    EXPECT_FALSE(controller.QueryServiceStatus(buffer));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(statusOnly.QueryConfig(buffer));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(buffer, std::vector<BYTE>(3, 7));
}

TEST_F(ServiceControllerTest, StartWithoutWaitReturnsRightAfterTheStart) {
    ASSERT_TRUE(MakeService(u"JxCtl", u"\"" + SvcReg() + u"\" /service"));
    ServiceController controller;
    ASSERT_TRUE(controller.Open(u"JxCtl", nullptr, SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS));
    // A wait count of 0 returns as soon as the start is issued, before the service is seen
    // running.
    EXPECT_TRUE(controller.Start(true, 0, 1000));
    EXPECT_FALSE(controller.StopOnClose()) << "stop-on-close is recorded only once seen running";
    EXPECT_TRUE(controller.Stop());
}

TEST_F(ServiceControllerTest, ManagerOpenRetriesOnlyFailedRpcCalls) {
    ServiceController::SetOpenManagerForTesting(ScriptedOpen);
    // 100 failures are more than the retry loop allows, so it gives up and returns null.
    g_OpenFailures = 100;
    g_OpenError = RPC_S_CALL_FAILED;
    EXPECT_EQ(ServiceController::OpenSCManagerW(nullptr, SC_MANAGER_CONNECT), nullptr);
    // The delays grow by 100 ms per retry and end after ten, at 1000 ms.
    EXPECT_EQ(g_Sleeps, (std::vector<DWORD>{100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}));

    g_Sleeps.clear();
    // Three failures bring three growing delays, and the fourth attempt opens the manager.
    g_OpenFailures = 3;
    SC_HANDLE manager = ServiceController::OpenSCManagerW(nullptr, SC_MANAGER_CONNECT);
    EXPECT_NE(manager, nullptr);
    EXPECT_EQ(g_Sleeps, (std::vector<DWORD>{100, 200, 300}));
    CloseServiceHandle(manager);

    g_Sleeps.clear();
    g_OpenFailures = 1;
    // ERROR_ACCESS_DENIED is not an RPC failure, so there is no retry and no sleep, only a null
    // handle at once.
    g_OpenError = ERROR_ACCESS_DENIED;
    EXPECT_EQ(ServiceController::OpenSCManagerW(nullptr, SC_MANAGER_CONNECT), nullptr);
    EXPECT_TRUE(g_Sleeps.empty());
}

TEST_F(ServiceControllerTest, MachineNameIsStoredWithTwoBackslashes) {
    ASSERT_TRUE(MakeService(u"JxCtl", u"D:\\dir\\x.exe"));
    // A bare name and a name that already carries the two backslashes end up stored the same way.
    for (const WCHAR* name : {u"JXTEST-PC", u"\\\\JXTEST-PC"}) {
        ServiceController controller;
        ASSERT_TRUE(controller.Open(u"JxCtl", name, SC_MANAGER_CONNECT, SERVICE_QUERY_CONFIG))
            << jxtext::N(name);
        EXPECT_EQ(controller.MachineName(), u"\\\\JXTEST-PC");
        // In the remote form the drive D: becomes the admin share D$ on that machine; otherwise
        // the path stays as the service holds it.
        EXPECT_EQ(controller.ImagePath(true, true), u"\\\\JXTEST-PC\\D$\\dir\\x.exe");
        EXPECT_EQ(controller.ImagePath(true, false), u"D:\\dir\\x.exe");
        EXPECT_TRUE(controller.Close());
        // Close clears the stored machine name.
        EXPECT_EQ(controller.MachineName(), u"");
    }
    ServiceController other;
    // No manager can be opened on OTHER, so Open fails.
    EXPECT_FALSE(other.Open(u"JxCtl", u"OTHER", SC_MANAGER_CONNECT, SERVICE_QUERY_CONFIG));
    EXPECT_EQ(other.MachineName(), u"") << "a failed manager open clears the name";
}

TEST_F(ServiceControllerTest, ImagePathStripsArgumentsByTheQuotes) {
    struct Row {
        const WCHAR* image;
        const WCHAR* stripped;
    } rows[] = {
        {u"\"C:\\Program Files\\Jx\\svc.exe\" /service -x", u"C:\\Program Files\\Jx\\svc.exe"},
        {u"  D:\\Program Files\\x.exe  ", u"D:\\Program"},
        {u"C:\\svc.exe", u"C:\\svc.exe"},
    };
    // A counter gives each row its own service name, since all rows share the test's root.
    int n = 0;
    for (const Row& row : rows) {
        const std::u16string name = u"JxImg" + jxtext::ToText(++n);
        ASSERT_TRUE(MakeService(name.c_str(), row.image));
        ServiceController controller;
        ASSERT_TRUE(controller.Open(name.c_str(), nullptr, SC_MANAGER_CONNECT, SERVICE_QUERY_CONFIG));
        // For a quoted image the result is the text inside the quotes. For an unquoted one,
        // leading blanks are dropped and the path ends at the first blank, so D:\Program
        // Files\x.exe yields D:\Program.
        EXPECT_EQ(controller.ImagePath(true, true), row.stripped) << jxtext::N(row.image);
        // Without stripping, the full image comes back with only the blanks around it trimmed.
        EXPECT_EQ(controller.ImagePath(false, false), jxtext::Trim(row.image, u" "));
    }
}

TEST_F(ServiceControllerTest, RegisteredMeansTheImageFileExists) {
    // Writes a file into the root's drive_c directory, which the image paths name as C:\svc.exe.
    std::ofstream(m_root.Path() + "/drive_c/svc.exe") << "x";
    ASSERT_TRUE(MakeService(u"JxQuoted", u"\"C:\\svc.exe\""));
    ASSERT_TRUE(MakeService(u"JxArgs", u"\"C:\\svc.exe\" /service"));
    ASSERT_TRUE(MakeService(u"JxGone", u"C:\\gone.exe"));

    EXPECT_TRUE(ServiceController::IsRegistered(u"JxQuoted", nullptr));
    // The registry path keeps the arguments of a quoted image path: such a service reads as not
    // registered, while the controller's own image path finds it.
    EXPECT_FALSE(ServiceController::IsRegistered(u"JxArgs", nullptr));
    ServiceController controller;
    ASSERT_TRUE(controller.Open(u"JxArgs", nullptr, SC_MANAGER_CONNECT, SERVICE_QUERY_CONFIG));
    EXPECT_TRUE(controller.IsRegistered());
    // A missing image file and a missing service both read as not registered.
    EXPECT_FALSE(ServiceController::IsRegistered(u"JxGone", nullptr));
    EXPECT_FALSE(ServiceController::IsRegistered(u"JxMissing", nullptr));
    // The controller's own view, service by service: its image path without arguments names a
    // file that is there.
    ASSERT_TRUE(MakeService(u"JxPlainArgs", u"C:\\svc.exe /service"));
    ASSERT_TRUE(MakeService(u"JxQuotedGone", u"\"C:\\gone.exe\" /service"));
    // JxPlainArgs, C:\svc.exe /service, is cut at its first blank and names the file. JxQuotedGone
    // keeps its quoted path, which names no file.
    const struct {
        const WCHAR* name;
        bool registered;
    } services[] = {{u"JxQuoted", true},
                    {u"JxArgs", true},
                    {u"JxPlainArgs", true},
                    {u"JxGone", false},
                    {u"JxQuotedGone", false}};
    for (const auto& service : services) {
        ServiceController opened;
        ASSERT_TRUE(opened.Open(service.name, nullptr, SC_MANAGER_CONNECT, SERVICE_QUERY_CONFIG))
            << jxtext::N(service.name);
        EXPECT_EQ(opened.IsRegistered(), service.registered) << jxtext::N(service.name);
    }
}

// A handle that cannot be closed makes Close fail; the other handle is closed all the same.
TEST_F(ServiceControllerTest, CloseFailsWhenEitherHandleCannotBeClosed) {
    ASSERT_TRUE(MakeService(u"JxCtl", u"C:\\ctl.exe"));
    // The test runs once with the manager handle closed behind the controller's back and once with
    // the service handle.
    for (const bool managerGone : {true, false}) {
        SCOPED_TRACE(managerGone ? "manager closed behind it" : "service closed behind it");
        ServiceController controller;
        ASSERT_TRUE(controller.Open(u"JxCtl", nullptr, SC_MANAGER_CONNECT, SERVICE_QUERY_STATUS));
        ASSERT_TRUE(
            CloseServiceHandle(managerGone ? controller.ManagerHandle() : controller.ServiceHandle()));
        // Close fails because one handle was already closed, yet it sets both handles to null.
        EXPECT_FALSE(controller.Close());
        EXPECT_EQ(controller.ManagerHandle(), nullptr);
        EXPECT_EQ(controller.ServiceHandle(), nullptr);
    }
}

// A controller without an open service (never opened, its service missing, or closed) answers
// every query with a failure and leaves the caller's buffer as it was.
TEST_F(ServiceControllerTest, QueriesWithoutAnOpenServiceFail) {
    ASSERT_TRUE(MakeService(u"JxCtl", u"C:\\ctl.exe"));
    ServiceController neverOpened;
    ServiceController missing;
    EXPECT_FALSE(missing.Open(u"JxMissing", nullptr, SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS));
    ServiceController closed;
    ASSERT_TRUE(closed.Open(u"JxCtl", nullptr, SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS));
    ASSERT_TRUE(closed.Close());
    // References to the three controllers, so that a single loop checks each one.
    const struct {
        const char* what;
        ServiceController& controller;
    } controllers[] = {{"never opened", neverOpened}, {"service missing", missing}, {"closed", closed}};
    for (const auto& c : controllers) {
        SCOPED_TRACE(c.what);
        // The buffer starts as three sevens, so it shows that no failing query touched it.
        std::vector<BYTE> buffer(3, 7);
        EXPECT_FALSE(c.controller.QueryServiceStatus(buffer));
        EXPECT_FALSE(c.controller.QueryConfig(buffer));
        EXPECT_EQ(buffer, std::vector<BYTE>(3, 7));
        EXPECT_FALSE(c.controller.SetDelayedAutoStart(true));
        EXPECT_EQ(c.controller.ImagePath(false, false), u"");
        EXPECT_FALSE(c.controller.IsRegistered());
        EXPECT_FALSE(c.controller.IsInState(SERVICE_STOPPED));
    }
}

TEST_F(ServiceControllerTest, StartTypesAndTheirNames) {
    ASSERT_TRUE(MakeService(u"JxCtl", u"C:\\ctl.exe"));
    EXPECT_EQ(ServiceController::QueryStartType(u"JxCtl", nullptr), 3);
    // A missing service yields -1.
    EXPECT_EQ(ServiceController::QueryStartType(u"JxMissing", nullptr), -1);
    // -1 is SERVICE_NO_CHANGE (0xFFFFFFFF) read as an int. An unlisted value such as 7 gets the
    // fallback name.
    const std::pair<int, const char*> names[] = {{0, "SERVICE_BOOT_START"}, {1, "SERVICE_SYSTEM_START"},
                                                 {2, "SERVICE_AUTO_START"}, {3, "SERVICE_DEMAND_START"},
                                                 {4, "SERVICE_DISABLED"},   {-1, "SERVICE_NO_CHANGE"},
                                                 {7, "Unknown Start Type"}};
    for (const auto& [type, name] : names)
        EXPECT_EQ(jxtext::N(ServiceController::GetStartTypeName(type)), name);
}

TEST_F(ServiceControllerTest, DelayedAutoStartNeedsWindowsSixAndTheChangeRight) {
    ASSERT_TRUE(MakeService(u"JxCtl", u"C:\\ctl.exe"));
    const WCHAR* versionKey = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    ServiceController controller;
    ASSERT_TRUE(controller.Open(u"JxCtl", nullptr, SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS));

    // CurrentVersion 5.1 is below Windows 6, so the delayed start is refused; 6.3 allows it.
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, versionKey, u"CurrentVersion", u"5.1", CRegStringType::Sz,
                              0);
    EXPECT_FALSE(controller.SetDelayedAutoStart(true));
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, versionKey, u"CurrentVersion", u"6.3", CRegStringType::Sz,
                              0);
    EXPECT_TRUE(controller.SetDelayedAutoStart(true));
    // The flag is stored in the service key as DelayedAutostart; the default of 7 would show if
    // the value were absent.
    EXPECT_EQ(CReg::GetIntFromRegistry(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\JxCtl",
                                       u"DelayedAutostart", 7, 0),
              1u);
    EXPECT_TRUE(controller.SetDelayedAutoStart(true)) << "no change needed";
    EXPECT_TRUE(controller.SetDelayedAutoStart(false));
    EXPECT_EQ(CReg::GetIntFromRegistry(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\JxCtl",
                                       u"DelayedAutostart", 7, 0),
              0u);
    // The flag is set back to true so that the refused false below would be a real change.
    EXPECT_TRUE(controller.SetDelayedAutoStart(true));

    // A machine that refuses changes of the service refuses this one too.
    jxplat::MachineDescription machine;
    // Describing the machine again makes the manager refuse changes to JxCtl with
    // ERROR_ACCESS_DENIED.
    machine.refusedServiceChanges = {"JxCtl"};
    m_root.Describe(machine);
    EXPECT_FALSE(controller.SetDelayedAutoStart(false));
    EXPECT_FALSE(controller.ChangeConfig(SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(WindowsVersionFromRegistry, ReadsTheNumbersOfCurrentVersion) {
    jxtest::TempMachineRoot root;
    const WCHAR* key = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    // Both fields start at 9, so a 9 in the results means the field was left unchanged. A missing
    // number before the dot leaves the major, a missing number after it leaves the minor, and no
    // dot or a leading non-digit leaves both. Text after the second number is ignored, as in
    // 5.1.2600, and 0 is read like any other number.
    struct Row {
        const WCHAR* text;
        DWORD major, minor;
    } rows[] = {{u"6.3", 6, 3},      {u"10.0 build", 10, 0}, {u".2", 9, 2}, {u"7", 9, 9},
                {u"x6.1", 9, 9},     {u"6.", 6, 9},          {u".", 9, 9},  {u"", 9, 9},
                {u"5.1.2600", 5, 1}, {u"0.5", 0, 5},         {u"9.1", 9, 1}};
    for (const Row& row : rows) {
        CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, key, u"CurrentVersion", row.text, CRegStringType::Sz,
                                  0);
        OSVERSIONINFOEXW version = {};
        version.dwMajorVersion = 9;
        version.dwMinorVersion = 9;
        GetWindowsVersionFromRegistry(version);
        EXPECT_EQ(version.dwMajorVersion, row.major) << jxtext::N(row.text);
        EXPECT_EQ(version.dwMinorVersion, row.minor) << jxtext::N(row.text);
    }
    // Only a text is read: a number of another type, or no value or key at all, changes nothing.
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, key, u"CurrentVersion", u"6.1", CRegStringType::ExpandSz,
                              0);
    // REG_EXPAND_SZ counts as text: the fields become 6 and 1 even though they start at zero.
    OSVERSIONINFOEXW expanded = {};
    GetWindowsVersionFromRegistry(expanded);
    EXPECT_EQ(expanded.dwMajorVersion, 6u);
    EXPECT_EQ(expanded.dwMinorVersion, 1u);
    HKEY opened = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, &opened), ERROR_SUCCESS);
    // Bytes that would read as a version number are no text when their type is binary.
    const WCHAR bytes[] = u"6.1";
    ASSERT_EQ(RegSetValueExW(opened, u"CurrentVersion", 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes),
                             sizeof bytes),
              ERROR_SUCCESS);
    // Step 0 reads the binary value, step 1 a REG_DWORD and step 2 no value at all; each leaves
    // the preset nines in place.
    const DWORD number = 0x36;
    for (int step = 0; step < 3; ++step) {
        if (step == 1)
            ASSERT_EQ(RegSetValueExW(opened, u"CurrentVersion", 0, REG_DWORD,
                                     reinterpret_cast<const BYTE*>(&number), sizeof number),
                      ERROR_SUCCESS);
        if (step == 2)
            ASSERT_EQ(RegDeleteValueW(opened, u"CurrentVersion"), ERROR_SUCCESS);
        OSVERSIONINFOEXW version = {};
        version.dwMajorVersion = 9;
        version.dwMinorVersion = 9;
        GetWindowsVersionFromRegistry(version);
        EXPECT_EQ(version.dwMajorVersion, 9u) << step;
        EXPECT_EQ(version.dwMinorVersion, 9u) << step;
    }
    RegCloseKey(opened);
}

TEST_F(ServiceControllerTest, CloseAndReopenReleaseTheManagerAndTheService) {
    ASSERT_TRUE(MakeService(u"JxRelease", u"C:\\x.exe"));
    // Each way of leaving handles behind: an explicit close, a second open, and a manager-only open.
    for (const WCHAR* serviceName : {u"JxRelease", static_cast<const WCHAR*>(nullptr)}) {
        ServiceController controller;
        // A null service name opens only the manager, and ServiceHandle stays null, which is why
        // the service checks are conditional.
        ASSERT_TRUE(controller.Open(serviceName, nullptr, SC_MANAGER_CONNECT, SERVICE_QUERY_CONFIG));
        SC_HANDLE manager = controller.ManagerHandle(), service = controller.ServiceHandle();
        ASSERT_NE(manager, nullptr);
        ASSERT_TRUE(controller.Open(serviceName, nullptr, SC_MANAGER_CONNECT, SERVICE_QUERY_CONFIG));
        SetLastError(0);
        // Closing the old manager handle again fails with ERROR_INVALID_HANDLE, which shows that
        // the second Open had already closed it.
        EXPECT_FALSE(CloseServiceHandle(manager)) << "the second open released the first manager";
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        if (service)
            EXPECT_FALSE(CloseServiceHandle(service)) << "the second open released the first service";

        manager = controller.ManagerHandle();
        service = controller.ServiceHandle();
        EXPECT_TRUE(controller.Close());
        EXPECT_EQ(controller.ManagerHandle(), nullptr);
        EXPECT_EQ(controller.ServiceHandle(), nullptr);
        EXPECT_FALSE(CloseServiceHandle(manager)) << "Close released the manager";
        if (service)
            EXPECT_FALSE(CloseServiceHandle(service)) << "Close released the service";
    }
}

// A start that the manager refuses fails at once; a service that is there but does not run (its
// stop still pending) is asked waitCount times, the waits apart, and fails with the start's error.
TEST_F(ServiceControllerTest, AStartThatDoesNotLeadToARunningServiceFails) {
    ASSERT_TRUE(MakeService(u"JxOff", u"\"" + SvcReg() + u"\" /service"));
    ServiceController off;
    ASSERT_TRUE(off.Open(u"JxOff", nullptr, SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS));
    // Disabling the service makes the manager refuse to start it.
    ASSERT_TRUE(off.ChangeConfig(SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ServiceController::QueryStartType(u"JxOff", nullptr), SERVICE_DISABLED);
    SetLastError(0);
    // The start is refused at once with ERROR_SERVICE_DISABLED and no sleep. The service was never
    // seen running, so stop-on-close is not set.
    EXPECT_FALSE(off.Start(true, 3, 40));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DISABLED));
    EXPECT_TRUE(g_Sleeps.empty());
    EXPECT_FALSE(off.StopOnClose());

    // With /ignorestop the program ignores stop requests.
    ASSERT_TRUE(MakeService(u"JxStubborn", u"\"" + SvcReg() + u"\" /service /ignorestop"));
    ServiceController stubborn;
    ASSERT_TRUE(stubborn.Open(u"JxStubborn", nullptr, SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS));
    ASSERT_TRUE(stubborn.Start(false, 0, 0));
    std::vector<BYTE> status;
    ASSERT_TRUE(stubborn.QueryServiceStatus(status));
    // The stop must find the program ignoring it, not still starting up.
    ASSERT_TRUE(jxtest::AwaitIgnoresStopRequests(
        reinterpret_cast<SERVICE_STATUS_PROCESS*>(status.data())->dwProcessId));
    // With the grace at 0 the stop is accepted and the service stays in STOP_PENDING.
    jxplat::SetServiceStopGraceForTesting(0);
    EXPECT_TRUE(stubborn.Stop()) << "the stop control is taken; the service stays stop pending";
    EXPECT_TRUE(stubborn.IsInState(SERVICE_STOP_PENDING));
    EXPECT_FALSE(stubborn.Stop()) << "neither stopped nor able to take the control";
    SetLastError(0);
    // While the stop is still pending, Start asks three times, 40 ms apart, and fails with
    // ERROR_SERVICE_ALREADY_RUNNING.
    EXPECT_FALSE(stubborn.Start(true, 3, 40));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));
    EXPECT_EQ(g_Sleeps, (std::vector<DWORD>{40, 40, 40}));
    EXPECT_FALSE(stubborn.StopOnClose());
    // The grace is set back to 5000 and the machine's processes, the stubborn program among them,
    // are ended, so no later test meets them.
    jxplat::SetServiceStopGraceForTesting(5000);
    jxtest::EndMachineProcesses();
}

// A deletion the manager refuses fails, and the controller is closed all the same.
TEST_F(ServiceControllerTest, ARefusedDeletionFailsAndClosesTheController) {
    ASSERT_TRUE(MakeService(u"JxKept", u"C:\\kept.exe"));
    ServiceController controller;
    ASSERT_TRUE(controller.Open(u"JxKept", nullptr, SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS));
    jxplat::MachineDescription machine;
    machine.refusedServiceChanges = {"JxKept"};
    m_root.Describe(machine);
    // Delete fails, the service handle is closed all the same, and the key stays in the registry.
    EXPECT_FALSE(controller.Delete());
    EXPECT_EQ(controller.ServiceHandle(), nullptr);
    EXPECT_TRUE(KeyExists(u"JxKept"));
}

// The image path without arguments: the part within the first pair of quotes, else the part up to
// the first blank; on another machine a path with a drive becomes that machine's admin share.
TEST_F(ServiceControllerTest, ImagePathOfOddQuotesAndOtherMachines) {
    struct Row {
        const WCHAR* image;
        const WCHAR* stripped;
        const WCHAR* remote; // with the machine name JXTEST-PC
    } rows[] = {
        {u"\"\"C:\\a.exe\" /x", u"C:\\a.exe", u"\\\\JXTEST-PC\\C$\\a.exe"},
        {u"\"C:\\open quote.exe", u"C:\\open quote.exe", u"\\\\JXTEST-PC\\C$\\open quote.exe"},
        {u"\"\"\"", u"", u""},
        {u"\"\"", u"\"\"", u"\"\""},
        {u"C:\\", u"C:\\", u"C:\\"},
        {u"C:\\a", u"C:\\a", u"\\\\JXTEST-PC\\C$\\a"},
        {u"\\\\srv\\share\\a.exe -x", u"\\\\srv\\share\\a.exe", u"\\\\srv\\share\\a.exe"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(jxtext::N(row.image));
        const std::u16string name = u"JxOdd" + jxtext::ToText(++n);
        ASSERT_TRUE(MakeService(name.c_str(), row.image));
        ServiceController local;
        ASSERT_TRUE(local.Open(name.c_str(), nullptr, SC_MANAGER_CONNECT, SERVICE_QUERY_CONFIG));
        EXPECT_EQ(local.ImagePath(true, true), row.stripped);
        ServiceController remote;
        ASSERT_TRUE(remote.Open(name.c_str(), u"JXTEST-PC", SC_MANAGER_CONNECT, SERVICE_QUERY_CONFIG));
        EXPECT_EQ(remote.ImagePath(true, true), row.remote);
        // Without the remote form, the remote controller returns the same stripped path as the
        // local one.
        EXPECT_EQ(remote.ImagePath(true, false), row.stripped);
    }
}

// Registered by name: the registry's image path without the quotes around it names a file; with a
// machine name the controller of that machine answers.
TEST_F(ServiceControllerTest, RegisteredByNameTakesOffOnlyTheQuotesAround) {
    std::ofstream(m_root.Path() + "/drive_c/svc.exe") << "x";
    // Blanks and the quotes at either end are removed before the file is looked up. Doubled quotes
    // and a lone trailing quote still leave C:\svc.exe, while three quotes or a quoted blank leave
    // no file name.
    struct Row {
        const WCHAR* image;
        bool registered;
    } rows[] = {
        {u"  \"C:\\svc.exe\"  ", true},
        {u"\"\"C:\\svc.exe\"\"", true},
        {u"C:\\svc.exe\"", true},
        {u"\"\"\"", false},
        {u"\" \"", false},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(jxtext::N(row.image));
        const std::u16string name = u"JxReg" + jxtext::ToText(++n);
        ASSERT_TRUE(MakeService(name.c_str(), row.image));
        EXPECT_EQ(ServiceController::IsRegistered(name.c_str(), nullptr), row.registered);
        // A null and an empty machine name both mean this machine.
        EXPECT_EQ(ServiceController::IsRegistered(name.c_str(), u""), row.registered);
    }
    // A path without a drive stays as it is on the named machine, whose controller drops the
    // arguments that the registry's path keeps.
    ASSERT_TRUE(MakeService(u"JxRemote", u"\\svc.exe /service"));
    ASSERT_TRUE(MakeService(u"JxRemoteGone", u"\\gone.exe /service"));
    // On this machine the lookup by name keeps /service in the path and finds no file. On
    // JXTEST-PC the arguments are dropped, and \svc.exe, which has no drive, is used as it is.
    EXPECT_FALSE(ServiceController::IsRegistered(u"JxRemote", nullptr)) << "the arguments stay";
    EXPECT_TRUE(ServiceController::IsRegistered(u"JxRemote", u"JXTEST-PC"));
    EXPECT_FALSE(ServiceController::IsRegistered(u"JxRemoteGone", u"JXTEST-PC"));
    // A machine whose manager cannot be reached reads as not registered.
    EXPECT_FALSE(ServiceController::IsRegistered(u"JxRemote", u"OTHER"));
}

// A change that the manager refuses is traced whatever the trace level only for a service that runs
// as a protected anti-malware service; any other refusal follows the level.
TEST_F(ServiceControllerTest, ARefusedChangeIsAlwaysTracedOnlyForAProtectedService) {
    struct Case {
        const WCHAR* name;
        DWORD launchProtected; // the value the service key holds, 0 for none
        bool alwaysTraced;
    };
    const Case cases[] = {
        {u"JxPlain", 0, false},
        {u"JxLight", SERVICE_LAUNCH_PROTECTED_ANTIMALWARE_LIGHT, true},
    };
    // One description lists the services of both cases, so the manager refuses changes to each.
    jxplat::MachineDescription machine;
    for (const Case& c : cases) {
        ASSERT_TRUE(MakeService(c.name, u"C:\\svc.exe"));
        // Only the protected case gets a LaunchProtected value in its service key.
        if (c.launchProtected != 0)
            CReg::PutIntToRegistry(
                HKEY_LOCAL_MACHINE,
                (std::u16string(u"SYSTEM\\CurrentControlSet\\Services\\") + c.name).c_str(),
                u"LaunchProtected", c.launchProtected, 0);
        machine.refusedServiceChanges.push_back(jxtext::Utf16ToUtf8(c.name));
    }
    m_root.Describe(machine);
    for (const Case& c : cases) {
        SCOPED_TRACE(jxtext::N(c.name));
        ServiceController controller;
        ASSERT_TRUE(controller.Open(c.name, nullptr, SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS));
        std::vector<std::u16string> lines;
        // Debug output is captured only around the change, and the capture is removed before any
        // assertion runs.
        jxplat::SetDebugOutputCapture([&](std::u16string_view t) { lines.emplace_back(t); });
        const bool changed =
            controller.ChangeConfig(SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr);
        const DWORD error = GetLastError();
        jxplat::SetDebugOutputCapture(nullptr);
        EXPECT_FALSE(changed);
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
        // Traced means exactly one captured line that names both the service and
        // ChangeServiceConfig.
        const bool traced = lines.size() == 1 && lines[0].find(c.name) != std::u16string::npos &&
                            lines[0].find(u"ChangeServiceConfig") != std::u16string::npos;
        // The plain service is traced only when the debug level is above 0, while the protected
        // one is traced at every level.
        EXPECT_EQ(traced, c.alwaysTraced || QrvDebugLevel() > 0) << lines.size() << " lines";
    }
}
