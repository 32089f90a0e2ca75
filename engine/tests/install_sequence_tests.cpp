// The install sequence driver: when the common update runs, what stops the install actions before
// they start, and the clean-up at the end of every run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "component_package.h"
#include "jxbase/reg.h"
#include "jxvfs/PackageMgr.h"
#include "jxengine/JxSetupEngineControl.h"
#include "jxmms/MmsAccessKeys.h"
#include "jxplat/text.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"

using namespace JxSetup::Data;

namespace {

class TestEngine : public JxSetupEngineControl {
public:
    using JxSetupEngineControl::_canRunCommonUpdate;
    using JxSetupEngineControl::_execute_Install_Sequence;
    using JxSetupEngineControl::_execute_Prepare_UI_Sequence;
    using JxSetupEngineControl::_executeCommonUpdate;
    using JxSetupEngineControl::_finish_CleanupSteps;
    using JxSetupEngineControl::_mountOutsourcedWPKS;
    using JxSetupEngineControl::_prepare_InstallSequence;
    using JxSetupEngineControl::m_bShowErrorBox;
    using JxSetupEngineControl::m_bUnprotectProduct;
    using JxSetupEngineControl::m_nErrorStringId;
    using JxSetupEngineControl::m_pData;
};

struct CommonUpdateRow {
    const char* name;
    bool updateOrUpgrade;
    bool miniSetup;
    bool firstInstall;
    std::vector<std::pair<std::u16string, std::u16string>> properties;
    bool expected;
    const char* line; // a line the decision writes
    bool featureActivation = false;
};

class CommonUpdateDecision : public ::testing::TestWithParam<CommonUpdateRow> {};

TEST_P(CommonUpdateDecision, FollowsModesAndProperties) {
    jxtest::TempMachineRoot root;
    const CommonUpdateRow& row = GetParam();
    TestEngine engine;
    for (const auto& [name, value] : row.properties)
        engine.m_pData->SetProperty(name, value, 1);
    if (row.featureActivation)
        engine.m_pData->SetFeatureActivationMode();
    jxtest::CLogCapture log;
    EXPECT_EQ(engine._canRunCommonUpdate(row.updateOrUpgrade, row.miniSetup, row.firstInstall), row.expected);
    if (row.line)
        EXPECT_TRUE(log.Has("LP_INFO", row.line)) << log.Dump();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CommonUpdateDecision,
    ::testing::Values(
        CommonUpdateRow{"FirstInstall", false, false, true, {}, true, "First install. Run common update."},
        CommonUpdateRow{
            "Maintenance", false, false, false, {}, false, "Don't run CommonUpdate. InstallMode:"},
        CommonUpdateRow{"Update", true, false, false, {}, true, "AND NOT MiniSetup. Run common update."},
        CommonUpdateRow{
            "MiniSetupEmptyProperty", true, true, false, {}, true, "AND RunMiniSetupCommonUpdate"},
        CommonUpdateRow{"MiniSetupAnyValue",
                        true,
                        true,
                        false,
                        {{u"_RunMiniSetupCommonUpdate", u"false"}},
                        false,
                        nullptr},
        CommonUpdateRow{"ResumedRun",
                        false,
                        false,
                        true,
                        {{u"_SeqLastState", u"InstallPrerequisite"}},
                        false,
                        "Skipping CommonUpdate. LastState: InstallPrerequisite"},
        CommonUpdateRow{
            "Skipped", true, false, false, {{u"_SkipCommonUpdate", u"TRUE"}}, false, "CommonUpdate skipped."},
        CommonUpdateRow{"DllMode",
                        true,
                        false,
                        false,
                        {{u"_IsDLLMode", u"true"}},
                        false,
                        "DLL Mode detected. Skip CommonUpdate"},
        CommonUpdateRow{"FeatureActivation",
                        false,
                        false,
                        true,
                        {},
                        false,
                        "FeatureActivationMode detected. Skip CommonUpdate",
                        true}),
    [](const ::testing::TestParamInfo<CommonUpdateRow>& info) { return std::string(info.param.name); });

// Outside a first installation only an update or an upgrade of the installed product fetches the
// common update; a skipped update then says so, every other mode never gets that far.
TEST(InstallSequence, OnlyAnUpdateOrUpgradeOfTheInstalledProductFetchesTheCommonUpdate) {
    jxtest::TempMachineRoot root;
    const std::pair<int, bool> modes[] = {{0, false}, {1, true}, {2, true}, {3, false}, {4, false}};
    for (const auto& [mode, fetches] : modes) {
        TestEngine engine;
        JxData& data = *engine.m_pData;
        data.SetInstallMode(u"Maintenance");
        data.SetProperty(u"_SkipCommonUpdate", u"true", 1);
        data.m_UpdateMode = mode;
        jxtest::CLogCapture log;
        EXPECT_TRUE(engine._executeCommonUpdate(false)) << mode;
        EXPECT_EQ(log.Has("LP_INFO", "CommonUpdate skipped."), fetches) << mode << "\n" << log.Dump();
        EXPECT_EQ(log.Has("LP_INFO", "Don't run CommonUpdate. InstallMode: Maintenance"), !fetches) << mode;
    }
}

TEST(InstallSequence, TheActionsDoNotStartAfterAnExitOrAPendingReboot) {
    jxtest::TempMachineRoot root;
    // A failure stops the run with or without a message for the user.
    for (const char16_t* message : {u"ERR_SOMETHING", u""}) {
        TestEngine engine;
        JxSequenceData& state = engine.m_pData->m_SequenceData;
        state.FailAction(u"LoadDefinition", u"The packaged file is damaged.");
        state.m_Error.m_Message = message;
        EXPECT_FALSE(engine._execute_Install_Sequence());
        EXPECT_FALSE(state.m_bSequenceStarted);
    }
    {
        TestEngine engine;
        engine.m_pData->m_SequenceData.m_bRebootRequired = true;
        EXPECT_FALSE(engine._execute_Install_Sequence());
        EXPECT_FALSE(engine.m_pData->m_SequenceData.m_bSequenceStarted);
    }
}

TEST(InstallSequence, ServicesThatCannotBeShutDownStopTheRun) {
    jxtest::TempMachineRoot root;
    TestEngine engine;
    JxData& data = *engine.m_pData;
    JxService service;
    service.name = u"JxProductSvc";
    data.m_InstallServices.push_back(service);
    // The engine's setting "CancelUpdate" makes the shutdown fail without touching a service.
    CReg::PutIntToRegistry(HKEY_LOCAL_MACHINE, u"Software\\Tolvane\\JxSetupEngine", u"CancelUpdate", 1, 0);
    engine.m_bUnprotectProduct = true;
    EXPECT_FALSE(engine._execute_Install_Sequence());
    const JxSequenceData& state = data.m_SequenceData;
    EXPECT_TRUE(state.m_bSequenceStarted);
    EXPECT_TRUE(state.m_bFailure);
    EXPECT_EQ(state.m_Error.m_Keyword, u"SERVICESHUTDOWN");
    EXPECT_EQ(state.m_Error.m_Message, u"ERR_SERVICESHUTDOWN");
    EXPECT_EQ(state.m_Error.m_nCode, -101);
    EXPECT_EQ(state.m_Error.m_nSubCode, -1003);
    EXPECT_EQ(data.ExpandProperties(u"[_uiNoEndMessage]"), u"true");
}

// A product whose services were shut down goes on to its actions unless the user cancelled meanwhile.
TEST(InstallSequence, AShutDownProductGoesOnUnlessTheUserCancelled) {
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "not cancelled");
        jxtest::TempMachineRoot root;
        TestEngine engine;
        engine.m_bUnprotectProduct = true;
        engine.m_pData->m_UserCancelled = cancelled;
        EXPECT_EQ(engine._execute_Install_Sequence(), !cancelled);
        EXPECT_NE(engine.m_pData->m_SequenceData.m_Error.m_Keyword, u"SERVICESHUTDOWN");
    }
}

