// Command-channel peers that misbehave on purpose: an HTTPS server that redirects to another host
// or cuts its answer inside the header block, a socket peer that announces a frame of the largest
// allowed length and then closes.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "cmd_fixture.h"
#include "mmsauth.pb.h"
#include "jxmms/MmsCmd.h"
#include "jxweb/HttpClient.h"
#include "hostile_measure.h"
#include "jxtest/peak_memory.h"
#include "jxtest/run_program.h"
#include "jxtest/tcp_server.h"
#include "testserver.h"

using namespace cmdtest;
using jxwebtest::Connection;
using jxwebtest::TestPki;
using jxwebtest::TestServer;

namespace {

class HostileHttpsPeer : public CmdChannelTest {
protected:
    HostileHttpsPeer() : m_Pki(m_Root.Path()) {}
    // The answer of a session to a GET that the peer answers with the bytes (made before, so that
    // the peak's rise is the client's); the rise goes to rise.
    pb::MmsCmdResp AnswerOfPeer(const std::string& wire, const std::string& name, size_t& rise) {
        TestServer server([&](const jxwebtest::Request&, Connection& c) { c.Write(wire); },
                          &m_Pki.selfSigned);
        MmsCmdHost host(MmsHostMain, 1, "127.0.0.1:" + std::to_string(server.Port()));
        pb::MmsCmdReq request;
        request.set_method(pb::MmsCmdReq::Get);
        request.set_path("api/peer");
        pb::MmsCmdResp answer;
        // The same exchange runs once unmeasured: the server's buffers and the memory that the
        // address checker of the tests keeps aside are then in place, and the rise is the client's.
        MmsCmdHttpSession(host).Send(request, answer, 5);
        answer.Clear();
        MmsCmdHttpSession session(host);
        jxwebtest::HostileMeasure measure(name);
        session.Send(request, answer, 5);
        rise = measure.Done();
        return answer;
    }
    TestPki m_Pki;
};

std::string HeaderOfAnswer(const pb::MmsCmdResp& answer, const std::string& name) {
    for (const auto& header : answer.headers())
        if (header.name() == name)
            return header.value();
    return {};
}

} // namespace

// The redirect is the routing's to follow: the session hands the 302 back as it came and never
// goes to the other host itself.
TEST_F(HostileHttpsPeer, ARedirectReachesTheCallerUnfollowed) {
    TestServer elsewhere(
        [](const jxwebtest::Request&, Connection& c) { c.Write(jxwebtest::Answer(200, "x")); },
        &m_Pki.selfSigned);
    const std::string location =
        "https://127.0.0.1:" + std::to_string(elsewhere.Port()) + "/tolvane/mms/api/x";
    TestServer server(
        [&](const jxwebtest::Request&, Connection& c) {
            c.Write(jxwebtest::Answer(302, "", {{"Location", location}}));
        },
        &m_Pki.selfSigned);
    MmsCmdHost host(MmsHostMain, 1, "127.0.0.1:" + std::to_string(server.Port()));
    MmsCmdHttpSession session(host);
    pb::MmsCmdReq request = GetRequest("api/x");
    auto* authorization = request.add_headers();
    authorization->set_name("Authorization");
    authorization->set_value("Bearer token-of-this-host");
    pb::MmsCmdResp answer;
    session.Send(request, answer, 5);
    EXPECT_EQ(answer.status(), 302);
    EXPECT_EQ(HeaderOfAnswer(answer, "Location"), location);
    EXPECT_TRUE(session.IsConnected());
    EXPECT_TRUE(elsewhere.Requests().empty());
}

// An answer cut inside its header block is a transport failure: status 21, the session is not
// kept for reuse and the host counts the failure.
TEST_F(HostileHttpsPeer, AnAnswerCutInItsHeadersIsATransportFailure) {
    TestServer server(
        [](const jxwebtest::Request&, Connection& c) {
            c.Write("HTTP/1.1 200 OK\r\nContent-Type: application/x-protobuf\r\n");
        },
        &m_Pki.selfSigned);
    MmsCmdHost host(MmsHostMain, 1, "127.0.0.1:" + std::to_string(server.Port()));
    pb::MmsCmdReq request = GetRequest("api/x");
    pb::MmsCmdResp answer;
    EXPECT_FALSE(host.Send(request, answer, 5));
    EXPECT_EQ(answer.status(), 21);
    EXPECT_EQ(host.IdleSessionCount(), 0u);
    MmsCmdClockAdvance(3601ll * 1000000);
    EXPECT_TRUE(host.CanFallBack()) << "the failure was counted";
}

