// A call that maps a name and reads no status of it (a version query, a folder's creation, a
// volume's free space, the host path itself) finds the name's own case in a folder the change
// notifications vouch for without asking the host about the entry: the update reads the version of
// every file it replaces this way.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <windows.h>

#include "core/dircache.h"
#include "core/paths.h"
#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"

namespace {

namespace fs = std::filesystem;

class MappingEntryLookups : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = jxplat::WindowsToHostPath(u"C:\\App\\Bin");
        fs::create_directories(m_folder + "/Sub");
        std::ofstream(m_folder + "/Notes.TXT") << "no program";
        // Two misses in the folder watch it, so that its remembered names answer from then on.
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(GetFileAttributesW(u"C:\\App\\Bin\\missing.dat"), INVALID_FILE_ATTRIBUTES);
        ASSERT_TRUE(jxplat::IsVouchedFolder(m_folder));
    }

    jxtest::TempMachineRoot m_root;
    std::string m_folder;
};

} // namespace

// Each call gets the name in the folder's own case (a missing name would answer otherwise), and
// the mapping asks the host nothing about the entry.
TEST_F(MappingEntryLookups, ACallThatReadsNoStatusFindsTheNameWithoutAskingForIt) {
    const struct {
        const char* what;
        std::function<void()> call;
    } cases[] = {
        {"the version's size of a file that is no program",
         [] {
             DWORD handle = 7;
             SetLastError(0);
             EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\App\\Bin\\notes.txt", &handle), 0u);
             EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT)); // found, read, no image
         }},
        {"the version of the same file",
         [] {
             BYTE info[64] = {};
             SetLastError(0);
             EXPECT_FALSE(GetFileVersionInfoW(u"C:\\App\\Bin\\NOTES.txt", 0, sizeof info, info));
             EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
         }},
        {"a folder made where one of the name is",
         [this] {
             SetLastError(0);
             EXPECT_FALSE(CreateDirectoryW(u"C:\\App\\Bin\\SUB", nullptr));
             EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
             EXPECT_FALSE(fs::exists(m_folder + "/SUB/..")) << "a second folder beside Sub";
         }},
        {"the free space below a folder",
         [] {
             ULARGE_INTEGER available{};
             EXPECT_TRUE(GetDiskFreeSpaceExW(u"C:\\App\\Bin\\sub", &available, nullptr, nullptr));
         }},
        {"the host path", [this] {
             EXPECT_EQ(jxplat::WindowsToHostPath(u"C:\\App\\Bin\\notes.TXT"), m_folder + "/Notes.TXT");
         }}};
    for (const auto& c : cases) {
        const unsigned long before = jxplat::MappingEntryLookups();
        c.call();
        EXPECT_EQ(jxplat::MappingEntryLookups(), before) << c.what;
    }
}

// A call that reads the status still has it from the mapping's one lookup, and the entry's answer
// is the file as it is now: a file replaced by a folder since the last call reads as the folder.
TEST_F(MappingEntryLookups, ACallThatReadsTheStatusAsksOnceAndSeesTheEntryAsItIs) {
    const unsigned long before = jxplat::MappingEntryLookups();
    const DWORD attributes = GetFileAttributesW(u"C:\\App\\Bin\\notes.txt");
    EXPECT_EQ(jxplat::MappingEntryLookups() - before, 1ul);
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(attributes & FILE_ATTRIBUTE_DIRECTORY);

    DWORD handle = 0;
    EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\App\\Bin\\notes.txt", &handle), 0u);
    fs::remove(m_folder + "/Notes.TXT");
    fs::create_directory(m_folder + "/Notes.TXT");
    const DWORD now = GetFileAttributesW(u"C:\\App\\Bin\\NOTES.TXT");
    ASSERT_NE(now, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(now & FILE_ATTRIBUTE_DIRECTORY);
    SetLastError(0);
    EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\App\\Bin\\notes.txt", &handle), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)); // a folder, as Windows answers
}
