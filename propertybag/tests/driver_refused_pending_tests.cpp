// The driver client against a driver that refuses to open its device or leaves calls pending: the
// connection's search of control devices, the ready event and the legacy device; the access-denied
// retry whose own open is refused; value and bag requests that the driver completes later or never.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jxpropertybag/DriverConnection.h"
#include "jxpropertybag/MhvIoctl.h"
#include "jxpropertybag/PropertyBag.h"
#include "jxtest/driver_double.h"
#include "process_bag.h"

namespace {

std::string Trace() {
    return jxtest::ReadHostFile(jxplat::MachinePath("trace.log"));
}

std::string Requests() {
    return jxtest::ReadHostFile(jxplat::MachinePath("driverdouble.requests"));
}

class RefusedOpen : public ::testing::Test {
protected:
    void TearDown() override { CMHPropertyBagDriver::SetReadyWaitForTesting(nullptr); }
    jxtest::TempMachineRoot m_Root;
};

// The interception driver's client: a refused open is a failed open, so the lower digits and the
// legacy driver's device are tried; when nothing connects, the caller sees the driver's refusal,
// not the "not found" of the names tried after it.
TEST_F(RefusedOpen, TheProcessManagerTriesTheOtherDevicesAndKeepsTheRefusal) {
    const struct {
        const char* what;
        std::vector<std::string> options;
        bool connects;
        const char16_t* device; // the control-device name afterwards
        DWORD error;            // the last error of a failed connection
    } cases[] = {
        {"every open refused",
         {"--refuse-open", "5"},
         false,
         u"QuorvelMasterControlDevice3",
         ERROR_ACCESS_DENIED},
        {"refused as not there",
         {"--refuse-open", "2"},
         false,
         u"QuorvelMasterControlDevice3",
         ERROR_FILE_NOT_FOUND},
        {"a lower digit opens",
         {"--refuse-open", "5:1", "--device", "QuorvelMasterControlDevice3", "--device",
          "QuorvelMasterControlDevice1"},
         true,
         u"QuorvelMasterControlDevice1",
         0},
        {"the legacy driver's device opens",
         {"--refuse-open", "5:1", "--device", "QuorvelMasterControlDevice3", "--device",
          "JxBehaveMasterControlDevice1"},
         true,
         u"JxBehaveMasterControlDevice1",
         0},
        {"the legacy driver's device refuses too",
         {"--refuse-open", "32", "--device", "QuorvelMasterControlDevice3", "--device",
          "JxBehaveMasterControlDevice1"},
         false,
         u"QuorvelMasterControlDevice3",
         ERROR_SHARING_VIOLATION},
    };
    for (const auto& c : cases) {
        jxtest::CDriverDouble driver(c.options);
        ASSERT_TRUE(driver.Ready()) << c.what;
        CProcessManager manager(true);
        EXPECT_EQ(manager.Connect(false, false), c.connects) << c.what;
        const DWORD error = GetLastError();
        EXPECT_EQ(manager.ControlDeviceName(), c.device) << c.what;
        if (!c.connects) {
            EXPECT_EQ(error, c.error) << c.what;
            EXPECT_EQ(manager.GetDeviceHandle(), INVALID_HANDLE_VALUE) << c.what;
            EXPECT_EQ(DriverConnectionRegistry::Instance().LiveConnections(), 0) << c.what;
        }
        EXPECT_EQ(jxtest::CDriverDouble::OpenBags(), 0) << c.what;
    }
}

// The legacy client's own retry through "JxBehave2" and its control device 1, whose search of lower
// digits comes back to device 0: a refusal there is the error the caller sees (the retry's names
// stay, as they do after any failure but "not found"); a refusal of the first open alone is cured
// by the retry.
TEST_F(RefusedOpen, TheLegacyRetryMeetsTheRefusalAgainOrConnects) {
    {
        jxtest::CDriverDouble driver({"--refuse-open", "5", "--device", "JxBehaveMasterControlDevice0"});
        ASSERT_TRUE(driver.Ready());
        CLegacyProcessManager legacy(true);
        EXPECT_FALSE(legacy.Connect(false, false));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(legacy.DriverName(), u"JxBehave2");
        EXPECT_EQ(legacy.ControlDeviceName(), u"JxBehaveMasterControlDevice1");
    }
    jxtest::CDriverDouble driver({"--refuse-open", "5:1", "--device", "JxBehaveMasterControlDevice0"});
    ASSERT_TRUE(driver.Ready());
    CLegacyProcessManager legacy(true);
    EXPECT_TRUE(legacy.Connect(false, false));
    EXPECT_EQ(legacy.DriverName(), u"JxBehave2");
    EXPECT_EQ(legacy.ControlDeviceName(), u"JxBehaveMasterControlDevice0");
}

// The legacy retry fails as "not found" after the first attempt was refused for another reason: the
// caller sees the first attempt's error, and the names the client had before the retry.
TEST_F(RefusedOpen, TheLegacyRetryNotFoundGivesBackTheFirstError) {
    jxtest::CDriverDouble driver(
        {"--refuse-open", "5:1:1", "--refuse-open", "2:1:2", "--device", "JxBehaveMasterControlDevice0"});
    ASSERT_TRUE(driver.Ready());
    CLegacyProcessManager legacy(true);
    EXPECT_FALSE(legacy.Connect(false, false));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(legacy.DriverName(), u"JxBehave");
    EXPECT_EQ(legacy.ControlDeviceName(), u"JxBehaveMasterControlDevice0");
    EXPECT_NE(Requests().find("answer=2"), std::string::npos) << "the retry met \"not found\"";
}

// A driver that refuses opens until it is ready: after its ready event the open is made again.
TEST_F(RefusedOpen, ARefusalUntilTheDriverIsReadyIsCuredByTheReadyEvent) {
    HANDLE ready = CreateEventW(nullptr, TRUE, TRUE, CProcessManager(true).GetReadyEventName().c_str());
    ASSERT_NE(ready, nullptr);
    int waits = 0;
    CMHPropertyBagDriver::SetReadyWaitForTesting([&](HANDLE event, DWORD) {
        ++waits;
        return WaitForSingleObject(event, 0);
    });
    jxtest::CDriverDouble driver({"--refuse-open", "21:1"});
    ASSERT_TRUE(driver.Ready());
    CProcessManager manager(true);
    EXPECT_TRUE(manager.Connect(false, false));
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(manager.ControlDeviceName(), u"QuorvelMasterControlDevice3");
    CloseHandle(ready);
}

// The access-denied retry connects a process manager of its own: when the driver refuses that open,
// there is no retry, and the request fails with the first denial's debugger line.
TEST_F(RefusedOpen, TheAccessDeniedRetryWhoseOpenIsRefusedFailsTheRequest) {
    jxplat::MachineDescription machine;
    machine.user.administrator = false;
    machine.user.elevated = false;
    m_Root.Describe(machine);
    jxtest::CDriverDouble driver({"--deny-untrusted", "--refuse-open", "5:1:2"});
    ASSERT_TRUE(driver.Ready());
    CProcessManager manager(IsCurrentUserAdmin());
    ASSERT_TRUE(manager.Connect(false, false));
    const GUID protectedBag = {0x0B1C2D3E, 0x4F50, 0x6172, {0x83, 0x94, 0xA5, 0xB6, 0xC7, 0xD8, 0xE9, 0xFA}};
    std::shared_ptr<CMHPropertyBag> bag;
    EXPECT_FALSE(manager.GetBagByName(protectedBag, bag));
    EXPECT_NE(Requests().find("open device=quorvelcontroldevice3 access=0xC0000000 answer=5"),
              std::string::npos)
        << Requests();
    EXPECT_NE(jxtest::CDriverDouble::Status().find("trusted=0"), std::string::npos) << "no trust was asked";
    const std::string trace = Trace();
    // The system's text of the error, without its closing full stop and line end, then the code.
    EXPECT_NE(trace.find("IOCTL_MHV_GET_PROPERTYBAG) failed with Access is denied (5)\n"), std::string::npos)
        << trace;
}

using bagtest::OwnProcess;

// Every call of the client left pending and completed later: the client waits for each, a long
// text still comes in chunks (the driver's ERROR_MORE_DATA after "pending"), and every bag is
// released.
TEST(PendingCalls, TheClientWaitsForCallsTheDriverCompletesLater) {
    jxtest::TempMachineRoot root;
    jxtest::CDriverDouble driver({"--pending", "0xA1110054", "--pending", "0xA111004C", "--pending",
                                  "0xA1110048", "--pending", "0xA1110060", "--insufficient-below", "8000"});
    ASSERT_TRUE(driver.Ready());
    {
        CProcessManager manager(true);
        ASSERT_TRUE(manager.Connect(false, false));
        std::shared_ptr<CMHProcessBag> process = OwnProcess(manager);
        ASSERT_TRUE(process);
        EXPECT_EQ(process->GetId(), 0x1122334455667788ull);
        VARIANT value;
        VariantInit(&value);
        ASSERT_TRUE(process->GetProperty(u"LongText", value)) << "pending, then too small, then in chunks";
        ASSERT_EQ(value.vt, VT_BSTR);
        EXPECT_EQ(SysStringLen(value.bstrVal), 10000u);
        VariantClear(&value);
        EXPECT_TRUE(manager.RequestTrust(0)) << "the asynchronous invoke";
        EXPECT_NE(jxtest::CDriverDouble::Status().find("trusted=1"), std::string::npos);
    }
    EXPECT_EQ(jxtest::CDriverDouble::OpenBags(), 0) << jxtest::CDriverDouble::Status();
    EXPECT_EQ(Trace().find("DeviceIoControl("), std::string::npos) << Trace();
}

// A call the driver leaves pending for good fails at the device time-out (on the test's clock), and
// alone: the same connection serves the next request, and the driver's late answer to the one that
// failed, whose buffer is gone, is dropped.
TEST(PendingCalls, ACallLeftPendingFailsAtTheTimeoutAndTheConnectionGoesOn) {
    // Requests: 1 the connection's process list, 2 its release, 3 the process list again, 4 the
    // process bag, 5 the list's release, 6 the first value.
    const struct {
        const char* what;
        const char* held;
    } cases[] = {{"a value request", "6"}, {"a bag request", "3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        jxtest::TempMachineRoot root;
        jxtest::CDriverDouble driver({"--hold-request", c.held});
        ASSERT_TRUE(driver.Ready());
        jxtest::CHeldCallClock clock(1);
        CProcessManager manager(true);
        ASSERT_TRUE(manager.Connect(false, false));
        std::shared_ptr<CMHProcessBag> process = OwnProcess(manager);
        VARIANT value;
        VariantInit(&value);
        if (std::string(c.held) == "6") {
            ASSERT_TRUE(process);
            EXPECT_FALSE(process->GetProperty(u"LongText", value));
        } else {
            EXPECT_FALSE(process);
            const std::string trace = Trace();
            EXPECT_NE(trace.find("IOCTL_MHV_GET_PROPERTYBAG) failed with The semaphore timeout period has "
                                 "expired (121)\n"),
                      std::string::npos)
                << "ERROR_SEM_TIMEOUT: " << trace;
            process = OwnProcess(manager);
            ASSERT_TRUE(process) << "the connection goes on";
        }
        driver.AnswerHeld();
        ASSERT_TRUE(process->GetProperty(u"#__PID__", value));
        EXPECT_EQ(value.ulVal, GetCurrentProcessId());
        VariantClear(&value);
    }
}

} // namespace