// A peer that answers the key request with the header of a frame of the largest length it may
// announce (500 MiB) and then closes: the request fails as a frame not received, and the client
// has not set aside memory for the bytes that never came.
TEST_F(CmdChannelTest, AnAnnouncedFrameCostsNothingUntilItsBytesArrive) {
    jxtest::LoopbackTcpServer peer([](int fd) {
        const std::string header = jxtest::ReceiveFrom(fd, 4);
        if (header.size() < 4)
            return;
        const size_t hello = static_cast<unsigned char>(header[0]) | static_cast<unsigned char>(header[1])
                                                                         << 8;
        jxtest::ReceiveFrom(fd, hello);                            // the hello frame
        jxtest::ReceiveFrom(fd, 5);                                // the key request
        jxtest::SendAllTo(fd, std::string("\x00\x00\x40\x1f", 4)); // 0x1f400000, then the close
    });
    ForwardCommandPort(m_Root, peer.Port());
    MmsCmdHost host(MmsHostMain, 0, "127.0.0.1");
    MmsCmdSocketSession session(host);
    pb::MmsCmdReq request = GetRequest("api/x");
    pb::MmsCmdResp answer;
    if (!jxtest::ResetPeakResident())
        GTEST_SKIP() << "the system keeps no resettable peak";
    const size_t before = jxtest::PeakResidentBytes();
    session.Send(request, answer, 5);
    const size_t rise = jxtest::PeakRiseSince(before);
    EXPECT_EQ(answer.status(), 18);
    EXPECT_FALSE(session.IsConnected());
    EXPECT_LT(rise, 64u << 20) << before << " " << rise;
}

// A token whose text holds a line break would smuggle headers into the requests that carry it:
// they are never sent, and the host counts a transport failure.
TEST_F(HostileHttpsPeer, ATokenWithALineBreakIsNeverSent) {
    pb::MmsTokenResp token;
    token.set_token("Tk5-hostile\r\nX-Injected: yes");
    const std::string tokenBody = token.SerializeAsString();
    TestServer server(
        [&](const jxwebtest::Request& r, Connection& c) {
            c.Write(r.target == "/tolvane/mms/api/auth/token" ? jxwebtest::Answer(200, tokenBody)
                                                              : jxwebtest::Answer(401, ""));
        },
        &m_Pki.selfSigned);
    MmsHostConfig config;
    config.hosts = {{MmsHostMain, "127.0.0.1:" + std::to_string(server.Port())}};
    config.transport = 1;
    ASSERT_TRUE(MmsCmdHostRegistry::Instance().SetHosts(config));
    MmsCmdImpl impl(MmsHostMain, nullptr);
    MmsCmd cmd(&impl, false);
    pb::MmsCmdReq inner;
    pb::MmsCmdResp outer;
    EXPECT_EQ(
        cmd.Send(false, "api/x", inner, outer, pb::MmsCmdReq::Post, nullptr, nullptr, 5, nullptr, nullptr),
        21);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u); // the request without a token and the token request
    for (const auto& r : requests)
        EXPECT_FALSE(r.HasHeader("X-Injected"));
}

// The answer to the client's public key cut at each place that matters to the frame reader: inside
// the length, right after it, inside the first and later growth steps of the buffer, one byte short.
// Each is a frame not received (18) and the connection is dropped; the whole frame (garbage to the
// key exchange) is read and refused as a bad answer (20).
TEST_F(CmdChannelTest, AFrameCutAnywhereIsAFrameNotReceived) {
    constexpr size_t kLength = 0x30000; // three growth steps of the buffer
    const std::string header("\x00\x00\x03\x00", 4);
    struct Case {
        size_t sent; // bytes of the frame sent before the close
        int status;
    };
    for (const Case& c :
         {Case{1, 18}, Case{3, 18}, Case{4, 18}, Case{5, 18}, Case{4 + 0x10000, 18}, Case{4 + 0x10001, 18},
          Case{4 + 0x20000, 18}, Case{4 + kLength - 1, 18}, Case{4 + kLength, 20}}) {
        jxtest::LoopbackTcpServer peer([&](int fd) {
            // Each frame of the client is read whole: a close with bytes unread would reset the
            // connection and cut the answer where the test does not mean to.
            const auto receiveFrame = [fd] {
                const std::string length = jxtest::ReceiveFrom(fd, 4);
                return length.size() == 4 &&
                       !jxtest::ReceiveFrom(fd, static_cast<unsigned char>(length[0]) |
                                                    static_cast<unsigned char>(length[1]) << 8 |
                                                    static_cast<unsigned char>(length[2]) << 16)
                            .empty();
            };
            // The hello, the key request and its ack, the client's public key; then the cut answer.
            if (!receiveFrame() || !receiveFrame() ||
                !jxtest::SendAllTo(fd, std::string("\x01\0\0\0\x02", 5)) || !receiveFrame())
                return;
            jxtest::SendAllTo(fd, (header + std::string(kLength, '\0')).substr(0, c.sent));
        });
        ForwardCommandPort(m_Root, peer.Port());
        MmsCmdHost host(MmsHostMain, 0, "127.0.0.1");
        MmsCmdSocketSession session(host);
        pb::MmsCmdReq request = GetRequest("api/x");
        pb::MmsCmdResp answer;
        session.Send(request, answer, 5);
        EXPECT_EQ(answer.status(), c.status) << c.sent << " bytes of the frame";
        EXPECT_FALSE(session.IsConnected()) << c.sent;
    }
}

