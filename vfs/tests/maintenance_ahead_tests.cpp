// The maintenance copy's packages written ahead, beside the file copy: the step that stores the
// copy answers, logs and leaves on the disk exactly what it would have written itself, sound,
// damaged, cut short or on a full disk; what no step takes is removed; only a run that stores a
// copy in the default folder writes ahead.
#include <filesystem>

#include "jxsetupdata/JxData.h"
#include "jxtest/log_capture.h"
#include "jxvfs/repack/CPackageRepacker.h"
#include "maintenance_test_support.h"
#include "vfs_test_support.h"

using namespace vfstest;
using JxSetup::Data::JxData;

namespace {

const std::u16string kGuid = u"{CORE-0042}";
const std::u16string kCarrier = u"C:\\pkgs\\all.wpk";
const std::u16string kMaint = u"C:\\ProgramData\\Tolvane\\Setups\\{PROD}";
constexpr size_t kPiece = size_t{1} << 20; // what one read and one write of the copy move

// What one store of the package left: its answer, its log and the files.
struct Outcome {
    bool result = false;
    std::string log;
    Bytes target;
    bool partial = false;
    bool waiting = false;
};

class MaintenanceAheadTest : public PackageStoreTest {
protected:
    void SetUp() override {
        PackageStoreTest::SetUp();
        const PackageLayout setup = Layout("$SETUP", {{u"$SETUP\\JxSetup.exe", RandomBytes(5000, 6)}});
        const PackageLayout big =
            Layout(jxtext::N(kGuid), {{kGuid + u"\\big.bin", RandomBytes(kPiece + 300000, 7)}});
        m_Sound = BuildPackage(setup);
        m_Sound.resize((m_Sound.size() + 3) & ~size_t{3});
        m_Start = m_Sound.size();
        m_Component = BuildPackage(big);
        m_Sound.insert(m_Sound.end(), m_Component.begin(), m_Component.end());
        WriteWindowsFile(kCarrier, m_Sound);
        ASSERT_TRUE(m_Data.MountExternalPackage(kCarrier, kScanModeReplace));
    }
    void TearDown() override {
        m_Data.EndMaintenanceCopyAhead();
        CPackageRepacker::FinishRepack();
        m_Data.m_OwnedVfs.reset();
        PackageStoreTest::TearDown();
    }

    // Stores the package, written ahead or in its step, over an earlier copy.
    Outcome Store(bool ahead) {
        const std::u16string target = kMaint + u"\\" + kGuid + u".wpk";
        WriteWindowsFile(target, ToBytes("the copy of an earlier run"));
        m_Log.Clear();
        if (ahead)
            m_Data.WriteMaintenancePackagesAhead({kGuid}, kMaint);
        Outcome outcome;
        outcome.result = m_Data.ExtractWPK(kGuid, kMaint);
        m_Data.EndMaintenanceCopyAhead();
        outcome.log = m_Log.Dump();
        outcome.target = ReadWindowsFile(target);
        outcome.partial = DiskHas(target + u".part.jxtmp");
        outcome.waiting = DiskHas(target + u".jxtmp");
        return outcome;
    }

