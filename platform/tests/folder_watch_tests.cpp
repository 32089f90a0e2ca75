// The cost of the folder-name lookups grows with the folders a run uses, not with its files: each
// folder on the way to a folder looked up is watched once while nothing on that way changes.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "core/dircache.h"
#include "core/paths.h"
#include "jxplat/hostfiles.h"
#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"

namespace {

BOOL MadeFile(const std::u16string& path) {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return FALSE;
    CloseHandle(handle);
    return TRUE;
}

// Looks the path up as a status query and as an open: each answers `error` (ERROR_SUCCESS: found).
void ExpectLookupsAnswer(const std::u16string& path, DWORD error, const std::string& what) {
    SetLastError(0);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    EXPECT_EQ(attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_SUCCESS, error) << what;
    SetLastError(0);
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS, error) << what;
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
}

// Whether a change-notification watch of this process is on the host folder of that identity: the
// watches are listed in the information of each notification descriptor.
bool IsWatched(const struct stat& folder) {
    std::ostringstream wanted;
    wanted << " ino:" << std::hex << folder.st_ino << " ";
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(fd.path(), error).string() != "anon_inode:inotify")
            continue;
        std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
        for (std::string line; std::getline(info, line);)
            if (line.rfind("inotify wd:", 0) == 0 && line.find(wanted.str()) != std::string::npos)
                return true;
    }
    return false;
}

} // namespace

// A deep tree, as a product's folders are: every folder holds files and folders, each file is
// looked up several times (made, then checked), and every folder's lookups vouch for it. Watching
// each ancestor again for each folder would cost about depth times the folders.
TEST(FolderWatches, EachFolderOnTheWayIsWatchedOncePerRun) {
    jxtest::TempMachineRoot root;
    const struct {
        const char* shape;
        int depth;
        int filesPerFolder;
    } cases[] = {{"a chain of folders", 40, 3}, {"a chain with many files each", 12, 40}};
    for (const auto& c : cases) {
        std::u16string folder = u"C:\\" + jxtext::Utf8ToUtf16(c.shape);
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << c.shape;
        const unsigned long before = jxplat::FolderWatchesAdded();
        for (int level = 0; level < c.depth; ++level) {
            folder += u"\\level" + jxtext::Utf8ToUtf16(std::to_string(level));
            ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << c.shape << " " << level;
            for (int file = 0; file < c.filesPerFolder; ++file) {
                const std::u16string path = folder + u"\\file" + jxtext::Utf8ToUtf16(std::to_string(file));
                ASSERT_TRUE(MadeFile(path)) << c.shape << " " << level;
                EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << c.shape;
            }
        }
        // Its own watch for its names, one for its place on the way to the folders below it; and
        // once a run, the way from "/" to the machine root, one watch a folder.
        const unsigned long rootWay = std::count(root.Path().begin(), root.Path().end(), '/');
        EXPECT_LE(jxplat::FolderWatchesAdded() - before, 2ul * c.depth + 2 + rootWay) << c.shape;
    }
}

// The guard's check of the machine root costs no status call once the root's way from "/" is
// watched; a folder above the root renamed withdraws that, and the root is checked by its status
// again until its way is watched anew.
TEST(FolderWatches, TheRootIsCheckedByItsWatchedWayNotByAStatusPerChange) {
    jxtest::TempMachineRoot root;
    ASSERT_TRUE(CreateDirectoryW(u"C:\\files", nullptr));
    ASSERT_TRUE(MadeFile(u"C:\\files\\first")); // the root's way watched from here on
    const unsigned long before = jxplat::MachineRootStatusCalls();
    for (int file = 0; file < 20; ++file)
        ASSERT_TRUE(MadeFile(u"C:\\files\\file" + jxtext::Utf8ToUtf16(std::to_string(file))));
    EXPECT_EQ(jxplat::MachineRootStatusCalls(), before);
    // The root's folder renamed and back: an event of its way, which is watched and checked again.
    const unsigned long watches = jxplat::FolderWatchesAdded();
    const std::string away = root.Path() + "-away";
    ASSERT_EQ(::rename(root.Path().c_str(), away.c_str()), 0);
    ASSERT_EQ(::rename(away.c_str(), root.Path().c_str()), 0);
    ASSERT_TRUE(MadeFile(u"C:\\files\\after"));
    EXPECT_GT(jxplat::FolderWatchesAdded(), watches);
    ASSERT_TRUE(MadeFile(u"C:\\files\\after2"));
    EXPECT_EQ(jxplat::MachineRootStatusCalls(), before);
}

