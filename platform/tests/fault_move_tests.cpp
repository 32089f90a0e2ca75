// The held files of the machine's fault switches: a move now that takes one away fails with
// ERROR_ACCESS_DENIED and moves nothing; every other change of the file still works.
#include <gtest/gtest.h>

#include <windows.h>

#include "file_test_support.h"

namespace {

class HeldFile : public FileTest {
protected:
    void Hold(std::vector<std::string> files) {
        jxplat::MachineDescription machine;
        machine.faultMoveFails = std::move(files);
        m_root.Describe(machine);
    }
    static bool Exists(const std::u16string& path) {
        return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
};

TEST_F(HeldFile, AMoveOfAHeldFileFailsAndMovesNothing) {
    WriteBytes(u"C:\\work\\held.exe", "held");
    WriteBytes(u"C:\\work\\free.exe", "free");
    WriteBytes(u"C:\\work\\other.exe", "other");
    Hold({"C:\\Work\\HELD.exe"});

    struct Row {
        const char* what;
        BOOL (*move)();
    } rows[] = {
        {"MoveFileExW", [] { return MoveFileExW(u"C:\\work\\held.exe", u"C:\\work\\moved.exe", 0); }},
        {"MoveFileExW over a file",
         [] {
             return MoveFileExW(u"C:\\work\\held.exe", u"C:\\work\\other.exe", MOVEFILE_REPLACE_EXISTING);
         }},
        {"MoveFileW", [] { return MoveFileW(u"c:\\WORK\\held.EXE", u"C:\\work\\moved.exe"); }},
    };
    for (const Row& row : rows) {
        SetLastError(0);
        EXPECT_FALSE(row.move()) << row.what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << row.what;
        EXPECT_EQ(ReadBytes(u"C:\\work\\held.exe"), "held") << row.what;
        EXPECT_FALSE(Exists(u"C:\\work\\moved.exe")) << row.what;
        EXPECT_EQ(ReadBytes(u"C:\\work\\other.exe"), "other") << row.what;
    }

    // Another file moves; a file moves onto the held one; the held one is copied and deleted.
    EXPECT_TRUE(MoveFileExW(u"C:\\work\\free.exe", u"C:\\work\\free2.exe", 0));
    EXPECT_TRUE(CopyFileW(u"C:\\work\\held.exe", u"C:\\work\\copy.exe", FALSE));
    EXPECT_TRUE(MoveFileExW(u"C:\\work\\copy.exe", u"C:\\work\\held.exe", MOVEFILE_REPLACE_EXISTING));
    EXPECT_TRUE(MoveFileExW(u"C:\\work\\held.exe", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_TRUE(DeleteFileW(u"C:\\work\\held.exe"));

    // Without the fault the file moves.
    WriteBytes(u"C:\\work\\held.exe", "held");
    Hold({});
    EXPECT_TRUE(MoveFileExW(u"C:\\work\\held.exe", u"C:\\work\\moved.exe", 0));
    EXPECT_EQ(ReadBytes(u"C:\\work\\moved.exe"), "held");
}

} // namespace
