// What the engine owns for a product, and the gate of the folders that a property names for the
// engine to write in: the product's folders below "Setups", the maintenance copy its uninstall entry
// starts and the folders a run made are the product's; the install folder, the user's and the
// system's folders, a drive root and a link are not.
#include <gtest/gtest.h>

#include <filesystem>

#include "jxbase/reg.h"
#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"
#include "jxsetupdata/JxOwnedFolders.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"

namespace {

using namespace JxSetup::Data;

const std::u16string kProductId = u"{5A3E9C21-4B7D-4F60-9A12-7C0E2D4B8F31}";
const std::u16string kSetups = u"C:\\ProgramData\\Tolvane\\Setups";
const std::u16string kMaintenance = kSetups + u"\\" + kProductId;
const std::u16string kInstallDir = u"C:\\Program Files (x86)\\Tolvane\\Quillmere Notes";
const std::u16string kDocuments = u"C:\\Users\\Tester\\Documents";
const std::u16string kEntry = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + kProductId;

class OwnedFolders : public ::testing::Test {
protected:
    OwnedFolders() {
        m_Data.m_ProductInfo.productid = kProductId;
        m_Data.SetProperty(u"CommonAppDataFolder", u"C:\\ProgramData", 1);
        for (const std::u16string& folder :
             {kInstallDir, kDocuments, kMaintenance, std::u16string(u"C:\\Links"),
              std::u16string(u"C:\\Windows\\System32"), std::u16string(u"C:\\Windows\\SysWOW64")})
            std::filesystem::create_directories(jxplat::WindowsToHostPath(folder));
        std::filesystem::create_directory_symlink(jxplat::WindowsToHostPath(kDocuments),
                                                  jxplat::WindowsToHostPath(u"C:\\Links\\docs"));
        // The entry an earlier installation wrote: the install folder and the maintenance copy.
        Put(u"InstallLocation", kInstallDir + u"\\");
        Put(u"UninstallString", u"C:\\Custom Copy\\setup.exe /InstallMode=Uninstall /_DoNotShowChange=true");
    }
    static void Put(const WCHAR* name, const std::u16string& value) {
        ASSERT_EQ(
            CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, kEntry.c_str(), name, value, CRegStringType::Sz, 0),
            ERROR_SUCCESS);
    }
    bool Owned(const std::u16string& folder) {
        return IsOwnedFolder(m_Data, folder, u"lib", u"test", u"folder");
    }
    bool Writable(const std::u16string& folder) {
        return UseFolderForWriting(m_Data, u"_TestDir", folder, u"lib", u"test");
    }

    jxtest::TempMachineRoot m_Root;
    jxtest::CLogCapture m_Log;
    JxData m_Data;
};

// The install folder is the user's choice: no mask empties it, whatever the entry says. The
// maintenance copy the entry starts is the engine's.
TEST_F(OwnedFolders, TheInstallFolderIsNeverOwnedTheRecordedMaintenanceCopyIs) {
    EXPECT_FALSE(Owned(kInstallDir));
    EXPECT_FALSE(Owned(kInstallDir + u"\\bin"));
    EXPECT_TRUE(m_Log.Has("WARNING", "Invalid folder \"" + jxtext::N(kInstallDir) + "\"")) << m_Log.Dump();
    for (const std::u16string& folder :
         {kMaintenance, kMaintenance + u"\\merge", kSetups + u"\\tmp",
          kSetups + u"\\CommonUpdate\\" + kProductId, std::u16string(u"C:\\Custom Copy")})
        EXPECT_TRUE(Owned(folder)) << jxtext::N(folder);
    // An entry that names another program, or a root, records no folder.
    for (const char16_t* command : {u"C:\\Custom Copy\\setup.exe2 /x", u"C:\\Custom Copy\\other.exe",
                                    u"\\setup.exe", u"C:\\setup.exe /InstallMode=Uninstall"}) {
        SCOPED_TRACE(jxtext::N(command));
        Put(u"UninstallString", command);
        EXPECT_FALSE(Owned(u"C:\\Custom Copy"));
        EXPECT_FALSE(Owned(u"C:\\"));
    }
    // An entry whose maintenance copy lies in the install folder, or in a folder that holds it, does
    // not make that folder the engine's.
    for (const std::u16string& folder : {kInstallDir, std::u16string(u"C:\\Program Files (x86)\\Tolvane")}) {
        SCOPED_TRACE(jxtext::N(folder));
        Put(u"UninstallString", folder + u"\\setup.exe /InstallMode=Uninstall");
        EXPECT_FALSE(Owned(folder));
    }
}