// A path below a name that a known folder does not hold is missing without asking the host, and is
// told as Windows tells it: the folder on its way is missing, not the file. A folder that another
// program makes there later is seen.
TEST(FolderWatches, APathBelowANameAKnownFolderLacksIsMissingItsFolder) {
    jxtest::TempMachineRoot root;
    ASSERT_TRUE(CreateDirectoryW(u"C:\\made", nullptr));
    for (const char16_t* file : {u"C:\\made\\a.txt", u"C:\\made\\b.txt", u"C:\\made\\c.txt"})
        ASSERT_TRUE(MadeFile(file));
    const std::string made = jxplat::WindowsToHostPath(u"C:\\made");
    std::filesystem::create_directories(made + "/Later/deeper");
    std::ofstream(made + "/Later/x.txt") << "x";
    const struct {
        std::u16string path;
        DWORD error; // ERROR_SUCCESS: the file is there
    } cases[] = {
        // First: the folder made by another program is known from its notification alone.
        {u"C:\\made\\later\\X.txt", ERROR_SUCCESS},
        {u"C:\\made\\LATER\\deeper\\none.txt", ERROR_FILE_NOT_FOUND},
        {u"C:\\made\\later\\missing\\none.txt", ERROR_PATH_NOT_FOUND},
        {u"C:\\made\\missing\\file.txt", ERROR_PATH_NOT_FOUND},
        {u"C:\\made\\missing\\deeper\\file.txt", ERROR_PATH_NOT_FOUND},
        {u"C:\\made\\nofile.txt", ERROR_FILE_NOT_FOUND},
        {u"C:\\made\\A.TXT", ERROR_SUCCESS},
        // A name longer than the host allows is that error, not a missing folder.
        {u"C:\\made\\" + std::u16string(300, u'n') + u"\\file.txt", ERROR_FILENAME_EXCED_RANGE},
    };
    for (int pass = 0; pass < 2; ++pass) // the second time from what the first one remembered
        for (const auto& c : cases)
            ExpectLookupsAnswer(c.path, c.error,
                                jxtext::Utf16ToUtf8(c.path) + " pass " + std::to_string(pass));
    // The known folder answers for what lies below a name it lacks, and only for that: a name as long
    // as the host allows is one it can lack, a longer one is no name of the host's.
    const size_t rootSize = jxplat::MachineRoot().size();
    const struct {
        std::string below;
        bool missing;
    } known[] = {
        {"/missing/deeper/file.txt", true},
        {"/Later/deeper/none.txt", false},
        {"/" + std::string(NAME_MAX, 'n') + "/file.txt", true},
        {"/" + std::string(NAME_MAX + 1, 'n') + "/file.txt", false},
    };
    for (const auto& k : known)
        EXPECT_EQ(jxplat::IsMissingBelowVouchedFolder(made + k.below, rootSize), k.missing) << k.below.size();
    // Every known folder on the way replaced by another program, the drive itself too: what was
    // known to be missing is asked about again.
    const std::string drive = jxplat::WindowsToHostPath(u"C:\\");
    std::filesystem::rename(drive, root.Path() + "/old_c");
    std::filesystem::create_directories(drive + "/made/missing");
    std::ofstream(drive + "/made/missing/file.txt") << "x";
    SetLastError(0);
    EXPECT_NE(GetFileAttributesW(u"C:\\made\\missing\\file.txt"), INVALID_FILE_ATTRIBUTES) << GetLastError();
}

