// Path helpers, the redirection guard and the known-folder lookup of the base library.
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxbase/files.h"
#include "jxbase/knownfolder.h"
#include "jxbase/wow64guard.h"
#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"
#include "jxtest/run_program.h"

namespace {

TEST(FilesPaths, JoinFolderPathAndFileName) {
    struct {
        const char16_t* folder;
        const char16_t* name;
        const char* joined;
    } rows[] = {
        {u"C:\\a\\", u"\\b", "C:\\a\\b"},
        {u"C:\\a//", u"/b\\c", "C:\\a\\b\\c"},
        {u"", u"b", "\\b"},
        {nullptr, u"b", "\\b"},
        {u"C:\\a", u"", "C:\\a\\"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(jxtext::N(JoinFolderPath(row.folder, row.name)), row.joined);
    EXPECT_EQ(jxtext::N(GetFileNameFromPath(u"C:\\a\\b.txt")), "b.txt");
    EXPECT_EQ(jxtext::N(GetFileNameFromPath(u"name")), "name");
}

// One object however its path is spelt; two files of one content are two objects; a path that names
// nothing is no object. Asking opens nothing that stays open.
TEST(FilesPaths, OneFileSystemObjectUnderAnySpellingOfItsPath) {
    jxtest::TempMachineRoot root;
    ASSERT_TRUE(CreateDirectoryW(u"C:\\work", nullptr));
    for (const char16_t* name : {u"C:\\work\\a.txt", u"C:\\work\\b.txt"}) {
        HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file, "same", 4, &written, nullptr));
        CloseHandle(file);
    }
    DWORD before = 0;
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &before));
    struct {
        const char16_t* first;
        const char16_t* second;
        bool same;
    } rows[] = {
        {u"C:\\work\\a.txt", u"c:/WORK/A.TXT", true},
        {u"C:\\work", u"C:\\work\\", true},
        {u"C:\\work\\a.txt", u"C:\\work\\b.txt", false},
        {u"C:\\work\\a.txt", u"C:\\work", false},
        {u"C:\\work\\a.txt", u"C:\\work\\missing.txt", false},
        {u"C:\\work\\missing.txt", u"C:\\work\\missing.txt", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(IsSameFileSystemObject(row.first, row.second), row.same)
            << jxtext::N(row.first) << " " << jxtext::N(row.second);
        EXPECT_EQ(IsSameFileSystemObject(row.second, row.first), row.same)
            << jxtext::N(row.second) << " " << jxtext::N(row.first);
    }
    DWORD after = 0;
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &after));
    EXPECT_EQ(after, before);
}

TEST(FilesPaths, FileExistsAcceptsQuotesWildcardsAndFolders) {
    jxtest::TempMachineRoot root;
    ASSERT_TRUE(CreateDirectoryW(u"C:\\work", nullptr));
    HANDLE file = CreateFileW(u"C:\\work\\a.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_TRUE(FileExists(u"\"C:\\work\\a.txt\""));
    EXPECT_TRUE(FileExists(u"C:\\work\\*.txt"));
    EXPECT_TRUE(FileExists(u"C:\\work"));
    EXPECT_FALSE(FileExists(u"C:\\work\\")); // the search takes no trailing separator
    EXPECT_FALSE(FileExists(u"C:\\work\\*.log"));
    EXPECT_FALSE(FileExists(u""));
}

TEST(FilesPaths, ExecutablePathAndStringBuffers) {
    const std::u16string path = GetExecutablePath();
    EXPECT_TRUE(jxtext::EndsWithNoCase(path, u"base_tests")) << jxtext::N(path);
    std::u16string text = u"abc";
    WCHAR* buffer = GetStringBuffer(text, 10);
    EXPECT_EQ(buffer[5], 0);
    buffer[3] = u'd';
    ReleaseStringBuffer(text);
    EXPECT_EQ(jxtext::N(text), "abcd");
    ReleaseStringBuffer(text, 2);
    EXPECT_EQ(jxtext::N(text), "ab");
    // A length of zero is an empty text, whatever the buffer still holds.
    ReleaseStringBuffer(text, 0);
    EXPECT_EQ(jxtext::N(text), "");
}

