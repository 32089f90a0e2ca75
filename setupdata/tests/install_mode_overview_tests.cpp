// The prerequisite overview of the pages, list properties, the "/_mountExe" option of a command
// line and the system folders kept from the empty-folder clean-up.
#include <gtest/gtest.h>

#include "jxplat/machine.h"
#include "jxsetupdata/JxData.h"
#include "jxtest/machine_root.h"
#include "loader_support.h"

using namespace JxSetup::Data;

namespace {

// Fixture with one feature, Core, holding three components: C1 with nothing set, C2 with
// extractaswpk "True", and C3 whose condition needs WANT_C3 to be 1. The prerequisite tests below
// choose their rows by these components.
class OverviewTest : public ::testing::Test {
protected:
    OverviewTest() {
        JxFeature feature;
        feature.name = u"Core";
        JxComponent plain;
        plain.id = u"C1";
        JxComponent packaged;
        packaged.id = u"C2";
        packaged.extractaswpk = u"True";
        JxComponent conditional;
        conditional.id = u"C3";
        conditional.condition = u"[WANT_C3] == 1";
        feature.components = {plain, packaged, conditional};
        m_Data.m_Features.push_back(feature);
    }
    // Builds a prerequisite row of the Core feature for the given component. The overview fields
    // live in the row's side block, so they are written through EditRare. By default the row has
    // no overview condition and its show flag is "TRUE".
    static JxFile Prerequisite(const char16_t* component, const char16_t* message,
                               const char16_t* condition = u"", const char16_t* show = u"TRUE") {
        JxFile file;
        file.featurename = u"Core";
        file.componentid = component;
        file.EditRare().isprerequisite = u"true";
        file.EditRare().prqshowoverview = show;
        file.EditRare().prqoverviewmessage = message;
        file.EditRare().prqoverviewcondition = condition;
        return file;
    }
    // Reads through the whole property map rather than GetPropertyValue. A name that was never set
    // reads as empty text.
    std::u16string Get(const std::u16string& name) { return m_Data.GetAllProperties()[name]; }

