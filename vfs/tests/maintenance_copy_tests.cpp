// Maintenance copies, the package store's part: a mounted package written alone into a folder as
// a package file that mounts again, the cases in which nothing (or nothing stale) is written, the
// deferred move of a locked target, which packages belong in the copy, and the runtime files.
#include <filesystem>

#include "engineops/JxData_MaintenanceWrite.h"
#include "jxsetupdata/JxData.h"
#include "jxtest/log_capture.h"
#include "jxvfs/container/PackageFormat.h"
#include "jxvfs/repack/CPackageRepacker.h"
#include "maintenance_test_support.h"
#include "vfs_test_support.h"

using namespace vfstest;
using JxSetup::Data::JxComponent;
using JxSetup::Data::JxData;

namespace {

const std::u16string kGuid = u"{CORE-0042}"; // a package name has at most 16 bytes
const std::u16string kCarrier = u"C:\\pkgs\\all.wpk";
const std::u16string kMaint = u"C:\\ProgramData\\Tolvane\\Setups\\{PROD}";

class MaintenanceCopyTest : public PackageStoreTest {
protected:
    void TearDown() override {
        CPackageRepacker::FinishRepack();
        m_Data.m_OwnedVfs.reset();
        PackageStoreTest::TearDown();
    }

    // $SETUP and a component package in one carrier, mounted into the data object.
    void MountProduct() {
        m_Setup = Layout("$SETUP", {{u"$SETUP\\JxSetup.exe", RandomBytes(9000, 1)},
                                    {u"$SETUP\\JxSetupRT.dll", TextBytes(5000, 2)}});
        m_Component = Layout(jxtext::N(kGuid), {{kGuid + u"\\core.dll", RandomBytes(7000, 3)},
                                                {kGuid + u"\\sub\\readme.txt", TextBytes(3000, 4)}});
        Bytes carrier = BuildPackage(m_Setup);
        carrier.resize((carrier.size() + 3) & ~size_t{3});
        const Bytes second = BuildPackage(m_Component);
        carrier.insert(carrier.end(), second.begin(), second.end());
        WriteWindowsFile(kCarrier, carrier);
        ASSERT_TRUE(m_Data.MountExternalPackage(kCarrier, kScanModeReplace));
    }

    // The package file mounts alone as exactly the expected package.
    void ExpectPackageFile(const std::u16string& path, const PackageLayout& expected) {
        m_Data.m_OwnedVfs.reset();
        m_pVfs.reset();
        m_pManager->Cleanup();
        ASSERT_EQ(m_pManager->MountPackageFile(path.c_str()), 1) << jxtext::N(path);
        ASSERT_EQ(m_pManager->GetPackages().size(), 1u);
        EXPECT_EQ(jxtext::N(m_pManager->GetPackages()[0]->GetName()), expected.name);
        for (const auto& [file, content] : expected.files)
            EXPECT_EQ(ReadThroughStream(Vfs().ResolvePath(u"\\" + file), 0, 1000), content)
                << jxtext::N(file);
    }

