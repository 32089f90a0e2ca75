// Preparing the run: the hand-over to a stored setup, the legacy components, the activation states
// carried into an update, and the steps after the sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "jxbase/reg.h"
#include "jxengine/JxSetupEngineControl.h"
#include "jxengine/JxUpdateMode.h"
#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"
#include "jxtest/run_program.h"

using namespace JxSetup::Data;

namespace {

class TestEngine : public JxSetupEngineControl {
public:
    using JxSetupEngineControl::_prepare_LogInstallMode;
    using JxSetupEngineControl::_prepare_ProductInformation;
    using JxSetupEngineControl::_prepare_UninstallServerComponent;
    using JxSetupEngineControl::_run_ElevatedProcess;
    using JxSetupEngineControl::_run_HandOverToSetup;
    using JxSetupEngineControl::_set_RestartStoredSetup;
    using JxSetupEngineControl::_set_UpgradeMode;
    using JxSetupEngineControl::m_bHandedOver;
    using JxSetupEngineControl::m_bStartAtExecution;
    using JxSetupEngineControl::m_bUnprotectProduct;
    using JxSetupEngineControl::m_pData;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void AddActivatableFeature(JxData& data, const std::u16string& name) {
    JxFeature feature;
    feature.name = name;
    feature.m_Activatable = true;
    data.m_Features.push_back(feature);
}

// The uninstall entry of an installed product: its uninstaller, its folder and, when given, its version.
void PutUninstallEntry(const std::u16string& product, const std::u16string& command,
                       const std::u16string& location, const std::u16string& version = u"") {
    const std::u16string key = UninstallKeyOf(product);
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, key.c_str(), u"UninstallString", command.c_str(),
                              CRegStringType::Sz, 0);
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, key.c_str(), u"InstallLocation", location.c_str(),
                              CRegStringType::Sz, 0);
    if (!version.empty())
        CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, key.c_str(), u"DisplayVersion", version.c_str(),
                                  CRegStringType::Sz, 0);
}

// The maintenance folder of a first installation of a web setup.
std::u16string WebSetupMaintenanceFolder(JxData& data) {
    data.SetInstallMode(u"Install");
    data.SetProperty(u"_WebSetup", u"true", 1);
    data.EvaluateUpdateMode();
    std::u16string folder;
    data.GetMaintenanceDir(folder);
    return folder;
}

TEST(PrepareSystem, ReloadConfigHandsTheRunOverToTheStoredSetup) {
    jxtest::TempMachineRoot root;
    TestEngine engine;
    JxData& data = *engine.m_pData;
    const std::u16string folder = u"C:\\Program Files\\Stored Setup";
    data.SetProperty(u"_MaintenanceDir", folder, 1);
    data.m_UpdateMode = 4;

    // No stored setup: the run goes on without an update, and a web setup offers uninstallation.
    {
        jxtest::CLogCapture log;
        data.SetProperty(u"_WebSetup", u"True", 1);
        EXPECT_TRUE(engine._set_RestartStoredSetup());
        EXPECT_EQ(data.m_UpdateMode, 0);
        EXPECT_EQ(data.ExpandProperties(u"[_UPUpdateMode]"), u"NOUPDATE");
        EXPECT_EQ(data.GetInstallMode(), u"Uninstall");
        EXPECT_EQ(data.ExpandProperties(u"[_DoNotShowChange]"), u"true");
        EXPECT_TRUE(log.Has("WARNING", "Temporary stored setup not found in"));
    }

    // A stored setup takes over: started with its path quoted, and this run finishes nothing.
    const std::string host = jxplat::WindowsToHostPath(folder);
    std::filesystem::create_directories(host);
    const std::string marker = root.Path() + "/relaunched.txt";
    std::ofstream(host + "/setup.exe") << "#!/bin/sh\necho \"$JX_COMMAND_LINE\" > '" << marker << "'\n";
    data.SetInstallMode(u"Install");
    data.m_UpdateMode = 4;
    EXPECT_FALSE(engine._set_RestartStoredSetup());
    EXPECT_TRUE(data.m_SequenceData.m_bSkipFinish);
    EXPECT_TRUE(engine.m_bHandedOver);
    EXPECT_TRUE(data.m_SkipRebootQuery);
    EXPECT_EQ(data.ExpandProperties(u"[_AllowSecondInstance]"), u"true");
    bool started = false;
    for (const auto& entry : std::filesystem::directory_iterator(root.Path() + "/processes/table"))
        started =
            started ||
            ReadAll(entry.path().string()).find("\\\"C:\\\\Program Files\\\\Stored Setup\\\\setup.exe\\\"") !=
                std::string::npos;
    EXPECT_TRUE(started) << "the stored setup was not started with its quoted path";
}

