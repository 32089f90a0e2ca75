// The end of a run with self-check options: it passes only when the check found nothing, and a
// failed check names each finding in the log.
#include <gtest/gtest.h>

#include "../src/JxSetupEngineControl_Steps.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"
#include "jxvfs/PackageMgr.h"

using namespace JxSetup::Data;

namespace {

TEST(SelfcheckResult, PassesOnlyWhenTheCheckFoundNothing) {
    jxtest::TempMachineRoot root;
    CJxSetupWrap wrap;
    CSelfcheck& check = PackageMgr::Instance()->GetSelfcheck();
    {
        jxtest::CLogCapture log;
        check.Configure(0, kSelfcheckDataCrc, nullptr);
        EXPECT_TRUE(EngineSteps::SelfcheckPassed(wrap)) << log.Dump();
        EXPECT_TRUE(log.Has("LP_INFO", "The package self-check passed.")) << log.Dump();
        EXPECT_FALSE(log.Has("ERROR", "The package self-check failed")) << log.Dump();
    }
    {
        jxtest::CLogCapture log;
        check.Configure(0, kSelfcheckDataCrc, nullptr);
        check.AddError(0x80000003, 128, 2, 0); // the carrier could not be opened
        EXPECT_FALSE(EngineSteps::SelfcheckPassed(wrap)) << log.Dump();
        EXPECT_TRUE(log.Has("ERROR", "The package self-check failed: ")) << log.Dump();
        EXPECT_FALSE(log.Has("LP_INFO", "The package self-check passed.")) << log.Dump();
    }
}

} // namespace
