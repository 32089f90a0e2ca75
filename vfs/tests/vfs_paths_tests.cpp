/*
 * Tests how VirtualFS resolves paths, keeps its current directory, runs wildcard searches, lists
 * entries by kind, and lays out its virtual table. The fixture mounts two packages, and each test
 * goes through Vfs(). The Search helper walks FindFirstFile and FindNextFile until the entry
 * pointer comes back null, then checks that the walk ended with error -4. The last test pins each
 * virtual member to a fixed slot index.
 */
#include "vfs_test_support.h"
#include "jxtest/vtable_slot.h"

using namespace vfstest;

namespace {

// Mounts two packages before each test, with $SETUP first; GetEntries kind 0 depends on that
// order. Each $SETUP file holds its own path as narrow text. The GUI folder holds three files plus
// the sub folder, and several counts below rely on that layout.
class VfsPathTest : public PackageStoreTest {
protected:
    void SetUp() override {
        PackageStoreTest::SetUp();
        PackageLayout setup;
        for (const char16_t* path : {u"$SETUP\\GUI\\gui.dll", u"$SETUP\\GUI\\b.PNG", u"$SETUP\\GUI\\A.png",
                                     u"$SETUP\\GUI\\sub\\c.png", u"$SETUP\\setup.exe"})
            setup.files[path] = ToBytes(jxtext::N(path));
        ASSERT_EQ(Mount(u"setup.wpk", setup), 1);
        PackageLayout config;
        config.name = "$CONFIG";
        config.files[u"$CONFIG\\setup.jxsetup"] = ToBytes("<setup/>");
        ASSERT_EQ(Mount(u"config.wpk", config), 1);
    }

    // The merged path of what a path resolves to, "-" when it does not resolve.
    std::u16string Resolve(const std::u16string& path) {
        // "-" works as the failure marker because no resolved merged path can equal it.
        // GetFullPath(false) gives the merged path. For example,
        // "\\..\\$SETUP\\$SETUP\\GUI\\gui.dll" reports "\\$SETUP\\GUI\\gui.dll".
        InternalPackageObjBase* entry = Vfs().ResolvePath(path);
        return entry ? entry->GetFullPath(false) : u"-";
    }

    // Returns {"-"} when the first call fails. Otherwise it returns names in search order, so each
    // row also checks that the search ends with last error -4 and that FindClose succeeds.
    std::vector<std::u16string> Search(const std::u16string& pattern) {
        std::vector<std::u16string> names;
        InternalPackageObjBase* entry = nullptr;
        HANDLE search = Vfs().FindFirstFile(pattern, &entry);
        if (search == INVALID_HANDLE_VALUE)
            return {u"-"};
        // The loop stops only because FindNextFile sets the entry to null once matches run out;
        // the search test checks this clearing directly.
        while (entry) {
            names.push_back(entry->GetName());
            Vfs().FindNextFile(search, &entry);
        }
        EXPECT_EQ(Vfs().GetLastError(), -4);
        EXPECT_TRUE(Vfs().FindClose(search));
        return names;
    }
};

} // namespace

