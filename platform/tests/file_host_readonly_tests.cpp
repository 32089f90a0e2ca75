// The host's files, seen through drive Z:, relative names or a link that leads out of the machine
// root, are read-only to the programs of the machine unless machine.json opts in.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

#include <gtest/gtest.h>

#include <windows.h>

#include "core/dircache.h"
#include "jxplat/hostfiles.h"
#include "jxplat/machine.h"
#include "jxplat/shlobj.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"
#include "jxtest/run_program.h"

namespace fs = std::filesystem;
using jxtext::W;

namespace {

// A host folder outside the machine root with one file and one folder in it, as a user's files
// would be; removed again by the test.
class HostReadOnly : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "jxhost-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_host = pattern;
        fs::create_directories(m_host / "folder");
        std::ofstream(m_host / "victim.txt") << "mine";
        fs::create_directory_symlink(m_host, jxplat::WindowsToHostPath(u"C:\\") + "/link");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_host, ignored);
    }

    // The host folder as the machine names it.
    std::u16string Z(const std::string& name = "") const {
        return jxplat::HostToWindowsPath((m_host / name).string());
    }
    // The host folder's state: what each change would alter.
    std::string State() const {
        std::string state;
        for (const auto& entry : fs::recursive_directory_iterator(m_host))
            state += entry.path().lexically_relative(m_host).string() + "=" +
                     (entry.is_regular_file() ? jxtest::ReadHostFile(entry.path().string()) : "/") + ";";
        const auto time = [](const fs::path& path) {
            return std::to_string(fs::last_write_time(path).time_since_epoch().count());
        };
        return state +
               std::to_string(static_cast<unsigned>(fs::status(m_host / "victim.txt").permissions())) + ";" +
               time(m_host / "victim.txt") + ";" + time(m_host / "folder");
    }

    jxtest::TempMachineRoot m_root;
    fs::path m_host;
};

struct Change {
    const char* what;
    std::function<BOOL(const std::u16string& file, const std::u16string& folder,
                       const std::u16string& inside)>
        call;
};

BOOL Opened(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE)
        return FALSE;
    CloseHandle(handle);
    return TRUE;
}