// The stored setup itself (this program, started from the maintenance folder, whatever the spelling
// or link that leads there) goes on with this run instead of starting itself again, and gives up
// nothing: no missing-setup warning, no switch of a web setup to uninstallation. A folder that
// carries the stored setup's name is no stored setup: the run goes on and says that it is missing.
TEST(PrepareSystem, TheStoredSetupItselfGoesOnWithoutHandingOver) {
    for (const bool itself : {true, false}) {
        SCOPED_TRACE(itself ? "the stored setup itself" : "a folder of the stored setup's name");
        jxtest::TempMachineRoot root;
        TestEngine engine;
        JxData& data = *engine.m_pData;
        const std::u16string folder = WebSetupMaintenanceFolder(data);
        ASSERT_FALSE(folder.empty());
        std::filesystem::path host = jxplat::WindowsToHostPath(folder);
        if (itself) {
            // The maintenance folder leads to the folder of the running program.
            if (!host.has_filename())
                host = host.parent_path();
            std::filesystem::create_directories(host.parent_path());
            std::filesystem::create_directory_symlink(
                std::filesystem::read_symlink("/proc/self/exe").parent_path(), host);
        } else {
            std::filesystem::create_directories(host / "setup.exe");
        }
        data.m_UpdateMode = 4;
        jxtest::CLogCapture log;
        EXPECT_TRUE(engine._set_RestartStoredSetup());
        EXPECT_EQ(data.ExpandProperties(u"[_UPUpdateMode]"), u"NOUPDATE");
        EXPECT_EQ(data.GetInstallMode(), itself ? u"Install" : u"Uninstall");
        EXPECT_FALSE(engine.m_bHandedOver);
        EXPECT_EQ(log.Has("WARNING", "Temporary stored setup not found"), !itself) << log.Dump();
    }
}

// Only a run in RELOADCONFIG hands over to the stored setup or gives it up: a first installation of a
// web setup, with a setup program in the maintenance folder, stays an installation of its own.
TEST(PrepareSystem, AFirstInstallationNeitherHandsOverNorGivesUpTheStoredSetup) {
    jxtest::TempMachineRoot root;
    TestEngine engine;
    JxData& data = *engine.m_pData;
    const std::u16string folder = WebSetupMaintenanceFolder(data);
    ASSERT_FALSE(folder.empty());
    const std::string host = jxplat::WindowsToHostPath(folder);
    std::filesystem::create_directories(host);
    std::ofstream(host + "/setup.exe") << "#!/bin/sh\nexit 0\n";
    jxtest::CLogCapture log;
    EXPECT_TRUE(engine._set_UpgradeMode());
    EXPECT_EQ(data.m_UpdateMode, 0);
    EXPECT_EQ(data.GetInstallMode(), u"Install");
    EXPECT_FALSE(engine.m_bHandedOver);
    EXPECT_FALSE(log.Has("WARNING", "Temporary stored setup not found")) << log.Dump();
}

