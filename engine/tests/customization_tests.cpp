// A setup's customization: "customize.xml" read as untrusted input, its properties and texts
// applied, its files, registry values and programs installed, and the copy stored for later setups
// with its effect on their update settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include "jxbase/reg.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"
#include "jxvfs/VirtualFS.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"
#include "jxtest/owned_folders.h"

using namespace JxSetup::Data;

namespace {

const std::u16string kAppDir = u"C:\\setup\\";
const std::u16string kProduct = u"{BBBBBBBB-0000-0000-0000-000000000001}";
const std::u16string kStore = u"C:\\ProgramData\\Tolvane\\Setups\\" + kProduct + u"\\$CUSTOMIZE";

std::string Host(const std::u16string& windowsPath) {
    return jxplat::WindowsToHostPath(windowsPath);
}

void WriteHost(const std::u16string& windowsPath, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(Host(windowsPath)).parent_path());
    std::ofstream(Host(windowsPath), std::ios::binary | std::ios::trunc) << content;
}

// A program of the stand-in machine: a script that may be started.
void WriteProgram(const std::u16string& windowsPath, const std::string& script) {
    WriteHost(windowsPath, script);
    std::filesystem::permissions(Host(windowsPath), std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
}

std::string ReadHost(const std::u16string& windowsPath) {
    std::ifstream in(Host(windowsPath), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Exists(const std::u16string& windowsPath) {
    return std::filesystem::exists(Host(windowsPath));
}

class Customization : public ::testing::Test {
protected:
    Customization() {
        m_Data.m_appDir = kAppDir;
        m_Data.m_ProductInfo.productid = kProduct;
        m_Data.SetProperty(u"CommonAppDataFolder", u"C:\\ProgramData", 1);
        m_Data.SetProperty(u"InstallMode", u"Install", 1);
        std::filesystem::create_directories(Host(kAppDir));
    }

    // A customization folder beside the program with this "customize.xml".
    bool Load(const std::string& xml) {
        WriteHost(kAppDir + u"$CUSTOMIZE\\customize.xml", xml);
        return m_Data.Load_Customized_Config();
    }

    jxtest::TempMachineRoot m_Root;
    jxtest::CLogCapture m_Log;
    JxData m_Data;
};

TEST(CustomSetupOptions, ParseWithQuotesAndFirstNameWins) {
    using Map = std::map<std::u16string, std::u16string, JxNoCaseLess>;
    EXPECT_EQ(ParseCustomSetupOptions(u"a=1; b = '2; 3' ;A=9"), (Map{{u"a", u"1"}, {u"b", u"2; 3"}}));
    EXPECT_EQ(ParseCustomSetupOptions(u"x"), (Map{{u"x", u""}}));
    EXPECT_EQ(ParseCustomSetupOptions(u";y=1"), (Map{{u";y", u"1"}}));
    EXPECT_EQ(ParseCustomSetupOptions(u"k=a=b"), (Map{{u"k", u"a=b"}}));
}

TEST_F(Customization, PropertiesAndTextsApplyAtOnce) {
    m_Data.m_Properties.AddText(u"TITLE", u"old", u"1033");
    m_Data.m_Properties.AddText(u"title", u"old too", u"1033");
    m_Data.m_Properties.AddText(u"TITLE", u"kept", u"1031");
    ASSERT_TRUE(
        Load("<Custom>"
             "<Properties><!-- rows start at the first Property -->"
             "<Property name=\"PRODUCTNAME\" value=\"Acme Notes\"/>"
             "<Property name=\"productname\" value=\"lower\"/>"
             "<Property name=\"COLOR\" value=\"blue\" localizable=\"no\"/></Properties>"
             "<Strings><String name=\"Title\" language=\"1033\" value=\"new\"/></Strings>"
             "<ThirdPartySetups><ThirdPartySetup app=\"extra.exe\" options=\"a=1\"/></ThirdPartySetups>"
             "</Custom>"));
    EXPECT_FALSE(m_Data.GetCustomizationData()->fromPackages);
    EXPECT_EQ(m_Data.GetPropertyValue(u"_USECUSTOMIZATION"), u"true");
    EXPECT_TRUE(m_Data.Configure_Customized_Properties());
    EXPECT_TRUE(m_Data.Configure_Customized_Strings());
    EXPECT_EQ(m_Data.GetPropertyValue(u"PRODUCTNAME"), u"Acme Notes");
    EXPECT_EQ(m_Data.GetPropertyValue(u"_ATPRODUCTNAME"), u"Acme Notes");
    EXPECT_EQ(m_Data.GetPropertyValue(u"productname"), u"lower");
    EXPECT_EQ(m_Data.GetPropertyValue(u"COLOR"), u"blue");
    std::u16string text;
    EXPECT_TRUE(m_Data.m_Properties.GetText(u"Title", u"1033", text));
    EXPECT_EQ(text, u"new");
    EXPECT_FALSE(m_Data.m_Properties.GetText(u"title", u"1033", text));
    EXPECT_TRUE(m_Data.m_Properties.GetText(u"TITLE", u"1031", text));
    EXPECT_EQ(text, u"kept");
    const JxCustomizationData& data = *m_Data.GetCustomizationData();
    ASSERT_EQ(data.setups.size(), 1u);
    EXPECT_EQ(data.setups[0].optionMap.at(u"A"), u"1");
    EXPECT_FALSE(data.setups[0].selected);
}

// Malformed or missing: nothing is loaded, nothing applied and nothing stored for later setups. A
// file that does not load fails the store; a setup without one has nothing to store, which is no
// failure.
TEST_F(Customization, AFileThatDoesNotLoadChangesNothing) {
    struct Case {
        const char* name;
        std::string xml;
        bool stored;      // the store's result
        const char* line; // the parser's complaint with its place; none for an empty file
    };
    for (const Case& c : {Case{"Unclosed", "<Custom><Properties><Property name=\"A\" value=\"1\"/>", false,
                               "Error 8004024D at line: 1 (c: 51)"},
                          Case{"NoXml", "not xml at all", false, "Error 80040204 at line: 1 (c: 1)"},
                          Case{"Empty", "", false, nullptr}}) {
        SCOPED_TRACE(c.name);
        m_Log.Clear();
        EXPECT_FALSE(Load(c.xml));
        if (c.line)
            EXPECT_TRUE(m_Log.Has("ERROR", c.line)) << m_Log.Dump();
        else
            EXPECT_TRUE(m_Log.Has("LP_INFO", "No customizing configuration found.")) << m_Log.Dump();
        EXPECT_TRUE(m_Data.GetCustomizationData()->properties.empty());
        EXPECT_EQ(m_Data.GetPropertyValue(u"_USECUSTOMIZATION"), u"");
        m_Log.Clear();
        EXPECT_EQ(m_Data.Store_Customied_Configuration(), c.stored);
        EXPECT_EQ(m_Log.Has("ERROR", "Failed to copy file customize.xml to"), !c.stored) << m_Log.Dump();
        EXPECT_FALSE(Exists(kStore)) << "nothing is left for the product's removal to miss";
    }
    std::filesystem::remove_all(Host(kAppDir + u"$CUSTOMIZE"));
    m_Log.Clear();
    EXPECT_FALSE(m_Data.Load_Customized_Config());
    EXPECT_TRUE(m_Data.GetCustomizationData()->fromPackages);
    EXPECT_TRUE(m_Log.Has("LP_INFO", "No customizing configuration found."));
    m_Log.Clear();
    EXPECT_TRUE(m_Data.Store_Customied_Configuration());
    EXPECT_TRUE(m_Log.Has("LP_INFO", "No customizing configuration found.")) << m_Log.Dump();
    EXPECT_FALSE(m_Log.Has("ERROR", "")) << m_Log.Dump();
    EXPECT_FALSE(Exists(kStore));
}

TEST_F(Customization, FilesRegistryAndProgramsAreInstalled) {
    m_Data.m_ProductInfo.languages = u"1031,1033";
    m_Data.SetCurrentLanguage(u"1033");
    WriteHost(kAppDir + u"$CUSTOMIZE\\logo.png", "logo");
    WriteHost(kAppDir + u"$CUSTOMIZE\\1033\\readme.txt", "english");
    WriteHost(kAppDir + u"$CUSTOMIZE\\tmp.txt", "temporary");
    WriteProgram(u"C:\\tools\\mark.sh",
                 "#!/bin/sh\necho \"$JX_COMMAND_LINE\" >> \"$JX_MACHINE_ROOT/marks\"\n");
    m_Data.SetProperty(u"INSTALLDIR", u"C:\\Program Files\\Acme", 1);
    ASSERT_TRUE(
        Load("<C><Files>"
             "<File name=\"logo.png\" destination=\"[INSTALLDIR]\\img\"/>"
             "<File name=\"readme.txt\" resource=\"TRUE\" destination=\"[INSTALLDIR]\"/>"
             "<File name=\"tmp.txt\" destination=\"C:\\work\" usetemporary=\"true\"/>"
             "<File name=\"..\\escape.txt\" destination=\"C:\\work\"/>"
             "<File name=\"rel.txt\" destination=\"relative\\folder\"/>"
             "</Files><Registry>"
             "<Regkey root=\"HKLM\" key=\"Software\\Acme\" valuename=\"Brand\" value=\"[INSTALLDIR]\" "
             "type=\"REG_SZ\" platform=\"x64\"/>"
             "</Registry><ExecuteApps>"
             "<ExecuteApp app=\"C:\\tools\\mark.sh\" arg=\"first\" wait=\"true\"/>"
             "<ExecuteApp app=\"C:\\tools\\mark.sh\" arg=\"second\" wait=\"true\" timeout=\"abc\"/>"
             "<ExecuteApp app=\"C:\\tools\\mark.sh\" arg=\"third\" wait=\"true\"/>"
             "</ExecuteApps></C>"));
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, u"Software\\Acme", u"Brand", u"old", CRegStringType::Sz,
                              KEY_WOW64_64KEY);
    EXPECT_TRUE(m_Data.Install_Customized_Files());
    EXPECT_EQ(ReadHost(u"C:\\Program Files\\Acme\\img\\logo.png"), "logo");
    EXPECT_EQ(ReadHost(u"C:\\Program Files\\Acme\\readme.txt"), "english");
    EXPECT_EQ(ReadHost(u"C:\\work\\tmp.txt"), "temporary");
    EXPECT_FALSE(Exists(u"C:\\escape.txt"));
    EXPECT_EQ(m_Log.Count("ERROR", "is refused"), 2u) << m_Log.Dump();

    EXPECT_TRUE(m_Data.Install_Customized_Regkeys());
    EXPECT_EQ(
        CReg::GetStringFromRegistry(HKEY_LOCAL_MACHINE, u"Software\\Acme", u"Brand", u"", KEY_WOW64_64KEY),
        u"C:\\Program Files\\Acme");

    EXPECT_FALSE(m_Data.Execute_Customized_Apps());
    EXPECT_TRUE(m_Log.Has("ERROR", "Wrong time out format! abc"));
    const std::string ran = jxtest::ReadHostFile(m_Root.Path() + "/marks");
    EXPECT_NE(ran.find("first"), std::string::npos) << ran;
    EXPECT_EQ(ran.find("third"), std::string::npos) << ran;

    m_Log.Clear();
    EXPECT_TRUE(m_Data.Delete_Customized_Temporary_Files());
    EXPECT_FALSE(Exists(u"C:\\work\\tmp.txt"));
    EXPECT_TRUE(m_Log.Has("LP_INFO", "File deleted successfully.")) << m_Log.Dump();
    EXPECT_FALSE(m_Log.Has("WARNING", "Failed to delete file.")) << m_Log.Dump();
    EXPECT_TRUE(m_Data.Delete_Customized_Temporary_Files()); // already gone: a warning, no failure
    EXPECT_TRUE(m_Log.Has("WARNING", "Failed to delete file.")) << m_Log.Dump();
    EXPECT_TRUE(Exists(u"C:\\Program Files\\Acme\\readme.txt"));
}

// Extra setups run when the user interface selected them, from the current language's folder of the
// customization; a name that would reach another folder is refused with a line and runs nothing.
TEST_F(Customization, SelectedExtraSetupsRunAndHostileNamesAreRefused) {
    m_Data.m_ProductInfo.languages = u"1033";
    m_Data.SetCurrentLanguage(u"1033");
    const std::string mark = "#!/bin/sh\necho \"$0 $JX_COMMAND_LINE\" >> \"$JX_MACHINE_ROOT/marks\"\n";
    for (const char16_t* program :
         {u"$CUSTOMIZE\\1033\\extra.sh", u"$CUSTOMIZE\\1033\\other.sh", u"tools\\evil.sh"}) {
        WriteProgram(kAppDir + program, mark);
    }
    ASSERT_TRUE(Load("<C><ThirdPartySetups>"
                     "<ThirdPartySetup app=\"extra.sh\" arg=\"/for [PRODUCTNAME]\"/>"
                     "<ThirdPartySetup app=\"other.sh\"/>"
                     "<ThirdPartySetup app=\"..\\..\\tools\\evil.sh\"/>"
                     "<ThirdPartySetup app=\"C:\\setup\\tools\\evil.sh\"/>"
                     "</ThirdPartySetups></C>"));
    m_Data.SetProperty(u"PRODUCTNAME", u"Acme", 1);
    JxCustomizationData& data = *m_Data.GetCustomizationData();
    ASSERT_EQ(data.setups.size(), 4u);
    data.setups[0].selected = data.setups[2].selected = data.setups[3].selected = true;

    EXPECT_FALSE(m_Data.Install_Customized_ThirdPartyApps());
    const std::string ran = jxtest::ReadHostFile(m_Root.Path() + "/marks");
    EXPECT_NE(ran.find("extra.sh"), std::string::npos) << ran;
    EXPECT_NE(ran.find("/for Acme"), std::string::npos) << ran;
    EXPECT_EQ(ran.find("other.sh"), std::string::npos) << ran;
    EXPECT_EQ(ran.find("evil.sh"), std::string::npos) << ran;
    EXPECT_EQ(m_Log.Count("ERROR", "is refused: not a valid file name."), 2u) << m_Log.Dump();

    // From the packages without a mounted file system: nothing runs and the step fails.
    data.fromPackages = true;
    data.setups[2].selected = data.setups[3].selected = false;
    EXPECT_FALSE(m_Data.Install_Customized_ThirdPartyApps());
    EXPECT_TRUE(m_Log.Has("ERROR", "App extra.sh not found in VFS."));
}

// A package file system that hands out a disk copy for the programs it holds and notes what it was
// asked to prepare and to clean up.
class CPreparingVfs : public VirtualFS {
public:
    VFS_PREPARED_FILE* PrepareForExecution(const std::u16string& path, const WCHAR*, bool) override {
        m_Asked.push_back(path);
        auto found = m_Held.find(path);
        if (found == m_Held.end())
            return nullptr;
        m_Records.push_back(std::make_unique<VFS_PREPARED_FILE>());
        m_Records.back()->vfsPath = path;
        m_Records.back()->diskPath = found->second;
        return m_Records.back().get();
    }
    void CleanupAfterExecution(VFS_PREPARED_FILE* record) override { m_CleanedUp.push_back(record->vfsPath); }

    std::map<std::u16string, std::u16string> m_Held; // packaged path -> its disk copy
    std::vector<std::u16string> m_Asked;
    std::vector<std::u16string> m_CleanedUp;

private:
    std::vector<std::unique_ptr<VFS_PREPARED_FILE>> m_Records;
};

// From the packages, a selected extra setup runs from its prepared disk copy with its arguments and
// the copy is cleaned up; one the packages cannot prepare is skipped, and the others still run.
TEST_F(Customization, SelectedExtraSetupsRunFromThePackages) {
    m_Data.m_ProductInfo.languages = u"1033";
    m_Data.SetCurrentLanguage(u"1033");
    const std::u16string copy = u"C:\\temp\\jx1.dll.tmp";
    WriteProgram(copy, "#!/bin/sh\nprintf '%s\\n' \"$JX_COMMAND_LINE\" >> \"$JX_MACHINE_ROOT/marks\"\n");
    ASSERT_TRUE(Load("<C><ThirdPartySetups>"
                     "<ThirdPartySetup app=\"missing.exe\"/>"
                     "<ThirdPartySetup app=\"extra.exe\" arg=\"/for [PRODUCTNAME]\"/>"
                     "<ThirdPartySetup app=\"other.exe\"/>"
                     "</ThirdPartySetups></C>"));
    m_Data.SetProperty(u"PRODUCTNAME", u"Acme", 1);
    JxCustomizationData& data = *m_Data.GetCustomizationData();
    ASSERT_EQ(data.setups.size(), 3u);
    data.fromPackages = true;
    data.setups[0].selected = data.setups[1].selected = true;
    CPreparingVfs vfs;
    vfs.m_Held[u"\\$CUSTOMIZE\\1033\\extra.exe"] = copy;
    vfs.m_Held[u"\\$CUSTOMIZE\\1033\\other.exe"] = copy;
    m_Data.m_Vfs = &vfs;

    const bool result = m_Data.Install_Customized_ThirdPartyApps();
    m_Data.m_Vfs = nullptr;
    EXPECT_TRUE(result);
    EXPECT_EQ(vfs.m_Asked, (std::vector<std::u16string>{u"\\$CUSTOMIZE\\1033\\missing.exe",
                                                        u"\\$CUSTOMIZE\\1033\\extra.exe"}));
    EXPECT_EQ(vfs.m_CleanedUp, (std::vector<std::u16string>{u"\\$CUSTOMIZE\\1033\\extra.exe"}));
    const std::string ran = jxtest::ReadHostFile(m_Root.Path() + "/marks");
    EXPECT_EQ(ran, "\"" + jxtext::N(copy) + "\" /for Acme\n") << ran;
}

// A target that cannot be replaced now is copied to a free name beside it and moved at the restart.
TEST_F(Customization, ALockedTargetIsReplacedAtTheRestart) {
    WriteHost(kAppDir + u"$CUSTOMIZE\\x.txt", "new");
    std::filesystem::create_directories(Host(u"C:\\out\\x.txt")); // a folder in the way: the copy fails
    WriteHost(u"C:\\out\\x.txt.mvex", "");
    WriteHost(u"C:\\out\\x.txt.mvex1", "");
    m_Data.SetProperty(u"INSTALLDIR", u"C:\\out\\", 1); // the product's folder, where its files go
    ASSERT_TRUE(Load("<C><Files><File name=\"x.txt\" destination=\"C:\\out\"/></Files></C>"));
    EXPECT_TRUE(m_Data.Install_Customized_Files());
    EXPECT_EQ(ReadHost(u"C:\\out\\x.txt.mvex12"), "new");
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Successfully scheduled file copy action using MoveFileEx."));
    EXPECT_TRUE(m_Data.IsRestartRequired());
}

// A package file system whose copies answer as scripted per destination (missing: 0, the file is
// written) and which notes every copy it was asked for.
class CCopyingVfs : public VirtualFS {
public:
    int CopyFile(const std::u16string& source, const std::u16string& destination, DWORD) override {
        m_Copies.push_back(source + u" -> " + destination);
        const auto answer = m_Answers.find(destination);
        if (answer != m_Answers.end())
            return answer->second;
        WriteHost(destination, "packaged");
        return 0;
    }

    std::map<std::u16string, int> m_Answers;
    std::vector<std::u16string> m_Copies;
};

// From the packages the files are copied by the package file system, a resource row from the run's
// language folder. A copy refused as busy (-9) is placed beside the target and moved at the restart;
// any other refusal is logged and leaves the target alone. Without a mounted file system nothing
// is copied and the step still ends.
TEST_F(Customization, FilesFromThePackagesAreCopiedByThePackageFileSystem) {
    m_Data.m_ProductInfo.languages = u"1033";
    m_Data.SetCurrentLanguage(u"1033");
    m_Data.SetProperty(u"INSTALLDIR", u"C:\\Program Files\\Acme", 1);
    ASSERT_TRUE(Load("<C><Files>"
                     "<File name=\"logo.png\" destination=\"[INSTALLDIR]\"/>"
                     "<File name=\"readme.txt\" resource=\"true\" destination=\"[INSTALLDIR]\"/>"
                     "<File name=\"busy.dll\" destination=\"[INSTALLDIR]\"/>"
                     "<File name=\"broken.dat\" destination=\"[INSTALLDIR]\"/>"
                     "</Files></C>"));
    m_Data.GetCustomizationData()->fromPackages = true;
    const std::u16string folder = u"C:\\Program Files\\Acme\\";

    ASSERT_TRUE(m_Data.Install_Customized_Files()); // no file system mounted
    EXPECT_FALSE(Exists(folder + u"logo.png"));
    EXPECT_FALSE(m_Data.IsRestartRequired());

    CCopyingVfs vfs;
    vfs.m_Answers[folder + u"busy.dll"] = -9;
    vfs.m_Answers[folder + u"broken.dat"] = -2;
    m_Data.m_Vfs = &vfs;
    const bool result = m_Data.Install_Customized_Files();
    m_Data.m_Vfs = nullptr;
    EXPECT_TRUE(result);
    EXPECT_EQ(vfs.m_Copies, (std::vector<std::u16string>{
                                u"\\$CUSTOMIZE\\logo.png -> " + folder + u"logo.png",
                                u"\\$CUSTOMIZE\\1033\\readme.txt -> " + folder + u"readme.txt",
                                u"\\$CUSTOMIZE\\busy.dll -> " + folder + u"busy.dll",
                                u"\\$CUSTOMIZE\\busy.dll -> " + folder + u"busy.dll.mvex",
                                u"\\$CUSTOMIZE\\broken.dat -> " + folder + u"broken.dat",
                            }));
    EXPECT_EQ(ReadHost(folder + u"logo.png"), "packaged");
    EXPECT_EQ(ReadHost(folder + u"readme.txt"), "packaged");
    EXPECT_EQ(ReadHost(folder + u"busy.dll.mvex"), "packaged");
    EXPECT_FALSE(Exists(folder + u"broken.dat"));
    EXPECT_TRUE(
        m_Log.Has("ERROR", "Error while copying file C:\\Program Files\\Acme\\broken.dat with errorcode -2"))
        << m_Log.Dump();
    EXPECT_TRUE(m_Data.IsRestartRequired()); // the busy file's move at the restart
}

TEST_F(Customization, TheCustomizationIsStoredForLaterSetups) {
    WriteHost(kAppDir + u"$CUSTOMIZE\\theme\\colors\\main.css", "css");
    ASSERT_TRUE(Load("<C/>"));
    EXPECT_TRUE(m_Data.Store_Customied_Configuration());
    EXPECT_EQ(ReadHost(kStore + u"\\customize.xml"), "<C/>");
    EXPECT_EQ(ReadHost(kStore + u"\\theme\\colors\\main.css"), "css");
    // Only an installation stores it.
    std::filesystem::remove_all(Host(kStore));
    m_Data.SetProperty(u"InstallMode", u"Maintenance", 1);
    EXPECT_TRUE(m_Data.Store_Customied_Configuration());
    EXPECT_FALSE(Exists(kStore));
}

// The log says whether the stored copy was made: a copy that fails is an error and the store's
// failure, not a success.
TEST_F(Customization, TheLogTellsWhetherTheStoredCopyWasMade) {
    const std::string target = jxtext::N(kStore + u"\\customize.xml");
    for (const bool sourceKept : {true, false}) {
        SCOPED_TRACE(sourceKept ? "copied" : "source gone");
        std::filesystem::remove_all(Host(kStore));
        ASSERT_TRUE(Load("<C/>"));
        if (!sourceKept)
            std::filesystem::remove(Host(kAppDir + u"$CUSTOMIZE\\customize.xml"));
        m_Log.Clear();
        EXPECT_EQ(m_Data.Store_Customied_Configuration(), sourceKept);
        EXPECT_EQ(m_Log.Has("LP_INFO", "File customize.xml copied to " + target), sourceKept) << m_Log.Dump();
        EXPECT_EQ(m_Log.Has("ERROR", "Failed to copy file customize.xml to " + target), !sourceKept)
            << m_Log.Dump();
        EXPECT_EQ(Exists(kStore + u"\\customize.xml"), sourceKept);
    }
}

// A setup whose packages are mounted but carry no "customize.xml" has nothing to store: no failure,
// no error, no folder left behind.
TEST_F(Customization, MountedPackagesWithoutACustomizationHaveNothingToStore) {
    VirtualFS vfs; // mounts no package: it holds no file at all
    m_Data.m_Vfs = &vfs;
    EXPECT_FALSE(m_Data.Load_Customized_Config());
    EXPECT_TRUE(m_Data.GetCustomizationData()->fromPackages);
    m_Log.Clear();
    const bool stored = m_Data.Store_Customied_Configuration();
    m_Data.m_Vfs = nullptr;
    EXPECT_TRUE(stored);
    EXPECT_TRUE(m_Log.Has("LP_INFO", "No customizing configuration found.")) << m_Log.Dump();
    EXPECT_FALSE(m_Log.Has("ERROR", "")) << m_Log.Dump();
    EXPECT_FALSE(Exists(kStore));
}

// A setup that takes its customization from the packages but has none mounted stores nothing and
// logs why; that is no failure of the installation.
TEST_F(Customization, WithoutMountedPackagesThePackagedCustomizationIsNotStored) {
    ASSERT_TRUE(Load("<C/>"));
    m_Data.GetCustomizationData()->fromPackages = true;
    m_Log.Clear();
    EXPECT_TRUE(m_Data.Store_Customied_Configuration());
    EXPECT_TRUE(m_Log.Has("ERROR", "VFS is not mounted!")) << m_Log.Dump();
    EXPECT_FALSE(Exists(kStore + u"\\customize.xml"));
}

// A standard setup over a customized product (or the other way round) removes the product first.
TEST_F(Customization, DifferentTypesUninstallTheInstalledProductFirst) {
    const std::u16string key = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + kProduct;
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, key.c_str(), u"UninstallString", u"C:\\old\\setup.exe /u",
                              CRegStringType::Sz, 0);
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, key.c_str(), u"InstallLocation", u"C:\\old",
                              CRegStringType::Sz, 0);
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, key.c_str(), u"DisplayName", u"Old", CRegStringType::Sz, 0);
    WriteHost(kStore + u"\\customize.xml", "<C/>");
    m_Data.SetProperty(u"InstallMode", u"Maintenance", 1);
    m_Data.Configure_Customized_UpdateProduct();
    EXPECT_EQ(m_Data.GetInstallMode(), u"Install");
    EXPECT_EQ(m_Data.GetPropertyValue(u"_OldAVCMD"), u"C:\\old\\setup.exe /u /_AllowSecondInstance=\"true\"");
    EXPECT_EQ(m_Data.GetPropertyValue(u"_OldAVName"), u"Old");
    EXPECT_EQ(m_Data.GetPropertyValue(u"_UPUpdateMode"), u"NOUPDATE");

    // A standard setup installing beside a customized product does not upgrade it.
    JxProductCode code;
    code.guid = kProduct;
    m_Data.m_Requirements.m_ProductCodes = {code};
    m_Data.Configure_Customized_UpgradeProducts();
    EXPECT_EQ(m_Data.m_Requirements.m_ProductCodes[0].noupgrade, u"true");

    // Both customized: nothing changes.
    JxData customized;
    customized.m_ProductInfo.productid = kProduct;
    customized.SetProperty(u"CommonAppDataFolder", u"C:\\ProgramData", 1);
    customized.SetProperty(u"InstallMode", u"Maintenance", 1);
    customized.SetProperty(u"_USECUSTOMIZATION", u"true", 1);
    customized.Configure_Customized_UpdateProduct();
    EXPECT_EQ(customized.GetInstallMode(), u"Maintenance");
    EXPECT_EQ(customized.GetPropertyValue(u"_OldAVCMD"), u"");
}

