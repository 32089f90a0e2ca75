// The bare program carries no packages: run as a person would try it, it says so and what a setup
// is, and ends as a failed run.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "jxtest/run_program.h"

namespace {

TEST(BareProgram, SaysThatItCarriesNoPackages) {
    jxtest::TempMachineRoot root(jxe2e::TrustingMachine());
    const std::string output =
        jxtest::CommandOutput("'" + jxe2e::Program() + "' --help 2>&1 >/dev/null; echo \"exit=$?\"");
    EXPECT_NE(output.find("carries no packages: it is the engine without a product"), std::string::npos)
        << output;
    EXPECT_NE(output.find("\"Packages\" and \"The sample product\" in the README"), std::string::npos)
        << output;
    EXPECT_NE(output.find("exit=1"), std::string::npos) << output;
    const std::string log = jxe2e::AllLogs(root);
    EXPECT_NE(log.find("carries no packages"), std::string::npos) << log;
    // A setup with its packages says nothing of the kind.
    jxtest::TempMachineRoot sample(jxe2e::SampleMachine());
    const auto run = jxtest::RunProgram(jxe2e::SampleSetup(), {"/_QuietInstallation=true"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(jxe2e::AllLogs(sample).find("carries no packages"), std::string::npos);
}

} // namespace