    jxtest::CLogCapture m_Log;
    JxData m_Data;
    PackageLayout m_Setup;
    PackageLayout m_Component;
};

TEST_F(MaintenanceCopyTest, WritesOnePackageAsAFileThatMountsAgain) {
    MountProduct();
    m_Data.SetProperty(u"MaintRoot", u"C:\\ProgramData\\Tolvane\\Setups", 1);
    // The name is found ignoring case; the folder is expanded and made with its parents.
    EXPECT_TRUE(m_Data.ExtractWPK(jxtext::ToLower(kGuid), u"[MaintRoot]\\{PROD}"));

    const std::u16string target = kMaint + u"\\" + jxtext::ToLower(kGuid) + u".wpk";
    EXPECT_TRUE(m_Log.Has("LP_INFO", "successfully written")) << m_Log.Dump();
    EXPECT_FALSE(DiskHas(target + u".jxtmp"));
    EXPECT_FALSE(DiskHas(target + u".part.jxtmp"));
    EXPECT_TRUE(CPackageRepacker::GetPendingReplacements().empty());
    ExpectPackageFile(target, m_Component);
}

// A package that is a file of its own is copied as a file: the copy holds the bytes a repack of it
// writes (the file, padded to 4 bytes) as a plain file, whatever the file's length and attributes.
TEST_F(MaintenanceCopyTest, APackageFileOfItsOwnIsCopiedAsTheRepackWritesIt) {
    const PackageLayout config = Layout("$CONFIG", {{u"$CONFIG\\setup.reconfig", ToBytes("<reconfig/>")}});
    const Bytes package = BuildPackage(config);
    for (size_t extra : {size_t{0}, size_t{1}, size_t{2}, size_t{3}}) {
        SCOPED_TRACE(extra);
        // The package's own length varies with the padding its writer left off.
        Bytes file = package;
        file.resize(((package.size() + 3) & ~size_t{3}) - extra);
        if (file.size() < package.size())
            continue;
        const std::u16string source = u"C:\\pkgs\\config" + jxtext::W(std::to_string(extra)) + u".wpk";
        WriteWindowsFile(source, file);
        ASSERT_TRUE(SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_READONLY));
        ASSERT_TRUE(m_Data.MountExternalPackage(source, kScanModeReplace));
        const std::u16string folder = u"C:\\copy" + jxtext::W(std::to_string(extra));
        EXPECT_TRUE(m_Data.ExtractWPK(u"$CONFIG", folder));

        const std::u16string target = folder + u"\\$CONFIG.wpk";
        Bytes padded = file;
        padded.resize((package.size() + 3) & ~size_t{3});
        EXPECT_EQ(ReadWindowsFile(target), padded);
        EXPECT_EQ(GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
        EXPECT_FALSE(DiskHas(target + u".part.jxtmp"));
        EXPECT_TRUE(m_Log.Has("LP_INFO", "successfully written")) << m_Log.Dump();
        m_pManager->RemovePackage(u"$CONFIG");
    }
}

// A package that shares its carrier (the first, padded to 4 bytes, and the last, unpadded at the
// carrier's end) is stored byte for byte as the repack writes it, however it is copied out.
TEST_F(MaintenanceCopyTest, APackageOfASharedCarrierIsStoredAsTheRepackWritesIt) {
    MountProduct();
    std::filesystem::create_directories(jxplat::WindowsToHostPath(u"C:\\repacked"));
    for (const std::u16string& name : {std::u16string(u"$SETUP"), kGuid}) {
        SCOPED_TRACE(jxtext::N(name));
        const std::u16string repacked = u"C:\\repacked\\" + name + u".wpk";
        ASSERT_EQ(m_pManager->Repack({REPACK_ENTRY(name)}, repacked, 0, nullptr), 1);
        EXPECT_TRUE(m_Data.ExtractWPK(name, kMaint));
        EXPECT_EQ(ReadWindowsFile(kMaint + u"\\" + name + u".wpk"), ReadWindowsFile(repacked));
        EXPECT_EQ(ReadWindowsFile(repacked).size() % 4, 0u);
    }
}

// A package whose carrier lies in memory has no file to copy: it is repacked into the target,
// which then mounts alone as that package.
TEST_F(MaintenanceCopyTest, APackageInMemoryIsStoredByItsRepack) {
    const PackageLayout config = Layout("$CONFIG", {{u"$CONFIG\\setup.reconfig", TextBytes(6000, 7)}});
    CMemoryPkgAccessor memory(u"memory.wpk", BuildPackage(config));
    CSelfcheck& check = m_pManager->GetSelfcheck();
    check.Attach(&memory);
    ASSERT_TRUE(check.OpenCarrier());
    ASSERT_TRUE(m_pManager->ScanPackages());

    EXPECT_TRUE(m_Data.ExtractWPK(u"$CONFIG", kMaint)) << m_Log.Dump();
    EXPECT_TRUE(m_Log.Has("LP_INFO", "successfully written")) << m_Log.Dump();
    EXPECT_FALSE(DiskHas(kMaint + u"\\$CONFIG.wpk.part.jxtmp"));
    ExpectPackageFile(kMaint + u"\\$CONFIG.wpk", config);
    check.Detach();
}

TEST_F(MaintenanceCopyTest, WritesNothingWhereThePackageOrTheFolderFails) {
    struct {
        const char* what;
        std::u16string name;
        std::u16string folder;
        const char* level;
        const char* line;
        bool written; // nothing to write, or a write that failed
    } rows[] = {
        {"unknown package", u"$MISSING", kMaint, "WARNING", "Package $MISSING is not mounted.", true},
        {"empty name", u"", kMaint, "WARNING", "is not mounted.", true},
        {"folder below a file", u"$SETUP", u"C:\\blocker\\sub", "ERROR", "Failed to write file", false},
        {"a package file of its own, folder below a file", u"$CONFIG", u"C:\\blocker\\sub", "ERROR",
         "Failed to write file", false},
    };
    MountProduct();
    WriteWindowsFile(u"C:\\pkgs\\$CONFIG.wpk",
                     BuildPackage(Layout("$CONFIG", {{u"$CONFIG\\setup.jxsetup", TextBytes(2000, 5)}})));
    ASSERT_TRUE(m_Data.MountExternalPackage(u"C:\\pkgs\\$CONFIG.wpk", kScanModeReplace));
    WriteWindowsFile(u"C:\\blocker", ToBytes("a file"));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        m_Log.Clear();
        EXPECT_EQ(m_Data.ExtractWPK(row.name, row.folder), row.written);
        EXPECT_TRUE(m_Log.Has(row.level, row.line)) << m_Log.Dump();
        // A copy that could not start is reported as such, never as a damaged package.
        EXPECT_FALSE(m_Log.Has("ERROR", "is damaged")) << m_Log.Dump();
        EXPECT_FALSE(m_Log.Has("ERROR", "(23) ")) << m_Log.Dump();
        EXPECT_FALSE(DiskHas(row.folder + u"\\" + row.name + u".wpk"));
        EXPECT_FALSE(DiskHas(row.folder + u"\\" + row.name + u".wpk.jxtmp"));
    }
}

