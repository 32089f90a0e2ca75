// The update decision: the rules over machines with an installed product of the family, and what
// the chosen mode means for the run.
#include <gtest/gtest.h>

#include <functional>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "jxbase/reg.h"
#include "jxengine/JxUpdateMode.h"
#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"

using namespace JxSetup::Data;

namespace {

const std::u16string kOld = u"{AAAAAAAA-0000-0000-0000-000000000001}";
const std::u16string kSetup = u"{AAAAAAAA-0000-0000-0000-000000000002}";
const std::u16string kProgramData = u"C:\\ProgramData";

// A data object with two product rows (the installed one and this setup) and two product types.
void PrepareData(JxData& data, const std::u16string& setupVersion, int oldLevel = 10, int setupLevel = 10) {
    data.m_ProductInfo.productid = kSetup;
    data.m_ProductInfo.version = setupVersion;
    data.m_Requirements.m_ProductTypes = {{u"Basic", oldLevel}, {u"Premium", setupLevel}};
    JxProductCode old;
    old.name = u"Old Product";
    old.guid = kOld;
    old.producttype = u"basic"; // types match ignoring case
    old.version = 24;
    JxProductCode self;
    self.name = u"This Product";
    self.guid = kSetup;
    self.producttype = u"Premium";
    data.m_Requirements.m_ProductCodes = {old, self};
    data.SetProperty(u"CommonAppDataFolder", kProgramData, 1);
    data.SetProperty(u"PRODUCTNAME", u"This Product", 1);
}

void InstallEntry(const std::u16string& code, const std::u16string& version,
                  const std::u16string& name = u"Old") {
    const std::u16string key = UninstallKeyOf(code);
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, key.c_str(), u"UninstallString", u"C:\\old\\uninst.exe",
                              CRegStringType::Sz, 0);
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, key.c_str(), u"DisplayName", name, CRegStringType::Sz, 0);
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, key.c_str(), u"DisplayVersion", version, CRegStringType::Sz,
                              0);
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, key.c_str(), u"InstallLocation", u"C:\\Program Files\\Old",
                              CRegStringType::Sz, 0);
}

void MakeHostFile(const std::u16string& windowsPath, const std::string& content = "x") {
    const std::string host = jxplat::WindowsToHostPath(windowsPath);
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    std::ofstream(host) << content;
}

JxUpdateModeOutput Decide(JxData& data) {
    JxUpdateModeInput input;
    data.CollectUpdateModeInputData(input);
    JxUpdateMode rules(input, &data);
    return rules.GetUpdateMode();
}

struct RuleRow {
    const char* name;
    const char16_t* installed; // DisplayVersion; nullptr: nothing installed
    const char16_t* setup;     // this setup's version
    int oldLevel;
    int setupLevel;
    std::vector<std::pair<std::u16string, std::u16string>> properties;
    const char16_t* noupgrade;
    const char16_t* minUpgrade;
    int expectedMode;
    bool expectedDowngrade;
    bool decided = true; // the decision's own result, which its END entry carries
};

// Failures name the row instead of dumping its bytes.
void PrintTo(const RuleRow& row, std::ostream* os) {
    *os << row.name;
}

class UpdateModeRules : public ::testing::TestWithParam<RuleRow> {};

