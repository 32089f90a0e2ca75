// The scripted GUI module, built apart from the engine, loaded into the process and driven by the
// bridge's calls: it walks the pages through the data object and the page sequencer by position.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxsetupdata/IJxExternalGUI.h"
#include "jxsetupdata/JxData.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"

using namespace JxSetup::Data;

namespace {

// Licence leads on to Done only when ACCEPTED is 1 and otherwise to #abort, so a script that never
// sets ACCEPTED ends the walk in an abort.
const char* const kPages = R"(<UISequence>
    <sequence name="Main" stage="Welcome"/>
    <stage name="Welcome"><execute page="Welcome"/><next stage="Licence"/></stage>
    <stage name="Licence"><execute page="Licence"/>
      <next stage="Done" condition="[ACCEPTED] == 1"/><next stage="#abort"/></stage>
    <stage name="Done"><execute page="Done"/><next stage="#start"/></stage>
  </UISequence>)";

class GuiModule : public ::testing::Test {
protected:
    // The sequence is loaded into the data object's sequencer before the module is loaded, so any
    // GUI that Create binds has pages to walk.
    GuiModule() {
        CXMLDOMDocument document;
        EXPECT_TRUE(document.Create());
        EXPECT_TRUE(m_Data.m_UiSequencer.ProcessXml(&m_Data, document.LoadXml(jxtext::W(kPages).c_str())));
        m_Module = LoadLibraryW(jxplat::HostToWindowsPath(jxtest::BuildDir() + "/tests/gui/gui.dll").c_str());
        EXPECT_NE(m_Module, nullptr);
    }
    // The GUI is unbound from the data object and released before FreeLibrary, since the object's
    // code lives in the module; clearing JX_GUI_SCRIPT keeps a later test from reading this test's
    // script.
    ~GuiModule() override {
        m_Data.UnbindGui();
        if (m_Gui)
            m_Gui->Release();
        if (m_Module)
            FreeLibrary(m_Module);
        unsetenv("JX_GUI_SCRIPT");
    }
    // A GUI object answering the script, bound to the data object.
    IJxExternalGUI* Create(const std::string& script) {
        // The script is written and its path exported before the object is created.
        const std::string path = m_Root.Path() + "/script.txt";
        std::ofstream(path) << script;
        setenv("JX_GUI_SCRIPT", path.c_str(), 1);
        auto create =
            reinterpret_cast<CreateExternalGUIObjectFn>(GetProcAddress(m_Module, "CreateExternalGUIObject"));
        EXPECT_NE(create, nullptr);
        m_Gui = create ? create() : nullptr;
        if (m_Gui) {
            // Initialize must succeed unless the script holds "initialize fail"; the data object
            // is given the GUI only after that call.
            EXPECT_EQ(m_Gui->Initialize(&m_Data, nullptr, false),
                      script.find("initialize fail") == std::string::npos);
            m_Data.SetGui(m_Gui);
        }
        return m_Gui;
    }
    std::string Journal() const { return jxtest::ReadHostFile(m_Root.Path() + "/gui-journal.txt"); }

    jxtest::TempMachineRoot m_Root;
    jxtest::CLogCapture m_Log;
    JxData m_Data;
    HMODULE m_Module = nullptr;
    IJxExternalGUI* m_Gui = nullptr;
};

TEST_F(GuiModule, WalksThePagesThroughTheEngineByPosition) {
    // The script has the module set ACCEPTED=1 on the Licence page and go next, so the walk
    // reaches Done.
    IJxExternalGUI* gui = Create("page Licence next set ACCEPTED=1\n");
    ASSERT_NE(gui, nullptr);
    // The empty name yields Welcome, the first page of the sequence.
    EXPECT_EQ(m_Data.m_UiSequencer.StartSequence(u""), u"Welcome");
    EXPECT_EQ(gui->RunPageSequence(u"Welcome"), kStageStart);
    EXPECT_EQ(m_Data.GetPropertyValue(u"ACCEPTED"), u"1") << "set through the data object's table";
    // The set is journalled between Licence and Done, so the condition on Licence saw the new
    // value.
    EXPECT_NE(Journal().find("page Welcome\npage Licence\nset ACCEPTED=1\npage Done\nend 5\n"),
              std::string::npos)
        << Journal();
    EXPECT_EQ(gui->GetDataObject(), static_cast<IJxSetupData*>(&m_Data));
}

