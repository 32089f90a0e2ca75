#include <zlib.h>

#include "jxbase/backgroundrelease.h"
#include "jxbase/reg.h"
#include "jxvfs/container/CPkgAccessor.h"
#include "vfs_test_support.h"

using namespace vfstest;

namespace {

class ManagerTest : public PackageStoreTest {
protected:
    std::shared_ptr<InternalPackageObjBase> Merged(const std::u16string& path) {
        InternalPackageObjBase* entry = Vfs().ResolvePath(path);
        return entry ? entry->shared_from_this() : nullptr;
    }

    std::vector<std::u16string> PackageNames() {
        std::vector<std::u16string> names;
        for (const auto& package : m_pManager->GetPackages())
            names.push_back(package->GetName());
        return names;
    }
};

PackageLayout TwoPackagesLayout(const std::string& name, ULONGLONG time, const char* extra) {
    PackageLayout layout;
    layout.name = name;
    layout.time = time;
    layout.files[u"$SETUP\\shared.txt"] = ToBytes(name);
    layout.files[jxtext::W(std::string("$SETUP\\") + extra)] = ToBytes(extra);
    return layout;
}

} // namespace

TEST_F(ManagerTest, TheScanModeDecidesWhatARepeatedCarrierAdds) {
    PackageLayout layout;
    layout.files[u"$SETUP\\a.txt"] = ToBytes("a");
    layout.files[u"$CONFIG\\c.txt"] = ToBytes("c");
    ASSERT_EQ(Mount(u"one.wpk", layout), 1);
    const auto first = Merged(u"\\$SETUP\\a.txt");
    ASSERT_NE(first, nullptr);

    // Mode 1 skips a package whose name is mounted.
    ASSERT_EQ(m_pManager->MountPackageFileInMode(u"C:\\pkgs\\one.wpk", kScanModeKeep), 1);
    EXPECT_EQ(m_pManager->GetPackages().size(), 1u);
    // Mode 0 mounts it again; a file of the same time is not replaced.
    ASSERT_EQ(m_pManager->MountPackageFile(u"C:\\pkgs\\one.wpk"), 1);
    EXPECT_EQ(m_pManager->GetPackages().size(), 2u);
    EXPECT_EQ(Merged(u"\\$SETUP\\a.txt"), first);
    // Mode 2 replaces its namesake and its files.
    ASSERT_EQ(m_pManager->MountPackageFileInMode(u"C:\\pkgs\\one.wpk", kScanModeReplace), 1);
    EXPECT_EQ(m_pManager->GetPackages().size(), 2u);
    EXPECT_NE(Merged(u"\\$SETUP\\a.txt"), first);
    EXPECT_EQ(m_pManager->GetScanMode(), kScanModeNewer); // restored after the call

    // Mode 0: a newer file replaces, an older one does not.
    layout.files[u"$SETUP\\a.txt"] = ToBytes("newer");
    layout.time += 1;
    ASSERT_EQ(Mount(u"newer.wpk", layout), 1);
    layout.files[u"$SETUP\\a.txt"] = ToBytes("older");
    layout.time -= 2;
    ASSERT_EQ(Mount(u"older.wpk", layout), 1);
    EXPECT_EQ(ReadThroughStream(Merged(u"\\$SETUP\\a.txt").get(), 0, 100), ToBytes("newer"));

    std::vector<std::u16string> carriers;
    m_pManager->GetPackageFileNames(carriers);
    const std::u16string one = u"C:\\pkgs\\one.wpk";
    EXPECT_EQ(carriers, (std::vector<std::u16string>{one, one, one, one, u"C:\\pkgs\\newer.wpk",
                                                     u"C:\\pkgs\\older.wpk"}));
}