    jxtest::CLogCapture m_Log{true};
    JxData m_Data;
    Bytes m_Sound;
    Bytes m_Component;
    size_t m_Start = 0;
};

TEST_F(MaintenanceAheadTest, TheCopyWrittenAheadIsStoredAsTheStepWouldHaveStoredIt) {
    struct {
        const char* what;
        size_t offset;  // in the component's package; the byte changed there
        size_t cut;     // 0, or the carrier's length from the component's start
        bool diskFills; // the maintenance folder's disk fills after half the package
        bool stored;
    } cases[] = {
        {"sound", ~size_t{0}, 0, false, true},
        {"byte changed across the cut between pieces", kPiece, 0, false, false},
        {"last byte of the data area changed", m_Component.size() - 1, 0, false, false},
        {"carrier cut inside the second piece", ~size_t{0}, kPiece + 1000, false, false},
        {"disk full in the middle of the copy", ~size_t{0}, 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes carrier = m_Sound;
        if (c.offset != ~size_t{0})
            carrier[m_Start + c.offset] ^= 0x10;
        if (c.cut != 0)
            carrier.resize(m_Start + c.cut);
        WriteWindowsFile(kCarrier, carrier);
        jxplat::MachineDescription machine;
        if (c.diskFills) {
            machine.faultDiskFull = true;
            machine.faultDiskFullAfterBytes = m_Component.size() / 2;
            machine.faultDiskFullFolder = jxtext::N(kMaint);
        }
        m_root.Describe(machine);

        const Outcome inStep = Store(false);
        const Outcome ahead = Store(true);

        EXPECT_EQ(ahead.result, c.stored) << ahead.log;
        EXPECT_EQ(ahead.result, inStep.result);
        EXPECT_EQ(ahead.log, inStep.log);
        EXPECT_EQ(ahead.target, inStep.target);
        EXPECT_FALSE(ahead.partial);
        EXPECT_FALSE(ahead.waiting);
    }
    m_root.Describe(jxplat::MachineDescription());
}

// A run that ends before it stores its maintenance copy leaves nothing of what was written ahead:
// no partial file, and no folder where the copy made it; a folder that was there stays.
TEST_F(MaintenanceAheadTest, WhatNoStepTakesIsRemoved) {
    for (const bool folderWasThere : {false, true}) {
        SCOPED_TRACE(folderWasThere);
        std::error_code error;
        std::filesystem::remove_all(jxplat::WindowsToHostPath(kMaint), error);
        if (folderWasThere)
            std::filesystem::create_directories(jxplat::WindowsToHostPath(kMaint));

        m_Data.WriteMaintenancePackagesAhead({kGuid}, kMaint);
        m_Data.EndMaintenanceCopyAhead();

        EXPECT_FALSE(DiskHas(kMaint + u"\\" + kGuid + u".wpk.part.jxtmp"));
        EXPECT_EQ(DiskHas(kMaint), folderWasThere);
    }
    // Written ahead into one folder, stored into another: the other gets its own copy and the
    // first loses what was written ahead.
    m_Data.WriteMaintenancePackagesAhead({kGuid}, kMaint);
    EXPECT_TRUE(m_Data.ExtractWPK(kGuid, u"C:\\elsewhere"));
    m_Data.EndMaintenanceCopyAhead();
    EXPECT_FALSE(DiskHas(kMaint + u"\\" + kGuid + u".wpk.part.jxtmp"));
    Bytes padded = m_Component;
    padded.resize((padded.size() + 3) & ~size_t{3});
    EXPECT_EQ(ReadWindowsFile(u"C:\\elsewhere\\" + kGuid + u".wpk"), padded);
}

// A package mounted anew under the name after the copy began (a newer one taken during the run)
// is the one stored, not the copy written ahead from the carrier it replaced.
TEST_F(MaintenanceAheadTest, APackageMountedAnewAfterTheCopyBeganIsTheOneStored) {
    m_Data.WriteMaintenancePackagesAhead({kGuid}, kMaint);

    const PackageLayout setup = Layout("$SETUP", {{u"$SETUP\\JxSetup.exe", RandomBytes(4000, 8)}});
    const PackageLayout newer = Layout(jxtext::N(kGuid), {{kGuid + u"\\big.bin", RandomBytes(70000, 9)}});
    Bytes carrier = BuildPackage(setup);
    carrier.resize((carrier.size() + 3) & ~size_t{3});
    Bytes component = BuildPackage(newer);
    carrier.insert(carrier.end(), component.begin(), component.end());
    WriteWindowsFile(u"C:\\pkgs\\newer.wpk", carrier);
    ASSERT_TRUE(m_Data.MountExternalPackage(u"C:\\pkgs\\newer.wpk", kScanModeReplace));

    EXPECT_TRUE(m_Data.ExtractWPK(kGuid, kMaint));
    m_Data.EndMaintenanceCopyAhead();
    component.resize((component.size() + 3) & ~size_t{3});
    EXPECT_EQ(ReadWindowsFile(kMaint + u"\\" + kGuid + u".wpk"), component);
    EXPECT_FALSE(DiskHas(kMaint + u"\\" + kGuid + u".wpk.part.jxtmp"));
}

// Only a first installation writes ahead, and only packages that share their carrier: an update
// stores its copy in its place among its steps, a run that counts its steps writes nothing, a
// configured folder is judged by the step that stores the copy; a package file of its own is
// copied in its step, one this run reads from the target is never written, an unknown one is
// passed over.
TEST_F(MaintenanceAheadTest, OnlyAFirstInstallationWritesAheadWhatSharesACarrier) {
    struct {
        const char* what;
        bool firstInstallation;
        const char16_t* configuredFolder;
        bool counting;
        bool ahead;
    } cases[] = {
        {"first installation", true, u"", false, true},
        {"update or maintenance", false, u"", false, false},
        {"counting the steps", true, u"", true, false},
        {"configured folder", true, u"C:\\ProgramData\\Tolvane\\Setups\\{PROD}", false, false},
    };
    m_Data.m_Components[kGuid].id = kGuid;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_Data.m_FirstInstallUndo.m_bActive = c.firstInstallation;
        m_Data.SetProperty(u"_MaintenanceDir", c.configuredFolder, 1);
        m_Data.m_CountingProcessSteps = c.counting;
        m_Log.Clear();

        m_Data.StartMaintenanceCopyAhead();

        EXPECT_EQ(m_Data.m_MaintPrecopy != nullptr, c.ahead);
        EXPECT_EQ(m_Log.Dump(), "");
        m_Data.EndMaintenanceCopyAhead();
    }
    m_Data.m_FirstInstallUndo.m_bActive = false;

    const std::u16string own = u"C:\\pkgs\\$CONFIG.wpk";
    WriteWindowsFile(own, BuildPackage(Layout("$CONFIG", {{u"$CONFIG\\setup.reconfig", ToBytes("<r/>")}})));
    ASSERT_TRUE(m_Data.MountExternalPackage(own, kScanModeReplace));
    const std::u16string mounted = kMaint + u"\\$UNINSTALL.wpk";
    WriteWindowsFile(mounted, BuildPackage(Layout("$UNINSTALL", {{u"$UNINSTALL\\u.xml", ToBytes("<u/>")}})));
    ASSERT_TRUE(m_Data.MountExternalPackage(mounted, kScanModeReplace));
    for (const std::u16string& name :
         {std::u16string(u"$CONFIG"), std::u16string(u"$UNINSTALL"), std::u16string(u"$MISSING")}) {
        SCOPED_TRACE(jxtext::N(name));
        m_Data.WriteMaintenancePackagesAhead({name}, kMaint);
        EXPECT_EQ(m_Data.m_MaintPrecopy, nullptr);
    }
}

} // namespace
