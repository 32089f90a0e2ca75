// Runs of the sample whose command line names a folder to empty or remove: the maintenance folder
// (removed after an uninstallation), the merge folder (emptied at its end) and the prerequisites'
// working folder (emptied after each of them). A folder the engine does not own for the product, or
// a link into one, keeps the user's files and the refusal is logged; the product's own folders are
// still cleaned as before.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_support.h"
#include "jxplat/text.h"
#include "jxtest/owned_folders.h"
#include "jxtest/run_program.h"

namespace {

namespace fs = std::filesystem;

const std::u16string kMaintenance =
    u"C:\\ProgramData\\Tolvane\\Setups\\{5A3E9C21-4B7D-4F60-9A12-7C0E2D4B8F31}";

std::string Arg(const char* name, const std::u16string& folder) {
    return std::string("/") + name + "=" + jxtext::N(folder);
}

// A prerequisite that succeeds at once.
jxe2e::ProductVariant WithPrerequisite() {
    jxe2e::ProductVariant variant;
    jxe2e::AddPrerequisite(variant, "prerequisitearg=\"/quiet\"",
                           "#!/bin/sh\necho 0 > \"$JX_EXIT_CODE_FILE\"\n");
    return variant;
}

class OwnedFolderRuns : public ::testing::Test {
protected:
    OwnedFolderRuns() : m_Root(jxe2e::SampleMachine()) {}

    std::string Pack(const jxe2e::ProductVariant& variant, const std::string& name) {
        const std::string setup =
            jxe2e::PackTrusted(variant, fs::path(m_Root.Path()) / "packs" / name, m_Machine, m_Root);
        EXPECT_FALSE(setup.empty()) << "could not pack " << name;
        return setup;
    }

    jxtest::ProgramResult Run(const std::string& setup, std::vector<std::string> args) {
        args.insert(args.begin(), "/_QuietInstallation=true");
        auto result = jxtest::RunProgram(setup, args);
        EXPECT_TRUE(result.started);
        return result;
    }