TEST_F(ManagerTest, PackagesShareTopDirectoriesInMountOrderAndLeaveThemOneByOne) {
    ASSERT_EQ(Mount(u"1.wpk", TwoPackagesLayout("first", 100, "a.txt")), 1);
    ASSERT_EQ(Mount(u"2.wpk", TwoPackagesLayout("second", 200, "b.txt")), 1);
    EXPECT_EQ(PackageNames(), (std::vector<std::u16string>{u"first", u"second"}));
    std::vector<InternalPackageObjBase*> packages;
    Vfs().GetEntries(packages, 0, nullptr);
    ASSERT_EQ(packages.size(), 2u);
    EXPECT_EQ(packages[0]->GetName(), u"first");
    EXPECT_EQ(ReadThroughStream(Merged(u"\\$SETUP\\shared.txt").get(), 0, 100), ToBytes("second"));
    // Each package keeps its own tree.
    EXPECT_EQ(ReadThroughStream(Merged(u"\\..\\first\\$SETUP\\shared.txt").get(), 0, 100), ToBytes("first"));

    // "first" brought the merged "$SETUP"; it stays for "second" and now belongs to it.
    m_pManager->RemovePackage(u"FIRST");
    EXPECT_EQ(PackageNames(), (std::vector<std::u16string>{u"second"}));
    EXPECT_EQ(Merged(u"\\$SETUP\\a.txt"), nullptr);
    EXPECT_NE(Merged(u"\\$SETUP\\b.txt"), nullptr);
    EXPECT_NE(Merged(u"\\$SETUP\\shared.txt"), nullptr);
    const auto top = Merged(u"\\$SETUP");
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->GetOwningPackage()->GetName(), u"second");
    EXPECT_EQ(top->GetFullPath(true), u"\\..\\second\\$SETUP");

    m_pManager->RemovePackage(u"second");
    EXPECT_EQ(Merged(u"\\$SETUP"), nullptr);
    EXPECT_TRUE(m_pManager->GetRoot()->GetChildren().empty());
    m_pManager->RemovePackage(u"none"); // nothing happens
}

// A package whose file lost to a newer one keeps it in its own tree; when the package that won
// leaves, the merged folder of that file goes with it. ".." from the file then has nowhere to lead:
// the walk fails instead of staying on the file.
TEST_F(ManagerTest, DotDotFromAFileWhoseMergedFolderLeftResolvesNothing) {
    PackageLayout newer = TwoPackagesLayout("newer", 200, "a.txt");
    newer.files[u"$SETUP\\sub\\f.txt"] = ToBytes("newer");
    PackageLayout older = TwoPackagesLayout("older", 100, "b.txt");
    older.files[u"$SETUP\\sub\\f.txt"] = ToBytes("older");
    ASSERT_EQ(Mount(u"1.wpk", newer), 1);
    ASSERT_EQ(Mount(u"2.wpk", older), 1);
    EXPECT_EQ(ReadThroughStream(Merged(u"\\$SETUP\\sub\\f.txt").get(), 0, 100), ToBytes("newer"));
    m_pManager->RemovePackage(u"newer");
    ASSERT_EQ(Merged(u"\\$SETUP\\sub"), nullptr);

    const auto own = Merged(u"\\..\\older\\$SETUP\\sub\\f.txt");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(ReadThroughStream(own.get(), 0, 100), ToBytes("older"));
    struct {
        const char16_t* path;
        const char16_t* resolved; // merged path, "-" for none
    } rows[] = {
        {u"\\..\\older\\$SETUP\\sub\\f.txt\\..", u"-"},
        {u"\\..\\older\\$SETUP\\sub\\f.txt\\..\\..", u"-"},
        {u"\\..\\older\\$SETUP\\b.txt\\..", u"\\$SETUP"},
        {u"\\..\\older\\$SETUP\\sub\\..", u"\\$SETUP"},
    };
    for (const auto& row : rows) {
        const auto entry = Merged(row.path);
        EXPECT_EQ(entry ? entry->GetFullPath(false) : u"-", row.resolved) << jxtext::N(row.path);
    }
}

