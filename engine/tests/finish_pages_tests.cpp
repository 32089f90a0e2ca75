// The first and last pages of a paged run: the engine's GUI bridge loads the tests' scripted GUI
// module from the setup's packages, and the module's journal shows what the run asked of its pages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "jxbase/reg.h"
#include "jxbase/xml/document.h"
#include "jxengine/JxSetupEngineControl.h"
#include "jxengine/JxSetupGUI.h"
#include "jxengine/JxUpdateMode.h"
#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"
#include "jxtest/run_program.h"
#include "jxvfs/PackageMgr.h"

using namespace JxSetup::Data;

namespace {

class TestEngine : public JxSetupEngineControl {
public:
    using JxSetupEngineControl::_execute_Finish_UI_Sequence;
    using JxSetupEngineControl::_execute_Prepare_UI_Sequence;
    using JxSetupEngineControl::_gui_Unload;
    using JxSetupEngineControl::_hide_GUI;
    using JxSetupEngineControl::_set_RestartStoredSetup;
    using JxSetupEngineControl::m_bGuiActive;
    using JxSetupEngineControl::m_pData;
};

const char* const kPages = R"(<UISequence>
    <sequence name="Main" stage="Welcome"/>
    <stage name="Welcome"><execute page="Welcome"/><next stage="#start"/></stage>
  </UISequence>)";

// A run on a fresh machine whose pages are up: its GUI module answers the script.
class CPagedRun {
public:
    explicit CPagedRun(const std::string& script, const char* pages = kPages) {
        const std::string folder = m_Root.Path() + "/pack/$SETUP/GUI";
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(jxtest::BuildDir() + "/tests/gui/gui.dll", folder + "/gui.dll");
        std::filesystem::create_directories(m_Root.Path() + "/drive_c/Kit");
        EXPECT_EQ(jxtest::RunProgram(jxtest::BuildDir() + "/tools/jxpack",
                                     {"make", m_Root.Path() + "/drive_c/Kit/gui.wpk",
                                      m_Root.Path() + "/pack/$SETUP", "--root", "$SETUP"})
                      .exitCode,
                  0);
        std::ofstream(m_Root.Path() + "/script.txt") << script;
        setenv("JX_GUI_SCRIPT", (m_Root.Path() + "/script.txt").c_str(), 1);
        JxData& data = Data();
        CXMLDOMDocument document;
        EXPECT_TRUE(document.Create());
        EXPECT_TRUE(data.m_UiSequencer.ProcessXml(&data, document.LoadXml(jxtext::W(pages).c_str())));
        EXPECT_TRUE(data.MountExternalPackage(u"C:\\Kit\\gui.wpk", kScanModeReplace)) << m_Log.Dump();
        m_Engine.Mount(PackageMgr::Instance());
        m_Up = m_Engine.PrepareGui() && m_Engine.m_bGuiActive;
        EXPECT_TRUE(m_Up) << m_Log.Dump();
    }
    ~CPagedRun() {
        unsetenv("JX_GUI_SCRIPT");
        PackageMgr::Instance()->Cleanup();
    }
    CPagedRun(const CPagedRun&) = delete;
    CPagedRun& operator=(const CPagedRun&) = delete;

    bool Up() const { return m_Up; }
    TestEngine& Engine() { return m_Engine; }
    JxData& Data() { return *m_Engine.m_pData; }
    // The files on drive C: (the kit and the module's copy made to load it among them).
    size_t FilesOnDriveC() const {
        size_t count = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_Root.Path() + "/drive_c"))
            count += entry.is_regular_file() ? 1 : 0;
        return count;
    }
    // The module's journal from the pages' "Show" on.
    std::string Journal() const {
        const std::string journal = jxtest::ReadHostFile(m_Root.Path() + "/gui-journal.txt");
        const size_t shown = journal.find("Show ");
        return shown == std::string::npos ? journal : journal.substr(shown);
    }

private:
    jxtest::TempMachineRoot m_Root;
    jxtest::CLogCapture m_Log;
    TestEngine m_Engine;
    bool m_Up = false;
};

