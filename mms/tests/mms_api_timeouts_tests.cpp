// The time-outs of the management-server client: one set for it is what each of its requests waits
// for a silent server; without one, its requests keep the client's own time-outs and are not cut
// off at their first look at the clock.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostile_measure.h"
#include "jxbase/ServiceController.h"
#include "jxmms/JxWebManagementServer.h"
#include "jxmms/MmsPort.h"
#include "jxsetupdata/JxData.h"
#include "jxtest/log_capture.h"
#include "mmsmachine.h"

using namespace JxSetup::Data;

namespace {

class MmsApiTimeouts : public ::testing::Test {
protected:
    void SetUp() override {
        ResetMmsPortCacheForTesting();
        JxWebManagementServer::SetSleepForTesting([](DWORD) {});
        ServiceController::SetSleepForTesting([](DWORD) {});
        jxmmstest::MmsMachine::SetProcessorArchitecture(u"AMD64");
        m_Data.SetInstallMode(u"Install");
        m_Machine.RegisterService();
        // Each look at the transfer clock is a second later.
        SetTransferClockForTesting([this] {
            m_Clock.Advance(1000);
            return m_Clock.Now();
        });
    }
    void TearDown() override {
        JxWebManagementServer::SetSleepForTesting({});
        JxWebManagementServer::SetTimeoutForTesting(0);
        ServiceController::SetSleepForTesting(nullptr);
        ResetMmsPortCacheForTesting();
    }

    jxmmstest::MmsMachine m_Machine;
    JxData m_Data;
    jxwebtest::TestTransferClock m_Clock;
    jxtest::CLogCapture m_Log{true};
};

// Three logons to a server that never answers, each ended by the 3 s set for the client: well
// under a minute of the transfer clock, where the client's own time-outs would wait minutes.
TEST_F(MmsApiTimeouts, ASilentServerIsWaitedForTheTimeOutSetForTheClient) {
    JxWebManagementServer::SetTimeoutForTesting(3000);
    jxmmstest::MmsServerSettings settings = m_Machine.Settings();
    settings.silentPaths = {"/auth/token"};
    m_Machine.WriteSettings(settings);
    const unsigned long long before = m_Clock.Now();
    EXPECT_TRUE(m_Data.RequestSQLInstances().empty());
    EXPECT_EQ(m_Log.Count("WARNING", "Failed to loginin. HTTP STATUS: 0"), 3u) << m_Log.Dump();
    EXPECT_LT(m_Clock.Now() - before, 60000u);
}

// No time-out set: a server that answers within a few seconds of the clock is answered.
TEST_F(MmsApiTimeouts, WithoutATimeOutOfItsOwnTheClientKeepsItsDefaults) {
    JxWebManagementServer::SetTimeoutForTesting(0);
    EXPECT_EQ(m_Data.RequestSQLInstances(), (std::vector<std::u16string>{u"SQLHOST", u"SQLHOST\\SQLEXPRESS"}))
        << m_Log.Dump();
}

} // namespace