TEST_F(MaintenanceCopyTest, APackageFileMountedByThisRunIsNeverOverwritten) {
    const PackageLayout setup = Layout("$SETUP", {{u"$SETUP\\JxSetup.exe", ToBytes("engine")}});
    const Bytes bytes = BuildPackage(setup);
    WriteWindowsFile(kMaint + u"\\$SETUP.wpk", bytes);
    ASSERT_TRUE(m_Data.MountExternalPackage(kMaint + u"\\$SETUP.wpk", kScanModeReplace));

    m_Data.ExtractWPK(u"$SETUP", u"C:\\PROGRAMDATA\\Tolvane\\Setups\\{prod}");

    EXPECT_TRUE(m_Log.Has("LP_INFO", "already mounted. Do not extract.")) << m_Log.Dump();
    EXPECT_FALSE(DiskHas(kMaint + u"\\$SETUP.wpk.jxtmp"));
    EXPECT_EQ(ReadWindowsFile(kMaint + u"\\$SETUP.wpk"), bytes);
}

TEST_F(MaintenanceCopyTest, ATemporaryFileLeftByAnEarlierRunIsReplacedByTheFreshCopy) {
    MountProduct();
    const PackageLayout stale = Layout("$SETUP", {{u"$SETUP\\JxSetup.exe", ToBytes("old engine")}});
    WriteWindowsFile(kMaint + u"\\$SETUP.wpk.jxtmp", BuildPackage(stale));

    m_Data.ExtractWPK(u"$SETUP", kMaint);

    EXPECT_FALSE(DiskHas(kMaint + u"\\$SETUP.wpk.jxtmp"));
    EXPECT_FALSE(DiskHas(kMaint + u"\\$SETUP.wpk.jxtmp.tmp"));
    EXPECT_TRUE(CPackageRepacker::GetPendingReplacements().empty());
    ExpectPackageFile(kMaint + u"\\$SETUP.wpk", m_Setup);
}

TEST_F(MaintenanceCopyTest, ALockedTargetGetsTheCopyWhenTheWaitingFilesAreMoved) {
    MountProduct();
    const std::u16string target = kMaint + u"\\$SETUP.wpk";
    WriteWindowsFile(target, BuildPackage(Layout("$SETUP", {{u"$SETUP\\JxSetup.exe", ToBytes("old")}})));
    {
        HANDLE file =
            CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        const FILETIME old = TimeOf(0x01D0000000000000ULL);
        SetFileTime(file, nullptr, nullptr, &old);
        // Held open without delete sharing while the copy is made: the move must fail.
        m_Data.ExtractWPK(u"$SETUP", kMaint);
        CloseHandle(file);
    }
    EXPECT_TRUE(m_Log.Has("WARNING", "Failed to move file")) << m_Log.Dump();
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Adding tmp wpk dir: " + jxtext::N(kMaint))) << m_Log.Dump();
    ASSERT_TRUE(DiskHas(target + u".jxtmp"));

    m_Data.MoveTempWks();
    EXPECT_FALSE(DiskHas(target + u".jxtmp"));
    ExpectPackageFile(target, m_Setup);
}

namespace {

// A file system whose mounted package file is held as Windows holds a package in use: open without
// delete sharing, so that nothing can be moved onto it, until the packages are unmounted.
class HeldPackageVfs : public VirtualFS {
public:
    void Hold(const std::u16string& path) {
        m_Held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    }
    bool Holds() const { return m_Held != INVALID_HANDLE_VALUE; }
    void UnmountAll() override {
        if (Holds())
            CloseHandle(m_Held);
        m_Held = INVALID_HANDLE_VALUE;
        VirtualFS::UnmountAll();
    }
    ~HeldPackageVfs() override { HeldPackageVfs::UnmountAll(); }

private:
    HANDLE m_Held = INVALID_HANDLE_VALUE;
};

} // namespace

