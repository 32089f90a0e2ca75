// The end of a run: the result decision of the shutdown and the process exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "jxengine/JxSetupEngineControl.h"
#include "jxengine/entry.h"
#include "jxengine/resources.h"
#include "jxplat/shutdown.h"
#include "jxplat/text.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"
#include "jxvfs/PackageMgr.h"

#include "component_package.h"

using namespace JxSetup::Data;

namespace {

class TestEngine : public JxSetupEngineControl {
public:
    using JxSetupEngineControl::m_bHandedOver;
    using JxSetupEngineControl::m_bInitFailed;
    using JxSetupEngineControl::m_bShowErrorBox;
    using JxSetupEngineControl::m_nErrorStringId;
    using JxSetupEngineControl::m_nExitCode;
    using JxSetupEngineControl::m_pData;
};

struct Row {
    const char* name;
    int errorStringId = 0;
    bool failure = false;
    bool handedOver = false;
    bool cancelled = false;
    bool restartConfirmed = false;
    bool restartRequired = false; // "_RestartRequired": something waits for the restart
    bool rebootRequired = false;
    bool prerequisiteReboot = false;
    bool skipFinish = false;
    bool closeSecondInstance = false;
    bool skipRebootQuery = false; // the user was asked about the restart already
    bool initFailed = false;
    int expected = 0;
};

class ExitCode : public ::testing::TestWithParam<Row> {};

TEST_P(ExitCode, FollowsTheRunState) {
    jxtest::TempMachineRoot root;
    const Row& row = GetParam();
    TestEngine engine;
    JxData& data = *engine.m_pData;
    engine.m_nErrorStringId = row.errorStringId;
    engine.m_bHandedOver = row.handedOver;
    engine.m_bInitFailed = row.initFailed;
    data.m_SkipRebootQuery = row.skipRebootQuery;
    data.m_SequenceData.m_bFailure = row.failure;
    data.m_UserCancelled = row.cancelled;
    data.m_SequenceData.m_bRebootRequired = row.rebootRequired;
    data.m_SequenceData.m_bSkipFinish = row.skipFinish;
    data.SetProperty(u"_QuietInstallation", u"true", 1); // a quiet run never restarts the machine itself
    if (row.restartConfirmed)
        data.SetProperty(u"_PerformRestartConfirmed", u"TRUE", 1);
    if (row.restartRequired)
        data.SetRestart(true);
    if (row.prerequisiteReboot)
        data.m_SequenceData.m_RestartRequest.m_Reason = u"prerequisite needs REBOOT";
    if (row.closeSecondInstance)
        data.SetProperty(u"_CloseSecondInstance", u"true", 1);
    engine.Shutdown_SetupEngine();
    EXPECT_EQ(engine.GetExitCode(), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ExitCode,
    ::testing::Values(
        Row{.name = "NormalEnd", .expected = 0},
        Row{.name = "DefinitionNotLoaded", .errorStringId = 10003, .expected = 1},
        Row{.name = "GuiNotInitialised", .errorStringId = 10005, .expected = 1},
        Row{.name = "SequenceFailed", .failure = true, .expected = 1},
        Row{.name = "FailedButHandedOver", .failure = true, .handedOver = true, .expected = 0},
        Row{.name = "CancelledNoRestart", .cancelled = true, .expected = 1},
        Row{.name = "CancelledRestartConfirmed", .cancelled = true, .restartConfirmed = true, .expected = 3},
        Row{.name = "CancelledThenRebootRequired", .cancelled = true, .rebootRequired = true, .expected = 3},
        Row{.name = "NormalEndRestartConfirmed", .restartConfirmed = true, .expected = 3},
        // A restart nobody confirmed (a quiet run asks nobody) still ends with 3; a failed or
        // cancelled run stays a failure.
        Row{.name = "NormalEndRestartRequired", .restartRequired = true, .expected = 3},
        Row{.name = "FailedRestartRequired", .failure = true, .restartRequired = true, .expected = 1},
        Row{.name = "CancelledRestartRequired", .cancelled = true, .restartRequired = true, .expected = 1},
        Row{.name = "FailedButRebootRequired", .failure = true, .rebootRequired = true, .expected = 3},
        Row{.name = "PrerequisiteReboot", .prerequisiteReboot = true, .expected = 4},
        Row{.name = "PrerequisiteRebootBeatsCancel",
            .cancelled = true,
            .prerequisiteReboot = true,
            .expected = 4},
        Row{.name = "SupportModeRan", .skipFinish = true, .expected = 0},
        Row{.name = "SupportModeRebootRequired", .rebootRequired = true, .skipFinish = true, .expected = 3},
        Row{.name = "SupportModePrerequisiteReboot",
            .prerequisiteReboot = true,
            .skipFinish = true,
            .expected = 4},
        Row{.name = "SecondInstanceClosed", .closeSecondInstance = true, .expected = 0},
        Row{.name = "InitFailed", .initFailed = true, .expected = 1},
        Row{.name = "InitFailedButHandedOver", .handedOver = true, .initFailed = true, .expected = 0},
        // The restart question was answered before: no restart code from here.
        Row{.name = "RestartAnsweredBefore",
            .restartConfirmed = true,
            .skipRebootQuery = true,
            .expected = 0}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(ResultDecision, UninstallRemovesTheSetupOnlyAfterItRanToItsEnd) {
    jxtest::TempMachineRoot root;
    struct Case {
        bool started;
        bool failure;
        bool deletes;
    } cases[] = {{false, false, false}, {true, true, false}, {true, false, true}};
    for (const Case& c : cases) {
        jxtest::CLogCapture lines(true);
        TestEngine engine;
        engine.m_pData->SetProperty(u"InstallMode", u"Uninstall", 1);
        engine.m_pData->m_SequenceData.m_bSequenceStarted = c.started;
        engine.m_pData->m_SequenceData.m_bFailure = c.failure;
        engine.Shutdown_SetupEngine();
        EXPECT_EQ(lines.Has("LP_INFO", "|Delete myself."), c.deletes) << c.started << c.failure;
        EXPECT_EQ(lines.Has("BEGIN", "|JxSetup::Data::JxData::DeleteUpdateFolder|"), c.deletes);
    }
}

// The shutdown reports its cleanup done, also when a support mode or another process took the run
// over and there was nothing left to finish.
TEST(ResultDecision, TheShutdownEndsDoneWhetherOrNotItHadToFinish) {
    jxtest::TempMachineRoot root;
    for (const bool skipFinish : {false, true}) {
        jxtest::CLogCapture lines(true);
        TestEngine engine;
        engine.m_pData->m_SequenceData.m_bSkipFinish = skipFinish;
        engine.Shutdown_SetupEngine();
        EXPECT_TRUE(lines.Has("END", "JxSetupEngineControl::Shutdown_SetupEngine|true")) << skipFinish << "\n"
                                                                                         << lines.Dump();
    }
}

// The summary names the failed action as an error and the action that warned as a warning; a run
// without either adds no summary line.
TEST(ResultDecision, SummaryNamesTheFailedActionAndTheOneThatWarned) {
    jxtest::TempMachineRoot root;
    for (const bool failure : {false, true}) {
        for (const bool warning : {false, true}) {
            SCOPED_TRACE(testing::Message() << "failure " << failure << ", warning " << warning);
            jxtest::CLogCapture lines;
            TestEngine engine;
            JxSequenceData& state = engine.m_pData->m_SequenceData;
            state.m_bFailure = failure;
            state.m_Error.m_ActionName = u"CopyFiles";
            state.m_Error.m_FeatureName = u"Core";
            state.m_Error.m_Description = u"Disk full";
            state.m_bWarning = warning;
            state.m_Warning.m_ActionName = u"StartServices";
            state.m_Warning.m_FeatureName = u"Tools";
            state.m_Warning.m_Description = u"Slow start";
            engine.ReportResult();
            EXPECT_EQ(lines.Has("ERROR", "Action: CopyFiles - Feature: Core - Message: Disk full"), failure)
                << lines.Dump();
            EXPECT_EQ(lines.Has("WARNING", "Action: StartServices - Feature: Tools - Message: Slow start"),
                      warning)
                << lines.Dump();
            EXPECT_EQ(lines.Count("ERROR", "Action: ") + lines.Count("WARNING", "Action: "),
                      size_t(failure) + size_t(warning))
                << lines.Dump();
        }
    }
}

TEST(ReportResult, ShowsTheErrorBoxWithItsCaption) {
    jxtest::TempMachineRoot root;
    RegisterProgramResources();
    TestEngine engine;
    engine.m_nErrorStringId = 10005;
    engine.m_bShowErrorBox = true;
    engine.ReportResult();
    auto boxes = jxplat::ReadRecordedMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"Setup error");
    EXPECT_EQ(boxes[0].text.rfind(u"Error while initializing the setup user interface.", 0), 0u);
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONERROR));
}

// The outermost boundary: a run's own code passes; whatever it throws ends it with 1 and a reason.
TEST(RunGuarded, AnExceptionEndsTheRunWithOneAndAnErrorLine) {
    jxtest::TempMachineRoot root;
    jxtest::CLogCapture lines;
    EXPECT_EQ(RunGuarded([] { return 3; }), 3);
    EXPECT_EQ(RunGuarded([]() -> int { throw std::runtime_error("disk gone"); }), 1);
    EXPECT_TRUE(lines.Has("ERROR", "The run ended with an exception: disk gone")) << lines.Dump();
    EXPECT_EQ(RunGuarded([]() -> int { throw 42; }), 1);
    EXPECT_TRUE(lines.Has("ERROR", "The run ended with an exception: unknown exception")) << lines.Dump();
}

} // namespace