    jxplat::MachineDescription m_Machine = jxe2e::SampleMachine();
    jxtest::TempMachineRoot m_Root;
};

// The foreign folders fall into three kinds: the folder named itself, a link into it below the owned
// folder, and a folder below such a link. Each kind is a test of its own: every case is a whole run
// (or two) of the sample, and all of them in one test would outlast a test's time limit on a loaded
// machine.
class OwnedFolderKinds : public OwnedFolderRuns, public ::testing::WithParamInterface<const char*> {
protected:
    std::vector<jxtest::COwnedFolderCase> CasesOfThisKind(const std::u16string& owned) {
        const std::string kind = GetParam();
        std::vector<jxtest::COwnedFolderCase> picked;
        for (const jxtest::COwnedFolderCase& c : jxtest::ForeignFoldersAndLinksInto(owned)) {
            const bool below = c.name.rfind("below a link to ", 0) == 0;
            const bool link = c.name.rfind("link to ", 0) == 0;
            if ((kind == "below a link") == below && (kind == "link") == link)
                picked.push_back(c);
        }
        EXPECT_FALSE(picked.empty()) << kind;
        return picked;
    }
};

std::string KindName(const ::testing::TestParamInfo<const char*>& info) {
    std::string name = info.param;
    for (char& ch : name)
        if (ch == ' ')
            ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(EachKind, OwnedFolderKinds, ::testing::Values("folder", "link", "below a link"),
                         KindName);

// An uninstallation told to remove a maintenance folder and empty a merge folder that are not the
// product's (on a fresh machine, as anyone may start one) keeps every file of the user and logs both
// refusals; the run itself still ends as an uninstallation that did its work.
TEST_P(OwnedFolderKinds, AnUninstallKeepsTheFilesOfForeignMaintenanceAndMergeFolders) {
    jxtest::PlantVictims();
    for (const jxtest::COwnedFolderCase& c : CasesOfThisKind(kMaintenance + u"\\links")) {
        SCOPED_TRACE(c.name);
        const auto run =
            Run(jxe2e::SampleSetup(),
                {"/InstallMode=Uninstall", Arg("_MaintenanceDir", c.folder), Arg("_MergeWPKDir", c.folder)});
        EXPECT_TRUE(jxtest::VictimsStay());
        const std::string logs = jxe2e::AllLogs(m_Root);
        EXPECT_NE(logs.find("Invalid folder \"" + jxtext::N(c.folder) + "\" of _MaintenanceDir"),
                  std::string::npos)
            << logs;
        EXPECT_NE(logs.find("Invalid merge folder \"" + jxtext::N(c.folder) + "\""), std::string::npos);
        EXPECT_EQ(run.exitCode, 0) << logs;
    }
}

// The product's own folders are still cleaned: after an installation, the uninstallation empties a
// merge folder below the maintenance folder and removes the maintenance folder.
TEST_F(OwnedFolderRuns, AnUninstallStillCleansTheProductsOwnFolders) {
    ASSERT_EQ(Run(jxe2e::SampleSetup(), {}).exitCode, 0);
    ASSERT_TRUE(jxtest::MachinePathExists(kMaintenance + u"\\setup.exe"));
    const std::u16string merge = kMaintenance + u"\\merge";
    jxtest::WriteMachineFile(merge + u"\\old.wpk");
    const auto run = Run(jxe2e::SampleSetup(), {"/InstallMode=Uninstall", Arg("_MergeWPKDir", merge)});
    EXPECT_EQ(run.exitCode, 0) << jxe2e::AllLogs(m_Root);
    EXPECT_FALSE(jxtest::MachinePathExists(merge + u"\\old.wpk"));
    EXPECT_FALSE(jxtest::MachinePathExists(kMaintenance + u"\\setup.exe"));
    EXPECT_FALSE(jxtest::MachinePathExists(jxe2e::kInstallDir + u"\\notes.txt"));
}

// A prerequisite's working folder that is not the product's keeps the user's files (the installer's
// own unpacked files go again) and the installation goes on.
TEST_P(OwnedFolderKinds, APrerequisiteEmptiesOnlyAWorkingFolderOfTheProduct) {
    const std::string setup = Pack(WithPrerequisite(), "prerequisite");
    jxtest::PlantVictims();
    for (const jxtest::COwnedFolderCase& c : CasesOfThisKind(kMaintenance + u"\\links")) {
        SCOPED_TRACE(c.name);
        const auto run = Run(setup, {Arg("_ExecPrqDir", c.folder)});
        EXPECT_TRUE(jxtest::VictimsStay());
        const std::string logs = jxe2e::AllLogs(m_Root);
        EXPECT_NE(logs.find("Invalid prerequisite working folder \"" + jxtext::N(c.folder) + "\""),
                  std::string::npos)
            << logs;
        // The installer is unpacked into the folder named: where the machine refuses that (the host's
        // files), the prerequisite fails the run. Either way the log says how the run ended.
        EXPECT_NE(logs.find("Exit code is " + std::to_string(run.exitCode) + "."), std::string::npos) << logs;
        if (c.name.find("host") == std::string::npos)
            EXPECT_EQ(run.exitCode, 0) << logs;
        // The prerequisite runs only where the product is not installed yet.
        ASSERT_EQ(Run(setup, {"/InstallMode=Uninstall"}).exitCode, 0) << jxe2e::AllLogs(m_Root);
    }
}

// The product's own working folder is emptied after the installer ran.
TEST_F(OwnedFolderRuns, APrerequisiteEmptiesTheProductsOwnWorkingFolder) {
    const std::string setup = Pack(WithPrerequisite(), "prerequisite");
    const std::u16string work = kMaintenance + u"\\prq";
    jxtest::WriteMachineFile(work + u"\\left.txt");
    EXPECT_EQ(Run(setup, {Arg("_ExecPrqDir", work)}).exitCode, 0) << jxe2e::AllLogs(m_Root);
    EXPECT_FALSE(jxtest::MachinePathExists(work + u"\\left.txt"));
    EXPECT_FALSE(jxtest::MachinePathExists(work + u"\\prereq.exe"));
}

} // namespace