// The package that the waiting copy replaces is the one this run mounted: the packages are
// unmounted before the waiting files move, so the copy takes the package's place.
TEST_F(MaintenanceCopyTest, TheWaitingFilesMoveOnceThePackagesAreUnmounted) {
    const std::u16string target = kMaint + u"\\$SETUP.wpk";
    WriteWindowsFile(target, BuildPackage(Layout("$SETUP", {{u"$SETUP\\JxSetup.exe", ToBytes("old")}})));
    {
        HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        const FILETIME old = TimeOf(0x01D0000000000000ULL);
        SetFileTime(file, nullptr, nullptr, &old);
        CloseHandle(file);
    }
    HeldPackageVfs vfs;
    m_Data.MountInternalPackages(&vfs);
    ASSERT_TRUE(m_Data.MountExternalPackage(target, kScanModeReplace));
    vfs.Hold(target);
    ASSERT_TRUE(vfs.Holds());
    const PackageLayout fresh = Layout("$SETUP", {{u"$SETUP\\JxSetup.exe", ToBytes("new engine")}});
    WriteWindowsFile(target + u".jxtmp", BuildPackage(fresh));
    m_Data.AddTmpWPKDir(target);

    m_Data.MoveTempWks();

    EXPECT_FALSE(vfs.Holds());
    EXPECT_FALSE(DiskHas(target + u".jxtmp"));
    EXPECT_TRUE(m_Log.Has("LP_INFO", "File moved to " + jxtext::N(target))) << m_Log.Dump();
    m_Data.m_Vfs = nullptr;
    ExpectPackageFile(target, fresh);
}

// A run that ends while it writes a package leaves only the partial file, which looks newer than
// the package: the next mount drops it and keeps the package whole.
TEST_F(MaintenanceCopyTest, APartialFileOfARunThatEndedNeverReplacesThePackage) {
    const std::u16string target = kMaint + u"\\$SETUP.wpk";
    const Bytes good = BuildPackage(Layout("$SETUP", {{u"$SETUP\\JxSetup.exe", RandomBytes(9000, 5)}}));
    WriteWindowsFile(target, good);
    HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const FILETIME old = TimeOf(0x01D0000000000000ULL);
    SetFileTime(file, nullptr, nullptr, &old);
    CloseHandle(file);
    WriteWindowsFile(target + u".part.jxtmp", Bytes(good.begin(), good.begin() + good.size() / 2));

    m_Data.MovePreviouslyLockedWPKs(kMaint);

    EXPECT_FALSE(DiskHas(target + u".part.jxtmp"));
    EXPECT_EQ(ReadWindowsFile(target), good);
}

TEST_F(MaintenanceCopyTest, APackageThatCannotBeReadWholeLeavesTheTargetAlone) {
    MountProduct();
    const std::u16string target = kMaint + u"\\" + kGuid + u".wpk";
    const Bytes previous = ToBytes("the copy of an earlier run");
    WriteWindowsFile(target, previous);
    // The carrier loses its second package after it was mounted.
    std::filesystem::resize_file(jxplat::WindowsToHostPath(kCarrier), BuildPackage(m_Setup).size() + 64);

    EXPECT_FALSE(m_Data.ExtractWPK(kGuid, kMaint));

    EXPECT_TRUE(m_Log.Has("ERROR", "Failed to write file")) << m_Log.Dump();
    EXPECT_EQ(ReadWindowsFile(target), previous);
    EXPECT_FALSE(DiskHas(target + u".jxtmp"));
    EXPECT_FALSE(DiskHas(target + u".part.jxtmp"));
}

TEST_F(MaintenanceCopyTest, OnlyTheEnginesPackagesAndStorableComponentsAreExtractable) {
    struct {
        const char16_t* name;
        const char16_t* dontStore; // null: no component row of that id
        const char16_t* exclude;
        const char16_t* installIfExist;
        bool expected;
    } rows[] = {
        {u"$SETUP", nullptr, nullptr, nullptr, true},
        {u"$anything", nullptr, nullptr, nullptr, true},
        {u"{A}", u"", u"", u"", true},
        {u"{B}", u"TRUE", u"", u"true", false},
        {u"{C}", u"false", u"True", u"false", false},
        {u"{D}", u"", u"true", u"TRUE", true},
        {u"{E}", nullptr, nullptr, nullptr, false}, // no row: "Invalid"
        {u"data", nullptr, nullptr, nullptr, false},
        {u"", nullptr, nullptr, nullptr, false},
    };
    for (const auto& row : rows) {
        if (!row.dontStore)
            continue;
        JxComponent component;
        component.id = row.name;
        component.dontstoreindatawpk = row.dontStore;
        component.excludefromupdate = row.exclude;
        component.installifexist = row.installIfExist;
        m_Data.m_Components[component.id] = component;
    }
    for (const auto& row : rows)
        EXPECT_EQ(m_Data.IsComponentExtractable(row.name), row.expected) << jxtext::N(row.name);
}

