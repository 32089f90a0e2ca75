// Share modes between handles of the process: the "locked file" of the file calls.
#include "file_test_support.h"

namespace {

// Opens with OPEN_EXISTING unless told otherwise, so a missing name fails instead of being made; a
// refused open returns INVALID_HANDLE_VALUE, which each test compares against.
HANDLE Open(const char16_t* path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING) {
    return CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

// Each row holds a first handle while a second open is tried: the second opens only if the first's
// share mode allows its access and its own share mode allows the first's access. For example,
// GENERIC_WRITE shared for read, then GENERIC_READ shared for read, is refused because the
// newcomer shares no write; adding FILE_SHARE_WRITE lets it open.
TEST_F(FileTest, ShareModesDecideWhetherASecondOpenSucceeds) {
    WriteBytes(u"C:\\work\\f.txt", "data");
    struct {
        DWORD firstAccess, firstShare, secondAccess, secondShare;
        bool opens;
    } rows[] = {
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},
        {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, false},
        {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        {GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ, false},
        {GENERIC_READ, 0, FILE_READ_ATTRIBUTES, 0, true},
        {GENERIC_READ, FILE_SHARE_READ, DELETE, FILE_SHARE_READ, false},
        {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, DELETE, FILE_SHARE_READ, true},
        // A held delete access needs the newcomer to share delete.
        {DELETE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, false},
        {DELETE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, true},
        // Appending is writing, and executing is reading, on either side.
        {FILE_APPEND_DATA, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, false},
        {GENERIC_READ, FILE_SHARE_READ, FILE_APPEND_DATA, FILE_SHARE_READ, false},
        {0x0020 /* execute */, FILE_SHARE_WRITE, GENERIC_WRITE, FILE_SHARE_WRITE, false},
        {GENERIC_WRITE, FILE_SHARE_WRITE, 0x0020 /* execute */, FILE_SHARE_WRITE, false},
        {0x0020 /* execute */, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
    };
    for (const auto& row : rows) {
        // The flags are printed in hexadecimal, so a failing row shows the access and share values
        // as written in the table.
        SCOPED_TRACE(testing::Message() << std::hex << row.firstAccess << "/" << row.firstShare << " then "
                                        << row.secondAccess << "/" << row.secondShare);
        HANDLE first = Open(u"C:\\work\\f.txt", row.firstAccess, row.firstShare);
        // ASSERT ends the whole test, not just this row, because without a first handle the row
        // proves nothing.
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        HANDLE second = Open(u"C:\\work\\f.txt", row.secondAccess, row.secondShare);
        if (row.opens) {
            EXPECT_NE(second, INVALID_HANDLE_VALUE);
        } else {
            EXPECT_EQ(second, INVALID_HANDLE_VALUE);
            // The error is read straight after the refused open, before any CloseHandle call can
            // replace it.
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        }
        // Only a handle that actually opened is closed, so a row that wrongly opens still releases
        // its share before the next row.
        if (second != INVALID_HANDLE_VALUE)
            CloseHandle(second); // a wrong answer leaves the next rows as they were
        CloseHandle(first);
        // Closing the handle ends the lock.
        HANDLE again = Open(u"C:\\work\\f.txt", row.secondAccess, row.secondShare);
        // With both handles closed and the file still there, the same open must succeed, showing
        // that the refusal came from the held handle alone.
        EXPECT_NE(again, INVALID_HANDLE_VALUE);
        CloseHandle(again);
    }
}

TEST_F(FileTest, LockedFileIsNeitherTruncatedNorDeleted) {
    WriteBytes(u"C:\\work\\f.txt", "keep");
    HANDLE lock = Open(u"C:\\work\\f.txt", GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);

    // CREATE_ALWAYS would truncate the file and needs write access, which a handle sharing only
    // read refuses; the content is checked to show nothing was cut.
    EXPECT_EQ(Open(u"C:\\work\\f.txt", GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(ReadBytes(u"C:\\work\\f.txt"), "keep");

    // Deleting needs delete access, and the lock was opened without FILE_SHARE_DELETE.
    EXPECT_FALSE(DeleteFileW(u"C:\\work\\f.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(lock);

    // A handle that shares delete lets the file go.
    lock = Open(u"C:\\work\\f.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
    // Deletion is allowed while this handle is still open; the name is checked as gone only after
    // the close.
    EXPECT_TRUE(DeleteFileW(u"C:\\work\\f.txt"));
    CloseHandle(lock);
    EXPECT_EQ(GetFileAttributesW(u"C:\\work\\f.txt"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(FileTest, OpenFolderWithoutShareDeleteKeepsIt) {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\work\\sub", nullptr));
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder at all.
    HANDLE folder = CreateFileW(u"C:\\work\\sub", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(folder, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\work\\sub"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(folder);
    EXPECT_TRUE(RemoveDirectoryW(u"C:\\work\\sub"));
}

// A refused open takes nothing from the handle that refused it: a folder held without delete
// sharing refuses a second open for deleting, and stays held against removal until closed.
TEST_F(FileTest, ARefusedOpenLeavesTheHoldersShareInForce) {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\work\\sub", nullptr));
    HANDLE holder = CreateFileW(u"C:\\work\\sub", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // The newcomer shares everything, yet it is still refused, because the holder's share mode
    // lacks delete.
    EXPECT_EQ(CreateFileW(u"C:\\work\\sub", DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // Removal is still refused, so the refused open changed nothing in the holder's share.
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\work\\sub"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(holder);
    EXPECT_TRUE(RemoveDirectoryW(u"C:\\work\\sub"));
}

// Closing one of two handles releases its own share only: the other still holds the file.
TEST_F(FileTest, AClosedHandleLeavesTheOtherHandlesShareInForce) {
    WriteBytes(u"C:\\work\\f.txt", "data");
    HANDLE first = Open(u"C:\\work\\f.txt", GENERIC_READ, FILE_SHARE_READ);
    HANDLE second = Open(u"C:\\work\\f.txt", GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    CloseHandle(first);
    // The remaining handle shares only read, so a write open fails even though the newcomer itself
    // shares read and write.
    EXPECT_EQ(Open(u"C:\\work\\f.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(second);
    // Once no handle is left, even an open that shares nothing at all succeeds.
    HANDLE writer = Open(u"C:\\work\\f.txt", GENERIC_WRITE, 0);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    CloseHandle(writer);
}
