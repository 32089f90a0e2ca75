// Shortcuts of the file record's helpers against a fresh machine root: creation on the common
// desktop and in program groups, the application id by Windows version, resolution (with its
// path limit) and the deletion of the first link to a file.
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxplat/propkey.h"
#include "jxplat/shobjidl.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxFile.h"
#include "jxtest/held_resources.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"

namespace {

using JxSetup::Data::JxFile;
using JxSetup::Data::JxShortcutDescription;

// Both targets are written as small files in SetUp, because the creation tests expect a shortcut
// to a missing file to be refused.
constexpr const char16_t* kApp = u"C:\\Program Files (x86)\\Tolvane\\app.exe";
constexpr const char16_t* kHelp = u"C:\\Program Files (x86)\\Tolvane\\help.exe";

// Resolves a special folder index to its Windows-style path under the test machine root.
std::u16string Folder(int csidl) {
    return jxplat::SpecialFolderPath(csidl);
}

// What a saved link holds, read back through the shell link object.
struct LinkContent {
    std::u16string target, description, iconPath, appId;
    // Stays -1 when the link did not load, so an unread link can be told apart from index 0.
    int iconIndex = -1;
};
// Returns the empty content if the shell link object cannot be made or the file does not load. The
// comparisons then fail instead of stopping the test. SLGP_RAWPATH reads the target as stored.
LinkContent ReadLink(const std::u16string& path) {
    LinkContent content;
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))))
        return content;
    IPersistFile* file = nullptr;
    IPropertyStore* store = nullptr;
    link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store));
    if (SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
        // One MAX_PATH buffer is reused for the target, description and icon path in turn.
        WCHAR text[MAX_PATH] = {};
        link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH);
        content.target = text;
        link->GetDescription(text, MAX_PATH);
        content.description = text;
        link->GetIconLocation(text, MAX_PATH, &content.iconIndex);
        content.iconPath = text;
        PROPVARIANT value;
        // The id is taken only when the property holds a wide string. A link saved without an id
        // keeps appId empty, as the Windows 7 row expects.
        if (SUCCEEDED(store->GetValue(PKEY_AppUserModel_ID, &value)) && value.vt == VT_LPWSTR)
            content.appId = value.pwszVal;
        PropVariantClear(&value);
    }
    store->Release();
    file->Release();
    link->Release();
    return content;
}

// Each test gets a fresh machine root and log capture, with COM initialized and released around
// it.
class Shortcuts : public ::testing::Test {
protected:
    void SetUp() override {
        // Requiring S_OK rather than S_FALSE makes a test fail if COM is already initialized on
        // the thread.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        jxtest::WriteMachineFile(kApp, "MZ");
        jxtest::WriteMachineFile(kHelp, "MZ");
    }
    void TearDown() override { CoUninitialize(); }

    // Only the folder, name, target and application id vary. The icon path, icon index 2 and
    // description are fixed, so ReadLink checks can compare against constants.
    static bool Create(int folder, const std::u16string& name, const std::u16string& target,
                       const std::u16string& appId = u"") {
        JxShortcutDescription description;
        description.m_nFolderIndex = folder;
        description.m_strLinkName = name;
        description.m_strFile = target;
        description.m_strIconPath = u"C:\\Program Files (x86)\\Tolvane\\app.ico";
        description.m_nIconIndex = 2;
        description.m_strDescription = u"Tolvane Console";
        description.m_strAppID = appId;
        return JxFile::CreateShortcut(description);
    }

    jxtest::TempMachineRoot m_root;
    jxtest::CLogCapture m_log;
};