// An installation turns off the upgrade of every product row when it is customized itself, or when
// it is a standard setup (not run by a caller module) and one product that allows upgrades is
// installed with both its uninstall values and a stored customization. A maintenance run changes
// no row.
TEST_F(Customization, AnInstallationUpgradesNoProductOfTheOtherType) {
    const std::u16string installed = u"{BBBBBBBB-0000-0000-0000-00000000000A}";
    const std::u16string other = u"{BBBBBBBB-0000-0000-0000-00000000000B}";
    const std::u16string key = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + installed;
    const struct {
        const char* name;
        const char16_t* mode;
        const char16_t* useCustomization;
        const char16_t* dllMode;
        const char16_t* noupgrade; // of the installed product's row
        bool uninstallString;
        bool installLocation;
        bool stored;
        bool invalidated;
    } cases[] = {
        {"a customized installation", u"Install", u"TRUE", u"", u"", false, false, false, true},
        {"a customized maintenance run", u"Maintenance", u"true", u"", u"", true, true, true, false},
        {"a standard installation over a customized product", u"install", u"", u"", u"", true, true, true,
         true},
        {"a standard maintenance run", u"Maintenance", u"", u"", u"", true, true, true, false},
        {"run by a caller module", u"Install", u"", u"True", u"", true, true, true, false},
        {"a product that allows no upgrade", u"Install", u"", u"", u"TRUE", true, true, true, false},
        {"no uninstall command", u"Install", u"", u"", u"", false, true, true, false},
        {"no install location", u"Install", u"", u"", u"", true, false, true, false},
        {"a standard product", u"Install", u"", u"", u"", true, true, false, false},
    };
    for (const auto& c : cases) {
        CReg::DeleteKeyFromRegistry(HKEY_LOCAL_MACHINE,
                                    u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                                    installed.c_str(), 0);
        if (c.uninstallString)
            CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, key.c_str(), u"UninstallString",
                                      u"C:\\old\\setup.exe", CRegStringType::Sz, 0);
        if (c.installLocation)
            CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, key.c_str(), u"InstallLocation", u"C:\\old",
                                      CRegStringType::Sz, 0);
        const std::u16string stored =
            u"C:\\ProgramData\\Tolvane\\Setups\\" + installed + u"\\$CUSTOMIZE\\customize.xml";
        std::filesystem::remove(Host(stored));
        if (c.stored)
            WriteHost(stored, "<C/>");
        m_Data.SetProperty(u"InstallMode", c.mode, 1);
        m_Data.SetProperty(u"_USECUSTOMIZATION", c.useCustomization, 1);
        m_Data.SetProperty(u"_IsDLLMode", c.dllMode, 1);
        JxProductCode row;
        row.guid = installed;
        row.noupgrade = c.noupgrade;
        JxProductCode second;
        second.guid = other;
        m_Data.m_Requirements.m_ProductCodes = {row, second};
        m_Data.Configure_Customized_UpgradeProducts();
        EXPECT_EQ(m_Data.m_Requirements.m_ProductCodes[1].noupgrade, c.invalidated ? u"true" : u"") << c.name;
    }
}

