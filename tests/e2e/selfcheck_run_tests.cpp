// The run that only checks the setup's own packages (self-check options on its command line): it
// ends with 0 when every check passed and with 1 when one failed, naming the failing package in its
// log, and installs nothing either way.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "e2e_support.h"
#include "jxbase/reg.h"
#include "jxplat/text.h"
#include "jxtest/run_program.h"

namespace {

namespace fs = std::filesystem;

TEST(SelfcheckRun, EndsWithTheChecksResultAndNamesTheFailingPackage) {
    const std::string sample = jxe2e::SampleSetup();
    std::string damaged = jxtest::ReadHostFile(sample);
    ASSERT_FALSE(damaged.empty());
    damaged.back() ^= 0x5A; // in the data of the last package, the Tools component's
    const std::string failure =
        "The package self-check failed: package {5A3E9C21-0004-4000-8000-000000000004}: "
        "the CRC-32 of the data area does not match";
    const struct {
        const char* name;
        const std::string* bytes; // null: the sample as built
        const char* option;
        long long exitCode;
        std::string logged;
    } rows[] = {
        {"SoundFull", nullptr, "/full", 0, "The package self-check passed."},
        {"SoundQuick", nullptr, "/quick", 0, "The package self-check passed."},
        {"DamagedFull", &damaged, "/full", 1, failure},
        {"DamagedPayload", &damaged, "/check_payload", 1, failure},
    };
    const fs::path cwd = fs::current_path();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        jxtest::TempMachineRoot root;
        std::string setup = sample;
        if (row.bytes) {
            setup = root.Path() + "/setup.exe";
            std::ofstream(setup, std::ios::binary) << *row.bytes;
            fs::permissions(setup, fs::perms::owner_exec, fs::perm_options::add);
        }
        root.Describe(jxe2e::TrustingMachine(setup));
        // A failed check writes its dump into the current folder: the machine's, not the build's.
        fs::current_path(root.Path());
        const auto run = jxtest::RunProgram(setup, {row.option});
        fs::current_path(cwd);
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.exitCode, row.exitCode);
        const std::string log = jxe2e::AllLogs(root);
        EXPECT_NE(log.find(row.logged), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(jxplat::WindowsToHostPath(jxe2e::kInstallDir)));
        EXPECT_FALSE(CReg::IsValidPath(HKEY_LOCAL_MACHINE, jxe2e::kUninstallKey.c_str(), 0));
    }
}

} // namespace
