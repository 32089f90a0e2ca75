// The file ShellExecuteExW opens: a name between quotes is the name inside them, and a pair of
// quotes with nothing inside names no file.
#include <string>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"

TEST(ShellExecuteRules, AQuotedNameIsTheNameInsideTheQuotes) {
    jxtest::TempMachineRoot root;
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Docs", nullptr));
    HANDLE created = CreateFileW(u"C:\\Docs\\readme.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(created, INVALID_HANDLE_VALUE);
    CloseHandle(created);
    const struct {
        const WCHAR* file;
        DWORD error; // ERROR_SUCCESS: opened
    } cases[] = {
        {u"\"C:\\Docs\\readme.txt\"", ERROR_SUCCESS},
        {u"C:\\Docs\\readme.txt", ERROR_SUCCESS},
        {u"\"C:\\Docs\\readme.txt", ERROR_FILE_NOT_FOUND},
        {u"\"\"", ERROR_FILE_NOT_FOUND},
        {u"\"", ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(jxtext::Utf16ToUtf8(c.file));
        SHELLEXECUTEINFOW info = {};
        info.cbSize = sizeof(info);
        info.lpVerb = u"open";
        info.lpFile = c.file;
        info.nShow = SW_SHOW;
        SetLastError(0);
        EXPECT_EQ(ShellExecuteExW(&info) != FALSE, c.error == ERROR_SUCCESS);
        EXPECT_EQ(GetLastError(), c.error);
    }
}
