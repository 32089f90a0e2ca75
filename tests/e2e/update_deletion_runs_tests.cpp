// The deletions of an update ("deleteonupdate" rows) run only after the copy of the same run: an
// uninstallation, which copies nothing, deletes none of their files, and its progress stays within
// the range it announced.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "paged_support.h"

namespace {

using jxe2e::Exists;
using jxe2e::kAcceptLicence;
using jxe2e::kInstallDir;

const std::string kCore = "{5A3E9C21-0001-4000-8000-000000000001}";

// The sample with a row that an update deletes: a file the user keeps beside the product.
jxe2e::ProductVariant WithDeleteRow() {
    jxe2e::ProductVariant variant;
    jxe2e::AddRows(variant, "</SetupFiles>",
                   "  <SetupFile name=\"mine.txt\" featurename=\"Core\" componentid=\"" + kCore +
                       "\" copymode=\"deleteonupdate\" targetdir=\"[CommonAppDataFolder]\\Keep\"/>");
    return variant;
}

class UpdateDeletionRuns : public jxe2e::PagedRuns {};

TEST_F(UpdateDeletionRuns, AnUninstallDeletesNoUpdateTargetsAndItsProgressStaysInRange) {
    const std::string setup = Pack(WithDeleteRow(), "deleterow");
    ASSERT_EQ(Run(setup, kAcceptLicence).exitCode, 0) << jxe2e::ReadText(Journal());
    const std::u16string mine = u"C:\\ProgramData\\Keep\\mine.txt";
    jxtest::WriteMachineFile(mine, "the user's");
    const std::string copy = jxplat::WindowsToHostPath(
        u"C:\\ProgramData\\Tolvane\\Setups\\{5A3E9C21-4B7D-4F60-9A12-7C0E2D4B8F31}\\setup.exe");
    std::filesystem::permissions(copy, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);

    const auto run = Run(copy, "page Maintenance next set MAINTENANCECHOICE=remove\n");
    EXPECT_EQ(run.exitCode, 0) << jxe2e::ReadText(Journal());
    EXPECT_FALSE(Exists(kInstallDir + u"\\notes.txt"));
    EXPECT_TRUE(Exists(mine));

    // Every position lies within the last range announced before it.
    EXPECT_FALSE(Steps({"SetProgressRange "}).empty());
    int range = -1;
    for (const std::string& line : Steps({"SetProgressRange ", "SetProgress "})) {
        if (line.rfind("SetProgressRange ", 0) == 0) {
            range = std::stoi(line.substr(17));
            continue;
        }
        const int position = std::stoi(line.substr(12));
        if (position < 0)
            continue; // no position: the bar only shows that something happens
        EXPECT_GE(range, 0) << line;
        EXPECT_LE(position, range) << line;
    }
}

// The same row in an update deletes the file: the copy ran before it.
TEST_F(UpdateDeletionRuns, AnUpdateDeletesTheRowsFileAfterItsCopy) {
    ASSERT_EQ(Run(Pack(jxe2e::ProductVariant(), "first"), kAcceptLicence).exitCode, 0);
    const std::u16string mine = u"C:\\ProgramData\\Keep\\mine.txt";
    jxtest::WriteMachineFile(mine, "stale");
    jxe2e::ProductVariant newer = WithDeleteRow();
    EXPECT_EQ(jxe2e::ReplaceAll(newer.definition, "1.0.0.1", "1.0.0.2"), 2);
    EXPECT_EQ(jxe2e::ReplaceAll(newer.definition, "PKG-SAMPLE-1", "PKG-SAMPLE-1.0.0.2"), 1);
    const auto run = Run(Pack(newer, "newer"), kAcceptLicence);
    EXPECT_EQ(run.exitCode, 0) << jxe2e::ReadText(Journal());
    EXPECT_FALSE(Exists(mine));
}

} // namespace
