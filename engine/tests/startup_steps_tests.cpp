// The start-up steps of a run, in their order.
#include <gtest/gtest.h>

#include "jxengine/JxSetupEngineControl.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"

using namespace JxSetup::Data;

namespace {

class TestEngine : public JxSetupEngineControl {
public:
    using JxSetupEngineControl::m_bInitFailed;
    using JxSetupEngineControl::m_bShowErrorBox;
    using JxSetupEngineControl::m_nErrorStringId;
};

// Without packages to mount (the options ask for none) every step up to loading the configuration
// runs and goes on; the configuration is not there, so the start-up fails with its error box.
TEST(StartupSteps, EveryStepRunsUpToTheConfigurationThatIsNotThere) {
    jxtest::TempMachineRoot root;
    jxtest::CLogCapture log;
    TestEngine engine;
    EXPECT_FALSE(engine.Initialize(0, u"C:\\Setup\\"));
    EXPECT_TRUE(log.Has("ERROR", "Error while loading configuration!")) << log.Dump();
    EXPECT_EQ(engine.m_nErrorStringId, IDS_INIT_ERROR);
    EXPECT_TRUE(engine.m_bShowErrorBox);
    EXPECT_TRUE(engine.m_bInitFailed);
}

} // namespace