// The installed product is the one of "_InstalledProductCode", else the setup's own. Where the
// setup and that product differ in type, the product is uninstalled first only when its uninstall
// entry is valid; an installation, or a product without a valid entry, keeps the update settings.
TEST_F(Customization, OnlyAValidlyInstalledProductOfTheOtherTypeIsUninstalledFirst) {
    const std::u16string installed = u"{BBBBBBBB-0000-0000-0000-00000000000A}";
    const struct {
        const char* name;
        const char16_t* mode;
        const char16_t* useCustomization;
        const char16_t* installedCode; // "_InstalledProductCode"
        bool storedForInstalled;       // a stored customization of the installed product
        bool validEntry;
        bool uninstalledFirst;
    } cases[] = {
        {"a customized setup over a standard product", u"Maintenance", u"true", installed.c_str(), false,
         true, true},
        {"a standard setup over a customized product", u"Maintenance", u"", installed.c_str(), true, true,
         true},
        {"both customized", u"Maintenance", u"true", installed.c_str(), true, true, false},
        {"both standard", u"Maintenance", u"", installed.c_str(), false, true, false},
        {"an installation", u"Install", u"true", installed.c_str(), false, true, false},
        {"no valid uninstall entry", u"Maintenance", u"true", installed.c_str(), false, false, false},
        {"the setup's own product", u"Maintenance", u"", u"", false, true, false},
        {"another mode finds no stored customization", u"Repair", u"", installed.c_str(), true, true, false},
    };
    for (const auto& c : cases) {
        const std::u16string key = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + installed;
        CReg::DeleteKeyFromRegistry(HKEY_LOCAL_MACHINE,
                                    u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                                    installed.c_str(), 0);
        CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, key.c_str(), u"UninstallString", u"C:\\old\\setup.exe",
                                  CRegStringType::Sz, 0);
        if (c.validEntry)
            CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, key.c_str(), u"InstallLocation", u"C:\\old",
                                      CRegStringType::Sz, 0);
        const std::u16string stored =
            u"C:\\ProgramData\\Tolvane\\Setups\\" + installed + u"\\$CUSTOMIZE\\customize.xml";
        std::filesystem::remove(Host(stored));
        if (c.storedForInstalled)
            WriteHost(stored, "<C/>");
        m_Data.SetProperty(u"InstallMode", c.mode, 1);
        m_Data.SetProperty(u"_USECUSTOMIZATION", c.useCustomization, 1);
        m_Data.SetProperty(u"_InstalledProductCode", c.installedCode, 1);
        m_Data.SetProperty(u"_OldAVCMD", u"", 1);
        m_Data.SetProperty(u"_UPUpdateMode", u"UPDATE", 1);
        m_Data.Configure_Customized_UpdateProduct();
        EXPECT_EQ(m_Data.GetPropertyValue(u"_OldAVCMD"),
                  c.uninstalledFirst ? u"C:\\old\\setup.exe /_AllowSecondInstance=\"true\"" : u"")
            << c.name;
        EXPECT_EQ(m_Data.GetPropertyValue(u"_UPUpdateMode"), c.uninstalledFirst ? u"NOUPDATE" : u"UPDATE")
            << c.name;
        EXPECT_EQ(m_Data.GetInstallMode(), c.uninstalledFirst ? u"Install" : c.mode) << c.name;
    }
}

