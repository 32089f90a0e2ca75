// A component that holds prerequisites in a feature is installed by the prerequisite step, never by
// the file copy: its file rows are skipped. Feature and component are matched ignoring case.
#include <gtest/gtest.h>

#include "file_copy_fixture.h"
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
    prerequisite.isprerequisite = c.flag;
    prerequisite.copymode.clear(); // no copy row of its own
    // The file row comes first: the answer must not depend on the rows already walked.
    DefineProduct(*m_Data, {CopyRow(u"a.txt"), prerequisite});
    ASSERT_TRUE(MountAndCopy(*m_Data, kPackage));
    bool copied = false;
    for (const JxFileCopyRecord& record : m_Data->GetFileActionState().m_Copied)
        copied = copied || jxtext::EndsWithNoCase(record.m_TargetPath, u"\\a.txt");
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