// The HTTPS session keeps what a frame of the socket transport may carry, not the smaller limit of
// the client's other answers: an answer above that limit arrives whole.
TEST_F(HostileHttpsPeer, TheSessionTakesAnswersAboveTheClientsDefaultLimit) {
    const std::string large(HttpClient::kDefaultMaxMemoryBody + 4096, 'a');
    TestServer server(
        [&](const jxwebtest::Request&, Connection& c) { c.Write(jxwebtest::Answer(200, large)); },
        &m_Pki.selfSigned);
    MmsCmdHost host(MmsHostMain, 1, "127.0.0.1:" + std::to_string(server.Port()));
    MmsCmdHttpSession session(host);
    pb::MmsCmdReq request = GetRequest("api/large");
    pb::MmsCmdResp answer;
    session.Send(request, answer, 5);
    EXPECT_EQ(answer.status(), 200);
    EXPECT_EQ(answer.body().size(), large.size());
}

// A gzip body of about 400 KB that unfolds to 400 MB: the session unfolds no more than the limit of
// a command answer and fails the answer as malformed (20); the process's peak stays near that limit.
TEST_F(HostileHttpsPeer, AGzipBombUnfoldsNoFurtherThanTheAnswerLimit) {
    const std::string bomb = jxtest::CommandOutput("head -c 400000000 /dev/zero | gzip -c");
    ASSERT_LT(bomb.size(), 1u << 20);
    size_t rise = 0;
    const pb::MmsCmdResp answer = AnswerOfPeer(jxwebtest::Answer(200, bomb, {{"Content-Encoding", "gzip"}}),
                                               "gzip bomb (400 KB to 400 MB) to the HTTPS session", rise);
    EXPECT_EQ(answer.status(), 20);
    EXPECT_TRUE(answer.body().empty());
    EXPECT_LT(rise, 3 * CTransferPolicy::kMaxCommandAnswer);
}

// A large answer is kept once: its bytes go from the received buffer into the answer, which is not
// copied again. The peak rises by the answer and the buffer it came in (with the steps it grew by,
// which the address checker of the tests keeps aside for a while), not by further copies of it.
TEST_F(HostileHttpsPeer, ALargeAnswerIsKeptOnce) {
    constexpr size_t kAnswer = 48u << 20;
    size_t rise = 0;
    const pb::MmsCmdResp answer = AnswerOfPeer(jxwebtest::Answer(200, std::string(kAnswer, 'a')),
                                               "48 MiB answer to the HTTPS session", rise);
    EXPECT_EQ(answer.status(), 200);
    EXPECT_EQ(answer.body().size(), kAnswer);
    EXPECT_LT(rise, kAnswer * 7 / 2);
}

// An answer past the limit of a command answer fails (21) before more than the limit is kept,
// announced or not.
TEST_F(HostileHttpsPeer, AnAnswerPastTheLimitFails) {
    const std::string piece(0x10000, 'p');
    TestServer server(
        [&](const jxwebtest::Request& q, Connection& c) {
            if (!c.Write(q.target == "/tolvane/mms/api/announced"
                             ? "HTTP/1.1 200 OK\r\nContent-Length: 300000000\r\n\r\n"
                             : "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"))
                return;
            for (size_t sent = 0; sent < 300000000 && c.Write(piece) && !c.WaitStop(0);
                 sent += piece.size()) {
            }
        },
        &m_Pki.selfSigned);
    for (const char* path : {"api/announced", "api/unannounced"}) {
        MmsCmdHost host(MmsHostMain, 1, "127.0.0.1:" + std::to_string(server.Port()));
        MmsCmdHttpSession session(host);
        pb::MmsCmdReq request = GetRequest(path);
        pb::MmsCmdResp answer;
        jxwebtest::HostileMeasure measure(std::string("300 MB answer to the HTTPS session, ") + path);
        session.Send(request, answer, 5);
        const size_t rise = measure.Done();
        EXPECT_EQ(answer.status(), 21) << path;
        // The answer grows in doubling steps up to the limit, and the test build's allocator holds
        // freed buffers for a while: the rise stays below the 300 MB the peer sends, not near the limit.
        EXPECT_LT(rise, 5 * CTransferPolicy::kMaxCommandAnswer) << path;
    }
}

