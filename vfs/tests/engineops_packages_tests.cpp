// The data object's package operations: the packages beside the program mounted in their order
// (waiting ".wpk.jxtmp" copies moved into place first), packaged files listed, extracted, read as
// XML and loaded as DLLs.
#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include "jxsetupdata/JxData.h"
#include "jxsetupdata/JxOwnedFolders.h"
#include "jxtest/owned_folders.h"
#include "jxtest/machine_root.h"
#include "vfs_test_support.h"

using namespace vfstest;
using JxSetup::Data::JxData;

namespace {

const std::u16string kAppDir = u"C:\\prog\\";
const std::u16string kGuid = u"{0123456789ABCDEF0123456789ABCDEF}";

// Every log line of the test as "context|message".
class CCapturedLog {
public:
    CCapturedLog() {
        JxSetup::Data::JxLog::SetCaptureForTesting(
            [this](int, std::u16string_view, std::u16string_view context, std::u16string_view message) {
                std::lock_guard<std::mutex> guard(m_Lock);
                m_Lines.push_back(jxtext::N(context) + "|" + jxtext::N(message));
            });
    }
    ~CCapturedLog() { JxSetup::Data::JxLog::SetCaptureForTesting(nullptr); }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Lines;
    }
    // The messages of the lines whose context ends with the operation name.
    std::vector<std::string> Of(const std::string& operation) {
        std::vector<std::string> out;
        for (const std::string& line : Lines()) {
            const size_t bar = line.find('|');
            if (line.compare(0, bar, "JxSetup::Data::JxData::" + operation) == 0)
                out.push_back(line.substr(bar + 1));
        }
        return out;
    }
    bool Has(const std::string& text) {
        for (const std::string& line : Lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    std::mutex m_Lock;
    std::vector<std::string> m_Lines;
};

Bytes HostFileBytes(const std::string& hostPath) {
    const std::string text = jxtest::ReadHostFile(hostPath);
    return Bytes(text.begin(), text.end());
}

bool DiskHas(const std::u16string& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string TestProgramPath(const char* name) {
    return jxtest::BuildDir() + "/tests/programs/" + name;
}

void SetWriteTime(const std::u16string& path, ULONGLONG ticks) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const FILETIME time = TimeOf(ticks);
    SetFileTime(file, nullptr, nullptr, &time);
    CloseHandle(file);
}

class PackageOpsTest : public PackageStoreTest {
protected:
    void SetUp() override {
        PackageStoreTest::SetUp();
        m_Data.SetAppDir(kAppDir);
    }
    void TearDown() override {
        m_Data.m_OwnedVfs.reset();
        PackageStoreTest::TearDown();
    }
    // Writes a package file beside the program.
    void Beside(const std::u16string& file, const PackageLayout& layout) {
        WriteWindowsFile(kAppDir + file, BuildPackage(layout));
    }
    // A package with one file.
    static PackageLayout One(const std::string& name, const std::u16string& path, std::string_view content) {
        PackageLayout layout;
        layout.name = name;
        layout.files[path] = ToBytes(content);
        return layout;
    }
    std::vector<std::string> MountedNames() {
        std::vector<std::string> names;
        for (const auto& package : m_pManager->GetPackages())
            names.push_back(jxtext::N(package->GetName()));
        return names;
    }

    CCapturedLog m_Log;
    JxData m_Data;
};

} // namespace

TEST_F(PackageOpsTest, PackagesBesideTheProgramMountInTheirOrder) {
    Beside(u"merge.wpk", One("MERGE", u"$SETUP\\merged.txt", "merged"));
    Beside(u"$SETUP.wpk", One("$SETUP", u"$SETUP\\setup.txt", "setup"));
    Beside(kGuid + u".wpk", One("COMP", kGuid + u"\\component.txt", "component"));
    Beside(u"extra.wpk", One("EXTRA", u"$EXTRA\\extra.txt", "extra"));
    Beside(u"notes.txt", One("NOTES", u"$NOTES\\n.txt", "not a package name"));
    // A waiting copy without its package is moved into place and mounted as "$CONFIG.wpk".
    Beside(u"$CONFIG.wpk.jxtmp", One("$CONFIG", u"$CONFIG\\setup.jxsetup", "\xEF\xBB\xBF<setup/>"));
    // A waiting copy newer than its package replaces it; an older one is deleted.
    Beside(u"newer.wpk", One("NEWER", u"$NEWER\\v.txt", "old"));
    Beside(u"newer.wpk.jxtmp", One("NEWER", u"$NEWER\\v.txt", "new"));
    Beside(u"older.wpk", One("OLDER", u"$OLDER\\v.txt", "kept"));
    Beside(u"older.wpk.jxtmp", One("OLDER", u"$OLDER\\v.txt", "stale"));
    SetWriteTime(kAppDir + u"newer.wpk", 0x01D0000000000000ULL);
    SetWriteTime(kAppDir + u"newer.wpk.jxtmp", 0x01D1000000000000ULL);
    SetWriteTime(kAppDir + u"older.wpk", 0x01D1000000000000ULL);
    SetWriteTime(kAppDir + u"older.wpk.jxtmp", 0x01D0000000000000ULL);

    m_Data.MountInternalPackages(&Vfs());

    // Each named package is offered by its own pattern first, then every package again by "*.wpk".
    const std::string dir = "C:\\prog\\";
    const std::string guid = jxtext::N(kGuid);
    std::vector<std::string> offered;
    for (const std::string& line : m_Log.Of("MountExternalPackage"))
        if (line.rfind(dir, 0) == 0)
            offered.push_back(line.substr(dir.size()));
    const std::vector<std::string> expected = {"merge.wpk",   "$CONFIG.wpk", "$SETUP.wpk", guid + ".wpk",
                                               "$CONFIG.wpk", "$SETUP.wpk",  "extra.wpk",  "merge.wpk",
                                               "newer.wpk",   "older.wpk",   guid + ".wpk"};
    EXPECT_EQ(offered, expected);
    EXPECT_EQ(MountedNames(),
              (std::vector<std::string>{"MERGE", "$CONFIG", "$SETUP", "COMP", "EXTRA", "NEWER", "OLDER"}));
    EXPECT_FALSE(DiskHas(kAppDir + u"$CONFIG.wpk.jxtmp"));
    EXPECT_FALSE(DiskHas(kAppDir + u"older.wpk.jxtmp"));

    std::u16string text;
    EXPECT_TRUE(m_Data.GetXMLContentFromFile(text, u"\\$CONFIG\\setup.jxsetup", true));
    EXPECT_EQ(text, u"<setup/>");
    struct Row {
        const char16_t* path;
        const char* content;
    } rows[] = {
        {u"\\$NEWER\\v.txt", "new"}, {u"\\$OLDER\\v.txt", "kept"}, {u"\\$SETUP\\merged.txt", "merged"}};
    for (const Row& row : rows) {
        IPackedFileStream* stream = Vfs().OpenStreamByPath(row.path, 0);
        ASSERT_NE(stream, nullptr) << jxtext::N(row.path);
        stream->Release();
        EXPECT_EQ(ReadThroughStream(Vfs().GetFile(row.path), 0, 64), ToBytes(row.content))
            << jxtext::N(row.path);
    }
    EXPECT_EQ(m_Data.m_MountedPackageFiles.count(u"c:\\prog\\$config.wpk"), 1u);
}

// A waiting copy goes into place by a rename, so that a run ended half-way can never leave a cut
// package behind; which copy wins follows the date rule (to the second), and a locked package stays.
TEST_F(PackageOpsTest, AWaitingCopyIsRenamedIntoPlaceByTheDateRule) {
    constexpr ULONGLONG kSecond = 10000000ULL;
    constexpr ULONGLONG kBase = 0x01D1000000000000ULL / kSecond * kSecond;
    struct Row {
        const char* name;
        ULONGLONG packageTime;
        ULONGLONG waitingTime;
        bool lockPackage;
        bool moved;
    } rows[] = {
        {"newer by a second", kBase, kBase + kSecond, false, true},
        {"older", kBase + kSecond, kBase, false, false},
        {"newer within the same second", kBase, kBase + kSecond / 2, false, false},
        {"newer but the package is locked", kBase, kBase + kSecond, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::u16string package = kAppDir + u"p.wpk";
        const std::u16string waiting = package + u".jxtmp";
        const Bytes old = BuildPackage(One("P", u"$P\\v.txt", "old"));
        const Bytes fresh = BuildPackage(One("P", u"$P\\v.txt", "new"));
        WriteWindowsFile(package, old);
        WriteWindowsFile(waiting, fresh);
        SetWriteTime(package, row.packageTime);
        SetWriteTime(waiting, row.waitingTime);
        struct stat before = {};
        ASSERT_EQ(stat(jxplat::WindowsToHostPath(waiting).c_str(), &before), 0);
        HANDLE lock = row.lockPackage ? CreateFileW(package.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                    OPEN_EXISTING, 0, nullptr)
                                      : INVALID_HANDLE_VALUE;

        m_Data.MovePreviouslyLockedWPKs(kAppDir);

        if (lock != INVALID_HANDLE_VALUE)
            CloseHandle(lock);
        EXPECT_EQ(ReadWindowsFile(package), row.moved ? fresh : old);
        struct stat after = {};
        ASSERT_EQ(stat(jxplat::WindowsToHostPath(package).c_str(), &after), 0);
        if (row.moved)
            EXPECT_EQ(after.st_ino, before.st_ino) << "the waiting copy was not renamed";
        // A locked package keeps its waiting copy for a later run; otherwise it is gone.
        EXPECT_EQ(DiskHas(waiting), row.lockPackage);
        DeleteFileW(waiting.c_str());
    }
}

// Before any package is mounted there is nothing to extract from: the extractions fail (and say
// why) instead of reporting success, and write nothing.
TEST_F(PackageOpsTest, ExtractionsWithoutMountedPackagesFail) {
    ASSERT_EQ(m_Data.GetVfs(), nullptr);
    m_Data.SetProperty(u"ExtractTo", u"C:\\out", 0);
    EXPECT_FALSE(m_Data.ExtractAll());
    EXPECT_TRUE(m_Log.Has("VFS is not mounted!"));
    EXPECT_FALSE(m_Data.ExtractRuntimeFiles(u"C:\\runtime"));
    m_Data.ExtractDir(u"$SETUP", u"C:\\dir", true);
    EXPECT_FALSE(DiskHas(u"C:\\out"));
    EXPECT_FALSE(DiskHas(u"C:\\runtime"));
    EXPECT_FALSE(DiskHas(u"C:\\dir"));
}

TEST_F(PackageOpsTest, MountingAFileMakesAVirtualFileSystemWhenNoneIsAttached) {
    Beside(u"one.wpk", One("ONE", u"$ONE\\a.txt", "a"));
    EXPECT_FALSE(m_Data.MountExternalPackage(kAppDir + u"missing.wpk", kScanModeReplace));
    EXPECT_EQ(m_Data.GetVfs(), nullptr);
    EXPECT_TRUE(m_Data.MountExternalPackage(kAppDir + u"one.wpk", kScanModeReplace));
    ASSERT_NE(m_Data.GetVfs(), nullptr);
    EXPECT_TRUE(m_Data.IsFileMountedInVfs(u"\\$ONE\\a.txt"));
    EXPECT_TRUE(m_Log.Has("File mounted: C:\\prog\\one.wpk"));
}

// The file system the data made for a package stays the data's when it is given back as the
// program's, and goes once another one is given.
TEST_F(PackageOpsTest, TheFileSystemTheDataMadeStaysUntilAnotherIsGiven) {
    Beside(u"one.wpk", One("ONE", u"$ONE\\a.txt", "a"));
    ASSERT_TRUE(m_Data.MountExternalPackage(kAppDir + u"one.wpk", kScanModeReplace));
    VirtualFS* made = m_Data.GetVfs();
    ASSERT_NE(made, nullptr);
    m_Data.MountInternalPackages(made);
    EXPECT_EQ(m_Data.GetVfs(), made);
    EXPECT_EQ(m_Data.m_OwnedVfs.get(), made);
    EXPECT_TRUE(m_Data.IsFileMountedInVfs(u"\\$ONE\\a.txt"));
    m_Data.MountInternalPackages(&Vfs());
    EXPECT_EQ(m_Data.GetVfs(), &Vfs());
    EXPECT_EQ(m_Data.m_OwnedVfs, nullptr);
}

// A file that is no package mounts in no mode; the warning says whether it was to replace packages.
TEST_F(PackageOpsTest, AFileThatIsNoPackageIsReportedByItsMode) {
    WriteWindowsFile(kAppDir + u"bad.wpk", ToBytes("no package at all"));
    EXPECT_FALSE(m_Data.MountExternalPackage(kAppDir + u"bad.wpk", kScanModeReplace));
    EXPECT_TRUE(m_Log.Has("Failed to mount file : C:\\prog\\bad.wpk"));
    EXPECT_FALSE(m_Log.Has("not mounted."));
    EXPECT_FALSE(m_Data.MountExternalPackage(kAppDir + u"bad.wpk", kScanModeKeep));
    EXPECT_TRUE(m_Log.Has("File C:\\prog\\bad.wpk not mounted."));
}

TEST_F(PackageOpsTest, OutsourcedComponentsMountFromTheFirstLocationThatHasThem) {
    m_Data.MountInternalPackages(&Vfs());
    WriteWindowsFile(u"C:\\second\\" + kGuid + u".wpk", BuildPackage(One("COMP", kGuid + u"\\c.txt", "c")));
    JxSetup::Data::JxFeature feature;
    JxSetup::Data::JxComponent outsourced;
    outsourced.id = kGuid;
    outsourced.allowcomponentoutsourcing = u"TRUE";
    outsourced.componentoutsourcinglocation = u"C:\\first,[Second]";
    JxSetup::Data::JxComponent noLocation;
    noLocation.id = u"{FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF}";
    noLocation.allowcomponentoutsourcing = u"true";
    feature.components = {outsourced, noLocation};
    m_Data.m_Features.push_back(feature);
    m_Data.SetProperty(u"Second", u"C:\\second\\", 0);

    m_Data.MountOutsourcedComponents();
    EXPECT_TRUE(m_Data.IsFileMountedInVfs(u"\\" + kGuid + u"\\c.txt"));
    EXPECT_TRUE(m_Log.Has("File C:\\first\\" + jxtext::N(kGuid) + ".wpk not found"));
    EXPECT_TRUE(m_Log.Has("Outsource location is not defined for component {FFFF"));
    m_Data.MountOutsourcedComponents();
    EXPECT_TRUE(m_Log.Has("Component " + jxtext::N(kGuid) + " is already mounted."));
}

// The locations are tried in order until one mounts the component: a file there that is no
// package is reported and passed, and a location after the one that mounted it is not looked at.
TEST_F(PackageOpsTest, AnOutsourcedComponentStopsAtTheLocationThatMountsIt) {
    m_Data.MountInternalPackages(&Vfs());
    const Bytes package = BuildPackage(One("COMP", kGuid + u"\\c.txt", "c"));
    WriteWindowsFile(u"C:\\bad\\" + kGuid + u".wpk", ToBytes("no package at all"));
    WriteWindowsFile(u"C:\\good\\" + kGuid + u".wpk", package);
    WriteWindowsFile(u"C:\\also\\" + kGuid + u".wpk", package);
    JxSetup::Data::JxFeature feature;
    JxSetup::Data::JxComponent outsourced;
    outsourced.id = kGuid;
    outsourced.allowcomponentoutsourcing = u"true";
    outsourced.componentoutsourcinglocation = u"C:\\bad,C:\\good,C:\\also";
    feature.components = {outsourced};
    m_Data.m_Features.push_back(feature);

    m_Data.MountOutsourcedComponents();
    EXPECT_TRUE(m_Data.IsFileMountedInVfs(u"\\" + kGuid + u"\\c.txt"));
    const std::string name = jxtext::N(kGuid) + ".wpk";
    EXPECT_TRUE(m_Log.Has("Failed to mount file C:\\bad\\" + name));
    EXPECT_TRUE(m_Log.Has("C:\\good\\" + name + " mounted."));
    EXPECT_FALSE(m_Log.Has("Failed to mount file C:\\good"));
    EXPECT_FALSE(m_Log.Has("configured location: C:\\also"));
}

TEST_F(PackageOpsTest, XmlTextIsDecodedByItsMark) {
    struct Row {
        const char16_t* name;
        std::string bytes;
        std::u16string text;
    } rows[] = {
        {u"utf8.xml", "\xEF\xBB\xBF<a>\xC3\xA4</a>", u"<a>\u00E4</a>"},
        {u"bomonly.xml", "\xEF\xBB\xBF", u""},
        {u"utf16.xml", std::string("\xFF\xFE<\0a\0/\0>\0", 10), u"<a/>"},
        {u"utf16nobom.xml", std::string("<\0a\0/\0>\0", 8), u"<a/>"},
        {u"utf16odd.xml", std::string("<\0a\0/\0>\0x", 9), u"<a/>"},
        {u"short.xml", std::string("<\0a", 3), std::u16string(u"<\0a", 3)},
        {u"ansi.xml", "<a>\x80\xE4</a>", u"<a>\u20AC\u00E4</a>"},
        {u"empty.xml", "", u""},
    };
    PackageLayout layout;
    layout.name = "$CONFIG";
    for (const Row& row : rows)
        layout.files[u"$CONFIG\\" + std::u16string(row.name)] = Bytes(row.bytes.begin(), row.bytes.end());
    Beside(u"$CONFIG.wpk", layout);
    m_Data.MountInternalPackages(&Vfs());
    for (const Row& row : rows) {
        std::u16string text = u"stale";
        EXPECT_EQ(m_Data.GetXMLContentFromFile(text, u"\\$CONFIG\\" + std::u16string(row.name), true),
                  !row.text.empty());
        EXPECT_EQ(text, row.text) << jxtext::N(row.name);
    }
    EXPECT_TRUE(m_Log.Has("Content of file is empty \\$CONFIG\\empty.xml"));
    std::u16string text;
    EXPECT_FALSE(m_Data.GetXMLContentFromFile(text, u"\\$CONFIG\\missing.xml", true));
    EXPECT_TRUE(m_Log.Has("File \\$CONFIG\\missing.xml not found."));
}

TEST_F(PackageOpsTest, PackagedFilesAreListedAndExtracted) {
    PackageLayout layout;
    layout.files[u"$SETUP\\readme.txt"] = ToBytes("readme");
    layout.files[u"$SETUP\\GUI\\gui.dll"] = RandomBytes(70000, 1);
    layout.files[u"$SETUP\\GUI\\pages\\p1.txt"] = TextBytes(1000, 2);
    layout.files[u"$SETUP\\GUI\\empty\\"] = {};
    Beside(u"$SETUP.wpk", layout);
    JxData unmounted;
    std::vector<std::u16string> list{u"stale"};
    unmounted.GetFileListFromVFSDir(list, u"$SETUP");
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(unmounted.ExtractFileTo(u"\\$SETUP\\readme.txt", u"C:\\x.txt"));

    m_Data.MountInternalPackages(&Vfs());
    struct ListRow {
        int kind; // 0 by folder, 1 by pattern, 2 full paths
        std::u16string argument;
        std::vector<std::u16string> expected;
    } lists[] = {
        {0, u"$SETUP\\GUI", {u"gui.dll"}},
        {0, u"$setup", {u"readme.txt"}},
        {0, u"", {}},
        {1, u"\\$SETUP\\*.txt", {u"readme.txt"}},
        {1, u"\\$SETUP\\GUI\\pages\\*", {u"p1.txt"}},
        {2, u"\\$SETUP\\GUI\\*", {u"\\$SETUP\\GUI\\gui.dll"}},
        {2, u"\\$SETUP\\nothing*", {}},
    };
    for (const ListRow& row : lists) {
        if (row.kind == 0)
            m_Data.GetFileListFromVFSDir(list, row.argument);
        else if (row.kind == 1)
            m_Data.GetFileListFromVFSPattern(list, row.argument);
        else
            m_Data.GetFullPathFileListFromVFSDir(list, row.argument);
        EXPECT_EQ(list, row.expected) << row.kind << " " << jxtext::N(row.argument);
    }

    EXPECT_TRUE(m_Data.ExtractFileTo(u"\\$SETUP\\GUI\\gui.dll", u"C:\\prog\\copy.dll"));
    EXPECT_EQ(ReadWindowsFile(u"C:\\prog\\copy.dll"), layout.files[u"$SETUP\\GUI\\gui.dll"]);
    EXPECT_FALSE(m_Data.ExtractFileTo(u"\\$SETUP\\absent.dll", u"C:\\prog\\absent.dll"));
    // Into a file the caller made: the packaged file the presence test found is written into it;
    // without one the made file is gone, and a folder's files are copied as for any path.
    struct MadeRow {
        std::u16string packaged, disk;
        bool extracted;
        std::vector<BYTE> content; // empty: the made file is gone
    } made[] = {
        {u"\\$setup\\gui\\GUI.DLL", u"C:\\prog\\made.dll", true, layout.files[u"$SETUP\\GUI\\gui.dll"]},
        {u"\\$SETUP\\absent.dll", u"C:\\prog\\made-absent.dll", false, {}},
        {u"\\$SETUP\\GUI\\pages", u"C:\\prog\\made-pages.txt", true,
         layout.files[u"$SETUP\\GUI\\pages\\p1.txt"]},
    };
    for (const MadeRow& row : made) {
        HANDLE handle = VirtualFS::CreateExtractionTarget(row.disk, CREATE_NEW);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        EXPECT_EQ(m_Data.ExtractFileTo(row.packaged, row.disk, handle), row.extracted)
            << jxtext::N(row.packaged);
        EXPECT_EQ(DiskHas(row.disk), !row.content.empty()) << jxtext::N(row.packaged);
        if (!row.content.empty())
            EXPECT_EQ(ReadWindowsFile(row.disk), row.content) << jxtext::N(row.packaged);
    }

    // Everything below "[ExtractTo]" with the tree kept; a folder alone flat.
    m_Data.SetProperty(u"ExtractTo", u"C:\\out", 0);
    EXPECT_TRUE(m_Data.ExtractAll()); // a packaged folder without entries fails nothing
    m_Data.ExtractDir(u"$SETUP\\GUI", u"C:\\flat\\", false);
    struct FileRow {
        std::u16string disk;
        std::u16string packaged; // empty: must not exist
    } files[] = {
        {u"C:\\out\\$SETUP\\readme.txt", u"$SETUP\\readme.txt"},
        {u"C:\\out\\$SETUP\\GUI\\gui.dll", u"$SETUP\\GUI\\gui.dll"},
        {u"C:\\out\\$SETUP\\GUI\\pages\\p1.txt", u"$SETUP\\GUI\\pages\\p1.txt"},
        {u"C:\\flat\\gui.dll", u"$SETUP\\GUI\\gui.dll"},
        {u"C:\\flat\\p1.txt", u""},
        {u"C:\\$SETUP\\readme.txt", u""},
    };
    for (const FileRow& row : files) {
        const std::string host = jxplat::WindowsToHostPath(row.disk);
        EXPECT_EQ(DiskHas(row.disk), !row.packaged.empty()) << jxtext::N(row.disk);
        if (!row.packaged.empty())
            EXPECT_EQ(HostFileBytes(host), layout.files[row.packaged]) << jxtext::N(row.disk);
    }

    // A folder of the tree that stands on the disk as a junction into another folder: nothing is
    // extracted through it, the rest of the tree is.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\other", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\again", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\again\\$SETUP", nullptr));
    JxSetup::Data::RecordRunOwnFolder(m_Data, u"C:\\again"); // made by this run, as for "C:\\out"
    ASSERT_EQ(::symlink(jxplat::WindowsToHostPath(u"C:\\other").c_str(),
                        jxplat::WindowsToHostPath(u"C:\\again\\$SETUP\\GUI").c_str()),
              0);
    m_Data.SetProperty(u"ExtractTo", u"C:\\again", 0);
    EXPECT_FALSE(m_Data.ExtractAll());
    EXPECT_TRUE(DiskHas(u"C:\\again\\$SETUP\\readme.txt"));
    EXPECT_FALSE(DiskHas(u"C:\\other\\gui.dll"));
    EXPECT_FALSE(DiskHas(u"C:\\other\\pages"));

    // A folder that holds files of the user's, the system's, another product's or the host's, and a
    // link below the run's own folder into one of them: nothing is extracted there.
    jxtest::PlantVictims();
    for (const jxtest::COwnedFolderCase& c : jxtest::ForeignFoldersAndLinksInto(u"C:\\again\\links")) {
        SCOPED_TRACE(c.name);
        m_Data.SetProperty(u"ExtractTo", c.folder, 0);
        EXPECT_FALSE(m_Data.ExtractAll());
        EXPECT_FALSE(std::filesystem::exists(jxtest::ForeignHostPath(c, "$SETUP")));
        EXPECT_FALSE(std::filesystem::exists(jxplat::WindowsToHostPath(c.folder + u"\\$SETUP")));
    }
    EXPECT_TRUE(jxtest::VictimsStay());
}

TEST_F(PackageOpsTest, DllsLoadBesideTheProgramFirstThenFromThePackages) {
    const Bytes library = HostFileBytes(TestProgramPath("hello.dll"));
    ASSERT_FALSE(library.empty());
    PackageLayout layout;
    layout.files[u"$SETUP\\addons\\hello.dll"] = library;
    Beside(u"$SETUP.wpk", layout);
    m_Data.MountInternalPackages(&Vfs());

    HMODULE packaged = m_Data.LoadDLL(u"hello.dll", u"\\$SETUP\\addons\\");
    ASSERT_NE(packaged, nullptr);
    using Answer = int (*)(int);
    auto answer = reinterpret_cast<Answer>(GetProcAddress(packaged, "JxHelloAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(1), 43);
    const std::u16string copy = Vfs().GetModulePath(packaged);
    EXPECT_TRUE(DiskHas(copy));
    // Freed through the data object, a packaged library goes with its temporary copy, once.
    EXPECT_TRUE(m_Data.FreeDLL(packaged));
    EXPECT_FALSE(DiskHas(copy));
    EXPECT_TRUE(Vfs().GetModulePath(packaged).empty());
    EXPECT_FALSE(m_Data.FreeDLL(nullptr));

    // Not found anywhere: the installed component's folder is the last place, and it is empty.
    JxSetup::Data::JxFeature feature;
    feature.name = u"Main";
    JxSetup::Data::JxComponent component;
    component.id = u"Core";
    component.destinationdir = u"[INSTALLDIR]bin";
    feature.components.push_back(component);
    m_Data.m_Features.push_back(feature);
    JxSetup::Data::JxFile row;
    row.name = u"other.dll";
    row.featurename = u"Main";
    row.componentid = u"Core";
    m_Data.m_Files.push_back(row);
    m_Data.SetProperty(u"INSTALLDIR", u"C:\\inst\\", 0);
    EXPECT_EQ(m_Data.LoadDLL(u"other.dll", u"\\$SETUP\\addons\\"), nullptr);
    EXPECT_TRUE(m_Log.Has("DLL C:\\inst\\bin\\other.dll not found"));
    EXPECT_EQ(m_Data.LoadDLL(u"unknown.dll", u"\\$SETUP\\"), nullptr);
    EXPECT_TRUE(m_Log.Has("Can't find any alternative configured location of required DLL unknown.dll."));

    // The same name beside the program wins over the package.
    WriteWindowsFile(kAppDir + u"hello.dll", library);
    HMODULE local = m_Data.LoadDLL(u"hello.dll", u"\\$SETUP\\addons\\");
    ASSERT_NE(local, nullptr);
    EXPECT_TRUE(Vfs().GetModulePath(local).empty());
    FreeLibrary(local);
}

// Each of the three places names the path it loaded the DLL from; a file there that is no DLL
// loads nothing and is never reported as loaded.
TEST_F(PackageOpsTest, EachLoadedDllIsLoggedWithItsPathAndAFailedLoadIsNot) {
    const Bytes library = HostFileBytes(TestProgramPath("hello.dll"));
    ASSERT_FALSE(library.empty());
    const Bytes notADll = ToBytes("this is text, not a module");
    PackageLayout layout;
    layout.files[u"$SETUP\\addons\\packed.dll"] = library;
    layout.files[u"$SETUP\\addons\\packed-bad.dll"] = notADll;
    Beside(u"$SETUP.wpk", layout);
    m_Data.MountInternalPackages(&Vfs());
    WriteWindowsFile(kAppDir + u"beside.dll", library);
    WriteWindowsFile(kAppDir + u"beside-bad.dll", notADll);
    WriteWindowsFile(u"C:\\inst\\bin\\installed.dll", library);
    WriteWindowsFile(u"C:\\inst\\bin\\installed-bad.dll", notADll);
    JxSetup::Data::JxFeature feature;
    feature.name = u"Main";
    JxSetup::Data::JxComponent component;
    component.id = u"Core";
    component.destinationdir = u"[INSTALLDIR]bin";
    feature.components.push_back(component);
    m_Data.m_Features.push_back(feature);
    for (const std::u16string name : {u"installed.dll", u"installed-bad.dll"}) {
        JxSetup::Data::JxFile row;
        row.name = name;
        row.featurename = u"Main";
        row.componentid = u"Core";
        m_Data.m_Files.push_back(row);
    }
    m_Data.SetProperty(u"INSTALLDIR", u"C:\\inst\\", 0);

    struct Case {
        std::u16string name;
        std::string loadedFrom; // "" when nothing loads
    };
    const Case cases[] = {
        {u"beside.dll", "C:\\prog\\beside.dll"},
        {u"packed.dll", "\\$SETUP\\addons\\packed.dll"},
        {u"installed.dll", "C:\\inst\\bin\\installed.dll"},
        {u"beside-bad.dll", ""},
        {u"packed-bad.dll", ""},
        {u"installed-bad.dll", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(jxtext::N(c.name));
        const size_t before = m_Log.Of("LoadDLL").size();
        HMODULE module = m_Data.LoadDLL(c.name, u"\\$SETUP\\addons\\");
        const std::vector<std::string> lines = m_Log.Of("LoadDLL");
        const std::vector<std::string> added(lines.begin() + static_cast<long>(before), lines.end());
        if (c.loadedFrom.empty()) {
            EXPECT_EQ(module, nullptr);
            EXPECT_EQ(added, std::vector<std::string>{});
            continue;
        }
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(added, std::vector<std::string>{"DLL " + c.loadedFrom + " loaded."});
        EXPECT_TRUE(m_Data.FreeDLL(module));
    }
}

// A packaged file whose data changed after the package was made (here one letter of a text that
// still decodes) is never used: every reader fails the read with the damage's report, which names
// the file, its package and where its data lies in the carrier, and leaves the damage's own error
// code as the reason. A damaged XML file makes the run a failed one.
TEST_F(PackageOpsTest, ADamagedPackagedFileFailsEveryReadNamingItsPackageAndOffset) {
    const std::string marker = "a-marker-only-here";
    Beside(u"$CONFIG.wpk",
           One("$CONFIG", u"$CONFIG\\setup.xml", "\xEF\xBB\xBF<setup>" + marker + "</setup>"));
    const std::string host = jxplat::WindowsToHostPath(kAppDir + u"$CONFIG.wpk");
    std::string bytes = jxtest::ReadHostFile(host);
    const size_t at = bytes.find(marker);
    ASSERT_NE(at, std::string::npos) << "the text is no literal of the packed stream";
    bytes[at] ^= 0x01;
    WriteWindowsFile(kAppDir + u"$CONFIG.wpk", Bytes(bytes.begin(), bytes.end()));
    m_Data.MountInternalPackages(&Vfs());
    const std::string offset = std::to_string(Vfs().GetFile(u"\\$CONFIG\\setup.xml")->GetDataPosition());
    const std::string report =
        "The content of \\$CONFIG\\setup.xml in package $CONFIG (C:\\prog\\$CONFIG.wpk, "
        "data at offset " +
        offset + ") does not match its checksum.";

    std::u16string text = u"stale";
    EXPECT_FALSE(m_Data.GetXMLContentFromFile(text, u"\\$CONFIG\\setup.xml", true));
    EXPECT_EQ(text, u"");
    EXPECT_TRUE(m_Log.Has(report));
    EXPECT_TRUE(m_Data.m_SequenceData.m_bFailure);

    ASSERT_TRUE(CreateDirectoryW(u"C:\\out", nullptr));
    EXPECT_FALSE(m_Data.ExtractFileTo(u"\\$CONFIG\\setup.xml", u"C:\\out\\setup.xml"));
    EXPECT_FALSE(DiskHas(u"C:\\out\\setup.xml"));
    EXPECT_TRUE(m_Log.Has("Error while copying file \\$CONFIG\\setup.xml to C:\\out\\setup.xml: (23) "));
}

// A packaged file whose stream no longer decodes fails its read the same way, with a report that says
// it cannot be read rather than that its checksum is wrong.
TEST_F(PackageOpsTest, APackagedFileThatDoesNotDecodeFailsItsReadNamingTheDamage) {
    Beside(u"$CONFIG.wpk", One("$CONFIG", u"$CONFIG\\setup.xml", "\xEF\xBB\xBF<setup>text</setup>"));
    const std::string host = jxplat::WindowsToHostPath(kAppDir + u"$CONFIG.wpk");
    std::string bytes = jxtest::ReadHostFile(host);
    const size_t dataStart =
        jxpkg::kHeaderSize + jxpkg::PaddedMetaSize(jxpkg::LoadU32(reinterpret_cast<const BYTE*>(&bytes[28])));
    bytes[dataStart] = '\xFF'; // no LZO1X stream begins so
    WriteWindowsFile(kAppDir + u"$CONFIG.wpk", Bytes(bytes.begin(), bytes.end()));
    m_Data.MountInternalPackages(&Vfs());

    std::u16string text = u"stale";
    EXPECT_FALSE(m_Data.GetXMLContentFromFile(text, u"\\$CONFIG\\setup.xml", true));
    EXPECT_EQ(text, u"");
    EXPECT_TRUE(m_Log.Has("The content of \\$CONFIG\\setup.xml in package $CONFIG (C:\\prog\\$CONFIG.wpk, "
                          "data at offset " +
                          std::to_string(dataStart) + ") cannot be read or decoded."));
    EXPECT_FALSE(m_Log.Has("does not match its checksum"));
}

// The data model asks whether a packaged path is there (a component's file, in any case of its
// name or by a pattern); a path that names nothing in the packages is not there.
TEST_F(PackageOpsTest, APackagedPathIsThereOnlyWhenThePackagesHoldIt) {
    PackageLayout layout;
    layout.files[u"$SETUP\\readme.txt"] = ToBytes("readme");
    layout.files[u"$SETUP\\GUI\\gui.dll"] = RandomBytes(100, 1);
    Beside(u"$SETUP.wpk", layout);
    m_Data.MountInternalPackages(&Vfs());
    ASSERT_NE(m_Data.m_FindPackagedFile, nullptr);
    const struct {
        std::u16string path;
        bool there;
    } rows[] = {
        {u"\\$SETUP\\readme.txt", true},   {u"\\$setup\\README.TXT", true},
        {u"\\$SETUP\\GUI\\*.dll", true},   {u"\\$SETUP\\GUI", true},
        {u"\\$SETUP\\missing.txt", false}, {u"\\$SETUP\\GUI\\*.exe", false},
        {u"\\{NONE}\\readme.txt", false},  {u"", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(m_Data.m_FindPackagedFile(*m_Data.m_Vfs, row.path), row.there) << jxtext::N(row.path);
}
