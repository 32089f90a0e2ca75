// A program that the machine does not trust, started from a shell: it says so on stderr and in its
// log, with its digest and what the machine's description must list to trust it.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "jxtest/run_program.h"

namespace {

TEST(UntrustedProgram, SaysWhatTheMachineMustListToTrustIt) {
    jxtest::TempMachineRoot root; // trusts no program
    const std::string program = jxe2e::Program();
    const std::string output =
        jxtest::CommandOutput("'" + program + "' /_QuietInstallation=true 2>&1 >/dev/null; echo \"exit=$?\"");
    const std::string digest = jxe2e::HostFileSha256(program);
    EXPECT_NE(output.find("is not trusted by this machine: its SHA-256 is " + digest), std::string::npos)
        << output;
    EXPECT_NE(output.find("\"trustedFiles\" must list it"), std::string::npos) << output;
    EXPECT_NE(output.find("exit=1"), std::string::npos) << output;
    const std::string log = jxe2e::AllLogs(root);
    EXPECT_NE(log.find("The trusted engine could not be extracted"), std::string::npos) << log;
    EXPECT_NE(log.find(digest), std::string::npos) << log;
    EXPECT_NE(log.find("trustedFiles"), std::string::npos) << log;
}

// An untrusted setup starts the trusted engine of its packages; its own log keeps why, although it
// says so before its log file opens.
TEST(UntrustedProgram, AnUntrustedSetupsLogSaysWhy) {
    jxtest::TempMachineRoot root(jxe2e::TrustingMachine()); // the bare program only
    const auto run = jxtest::RunProgram(jxe2e::SampleSetup(), {"/_QuietInstallation=true"});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0);
    const std::string digest = jxe2e::HostFileSha256(jxe2e::SampleSetup());
    const std::string log = jxe2e::AllLogs(root);
    EXPECT_NE(log.find("is not trusted by this machine: its SHA-256 is " + digest), std::string::npos) << log;
    // The trusted engine it started mounts the setup's packages: it carries none of its own.
    EXPECT_EQ(log.find("carries no packages"), std::string::npos) << log;
}

} // namespace
