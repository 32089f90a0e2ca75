// The stand-in's Service Control Manager: starting, stopping and deleting services, with the
// processes it runs for them.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxplat/processtable.h"
#include "jxplat/text.h"
#include "jxtest/host_process.h"
#include "jxtest/machine_root.h"
#include "renaming_process_support.h"
#include "service_test_support.h"

namespace {

// Reads /proc/<pid>/stat, shaped like "1234 (svc) S ...". An unreadable file means the process is
// gone, and a zombie (state Z) counts as gone too.
bool HostProcessExists(DWORD pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return false;
    // The name inside the parentheses may itself hold ')' or blanks, so the last ')' marks its
    // end. In "1234 (svc) S", close is 9 and the state letter sits at 11.
    const size_t close = line.rfind(')');
    // This also guards a line too short to hold a state letter after the ')'.
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Tells a service that is only marked (its key still there) from one already removed, by whether
// its key opens for reading.
bool ServiceKeyExists(const WCHAR* name) {
    HKEY key = nullptr;
    const std::u16string path = std::u16string(u"SYSTEM\\CurrentControlSet\\Services\\") + name;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The machine's list of services as the service tool prints it: the one of that name.
jxplat::ServiceInfo Listed(const std::u16string& name) {
    // Takes the first entry whose name matches exactly, from a fresh enumeration on each call.
    for (const jxplat::ServiceInfo& info : jxplat::EnumerateMachineServices())
        if (info.name == name)
            return info;
    // A non-fatal failure, so the test goes on. The default-built ServiceInfo then fails the
    // caller's field checks instead of stopping the test.
    ADD_FAILURE() << "not listed: " << jxtext::N(name);
    return {};
}

class ServiceRun : public ::testing::Test {
protected:
    // Quoted so the program path is taken whole, whatever blanks it holds. Tests append more
    // switches after "/service".
    std::u16string ServiceImage() const { return u"\"" + svctest::SvcRegProgram() + u"\" /service"; }
    jxtest::TempMachineRoot m_root;
};

} // namespace

TEST_F(ServiceRun, StartRunsTheImageAndStopEndsIt) {
    SC_HANDLE service = svctest::CreateTestService(u"JxRun", ServiceImage());
    ASSERT_NE(service, nullptr);
    // A service created but never started reports ERROR_SERVICE_NEVER_STARTED as its exit code.
    EXPECT_EQ(svctest::StatusOf(service).dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_NEVER_STARTED));
    SERVICE_STATUS status = {};
    // A stop sent before any start is refused with "not active".
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));

    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    const SERVICE_STATUS_PROCESS running = svctest::StatusOf(service);
    EXPECT_EQ(running.dwCurrentState, SERVICE_RUNNING);
    // Fatal, because checking the host process for id 0 would mean nothing.
    ASSERT_NE(running.dwProcessId, 0u);
    EXPECT_TRUE(HostProcessExists(running.dwProcessId));
    // A second start while the service runs fails with "already running".
    EXPECT_FALSE(StartServiceW(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_INTERROGATE, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
    // The machine's listing must agree with the status query: same state and process id, and exit
    // code 0 while running.
    const jxplat::ServiceInfo listed = Listed(u"JxRun");
    EXPECT_EQ(listed.currentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(listed.processId, running.dwProcessId);
    EXPECT_EQ(listed.win32ExitCode, 0u);

    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    // Checked right after the stop returns, so the stop waits until the process has ended.
    EXPECT_FALSE(HostProcessExists(running.dwProcessId));
    EXPECT_EQ(svctest::StatusOf(service).dwCurrentState, SERVICE_STOPPED);
    CloseServiceHandle(service);
}

// The machine refuses to stop a service whose changes it refuses: the service keeps running.
TEST_F(ServiceRun, TheMachineRefusesToStopAListedService) {
    SC_HANDLE service = svctest::CreateTestService(u"JxGuard", ServiceImage());
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    jxplat::MachineDescription machine;
    // The name is listed in lower case while the service is "JxGuard", so this test expects the
    // match to ignore case.
    machine.refusedServiceChanges = {"jxguard"};
    // The description is applied after the start, so only the stop meets the refusal.
    m_root.Describe(machine);
    SERVICE_STATUS status = {};
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(svctest::StatusOf(service).dwCurrentState, SERVICE_RUNNING);

    // An empty description lifts the refusal, and the same stop then succeeds.
    m_root.Describe(jxplat::MachineDescription());
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    CloseServiceHandle(service);
}

// The manager never kills a service process: one that ignores the stop stays stop pending, cannot
// be started again meanwhile, and is stopped once its process ends.
TEST_F(ServiceRun, AServiceThatIgnoresTheStopStaysStopPendingUntilItsProcessEnds) {
    // A short grace period makes the stop return with "stop pending" quickly. It is set to 5000 at
    // the end of the test.
    jxplat::SetServiceStopGraceForTesting(50);
    SC_HANDLE service = svctest::CreateTestService(u"JxStubborn", ServiceImage() + u" /ignorestop");
    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    const DWORD pid = svctest::StatusOf(service).dwProcessId;
    ASSERT_NE(pid, 0u);
    // Waits until the program ignores stop requests, so the stop cannot reach it before that.
    ASSERT_TRUE(jxtest::AwaitIgnoresStopRequests(pid));
    SERVICE_STATUS status = {};
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    // The stop call succeeds but only reports "pending". The process is still alive and still
    // recorded under the same id.
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOP_PENDING);
    EXPECT_TRUE(HostProcessExists(pid));
    EXPECT_EQ(svctest::StatusOf(service).dwProcessId, pid);
    // While the stop is pending, a start counts as "already running".
    EXPECT_FALSE(StartServiceW(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));
    // A second stop is refused with "cannot accept control".
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_CANNOT_ACCEPT_CTRL));
    // Asking for its status is no request it has to accept.
    status = {};
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_INTERROGATE, &status)) << GetLastError();
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOP_PENDING);

    // The test ends the process itself, because the manager never does.
    EXPECT_TRUE(jxplat::EndTableProcess(m_root.Path(), pid, 30000)); // the test's own process
    // Eventually polls, because the service is seen as stopped only some time after its process
    // ends.
    ASSERT_TRUE(
        svctest::Eventually([&] { return svctest::StatusOf(service).dwCurrentState == SERVICE_STOPPED; }));
    // The exit code is 0 once the service has stopped.
    EXPECT_EQ(svctest::StatusOf(service).dwWin32ExitCode, 0u);
    jxplat::SetServiceStopGraceForTesting(5000);
    CloseServiceHandle(service);
}

