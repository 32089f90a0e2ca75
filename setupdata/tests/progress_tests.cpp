// The progress of a run reaches the GUI object and the progress callback, each when it is there and
// each in its own terms: the GUI gets the text, the callback the position and the maximum.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"
#include "jxtest/machine_root.h"

#include "recording_gui.h"

namespace {

using JxSetup::Data::JxData;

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
        jxdatatest::CRecordingGui gui;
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

// The copying phase of a repack moves a GUI's position by up to ten steps with the text of
// "JX_STOREWPK"; the other phases report nothing, and with a GUI the callback hears nothing.
TEST(Progress, TheCopyingPhaseOfARepackReachesTheGuiWithItsText) {
    jxtest::TempMachineRoot root;
    JxData data;
    jxdatatest::CRecordingGui gui;
    data.SetGui(&gui);
    data.m_ProgressCallback = {RecordCallback, &g_Context};
    data.SetProperty(u"JX_STOREWPK", u"Storing", 1);
    data.m_StepsCurrent = 20;
    data.m_StepsMax = 40;
    g_Callback.clear();
    for (DWORD phase : {0u, 1u, 3u})
        EXPECT_EQ(data.OnRepackProgress(phase, 50, 100, 0), 1);
    EXPECT_EQ(data.OnRepackProgress(2, 50, 100, 0), 1);
    data.SetGui(nullptr);
    EXPECT_EQ(gui.m_Calls, std::vector<std::string>{"SetProgress 25 Storing"});
    EXPECT_TRUE(g_Callback.empty());
}

} // namespace
