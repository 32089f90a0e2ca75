// The waits of the HTTPS session against peers of the test's own, on the transfer clock: the wait
// for the answer's headers, the gap between two pieces of its body, and a session that a transport
// error leaves unconnected, so that its host drops it instead of keeping it for the next request.
#include <atomic>

#include "cmd_fixture.h"
#include "testserver.h"
#include "watched_clock.h"

using namespace cmdtest;
using jxwebtest::Connection;
using jxwebtest::TestPki;
using jxwebtest::TestServer;

namespace {

class HttpsWaits : public CmdChannelTest {
protected:
    HttpsWaits() : m_Pki(m_Root.Path()) {}
    TestPki m_Pki;
};

} // namespace

// The session's time-out (seconds) sets the wait for each piece of the body: that many seconds, and
// 60 s for a time-out below 1. The wait for the headers is 120 s whatever the time-out. A peer that
// pauses just within a wait is answered; one that pauses just past it fails the request as a
// transport error (21).
TEST_F(HttpsWaits, TheTimeOutSetsEachWaitOfTheAnswer) {
    struct Case {
        int timeout;
        bool inBody;            // the pause falls between two pieces of the body, else before the headers
        unsigned long long gap; // milliseconds of the transfer clock
        int status;
    };
    const Case cases[] = {
        {3, false, 119000, 200}, {3, false, 121000, 21}, {0, false, 119000, 200}, {0, false, 121000, 21},
        {3, true, 2900, 200},    {3, true, 3100, 21},    {0, true, 59000, 200},   {0, true, 61000, 21},
        {-5, true, 59000, 200},  {-5, true, 61000, 21},  {1, true, 900, 200},     {1, true, 1100, 21},
    };
    for (const Case& c : cases) {
        CWatchedTransferClock clock;
        TestServer server(
            [&](const jxwebtest::Request&, Connection& connection) {
                if (c.inBody) {
                    if (!connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab"))
                        return;
                    clock.AwaitReads(6); // the headers and the first piece are taken
                }
                clock.Advance(c.gap);
                clock.AwaitReads(3);
                connection.Write(c.inBody ? std::string("cd") : jxwebtest::Answer(200, "abcd"));
            },
            &m_Pki.selfSigned);
        MmsCmdHost host(MmsHostMain, 1, "127.0.0.1:" + std::to_string(server.Port()));
        MmsCmdHttpSession session(host);
        pb::MmsCmdReq request = GetRequest("api/pause");
        pb::MmsCmdResp answer;
        session.Send(request, answer, c.timeout);
        clock.End();
        EXPECT_EQ(answer.status(), c.status) << c.timeout << (c.inBody ? " body " : " headers ") << c.gap;
        if (c.status == 200)
            EXPECT_EQ(answer.body(), "abcd") << c.timeout << " " << c.gap;
    }
}

// A transport error leaves the session unconnected, also one that was connected before: its host
// does not keep it for the next request, which then connects afresh.
TEST_F(HttpsWaits, ATransportErrorDropsTheSession) {
    std::atomic<int> requests{0};
    TestServer server(
        [&](const jxwebtest::Request&, Connection& connection) {
            if (++requests == 2)
                connection.Abort();
            else
                connection.Write(jxwebtest::Answer(200, "ok"));
        },
        &m_Pki.selfSigned);
    MmsCmdHost host(MmsHostMain, 1, "127.0.0.1:" + std::to_string(server.Port()));
    struct Step {
        int status;
        bool connected;
        size_t idle; // sessions the host keeps afterwards
    };
    for (const Step& step : {Step{200, true, 1}, Step{21, false, 0}, Step{200, true, 1}}) {
        pb::MmsCmdReq request = GetRequest("api/x");
        pb::MmsCmdResp answer;
        host.Send(request, answer, 5);
        EXPECT_EQ(answer.status(), step.status) << requests.load();
        EXPECT_EQ(host.IdleSessionCount(), step.idle) << requests.load();
        EXPECT_EQ(host.HasConnectedIdleSession(), step.connected) << requests.load();
    }

    // The same on one session: the error undoes the connected state of the request before it.
    MmsCmdHttpSession session(host);
    requests = 0;
    for (const Step& step : {Step{200, true, 0}, Step{21, false, 0}}) {
        pb::MmsCmdReq request = GetRequest("api/x");
        pb::MmsCmdResp answer;
        session.Send(request, answer, 5);
        EXPECT_EQ(answer.status(), step.status);
        EXPECT_EQ(session.IsConnected(), step.connected);
    }
}