TEST(InstallSequence, TheCleanUpRemovesTheRepairEntryAndLeavesTheTags) {
    jxtest::TempMachineRoot root;
    TestEngine engine;
    JxData& data = *engine.m_pData;
    const WCHAR* runOnce = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
    data.SetProperty(u"_PRODUCTID", u"{ABC}", 1);
    data.SetProperty(u"PRODUCTNAME", u"Tolvane Client", 1);
    data.SetProperty(u"_SetFinishTag", u"done-1", 1);
    data.SetProperty(u"_IsDLLMode", u"true", 1);
    data.SetProperty(u"_SkipSetupSvcFixes", u"12", 1);
    data.m_UpdateMode = 2;
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, runOnce, u"{ABC}_FixSvc", u"x", CRegStringType::Sz, 0);
    engine._finish_CleanupSteps();
    EXPECT_FALSE(CReg::ValueExists(HKEY_LOCAL_MACHINE, runOnce, u"{ABC}_FixSvc", 0));
    EXPECT_EQ(CReg::GetStringFromRegistry(HKEY_CLASSES_ROOT, u"JxSetup", u"FinishTag", u"", 0), u"done-1");
    EXPECT_EQ(CReg::GetIntFromRegistry(HKEY_CLASSES_ROOT, u"JxSetup", u"SkipSetupSvcFixes", 0, 0), 12u);
    std::ifstream events(root.Path() + "/eventlog.jsonl");
    const std::string all((std::istreambuf_iterator<char>(events)), {});
    EXPECT_NE(all.find("productname: Tolvane Client, installMode:"), std::string::npos) << all;

    // A text that is no number leaves the value alone; a maintenance run writes no event.
    TestEngine second;
    second.m_pData->SetProperty(u"_IsDLLMode", u"true", 1);
    second.m_pData->SetProperty(u"_SkipSetupSvcFixes", u"many", 1);
    second.m_pData->SetProperty(u"InstallMode", u"Maintenance", 1);
    second.m_pData->m_UpdateMode = 1;
    CReg::DeleteValueFromRegistry(HKEY_CLASSES_ROOT, u"JxSetup", u"SkipSetupSvcFixes", 0);
    const size_t before = all.size();
    second._finish_CleanupSteps();
    EXPECT_FALSE(CReg::ValueExists(HKEY_CLASSES_ROOT, u"JxSetup", u"SkipSetupSvcFixes", 0));
    std::ifstream again(root.Path() + "/eventlog.jsonl");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}).size(), before);
}