// A program that is not there is not started: the run is not handed over and goes on itself.
TEST(PrepareSystem, AProgramToHandOverToRunsOnlyWhenItIsThere) {
    jxtest::TempMachineRoot root;
    const std::u16string folder = u"C:\\Hand Over";
    std::filesystem::create_directories(jxplat::WindowsToHostPath(folder));
    std::ofstream(jxplat::WindowsToHostPath(folder + u"\\present.exe")) << "#!/bin/sh\nexit 0\n";
    for (const bool present : {false, true}) {
        SCOPED_TRACE(present ? "present" : "missing");
        TestEngine engine;
        const std::u16string program = folder + (present ? u"\\present.exe" : u"\\missing.exe");
        EXPECT_EQ(engine._run_ElevatedProcess(program, u"", false, true), present);
        EXPECT_EQ(engine.m_bHandedOver, present);
        EXPECT_EQ(engine.m_pData->m_SequenceData.m_bSkipFinish, present);
    }
}

// The run handed over starts the program quoted, then its arguments after one space (an earlier
// owner switch left out), then the switches that let it run beside this one and name it the owner of
// the stored settings.
TEST(PrepareSystem, TheRunHandedOverGetsItsArgumentsAfterOneSpace) {
    const struct {
        const char16_t* arguments;
        const char* expected; // before the switches this run adds
    } rows[] = {
        {u"", "\"C:\\Hand Over\\setup.exe\""},
        {u"/s /l=1031", "\"C:\\Hand Over\\setup.exe\" /s /l=1031"},
        {u" /s", "\"C:\\Hand Over\\setup.exe\" /s"},
        {u"/s /_TmpSettingsOwner=\"{OLD}\"", "\"C:\\Hand Over\\setup.exe\" /s"},
        {u"/_TmpSettingsOwner=\"{OLD}\" /s", "\"C:\\Hand Over\\setup.exe\" /s"},
        {u"/_TmpSettingsOwner=\"{OLD}\"", "\"C:\\Hand Over\\setup.exe\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(jxtext::N(row.arguments));
        jxtest::TempMachineRoot root;
        const std::string host = jxplat::WindowsToHostPath(u"C:\\Hand Over");
        std::filesystem::create_directories(host);
        const std::string marker = root.Path() + "/command-line.txt";
        std::ofstream(host + "/setup.exe")
            << "#!/bin/sh\nprintf '%s' \"$JX_COMMAND_LINE\" > '" << marker << "'\n";
        TestEngine engine;
        engine._run_HandOverToSetup(u"C:\\Hand Over\\setup.exe", row.arguments);
        const std::string commandLine = ReadAll(marker);
        const std::string expected =
            std::string(row.expected) + " /_AllowSecondInstance=\"true\" /_TmpSettingsOwner=\"";
        EXPECT_EQ(commandLine.substr(0, expected.size()), expected);
        EXPECT_EQ(commandLine.find("{OLD}"), std::string::npos);
    }
}

// Only an install that runs its start sequence fetches the uninstall component, and a mini setup
// then makes the network compulsory for the fetch.
TEST(PrepareSystem, OnlyAnInstallWithItsStartSequencePreparesTheUninstallComponent) {
    const struct {
        const char* name;
        const char16_t* mode;
        bool skipInitSequence;
        const char16_t* policy;
    } rows[] = {
        {"install", u"Install", false, u"Compulsory"},
        {"install without its start sequence", u"Install", true, u""},
        {"maintenance", u"Maintenance", false, u""},
        {"uninstall", u"Uninstall", false, u""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        jxtest::TempMachineRoot root;
        TestEngine engine;
        JxData& data = *engine.m_pData;
        data.SetInstallMode(row.mode);
        data.SetProperty(u"_MiniSetup", u"true", 1);
        if (row.skipInitSequence)
            data.SetProperty(u"_SkipInitSequence", u"true", 1);
        EXPECT_TRUE(engine._prepare_UninstallServerComponent());
        EXPECT_EQ(data.ExpandProperties(u"[_NetworkPolicy]"), row.policy);
    }
}

struct ActivationRow {
    const char* name;
    const char16_t* installMode;
    int updateMode;
    std::vector<std::pair<std::u16string, bool>> stored; // feature, active
    bool legacyFirewall = false;
    const char16_t* expectedEnable; // nullptr: "_EnableFeatures" untouched
    bool allActivated = false;
};

class ActivationForUpdate : public ::testing::TestWithParam<ActivationRow> {};

TEST_P(ActivationForUpdate, CarriesTheInstalledStates) {
    jxtest::TempMachineRoot root;
    const ActivationRow& row = GetParam();
    TestEngine engine;
    JxData& data = *engine.m_pData;
    data.m_ProductInfo.productid = u"{11111111-2222-3333-4444-555555555555}";
    AddActivatableFeature(data, u"B_Client_Firewall");
    AddActivatableFeature(data, u"Scanner");
    data.SetInstallMode(row.installMode);
    data.m_UpdateMode = row.updateMode;
    data.SetProperty(u"_EnableFeatures", u"untouched", 1);
    for (const auto& [feature, active] : row.stored)
        data.SetFeatureActivationState(feature, active);
    if (row.legacyFirewall) {
        // A registered service of the older generation stands for the firewall feature.
        CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\JxFwSvc",
                                  u"ImagePath", u"C:\\fw.exe", CRegStringType::Sz, 0);
        CReg::PutIntToRegistry(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\JxFwSvc", u"Type",
                               16, 0);
        std::ofstream(jxplat::WindowsToHostPath(u"C:\\fw.exe")) << "x";
    }
    EXPECT_TRUE(engine.Set_FeatureActivationStatesForUpdate());
    if (row.expectedEnable)
        EXPECT_EQ(data.ExpandProperties(u"[_EnableFeatures]"), row.expectedEnable);
    else
        EXPECT_EQ(data.ExpandProperties(u"[_EnableFeatures]"), u"untouched");
    EXPECT_EQ(data.m_AllFeaturesActivated, row.allActivated);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ActivationForUpdate,
    ::testing::Values(ActivationRow{.name = "UninstallSkips",
                                    .installMode = u"Uninstall",
                                    .updateMode = 1,
                                    .expectedEnable = nullptr},
                      ActivationRow{.name = "NoUpdateMode",
                                    .installMode = u"Maintenance",
                                    .updateMode = 0,
                                    .expectedEnable = nullptr},
                      ActivationRow{.name = "StoredStates",
                                    .installMode = u"Maintenance",
                                    .updateMode = 1,
                                    .stored = {{u"Scanner", true}, {u"B_Client_Firewall", false}},
                                    .expectedEnable = u"$$Scanner$$"},
                      // Nothing stored and nothing of the older generation: every feature counts
                      // as activated, none is deactivated.
                      ActivationRow{.name = "NothingStoredNoLegacy",
                                    .installMode = u"Maintenance",
                                    .updateMode = 2,
                                    .expectedEnable = u"",
                                    .allActivated = true},
                      ActivationRow{.name = "LegacyServiceFound",
                                    .installMode = u"Maintenance",
                                    .updateMode = 2,
                                    .legacyFirewall = true,
                                    .expectedEnable = u"$$B_Client_Firewall$$"}),
    [](const ::testing::TestParamInfo<ActivationRow>& info) { return std::string(info.param.name); });

// A run that skips the start-up sequence starts at the execution as one asked to do so; the
// protection switch follows its own property only.
TEST(PrepareSystem, SkippingTheStartSequenceStartsAtTheExecution) {
    struct Row {
        const char16_t* startAtExecution;
        const char16_t* skipInit;
        const char16_t* unprotect;
        bool startsAtExecution;
        bool unprotects;
    };
    const Row rows[] = {
        {u"", u"", u"", false, false},           {u"true", u"", u"", true, false},
        {u"", u"true", u"", true, false},        {u"false", u"TRUE", u"", true, false},
        {u"true", u"true", u"true", true, true}, {u"", u"false", u"True", false, true},
    };
    for (const Row& row : rows) {
        jxtest::TempMachineRoot root;
        TestEngine engine;
        JxData& data = *engine.m_pData;
        data.SetProperty(u"_StartAtExecution", row.startAtExecution, 1);
        data.SetProperty(u"_SkipInitSequence", row.skipInit, 1);
        data.SetProperty(u"UnprotectProduct", row.unprotect, 1);
        EXPECT_TRUE(engine._prepare_ProductInformation());
        const std::string what =
            jxtext::N(std::u16string(row.startAtExecution) + u"/" + row.skipInit + u"/" + row.unprotect);
        EXPECT_EQ(engine.m_bStartAtExecution, row.startsAtExecution) << what;
        EXPECT_EQ(engine.m_bUnprotectProduct, row.unprotects) << what;
    }
}

TEST(PrepareSystem, LegacyServicesCountOnlyWhenRegisteredAndNotFlaggedForDeletion) {
    jxtest::TempMachineRoot root;
    const std::u16string key = u"SYSTEM\\CurrentControlSet\\Services\\jxdcd";
    EXPECT_FALSE(IsSelfRegServiceInstalled(u"jxdcd"));
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, key.c_str(), u"ImagePath", u"C:\\dcd.exe",
                              CRegStringType::Sz, 0);
    CReg::PutIntToRegistry(HKEY_LOCAL_MACHINE, key.c_str(), u"Type", 16, 0);
    EXPECT_FALSE(IsSelfRegServiceInstalled(u"jxdcd")); // its program is missing
    std::ofstream(jxplat::WindowsToHostPath(u"C:\\dcd.exe")) << "x";
    EXPECT_TRUE(IsSelfRegServiceInstalled(u"jxdcd"));
    CReg::PutIntToRegistry(HKEY_LOCAL_MACHINE, key.c_str(), u"DeleteFlag", 1, 0);
    EXPECT_FALSE(IsSelfRegServiceInstalled(u"jxdcd"));
    EXPECT_FALSE(IsClassesRootKeyPresent(u"JxASpam.AntiSpam"));
    CReg::PutStringToRegistry(HKEY_CLASSES_ROOT, u"JxASpam.AntiSpam", u"", u"x", CRegStringType::Sz, 0);
    EXPECT_TRUE(IsClassesRootKeyPresent(u"JxASpam.AntiSpam"));
}

