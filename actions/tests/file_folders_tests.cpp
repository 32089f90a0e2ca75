// The folder, deletion, command-line and session helpers of the file record against a fresh
// machine root.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/fileapi.h"
#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxFile.h"
#include "jxtest/held_resources.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"
#include "jxtest/waiting_process.h"
#include "../src/JxData_RemoveFiles.h"
#include "../src/JxFile_Processes.h"

namespace {

using JxSetup::Data::JxFile;
using JxSetup::Data::JxProcessEntry;

class FileFolders : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(JxFile::PrepareDestinationDirectory(u"C:\\work\\sub\\deep"), 0u); }
    jxtest::TempMachineRoot m_root;
};

TEST_F(FileFolders, CreatesCopiesListsAndRemovesFolders) {
    EXPECT_EQ(JxFile::PrepareDestinationDirectory(u"C:\\work\\sub"), 183u);
    jxtest::WriteMachineFile(u"C:\\work\\a.txt", "a");
    jxtest::WriteMachineFile(u"C:\\work\\b.log", "b");
    jxtest::WriteMachineFile(u"C:\\work\\sub\\c.txt", "c");
    const jxtest::CHeldResources held = jxtest::CHeldResources::Now();

    JxFile::CopyDir(u"C:\\work", u"C:\\flat", false);
    EXPECT_TRUE(jxtest::MachinePathExists(u"C:\\flat\\a.txt"));
    EXPECT_FALSE(jxtest::MachinePathExists(u"C:\\flat\\sub"));
    JxFile::CopyDir(u"C:\\work", u"C:\\tree", true);
    EXPECT_TRUE(jxtest::MachinePathExists(u"C:\\tree\\sub\\c.txt"));

    EXPECT_EQ(JxFile::GetFilesInDirectory(u"C:\\work", u"*.txt"),
              std::vector<std::u16string>{u"C:\\work\\a.txt"});
    EXPECT_EQ(JxFile::GetFilesInDirectory(u"C:\\work", u"*").size(), 2u); // folders are not listed
    EXPECT_TRUE(JxFile::GetFilesInDirectory(u"C:\\work", u"").empty());
    EXPECT_TRUE(JxFile::GetFilesInDirectory(u"C:\\work\\a.txt", u"*").empty());

    EXPECT_EQ(JxFile::GetParentFolder(u"C:\\work\\sub\\c.txt", 0), u"C:\\work\\sub");
    EXPECT_EQ(JxFile::GetParentFolder(u"C:\\work\\sub\\c.txt", 1), u"C:\\work");
    EXPECT_EQ(JxFile::GetParentFolder(u"C:\\work\\sub", 1), u"C:\\work");

    EXPECT_TRUE(JxFile::DeleteEmptyDir(u"C:\\missing"));
    EXPECT_FALSE(JxFile::DeleteEmptyDir(u"C:\\work\\a.txt"));
    EXPECT_FALSE(JxFile::DeleteEmptyDir(u"C:\\work\\sub"));
    EXPECT_TRUE(JxFile::DeleteEmptyDir(u"C:\\work\\sub\\deep"));
    EXPECT_FALSE(jxtest::MachinePathExists(u"C:\\work\\sub\\deep"));
    EXPECT_EQ(jxtest::CHeldResources::Now(), held); // every folder search is closed
}

// DeleteEmptyDir removes one empty folder and nothing else: a name that is no resolved folder is
// refused before the file system is asked, even where it leads to an empty folder; a folder already
// gone is no failure; a file or a folder with content stays and is a failure. A removal is logged
// once, every other outcome with one WARNING.
struct DeleteEmptyDirCase {
    const char* name;
    std::u16string folder;
    bool answer;
    const char* warning; // the WARNING line that names the outcome; empty: none
    bool emptyFolderStays;
};

void PrintTo(const DeleteEmptyDirCase& c, std::ostream* out) {
    *out << c.name;
}

class DeleteEmptyDir : public FileFolders, public ::testing::WithParamInterface<DeleteEmptyDirCase> {};

