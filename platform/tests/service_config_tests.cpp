// The stand-in's Service Control Manager: creating, opening, configuring and refusing.
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/text.h"
#include "jxtest/machine_root.h"
#include "service_test_support.h"

namespace {

// Registry path, under HKEY_LOCAL_MACHINE, of the key that holds the JxDemo service's settings;
// ReadDword and the tests that write values directly both use it.
constexpr const WCHAR* kKey = u"SYSTEM\\CurrentControlSet\\Services\\JxDemo";

// Returns 0xDEAD when the key cannot be opened, so a missing key fails every comparison instead of
// passing as zero; the result of the query itself is ignored.
DWORD ReadDword(const WCHAR* key, const WCHAR* name) {
    DWORD value = 0xDEAD, size = sizeof(value);
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &opened) == ERROR_SUCCESS) {
        RegQueryValueExW(opened, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(opened);
    }
    return value;
}

// Uses the usual two calls: the first, with no buffer and a size of zero, must fail with
// ERROR_INSUFFICIENT_BUFFER and report the size; the second fills a buffer of exactly that size.
// The strings of the returned structure point into the returned vector, so the caller must keep
// the vector alive while it reads them.
std::vector<BYTE> QueryConfig(SC_HANDLE service) {
    DWORD needed = 0;
    EXPECT_FALSE(QueryServiceConfigW(service, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> buffer(needed);
    EXPECT_TRUE(QueryServiceConfigW(service, reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer.data()), needed,
                                    &needed));
    return buffer;
}

} // namespace

// Checks that creating a service writes the Type, Start and ErrorControl DWORDs into its key, and
// that QueryServiceConfigW reads the same settings back, including the display name, which
// defaults to the service name.
TEST(ServiceConfig, CreateWritesTheServiceKeyAndQueryReadsItBack) {
    jxtest::TempMachineRoot root;
    // The dependency list is a multi-string: "RpcSs", a zero, "Tcpip", a zero, and the literal's
    // own zero ends the list.
    SC_HANDLE service = svctest::CreateTestService(u"JxDemo", u"\"C:\\Program Files\\Jx\\demo.exe\" -k",
                                                   SERVICE_AUTO_START, u"RpcSs\0Tcpip\0");
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(ReadDword(kKey, u"Type"), SERVICE_WIN32_OWN_PROCESS);
    EXPECT_EQ(ReadDword(kKey, u"Start"), SERVICE_AUTO_START);
    EXPECT_EQ(ReadDword(kKey, u"ErrorControl"), SERVICE_ERROR_NORMAL);

    std::vector<BYTE> buffer = QueryConfig(service);
    const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data());
    EXPECT_EQ(config->dwStartType, SERVICE_AUTO_START);
    EXPECT_EQ(std::u16string(config->lpBinaryPathName), u"\"C:\\Program Files\\Jx\\demo.exe\" -k");
    EXPECT_EQ(std::u16string(config->lpDisplayName), u"JxDemo");
    EXPECT_EQ(std::u16string(config->lpDependencies), u"RpcSs");
    // "RpcSs" is five characters plus its zero, so the second entry starts six WCHARs in.
    EXPECT_EQ(std::u16string(config->lpDependencies + 6), u"Tcpip");

    // Only the named settings change.
    ASSERT_TRUE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, u"Jx Demo"));
    // The old buffer holds the settings from before the change, and its string pointers belong to
    // it, so both the buffer and the config pointer are taken again.
    buffer = QueryConfig(service);
    config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data());
    // Only the start type and the display name were named in the change; the error control and the
    // binary path must keep their earlier values.
    EXPECT_EQ(config->dwStartType, SERVICE_DISABLED);
    EXPECT_EQ(config->dwErrorControl, SERVICE_ERROR_NORMAL);
    EXPECT_EQ(std::u16string(config->lpDisplayName), u"Jx Demo");
    EXPECT_EQ(std::u16string(config->lpBinaryPathName), u"\"C:\\Program Files\\Jx\\demo.exe\" -k");
    CloseServiceHandle(service);
}