TEST_F(Shortcuts, CreatesOnTheCommonDesktopAndInProgramGroups) {
    struct {
        int folder;
        const char16_t* name;
        const char16_t* expectedPath;
    } rows[] = {
        {CSIDL_COMMON_DESKTOPDIRECTORY, u"Tolvane Console",
         u"C:\\Users\\Public\\Desktop\\Tolvane Console.lnk"},
        {CSIDL_COMMON_PROGRAMS, u"Tolvane Suite\\Tools\\Tolvane Console",
         u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Tolvane Suite\\Tools\\Tolvane "
         u"Console.lnk"},
    };
    // A link name may hold subfolders, which are created below the special folder, and ".lnk" is
    // appended to form the expected path.
    for (const auto& row : rows) {
        SCOPED_TRACE(jxtext::N(row.name));
        m_log.Clear();
        ASSERT_TRUE(Create(row.folder, row.name, kApp, u"Tolvane.Console"));
        EXPECT_TRUE(m_log.Has("LP_INFO", "Shortcut " + jxtext::N(row.expectedPath) + " created."))
            << m_log.Dump();
        EXPECT_TRUE(m_log.Has("END", "true"));
        const LinkContent link = ReadLink(row.expectedPath);
        EXPECT_EQ(link.target, kApp);
        EXPECT_EQ(link.description, u"Tolvane Console");
        EXPECT_EQ(link.iconPath, u"C:\\Program Files (x86)\\Tolvane\\app.ico");
        EXPECT_EQ(link.iconIndex, 2);
        EXPECT_EQ(link.appId, u"Tolvane.Console");

        // The value "stale" shows that ResolveShortcut overwrites its output.
        std::u16string target = u"stale";
        EXPECT_EQ(JxFile::ResolveShortcut(row.expectedPath, target), S_OK);
        EXPECT_EQ(target, kApp);
    }
    // Creating again replaces the link.
    ASSERT_TRUE(Create(CSIDL_COMMON_DESKTOPDIRECTORY, u"Tolvane Console", kHelp));
    EXPECT_EQ(ReadLink(u"C:\\Users\\Public\\Desktop\\Tolvane Console.lnk").target, kHelp);
}

TEST_F(Shortcuts, ApplicationIdOnlyFromWindows8On) {
    struct {
        DWORD major, minor;
        bool withAppId;
    } rows[] = {{6, 1, false}, {6, 2, true}, {10, 0, true}};
    // Versions 6.1, 6.2 and 10.0 bracket the point where the id starts being written. The link is
    // still made on 6.1.
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.major) + "." + std::to_string(row.minor));
        jxplat::MachineDescription machine;
        machine.windowsMajor = row.major;
        machine.windowsMinor = row.minor;
        // Describe changes the Windows version that the code under test reads.
        m_root.Describe(machine);
        m_log.Clear();
        ASSERT_TRUE(Create(CSIDL_COMMON_DESKTOPDIRECTORY, u"Tolvane Console", kApp, u"Tolvane.Console"));
        const LinkContent link = ReadLink(u"C:\\Users\\Public\\Desktop\\Tolvane Console.lnk");
        EXPECT_EQ(link.target, kApp) << "the shortcut is made either way";
        EXPECT_EQ(link.appId, row.withAppId ? u"Tolvane.Console" : u"");
        EXPECT_EQ(m_log.Has("LP_INFO", "AppID is not empty. OS is win8 or newer"), row.withAppId);
        // With an application id the link is saved twice, and the value made is released.
        EXPECT_EQ(m_log.Count("LP_INFO", "created."), row.withAppId ? 2u : 1u);
        EXPECT_EQ(m_log.Has("LP_INFO", "Property varian AppID cleared."), row.withAppId);
    }
}

TEST_F(Shortcuts, CreateRefusesWhatCannotBeLinked) {
    struct {
        const char* name;
        int folder;
        const char16_t* linkName;
        const char16_t* target;
        const char* line;
    } rows[] = {
        {"no link name", CSIDL_COMMON_DESKTOPDIRECTORY, u"", kApp, "LinkName or File empty."},
        {"no target", CSIDL_COMMON_DESKTOPDIRECTORY, u"Tolvane Console", u"", "LinkName or File empty."},
        {"missing target", CSIDL_COMMON_DESKTOPDIRECTORY, u"Tolvane Console", u"C:\\missing\\app.exe",
         "File doesn't exist"},
        {"unknown folder", 0x7e, u"Tolvane Console", kApp, "false"},
    };
    // Each refusal is identified by the text of its END log line. The last row's folder index ends
    // with a plain "false".
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        m_log.Clear();
        EXPECT_FALSE(Create(row.folder, row.linkName, row.target));
        EXPECT_TRUE(m_log.Has("END", row.line)) << m_log.Dump();
    }
    // None of the refused calls may leave a link behind on the desktop.
    EXPECT_FALSE(jxtest::MachinePathExists(u"C:\\Users\\Public\\Desktop\\Tolvane Console.lnk"));
}

