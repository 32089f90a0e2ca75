// The progress of a run reaches the GUI object and the progress callback, each when it is there and
// each in its own terms: the GUI gets the text, the callback the position and the maximum.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"
#include "jxsetupdata/JxRepackClock.h"
#include "jxtest/machine_root.h"

#include "recording_gui.h"

namespace {

using JxSetup::Data::JX_SEQ_COUNTS_OWN_STEPS;
using JxSetup::Data::JxData;
using JxSetup::Data::JxSequenceAction;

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

// The copying phase moves the position by up to ten steps from the current one: done of total
// bytes in tenths of the whole, never past the maximum (when there is one) and not at all without a
// total. Without a GUI the callback hears every report.
TEST(Progress, ARepackMovesThePositionByAtMostTenStepsWithinTheMaximum) {
    jxtest::TempMachineRoot root;
    const struct {
        const char* what;
        uint32_t current;
        uint32_t max;
        DWORD done;
        DWORD total;
        std::string heard;
    } cases[] = {
        {"half of it", 20, 40, 50, 100, "25 40"},
        {"all of it", 20, 40, 100, 100, "30 40"},
        {"nothing yet", 20, 40, 0, 100, "20 40"},
        {"no total", 20, 40, 7, 0, "20 40"},
        {"past the maximum", 35, 40, 100, 100, "40 40"},
        {"no maximum", 35, 0, 100, 100, "45 0"},
        {"large counts", 0, 40, 0xFFFFFFFFu, 0xFFFFFFFFu, "10 40"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JxData data;
        data.m_ProgressCallback = {RecordCallback, &g_Context};
        data.m_StepsCurrent = c.current;
        data.m_StepsMax = c.max;
        g_Callback.clear();
        EXPECT_EQ(data.OnRepackProgress(2, c.done, c.total, 0), 1);
        EXPECT_EQ(data.OnRepackProgress(2, c.done, c.total, 0), 1);
        EXPECT_EQ(g_Callback, (std::vector<std::string>{c.heard, c.heard})) << "no pause for a callback";
    }
}

DWORD g_RepackTick = 0;

// A GUI hears a repack's position at most once per 100 ms: a report within 100 ms of the one
// before (at exactly 100 too) is dropped. A report at tick 0 counts as one as well.
TEST(Progress, ARepackReportsToAGuiAtMostEvery100Milliseconds) {
    jxtest::TempMachineRoot root;
    struct CClock {
        CClock() {
            JxSetup::Data::SetRepackClockForTesting([] { return g_RepackTick; });
        }
        ~CClock() { JxSetup::Data::SetRepackClockForTesting(nullptr); }
    } clock;
    JxData data;
    jxdatatest::CRecordingGui gui;
    data.SetGui(&gui);
    data.SetProperty(u"JX_STOREWPK", u"Storing", 1);
    data.m_StepsMax = 100;
    const struct {
        DWORD tick;
        DWORD done; // of 100: the position is done / 10
    } reports[] = {{0, 10}, {50, 20}, {101, 30}, {102, 40}, {202, 50}, {203, 60}, {5000, 70}, {5001, 80}};
    for (const auto& report : reports) {
        g_RepackTick = report.tick;
        EXPECT_EQ(data.OnRepackProgress(2, report.done, 100, 0), 1);
    }
    data.SetGui(nullptr);
    EXPECT_EQ(gui.m_Calls, (std::vector<std::string>{"SetProgress 1 Storing", "SetProgress 4 Storing",
                                                     "SetProgress 6 Storing", "SetProgress 7 Storing"}));
}

// A step of an action that counts its own steps moves the position by one; the GUI, unless the
// run is quiet, hears the range and the position with the action's text (else the default text);
// the callback hears the share done in percent, and a run that counted nothing takes the steps done
// as the whole.
TEST(Progress, AStepReachesTheGuiAndTheCallbackInTheirOwnTerms) {
    jxtest::TempMachineRoot root;
    const struct {
        const char* what;
        bool counts;
        const char16_t* text;
        bool quiet;
        uint32_t max;
        uint32_t current;
        std::vector<std::string> gui;
        std::vector<std::string> callback;
        uint32_t maxAfter;
    } cases[] = {
        {"a counted step",
         true,
         u"Copying",
         false,
         10,
         3,
         {"SetProgressRange 10", "SetProgress 4 Copying"},
         {"40 100"},
         10},
        {"an uncounted step",
         false,
         u"Copying",
         false,
         10,
         3,
         {"SetProgressRange 10", "SetProgress 3 Copying"},
         {"30 100"},
         10},
        {"the default text",
         true,
         u"",
         false,
         10,
         3,
         {"SetProgressRange 10", "SetProgress 4 Working"},
         {"40 100"},
         10},
        {"a quiet run", true, u"Copying", true, 10, 3, {}, {"40 100"}, 10},
        {"nothing counted", true, u"Copying", true, 0, 4, {}, {"100 100"}, 5},
        {"nothing counted or done", false, u"Copying", true, 0, 0, {}, {"0 100"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JxData data;
        jxdatatest::CRecordingGui gui;
        data.SetGui(&gui);
        data.m_ProgressCallback = {RecordCallback, &g_Context};
        g_Callback.clear();
        data.SetProperty(u"_QuietInstallation", c.quiet ? u"true" : u"", 1);
        data.m_SequenceData.m_DefaultActionText = u"Working";
        data.m_StepsMax = c.max;
        data.m_StepsCurrent = c.current;
        data.StepProgress(JxSequenceAction(u"CopyFiles", c.text, c.counts ? JX_SEQ_COUNTS_OWN_STEPS : 0));
        data.SetGui(nullptr);
        EXPECT_EQ(gui.m_Calls, c.gui);
        EXPECT_EQ(g_Callback, c.callback);
        EXPECT_EQ(data.m_StepsMax, c.maxAfter);
        EXPECT_EQ(data.m_StepsCurrent, c.current + (c.counts ? 1u : 0u));
    }
    // Without a callback nothing is taken as the whole.
    JxData alone;
    alone.StepProgress(JxSequenceAction(u"CopyFiles", u"", JX_SEQ_COUNTS_OWN_STEPS));
    EXPECT_EQ(alone.m_StepsMax, 0u);
    alone.AddProcessStep();
    EXPECT_EQ(alone.m_StepsMax, 1u);
}

} // namespace