// The end of the run shows its result: the failure's box and the error page, a warning's box, the
// restart question, the normal end; a run told to show no end message (its failure was shown
// already) ends without a final page.
TEST(FinishPages, TheRunEndsOnThePageOfItsResult) {
    const struct {
        const char* name;
        void (*set)(JxData&);
        const char* box;    // the type of the box shown, "" for none
        const char* finish; // the final page, "" for none
    } rows[] = {
        {"success", [](JxData&) {}, "", "Finish 0"},
        {"failure",
         [](JxData& data) { data.m_SequenceData.FailAction(u"InstallFiles", u"The file is locked."); },
         "MessageBox 16 ", "Finish 2"},
        {"failure without an end message",
         [](JxData& data) {
             data.m_SequenceData.FailAction(u"ShutdownActions", u"The services did not stop.");
             data.SetProperty(u"_uiNoEndMessage", u"true", 1);
         },
         "", ""},
        {"warning",
         [](JxData& data) {
             data.m_SequenceData.m_bWarning = true;
             data.m_SequenceData.m_Warning.m_Message = u"Some shortcuts are missing.";
         },
         "MessageBox 48 ", "Finish 0"},
        {"warning without a text", [](JxData& data) { data.m_SequenceData.m_bWarning = true; }, "",
         "Finish 0"},
        {"restart asked",
         [](JxData& data) {
             data.m_SequenceData.m_bRebootRequired = true;
             data.m_SequenceData.m_RestartRequest.m_Message = u"Restart the computer now?";
         },
         "MessageBox 36 ", "Finish 2"},
        {"restart without a question", [](JxData& data) { data.m_SequenceData.m_bRebootRequired = true; }, "",
         "Finish 0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CPagedRun run("box Restart 7\n");
        ASSERT_TRUE(run.Up());
        row.set(run.Data());
        EXPECT_TRUE(run.Engine()._execute_Finish_UI_Sequence());
        const std::string journal = run.Journal();
        EXPECT_EQ(journal.find("MessageBox") != std::string::npos, *row.box != 0) << journal;
        if (*row.box)
            EXPECT_NE(journal.find(row.box), std::string::npos) << journal;
        EXPECT_EQ(journal.find("Finish") != std::string::npos, *row.finish != 0) << journal;
        if (*row.finish)
            EXPECT_NE(journal.find(std::string(row.finish) + "\n"), std::string::npos) << journal;
        // The restart question was answered: nothing more is asked at the end of the run.
        EXPECT_EQ(run.Data().m_SkipRebootQuery, std::string(row.box) == "MessageBox 36 ");
        EXPECT_FALSE(run.Engine().m_bGuiActive) << "the module stays loaded after the last page";
    }
}

// No box is shown without a text: the record's message (a key of the definition's texts), else the
// reason of the failure, else the action that failed, else the run; the caption is the record's title
// or the product's name. The restart question falls back to its own text.
TEST(FinishPages, AnEndBoxAlwaysHasATextAndACaption) {
    const struct {
        const char* name;
        void (*set)(JxData&);
        const char* line;
    } rows[] = {
        {"the message's text",
         [](JxData& data) {
             data.m_SequenceData.FailAction(u"CopyFiles", u"The file is locked.");
             data.m_SequenceData.m_Error.m_Message = u"[ERR_LOCKED]";
             data.m_SequenceData.m_Error.m_Title = u"[ERR_TITLE]";
         },
         "MessageBox 16 Locked | The file is in use. -> "},
        {"a message key without a text",
         [](JxData& data) {
             data.m_SequenceData.FailAction(u"CopyFiles", u"The file is locked.");
             data.m_SequenceData.m_Error.m_Message = u"[ERR_UNDEFINED]";
         },
         "MessageBox 16 Prod | The file is locked. -> "},
        {"a blank reason", [](JxData& data) { data.m_SequenceData.FailAction(u"CopyFiles", u"  "); },
         "MessageBox 16 Prod | The action CopyFiles did not complete. -> "},
        {"nothing known", [](JxData& data) { data.m_SequenceData.FailAction(u"", u""); },
         "MessageBox 16 Prod | The setup did not complete. -> "},
        {"a warning's text",
         [](JxData& data) {
             data.m_SequenceData.m_bWarning = true;
             data.m_SequenceData.m_Warning.m_Message = u"[ERR_UNDEFINED]";
             data.m_SequenceData.m_Warning.m_ActionName = u"CreateShortcuts";
         },
         "MessageBox 48 Prod | The action CreateShortcuts did not complete. -> "},
        {"a restart question without a text",
         [](JxData& data) {
             data.m_SequenceData.m_bRebootRequired = true;
             data.m_SequenceData.m_RestartRequest.m_Message = u"[ERR_UNDEFINED]";
         },
         "MessageBox 36 Prod | The computer must restart to finish the setup. Restart now? -> "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CPagedRun run("");
        ASSERT_TRUE(run.Up());
        JxData& data = run.Data();
        data.SetProperty(u"PRODUCTNAME", u"Prod", 1);
        data.SetProperty(u"ERR_LOCKED", u"The file is in use.", 1);
        data.SetProperty(u"ERR_TITLE", u"Locked", 1);
        data.SetProperty(u"ERR_UNDEFINED", u"", 1);
        row.set(data);
        EXPECT_TRUE(run.Engine()._execute_Finish_UI_Sequence());
        EXPECT_NE(run.Journal().find(row.line), std::string::npos) << run.Journal();
    }
}

// The configuration pages decide whether the actions run: a cancelled configuration ends the run on
// the error page and keeps the machine from restarting; an uninstallation, once it starts, can no
// longer be cancelled; a run whose update mode forbids the installation stops after its pages.
TEST(FinishPages, TheConfigurationPagesDecideWhetherTheActionsRun) {
    const struct {
        const char* name;
        const char* script;
        const char16_t* mode;
        int updateMode;
        bool goesOn;
        bool cancelDisabled;
    } rows[] = {
        {"install", "", u"Install", 0, true, false},
        {"uninstall", "", u"Uninstall", 0, true, true},
        {"update mode that forbids it", "", u"Maintenance", 3, false, false},
        {"cancelled", "page Welcome cancel\n", u"Install", 0, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CPagedRun run(row.script);
        ASSERT_TRUE(run.Up());
        JxData& data = run.Data();
        data.SetInstallMode(row.mode);
        data.m_UpdateMode = row.updateMode;
        EXPECT_EQ(run.Engine()._execute_Prepare_UI_Sequence(), row.goesOn);
        const std::string journal = run.Journal();
        const bool cancelled = std::string(row.script).find("cancel") != std::string::npos;
        EXPECT_EQ(data.m_UserCancelled, cancelled);
        EXPECT_EQ(journal.find("Finish 2\n") != std::string::npos, cancelled) << journal;
        EXPECT_EQ(data.ExpandProperties(u"[_IgnoreReboot]") == u"true", cancelled);
        if (!cancelled) // the bridge itself disables the cancel of pages that were left
            EXPECT_EQ(journal.find("SetCancelDisabled 1") != std::string::npos, row.cancelDisabled)
                << journal;
        EXPECT_EQ(data.m_CancelAllowed, !row.cancelDisabled);
        EXPECT_EQ(data.ExpandProperties(u"[_ExecuteSequenceLaunched]") == u"true", row.goesOn);
    }
}

// The pages close asking for a restart only when something waits for one; a bridge without a data
// object closes them without one.
TEST(FinishPages, ThePagesAskForARestartOnlyWhenOneIsPending) {
    for (const bool pending : {false, true}) {
        SCOPED_TRACE(pending);
        CPagedRun run("");
        ASSERT_TRUE(run.Up());
        run.Data().SetRestart(pending);
        EXPECT_TRUE(run.Engine()._execute_Finish_UI_Sequence());
        const std::string journal = run.Journal();
        EXPECT_NE(journal.find(pending ? "Close 0 1\n" : "Close 0 2\n"), std::string::npos) << journal;
    }
    CPagedRun run("");
    ASSERT_TRUE(run.Up());
    run.Data().SetRestart(true);
    JxSetupGUI unbound(&run.Engine(), false);
    ASSERT_NE(unbound.GetGuiObject(), nullptr);
    unbound.Finish(kGuiFinishError);
    unbound.Unload();
    const std::string journal = run.Journal();
    EXPECT_NE(journal.find("Finish 2\nClose 2 2\n"), std::string::npos) << journal;
}

// A module bound without a run's page sequence is not started: the bridge answers that it did not
// start and asks the module nothing, walks no configuration pages, and at the end closes the module
// without post-install pages.
TEST(FinishPages, ABoundModuleIsNotStartedWithoutAPageSequence) {
    CPagedRun run("");
    ASSERT_TRUE(run.Up());
    JxSetupGUI bound(&run.Engine(), false);
    ASSERT_NE(bound.GetGuiObject(), nullptr);
    const std::string before = run.Journal();
    EXPECT_FALSE(bound.Initialize(nullptr));
    EXPECT_FALSE(bound.DoConfiguration());
    EXPECT_EQ(run.Journal(), before);
    bound.Finish(kGuiFinishNormal);
    EXPECT_EQ(run.Journal(), before + "GetState 0\nFinish 0\nClose 0 2\n");
    bound.Unload();
}

// The copy of the module made to load it goes with the last bridge that unloads it.
TEST(FinishPages, TheModulesCopyGoesWithTheLastUnload) {
    CPagedRun run("");
    ASSERT_TRUE(run.Up());
    const size_t loaded = run.FilesOnDriveC();
    JxSetupGUI second(&run.Engine(), false);
    ASSERT_TRUE(second.IsModuleLoaded());
    EXPECT_EQ(run.FilesOnDriveC(), loaded) << "both bridges use the one copy";
    second.Unload();
    EXPECT_FALSE(second.IsModuleLoaded());
    EXPECT_EQ(run.FilesOnDriveC(), loaded) << "the run's own bridge still uses it";
    run.Engine()._gui_Unload();
    EXPECT_EQ(run.FilesOnDriveC(), loaded - 1);
}

// A run that gives its pages up to another program (a stored setup taking over) hides the module's
// window; the module stays loaded.
TEST(FinishPages, HidingThePagesHidesTheModulesWindow) {
    CPagedRun run("");
    ASSERT_TRUE(run.Up());
    EXPECT_TRUE(run.Engine()._hide_GUI());
    const std::string journal = run.Journal();
    EXPECT_NE(journal.find("Show 0\n"), std::string::npos) << journal;
    EXPECT_TRUE(run.Engine().m_bGuiActive);
}

// The stored setup that takes the run over shows its own pages: this run's are hidden before it
// starts.
TEST(FinishPages, TheRunHidesItsPagesBeforeTheStoredSetupTakesOver) {
    CPagedRun run("");
    ASSERT_TRUE(run.Up());
    JxData& data = run.Data();
    // The maintenance folder of a first installation.
    data.SetInstallMode(u"Install");
    data.EvaluateUpdateMode();
    std::u16string folder;
    data.GetMaintenanceDir(folder);
    ASSERT_FALSE(folder.empty());
    data.m_UpdateMode = 4;
    const std::string host = jxplat::WindowsToHostPath(folder);
    std::filesystem::create_directories(host);
    std::ofstream(host + "/setup.exe")
        << "#!/bin/sh\necho 'stored setup' >> \"$JX_MACHINE_ROOT/gui-journal.txt\"\n";
    EXPECT_FALSE(run.Engine()._set_RestartStoredSetup());
    const std::string journal = run.Journal();
    const size_t hidden = journal.find("Show 0\n");
    const size_t started = journal.find("stored setup\n");
    ASSERT_NE(hidden, std::string::npos) << journal;
    ASSERT_NE(started, std::string::npos) << journal;
    EXPECT_LT(hidden, started) << journal;
}

// A quiet installation told to stop on an incompatible product stops in its preparation, before its
// install conditions: the product family beside the program ranks the installed product higher than
// this setup can replace. The run's pages are hidden, nothing more of the preparation runs.
TEST(FinishPages, APreparationStoppedByAnIncompatibleProductHidesThePages) {
    CPagedRun run("");
    ASSERT_TRUE(run.Up());
    JxData& data = run.Data();
    const std::u16string installed = u"{E49B0001-0000-4000-8000-000000000001}";
    data.m_ProductInfo.productid = u"{E49B0002-0000-4000-8000-000000000002}";
    data.m_ProductInfo.version = u"25.1.0.11";
    data.SetAppDir(u"C:\\Kit\\setup.exe");
    std::ofstream(jxplat::WindowsToHostPath(u"C:\\Kit\\requirements.xml"))
        << "<Requirements><ProductTypes><ProductType name=\"Basic\" level=\"10\"/>"
           "<ProductType name=\"Premium\" level=\"20\"/></ProductTypes><ProductCodes>"
           "<ProductCode guid=\""
        << jxtext::N(installed) << "\" name=\"Installed\" producttype=\"Basic\"/><ProductCode guid=\""
        << jxtext::N(data.m_ProductInfo.productid)
        << "\" name=\"This\" producttype=\"Premium\"/></ProductCodes></Requirements>";
    const std::u16string key = UninstallKeyOf(installed);
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, key.c_str(), u"UninstallString", u"C:\\P\\setup.exe",
                              CRegStringType::Sz, 0);
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, key.c_str(), u"InstallLocation", u"C:\\Program Files\\P",
                              CRegStringType::Sz, 0);
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, key.c_str(), u"DisplayVersion", u"25.1.0.12",
                              CRegStringType::Sz, 0);
    data.SetProperty(u"CommonAppDataFolder", u"C:\\ProgramData", 1);
    data.SetInstallMode(u"Install");
    data.SetProperty(u"_QuietUpdate", u"true", 1);
    data.SetProperty(u"_AbortSilentSetupOnIncompatibleProduct", u"true", 1);
    JxCondition never;
    never.condition = u"[Met] == 1";
    never.text = u"Never met";
    data.m_InstallConditions.push_back(never);

    EXPECT_FALSE(run.Engine().Prepare_SystemEnvironment());
    EXPECT_EQ(data.GetPropertyValue(u"_UPUpdateMode"), u"EXITSETUP");
    EXPECT_TRUE(data.m_SequenceData.m_bFailure);
    EXPECT_EQ(data.ExpandProperties(u"[_InstallConditionFailure]"), u"") << "the conditions were checked";
    EXPECT_EQ(data.ExpandProperties(u"[_LogInstallMode]"), u"");
    const std::string journal = run.Journal();
    EXPECT_NE(journal.find("Show 0\n"), std::string::npos) << journal;
}

