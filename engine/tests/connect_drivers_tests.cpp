// The start-up step that connects to the product's drivers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jxengine/JxSetupEngineControl.h"
#include "jxtest/driver_double.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"

using namespace JxSetup::Data;

namespace {

class TestEngine : public JxSetupEngineControl {
public:
    using JxSetupEngineControl::_init_ConnectPropertyBag;
};

TEST(ConnectDrivers, StartUpConnectsToBothDriversAndReleasesEveryBag) {
    jxtest::TempMachineRoot root;
    jxtest::CLogCapture log;
    jxtest::CDriverDouble driver(
        {"--device", "QuorvelMasterControlDevice3", "--device", "JxBehaveMasterControlDevice0"});
    ASSERT_TRUE(driver.Ready());
    TestEngine engine;
    EXPECT_TRUE(engine._init_ConnectPropertyBag());
    EXPECT_TRUE(log.Has("LP_INFO", "TM OK")) << log.Dump();
    EXPECT_TRUE(log.Has("LP_INFO", "legacy TM OK")) << log.Dump();
    EXPECT_EQ(jxtest::CDriverDouble::OpenBags(), 0) << jxtest::CDriverDouble::Status();
}

TEST(ConnectDrivers, WithoutTheDriversTheRunGoesOn) {
    jxtest::TempMachineRoot root;
    jxtest::CLogCapture log;
    TestEngine engine;
    EXPECT_TRUE(engine._init_ConnectPropertyBag());
    EXPECT_TRUE(log.Has("WARNING", "TM FAILED")) << log.Dump();
    EXPECT_FALSE(log.Has("LP_INFO", "legacy TM OK"));
    EXPECT_FALSE(log.Has("ERROR", "")) << log.Dump();
}

// A driver that stops answering, or dies in the middle of an answer: the start-up logs what it got
// and goes on, its wait bounded by the device time-out (reached on the test's clock). A driver
// that dies in its process-list answer leaves the legacy driver's device to be tried: the dying
// double serves only the interception driver's device, so that nothing answers there.
TEST(ConnectDrivers, ASilentOrDyingDriverLetsTheRunGoOn) {
    const struct {
        const char* option;
        const char* count;
        const char* level; // of the start-up's line about the interception driver
        const char* line;
        const char* legacyDevice;
    } cases[] = {
        // The process-list bag is read; its release goes unanswered.
        {"--silent-after", "1", "LP_INFO", "TM OK", "JxBehaveMasterControlDevice0"},
        {"--die-after", "0", "WARNING", "TM FAILED", nullptr},
        // The driver refuses to open its device.
        {"--refuse-open", "5", "WARNING", "TM FAILED", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        jxtest::TempMachineRoot root;
        jxtest::CLogCapture log;
        std::vector<std::string> options = {"--device", "QuorvelMasterControlDevice3", c.option, c.count};
        if (c.legacyDevice)
            options.insert(options.end(), {"--device", c.legacyDevice});
        jxtest::CDriverDouble driver(options);
        jxtest::CSilentDriverClock clock(2); // the silent double's unanswered release
        ASSERT_TRUE(driver.Ready());
        const ULONGLONG start = GetTickCount64();
        TestEngine engine;
        EXPECT_TRUE(engine._init_ConnectPropertyBag());
        EXPECT_LT(GetTickCount64() - start, 10000u);
        EXPECT_TRUE(log.Has(c.level, c.line)) << log.Dump();
        EXPECT_FALSE(log.Has("ERROR", "")) << log.Dump();
    }
}

} // namespace