TEST_P(UpdateModeRules, ChooseTheMode) {
    jxtest::TempMachineRoot root;
    const RuleRow& row = GetParam();
    JxData data;
    PrepareData(data, row.setup, row.oldLevel, row.setupLevel);
    data.m_Requirements.m_ProductCodes[0].noupgrade = row.noupgrade;
    data.m_Requirements.m_ProductCodes[0].minupgradeversion = row.minUpgrade;
    for (const auto& [name, value] : row.properties)
        data.SetProperty(name, value, 1);
    if (row.installed) {
        InstallEntry(kOld, row.installed);
        MakeHostFile(u"C:\\Program Files\\Old\\old.exe");
    }
    jxtest::CLogCapture log(true);
    const JxUpdateModeOutput out = Decide(data);
    EXPECT_EQ(out.mode, row.expectedMode);
    EXPECT_EQ(out.downgradeAuthorized, row.expectedDowngrade);
    if (row.installed)
        EXPECT_EQ(out.productCode, kOld);
    // Only a decision that stood checks the mini setup's restrictions.
    const std::string steps = "JxSetup::Data::JxUpdateMode::";
    EXPECT_TRUE(log.Has("END", steps + "GetUpdateMode|" + (row.decided ? "true" : "false"))) << log.Dump();
    EXPECT_EQ(log.Has("BEGIN", steps + "evaluateMiniSetupRestrictions"), row.installed && row.decided);
    // Every step closes what it opened, once.
    std::map<std::string, int> open;
    std::istringstream lines(log.Dump());
    for (std::string line; std::getline(lines, line);) {
        const size_t bar = line.find('|');
        const std::string level = line.substr(0, bar);
        const std::string context = line.substr(bar + 1, line.find('|', bar + 1) - bar - 1);
        if (level == "BEGIN")
            ++open[context];
        else if (level == "END")
            EXPECT_GE(--open[context], 0) << "a second END of " << context << "\n" << log.Dump();
    }
    for (const auto& [context, count] : open)
        EXPECT_EQ(count, 0) << context;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UpdateModeRules,
    ::testing::Values(
        RuleRow{"NothingInstalled", nullptr, u"25.1.0.10", 10, 10, {}, u"", u"", 0, false},
        RuleRow{"NewerBuild", u"25.1.0.10", u"25.1.0.11", 10, 10, {}, u"", u"", 1, false},
        RuleRow{"SameBuildSameLevel", u"25.1.0.10", u"25.1.0.10", 10, 10, {}, u"", u"", 4, false},
        RuleRow{"SameBuildHigherLevel", u"25.1.0.10", u"25.1.0.10", 10, 20, {}, u"", u"", 2, false},
        RuleRow{"OlderBuildHigherLevel", u"25.1.0.10", u"25.1.0.9", 10, 20, {}, u"", u"", 3, false},
        RuleRow{"OlderBuild", u"25.1.0.10", u"25.1.0.9", 10, 10, {}, u"", u"", 4, false},
        RuleRow{"LowerLevel", u"25.1.0.10", u"26.0.0.0", 20, 10, {}, u"", u"", 3, false, false},
        RuleRow{"Protected", u"25.1.0.10", u"26.0.0.0", 10, 10, {}, u"TRUE", u"", 3, false, false},
        RuleRow{"NewerMajor", u"25.1.0.10", u"26.0.0.0", 10, 10, {}, u"", u"", 2, false},
        RuleRow{"OlderMinor", u"25.1.0.0", u"25.0.0.0", 10, 10, {}, u"", u"", 3, false, false},
        RuleRow{"AuthorizedDowngrade",
                u"25.1.0.0",
                u"25.0.0.0",
                10,
                10,
                {{u"_AuthorizeDowngradeVersion", u"2501"}},
                u"",
                u"",
                2,
                true},
        RuleRow{"BadDowngradeText",
                u"25.1.0.0",
                u"25.0.0.0",
                10,
                10,
                {{u"_AuthorizeDowngradeVersion", u"25.1"}},
                u"",
                u"",
                2,
                false,
                false},
        RuleRow{
            "BelowMinimumUpgrade", u"24.5.0.0", u"25.1.0.0", 10, 10, {}, u"", u"24.6.0.0", 3, false, false},
        RuleRow{"AtMinimumUpgrade", u"24.6.0.0", u"25.1.0.0", 10, 10, {}, u"", u"24.6.0.0", 2, false},
        RuleRow{"ThreePartVersion", u"25.1.0", u"25.1.0.1", 10, 10, {}, u"", u"", 2, false, false},
        RuleRow{"MiniSetupNotAuthorized",
                u"24.9.0.0",
                u"25.1.0.0",
                10,
                10,
                {{u"_MiniSetup", u"true"}, {u"_AuthorizeMiniSetupUpgradeVersion", u"2500"}},
                u"",
                u"",
                3,
                false},
        // An authorization that is no 32-bit number, or none, leaves the upgrade.
        RuleRow{"MiniSetupBadAuthorization",
                u"24.9.0.0",
                u"25.1.0.0",
                10,
                10,
                {{u"_MiniSetup", u"true"}, {u"_AuthorizeMiniSetupUpgradeVersion", u"2500x"}},
                u"",
                u"",
                2,
                false},
        RuleRow{"MiniSetupOversizedAuthorization",
                u"24.9.0.0",
                u"25.1.0.0",
                10,
                10,
                {{u"_MiniSetup", u"true"}, {u"_AuthorizeMiniSetupUpgradeVersion", u"99999999999"}},
                u"",
                u"",
                2,
                false},
        RuleRow{"MiniSetupWithoutAuthorization",
                u"24.9.0.0",
                u"25.1.0.0",
                10,
                10,
                {{u"_MiniSetup", u"true"}},
                u"",
                u"",
                2,
                false},
        // A newer build of a higher level upgrades; a minimum upgrade version that does not read is none.
        RuleRow{"NewerBuildHigherLevel", u"25.1.0.10", u"25.1.0.11", 10, 20, {}, u"", u"", 2, false},
        RuleRow{"BadMinimumUpgrade", u"24.5.0.0", u"25.1.0.0", 10, 10, {}, u"", u"24.x", 2, false},
        RuleRow{"MiniSetupAuthorized",
                u"25.0.0.0",
                u"25.1.0.0",
                10,
                10,
                {{u"_MiniSetup", u"true"}, {u"_AuthorizeMiniSetupUpgradeVersion", u"2500"}},
                u"",
                u"",
                2,
                false},
        RuleRow{"CollectModeEqual",
                u"25.1.0.10",
                u"25.1.0.10",
                10,
                20,
                {{u"CollectFilesForUpdate", u"true"}},
                u"",
                u"",
                1,
                false},
        // In the system context (an update pushed to the machine) nothing is reloaded or refused:
        // equal versions update, and a refusal becomes an upgrade.
        RuleRow{"SystemContextEqual",
                u"25.1.0.10",
                u"25.1.0.10",
                10,
                10,
                {{u"_IsSystemContext", u"TRUE"}},
                u"",
                u"",
                1,
                false},
        RuleRow{"SystemContextOlderBuild",
                u"25.1.0.10",
                u"25.1.0.9",
                10,
                10,
                {{u"_IsSystemContext", u"true"}},
                u"",
                u"",
                2,
                false},
        RuleRow{"SystemContextLowerLevel",
                u"25.1.0.10",
                u"26.0.0.0",
                20,
                10,
                {{u"_IsSystemContext", u"true"}},
                u"",
                u"",
                2,
                false,
                false},
        // An update or an upgrade that the rules chose stays what it is.
        RuleRow{"SystemContextNewerBuild",
                u"25.1.0.10",
                u"25.1.0.11",
                10,
                10,
                {{u"_IsSystemContext", u"true"}},
                u"",
                u"",
                1,
                false},
        RuleRow{"SystemContextNewerMajor",
                u"25.1.0.10",
                u"26.0.0.0",
                10,
                10,
                {{u"_IsSystemContext", u"true"}},
                u"",
                u"",
                2,
                false},
        RuleRow{"SystemContextNothing",
                nullptr,
                u"25.1.0.10",
                10,
                10,
                {{u"_IsSystemContext", u"true"}},
                u"",
                u"",
                0,
                false},
        RuleRow{"CollectModeNothing",
                nullptr,
                u"25.1.0.10",
                10,
                10,
                {{u"CollectFilesForUpdate", u"true"}},
                u"",
                u"",
                0,
                false}),
    [](const ::testing::TestParamInfo<RuleRow>& info) { return std::string(info.param.name); });

TEST(UpdateModeRules, StoredSetupAndServiceFindTheProduct) {
    jxtest::TempMachineRoot root;
    {
        // A product known only by its stored setup gets its uninstall entry back.
        JxData data;
        PrepareData(data, u"25.1.0.0");
        MakeHostFile(kProgramData + u"\\Tolvane\\Setups\\" + kOld + u"\\setup.exe");
        MakeHostFile(kProgramData + u"\\Tolvane\\Setups\\" + kOld + u"\\core.wpk");
        CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, u"SOFTWARE\\TOLVANE", u"RootPath",
                                  u"C:\\Program Files\\Old\\", CRegStringType::Sz, 0);
        MakeHostFile(u"C:\\Program Files\\Old\\old.exe");
        const JxUpdateModeOutput out = Decide(data);
        EXPECT_EQ(out.productCode, kOld);
        EXPECT_EQ(out.installLocation, u"C:\\Program Files\\Old");
        EXPECT_EQ(out.mode, 2); // generation 24 => 24.0.0.0 below 25.1
        const std::u16string key = UninstallKeyOf(kOld);
        EXPECT_EQ(CReg::GetStringFromRegistry(HKEY_LOCAL_MACHINE, key.c_str(), u"DisplayVersion", u"", 0),
                  u"24.0.0.0");
        const std::u16string command =
            CReg::GetStringFromRegistry(HKEY_LOCAL_MACHINE, key.c_str(), u"UninstallString", u"", 0);
        EXPECT_EQ(command.front(), u'"') << jxtext::N(command);
        EXPECT_NE(command.find(u"setup.exe\" /InstallMode=Uninstall /_DoNotShowChange=true"),
                  std::u16string::npos);
    }
    {
        // Found by its service only: no version and no folder, so the mode stays NOUPDATE.
        JxData data;
        PrepareData(data, u"25.1.0.0");
        data.m_Requirements.m_ProductCodes[0].servicename = u"OldSvc";
        data.m_Requirements.m_ProductCodes[0].version = 0;
        std::filesystem::remove_all(jxplat::WindowsToHostPath(kProgramData + u"\\Tolvane"));
        MakeHostFile(u"C:\\Old Service\\svc.exe");
        CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\OldSvc",
                                  u"ImagePath", u"\"C:\\Old Service\\svc.exe\"", CRegStringType::Sz, 0);
        CReg::DeleteKeyFromRegistry(
            HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", kOld.c_str(), 0);
        jxtest::CLogCapture log;
        const JxUpdateModeOutput out = Decide(data);
        EXPECT_TRUE(log.Has("MP_INFO", "Service OldSvc installed. Product found: Old Product"));
        EXPECT_EQ(out.productCode, kOld);
        EXPECT_EQ(out.mode, 2); // no version: the reading of versions fails and UPGRADE stays
    }
}