TEST_P(DeleteEmptyDir, RemovesOnlyAnEmptyResolvedFolder) {
    const DeleteEmptyDirCase& c = GetParam();
    ASSERT_EQ(JxFile::PrepareDestinationDirectory(u"C:\\work\\empty"), 0u);
    jxtest::WriteMachineFile(u"C:\\work\\a.txt", "a");
    jxtest::CLogCapture log;
    EXPECT_EQ(JxFile::DeleteEmptyDir(c.folder), c.answer) << log.Dump();
    if (*c.warning)
        EXPECT_TRUE(log.Has("WARNING", c.warning)) << log.Dump();
    EXPECT_EQ(log.Count("WARNING", ""), *c.warning ? 1u : 0u) << log.Dump();
    EXPECT_EQ(log.Count("LP_INFO", "Directory C:\\work\\empty deleted."), c.emptyFolderStays ? 0u : 1u)
        << log.Dump();
    EXPECT_EQ(jxtest::MachinePathExists(u"C:\\work\\empty"), c.emptyFolderStays);
    EXPECT_TRUE(jxtest::MachinePathExists(u"C:\\work\\a.txt"));
    EXPECT_TRUE(jxtest::MachinePathExists(u"C:\\work\\sub\\deep"));
}

INSTANTIATE_TEST_SUITE_P(
    FileFolders, DeleteEmptyDir,
    ::testing::Values(
        DeleteEmptyDirCase{"AnEmptyFolder", u"C:\\work\\empty", true, "", false},
        DeleteEmptyDirCase{"AFolderAlreadyGone", u"C:\\work\\gone", true, "Can't find C:\\work\\gone", true},
        DeleteEmptyDirCase{"AFolderBelowAMissingOne", u"C:\\work\\gone\\deeper", true,
                           "Can't find C:\\work\\gone\\deeper", true},
        DeleteEmptyDirCase{"AFile", u"C:\\work\\a.txt", false, "C:\\work\\a.txt isn't a directory", true},
        DeleteEmptyDirCase{"AFolderWithContent", u"C:\\work\\sub", false,
                           "Can't delete directory C:\\work\\sub", true},
        DeleteEmptyDirCase{"AClimbToAnEmptyFolder", u"C:\\work\\sub\\..\\empty", false,
                           "Invalid folder \"C:\\work\\sub\\..\\empty\": not removed.", true},
        DeleteEmptyDirCase{"ATrailingDot", u"C:\\work\\empty.", false,
                           "Invalid folder \"C:\\work\\empty.\": not removed.", true},
        DeleteEmptyDirCase{"ADeviceNamespacePath", u"\\\\?\\C:\\work\\empty", false,
                           "Invalid folder \"\\\\?\\C:\\work\\empty\": not removed.", true},
        DeleteEmptyDirCase{"ADriveRoot", u"C:\\", false, "Invalid folder \"C:\\\": not removed.", true},
        DeleteEmptyDirCase{"NoName", u"", false, "Invalid folder \"\": not removed.", true}),
    [](const ::testing::TestParamInfo<DeleteEmptyDirCase>& info) { return std::string(info.param.name); });

// A sweep over folders that may have gone already or still hold something tells both without a line;
// a name that is not resolved is refused with one WARNING while something is there under it, and is
// nothing to do once nothing is.
TEST_F(FileFolders, ASweepIsQuietAboutFoldersGoneOrInUse) {
    struct Case {
        std::u16string folder;
        bool gone;
        const char* warning; // empty: no line
    };
    for (const Case& c : {Case{u"C:\\work\\empty", true, ""}, Case{u"C:\\work\\gone", true, ""},
                          Case{u"C:\\work\\sub", false, ""}, Case{u"C:\\work\\gone\\..\\gone2.", true, ""},
                          Case{u"", true, ""}, Case{u"work\\gone", true, ""},
                          Case{u"C:\\work\\sub\\..\\empty", false,
                               "Invalid folder \"C:\\work\\sub\\..\\empty\": not removed."}}) {
        SCOPED_TRACE(jxtext::N(c.folder));
        JxFile::PrepareDestinationDirectory(u"C:\\work\\empty"); // again after a case removed it
        jxtest::CLogCapture log;
        EXPECT_EQ(JxSetup::Data::_remove_FolderIfEmpty(c.folder), c.gone);
        EXPECT_EQ(log.Count("WARNING", ""), *c.warning ? 1u : 0u) << log.Dump();
        if (*c.warning)
            EXPECT_TRUE(log.Has("WARNING", c.warning)) << log.Dump();
        EXPECT_TRUE(jxtest::MachinePathExists(u"C:\\work\\sub\\deep"));
    }
}

