// The disk steps of the package operations: path joins, presence of a file and folder listings.
#include <algorithm>

#include <gtest/gtest.h>

#include "engineops/JxData_Packages.h"
#include "jxtest/machine_root.h"
#include "vfs_test_support.h"

using namespace JxSetup::Data;

// Separators of either kind at the end of the folder and the start of the name merge into one
// backslash, e.g. "C:\a\/\" + "\/b" gives "C:\a\b"; an empty folder leaves the name without its
// leading separators, and an empty name keeps one trailing separator.
TEST(PackageDiskSteps, AJoinCollapsesTheSeparatorsAtTheJointOnly) {
    struct {
        const char16_t* folder;
        const char16_t* name;
        const char16_t* joined;
    } rows[] = {
        {u"C:\\a", u"b", u"C:\\a\\b"},
        {u"C:\\a\\", u"b", u"C:\\a\\b"},
        {u"C:\\a\\/\\", u"\\/b", u"C:\\a\\b"},
        {u"C:\\a/", u"/b", u"C:\\a\\b"},
        {u"C:\\a", u"b\\\\c\\", u"C:\\a\\b\\\\c\\"}, // inside the name nothing changes
        {u"", u"b", u"b"},
        {u"", u"\\b", u"b"},
        {u"C:\\a", u"", u"C:\\a\\"},
        {u"C:\\a\\\\", u"\\", u"C:\\a\\"},
        {u"\\", u"", u"\\"},
        {u"", u"", u""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(_pkg_Join(row.folder, row.name), row.joined)
            << jxtext::N(row.folder) << " + " << jxtext::N(row.name);
}

TEST(PackageDiskSteps, OnlyFilesArePresentAndListed) {
    jxtest::TempMachineRoot root;
    vfstest::WriteWindowsFile(u"C:\\d\\one.wpk", vfstest::ToBytes("1"));
    vfstest::WriteWindowsFile(u"C:\\d\\two.wpk", vfstest::ToBytes("2"));
    vfstest::WriteWindowsFile(u"C:\\d\\three.txt", vfstest::ToBytes("3"));
    // Writing a file inside makes "sub.wpk" a folder, so its name matches "*.wpk" but it must be
    // neither present nor listed.
    vfstest::WriteWindowsFile(u"C:\\d\\sub.wpk\\inner.wpk", vfstest::ToBytes("4"));

    EXPECT_TRUE(_pkg_FileExists(u"C:\\d\\one.wpk"));
    EXPECT_FALSE(_pkg_FileExists(u"C:\\d\\sub.wpk"));
    EXPECT_FALSE(_pkg_FileExists(u"C:\\d\\none.wpk"));

    std::vector<std::u16string> paths;
    for (const CPkgDiskFile& file : _pkg_ListFiles(u"C:\\d\\", u"*.wpk"))
        paths.push_back(file.path);
    // Sorted so the check does not rest on the order the listing returns.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::u16string>{u"C:\\d\\one.wpk", u"C:\\d\\two.wpk"}));
    // A folder that does not exist, named without a trailing separator, yields an empty list.
    EXPECT_TRUE(_pkg_ListFiles(u"C:\\nowhere", u"*.wpk").empty());
}