TEST_F(MaintenanceCopyTest, RuntimeFilesAreCopiedAndTheReconfigurationOnlyInAnInstallation) {
    MountProduct();
    const PackageLayout config = Layout("$CONFIG", {{u"$CONFIG\\setup.reconfig", ToBytes("<reconfig/>")}});
    WriteWindowsFile(u"C:\\pkgs\\config.wpk", BuildPackage(config));
    ASSERT_TRUE(m_Data.MountExternalPackage(u"C:\\pkgs\\config.wpk", kScanModeReplace));

    m_Data.SetProperty(u"InstallMode", u"Maintenance", 1);
    EXPECT_TRUE(m_Data.ExtractRuntimeFiles(u"C:\\first"));
    EXPECT_EQ(ReadWindowsFile(u"C:\\first\\setup.exe"), m_Setup.files[u"$SETUP\\JxSetup.exe"]);
    EXPECT_EQ(ReadWindowsFile(u"C:\\first\\JxSetupRT.dll"), m_Setup.files[u"$SETUP\\JxSetupRT.dll"]);
    EXPECT_FALSE(DiskHas(u"C:\\first\\setup.reconfig"));

    m_Data.SetProperty(u"InstallMode", u"install", 1);
    EXPECT_TRUE(m_Data.ExtractRuntimeFiles(u"C:\\second"));
    EXPECT_EQ(ReadWindowsFile(u"C:\\second\\setup.reconfig"), ToBytes("<reconfig/>"));
    EXPECT_FALSE(m_Log.Has("WARNING", "Failed to copy")) << m_Log.Dump();

    EXPECT_FALSE(DiskHas(u"C:\\second\\setup.exe.part.jxtmp"));

    // A source that is missing is reported; a target that cannot be written fails the copy.
    m_pManager->RemovePackage(u"$CONFIG");
    WriteWindowsFile(u"C:\\third", ToBytes("a file"));
    EXPECT_FALSE(m_Data.ExtractRuntimeFiles(u"C:\\third"));
    EXPECT_TRUE(m_Log.Has("ERROR", "Failed to copy C:\\third\\setup.exe: (")) << m_Log.Dump();
    EXPECT_TRUE(m_Log.Has("WARNING", "Failed to copy C:\\third\\setup.reconfig")) << m_Log.Dump();
}

} // namespace