TEST_F(Shortcuts, ResolveGivesTheTargetOrTheFailure) {
    ASSERT_TRUE(Create(CSIDL_COMMON_DESKTOPDIRECTORY, u"Help", kHelp));
    const std::u16string link = u"C:\\Users\\Public\\Desktop\\Help.lnk";
    // The file has a .lnk name but holds text rather than a shell link, so resolving it gives
    // ERROR_BAD_FORMAT.
    jxtest::WriteMachineFile(u"C:\\work\\notes.lnk", "[InternetShortcut]\r\nURL=http://127.0.0.1/\r\n");

    std::u16string target = u"stale";
    EXPECT_EQ(JxFile::ResolveShortcut(u"C:\\work\\notes.lnk", target), HRESULT_FROM_WIN32(ERROR_BAD_FORMAT));
    // A failed resolution clears the output instead of leaving "stale" in it.
    EXPECT_EQ(target, u"");
    EXPECT_EQ(JxFile::ResolveShortcut(u"C:\\work\\missing.lnk", target),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(target, u"");
    // The END line logs the HRESULT in hex; 0x80070002 is
    // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
    EXPECT_TRUE(m_log.Has("END", "0x80070002")) << m_log.Dump();

    // A link whose target is gone still names it (no search, no user interface).
    ASSERT_TRUE(DeleteFileW(kHelp));
    EXPECT_EQ(JxFile::ResolveShortcut(link, target), S_OK);
    EXPECT_EQ(target, kHelp);
}

TEST_F(Shortcuts, ResolveRefusesPathsBeyondMaxPathInsteadOfCuttingThem) {
    // A link path of 259 characters, and a longer one that starts with it: cut to 259 characters,
    // the longer path would name the other link.
    const std::u16string folder = u"C:\\work\\" + std::u16string(200, u'f');
    // Length trace: "C:\\work\\" is 8 characters, plus 200 gives 208, the backslash gives 209, 46
    // characters of 'n' give 255, and ".lnk" brings it to 259.
    const std::u16string shortPath = folder + u"\\" + std::u16string(50 - 4, u'n') + u".lnk";
    ASSERT_EQ(shortPath.size(), 259u);
    ASSERT_TRUE(Create(CSIDL_COMMON_DESKTOPDIRECTORY, u"Help", kHelp));
    ASSERT_TRUE(Create(CSIDL_COMMON_DESKTOPDIRECTORY, u"App", kApp));
    const std::string hostFolder = jxplat::WindowsToHostPath(u"C:\\work") + "/" + std::string(200, 'f');
    std::filesystem::create_directories(hostFolder);
    std::filesystem::copy_file(jxplat::WindowsToHostPath(u"C:\\Users\\Public\\Desktop\\Help.lnk"),
                               jxplat::WindowsToHostPath(shortPath));

    // The second row is 260 characters long, one past the limit. The third row's first 259
    // characters are exactly shortPath, so cutting it would resolve the Help link instead of
    // failing.
    struct {
        std::u16string path;
        HRESULT expected;
        const char16_t* target;
    } rows[] = {
        {shortPath, S_OK, kHelp},
        {shortPath.substr(0, 255) + u"n.lnk", HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), u""},
        {shortPath + u"_other.lnk", HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), u""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.size());
        // Each longer path gets a copy of the App link under its own name. A cut path would then
        // show up as the wrong target rather than as a failure.
        if (row.path != shortPath)
            std::filesystem::copy_file(jxplat::WindowsToHostPath(u"C:\\Users\\Public\\Desktop\\App.lnk"),
                                       hostFolder + "/" + jxtext::N(JxFile::GetFilePart(row.path)));
        m_log.Clear();
        std::u16string target = u"stale";
        EXPECT_EQ(JxFile::ResolveShortcut(row.path, target), row.expected);
        EXPECT_EQ(target, row.target);
        // The warning must be logged for exactly the refused rows and never for the 259-character
        // path.
        EXPECT_EQ(m_log.Has("WARNING", "Shortcut path is longer than 259 characters"), row.expected != S_OK)
            << m_log.Dump();
    }
}

