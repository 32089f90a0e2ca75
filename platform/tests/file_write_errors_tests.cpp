// A write that the host refuses fails with the host's reason, whether or not the caller asked for
// the count of bytes written: a positional write may leave the count out.
#include "file_test_support.h"
#include "host_call_faults.h"

TEST_F(FileTest, AWriteTheHostRefusesFailsWithItsReason) {
    HANDLE file = CreateFileW(u"C:\\work\\refused.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    {
        jxtest::CHostCallFaults refused(jxtest::CHostCall::Pwrite, 1, ENOSPC);
        OVERLAPPED at = {};
        SetLastError(0);
        EXPECT_FALSE(WriteFile(file, "abc", 3, nullptr, &at));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    }
    {
        jxtest::CHostCallFaults refused(jxtest::CHostCall::Write, 1, ENOSPC);
        DWORD put = 7;
        SetLastError(0);
        EXPECT_FALSE(WriteFile(file, "abc", 3, &put, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
        EXPECT_EQ(put, 0u);
    }
    CloseHandle(file);
    EXPECT_EQ(ReadBytes(u"C:\\work\\refused.txt"), "");
}
