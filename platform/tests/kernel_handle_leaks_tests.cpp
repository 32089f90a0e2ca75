// Every call that opens a handle for its own use closes it again, on success and on failure: the
// process's handle count (kernel objects and registry keys, as on Windows) is the same afterwards.
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include <http.h>
#include <windows.h>

#include "jxplat/lmstats.h"
#include "jxplat/machine.h"
#include "jxplat/shutdown.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"
#include "jxtest/waiting_process.h"
#include "service_test_support.h"

using jxtext::N;

namespace {

// The count starts at 0, so a query that fails and writes nothing is marked as a failure here and
// also shows up as a mismatch wherever the result is compared.
DWORD HandleCount() {
    DWORD count = 0;
    EXPECT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &count));
    return count;
}

// Writes the file through the machine's Windows path, then sets the host permission bits on its
// host path: 0755 lets the host execute it, 0644 does not.
void WriteHostFile(const std::u16string& path, const std::string& text, bool runnable) {
    jxtest::WriteMachineFile(path, text);
    ::chmod(jxplat::WindowsToHostPath(path).c_str(), runnable ? 0755 : 0644);
}

// A labelled call; the label names the call in the failure message when its count differs.
struct CCall {
    const char* name;
    std::function<void()> run;
};

// Runs each call and reports those after which the process holds another number of handles.
void ExpectNoneLeaks(const std::vector<CCall>& calls) {
    // Counts are taken before and after each call separately, so a leak is reported against the
    // call that made it. Calls run in list order and may rely on an earlier one, such as a service
    // created by one entry and used by the next.
    for (const CCall& call : calls) {
        const DWORD before = HandleCount();
        call.run();
        EXPECT_EQ(HandleCount(), before) << call.name;
    }
}

} // namespace

