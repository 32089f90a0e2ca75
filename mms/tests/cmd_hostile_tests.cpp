// Command-channel peers that misbehave on purpose: an HTTPS server that redirects to another host
// or cuts its answer inside the header block, a socket peer that announces a frame of the largest
// allowed length and then closes.
#include <string>

#include "cmd_fixture.h"
#include "mmsauth.pb.h"
#include "jxmms/MmsCmd.h"
#include "jxweb/HttpClient.h"
#include "jxtest/peak_memory.h"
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
    TestPki m_Pki;
};

pb::MmsCmdReq GetRequest(const std::string& path) {
    pb::MmsCmdReq request;
    request.set_method(pb::MmsCmdReq::Get);
    request.set_path(path);
    return request;
}

// The command channel's socket port (7161) of 127.0.0.1 reaches the test's peer.
void ForwardCommandPort(jxtest::TempMachineRoot& root, uint16_t port) {
    jxplat::MachineDescription machine;
    machine.loopbackPorts = {{7161, port}};
    root.Describe(machine);
}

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
