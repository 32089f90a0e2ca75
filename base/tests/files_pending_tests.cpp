// The restart's file operations as the engine reads them from the session manager's list.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxbase/files.h"
#include "jxtest/machine_root.h"

namespace {

const WCHAR* const kSessionManager = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";

void SetPending(const std::u16string& data, DWORD bytes) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, u"PendingFileRenameOperations", 0, REG_MULTI_SZ,
                             reinterpret_cast<const BYTE*>(data.data()), bytes),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST(RestartFileOperations, SourcesAndTargetsInOrder) {
    jxtest::TempMachineRoot root;
    EXPECT_TRUE(GetPendingFileRenameOperations().empty());
    EXPECT_TRUE(GetRestartFileOperations().empty());

    // A deletion, then a move that replaces its target.
    const std::u16string list(u"\\??\\C:\\old.txt\0\0\\??\\C:\\new.tmp\0!\\??\\C:\\new.txt\0\0", 48);
    SetPending(list, static_cast<DWORD>(list.size() * 2));
    const std::vector<std::u16string> pieces = GetPendingFileRenameOperations();
    ASSERT_GE(pieces.size(), 4u);
    EXPECT_EQ(pieces[0], u"\\??\\C:\\old.txt");
    EXPECT_EQ(pieces[1], u"");
    EXPECT_EQ(pieces[2], u"\\??\\C:\\new.tmp");
    EXPECT_EQ(pieces[3], u"!\\??\\C:\\new.txt");
    for (size_t i = 4; i < pieces.size(); ++i)
        EXPECT_EQ(pieces[i], u"") << i;
    const std::vector<std::pair<std::u16string, std::u16string>> expected = {
        {u"C:\\old.txt", u""}, {u"C:\\new.tmp", u"C:\\new.txt"}};
    EXPECT_EQ(GetRestartFileOperations(), expected);

    // With a limit only that much of the value is read: here the first source and its end.
    const std::vector<std::u16string> first = GetPendingFileRenameOperations(15 * 2);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0], u"\\??\\C:\\old.txt");
    EXPECT_LE(first.size(), 2u);
    // A limit above the value's size reads it whole.
    EXPECT_EQ(GetPendingFileRenameOperations(4096), pieces);

    // A value of one byte holds no operation.
    SetPending(list, 1);
    EXPECT_TRUE(GetPendingFileRenameOperations().empty());
    EXPECT_TRUE(GetRestartFileOperations().empty());
}

} // namespace