// The count holds open registry keys, so a key left open by a call shows as a leak; a key that
// could not be opened and a predefined key are no handles of ours.
TEST(HandleLeaks, OpenRegistryKeysCountAsHandles) {
    jxtest::TempMachineRoot root;
    // Taken after the root is set up, so only the keys opened below change the count.
    const DWORD before = HandleCount();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Counted", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    // Opening the same key a second time yields a second handle, so the count rises by 2 in all,
    // not by 1.
    HKEY again = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Counted", 0, KEY_READ, &again), ERROR_SUCCESS);
    // A failed open leaves the output key null and adds no handle.
    HKEY missing = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Missing", 0, KEY_READ, &missing),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(HandleCount(), before + 2);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(HandleCount(), before + 1);
    // Closing a predefined key reports success but closes nothing, so the count stays one above
    // the start.
    for (HKEY predefined : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
        EXPECT_EQ(RegCloseKey(predefined), ERROR_SUCCESS);
    EXPECT_EQ(HandleCount(), before + 1);
    EXPECT_EQ(RegCloseKey(again), ERROR_SUCCESS);
    EXPECT_EQ(HandleCount(), before);
}

// Calls that fail leave nothing open, whichever check refuses them.
TEST(HandleLeaks, FailingCallsLeaveNoHandleOpen) {
    jxtest::TempMachineRoot root;
    WriteHostFile(u"C:\\data\\plain.exe", "", false);
    WriteHostFile(u"C:\\data\\empty.bin", "", false);
    WriteHostFile(u"C:\\data\\five.bin", "12345", false);
    ASSERT_TRUE(CreateDirectoryW(u"C:\\data\\sub", nullptr));
    // Held without sharing, so the later open of the same file is refused on sharing.
    HANDLE held = CreateFileW(u"C:\\data\\five.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // Read-only and empty: it serves both mapping cases, a zero-size mapping of an empty file and
    // a writable mapping through a read-only handle, and each must fail.
    HANDLE empty = CreateFileW(u"C:\\data\\empty.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               0, nullptr);
    ASSERT_NE(empty, INVALID_HANDLE_VALUE);
    // An event, passed where a process handle is expected, so the token call fails on the kind of
    // handle.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);

    auto start = [](const WCHAR* line, const WCHAR* folder) {
        // Copied because CreateProcessW takes its command line as a writable buffer.
        std::u16string text = line;
        STARTUPINFOW startup = {sizeof(STARTUPINFOW)};
        PROCESS_INFORMATION info = {};
        EXPECT_FALSE(CreateProcessW(nullptr, text.data(), nullptr, nullptr, FALSE, 0, nullptr, folder,
                                    &startup, &info))
            << N(line);
    };
    // The handles opened above exist before and after every call, so they cancel out of each
    // comparison.
    ExpectNoneLeaks({
        {"a missing program", [&] { start(u"C:\\missing\\nothing.exe /a", nullptr); }},
        {"a file that is no program", [&] { start(u"C:\\data\\plain.exe", nullptr); }},
        {"a missing current folder", [&] { start(u"C:\\data\\plain.exe", u"C:\\nowhere"); }},
        {"a search without match",
         [] {
             WIN32_FIND_DATAW data{};
             EXPECT_EQ(FindFirstFileW(u"C:\\data\\*.zip", &data), INVALID_HANDLE_VALUE);
         }},
        {"a search in a missing folder",
         [] {
             WIN32_FIND_DATAW data{};
             EXPECT_EQ(FindFirstFileW(u"C:\\nowhere\\*", &data), INVALID_HANDLE_VALUE);
         }},
        {"a file held without sharing",
         [] {
             EXPECT_EQ(CreateFileW(u"C:\\data\\five.bin", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, 0, nullptr),
                       INVALID_HANDLE_VALUE);
         }},
        {"a missing file",
         [] {
             EXPECT_EQ(
                 CreateFileW(u"C:\\data\\none.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                 INVALID_HANDLE_VALUE);
         }},
        {"a mapping of an empty file",
         [&] { EXPECT_EQ(CreateFileMappingW(empty, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr); }},
        {"a writable mapping of a file read only",
         [&] { EXPECT_EQ(CreateFileMappingW(empty, nullptr, PAGE_READWRITE, 0, 8, nullptr), nullptr); }},
        {"a token of an event",
         [&] {
             HANDLE token = nullptr;
             EXPECT_FALSE(OpenProcessToken(event, TOKEN_QUERY, &token));
         }},
        {"a search closed through FindClose",
         [] {
             WIN32_FIND_DATAW data{};
             // A search that succeeds is walked to its end and closed: the count shows that
             // FindClose gave its handle back.
             HANDLE search = FindFirstFileW(u"C:\\data\\*", &data);
             ASSERT_NE(search, INVALID_HANDLE_VALUE);
             while (FindNextFileW(search, &data)) {
             }
             EXPECT_TRUE(FindClose(search));
         }},
    });
    // Closed only after all comparisons, so none of them sees these handles change.
    CloseHandle(event);
    CloseHandle(empty);
    CloseHandle(held);
}

// FindClose closes searches only: given another handle, it fails and leaves that handle open.
TEST(HandleLeaks, FindCloseLeavesAHandleThatIsNoSearch) {
    jxtest::TempMachineRoot root;
    // Manual-reset and created signalled, so a zero-timeout wait on it answers WAIT_OBJECT_0 for
    // as long as it stays open.
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(event, nullptr);
    // Taken after the event exists, so the failing FindClose must leave the count unchanged.
    const DWORD before = HandleCount();
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(FindClose(event));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(HandleCount(), before);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "the event was closed";
    EXPECT_TRUE(CloseHandle(event));
}

// A program started without asking for its process leaves no handle behind; asked for, the
// process handle is the one left open.
TEST(HandleLeaks, ShellExecuteKeepsTheProcessHandleOnlyWhenAskedFor) {
    jxtest::TempMachineRoot root;
    // A shell script with execute permission, so the started program ends at once with code 0.
    WriteHostFile(u"C:\\Tool\\run.exe", "#!/bin/sh\nexit 0\n", true);
    // First without asking for the process, then with SEE_MASK_NOCLOSEPROCESS; the two passes are
    // counted separately.
    for (const ULONG mask : {ULONG{0}, ULONG{SEE_MASK_NOCLOSEPROCESS}}) {
        const DWORD before = HandleCount();
        SHELLEXECUTEINFOW info = {};
        info.cbSize = sizeof(info);
        info.fMask = mask;
        info.lpFile = u"C:\\Tool\\run.exe";
        info.nShow = SW_SHOW;
        ASSERT_TRUE(ShellExecuteExW(&info));
        if (mask == 0) {
            EXPECT_EQ(info.hProcess, nullptr);
            EXPECT_EQ(HandleCount(), before);
            continue;
        }
        ASSERT_NE(info.hProcess, nullptr);
        EXPECT_EQ(HandleCount(), before + 1);
        // Waited on so that the process has ended before its handle is closed and the count is
        // checked against the start.
        EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
        CloseHandle(info.hProcess);
        EXPECT_EQ(HandleCount(), before);
    }
    jxtest::AwaitMachineProcesses(); // the first run, started without a handle, may still be ending
}

// The service manager reads and writes the services' keys; none stays open after its calls,
// whether they succeed or are refused.
TEST(HandleLeaks, TheServiceManagerClosesTheKeysItOpens) {
    jxtest::TempMachineRoot root;
    const std::u16string image = u"C:\\Program Files\\Svc\\svc.exe";
    // Plain text without execute permission, so the service can be created and configured but not
    // started.
    WriteHostFile(image, "not a program", false);
    // Opened before the counts, so the manager's own handle is part of each comparison.
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr);
    SC_HANDLE service = nullptr;
    std::vector<BYTE> buffer(8192);
    DWORD needed = 0;
    ExpectNoneLeaks({
        {"create",
         [&] {
             service = CreateServiceW(scm, u"JxLeak", u"Leak", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                      SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, image.c_str(), nullptr,
                                      nullptr, u"Dep\0", nullptr, nullptr);
             // An ASSERT inside the lambda returns only from the lambda; the later calls still
             // run, with a null service.
             ASSERT_NE(service, nullptr);
         }},
        {"create a second time",
         [&] {
             // The name is taken by the call before, so the create fails; it must still close
             // whatever keys it opened.
             EXPECT_EQ(CreateServiceW(scm, u"JxLeak", u"Leak", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                      SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, image.c_str(), nullptr,
                                      nullptr, nullptr, nullptr, nullptr),
                       nullptr);
         }},
        {"open", [&] { CloseServiceHandle(OpenServiceW(scm, u"jxleak", SERVICE_QUERY_CONFIG)); }},
        {"open a missing one",
         [&] { EXPECT_EQ(OpenServiceW(scm, u"JxNone", SERVICE_QUERY_CONFIG), nullptr); }},
        {"change",
         [&] {
             EXPECT_TRUE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_AUTO_START,
                                              SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, u"Leak again"));
         }},
        {"change the description",
         [&] {
             SERVICE_DESCRIPTIONW description{const_cast<LPWSTR>(u"text")};
             EXPECT_TRUE(ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description));
         }},
        {"query",
         [&] {
             EXPECT_TRUE(QueryServiceConfigW(service,
                                             reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer.data()),
                                             static_cast<DWORD>(buffer.size()), &needed));
         }},
        {"query too small", [&] { EXPECT_FALSE(QueryServiceConfigW(service, nullptr, 0, &needed)); }},
        {"query the description",
         [&] {
             EXPECT_TRUE(QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, buffer.data(),
                                              static_cast<DWORD>(buffer.size()), &needed));
         }},
        {"start what cannot run", [&] { EXPECT_FALSE(StartServiceW(service, 0, nullptr)); }},
        {"status", [&] { svctest::StatusOf(service); }},
        {"list", [] { jxplat::EnumerateMachineServices(); }},
        {"delete", [&] { EXPECT_TRUE(DeleteService(service)); }},
        {"delete a second time", [&] { EXPECT_FALSE(DeleteService(service)); }},
    });
    // Closed only after the list, since every entry from the change on uses this handle.
    CloseServiceHandle(service);
    CloseServiceHandle(scm);
}