TEST(UpdateModeRules, VersionFileAndInstallFolderFromTheRegistry) {
    jxtest::TempMachineRoot root;
    JxData data;
    PrepareData(data, u"25.1.0.11");
    InstallEntry(kOld, u"1.0.0.0");
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, UninstallKeyOf(kOld).c_str(), u"InstallLocation", u"",
                              CRegStringType::Sz, 0);
    JxProductCode& row = data.m_Requirements.m_ProductCodes[0];
    row.installdirhk = u"HKLM";
    row.installdirkey = u"Software\\Old";
    row.installdirsubkey = u"Main";
    row.installdirparent = u"1";
    row.versionfile = u"[INSTALLDIR]\\version.xml";
    row.versionxpath = u"/product/version";
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, u"Software\\Old", u"Main",
                              u"\"C:\\Old App\\bin\\main.exe\"", CRegStringType::Sz, 0);
    MakeHostFile(u"C:\\Old App\\bin\\main.exe");
    MakeHostFile(u"C:\\Old App\\version.xml", "<product><version>25.1.0.10</version></product>");
    jxtest::CLogCapture log;
    const JxUpdateModeOutput out = Decide(data);
    EXPECT_EQ(out.installLocation, u"C:\\Old App") << log.Dump();
    EXPECT_EQ(out.mode, 1) << log.Dump(); // the file's 25.1.0.10, not the entry's 1.0.0.0
}

// Without an install location in its uninstall entry, the product's own registry value names a
// folder (or, as many levels up as the row says, a folder above a file) that must exist; a row without its
// registry place or of another product is passed over. A value or a folder that is not there ends
// the decision with no update.
TEST(UpdateModeRules, AnInstallFolderFromTheRegistryMustExist) {
    const struct {
        const char* name;
        const char16_t* code; // of the row that names the registry place
        const char16_t* key;
        const char16_t* value; // nullptr: none
        const char16_t* parent;
        const char16_t* location;
        int mode;
    } cases[] = {
        {"the folder itself", kOld.c_str(), u"Software\\Old", u"C:\\Old App", u"", u"C:\\Old App", 1},
        {"one level up", kOld.c_str(), u"Software\\Old", u"\"C:\\Old App\\bin\\main.exe\"", u"1",
         u"C:\\Old App", 1},
        {"a negative level", kOld.c_str(), u"Software\\Old", u"C:\\Old App", u"-2", u"C:\\Old App", 1},
        {"no value", kOld.c_str(), u"Software\\Old", nullptr, u"", u"", 0},
        {"a folder that is not there", kOld.c_str(), u"Software\\Old", u"C:\\Gone", u"", u"", 0},
        {"a row without its key", kOld.c_str(), u"", u"C:\\Old App\\main.exe", u"", u"", 1},
        {"a row of another product", kSetup.c_str(), u"Software\\Old", u"C:\\Old App\\main.exe", u"", u"", 1},
    };
    for (const auto& c : cases) {
        jxtest::TempMachineRoot root;
        JxData data;
        PrepareData(data, u"25.1.0.11");
        InstallEntry(kOld, u"25.1.0.10");
        CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, UninstallKeyOf(kOld).c_str(), u"InstallLocation", u"",
                                  CRegStringType::Sz, 0);
        MakeHostFile(u"C:\\Old App\\bin\\main.exe");
        if (c.value)
            CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, u"Software\\Old", u"Main", c.value,
                                      CRegStringType::Sz, 0);
        for (JxProductCode& row : data.m_Requirements.m_ProductCodes) {
            if (row.guid != c.code)
                continue;
            row.installdirhk = u"HKLM";
            row.installdirkey = c.key;
            row.installdirsubkey = u"Main";
            row.installdirparent = c.parent;
        }
        const JxUpdateModeOutput out = Decide(data);
        EXPECT_EQ(out.installLocation, c.location) << c.name;
        EXPECT_EQ(out.mode, c.mode) << c.name;
    }
}

// The installed version is read from the product's version file where the row names one with its
// selector: the file is found in the install location or through the properties; a file that is
// not there or a selector that selects nothing ends the decision with no update. Without a selector
// the uninstall entry's version counts.
TEST(UpdateModeRules, TheVersionFileDecidesTheInstalledVersion) {
    const struct {
        const char* name;
        const char16_t* file;
        const char16_t* xpath;
        int mode;
    } cases[] = {
        {"in the install location", u"[INSTALLDIR]\\version.xml", u"/product/version", 1},
        {"through a property", u"[OLDDIR]\\version.xml", u"/product/version", 1},
        {"a file that is not there", u"[INSTALLDIR]\\absent.xml", u"/product/version", 0},
        {"a selector of nothing", u"[INSTALLDIR]\\version.xml", u"/product/build", 0},
        {"no selector", u"[INSTALLDIR]\\version.xml", u"", 2},
        {"no file", u"", u"/product/version", 2},
    };
    for (const auto& c : cases) {
        jxtest::TempMachineRoot root;
        JxData data;
        PrepareData(data, u"25.1.0.11");
        InstallEntry(kOld, u"1.0.0.0"); // the entry's version would ask for an upgrade
        data.SetProperty(u"OLDDIR", u"C:\\Program Files\\Old", 1);
        MakeHostFile(u"C:\\Program Files\\Old\\version.xml",
                     "<product><version>25.1.0.10</version></product>");
        JxProductCode& row = data.m_Requirements.m_ProductCodes[0];
        row.versionfile = c.file;
        row.versionxpath = c.xpath;
        EXPECT_EQ(Decide(data).mode, c.mode) << c.name;
    }
    // Without an install location the install folder property names the folder.
    jxtest::TempMachineRoot root;
    JxData data;
    PrepareData(data, u"25.1.0.11");
    InstallEntry(kOld, u"1.0.0.0");
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, UninstallKeyOf(kOld).c_str(), u"InstallLocation", u"",
                              CRegStringType::Sz, 0);
    data.SetProperty(u"INSTALLDIR", u"C:\\Elsewhere", 1);
    MakeHostFile(u"C:\\Elsewhere\\version.xml", "<product><version>25.1.0.10</version></product>");
    data.m_Requirements.m_ProductCodes[0].versionfile = u"[INSTALLDIR]\\version.xml";
    data.m_Requirements.m_ProductCodes[0].versionxpath = u"/product/version";
    EXPECT_EQ(Decide(data).mode, 1);
}