// A time-out is a number of seconds that fits the wait: a negative one or one beyond it ends the
// step as a text that is not a number does.
// The time-out's bounds themselves are valid: no second and the largest count of seconds.
TEST_F(Customization, ATimeOutAtItsBoundsIsTaken) {
    for (const char* timeout : {"0", "2147483647"}) {
        m_Log.Clear();
        ASSERT_TRUE(Load(std::string("<C><ExecuteApps><ExecuteApp app=\"C:\\tools\\none.exe\" timeout=\"") +
                         timeout + "\"/></ExecuteApps></C>"));
        EXPECT_TRUE(m_Data.Execute_Customized_Apps()) << timeout;
        EXPECT_FALSE(m_Log.Has("ERROR", "Wrong time out format!")) << timeout;
    }
}

TEST_F(Customization, ATimeOutOutsideItsRangeEndsTheApplications) {
    WriteProgram(u"C:\\tools\\mark.sh",
                 "#!/bin/sh\necho \"$JX_COMMAND_LINE\" >> \"$JX_MACHINE_ROOT/marks\"\n");
    for (const char* timeout : {"-5", "2147483648", "99999999999"}) {
        std::filesystem::remove(m_Root.Path() + "/marks");
        ASSERT_TRUE(Load(std::string("<C><ExecuteApps>"
                                     "<ExecuteApp app=\"C:\\tools\\mark.sh\" arg=\"first\" wait=\"true\" "
                                     "timeout=\"30\"/>"
                                     "<ExecuteApp app=\"C:\\tools\\mark.sh\" arg=\"second\" wait=\"true\" "
                                     "timeout=\"") +
                         timeout + "\"/></ExecuteApps></C>"));
        EXPECT_FALSE(m_Data.Execute_Customized_Apps()) << timeout;
        EXPECT_TRUE(m_Log.Has("ERROR", std::string("Wrong time out format! ") + timeout)) << timeout;
        const std::string ran = jxtest::ReadHostFile(m_Root.Path() + "/marks");
        EXPECT_NE(ran.find("first"), std::string::npos) << timeout;
        EXPECT_EQ(ran.find("second"), std::string::npos) << timeout;
    }
}