TEST_F(ManagerTest, RemovalLeavesOpenStreamsAndTheCurrentFolderSafe) {
    PackageLayout layout;
    const Bytes content = RandomBytes(3 * 65536 + 5, 40);
    layout.files[u"$SETUP\\sub\\deep\\f.bin"] = content;
    layout.files[u"$SETUP\\sub\\g.txt"] = ToBytes("g");
    ASSERT_EQ(Mount(u"a.wpk", layout), 1);
    VirtualFS& vfs = Vfs();
    vfs.SetCurrentDirectory(u"\\$SETUP\\sub\\deep");
    ASSERT_EQ(vfs.GetCurrentDirectory(), u"\\$SETUP\\sub\\deep");
    InternalPackageObjBase* found = nullptr;
    HANDLE search = vfs.FindFirstFile(u"\\$SETUP\\sub\\*", &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    IPackedFileStream* stream = vfs.OpenStreamByPath(u"f.bin", 0);
    IPackedFileStream* cached = vfs.OpenStreamByPath(u"f.bin", kStreamBlockCached);
    ASSERT_TRUE(stream && cached);
    Bytes head(1000);
    ULONG got = 0;
    ASSERT_EQ(stream->Read(head.data(), 1000, &got), S_OK);

    m_pManager->RemovePackage(u"$SETUP");
    EXPECT_TRUE(m_pManager->GetRoot()->GetChildren().empty());

    // The streams hold their file and its carrier.
    Bytes rest(content.size());
    ASSERT_EQ(stream->Read(rest.data(), static_cast<ULONG>(rest.size()), &got), S_OK);
    EXPECT_EQ(got, content.size() - 1000);
    EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + got, content.begin() + 1000));
    ASSERT_EQ(cached->Read(rest.data(), static_cast<ULONG>(rest.size()), &got), S_OK);
    EXPECT_EQ(Bytes(rest.begin(), rest.begin() + got), content);
    stream->Release();
    cached->Release();

    // The current folder is a path: it no longer resolves, and nothing points into freed entries.
    EXPECT_EQ(vfs.GetCurrentDirectory(), u"\\$SETUP\\sub\\deep");
    EXPECT_EQ(vfs.ResolvePath(u"f.bin"), nullptr);
    EXPECT_EQ(vfs.GetLastError(), -1);
    EXPECT_EQ(vfs.GetEntryCount(), 0);
    EXPECT_FALSE(vfs.FindNextFile(search, &found)); // its directory is held by the search
    EXPECT_TRUE(vfs.FindClose(search));
    EXPECT_EQ(vfs.Refresh(), 0);
    EXPECT_EQ(vfs.GetCurrentDirectory(), u"\\");
}

// The end of a run hands the tree to a helper that frees it: the manager is left with an empty
// tree and its carriers, and a stream that is still open reads on.
TEST_F(ManagerTest, ADetachedTreeLeavesTheManagerEmptyAndOpenStreamsReadable) {
    PackageLayout layout;
    const Bytes content = RandomBytes(2 * 65536 + 9, 41);
    layout.files[u"$SETUP\\sub\\f.bin"] = content;
    layout.files[u"$SETUP\\g.txt"] = ToBytes("g");
    ASSERT_EQ(Mount(u"a.wpk", layout), 1);
    IPackedFileStream* stream = Vfs().OpenStreamByPath(u"\\$SETUP\\sub\\f.bin", 0);
    ASSERT_NE(stream, nullptr);

    std::unique_ptr<PackageMgr::CDetachedTree> tree = m_pManager->DetachTree();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->packages.size(), 1u);
    EXPECT_EQ(tree->root->GetChildren().size(), 1u);
    EXPECT_TRUE(m_pManager->GetRoot()->GetChildren().empty());
    EXPECT_TRUE(m_pManager->GetPackages().empty());
    EXPECT_EQ(m_pManager->GetCarriers().size(), 1u); // closed by Cleanup only
    EXPECT_TRUE(m_pManager->IsPackageFileChanged());
    {
        CBackgroundRelease release;
        release.Add(std::move(tree));
        release.Start();
    }
    Bytes read(content.size());
    ULONG got = 0;
    ASSERT_EQ(stream->Read(read.data(), static_cast<ULONG>(read.size()), &got), S_OK);
    EXPECT_EQ(Bytes(read.begin(), read.begin() + got), content);
    stream->Release();
    EXPECT_EQ(Vfs().ResolvePath(u"\\$SETUP\\g.txt"), nullptr);
}