// The rows show where the grammar's edges fall. A trailing separator or a doubled inner separator
// fails, but a doubled leading one resolves. "\\.." is the packages' level, and its children are
// each package's own tree. Matching ignores case, but the stored spelling is reported.
TEST_F(VfsPathTest, PathsResolveByTheGrammar) {
    struct {
        const char16_t* current;
        const char16_t* path;
        const char16_t* resolved;
    } rows[] = {
        {u"\\", u"\\", u"\\"},
        {u"\\", u"\\$SETUP\\GUI\\gui.dll", u"\\$SETUP\\GUI\\gui.dll"},
        {u"\\", u"\\$setup\\gui\\GUI.DLL", u"\\$SETUP\\GUI\\gui.dll"},
        {u"\\", u"\\$SETUP\\", u"-"},
        {u"\\", u"\\$SETUP\\\\GUI", u"-"},
        {u"\\", u"\\\\$SETUP", u"\\$SETUP"},
        {u"\\", u"\\$SETUP\\..\\$CONFIG", u"\\$CONFIG"},
        {u"\\", u"\\$SETUP\\GUI\\..\\.\\..\\$CONFIG\\setup.jxsetup", u"\\$CONFIG\\setup.jxsetup"},
        {u"\\", u"\\$SETUP\\..\\..", u"-"},
        {u"\\", u"\\..\\", u"-"},
        {u"\\", u"\\..\\$SETUP", u"\\..\\$SETUP"},
        {u"\\", u"\\..\\$SETUP\\$SETUP\\GUI\\gui.dll", u"\\$SETUP\\GUI\\gui.dll"},
        {u"\\", u"\\..\\$SETUP\\$CONFIG", u"-"}, // a package's own tree holds only its own top directory
        {u"\\", u"\\..\\$NONE", u"-"},
        {u"\\", u"\\..\\..\\$SETUP", u"-"}, // the packages' level has no parent
        {u"\\", u"\\$SETUP\\setup.exe\\x", u"-"},
        {u"\\$SETUP\\GUI", u"sub\\c.png", u"\\$SETUP\\GUI\\sub\\c.png"},
        {u"\\$SETUP\\GUI", u"$ROOT\\$CONFIG", u"\\$CONFIG"},
        {u"\\$SETUP\\GUI", u"$PACKAGES\\$CONFIG", u"\\..\\$CONFIG"},
        {u"\\$SETUP\\GUI", u"..\\setup.exe", u"\\$SETUP\\setup.exe"},
        {u"\\$SETUP\\GUI", u"", u"-"},
        {u"\\", u"", u"\\"},
    };
    // The current directory is set and read back before each row, so relative rows such as
    // "sub\\c.png" resolve against a known place.
    for (const auto& row : rows) {
        Vfs().SetCurrentDirectory(row.current);
        ASSERT_EQ(Vfs().GetCurrentDirectory(), row.current);
        EXPECT_EQ(Resolve(row.path), row.resolved) << jxtext::N(row.current) << " | " << jxtext::N(row.path);
        // Each resolution leaves last error 0 on success and -1 when the path does not resolve.
        EXPECT_EQ(Vfs().GetLastError(), std::u16string(row.resolved) == u"-" ? -1 : 0) << jxtext::N(row.path);
    }
}

TEST_F(VfsPathTest, TheCurrentDirectoryIsKeptAsItsPath) {
    VirtualFS& vfs = Vfs();
    EXPECT_EQ(vfs.GetCurrentDirectory(), u"\\");
    // A path that names a file or resolves to nothing leaves the current directory unchanged. The
    // two cases leave different errors: -6 for a file and -1 for nothing.
    EXPECT_EQ(vfs.SetCurrentDirectory(u"\\$SETUP\\setup.exe"), u"\\");
    EXPECT_EQ(vfs.GetLastError(), -6);
    EXPECT_EQ(vfs.SetCurrentDirectory(u"\\nowhere"), u"\\");
    EXPECT_EQ(vfs.GetLastError(), -1);
    // ChangeDirectory matches "$setup\\gui" without regard to case and returns the stored
    // spelling.
    EXPECT_EQ(vfs.ChangeDirectory(u"$setup\\gui"), u"\\$SETUP\\GUI");
    // Counts the current directory's entries: gui.dll, A.png, b.PNG and sub.
    EXPECT_EQ(vfs.GetEntryCount(), 4);
    // Inside a package's own tree the path says so, and relative names resolve there.
    EXPECT_EQ(vfs.SetCurrentDirectory(u"\\..\\$SETUP\\$SETUP"), u"\\..\\$SETUP\\$SETUP");
    // A relative name resolves inside the package's own tree, yet the merged path is what gets
    // reported.
    EXPECT_EQ(Resolve(u"GUI\\gui.dll"), u"\\$SETUP\\GUI\\gui.dll");
    EXPECT_EQ(vfs.SetCurrentDirectory(u".."), u"\\"); // ".." leaves for the merged tree
    EXPECT_EQ(vfs.Refresh(), 1);

    // A buffer too small for a NUL gets nothing; the length is the path's in every case.
    vfs.SetCurrentDirectory(u"\\$SETUP\\GUI");
    // Each buffer starts as "#####" followed by a NUL, so "#####" means nothing was written. The
    // rows fit a size counted in bytes: 2 bytes hold only the NUL, 8 bytes hold three characters
    // plus the NUL, and 1 byte holds nothing. The return value is always the full length, 11.
    struct {
        DWORD size;
        std::u16string copied;
    } rows[] = {{0, u"#####"}, {1, u"#####"}, {2, u""}, {8, u"\\$S"}, {64, u"\\$SETUP\\GUI"}};
    for (const auto& row : rows) {
        WCHAR buffer[40];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        buffer[5] = 0;
        EXPECT_EQ(vfs.GetCurrentDirectoryToBuffer(row.size, buffer), 11) << row.size;
        EXPECT_EQ(std::u16string(buffer), row.copied) << row.size;
    }
    // A null buffer still returns the length.
    EXPECT_EQ(vfs.GetCurrentDirectoryToBuffer(64, nullptr), 11);

    // Without a manager.
    VirtualFS unmounted;
    EXPECT_EQ(unmounted.ResolvePath(u"\\"), nullptr);
    EXPECT_EQ(unmounted.GetLastError(), -8);
    EXPECT_EQ(unmounted.GetCurrentDirectory(), u"");
    EXPECT_EQ(unmounted.Refresh(), -8);
    unmounted.CopyFrom(vfs);
    EXPECT_EQ(unmounted.GetPackageMgr(), m_pManager);
    EXPECT_EQ(unmounted.GetCurrentDirectory(), u"\\");
    unmounted.UnmountAll();
    EXPECT_EQ(unmounted.GetPackageMgr(), nullptr);
}