// A product is found by a row with its code only: a row without one is passed over, also where the
// uninstall entries or the stored setups hold something under the empty name. A stored setup needs
// its program and a package beside it; a service needs its program on disk.
TEST(UpdateModeRules, OnlyARowWithACodeAndWhatItNeedsFindsTheProduct) {
    const std::u16string setups = kProgramData + u"\\Tolvane\\Setups\\";
    const struct {
        const char* name;
        std::vector<std::u16string> files;
        const char16_t* image; // the service's ImagePath; nullptr: no service
        bool emptyCode;
        bool found;
    } cases[] = {
        {"a stored setup with its data package",
         {setups + kOld + u"\\setup.exe", setups + kOld + u"\\data.wpk"},
         nullptr,
         false,
         true},
        {"a stored setup with another package",
         {setups + kOld + u"\\setup.exe", setups + kOld + u"\\x.wpk"},
         nullptr,
         false,
         true},
        {"a stored setup without a package", {setups + kOld + u"\\setup.exe"}, nullptr, false, false},
        {"a package without its program", {setups + kOld + u"\\data.wpk"}, nullptr, false, false},
        {"a setup stored under no code", {setups + u"setup.exe", setups + u"data.wpk"}, nullptr, true, false},
        {"a service whose program is there", {u"C:\\Svc\\svc.exe"}, u"C:\\Svc\\svc.exe", false, true},
        {"a service whose program is gone", {}, u"C:\\Svc\\svc.exe", false, false},
        {"a service without a program", {u"C:\\Svc\\svc.exe"}, u"", false, false},
    };
    for (const auto& c : cases) {
        jxtest::TempMachineRoot root;
        JxData data;
        PrepareData(data, u"25.1.0.11");
        data.m_Requirements.m_ProductCodes.resize(1);
        JxProductCode& row = data.m_Requirements.m_ProductCodes[0];
        if (c.emptyCode) {
            row.guid.clear();
            InstallEntry(u"", u"25.1.0.10"); // values on the key of all uninstall entries
        }
        for (const std::u16string& file : c.files)
            MakeHostFile(file);
        if (c.image) {
            row.servicename = u"OldSvc";
            CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\OldSvc",
                                      u"ImagePath", c.image, CRegStringType::Sz, 0);
        }
        const JxUpdateModeOutput out = Decide(data);
        EXPECT_EQ(out.productCode, c.found ? kOld : u"") << c.name;
        EXPECT_EQ(out.mode != 0, c.found) << c.name;
    }
}

// The maintenance folder comes from the installed product's registry value (a quoted path of its
// stored program, reduced to its folder); without the value its default is used and written back;
// without both there is none.
TEST(UpdateModeRules, MaintenanceFolderFromTheRegistryOrItsDefault) {
    jxtest::TempMachineRoot root;
    const struct {
        const char16_t* value; // nullptr: no value
        const char16_t* fallback;
        const char16_t* folder;
        const char16_t* storedAfter;
    } rows[] = {
        {u"\"C:\\ProgramData\\Old\\Maint\\setup.exe\"", u"", u"C:\\ProgramData\\Old\\Maint",
         u"\"C:\\ProgramData\\Old\\Maint\\setup.exe\""},
        {nullptr, u"[CommonAppDataFolder]\\Old\\Default", u"C:\\ProgramData\\Old\\Default",
         u"C:\\ProgramData\\Old\\Default"},
        {nullptr, u"", u"", u""},
    };
    for (const auto& row : rows) {
        JxData data;
        PrepareData(data, u"25.1.0.11");
        InstallEntry(kOld, u"25.1.0.10");
        JxProductCode& old = data.m_Requirements.m_ProductCodes[0];
        old.maintenanceroot = u"HKLM";
        old.maintenancekey = u"Software\\Old\\Setup";
        old.maintenancevaluename = u"Maintenance";
        old.maintenancedefault = row.fallback;
        CReg::DeleteKeyFromRegistry(HKEY_LOCAL_MACHINE, u"Software\\Old", u"Setup", 0);
        MakeHostFile(u"C:\\ProgramData\\Old\\Maint\\setup.exe");
        if (row.value)
            CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, old.maintenancekey.c_str(), u"Maintenance",
                                      row.value, CRegStringType::Sz, 0);
        const JxUpdateModeOutput out = Decide(data);
        EXPECT_EQ(out.maintenanceDir, row.folder) << jxtext::N(row.folder);
        EXPECT_EQ(out.mode, 1) << "the folder does not change the decision";
        EXPECT_EQ(CReg::GetStringFromRegistry(HKEY_LOCAL_MACHINE, old.maintenancekey.c_str(), u"Maintenance",
                                              u"", 0),
                  row.storedAfter);
    }
}

// What each mode means for the run.
class UpdateModeDecision : public ::testing::Test {
protected:
    void SetUp() override {
        PrepareData(m_Data, u"25.1.0.11");
        for (const char16_t* name : {u"F1", u"F2", u"F3"}) {
            JxFeature feature;
            feature.name = name;
            m_Data.m_Features.push_back(feature);
        }
        JxFile byDate;
        byDate.name = u"a.dll";
        byDate.copymode = u"ByDate";
        JxFile byVersion;
        byVersion.name = u"b.dll";
        byVersion.copymode = u"byversion";
        m_Data.m_Files = {byDate, byVersion};
        m_Data.SetInstallMode(u"Install");
    }

    jxtest::TempMachineRoot m_Root;
    JxData m_Data;
};