// The remembered names answer only for paths that the host itself could look up: a path as long as
// the host allows is found or missing from the watched folder's names; one byte longer is the
// host's error, even in a folder whose names are known.
TEST(FolderWatches, APathOneByteLongerThanTheHostAllowsIsThatErrorInAWatchedFolder) {
    jxtest::TempMachineRoot root;
    std::u16string folder = u"C:\\long";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    // Folders of long names until one more name brings the host path to its limit.
    const size_t limit = PATH_MAX - 1; // the longest host path, without its terminating zero
    while (limit - jxplat::WindowsToHostPath(folder).size() - 1 > NAME_MAX - 1) {
        const size_t room = limit - jxplat::WindowsToHostPath(folder).size() - 1;
        folder += u"\\" + std::u16string(std::min<size_t>(200, room - 100), u'd');
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
    }
    const size_t longest = limit - jxplat::WindowsToHostPath(folder).size() - 1; // name bytes
    const std::u16string present = folder + u"\\" + std::u16string(longest, u'p');
    ASSERT_TRUE(MadeFile(present)) << GetLastError();
    ASSERT_EQ(jxplat::WindowsToHostPath(present).size(), limit);
    const struct {
        const char* what;
        std::u16string path;
        DWORD error; // ERROR_SUCCESS: the file is there
    } cases[] = {
        {"a file as long as the host allows", present, ERROR_SUCCESS},
        {"the same, spelt in capitals", folder + u"\\" + std::u16string(longest, u'P'), ERROR_SUCCESS},
        {"a missing name as long as the host allows", folder + u"\\" + std::u16string(longest, u'm'),
         ERROR_FILE_NOT_FOUND},
        {"a missing name one byte longer", folder + u"\\" + std::u16string(longest + 1, u'm'),
         ERROR_FILENAME_EXCED_RANGE},
    };
    for (int pass = 0; pass < 2; ++pass) // the second time from what the first one remembered
        for (const auto& c : cases)
            ExpectLookupsAnswer(c.path, c.error, c.what + std::string(" pass ") + std::to_string(pass));
}