TEST_F(VfsPathTest, SearchesListMatchesInNameOrder) {
    using Names = std::vector<std::u16string>;
    struct {
        const char16_t* pattern;
        Names names;
        int count;
    } rows[] = {
        {u"\\$SETUP\\GUI\\*.png", {u"A.png", u"b.PNG"}, 2},
        {u"\\$SETUP\\GUI\\?.PNG", {u"A.png", u"b.PNG"}, 2},
        {u"\\$SETUP\\GUI\\*", {u"A.png", u"b.PNG", u"gui.dll", u"sub"}, 4},
        {u"\\$SETUP\\GUI", {u"A.png", u"b.PNG", u"gui.dll", u"sub"}, 4},
        {u"\\$SETUP\\GUI\\*.txt", {u"-"}, 0},
        {u"*.png", {u"-"}, 0},
        {u"\\$SETUP\\GUI\\", {u"-"}, 0},
        {u"\\$SETUP\\GUI\\*\\", {u"-"}, 0},
        {u"\\*", {u"$CONFIG", u"$SETUP"}, 2},
        {u"\\", {u"$CONFIG", u"$SETUP"}, 2},
        {u"\\nowhere\\*", {u"-"}, 0},
        {u"", {u"-"}, 0},
        // A file path finds the file, then the search goes on over the current directory ("\").
        {u"\\$SETUP\\setup.exe", {u"setup.exe", u"$CONFIG", u"$SETUP"}, 1},
        {u"\\$SETUP\\setup.exe\\", {u"-"}, 0},
    };
    // Naming a directory without a wildcard lists its contents. A trailing separator finds
    // nothing. "*.png" matches nothing at the root, because only packages live there. For a file
    // path, CountMatches gives 1 even though the walk goes on over "\\".
    for (const auto& row : rows) {
        EXPECT_EQ(Search(row.pattern), row.names) << jxtext::N(row.pattern);
        EXPECT_EQ(Vfs().CountMatches(row.pattern), row.count) << jxtext::N(row.pattern);
        // The presence test answers as a search does, with its last error, and names the file that
        // the path itself resolves to.
        Vfs().GetLastError(); // read and cleared
        // FindMounted must agree with FindFirstFile on success and on the error left behind. Its
        // file must also be the same object GetFile returns, which is null for directories and
        // failures.
        InternalPackageObjBase* first = nullptr;
        HANDLE search = Vfs().FindFirstFile(row.pattern, &first);
        const int searchError = Vfs().GetLastError();
        if (search != INVALID_HANDLE_VALUE)
            Vfs().FindClose(search);
        std::shared_ptr<InternalPackageFile> file;
        EXPECT_EQ(Vfs().FindMounted(row.pattern, &file), search != INVALID_HANDLE_VALUE)
            << jxtext::N(row.pattern);
        EXPECT_EQ(Vfs().GetLastError(), searchError) << jxtext::N(row.pattern);
        EXPECT_EQ(file.get(), Vfs().GetFile(row.pattern)) << jxtext::N(row.pattern);
    }
    // The entry starts as a non-null sentinel so the test can see that an invalid handle clears it
    // and leaves error -2.
    InternalPackageObjBase* entry = reinterpret_cast<InternalPackageObjBase*>(1);
    EXPECT_FALSE(Vfs().FindNextFile(INVALID_HANDLE_VALUE, &entry));
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(Vfs().GetLastError(), -2);
    // Closing a null handle reports failure rather than succeeding.
    EXPECT_FALSE(Vfs().FindClose(nullptr));
    // A search that finds nothing clears the caller's entry too; a search needs no entry to fill.
    for (const char16_t* nothing : {u"", u"\\nowhere\\*", u"\\$SETUP\\GUI\\"}) {
        entry = reinterpret_cast<InternalPackageObjBase*>(1);
        EXPECT_EQ(Vfs().FindFirstFile(nothing, &entry), INVALID_HANDLE_VALUE) << jxtext::N(nothing);
        EXPECT_EQ(entry, nullptr) << jxtext::N(nothing);
    }
    // A null entry pointer is accepted by both calls. FindNextFile still succeeds for the file
    // path, because that search goes on over the current directory.
    for (const char16_t* something : {u"\\*", u"\\$SETUP\\setup.exe"}) {
        HANDLE search = Vfs().FindFirstFile(something, nullptr);
        ASSERT_NE(search, INVALID_HANDLE_VALUE) << jxtext::N(something);
        EXPECT_TRUE(Vfs().FindNextFile(search, nullptr)) << jxtext::N(something);
        EXPECT_TRUE(Vfs().FindClose(search));
    }
}