// The post-install pages run only in the states of the module that allow them; an abort on them ends
// the module with the error code.
TEST(FinishPages, ThePostInstallPagesRunOnlyInTheStatesThatAllowThem) {
    const char* const pages = R"(<UISequence>
    <sequence name="Main" stage="Welcome"/>
    <stage name="Welcome"><execute page="Welcome"/><next stage="#start"/></stage>
    <stage name="#PostInstall"><execute page="Finish"/><next stage="#exit"/></stage>
  </UISequence>)";
    const struct {
        const char* script;
        bool postInstall;
        const char* end;
    } rows[] = {
        {"state 0\n", true, "Finish 0\nClose 0 2\n"},
        {"state 1\n", false, "Finish 0\nClose 0 2\n"},
        {"state 2\n", true, "Finish 0\nClose 0 2\n"},
        {"state 3\n", false, "Finish 0\nClose 0 2\n"},
        {"page Finish cancel\n", true, "Finish 2\nClose 2 2\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.script);
        CPagedRun run(row.script, pages);
        ASSERT_TRUE(run.Up());
        EXPECT_TRUE(run.Engine()._execute_Finish_UI_Sequence());
        const std::string journal = run.Journal();
        EXPECT_EQ(journal.find("PreparePostInstall") != std::string::npos, row.postInstall) << journal;
        EXPECT_EQ(journal.find("page Finish") != std::string::npos, row.postInstall) << journal;
        EXPECT_NE(journal.find(row.end), std::string::npos) << journal;
    }
}

// The module's wish for a restart, read when it is unloaded, becomes the run's.
TEST(FinishPages, TheModulesWishForARestartBecomesTheRuns) {
    for (const bool wished : {false, true}) {
        SCOPED_TRACE(wished);
        CPagedRun run(wished ? "restart true\n" : "");
        ASSERT_TRUE(run.Up());
        EXPECT_FALSE(run.Data().IsRestartRequired());
        EXPECT_TRUE(run.Engine()._execute_Finish_UI_Sequence());
        EXPECT_EQ(run.Data().IsRestartRequired(), wished) << run.Journal();
    }
}

} // namespace