TEST_F(ManagerTest, ABadCarrierDoesNotStopTheNextOne) {
    PackageLayout good;
    good.files[u"$SETUP\\ok.txt"] = ToBytes("ok");
    const Bytes sound = BuildPackage(good);
    struct {
        const char* name;
        Bytes bytes;
    } rows[] = {
        {"empty", {}},
        {"wrong magic", sound},
        {"meta damaged", sound},
        {"truncated", Bytes(sound.begin(), sound.begin() + 70)},
    };
    rows[1].bytes[22] ^= 0xFF;
    rows[2].bytes[jxpkg::kHeaderSize + 2] ^= 0xFF;
    for (const auto& row : rows) {
        PackageStoreTest::TearDown();
        PackageStoreTest::SetUp();
        WriteWindowsFile(u"C:\\pkgs\\bad.wpk", row.bytes);
        EXPECT_EQ(m_pManager->MountPackageFile(u"C:\\pkgs\\bad.wpk"), 0) << row.name;
        // A carrier that mounted nothing is not kept, and its failure names it.
        std::vector<std::u16string> carriers;
        m_pManager->GetPackageFileNames(carriers);
        EXPECT_TRUE(carriers.empty()) << row.name;
        ASSERT_FALSE(m_pManager->GetMountFailures().empty()) << row.name;
        EXPECT_EQ(m_pManager->GetMountFailures()[0].rfind(u"C:\\pkgs\\bad.wpk: ", 0), 0u) << row.name;
        WriteWindowsFile(u"C:\\pkgs\\good.wpk", sound);
        EXPECT_EQ(m_pManager->MountPackageFile(u"C:\\pkgs\\good.wpk"), 1) << row.name;
        EXPECT_EQ(ReadThroughStream(Vfs().ResolvePath(u"\\$SETUP\\ok.txt"), 0, 10), ToBytes("ok"))
            << row.name;
        carriers.clear();
        m_pManager->GetPackageFileNames(carriers);
        EXPECT_EQ(carriers, std::vector<std::u16string>{u"C:\\pkgs\\good.wpk"}) << row.name;
        EXPECT_TRUE(m_pManager->GetMountFailures().empty()) << row.name;
    }
    EXPECT_EQ(m_pManager->MountPackageFile(u"C:\\pkgs\\missing.wpk"), 0);
    const std::vector<ERROR_ENTRY> errors = m_pManager->GetSelfcheck().GetErrors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().code, 0x80000003u);
    EXPECT_EQ(errors.back().detail, 128u);
}

TEST_F(ManagerTest, PackagesReadBeforeAFailureStayReadable) {
    PackageLayout layout;
    const Bytes content = RandomBytes(100000, 41);
    layout.files[u"$SETUP\\f.bin"] = content;
    Bytes carrier = BuildPackage(layout);
    const Bytes junk = RandomBytes(500, 42);
    carrier.insert(carrier.end(), junk.begin(), junk.end());
    WriteWindowsFile(u"C:\\pkgs\\tail.wpk", carrier);
    EXPECT_EQ(m_pManager->MountPackageFile(u"C:\\pkgs\\tail.wpk"), 0);
    ASSERT_EQ(m_pManager->GetPackages().size(), 1u);
    // The package keeps its carrier open after the failed mount.
    EXPECT_EQ(ReadThroughStream(Vfs().ResolvePath(u"\\$SETUP\\f.bin"), 0, 4096), content);
    std::vector<std::u16string> carriers;
    m_pManager->GetPackageFileNames(carriers);
    EXPECT_EQ(carriers, std::vector<std::u16string>{u"C:\\pkgs\\tail.wpk"});
}

TEST_F(ManagerTest, AnEmptyPackageStaysWithoutEntries) {
    PackageLayout layout;
    layout.name = "$EMPTY";
    ASSERT_EQ(Mount(u"empty.wpk", layout), 1);
    ASSERT_EQ(m_pManager->GetPackages().size(), 1u);
    EXPECT_TRUE(m_pManager->GetPackages()[0]->GetChildren().empty());
    EXPECT_TRUE(m_pManager->GetRoot()->GetChildren().empty());
}

