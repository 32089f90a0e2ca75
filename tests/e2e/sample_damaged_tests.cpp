// A damaged copy of the sample's setup: cut inside its last package, or with a damaged meta tree
// there. The package tool's check fails it, and a quiet run ends with 1, installs nothing and
// says in its log which package failed which check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "e2e_support.h"
#include "jxbase/reg.h"
#include "jxplat/text.h"
#include "jxtest/run_program.h"

namespace {

namespace fs = std::filesystem;

using jxe2e::kInstallDir;
using jxe2e::kProductKey;
using jxe2e::kUninstallKey;

std::string JxPack() {
    return jxtest::BuildDir() + "/tools/jxpack";
}

// The offset of each package of a carrier by its name, as the package tool lists them.
std::map<std::string, size_t> PackageOffsets(const std::string& carrier) {
    const std::string listing = jxtest::CommandOutput("'" + JxPack() + "' list '" + carrier + "'");
    const std::regex line(R"(package (\S+) at (\d+):)");
    std::map<std::string, size_t> offsets;
    for (auto it = std::sregex_iterator(listing.begin(), listing.end(), line); it != std::sregex_iterator();
         ++it)
        offsets[(*it)[1].str()] = std::stoull((*it)[2].str());
    return offsets;
}

// The offset and name of the last package of a carrier, as the package tool lists them.
std::pair<size_t, std::string> LastPackage(const std::string& carrier) {
    std::pair<size_t, std::string> last{0, ""};
    for (const auto& [name, offset] : PackageOffsets(carrier))
        if (offset >= last.first)
            last = {offset, name};
    return last;
}

TEST(SampleDamaged, ADamagedLastPackageEndsTheRunWithOneAndInstallsNothing) {
    const std::string sample = jxtest::BuildDir() + "/samples/setup.exe";
    const auto [lastAt, lastName] = LastPackage(sample);
    ASSERT_GT(lastAt, 0u);
    const std::string bytes = jxtest::ReadHostFile(sample);
    ASSERT_GT(bytes.size(), lastAt + 100);

    struct Row {
        const char* name;
        std::string setup;
        std::string reason; // in the log
    };
    std::string metaDamaged = bytes;
    metaDamaged[lastAt + 62] ^= 0x5A; // inside the packed meta tree
    std::vector<Row> rows = {
        {"CutInsideTheHeader", bytes.substr(0, lastAt + 30),
         "no complete package header at offset " + std::to_string(lastAt)},
        {"MetaTreeDamaged", metaDamaged,
         "package " + lastName + ": the CRC-32 of the meta tree does not match"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        jxtest::TempMachineRoot root;
        const std::string setup = root.Path() + "/setup.exe";
        { std::ofstream(setup, std::ios::binary) << row.setup; }
        fs::permissions(setup, fs::perms::owner_exec, fs::perm_options::add);

        const auto verify = jxtest::RunProgram(JxPack(), {"verify", setup});
        EXPECT_EQ(verify.exitCode, 1) << "the package tool finds it sound";

        root.Describe(jxe2e::TrustingMachine(setup));
        const auto run = jxtest::RunProgram(setup, {"/_QuietInstallation=true"});
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_FALSE(fs::exists(jxplat::WindowsToHostPath(kInstallDir)));
        EXPECT_FALSE(CReg::IsValidPath(HKEY_LOCAL_MACHINE, kUninstallKey.c_str(), 0));
        EXPECT_FALSE(CReg::IsValidPath(HKEY_LOCAL_MACHINE, kProductKey.c_str(), 0));
        const std::string log = jxe2e::AllLogs(root);
        EXPECT_NE(log.find("The setup's packages cannot be used: Z:"), std::string::npos) << log;
        EXPECT_NE(log.find(row.reason), std::string::npos) << log;
    }
}

// The bytes of a package header that no CRC covers: a changed name byte of "$CONFIG" or of a
// component package, a second "$CONFIG" after the setup's packages, the setup cut where its last
// package begins, and a changed package word. The package tool's verify and the self-check fail
// each, and a quiet install ends with 1 and records nothing.
TEST(SampleDamaged, AHeaderByteThatNoCrcCoversFailsVerifySelfcheckAndTheInstall) {
    const std::string sample = jxtest::BuildDir() + "/samples/setup.exe";
    const std::string bytes = jxtest::ReadHostFile(sample);
    const std::map<std::string, size_t> at = PackageOffsets(sample);
    const std::string config = "$CONFIG";
    const std::string core = "{5A3E9C21-0001-4000-8000-000000000001}";
    const std::string tools = "{5A3E9C21-0004-4000-8000-000000000004}";
    ASSERT_EQ(at.count(config), 1u);
    ASSERT_EQ(at.count(core), 1u);
    ASSERT_EQ(at.count(tools), 1u);
    const auto changed = [&](size_t offset, char value) {
        std::string copy = bytes;
        copy[offset] = value;
        return copy;
    };
    std::string second = bytes;
    second.resize((second.size() + 3) / 4 * 4, '\0');
    second += jxtest::ReadHostFile(jxtest::BuildDir() + "/samples/work/packages/config.wpk");
    const struct {
        const char* name;
        std::string setup;
        std::string reason;
    } rows[] = {
        {"ConfigNameByte", changed(at.at(config) + 8, '\xB0'),
         "the name differs from its top directory $CONFIG"},
        {"ComponentNameByte", changed(at.at(core) + 21, '\x02'),
         "the name differs from its top directory " + core},
        {"SecondConfig", second, "package $CONFIG: a second package of this name in the file"},
        {"CutWhereTheLastPackageBegins", bytes.substr(0, at.at(tools)),
         "before the packages it lists: " + tools},
        {"UnusedBitOfThePackageWord", changed(at.at(tools) + 2, '\x10'),
         "the header holds bits that no packer sets"},
    };
    const fs::path cwd = fs::current_path();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        jxtest::TempMachineRoot root;
        const std::string setup = root.Path() + "/setup.exe";
        { std::ofstream(setup, std::ios::binary) << row.setup; }
        fs::permissions(setup, fs::perms::owner_exec, fs::perm_options::add);

        const std::string verify = jxtest::CommandOutput("'" + JxPack() + "' verify '" + setup + "'");
        EXPECT_NE(verify.find("verify: FAILED"), std::string::npos) << verify;
        EXPECT_NE(verify.find(row.reason), std::string::npos) << verify;

        root.Describe(jxe2e::TrustingMachine(setup));
        for (const char* option : {"/full", "/quick"}) {
            fs::current_path(root.Path()); // the failed check's dump goes there
            const auto check = jxtest::RunProgram(setup, {option});
            fs::current_path(cwd);
            EXPECT_EQ(check.exitCode, 1) << option;
        }
        EXPECT_NE(jxe2e::AllLogs(root).find("The package self-check failed"), std::string::npos);

        const auto run = jxtest::RunProgram(setup, {"/_QuietInstallation=true"});
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_FALSE(fs::exists(jxplat::WindowsToHostPath(kInstallDir)));
        EXPECT_FALSE(fs::exists(jxplat::WindowsToHostPath(
            u"C:\\ProgramData\\Tolvane\\Setups\\{5A3E9C21-4B7D-4F60-9A12-7C0E2D4B8F31}")));
        EXPECT_FALSE(CReg::IsValidPath(HKEY_LOCAL_MACHINE, kUninstallKey.c_str(), 0));
        EXPECT_FALSE(CReg::IsValidPath(HKEY_LOCAL_MACHINE, kProductKey.c_str(), 0));
        const std::string log = jxe2e::AllLogs(root);
        EXPECT_NE(log.find("The setup's packages cannot be used: Z:"), std::string::npos) << log;
        EXPECT_NE(log.find(row.reason), std::string::npos) << log;
    }
}

// The program's own packages are mounted while its digest is still being read; what the mount found
// is said where it always was. A setup cut inside its last package, trusted or not, says who signed
// it and whether it is trusted, then begins the mount's step, then that its packages cannot be used;
// it ends with 1, and the untrusted one starts no engine and unpacks none.
TEST(SampleDamaged, ADamagedSetupSaysWhetherItIsTrustedBeforeItsPackagesFail) {
    const std::string sample = jxtest::BuildDir() + "/samples/setup.exe";
    const auto [lastAt, lastName] = LastPackage(sample);
    ASSERT_GT(lastAt, 0u);
    const std::string cut = jxtest::ReadHostFile(sample).substr(0, lastAt + 30);
    for (const bool trusted : {true, false}) {
        SCOPED_TRACE(trusted ? "trusted" : "untrusted");
        jxtest::TempMachineRoot root;
        const std::string setup = root.Path() + "/setup.exe";
        { std::ofstream(setup, std::ios::binary) << cut; }
        fs::permissions(setup, fs::perms::owner_exec, fs::perm_options::add);
        root.Describe(trusted ? jxe2e::TrustingMachine(setup) : jxe2e::TrustingMachine());
        const auto run = jxtest::RunProgram(setup, {"/_QuietInstallation=true"});
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.exitCode, 1);
        const std::string log = jxe2e::AllLogs(root);
        const std::string said = trusted ? "true" : "false";
        const size_t answer = log.find("<![CDATA[Trusted: " + said + "]]>");
        const size_t step = log.find("<![CDATA[TM Check: " + said + "]]>");
        const size_t failure = log.find("The setup's packages cannot be used: Z:");
        ASSERT_NE(answer, std::string::npos) << log;
        ASSERT_NE(step, std::string::npos) << log;
        ASSERT_NE(failure, std::string::npos) << log;
        EXPECT_LT(answer, step) << log;
        EXPECT_LT(step, failure) << log;
        EXPECT_EQ(log.find("Starting the trusted engine"), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(root.Path() + "/drive_c/ProgramData/Tolvane/Setups/tmp"));
        EXPECT_FALSE(fs::exists(jxplat::WindowsToHostPath(kInstallDir)));
    }
}

} // namespace