// Each change of a host file, given the victim file, its folder and a file of the machine.
const Change kChanges[] = {
    {"write",
     [](auto& f, auto&, auto&) {
         return Opened(CreateFileW(f.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
     }},
    {"truncate",
     [](auto& f, auto&, auto&) {
         return Opened(CreateFileW(f.c_str(), GENERIC_READ, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
     }},
    {"create",
     [](auto&, auto& d, auto&) {
         return Opened(
             CreateFileW((d + u"\\new.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
     }},
    {"delete on close",
     [](auto& f, auto&, auto&) {
         return Opened(CreateFileW(f.c_str(), DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_DELETE_ON_CLOSE, nullptr));
     }},
    {"delete", [](auto& f, auto&, auto&) { return DeleteFileW(f.c_str()); }},
    {"attributes",
     [](auto& f, auto&, auto&) { return SetFileAttributesW(f.c_str(), FILE_ATTRIBUTE_READONLY); }},
    {"make folder", [](auto&, auto& d, auto&) { return CreateDirectoryW((d + u"\\new").c_str(), nullptr); }},
    {"remove folder", [](auto&, auto& d, auto&) { return RemoveDirectoryW((d + u"\\folder").c_str()); }},
    {"rename out",
     [](auto& f, auto&, auto& in) { return MoveFileExW(f.c_str(), in.c_str(), MOVEFILE_COPY_ALLOWED); }},
    {"move in",
     [](auto& f, auto&, auto& in) {
         return MoveFileExW(in.c_str(), f.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
     }},
    {"copy over", [](auto& f, auto&, auto& in) { return CopyFileW(in.c_str(), f.c_str(), FALSE); }},
    {"delete at restart",
     [](auto& f, auto&, auto&) { return MoveFileExW(f.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT); }},
};

} // namespace

TEST_F(HostReadOnly, EveryChangeOfAHostFileIsDeniedWhateverTheNameLeadsThere) {
    const std::string before = State();
    ASSERT_EQ(chdir(m_host.c_str()), 0);
    // Drive Z:, a relative name (the process's folder is on the host) and a link below the root.
    const struct {
        const char* how;
        std::u16string file;
        std::u16string folder;
    } names[] = {{"Z:", Z("victim.txt"), Z()},
                 {"relative", u"victim.txt", u"."},
                 {"link", u"C:\\link\\victim.txt", u"C:\\link"}};
    for (const auto& name : names) {
        for (const Change& change : kChanges) {
            jxtest::WriteMachineFile(u"C:\\inside.txt", "machine");
            SetLastError(0);
            EXPECT_FALSE(change.call(name.file, name.folder, u"C:\\inside.txt"))
                << name.how << " " << change.what;
            // A restart has no current folder: a relative name is refused before it is looked at.
            const bool relativeAtRestart =
                std::string(name.how) == "relative" && std::string(change.what) == "delete at restart";
            EXPECT_EQ(GetLastError(),
                      static_cast<DWORD>(relativeAtRestart ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED))
                << name.how << " " << change.what;
            EXPECT_EQ(State(), before) << name.how << " " << change.what;
        }
    }
    EXPECT_TRUE(jxplat::CarryOutPendingFileOperations());
    EXPECT_EQ(State(), before);
}

TEST_F(HostReadOnly, HostFilesStayReadableAndTheMachineKeepsItsOwnFiles) {
    // Reading, listing and looking at host files works; an existing host folder is reported as one.
    HANDLE file = CreateFileW(Z("victim.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char text[8] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(file, text, sizeof text, &got, nullptr));
    EXPECT_EQ(std::string(text, got), "mine");
    CloseHandle(file);
    EXPECT_FALSE(CreateDirectoryW(Z().c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(CopyFileW(Z("victim.txt").c_str(), u"C:\\copy.txt", TRUE));
    // The link itself is the machine's: it goes, what it led to stays.
    EXPECT_TRUE(RemoveDirectoryW(u"C:\\link"));
    EXPECT_EQ(jxtest::ReadHostFile((m_host / "victim.txt").string()), "mine");
    // Below the root, also named through Z:, the machine writes as before.
    const std::u16string own = jxplat::HostToWindowsPath(m_root.Path() + "/drive_c/own.txt");
    EXPECT_TRUE(Opened(CreateFileW(own.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr)));
    EXPECT_TRUE(DeleteFileW(own.c_str()));
}

TEST_F(HostReadOnly, AMachineThatOptsInChangesHostFiles) {
    jxplat::MachineDescription description;
    description.hostWritable = true;
    m_root.Describe(description);
    EXPECT_TRUE(CopyFileW(Z("victim.txt").c_str(), Z("copy.txt").c_str(), TRUE));
    EXPECT_TRUE(DeleteFileW(Z("victim.txt").c_str()));
    EXPECT_TRUE(CreateDirectoryW(Z("new").c_str(), nullptr));
    EXPECT_TRUE(fs::exists(m_host / "new"));
    EXPECT_FALSE(fs::exists(m_host / "victim.txt"));
}

// How a folder of the machine is swapped for a link out of the root.
enum class Swap {
    MachineRename,      // the machine's own MoveFileW renames it away, a link takes its name
    OtherRename,        // another program renames it away
    OtherRemove,        // another program removes it (with what it holds)
    OtherExchange,      // another program exchanges it with a link in one step
    OtherAfterOverflow, // another program renames it away after so many changes that the events are lost
};

void SwapForLink(Swap swap, const std::u16string& folder, const fs::path& target) {
    const std::string driveC = jxplat::WindowsToHostPath(u"C:\\");
    const std::string host = jxplat::WindowsToHostPath(folder);
    const std::string away = driveC + "/away";
    switch (swap) {
    case Swap::MachineRename:
        ASSERT_TRUE(MoveFileW(folder.c_str(), u"C:\\away"));
        break;
    case Swap::OtherAfterOverflow: {
        // More events than the queue holds: the rename's own events are dropped.
        std::ifstream limit("/proc/sys/fs/inotify/max_queued_events");
        int events = 16384;
        limit >> events;
        fs::create_directory(driveC + "/flood");
        for (int i = 0; i <= events; ++i)
            std::ofstream(driveC + "/flood" + std::to_string(i));
        fs::rename(host, away);
        break;
    }
    case Swap::OtherRename:
        fs::rename(host, away);
        break;
    case Swap::OtherRemove:
        fs::remove_all(host);
        break;
    case Swap::OtherExchange:
        fs::create_directory_symlink(target, away);
        ASSERT_EQ(::renameat2(AT_FDCWD, host.c_str(), AT_FDCWD, away.c_str(), RENAME_EXCHANGE), 0);
        return;
    }
    fs::create_directory_symlink(target, host);
}

// A folder of the machine that its file calls have used often (its names remembered and its way from
// the root watched), by creating files in it or by deleting files of it, and that is then swapped for
// a link out of the root, by the machine itself or by another program: the next change through it is
// refused as for any link.
TEST_F(HostReadOnly, AKnownFolderSwappedForALinkLeadsNowhereOnTheHost) {
    std::ofstream(m_host / "folder" / "victim.txt") << "mine";
    fs::create_directories(m_host / "mid" / "folder");
    const std::string before = State();
    const std::string driveC = jxplat::WindowsToHostPath(u"C:\\");
    const struct {
        const char* how;
        std::u16string folder;  // the folder that the calls use, "folder" below the link's target
        std::u16string swapped; // the folder on its way that is swapped for the link
        const char* target;     // where the link leads
        Swap swap;
        bool deletes; // the calls delete files that are there, else create new ones
    } cases[] = {
        {"folder, by the machine", u"C:\\folder", u"C:\\folder", "folder", Swap::MachineRename, false},
        {"folder, by another program", u"C:\\folder", u"C:\\folder", "folder", Swap::OtherRename, false},
        {"ancestor, by the machine", u"C:\\top\\folder", u"C:\\top", "", Swap::MachineRename, false},
        {"ancestor, by another program", u"C:\\top\\folder", u"C:\\top", "", Swap::OtherRename, false},
        {"folder, deletes", u"C:\\folder", u"C:\\folder", "folder", Swap::OtherRename, true},
        {"ancestor, deletes", u"C:\\top\\folder", u"C:\\top", "", Swap::MachineRename, true},
        {"folder, removed", u"C:\\folder", u"C:\\folder", "folder", Swap::OtherRemove, false},
        {"ancestor, removed", u"C:\\top\\folder", u"C:\\top", "", Swap::OtherRemove, true},
        {"folder, exchanged", u"C:\\folder", u"C:\\folder", "folder", Swap::OtherExchange, false},
        {"ancestor, exchanged", u"C:\\top\\folder", u"C:\\top", "", Swap::OtherExchange, true},
        {"ancestor, events lost", u"C:\\top\\folder", u"C:\\top", "", Swap::OtherAfterOverflow, false},
        // Folders below a vouched one take its way from the root: a change above them still counts.
        {"middle ancestor, by another program", u"C:\\top\\mid\\folder", u"C:\\top\\mid", "",
         Swap::OtherRename, false},
        {"top of a deep way, by another program", u"C:\\top\\mid\\folder", u"C:\\top", "", Swap::OtherRename,
         false},
        {"middle ancestor, exchanged", u"C:\\top\\mid\\folder", u"C:\\top\\mid", "", Swap::OtherExchange,
         true}};
    for (const auto& c : cases) {
        ASSERT_TRUE(SHCreateDirectoryExW(nullptr, c.folder.c_str(), nullptr) == ERROR_SUCCESS) << c.how;
        // Several calls in the folder: each looks the folder up.
        for (int i = 0; i < 4; ++i) {
            const std::u16string file =
                c.folder + u"\\file" + jxtext::Utf8ToUtf16(std::to_string(i)) + u".txt";
            if (c.deletes) {
                std::ofstream(jxplat::WindowsToHostPath(file)) << "machine";
                ASSERT_TRUE(DeleteFileW(file.c_str())) << c.how;
            } else {
                ASSERT_TRUE(
                    Opened(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr)))
                    << c.how;
            }
        }
        const std::string swappedHost = jxplat::WindowsToHostPath(c.swapped);
        SwapForLink(c.swap, c.swapped, m_host / c.target);
        const std::u16string inside = c.folder + u"\\new.txt";
        SetLastError(0);
        EXPECT_FALSE(Opened(CreateFileW(inside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr)))
            << c.how;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << c.how;
        jxtest::WriteMachineFile(u"C:\\inside.txt", "machine");
        EXPECT_FALSE(MoveFileW(u"C:\\inside.txt", inside.c_str())) << c.how;
        EXPECT_FALSE(DeleteFileW((c.folder + u"\\victim.txt").c_str())) << c.how;
        EXPECT_EQ(State(), before) << c.how;
        fs::remove(swappedHost);
        fs::remove_all(driveC + "/away");
        fs::remove_all(driveC + "/flood");
    }
}

// A folder of the machine swapped for a link while one call runs, between its lookups and its check
// of the change, is not taken for the folder it was.
TEST_F(HostReadOnly, AFolderSwappedWithinACallIsCheckedAsItIsNow) {
    const std::string before = State();
    const std::string driveC = jxplat::WindowsToHostPath(u"C:\\");
    fs::create_directory(driveC + "/folder");
    // Remembered by a lookup, not yet vouched for.
    ASSERT_EQ(jxplat::WindowsToHostPath(u"C:\\folder\\new.txt"), driveC + "/folder/new.txt");
    jxplat::CNameLookupScope call; // the call's lookups have read the notifications
    ASSERT_EQ(jxplat::WindowsToHostPath(u"C:\\other.txt"), driveC + "/other.txt");
    // Moved out to the host's folder, a link in its place: the same folder, reached through a link.
    fs::rename(driveC + "/folder", m_host / "moved");
    fs::create_directory_symlink(m_host / "moved", driveC + "/folder");
    SetLastError(0);
    EXPECT_FALSE(jxplat::HostChangeAllowed(driveC + "/folder/new.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    fs::remove(driveC + "/folder");
    fs::remove(m_host / "moved");
    EXPECT_EQ(State(), before);
}

// A change that goes through a name to what it leads to: the open follows a link below the root
// that leads to a host file, and so do attributes, times and the execute bit.
TEST_F(HostReadOnly, ALinkBelowTheRootOpensNoHostFileToChanges) {
    const std::string driveC = jxplat::WindowsToHostPath(u"C:\\");
    fs::permissions(m_host / "victim.txt", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(m_host / "victim.txt", driveC + "/file.exe");
    fs::create_symlink("file.exe", driveC + "/chain.exe"); // relative, through another link
    fs::create_directory_symlink(m_host / "folder", driveC + "/folder");
    const std::string before = State();
    const FILETIME early{1, 1};
    const struct {
        const char* what;
        std::function<BOOL(const std::u16string& name)> call;
        bool folder; // the call is given the link to the host folder
    } changes[] = {
        {"write",
         [](auto& name) {
             HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
             DWORD written = 0;
             const BOOL wrote = file != INVALID_HANDLE_VALUE && WriteFile(file, "x", 1, &written, nullptr);
             return Opened(file) || wrote;
         },
         false},
        {"truncate",
         [](auto& name) {
             return Opened(CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
         },
         false},
        {"file times",
         [&early](auto& name) {
             HANDLE file =
                 CreateFileW(name.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
             const BOOL set = file != INVALID_HANDLE_VALUE && SetFileTime(file, nullptr, nullptr, &early);
             return Opened(file) || set;
         },
         false},
        {"folder times",
         [&early](auto& name) {
             HANDLE folder = CreateFileW(name.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
             const BOOL set = folder != INVALID_HANDLE_VALUE && SetFileTime(folder, nullptr, nullptr, &early);
             return Opened(folder) || set;
         },
         true},
        {"file attributes",
         [](auto& name) { return SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY); }, false},
        {"folder attributes",
         [](auto& name) { return SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_HIDDEN); }, true},
        {"execute bit", [](auto& name) { return jxtest::RunCommandLine(name); }, false},
    };
    for (const auto& change : changes) {
        const std::u16string names[] = {change.folder ? u"C:\\folder" : u"C:\\file.exe",
                                        change.folder ? Z("folder") : u"C:\\chain.exe"};
        for (const std::u16string& name : names) {
            SetLastError(0);
            EXPECT_FALSE(change.call(name)) << change.what << " " << jxtext::Utf16ToUtf8(name);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << change.what;
            EXPECT_EQ(State(), before) << change.what << " " << jxtext::Utf16ToUtf8(name);
        }
    }
    // A hive made through a link that leads to no file yet would be made on the host.
    fs::create_symlink(m_host / "new.dat", driveC + "/hive.dat");
    EXPECT_EQ(jxplat::CreateRegistryHiveFile(u"C:\\hive.dat"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(State(), before);
    fs::remove(driveC + "/hive.dat");
    // A link that leads round in a circle reaches no file: nothing is made through it.
    fs::create_symlink("loop.dat", driveC + "/loop.dat");
    EXPECT_EQ(jxplat::CreateRegistryHiveFile(u"C:\\loop.dat"), ERROR_ACCESS_DENIED);
    fs::remove(driveC + "/loop.dat");
    // The links themselves are the machine's: they are renamed and deleted, their targets stay.
    EXPECT_TRUE(MoveFileW(u"C:\\chain.exe", u"C:\\moved.exe"));
    EXPECT_TRUE(DeleteFileW(u"C:\\moved.exe"));
    EXPECT_TRUE(DeleteFileW(u"C:\\file.exe"));
    EXPECT_TRUE(RemoveDirectoryW(u"C:\\folder"));
    EXPECT_EQ(State(), before);
}

// A file opened to be deleted on close whose folder is swapped for a link to a host folder while the
// handle is open: the close deletes the file it opened, never the host's file of the same name.
TEST_F(HostReadOnly, DeleteOnCloseRemovesOnlyTheFileItOpened) {
    std::ofstream(m_host / "folder" / "victim.txt") << "mine";
    const std::string before = State();
    const std::string driveC = jxplat::WindowsToHostPath(u"C:\\");
    for (const bool byLink : {true, false}) {
        ASSERT_TRUE(CreateDirectoryW(u"C:\\folder", nullptr));
        jxtest::WriteMachineFile(u"C:\\folder\\victim.txt", "machine");
        HANDLE file = CreateFileW(u"C:\\folder\\victim.txt", GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        fs::rename(driveC + "/folder", driveC + "/away");
        if (byLink) {
            fs::create_directory_symlink(m_host / "folder", driveC + "/folder");
        } else {
            // Another file of the machine took its name: it is not the one that was opened.
            fs::create_directory(driveC + "/folder");
            std::ofstream(driveC + "/folder/victim.txt") << "other";
        }
        EXPECT_TRUE(CloseHandle(file));
        EXPECT_EQ(State(), before) << byLink;
        if (!byLink)
            EXPECT_EQ(jxtest::ReadHostFile(driveC + "/folder/victim.txt"), "other");
        fs::remove_all(driveC + "/folder"); // a link goes, not what it leads to
        fs::remove_all(driveC + "/away");
    }
}

// A folder vouched for while the machine root lay deeper: with the root moved up to an ancestor,
// the folders between the two are below the root but were never watched, so a link put there is
// seen as for any folder not vouched for.
TEST_F(HostReadOnly, AFolderVouchedForBelowAnEarlierRootIsCheckedFromTheCurrentOne) {
    const std::string inner = m_root.Path() + "/mid/inner";
    fs::create_directories(inner);
    jxplat::WriteMachineDescription(inner, jxplat::MachineDescription{});
    jxplat::SetMachineRoot(inner);
    ASSERT_TRUE(CreateDirectoryW(u"C:\\folder", nullptr));
    for (const char16_t* file : {u"C:\\folder\\a.txt", u"C:\\folder\\b.txt", u"C:\\folder\\c.txt"})
        ASSERT_TRUE(Opened(CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr)));
    jxplat::SetMachineRoot(m_root.Path());
    // The folder on the way moved out to the host, a link to it in its place.
    fs::rename(m_root.Path() + "/mid", m_host / "mid");
    fs::create_directory_symlink(m_host / "mid", m_root.Path() + "/mid");
    const std::string before = State();
    const std::u16string inside =
        jxplat::HostToWindowsPath(m_root.Path() + "/mid/inner/drive_c/folder/new.txt");
    SetLastError(0);
    EXPECT_FALSE(Opened(CreateFileW(inside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(State(), before);
}

// The temporary and shell folders that the machine makes when a program asks for them are made
// only below the root: where a folder on their way is a link to a host folder, nothing is made there.
TEST_F(HostReadOnly, TheMachinesOwnFoldersAreNotMadeThroughALink) {
    const std::u16string user = u"C:\\Users\\" + W(jxplat::Machine().user.name);
    struct Case {
        const char* what;
        std::u16string linked; // the folder that leads to the host
        std::function<void()> ask;
    };
    const Case cases[] = {
        {"temporary folder", user + u"\\AppData\\Local",
         [] {
             WCHAR path[MAX_PATH];
             EXPECT_GT(GetTempPathW(MAX_PATH, path), 0u);
         }},
        {"shell folder", u"C:\\ProgramData\\Microsoft",
         [] {
             WCHAR path[MAX_PATH];
             SHGetFolderPathW(nullptr, CSIDL_COMMON_STARTMENU, nullptr, SHGFP_TYPE_CURRENT, path);
         }},
        {"known folder", user + u"\\AppData",
         [] {
             PWSTR path = nullptr;
             SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path);
             CoTaskMemFree(path);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string linked = jxplat::WindowsToHostPath(c.linked);
        std::error_code ignored;
        fs::remove_all(linked, ignored);
        fs::create_directories(fs::path(linked).parent_path());
        fs::create_directory_symlink(m_host / "folder", linked);
        const std::string before = State();
        c.ask();
        EXPECT_EQ(State(), before);
        fs::remove(linked);
    }
}

// A hard link below the root to a host file is that host file under another name: every change
// through it is refused, as through Z:, and the host file keeps its bytes, its mode and its time.
// The machine makes no hard links, so the link count alone tells.
TEST_F(HostReadOnly, AHardLinkBelowTheRootOpensNoHostFileToChanges) {
    const std::string driveC = jxplat::WindowsToHostPath(u"C:\\");
    fs::permissions(m_host / "victim.txt", fs::perms::owner_read); // read-only, as a user's file may be
    std::error_code linked;
    fs::create_hard_link(m_host / "victim.txt", driveC + "/linked.exe", linked);
    if (linked)
        GTEST_SKIP() << "the machine root and the host folder are on different file systems";
    const std::string before = State();
    const struct {
        const char* what;
        std::function<BOOL()> call;
    } changes[] = {
        {"log write",
         [] {
             HANDLE file = CreateFileW(u"C:\\linked.exe", GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
             DWORD written = 0;
             const BOOL wrote = file != INVALID_HANDLE_VALUE && WriteFile(file, "log", 3, &written, nullptr);
             return Opened(file) || wrote;
         }},
        {"truncate",
         [] {
             return Opened(
                 CreateFileW(u"C:\\linked.exe", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
         }},
        {"times",
         [] {
             return Opened(CreateFileW(u"C:\\linked.exe", FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0,
                                       nullptr));
         }},
        {"attributes", [] { return SetFileAttributesW(u"C:\\linked.exe", FILE_ATTRIBUTE_NORMAL); }},
        {"delete", [] { return DeleteFileW(u"C:\\linked.exe"); }},
        {"delete on close",
         [] {
             return Opened(CreateFileW(u"C:\\linked.exe", DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_DELETE_ON_CLOSE, nullptr));
         }},
        {"rename onto",
         [] {
             jxtest::WriteMachineFile(u"C:\\inside.txt", "machine");
             return MoveFileExW(u"C:\\inside.txt", u"C:\\linked.exe", MOVEFILE_REPLACE_EXISTING);
         }},
        {"rename", [] { return MoveFileW(u"C:\\linked.exe", u"C:\\moved.exe"); }},
        {"copy over",
         [] {
             jxtest::WriteMachineFile(u"C:\\inside.txt", "machine");
             return CopyFileW(u"C:\\inside.txt", u"C:\\linked.exe", FALSE);
         }},
        {"execute bit", [] { return jxtest::RunCommandLine(u"C:\\linked.exe"); }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        SetLastError(0);
        EXPECT_FALSE(change.call());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(State(), before);
        EXPECT_EQ(fs::hard_link_count(m_host / "victim.txt"), 2u);
    }
    // What the restart would do to it is refused when it is asked for, and skipped at the restart.
    EXPECT_FALSE(MoveFileExW(u"C:\\linked.exe", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Reading it is no change.
    HANDLE file =
        CreateFileW(u"C:\\linked.exe", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_TRUE(Opened(file));
    // A machine that opts in changes it like any of its files.
    jxplat::MachineDescription description;
    description.hostWritable = true;
    m_root.Describe(description);
    EXPECT_TRUE(SetFileAttributesW(u"C:\\linked.exe", FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFileW(u"C:\\linked.exe"));
    EXPECT_EQ(jxtest::ReadHostFile((m_host / "victim.txt").string()), "mine");
}

// A file of the machine that shares its data with a host file stays readable through the machine's
// name: only changes of it are refused.
TEST_F(HostReadOnly, AFileHardLinkedToAHostFileIsStillRead) {
    const std::string driveC = jxplat::WindowsToHostPath(u"C:\\");
    std::error_code linked;
    fs::create_hard_link(m_host / "victim.txt", driveC + "/linked.txt", linked);
    if (linked)
        GTEST_SKIP() << "the machine root and the host folder are on different file systems";
    HANDLE file =
        CreateFileW(u"C:\\linked.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    char text[8] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(file, text, sizeof text, &got, nullptr));
    EXPECT_EQ(std::string(text, got), "mine");
    CloseHandle(file);
}

// A symbolic link below the root that leads to a hard-linked file is an entry of its own: deleting
// it, also on close, removes the link and leaves the file with both its names, while a change
// through it to the file's data is refused.
TEST_F(HostReadOnly, ALinkToAHardLinkedFileIsDeletedAsALink) {
    const std::string driveC = jxplat::WindowsToHostPath(u"C:\\");
    std::error_code linked;
    fs::create_hard_link(m_host / "victim.txt", driveC + "/linked.txt", linked);
    if (linked)
        GTEST_SKIP() << "the machine root and the host folder are on different file systems";
    const std::string before = State();
    const struct {
        const char* what;
        std::function<BOOL()> remove;
    } removals[] = {
        {"delete on close",
         [] {
             HANDLE file = CreateFileW(u"C:\\shortcut.txt", DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_DELETE_ON_CLOSE, nullptr);
             return Opened(file);
         }},
        {"delete", [] { return DeleteFileW(u"C:\\shortcut.txt"); }},
    };
    for (const auto& removal : removals) {
        SCOPED_TRACE(removal.what);
        fs::create_symlink(driveC + "/linked.txt", driveC + "/shortcut.txt");
        EXPECT_FALSE(Opened(
            CreateFileW(u"C:\\shortcut.txt", GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr)));
        EXPECT_TRUE(removal.remove());
        EXPECT_FALSE(fs::is_symlink(driveC + "/shortcut.txt"));
        EXPECT_EQ(fs::hard_link_count(driveC + "/linked.txt"), 2u);
        EXPECT_EQ(State(), before);
    }
}

// A folder reached through a link of the machine's own is judged where it leads: the links in it
// are the machine's entries, renamed and deleted as links while what they lead to stays.
TEST_F(HostReadOnly, TheLinksInAFolderReachedThroughALinkAreTheMachines) {
    const std::string driveC = jxplat::WindowsToHostPath(u"C:\\");
    fs::create_directories(driveC + "/real");
    fs::create_directory_symlink(driveC + "/real", driveC + "/alias");
    const std::string before = State();
    const struct {
        const char* what;
        std::function<BOOL()> remove;
        bool folder; // the link leads to the host folder
    } removals[] = {
        {"delete", [] { return DeleteFileW(u"C:\\alias\\file.txt"); }, false},
        {"rename and delete",
         [] {
             return MoveFileW(u"C:\\alias\\file.txt", u"C:\\alias\\moved.txt") &&
                    DeleteFileW(u"C:\\alias\\moved.txt");
         },
         false},
        {"delete on close",
         [] {
             return Opened(CreateFileW(u"C:\\alias\\file.txt", DELETE, 0, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_DELETE_ON_CLOSE, nullptr));
         },
         false},
        {"remove folder", [] { return RemoveDirectoryW(u"C:\\alias\\file.txt"); }, true},
    };
    for (const auto& removal : removals) {
        SCOPED_TRACE(removal.what);
        if (removal.folder)
            fs::create_directory_symlink(m_host / "folder", driveC + "/real/file.txt");
        else
            fs::create_symlink(m_host / "victim.txt", driveC + "/real/file.txt");
        SetLastError(0);
        EXPECT_TRUE(removal.remove()) << GetLastError();
        EXPECT_FALSE(fs::is_symlink(driveC + "/real/file.txt"));
        std::error_code ignored;
        fs::remove(driveC + "/real/file.txt", ignored);
        fs::remove(driveC + "/real/moved.txt", ignored);
        EXPECT_EQ(State(), before);
    }
}

// A relative name that ends in ".." names the folder above, never an entry called ".." below the
// folder it is in: the root's own parent is a host folder like any other.
TEST_F(HostReadOnly, ANameEndingInTheParentIsTheFolderAbove) {
    const std::string inner = (m_host / "machine").string();
    jxplat::WriteMachineDescription(inner, jxplat::MachineDescription{});
    jxplat::SetMachineRoot(inner);
    ASSERT_TRUE(CreateDirectoryW(u"C:\\folder", nullptr));
    fs::current_path(inner + "/drive_c/folder");
    const struct {
        const char16_t* name;
        bool allowed; // the folder it names is below the root
    } cases[] = {
        {u"..", true},
        {u"..\\..", true},
        {u"..\\..\\..", false},
        {u"..\\..\\..\\machine\\..", false},
        {u".\\..\\..\\..", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(jxtext::Utf16ToUtf8(c.name));
        SetLastError(0);
        const BOOL set = SetFileAttributesW(c.name, FILE_ATTRIBUTE_HIDDEN);
        EXPECT_EQ(set, c.allowed ? TRUE : FALSE);
        if (!c.allowed)
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        SetFileAttributesW(c.name, FILE_ATTRIBUTE_NORMAL);
    }
    EXPECT_EQ(GetFileAttributesW(Z().c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    jxplat::SetMachineRoot(m_root.Path());
}

// Only a regular file's link count tells of a name elsewhere: a folder's counts its entries.
TEST_F(HostReadOnly, OnlyARegularFileIsHeldByItsLinkCount) {
    const std::string driveC = jxplat::WindowsToHostPath(u"C:\\");
    std::error_code linked;
    fs::create_hard_link(m_host / "victim.txt", driveC + "/linked.txt", linked);
    if (linked)
        GTEST_SKIP() << "the machine root and the host folder are on different file systems";
    struct stat status {};
    ASSERT_EQ(::stat((driveC + "/linked.txt").c_str(), &status), 0);
    SetLastError(0);
    EXPECT_FALSE(jxplat::HostLinksAllowChange(driveC + "/linked.txt", status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ASSERT_EQ(::stat(m_root.Path().c_str(), &status), 0);
    EXPECT_TRUE(jxplat::HostLinksAllowChange(m_root.Path(), status)) << "a folder's links are its entries";
    jxtest::WriteMachineFile(u"C:\\own.txt", "machine");
    ASSERT_EQ(::stat((driveC + "/own.txt").c_str(), &status), 0);
    EXPECT_TRUE(jxplat::HostLinksAllowChange(driveC + "/own.txt", status));
}

// The machine root, or a folder above it, swapped for a link to a host folder that looks like the
// machine (its own drive_c with the folder the calls use): the guard checks the root's folder before
// it trusts a folder it watches and before it resolves a path against the root, also when its first
// change comes after the swap, so nothing lands on the host.
TEST_F(HostReadOnly, AMachineRootSwappedForALinkChangesNothingOnTheHost) {
    const std::string top = m_root.Path() + "/top";
    const std::string mid = top + "/mid";
    const std::string inner = mid + "/inner";
    fs::create_directories(inner);
    jxplat::WriteMachineDescription(inner, jxplat::MachineDescription{});
    // The host's folders that each link leads to, with a victim where the root's files would be.
    for (const fs::path& image : {m_host / "inner", m_host / "top" / "mid" / "inner"}) {
        fs::create_directories(image / "drive_c" / "folder");
        std::ofstream(image / "drive_c" / "folder" / "victim.txt") << "mine";
    }
    const std::string before = State();
    const struct {
        const char* how;
        std::string swapped; // the folder exchanged with a link
        fs::path target;     // where the link leads
        bool usedBefore;     // the folder was used (and watched) before the swap
    } cases[] = {{"the folder above the root, watched folder", mid, m_host, true},
                 {"a folder two above the root, watched folder", top, m_host / "top", true},
                 {"the root itself, watched folder", inner, m_host / "inner", true},
                 {"the root itself, first change after the swap", inner, m_host / "inner", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        jxplat::SetMachineRoot(inner);
        jxplat::Machine();
        fs::create_directories(inner + "/drive_c/folder");
        if (c.usedBefore) {
            for (const char16_t* file : {u"C:\\folder\\a.txt", u"C:\\folder\\b.txt", u"C:\\folder\\c.txt"})
                ASSERT_TRUE(Opened(CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr)));
        }
        // Exchanged in one step: the name is never seen missing.
        const std::string away = c.swapped + "-away";
        fs::create_directory_symlink(c.target, away);
        ASSERT_EQ(::renameat2(AT_FDCWD, c.swapped.c_str(), AT_FDCWD, away.c_str(), RENAME_EXCHANGE), 0);
        SetLastError(0);
        EXPECT_FALSE(
            Opened(CreateFileW(u"C:\\folder\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr)));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_FALSE(DeleteFileW(u"C:\\folder\\victim.txt"));
        EXPECT_FALSE(MoveFileW(u"C:\\folder\\victim.txt", u"C:\\folder\\moved.txt"));
        // The stand-in's own trace of the refusals stays off the host as well.
        EXPECT_EQ(State(), before);
        // Back in its place, the machine writes there again.
        ASSERT_EQ(::renameat2(AT_FDCWD, c.swapped.c_str(), AT_FDCWD, away.c_str(), RENAME_EXCHANGE), 0);
        fs::remove(away);
        if (c.usedBefore)
            EXPECT_TRUE(Opened(
                CreateFileW(u"C:\\folder\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr)));
        fs::remove_all(inner + "/drive_c/folder");
    }
    jxplat::SetMachineRoot(m_root.Path());
}