TEST_F(GuiModule, WithoutTheLicenceTheWalkAborts) {
    IJxExternalGUI* gui = Create("");
    ASSERT_NE(gui, nullptr);
    // With an empty script nothing sets ACCEPTED, so Licence's condition fails and the walk falls
    // to #abort.
    EXPECT_EQ(gui->RunPageSequence(m_Data.m_UiSequencer.StartSequence(u"")), kStageAbort);
}

TEST_F(GuiModule, MessageBoxesProgressAndCancelGoThroughTheModule) {
    // The script answers the locked box with 5 and reports a cancel once progress reaches 3.
    ASSERT_NE(Create("box locked 5\ncancel progress 3\n"), nullptr);
    // The style 0x32 shows in the journal as 50 in decimal; the 7 goes to PrepareMessageBox first.
    EXPECT_EQ(m_Data.ShowMessage(u"Setup", u"The file is locked.", 0x32, 7), 5);
    // A box that the script does not name is answered with 1.
    EXPECT_EQ(m_Data.ShowMessage(u"Setup", u"Anything else", 0x40, 0), 1);
    m_Data.SetProgressRange(10);
    m_Data.SetProgress(2, 10, u"Copying");
    EXPECT_EQ(m_Data.CheckUserCancel(), 0);
    EXPECT_FALSE(m_Data.m_UserCancelled);
    // At progress 3 the module reports a cancel, so CheckUserCancel returns 1 and marks the data
    // object cancelled.
    m_Data.SetProgress(3, 10, u"Copying");
    EXPECT_EQ(m_Data.CheckUserCancel(), 1);
    EXPECT_TRUE(m_Data.m_UserCancelled);
    const std::string journal = Journal();
    for (const char* line : {"PrepareMessageBox 7\nMessageBox 50 Setup | The file is locked. -> 5\n",
                             "SetProgressRange 10\n", "SetProgress 2 Copying\n", "IsCancelRequested 1\n"})
        EXPECT_NE(journal.find(line), std::string::npos) << line << "\n" << journal;
}

// While the module is busy (a dialog of its own open), the cancel query waits for it in steps and
// then asks once more.
int g_BusyPauses = 0;
// It stands in for the busy pause, checking that each wait is 100 ms and counting the waits.
void CountBusyPause(DWORD milliseconds) {
    EXPECT_EQ(milliseconds, 100u);
    ++g_BusyPauses;
}

TEST_F(GuiModule, TheCancelQueryWaitsWhileTheModuleIsBusy) {
    ASSERT_NE(Create("busy 3\n"), nullptr);
    g_BusyPauses = 0;
    // The hook is reset right after the query so that other tests pause normally.
    JxData::SetBusyPauseForTesting(CountBusyPause);
    EXPECT_EQ(m_Data.CheckUserCancel(), 0);
    JxData::SetBusyPauseForTesting(nullptr);
    // Three busy answers give three pauses; the fourth GetBusyState answer, 0, ends the wait and
    // the cancel is asked once more.
    EXPECT_EQ(g_BusyPauses, 3);
    const std::string journal = Journal();
    EXPECT_NE(journal.find("IsCancelRequested 0\nGetBusyState 1\nGetBusyState 1\nGetBusyState 1\n"
                           "GetBusyState 0\nIsCancelRequested 0\n"),
              std::string::npos)
        << journal;
}

} // namespace