namespace {

// Each support mode asked for alone counts as run: the run skips its finish and closes a second
// instance, whatever the mode achieved; without one nothing ran.
TEST(SupportModes, EachModeAskedForCountsAsRun) {
    for (const char16_t* flag :
         {u"_DumpRegValues", u"_FixServices", u"_RunCreateShortcut", u"_ShutdownServices", u""}) {
        jxtest::TempMachineRoot root;
        jxtest::CLogCapture log;
        JxSetup::Data::JxData data;
        data.SetProperty(u"_DumpRegFile", u"C:\\dump.txt", 1);
        if (*flag)
            data.SetProperty(flag, u"True", 1);
        const bool asked = *flag != u'\0';
        EXPECT_EQ(data.IsSupportModeRequested(), asked) << jxtext::N(flag);
        EXPECT_EQ(data.ExecuteSupportFunctions(), asked) << jxtext::N(flag);
        EXPECT_EQ(data.m_SequenceData.m_bSkipFinish, asked) << jxtext::N(flag);
        EXPECT_EQ(data.GetPropertyValue(u"_CloseSecondInstance"), asked ? u"true" : u"") << jxtext::N(flag);
    }
}

// Without a support mode asked for, the run goes on to its installation and its exit code is left
// to the finish.
TEST(SupportModes, WithoutAModeTheRunGoesOn) {
    jxtest::TempMachineRoot root;
    TestEngine engine;
    EXPECT_TRUE(engine.RunSupportModes());
    EXPECT_FALSE(engine.m_pData->m_SequenceData.m_bSkipFinish);
    EXPECT_EQ(engine.GetExitCode(), 0);
}

// A prerequisite's restart: the run restarts the machine itself only when nobody was asked, since a
// user who answered "yes" has restarted it already and one who answered "no" does not want it.
TEST(ResultDecision, APrerequisiteRestartsTheMachineOnlyWhenNobodyAnswered) {
    for (const bool answered : {false, true}) {
        jxtest::TempMachineRoot root;
        TestEngine engine;
        JxData& data = *engine.m_pData;
        data.m_SequenceData.m_RestartRequest.m_Reason = u"prerequisite needs REBOOT";
        data.m_SkipRebootQuery = answered;
        engine.Shutdown_SetupEngine();
        EXPECT_EQ(engine.GetExitCode(), 4);
        EXPECT_EQ(jxplat::ReadShutdownRequests().size(), answered ? 0u : 1u) << answered;
    }
}

// A support run skips the finish: its own result decides the exit code, and a failed mode (here a
// dump refused among others' files) is never reported as success.
TEST(SupportModes, AFailedModeEndsTheRunWithOne) {
    struct Case {
        const char16_t* dumpFile;
        int expected;
    } cases[] = {{u"C:\\NewFolder\\dump.txt", 0}, {u"C:\\dump.txt", 1}};
    for (const Case& c : cases) {
        jxtest::TempMachineRoot root;
        TestEngine engine;
        engine.m_pData->SetProperty(u"_DumpRegValues", u"True", 1);
        engine.m_pData->SetProperty(u"_DumpRegFile", c.dumpFile, 1);
        EXPECT_FALSE(engine.RunSupportModes());
        engine.Shutdown_SetupEngine();
        EXPECT_EQ(engine.GetExitCode(), c.expected) << jxtext::N(c.dumpFile);
    }
}

// The extraction mode writes the mounted packages below "[ExtractTo]": a run that wrote them ends
// with 0, one whose folder cannot be written (a file stands in its place) with 1.
TEST(SupportModes, TheExtractionDecidesTheExitCode) {
    const struct {
        const char* name;
        bool blocked;
    } rows[] = {{"written", false}, {"blocked by a file", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        jxtest::TempMachineRoot root;
        jxtest::CLogCapture log;
        TestEngine engine;
        JxData& data = *engine.m_pData;
        const std::string package = jxtest::MakeComponentPackage(root.Path(), "Tools");
        ASSERT_TRUE(data.MountExternalPackage(jxplat::HostToWindowsPath(package), kScanModeReplace))
            << log.Dump();
        if (row.blocked)
            jxtest::WriteMachineFile(u"C:\\Out", "not a folder");
        data.SetProperty(u"ExtractTo", u"C:\\Out", 1);
        EXPECT_FALSE(engine.RunSupportModes());
        engine.Shutdown_SetupEngine();
        EXPECT_EQ(engine.GetExitCode(), row.blocked ? 1 : 0) << log.Dump();
        EXPECT_EQ(std::filesystem::exists(jxplat::WindowsToHostPath(u"C:\\Out\\Tools\\a.txt")), !row.blocked);
        PackageMgr::Instance()->Cleanup();
    }
}

} // namespace
