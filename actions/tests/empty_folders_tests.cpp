// Empty-folder clean-up: adding folders, and registering them and their emptied parents for
// deletion at the next reboot, on real folders of a fresh machine root.
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "jxactions/JxEmptyFolders.h"
#include "jxplat/fileapi.h"
#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxLog.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"

namespace {

using JxSetup::Data::CleanEmptyFolder;
using JxSetup::Data::JxEmptyFolders;

void MakeDirs(const std::u16string& path) {
    std::filesystem::create_directories(jxplat::WindowsToHostPath(path));
}

void WriteFile(const std::u16string& path) {
    std::ofstream(jxplat::WindowsToHostPath(path), std::ios::binary) << "x";
}

bool Exists(const std::u16string& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::u16string> PendingDeletes() {
    std::vector<std::u16string> result;
    for (const auto& op : jxplat::ReadPendingFileOperations()) {
        EXPECT_TRUE(op.target.empty());
        result.push_back(op.source);
    }
    return result;
}

// Each operation brackets its own lines: AddFolder's BEGIN and END, inside them the worker's BEGIN
// and its closing line.
TEST(EmptyFolders, AddFolder) {
    jxtest::TempMachineRoot root;
    MakeDirs(u"C:\\Apps\\Tool");
    WriteFile(u"C:\\Apps\\Tool\\tool.exe");
    std::vector<std::u16string> log; // "LEVEL|context|message" of AddFolder and its worker
    JxSetup::Data::JxLog::SetCaptureForTesting(
        [&](int level, std::u16string_view, std::u16string_view context, std::u16string_view message) {
            if (context.ends_with(u"::AddFolder") || context.ends_with(u"::AddToFolderSet"))
                log.push_back(std::u16string(JxSetup::Data::LogLevelName(level)) + u"|" +
                              std::u16string(context.substr(context.rfind(u':') + 1)) + u"|" +
                              std::u16string(message));
        });
    const std::u16string worker = u"AddToFolderSet|";
    const struct {
        const char16_t* path;
        std::vector<std::u16string> lines;
        size_t setSize; // folders in the set afterwards
    } cases[] = {
        {u"C:\\Apps\\Tool\\tool.exe",
         {u"LP_INFO|" + worker + u"Removed filename from parameter: C:\\Apps\\Tool",
          u"END|" + worker + u"Folder added: C:\\Apps\\Tool"},
         1},
        {u"c:/apps/TOOL/", {u"END|" + worker + u"Folder already added."}, 1},
        {u"C:\\APPS\\tool", {u"END|" + worker + u"Folder already added."}, 1},
        {u"C:\\Apps\\Missing", {u"END|" + worker + u"Folder not found."}, 1},
        {u"", {u"END|" + worker + u"parameter is empty"}, 1},
        {u"C:\\Apps", {u"END|" + worker + u"Folder added: C:\\Apps"}, 2},
    };
    CleanEmptyFolder sets;
    JxEmptyFolders folders(sets);
    for (const auto& c : cases) {
        SCOPED_TRACE(jxtext::N(c.path));
        log.clear();
        folders.AddFolder(c.path);
        std::vector<std::u16string> expected = {u"BEGIN|AddFolder|" + std::u16string(c.path),
                                                u"BEGIN|" + worker + c.path};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        expected.push_back(u"END|AddFolder|");
        EXPECT_EQ(log, expected);
        EXPECT_EQ(sets.m_Folders.size(), c.setSize);
    }
    // What is not an absolute, resolved folder below a root never reaches the worker.
    for (const char16_t* path :
         {u"C:\\", u"C:\\Apps\\Tool\\..\\Tool\\.", u"C:\\Apps\\Tool\\..", u"Apps\\Tool", u"C:\\Apps."}) {
        log.clear();
        folders.AddFolder(path);
        EXPECT_EQ(log, (std::vector<std::u16string>{
                           u"BEGIN|AddFolder|" + std::u16string(path),
                           u"END|AddFolder|Not an absolute, resolved folder below a root: never cleaned."}));
    }
    JxSetup::Data::JxLog::SetCaptureForTesting({});
    EXPECT_TRUE(sets.m_BlackList.empty());
    EXPECT_EQ(sets.m_Folders.size(), 2u);
}

// A folder's one spelling: a drive letter A to Z in either case (upper-cased), a backslash after the
// colon, "." and empty parts dropped, ".." taking back one part but never climbing above the root.
// What has no drive root of a letter is no folder here at all.
TEST(EmptyFolders, NormalizeFolderSpellsEachFolderOneWay) {
    const struct {
        const char16_t* path;
        const char16_t* normalized;
    } cases[] = {
        {u"C:\\Apps\\Tool", u"C:\\Apps\\Tool"},
        {u"c:/Apps//Tool/", u"C:\\Apps\\Tool"},
        {u"C:\\Apps\\.\\Old\\..\\Tool", u"C:\\Apps\\Tool"},
        {u"C:\\..\\..\\Apps", u"C:\\Apps"},
        {u"C:\\", u"C:\\"},
        // The letters at both ends of both ranges (Z: is the host's drive).
        {u"A:\\x", u"A:\\x"},
        {u"Z:\\tmp\\w", u"Z:\\tmp\\w"},
        {u"a:\\x", u"A:\\x"},
        {u"z:\\tmp\\w", u"Z:\\tmp\\w"},
        // The characters just outside them, and other shapes without a drive root.
        {u"@:\\x", u""},
        {u"[:\\x", u""},
        {u"`:\\x", u""},
        {u"{:\\x", u""},
        {u"1:\\x", u""},
        {u"C:", u""},
        {u"C:Apps\\Tool", u""},
        {u"\\\\server\\share\\x", u""},
        {u"Apps\\Tool", u""},
        {u"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jxtext::N(JxEmptyFolders::NormalizeFolder(c.path)), jxtext::N(c.normalized))
            << jxtext::N(c.path);
}

// The worker answers whether the set grew: a file counts as its folder, so a file in a listed folder
// adds nothing, neither does another spelling of a listed folder or a path that is not there.
TEST(EmptyFolders, AddToFolderSetAnswersWhetherItAdded) {
    jxtest::TempMachineRoot root;
    MakeDirs(u"C:\\Apps\\Tool");
    MakeDirs(u"C:\\Other");
    WriteFile(u"C:\\Apps\\Tool\\tool.exe");
    WriteFile(u"C:\\Other\\other.exe");
    const struct {
        const char16_t* path;
        bool added;
    } cases[] = {{u"C:\\Apps\\Tool", true},
                 {u"C:\\Apps\\Tool\\tool.exe", false},
                 {u"c:/apps/TOOL/", false},
                 {u"C:\\Apps\\Missing", false},
                 {u"", false},
                 {u"Apps", false},
                 {u"C:\\Other\\other.exe", true},
                 {u"C:\\Other", false}};
    CleanEmptyFolder sets;
    JxEmptyFolders folders(sets);
    for (const auto& c : cases) {
        SCOPED_TRACE(jxtext::N(c.path));
        const size_t before = sets.m_Folders.size();
        EXPECT_EQ(folders.AddToFolderSet(c.path, sets.m_Folders), c.added);
        EXPECT_EQ(sets.m_Folders.size(), before + (c.added ? 1 : 0));
    }
}

TEST(EmptyFolders, CleanFolderRegistersEmptiedChainsDeepestFirst) {
    const struct {
        const char* name;
        std::vector<std::u16string> files;     // made with their folders
        std::vector<std::u16string> dirs;      // made, empty
        std::vector<std::u16string> blackList; // property folders of the run
        std::vector<std::u16string> toClean;
        std::vector<std::u16string> registered; // in order
        std::vector<std::u16string> goneAfterReboot;
        std::vector<std::u16string> keptAfterReboot;
    } cases[] = {
        {"stops below a folder holding anything else",
         {u"C:\\Data\\other.txt"},
         {u"C:\\Data\\App\\sub\\deep"},
         {},
         {u"C:\\Data\\App\\sub\\deep"},
         {u"C:\\Data\\App\\sub\\deep", u"C:\\Data\\App\\sub", u"C:\\Data\\App"},
         {u"C:\\Data\\App"},
         {u"C:\\Data\\other.txt"}},
        {"never a black-listed folder",
         {},
         {u"C:\\Program Files\\Maker\\App"},
         {u"C:\\Program Files", u"C:\\Windows"},
         {u"C:\\Program Files\\Maker\\App", u"C:\\Windows"},
         {u"C:\\Program Files\\Maker\\App", u"C:\\Program Files\\Maker"},
         {u"C:\\Program Files\\Maker"},
         {u"C:\\Program Files", u"C:\\Windows"}},
        {"a folder still holding a file is registered but stays",
         {u"C:\\Busy\\App\\locked.dll", u"C:\\keep.txt"},
         {},
         {},
         {u"C:\\Busy\\App"},
         {u"C:\\Busy\\App", u"C:\\Busy"},
         {},
         {u"C:\\Busy\\App\\locked.dll", u"C:\\Busy"}},
        {"sibling folders empty their common parent, which comes last",
         {u"C:\\keep.txt"},
         {u"C:\\S\\b", u"C:\\S\\a"},
         {},
         {u"C:\\S\\b", u"C:\\S\\a"},
         {u"C:\\S\\a", u"C:\\S\\b", u"C:\\S"},
         {u"C:\\S"},
         {u"C:\\keep.txt"}},
        {"a drive root is never registered",
         {},
         {u"D:\\Only\\App"},
         {},
         {u"D:\\Only\\App"},
         {u"D:\\Only\\App", u"D:\\Only"},
         {u"D:\\Only"},
         {u"D:\\"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        jxtest::TempMachineRoot root;
        for (const auto& dir : c.dirs)
            MakeDirs(dir);
        for (const auto& file : c.files) {
            MakeDirs(file.substr(0, file.rfind(u'\\')));
            WriteFile(file);
        }
        for (const auto& folder : c.blackList)
            MakeDirs(folder);
        CleanEmptyFolder sets;
        JxEmptyFolders folders(sets);
        for (const auto& folder : c.blackList)
            folders.AddFolderToBlackList(folder);
        for (const auto& folder : c.toClean)
            folders.AddFolder(folder);
        folders.CleanFolder();
        EXPECT_EQ(PendingDeletes(), c.registered);
        jxplat::CarryOutPendingFileOperations(); // a folder not empty by then stays, as on Windows
        for (const auto& path : c.goneAfterReboot)
            EXPECT_FALSE(Exists(path)) << jxtext::N(path);
        for (const auto& path : c.keptAfterReboot)
            EXPECT_TRUE(Exists(path)) << jxtext::N(path);
    }
}

// A folder whose removal at the reboot cannot be registered (a user who may not write the
// machine's pending operations) is reported; one that is registered is not.
TEST(EmptyFolders, AFolderThatCannotBeRegisteredIsReported) {
    for (const bool elevated : {true, false}) {
        jxplat::MachineDescription machine;
        machine.user.elevated = elevated;
        jxtest::TempMachineRoot root(machine);
        jxtest::CLogCapture log;
        MakeDirs(u"C:\\Data\\App");
        WriteFile(u"C:\\keep.txt");
        CleanEmptyFolder sets;
        JxEmptyFolders folders(sets);
        folders.AddFolder(u"C:\\Data\\App");
        folders.CleanFolder();
        EXPECT_EQ(PendingDeletes().size(), elevated ? 2u : 0u) << elevated;
        EXPECT_EQ(log.Count("LP_INFO", "Clean empty folder after reboot: "), 2u) << elevated;
        EXPECT_EQ(log.Count("ERROR", "Failed to clean folder after reboot."), elevated ? 0u : 2u)
            << elevated << "\n"
            << log.Dump();
    }
}

TEST(EmptyFolders, LinkInParentIsNeverFollowed) {
    jxtest::TempMachineRoot root;
    MakeDirs(u"C:\\L\\App");
    MakeDirs(u"C:\\Elsewhere");
    WriteFile(u"C:\\Elsewhere\\precious.txt");
    std::filesystem::create_directory_symlink(jxplat::WindowsToHostPath(u"C:\\Elsewhere"),
                                              jxplat::WindowsToHostPath(u"C:\\L\\link"));
    CleanEmptyFolder sets;
    JxEmptyFolders folders(sets);
    folders.AddFolder(u"C:\\L\\App");
    folders.CleanFolder();
    EXPECT_EQ(PendingDeletes(), std::vector<std::u16string>{u"C:\\L\\App"});
    ASSERT_TRUE(jxplat::CarryOutPendingFileOperations());
    EXPECT_FALSE(Exists(u"C:\\L\\App"));
    EXPECT_TRUE(Exists(u"C:\\Elsewhere\\precious.txt"));
    EXPECT_TRUE(Exists(u"C:\\L\\link"));
}

// The black list knows its folders by file identity: a black-listed folder reached through a link,
// or written another way, ends the walk up as the folder itself does.
TEST(EmptyFolders, ABlackListedFolderIsKnownThroughALinkAndAnotherSpelling) {
    jxtest::TempMachineRoot root;
    MakeDirs(u"C:\\Windows");
    MakeDirs(u"C:\\Apps\\Tool\\Sub");
    const std::string host = jxplat::WindowsToHostPath(u"C:\\");
    std::filesystem::create_directory_symlink(host + "/Windows", host + "/Apps/Tool/win");
    MakeDirs(u"C:\\Windows\\Temp\\Product");
    CleanEmptyFolder sets;
    JxEmptyFolders folders(sets);
    folders.AddFolderToBlackList(u"c:/WINDOWS/");
    folders.AddFolderToBlackList(u"C:\\Apps\\Tool");
    EXPECT_TRUE(JxEmptyFolders::ContainsFolder(u"C:\\Apps\\Tool\\win", sets.m_BlackList));
    EXPECT_TRUE(JxEmptyFolders::ContainsFolder(u"C:\\APPS\\tool\\", sets.m_BlackList));
    EXPECT_FALSE(JxEmptyFolders::ContainsFolder(u"C:\\Apps\\Tool\\Sub", sets.m_BlackList));
    EXPECT_FALSE(JxEmptyFolders::ContainsFolder(u"C:\\Apps\\Missing", sets.m_BlackList));

    folders.AddFolder(u"C:\\Apps\\Tool\\win\\Temp\\Product");
    folders.CleanFolder();
    const std::vector<std::u16string> pending = PendingDeletes();
    EXPECT_EQ(pending, (std::vector<std::u16string>{u"C:\\Apps\\Tool\\win\\Temp\\Product",
                                                    u"C:\\Apps\\Tool\\win\\Temp"}));
}

} // namespace

// A level of the walk that cannot be listed (gone since the folder was added) counts as holding
// something: the walk ends there and the empty folder above it stays.
TEST(EmptyFolders, ALevelThatCannotBeListedEndsTheWalk) {
    jxtest::TempMachineRoot root;
    MakeDirs(u"C:\\Gone\\App\\Sub");
    WriteFile(u"C:\\keep.txt");
    CleanEmptyFolder sets;
    JxEmptyFolders folders(sets);
    folders.AddFolder(u"C:\\Gone\\App\\Sub");
    std::filesystem::remove_all(jxplat::WindowsToHostPath(u"C:\\Gone\\App"));
    folders.CleanFolder();
    EXPECT_EQ(PendingDeletes(), std::vector<std::u16string>{});
    EXPECT_TRUE(Exists(u"C:\\Gone"));
}
