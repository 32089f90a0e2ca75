// The file ShellExecuteExW opens: a name between quotes is the name inside them, and a pair of
// quotes with nothing inside names no file.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"

TEST(ShellExecuteRules, AQuotedNameIsTheNameInsideTheQuotes) {
    jxtest::TempMachineRoot root;
    const std::string host = jxplat::WindowsToHostPath(u"C:\\Docs\\readme.txt");
    jxplat::EnsureHostDirectory(host.substr(0, host.find_last_of('/')));
    FILE* file = std::fopen(host.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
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