// The customization is stored below "_MaintenanceDir" when that names a folder (one the engine owns
// for the product), and below the common setups folder when it is empty or still holds a "[".
TEST_F(Customization, TheMaintenanceFolderDecidesWhereTheCustomizationIsStored) {
    ASSERT_TRUE(Load("<C/>"));
    const std::u16string maintenance = u"C:\\ProgramData\\Tolvane\\Setups\\" + kProduct + u"\\Maint";
    m_Data.SetProperty(u"_MaintenanceDir", maintenance, 1);
    EXPECT_TRUE(m_Data.Store_Customied_Configuration());
    EXPECT_EQ(ReadHost(maintenance + u"\\$CUSTOMIZE\\customize.xml"), "<C/>");
    EXPECT_FALSE(Exists(kStore));
    for (const char16_t* unusable : {u"", u"C:\\Maint[2"}) {
        m_Data.SetProperty(u"_MaintenanceDir", unusable, 1);
        std::filesystem::remove_all(Host(kStore));
        EXPECT_TRUE(m_Data.Store_Customied_Configuration());
        EXPECT_EQ(ReadHost(kStore + u"\\customize.xml"), "<C/>") << jxtext::N(unusable);
    }
}

// The stored customization of the installed product (named by its code) is taken over into this
// setup's folder; a code that is not a product id names no folder and nothing is copied.
TEST_F(Customization, TheInstalledProductsCustomizationIsTakenOver) {
    const std::u16string old = u"{BBBBBBBB-0000-0000-0000-00000000000F}";
    const std::u16string oldStore = u"C:\\ProgramData\\Tolvane\\Setups\\" + old + u"\\$CUSTOMIZE";
    WriteHost(oldStore + u"\\customize.xml", "<Old/>");
    WriteHost(oldStore + u"\\theme\\a.css", "css");
    WriteHost(u"C:\\ProgramData\\Tolvane\\Setups\\Escape\\$CUSTOMIZE\\customize.xml", "<Evil/>");

    for (const char16_t* hostile :
         {u"..\\Escape", u"{BBBBBBBB-0000-0000-0000-00000000000F}\\..\\..\\Escape"}) {
        m_Data.SetProperty(u"_InstalledProductCode", hostile, 1);
        m_Data.IsInstalledProductCustomized();
        EXPECT_NE(m_Data.GetPropertyValue(u"_InstalledProductIsCustomized"), u"true") << jxtext::N(hostile);
        EXPECT_FALSE(Exists(kStore)) << jxtext::N(hostile);
    }
    EXPECT_TRUE(m_Log.Has("WARNING", "is no GUID: ignored."));

    m_Data.SetProperty(u"_InstalledProductCode", old, 1);
    m_Data.IsInstalledProductCustomized();
    EXPECT_EQ(m_Data.GetPropertyValue(u"_InstalledProductIsCustomized"), u"true");
    EXPECT_EQ(ReadHost(kStore + u"\\customize.xml"), "<Old/>");
    EXPECT_EQ(ReadHost(kStore + u"\\theme\\a.css"), "css");

    // The installed product is this one: its folder is the target, nothing is copied onto itself.
    m_Data.SetProperty(u"_InstalledProductCode", kProduct, 1);
    m_Data.IsInstalledProductCustomized();
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Source and Destination are euquivalent"));
    EXPECT_EQ(ReadHost(kStore + u"\\customize.xml"), "<Old/>");
}