TEST(PrepareSystem, ActivationIsStoredOnlyAfterAStartedSequenceOutsideUninstall) {
    jxtest::TempMachineRoot root;
    TestEngine engine;
    JxData& data = *engine.m_pData;
    data.m_ProductInfo.productid = u"{11111111-2222-3333-4444-555555555555}";
    AddActivatableFeature(data, u"Scanner");
    data.SetProperty(u"_EnableFeatures", u"$Scanner$", 1);
    const WCHAR* key = u"JxSetup\\{11111111-2222-3333-4444-555555555555}\\ActivatedFeatures";

    engine.SetActivationStateOfAllFeatures(); // the sequence never started
    EXPECT_FALSE(CReg::ValueExists(HKEY_CLASSES_ROOT, key, u"Scanner", 0));
    data.m_SequenceData.m_bSequenceStarted = true;
    data.SetInstallMode(u"Uninstall");
    engine.SetActivationStateOfAllFeatures();
    EXPECT_FALSE(CReg::ValueExists(HKEY_CLASSES_ROOT, key, u"Scanner", 0));
    data.SetInstallMode(u"Install");
    engine.SetActivationStateOfAllFeatures();
    EXPECT_EQ(CReg::GetIntFromRegistry(HKEY_CLASSES_ROOT, key, u"Scanner", 7, 0), 1u);
}

