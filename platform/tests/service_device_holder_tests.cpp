// A service that the machine refuses to change is changed by a process that holds a handle of the
// product's driver, and refused again once the handle is closed.
#include <gtest/gtest.h>

#include <windows.h>

#include "jxtest/machine_root.h"
#include "jxtest/socket_driver.h"
#include "service_test_support.h"

TEST(ServiceConfig, AHolderOfTheDriversHandleChangesAGuardedService) {
    jxtest::TempMachineRoot root;
    SC_HANDLE guarded = svctest::CreateTestService(u"JxGuard", u"C:\\guard.exe");
    ASSERT_NE(guarded, nullptr);
    jxplat::MachineDescription machine;
    machine.refusedServiceChanges = {"jxguard"};
    root.Describe(machine);
    const auto disable = [guarded] {
        return ChangeServiceConfigW(guarded, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    };

    jxtest::CSocketDriver driver(u"JxGuardDriver");
    ASSERT_TRUE(driver.Bound());
    const HANDLE device = driver.Open(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(disable());
    CloseHandle(device);
    EXPECT_FALSE(disable());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseServiceHandle(guarded);
}