// The stored copy goes only into a folder the engine owns for the product: for a maintenance folder
// that a command line names elsewhere, or a link into another tree, it goes into the product's own
// folder and nothing is written there; a maintenance folder that does not exist yet is made.
TEST_F(Customization, TheStoredCopyGoesOnlyIntoTheProductsOwnFolders) {
    WriteHost(kAppDir + u"$CUSTOMIZE\\theme\\main.css", "css");
    ASSERT_TRUE(Load("<C/>"));
    jxtest::PlantVictims();
    for (const jxtest::COwnedFolderCase& c :
         jxtest::ForeignFoldersAndLinksInto(u"C:\\ProgramData\\Tolvane\\Setups\\" + kProduct + u"\\links")) {
        SCOPED_TRACE(c.name);
        m_Log.Clear();
        m_Data.SetProperty(u"_MaintenanceDir", c.folder, 1);
        // The copy goes into the product's own folder instead.
        EXPECT_TRUE(m_Data.Store_Customied_Configuration());
        EXPECT_FALSE(Exists((c.folder.back() == u'\\' ? c.folder : c.folder + u"\\") + u"$CUSTOMIZE"));
        EXPECT_TRUE(jxtest::VictimsStay());
        EXPECT_TRUE(m_Log.Has("WARNING", "Invalid folder \"" + jxtext::N(c.folder) + "\" of _MaintenanceDir"))
            << m_Log.Dump();
        EXPECT_EQ(
            ReadHost(u"C:\\ProgramData\\Tolvane\\Setups\\" + kProduct + u"\\$CUSTOMIZE\\theme\\main.css"),
            "css");
    }
    // A maintenance folder that does not exist yet is made as the product's.
    m_Data.SetProperty(u"_MaintenanceDir", u"C:\\Program Files\\Acme\\Setup", 1);
    EXPECT_TRUE(m_Data.Store_Customied_Configuration()) << m_Log.Dump();
    EXPECT_EQ(ReadHost(u"C:\\Program Files\\Acme\\Setup\\$CUSTOMIZE\\theme\\main.css"), "css");
}

