// The recursive delete against a fresh machine root: patterns, options, the restart fall-back,
// refused paths and links that must never be followed.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>
#include <windows.h>

#include "../src/files/deletespread.h"
#include "jxbase/files.h"
#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"

namespace {

class FilesDelete : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CreateDirectoryW(u"C:\\work", nullptr)); }

    static void Write(const std::u16string& path) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
    }
    static void Folder(const std::u16string& path) { ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)); }
    static bool Exists(const std::u16string& path) {
        return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    // A handle that shares nothing: the file can be neither deleted nor renamed while it is open.
    static HANDLE Lock(const std::u16string& path) {
        return CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    static std::vector<std::string> PendingDeletes() {
        std::vector<std::string> out;
        for (const auto& operation : jxplat::ReadPendingFileOperations())
            if (operation.target.empty())
                out.push_back(jxtext::N(operation.source));
        return out;
    }

    jxtest::TempMachineRoot m_root;
};

TEST_F(FilesDelete, RefusesEmptyRelativeAndRootPaths) {
    Write(u"C:\\keep.txt");
    Write(u"C:\\work\\keep.txt");
    for (const char16_t* path :
         {u"", u"work", u"work\\keep.txt", u"C:", u"C:\\", u"C:\\\\", u"\\\\server\\share"}) {
        EXPECT_FALSE(DeleteFileOrDirectory(path, nullptr, JX_DELETE_REMOVE_SELF)) << jxtext::N(path);
        EXPECT_FALSE(DeleteDirectoryContents(path, nullptr, true, JX_DELETE_RECURSE)) << jxtext::N(path);
    }
    EXPECT_FALSE(DeleteFileOrDirectory(nullptr, nullptr, 0));
    EXPECT_TRUE(Exists(u"C:\\keep.txt"));
    EXPECT_TRUE(Exists(u"C:\\work\\keep.txt"));
}

TEST_F(FilesDelete, PatternReachesEverySubFolderAndKeepsTheFolders) {
    Folder(u"C:\\work\\sub");
    Folder(u"C:\\work\\sub\\deep");
    Folder(u"C:\\work\\dir.log"); // a folder whose name matches is visited once, not deleted
    for (const char16_t* file : {u"C:\\work\\a.log", u"C:\\work\\a.txt", u"C:\\work\\sub\\b.log",
                                 u"C:\\work\\sub\\deep\\c.log", u"C:\\work\\dir.log\\d.log"})
        Write(file);
    // A read-only file goes as any other.
    ASSERT_TRUE(SetFileAttributesW(u"C:\\work\\sub\\b.log", FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(DeleteFileOrDirectory(u"C:\\work", u"*.log", JX_DELETE_RECURSE));
    EXPECT_TRUE(Exists(u"C:\\work\\a.txt"));
    for (const char16_t* gone : {u"C:\\work\\a.log", u"C:\\work\\sub\\b.log", u"C:\\work\\sub\\deep\\c.log",
                                 u"C:\\work\\dir.log\\d.log"})
        EXPECT_FALSE(Exists(gone)) << jxtext::N(gone);
    EXPECT_TRUE(Exists(u"C:\\work\\sub\\deep"));
    EXPECT_TRUE(Exists(u"C:\\work\\dir.log"));

    // Without recursion only the folder's own files go.
    Write(u"C:\\work\\sub\\e.txt");
    EXPECT_TRUE(DeleteFileOrDirectory(u"C:\\work", u"*.*", 0));
    EXPECT_FALSE(Exists(u"C:\\work\\a.txt"));
    EXPECT_TRUE(Exists(u"C:\\work\\sub\\e.txt"));

    // Removing the folder itself takes everything.
    EXPECT_TRUE(DeleteFileOrDirectory(u"C:\\work", nullptr, JX_DELETE_REMOVE_SELF));
    EXPECT_FALSE(Exists(u"C:\\work"));
}

// Removing the sub-folders empties them first; a folder's contents alone go without its
// sub-folders unless asked, and a file where a folder with a pattern was meant is kept.
TEST_F(FilesDelete, SubFoldersGoOnlyWhenAskedAndAFileIsNoFolderOfAPattern) {
    Folder(u"C:\\work\\sub");
    Write(u"C:\\work\\top.txt");
    Write(u"C:\\work\\top.log");
    Write(u"C:\\work\\sub\\inner.txt");
    EXPECT_TRUE(DeleteDirectoryContents(u"C:\\work", u"*.txt", true, 0));
    EXPECT_FALSE(Exists(u"C:\\work\\top.txt"));
    EXPECT_TRUE(Exists(u"C:\\work\\top.log"));
    EXPECT_TRUE(Exists(u"C:\\work\\sub\\inner.txt"));

    EXPECT_TRUE(DeleteFileOrDirectory(u"C:\\work", nullptr, JX_DELETE_REMOVE_SUBDIRS));
    EXPECT_FALSE(Exists(u"C:\\work\\sub"));
    EXPECT_FALSE(Exists(u"C:\\work\\top.log"));
    EXPECT_TRUE(Exists(u"C:\\work"));

    Write(u"C:\\work\\file.txt");
    SetLastError(0);
    EXPECT_FALSE(DeleteFileOrDirectory(u"C:\\work\\file.txt", u"*.txt", JX_DELETE_RECURSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
    EXPECT_TRUE(Exists(u"C:\\work\\file.txt"));
    EXPECT_TRUE(DeleteFileOrDirectory(u"C:\\work\\file.txt", nullptr, 0));
    EXPECT_FALSE(Exists(u"C:\\work\\file.txt"));
}

// A pattern that matches nothing in a folder, or in one of its sub-folders, is no failure: there is
// nothing to delete there.
TEST_F(FilesDelete, APatternThatMatchesNothingIsNoFailure) {
    Folder(u"C:\\work\\sub");
    Write(u"C:\\work\\a.txt");
    Write(u"C:\\work\\sub\\b.log");
    EXPECT_TRUE(DeleteFileOrDirectory(u"C:\\work", u"*.tmp", JX_DELETE_RECURSE));
    EXPECT_TRUE(DeleteDirectoryContents(u"C:\\work", u"*.tmp", true, 0));
    EXPECT_TRUE(DeleteFileOrDirectory(u"C:\\work", u"*.log", JX_DELETE_RECURSE)); // only "sub" has one
    EXPECT_FALSE(Exists(u"C:\\work\\sub\\b.log"));
    EXPECT_TRUE(Exists(u"C:\\work\\a.txt"));
}

// The marks are taken off a file on its way out however it is named: a read-only file goes, a file
// the delete reached that stays (held open) is left with none, and a file it did not reach keeps its.
TEST_F(FilesDelete, EveryMarkIsTakenOffAFileOnItsWayOut) {
    struct {
        const char16_t* path;
        const char16_t* pattern;
        DWORD flags;
        bool reachesHeld;
    } rows[] = {
        {u"C:\\work\\sub\\file.bin", nullptr, 0, false},
        {u"C:\\work\\sub", u"file.bin", 0, false},
        {u"C:\\work\\sub", u"*.*", 0, true},
        {u"C:\\work", u"*.bin", JX_DELETE_RECURSE, true},
    };
    for (const auto& row : rows) {
        Folder(u"C:\\work\\sub");
        Write(u"C:\\work\\sub\\file.bin");
        Write(u"C:\\work\\sub\\held.bin");
        ASSERT_TRUE(SetFileAttributesW(u"C:\\work\\sub\\file.bin", FILE_ATTRIBUTE_READONLY));
        ASSERT_TRUE(
            SetFileAttributesW(u"C:\\work\\sub\\held.bin", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
        HANDLE lock = Lock(u"C:\\work\\sub\\held.bin");
        ASSERT_NE(lock, INVALID_HANDLE_VALUE);
        DeleteFileOrDirectory(row.path, row.pattern, row.flags);
        const std::string label = jxtext::N(row.path) + " " + (row.pattern ? jxtext::N(row.pattern) : "");
        EXPECT_FALSE(Exists(u"C:\\work\\sub\\file.bin")) << label;
        EXPECT_EQ(GetFileAttributesW(u"C:\\work\\sub\\held.bin"),
                  row.reachesHeld ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE)
            << label;
        CloseHandle(lock);
        ASSERT_TRUE(DeleteFileOrDirectory(u"C:\\work\\sub", nullptr, JX_DELETE_REMOVE_SELF));
    }
}

TEST_F(FilesDelete, LockedEntriesAreLeftToTheRestartOnlyWhenAllowed) {
    Folder(u"C:\\work\\dir");
    Write(u"C:\\work\\dir\\locked.bin");
    Write(u"C:\\work\\dir\\free.bin");
    HANDLE lock = Lock(u"C:\\work\\dir\\locked.bin");
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);

    bool restart = true;
    EXPECT_FALSE(DeleteFileOrDirectory(u"C:\\work\\dir\\locked.bin", nullptr, 0, &restart));
    EXPECT_FALSE(restart);
    EXPECT_TRUE(PendingDeletes().empty());

    EXPECT_TRUE(DeleteFileOrDirectory(
        u"C:\\work\\dir", nullptr,
        JX_DELETE_REMOVE_SELF | JX_DELETE_FILES_AT_REBOOT | JX_DELETE_FOLDERS_AT_REBOOT, &restart));
    EXPECT_TRUE(restart);
    EXPECT_FALSE(Exists(u"C:\\work\\dir\\free.bin"));
    EXPECT_EQ(PendingDeletes(), (std::vector<std::string>{"C:\\work\\dir\\locked.bin", "C:\\work\\dir"}));
    CloseHandle(lock);
    ASSERT_TRUE(jxplat::CarryOutPendingFileOperations());
    EXPECT_FALSE(Exists(u"C:\\work\\dir"));
}

// The files of one folder go at once; those that stay are judged one by one as before: a read-only
// file goes, locked ones are left to the restart in the order of the search when that is allowed,
// and otherwise make the delete fail while every other file still goes.
TEST_F(FilesDelete, LockedFilesAmongManyAreLeftToTheRestartInTheOrderOfTheSearch) {
    for (const DWORD flags : {DWORD{JX_DELETE_FILES_AT_REBOOT}, DWORD{0}}) {
        SCOPED_TRACE(flags);
        Folder(u"C:\\work\\many");
        Folder(u"C:\\work\\many\\sub");
        Write(u"C:\\work\\many\\sub\\kept.bin");
        Write(u"C:\\work\\many\\other.txt");
        std::vector<std::u16string> names;
        for (int i = 0; i < 30; ++i) {
            names.push_back(u"f" + jxtext::W(std::to_string(i)) + u".bin");
            Write(u"C:\\work\\many\\" + names.back());
        }
        ASSERT_TRUE(SetFileAttributesW(u"C:\\work\\many\\f4.bin", FILE_ATTRIBUTE_READONLY));
        const std::vector<std::u16string> locked = {u"f21.bin", u"f3.bin", u"f12.bin"};
        std::vector<HANDLE> locks;
        for (const std::u16string& name : locked) {
            locks.push_back(Lock(u"C:\\work\\many\\" + name));
            ASSERT_NE(locks.back(), INVALID_HANDLE_VALUE);
        }
        std::vector<std::string> searched;
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileW(u"C:\\work\\many\\*.bin", &found);
        ASSERT_NE(search, INVALID_HANDLE_VALUE);
        do {
            if (std::find(locked.begin(), locked.end(), std::u16string(found.cFileName)) != locked.end())
                searched.push_back("C:\\work\\many\\" + jxtext::N(found.cFileName));
        } while (FindNextFileW(search, &found));
        FindClose(search);

        bool restart = false;
        EXPECT_EQ(DeleteFileOrDirectory(u"C:\\work\\many", u"*.bin", flags, &restart), flags != 0);
        EXPECT_EQ(restart, flags != 0);
        EXPECT_EQ(PendingDeletes(), flags ? searched : std::vector<std::string>{});
        for (const std::u16string& name : names)
            EXPECT_EQ(Exists(u"C:\\work\\many\\" + name),
                      std::find(locked.begin(), locked.end(), name) != locked.end())
                << jxtext::N(name);
        EXPECT_TRUE(Exists(u"C:\\work\\many\\other.txt"));
        EXPECT_TRUE(Exists(u"C:\\work\\many\\sub\\kept.bin"));
        for (HANDLE lock : locks)
            CloseHandle(lock);
        if (flags)
            ASSERT_TRUE(jxplat::CarryOutPendingFileOperations());
        ASSERT_TRUE(DeleteFileOrDirectory(u"C:\\work\\many", nullptr, JX_DELETE_REMOVE_SELF));
    }
}

// With sub-folders walked, a folder's files and sub-folders are handled in the order of the search:
// what is left to the restart comes in the order the walk met it, a file before the folder after it.
TEST_F(FilesDelete, ARecursiveDeleteLeavesLockedFilesToTheRestartInTheOrderOfTheWalk) {
    Folder(u"C:\\work\\tree");
    std::vector<HANDLE> locks;
    for (int i = 0; i < 8; ++i) {
        const std::u16string n = jxtext::W(std::to_string(i));
        Folder(u"C:\\work\\tree\\e" + n + u"d"); // beside each file, in whatever order the search lists
        for (const std::u16string& file :
             {u"C:\\work\\tree\\e" + n + u"f.bin", u"C:\\work\\tree\\e" + n + u"d\\inner.bin"}) {
            Write(file);
            locks.push_back(Lock(file));
            ASSERT_NE(locks.back(), INVALID_HANDLE_VALUE);
        }
    }
    // The walk as the search lists it: each file where it is met, each folder's files there.
    std::vector<std::string> walked;
    const std::function<void(const std::u16string&)> walk = [&](const std::u16string& folder) {
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileW((folder + u"\\*.*").c_str(), &found);
        ASSERT_NE(search, INVALID_HANDLE_VALUE);
        do {
            const std::u16string name = found.cFileName;
            if (name == u"." || name == u"..")
                continue;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                walk(folder + u"\\" + name);
            else
                walked.push_back(jxtext::N(folder + u"\\" + name));
        } while (FindNextFileW(search, &found));
        FindClose(search);
    };
    walk(u"C:\\work\\tree");
    ASSERT_EQ(walked.size(), 16u);

    bool restart = false;
    EXPECT_TRUE(DeleteFileOrDirectory(u"C:\\work\\tree", nullptr,
                                      JX_DELETE_RECURSE | JX_DELETE_FILES_AT_REBOOT, &restart));
    EXPECT_TRUE(restart);
    EXPECT_EQ(PendingDeletes(), walked);
    for (HANDLE lock : locks)
        CloseHandle(lock);
}

// Small folders one after the other, as an uninstallation removes them: each folder's deletes are
// handed over to the helper anew. A locked file in the middle of each folder is left to the restart
// in the order of the folders and of the search, and everything else goes, exactly as when the
// folders are handled one by one.
TEST_F(FilesDelete, ManySmallFoldersInARowEachKeepTheirLockedFileForTheRestart) {
    for (const DWORD flags : {DWORD{JX_DELETE_FILES_AT_REBOOT}, DWORD{0}}) {
        SCOPED_TRACE(flags);
        std::vector<HANDLE> locks;
        std::vector<std::string> lockedPaths;
        for (int f = 0; f < 40; ++f) {
            const std::u16string folder = u"C:\\work\\d" + jxtext::W(std::to_string(f));
            Folder(folder);
            for (int i = 0; i < 2 + f % 4; ++i)
                Write(folder + u"\\f" + jxtext::W(std::to_string(i)) + u".bin");
            locks.push_back(Lock(folder + u"\\f1.bin"));
            ASSERT_NE(locks.back(), INVALID_HANDLE_VALUE);
            lockedPaths.push_back(jxtext::N(folder) + "\\f1.bin");
        }
        for (int f = 0; f < 40; ++f) {
            const std::u16string folder = u"C:\\work\\d" + jxtext::W(std::to_string(f));
            bool restart = false;
            EXPECT_EQ(DeleteFileOrDirectory(folder.c_str(), u"*.*", flags, &restart), flags != 0) << f;
            EXPECT_EQ(restart, flags != 0) << f;
            for (int i = 0; i < 2 + f % 4; ++i)
                EXPECT_EQ(Exists(folder + u"\\f" + jxtext::W(std::to_string(i)) + u".bin"), i == 1)
                    << f << " " << i;
        }
        EXPECT_EQ(PendingDeletes(), flags ? lockedPaths : std::vector<std::string>{});
        for (HANDLE lock : locks)
            CloseHandle(lock);
        if (flags)
            ASSERT_TRUE(jxplat::CarryOutPendingFileOperations());
        for (int f = 0; f < 40; ++f)
            ASSERT_TRUE(DeleteFileOrDirectory((u"C:\\work\\d" + jxtext::W(std::to_string(f))).c_str(),
                                              nullptr, JX_DELETE_REMOVE_SELF));
    }
}

// The spread itself: every attempt runs once, also when one in the middle throws; the exception
// reaches the caller only after all have ended, and the spreads after it run as before.
TEST(DeleteSpread, EveryAttemptRunsOnceAndAThrownOneArrivesAfterAll) {
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const size_t count = 2 + round % 7;
        std::vector<std::atomic<int>> runs(count);
        const size_t failing = round % 3 == 0 ? count / 2 : count; // every third spread throws
        const auto attempt = [&](size_t i) {
            runs[i].fetch_add(1);
            if (i == failing)
                throw std::runtime_error("attempt failed");
        };
        if (failing < count)
            EXPECT_THROW(jxbase_files::SpreadAttempts(count, attempt), std::runtime_error);
        else
            EXPECT_NO_THROW(jxbase_files::SpreadAttempts(count, attempt));
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ(runs[i].load(), 1) << i;
    }
}

// A process forked from one whose deletes were spread has no helper thread: its own deletes of many
// files end, each done once.
TEST_F(FilesDelete, AForkedProcessDeletesManyFilesWithoutTheHelperOfItsParent) {
    const auto many = [](const std::u16string& folder) {
        Folder(folder);
        for (int i = 0; i < 12; ++i)
            Write(folder + u"\\f" + jxtext::W(std::to_string(i)) + u".bin");
    };
    many(u"C:\\work\\parent");
    ASSERT_TRUE(DeleteFileOrDirectory(u"C:\\work\\parent", u"*.bin", 0));
    many(u"C:\\work\\child");
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            ::alarm(60); // a child that waits for a helper it does not have ends here, failing the test
            const bool deleted = DeleteFileOrDirectory(u"C:\\work\\child", u"*.bin", 0);
            std::_Exit(deleted && !Exists(u"C:\\work\\child\\f0.bin") && !Exists(u"C:\\work\\child\\f11.bin")
                           ? 0
                           : 1);
        },
        testing::ExitedWithCode(0), "");
}

// What is not there is gone: a missing file or folder (a removal that ran before) is no reason for a
// restart and leaves nothing pending.
TEST_F(FilesDelete, AMissingFileOrFolderIsGoneWithoutARestart) {
    for (const WCHAR* missing : {u"C:\\work\\missing.bin", u"C:\\work\\gone\\notes.txt"}) {
        bool restart = true;
        EXPECT_TRUE(DeleteFileOrDirectory(missing, nullptr, JX_DELETE_FILES_AT_REBOOT, &restart))
            << jxtext::N(missing);
        EXPECT_FALSE(restart) << jxtext::N(missing);
    }
    bool restart = true;
    EXPECT_TRUE(DeleteFileOrDirectory(u"C:\\work\\gone", u"notes.txt", JX_DELETE_FILES_AT_REBOOT, &restart));
    EXPECT_FALSE(restart);
    EXPECT_TRUE(PendingDeletes().empty());
}

TEST_F(FilesDelete, AFailedSchedulingAtRestartIsAFailure) {
    Write(u"C:\\work\\locked.bin");
    HANDLE lock = Lock(u"C:\\work\\locked.bin");
    jxplat::MachineDescription standard;
    standard.user.elevated = false; // only an elevated administrator may schedule
    m_root.Describe(standard);
    bool restart = true;
    EXPECT_FALSE(
        DeleteFileOrDirectory(u"C:\\work\\locked.bin", nullptr, JX_DELETE_FILES_AT_REBOOT, &restart));
    EXPECT_FALSE(restart);
    EXPECT_FALSE(DeleteFileOrDirectory(
        u"C:\\work", nullptr, JX_DELETE_REMOVE_SELF | JX_DELETE_FILES_AT_REBOOT | JX_DELETE_FOLDERS_AT_REBOOT,
        &restart));
    CloseHandle(lock);
}

// Attributes the caller has just asked for are taken as the path's own: the delete does what they
// say without asking again (here they differ from the disk, to tell them apart).
TEST_F(FilesDelete, AttributesTheCallerKnowsDecideWithoutAnotherLook) {
    const struct {
        DWORD known;
        bool result;
        bool filesGone;
    } cases[] = {
        {FILE_ATTRIBUTE_DIRECTORY, true, true},
        {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, true, false}, // a link: never entered
        {FILE_ATTRIBUTE_ARCHIVE, false, false},  // a file where a folder of a pattern was meant
        {INVALID_FILE_ATTRIBUTES, false, false}, // not there: no folder to walk
    };
    for (const auto& c : cases) {
        Folder(u"C:\\work\\tree");
        Write(u"C:\\work\\tree\\a.txt");
        EXPECT_EQ(DeleteFileOrDirectory(u"C:\\work\\tree", u"*.*", 0, nullptr, &c.known), c.result)
            << c.known;
        EXPECT_EQ(!Exists(u"C:\\work\\tree\\a.txt"), c.filesGone) << c.known;
        ASSERT_TRUE(DeleteFileOrDirectory(u"C:\\work\\tree", nullptr, JX_DELETE_REMOVE_SELF));
    }
}

TEST_F(FilesDelete, LinksAreDeletedThemselvesNeverFollowed) {
    Folder(u"C:\\outside");
    Write(u"C:\\outside\\precious.txt");
    ASSERT_TRUE(SetFileAttributesW(u"C:\\outside\\precious.txt", FILE_ATTRIBUTE_READONLY));
    Folder(u"C:\\work\\tree");
    const std::string host = jxplat::WindowsToHostPath(u"C:\\");
    std::filesystem::create_directory_symlink(host + "/outside", host + "/work/tree/folderlink");
    std::filesystem::create_symlink(host + "/outside/precious.txt", host + "/work/tree/filelink.txt");

    // The link named as the path: its target's contents are not the caller's to delete.
    EXPECT_TRUE(DeleteFileOrDirectory(u"C:\\work\\tree\\folderlink", nullptr, JX_DELETE_RECURSE));
    EXPECT_TRUE(Exists(u"C:\\outside\\precious.txt"));
    // A file link named as the path goes itself; its target keeps its marks.
    std::filesystem::create_symlink(host + "/outside/precious.txt", host + "/work/tree/named.txt");
    EXPECT_TRUE(DeleteFileOrDirectory(u"C:\\work\\tree\\named.txt", nullptr, 0));
    EXPECT_FALSE(std::filesystem::is_symlink(host + "/work/tree/named.txt"));
    EXPECT_NE(GetFileAttributesW(u"C:\\outside\\precious.txt") & FILE_ATTRIBUTE_READONLY, 0u);

    EXPECT_TRUE(DeleteFileOrDirectory(u"C:\\work\\tree", nullptr, JX_DELETE_REMOVE_SELF));
    EXPECT_FALSE(Exists(u"C:\\work\\tree"));
    EXPECT_TRUE(Exists(u"C:\\outside\\precious.txt"));
    // The link's attributes are its target's: they are not the delete's to change.
    EXPECT_NE(GetFileAttributesW(u"C:\\outside\\precious.txt") & FILE_ATTRIBUTE_READONLY, 0u);
}

} // namespace