TEST_F(Shortcuts, DeleteOnTheDesktopRemovesTheFirstLinkToTheFile) {
    const std::u16string desktop = Folder(CSIDL_COMMON_DESKTOPDIRECTORY);
    ASSERT_TRUE(Create(CSIDL_COMMON_DESKTOPDIRECTORY, u"Aid", kHelp)); // listed first, to another file
    ASSERT_TRUE(Create(CSIDL_COMMON_DESKTOPDIRECTORY, u"Help", kHelp));
    ASSERT_TRUE(Create(CSIDL_COMMON_DESKTOPDIRECTORY, u"Console", kApp));
    ASSERT_TRUE(Create(CSIDL_COMMON_DESKTOPDIRECTORY, u"Console 2", kApp));
    // A .lnk file that is no link must be skipped without making the deletion fail.
    jxtest::WriteMachineFile(desktop + u"\\broken.lnk", "not a link");

    // The upper-cased target must still match, so matching ignores case. Of the two links to kApp,
    // exactly one is removed.
    EXPECT_TRUE(JxFile::DeleteShortcuts(CSIDL_COMMON_DESKTOPDIRECTORY, jxtext::ToUpper(kApp)));
    EXPECT_NE(jxtest::MachinePathExists(desktop + u"\\Console.lnk"),
              jxtest::MachinePathExists(desktop + u"\\Console 2.lnk"))
        << "exactly one goes";
    EXPECT_TRUE(jxtest::MachinePathExists(desktop + u"\\Aid.lnk"));
    EXPECT_TRUE(jxtest::MachinePathExists(desktop + u"\\Help.lnk"));
    EXPECT_TRUE(jxtest::MachinePathExists(desktop + u"\\broken.lnk"));
    // A single deletion log line confirms that the search stops after the first match.
    EXPECT_EQ(m_log.Count("LP_INFO", "Shortcut found. Deleting file"), 1u);

    // No link to the file: nothing goes, still true.
    EXPECT_TRUE(JxFile::DeleteShortcuts(CSIDL_COMMON_DESKTOPDIRECTORY, u"C:\\elsewhere\\app.exe"));
    EXPECT_TRUE(jxtest::MachinePathExists(desktop + u"\\Help.lnk"));
}