// The installed product's code names its folder only in GUID form; its stored customization is
// copied to this product's folder, never from behind a link.
TEST_F(Customization, TheInstalledProductsCustomizationIsTakenOnlyFromItsOwnFolder) {
    const std::u16string setups = u"C:\\ProgramData\\Tolvane\\Setups\\";
    const std::u16string installed = u"{CCCCCCCC-0000-0000-0000-000000000002}";
    WriteHost(u"C:\\ProgramData\\Tolvane\\$CUSTOMIZE\\customize.xml", "<Outside/>");
    for (const char16_t* code : {u"..", u"{old}", u"..\\.."}) {
        SCOPED_TRACE(jxtext::N(code));
        m_Data.SetProperty(u"_InstalledProductCode", code, 1);
        m_Data.IsInstalledProductCustomized();
        EXPECT_TRUE(m_Log.Has("WARNING", "is no GUID: ignored.")) << m_Log.Dump();
        EXPECT_FALSE(Exists(kStore));
        EXPECT_NE(m_Data.GetPropertyValue(u"_InstalledProductIsCustomized"), u"true");
    }

    // The installed product's customization folder a link into the user's documents: not copied.
    WriteHost(u"C:\\Users\\Tester\\Documents\\customize.xml", "<Private/>");
    std::filesystem::create_directories(Host(setups + installed));
    std::filesystem::create_directory_symlink(Host(u"C:\\Users\\Tester\\Documents"),
                                              Host(setups + installed + u"\\$CUSTOMIZE"));
    m_Data.SetProperty(u"_InstalledProductCode", installed, 1);
    m_Data.IsInstalledProductCustomized();
    EXPECT_FALSE(Exists(kStore + u"\\customize.xml"));
    EXPECT_TRUE(m_Log.Has("WARNING", "Invalid customization folder")) << m_Log.Dump();

    std::filesystem::remove(Host(setups + installed + u"\\$CUSTOMIZE"));
    WriteHost(setups + installed + u"\\$CUSTOMIZE\\customize.xml", "<Installed/>");
    m_Data.IsInstalledProductCustomized();
    EXPECT_EQ(ReadHost(kStore + u"\\customize.xml"), "<Installed/>");
}

