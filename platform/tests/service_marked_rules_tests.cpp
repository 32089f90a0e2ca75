// A service deleted while it runs is marked until it stops: it does not start again, nor as another
// service's dependency; a handle of a service already gone starts nothing either.
#include <gtest/gtest.h>

#include <windows.h>

#include "jxtest/machine_root.h"
#include "service_test_support.h"

TEST(ServiceMarkedRules, AMarkedOrGoneServiceDoesNotStart) {
    jxtest::TempMachineRoot root;
    const std::u16string image = u"\"" + svctest::SvcRegProgram() + u"\" /service";
    SC_HANDLE marked = svctest::CreateTestService(u"JxMarked", image);
    ASSERT_NE(marked, nullptr) << GetLastError();
    SC_HANDLE dependent =
        svctest::CreateTestService(u"JxDependent", image, SERVICE_DEMAND_START, u"JxMarked\0");
    ASSERT_NE(dependent, nullptr) << GetLastError();
    SC_HANDLE gone = svctest::CreateTestService(u"JxGone", image);
    ASSERT_NE(gone, nullptr) << GetLastError();
    ASSERT_TRUE(StartServiceW(marked, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(DeleteService(marked)) << GetLastError();
    ASSERT_TRUE(DeleteService(gone)) << GetLastError(); // stopped: removed at once

    const struct {
        const char* name;
        SC_HANDLE service;
        DWORD error;
    } rows[] = {
        {"the marked service itself", marked, ERROR_SERVICE_MARKED_FOR_DELETE},
        {"a service that needs the marked one", dependent, ERROR_SERVICE_DEPENDENCY_FAIL},
        {"a handle of a service already removed", gone, ERROR_SERVICE_MARKED_FOR_DELETE},
    };
    for (const auto& row : rows) {
        SetLastError(0);
        EXPECT_FALSE(StartServiceW(row.service, 0, nullptr)) << row.name;
        EXPECT_EQ(GetLastError(), row.error) << row.name;
    }
    EXPECT_EQ(svctest::StatusOf(dependent).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));

    SERVICE_STATUS status = {};
    EXPECT_TRUE(ControlService(marked, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    for (SC_HANDLE service : {marked, dependent, gone})
        CloseServiceHandle(service);
}
