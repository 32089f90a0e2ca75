// The damaged places of the machine's fault switches: a read that reaches one fails with ERROR_CRC
// and reads nothing; reads beside it work.
#include <gtest/gtest.h>

#include <windows.h>

#include "file_test_support.h"

namespace {

class DamagedFile : public FileTest {
protected:
    // Each call replaces the whole list of damaged places, so an empty list clears every fault.
    void Damage(std::vector<jxplat::MachineReadFault> places) {
        jxplat::MachineDescription machine;
        machine.faultReadFails = std::move(places);
        m_root.Describe(machine);
    }
};

TEST_F(DamagedFile, AReadThatReachesTheDamagedByteFailsAndReadsNothing) {
    WriteBytes(u"C:\\work\\disk.bin", "0123456789abcdefghij");
    WriteBytes(u"C:\\work\\other.bin", "0123456789abcdefghij");
    // The place is named with different case than the file was written with, so the match ignores
    // case; the damaged byte is at offset 10.
    Damage({{"C:\\Work\\DISK.bin", 10}});

    struct Row {
        const char* what;
        bool positional;
        LONGLONG at;
        DWORD count;
        // A row fails when its range from at to at plus count contains offset 10. For example, 5
        // and 6 covers bytes 5 to 10 and fails, while 11 and 9 covers 11 to 19 and reads. A count
        // of 0 at 10 covers no byte and reads nothing successfully.
        const char* read; // nullptr: the read fails
    } rows[] = {
        {"before the place", false, 0, 10, "0123456789"},
        {"up to the place", false, 5, 6, nullptr},
        {"the place alone", false, 10, 1, nullptr},
        {"across the place", false, 0, 20, nullptr},
        {"after the place", false, 11, 9, "bcdefghij"},
        {"nothing at the place", false, 10, 0, ""},
        {"positional before the place", true, 9, 1, "9"},
        {"positional at the place", true, 10, 4, nullptr},
        {"positional across the place", true, 8, 4, nullptr},
        {"positional after the place", true, 11, 3, "bcd"},
    };
    for (const Row& row : rows) {
        HANDLE file = CreateFileW(u"C:\\work\\disk.bin", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << row.what;
        char buffer[32] = {};
        // got starts at 99, so a failed read has to set it to zero to pass the check below.
        DWORD got = 99;
        SetLastError(0);
        BOOL ok = FALSE;
        if (row.positional) {
            OVERLAPPED overlapped{};
            // Only the low word of the offset is set, which is enough for this twenty-byte file.
            overlapped.Offset = static_cast<DWORD>(row.at);
            ok = ReadFile(file, buffer, row.count, &got, &overlapped);
        } else {
            ASSERT_TRUE(SetFilePointerEx(file, MakeLarge(row.at), nullptr, FILE_BEGIN)) << row.what;
            ok = ReadFile(file, buffer, row.count, &got, nullptr);
        }
        if (row.read) {
            EXPECT_TRUE(ok) << row.what;
            EXPECT_EQ(std::string(buffer, got), row.read) << row.what;
        } else {
            EXPECT_FALSE(ok) << row.what;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CRC)) << row.what;
            // A failed read reports no bytes at all, not the part before the damaged byte.
            EXPECT_EQ(got, 0u) << row.what;
        }
        CloseHandle(file);
    }

    // Another file reads whole, and the damaged one is still there to read around.
    EXPECT_EQ(ReadBytes(u"C:\\work\\other.bin"), "0123456789abcdefghij");
    // With the list cleared the whole file reads back unchanged: the fault blocks the read but
    // leaves the bytes intact.
    Damage({});
    EXPECT_EQ(ReadBytes(u"C:\\work\\disk.bin"), "0123456789abcdefghij");
}

} // namespace
