// A disk that fills where the log folder lies: the log file is cut before the line that says why the
// run failed, so the run's errors reach stderr, and the run does not end with 0.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "jxtest/run_program.h"

namespace {

TEST(FullLogDisk, TheReasonOfTheFailureReachesStderr) {
    jxplat::MachineDescription machine = jxe2e::SampleMachine();
    // The setups folder holds both the log folder and the maintenance copy, which fills it.
    machine.faultDiskFull = true;
    machine.faultDiskFullFolder = "C:\\ProgramData\\Tolvane\\Setups";
    machine.faultDiskFullAfterBytes = 1 << 20;
    jxtest::TempMachineRoot root(machine);
    const std::string output = jxtest::CommandOutput(
        "'" + jxe2e::SampleSetup() + "' /_QuietInstallation=true 2>&1 >/dev/null; echo \"exit=$?\"");
    EXPECT_NE(output.find("jxsetup: the log file could not take every line of the run"), std::string::npos)
        << output;
    EXPECT_NE(output.find("There is not enough space on the disk."), std::string::npos) << output;
    EXPECT_EQ(output.find("exit=0"), std::string::npos) << output;

    // A run whose log takes every line says nothing there.
    jxtest::TempMachineRoot sound(jxe2e::SampleMachine());
    const std::string quiet = jxtest::CommandOutput(
        "'" + jxe2e::SampleSetup() + "' /_QuietInstallation=true 2>&1 >/dev/null; echo \"exit=$?\"");
    EXPECT_EQ(quiet.find("jxsetup:"), std::string::npos) << quiet;
    EXPECT_NE(quiet.find("exit=0"), std::string::npos) << quiet;
}

} // namespace