// Redirection is off on this thread when C:\Windows\System32 shows the native folder.
bool RedirectionOff() {
    return GetFileAttributesW(u"C:\\Windows\\System32\\native-only") != INVALID_FILE_ATTRIBUTES;
}

// A path that does not fit the first buffer is read again into a larger one: the program's path is
// read whole at any length, never cut at a buffer's end, and a limit gives the whole path or none.
TEST(FilesPaths, TheProgramsPathIsReadWholeAtAnyLength) {
    jxtest::TempMachineRoot root;
    const std::string program = jxtest::BuildDir() + "/tests/programs/modulepath.exe";
    const std::string report = root.Path() + "/path.txt";
    const std::string reportWindows = jxtext::Utf16ToUtf8(jxplat::HostToWindowsPath(report));
    for (const size_t length : {259u, 260u, 261u, 520u, 521u, 1040u, 2100u}) {
        const std::string link = jxtest::LinkProgramAtLength(program, length);
        const std::string whole = jxtext::Utf16ToUtf8(jxplat::HostToWindowsPath(link));
        ASSERT_EQ(whole.size(), length);
        for (const size_t longest : {length - 1, length}) {
            const jxtest::ProgramResult run =
                jxtest::RunProgram(link, {reportWindows, std::to_string(longest)});
            ASSERT_EQ(run.exitCode, 0) << length;
            const std::string limited = longest >= length ? whole : "";
            EXPECT_EQ(jxtest::ReadHostFile(report), whole + "\n" + limited + "\n")
                << length << " " << longest;
        }
        std::filesystem::remove_all(root.Path() + "/drive_c/long");
    }
}

TEST(FilesRedirection, GuardDisablesOnceAndRevertsOnlyOnItsThread) {
    jxtest::TempMachineRoot root;
    ASSERT_TRUE(jxplat::EnsureHostDirectory(jxplat::MachineRoot() + "/drive_c/Windows/System32/native-only"));
    ASSERT_FALSE(RedirectionOff());
    {
        CWow64FsRedirectionGuard guard(true);
        EXPECT_TRUE(guard.IsDisabled());
        EXPECT_TRUE(guard.Disable()); // already held off: nothing more
        EXPECT_TRUE(RedirectionOff());
    }
    EXPECT_FALSE(RedirectionOff());
    {
        CWow64FsRedirectionGuard guard(true);
        EXPECT_TRUE(guard.Revert());
        EXPECT_FALSE(guard.IsDisabled());
        EXPECT_FALSE(RedirectionOff());
        EXPECT_TRUE(guard.Revert()); // nothing held off: nothing to do
    }
    EXPECT_FALSE(RedirectionOff());

    auto* moved = new CWow64FsRedirectionGuard(true);
    bool revertedElsewhere = true;
    std::thread([&] {
        revertedElsewhere = moved->Revert();
        delete moved; // another thread's destructor leaves the owner's state alone
    }).join();
    EXPECT_FALSE(revertedElsewhere);
    EXPECT_TRUE(RedirectionOff());
    Wow64RevertWow64FsRedirection(nullptr); // back to redirection on for the next test
    EXPECT_FALSE(RedirectionOff());
}

TEST(FilesKnownFolder, LooksTheFolderUpThroughShell32) {
    jxtest::TempMachineRoot root;
    CKnownFolderPath lookup;
    std::u16string path = u"old";
    EXPECT_EQ(lookup.GetPath(FOLDERID_ProgramData, 0, path), S_OK);
    EXPECT_EQ(jxtext::N(path), "C:\\ProgramData");
    const KNOWNFOLDERID unknown = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_TRUE(FAILED(lookup.GetPath(unknown, 0, path)));
    EXPECT_TRUE(path.empty());
}

} // namespace