TEST_F(VfsPathTest, EntriesAreListedByKind) {
    // Kind 0 lists packages in mount order. Kind 1 lists files, kind 2 lists directories and kind
    // 3 lists both, sorted by name without regard to case. A null path means the current
    // directory.
    auto names = [&](int kind, const WCHAR* path) {
        std::vector<InternalPackageObjBase*> entries;
        Vfs().GetEntries(entries, kind, path);
        std::vector<std::u16string> out;
        for (auto* entry : entries)
            out.push_back(entry->GetName());
        return out;
    };
    using Names = std::vector<std::u16string>;
    EXPECT_EQ(names(0, nullptr), (Names{u"$SETUP", u"$CONFIG"})); // mount order
    EXPECT_EQ(names(1, u"\\$SETUP\\GUI"), (Names{u"A.png", u"b.PNG", u"gui.dll"}));
    EXPECT_EQ(names(2, u"\\$SETUP\\GUI"), (Names{u"sub"}));
    EXPECT_EQ(names(3, u"\\$SETUP\\GUI"), (Names{u"A.png", u"b.PNG", u"gui.dll", u"sub"}));
    // For a file path, kind 1 yields the file itself and kind 2 yields nothing.
    EXPECT_EQ(names(1, u"\\$SETUP\\setup.exe"), (Names{u"setup.exe"}));
    EXPECT_EQ(names(2, u"\\$SETUP\\setup.exe"), Names{});
    Vfs().SetCurrentDirectory(u"\\$SETUP");
    EXPECT_EQ(names(3, nullptr), (Names{u"GUI", u"setup.exe"}));
    // GetFile answers only for files, so a directory name gives null.
    EXPECT_EQ(Vfs().GetFile(u"GUI"), nullptr);
    ASSERT_NE(Vfs().GetFile(u"setup.exe"), nullptr);
    EXPECT_EQ(Vfs().OpenStream(nullptr, 0), nullptr);
    // A stream cannot be opened from a null entry or on a directory.
    EXPECT_EQ(Vfs().OpenStreamByPath(u"GUI", 0), nullptr);
}

