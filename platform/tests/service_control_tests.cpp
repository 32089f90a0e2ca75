// Controls and status queries of the stand-in's Service Control Manager: which control needs which
// right, which a running service refuses, and dependencies that lead back to themselves.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/text.h"
#include "jxtest/machine_root.h"
#include "service_test_support.h"

namespace {

class ServiceControl : public ::testing::Test {
protected:
    void SetUp() override {
        // An image the stand-in cannot run: the service runs without a process.
        std::ofstream(m_root.Path() + "/drive_c/placeholder.exe") << "not a program";
    }
    jxtest::TempMachineRoot m_root;
};

} // namespace

// Each control needs its own right; a code that is no control is refused before any right is
// looked at, and a running service without a handler refuses every control but stop and interrogate.
TEST_F(ServiceControl, EachControlNeedsItsRightAndARunningServiceRefusesTheOthers) {
    SC_HANDLE all = svctest::CreateTestService(u"JxCtl", u"C:\\placeholder.exe");
    ASSERT_NE(all, nullptr);
    ASSERT_TRUE(StartServiceW(all, 0, nullptr)) << GetLastError();
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE interrogateOnly = OpenServiceW(scm, u"JxCtl", SERVICE_INTERROGATE);
    SC_HANDLE stopOnly = OpenServiceW(scm, u"JxCtl", SERVICE_STOP);
    ASSERT_NE(interrogateOnly, nullptr);
    ASSERT_NE(stopOnly, nullptr);
    const struct {
        SC_HANDLE handle;
        DWORD control;
        DWORD error;
    } rows[] = {
        {all, 0, ERROR_INVALID_PARAMETER},
        {all, SERVICE_CONTROL_SHUTDOWN, ERROR_INVALID_PARAMETER},
        {all, 127, ERROR_INVALID_PARAMETER},
        {all, 256, ERROR_INVALID_PARAMETER},
        {all, SERVICE_CONTROL_PAUSE, ERROR_INVALID_SERVICE_CONTROL},
        {all, SERVICE_CONTROL_CONTINUE, ERROR_INVALID_SERVICE_CONTROL},
        {all, 128, ERROR_INVALID_SERVICE_CONTROL},
        {all, 255, ERROR_INVALID_SERVICE_CONTROL},
        {stopOnly, SERVICE_CONTROL_INTERROGATE, ERROR_ACCESS_DENIED},
        {stopOnly, SERVICE_CONTROL_PAUSE, ERROR_ACCESS_DENIED},
        {stopOnly, 128, ERROR_ACCESS_DENIED},
        {interrogateOnly, SERVICE_CONTROL_STOP, ERROR_ACCESS_DENIED},
        {interrogateOnly, 0, ERROR_INVALID_PARAMETER},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "control " << row.control);
        SERVICE_STATUS status = {};
        SetLastError(0);
        EXPECT_FALSE(ControlService(row.handle, row.control, &status));
        EXPECT_EQ(GetLastError(), row.error);
        if (row.error == ERROR_INVALID_SERVICE_CONTROL)
            EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING) << "the status comes with the refusal";
        EXPECT_EQ(svctest::StatusOf(all).dwCurrentState, SERVICE_RUNNING);
    }
    SERVICE_STATUS status = {};
    EXPECT_FALSE(ControlService(all, SERVICE_CONTROL_STOP, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_X_NULL_REF_POINTER));
    EXPECT_TRUE(ControlService(interrogateOnly, SERVICE_CONTROL_INTERROGATE, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
    EXPECT_TRUE(ControlService(stopOnly, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    // A stopped service answers no control, not even an interrogation.
    EXPECT_FALSE(ControlService(interrogateOnly, SERVICE_CONTROL_INTERROGATE, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
    for (SC_HANDLE h : {all, interrogateOnly, stopOnly, scm})
        CloseServiceHandle(h);
}

// The status queries: the rights, the level, the pointers and the size are checked before anything
// is written.
TEST_F(ServiceControl, StatusQueriesCheckTheirArguments) {
    CloseServiceHandle(svctest::CreateTestService(u"JxQuery", u"C:\\placeholder.exe"));
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE noRights = OpenServiceW(scm, u"JxQuery", SERVICE_STOP);
    SC_HANDLE query = OpenServiceW(scm, u"JxQuery", SERVICE_QUERY_STATUS);
    ASSERT_NE(noRights, nullptr);
    ASSERT_NE(query, nullptr);

    SERVICE_STATUS status = {};
    EXPECT_FALSE(QueryServiceStatus(noRights, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(QueryServiceStatus(query, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_X_NULL_REF_POINTER));
    ASSERT_TRUE(QueryServiceStatus(query, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(status.dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));

    SERVICE_STATUS_PROCESS full = {};
    const auto buffer = reinterpret_cast<LPBYTE>(&full);
    DWORD needed = 0;
    EXPECT_FALSE(QueryServiceStatusEx(noRights, SC_STATUS_PROCESS_INFO, buffer, sizeof full, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(QueryServiceStatusEx(query, SC_STATUS_PROCESS_INFO, buffer, sizeof full, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_X_NULL_REF_POINTER));
    full.dwCurrentState = 0xEEEE;
    EXPECT_FALSE(QueryServiceStatusEx(query, SC_STATUS_PROCESS_INFO, buffer, sizeof full - 1, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(needed, sizeof full);
    EXPECT_EQ(full.dwCurrentState, 0xEEEEu);
    needed = 0;
    EXPECT_FALSE(QueryServiceStatusEx(query, SC_STATUS_PROCESS_INFO, nullptr, sizeof full, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(needed, sizeof full);
    ASSERT_TRUE(QueryServiceStatusEx(query, SC_STATUS_PROCESS_INFO, buffer, sizeof full, &needed));
    EXPECT_EQ(full.dwCurrentState, SERVICE_STOPPED);
    for (SC_HANDLE h : {noRights, query, scm})
        CloseServiceHandle(h);
}

// Services that depend on each other in a ring never start, whichever is asked first; the start
// ends with "circular dependency", not as a failed dependency, and nothing of the ring runs.
TEST_F(ServiceControl, ARingOfDependenciesStartsNothing) {
    SC_HANDLE a =
        svctest::CreateTestService(u"JxRingA", u"C:\\placeholder.exe", SERVICE_DEMAND_START, u"JxRingB\0");
    SC_HANDLE b =
        svctest::CreateTestService(u"JxRingB", u"C:\\placeholder.exe", SERVICE_DEMAND_START, u"JxRingC\0");
    SC_HANDLE c =
        svctest::CreateTestService(u"JxRingC", u"C:\\placeholder.exe", SERVICE_DEMAND_START, u"jxringa\0");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    for (SC_HANDLE first : {a, c}) {
        SetLastError(0);
        EXPECT_FALSE(StartServiceW(first, 0, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CIRCULAR_DEPENDENCY));
        for (SC_HANDLE member : {a, b, c})
            EXPECT_EQ(svctest::StatusOf(member).dwCurrentState, SERVICE_STOPPED);
    }
    for (SC_HANDLE h : {a, b, c})
        CloseServiceHandle(h);
}

// A long chain of dependencies that closes no ring is no ring: its start goes down to the last
// service of the chain and starts each on the way back up.
TEST_F(ServiceControl, ALongChainWithoutARingIsNoCircularDependency) {
    constexpr int kChain = 17; // the first service and sixteen below it
    std::vector<SC_HANDLE> chain;
    for (int i = 0; i < kChain; ++i) {
        std::u16string below = u"JxChain" + jxtext::Utf8ToUtf16(std::to_string(i + 1));
        below.push_back(u'\0'); // the list ends with an empty name
        chain.push_back(svctest::CreateTestService(u"JxChain" + jxtext::Utf8ToUtf16(std::to_string(i)),
                                                   u"C:\\placeholder.exe", SERVICE_DEMAND_START,
                                                   i + 1 < kChain ? below.c_str() : nullptr));
        ASSERT_NE(chain.back(), nullptr) << i;
    }
    EXPECT_TRUE(StartServiceW(chain.front(), 0, nullptr)) << GetLastError();
    EXPECT_NE(svctest::StatusOf(chain.back()).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    for (SC_HANDLE h : chain)
        CloseServiceHandle(h);
}

// The status tells the service's own type; a service whose key another program removed while a
// handle stays open reads as a stopped program of its own.
TEST_F(ServiceControl, TheStatusTellsTheTypeOfTheService) {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    for (const DWORD type : {DWORD{SERVICE_WIN32_SHARE_PROCESS}, DWORD{SERVICE_KERNEL_DRIVER}}) {
        SCOPED_TRACE(::testing::Message() << "type " << type);
        SC_HANDLE service = CreateServiceW(scm, u"JxTyped", nullptr, SERVICE_ALL_ACCESS, type,
                                           SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"C:\\placeholder.exe",
                                           nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(service, nullptr) << GetLastError();
        SERVICE_STATUS status = {};
        ASSERT_TRUE(QueryServiceStatus(service, &status));
        EXPECT_EQ(status.dwServiceType, type);
        EXPECT_EQ(svctest::StatusOf(service).dwServiceType, type);

        ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\JxTyped"),
                  ERROR_SUCCESS);
        status = {};
        ASSERT_TRUE(QueryServiceStatus(service, &status)) << GetLastError();
        EXPECT_EQ(status.dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
        EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
        CloseServiceHandle(service);
    }
    CloseServiceHandle(scm);
}
