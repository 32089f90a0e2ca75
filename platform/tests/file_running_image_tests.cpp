// The program file of a running process: no write, replacement or deletion while it runs; a rename
// is allowed, and the renamed file is still the running one.
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "file_test_support.h"
#include "jxplat/machine.h"
#include "jxtest/waiting_process.h"

namespace {

const char16_t* const kProgram = u"C:\\work\\agent.exe";

// Each way of changing a file, with the error Windows answers for a running program's file.
struct CChange {
    const char* name;
    bool (*change)(const char16_t* path);
    DWORD error;
};

bool Delete(const char16_t* path) {
    return DeleteFileW(path) != FALSE;
}
bool ReplaceByMove(const char16_t* path) {
    return MoveFileExW(u"C:\\work\\new.exe", path, MOVEFILE_REPLACE_EXISTING) != FALSE;
}
bool ReplaceByCopy(const char16_t* path) {
    return CopyFileW(u"C:\\work\\new.exe", path, FALSE) != FALSE;
}
bool OpenHandle(const char16_t* path, DWORD access, DWORD disposition, DWORD flags) {
    HANDLE file = CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              disposition, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}
bool OpenForWriting(const char16_t* path) {
    return OpenHandle(path, GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
}
bool Overwrite(const char16_t* path) {
    return OpenHandle(path, GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
}
bool DeleteOnClose(const char16_t* path) {
    return OpenHandle(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE);
}

const CChange kChanges[] = {
    {"delete", Delete, ERROR_ACCESS_DENIED},
    {"replace by move", ReplaceByMove, ERROR_ACCESS_DENIED},
    {"replace by copy", ReplaceByCopy, ERROR_SHARING_VIOLATION},
    {"open for writing", OpenForWriting, ERROR_SHARING_VIOLATION},
    {"overwrite", Overwrite, ERROR_SHARING_VIOLATION},
    {"delete on close", DeleteOnClose, ERROR_ACCESS_DENIED},
};

} // namespace

TEST_F(FileTest, ARunningProgramsFileIsKeptUntilItEndsButCanBeRenamed) {
    jxtest::CWaitingProcess running(kProgram);
    ASSERT_TRUE(running.Started());
    const std::string program = ReadBytes(kProgram);
    for (const CChange& change : kChanges) {
        SCOPED_TRACE(change.name);
        WriteBytes(u"C:\\work\\new.exe", "new build");
        SetLastError(0);
        EXPECT_FALSE(change.change(kProgram));
        EXPECT_EQ(GetLastError(), change.error);
        EXPECT_EQ(ReadBytes(kProgram), program) << "the running program stays whole";
    }
    // Reading it is no change.
    EXPECT_TRUE(OpenHandle(kProgram, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));

    // Renamed, the file is still the running one; a new file in its place is free to change.
    ASSERT_TRUE(MoveFileExW(kProgram, u"C:\\work\\agent.old", 0));
    WriteBytes(u"C:\\work\\new.exe", "new build");
    ASSERT_TRUE(MoveFileExW(u"C:\\work\\new.exe", kProgram, 0));
    EXPECT_TRUE(DeleteFileW(kProgram));
    SetLastError(0);
    EXPECT_FALSE(DeleteFileW(u"C:\\work\\agent.old"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    // Once it has ended, its file goes like any other.
    running.Release();
    EXPECT_TRUE(DeleteFileW(u"C:\\work\\agent.old"));
}

// A move to another volume copies and then deletes the source: a running program's file refuses it
// and stays where it is, and nothing is left at the target.
TEST_F(FileTest, ARunningProgramsFileDoesNotMoveToAnotherVolume) {
    const std::string other = OtherVolumeFolder();
    if (other.empty())
        GTEST_SKIP() << "no second file system to move to";
    const std::string moved = other + "/agent.exe";
    const std::u16string target = jxplat::HostToWindowsPath(moved);
    {
        jxtest::CWaitingProcess running(kProgram);
        ASSERT_TRUE(running.Started());
        SetLastError(0);
        EXPECT_FALSE(MoveFileExW(kProgram, target.c_str(), MOVEFILE_COPY_ALLOWED));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_NE(GetFileAttributesW(kProgram), INVALID_FILE_ATTRIBUTES);
        EXPECT_FALSE(std::filesystem::exists(moved));
        running.Release();
    }
    EXPECT_TRUE(MoveFileExW(kProgram, target.c_str(), MOVEFILE_COPY_ALLOWED)) << GetLastError();
}

// A file that a process once ran, but runs no more, and a copy of a running program are no
// running programs.
TEST_F(FileTest, OnlyTheFileOfAProcessThatStillRunsIsKept) {
    {
        jxtest::CWaitingProcess ended(kProgram);
        ASSERT_TRUE(ended.Started());
        ended.Release();
    }
    EXPECT_TRUE(CopyFileW(kProgram, u"C:\\work\\copy.exe", FALSE));
    WriteBytes(u"C:\\work\\new.exe", "new build");
    EXPECT_TRUE(MoveFileExW(u"C:\\work\\new.exe", kProgram, MOVEFILE_REPLACE_EXISTING));

    jxtest::CWaitingProcess running(u"C:\\work\\copy.exe");
    ASSERT_TRUE(running.Started());
    EXPECT_TRUE(DeleteFileW(kProgram)) << "the file it was copied from is another file";
    running.Release();
    // The check that finds no process running the file takes the notes of the ended ones away.
    EXPECT_TRUE(DeleteFileW(u"C:\\work\\copy.exe"));
    std::string left;
    std::error_code missing;
    for (const auto& entry :
         std::filesystem::directory_iterator(jxplat::MachinePath("processes/images"), missing))
        left += entry.path().filename().string() + " ";
    EXPECT_EQ(left, "");
}

// Checks that found no process running a file (and so watch the machine's notes) still see a
// process started after them, and the end of one: the program file of each is kept exactly while
// it runs.
TEST_F(FileTest, AProgramStartedAfterEarlierChecksIsKeptWhileItRuns) {
    {
        jxtest::CWaitingProcess ended(kProgram);
        ASSERT_TRUE(ended.Started());
        ended.Release();
    }
    EXPECT_TRUE(CopyFileW(kProgram, u"C:\\work\\copy.exe", FALSE));
    for (const char16_t* file : {u"C:\\work\\a.txt", u"C:\\work\\b.txt"}) {
        WriteBytes(file, "1");
        EXPECT_TRUE(DeleteFileW(file));
    }
    jxtest::CWaitingProcess running(u"C:\\work\\copy.exe");
    ASSERT_TRUE(running.Started());
    WriteBytes(u"C:\\work\\c.txt", "1");
    EXPECT_TRUE(DeleteFileW(u"C:\\work\\c.txt"));
    SetLastError(0);
    EXPECT_FALSE(DeleteFileW(u"C:\\work\\copy.exe"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    running.Release();
    EXPECT_TRUE(DeleteFileW(u"C:\\work\\copy.exe"));
    EXPECT_TRUE(DeleteFileW(kProgram));
}

// The note that a process runs a file is made and closed: the starter keeps no descriptor of it.
TEST_F(FileTest, NotingARunningProgramLeavesNoDescriptorOpen) {
    jxtest::CWaitingProcess running(kProgram);
    ASSERT_TRUE(running.Started());
    const std::string images = jxplat::MachinePath("processes/images");
    std::string open;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code gone;
        const std::string target = std::filesystem::read_symlink(fd.path(), gone).string();
        if (target.rfind(images, 0) == 0)
            open += target + " ";
    }
    EXPECT_EQ(open, "");
    running.Release();
}

// A note that names no process running now (no process number, process 0, or a process that runs
// but started at another time) keeps no file.
TEST_F(FileTest, ANoteOfNoRunningProcessKeepsNoFile) {
    const std::string own = std::to_string(::getpid());
    for (const std::string& note : {std::string("note"), std::string("0-5"), own + "-0"}) {
        SCOPED_TRACE(note);
        WriteBytes(kProgram, "program");
        struct stat status {};
        ASSERT_EQ(::stat(jxplat::WindowsToHostPath(kProgram).c_str(), &status), 0);
        const std::string folder = jxplat::MachinePath("processes/images") + "/" +
                                   std::to_string(static_cast<unsigned long long>(status.st_dev)) + "-" +
                                   std::to_string(static_cast<unsigned long long>(status.st_ino));
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/" + note).put('\n');
        EXPECT_TRUE(DeleteFileW(kProgram)) << GetLastError();
    }
}