// A block of the package's data changed after it was mounted (a run reads only what it installs):
// the copy is checked against the package's CRCs and never stored, repacked from a shared carrier
// or copied as a file of its own, and the earlier copy stays. The reason is the damage's own code.
TEST_F(MaintenanceCopyTest, ADamagedPackageIsNeverStored) {
    struct {
        const char* what;
        bool fileOfItsOwn;
    } cases[] = {{"repacked", false}, {"copied as a file", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_Log.Clear();
        std::u16string name = kGuid;
        std::u16string carrier = kCarrier;
        if (c.fileOfItsOwn) {
            name = u"$CONFIG";
            carrier = u"C:\\pkgs\\$CONFIG.wpk";
            WriteWindowsFile(
                carrier, BuildPackage(Layout("$CONFIG", {{u"$CONFIG\\setup.jxsetup", TextBytes(20000, 5)}})));
            ASSERT_TRUE(m_Data.MountExternalPackage(carrier, kScanModeReplace));
        } else {
            MountProduct();
        }
        const std::u16string target = kMaint + u"\\" + name + u".wpk";
        const Bytes previous = ToBytes("the copy of an earlier run");
        WriteWindowsFile(target, previous);
        // The last byte of the carrier lies in the data of its last package.
        Bytes bytes = ReadWindowsFile(carrier);
        bytes.back() ^= 0x40;
        WriteWindowsFile(carrier, bytes);

        EXPECT_FALSE(m_Data.ExtractWPK(name, kMaint));

        EXPECT_TRUE(m_Log.Has("ERROR", "The package " + jxtext::N(name) + " is damaged and is not stored"))
            << m_Log.Dump();
        EXPECT_TRUE(m_Log.Has("ERROR", "(23) ")) << m_Log.Dump();
        // The log says what the read-back found.
        EXPECT_TRUE(m_Log.Has("ERROR", "the CRC-32 of the data area does not match")) << m_Log.Dump();
        EXPECT_EQ(ReadWindowsFile(target), previous);
        EXPECT_FALSE(DiskHas(target + u".jxtmp"));
        EXPECT_FALSE(DiskHas(target + u".part.jxtmp"));
        m_pManager->RemovePackage(name);
    }
}

// A package copied out of a shared carrier is judged on its way out, not read back: whatever part
// of it changed after it was mounted (its header, its meta data, the first byte of its data area,
// a CRC it records), the copy is never stored and the earlier copy stays.
TEST_F(MaintenanceCopyTest, ACopyOutOfASharedCarrierIsJudgedWhereverItIsDamaged) {
    struct {
        const char* what;
        size_t offset; // in the component's package
    } cases[] = {
        {"header magic", jxpkg::kHdrMagic},
        {"recorded data CRC", jxpkg::kHdrDataCrc},
        {"recorded meta CRC", jxpkg::kHdrMetaCrc},
        {"packed meta data", jxpkg::kHeaderSize + 1},
        {"first data byte", 0}, // set below: the data area's start
    };
    MountProduct();
    const Bytes component = BuildPackage(m_Component);
    const jxpkg::PACKAGE_HEADER header = jxpkg::DecodeHeader(component.data());
    cases[4].offset =
        jxpkg::HeaderLengthOf(header.packageWord) + jxpkg::PaddedMetaSize(header.packedMetaSize);
    const Bytes sound = ReadWindowsFile(kCarrier);
    const size_t start = sound.size() - component.size();
    const std::u16string target = kMaint + u"\\" + kGuid + u".wpk";
    const Bytes previous = ToBytes("the copy of an earlier run");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_Log.Clear();
        WriteWindowsFile(target, previous);
        Bytes damaged = sound;
        damaged[start + c.offset] ^= 0x21;
        WriteWindowsFile(kCarrier, damaged);

        EXPECT_FALSE(m_Data.ExtractWPK(kGuid, kMaint));

        EXPECT_TRUE(m_Log.Has("ERROR", "The package " + jxtext::N(kGuid) + " is damaged and is not stored"))
            << m_Log.Dump();
        EXPECT_EQ(ReadWindowsFile(target), previous);
        EXPECT_FALSE(DiskHas(target + u".part.jxtmp"));
    }
    // The sound carrier again: the copy is stored, byte for byte the package padded to 4 bytes.
    WriteWindowsFile(kCarrier, sound);
    EXPECT_TRUE(m_Data.ExtractWPK(kGuid, kMaint)) << m_Log.Dump();
    Bytes padded = component;
    padded.resize((padded.size() + 3) & ~size_t{3});
    EXPECT_EQ(ReadWindowsFile(target), padded);
}

// A package larger than one piece of the copy out of its shared carrier is judged across the
// pieces: a byte changed on either side of the cut between two pieces or in the last byte of the
// data area, a carrier cut short after the first piece, and a disk that fills in the middle of the
// copy each leave the earlier copy alone and nothing under the partial name; the sound package,
// copied in several pieces, is stored byte for byte.
TEST_F(MaintenanceCopyTest, APackageCopiedInSeveralPiecesIsJudgedAcrossTheCuts) {
    constexpr size_t kPiece = size_t{1} << 20; // what one read and one write of the copy move
    const PackageLayout setup = Layout("$SETUP", {{u"$SETUP\\JxSetup.exe", RandomBytes(5000, 6)}});
    const PackageLayout big =
        Layout(jxtext::N(kGuid), {{kGuid + u"\\big.bin", RandomBytes(kPiece + 300000, 7)}});
    Bytes sound = BuildPackage(setup);
    sound.resize((sound.size() + 3) & ~size_t{3});
    const size_t start = sound.size();
    const Bytes component = BuildPackage(big);
    sound.insert(sound.end(), component.begin(), component.end());
    ASSERT_GT(component.size(), kPiece + 4);
    const std::u16string target = kMaint + u"\\" + kGuid + u".wpk";
    const Bytes previous = ToBytes("the copy of an earlier run");
    const std::u16string partial = target + u".part.jxtmp";

    struct {
        const char* what;
        size_t offset;     // in the component's package; the byte changed there
        size_t cut;        // 0, or the carrier's length (from the component's start)
        bool diskFills;    // the maintenance folder's disk fills after half the package
        const char* error; // the ERROR line that says why
    } cases[] = {
        {"last byte of the first piece", kPiece - 1, 0, false, "(23) "},
        {"first byte of the second piece", kPiece, 0, false, "(23) "},
        {"last byte of the data area", component.size() - 1, 0, false, "(23) "},
        {"carrier cut inside the second piece", ~size_t{0}, kPiece + 1000, false, "Failed to write file"},
        {"carrier cut at the cut between the pieces", ~size_t{0}, kPiece, false, "Failed to write file"},
        {"disk full in the middle of the copy", ~size_t{0}, 0, true, "(112) "},
    };
    WriteWindowsFile(kCarrier, sound);
    ASSERT_TRUE(m_Data.MountExternalPackage(kCarrier, kScanModeReplace));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_Log.Clear();
        m_root.Describe(jxplat::MachineDescription());
        WriteWindowsFile(target, previous);
        Bytes damaged = sound;
        if (c.offset != ~size_t{0})
            damaged[start + c.offset] ^= 0x10;
        if (c.cut != 0)
            damaged.resize(start + c.cut);
        WriteWindowsFile(kCarrier, damaged);
        if (c.diskFills) {
            jxplat::MachineDescription machine;
            machine.faultDiskFull = true;
            machine.faultDiskFullAfterBytes = component.size() / 2;
            machine.faultDiskFullFolder = jxtext::N(kMaint);
            m_root.Describe(machine);
        }

        EXPECT_FALSE(m_Data.ExtractWPK(kGuid, kMaint));

        EXPECT_TRUE(m_Log.Has("ERROR", c.error)) << m_Log.Dump();
        EXPECT_EQ(ReadWindowsFile(target), previous);
        EXPECT_FALSE(DiskHas(partial));
        EXPECT_FALSE(DiskHas(target + u".jxtmp"));
    }
    m_root.Describe(jxplat::MachineDescription());
    WriteWindowsFile(kCarrier, sound);
    EXPECT_TRUE(m_Data.ExtractWPK(kGuid, kMaint)) << m_Log.Dump();
    Bytes padded = component;
    padded.resize((padded.size() + 3) & ~size_t{3});
    EXPECT_EQ(ReadWindowsFile(target), padded);
}