TEST_F(ManagerTest, MountExecutableTakesTheProgramFromTheCommandLine) {
    PackageLayout layout;
    layout.files[u"$SETUP\\in.txt"] = ToBytes("in");
    WriteWindowsFile(u"C:\\prog dir\\setup.exe", BuildPackage(layout));
    EXPECT_EQ(m_pManager->MountExecutable(u"\"C:\\prog dir\\setup.exe /password=s3cret", 0, 0, nullptr),
              0); // no closing quote
    EXPECT_TRUE(m_pManager->GetPackages().empty());
    // The caller logs why nothing was mounted.
    ASSERT_EQ(m_pManager->GetMountFailures().size(), 1u);
    EXPECT_NE(m_pManager->GetMountFailures()[0].find(u"no closing quote"), std::u16string::npos);
    EXPECT_EQ(m_pManager->GetMountFailures()[0].find(u"s3cret"), std::u16string::npos);
    EXPECT_EQ(m_pManager->MountExecutable(u"\"C:\\prog dir\\setup.exe\" /_noUAC=true", 0, 0, nullptr), 1);
    EXPECT_NE(Vfs().ResolvePath(u"\\$SETUP\\in.txt"), nullptr);
}

TEST_F(ManagerTest, TheCheckMarkerIsNamedByThePathsCrc) {
    ASSERT_EQ(Mount(u"m.wpk", PackageLayout{}), 1);
    EXPECT_TRUE(m_pManager->IsPackageFileChanged()); // no marker
    const std::string path = "C:\\pkgs\\m.wpk";
    const std::u16string name = jxtext::Format(
        u"%X", static_cast<unsigned>(crc32(0, reinterpret_cast<const Bytef*>(path.data()), path.size())));
    const std::u16string key = GetProductRegistryPath(u"JxSetupEngine");
    for (const std::u16string& value : {name, name + u"Rs"})
        CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, key.c_str(), value.c_str(), u"x", CRegStringType::Sz,
                                  0);
    ASSERT_EQ(m_pManager->MountPackageFile(u"C:\\pkgs\\m.wpk"), 1);
    EXPECT_TRUE(m_pManager->IsPackageFileChanged()); // the marker differs from the file's times
    m_pManager->DeleteCheckMarker();
    for (const std::u16string& value : {name, name + u"Rs"})
        EXPECT_FALSE(CReg::ValueExists(HKEY_LOCAL_MACHINE, key.c_str(), value.c_str(), 0))
            << jxtext::N(value);
}

// A carrier that the caller attaches to the self-check and keeps is borrowed by the packages a scan
// of it mounts: their files read through it while the caller holds it.
TEST_F(ManagerTest, APackageOfACarrierTheCallerAttachedReadsThroughIt) {
    PackageLayout layout;
    layout.files[u"$SETUP\\own.txt"] = ToBytes("own content");
    WriteWindowsFile(u"C:\\pkgs\\own.wpk", BuildPackage(layout));
    CFilePkgAccessor carrier(u"C:\\pkgs\\own.wpk");
    CSelfcheck& check = m_pManager->GetSelfcheck();
    check.Attach(&carrier);
    ASSERT_TRUE(check.OpenCarrier());
    ASSERT_TRUE(m_pManager->ScanPackages());
    ASSERT_EQ(m_pManager->GetPackages().size(), 1u);
    EXPECT_EQ(m_pManager->GetPackages()[0]->GetCarrier(), &carrier);
    const auto file = Merged(u"\\$SETUP\\own.txt");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ReadThroughStream(file.get(), 0, 100), ToBytes("own content"));
    m_pManager->Cleanup();
    check.Detach();
}

