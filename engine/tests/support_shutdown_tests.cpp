// The support mode that shuts the product's services down: they stay stopped, and only their start
// types come back; no record of them is kept for a later run to start them again.
#include <gtest/gtest.h>

#include "jxtest/services_product.h"
#include "jxactions/JxServiceControl.h"
#include "jxbase/ServiceController.h"
#include "jxbase/reg.h"
#include "jxtest/waiting_process.h"

using namespace jxsvctest;

namespace {

void NoPause(DWORD) {}

TEST(SupportModes, ShutdownServicesLeavesTheServicesStoppedWithTheirStartTypes) {
    jxtest::TempMachineRoot root;
    CLogCapture log;
    SetServiceWaitForTesting(NoPause);
    ServiceController::SetSleepForTesting(NoPause);
    jxplat::SetServiceStopGraceForTesting(50);
    InstallProgramFiles();
    const std::u16string image = u"\"" + kInstallDir + u"svcreg.exe\" /service";
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = CreateServiceW(scm, u"JxOne", u"JxOne", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, image.c_str(), nullptr,
                                       nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(StartServiceW(service, 0, nullptr));
    CloseServiceHandle(service);
    CloseServiceHandle(scm);
    WriteDefinition(RegisterRow("JxOne", "shutdownoption=\"SCM\""), "");
    JxData data;
    data.SetAppDir(kAppDir);
    ASSERT_TRUE(data.LoadConfiguration()) << log.Dump();
    data.SetProperty(u"InstallMode", u"Maintenance", 1);
    data.SetProperty(u"FeatureStateInstalled", u"$Core$", 1);
    data.m_UpdateMode = 1;
    data.SetProperty(u"_ShutdownServices", u"true", 1);

    EXPECT_TRUE(data.ExecuteSupportFunctions());
    EXPECT_FALSE(data.IsServiceInState(SERVICE_RUNNING, u"JxOne", nullptr)) << log.Dump();
    EXPECT_EQ(ServiceController::QueryStartType(u"JxOne", nullptr), SERVICE_AUTO_START);
    // No record is left that would make a later run start the service again.
    EXPECT_FALSE(CReg::IsValidPath(
        HKEY_CLASSES_ROOT, u"JxSetup\\{11111111-2222-3333-4444-555555555555}\\ServiceStates\\JxOne", 0));

    jxtest::EndMachineProcesses();
    SetServiceWaitForTesting(nullptr);
    ServiceController::SetSleepForTesting(nullptr);
    jxplat::SetServiceStopGraceForTesting(5000);
}

} // namespace