// A peer that drips its answer a byte per ten seconds of the transfer clock stays within the
// session's per-read time-out (30 s), yet the answer ends at its deadline as a transport failure.
// The peer stops after 2000 bytes, so the case ends also where no deadline holds it.
TEST_F(HostileHttpsPeer, ADrippedAnswerEndsAtItsDeadline) {
    jxwebtest::TestTransferClock clock;
    std::atomic<int> sent{0};
    TestServer server(
        [&](const jxwebtest::Request&, Connection& c) {
            if (!c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"))
                return;
            for (int i = 0; i < 2000 && c.Write("d"); ++i) {
                ++sent;
                clock.Advance(10000);
                if (c.WaitStop(2))
                    return;
            }
        },
        &m_Pki.selfSigned);
    MmsCmdHost host(MmsHostMain, 1, "127.0.0.1:" + std::to_string(server.Port()));
    MmsCmdHttpSession session(host);
    pb::MmsCmdReq request = GetRequest("api/drip");
    pb::MmsCmdResp answer;
    jxwebtest::HostileMeasure measure("drip to the HTTPS session", &clock);
    session.Send(request, answer, 30);
    measure.Done();
    EXPECT_EQ(answer.status(), 21);
    EXPECT_LT(sent.load(), 1000);
}

// A socket peer that announces a frame and drips it a byte per 0.7 s of the transfer clock: each
// wait is within the time-out (5 s), the frame is not, so it is a frame not received (18). The peer
// stops after 2000 bytes.
TEST_F(CmdChannelTest, ADrippedFrameEndsAtItsDeadline) {
    jxwebtest::TestTransferClock clock;
    std::atomic<int> sent{0};
    jxtest::LoopbackTcpServer peer([&](int fd) {
        const std::string header = jxtest::ReceiveFrom(fd, 4);
        if (header.size() < 4)
            return;
        jxtest::ReceiveFrom(fd, static_cast<unsigned char>(header[0]) | static_cast<unsigned char>(header[1])
                                                                            << 8);
        jxtest::ReceiveFrom(fd, 5);                                     // the key request
        if (!jxtest::SendAllTo(fd, std::string("\x00\x00\x01\x00", 4))) // a frame of 64 KiB
            return;
        for (int i = 0; i < 2000 && jxtest::SendAllTo(fd, "d"); ++i) {
            ++sent;
            clock.Advance(700);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    ForwardCommandPort(m_Root, peer.Port());
    MmsCmdHost host(MmsHostMain, 0, "127.0.0.1");
    MmsCmdSocketSession session(host);
    pb::MmsCmdReq request = GetRequest("api/x");
    pb::MmsCmdResp answer;
    jxwebtest::HostileMeasure measure("drip of a socket frame", &clock);
    session.Send(request, answer, 5);
    measure.Done();
    EXPECT_EQ(answer.status(), 18);
    EXPECT_FALSE(session.IsConnected());
    EXPECT_LT(sent.load(), 1000);
}

// Only control characters are refused before the name lookup: a name with a space in it that the
// machine's resolver knows is looked up and connected like any other. An address with a control
// character names no host (a NUL would cut it short to the peer's address): nothing is connected,
// and the request fails as a connection that could not be made (11).
TEST_F(CmdChannelTest, OnlyAnAddressWithAControlCharacterIsRefusedBeforeTheLookup) {
    std::atomic<int> connections{0};
    jxtest::LoopbackTcpServer peer([&](int) { ++connections; });
    jxplat::MachineDescription machine;
    machine.loopbackPorts = {{7161, peer.Port()}};
    machine.hostNames = {{"mms host", {"127.0.0.1"}}};
    m_Root.Describe(machine);
    struct Case {
        std::string address;
        bool connected;
    };
    for (const Case& c :
         {Case{"mms host", true}, Case{std::string("127.0.0.1\0.evil", 15), false},
          Case{"127.0.0.1\x01", false}, Case{"127.0.0.1\x1f", false}, Case{"127.0.0.1\x7f", false}}) {
        SCOPED_TRACE(testing::PrintToString(c.address));
        const int before = connections.load();
        MmsCmdHost host(MmsHostMain, 0, c.address);
        MmsCmdSocketSession session(host);
        pb::MmsCmdReq request = GetRequest("api/x");
        pb::MmsCmdResp answer;
        session.Send(request, answer, 5);
        if (c.connected)
            EXPECT_NE(answer.status(), 11);
        else
            EXPECT_EQ(answer.status(), 11);
        EXPECT_EQ(connections.load() - before, c.connected ? 1 : 0);
    }
}