// A package whose header sets a field no packer writes (an unused bit of its word, a reserved field)
// is refused whole: none of its files is mounted, and the error names the field's values.
TEST_F(ManagerTest, APackageWithAnUnusedHeaderFieldSetIsNotMounted) {
    PackageLayout layout;
    layout.files[u"$SETUP\\in.txt"] = ToBytes("in");
    const Bytes sound = BuildPackage(layout);
    struct {
        const char* name;
        size_t at;
        BYTE bit;
    } rows[] = {
        {"unused word bit", jxpkg::kHdrWord + 2, 0x02},
        {"reserved1", jxpkg::kHdrReserved1, 0x01},
        {"reserved2", jxpkg::kHdrReserved2 + 3, 0x80},
    };
    for (const auto& row : rows) {
        PackageStoreTest::TearDown();
        PackageStoreTest::SetUp();
        Bytes bytes = sound;
        bytes[row.at] ^= row.bit;
        WriteWindowsFile(u"C:\\pkgs\\odd.wpk", bytes);
        // The records of an unconfigured check outlive a cleanup: this mount's come after them.
        const size_t before = m_pManager->GetSelfcheck().GetErrors().size();
        EXPECT_EQ(m_pManager->MountPackageFile(u"C:\\pkgs\\odd.wpk"), 0) << row.name;
        EXPECT_TRUE(m_pManager->GetPackages().empty()) << row.name;
        EXPECT_EQ(Vfs().ResolvePath(u"\\$SETUP\\in.txt"), nullptr) << row.name;
        const std::vector<ERROR_ENTRY> errors = m_pManager->GetSelfcheck().GetErrors();
        ASSERT_GT(errors.size(), before) << row.name;
        EXPECT_EQ(errors[before].code, jxpkg::kErrStructure) << row.name;
        EXPECT_EQ(errors[before].detail, jxpkg::kDetailUnused) << row.name;
    }
}

// A scan needs an open carrier: without one attached, or with one that could not be opened, it
// mounts nothing and records the carrier-open error with the carrier's own open error.
TEST_F(ManagerTest, AScanWithoutAnOpenCarrierFailsWithTheOpenError) {
    PackageLayout layout;
    layout.files[u"$SETUP\\x.txt"] = ToBytes("x");
    struct {
        const char* name;
        const char16_t* path; // nullptr: no carrier attached
        bool open;            // try to open it before the scan
        DWORD error;
    } rows[] = {
        {"no carrier", nullptr, false, ERROR_INVALID_HANDLE},
        {"missing file", u"C:\\pkgs\\missing.wpk", true, ERROR_FILE_NOT_FOUND},
        {"never opened", u"C:\\pkgs\\present.wpk", false, 0},
    };
    for (const auto& row : rows) {
        PackageStoreTest::TearDown();
        PackageStoreTest::SetUp();
        WriteWindowsFile(u"C:\\pkgs\\present.wpk", BuildPackage(layout));
        std::unique_ptr<CFilePkgAccessor> carrier;
        CSelfcheck& check = m_pManager->GetSelfcheck();
        if (row.path != nullptr) {
            carrier = std::make_unique<CFilePkgAccessor>(row.path);
            check.Attach(carrier.get());
            if (row.open)
                EXPECT_FALSE(check.OpenCarrier()) << row.name;
        }
        EXPECT_FALSE(m_pManager->ScanPackages()) << row.name;
        EXPECT_TRUE(m_pManager->GetPackages().empty()) << row.name;
        EXPECT_EQ(Vfs().ResolvePath(u"\\$SETUP\\x.txt"), nullptr) << row.name;
        const std::vector<ERROR_ENTRY> errors = check.GetErrors();
        ASSERT_FALSE(errors.empty()) << row.name;
        EXPECT_EQ(errors.back().code, 0x80000003u) << row.name;
        EXPECT_EQ(errors.back().detail, 128u) << row.name;
        EXPECT_EQ(errors.back().valueLow, row.error) << row.name;
        m_pManager->Cleanup();
        check.Detach();
    }
}