// The product an upgrade replaces (another product code) owns its folders below "Setups" for this
// run too; a code that is no GUID names no folder, and a third product's folders stay its own.
TEST_F(OwnedFolders, TheFoldersOfTheProductAnUpgradeReplacesAreOwnedToo) {
    const std::u16string old = u"{11111111-2222-3333-4444-555555555555}";
    const std::u16string third = u"{66666666-7777-8888-9999-000000000000}";
    const std::u16string folders[] = {kSetups + u"\\" + old, kSetups + u"\\CommonUpdate\\" + old,
                                      kSetups + u"\\Uninstaller\\" + old,
                                      kSetups + u"\\CommonUpdate\\Uninstaller\\" + old};
    for (const std::u16string& folder : folders)
        EXPECT_FALSE(Owned(folder)) << jxtext::N(folder);
    m_Data.SetProperty(u"_InstalledProductCode", old, 1);
    for (const std::u16string& folder : folders)
        EXPECT_TRUE(Owned(folder)) << jxtext::N(folder);
    EXPECT_TRUE(Owned(kMaintenance));
    EXPECT_FALSE(Owned(kSetups + u"\\" + third));
    m_Data.SetProperty(u"_InstalledProductCode", u"..", 1);
    EXPECT_FALSE(Owned(kSetups));
    EXPECT_FALSE(Owned(folders[0]));
}

// A folder of the product's is used; a new one is made as the product's and owned from then on;
// any existing folder of someone else, a drive root, a host folder or a way through a link is refused.
TEST_F(OwnedFolders, AFolderIsWrittenOnlyWhereItIsTheProductsOrNew) {
    EXPECT_TRUE(Writable(kMaintenance + u"\\prq"));
    EXPECT_TRUE(GetRunOwnFolders(m_Data).empty()) << "an owned folder is not recorded again";
    for (const std::u16string& folder :
         {kDocuments, std::u16string(u"C:\\Users\\Tester"), kInstallDir,
          std::u16string(u"C:\\Windows\\System32"), std::u16string(u"C:\\"),
          std::u16string(u"C:\\Links\\docs"), std::u16string(u"C:\\Links\\docs\\new"),
          std::u16string(u"Z:\\tmp\\jx-new-host-folder"), std::u16string(u"..\\x"),
          std::u16string(u"[X]\\y")}) {
        SCOPED_TRACE(jxtext::N(folder));
        m_Log.Clear();
        EXPECT_FALSE(Writable(folder));
        EXPECT_TRUE(m_Log.Has("WARNING", "of _TestDir: ")) << m_Log.Dump();
        EXPECT_TRUE(m_Log.Has("WARNING", "Nothing is written there."));
    }
    EXPECT_TRUE(GetRunOwnFolders(m_Data).empty());

    // The install folder of this run is made by the installation, never as the engine's own.
    const std::u16string chosen = u"C:\\Users\\Tester\\Chosen";
    m_Data.SetProperty(u"INSTALLDIR", chosen + u"\\", 1);
    for (const std::u16string& folder : {chosen, std::u16string(u"C:\\Users\\Tester\\Chosen\\")}) {
        m_Log.Clear();
        EXPECT_FALSE(Writable(folder));
        EXPECT_TRUE(m_Log.Has("WARNING", "the install folder or a folder that holds it")) << m_Log.Dump();
    }
    EXPECT_TRUE(Writable(chosen + u"\\setup-copy")) << "a new folder inside it is the engine's";

    const std::u16string fresh = u"C:\\Users\\Tester\\Work\\Fresh";
    EXPECT_FALSE(Owned(fresh));
    EXPECT_TRUE(Writable(fresh + u"\\"));
    EXPECT_TRUE(Owned(fresh)) << "a folder the run makes is the product's";
    EXPECT_TRUE(Owned(fresh + u"\\inner"));
    EXPECT_FALSE(Owned(u"C:\\Users\\Tester\\Work"));
}

