// The progress of a run reaches the GUI object and the progress callback, each when it is there and
// each in its own terms: the GUI gets the text, the callback the position and the maximum.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jxplat/text.h"
#include "jxsetupdata/IJxExternalGUI.h"
#include "jxsetupdata/JxData.h"
#include "jxtest/machine_root.h"

namespace {

using JxSetup::Data::JxData;

// A GUI object that writes down the progress calls it gets, one text each.
class CProgressGui final : public IJxExternalGUI {
public:
    std::vector<std::string> m_Calls;

    void SetProgress(int position, const std::u16string& text) override {
        m_Calls.push_back("SetProgress " + std::to_string(position) + " " + jxtext::N(text));
    }
    void SetProgressRange(int maximum) override {
        m_Calls.push_back("SetProgressRange " + std::to_string(maximum));
    }

    void NotCalled1() override {}
    int GetState() override { return 0; }
    void Finish(int) override {}
    void Close(int, int) override {}
    bool GetBoolProperty(const std::u16string&) override { return false; }
    void Release() override {}
    JxSetup::Data::IJxSetupData* GetDataObject() override { return nullptr; }
    HWND GetWindowHandle() override { return nullptr; }
    void CloseWindow() override {}
    void ShowInstallProgressPage() override {}
    int Initialize(JxSetup::Data::IJxSetupData*, VirtualFS*, bool) override { return 1; }
    int InitializeUi() override { return 1; }
    int RunSelftest(int) override { return 0; }
    void SetCancelDisabled(int) override {}
    void NotCalled15() override {}
    void SetControlFlags(DWORD, DWORD) override {}
    void NotCalled17() override {}
    void NotCalled18() override {}
    int GetBusyState() override { return 0; }
    void Show(int) override {}
    void PreparePostInstall() override {}
    int IsCancelRequested() override { return 0; }
    void NotCalled23() override {}
    void NotCalled24() override {}
    void PrepareMessageBox(int) override {}
    int MessageBox(const std::u16string&, const std::u16string&, UINT) override { return 1; }
    int MessageBoxWithButtons(const std::u16string&, const std::u16string&, UINT, const std::u16string&,
                              const std::u16string&) override {
        return 1;
    }
    void NotCalled30() override {}
    void NotCalled31() override {}
    void SetWatchProcessList(const std::vector<const JxSetup::Data::JxFile*>&) override {}
    int RunProcessWatch() override { return 0; }
    int RunPageSequence(const std::u16string&) override { return 0; }
};

std::vector<std::string> g_Callback;
int g_Context = 0;

void RecordCallback(LPVOID context, int position, int maximum, const WCHAR* text) {
    g_Callback.push_back(std::string(context == &g_Context ? "" : "another context ") +
                         std::to_string(position) + " " + std::to_string(maximum) + (text ? " text" : ""));
}

// Each of the three calls, with a GUI object, a callback, both or neither: neither is a run
// without a window that must not fail.
TEST(Progress, TheGuiAndTheCallbackEachHearOfTheProgressWhenThere) {
    jxtest::TempMachineRoot root;
    const struct {
        const char* what;
        bool gui;
        bool callback;
    } cases[] = {{"neither", false, false},
                 {"the GUI", true, false},
                 {"the callback", false, true},
                 {"both", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JxData data;
        CProgressGui gui;
        if (c.gui)
            data.SetGui(&gui);
        if (c.callback)
            data.m_ProgressCallback = {RecordCallback, &g_Context};
        g_Callback.clear();
        data.SetProgressText(u"Copying");
        data.SetProgressRange(40);
        data.SetProgress(7, 40, u"Seven");
        data.SetGui(nullptr);

        const std::vector<std::string> guiCalls = {"SetProgress -1 Copying", "SetProgressRange 40",
                                                   "SetProgress 7 Seven"};
        EXPECT_EQ(gui.m_Calls, c.gui ? guiCalls : std::vector<std::string>{});
        const std::vector<std::string> callbackCalls = {"-1 0", "0 40", "7 40"};
        EXPECT_EQ(g_Callback, c.callback ? callbackCalls : std::vector<std::string>{});
    }
}

} // namespace