// A carrier stays open while any of its openers holds it: only the last close closes the file, and a
// close beyond the opens changes nothing.
TEST_F(ManagerTest, ACarrierClosesWithTheLastCloseOfItsOpens) {
    WriteWindowsFile(u"C:\\pkgs\\c.wpk", ToBytes("carrier"));
    CFilePkgAccessor carrier(u"C:\\pkgs\\c.wpk");
    const struct {
        const char* step;
        bool open; // Open, else Close
        bool result;
        bool openAfter;
    } steps[] = {
        {"first open", true, true, true},        {"second open", true, true, true},
        {"first close", false, false, true},     {"last close", false, true, false},
        {"close too many", false, false, false}, {"open again", true, true, true},
        {"its close", false, true, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        EXPECT_EQ(s.open ? carrier.Open() : carrier.Close(), s.result);
        EXPECT_EQ(carrier.IsOpen(), s.openAfter);
    }
    CFilePkgAccessor missing(u"C:\\pkgs\\missing.wpk");
    EXPECT_FALSE(missing.Open());
    EXPECT_EQ(missing.GetOpenError(), DWORD{ERROR_FILE_NOT_FOUND});
    EXPECT_FALSE(missing.Close());
}

// Both kinds of carrier keep one position: a move before the start leaves it, and a carrier that is
// not open has position 0 and does not move.
TEST_F(ManagerTest, EveryCarrierSeeksAndTellsAlike) {
    const Bytes bytes = ToBytes("0123456789");
    WriteWindowsFile(u"C:\\pkgs\\ten.wpk", bytes);
    CFilePkgAccessor file(u"C:\\pkgs\\ten.wpk");
    CMemoryPkgAccessor memory(u"ten", bytes.data(), bytes.size());
    for (CPkgAccessor* carrier : {static_cast<CPkgAccessor*>(&file), static_cast<CPkgAccessor*>(&memory)}) {
        SCOPED_TRACE(carrier == &file ? "file" : "memory");
        EXPECT_EQ(carrier->Seek(3, FILE_BEGIN), 0u);
        EXPECT_EQ(carrier->Tell(), 0u);
        ASSERT_TRUE(carrier->Open());
        EXPECT_EQ(carrier->Seek(5, FILE_BEGIN), 5u);
        EXPECT_EQ(carrier->Seek(2, FILE_CURRENT), 7u);
        EXPECT_EQ(carrier->Seek(-100, FILE_CURRENT), 7u);
        EXPECT_EQ(carrier->Seek(-1, FILE_END), 9u);
        EXPECT_EQ(carrier->Tell(), 9u);
        EXPECT_TRUE(carrier->Close());
        EXPECT_EQ(carrier->Tell(), 0u);
        EXPECT_EQ(carrier->Seek(1, FILE_BEGIN), 0u);
        ASSERT_TRUE(carrier->Open());
        EXPECT_EQ(carrier->Tell(), 0u);
        EXPECT_TRUE(carrier->Close());
    }
}

// The check counts as free of errors unless it recorded a pointer out of its range (detail 1, with
// or without the origin in its top four bits): a sound package, and one refused for another reason,
// leave it error free; a root pointer past the meta data does not.
TEST_F(ManagerTest, OnlyAnOffsetOutOfItsRangeMakesTheCheckNotErrorFree) {
    PackageLayout layout;
    layout.files[u"$SETUP\\in.txt"] = ToBytes("in");
    const Bytes sound = BuildPackage(layout);
    struct {
        const char* name;
        size_t at; // the header byte changed (0: none)
        BYTE bit;
        bool errorFree;
    } rows[] = {
        {"sound", 0, 0, true},
        {"reserved field set", jxpkg::kHdrReserved1, 0x01, true},
        {"root pointer past the meta data", jxpkg::kHdrRootOffset + 3, 0x40, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PackageStoreTest::TearDown();
        PackageStoreTest::SetUp();
        Bytes bytes = sound;
        if (row.at != 0)
            bytes[row.at] ^= row.bit;
        WriteWindowsFile(u"C:\\pkgs\\one.wpk", bytes);
        m_pManager->MountPackageFile(u"C:\\pkgs\\one.wpk");
        EXPECT_EQ(m_pManager->IsSelfcheckErrorFree(), row.errorFree);
    }
    m_pManager->GetSelfcheck().AddError(jxpkg::kErrStructure, 0x50000001u, 0, 0);
    EXPECT_FALSE(m_pManager->IsSelfcheckErrorFree()) << "the origin bits are not part of the detail";
}