// A package copied out of a shared carrier is read once, from the carrier: the written file is not
// read again, so a place of it that the disk can no longer read does not fail the copy. A package
// file of its own is copied in the kernel and read back, so the same place fails it.
TEST_F(MaintenanceCopyTest, OnlyACopyNotJudgedOnItsWayOutIsReadBack) {
    struct {
        const char* what;
        std::u16string name;
        bool stored;
    } cases[] = {{"out of a shared carrier", kGuid, true}, {"a package file of its own", u"$CONFIG", false}};
    MountProduct();
    WriteWindowsFile(u"C:\\pkgs\\$CONFIG.wpk",
                     BuildPackage(Layout("$CONFIG", {{u"$CONFIG\\setup.jxsetup", TextBytes(20000, 5)}})));
    ASSERT_TRUE(m_Data.MountExternalPackage(u"C:\\pkgs\\$CONFIG.wpk", kScanModeReplace));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_Log.Clear();
        const std::u16string target = kMaint + u"\\" + c.name + u".wpk";
        jxplat::MachineDescription machine;
        machine.faultReadFails = {{jxtext::N(target + u".part.jxtmp"), 100}};
        m_root.Describe(machine);

        EXPECT_EQ(m_Data.ExtractWPK(c.name, kMaint), c.stored) << m_Log.Dump();

        EXPECT_EQ(DiskHas(target), c.stored);
        EXPECT_FALSE(DiskHas(target + u".part.jxtmp"));
        m_root.Describe(jxplat::MachineDescription());
    }
}