// The copy of a theme folder from beside the program: a link in it (to another user's file, to
// another user's folder) is not copied, and a target folder that is a link receives nothing; a link
// in a target file's place is replaced by the copy, never written through.
TEST_F(FileFolders, CopyDirFollowsNoLink) {
    namespace fs = std::filesystem;
    const auto host = [](const std::u16string& path) { return jxplat::WindowsToHostPath(path); };
    jxtest::WriteMachineFile(u"C:\\Users\\Other\\secret.txt", "secret");
    jxtest::WriteMachineFile(u"C:\\theme\\logo.png", "logo");
    jxtest::WriteMachineFile(u"C:\\theme\\sub\\page.html", "page");
    fs::create_symlink(host(u"C:\\Users\\Other\\secret.txt"), host(u"C:\\theme\\secret.txt"));
    fs::create_directory_symlink(host(u"C:\\Users\\Other"), host(u"C:\\theme\\other"));
    jxtest::WriteMachineFile(u"C:\\kept\\logo.png", "kept");
    fs::create_directories(host(u"C:\\store"));
    fs::create_symlink(host(u"C:\\kept\\logo.png"), host(u"C:\\store\\logo.png"));

    JxFile::CopyDir(u"C:\\theme", u"C:\\store", true);
    EXPECT_EQ(jxtest::ReadHostFile(host(u"C:\\store\\logo.png")), "logo");
    EXPECT_FALSE(fs::is_symlink(host(u"C:\\store\\logo.png")));
    EXPECT_EQ(jxtest::ReadHostFile(host(u"C:\\kept\\logo.png")), "kept");
    EXPECT_EQ(jxtest::ReadHostFile(host(u"C:\\store\\sub\\page.html")), "page");
    EXPECT_FALSE(fs::exists(fs::symlink_status(host(u"C:\\store\\secret.txt"))));
    EXPECT_FALSE(fs::exists(host(u"C:\\store\\other")));

    // The source or the target folder itself a link: nothing is copied.
    fs::create_directory_symlink(host(u"C:\\Users\\Other"), host(u"C:\\linked"));
    JxFile::CopyDir(u"C:\\linked", u"C:\\fromlink", true);
    EXPECT_FALSE(fs::exists(host(u"C:\\fromlink")));
    JxFile::CopyDir(u"C:\\theme", u"C:\\linked", true);
    EXPECT_FALSE(fs::exists(host(u"C:\\Users\\Other\\logo.png")));
}

// The names of a folder's entries, below it, sorted ("sub\\c.txt"); folders end with "\\".
std::vector<std::string> Tree(const std::u16string& folder) {
    namespace fs = std::filesystem;
    const fs::path top = jxplat::WindowsToHostPath(folder);
    std::vector<std::string> names;
    if (fs::is_directory(top))
        for (const auto& entry : fs::recursive_directory_iterator(top)) {
            std::string name = fs::relative(entry.path(), top).string();
            std::replace(name.begin(), name.end(), '/', '\\');
            names.push_back(entry.is_directory() ? name + "\\" : name);
        }
    std::sort(names.begin(), names.end());
    return names;
}

