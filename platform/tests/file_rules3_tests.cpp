// What a handle's access lets a caller do, and which error names a source that is not there.
#include "file_test_support.h"

namespace {

// WriteFile needs data access (write or append); SetFileTime needs attribute access. Either kind
// comes with GENERIC_WRITE and GENERIC_ALL; reading gives neither.
TEST_F(FileTest, HandleAccessDecidesWhatMayBeWritten) {
    WriteBytes(u"C:\\work\\a.txt", "abc");
    const struct {
        const char* what;
        DWORD access;
        bool writesData;
        bool setsTimes;
    } rows[] = {
        {"read", GENERIC_READ, false, false},
        {"read attributes", FILE_READ_ATTRIBUTES, false, false},
        {"write attributes", FILE_WRITE_ATTRIBUTES, false, true},
        {"write data", FILE_WRITE_DATA, true, false},
        {"append data", FILE_APPEND_DATA, true, false},
        {"generic write", GENERIC_WRITE, true, true},
        {"generic all", GENERIC_ALL, true, true},
        {"read and write", GENERIC_READ | GENERIC_WRITE, true, true},
    };
    FILETIME early{};
    early.dwHighDateTime = 0x01D00000;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        HANDLE file = CreateFileW(u"C:\\work\\a.txt", row.access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 7;
        SetLastError(0);
        EXPECT_EQ(WriteFile(file, "x", 1, &written, nullptr), row.writesData ? TRUE : FALSE);
        EXPECT_EQ(written, row.writesData ? 1u : 0u);
        if (!row.writesData)
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        SetLastError(0);
        EXPECT_EQ(SetFileTime(file, nullptr, nullptr, &early), row.setsTimes ? TRUE : FALSE);
        if (!row.setsTimes)
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        CloseHandle(file);
    }
}

// A source that is missing in a folder that exists is ERROR_FILE_NOT_FOUND; one whose folder is
// missing is ERROR_PATH_NOT_FOUND, for a move and for a copy alike. Nothing is made at the target.
TEST_F(FileTest, MissingSourceNamesWhichPartIsMissing) {
    WriteBytes(u"C:\\work\\file", "f");
    const struct {
        const char16_t* source;
        DWORD error;
    } rows[] = {
        {u"C:\\work\\missing", ERROR_FILE_NOT_FOUND},
        {u"C:\\work\\gone\\missing", ERROR_PATH_NOT_FOUND},
        {u"C:\\gone\\deeper\\missing", ERROR_PATH_NOT_FOUND},
        {u"C:\\work\\file\\missing", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(jxtext::N(row.source));
        SetLastError(0);
        EXPECT_FALSE(MoveFileExW(row.source, u"C:\\work\\moved", MOVEFILE_REPLACE_EXISTING));
        EXPECT_EQ(GetLastError(), row.error);
        SetLastError(0);
        EXPECT_FALSE(MoveFileW(row.source, u"C:\\work\\moved"));
        EXPECT_EQ(GetLastError(), row.error);
        SetLastError(0);
        EXPECT_FALSE(CopyFileW(row.source, u"C:\\work\\copied", FALSE));
        EXPECT_EQ(GetLastError(), row.error);
        EXPECT_EQ(GetFileAttributesW(u"C:\\work\\moved"), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetFileAttributesW(u"C:\\work\\copied"), INVALID_FILE_ATTRIBUTES);
    }
}

// A number of the caller's own forms the name only: its low 16 bits in hexadecimal after at most
// three letters of the prefix, one separator after the folder, ".TMP" last. A name as long as a
// path may be is refused, as are a missing folder name or output.
TEST_F(FileTest, TemporaryNamesFromTheCallersNumber) {
    const std::u16string longFolder = u"C:\\" + std::u16string(MAX_PATH - 12, u'f');
    // Too long for a name of even one digit: a number that the call chooses does not fit either.
    const std::u16string longerFolder = u"C:\\" + std::u16string(MAX_PATH - 8, u'f');
    const struct {
        const char16_t* folder;
        const char16_t* prefix;
        UINT unique;
        UINT result;
        const char16_t* name;
        DWORD error;
    } rows[] = {
        {u"C:\\work", u"abcd", 0x12345, 0x2345, u"C:\\work\\abc2345.TMP", 0},
        {u"C:\\work\\", u"ab", 0x1F, 0x1F, u"C:\\work\\ab1F.TMP", 0},
        {u"C:\\work/", nullptr, 0xFFFF, 0xFFFF, u"C:\\work/FFFF.TMP", 0},
        {longFolder.c_str(), u"ab", 0x1F, 0, nullptr, ERROR_FILENAME_EXCED_RANGE},
        {longerFolder.c_str(), u"ab", 0, 0, nullptr, ERROR_FILENAME_EXCED_RANGE},
        {nullptr, u"ab", 0x1F, 0, nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.folder ? jxtext::N(row.folder) : std::string("no folder"));
        WCHAR name[MAX_PATH] = u"untouched";
        SetLastError(0);
        EXPECT_EQ(GetTempFileNameW(row.folder, row.prefix, row.unique, name), row.result);
        if (row.name) {
            EXPECT_EQ(std::u16string(name), row.name);
            EXPECT_EQ(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES); // only named, not made
        } else {
            EXPECT_EQ(GetLastError(), row.error);
            EXPECT_EQ(std::u16string(name), u"untouched");
        }
    }
    SetLastError(0);
    EXPECT_EQ(GetTempFileNameW(u"C:\\work", u"ab", 0x1F, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // The temporary folder's length is asked for with one character too few for its terminator.
    WCHAR folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(GetTempPathW(length, folder), length + 1);
    EXPECT_EQ(GetTempPathW(length + 1, folder), length);
    EXPECT_EQ(GetTempPathW(0, nullptr), length + 1);
}

// A number that the call chooses gives a name only when the output can hold it: a name as long as
// a path may be is refused before its file is made, a shorter one of fewer digits is made.
TEST_F(FileTest, ChosenTemporaryNameAsLongAsAPathIsNeverMade) {
    // "\abc", four hexadecimal digits and ".TMP" after this folder make MAX_PATH characters.
    const std::u16string folder = u"C:\\work\\" + std::u16string(MAX_PATH - 20, u'f');
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    // The starting number comes from the clock: a few calls reach four digits all but surely.
    int made = 0;
    for (int call = 0; call < 8; ++call) {
        WCHAR name[MAX_PATH] = u"untouched";
        SetLastError(0);
        const UINT number = GetTempFileNameW(folder.c_str(), u"abc", 0, name);
        if (number == 0) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
            EXPECT_EQ(std::u16string(name), u"untouched");
            continue;
        }
        ++made;
        EXPECT_LT(number, 0x1000u);
        EXPECT_NE(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES);
    }
    const std::filesystem::directory_iterator entries(jxplat::WindowsToHostPath(folder));
    EXPECT_EQ(std::distance(begin(entries), end(entries)), made);
}

} // namespace
