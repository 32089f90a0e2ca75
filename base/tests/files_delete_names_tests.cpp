// Names that look like the "." and ".." entries of a search are still entries: the recursive delete
// takes every file and folder whatever its name, and skips only the two entries of the folder itself.
#include <gtest/gtest.h>

#include <windows.h>

#include "jxbase/files.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"

namespace {

TEST(FilesDeleteNames, NamesLikeTheDotEntriesAreDeletedAsAnyOther) {
    jxtest::TempMachineRoot root;
    const char16_t* files[] = {u"a", u"..x", u".config", u"b.txt"};
    const char16_t* folders[] = {u".git", u"d", u"e"};
    ASSERT_TRUE(CreateDirectoryW(u"C:\\work", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\work\\top", nullptr));
    for (const char16_t* folder : folders)
        ASSERT_TRUE(CreateDirectoryW((std::u16string(u"C:\\work\\top\\") + folder).c_str(), nullptr))
            << jxtext::N(folder);
    for (const char16_t* file : files)
        jxtest::WriteMachineFile(std::u16string(u"C:\\work\\top\\d\\") + file);
    jxtest::WriteMachineFile(u"C:\\work\\top\\.git\\.x");
    jxtest::WriteMachineFile(u"C:\\work\\top\\z");

    EXPECT_TRUE(DeleteFileOrDirectory(u"C:\\work\\top", nullptr, JX_DELETE_REMOVE_SELF));
    EXPECT_FALSE(jxtest::MachinePathExists(u"C:\\work\\top"));
    EXPECT_TRUE(jxtest::MachinePathExists(u"C:\\work"));
}

} // namespace