// A GUI module calls the virtual file system by position: the destructor takes slots 0 and 1,
// and the operation at position p (the destructor being position 1) is slot p.
TEST(VirtualFSAbi, OperationsKeepTheirPositions) {
    using jxtest::VtableSlot;
    // Each row pairs a member's measured slot with its fixed index. Inserting, removing or
    // reordering a virtual member shifts every later slot, and the rows after it then fail.
    const struct {
        int position;
        long slot;
        const char* name;
    } rows[] = {
        {2, VtableSlot(&VirtualFS::CopyFrom), "CopyFrom"},
        {3, VtableSlot(&VirtualFS::Mount), "Mount"},
        {4, VtableSlot(&VirtualFS::GetLastError), "GetLastError"},
        {5, VtableSlot(&VirtualFS::GetCurrentDirectoryToBuffer), "GetCurrentDirectoryToBuffer"},
        {6, VtableSlot(&VirtualFS::GetCurrentDirectory), "GetCurrentDirectory"},
        {7, VtableSlot(&VirtualFS::SetCurrentDirectory), "SetCurrentDirectory"},
        {8, VtableSlot(&VirtualFS::GetWorkingDirectory), "GetWorkingDirectory"},
        {9, VtableSlot(&VirtualFS::ChangeDirectory), "ChangeDirectory"},
        {10, VtableSlot(&VirtualFS::FindFirstFile), "FindFirstFile"},
        {11, VtableSlot(&VirtualFS::FindNextFile), "FindNextFile"},
        {12, VtableSlot(&VirtualFS::FindClose), "FindClose"},
        {13, VtableSlot(&VirtualFS::CountMatches), "CountMatches"},
        {14, VtableSlot(&VirtualFS::GetEntryCount), "GetEntryCount"},
        {15, VtableSlot(&VirtualFS::GetEntries), "GetEntries"},
        {16, VtableSlot(&VirtualFS::Refresh), "Refresh"},
        {17, VtableSlot(&VirtualFS::ResolvePath), "ResolvePath"},
        {18, VtableSlot(&VirtualFS::GetFile), "GetFile"},
        {19, VtableSlot(&VirtualFS::AsFile), "AsFile"},
        {20, VtableSlot(&VirtualFS::OpenStream), "OpenStream"},
        {21, VtableSlot(&VirtualFS::OpenStreamByPath), "OpenStreamByPath"},
        {22, VtableSlot(&VirtualFS::CopyFile), "CopyFile"},
        {23, VtableSlot(&VirtualFS::LoadDll), "LoadDll"},
        {24, VtableSlot(&VirtualFS::FreeDll), "FreeDll"},
        {25, VtableSlot(&VirtualFS::Execute), "Execute"},
        {26, VtableSlot(&VirtualFS::CleanupAfterExecution), "CleanupAfterExecution"},
        {27, VtableSlot(&VirtualFS::AddReference), "AddReference"},
        {28, VtableSlot(&VirtualFS::ReleaseReference), "ReleaseReference"},
        {29, VtableSlot(&VirtualFS::PrepareForExecution), "PrepareForExecution"},
        {30, VtableSlot(&VirtualFS::GetModulePath), "GetModulePath"},
        {31, VtableSlot(&VirtualFS::NoOpQuery), "NoOpQuery"},
        {32, VtableSlot(&VirtualFS::NoOpNotify), "NoOpNotify"},
        {33, VtableSlot(&VirtualFS::CreateDirectoryPath), "CreateDirectoryPath"},
        {34, VtableSlot(&VirtualFS::Extract), "Extract"},
        {35, VtableSlot(&VirtualFS::ExtractDirectory), "ExtractDirectory"},
        {36, VtableSlot(&VirtualFS::ExtractFile), "ExtractFile"},
        {37, VtableSlot(&VirtualFS::NoOp), "NoOp"},
        {38, VtableSlot(&VirtualFS::UnloadAll), "UnloadAll"},
        {39, VtableSlot(&VirtualFS::UnmountAll), "UnmountAll"},
        {40, VtableSlot(&VirtualFS::GetPackageMgr), "GetPackageMgr"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.slot, row.position) << row.name;
}