TEST_F(UpdateModeDecision, UpdateKeepsTheInstalledFeatures) {
    InstallEntry(kOld, u"25.1.0.10", u"Old Name");
    m_Data.m_Features[0].mode = u"force"; // always counts as installed
    // F2 is installed when its check file is there; F3 is not, its check file is missing.
    JxComponent present;
    present.id = u"C2";
    present.featurecheck = u"true";
    present.destinationdir = u"C:\\Program Files\\Old";
    m_Data.m_Features[1].components = {present};
    JxComponent missing = present;
    missing.id = u"C3";
    m_Data.m_Features[2].components = {missing};
    JxFile check2;
    check2.name = u"f2.dll";
    check2.componentid = u"C2";
    check2.featurecheck = u"true";
    JxFile check3 = check2;
    check3.name = u"f3.dll";
    check3.componentid = u"C3";
    m_Data.m_Files.push_back(check2);
    m_Data.m_Files.push_back(check3);
    MakeHostFile(u"C:\\Program Files\\Old\\f2.dll");

    m_Data.EvaluateUpdateMode();
    EXPECT_EQ(m_Data.m_UpdateMode, 1);
    EXPECT_EQ(m_Data.GetPropertyValue(u"_UPUpdateMode"), u"UPDATE");
    EXPECT_EQ(m_Data.GetInstallMode(), u"Maintenance");
    EXPECT_EQ(m_Data.GetPropertyValue(u"INSTALLDIR"), u"C:\\Program Files\\Old");
    EXPECT_EQ(m_Data.GetPropertyValue(u"_InstalledProductCode"), kOld);
    EXPECT_EQ(m_Data.GetPropertyValue(u"_UPDisplayName"), u"This Product");
    EXPECT_EQ(m_Data.GetPropertyValue(u"UPDATE_INSTALLED_FEATURES"), u"$F1$,$F2$");
    EXPECT_EQ(m_Data.GetPropertyValue(u"FeatureActionInstall"), u"$F1$,$F2$");
    EXPECT_EQ(m_Data.GetPropertyValue(u"FeatureStateAbsent"), u"$F1$,$F2$");
    EXPECT_EQ(m_Data.GetPropertyValue(u"FeatureStateInstalled"), u"$F3$");
    EXPECT_EQ(m_Data.GetPropertyValue(u"FeatureActionRemove"), u"$F3$");
    EXPECT_EQ(m_Data.m_Files[0].copymode, u"bycrc");
    EXPECT_EQ(m_Data.m_Files[1].copymode, u"byversion");
}

TEST_F(UpdateModeDecision, UpgradeAddsFeaturesOfANewerGeneration) {
    m_Data.m_ProductInfo.version = u"26.0.0.0";
    InstallEntry(kOld, u"25.0.0.1", u"Old Name");
    m_Data.m_Features[0].productgeneratoin = u"26"; // 2600 > 2500
    m_Data.m_Features[1].productgeneratoin = u"25";
    m_Data.m_Features[2].productgeneratoin = u"2500";
    // None of the three is installed: their check files are missing.
    for (JxFeature& feature : m_Data.m_Features) {
        JxComponent component;
        component.id = feature.name + u"C";
        component.featurecheck = u"true";
        component.destinationdir = u"C:\\Program Files\\Old";
        feature.components = {component};
        JxFile check;
        check.name = u"missing.dll";
        check.componentid = component.id;
        check.featurecheck = u"true";
        m_Data.m_Files.push_back(check);
    }
    m_Data.EvaluateUpdateMode();
    EXPECT_EQ(m_Data.m_UpdateMode, 2);
    EXPECT_EQ(m_Data.GetPropertyValue(u"_UPDisplayName"), u"Old Name");
    EXPECT_EQ(m_Data.GetPropertyValue(u"PRODUCTTYPE"), u"Basic");
    EXPECT_EQ(m_Data.GetPropertyValue(u"FeatureActionInstall"), u"$F1$");
    EXPECT_EQ(m_Data.GetPropertyValue(u"FeatureActionRemove"), u"$F2$,$F3$");
}

TEST_F(UpdateModeDecision, StartAtExecutionLeavesTheFeatureLists) {
    InstallEntry(kOld, u"25.1.0.10");
    m_Data.SetProperty(u"_StartAtExecution", u"TRUE", 1);
    m_Data.SetProperty(u"FeatureActionInstall", u"$F3$", 1);
    m_Data.EvaluateUpdateMode();
    EXPECT_EQ(m_Data.m_UpdateMode, 1);
    EXPECT_EQ(m_Data.GetPropertyValue(u"FeatureActionInstall"), u"$F3$");
    EXPECT_EQ(m_Data.m_Files[0].copymode, u"bycrc");
}

TEST_F(UpdateModeDecision, ReloadConfigChangesNothingElse) {
    InstallEntry(kOld, u"25.1.0.12");
    m_Data.SetInstallMode(u"Uninstall");
    m_Data.EvaluateUpdateMode();
    EXPECT_EQ(m_Data.GetPropertyValue(u"_UPUpdateMode"), u"RELOADCONFIG");
    EXPECT_EQ(m_Data.GetInstallMode(), u"Uninstall");
    EXPECT_EQ(m_Data.m_Files[0].copymode, u"ByDate");
}

