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

} // namespace
