// CopyFiles reads each text of its rows (names with property references, the component's folder
// and alternative folder) expanded once: its check before the first copy and the copy itself use
// the same expansion, and the copies land where the expansion says.
#include <gtest/gtest.h>

#include <map>

#include "file_copy_fixture.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"

namespace jxfilecopytest {
namespace {

const std::u16string kPackage = u"C:\\Source\\core.wpk";

// Counts every expansion of a text while counting is on.
class CCountingData : public JxData {
public:
    std::u16string ExpandProperties(const std::u16string& text) override {
        if (m_bCounting)
            ++m_Counts[text];
        return JxData::ExpandProperties(text);
    }
    std::u16string ExpandPropertiesForLanguage(const std::u16string& text,
                                               const std::u16string& language) override {
        if (m_bCounting)
            ++m_Counts[text];
        return JxData::ExpandPropertiesForLanguage(text, language);
    }

    bool m_bCounting = false;
    std::map<std::u16string, int> m_Counts;
};

class FileCopyExpansion : public ::testing::Test {
protected:
    void SetUp() override { PackageMgr::Instance()->Cleanup(); }
    void TearDown() override {
        m_Data.reset();
        PackageMgr::Instance()->Cleanup();
    }

    jxtest::TempMachineRoot m_Root;
    jxtest::CLogCapture m_Log;
    std::unique_ptr<CCountingData> m_Data = std::make_unique<CCountingData>();
};

TEST_F(FileCopyExpansion, EachTextOfTheRowsIsExpandedOnceAndTheCopiesLandWhereItSays) {
    ASSERT_TRUE(WriteComponentPackage(
        kPackage,
        {{u"app.exe", "app"}, {u"readme.txt", "readme"}, {u"bin\\a.dll", "a"}, {u"bin\\b.dll", "b"}}));
    DefineProduct(*m_Data, {CopyRow(u"[APPNAME].exe"), CopyRow(u"readme.txt"), CopyRow(u"[BINDIR]\\*.dll")},
                  u"[INSTALLDIR]\\Sub");
    m_Data->m_Features.front().components.front().mvexaltdir = u"[INSTALLDIR]\\Waiting";
    m_Data->SetProperty(u"INSTALLDIR", u"C:\\Program Files\\Prod", 1);
    m_Data->SetProperty(u"APPNAME", u"app", 1);
    m_Data->SetProperty(u"BINDIR", u"bin", 1);
    ASSERT_TRUE(m_Data->MountExternalPackage(kPackage, kScanModeReplace));
    m_Data->FileActions_Initialize(CopyFilesAction());

    m_Data->m_bCounting = true;
    m_Data->CopyFilesTemporary();
    m_Data->m_bCounting = false;

    ASSERT_FALSE(m_Data->m_SequenceData.m_bFailure);
    for (const std::u16string text :
         {u"[INSTALLDIR]\\Sub", u"[INSTALLDIR]\\Waiting", u"[APPNAME].exe", u"[BINDIR]\\*.dll"})
        EXPECT_EQ(m_Data->m_Counts[text], 1) << jxtext::N(text);
    // A text without a reference is its own expansion.
    EXPECT_EQ(m_Data->m_Counts[u"readme.txt"], 0);

    std::map<std::u16string, std::u16string> copies; // target -> temporary copy
    for (const JxFileCopyRecord& record : m_Data->GetFileActionState().m_Copied)
        copies[record.TargetPath()] = record.TemporaryPath();
    const std::u16string sub = u"C:\\Program Files\\Prod\\Sub\\";
    const std::u16string waiting = u"C:\\Program Files\\Prod\\Waiting\\";
    const std::map<std::u16string, std::u16string> expected = {
        {sub + u"app.exe", waiting + u"app.exe.jxtmp"},
        {sub + u"readme.txt", waiting + u"readme.txt.jxtmp"},
        {sub + u"bin\\a.dll", waiting + u"bin\\a.dll.jxtmp"},
        {sub + u"bin\\b.dll", waiting + u"bin\\b.dll.jxtmp"},
    };
    EXPECT_EQ(copies, expected);
    EXPECT_EQ(ReadFileBytes(waiting + u"bin\\b.dll.jxtmp"), "b");

    // The next CopyFiles expands afresh: a property may have changed between the actions.
    m_Data->SetProperty(u"APPNAME", u"other", 1);
    m_Data->m_Counts.clear();
    m_Data->m_bCounting = true;
    m_Data->CopyFilesTemporary();
    m_Data->m_bCounting = false;
    EXPECT_EQ(m_Data->m_Counts[u"[APPNAME].exe"], 1);
}

// A resource row that installs every language is copied once per product language: its name and
// its folder are read in that language, so each language's file comes from that language's folder
// of the package and lands in its own place, whatever the run's language.
TEST_F(FileCopyExpansion, AResourceRowIsReadInEachProductLanguage) {
    ASSERT_TRUE(WriteComponentPackage(kPackage, {{u"en\\help_en.txt", "english"},
                                                 {u"de\\help_de.txt", "deutsch"},
                                                 {u"de\\help_en.txt", "wrong language"}}));
    JxFile row = CopyRow(u"help_[ISOLANG].txt");
    row.resource = u"true";
    row.EditRare().installallcontainedlanguages = u"true";
    DefineProduct(*m_Data, {row}, u"[INSTALLDIR]\\[ISOLANG]");
    m_Data->SetProperty(u"INSTALLDIR", u"C:\\Program Files\\Prod", 1);
    // A property whose value names a text of each language.
    m_Data->SetProperty(u"ISOLANG", u"@ISOLANG@", 1);
    m_Data->m_Properties.AddText(u"ISOLANG", u"en", u"en");
    m_Data->m_Properties.AddText(u"ISOLANG", u"de", u"de");
    m_Data->m_ProductInfo.languages = u"en,de";
    m_Data->SetCurrentLanguage(u"en");
    ASSERT_TRUE(m_Data->MountExternalPackage(kPackage, kScanModeReplace));
    m_Data->FileActions_Initialize(CopyFilesAction());
    m_Data->CopyFilesTemporary();
    ASSERT_FALSE(m_Data->m_SequenceData.m_bFailure) << m_Log.Dump();
    std::map<std::u16string, std::string> copies; // target -> bytes of its temporary copy
    for (const JxFileCopyRecord& record : m_Data->GetFileActionState().m_Copied)
        copies[record.TargetPath()] = ReadFileBytes(record.TemporaryPath());
    const std::map<std::u16string, std::string> expected = {
        {u"C:\\Program Files\\Prod\\en\\help_en.txt", "english"},
        {u"C:\\Program Files\\Prod\\de\\help_de.txt", "deutsch"},
    };
    EXPECT_EQ(copies, expected);
}

} // namespace
} // namespace jxfilecopytest
