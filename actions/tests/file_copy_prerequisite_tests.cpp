// A component that holds prerequisites in a feature is installed by the prerequisite step, never by
// the file copy: its file rows are skipped. Feature and component are matched ignoring case.
#include <gtest/gtest.h>

#include "file_copy_fixture.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"

namespace jxfilecopytest {
namespace {

const std::u16string kPackage = u"C:\\Source\\core.wpk";

struct PrerequisiteCase {
    const char* name;
    std::u16string feature;   // of the prerequisite row
    std::u16string component; // of the prerequisite row
    std::u16string flag;      // its isprerequisite
    bool copied;              // whether the component's file is still copied
};

void PrintTo(const PrerequisiteCase& c, std::ostream* out) {
    *out << c.name;
}

class FileCopyPrerequisiteTest : public ::testing::TestWithParam<PrerequisiteCase> {
protected:
    void SetUp() override { PackageMgr::Instance()->Cleanup(); }
    void TearDown() override {
        m_Data.reset();
        PackageMgr::Instance()->Cleanup();
    }

    jxtest::TempMachineRoot m_Root;
    std::unique_ptr<JxData> m_Data = std::make_unique<JxData>();
};

TEST_P(FileCopyPrerequisiteTest, TheComponentsFilesAreCopiedOnlyWithoutAPrerequisiteRow) {
    const PrerequisiteCase& c = GetParam();
    ASSERT_TRUE(WriteComponentPackage(kPackage, {{u"a.txt", "a"}, {u"setup.exe", "prerequisite"}}));
    JxFile prerequisite = CopyRow(u"setup.exe");
    prerequisite.featurename = c.feature;
    prerequisite.componentid = c.component;
    prerequisite.EditRare().isprerequisite = c.flag;
    prerequisite.copymode.clear(); // no copy row of its own
    // The file row comes first: the answer must not depend on the rows already walked.
    DefineProduct(*m_Data, {CopyRow(u"a.txt"), prerequisite});
    ASSERT_TRUE(MountAndCopy(*m_Data, kPackage));
    bool copied = false;
    for (const JxFileCopyRecord& record : m_Data->GetFileActionState().m_Copied)
        copied = copied || jxtext::EndsWithNoCase(record.TargetPath(), u"\\a.txt");
    EXPECT_EQ(copied, c.copied);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FileCopyPrerequisiteTest,
    ::testing::Values(PrerequisiteCase{"SameFeatureAndComponent", kFeature, kComponent, u"true", false},
                      PrerequisiteCase{"OtherCase", u"MAIN", u"CORE", u"TRUE", false},
                      PrerequisiteCase{"OtherComponent", kFeature, u"other", u"true", true},
                      PrerequisiteCase{"OtherFeature", u"Extra", kComponent, u"true", true},
                      PrerequisiteCase{"NotFlagged", kFeature, kComponent, u"false", true}),
    [](const ::testing::TestParamInfo<PrerequisiteCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace jxfilecopytest

namespace jxfilecopytest {
namespace {

// Counting the steps copies nothing, but each copy row of a component whose condition holds still
// logs what the copy would say of it: a signature component is refused outside an install, and a
// component holding prerequisites is left to the prerequisite step in any run.
TEST(FileCopyCounting, EachRowLogsWhatTheCopyWouldSayOfItsComponent) {
    struct Row {
        const char* name;
        const char16_t* mode;
        const char16_t* signature;
        bool prerequisite;
        const char16_t* condition;
        bool prohibited;
        bool leftToPrerequisites;
    } rows[] = {
        {"maintenance, plain component with prerequisites", u"Maintenance", u"false", true, u"", false, true},
        {"uninstall, plain component with prerequisites", u"Uninstall", u"", true, u"", false, true},
        {"maintenance, signature component", u"Maintenance", u"true", true, u"", true, false},
        {"install, signature component", u"Install", u"TRUE", true, u"", false, true},
        {"maintenance, plain component, no prerequisites", u"Maintenance", u"false", false, u"", false,
         false},
        {"condition not met", u"Maintenance", u"true", true, u"1 = 2", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PackageMgr::Instance()->Cleanup();
        jxtest::TempMachineRoot root;
        jxtest::CLogCapture log;
        ASSERT_TRUE(WriteComponentPackage(kPackage, {{u"a.txt", "a"}, {u"setup.exe", "prerequisite"}}));
        auto data = std::make_unique<JxData>();
        JxFile prerequisite = CopyRow(u"setup.exe");
        prerequisite.EditRare().isprerequisite = row.prerequisite ? u"true" : u"false";
        prerequisite.copymode.clear();
        DefineProduct(*data, {CopyRow(u"a.txt"), prerequisite});
        JxComponent& component = data->m_Features[0].components[0];
        component.issignature = row.signature;
        component.condition = row.condition;
        data->SetProperty(u"InstallMode", row.mode, 1);
        data->m_CountingProcessSteps = true;
        ASSERT_TRUE(MountAndCopy(*data, kPackage));
        EXPECT_TRUE(data->GetFileActionState().m_Copied.empty());
        EXPECT_EQ(log.Has("END", "Prohibited to install files from signature components"), row.prohibited)
            << log.Dump();
        EXPECT_EQ(log.Has("END", "Current component contains prerequisites."), row.leftToPrerequisites)
            << log.Dump();
        data.reset();
        PackageMgr::Instance()->Cleanup();
    }
}

} // namespace
} // namespace jxfilecopytest