// Every file of the source arrives under its own name (a name of one character, one that begins with
// a dot), with its subfolders only when recursive; nothing from beside the source, and the target is
// made only for a file to copy. A file that cannot be copied is an ERROR of its own.
TEST_F(FileFolders, CopyDirCopiesEachFileOfTheSourceAndNothingElse) {
    for (const char16_t* file :
         {u"C:\\src\\beside.txt", u"C:\\src\\theme\\a", u"C:\\src\\theme\\.dot", u"C:\\src\\theme\\..x",
          u"C:\\src\\theme\\logo.png", u"C:\\src\\theme\\sub\\b", u"C:\\src\\empty\\sub\\deeper\\c"})
        jxtest::WriteMachineFile(file, jxtext::N(file));
    ASSERT_EQ(JxFile::PrepareDestinationDirectory(u"C:\\src\\theme\\nothing"), 0u);
    const struct {
        const char16_t* source;
        bool recursive;
        std::vector<std::string> copied; // below C:\dst\theme
    } rows[] = {
        {u"C:\\src\\theme", false, {".dot", "..x", "a", "logo.png"}},
        {u"C:\\src\\theme", true, {".dot", "..x", "a", "logo.png", "sub\\", "sub\\b"}},
        {u"C:\\src\\missing", true, {}},
        {u"C:\\src\\empty", false, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(jxtext::N(row.source) + (row.recursive ? " recursive" : ""));
        std::filesystem::remove_all(jxplat::WindowsToHostPath(u"C:\\dst"));
        jxtest::CLogCapture log;
        JxFile::CopyDir(row.source, u"C:\\dst\\theme", row.recursive);
        EXPECT_EQ(Tree(u"C:\\dst"), row.copied.empty() ? std::vector<std::string>{} : [&] {
            std::vector<std::string> all{"theme\\"};
            for (const std::string& name : row.copied)
                all.push_back("theme\\" + name);
            std::sort(all.begin(), all.end());
            return all;
        }()) << log.Dump();
        for (const std::string& name : row.copied)
            if (name.back() != '\\')
                EXPECT_EQ(
                    jxtest::ReadHostFile(jxplat::WindowsToHostPath(u"C:\\dst\\theme\\" + jxtext::W(name))),
                    "C:\\src\\theme\\" + name);
        EXPECT_FALSE(log.Has("ERROR", "")) << log.Dump();
    }

    // A folder in the place of a target file: that file fails, the others still arrive.
    std::filesystem::remove_all(jxplat::WindowsToHostPath(u"C:\\dst"));
    ASSERT_EQ(JxFile::PrepareDestinationDirectory(u"C:\\dst\\theme\\logo.png"), 0u);
    jxtest::CLogCapture log;
    JxFile::CopyDir(u"C:\\src\\theme", u"C:\\dst\\theme", false);
    EXPECT_EQ(log.Count("ERROR", ""), 1u) << log.Dump();
    EXPECT_TRUE(log.Has("ERROR", "Failed to copy file C:\\src\\theme\\logo.png to C:\\dst\\theme\\logo.png"))
        << log.Dump();
    EXPECT_TRUE(jxtest::MachinePathExists(u"C:\\dst\\theme\\a"));
}

// Level 0 is a file's folder, or the folder named; each further level climbs one folder, a trailing
// backslash or two included.
TEST_F(FileFolders, GetParentFolderClimbsOneFolderPerLevel) {
    jxtest::WriteMachineFile(u"C:\\work\\sub\\c.txt");
    const struct {
        const char16_t* path;
        unsigned levels;
        const char16_t* parent;
    } rows[] = {
        {u"C:\\work\\sub\\c.txt", 0, u"C:\\work\\sub"}, {u"C:\\work\\sub\\c.txt", 1, u"C:\\work"},
        {u"C:\\work\\sub\\", 1, u"C:\\work"},           {u"C:\\work\\sub\\\\", 1, u"C:\\work"},
        {u"C:\\work\\sub\\deep", 2, u"C:\\work"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(jxtext::N(JxFile::GetParentFolder(row.path, row.levels)), jxtext::N(row.parent))
            << jxtext::N(row.path) << " " << row.levels;
}

// A folder that is made is logged as made, one that was there is no line, and one that cannot be made
// names its error.
TEST_F(FileFolders, PrepareDestinationDirectoryTellsWhatBecameOfTheFolder) {
    jxtest::WriteMachineFile(u"C:\\work\\file.txt");
    const struct {
        const char16_t* folder;
        DWORD result;
        const char* line; // of the END of the step; empty: none but the begin line
    } rows[] = {
        {u"C:\\work\\new\\deeper", ERROR_SUCCESS, "Directory created successfully: C:\\work\\new\\deeper"},
        {u"C:\\work\\sub", ERROR_ALREADY_EXISTS, ""},
        {u"C:\\work\\file.txt\\below", ERROR_PATH_NOT_FOUND,
         "CreateDirectory fails with error: ERROR_PATH_NOT_FOUND"},
        {u"work\\relative", ERROR_BAD_PATHNAME, "CreateDirectory fails with error: ERROR_BAD_PATHNAME"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(jxtext::N(row.folder));
        jxtest::CLogCapture log;
        EXPECT_EQ(JxFile::PrepareDestinationDirectory(row.folder), row.result);
        EXPECT_EQ(log.Count("END", ""), *row.line ? 1u : 0u) << log.Dump();
        if (*row.line)
            EXPECT_TRUE(log.Has("END", row.line)) << log.Dump();
    }
}

TEST_F(FileFolders, DeleteFilesByMaskAndRecursion) {
    struct {
        const char16_t* mask;
        bool recursive;
        std::vector<const char16_t*> gone;
        std::vector<const char16_t*> kept;
    } rows[] = {
        {u"*.*",
         false,
         {u"C:\\work\\a.txt", u"C:\\work\\b.log"},
         {u"C:\\work\\sub\\c.log", u"C:\\work\\sub"}},
        {u"*.log", true, {u"C:\\work\\b.log", u"C:\\work\\sub"}, {u"C:\\work\\a.txt"}}, // emptied folders go
        {u"*.*", true, {u"C:\\work"}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(jxtext::N(row.mask));
        JxFile::PrepareDestinationDirectory(u"C:\\work\\sub");
        for (const char16_t* file : {u"C:\\work\\a.txt", u"C:\\work\\b.log", u"C:\\work\\sub\\c.log"})
            jxtest::WriteMachineFile(file);
        bool reboot = true;
        EXPECT_TRUE(JxFile::DeleteFiles(u"C:\\work", row.mask, row.recursive, reboot));
        for (const char16_t* path : row.gone)
            EXPECT_FALSE(jxtest::MachinePathExists(path)) << jxtext::N(path);
        for (const char16_t* path : row.kept)
            EXPECT_TRUE(jxtest::MachinePathExists(path)) << jxtext::N(path);
        JxFile::DeleteFiles(u"C:\\work", u"*.*", true, reboot);
    }
}

// A folder that is a root, relative or not fully resolved deletes nothing, whatever the mask.
TEST_F(FileFolders, DeleteFilesRefusesAFolderThatIsNotResolved) {
    jxtest::WriteMachineFile(u"C:\\a.txt");
    jxtest::WriteMachineFile(u"C:\\work\\a.txt");
    for (const char16_t* folder : {u"C:\\", u"C:\\work\\sub\\..", u"work"}) {
        bool reboot = true;
        EXPECT_FALSE(JxFile::DeleteFiles(folder, u"a.txt", false, reboot)) << jxtext::N(folder);
        EXPECT_FALSE(reboot) << jxtext::N(folder);
    }
    // Nor does a mask that reaches out of a folder that is resolved.
    for (const char16_t* mask : {u"..\\a.txt", u"sub\\..\\..\\a.txt"}) {
        bool reboot = true;
        EXPECT_FALSE(JxFile::DeleteFiles(u"C:\\work", mask, true, reboot)) << jxtext::N(mask);
        EXPECT_FALSE(reboot) << jxtext::N(mask);
    }
    EXPECT_TRUE(jxtest::MachinePathExists(u"C:\\a.txt"));
    EXPECT_TRUE(jxtest::MachinePathExists(u"C:\\work\\a.txt"));
}

TEST_F(FileFolders, ALockedFileIsLeftToTheRebootAndReported) {
    jxtest::WriteMachineFile(u"C:\\work\\locked.dll");
    HANDLE lock = CreateFileW(u"C:\\work\\locked.dll", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    bool reboot = false;
    EXPECT_TRUE(JxFile::DeleteFiles(u"C:\\work", u"*.*", true, reboot));
    EXPECT_TRUE(reboot);
    std::vector<std::string> deletes;
    for (const auto& operation : jxplat::ReadPendingFileOperations())
        deletes.push_back(jxtext::N(operation.source));
    EXPECT_EQ(deletes, (std::vector<std::string>{"C:\\work\\locked.dll", "C:\\work"}));
    CloseHandle(lock);
}

// A file named by its name goes at once when it can; only one that is in use is left to the reboot,
// which the caller learns, and nothing else is; with recursion too.
TEST_F(FileFolders, AFileNamedAloneIsLeftToTheRebootOnlyWhenItIsInUse) {
    const struct {
        const char16_t* name;
        bool locked;
        bool recursive;
        std::vector<std::string> pending; // the pending deletes after the row
    } rows[] = {
        {u"free.dll", false, false, {}},
        {u"inuse.dll", true, false, {"C:\\work\\inuse.dll", "C:\\work\\inuse.dll"}},
        // With recursion the folder that keeps the file is left to the reboot too.
        {u"held.dll",
         true,
         true,
         {"C:\\work\\inuse.dll", "C:\\work\\inuse.dll", "C:\\work\\held.dll", "C:\\work",
          "C:\\work\\held.dll"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(jxtext::N(row.name));
        jxtest::CLogCapture log;
        const std::u16string path = u"C:\\work\\" + std::u16string(row.name);
        jxtest::WriteMachineFile(path);
        HANDLE lock = row.locked
                          ? CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)
                          : INVALID_HANDLE_VALUE;
        bool reboot = !row.locked;
        EXPECT_TRUE(JxFile::DeleteFiles(u"C:\\work", row.name, row.recursive, reboot));
        EXPECT_EQ(reboot, row.locked);
        EXPECT_EQ(jxtest::MachinePathExists(path), row.locked);
        std::vector<std::string> pending;
        for (const auto& operation : jxplat::ReadPendingFileOperations())
            pending.push_back(jxtext::N(operation.source));
        EXPECT_EQ(pending, row.pending) << log.Dump();
        EXPECT_FALSE(log.Has("WARNING", "Error while scheduling")) << log.Dump();
        if (lock != INVALID_HANDLE_VALUE)
            CloseHandle(lock);
    }
}

// A named file that the deletion itself did not take (the caller's answer for the folder, taken
// instead of asking again, said it is a file) is still left to the reboot, and the caller learns that
// the reboot is needed.
TEST_F(FileFolders, AFileLeftToTheRebootAfterAFailedDeletionAsksForTheReboot) {
    jxtest::WriteMachineFile(u"C:\\work\\a.txt");
    const DWORD staleAttributes = FILE_ATTRIBUTE_ARCHIVE;
    jxtest::CLogCapture log;
    bool reboot = false;
    EXPECT_TRUE(JxFile::DeleteFiles(u"C:\\work", u"a.txt", false, reboot, &staleAttributes));
    EXPECT_TRUE(reboot) << log.Dump();
    std::vector<std::string> pending;
    for (const auto& operation : jxplat::ReadPendingFileOperations())
        pending.push_back(jxtext::N(operation.source));
    EXPECT_EQ(pending, std::vector<std::string>{"C:\\work\\a.txt"});
    EXPECT_TRUE(log.Has("WARNING", "Can't delete file C:\\work\\a.txt")) << log.Dump();
}

// A file in use that cannot even be left to the reboot (a user who may not register operations for
// the restart) stays, asks for no reboot, and the log says why.
TEST_F(FileFolders, AFileThatCannotBeLeftToTheRebootIsReported) {
    jxplat::MachineDescription standardUser;
    standardUser.user.elevated = false;
    m_root.Describe(standardUser);
    jxtest::WriteMachineFile(u"C:\\work\\inuse.dll");
    HANDLE lock = CreateFileW(u"C:\\work\\inuse.dll", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    jxtest::CLogCapture log;
    bool reboot = true;
    EXPECT_TRUE(JxFile::DeleteFiles(u"C:\\work", u"inuse.dll", false, reboot));
    EXPECT_FALSE(reboot);
    EXPECT_TRUE(jxtest::MachinePathExists(u"C:\\work\\inuse.dll"));
    EXPECT_TRUE(jxplat::ReadPendingFileOperations().empty());
    EXPECT_TRUE(log.Has("WARNING", "Can't delete file C:\\work\\inuse.dll")) << log.Dump();
    EXPECT_TRUE(
        log.Has("WARNING", "Failed.\nError while scheduling copying action of file \"C:\\work\\inuse.dll\""))
        << log.Dump();
    CloseHandle(lock);
}

TEST(FileCommandLine, ParametersFollowTheProgramToken) {
    struct {
        const char16_t* line;
        const char16_t* params;
    } rows[] = {
        {u"\"C:\\My App\\Setup.EXE\" /a=b /c", u"/a=b /c"},
        {u"C:\\app\\setup.exe /a=b", u"/a=b"},
        {u"C:\\app\\setup.exe", u""},
        {u"\"C:\\x.exe.dir\\run.bin\"   x", u"x"},
        {u"setup", u""},
        // Tabs separate as blanks do; a quote that never closes takes the whole line.
        {u"C:\\app\\setup.exe\t \t/a\t/b", u"/a\t/b"},
        {u"\"C:\\app\\setup.exe\"\t/a", u"/a"},
        {u"\"C:\\My App\\setup.exe /a", u""},
        {u"", u""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(jxtext::N(JxFile::_cmd_SkipProgram(row.line)), jxtext::N(row.params))
            << jxtext::N(row.line);
}

TEST(FileSessions, ProcessRunningInSessionMatchesNameAndSession) {
    const std::vector<JxProcessEntry> processes = {{10, 1, u"Tool.exe"}, {11, 2, u"other.exe"}};
    EXPECT_TRUE(JxFile::isProcessRunningInSession(u"tool.EXE", 1, processes));
    EXPECT_FALSE(JxFile::isProcessRunningInSession(u"tool.exe", 2, processes));
    EXPECT_FALSE(JxFile::isProcessRunningInSession(u"other.exe", 1, processes));
}

TEST(FileSessions, LaunchesInEveryActiveSessionWhereTheProgramDoesNotRun) {
    jxplat::MachineDescription machine;
    machine.sessions = {{0, "disconnected", "Services", "", false},
                        {1, "active", "Console", "", false},
                        {2, "active", "RDP-Tcp#1", "Other", true}, // its environment cannot be made
                        {3, "active", "RDP-Tcp#2", "Third", false},
                        {4, "disconnected", "RDP-Tcp#3", "Gone", false}};
    jxtest::TempMachineRoot root(machine);
    JxFile::PrepareDestinationDirectory(u"C:\\app");
    JxFile::PrepareDestinationDirectory(u"C:\\other");
    const std::string app = jxplat::WindowsToHostPath(u"C:\\app");
    jxtest::WriteMachineFile(u"C:\\app\\tool.exe", "#!/bin/sh\necho started >> '" + app + "/started.txt'\n");
    // The same program name, already running in session 1 until the test lets it end.
    jxtest::CGatedProgram other(u"C:\\other\\tool.exe");
    HANDLE token = nullptr;
    ASSERT_TRUE(WTSQueryUserToken(1, &token));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION running{};
    std::u16string line = u"\"C:\\other\\tool.exe\"";
    ASSERT_TRUE(CreateProcessAsUserW(token, nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                     nullptr, &startup, &running));
    CloseHandle(token);

    // Session 2 fails (no environment), which makes the result false; session 3 still gets it.
    EXPECT_FALSE(JxFile::LaunchFileInActiveSessions(u"C:\\app", u"tool.exe", u"", true));
    EXPECT_EQ(jxtest::ReadHostFile(app + "/started.txt"), "started\n");
    other.Open();
    EXPECT_EQ(WaitForSingleObject(running.hProcess, INFINITE), WAIT_OBJECT_0);
    CloseHandle(running.hProcess);
    CloseHandle(running.hThread);
}

// Whatever a session's start meets (an environment that cannot be made, a program that cannot be
// started, one that runs to its end), the launch gives back the session's token, its environment
// block and the process's handles, and the thread acts as itself again.
TEST(FileSessions, ALaunchGivesBackWhatEachSessionTook) {
    jxplat::MachineDescription machine;
    machine.sessions = {{1, "active", "Console", "", false}, {2, "active", "RDP-Tcp#1", "Other", true}};
    jxtest::TempMachineRoot root(machine);
    const std::string app = jxplat::WindowsToHostPath(u"C:\\app");
    std::filesystem::create_directories(app);
    JxFile::LaunchFileInActiveSessions(u"C:\\app", u"warm.exe", u"", true); // the log's own objects
    for (const bool present : {false, true}) {
        SCOPED_TRACE(present ? "the program runs" : "no program");
        if (present)
            jxtest::WriteMachineFile(u"C:\\app\\tool.exe",
                                     "#!/bin/sh\necho started >> '" + app + "/started.txt'\n");
        const jxtest::CHeldResources before = jxtest::CHeldResources::Now();
        EXPECT_FALSE(JxFile::LaunchFileInActiveSessions(u"C:\\app", u"tool.exe", u"", true));
        EXPECT_EQ(jxtest::CHeldResources::Now(), before);
        EXPECT_FALSE(jxtest::CHeldResources::Now().impersonating) << "the thread still acts as the user";
        EXPECT_EQ(std::filesystem::exists(app + "/started.txt"), present);
    }
}

// Writes "C:\app\tool.exe", a program that notes each start of it in a file beside it; answers
// that file's host path.
static std::string WriteNotingTool() {
    const std::string app = jxplat::WindowsToHostPath(u"C:\\app");
    std::filesystem::create_directories(app);
    jxtest::WriteMachineFile(u"C:\\app\\tool.exe", "#!/bin/sh\necho started >> '" + app + "/started.txt'\n");
    return app + "/started.txt";
}

// A session whose user token cannot be had (a run that is not elevated may not ask for it) gets no
// process; that is no failure of the launch, and the next session is still tried.
TEST(FileSessions, ASessionWithoutATokenIsPassedOver) {
    jxplat::MachineDescription machine;
    machine.user.elevated = false;
    machine.sessions = {{1, "active", "Console", "", false}, {2, "active", "RDP-Tcp#1", "Other", false}};
    jxtest::TempMachineRoot root(machine);
    jxtest::CLogCapture log;
    const std::string started = WriteNotingTool();
    EXPECT_TRUE(JxFile::LaunchFileInActiveSessions(u"C:\\app", u"tool.exe", u"", true)) << log.Dump();
    EXPECT_FALSE(std::filesystem::exists(started));
    EXPECT_TRUE(log.Has("LP_INFO", "Failed to get token for session 1"));
    EXPECT_TRUE(log.Has("LP_INFO", "Failed to get token for session 2"));
}

// Only the sessions the table lists are tried, whatever their station names (one of eight letters
// and an empty one here): one active session gets the program once, and no other session is named.
TEST(FileSessions, OnlyTheListedSessionsAreTried) {
    jxplat::MachineDescription machine;
    machine.sessions = {{1, "active", "ABCDEFGH", "", false}, {2, "disconnected", "", "", false}};
    jxtest::TempMachineRoot root(machine);
    jxtest::CLogCapture log;
    const std::string started = WriteNotingTool();
    EXPECT_TRUE(JxFile::LaunchFileInActiveSessions(u"C:\\app", u"tool.exe", u"", true)) << log.Dump();
    EXPECT_EQ(jxtest::ReadHostFile(started), "started\n");
    EXPECT_EQ(log.Count("LP_INFO", "Process is not running"), 1u) << log.Dump();
    EXPECT_EQ(log.Count("LP_INFO", "Skipping inactive session"), 1u) << log.Dump();
    EXPECT_FALSE(log.Has("LP_INFO", "Failed to get token")) << log.Dump();
}

// The launch gives each program it started five minutes and logs how the wait for it ended.
TEST(FileSessions, TheLogTellsHowTheWaitForTheProgramEnded) {
    jxtest::TempMachineRoot root;
    JxFile::PrepareDestinationDirectory(u"C:\\app");
    jxtest::WriteMachineFile(u"C:\\app\\tool.exe", "#!/bin/sh\nexit 0\n");
    const struct {
        DWORD answer; // of the wait
        const char* line;
    } rows[] = {{WAIT_OBJECT_0, "Process finished. ProcResult: 0. LastError: "},
                {WAIT_TIMEOUT, "Process timed out. ProcResult: 258. LastError: "},
                {WAIT_FAILED, "Process finished or timed out. ProcResult: -1. LastError: "}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        std::vector<DWORD> waits;
        JxSetup::Data::_launch_SetWaitForTesting([&](HANDLE process, DWORD milliseconds) {
            waits.push_back(milliseconds);
            WaitForSingleObject(process, INFINITE); // the short program has ended before the next row
            return row.answer;
        });
        jxtest::CLogCapture log;
        EXPECT_TRUE(JxFile::LaunchFileInActiveSessions(u"C:\\app", u"tool.exe", u"", true)) << log.Dump();
        JxSetup::Data::_launch_SetWaitForTesting(nullptr);
        EXPECT_EQ(waits, std::vector<DWORD>{300000});
        EXPECT_EQ(log.Count("LP_INFO", "Process finished") + log.Count("LP_INFO", "Process timed out"), 1u)
            << log.Dump();
        EXPECT_TRUE(log.Has("LP_INFO", row.line)) << log.Dump();
    }
}

} // namespace
