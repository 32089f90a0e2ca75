// The status that the host gives of a file just opened: the open judges the file by it and records
// its sharing by it, so an open that cannot read it fails and loses nothing; and a store of
// attributes through the handle needs no second look at it.
#include "file_test_support.h"
#include "host_call_faults.h"

TEST_F(FileTest, AnOpenWhoseFileTheHostCannotDescribeFailsAndLosesNothing) {
    WriteBytes(u"C:\\work\\undescribed-kept.txt", "kept");
    ASSERT_TRUE(CreateDirectoryW(u"C:\\work\\undescribed-folder", nullptr));
    struct {
        const char* name;
        const char16_t* path;
        DWORD access;
        DWORD disposition;
        DWORD flags;
    } rows[] = {
        {"an overwrite of a file", u"C:\\work\\undescribed-kept.txt", GENERIC_WRITE, CREATE_ALWAYS, 0},
        {"a read of a file", u"C:\\work\\undescribed-kept.txt", GENERIC_READ, OPEN_EXISTING, 0},
        {"a new file", u"C:\\work\\undescribed-new.txt", GENERIC_WRITE, CREATE_NEW, 0},
        {"a folder", u"C:\\work\\undescribed-folder", GENERIC_READ, OPEN_EXISTING,
         FILE_FLAG_BACKUP_SEMANTICS},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        {
            jxtest::CHostCallFaults refused(jxtest::CHostCall::Fstat, 1, ENOMEM, false, "undescribed");
            SetLastError(0);
            EXPECT_EQ(CreateFileW(row.path, row.access, 0, nullptr, row.disposition, row.flags, nullptr),
                      INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
            EXPECT_EQ(refused.Left(), 0);
        }
        EXPECT_EQ(ReadBytes(u"C:\\work\\undescribed-kept.txt"), "kept");
        EXPECT_EQ(GetFileAttributesW(u"C:\\work\\undescribed-new.txt"), INVALID_FILE_ATTRIBUTES);
        // No handle of the failed open holds the name: an open that shares nothing succeeds.
        HANDLE again =
            CreateFileW(row.path, row.access, 0, nullptr,
                        row.disposition == CREATE_NEW ? CREATE_NEW : OPEN_EXISTING, row.flags, nullptr);
        EXPECT_NE(again, INVALID_HANDLE_VALUE) << GetLastError();
        CloseHandle(again);
        DeleteFileW(u"C:\\work\\undescribed-new.txt");
    }
}

// The open saw the permissions last: storing the attributes through its handle asks the host for
// no status, which a file write of every installed file would otherwise pay for.
TEST_F(FileTest, AStoreThroughTheHandleOfAFileJustMadeAsksForNoStatus) {
    HANDLE file = CreateFileW(u"C:\\work\\stored.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
    {
        jxtest::CHostCallFaults noStatus(jxtest::CHostCall::Fstat, 1, ENOMEM, false, "stored.txt");
        EXPECT_TRUE(SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic)) << GetLastError();
        EXPECT_EQ(noStatus.Left(), 1);
    }
    CloseHandle(file);
    EXPECT_EQ(GetFileAttributesW(u"C:\\work\\stored.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
}