// A run that was itself handed a settings owner passes its arguments on without it: the setup it
// hands over to gets its own owner only, wherever the old one stood and however it was spelt.
TEST(PrepareSystem, AHandOverPassesTheArgumentsWithTheChildsOwnSettingsOwnerOnly) {
    jxtest::TempMachineRoot root;
    const std::u16string folder = u"C:\\Hand Over";
    std::filesystem::create_directories(jxplat::WindowsToHostPath(folder));
    const std::string marker = root.Path() + "/commandline.txt";
    std::ofstream(jxplat::WindowsToHostPath(folder + u"\\setup.exe"))
        << "#!/bin/sh\necho \"$JX_COMMAND_LINE\" > '" << marker << "'\n";
    for (const char16_t* arguments : {u"/A=1 /_TmpSettingsOwner={OLD} /_tmpsettingsowner=OLD2 /B=2",
                                      u"/A=1 /B=2  /_TMPSETTINGSOWNER=OLD"}) {
        SCOPED_TRACE(jxtext::N(arguments));
        TestEngine engine;
        engine._run_HandOverToSetup(folder + u"\\setup.exe", arguments);
        const std::string line = ReadAll(marker);
        EXPECT_NE(line.find("/A=1 "), std::string::npos) << line;
        EXPECT_NE(line.find("/B=2 "), std::string::npos) << line;
        EXPECT_EQ(line.find("OLD"), std::string::npos) << line;
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        const size_t owner = lower.find("/_tmpsettingsowner=\"{");
        ASSERT_NE(owner, std::string::npos) << line;
        EXPECT_EQ(lower.find("_tmpsettingsowner"), owner + 1) << line;
        EXPECT_EQ(lower.rfind("_tmpsettingsowner"), owner + 1) << line;
    }
}

