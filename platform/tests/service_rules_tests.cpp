// The Service Control Manager's answers to arguments it refuses: the code of each refusal, the
// settings left as they were, and the sizes asked back.
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/text.h"
#include "jxtest/machine_root.h"
#include "service_test_support.h"

namespace {

// The service name every fixture test creates; the checks below also expect it back as the display
// name, so a refused change that still stored its "Changed" display name would show up there.
constexpr const WCHAR* kName = u"JxRules";
// A program path with blanks in it; the tests here only store it in a service's configuration and
// never start it.
constexpr const WCHAR* kImage = u"C:\\Program Files\\Jx\\rules.exe";

// Each test gets a fresh machine root and one stopped service made in SetUp. m_root is declared
// before m_service, so the root exists before SetUp runs and outlives TearDown.
class ServiceRules : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here ends SetUp, and the test body is then skipped.
        m_service = svctest::CreateTestService(kName, kImage);
        ASSERT_NE(m_service, nullptr);
    }
    // TearDown runs before the members are destroyed, so the handle is closed while the machine
    // root still exists.
    void TearDown() override { CloseServiceHandle(m_service); }

    // The stored configuration as QueryServiceConfigW answers it.
    QUERY_SERVICE_CONFIGW Config(std::vector<BYTE>& buffer) {
        // Two calls: the first, with no buffer and size 0, only reports the size the answer needs,
        // and the second fills a buffer of exactly that size.
        DWORD needed = 0;
        QueryServiceConfigW(m_service, nullptr, 0, &needed);
        // The caller owns the buffer because the returned copy's string pointers (lpDisplayName
        // and the rest) point into it, so it must outlive every read of them.
        buffer.assign(needed, 0);
        EXPECT_TRUE(QueryServiceConfigW(m_service, reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer.data()),
                                        needed, &needed));
        // Only the fixed part is copied; its strings still live in buffer.
        return *reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data());
    }

    // Writes the failure actions value by hand, as another program may have left it.
    void StoreFailureActions(DWORD type, const std::vector<DWORD>& data) {
        // Writes straight to the registry, bypassing ChangeServiceConfig2W, so the tests can store
        // layouts and value types that the API itself would never write.
        HKEY key = nullptr;
        const std::u16string path = std::u16string(u"SYSTEM\\CurrentControlSet\\Services\\") + kName;
        // ASSERTs inside a void helper only leave the helper, which is why the callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key),
                  ERROR_SUCCESS);
        // The size is in bytes: for example, 7 DWORDs make a 28-byte value.
        ASSERT_EQ(RegSetValueExW(key, u"FailureActions", 0, type, reinterpret_cast<const BYTE*>(data.data()),
                                 static_cast<DWORD>(data.size() * sizeof(DWORD))),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    jxtest::TempMachineRoot m_root;
    SC_HANDLE m_service = nullptr;
};

} // namespace

