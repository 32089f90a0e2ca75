// The request for the driver's trust: tries of the trust bag and of its "InvokeSync" in a rhythm of
// 100 ms up to the time-out, on the test's clock and pause instead of real time.
#include <string>

#include <gtest/gtest.h>

#include "jxpropertybag/DriverConnection.h"
#include "jxtest/driver_double.h"

namespace {

// How many requests the driver has been sent so far that hold the text.
size_t SentRequests(const std::string& part) {
    const std::string requests = jxtest::ReadHostFile(jxplat::MachinePath("driverdouble.requests"));
    size_t count = 0;
    for (size_t at = requests.find(part); at != std::string::npos; at = requests.find(part, at + 1))
        ++count;
    return count;
}

class RequestTrust : public ::testing::Test {
protected:
    void SetUp() override {
        CFileManager::SetTrustWaitForTesting([this] { return m_Now; },
                                             [this](HANDLE event, DWORD milliseconds) {
                                                 ++m_Pauses;
                                                 EXPECT_EQ(event, m_Event);
                                                 EXPECT_EQ(milliseconds, 100u);
                                                 m_Now += milliseconds;
                                                 return m_Pauses == m_SignalledAtPause;
                                             });
    }
    void TearDown() override { CFileManager::SetTrustWaitForTesting(nullptr, nullptr); }

    bool Trusted() { return jxtest::CDriverDouble::Status().find("trusted=1") != std::string::npos; }

    jxtest::TempMachineRoot m_Root;
    ULONGLONG m_Now = 5000; // any start
    int m_Pauses = 0;
    int m_SignalledAtPause = -1;
    HANDLE m_Event = nullptr;
};

// The driver's trust bag and its invoke fail a number of times before they answer; the request
// tries again after each pause until its 10 seconds are over.
TEST_F(RequestTrust, TriesAgainAfterEachPauseUntilTheTimeout) {
    const struct {
        const char* fails; // the first N opens of the trust bag and the first N invokes fail
        bool trusted;
        int pauses;
    } cases[] = {
        {"0", true, 0},       {"2", true, 4}, // two opens, then two invokes
        {"50", true, 100},                    // the invoke tried when the 10 s are just over still counts
        {"51", false, 100},                   // that invoke fails too
        {"1000", false, 100},                 // the trust bag never opens
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fails);
        jxtest::CDriverDouble driver({"--trust-fails", c.fails});
        ASSERT_TRUE(driver.Ready());
        CProcessManager manager(true);
        ASSERT_TRUE(manager.Connect(false, false));
        m_Pauses = 0;
        const ULONGLONG start = m_Now;
        EXPECT_EQ(manager.RequestTrust(10), c.trusted);
        EXPECT_EQ(m_Pauses, c.pauses);
        EXPECT_EQ(Trusted(), c.trusted);
        if (!c.trusted)
            EXPECT_EQ(m_Now - start, 10000u) << "it gave up when the time-out was reached";
    }
}

// A boolean answer of the trust bag is the result; any other answer is followed by one more invoke,
// whose answer means yes when its low 16 bits are not 0.
TEST_F(RequestTrust, TheAnswerIsABooleanOrTheLowHalfOfAWord) {
    const struct {
        const char* answer; // VARTYPE:word
        bool trusted;
    } cases[] = {
        {"11:1", true},      {"11:0", false},    {"19:1", true},
        {"19:65536", false}, {"19:65537", true}, {"3:32768", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        jxtest::CDriverDouble driver({"--trust-answer", c.answer});
        ASSERT_TRUE(driver.Ready());
        CProcessManager manager(true);
        ASSERT_TRUE(manager.Connect(false, false));
        EXPECT_EQ(manager.RequestTrust(10), c.trusted);
    }
}

// A process the driver trusts already needs no request; the event given ends the waiting early; a
// time-out of 0 sends the asynchronous invoke once.
TEST_F(RequestTrust, TrustedAlreadyEndedByTheEventOrAskedOnce) {
    jxtest::CDriverDouble driver({"--trust-fails", "3"});
    ASSERT_TRUE(driver.Ready());
    CProcessManager manager(true);
    ASSERT_TRUE(manager.Connect(false, false));
    m_Event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_SignalledAtPause = 2;
    EXPECT_FALSE(manager.RequestTrust(10, m_Event));
    EXPECT_EQ(m_Pauses, 2) << "the second pause found the event signalled";
    m_Pauses = 0;
    m_SignalledAtPause = -1;
    EXPECT_FALSE(manager.RequestTrust(0, m_Event)) << "the third open of the trust bag still fails";
    EXPECT_TRUE(manager.RequestTrust(0, m_Event));
    EXPECT_EQ(m_Pauses, 0);
    EXPECT_TRUE(Trusted());
    const size_t invokesBefore = SentRequests("name=Invoke");
    EXPECT_TRUE(manager.RequestTrust(10, m_Event)) << "trusted already";
    EXPECT_EQ(m_Pauses, 0);
    EXPECT_EQ(SentRequests("name=Invoke"), invokesBefore)
        << "a trusted process does not ask the trust bag again";
    CloseHandle(m_Event);
}

} // namespace

namespace {

// The real pause between tries waits on the caller's event: one that is signalled already ends the
// request after its first try, without a pause of real time.
TEST(RequestTrustPause, ASignalledEventEndsTheRealPauseAtOnce) {
    jxtest::TempMachineRoot root;
    jxtest::CDriverDouble driver({"--trust-fails", "1000"});
    ASSERT_TRUE(driver.Ready());
    CFileManager::SetTrustWaitForTesting([] { return ULONGLONG{0}; }, nullptr);
    CProcessManager manager(true);
    ASSERT_TRUE(manager.Connect(false, false));
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    EXPECT_FALSE(manager.RequestTrust(10, event));
    CloseHandle(event);
    CFileManager::SetTrustWaitForTesting(nullptr, nullptr);
    EXPECT_EQ(SentRequests("code=0xA1110054"), 3u)
        << "the connection's process list, the request's, one try of the trust bag";
}

} // namespace