TEST_F(Shortcuts, DeleteInProgramGroupsRemovesAnEmptiedGroup) {
    const std::u16string programs = Folder(CSIDL_COMMON_PROGRAMS);
    ASSERT_TRUE(Create(CSIDL_COMMON_PROGRAMS, u"Other Vendor\\Console", kApp)); // not a "Tolvane*" group
    ASSERT_TRUE(Create(CSIDL_COMMON_PROGRAMS, u"Tolvane Tools\\Help", kHelp));
    ASSERT_TRUE(Create(CSIDL_COMMON_PROGRAMS, u"Tolvane Suite\\Console", kApp));

    // Removing "Tolvane Suite\\Console.lnk" leaves that group empty, so the group folder goes too.
    // The other links, including Other Vendor's link to kApp, stay.
    EXPECT_TRUE(JxFile::DeleteShortcuts(CSIDL_COMMON_PROGRAMS, kApp));
    EXPECT_FALSE(jxtest::MachinePathExists(programs + u"\\Tolvane Suite")) << m_log.Dump();
    EXPECT_TRUE(jxtest::MachinePathExists(programs + u"\\Tolvane Tools\\Help.lnk"));
    EXPECT_TRUE(jxtest::MachinePathExists(programs + u"\\Other Vendor\\Console.lnk"));
    EXPECT_TRUE(m_log.Has("LP_INFO", "Program goup is empty, deleting it..."));

    // A group that keeps other entries stays.
    ASSERT_TRUE(Create(CSIDL_COMMON_PROGRAMS, u"Tolvane Tools\\Console", kApp));
    // This time the group still holds Help.lnk, so only the Console link goes and the folder
    // stays.
    EXPECT_TRUE(JxFile::DeleteShortcuts(CSIDL_COMMON_PROGRAMS, kApp));
    EXPECT_FALSE(jxtest::MachinePathExists(programs + u"\\Tolvane Tools\\Console.lnk"));
    EXPECT_TRUE(jxtest::MachinePathExists(programs + u"\\Tolvane Tools\\Help.lnk"));
}

// A program group that is a junction into the user's documents: no link is written there, none is
// deleted there, and the documents keep what they hold. A link standing under the shortcut's own name
// (to a file outside the machine) is replaced by the shortcut, never written through.
TEST_F(Shortcuts, LinksOnTheWayAreNeverFollowed) {
    namespace fs = std::filesystem;
    const std::u16string programs = Folder(CSIDL_COMMON_PROGRAMS);
    const std::string documents = jxplat::WindowsToHostPath(u"C:\\Users\\Tester\\Documents");
    fs::create_directories(documents);
    fs::create_directories(jxplat::WindowsToHostPath(programs));
    // The group folder is a directory symlink pointing into the documents folder.
    fs::create_directory_symlink(documents, jxplat::WindowsToHostPath(programs + u"\\Tolvane Suite"));
    EXPECT_FALSE(Create(CSIDL_COMMON_PROGRAMS, u"Tolvane Suite\\Console", kApp));
    // A deeper subfolder below the linked group is refused as well, so no folder is created
    // through the link.
    EXPECT_FALSE(Create(CSIDL_COMMON_PROGRAMS, u"Tolvane Suite\\Tools\\Console", kApp));
    EXPECT_NE(m_log.Dump().find("is a link: the shortcut is not created."), std::string::npos)
        << m_log.Dump();
    // An empty documents folder proves nothing was written through the junction.
    EXPECT_TRUE(fs::is_empty(documents));

    // A link to the file that the user keeps in the documents is not the product's to delete.
    ASSERT_TRUE(Create(CSIDL_COMMON_PROGRAMS, u"Other Vendor\\Console", kApp));
    // The copied link points to kApp and sits in the documents, which are reachable through the
    // group link. DeleteShortcuts still returns true and leaves it in place.
    fs::copy_file(jxplat::WindowsToHostPath(programs + u"\\Other Vendor\\Console.lnk"),
                  documents + "/Mine.lnk");
    EXPECT_TRUE(JxFile::DeleteShortcuts(CSIDL_COMMON_PROGRAMS, kApp));
    EXPECT_TRUE(fs::exists(documents + "/Mine.lnk"));

    // The file lies beside the machine root, outside the simulated machine.
    const std::string outside = m_root.Path() + "-outside.txt";
    std::ofstream(outside) << "outside";
    const std::u16string desktopLink = Folder(CSIDL_COMMON_DESKTOPDIRECTORY) + u"\\Tolvane Console.lnk";
    fs::create_directories(jxplat::WindowsToHostPath(Folder(CSIDL_COMMON_DESKTOPDIRECTORY)));
    // A symlink stands at the link's own path and points outside the machine.
    fs::create_symlink(outside, jxplat::WindowsToHostPath(desktopLink));
    ASSERT_TRUE(Create(CSIDL_COMMON_DESKTOPDIRECTORY, u"Tolvane Console", kApp));
    // The outside file is unchanged, and the symlink has been replaced by a real link file to
    // kApp.
    EXPECT_EQ(jxtest::ReadHostFile(outside), "outside");
    EXPECT_FALSE(fs::is_symlink(jxplat::WindowsToHostPath(desktopLink)));
    EXPECT_EQ(ReadLink(desktopLink).target, kApp);
    fs::remove(outside);

    // A folder under the name the new link is written to first is nobody's leftover: the shortcut
    // is not made, the folder and what it holds stay, and the old link is kept.
    const std::string waiting = jxplat::WindowsToHostPath(desktopLink + u".jxnew");
    fs::create_directories(waiting);
    std::ofstream(waiting + "/kept.txt") << "kept";
    EXPECT_FALSE(Create(CSIDL_COMMON_DESKTOPDIRECTORY, u"Tolvane Console", kHelp));
    EXPECT_EQ(jxtest::ReadHostFile(waiting + "/kept.txt"), "kept");
    EXPECT_EQ(ReadLink(desktopLink).target, kApp);
    EXPECT_TRUE(m_log.Has("WARNING", "Creating the new shortcut file failed")) << m_log.Dump();
}