// A folder whose names are no longer remembered (another program gave it two names that differ
// only in case) still lies on the way to the folders below it: their watched way stays, and their
// lookups cost no watch again.
TEST(FolderWatches, AFolderNoLongerRememberedKeepsTheWayOfTheFoldersBelowIt) {
    jxtest::TempMachineRoot root;
    ASSERT_TRUE(CreateDirectoryW(u"C:\\made", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\made\\sub", nullptr));
    ASSERT_TRUE(MadeFile(u"C:\\made\\a.txt"));
    ASSERT_TRUE(MadeFile(u"C:\\made\\sub\\first"));
    ASSERT_NE(GetFileAttributesW(u"C:\\made\\sub\\first"), INVALID_FILE_ATTRIBUTES);
    std::ofstream(jxplat::WindowsToHostPath(u"C:\\made") + "/A.TXT") << "twin";
    // The change is seen here: the folder's names are forgotten.
    ASSERT_NE(GetFileAttributesW(u"C:\\made\\sub\\first"), INVALID_FILE_ATTRIBUTES);
    const unsigned long before = jxplat::FolderWatchesAdded();
    for (int file = 0; file < 5; ++file) {
        const std::u16string path = u"C:\\made\\sub\\file" + jxtext::Utf8ToUtf16(std::to_string(file));
        ASSERT_TRUE(MadeFile(path));
        EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_NE(GetFileAttributesW(u"C:\\made\\sub\\first"), INVALID_FILE_ATTRIBUTES);
    }
    EXPECT_EQ(jxplat::FolderWatchesAdded(), before);
}

// A folder made below a vouched one needs one watch of its own: the folder above already watches
// its names, and the host would only answer that watch again for its place on the way.
TEST(FolderWatches, AFolderMadeBelowAVouchedOneCostsOneWatch) {
    jxtest::TempMachineRoot root;
    std::u16string folder = u"C:\\made";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(MadeFile(folder + u"\\first"));
    ASSERT_TRUE(MadeFile(folder + u"\\second")); // vouched for from here on
    for (int level = 0; level < 8; ++level) {
        folder += u"\\level" + jxtext::Utf8ToUtf16(std::to_string(level));
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << level;
        const unsigned long before = jxplat::FolderWatchesAdded();
        for (int file = 0; file < 3; ++file)
            ASSERT_TRUE(MadeFile(folder + u"\\file" + jxtext::Utf8ToUtf16(std::to_string(file)))) << level;
        EXPECT_EQ(jxplat::FolderWatchesAdded() - before, 1ul) << "level " << level;
        EXPECT_TRUE(jxplat::IsVouchedFolder(jxplat::WindowsToHostPath(folder))) << "level " << level;
    }
}

// Folders made one below the other, each vouched for through the one above (as a product's tree is
// made): a folder high on their way moved away by another program, and another put at its path,
// withdraws every one of them, also when a folder between them is no longer remembered (another
// program gave it two names that differ only in case). What is at their paths now is seen.
TEST(FolderWatches, FoldersMadeOneBelowTheOtherAreWithdrawnByAChangeHighOnTheirWay) {
    namespace fs = std::filesystem;
    for (const bool middleForgotten : {false, true}) {
        SCOPED_TRACE(middleForgotten ? "a folder between them forgotten" : "all remembered");
        jxtest::TempMachineRoot root;
        ASSERT_TRUE(CreateDirectoryW(u"C:\\made", nullptr));
        ASSERT_TRUE(MadeFile(u"C:\\made\\first"));
        ASSERT_TRUE(MadeFile(u"C:\\made\\second")); // vouched for from here on
        std::u16string folder = u"C:\\made";
        std::vector<std::string> levels;
        for (int level = 0; level < 4; ++level) {
            folder += u"\\level" + jxtext::Utf8ToUtf16(std::to_string(level));
            ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << level;
            ASSERT_TRUE(MadeFile(folder + u"\\old.txt")) << level;
            levels.push_back(jxplat::WindowsToHostPath(folder));
        }
        ASSERT_TRUE(jxplat::IsVouchedFolder(levels.back()));
        if (middleForgotten) {
            std::ofstream(levels[1] + "/OLD.TXT") << "twin";
            ExpectLookupsAnswer(folder + u"\\old.txt", ERROR_SUCCESS, "before the move");
        }
        ASSERT_EQ(::rename(levels[0].c_str(), (levels[0] + "-away").c_str()), 0);
        fs::create_directories(levels.back());
        std::ofstream(levels.back() + "/new.txt") << "x";
        ExpectLookupsAnswer(folder + u"\\new.txt", ERROR_SUCCESS, "the new folder's file");
        ExpectLookupsAnswer(folder + u"\\old.txt", ERROR_FILE_NOT_FOUND, "the old folder's file");
        ExpectLookupsAnswer(u"C:\\made\\level0\\old.txt", ERROR_FILE_NOT_FOUND, "the old top's file");
    }
}

// A tree that is already there when the run begins (as an installed product is for its removal):
// the folders on the way to its deepest folders are watched once for all of them, not once for
// each; a folder on that way replaced by another is watched anew, and what is below the new one
// is told as it is.
TEST(FolderWatches, TheFoldersOfAnExistingTreeShareTheWatchesOfTheirWay) {
    namespace fs = std::filesystem;
    jxtest::TempMachineRoot root;
    const std::string tree = jxplat::WindowsToHostPath(u"C:\\tree");
    const auto leaf = [](int n) { return u"C:\\tree\\a\\b\\leaf" + jxtext::Utf8ToUtf16(std::to_string(n)); };
    for (int n = 0; n < 6; ++n) {
        fs::create_directories(tree + "/a/b/leaf" + std::to_string(n));
        std::ofstream(tree + "/a/b/leaf" + std::to_string(n) + "/file.txt") << "x";
    }
    // Asked twice about a name it lacks, a folder is vouched for: its own watch, then the way above.
    const auto vouch = [&](int n) {
        for (int pass = 0; pass < 2; ++pass) {
            SetLastError(0);
            EXPECT_EQ(GetFileAttributesW((leaf(n) + u"\\absent.txt").c_str()), INVALID_FILE_ATTRIBUTES) << n;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << n;
        }
        EXPECT_TRUE(jxplat::IsVouchedFolder(jxplat::WindowsToHostPath(leaf(n)))) << n;
    };
    vouch(0);
    for (int n = 1; n < 6; ++n) {
        const unsigned long before = jxplat::FolderWatchesAdded();
        vouch(n);
        EXPECT_EQ(jxplat::FolderWatchesAdded() - before, 1ul) << "leaf " << n;
    }

    // "a" replaced by another folder with a leaf of the same name: its way is not the old one's.
    ASSERT_EQ(::rename((tree + "/a").c_str(), (tree + "/a-away").c_str()), 0);
    fs::create_directories(tree + "/a/b/leaf9");
    std::ofstream(tree + "/a/b/leaf9/file.txt") << "x";
    const unsigned long before = jxplat::FolderWatchesAdded();
    vouch(9);
    EXPECT_GT(jxplat::FolderWatchesAdded() - before, 1ul);
    // The new "b" replaced in turn: the leaf below it is the new one, without the file.
    ASSERT_EQ(::rename((tree + "/a/b").c_str(), (tree + "/a/b-away").c_str()), 0);
    fs::create_directories(tree + "/a/b/leaf9");
    ExpectLookupsAnswer(leaf(9) + u"\\file.txt", ERROR_FILE_NOT_FOUND, "the file of the replaced leaf");
    ExpectLookupsAnswer(leaf(1) + u"\\file.txt", ERROR_PATH_NOT_FOUND, "a leaf of the first a");
}

// A removed folder's watch goes with it: forgetting the folder asks the host for nothing more.
TEST(FolderWatches, ARemovedFolderIsForgottenWithoutRemovingItsWatch) {
    jxtest::TempMachineRoot root;
    ASSERT_TRUE(CreateDirectoryW(u"C:\\made", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\made\\gone", nullptr));
    ASSERT_TRUE(MadeFile(u"C:\\made\\gone\\first"));
    ASSERT_NE(GetFileAttributesW(u"C:\\made\\gone\\first"), INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(DeleteFileW(u"C:\\made\\gone\\first"));
    ASSERT_TRUE(RemoveDirectoryW(u"C:\\made\\gone"));
    ExpectLookupsAnswer(u"C:\\made\\gone\\first", ERROR_PATH_NOT_FOUND, "below the removed folder");
    // Made again under the same name: a new folder, seen as it is.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\made\\gone", nullptr));
    ASSERT_TRUE(MadeFile(u"C:\\made\\gone\\second"));
    ExpectLookupsAnswer(u"C:\\made\\gone\\second", ERROR_SUCCESS, "in the folder made again");
    ExpectLookupsAnswer(u"C:\\made\\gone\\first", ERROR_FILE_NOT_FOUND, "the old file");
}

// A folder that another program moves away is forgotten and no longer watched: its watch would
// otherwise stay with it wherever it went, one more for each folder a run sees moved.
TEST(FolderWatches, AFolderMovedAwayIsNoLongerWatched) {
    jxtest::TempMachineRoot root;
    ASSERT_TRUE(CreateDirectoryW(u"C:\\moves", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\moves\\gone", nullptr));
    ASSERT_TRUE(MadeFile(u"C:\\moves\\gone\\file"));
    ExpectLookupsAnswer(u"C:\\moves\\gone\\file", ERROR_SUCCESS, "before the move");
    const std::string gone = jxplat::WindowsToHostPath(u"C:\\moves\\gone");
    struct stat folder {};
    ASSERT_EQ(::stat(gone.c_str(), &folder), 0);
    ASSERT_TRUE(IsWatched(folder));
    const std::string away = jxplat::WindowsToHostPath(u"C:\\") + "/away";
    ASSERT_EQ(::rename(gone.c_str(), away.c_str()), 0);
    ExpectLookupsAnswer(u"C:\\moves\\gone\\file", ERROR_PATH_NOT_FOUND, "after the move");
    EXPECT_FALSE(IsWatched(folder));
}

// A folder whose entries a change checks (a file deleted in a tree the run never looked into, as an
// uninstallation's first file of each folder) is vouched for by that first check: its later checks
// need no walk of its path, and a change on its way withdraws that as for any vouched folder.
TEST(FolderWatches, AFolderIsVouchedForAtTheFirstCheckOfAChangeInIt) {
    jxtest::TempMachineRoot root;
    const std::string deep = jxplat::WindowsToHostPath(u"C:\\tree") + "/a/b";
    std::filesystem::create_directories(deep);
    for (const char* name : {"/f1.txt", "/f2.txt"})
        std::ofstream(deep + name) << "x";
    EXPECT_FALSE(jxplat::IsVouchedFolder(deep));
    ASSERT_TRUE(DeleteFileW(u"C:\\tree\\a\\b\\f1.txt"));
    EXPECT_TRUE(jxplat::IsVouchedFolder(deep));
    const std::string away = jxplat::WindowsToHostPath(u"C:\\tree") + "/moved";
    ASSERT_EQ(::rename((jxplat::WindowsToHostPath(u"C:\\tree") + "/a").c_str(), away.c_str()), 0);
    EXPECT_FALSE(jxplat::IsVouchedFolder(deep));
    EXPECT_EQ(GetFileAttributesW(u"C:\\tree\\a\\b\\f2.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW(u"C:\\tree\\moved\\b\\f2.txt"), INVALID_FILE_ATTRIBUTES);
}

// The folder that a vouched folder's way is watched from moved away, and another put at its path
// by another program: the folders below it are no longer vouched for, so that their old names do
// not answer for the new folders at the same paths; asked about again, the new ones are.
TEST(FolderWatches, TheTopOfAVouchedWayMovedAwayWithdrawsTheFoldersBelowIt) {
    namespace fs = std::filesystem;
    jxtest::TempMachineRoot root;
    const std::string top = root.Path() + "/top";
    const std::string deep = top + "/a/b";
    fs::create_directories(deep);
    std::ofstream(deep + "/old.txt") << "x";
    ASSERT_TRUE(jxplat::IsVouchedFolder(deep, top.size()));
    std::optional<std::string> own;
    ASSERT_TRUE(jxplat::FindNameInVouchedFolder(deep, "OLD.TXT", own));
    EXPECT_EQ(own, "old.txt");

    ASSERT_EQ(::rename(top.c_str(), (top + "-away").c_str()), 0);
    fs::create_directories(deep);
    std::ofstream(deep + "/new.txt") << "x";
    EXPECT_FALSE(jxplat::IsVouchedFolder(deep));
    EXPECT_FALSE(jxplat::FindNameInVouchedFolder(deep, "NEW.TXT", own));

    ASSERT_TRUE(jxplat::IsVouchedFolder(deep, top.size()));
    ASSERT_TRUE(jxplat::FindNameInVouchedFolder(deep, "NEW.TXT", own));
    EXPECT_EQ(own, "new.txt");
    ASSERT_TRUE(jxplat::FindNameInVouchedFolder(deep, "old.txt", own));
    EXPECT_EQ(own, std::nullopt);
}

// A folder that a search read before the folder above it was vouched for (as the update reads the
// folders of the installed tree before it writes into them) is vouched for at its first lookup by
// one status of the folder, none of the name; what the host changes there after that is seen: a
// file it adds, found in any case, and the folder replaced by another.
TEST(FolderWatches, ASearchedFolderIsVouchedForWithoutAStatusOfTheNameLookedUp) {
    namespace fs = std::filesystem;
    jxtest::TempMachineRoot root;
    const std::string app = jxplat::WindowsToHostPath(u"C:\\app");
    fs::create_directories(app + "/Sub");
    std::ofstream(app + "/Sub/old.txt") << "x";
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(u"C:\\app\\Sub\\*", &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    FindClose(search);
    for (int pass = 0; pass < 2; ++pass)
        ASSERT_EQ(GetFileAttributesW(u"C:\\app\\absent"), INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(jxplat::IsVouchedFolder(app));

    const unsigned long lookups = jxplat::MappingEntryLookups();
    const unsigned long watches = jxplat::FolderWatchesAdded();
    ExpectLookupsAnswer(u"C:\\app\\Sub\\new.txt", ERROR_FILE_NOT_FOUND, "before the host adds it");
    ExpectLookupsAnswer(u"C:\\app\\Sub\\OLD.TXT", ERROR_SUCCESS, "the file the search saw");
    EXPECT_EQ(jxplat::MappingEntryLookups(), lookups + 2) << "only the two files found are asked about";
    EXPECT_EQ(jxplat::FolderWatchesAdded(), watches);
    EXPECT_TRUE(jxplat::IsVouchedFolder(app + "/Sub"));

    std::ofstream(app + "/Sub/New.TXT") << "x";
    ExpectLookupsAnswer(u"C:\\app\\Sub\\new.txt", ERROR_SUCCESS, "after the host added it");
    ASSERT_EQ(::rename((app + "/Sub").c_str(), (app + "/Sub-away").c_str()), 0);
    fs::create_directories(app + "/Sub");
    std::ofstream(app + "/Sub/other.txt") << "x";
    ExpectLookupsAnswer(u"C:\\app\\Sub\\new.txt", ERROR_FILE_NOT_FOUND, "in the folder put in its place");
    ExpectLookupsAnswer(u"C:\\app\\Sub\\OTHER.txt", ERROR_SUCCESS, "in the folder put in its place");
}

// The first lookup in a folder just made below a vouched one (the first file of each folder an
// installation makes) reads and vouches for it at once; a file that the host put there before,
// or after, is found in any case, and a link put in the folder's place is looked through, never
// vouched for.
TEST(FolderWatches, AFolderJustMadeIsReadAtItsFirstLookupAndSeesTheHostsChanges) {
    namespace fs = std::filesystem;
    jxtest::TempMachineRoot root;
    ASSERT_TRUE(CreateDirectoryW(u"C:\\made", nullptr));
    ASSERT_TRUE(MadeFile(u"C:\\made\\first"));
    ASSERT_TRUE(MadeFile(u"C:\\made\\second")); // vouched for from here on
    const std::string made = jxplat::WindowsToHostPath(u"C:\\made");
    ASSERT_TRUE(CreateDirectoryW(u"C:\\made\\New", nullptr));
    std::ofstream(made + "/New/Early.txt") << "x";
    const unsigned long watches = jxplat::FolderWatchesAdded();
    ASSERT_TRUE(MadeFile(u"C:\\made\\New\\file"));
    EXPECT_EQ(jxplat::FolderWatchesAdded(), watches + 1);
    EXPECT_TRUE(jxplat::IsVouchedFolder(made + "/New"));
    ExpectLookupsAnswer(u"C:\\made\\New\\EARLY.TXT", ERROR_SUCCESS, "put there before the first lookup");
    std::ofstream(made + "/New/Late.txt") << "x";
    ExpectLookupsAnswer(u"C:\\made\\New\\late.TXT", ERROR_SUCCESS, "put there after it");

    fs::create_directories(made + "/elsewhere");
    std::ofstream(made + "/elsewhere/Inside.txt") << "x";
    ASSERT_TRUE(CreateDirectoryW(u"C:\\made\\Linked", nullptr));
    ASSERT_EQ(::rmdir((made + "/Linked").c_str()), 0);
    ASSERT_EQ(::symlink((made + "/elsewhere").c_str(), (made + "/Linked").c_str()), 0);
    ExpectLookupsAnswer(u"C:\\made\\Linked\\inside.txt", ERROR_SUCCESS, "through the link");
    ExpectLookupsAnswer(u"C:\\made\\Linked\\absent.txt", ERROR_FILE_NOT_FOUND, "through the link");
    EXPECT_FALSE(jxplat::IsVouchedFolder(made + "/Linked"));
}

// A folder that a search read, below folders that no lookup has vouched for (as the walk of an
// update over the installed tree leaves them), is vouched for at the first lookup in it without a
// status of the name looked up; the host's changes are seen, made after that lookup or before it
// (the folder replaced since the search, or a link put in its place).
TEST(FolderWatches, AFolderASearchReadIsVouchedForAtItsFirstLookupAndSeesTheHostsChanges) {
    namespace fs = std::filesystem;
    jxtest::TempMachineRoot root;
    const std::string mid = jxplat::WindowsToHostPath(u"C:\\tree") + "/Mid";
    for (const char* name : {"A", "B", "C"}) {
        fs::create_directories(mid + "/" + name);
        std::ofstream(mid + "/" + name + "/old.txt") << "x";
    }
    fs::create_directories(mid + "/../elsewhere");
    std::ofstream(mid + "/../elsewhere/Inside.txt") << "x";
    for (const char16_t* pattern : {u"C:\\tree\\Mid\\A\\*", u"C:\\tree\\Mid\\B\\*", u"C:\\tree\\Mid\\C\\*"}) {
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileW(pattern, &found);
        ASSERT_NE(search, INVALID_HANDLE_VALUE);
        FindClose(search);
    }

    const unsigned long lookups = jxplat::MappingEntryLookups();
    ExpectLookupsAnswer(u"C:\\tree\\Mid\\A\\new.txt", ERROR_FILE_NOT_FOUND, "missing from the folder read");
    EXPECT_EQ(jxplat::MappingEntryLookups(), lookups) << "the missing name is not asked about";
    EXPECT_TRUE(jxplat::IsVouchedFolder(mid + "/A"));
    std::ofstream(mid + "/A/New.TXT") << "x";
    ExpectLookupsAnswer(u"C:\\tree\\Mid\\A\\new.txt", ERROR_SUCCESS, "added by the host after the lookup");

    ASSERT_EQ(::rename((mid + "/B").c_str(), (mid + "/B-away").c_str()), 0);
    fs::create_directories(mid + "/B");
    std::ofstream(mid + "/B/other.txt") << "x";
    ExpectLookupsAnswer(u"C:\\tree\\Mid\\B\\old.txt", ERROR_FILE_NOT_FOUND, "in the folder put in its place");
    ExpectLookupsAnswer(u"C:\\tree\\Mid\\B\\OTHER.txt", ERROR_SUCCESS, "in the folder put in its place");

    ASSERT_EQ(::rename((mid + "/C").c_str(), (mid + "/C-away").c_str()), 0);
    ASSERT_EQ(::symlink((mid + "/../elsewhere").c_str(), (mid + "/C").c_str()), 0);
    ExpectLookupsAnswer(u"C:\\tree\\Mid\\C\\inside.txt", ERROR_SUCCESS, "through the link");
    ExpectLookupsAnswer(u"C:\\tree\\Mid\\C\\old.txt", ERROR_FILE_NOT_FOUND, "through the link");
    EXPECT_FALSE(jxplat::IsVouchedFolder(mid + "/C"));
}

// A folder that another program made below a folder the change notifications vouch for: the first
// lookup of a name in it reads and watches it, so that later lookups there ask the host nothing.
TEST(FolderWatches, AFolderTheHostMadeIsVouchedForAtItsFirstLookup) {
    jxtest::TempMachineRoot root;
    ASSERT_TRUE(CreateDirectoryW(u"C:\\made", nullptr));
    ASSERT_TRUE(MadeFile(u"C:\\made\\first"));
    ASSERT_TRUE(MadeFile(u"C:\\made\\second")); // vouched for from here on
    const std::string made = jxplat::WindowsToHostPath(u"C:\\made");
    ASSERT_TRUE(jxplat::IsVouchedFolder(made));
    std::filesystem::create_directory(made + "/ByHost");
    std::ofstream(made + "/ByHost/Early.txt") << "x";

    // The lookup reads the new folder and watches it: one watch, taken by the lookup itself.
    const unsigned long watches = jxplat::FolderWatchesAdded();
    ASSERT_TRUE(MadeFile(u"C:\\made\\ByHost\\file"));
    EXPECT_EQ(jxplat::FolderWatchesAdded(), watches + 1);
    EXPECT_TRUE(jxplat::IsVouchedFolder(made + "/ByHost"));
    EXPECT_NE(GetFileAttributesW(u"C:\\made\\BYHOST\\early.TXT"), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW(u"C:\\made\\byhost\\FILE"), INVALID_FILE_ATTRIBUTES);
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW(u"C:\\made\\ByHost\\absent"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// An empty vouched folder that another program replaces by renaming a folder onto its name is the
// new folder from then on: the file that one holds is found.
TEST(FolderWatches, AVouchedFolderReplacedByARenameOntoItsNameIsTheNewOne) {
    namespace fs = std::filesystem;
    jxtest::TempMachineRoot root;
    const std::string tree = jxplat::WindowsToHostPath(u"C:\\tree");
    fs::create_directories(tree + "/a/leaf");
    for (int pass = 0; pass < 2; ++pass)
        ExpectLookupsAnswer(u"C:\\tree\\a\\leaf\\file.txt", ERROR_FILE_NOT_FOUND, "before");
    ASSERT_TRUE(jxplat::IsVouchedFolder(tree + "/a/leaf"));
    fs::create_directories(tree + "/a/new");
    std::ofstream(tree + "/a/new/file.txt") << "x";
    ASSERT_EQ(::rename((tree + "/a/new").c_str(), (tree + "/a/leaf").c_str()), 0);
    ExpectLookupsAnswer(u"C:\\tree\\a\\leaf\\file.txt", ERROR_SUCCESS, "after");
}