// The packages the common update left in its folders are mounted after it, except a component's
// that the setup carries already: that one, even when its downloaded copy is damaged, is not read.
TEST(InstallSequence, TheDownloadedPackagesOfComponentsNotCarriedAreMounted) {
    jxtest::TempMachineRoot root;
    const std::u16string carried = u"{5A3E9C21-0001-4000-8000-0000000000A1}";
    const std::u16string fetched = u"{5A3E9C21-0002-4000-8000-0000000000B2}";
    auto makePackage = [&root](const std::u16string& id) {
        return jxtest::MakeComponentPackage(root.Path(), jxtext::N(id));
    };
    TestEngine engine;
    JxData& data = *engine.m_pData;
    for (const std::u16string& id : {carried, fetched}) {
        JxFile row;
        row.componentid = id;
        row.name = u"a.txt";
        data.m_Files.push_back(row);
    }
    ASSERT_TRUE(data.MountExternalPackage(jxplat::HostToWindowsPath(makePackage(carried)), kScanModeReplace));
    ASSERT_TRUE(data.IsComponentIncluded(carried));
    ASSERT_FALSE(data.IsComponentIncluded(fetched));
    jxtest::WriteMachineFile(u"C:\\sig\\" + carried + u".wpk", "damaged");
    std::filesystem::copy_file(makePackage(fetched),
                               jxplat::WindowsToHostPath(u"C:\\sig\\" + fetched + u".wpk"));

    jxtest::CLogCapture log;
    EXPECT_TRUE(engine._mountOutsourcedWPKS({u"C:\\sig", u"C:\\nothing"})) << log.Dump();
    EXPECT_TRUE(data.IsComponentIncluded(fetched));
    EXPECT_FALSE(log.Has("WARNING", "Failed to mound file")) << log.Dump();

    // A damaged package of a component not carried fails the mount.
    jxtest::WriteMachineFile(u"C:\\other\\{5A3E9C21-0003-4000-8000-0000000000C3}.wpk", "damaged");
    EXPECT_FALSE(engine._mountOutsourcedWPKS({u"C:\\other"}));
    EXPECT_TRUE(
        log.Has("WARNING", "Failed to mound file C:\\other\\{5A3E9C21-0003-4000-8000-0000000000C3}.wpk"))
        << log.Dump();
    PackageMgr::Instance()->Cleanup();
}