TEST_F(ServiceRun, DeleteWhileRunningMarksTheServiceUntilItStops) {
    SC_HANDLE service = svctest::CreateTestService(u"JxRun", ServiceImage());
    ASSERT_TRUE(StartServiceW(service, 0, nullptr));
    ASSERT_TRUE(DeleteService(service));

    // The key outlives the deletion while the process runs.
    EXPECT_TRUE(ServiceKeyExists(u"JxRun")) << "a running service stays, marked";
    EXPECT_EQ(svctest::StatusOf(service).dwCurrentState, SERVICE_RUNNING);
    // Once marked, every further delete, configuration change or new service under the same name
    // fails with ERROR_SERVICE_MARKED_FOR_DELETE.
    EXPECT_FALSE(DeleteService(service));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    EXPECT_FALSE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    EXPECT_EQ(svctest::CreateTestService(u"JxRun", ServiceImage()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));

    SERVICE_STATUS status = {};
    // The stop completes the deletion: the key is already gone when the stop returns.
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_FALSE(ServiceKeyExists(u"JxRun")) << "gone once stopped";
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    // The name is then unknown to the manager, although the old handle still exists and is closed
    // below.
    EXPECT_EQ(OpenServiceW(scm, u"JxRun", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    CloseServiceHandle(scm);
    CloseServiceHandle(service);
}

TEST_F(ServiceRun, DeleteOfAStoppedServiceRemovesItAtOnce) {
    SC_HANDLE service = svctest::CreateTestService(u"JxIdle", u"C:\\idle.exe");
    // The service never ran, so the deletion removes its key at once.
    ASSERT_TRUE(DeleteService(service));
    EXPECT_FALSE(ServiceKeyExists(u"JxIdle"));
    // The handle still answers, but only with "marked for delete", not with "invalid handle".
    EXPECT_FALSE(DeleteService(service));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    CloseServiceHandle(service);
}

TEST_F(ServiceRun, AProcessThatEndsOnItsOwnLeavesTheServiceStopped) {
    const std::u16string exitcode =
        jxplat::HostToWindowsPath(jxtest::BuildDir() + "/tests/programs/exitcode.exe");
    // The program exits on its own with code 0, without being asked to stop.
    SC_HANDLE service = svctest::CreateTestService(u"JxShort", u"\"" + exitcode + u"\" 0");
    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(
        svctest::Eventually([&] { return svctest::StatusOf(service).dwCurrentState == SERVICE_STOPPED; }));
    // An end the manager did not ask for is reported as ERROR_PROCESS_ABORTED, not as the
    // program's own code 0.
    EXPECT_EQ(svctest::StatusOf(service).dwWin32ExitCode, static_cast<DWORD>(ERROR_PROCESS_ABORTED));
    const jxplat::ServiceInfo listed = Listed(u"JxShort");
    EXPECT_EQ(listed.currentState, static_cast<DWORD>(SERVICE_STOPPED));
    // The listing shows no process id for a stopped service and repeats the same exit code.
    EXPECT_EQ(listed.processId, 0u);
    EXPECT_EQ(listed.win32ExitCode, static_cast<DWORD>(ERROR_PROCESS_ABORTED));
    CloseServiceHandle(service);
}

TEST_F(ServiceRun, StartFailsAsWindowsReportsIt) {
    // An image the stand-in cannot run (a placeholder file) runs without a process.
    const std::string placeholder = m_root.Path() + "/drive_c/placeholder.exe";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // service is created.
    std::ofstream(placeholder) << "not a program";
    SC_HANDLE idle = svctest::CreateTestService(u"JxIdle", u"C:\\placeholder.exe");
    ASSERT_TRUE(StartServiceW(idle, 0, nullptr));
    EXPECT_EQ(svctest::StatusOf(idle).dwCurrentState, SERVICE_RUNNING);
    // The start succeeds and the service reads as running, yet no process id is recorded.
    EXPECT_EQ(svctest::StatusOf(idle).dwProcessId, 0u);

    // The rows run in order: JxChild depends on JxMissing, made by the first row, whose own start
    // fails. A dependency on a service that does not exist fails with "dependency deleted"
    // instead.
    struct Row {
        const WCHAR* name;
        const WCHAR* image;
        DWORD startType;
        const WCHAR* dependencies;
        DWORD error;
    } rows[] = {
        {u"JxMissing", u"C:\\missing.exe", SERVICE_DEMAND_START, nullptr, ERROR_FILE_NOT_FOUND},
        {u"JxOff", u"C:\\placeholder.exe", SERVICE_DISABLED, nullptr, ERROR_SERVICE_DISABLED},
        {u"JxOrphan", u"C:\\placeholder.exe", SERVICE_DEMAND_START, u"NoSuchService\0",
         ERROR_SERVICE_DEPENDENCY_DELETED},
        {u"JxChild", u"C:\\placeholder.exe", SERVICE_DEMAND_START, u"JxMissing\0",
         ERROR_SERVICE_DEPENDENCY_FAIL},
    };
    for (const Row& row : rows) {
        // Dependency lists end with a double terminator: the literal's embedded \0 plus its
        // implicit one.
        SC_HANDLE service = svctest::CreateTestService(row.name, row.image, row.startType, row.dependencies);
        ASSERT_NE(service, nullptr) << jxtext::N(row.name);
        EXPECT_FALSE(StartServiceW(service, 0, nullptr)) << jxtext::N(row.name);
        EXPECT_EQ(GetLastError(), row.error) << jxtext::N(row.name);
        // A start that fails in any of these ways leaves the service stopped.
        EXPECT_EQ(svctest::StatusOf(service).dwCurrentState, SERVICE_STOPPED);
        CloseServiceHandle(service);
    }

    // A dependency is started first, and cannot be stopped while its dependent runs.
    SC_HANDLE dependent =
        svctest::CreateTestService(u"JxDependent", u"C:\\placeholder.exe", SERVICE_DEMAND_START, u"JxBase\0");
    // JxBase is created after its dependent names it, so the dependency is looked up at start, not
    // at create.
    SC_HANDLE base = svctest::CreateTestService(u"JxBase", u"C:\\placeholder.exe");
    // Starting the dependent starts JxBase first.
    ASSERT_TRUE(StartServiceW(dependent, 0, nullptr));
    EXPECT_EQ(svctest::StatusOf(base).dwCurrentState, SERVICE_RUNNING);
    SERVICE_STATUS status = {};
    // JxBase cannot be stopped while its dependent runs: the stop fails with "dependent services
    // running".
    EXPECT_FALSE(ControlService(base, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEPENDENT_SERVICES_RUNNING));
    CloseServiceHandle(dependent);
    CloseServiceHandle(base);
    CloseServiceHandle(idle);
}

// A service whose start waits for its program to be ready fails at once with "no thread" when the
// program ends without writing its ready file, long before the wait's time-out.
TEST_F(ServiceRun, AReadyServiceWhoseProgramEndsUnreadyFailsWithNoThread) {
    jxplat::MachineDescription description;
    // Listed in lower case, as in the refusal test, for the service "JxQuitter".
    description.readyServices = {"jxquitter"};
    description.deviceTimeoutMs = 20000; // far longer than the program runs
    m_root.Describe(description);
    const std::u16string exitcode =
        jxplat::HostToWindowsPath(jxtest::BuildDir() + "/tests/programs/exitcode.exe");
    SC_HANDLE service = svctest::CreateTestService(u"JxQuitter", u"\"" + exitcode + u"\" 0");
    ASSERT_NE(service, nullptr);
    SetLastError(0);
    // The start waits for the ready file, but fails with "no thread" as soon as the program ends
    // without writing it.
    EXPECT_FALSE(StartServiceW(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NO_THREAD));
    // The status is already stopped when the start returns.
    EXPECT_EQ(svctest::StatusOf(service).dwCurrentState, SERVICE_STOPPED)
        << "answered before the program ended";
    CloseServiceHandle(service);
}

TEST_F(ServiceRun, StopNeverEndsAProcessWhoseIdWasReused) {
    SC_HANDLE service = svctest::CreateTestService(u"JxRun", ServiceImage());
    ASSERT_TRUE(StartServiceW(service, 0, nullptr));
    const DWORD pid = svctest::StatusOf(service).dwProcessId;
    ASSERT_NE(pid, 0u);
    // Pretend the recorded process is another one with the same id: the stand-in leaves it alone
    // and reads the service as stopped.
    const std::string statePath = m_root.Path() + "/services/state.json";
    // The service's recorded state lives in this host file.
    std::string text = jxtest::ReadHostFile(statePath);
    // The search includes the key's quotes and colon, 13 characters in all.
    const size_t at = text.find("\"startTicks\":");
    ASSERT_NE(at, std::string::npos);
    // Puts a '1' one character past the first character that follows the colon, so the recorded
    // start ticks no longer match the running process.
    text.insert(at + 14, "1");
    // The file is truncated and rewritten whole with the changed text.
    std::ofstream(statePath, std::ios::trunc) << text;
    // With mismatched ticks the service reads as stopped, and the process stays alive, as the next
    // line checks.
    EXPECT_EQ(svctest::StatusOf(service).dwCurrentState, SERVICE_STOPPED);
    EXPECT_TRUE(HostProcessExists(pid));
    // The test ends the process itself, since the status read above left it running.
    EXPECT_TRUE(jxplat::EndTableProcess(m_root.Path(), pid, 30000)); // the test's own clean-up
    CloseServiceHandle(service);
}

// The image path names its program with the machine's folders for %SystemRoot%, %windir%,
// %SystemDrive%, %ProgramFiles% and %ProgramData% in any case, an unknown name left as written;
// an unquoted path with blanks is tried at each blank, a quoted one taken whole.
TEST_F(ServiceRun, TheImagePathNamesItsProgram) {
    // Placeholder files stand where the expanded names should land, including a folder whose name
    // holds a literal "%".
    for (const char* file : {"drive_c/Windows/jx.exe", "drive_c/Program Files/Jx Vendor/svc.exe",
                             "drive_c/ProgramData/jx.exe", "drive_c/100%/jx.exe"}) {
        const std::string host = m_root.Path() + "/" + file;
        std::filesystem::create_directories(std::filesystem::path(host).parent_path());
        std::ofstream(host) << "not a program";
    }
    // An unquoted path with blanks is tried at each blank: "%ProgramFiles%\Jx Vendor\svc.exe -k x"
    // fails at "…\Jx", then succeeds at "…\svc.exe". An unclosed "%SystemRoot" is left as written,
    // and a quoted path that includes " -k" names no file.
    const struct {
        const char16_t* image;
        bool starts;
    } cases[] = {
        {u"%SystemRoot%\\jx.exe", true},
        {u"%WINDIR%\\jx.exe -k netsvcs", true},
        {u"%systemdrive%\\Windows\\jx.exe", true},
        {u"%ProgramFiles%\\Jx Vendor\\svc.exe -k x", true},
        {u"\"%ProgramFiles%\\Jx Vendor\\svc.exe\" -k", true},
        {u"\"%ProgramFiles%\\Jx Vendor\\svc.exe", true},
        {u"%ProgramData%\\jx.exe", true},
        {u"C:\\100%\\jx.exe", true},
        {u"%Unknown%\\jx.exe", false},
        {u"%SystemRoot\\jx.exe", false},
        {u"\"C:\\Program Files\\Jx Vendor\\svc.exe -k\"", false},
        {u"C:\\Program Files\\Jx Vendor\\other.exe", false},
        {u"   ", false},
    };
    // A number per case gives each service its own name (JxImage0, JxImage1, …), because services
    // started by earlier cases stay running.
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(jxtext::N(c.image));
        const std::u16string name = u"JxImage" + jxtext::W(std::to_string(index++));
        SC_HANDLE service = svctest::CreateTestService(name, c.image);
        ASSERT_NE(service, nullptr);
        // StartServiceW returns a BOOL, so it is compared with FALSE before being matched against
        // the bool.
        EXPECT_EQ(StartServiceW(service, 0, nullptr) != FALSE, c.starts);
        if (!c.starts)
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        SERVICE_STATUS status = {};
        ASSERT_TRUE(QueryServiceStatus(service, &status));
        // A start that fails with "file not found" leaves the service stopped.
        EXPECT_EQ(status.dwCurrentState, c.starts ? SERVICE_RUNNING : SERVICE_STOPPED);
        // A status query with no place for the answer is refused with RPC_X_NULL_REF_POINTER.
        EXPECT_FALSE(QueryServiceStatus(service, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_X_NULL_REF_POINTER));
        CloseServiceHandle(service);
    }
}

// A service process may give itself any name, one that breaks the host's status line too: the
// service runs until it is stopped, and the stop ends its process.
TEST_F(ServiceRun, AServiceRunsWhateverNameItsProcessGivesItself) {
    // The helper provides the program at this Windows path and is what later reports whether its
    // process still runs.
    proctest::CRenamingProgram program(u"C:\\Jx\\renamer.exe");
    SC_HANDLE service = svctest::CreateTestService(u"JxRenamed", u"C:\\Jx\\renamer.exe");
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    const DWORD pid = svctest::StatusOf(service).dwProcessId;
    ASSERT_NE(pid, 0u);
    // Waits for the rename, so the status and stop checks below see the process under its new
    // name.
    ASSERT_TRUE(program.AwaitRenamed(pid));
    EXPECT_EQ(svctest::StatusOf(service).dwCurrentState, SERVICE_RUNNING);
    EXPECT_EQ(svctest::StatusOf(service).dwProcessId, pid);
    SERVICE_STATUS status = {};
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    // Asks the helper rather than HostProcessExists, which has to read the process name out of the
    // stat line.
    EXPECT_FALSE(program.HostProcessRuns(pid)) << "the stop left the process running";
    CloseServiceHandle(service);
}
