// The edges of reading, writing and moving the pointer: refused arguments change nothing, the
// end of the file is a place to read and write at, and a folder is no file to transfer.
#include "file_test_support.h"

namespace {

// A file of the given bytes, open for reading and writing.
HANDLE OpenWith(const std::u16string& path, const std::string& bytes) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr));
    return file;
}

long long PointerOf(HANDLE file) {
    LARGE_INTEGER at{};
    EXPECT_TRUE(SetFilePointerEx(file, MakeLarge(0), &at, FILE_CURRENT));
    return at.QuadPart;
}

} // namespace

// Calls refused for their arguments fail with the error that names the fault, and leave the
// pointer and the content as they were.
TEST_F(FileTest, RefusedTransfersAndMovesChangeNothing) {
    const std::u16string path = u"C:\\work\\edges.bin";
    HANDLE file = OpenWith(path, "0123456789");
    ASSERT_TRUE(SetFilePointerEx(file, MakeLarge(4), nullptr, FILE_BEGIN));
    char buffer[8] = {};
    DWORD done = 77;
    LARGE_INTEGER untouched = MakeLarge(-5);
    EXPECT_FALSE(ReadFile(file, buffer, 2, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(ReadFile(file, nullptr, 2, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
    EXPECT_EQ(done, 0u);
    EXPECT_FALSE(WriteFile(file, "x", 1, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(WriteFile(file, nullptr, 2, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
    EXPECT_FALSE(SetFilePointerEx(file, MakeLarge(-5), &untouched, FILE_CURRENT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    EXPECT_EQ(untouched.QuadPart, -5) << "a failed move reports no position";
    EXPECT_EQ(SetFilePointer(file, -11, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    EXPECT_FALSE(SetFilePointerEx(file, MakeLarge(1), nullptr, 7));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    LONG high = 0;
    EXPECT_EQ(SetFilePointer(file, 0, &high, 3), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(GetFileSizeEx(file, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    EXPECT_EQ(PointerOf(file), 4);
    // Nothing to transfer needs no buffer.
    EXPECT_TRUE(ReadFile(file, nullptr, 0, &done, nullptr));
    EXPECT_TRUE(WriteFile(file, nullptr, 0, &done, nullptr));
    EXPECT_EQ(PointerOf(file), 4);
    CloseHandle(file);
    EXPECT_EQ(ReadBytes(path), "0123456789");
}

// A move by nothing from the start or the end goes there; only one from the current place stays.
TEST_F(FileTest, AMoveByNothingGoesToItsOrigin) {
    HANDLE file = OpenWith(u"C:\\work\\zero.bin", "0123456789");
    LARGE_INTEGER at{};
    ASSERT_TRUE(SetFilePointerEx(file, MakeLarge(0), &at, FILE_BEGIN));
    EXPECT_EQ(at.QuadPart, 0);
    char first = 0;
    DWORD done = 0;
    ASSERT_TRUE(ReadFile(file, &first, 1, &done, nullptr));
    EXPECT_EQ(first, '0');
    EXPECT_EQ(PointerOf(file), 1);
    ASSERT_TRUE(SetFilePointerEx(file, MakeLarge(0), &at, FILE_END));
    EXPECT_EQ(at.QuadPart, 10);
    ASSERT_TRUE(WriteFile(file, "!", 1, &done, nullptr));
    EXPECT_EQ(PointerOf(file), 11);
    CloseHandle(file);
}

// The end of the file: a positional read beyond it gives nothing and leaves the pointer there; a
// write at the offset of all ones appends; a move with a high part reaches back from the end.
TEST_F(FileTest, TheEndOfTheFileIsAPlaceToReadAndWriteAt) {
    const std::u16string path = u"C:\\work\\end.bin";
    HANDLE file = OpenWith(path, "0123456789");
    char buffer[8] = {};
    DWORD done = 5;
    OVERLAPPED beyond{};
    beyond.Offset = 20;
    EXPECT_TRUE(ReadFile(file, buffer, sizeof(buffer), &done, &beyond));
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(beyond.InternalHigh, 0u);
    EXPECT_EQ(PointerOf(file), 20);

    ASSERT_TRUE(SetFilePointerEx(file, MakeLarge(2), nullptr, FILE_BEGIN));
    OVERLAPPED append{};
    append.Offset = 0xFFFFFFFFu;
    append.OffsetHigh = 0xFFFFFFFFu;
    EXPECT_TRUE(WriteFile(file, "AB", 2, &done, &append));
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(PointerOf(file), 12);
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, 12);

    LONG high = -1; // with the low part, -3: three bytes back from the end
    EXPECT_EQ(SetFilePointer(file, -3, &high, FILE_END), 9u);
    EXPECT_EQ(high, 0);
    EXPECT_TRUE(ReadFile(file, buffer, 3, &done, nullptr));
    EXPECT_EQ(std::string(buffer, done), "9AB");
    CloseHandle(file);
    EXPECT_EQ(ReadBytes(path), "0123456789AB");
}

// A file open only for reading may not be cut or flushed; a folder opened for its handle is no
// file to transfer.
TEST_F(FileTest, ReadersMayNotCutOrFlushAndFoldersTransferNothing) {
    const std::u16string path = u"C:\\work\\kept.bin";
    WriteBytes(path, "keep");
    HANDLE reader =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFilePointerEx(reader, MakeLarge(1), nullptr, FILE_BEGIN));
    EXPECT_FALSE(SetEndOfFile(reader));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(FlushFileBuffers(reader));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(reader);
    EXPECT_EQ(ReadBytes(path), "keep");

    HANDLE folder = CreateFileW(u"C:\\work", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(folder, INVALID_HANDLE_VALUE);
    char buffer[4] = {};
    DWORD done = 9;
    EXPECT_FALSE(ReadFile(folder, buffer, sizeof(buffer), &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    EXPECT_EQ(done, 0u);
    CloseHandle(folder);

    // A handle of another kind is no file's handle.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(ReadFile(event, buffer, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetFileSize(event, nullptr), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(event);
}