    // Declared before m_Data, so the temporary machine root is built before the data object and
    // torn down after it.
    jxtest::TempMachineRoot m_Root;
    JxData m_Data;
};

TEST_F(OverviewTest, PrerequisitesThatAnnounceThemselvesAreListed) {
    // Of these seven rows only the first and the last reach the list. The others are left out
    // because their show flag is "false", their message is empty, their condition fails (HAVE_NET
    // is 1), their component is C2, or their component is C3 while WANT_C3 is unset.
    m_Data.m_Prerequisites = {Prerequisite(u"C1", u"[PRQ_NET]"),
                              Prerequisite(u"C1", u"Hidden", u"", u"false"),
                              Prerequisite(u"C1", u""),
                              Prerequisite(u"C1", u"Already there", u"[HAVE_NET] == 0"),
                              Prerequisite(u"C2", u"Own package"),
                              Prerequisite(u"C3", u"Conditional"),
                              Prerequisite(u"C1", u"Runtime")};
    m_Data.SetProperty(u"HAVE_NET", u"1", 1);
    m_Data.SetProperty(u"PRQ_NET", u"Network runtime", 1);
    // A value left from an earlier run must be replaced, not appended to.
    m_Data.SetProperty(u"_PrqOverviewItems", u"stale", 1);
    m_Data.SetPrerequisiteOverviewItems();
    // Each listed prerequisite adds an icon name and its message, all joined by tabs. Here that
    // gives two pairs, in row order.
    EXPECT_EQ(m_Data.GetPropertyValue(u"_PrqOverviewItems"),
              u"warning.svgz\tNetwork runtime\twarning.svgz\tRuntime");
    EXPECT_EQ(Get(u"_PrqShowOverview"), u"true");

    // With WANT_C3 at 1, C3's condition passes, so a row of that component is now listed.
    m_Data.SetProperty(u"WANT_C3", u"1", 1);
    m_Data.m_Prerequisites = {Prerequisite(u"C3", u"[PRQ_C3]")};
    m_Data.SetPrerequisiteOverviewItems();
    // The message is stored unexpanded, for the page to expand.
    EXPECT_EQ(Get(u"_PrqOverviewItems"), u"warning.svgz\t[PRQ_C3]");
}

// With no prerequisite rows, the overview is built from the ordinary file rows, taking only those
// flagged as prerequisites.
TEST_F(OverviewTest, WithoutAPrerequisiteSequenceTheFileRowsAreRead) {
    m_Data.m_Files = {Prerequisite(u"C1", u"From the files")};
    m_Data.m_Files[0].EditRare().isprerequisite = u"";
    m_Data.SetPrerequisiteOverviewItems();
    // A row whose flag is empty is skipped. With nothing listed, both properties stay empty.
    EXPECT_EQ(Get(u"_PrqOverviewItems"), u"");
    EXPECT_EQ(Get(u"_PrqShowOverview"), u"");
    // The flag is "TRUE" here, not "true", and the row still counts.
    m_Data.m_Files[0].EditRare().isprerequisite = u"TRUE";
    m_Data.SetPrerequisiteOverviewItems();
    EXPECT_EQ(Get(u"_PrqOverviewItems"), u"warning.svgz\tFrom the files");
    EXPECT_EQ(Get(u"_PrqShowOverview"), u"true");
}

// AppendPropertyValue takes the value, then the property name, then the separator.
TEST_F(OverviewTest, AppendPropertyValueJoinsWithTheSeparator) {
    m_Data.AppendPropertyValue(u"A", u"LIST", u"\t");
    // The first value goes in with no separator before it.
    EXPECT_EQ(Get(u"LIST"), u"A");
    m_Data.AppendPropertyValue(u"B", u"LIST", u"\t");
    EXPECT_EQ(Get(u"LIST"), u"A\tB");
    // An empty value adds neither a separator nor text.
    m_Data.AppendPropertyValue(u"", u"LIST", u"\t");
    EXPECT_EQ(Get(u"LIST"), u"A\tB");
}

struct MountExeCase {
    const char* name;
    const char16_t* mountExe;
    const char16_t* commandLine;
    const char16_t* expected;
};

// gtest calls this to print a parameter in failure messages; only the case name is shown.
void PrintTo(const MountExeCase& c, std::ostream* os) {
    *os << c.name;
}

class MountExeArgument : public OverviewTest, public ::testing::WithParamInterface<MountExeCase> {};

TEST_P(MountExeArgument, IsAddedOnceForAnExistingProgram) {
    const MountExeCase& c = GetParam();
    // Puts a file at the host path for the Windows path, so the "exists" check can pass.
    jxloadertest::WriteHostFile(jxplat::WindowsToHostPath(u"C:\\Setup\\setup.exe"), "MZ");
    m_Data.SetProperty(u"_mountExe", c.mountExe, 1);
    // Starts with a stale value to show that the output is written whole from the command line,
    // never appended to.
    std::u16string out = u"stale";
    m_Data.AddMountExeArgument(out, c.commandLine);
    EXPECT_EQ(jxtext::N(out), jxtext::N(c.expected));
}

// An existing program is added once, in quotes, even when the property already carries quotes. An
// option already on the line, matched without regard to case, leaves the line as it is. So does a
// missing file, a folder, or an unset property.
INSTANTIATE_TEST_SUITE_P(
    Lines, MountExeArgument,
    ::testing::Values(MountExeCase{"Added", u"C:\\Setup\\setup.exe", u"/quiet",
                                   u"/quiet /_mountExe=\"C:\\Setup\\setup.exe\""},
                      MountExeCase{"QuotedOnce", u"\"C:\\Setup\\setup.exe\"", u"/quiet",
                                   u"/quiet /_mountExe=\"C:\\Setup\\setup.exe\""},
                      MountExeCase{"AlreadyThere", u"C:\\Setup\\setup.exe", u"/_MOUNTEXE=x", u"/_MOUNTEXE=x"},
                      MountExeCase{"MissingFile", u"C:\\Setup\\gone.exe", u"/quiet", u"/quiet"},
                      MountExeCase{"AFolder", u"C:\\Setup", u"/quiet", u"/quiet"},
                      MountExeCase{"NotSet", u"", u"/quiet", u"/quiet"}),
    [](const ::testing::TestParamInfo<MountExeCase>& info) { return std::string(info.param.name); });

TEST_F(OverviewTest, SystemFoldersAreKeptFromTheCleanUp) {
    // Creates the three folders under the temporary machine root so the existence check finds
    // them.
    for (const char16_t* folder : {u"C:\\Program Files (x86)", u"C:\\Windows", u"C:\\ProgramData"})
        jxplat::EnsureHostDirectory(jxplat::WindowsToHostPath(folder));
    m_Data.SetProperty(u"ProgramFilesFolder", u"C:\\Program Files (x86)\\", 1);
    m_Data.SetProperty(u"WindowsFolder", u"C:\\Windows\\", 1);
    // ROOTDRIVE is set only after this, so the reference must be expanded when
    // BlackListSystemFolders runs, not when the property is set.
    m_Data.SetProperty(u"CommonAppDataFolder", u"[ROOTDRIVE]ProgramData\\", 1);
    m_Data.SetProperty(u"ROOTDRIVE", u"C:\\", 1);
    // Points at a folder that does not exist, so it must not reach the black list.
    m_Data.SetProperty(u"AppDataFolder", u"C:\\NoSuchFolder\\", 1);
    m_Data.BlackListSystemFolders();
    // Expanded and normalised; a missing folder and unset properties are left out.
    EXPECT_EQ(m_Data.GetCleanEmptyFolder().m_BlackList,
              (std::set<std::u16string>{u"C:\\Program Files (x86)", u"C:\\Windows", u"C:\\ProgramData"}));
}

} // namespace