// Whatever the rules decide about the installed product, an uninstall run stays an uninstall run:
// no update or upgrade is carried out and no other product is scheduled for removal.
TEST_F(UpdateModeDecision, AnUninstallRunKeepsItsMode) {
    struct Row {
        const char* name;
        const char16_t* setupVersion;
        const char16_t* installedVersion;
        bool noupgrade;
        int decided;
    } rows[] = {
        {"update", u"25.1.0.11", u"25.1.0.10", false, 1},
        {"upgrade", u"26.0.0.0", u"25.0.0.1", false, 2},
        {"incompatible", u"25.1.0.11", u"25.1.0.10", true, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        JxData data;
        PrepareData(data, row.setupVersion);
        data.m_Requirements.m_ProductCodes[0].noupgrade = row.noupgrade ? u"true" : u"";
        data.m_Features = m_Data.m_Features;
        InstallEntry(kOld, row.installedVersion, u"Old Name");
        ASSERT_EQ(Decide(data).mode, row.decided);
        data.SetInstallMode(u"Uninstall");
        data.SetProperty(u"FeatureActionInstall", u"", 1);

        jxtest::CLogCapture log;
        data.EvaluateUpdateMode();
        EXPECT_EQ(data.GetInstallMode(), u"Uninstall");
        EXPECT_EQ(data.m_UpdateMode, 0);
        EXPECT_EQ(data.GetPropertyValue(u"_UPUpdateMode"), u"NOUPDATE");
        EXPECT_TRUE(data.GetPropertyValue(u"FeatureActionInstall").empty());
        EXPECT_TRUE(data.GetPropertyValue(u"_IncompatibleProductFound").empty());
        EXPECT_TRUE(data.GetPropertyValue(u"_OldAVCMD").empty());
        EXPECT_TRUE(log.Has("WARNING", "InstallMode is Uninstall")) << log.Dump();
        // Where the product lies is still known to the uninstallation, unless it is another product.
        EXPECT_EQ(data.GetPropertyValue(u"INSTALLDIR"), row.noupgrade ? u"" : u"C:\\Program Files\\Old");
    }
}

TEST_F(UpdateModeDecision, IncompatibleProductIsScheduledForUninstall) {
    m_Data.m_Requirements.m_ProductCodes[0].noupgrade = u"true";
    // Known only by its stored setup in a folder with a blank: the command quotes the program.
    MakeHostFile(kProgramData + u"\\Tolvane\\Setups\\" + kOld + u"\\setup.exe");
    MakeHostFile(kProgramData + u"\\Tolvane\\Setups\\" + kOld + u"\\data.wpk");
    MakeHostFile(u"C:\\Program Files\\Old\\x");
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, u"SOFTWARE\\TOLVANE", u"RootPath",
                              u"C:\\Program Files\\Old", CRegStringType::Sz, 0);
    m_Data.EvaluateUpdateMode();
    EXPECT_EQ(m_Data.m_UpdateMode, 3);
    EXPECT_EQ(m_Data.GetInstallMode(), u"Install");
    EXPECT_EQ(m_Data.GetPropertyValue(u"_IncompatibleProductFound"), u"true");
    EXPECT_EQ(m_Data.GetPropertyValue(u"_OldAVName"), u"Old Product");
    EXPECT_EQ(m_Data.GetPropertyValue(u"_OldAVCMD"), u"\"C:\\ProgramData\\Tolvane\\Setups\\" + kOld +
                                                         u"\\setup.exe\" /InstallMode=Uninstall "
                                                         u"/_DoNotShowChange=true");
    EXPECT_TRUE(m_Data.GetPropertyValue(u"INSTALLDIR").empty());
}