// Service names are compared ignoring case, a backslash makes a name invalid, and a handle of one
// kind is refused where the other kind is needed.
TEST(ServiceConfig, NamesAreCheckedAsTheManagerDoes) {
    jxtest::TempMachineRoot root;
    SC_HANDLE service = svctest::CreateTestService(u"JxDemo", u"C:\\demo.exe");
    ASSERT_NE(service, nullptr);
    // The service outlives the handle that created it; only the key stays behind for the later
    // opens and creations.
    CloseServiceHandle(service);
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr);

    // "jxdemo" differs from the existing JxDemo only in case, so it counts as the same name.
    EXPECT_EQ(svctest::CreateTestService(u"jxdemo", u"C:\\other.exe"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_EXISTS));
    EXPECT_EQ(svctest::CreateTestService(u"a\\b", u"C:\\other.exe"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));

    SC_HANDLE opened = OpenServiceW(scm, u"JXDEMO", SERVICE_QUERY_STATUS);
    EXPECT_NE(opened, nullptr) << "names compare ignoring case";
    EXPECT_EQ(OpenServiceW(scm, u"Missing", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    // A manager handle is no service handle, a service handle no manager, and a closed handle is
    // no handle.
    EXPECT_FALSE(StartServiceW(scm, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // Both this call and the one before set ERROR_INVALID_HANDLE, so the code is cleared first;
    // otherwise the next check would pass even if OpenServiceW set no error.
    SetLastError(0);
    EXPECT_EQ(OpenServiceW(opened, u"JxDemo", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(CloseServiceHandle(opened));
    // A handle that was already closed is refused on a second close, not ignored.
    EXPECT_FALSE(CloseServiceHandle(opened));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseServiceHandle(scm);
}

// A new service's name and display name may be neither the name nor the display name of another
// service, in any case.
TEST(ServiceConfig, ANewServiceTakesNoNameOrDisplayNameOfAnother) {
    // The first service's name is JxFirst and its display name is "Jx First Service"; each case
    // below collides with one of these except the last.
    jxtest::TempMachineRoot root;
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr);
    SC_HANDLE first = CreateServiceW(scm, u"JxFirst", u"Jx First Service", SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                     u"C:\\first.exe", nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    const struct {
        const WCHAR* name;
        const WCHAR* display;
        bool created;
    } cases[] = {
        {u"JxSecond", u"jx first service", false}, // the other's display name
        {u"JxSecond", u"JXFIRST", false},          // the other's name
        {u"Jx First Service", nullptr, false},     // a name that is the other's display name
        {u"JxSecond", u"Jx Second Service", true},
    };
    for (const auto& c : cases) {
        // Labels each case's failures; a null display name is shown as "-".
        SCOPED_TRACE(jxtext::N(c.name) + " / " + (c.display ? jxtext::N(c.display) : std::string("-")));
        // Cleared so that the ERROR_DUPLICATE_SERVICE_NAME check sees only what this
        // CreateServiceW set.
        SetLastError(0);
        SC_HANDLE second = CreateServiceW(
            scm, c.name, c.display, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
            SERVICE_ERROR_NORMAL, u"C:\\second.exe", nullptr, nullptr, nullptr, nullptr, nullptr);
        // Only the last case, whose name and display name are both new, may create a service.
        EXPECT_EQ(second != nullptr, c.created);
        if (!c.created)
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DUPLICATE_SERVICE_NAME));
        CloseServiceHandle(second);
    }
    CloseServiceHandle(first);
    CloseServiceHandle(scm);
}

// The local machine is accepted by its computer name in any case, with or without the leading two
// backslashes; any other name fails as an unreachable server.
TEST(ServiceConfig, MachineNameIsTheComputerNameWithOrWithoutBackslashes) {
    jxtest::TempMachineRoot root;
    for (const WCHAR* name : {u"JXTEST-PC", u"\\\\jxtest-pc"}) {
        SC_HANDLE scm = OpenSCManagerW(name, nullptr, SC_MANAGER_CONNECT);
        EXPECT_NE(scm, nullptr) << jxtext::N(name);
        CloseServiceHandle(scm);
    }
    EXPECT_EQ(OpenSCManagerW(u"\\\\OTHER", nullptr, SC_MANAGER_CONNECT), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
}

// Rights are checked per handle: a manager opened for GENERIC_READ may not create a service, and a
// service opened only for SERVICE_QUERY_CONFIG may neither change nor delete.
TEST(ServiceConfig, HandlesCarryOnlyTheRightsAskedFor) {
    jxtest::TempMachineRoot root;
    // The helper creates the service with its own handle, which is closed at once; the test then
    // reaches the service only through handles with fewer rights.
    CloseServiceHandle(svctest::CreateTestService(u"JxDemo", u"C:\\demo.exe"));
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, GENERIC_READ);
    ASSERT_NE(scm, nullptr);
    EXPECT_EQ(CreateServiceW(scm, u"JxOther", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"C:\\x.exe", nullptr, nullptr,
                             nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    SC_HANDLE service = OpenServiceW(scm, u"JxDemo", SERVICE_QUERY_CONFIG);
    ASSERT_NE(service, nullptr);
    EXPECT_FALSE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(DeleteService(service));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseServiceHandle(service);
    CloseServiceHandle(scm);
}

// The generic rights stand for the service's own: read for the queries, write for the
// configuration, execute for the controls, all for everything.
TEST(ServiceConfig, GenericRightsMapToTheServicesOwn) {
    jxtest::TempMachineRoot root;
    CloseServiceHandle(svctest::CreateTestService(u"JxDemo", u"C:\\demo.exe"));
    // SC_MANAGER_CONNECT is enough for OpenServiceW; which calls then succeed depends only on the
    // access asked for the service handle.
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(scm, nullptr);
    const struct {
        const char* what;
        DWORD access;
        bool queries;
        bool changes;
    } cases[] = {
        {"read", GENERIC_READ, true, false},
        {"write", GENERIC_WRITE, false, true},
        {"execute", GENERIC_EXECUTE, false, false},
        {"all", GENERIC_ALL, true, true},
        {"status only", SERVICE_QUERY_STATUS, false, false},
        {"most allowed", MAXIMUM_ALLOWED, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SC_HANDLE service = OpenServiceW(scm, u"JxDemo", c.access);
        ASSERT_NE(service, nullptr);
        DWORD needed = 0;
        // This size must hold the short configuration of this service, so that in the cases below
        // a failed query comes from a missing right and not from the buffer size.
        alignas(QUERY_SERVICE_CONFIGW) BYTE config[4096];
        EXPECT_EQ(QueryServiceConfigW(service, reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(config),
                                      sizeof config, &needed) != FALSE,
                  c.queries);
        // The helper's default start type is demand start, so the change writes the value already
        // there; its success measures only the right, and no case changes what a later case reads.
        EXPECT_EQ(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_DEMAND_START, SERVICE_NO_CHANGE,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr) != FALSE,
                  c.changes);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(scm);
}

// A user who is not elevated is refused full access to the manager and to the service, but may
// open both to read and may query the status.
TEST(ServiceConfig, AUserWhoIsNotAnElevatedAdministratorMayOnlyRead) {
    jxtest::TempMachineRoot root;
    CloseServiceHandle(svctest::CreateTestService(u"JxDemo", u"C:\\demo.exe"));
    jxplat::MachineDescription standard;
    standard.user.elevated = false;
    // The description is applied only after the service is created, so the creation itself still
    // runs as the default, elevated user.
    root.Describe(standard);

    EXPECT_EQ(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, GENERIC_READ);
    ASSERT_NE(scm, nullptr);
    EXPECT_EQ(OpenServiceW(scm, u"JxDemo", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    SC_HANDLE service = OpenServiceW(scm, u"JxDemo", SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(svctest::StatusOf(service).dwCurrentState, SERVICE_STOPPED);
    CloseServiceHandle(service);
    CloseServiceHandle(scm);
}

TEST(ServiceConfig, TheMachineRefusesEveryChangeOfAListedService) {
    jxtest::TempMachineRoot root;
    SC_HANDLE guarded = svctest::CreateTestService(u"JxGuard", u"C:\\guard.exe");
    SC_HANDLE free = svctest::CreateTestService(u"JxFree", u"C:\\free.exe");
    jxplat::MachineDescription machine;
    // The entry is written in lower case while the service is JxGuard, so the listed names match
    // ignoring case.
    machine.refusedServiceChanges = {"jxguard"};
    root.Describe(machine);

    // Only the first member is set; it turns delayed start on.
    SERVICE_DELAYED_AUTO_START_INFO delayed = {TRUE};
    EXPECT_FALSE(ChangeServiceConfigW(guarded, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(ChangeServiceConfig2W(guarded, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(DeleteService(guarded));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // All three refused calls must leave the key untouched; the helper's default start, demand
    // start, is still stored.
    EXPECT_EQ(ReadDword(u"SYSTEM\\CurrentControlSet\\Services\\JxGuard", u"Start"), SERVICE_DEMAND_START);

    // A service not on the list is still changed normally, so the refusal applies only to listed
    // names.
    EXPECT_TRUE(ChangeServiceConfigW(free, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    CloseServiceHandle(guarded);
    CloseServiceHandle(free);
}

TEST(ServiceConfig, SecondLevelSettingsRoundTrip) {
    jxtest::TempMachineRoot root;
    SC_HANDLE service = svctest::CreateTestService(u"JxDemo", u"C:\\demo.exe");
    ASSERT_NE(service, nullptr);

    SERVICE_DESCRIPTIONW description = {const_cast<LPWSTR>(u"Protects the machine")};
    SERVICE_DELAYED_AUTO_START_INFO delayed = {TRUE};
    SC_ACTION actions[2] = {{SC_ACTION_RESTART, 60000}, {SC_ACTION_NONE, 0}};
    // Reset period of 86400 seconds, no reboot message, no command, and two actions: restart after
    // 60000 milliseconds, then do nothing.
    SERVICE_FAILURE_ACTIONSW failure = {86400, nullptr, nullptr, 2, actions};
    ASSERT_TRUE(ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description));
    ASSERT_TRUE(ChangeServiceConfig2W(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed));
    ASSERT_TRUE(ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure));
    // 99 is not a known info level, so the call fails with ERROR_INVALID_LEVEL and nothing is
    // written.
    EXPECT_FALSE(ChangeServiceConfig2W(service, 99, &delayed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
    // Delayed start is kept in the service key as the DWORD DelayedAutostart, set to 1 when on.
    EXPECT_EQ(ReadDword(kKey, u"DelayedAutostart"), 1u);

    DWORD needed = 0;
    // Same two-call pattern as QueryConfig: the size comes from a failing call without a buffer.
    EXPECT_FALSE(QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, buffer.data(), needed, &needed));
    EXPECT_EQ(std::u16string(reinterpret_cast<SERVICE_DESCRIPTIONW*>(buffer.data())->lpDescription),
              u"Protects the machine");

    SERVICE_DELAYED_AUTO_START_INFO readDelayed = {};
    ASSERT_TRUE(QueryServiceConfig2W(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO,
                                     reinterpret_cast<LPBYTE>(&readDelayed), sizeof(readDelayed), &needed));
    EXPECT_TRUE(readDelayed.fDelayedAutostart);

    // Only the size this call reports is used; its result is not checked.
    QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, nullptr, 0, &needed);
    // Resizes and zeroes the reused vector to the new size before the second call.
    buffer.assign(needed, 0);
    ASSERT_TRUE(
        QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, buffer.data(), needed, &needed));
    const auto* read = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(buffer.data());
    EXPECT_EQ(read->dwResetPeriod, 86400u);
    ASSERT_EQ(read->cActions, 2u);
    EXPECT_EQ(read->lpsaActions[0].Type, SC_ACTION_RESTART);
    EXPECT_EQ(read->lpsaActions[0].Delay, 60000u);

    // The launch protection is the service key's "LaunchProtected" value.
    SERVICE_LAUNCH_PROTECTED_INFO protection = {};
    ASSERT_TRUE(QueryServiceConfig2W(service, SERVICE_CONFIG_LAUNCH_PROTECTED,
                                     reinterpret_cast<LPBYTE>(&protection), sizeof(protection), &needed));
    // No LaunchProtected value has been written yet, so the query succeeds and reports no
    // protection.
    EXPECT_EQ(protection.dwLaunchProtected, 0u);
    // A level of protection written into the key comes back; a value of another type reads as none.
    const struct {
        DWORD type;
        DWORD stored;
        DWORD want;
    } protections[] = {{REG_DWORD, SERVICE_LAUNCH_PROTECTED_ANTIMALWARE_LIGHT, 3u}, {REG_BINARY, 2u, 0u}};
    for (const auto& c : protections) {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, u"LaunchProtected", 0, c.type, reinterpret_cast<const BYTE*>(&c.stored),
                                 sizeof c.stored),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        // Sentinel, so that a query that succeeds without writing the field still fails the check.
        protection.dwLaunchProtected = 0xDEAD;
        ASSERT_TRUE(QueryServiceConfig2W(service, SERVICE_CONFIG_LAUNCH_PROTECTED,
                                         reinterpret_cast<LPBYTE>(&protection), sizeof(protection), &needed));
        EXPECT_EQ(protection.dwLaunchProtected, c.want) << "type " << c.type;
    }
    CloseServiceHandle(service);
}

// The load-order group and the account come back as the service key holds them: a service of its
// own process runs as LocalSystem unless it names an account, a driver has none, and a value of
// another type than a string reads as none.
TEST(ServiceConfig, TheGroupAndTheAccountComeBackAsStored) {
    const struct {
        const char* what;
        DWORD type;
        const WCHAR* group;
        const WCHAR* account;
        bool groupAsNumber;
        std::u16string wantGroup, wantAccount;
    } cases[] = {
        {"group, default account", SERVICE_WIN32_OWN_PROCESS, u"JxGroup", nullptr, false, u"JxGroup",
         u"LocalSystem"},
        {"no group, named account", SERVICE_WIN32_OWN_PROCESS, nullptr, u".\\JxUser", false, u"",
         u".\\JxUser"},
        {"a driver", SERVICE_KERNEL_DRIVER, u"Filter", nullptr, false, u"Filter", u""},
        {"a group that is a number", SERVICE_WIN32_OWN_PROCESS, u"JxGroup", nullptr, true, u"",
         u"LocalSystem"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new root for each case, so each case's CreateServiceW of JxDemo starts with no service
        // of that name.
        jxtest::TempMachineRoot root;
        SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE service = CreateServiceW(scm, u"JxDemo", nullptr, SERVICE_ALL_ACCESS, c.type,
                                           SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"C:\\demo.exe",
                                           c.group, nullptr, nullptr, c.account, nullptr);
        ASSERT_NE(service, nullptr);
        // Overwrites the Group string that was just created with a DWORD, to show that a
        // non-string group reads back as empty.
        if (c.groupAsNumber) {
            HKEY key = nullptr;
            ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
            const DWORD number = 7;
            RegSetValueExW(key, u"Group", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                           sizeof number);
            RegCloseKey(key);
        }
        std::vector<BYTE> buffer = QueryConfig(service);
        const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data());
        EXPECT_EQ(config->dwServiceType, c.type);
        EXPECT_EQ(std::u16string(config->lpLoadOrderGroup), c.wantGroup);
        EXPECT_EQ(std::u16string(config->lpServiceStartName), c.wantAccount);

        // A change names a new group and account; the others stay.
        ASSERT_TRUE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                         nullptr, u"Other", nullptr, nullptr, u".\\Other", nullptr, nullptr));
        buffer = QueryConfig(service);
        config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data());
        EXPECT_EQ(std::u16string(config->lpLoadOrderGroup), u"Other");
        EXPECT_EQ(std::u16string(config->lpServiceStartName), u".\\Other");
        EXPECT_EQ(std::u16string(config->lpBinaryPathName), u"C:\\demo.exe");
        CloseServiceHandle(service);
        CloseServiceHandle(scm);
    }
}

namespace {

// Writes the bytes with whatever type it is given, even one that does not match the data. An
// ASSERT in a void helper ends only the helper, so the test goes on after a failed write.
void SetRaw(HKEY key, const WCHAR* name, DWORD type, const void* data, size_t size) {
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size)),
              ERROR_SUCCESS);
}

} // namespace

// A service key written by another program: a setting of the wrong type reads as its default, a
// text ends at its first zero, and a list of dependencies ends at its first empty entry.
TEST(ServiceConfig, AKeyWrittenByHandReadsWithItsDefaults) {
    // The key is made directly, without CreateServiceW, so every value below is exactly as written
    // here.
    jxtest::TempMachineRoot root;
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    const DWORD driver = SERVICE_KERNEL_DRIVER, disabled = SERVICE_DISABLED;
    // Type is stored as a string and not a DWORD, so it reads as the default, an own-process
    // service.
    SetRaw(key, u"Type", REG_SZ, u"16", sizeof(u"16"));
    SetRaw(key, u"Start", REG_DWORD, &disabled, sizeof disabled);
    // ErrorControl holds the right size but the wrong type, REG_BINARY, and reads as normal error
    // control.
    SetRaw(key, u"ErrorControl", REG_BINARY, &driver, sizeof driver);
    // The size covers both parts and the zero between them; the path reads only up to that first
    // zero, and the expandable string comes back unexpanded.
    SetRaw(key, u"ImagePath", REG_EXPAND_SZ, u"%SystemRoot%\\jx.exe\0tail",
           sizeof(u"%SystemRoot%\\jx.exe\0tail"));
    // A DWORD display name is not text, so it reads as an empty string rather than falling back to
    // the service name.
    SetRaw(key, u"DisplayName", REG_DWORD, &driver, sizeof driver);
    // The empty entry after "RpcSs" ends the list, so "Tcpip" is never read.
    SetRaw(key, u"DependOnService", REG_MULTI_SZ, u"RpcSs\0\0Tcpip\0", sizeof(u"RpcSs\0\0Tcpip\0"));
    // A nonzero DWORD other than 1 still reads as delayed start turned on.
    SetRaw(key, u"DelayedAutostart", REG_DWORD, &driver, sizeof driver);
    RegCloseKey(key);

    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    // Opened in lower case to show that the key written by hand as JxDemo is found ignoring case.
    SC_HANDLE service = OpenServiceW(scm, u"jxdemo", SERVICE_ALL_ACCESS);
    ASSERT_NE(service, nullptr) << GetLastError();
    std::vector<BYTE> buffer = QueryConfig(service);
    const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data());
    EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_DISABLED));
    EXPECT_EQ(config->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
    EXPECT_EQ(std::u16string(config->lpBinaryPathName), u"%SystemRoot%\\jx.exe");
    EXPECT_EQ(std::u16string(config->lpDisplayName), u"");
    EXPECT_EQ(std::u16string(config->lpDependencies), u"RpcSs");
    // Index 6 is the zero right after "RpcSs\0"; it ends the list, with nothing after it.
    EXPECT_EQ(config->lpDependencies[6], u'\0') << "only the entries before the empty one";
    SERVICE_DELAYED_AUTO_START_INFO delayed = {};
    DWORD needed = 0;
    ASSERT_TRUE(QueryServiceConfig2W(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO,
                                     reinterpret_cast<LPBYTE>(&delayed), sizeof delayed, &needed));
    EXPECT_TRUE(delayed.fDelayedAutostart);
    CloseServiceHandle(service);
    CloseServiceHandle(scm);
}