// An update or an upgrade of the installed product keeps the counts of the components it shares with
// other products; every other run counts what it does: the feature's removal takes its count away.
TEST(InstallSequence, OnlyAnUpdateOrUpgradeKeepsTheCountsOfSharedComponents) {
    const std::u16string key = u"JxSetup\\Components\\{C}\\Core";
    const std::pair<int, DWORD> rows[] = {{0, 0}, {1, 1}, {2, 1}, {3, 0}, {4, 0}}; // update mode, count
    for (const auto& [updateMode, count] : rows) {
        SCOPED_TRACE(updateMode);
        jxtest::TempMachineRoot root;
        CReg::PutIntToRegistry(HKEY_CLASSES_ROOT, key.c_str(), u"ShareCount", 1, 0);
        CReg::PutStringToRegistry(HKEY_CLASSES_ROOT, key.c_str(), u"DestinationDir", u"C:\\Shared",
                                  CRegStringType::Sz, 0);
        TestEngine engine;
        JxData& data = *engine.m_pData;
        data.m_UpdateMode = updateMode;
        data.m_ShareCounters.Reload();
        EXPECT_TRUE(engine._prepare_InstallSequence());
        data.m_ShareCounters.GetShareCountResult(u"{C}", u"Core", u"C:\\Shared", u"FeatureActionRemove");
        data.m_ShareCounters.SaveShareCounter(u"Maintenance");
        EXPECT_EQ(CReg::GetIntFromRegistry(HKEY_CLASSES_ROOT, key.c_str(), u"ShareCount", 0, 0), count);
        EXPECT_EQ(CReg::IsValidPath(HKEY_CLASSES_ROOT, key.c_str(), 0), count != 0);
    }
}

// A run whose pages cannot come up does not go on to its actions: it ends with the error box of
// the user interface.
TEST(InstallSequence, AUserInterfaceThatDoesNotComeUpStopsTheRun) {
    jxtest::TempMachineRoot root;
    TestEngine engine;
    jxtest::CLogCapture log;
    EXPECT_FALSE(engine._execute_Prepare_UI_Sequence());
    EXPECT_TRUE(engine.m_bShowErrorBox);
    EXPECT_EQ(engine.m_nErrorStringId, IDS_GUI_INIT_ERROR);
    EXPECT_EQ(engine.m_pData->ExpandProperties(u"[_ExecuteSequenceLaunched]"), u"");
    EXPECT_TRUE(log.Has("ERROR", "The user interface did not initialize.")) << log.Dump();
}

// The access key handed to an installation is stored only once its actions ran through; a run
// that stopped before them stores nothing.
TEST(InstallSequence, TheAccessKeyIsStoredOnlyAfterTheActionsRanThrough) {
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "ran through");
        jxtest::TempMachineRoot root;
        TestEngine engine;
        JxData& data = *engine.m_pData;
        data.SetInstallMode(u"Install");
        data.SetProperty(u"_AccessKey", u"K-run-5e21", 1);
        data.SetProperty(u"_AuthenticationSubject", u"1", 1);
        if (stopped)
            data.m_SequenceData.m_bRebootRequired = true;
        EXPECT_EQ(engine.Execute_InstallSequence(), !stopped);
        EXPECT_EQ(ReadAccessKeyForSubject(u"1"), stopped ? u"" : u"K-run-5e21");
    }
}

// Only a quiet or library-front-end run asked to configure the management server configures it;
// a paged run leaves it to its pages and nobody configures it unasked.
TEST(InstallSequence, OnlyAQuietOrLibraryRunAskedForItConfiguresTheManagementServer) {
    struct Row {
        const char* name;
        const char16_t* front; // the property that makes the run quiet or a library run, or none
        bool asked;
        bool configured;
    };
    const Row rows[] = {
        {"quiet, asked", u"_QuietInstallation", true, true},
        {"library, asked", u"_IsDLLMode", true, true},
        {"quiet, not asked", u"_QuietInstallation", false, false},
        {"library, not asked", u"_IsDLLMode", false, false},
        {"paged, asked", nullptr, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        jxtest::TempMachineRoot root;
        TestEngine engine;
        JxData& data = *engine.m_pData;
        data.SetInstallMode(u"Install");
        if (row.front)
            data.SetProperty(row.front, u"true", 1);
        if (row.asked)
            data.SetProperty(u"_ConfigureMMS", u"true", 1);
        jxtest::CLogCapture log;
        EXPECT_TRUE(engine.Execute_InstallSequence());
        EXPECT_EQ(data.ExpandProperties(u"[_RestartMMS]"), row.configured ? u"true" : u"");
        // A library run's packages were mounted by its caller: it says it does not check them.
        EXPECT_EQ(log.Has("LP_INFO", "Skip mount check."),
                  std::u16string(row.front ? row.front : u"") == u"_IsDLLMode")
            << log.Dump();
    }
}

} // namespace
