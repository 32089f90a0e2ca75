// The loaded SetupFile rows the removal of files reads: the rows of m_Files as the definition gave
// them, without a second copy of each row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jxsetupdata/JxSetupFileRows.h"

namespace {

using namespace JxSetup::Data;

JxFile Row(const std::u16string& name, const std::u16string& copyMode) {
    JxFile row;
    row.name = name;
    row.copymode = copyMode;
    return row;
}

TEST(SetupFileRows, AChangedRowReadsAsLoadedAndAnUnchangedOneIsNotCopied) {
    std::vector<JxFile> files = {Row(u"a.txt", u"bydate"), Row(u"b.txt", u"bydate")};
    JxSetupFileRows loaded;
    loaded.AddLoaded();
    loaded.AddLoaded();

    loaded.KeepBeforeChange(1, files[1]);
    files[1].copymode = u"bycrc";
    loaded.KeepBeforeChange(1, files[1]); // a second change keeps the first copy
    files[1].copymode = u"always";

    EXPECT_EQ(&loaded.Loaded(files, 0), &files[0]);
    EXPECT_EQ(loaded.Loaded(files, 1).copymode, u"bydate");
    EXPECT_EQ(loaded.Loaded(files, 1).name, u"b.txt");
    EXPECT_EQ(files[1].copymode, u"always");
}

// Only the rows the loader counted are the loaded ones: a row added to m_Files afterwards is not,
// and rows gone from m_Files are not read.
TEST(SetupFileRows, OnlyTheLoadedRowsThatMFilesStillHoldsCount) {
    struct Case {
        const char* name;
        size_t loaded;
        size_t held;
        size_t count;
    };
    for (const Case& c : std::vector<Case>{{"all", 3, 3, 3},
                                           {"rows added later", 2, 3, 2},
                                           {"rows gone", 3, 1, 1},
                                           {"none loaded", 0, 2, 0}}) {
        std::vector<JxFile> files(c.held, Row(u"x", u"bydate"));
        JxSetupFileRows rows;
        for (size_t i = 0; i < c.loaded; ++i)
            rows.AddLoaded();
        EXPECT_EQ(rows.Count(files), c.count) << c.name;
    }
    std::vector<JxFile> files = {Row(u"a.txt", u"bydate"), Row(u"added.txt", u"bydate")};
    JxSetupFileRows rows;
    rows.AddLoaded();
    rows.KeepBeforeChange(1, files[1]); // not a loaded row: nothing kept
    files[1].copymode = u"bycrc";
    EXPECT_EQ(&rows.Loaded(files, 1), &files[1]);
}

TEST(SetupFileRows, ANewLoadForgetsTheKeptRows) {
    std::vector<JxFile> files = {Row(u"a.txt", u"bydate")};
    JxSetupFileRows rows;
    rows.AddLoaded();
    rows.KeepBeforeChange(0, files[0]);
    rows.clear();
    EXPECT_EQ(rows.Count(files), 0u);
    rows.AssignLoaded(1);
    files[0].copymode = u"bycrc";
    EXPECT_EQ(&rows.Loaded(files, 0), &files[0]);
}

} // namespace