// The install conditions are checked before an installation or a maintenance run, never before an
// uninstallation; a maintenance run of the library front end stops on the first failed one. The
// preparation of a run that goes on ends by naming its mode for the log.
TEST(PrepareSystem, InstallConditionsAreCheckedExceptForAnUninstallation) {
    const struct {
        const char* name;
        const char16_t* mode;
        bool dllMode;
        bool checked;
        bool goesOn;
    } rows[] = {
        {"install", u"Install", false, true, true},
        {"maintenance", u"Maintenance", false, true, true},
        {"maintenance of the library front end", u"Maintenance", true, true, false},
        {"uninstall", u"Uninstall", true, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        jxtest::TempMachineRoot root;
        TestEngine engine;
        JxData& data = *engine.m_pData;
        JxCondition never;
        never.condition = u"[Met] == 1"; // Met is not set
        never.text = u"Never met";
        never.showonupdate = true;
        data.m_InstallConditions.push_back(never);
        data.SetInstallMode(row.mode);
        // A run started at its execution keeps its install mode.
        data.SetProperty(u"_StartAtExecution", u"true", 1);
        if (row.dllMode)
            data.SetProperty(u"_IsDLLMode", u"true", 1);
        EXPECT_EQ(engine.Prepare_SystemEnvironment(), row.goesOn);
        EXPECT_EQ(data.m_SequenceData.m_bFailure, row.checked);
        EXPECT_EQ(data.ExpandProperties(u"[_InstallConditionFailure]") == u"Never met", row.checked);
        EXPECT_EQ(data.ExpandProperties(u"[_LogInstallMode]"), row.goesOn ? row.mode : u"");
    }
}

// The settings stored for the setup a run hands over to are removed when that setup never read them,
// so that no later run takes them for its own; settings the other setup stored for itself stay.
TEST(PrepareSystem, SettingsTheHandedOverSetupNeverReadAreRemoved) {
    const std::u16string product = u"{E49A0002-0000-4000-8000-000000000002}";
    const std::u16string key = u"JxSetup\\" + product + u"\\TmpSettings";
    const std::string setter = jxtest::BuildDir() + "/tools/jxmachine";
    ASSERT_TRUE(std::filesystem::exists(setter)) << setter;
    for (const bool storesItsOwn : {false, true}) {
        SCOPED_TRACE(storesItsOwn ? "stores its own" : "reads nothing");
        jxtest::TempMachineRoot root;
        const std::u16string folder = u"C:\\Hand Over";
        std::filesystem::create_directories(jxplat::WindowsToHostPath(folder));
        std::ofstream script(jxplat::WindowsToHostPath(folder + u"\\setup.exe"));
        script << "#!/bin/sh\n";
        if (storesItsOwn)
            script << "'" << setter << "' --root '" << root.Path() << "' set 'HKCR\\" << jxtext::N(key)
                   << "' _TmpSettingsOwner sz:{E49A0003-0000-4000-8000-000000000003}\n";
        script.close();
        TestEngine engine;
        engine.m_pData->m_ProductInfo.productid = product;
        engine._run_HandOverToSetup(folder + u"\\setup.exe", u"/A=1");
        EXPECT_EQ(CReg::IsValidPath(HKEY_CLASSES_ROOT, key.c_str(), 0), storesItsOwn);
    }
}

// The log names a maintenance run by its update: an update, an upgrade, or the collection of the
// files for one; every other run by its install mode.
TEST(PrepareSystem, TheLogNamesAMaintenanceRunByItsUpdate) {
    const struct {
        const char16_t* mode;
        const char16_t* update;
        bool collect;
        const char16_t* logged;
    } rows[] = {
        {u"Maintenance", u"UPDATE", false, u"UPDATE"},  {u"Maintenance", u"UPGRADE", false, u"UPGRADE"},
        {u"Maintenance", u"UPGRADE", true, u"collect"}, {u"Maintenance", u"NOUPDATE", true, u"Maintenance"},
        {u"Install", u"UPDATE", true, u"Install"},      {u"Uninstall", u"UPGRADE", false, u"Uninstall"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(jxtext::N(std::u16string(row.mode) + u"/" + row.update));
        jxtest::TempMachineRoot root;
        TestEngine engine;
        JxData& data = *engine.m_pData;
        data.SetInstallMode(row.mode);
        data.SetUpdateMode(row.update);
        if (row.collect)
            data.SetProperty(u"CollectFilesForUpdate", u"true", 1);
        EXPECT_TRUE(engine._prepare_LogInstallMode());
        EXPECT_EQ(data.ExpandProperties(u"[_LogInstallMode]"), row.logged);
    }
}

// A product installed in a newer build of this setup's version; this setup is of the product's level
// or, with a higher level, of a product it cannot replace.
void InstallNewerBuild(JxData& data, int setupLevel) {
    const std::u16string installed = u"{E49A0004-0000-4000-8000-000000000004}";
    data.m_ProductInfo.productid = u"{E49A0005-0000-4000-8000-000000000005}";
    data.m_ProductInfo.version = u"25.1.0.11";
    data.m_Requirements.m_ProductTypes = {{u"Basic", 10}, {u"Premium", setupLevel}};
    JxProductCode row;
    row.name = u"Installed";
    row.guid = installed;
    row.producttype = u"Basic";
    JxProductCode self = row;
    self.guid = data.m_ProductInfo.productid;
    self.producttype = u"Premium";
    data.m_Requirements.m_ProductCodes = {row, self};
    data.SetProperty(u"CommonAppDataFolder", u"C:\\ProgramData", 1);
    PutUninstallEntry(installed, u"C:\\P\\setup.exe", u"C:\\Program Files\\P", u"25.1.0.12");
}

// A setup of the installed product's own generation finds its stored setup to reload the
// configuration: an installation or a maintenance run hands over to it, an uninstallation goes on
// itself.
TEST(PrepareSystem, OnlyARunOutsideUninstallationHandsOverToTheStoredSetup) {
    for (const char16_t* mode : {u"Install", u"Maintenance", u"Uninstall"}) {
        SCOPED_TRACE(jxtext::N(mode));
        jxtest::TempMachineRoot root;
        TestEngine engine;
        JxData& data = *engine.m_pData;
        InstallNewerBuild(data, 10);
        data.SetInstallMode(mode);
        data.EvaluateUpdateMode();
        ASSERT_EQ(data.GetPropertyValue(u"_UPUpdateMode"), u"RELOADCONFIG");
        std::u16string folder;
        data.GetMaintenanceDir(folder);
        ASSERT_FALSE(folder.empty());
        const std::string host = jxplat::WindowsToHostPath(folder);
        std::filesystem::create_directories(host);
        std::ofstream(host + "/setup.exe") << "#!/bin/sh\nexit 0\n";
        data.SetInstallMode(mode);
        const bool uninstall = std::u16string(mode) == u"Uninstall";
        EXPECT_EQ(engine._set_UpgradeMode(), uninstall);
        EXPECT_EQ(engine.m_bHandedOver, !uninstall);
    }
}

// A standard setup's maintenance run over a customized product (or the other way round) turns into an
// installation that removes the installed product first; the library front end never does.
TEST(PrepareSystem, OnlyTheProgramRemovesAnInstalledProductOfTheOtherType) {
    const std::u16string product = u"{E49A0006-0000-4000-8000-000000000006}";
    for (const bool dllMode : {false, true}) {
        SCOPED_TRACE(dllMode ? "library front end" : "program");
        jxtest::TempMachineRoot root;
        TestEngine engine;
        JxData& data = *engine.m_pData;
        data.m_ProductInfo.productid = product;
        data.SetProperty(u"CommonAppDataFolder", u"C:\\ProgramData", 1);
        PutUninstallEntry(product, u"C:\\old\\setup.exe", u"C:\\old");
        const std::string store =
            jxplat::WindowsToHostPath(u"C:\\ProgramData\\Tolvane\\Setups\\" + product + u"\\$CUSTOMIZE");
        std::filesystem::create_directories(store);
        std::ofstream(store + "/customize.xml") << "<C/>";
        data.SetInstallMode(u"Maintenance");
        if (dllMode)
            data.SetProperty(u"_IsDLLMode", u"true", 1);
        EXPECT_TRUE(engine._set_UpgradeMode());
        EXPECT_EQ(data.GetInstallMode(), dllMode ? u"Maintenance" : u"Install");
        EXPECT_EQ(data.GetPropertyValue(u"_OldAVCMD"),
                  dllMode ? u"" : u"C:\\old\\setup.exe /_AllowSecondInstance=\"true\"");
    }
}

// An incompatible product stops only a quiet installation told to stop on one; it then fails.
TEST(PrepareSystem, OnlyAQuietInstallationToldToStopsOnAnIncompatibleProduct) {
    const struct {
        const char* name;
        const char16_t* mode;
        bool quiet;
        bool told;
        bool goesOn;
    } rows[] = {
        {"quiet installation, told", u"Install", true, true, false},
        {"quiet installation", u"Install", true, false, true},
        {"paged installation, told", u"Install", false, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        jxtest::TempMachineRoot root;
        TestEngine engine;
        JxData& data = *engine.m_pData;
        InstallNewerBuild(data, 20);
        data.SetInstallMode(row.mode);
        if (row.quiet)
            data.SetProperty(u"_QuietInstallation", u"true", 1);
        if (row.told)
            data.SetProperty(u"_AbortSilentSetupOnIncompatibleProduct", u"true", 1);
        EXPECT_EQ(engine._set_UpgradeMode(), row.goesOn);
        EXPECT_EQ(data.GetPropertyValue(u"_UPUpdateMode"), u"EXITSETUP");
        EXPECT_EQ(data.m_SequenceData.m_bFailure, !row.goesOn);
    }
}

} // namespace
