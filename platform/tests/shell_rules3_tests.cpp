// SHCreateDirectoryExW's answers: the code it returns is also the thread's last error, the folder
// it names (trailing separators aside) exists afterwards, and a name it refuses leaves nothing made.
#include <string>

#include <gtest/gtest.h>

#include <windows.h>

#include "file_test_support.h"
#include "jxplat/shlobj.h"
#include "jxplat/text.h"

TEST_F(FileTest, ShellFolderCreationAnswersAndLeavesWhatItSays) {
    // "C:\work\" is 8 characters: a path of 247 still fits below MAX_PATH - 12, one of 248 does not.
    const std::u16string fits = u"C:\\work\\" + std::u16string(239, u'f');
    const std::u16string tooLong = u"C:\\work\\" + std::u16string(240, u'l');
    const struct {
        const char* what;
        const WCHAR* path;
        int result;
        const WCHAR* made; // the folder there afterwards, or none
    } cases[] = {
        {"parents made", u"C:\\work\\p\\q\\r", ERROR_SUCCESS, u"C:\\work\\p\\q\\r"},
        {"trailing separators", u"C:\\work\\t\\x\\\\", ERROR_SUCCESS, u"C:\\work\\t\\x"},
        {"forward slashes", u"C:/work/s/y", ERROR_SUCCESS, u"C:\\work\\s\\y"},
        {"the longest path", fits.c_str(), ERROR_SUCCESS, fits.c_str()},
        {"one character too long", tooLong.c_str(), ERROR_FILENAME_EXCED_RANGE, nullptr},
        {"a folder there with a separator", u"C:\\work\\p\\", ERROR_ALREADY_EXISTS, u"C:\\work\\p"},
        {"a drive without a separator", u"C:work\\d", ERROR_BAD_PATHNAME, nullptr},
        {"a bare drive", u"C:", ERROR_BAD_PATHNAME, nullptr},
        {"one leading separator", u"\\work\\e", ERROR_BAD_PATHNAME, nullptr},
        {"no path", nullptr, ERROR_BAD_PATHNAME, nullptr},
        {"a drive the machine lacks", u"Q:\\a\\b", ERROR_PATH_NOT_FOUND, nullptr},
        {"a drive the machine lacks, forward slashes", u"Q:/a/b", ERROR_PATH_NOT_FOUND, nullptr},
        {"the root of a drive", u"C:\\", ERROR_ALREADY_EXISTS, u"C:\\"},
        {"the root of a drive, separators doubled", u"C:\\\\", ERROR_ALREADY_EXISTS, u"C:\\"},
        {"a file on the way", u"C:\\work\\plain.txt\\sub\\leaf", ERROR_PATH_NOT_FOUND, nullptr},
    };
    WriteBytes(u"C:\\work\\plain.txt", "x");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0xDEAD);
        EXPECT_EQ(SHCreateDirectoryExW(nullptr, c.path, nullptr), c.result);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.result));
        if (c.made)
            EXPECT_TRUE(PathIsDirectoryW(c.made));
    }
    EXPECT_FALSE(PathFileExistsW(tooLong.c_str()));
    EXPECT_FALSE(PathFileExistsW(u"C:\\work\\d"));
    EXPECT_FALSE(PathFileExistsW(u"C:\\work\\e"));
    EXPECT_FALSE(PathIsDirectoryW(u"C:\\work\\plain.txt"));
}
