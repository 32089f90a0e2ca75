// The run loop: where it stops, when it rolls the copied files back, and where a run restarted after
// a reboot resumes.
#include "jxbase/reg.h"
#include "sequence_support.h"
#include "scripted_gui_support.h"
#include "jxtest/log_capture.h"

#include <algorithm>
#include <stdexcept>

namespace jxseqtest {
namespace {

enum class Raise { Nothing, Failure, FailureWithRollback, Reboot, Cancel, Exception };

struct StopCase {
    const char* name;
    Raise raise;
    bool useUI; // a progress callback: the run polls for a cancel and counts its steps
    bool stops; // the actions after CopyFiles do not run
    bool rolledBack;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class SequenceStop : public SequenceTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(SequenceStop, EndsBeforeTheNextAction) {
    const StopCase& c = GetParam();
    Set(u"InstallMode", u"Install");
    if (c.useUI)
        UseProgressCallback();
    else
        Set(u"_QuietInstallation", u"true");
    RecordHandlers();
    m_Hooks["CopyFiles"] = [this, &c](const JxSequenceAction&) {
        if (m_Data.IsCountingProcessSteps())
            return;
        JxSequenceData& state = m_Data.m_SequenceData;
        switch (c.raise) {
        case Raise::Nothing:
            break;
        case Raise::FailureWithRollback:
            state.m_bRollback = true;
            [[fallthrough]];
        case Raise::Failure:
            state.m_bFailure = true;
            break;
        case Raise::Reboot:
            state.m_bRebootRequired = true;
            break;
        case Raise::Cancel:
            m_Data.m_UserCancelled = true;
            break;
        case Raise::Exception:
            throw std::runtime_error("boom");
        }
    };

    m_Data.Sequence_Execute();

    std::vector<std::string> expected = ReadGolden("install.golden");
    if (c.stops)
        expected.erase(std::find(expected.begin(), expected.end(), "CopyFiles") + 1, expected.end());
    EXPECT_EQ(m_Ran, expected);
    EXPECT_EQ(m_Log.Has("LP_INFO", "Rolling back the copied files."), c.rolledBack);
    EXPECT_TRUE(m_Data.m_SequenceData.m_bSequenceStarted);
}

INSTANTIATE_TEST_SUITE_P(
    SequenceStops, SequenceStop,
    ::testing::Values(StopCase{"Failure", Raise::Failure, false, true, false},
                      // The rollback a failed copy asks for happens in a quiet run too.
                      StopCase{"FailureWithRollbackQuiet", Raise::FailureWithRollback, false, true, true},
                      StopCase{"FailureWithRollbackUI", Raise::FailureWithRollback, true, true, true},
                      StopCase{"Reboot", Raise::Reboot, false, true, false},
                      // A handler's exception is its action's failure.
                      StopCase{"ExceptionQuiet", Raise::Exception, false, true, false},
                      StopCase{"ExceptionUI", Raise::Exception, true, true, false},
                      StopCase{"CancelUI", Raise::Cancel, true, true, true},
                      // A quiet run never asks for a cancel: it goes on and rolls nothing back.
                      StopCase{"CancelQuiet", Raise::Cancel, false, false, false}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

struct UndoCase {
    const char* name;
    Raise raise; // by the copy action
    bool undone;
};

void PrintTo(const UndoCase& c, std::ostream* os) {
    *os << c.name;
}

class FirstInstallUndo : public SequenceTest, public ::testing::WithParamInterface<UndoCase> {};

// A first installation that failed is taken back; one that ran to its end, or stopped for a reboot
// that resumes it, keeps what it did.
TEST_P(FirstInstallUndo, TakesBackOnlyAFailedFirstInstallation) {
    const UndoCase& c = GetParam();
    Set(u"InstallMode", u"Install");
    Set(u"_QuietInstallation", u"true");
    RecordHandlers();
    m_Hooks["CopyFiles"] = [this, &c](const JxSequenceAction&) {
        if (m_Data.IsCountingProcessSteps())
            return;
        if (c.raise == Raise::Failure)
            m_Data.m_SequenceData.m_bFailure = true;
        if (c.raise == Raise::Reboot)
            m_Data.m_SequenceData.m_bRebootRequired = true;
    };
    m_Data.Sequence_Execute();
    EXPECT_EQ(m_Log.Has("WARNING", "The installation did not complete"), c.undone);
}

INSTANTIATE_TEST_SUITE_P(SequenceUndo, FirstInstallUndo,
                         ::testing::Values(UndoCase{"Completed", Raise::Nothing, false},
                                           UndoCase{"Failure", Raise::Failure, true},
                                           UndoCase{"Reboot", Raise::Reboot, false}),
                         [](const ::testing::TestParamInfo<UndoCase>& info) {
                             return std::string(info.param.name);
                         });

// What a handler throws is logged with its action and recorded as the run's failure; the first
// failure's record stays. Thrown while counting, it ends the run before the first action.
TEST_F(SequenceTest, AnExceptionOfAHandlerIsTheFailureOfItsAction) {
    for (const bool whileCounting : {false, true}) {
        SCOPED_TRACE(whileCounting ? "while counting" : "while running");
        m_Ran.clear();
        m_Data.m_SequenceData = JxSequenceData();
        Set(u"InstallMode", u"Install");
        UseProgressCallback();
        RecordHandlers();
        m_Hooks["CopyFiles"] = [this, whileCounting](const JxSequenceAction&) {
            if (m_Data.IsCountingProcessSteps() == whileCounting)
                throw 7; // not even a std::exception
        };
        m_Data.Sequence_Execute();
        const JxSequenceData& state = m_Data.m_SequenceData;
        EXPECT_TRUE(state.m_bFailure);
        EXPECT_EQ(state.m_Error.m_ActionName, u"CopyFiles");
        EXPECT_EQ(state.m_Error.m_Description, u"Exception: unknown exception");
        EXPECT_TRUE(m_Log.Has("ERROR", "Action CopyFiles ended with an exception: unknown exception"));
        EXPECT_TRUE(state.m_bSequenceStarted);
        if (whileCounting)
            EXPECT_TRUE(m_Ran.empty());
        else
            EXPECT_EQ(m_Ran.back(), "CopyFiles");
    }
}

// The last action's own failure still ends the run properly.
TEST_F(SequenceTest, FailureOfTheLastActionStillEndsTheRun) {
    Set(u"InstallMode", u"Install");
    UseProgressCallback();
    RecordHandlers();
    m_Hooks["FinishSysRestore"] = [this](const JxSequenceAction&) {
        if (!m_Data.IsCountingProcessSteps())
            m_Data.m_SequenceData.m_bFailure = true;
    };
    m_Data.Sequence_Execute();
    EXPECT_EQ(m_Ran, ReadGolden("install.golden"));
    EXPECT_TRUE(m_Data.m_SequenceData.m_bSequenceStarted);
    ASSERT_FALSE(m_Progress.empty());
    EXPECT_EQ(m_Progress.back().position, 100);
}

struct ResumeCase {
    const char* name;
    const char16_t* lastState;
    bool useUI;
    std::vector<std::string> skipped;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const ResumeCase& c, std::ostream* os) {
    *os << c.name;
}

class SequenceResume : public SequenceTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(SequenceResume, SkipsTheSkippableActionsBeforeTheResumeAction) {
    const ResumeCase& c = GetParam();
    Set(u"InstallMode", u"Install");
    Set(u"_SeqLastState", c.lastState);
    if (c.useUI)
        UseProgressCallback();
    else
        Set(u"_QuietInstallation", u"true");
    RecordHandlers();

    m_Data.Sequence_Execute();

    std::vector<std::string> expected = ReadGolden("install.golden");
    for (const std::string& name : c.skipped)
        expected.erase(std::find(expected.begin(), expected.end(), name));
    EXPECT_EQ(m_Ran, expected);
    EXPECT_FALSE(m_Data.m_SequenceData.m_bResuming);
    EXPECT_EQ(m_Data.m_SequenceData.m_LastState, c.lastState);
}

INSTANTIATE_TEST_SUITE_P(
    SequenceResumes, SequenceResume,
    ::testing::Values(
        // The actions that are not skippable run again (the restore point too, which then wraps
        // the files the resumed run installs); from the resume action on all run.
        ResumeCase{
            "AtPrerequisites", u"InstallPrerequisite", false, {"SelfUnregOnUpdate", "InstallSetupSVC"}},
        // The counting pass walks the list too and must leave the resume point in place.
        ResumeCase{
            "AtPrerequisitesCounted", u"InstallPrerequisite", true, {"SelfUnregOnUpdate", "InstallSetupSVC"}},
        ResumeCase{"AtCopyFiles",
                   u"CopyFiles",
                   false,
                   {"SelfUnregOnUpdate", "InstallSetupSVC", "InstallPrerequisite"}},
        // Names compare with case: an unknown resume point makes a normal run.
        ResumeCase{"WrongCase", u"copyfiles", false, {}}, ResumeCase{"Unknown", u"NoSuchAction", true, {}}),
    [](const ::testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.name); });

// The start of a run notes which activatable features are active and which are not, each list with
// its tokens joined by commas; later decisions leave alone what is already so.
TEST_F(SequenceTest, TheStartNotesTheActiveAndTheInactiveFeatures) {
    m_Data.m_ProductInfo.productid = u"{5A3E9C21-0009-4000-8000-0000000000D4}";
    m_Data.m_Features.clear();
    for (const char16_t* name : {u"Alpha", u"Beta", u"Gamma", u"Delta", u"Fixed"}) {
        JxFeature feature;
        feature.name = name;
        feature.m_Activatable = std::u16string(name) != u"Fixed";
        m_Data.m_Features.push_back(feature);
    }
    const std::u16string key = u"JxSetup\\" + m_Data.m_ProductInfo.productid + u"\\ActivatedFeatures";
    // "Beta" has no value; "Delta" is stored as not active.
    const std::pair<const char16_t*, DWORD> stored[] = {{u"Alpha", 1}, {u"Gamma", 1}, {u"Delta", 0}};
    for (const auto& [name, value] : stored)
        CReg::PutIntToRegistry(HKEY_CLASSES_ROOT, key.c_str(), name, value, 0);
    Set(u"InstallMode", u"Install");
    m_Data._Sequence_Initialize_GetInstallMode();
    EXPECT_EQ(jxtext::N(m_Data.m_SequenceData.m_EnableList), "$Alpha$,$Gamma$");
    EXPECT_EQ(jxtext::N(m_Data.m_SequenceData.m_DisableList), "$Beta$,$Delta$");
}

// The state the pages name follows the mode of the run: a maintenance run that updates or upgrades
// is an update, one that does neither modifies the product.
TEST_F(SequenceTest, ThePagesNameTheStateOfTheRunsMode) {
    const struct {
        const char16_t* mode;
        int updateMode;
        const char* state;
    } cases[] = {
        {u"Install", 0, "installing"},   {u"Maintenance", 0, "modifying"}, {u"Maintenance", 1, "updating"},
        {u"Maintenance", 2, "updating"}, {u"Uninstall", 0, "removing"},
    };
    // The state is stored as a reference to the text the pages show.
    Set(u"IS_INSTALL", u"installing");
    Set(u"IS_MODIFY", u"modifying");
    Set(u"IS_UPDATE", u"updating");
    Set(u"IS_UNINSTALL", u"removing");
    for (const auto& c : cases) {
        SCOPED_TRACE(jxtext::N(c.mode) + " " + std::to_string(c.updateMode));
        Set(u"InstallMode", c.mode);
        m_Data.m_UpdateMode = c.updateMode;
        m_Data._Sequence_Initialize_GetInstallMode();
        m_Data._Sequence_Initialize_UI_DefaultTexts();
        EXPECT_EQ(jxtext::N(m_Data.ExpandProperties(u"[_INSTALLSTATE]")), c.state);
    }
}

// The closing message of a run: "\n" in its text is a line break, any other backslash stays as it
// is, and an uninstallation shows its own text. A text that is missing shows no message at all.
TEST_F(SequenceTest, TheEndMessageBreaksItsLinesAtBackslashN) {
    struct EndCase {
        const char16_t* mode;
        const char16_t* installText;
        const char* shown; // the journal writes a line break as a blank; nullptr: no message
    };
    const EndCase cases[] = {
        {u"Install", u"Done.\\nEnjoy \\t it\\", "MessageBox 64 Acme | Done. Enjoy \\t it\\ -> 1"},
        {u"Install", u"\\n\\nn", "MessageBox 64 Acme |   n -> 1"},
        {u"Uninstall", u"Done.", "MessageBox 64 Acme | Gone. Bye -> 1"},
        {u"Install", u"", nullptr},
    };
    jxguitest::CScriptedGui gui(m_Data, m_Root.Path() + "/script.txt", "# every box gets its default\n");
    for (const EndCase& c : cases) {
        SCOPED_TRACE(jxtext::N(c.mode) + " " + jxtext::N(c.installText));
        // The module keeps its journal open: this case reads what it appends.
        const size_t before = jxtest::ReadHostFile(m_Root.Path() + "/gui-journal.txt").size();
        Set(u"InstallMode", c.mode);
        Set(u"PRODUCTNAME", u"Acme");
        Set(u"MSG_USER_ENDOFINSTALLATION", c.installText);
        Set(u"MSG_USER_ENDOFUNINSTALLATION", u"Gone.\\nBye");
        m_Data._Sequence_ShowEndMessage();
        const std::string journal = jxtest::ReadHostFile(m_Root.Path() + "/gui-journal.txt").substr(before);
        if (c.shown)
            EXPECT_NE(journal.find(c.shown), std::string::npos) << journal;
        else
            EXPECT_EQ(journal.find("MessageBox"), std::string::npos) << journal;
    }
}

// An action runs in the install mode it is marked for; a run that enables or disables features runs
// the actions marked for that first, one that only switches activation runs none. The log names
// the reason of an action that runs and no reason for one that does not.
TEST_F(SequenceTest, AnActionRunsInTheModesItIsMarkedFor) {
    enum Mode { Install, Maintenance, Uninstall, None };
    const struct {
        const char* name;
        Mode mode;
        bool enableMode, disableMode, activationMode;
        bool onInstall, onMaintenance, onUninstall, onEnable, onDisable;
        const char* reason; // nullptr: the action does not run
    } cases[] = {
        {"install", Install, false, false, false, true, false, false, false, false, "Install"},
        {"install, not marked", Install, false, false, false, false, true, true, true, true, nullptr},
        {"maintenance", Maintenance, false, false, false, false, true, false, false, false, "Maintenance"},
        {"maintenance, not marked", Maintenance, false, false, false, true, false, true, false, false,
         nullptr},
        {"uninstall", Uninstall, false, false, false, false, false, true, false, false, "Uninstall"},
        {"uninstall, not marked", Uninstall, false, false, false, true, true, false, false, false, nullptr},
        {"enabling", Maintenance, true, false, false, false, false, false, true, false, "EnableFeature"},
        {"enabling, not marked", Maintenance, true, false, false, false, true, false, false, true,
         "Maintenance"},
        {"disabling", Maintenance, false, true, false, false, false, false, false, true, "DisableFeature"},
        {"disabling, not marked", Maintenance, false, true, false, false, true, false, true, false,
         "Maintenance"},
        {"activation only", Install, false, false, true, true, true, true, false, false, nullptr},
        {"no install mode", None, false, false, false, true, true, true, false, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JxData data;
        JxSequenceData& state = data.m_SequenceData;
        state.m_bInstallModeInstall = c.mode == Install;
        state.m_bInstallModeMaintenance = c.mode == Maintenance;
        state.m_bInstallModeUninstall = c.mode == Uninstall;
        state.m_bEnableFeatureMode = c.enableMode;
        state.m_bDisableFeatureMode = c.disableMode;
        if (c.activationMode)
            data.SetFeatureActivationMode();
        JxSequenceAction action;
        action.m_Name = u"Probe";
        action.m_bExecuteOnInstall = c.onInstall;
        action.m_bExecuteOnMaintenance = c.onMaintenance;
        action.m_bExecuteOnUninstall = c.onUninstall;
        action.m_bEnableFeature = c.onEnable;
        action.m_bDisableFeature = c.onDisable;
        jxtest::CLogCapture log(true);
        EXPECT_EQ(data._Sequence_Run_CheckReqirements(action), c.reason != nullptr);
        const std::string context = "JxData::_Sequence_Run_CheckReqirements|";
        if (c.reason)
            EXPECT_TRUE(log.Has("LP_INFO", context + c.reason)) << log.Dump();
        else
            EXPECT_FALSE(log.Has("LP_INFO", context)) << log.Dump();
        EXPECT_EQ(log.Has("WARNING", "No valid install mode found."), c.mode == None) << log.Dump();
    }
}

} // namespace
} // namespace jxseqtest