// An incompatible product is scheduled for uninstall only from the mode that says so and with its
// name and code; its uninstall command is the one its entry holds, else its stored setup's (quoted),
// and without either nothing is scheduled.
TEST_F(UpdateModeDecision, AnIncompatibleProductNeedsItsNameCodeAndAnUninstaller) {
    const std::u16string stored = kProgramData + u"\\Tolvane\\Setups\\" + kOld + u"\\setup.exe";
    const std::u16string generated = u"\"" + stored + u"\" /InstallMode=Uninstall /_DoNotShowChange=true";
    const struct {
        const char* name;
        int mode;
        const char16_t* displayName;
        const char16_t* code;
        bool entry;
        bool storedSetup;
        std::u16string command; // empty: nothing scheduled
    } cases[] = {
        {"its entry's command", 3, u"Old Name", kOld.c_str(), true, true, u"C:\\old\\uninst.exe"},
        {"its stored setup", 3, u"Old Name", kOld.c_str(), false, true, generated},
        {"no uninstaller", 3, u"Old Name", kOld.c_str(), false, false, u""},
        {"another mode", 2, u"Old Name", kOld.c_str(), true, true, u""},
        {"no name", 3, u"", kOld.c_str(), true, true, u""},
        {"no code", 3, u"Old Name", u"", true, true, u""}, // last: its entry is not removed
    };
    for (const auto& c : cases) {
        CReg::DeleteKeyFromRegistry(
            HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", kOld.c_str(), 0);
        if (c.entry)
            InstallEntry(c.code, u"25.1.0.10"); // without a code: values on the key of all entries
        std::filesystem::remove(jxplat::WindowsToHostPath(stored));
        if (c.storedSetup)
            MakeHostFile(stored);
        for (const char16_t* name : {u"_OldAVName", u"_OldAVCMD", u"_IncompatibleProductFound"})
            m_Data.SetProperty(name, u"", 1);
        JxUpdateModeOutput output;
        output.mode = c.mode;
        output.displayName = c.displayName;
        output.productCode = c.code;
        m_Data.ScheduleInstalledProductForUninstall(output);
        EXPECT_EQ(m_Data.GetPropertyValue(u"_OldAVCMD"), c.command) << c.name;
        EXPECT_EQ(m_Data.GetPropertyValue(u"_OldAVName"), c.command.empty() ? u"" : u"Old Name") << c.name;
        EXPECT_EQ(m_Data.GetPropertyValue(u"_IncompatibleProductFound"), c.command.empty() ? u"" : u"true")
            << c.name;
    }
}

// An upgrade installs a feature whose generation is above the installed product's: a generation of
// one or two digits counts in hundreds, a larger one as it is, one that is no number as none. A
// feature already in the list is not added twice; an update adds none.
TEST_F(UpdateModeDecision, AnUpgradeInstallsTheFeaturesOfALaterGeneration) {
    const struct {
        const char16_t* generation;
        int installed; // the installed product's generation
        int updateMode;
        const char16_t* listed; // "UPDATE_INSTALLED_FEATURES" before
        const char16_t* expected;
    } cases[] = {
        {u"25", 2499, 2, u"", u"$F1$"},   {u"25", 2500, 2, u"", u""},    {u"1", 99, 2, u"", u"$F1$"},
        {u"99", 9899, 2, u"", u"$F1$"},   {u"100", 99, 2, u"", u"$F1$"}, {u"100", 100, 2, u"", u""},
        {u"2600", 2599, 2, u"", u"$F1$"}, {u"0", -1, 2, u"", u"$F1$"},   {u"two", 0, 2, u"", u""},
        {u"9999999999", 0, 2, u"", u""},  {u"", -5, 2, u"", u""},        {u"26", 2500, 2, u"$f1$", u"$f1$"},
        {u"26", 2500, 1, u"", u""},
    };
    for (const auto& c : cases) {
        m_Data.m_Features.resize(1);
        m_Data.m_Features[0].productgeneratoin = c.generation;
        m_Data.m_UpdateMode = c.updateMode;
        m_Data.SetProperty(u"UPDATE_INSTALLED_FEATURES", c.listed, 1);
        JxUpdateModeOutput output;
        output.installedMajorMinor = c.installed;
        m_Data.ScheduleFeatureUpdateActions(output);
        EXPECT_EQ(m_Data.GetPropertyValue(u"FeatureActionInstall"), c.expected)
            << jxtext::N(c.generation) << " over " << c.installed << " in mode " << c.updateMode;
    }
}

// Files copied by date are compared by checksum instead; files copied by version only where a
// downgrade is authorized.
TEST_F(UpdateModeDecision, CopyByDateAndAnAuthorizedDowngradeCompareChecksums) {
    for (const bool downgrade : {false, true}) {
        m_Data.m_Files[0].copymode = u"ByDate";
        m_Data.m_Files[1].copymode = u"byversion";
        JxUpdateModeOutput output;
        output.downgradeAuthorized = downgrade;
        m_Data.SetCopyModeToChecksumComparation(output);
        EXPECT_EQ(m_Data.m_Files[0].copymode, u"bycrc") << downgrade;
        EXPECT_EQ(m_Data.m_Files[1].copymode, downgrade ? u"bycrc" : u"byversion") << downgrade;
    }
}

// The rules' answer for the installed product "Old Name" of type "Basic".
JxUpdateModeOutput InstalledOld(int mode) {
    JxUpdateModeOutput output;
    output.mode = mode;
    output.displayName = u"Old Name";
    output.productCode = kOld;
    output.installedProductType = u"Basic";
    return output;
}

// The name an upgrade shows: the installed product's own name; a customized product installed in
// DLL mode keeps the name its Uninstall entry shows; outside DLL mode a setup of a higher product
// level says that it upgrades.
TEST_F(UpdateModeDecision, AnUpgradeShowsTheInstalledNameOrTheCustomizedOne) {
    struct Row {
        const char* name;
        const char16_t* dllMode;
        bool customized;
        const char16_t* shownName; // DisplayName of the Uninstall entry, nullptr: none
        int setupLevel;
        const char16_t* expectedName;
        const char16_t* expectedProductName;
        const char16_t* upgradeDetected;
    } rows[] = {
        {"higher level", u"", false, u"Shown", 30, u"Old Name", u"This Product", u"true"},
        {"same level", u"", false, u"Shown", 10, u"Old Name", u"This Product", u""},
        {"lower level", u"false", false, u"Shown", 5, u"Old Name", u"This Product", u""},
        {"customized, not DLL mode", u"", true, u"Shown", 30, u"Old Name", u"This Product", u"true"},
        {"DLL mode, customized", u"TRUE", true, u"Shown", 30, u"Shown", u"Shown", u""},
        {"DLL mode, customized, no shown name", u"true", true, nullptr, 30, u"Old Name", u"Old Name", u""},
        {"DLL mode, not customized", u"true", false, u"Shown", 30, u"Old Name", u"This Product", u""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        jxtest::TempMachineRoot root;
        JxData data;
        PrepareData(data, u"26.0.0.0");
        data.SetInstallMode(u"Install");
        data.SetProperty(u"_IsDLLMode", row.dllMode, 1);
        if (row.shownName)
            CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, UninstallKeyOf(kOld).c_str(), u"DisplayName",
                                      row.shownName, CRegStringType::Sz, 0);
        if (row.customized)
            MakeHostFile(kProgramData + u"\\Tolvane\\Setups\\" + kOld + u"\\$CUSTOMIZE\\customize.xml");
        JxUpdateModeOutput output = InstalledOld(UPDATEMODE_UPGRADE);
        output.installedProductLevel = 10;
        output.setupProductLevel = row.setupLevel;
        data.SaveUpdateModeOutputData(output);
        EXPECT_EQ(data.GetPropertyValue(u"_UPDisplayName"), row.expectedName);
        EXPECT_EQ(data.GetPropertyValue(u"_ATPRODUCTNAME"), row.expectedName);
        EXPECT_EQ(data.GetPropertyValue(u"PRODUCTNAME"), row.expectedProductName);
        EXPECT_EQ(data.GetPropertyValue(u"_ProductUpgradeDetected"), row.upgradeDetected);
        EXPECT_EQ(data.GetInstallMode(), u"Maintenance");
        EXPECT_EQ(data.GetPropertyValue(u"PRODUCTTYPE"), u"Basic");
    }
}

// Where the installed product lies is told to the run unless it is to be removed; the install mode
// and the shown name follow the mode.
TEST_F(UpdateModeDecision, EachModeTellsTheRunWhatItKnowsOfTheInstalledProduct) {
    struct Row {
        const char* name;
        int mode;
        const char16_t* keyword;
        bool told; // INSTALLDIR, _UPInstallDir and _MaintenanceDir are set
        const char16_t* installMode;
        const char16_t* shownName;
    } rows[] = {
        {"no update", UPDATEMODE_NOUPDATE, u"NOUPDATE", true, u"Install", u""},
        {"update", UPDATEMODE_UPDATE, u"UPDATE", true, u"Maintenance", u"This Product"},
        {"upgrade", UPDATEMODE_UPGRADE, u"UPGRADE", true, u"Maintenance", u"Old Name"},
        {"exit setup", UPDATEMODE_EXITSETUP, u"EXITSETUP", false, u"Install", u""},
        {"reload config", UPDATEMODE_RELOADCONFIG, u"RELOADCONFIG", true, u"Install", u""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        jxtest::TempMachineRoot root;
        JxData data;
        PrepareData(data, u"25.1.0.11");
        data.SetInstallMode(u"Install");
        JxUpdateModeOutput output = InstalledOld(row.mode);
        output.installLocation = u"C:\\Program Files\\Old";
        output.maintenanceDir = u"C:\\ProgramData\\Tolvane\\Setups\\Old";
        data.SaveUpdateModeOutputData(output);
        EXPECT_EQ(data.m_UpdateMode, row.mode);
        EXPECT_EQ(data.GetPropertyValue(u"_UPUpdateMode"), row.keyword);
        EXPECT_EQ(data.GetPropertyValue(u"_InstalledProductCode"), kOld);
        EXPECT_EQ(data.GetPropertyValue(u"INSTALLDIR"), row.told ? output.installLocation : u"");
        EXPECT_EQ(data.GetPropertyValue(u"_UPInstallDir"), row.told ? output.installLocation : u"");
        EXPECT_EQ(data.GetPropertyValue(u"_MaintenanceDir"), row.told ? output.maintenanceDir : u"");
        EXPECT_EQ(data.GetInstallMode(), row.installMode);
        EXPECT_EQ(data.GetPropertyValue(u"_UPDisplayName"), row.shownName);
    }
    // An empty location or folder leaves what the run already has.
    jxtest::TempMachineRoot root;
    JxData data;
    PrepareData(data, u"25.1.0.11");
    data.SetProperty(u"INSTALLDIR", u"C:\\Chosen", 1);
    data.SetProperty(u"_MaintenanceDir", u"C:\\Kept", 1);
    JxUpdateModeOutput output;
    output.mode = UPDATEMODE_UPDATE;
    data.SaveUpdateModeOutputData(output);
    EXPECT_EQ(data.GetPropertyValue(u"INSTALLDIR"), u"C:\\Chosen");
    EXPECT_EQ(data.GetPropertyValue(u"_MaintenanceDir"), u"C:\\Kept");
}

// An older build of the same version line ends the decision with its own END entry, and the cross
// upgrade still looks at its mode first.
TEST(UpdateModeRules, AnOlderBuildEndsTheDecisionWithItsOwnEntry) {
    jxtest::TempMachineRoot root;
    for (const int setupLevel : {10, 20}) {
        JxData data;
        PrepareData(data, u"25.1.0.9", 10, setupLevel);
        InstallEntry(kOld, u"25.1.0.10");
        MakeHostFile(u"C:\\Program Files\\Old\\old.exe");
        jxtest::CLogCapture log(true);
        EXPECT_EQ(Decide(data).mode, setupLevel == 10 ? 4 : 3);
        const std::string context = "JxSetup::Data::JxUpdateMode::evaluateUpdateMode";
        EXPECT_EQ(log.Count("END", context + "|"), 1u) << log.Dump();
        EXPECT_TRUE(log.Has(
            "END", context + "|Setup version is to old. Setup must be reloaded using temporary stored "
                             "setup."));
        EXPECT_EQ(log.Has("MP_INFO", context + "|Evaluating cross upgrade mode..."), setupLevel == 20);
    }
}

// A search that finds no installed product ends with its own entry only for a plain first
// installation; another install mode, or a run that collects files or runs in the system context,
// ends it as every step does.
TEST(UpdateModeRules, OnlyAPlainFirstInstallationEndsAFruitlessSearchWithItsOwnEntry) {
    jxtest::TempMachineRoot root;
    const struct {
        const char16_t* installMode;
        const char16_t* flag; // a property set to "true", or nullptr
        bool ownEntry;
    } rows[] = {
        {u"install", nullptr, true},
        {u"Maintenance", nullptr, false},
        {u"Install", u"CollectFilesForUpdate", false},
        {u"Install", u"_IsSystemContext", false},
    };
    const std::string context = "JxSetup::Data::JxUpdateMode::getInstalledProduct|";
    for (const auto& row : rows) {
        SCOPED_TRACE(jxtext::N(row.installMode) + (row.flag ? " " + jxtext::N(row.flag) : ""));
        JxData data;
        PrepareData(data, u"25.1.0.10", 10, 10);
        data.SetProperty(u"InstallMode", row.installMode, 1);
        if (row.flag)
            data.SetProperty(row.flag, u"true", 1);
        jxtest::CLogCapture log(true);
        EXPECT_EQ(Decide(data).mode, 0);
        EXPECT_EQ(log.Has("END", context + "InstallMode is set to Install. Set UpdateMode to NOUPDATE"),
                  row.ownEntry)
            << log.Dump();
        EXPECT_EQ(log.Has("END", context + "true"), !row.ownEntry) << log.Dump();
    }
}

TEST(UpdateModeRules, WithoutADataObjectEveryStepFails) {
    jxtest::TempMachineRoot root;
    jxtest::CLogCapture log(true);
    JxUpdateMode rules(JxUpdateModeInput{}, nullptr);
    EXPECT_EQ(rules.GetUpdateMode().mode, 0);
    EXPECT_FALSE(rules.evaluateUpdateMode());
    EXPECT_FALSE(rules.evaluateProductVersions());
    EXPECT_EQ(log.Dump(),
              "ERROR|JxSetup::Data::JxUpdateMode::GetUpdateMode|Invalid data object.\n"
              "ERROR|JxSetup::Data::JxUpdateMode::evaluateUpdateMode|Invalid data object.\n"
              "ERROR|JxSetup::Data::JxUpdateMode::evaluateProductVersions|Invalid data object.\n");
}

// Nothing installed is no failure of the decision: the run installs afresh, with no update mode.
TEST(UpdateModeRules, WithNothingInstalledTheDecisionSucceedsWithoutAnUpdate) {
    jxtest::TempMachineRoot root;
    JxData data;
    PrepareData(data, u"25.1.0.10");
    JxUpdateModeInput input;
    data.CollectUpdateModeInputData(input);
    JxUpdateMode rules(input, &data);
    EXPECT_EQ(rules.GetUpdateMode().mode, 0);
    EXPECT_TRUE(rules.evaluateUpdateMode());
    EXPECT_EQ(rules.GetInstalledProductInfo().mode, UPDATEMODE_NOUPDATE);
}

TEST(UpdateModeLookups, ProductTypeAndLevel) {
    jxtest::TempMachineRoot root;
    JxData data;
    PrepareData(data, u"25.1.0.0", 10, 30);
    EXPECT_EQ(data.GetCurrentProductType(), u"Premium");
    EXPECT_EQ(data.GetPropertyValue(u"PRODUCTTYPE"), u"Premium");
    EXPECT_EQ(data.GetProductLevel(u"Premium"), 30);
    EXPECT_EQ(data.GetProductLevel(u"premium"), -1); // exact names only
    data.SetAppDir(u"C:\\Setup Folder\\setup.exe");
    EXPECT_EQ(data.CopyModuleDirectory(), u"C:\\Setup Folder\\");
    data.SetAppDirEx(u"C:\\Other");
    EXPECT_EQ(data.CopyModuleDirectory(), u"C:\\Other");
}

// Each step called on its own refuses to run without a data object and says so.
TEST(UpdateModeRules, EveryStepAloneFailsWithoutADataObject) {
    jxtest::TempMachineRoot root;
    JxUpdateMode rules(JxUpdateModeInput{}, nullptr);
    JxUpdateModeOutput out;
    std::u16string typeName;
    int32_t level = 0;
    const std::pair<const char*, std::function<bool()>> steps[] = {
        {"getInstalledProduct", [&] { return rules.getInstalledProduct(); }},
        {"getInstalledProductByService", [&] { return rules.getInstalledProductByService(); }},
        {"getInstallDir", [&] { return rules.getInstallDir(); }},
        {"getInstalledProductVersion", [&] { return rules.getInstalledProductVersion(); }},
        {"evaluateProductTypes", [&] { return rules.evaluateProductTypes(); }},
        {"getProductType", [&] { return rules.getProductType(u"{X}", typeName, level); }},
        {"evaluateDowngradeMode", [&] { return rules.evaluateDowngradeMode(); }},
        {"evaluateMiniSetupRestrictions", [&] { return rules.evaluateMiniSetupRestrictions(); }},
        {"getMaintenanceDir", [&] { return rules.getMaintenanceDir(); }},
        {"getOutputData", [&] { return rules.getOutputData(out); }},
        {"fixInstalledProductInformation", [&] { return rules.fixInstalledProductInformation(); }},
    };
    for (const auto& [name, step] : steps) {
        jxtest::CLogCapture log(true);
        EXPECT_FALSE(step()) << name;
        EXPECT_EQ(log.Dump(),
                  std::string("ERROR|JxSetup::Data::JxUpdateMode::") + name + "|Invalid data object.\n");
    }
}

} // namespace