// A package file of its own whose copy the disk cannot take fails the store and leaves the earlier
// copy, with the full disk as the reason: whether the copy itself fails, or only the zeros that
// pad it to 4 bytes do not fit.
TEST_F(MaintenanceCopyTest, APackageFileOfItsOwnThatTheDiskCannotTakeIsNotStored) {
    Bytes package;
    for (unsigned seed = 1; package.empty() || package.size() % 4 == 0; ++seed)
        package = BuildPackage(Layout("$CONFIG", {{u"$CONFIG\\setup.reconfig", TextBytes(6000, seed)}}));
    const std::u16string source = u"C:\\pkgs\\$CONFIG.wpk";
    WriteWindowsFile(source, package);
    ASSERT_TRUE(m_Data.MountExternalPackage(source, kScanModeReplace));
    const std::u16string target = kMaint + u"\\$CONFIG.wpk";
    const Bytes previous = ToBytes("the copy of an earlier run");
    const struct {
        const char* what;
        size_t diskBytes; // what the maintenance folder's disk takes
    } cases[] = {{"the copy does not fit", package.size() / 2},
                 {"only the padding does not fit", package.size()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_root.Describe(jxplat::MachineDescription());
        WriteWindowsFile(target, previous);
        jxplat::MachineDescription machine;
        machine.faultDiskFull = true;
        machine.faultDiskFullAfterBytes = c.diskBytes;
        machine.faultDiskFullFolder = jxtext::N(kMaint);
        m_root.Describe(machine);

        m_Log.Clear();

        EXPECT_FALSE(m_Data.ExtractWPK(u"$CONFIG", kMaint)) << m_Log.Dump();

        // The full disk is the reason given, not a damaged package.
        EXPECT_TRUE(m_Log.Has("ERROR", "(112) ")) << m_Log.Dump();
        EXPECT_FALSE(m_Log.Has("ERROR", "damaged")) << m_Log.Dump();
        EXPECT_EQ(ReadWindowsFile(target), previous);
        EXPECT_FALSE(DiskHas(target + u".part.jxtmp"));
        EXPECT_FALSE(DiskHas(target + u".jxtmp"));
    }
}

// A package in memory that the disk cannot take whole fails the store with the full disk as the
// reason: its repack stops at the first block that does not fit, and the cut file is not judged
// as a damaged package.
TEST_F(MaintenanceCopyTest, APackageInMemoryThatTheDiskCannotTakeIsNotStored) {
    const PackageLayout config = Layout("$CONFIG", {{u"$CONFIG\\setup.reconfig", RandomBytes(200000, 8)}});
    const Bytes package = BuildPackage(config);
    CMemoryPkgAccessor memory(u"memory.wpk", package);
    CSelfcheck& check = m_pManager->GetSelfcheck();
    check.Attach(&memory);
    ASSERT_TRUE(check.OpenCarrier());
    ASSERT_TRUE(m_pManager->ScanPackages());
    const std::u16string target = kMaint + u"\\$CONFIG.wpk";
    const Bytes previous = ToBytes("the copy of an earlier run");
    WriteWindowsFile(target, previous);
    jxplat::MachineDescription machine;
    machine.faultDiskFull = true;
    machine.faultDiskFullAfterBytes = package.size() / 2;
    machine.faultDiskFullFolder = jxtext::N(kMaint);
    m_root.Describe(machine);

    EXPECT_FALSE(m_Data.ExtractWPK(u"$CONFIG", kMaint)) << m_Log.Dump();

    EXPECT_TRUE(m_Log.Has("ERROR", "(112) ")) << m_Log.Dump();
    EXPECT_FALSE(m_Log.Has("ERROR", "damaged")) << m_Log.Dump();
    EXPECT_EQ(ReadWindowsFile(target), previous);
    EXPECT_FALSE(DiskHas(target + u".part.jxtmp"));
    m_root.Describe(jxplat::MachineDescription());
    check.Detach();
}

// A package file copied whole is made what a repack writes: the attributes a copy carries from its
// source are taken off, the padding is added as zeros, and a copy that is gone or held by another
// opener is no copy.
TEST_F(MaintenanceCopyTest, APackageFileCopiedWholeIsMadePlainAndPadded) {
    const std::u16string path = kMaint + u"\\copy.wpk";
    const Bytes bytes = TextBytes(401, 5);
    struct {
        const char* what;
        DWORD attributes;
        ULONGLONG padding;
    } const cases[] = {
        {"plain, no padding", FILE_ATTRIBUTE_NORMAL, 0},
        {"read-only, hidden and system",
         FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, 0},
        {"read-only and padded", FILE_ATTRIBUTE_READONLY, 3},
        {"padded by one", FILE_ATTRIBUTE_ARCHIVE, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
        WriteWindowsFile(path, bytes);
        ASSERT_TRUE(SetFileAttributesW(path.c_str(), c.attributes));

        EXPECT_TRUE(JxSetup::Data::_maint_FinishCopy(path, c.padding));

        EXPECT_EQ(GetFileAttributesW(path.c_str()) &
                      (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
                  0u);
        Bytes expected = bytes;
        expected.resize(bytes.size() + c.padding, 0);
        EXPECT_EQ(ReadWindowsFile(path), expected);
    }

    // A copy that another opener holds without sharing its writes cannot take its padding.
    {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        WriteWindowsFile(path, bytes);
        HANDLE held =
            CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        EXPECT_FALSE(JxSetup::Data::_maint_FinishCopy(path, 2));
        CloseHandle(held);
        EXPECT_EQ(ReadWindowsFile(path), bytes);
    }

    DeleteFileW(path.c_str());
    EXPECT_FALSE(JxSetup::Data::_maint_FinishCopy(path, 0));
    EXPECT_FALSE(JxSetup::Data::_maint_FinishCopy(path, 2));
    EXPECT_FALSE(DiskHas(path)) << "the padding never makes a file of its own";
}
