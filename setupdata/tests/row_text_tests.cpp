// The text fields that most file rows leave empty: they read and compare as the text they hold,
// an empty text holds nothing, and a copy is a text of its own.
#include <gtest/gtest.h>

#include "jxplat/text.h"
#include "jxsetupdata/JxFile.h"

namespace JxSetup::Data {
namespace {

TEST(RowText, HoldsNothingForAnEmptyTextAndReadsAsTheTextOtherwise) {
    JxRowText text;
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.str(), u"");
    EXPECT_EQ(std::u16string(text.c_str()), u"");
    text = u"prereq.exe";
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.size(), 10u);
    EXPECT_EQ(text, u"prereq.exe");
    EXPECT_TRUE(jxtext::EqualsNoCase(text, u"PREREQ.EXE"));
    EXPECT_EQ(u"\\" + text + u"\\", u"\\prereq.exe\\");
    // An empty text assigned after a full one empties it.
    text = std::u16string();
    EXPECT_TRUE(text.empty());
    text = u"x";
    text.clear();
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text, JxRowText());
}

TEST(RowText, ARecordsCopiesAreIndependentOfEachOther) {
    JxFile row;
    row.name = u"setup.exe";
    row.EditRare().prqcmd = u"/quiet";
    row.EditRare().scname = u"Product";
    JxFile copy = row;
    copy.EditRare().prqcmd = u"/passive";
    copy.EditRare().scname.clear();
    EXPECT_EQ(row.Rare().prqcmd, u"/quiet");
    EXPECT_EQ(row.Rare().scname, u"Product");
    row = copy;
    EXPECT_EQ(row.Rare().prqcmd, u"/passive");
    EXPECT_TRUE(row.Rare().scname.empty());
    JxFile moved = std::move(copy);
    EXPECT_EQ(moved.Rare().prqcmd, u"/passive");
    // A row that leaves these fields empty pays a pointer for each, not a string.
    EXPECT_EQ(sizeof(JxRowText), sizeof(void*));
}

// The texts few rows set lie in a block beside the row, made when the first of them is set: a row
// without one reads them as empty texts, and a copy gets a block of its own.
TEST(RowText, ARowMakesItsBlockOfRareTextsOnlyForATextAndCopiesIt) {
    JxFile plain;
    JxFile other;
    plain.name = u"app.exe";
    // Neither row has a block: both read the one block of empty texts.
    EXPECT_EQ(&plain.Rare(), &other.Rare());
    EXPECT_TRUE(plain.Rare().prqcmd.empty());
    plain.SetRare(&JxFileRareTexts::prqcmd, u"");
    EXPECT_EQ(&plain.Rare(), &other.Rare()) << "an empty text makes no block";

    plain.SetRare(&JxFileRareTexts::prqcmd, u"/quiet");
    EXPECT_NE(&plain.Rare(), &other.Rare());
    EXPECT_EQ(plain.Rare().prqcmd, u"/quiet");
    EXPECT_TRUE(other.Rare().prqcmd.empty()) << "the empty block is never written";
    EXPECT_TRUE(JxFile().Rare().prqcmd.empty());

    JxFile copy = plain;
    copy.SetRare(&JxFileRareTexts::prqcmd, u"");
    EXPECT_EQ(plain.Rare().prqcmd, u"/quiet") << "the copy's block is its own";
    EXPECT_TRUE(copy.Rare().prqcmd.empty()) << "an empty text empties a field of a block";
    const JxFile& same = plain;
    plain = same;
    EXPECT_EQ(plain.Rare().prqcmd, u"/quiet");
    other = plain;
    EXPECT_EQ(other.Rare().prqcmd, u"/quiet");
    plain = JxFile();
    EXPECT_TRUE(plain.Rare().prqcmd.empty());
    EXPECT_EQ(other.Rare().prqcmd, u"/quiet");
}

// A text assigned from itself (a copy, a move, a view or a part of its own text) is read before the
// old one is freed.
TEST(RowText, TakesItsOwnTextWhicheverWayItIsAssigned) {
    struct {
        const char* what;
        void (*assign)(JxRowText&);
        std::u16string expected;
    } cases[] = {
        {"copy of itself",
         [](JxRowText& t) {
             const JxRowText& same = t;
             t = same;
         },
         u"C:\\tools\\prq.exe"},
        {"move of itself",
         [](JxRowText& t) {
             JxRowText& same = t;
             t = std::move(same);
         },
         u"C:\\tools\\prq.exe"},
        {"its own string", [](JxRowText& t) { t = t.str(); }, u"C:\\tools\\prq.exe"},
        {"a view of itself", [](JxRowText& t) { t = std::u16string_view(t); }, u"C:\\tools\\prq.exe"},
        {"a part of itself", [](JxRowText& t) { t = std::u16string_view(t).substr(9); }, u"prq.exe"},
        {"its own characters", [](JxRowText& t) { t = t.c_str() + 3; }, u"tools\\prq.exe"},
        {"itself with more", [](JxRowText& t) { t = t + u" /q"; }, u"C:\\tools\\prq.exe /q"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JxRowText text = u"C:\\tools\\prq.exe";
        c.assign(text);
        EXPECT_EQ(text.str(), c.expected);
        // A record copied or moved keeps the text; the moved-from one reads as empty.
        JxRowText copy = text;
        JxRowText moved = std::move(text);
        EXPECT_EQ(copy, c.expected);
        EXPECT_EQ(moved, c.expected);
        EXPECT_TRUE(text.empty()); // NOLINT(bugprone-use-after-move)
        EXPECT_EQ(text.str(), u"");
    }
}

} // namespace
} // namespace JxSetup::Data