// Every way through creation, resolution and deletion gives back the shell link objects and the
// handles it took, also where it stops half-way.
TEST_F(Shortcuts, EveryWayGivesBackItsObjectsAndHandles) {
    const std::u16string desktop = Folder(CSIDL_COMMON_DESKTOPDIRECTORY);
    ASSERT_TRUE(Create(CSIDL_COMMON_DESKTOPDIRECTORY, u"Help", kHelp)); // the log's own objects
    jxtest::WriteMachineFile(desktop + u"\\broken.lnk", "not a link");
    // This folder makes the "create that cannot save" row fail at the save step.
    std::filesystem::create_directories(jxplat::WindowsToHostPath(desktop + u"\\Blocked.lnk.jxnew"));
    const struct {
        const char* name;
        std::function<void()> step;
    } rows[] = {
        {"create with an application id",
         [] { EXPECT_TRUE(Create(CSIDL_COMMON_DESKTOPDIRECTORY, u"Console", kApp, u"Tolvane.Console")); }},
        {"create in a program group",
         [] { EXPECT_TRUE(Create(CSIDL_COMMON_PROGRAMS, u"Tolvane Suite\\Help", kHelp)); }},
        {"create that cannot save",
         [] { EXPECT_FALSE(Create(CSIDL_COMMON_DESKTOPDIRECTORY, u"Blocked", kApp, u"Tolvane.Console")); }},
        {"resolve",
         [&] {
             std::u16string target;
             EXPECT_EQ(JxFile::ResolveShortcut(desktop + u"\\Console.lnk", target), S_OK);
         }},
        {"resolve what is no link",
         [&] {
             std::u16string target;
             EXPECT_EQ(JxFile::ResolveShortcut(desktop + u"\\broken.lnk", target),
                       HRESULT_FROM_WIN32(ERROR_BAD_FORMAT));
         }},
        {"delete on the desktop",
         [] { EXPECT_TRUE(JxFile::DeleteShortcuts(CSIDL_COMMON_DESKTOPDIRECTORY, kApp)); }},
        {"delete in program groups",
         [] { EXPECT_TRUE(JxFile::DeleteShortcuts(CSIDL_COMMON_PROGRAMS, kHelp)); }},
    };
    // The rows run in order and depend on each other: the resolve row needs Console.lnk from the
    // first row, and the desktop delete row then removes it.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Held objects and handles are snapshotted before and after each step. Equal snapshots
        // mean the step gave back everything it took, even when it failed.
        const jxtest::CHeldResources before = jxtest::CHeldResources::Now();
        row.step();
        EXPECT_EQ(jxtest::CHeldResources::Now(), before) << m_log.Dump();
    }
    // The desktop delete row removed Console.lnk, the only desktop link to kApp.
    EXPECT_FALSE(jxtest::MachinePathExists(desktop + u"\\Console.lnk"));
}

} // namespace
