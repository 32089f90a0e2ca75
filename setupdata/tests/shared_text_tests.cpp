// Texts that many records repeat are held once: copies share the text, an assignment gives the
// field a text of its own without touching its copies, and a load gives the rows that read the
// same text, exactly the same, one text. The copy records of the file actions hold their target's
// folder so too.
#include <gtest/gtest.h>

#include "jxsetupdata/JxFileActionState.h"
#include "loader_support.h"

using namespace JxSetup::Data;
using jxloadertest::LoaderTest;

namespace {

TEST(SharedText, CopiesShareTheTextAndAnAssignmentLeavesTheCopiesTheirs) {
    JxSharedText empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.str(), u"");
    EXPECT_EQ(std::u16string(empty.c_str()), u"");

    JxSharedText id = std::u16string(u"{C1}");
    JxSharedText copy = id;
    EXPECT_TRUE(copy.SharesTextWith(id));
    EXPECT_EQ(copy, u"{C1}");
    EXPECT_EQ(copy.size(), 4u);
    EXPECT_TRUE(jxtext::EqualsNoCase(copy, u"{c1}"));
    EXPECT_EQ(u"[" + copy + u"]", u"[{C1}]");

    id = u"{C2}";
    EXPECT_EQ(id, u"{C2}");
    EXPECT_EQ(copy, u"{C1}") << "the copy keeps the text it had";
    EXPECT_FALSE(copy.SharesTextWith(id));
    // An empty text holds nothing, whichever way it comes.
    id = std::u16string();
    EXPECT_TRUE(id.empty());
    copy.clear();
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(copy, JxSharedText());
}

TEST(SharedText, APoolGivesOneTextForEachExactText) {
    JxSharedTextPool pool;
    const JxSharedText first = pool.Take(u"{C1}");
    const struct {
        const char16_t* text;
        bool sharesFirst;
    } cases[] = {
        {u"{C1}", true},
        {u"{c1}", false}, // another spelling is another text: each row reads as it was written
        {u"{C1} ", false},
        {u"{C2}", false},
    };
    for (const auto& c : cases) {
        const JxSharedText taken = pool.Take(c.text);
        EXPECT_EQ(taken, c.text);
        EXPECT_EQ(taken.SharesTextWith(first), c.sharesFirst) << jxtext::N(c.text);
        EXPECT_TRUE(pool.Take(c.text).SharesTextWith(taken)) << jxtext::N(c.text);
    }
    EXPECT_TRUE(pool.Take(u"").empty());
}

// The file rows of one load share their component ids, feature names and copy modes; a row whose
// text differs, even in case only, keeps its own, and the rows of a later load read their own texts.
TEST_F(LoaderTest, FileRowsOfOneLoadShareTheTextsTheyRepeat) {
    const auto definition = [](const char* secondId) {
        return std::string("<Setup productid=\"{5A3E9C21-4B7D-4F60-9A12-7C0E2D4B8F31}\" version=\"1.0\">\r\n"
                           "  <SetupFiles>\r\n"
                           "    <SetupFile name=\"a.dll\" featurename=\"Core\" componentid=\"{C1}\" "
                           "copymode=\"always\"/>\r\n"
                           "    <SetupFile name=\"b.dll\" featurename=\"Core\" componentid=\"") +
               secondId +
               "\" copymode=\"always\"/>\r\n"
               "    <SetupFile name=\"c.dll\" featurename=\"Extra\" componentid=\"{C1}\" "
               "copymode=\"bycrc\"/>\r\n"
               "  </SetupFiles>\r\n"
               "  <PrerequisiteSequence>\r\n"
               "    <Prerequisite name=\"p.exe\" featurename=\"Core\" componentid=\"{C1}\"/>\r\n"
               "  </PrerequisiteSequence>\r\n"
               "</Setup>\r\n";
    };
    jxloadertest::WriteDefinition(definition("{C1}"));
    ASSERT_TRUE(m_Data.LoadConfiguration()) << m_Log.Dump();
    std::vector<JxFile> rows = m_Data.m_Files;
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_EQ(m_Data.m_Prerequisites.size(), 1u);
    EXPECT_TRUE(rows[1].componentid.SharesTextWith(rows[0].componentid));
    EXPECT_TRUE(rows[2].componentid.SharesTextWith(rows[0].componentid));
    EXPECT_TRUE(m_Data.m_Prerequisites[0].componentid.SharesTextWith(rows[0].componentid));
    EXPECT_TRUE(rows[1].featurename.SharesTextWith(rows[0].featurename));
    EXPECT_TRUE(rows[1].copymode.SharesTextWith(rows[0].copymode));
    EXPECT_EQ(rows[2].featurename, u"Extra");
    EXPECT_EQ(rows[2].copymode, u"bycrc");
    EXPECT_FALSE(rows[2].copymode.SharesTextWith(rows[0].copymode));

    jxloadertest::WriteDefinition(definition("{c1}"));
    ASSERT_TRUE(m_Data.LoadConfiguration()) << m_Log.Dump();
    ASSERT_EQ(m_Data.m_Files.size(), 3u);
    EXPECT_EQ(m_Data.m_Files[1].componentid, u"{c1}");
    EXPECT_FALSE(m_Data.m_Files[1].componentid.SharesTextWith(m_Data.m_Files[0].componentid));
    EXPECT_TRUE(m_Data.m_Files[2].componentid.SharesTextWith(m_Data.m_Files[0].componentid));
    // The rows of the first load kept their texts.
    EXPECT_EQ(rows[1].componentid, u"{C1}");
    EXPECT_FALSE(m_Data.m_Files[0].componentid.SharesTextWith(rows[0].componentid));
}

// A copy record's target is its folder and its name; the records of one folder hold one folder
// text, and a folder spelt otherwise is a text of its own.
TEST(CopyRecordTarget, ThePathComesBackWholeAndOneFolderIsHeldOnce) {
    JxSharedTextPool folders;
    const struct {
        const char16_t* path;
        const char16_t* folder;
    } cases[] = {
        {u"C:\\Program Files\\App\\a.dll", u"C:\\Program Files\\App\\"},
        {u"C:\\Program Files\\App\\b.dll", u"C:\\Program Files\\App\\"},
        {u"C:\\Program Files\\app\\c.dll", u"C:\\Program Files\\app\\"},
        {u"C:\\Program Files\\App\\", u"C:\\Program Files\\App\\"},
        {u"a.dll", u""},
        {u"", u""},
    };
    std::vector<JxFileCopyRecord> records;
    for (const auto& c : cases) {
        JxFileCopyRecord record;
        record.SetTargetPath(c.path, folders);
        EXPECT_EQ(record.TargetPath(), c.path);
        EXPECT_EQ(record.m_TargetFolder, c.folder);
        EXPECT_EQ(record.TemporaryPath(), std::u16string(c.path) + kTemporaryCopySuffix);
        records.push_back(std::move(record));
    }
    EXPECT_TRUE(records[1].m_TargetFolder.SharesTextWith(records[0].m_TargetFolder));
    EXPECT_TRUE(records[3].m_TargetFolder.SharesTextWith(records[0].m_TargetFolder));
    EXPECT_FALSE(records[2].m_TargetFolder.SharesTextWith(records[0].m_TargetFolder));
    // Set again, a record takes the new target whole.
    records[0].SetTargetPath(u"D:\\x.txt", folders);
    EXPECT_EQ(records[0].TargetPath(), u"D:\\x.txt");
    EXPECT_EQ(records[1].TargetPath(), u"C:\\Program Files\\App\\b.dll");
}

} // namespace
