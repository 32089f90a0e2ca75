// Which characters a file name may hold: every printable character but the few that Windows
// refuses, with or without the "\\?\" prefix; a refused one fails the call with ERROR_INVALID_NAME
// and makes nothing.
#include "file_test_support.h"

namespace {

TEST_F(FileTest, APrintableCharacterIsRefusedOnlyWhereWindowsRefusesIt) {
    const struct {
        std::u16string name;
        DWORD error; // ERROR_SUCCESS: the file is made
    } cases[] = {
        {u"C:\\work\\user@host.txt", ERROR_SUCCESS},
        {u"C:\\work\\@", ERROR_SUCCESS},
        {u"C:\\work\\[a]{b}~c^d`e.txt", ERROR_SUCCESS},
        {u"C:\\work\\a;b=c,d+e#f$g%h&i'j(k)!l", ERROR_SUCCESS},
        {u"\\\\?\\C:\\work\\prefixed@name", ERROR_SUCCESS},
        {u"C:\\work\\a<b", ERROR_INVALID_NAME},
        {u"C:\\work\\a>b", ERROR_INVALID_NAME},
        {u"C:\\work\\a\"b", ERROR_INVALID_NAME},
        {u"C:\\work\\a:b", ERROR_INVALID_NAME},
        {u"C:\\work\\a|b", ERROR_INVALID_NAME},
        {u"C:\\work\\a*b", ERROR_INVALID_NAME},
        {u"C:\\work\\a?b", ERROR_INVALID_NAME},
        {u"C:\\work\\tab\there", ERROR_INVALID_NAME},
        {u"C:\\work\\unit\x1fsep", ERROR_INVALID_NAME},
        {u"\\\\?\\C:\\work\\a|b", ERROR_INVALID_NAME},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(jxtext::N(c.name));
        SetLastError(0);
        HANDLE file = CreateFileW(c.name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        if (c.error == ERROR_SUCCESS) {
            ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
            CloseHandle(file);
            EXPECT_NE(GetFileAttributesW(c.name.c_str()), INVALID_FILE_ATTRIBUTES);
        } else {
            EXPECT_EQ(file, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    // Only the files of the accepted names were made.
    WIN32_FIND_DATAW data{};
    HANDLE search = FindFirstFileW(u"C:\\work\\*", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    int files = 0;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            ++files;
    } while (FindNextFileW(search, &data));
    FindClose(search);
    EXPECT_EQ(files, 5);
}

} // namespace
