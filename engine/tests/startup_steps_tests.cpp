// The start-up steps of a run, in their order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "jxengine/JxSetupEngineControl.h"
#include "jxengine/resources.h"
#include "jxplat/text.h"
#include "jxplat/winuser_windows.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"

using namespace JxSetup::Data;

namespace {

class TestEngine : public JxSetupEngineControl {
public:
    using JxSetupEngineControl::m_bInitFailed;
    using JxSetupEngineControl::m_bShowErrorBox;
    using JxSetupEngineControl::m_nErrorStringId;
    using JxSetupEngineControl::m_pData;
};

std::string TempFolder() {
    WCHAR buffer[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    return jxplat::WindowsToHostPath(std::u16string(buffer, length));
}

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

// The start dialog that a run shows while it starts is gone when the start-up ends, also when the
// start-up fails.
TEST(StartupSteps, TheStartDialogGoesWhenTheStartUpEnds) {
    jxtest::TempMachineRoot root;
    RegisterProgramResources(); // the dialog's template
    TestEngine engine;
    EXPECT_FALSE(engine.Initialize(0x81, u"C:\\Setup\\"));
    EXPECT_TRUE(std::filesystem::exists(root.Path() + "/screen.png")) << "the dialog was never shown";
    EXPECT_TRUE(jxplat::ListWindows().empty()) << jxtext::N(jxplat::ListWindows().front().className);
}

// Only the run that holds the single-instance lock goes on; it then clears the copies of modules
// that an ended run left in the temporary folder. A second run of an exclusive product is refused
// and leaves them, as they may belong to the run that holds the lock.
TEST(StartupSteps, OnlyTheRunThatHoldsTheLockGoesOnAndClearsLeftModuleCopies) {
    jxtest::TempMachineRoot root;
    const std::string copy = TempFolder() + "/jx0A1B2C3D.dll.tmp";
    const std::string other = TempFolder() + "/notes.tmp";
    auto exclusive = [](TestEngine& engine) {
        engine.m_pData->m_ProductInfo.productid = u"{E49A0001-0000-4000-8000-000000000001}";
        engine.m_pData->m_ProductInfo.exclusive = u"true";
    };
    std::filesystem::create_directories(TempFolder());
    for (const std::string& path : {copy, other})
        std::ofstream(path) << "left";
    TestEngine first;
    exclusive(first);
    EXPECT_TRUE(first.AcquireSingleInstance());
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_TRUE(std::filesystem::exists(other));

    std::ofstream(copy) << "in use by the first run";
    TestEngine second;
    exclusive(second);
    EXPECT_FALSE(second.AcquireSingleInstance());
    EXPECT_TRUE(std::filesystem::exists(copy));
}

} // namespace