// A customization's file (also one it removes again at the end) goes into the install folder and
// the folders below it, a folder of the product's, or a new one, which the run makes. A folder that
// holds files of the user's, the system's, another product's or the host's, and a link into one,
// keeps its files and their bytes, also one of the file's name.
TEST_F(Customization, AFileNeverReplacesOrRemovesSomeoneElsesFile) {
    WriteHost(kAppDir + u"$CUSTOMIZE\\victim.txt", "customized");
    m_Data.SetProperty(u"INSTALLDIR", u"C:\\Program Files\\Acme\\", 1);
    jxtest::PlantVictims();
    for (const jxtest::COwnedFolderCase& c :
         jxtest::ForeignFoldersAndLinksInto(u"C:\\ProgramData\\Tolvane\\Setups\\" + kProduct + u"\\links")) {
        SCOPED_TRACE(c.name);
        for (const char* temporary : {"false", "true"}) {
            ASSERT_TRUE(Load("<C><Files><File name=\"victim.txt\" destination=\"" + jxtext::N(c.folder) +
                             "\" usetemporary=\"" + temporary + "\"/></Files></C>"));
            m_Data.Install_Customized_Files();
            m_Data.Delete_Customized_Temporary_Files();
            EXPECT_EQ(jxtest::ReadHostFile(jxtest::ForeignHostPath(c, "victim.txt")), "x");
            EXPECT_FALSE(std::filesystem::exists(jxtest::ForeignHostPath(c, "victim.txt.mvex")));
        }
    }
    EXPECT_TRUE(jxtest::VictimsStay());

    // The install folder and a folder below it, and a new folder, take the file.
    for (const std::u16string folder : {u"C:\\Program Files\\Acme", u"C:\\Program Files\\Acme\\branding",
                                        u"C:\\Users\\Tester\\NewFolder"}) {
        SCOPED_TRACE(jxtext::N(folder));
        ASSERT_TRUE(Load("<C><Files><File name=\"victim.txt\" destination=\"" + jxtext::N(folder) +
                         "\"/></Files></C>"));
        m_Data.Install_Customized_Files();
        EXPECT_EQ(ReadHost(folder + u"\\victim.txt"), "customized");
    }
}

// A customization's file goes only where a file row of the definition may go: a resolved folder on
// one of the machine's own drives, never on the host's drive or a share.
TEST_F(Customization, AFileGoesOnlyToTheMachinesOwnDrives) {
    WriteHost(kAppDir + u"$CUSTOMIZE\\note.txt", "note");
    const std::u16string host = jxplat::HostToWindowsPath(jxplat::MachinePath("host-out"));
    ASSERT_TRUE(Load("<C><Files>"
                     "<File name=\"note.txt\" destination=\"" +
                     jxtext::N(host) +
                     "\"/>"
                     "<File name=\"note.txt\" destination=\"\\\\server\\share\\out\"/>"
                     "<File name=\"note.txt\" destination=\"C:\\out\"/>"
                     "</Files></C>"));
    EXPECT_TRUE(m_Data.Install_Customized_Files());
    EXPECT_FALSE(std::filesystem::exists(jxplat::MachinePath("host-out")));
    EXPECT_EQ(m_Log.Count("ERROR", "is refused"), 2u) << m_Log.Dump();
    EXPECT_EQ(ReadHost(u"C:\\out\\note.txt"), "note");
}

// The install action carries the customization out in the run itself; the pass that counts the
// steps installs, writes and deletes nothing.
TEST_F(Customization, TheInstallActionWorksOnlyInTheRealPass) {
    WriteHost(kAppDir + u"$CUSTOMIZE\\logo.png", "logo");
    WriteHost(kAppDir + u"$CUSTOMIZE\\tmp.txt", "temporary");
    ASSERT_TRUE(Load("<C><Files>"
                     "<File name=\"logo.png\" destination=\"C:\\work\"/>"
                     "<File name=\"tmp.txt\" destination=\"C:\\work\" usetemporary=\"true\"/>"
                     "</Files><Registry>"
                     "<Regkey root=\"HKLM\" key=\"Software\\Acme\" valuename=\"Brand\" value=\"blue\" "
                     "type=\"REG_SZ\"/>"
                     "</Registry></C>"));
    const JxSequenceAction action(u"InstallCustomization", u"", 0);

    m_Data.m_CountingProcessSteps = true;
    m_Data.action_InstallCustomization(action);
    m_Data.m_CountingProcessSteps = false;
    EXPECT_FALSE(Exists(u"C:\\work\\logo.png"));
    EXPECT_FALSE(Exists(u"C:\\work\\tmp.txt"));
    EXPECT_FALSE(CReg::ValueExists(HKEY_LOCAL_MACHINE, u"Software\\Acme", u"Brand", 0));

    m_Data.action_InstallCustomization(action);
    EXPECT_EQ(ReadHost(u"C:\\work\\logo.png"), "logo");
    EXPECT_FALSE(Exists(u"C:\\work\\tmp.txt")) << "a temporary file goes at the end of the action";
    EXPECT_EQ(CReg::GetStringFromRegistry(HKEY_LOCAL_MACHINE, u"Software\\Acme", u"Brand", u"", 0), u"blue");
}

} // namespace