// A start type past "disabled", an error control past "critical", no service type or an empty
// program are refused, and nothing of the call is stored.
TEST_F(ServiceRules, ChangeRefusesSettingsOutOfRangeAndKeepsTheOldOnes) {
    // Three of the four cases also ask for SERVICE_DISABLED, and every call also asks for the
    // display name "Changed". A call that stored part of itself would therefore show either a new
    // start type or the new name.
    const struct {
        const char* what;
        DWORD type, start, errorControl;
        const WCHAR* image;
    } cases[] = {
        {"a start type past disabled", SERVICE_NO_CHANGE, SERVICE_DISABLED + 1, SERVICE_NO_CHANGE, nullptr},
        {"an error control past critical", SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_ERROR_CRITICAL + 1,
         nullptr},
        {"no service type", 0, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr},
        {"an empty program", SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared first, so an error code left by an earlier call cannot satisfy the check.
        SetLastError(0);
        EXPECT_FALSE(ChangeServiceConfigW(m_service, c.type, c.start, c.errorControl, c.image, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, u"Changed"));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        std::vector<BYTE> buffer;
        // The buffer stays alive while config.lpDisplayName is read on the next lines.
        const QUERY_SERVICE_CONFIGW config = Config(buffer);
        // This is still the start type the fixture's service was created with, so the refused call
        // stored nothing.
        EXPECT_EQ(config.dwStartType, static_cast<DWORD>(SERVICE_DEMAND_START));
        EXPECT_EQ(std::u16string(config.lpDisplayName), kName);
    }
    // The highest values are taken.
    EXPECT_TRUE(ChangeServiceConfigW(m_service, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_ERROR_CRITICAL,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    // SERVICE_DISABLED and SERVICE_ERROR_CRITICAL are the top of each range, so this call must
    // succeed where the cases above, one past each top, failed.
    std::vector<BYTE> buffer;
    const QUERY_SERVICE_CONFIGW config = Config(buffer);
    EXPECT_EQ(config.dwStartType, static_cast<DWORD>(SERVICE_DISABLED));
    EXPECT_EQ(config.dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_CRITICAL));
}

// The second-level calls know their levels and need their data; the answers need room and a place
// for the size asked back.
TEST_F(ServiceRules, SecondLevelCallsRefuseUnknownLevelsAndMissingRoom) {
    // A valid description structure, so the first refusal can only come from the unknown level 99.
    SERVICE_DESCRIPTIONW description{};
    SetLastError(0);
    EXPECT_FALSE(ChangeServiceConfig2W(m_service, 99, &description));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
    // A known level with no data is refused with a different code than an unknown level.
    EXPECT_FALSE(ChangeServiceConfig2W(m_service, SERVICE_CONFIG_DESCRIPTION, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));

    // 256 bytes is room enough here, so each refusal below comes from the level or from the
    // missing size pointer, not from a lack of room.
    BYTE buffer[256];
    DWORD needed = 0;
    EXPECT_FALSE(QueryServiceConfig2W(m_service, 99, buffer, sizeof(buffer), &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
    // A null pointer for the size asked back is refused with RPC_X_NULL_REF_POINTER, both at the
    // second level and, on the next call, at the first.
    EXPECT_FALSE(
        QueryServiceConfig2W(m_service, SERVICE_CONFIG_DESCRIPTION, buffer, sizeof(buffer), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_X_NULL_REF_POINTER));
    EXPECT_FALSE(QueryServiceConfigW(m_service, reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer),
                                     sizeof(buffer), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_X_NULL_REF_POINTER));
    // The delayed start answer takes exactly its own size.
    EXPECT_FALSE(QueryServiceConfig2W(m_service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, buffer,
                                      sizeof(SERVICE_DELAYED_AUTO_START_INFO) - 1, &needed));
    // SERVICE_DELAYED_AUTO_START_INFO holds a single BOOL, so 3 bytes are offered here and 4 are
    // reported back as needed.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(needed, sizeof(SERVICE_DELAYED_AUTO_START_INFO));
    // The exact size is enough: this answer carries no strings after the structure.
    EXPECT_TRUE(QueryServiceConfig2W(m_service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, buffer,
                                     sizeof(SERVICE_DELAYED_AUTO_START_INFO), &needed));

    // The buffer has the right size, so the refusal can only come from the level one past
    // SC_STATUS_PROCESS_INFO.
    SERVICE_STATUS_PROCESS status{};
    EXPECT_FALSE(QueryServiceStatusEx(m_service, SC_STATUS_PROCESS_INFO + 1,
                                      reinterpret_cast<LPBYTE>(&status), sizeof(status), &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
}

// Failure actions are read as far as the stored value holds them: a count past the pairs stored is
// cut to them, and a value of another type is no actions at all. Actions named by a count without a
// list change nothing.
TEST_F(ServiceRules, FailureActionsAreReadAsFarAsTheStoredValueHoldsThem) {
    // As the code reads each stored value: word 0 is the expected reset period, word 3 the count,
    // and the action pairs (type, delay) start at word 5. reset and count are the answers expected
    // back.
    const struct {
        const char* what;
        DWORD type;
        std::vector<DWORD> data;
        DWORD reset, count;
    } cases[] = {
        {"a count past the pairs", REG_BINARY, {86400, 0, 0, 3, 0, SC_ACTION_RESTART, 60000}, 86400, 1},
        {"the count of the pairs", REG_BINARY, {60, 0, 0, 2, 0, 1, 10, 2, 20}, 60, 2},
        {"a header without actions", REG_BINARY, {90, 0, 0, 0, 0}, 90, 0},
        {"a value too short", REG_BINARY, {60, 0, 0, 2}, 0, 0},
        {"a value of another type", REG_DWORD, {60}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A failed store would leave the previous case's value in place, so this stops the test
        // instead of checking a stale value.
        ASSERT_NO_FATAL_FAILURE(StoreFailureActions(c.type, c.data));
        DWORD needed = 0;
        // A size-only query. In the first case, 7 words hold one pair after the 5-word header, so
        // the stored count of 3 is cut to 1 and the answer needs room for one SC_ACTION.
        EXPECT_FALSE(QueryServiceConfig2W(m_service, SERVICE_CONFIG_FAILURE_ACTIONS, nullptr, 0, &needed));
        // The answer has room for exactly the actions it returns. The short 4-word value and the
        // REG_DWORD value both come back with reset 0 and no actions.
        EXPECT_EQ(needed, sizeof(SERVICE_FAILURE_ACTIONSW) + c.count * sizeof(SC_ACTION));
        std::vector<BYTE> buffer(needed);
        ASSERT_TRUE(
            QueryServiceConfig2W(m_service, SERVICE_CONFIG_FAILURE_ACTIONS, buffer.data(), needed, &needed));
        const auto* actions = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer.data());
        EXPECT_EQ(actions->dwResetPeriod, c.reset);
        EXPECT_EQ(actions->cActions, c.count);
        // The actions pointer is null exactly when no actions are answered.
        EXPECT_EQ(actions->lpsaActions != nullptr, c.count != 0);
        // Word 6 is the delay of the first stored pair, the word after its type.
        if (c.count)
            EXPECT_EQ(actions->lpsaActions[0].Delay, c.data[6]);
    }

    // The starting point is one stored action with a reset period of 30.
    ASSERT_NO_FATAL_FAILURE(StoreFailureActions(REG_BINARY, {30, 0, 0, 1, 0, SC_ACTION_REBOOT, 5}));
    // cActions is 2 but lpsaActions stays null, so the call names actions without giving a list.
    SERVICE_FAILURE_ACTIONSW countOnly{};
    countOnly.dwResetPeriod = 99;
    countOnly.cActions = 2;
    // The call succeeds, yet the check below shows that not even dwResetPeriod 99 was written.
    EXPECT_TRUE(ChangeServiceConfig2W(m_service, SERVICE_CONFIG_FAILURE_ACTIONS, &countOnly));
    BYTE buffer[256];
    DWORD needed = 0;
    ASSERT_TRUE(
        QueryServiceConfig2W(m_service, SERVICE_CONFIG_FAILURE_ACTIONS, buffer, sizeof(buffer), &needed));
    EXPECT_EQ(reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer)->dwResetPeriod, 30u);
}

// The manager's database is "ServicesActive" in any case, or none named; a service handle is no
// manager, and a name with a backslash is no service's.
TEST(ServiceManagerRules, TheManagerIsOpenedOnlyOnItsDatabaseAndOnlyIt) {
    jxtest::TempMachineRoot root;
    // error 0 means the open is expected to succeed. A null name and an empty name both select the
    // active database, and the match ignores case, as "servicesactive" shows.
    const struct {
        const WCHAR* database;
        DWORD error; // 0: opened
    } cases[] = {
        {nullptr, 0},
        {u"", 0},
        {u"servicesactive", 0},
        {u"ServicesFailed", ERROR_DATABASE_DOES_NOT_EXIST},
    };
    for (const auto& c : cases) {
        // A null name cannot be converted, so the trace reads "none" for it.
        SCOPED_TRACE(c.database ? jxtext::Utf16ToUtf8(c.database) : "none");
        SC_HANDLE scm = OpenSCManagerW(nullptr, c.database, SC_MANAGER_CONNECT);
        EXPECT_EQ(scm != nullptr, c.error == 0);
        // GetLastError is read only when the open failed.
        if (scm)
            CloseServiceHandle(scm);
        else
            EXPECT_EQ(GetLastError(), c.error);
    }

    // A service handle given where a manager handle belongs is refused with ERROR_INVALID_HANDLE,
    // by OpenServiceW and by CreateServiceW alike.
    SC_HANDLE service = svctest::CreateTestService(kName, kImage);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(OpenServiceW(service, kName, SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(CreateServiceW(service, u"JxOther", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, kImage, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseServiceHandle(service);

    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr);
    // The manager refuses a name with a backslash before any lookup, with ERROR_INVALID_NAME
    // rather than "does not exist".
    EXPECT_EQ(OpenServiceW(scm, u"Jx\\Rules", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    // Refused calls create nothing, so the same name "JxOther" can be tried again on the next
    // call.
    EXPECT_EQ(CreateServiceW(scm, u"JxOther", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_DEMAND_START, SERVICE_ERROR_CRITICAL + 1, kImage, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Service type 0 is refused just as an error control past critical is.
    EXPECT_EQ(CreateServiceW(scm, u"JxOther", nullptr, SERVICE_ALL_ACCESS, 0, SERVICE_DEMAND_START,
                             SERVICE_ERROR_NORMAL, kImage, nullptr, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    CloseServiceHandle(scm);
}

// A new service needs a program, a start type up to "disabled" and an error control up to
// "critical"; a refused one leaves no service behind, and the highest values are taken.
TEST(ServiceManagerRules, CreateRefusesSettingsOutOfRangeAndMakesNoService) {
    jxtest::TempMachineRoot root;
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr);
    const struct {
        const char* what;
        DWORD start, errorControl;
        const WCHAR* image;
        bool created;
    } cases[] = {
        {"no program", SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, nullptr, false},
        {"an empty program", SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"", false},
        {"a start type past disabled", SERVICE_DISABLED + 1, SERVICE_ERROR_NORMAL, kImage, false},
        {"an error control past critical", SERVICE_DEMAND_START, SERVICE_ERROR_CRITICAL + 1, kImage, false},
        {"the highest values", SERVICE_DISABLED, SERVICE_ERROR_CRITICAL, kImage, true},
    };
    // Every case reuses the name "JxMade". The open below proves that a refused create left
    // nothing under that name, and a created service is deleted before the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        SC_HANDLE made =
            CreateServiceW(scm, u"JxMade", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, c.start,
                           c.errorControl, c.image, nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(made != nullptr, c.created);
        // The error is checked only when the create failed, because a success leaves the last
        // error undefined.
        if (!made)
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        SC_HANDLE opened = OpenServiceW(scm, u"JxMade", SERVICE_ALL_ACCESS);
        EXPECT_EQ(opened != nullptr, c.created);
        if (opened) {
            // The service never ran, so the deletion removes it at once and frees the name.
            EXPECT_TRUE(DeleteService(opened));
            CloseServiceHandle(opened);
        }
        // made and opened are two handles to the same service, and each is closed.
        if (made)
            CloseServiceHandle(made);
    }
    CloseServiceHandle(scm);
}