// The machine's own settings (pending renames, RunOnce, the restart itself, URL reservations, the
// workstation's statistics) are read and written through keys that are closed afterwards.
TEST(HandleLeaks, MachineSettingsCloseTheirKeys) {
    jxtest::TempMachineRoot root;
    WriteHostFile(u"C:\\work\\a", "a", false);
    HKEY workstation = nullptr;
    // The workstation service's key is prepared, with Start set to SERVICE_AUTO_START, and closed
    // again before any count is taken.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\LanmanWorkstation",
                              0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &workstation, nullptr),
              ERROR_SUCCESS);
    const DWORD automatic = SERVICE_AUTO_START;
    RegSetValueExW(workstation, u"Start", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&automatic),
                   sizeof(automatic));
    RegCloseKey(workstation);
    ExpectNoneLeaks({
        {"a rename at the restart",
         [] { EXPECT_TRUE(MoveFileExW(u"C:\\work\\a", u"C:\\work\\b", MOVEFILE_DELAY_UNTIL_REBOOT)); }},
        {"a delete at the restart",
         [] { EXPECT_TRUE(MoveFileExW(u"C:\\work\\b", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)); }},
        {"the restart", [] { jxplat::RebootMachine(); }},
        {"the URL reservations",
         [] {
             HTTP_SERVICE_CONFIG_URLACL_QUERY query{};
             query.QueryDesc = HttpServiceConfigQueryNext;
             ULONG size = 0;
             // The answer is not checked here: only the handle count before and after matters.
             HttpQueryServiceConfiguration(nullptr, HttpServiceConfigUrlAclInfo, &query, sizeof(query),
                                           nullptr, 0, &size, nullptr);
         }},
        {"the statistics",
         [] {
             LPBYTE buffer = nullptr;
             NetStatisticsGet(nullptr, const_cast<LPWSTR>(SERVICE_WORKSTATION), 0, 0, &buffer);
             // The buffer is freed only when the call handed one back, so an allocation left
             // unfreed does not count as a handle.
             if (buffer)
                 NetApiBufferFree(buffer);
         }},
    });
}
