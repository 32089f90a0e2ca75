// The user's cancel, asked of the GUI object (waiting while it is busy with a dialog of its own),
// and the confirmation of a restart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jxsetupdata/JxData.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"

#include "recording_gui.h"

namespace {

using JxSetup::Data::JxData;

std::vector<DWORD> g_Pauses;
void RecordPause(DWORD milliseconds) {
    g_Pauses.push_back(milliseconds);
}

class RunStateCancel : public ::testing::Test {
protected:
    void SetUp() override {
        g_Pauses.clear();
        JxData::SetBusyPauseForTesting(&RecordPause);
    }
    void TearDown() override { JxData::SetBusyPauseForTesting(nullptr); }
    jxtest::TempMachineRoot m_Root;
};

// The GUI's first answer counts unless it is 0; a 0 is asked again once the GUI is no longer busy,
// after one pause of 100 ms per busy answer.
TEST_F(RunStateCancel, TheGuiIsAskedAgainOnceItIsNoLongerBusy) {
    const struct {
        const char* what;
        std::vector<int> answers;
        std::vector<int> busy;
        int result;
        size_t pauses;
    } cases[] = {
        {"a cancel at once", {2}, {1, 1}, 2, 0},
        {"no cancel, not busy", {0, 0}, {}, 0, 0},
        {"a cancel after the GUI's own dialog", {0, 1}, {1, 1, 0}, 1, 2},
        {"no cancel after the GUI's own dialog", {0, 0, 3}, {1, 0}, 0, 1},
        {"another busy state is not busy", {0, 1}, {2, 1}, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_Pauses.clear();
        JxData data;
        jxdatatest::CRecordingGui gui;
        gui.m_CancelAnswers = c.answers;
        gui.m_BusyStates = c.busy;
        data.SetGui(&gui);
        EXPECT_EQ(data.CheckUserCancel(), c.result);
        EXPECT_EQ(data.m_UserCancelled, c.result != 0);
        EXPECT_EQ(g_Pauses, std::vector<DWORD>(c.pauses, 100u));
        data.SetGui(nullptr);
    }

    JxData alone; // no GUI: nothing to ask
    EXPECT_EQ(alone.CheckUserCancel(), 0);
    EXPECT_FALSE(alone.m_UserCancelled);
}

// Once the run can no longer be cancelled, a request is refused and logged once, however often the
// GUI repeats it; the run is not marked cancelled.
TEST_F(RunStateCancel, ARequestAfterTheRunCanNoLongerBeCancelledIsRefusedAndLoggedOnce) {
    jxtest::CLogCapture log;
    JxData data;
    jxdatatest::CRecordingGui gui;
    gui.m_CancelAnswers = {1, 0, 1};
    gui.m_BusyStates = {0};
    data.SetGui(&gui);
    data.m_CancelAllowed = false;
    for (int call = 0; call < 2; ++call)
        EXPECT_EQ(data.CheckUserCancel(), 0) << call;
    EXPECT_FALSE(data.m_UserCancelled);
    EXPECT_TRUE(data.m_CancelRefused);
    EXPECT_EQ(log.Count("WARNING", "A cancel was requested after the run could no longer be cancelled"), 1u)
        << log.Dump();
    data.SetGui(nullptr);
}

// A run of the system (a service) or of the library interface has nobody to ask: the request
// itself confirms the restart. Any other run needs the user's confirmation.
TEST_F(RunStateCancel, ARestartIsConfirmedByTheUserOrByTheRequestWhereNobodyIsAsked) {
    const struct {
        const char16_t* system;
        const char16_t* dll;
        const char16_t* required;
        const char16_t* confirmed;
        bool result;
    } cases[] = {
        {u"", u"", u"1", u"", false},           {u"", u"", u"", u"TRUE", true},
        {u"", u"", u"1", u"yes", false},        {u"True", u"", u"1", u"", true},
        {u"true", u"", u"", u"true", false},    {u"", u"TRUE", u"1", u"", true},
        {u"", u"true", u"yes", u"true", false}, {u"false", u"false", u"1", u"true", true},
    };
    for (const auto& c : cases) {
        JxData data;
        data.SetProperty(u"_IsSystemContext", c.system, 1);
        data.SetProperty(u"_IsDLLMode", c.dll, 1);
        data.SetProperty(u"_RestartRequired", c.required, 1);
        data.SetProperty(u"_PerformRestartConfirmed", c.confirmed, 1);
        EXPECT_EQ(data.IsRestartConfirmed(), c.result)
            << jxtext::N(c.system) << "|" << jxtext::N(c.dll) << "|" << jxtext::N(c.required) << "|"
            << jxtext::N(c.confirmed);
    }
}

} // namespace