// "_MaintenanceDir" replaces the default folder only where it is the product's or new; otherwise
// the default folder is used, once with a warning, for the rest of the run.
TEST_F(OwnedFolders, TheMaintenanceFolderIsTheConfiguredOneOnlyWhereTheGateLetsItThrough) {
    struct Case {
        std::u16string configured;
        std::u16string expected;
    };
    const std::u16string fresh = u"C:\\Users\\Tester\\NewSetup";
    for (const Case& c :
         {Case{kDocuments, kMaintenance}, Case{kInstallDir, kMaintenance},
          Case{u"C:\\Windows\\System32", kMaintenance}, Case{u"C:\\Links\\docs", kMaintenance},
          Case{u"C:\\", kMaintenance}, Case{u"[Unset]\\x", kMaintenance},
          Case{u"C:\\Custom Copy", u"C:\\Custom Copy"}, Case{fresh, fresh}}) {
        SCOPED_TRACE(jxtext::N(c.configured));
        m_Log.Clear();
        m_Data.SetProperty(u"_MaintenanceDir", c.configured, 1);
        std::u16string folder;
        m_Data.GetMaintenanceDir(folder);
        EXPECT_EQ(folder, c.expected) << m_Log.Dump();
        m_Data.GetMaintenanceDir(folder);
        EXPECT_EQ(folder, c.expected);
        // "[Unset]\\x" expands to "\\x", which is no folder: refused as well.
        const bool refused = c.expected == kMaintenance;
        EXPECT_EQ(
            m_Log.Count("WARNING", "The maintenance folder " + jxtext::N(kMaintenance) + " is used instead."),
            refused ? 1u : 0u);
    }
    // The configured folder the run accepted stays the product's when the entry that recorded it goes.
    CReg::DeleteKeyFromRegistry(HKEY_LOCAL_MACHINE,
                                u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                                kProductId.c_str(), 0);
    m_Data.SetProperty(u"_MaintenanceDir", u"C:\\Custom Copy", 1);
    std::filesystem::create_directories(jxplat::WindowsToHostPath(u"C:\\Custom Copy"));
    std::u16string folder;
    m_Data.GetMaintenanceDir(folder);
    EXPECT_EQ(folder, u"C:\\Custom Copy");
}

// Before the system properties are set, the shell names the common application data folder: the
// product's folders below it are owned all the same.
TEST_F(OwnedFolders, WithoutTheCommonDataPropertyTheShellNamesItsFolder) {
    m_Data.SetProperty(u"CommonAppDataFolder", u"", 1);
    EXPECT_TRUE(Owned(kMaintenance));
    EXPECT_TRUE(Owned(kSetups + u"\\tmp"));
    EXPECT_FALSE(Owned(kDocuments));
}

// Where the common application data folder is not a resolved, expanded folder, the product's folders
// below it are unknown: nothing there is owned, nor the maintenance copy an entry records, only the
// folders the run made itself.
TEST_F(OwnedFolders, AnUnresolvedCommonDataFolderOwnsOnlyWhatTheRunMade) {
    const std::u16string made = u"C:\\Users\\Tester\\Made";
    ASSERT_TRUE(Writable(made));
    for (const char16_t* common : {u"[CommonAppDataFolder]", u"ProgramData"}) {
        SCOPED_TRACE(jxtext::N(common));
        m_Data.SetProperty(u"CommonAppDataFolder", common, 1);
        const std::u16string setups = std::u16string(common) + u"\\Tolvane\\Setups";
        for (const std::u16string& folder : {setups + u"\\" + kProductId, setups + u"\\tmp", kMaintenance,
                                             std::u16string(u"C:\\Custom Copy")})
            EXPECT_FALSE(Owned(folder)) << jxtext::N(folder);
        EXPECT_TRUE(Owned(made));
    }
    // The run records a folder once, whatever the case it is named in, and without its last backslash.
    RecordRunOwnFolder(m_Data, u"C:\\USERS\\TESTER\\MADE\\");
    RecordRunOwnFolder(m_Data, u"D:\\Other\\");
    EXPECT_EQ(GetRunOwnFolders(m_Data), (std::vector<std::u16string>{made, u"D:\\Other"}));
}

// Product files go into the install folder and below it, where the user's files may be too; any
// other folder only where the engine may write (the product's or new). An install folder whose
// reference was left open names no folder.
TEST_F(OwnedFolders, ProductFilesGoIntoTheInstallFolderOrWhereTheEngineMayWrite) {
    const auto files = [this](const std::u16string& folder) {
        return UseFolderForProductFiles(m_Data, u"_TestFiles", folder, u"lib", u"test");
    };
    m_Data.SetProperty(u"INSTALLDIR", kInstallDir + u"\\", 1);
    for (const std::u16string& folder :
         {kInstallDir, kInstallDir + u"\\bin", kMaintenance, std::u16string(u"C:\\Users\\Tester\\Fresh")})
        EXPECT_TRUE(files(folder)) << jxtext::N(folder);
    for (const std::u16string& folder : {kDocuments, std::u16string(u"C:\\Program Files (x86)\\Tolvane")})
        EXPECT_FALSE(files(folder)) << jxtext::N(folder);

    const std::u16string open = u"C:\\Users\\Tester\\[Open";
    std::filesystem::create_directories(jxplat::WindowsToHostPath(open + u"\\bin"));
    m_Data.SetProperty(u"INSTALLDIR", open, 1);
    EXPECT_FALSE(files(open + u"\\bin"));
    EXPECT_TRUE(m_Log.Has("WARNING", "of _TestFiles: ")) << m_Log.Dump();
}

} // namespace
