// The bounds of a socket frame against peers of the test's own: a frame the peer takes too slowly
// ends at its deadline on the transfer clock, and a received length above the limit drops the
// connection before any of its bytes are read.
#include <atomic>
#include <string>

#include "cmd_fixture.h"
#include "hostile_measure.h"
#include "jxmms/MmsCmdFrame.h"
#include "jxtest/tcp_server.h"

using namespace cmdtest;

namespace {

size_t LengthOf(const std::string& header) {
    size_t length = 0;
    for (size_t i = header.size(); i-- > 0;)
        length = length << 8 | static_cast<unsigned char>(header[i]);
    return length;
}

// Reads one whole frame of the client; false when the connection ends first.
bool ReceiveFrameFrom(int fd) {
    const std::string header = jxtest::ReceiveFrom(fd, 4);
    const size_t length = header.size() == 4 ? LengthOf(header) : 0;
    return header.size() == 4 && jxtest::ReceiveFrom(fd, length).size() == length;
}

std::string LengthHeader(unsigned long long length) {
    std::string header(4, '\0');
    for (int i = 0; i < 4; ++i)
        header[i] = static_cast<char>(length >> (8 * i));
    return header;
}

pb::MmsCmdReq RequestWithBody(size_t size) {
    pb::MmsCmdReq request;
    request.set_method(pb::MmsCmdReq::Post);
    request.set_path("api/x");
    request.set_body(std::string(size, 'b'));
    return request;
}

} // namespace

// A peer that takes the request frame a piece per minute of the transfer clock, each piece well
// within the per-wait time-out: the frame is refused more time than its bytes need at the slowest
// rate a peer may keep, so the send ends at its deadline (16, the connection dropped) long before
// the peer has read the frame: it has taken no more than the connection's buffers held when the
// client looked at the clock again.
TEST_F(CmdChannelTest, AFrameThePeerTakesTooSlowlyEndsAtItsDeadline) {
    constexpr size_t kBody = 16u << 20;
    ASSERT_TRUE(StoreSessionKey(-1, std::string(MmsCmdFrame::kKeySize, 'k')));
    jxwebtest::TestTransferClock clock;
    std::atomic<size_t> taken{0};
    jxtest::LoopbackTcpServer peer([&](int fd) {
        if (!ReceiveFrameFrom(fd)) // the hello
            return;
        for (;;) {
            const size_t piece = jxtest::ReceiveFrom(fd, 65536).size();
            if (piece == 0)
                return;
            taken += piece;
            clock.Advance(60000);
        }
    });
    ForwardCommandPort(m_Root, peer.Port());
    MmsCmdHost host(MmsHostMain, 0, "127.0.0.1");
    MmsCmdSocketSession session(host);
    pb::MmsCmdReq request = RequestWithBody(kBody);
    pb::MmsCmdResp answer;
    jxwebtest::HostileMeasure measure("socket peer that takes a frame a piece per minute", &clock);
    session.Send(request, answer, 5);
    measure.Done();
    EXPECT_EQ(answer.status(), 16);
    EXPECT_FALSE(session.IsConnected());
    EXPECT_LT(taken.load(), kBody / 2) << taken.load();
}

// A received length above the limit drops the connection at once: the peer, which goes on sending
// after the length, finds the connection gone before the connection's buffers are full. A length
// at the limit is read on until the peer stops (the frame is then cut short). Either way the
// answer is a frame not received (18), whether the length comes as the key request's
// acknowledgement or as the answer to an encrypted request.
TEST_F(CmdChannelTest, AFrameLengthAboveTheLimitDropsTheConnectionUnread) {
    constexpr size_t kOffered = 48u << 20; // what the peer sends after the length at most
    struct Case {
        unsigned long long length;
        bool readOn;
        bool withKey; // the length answers an encrypted request, else the key request
    };
    for (const Case& c :
         {Case{MmsCmdFrame::kMaxLength, true, false}, Case{MmsCmdFrame::kMaxLength + 1ull, false, false},
          Case{0xFFFFFFFFull, false, false}, Case{MmsCmdFrame::kMaxLength + 1ull, false, true}}) {
        if (c.withKey)
            ASSERT_TRUE(StoreSessionKey(-1, std::string(MmsCmdFrame::kKeySize, 'k')));
        std::atomic<size_t> sent{0};
        jxtest::LoopbackTcpServer peer([&](int fd) {
            // The hello and the key request (or the request), then the announced length and as
            // many bytes as the client takes.
            if (!ReceiveFrameFrom(fd) || !ReceiveFrameFrom(fd) ||
                !jxtest::SendAllTo(fd, LengthHeader(c.length)))
                return;
            const std::string piece(1u << 20, 'p');
            while (sent < kOffered && jxtest::SendAllTo(fd, piece))
                sent += piece.size();
        });
        ForwardCommandPort(m_Root, peer.Port());
        MmsCmdHost host(MmsHostMain, 0, "127.0.0.1");
        MmsCmdSocketSession session(host);
        pb::MmsCmdReq request = RequestWithBody(0);
        pb::MmsCmdResp answer;
        session.Send(request, answer, 5);
        EXPECT_EQ(answer.status(), 18) << c.length << " " << c.withKey;
        EXPECT_FALSE(session.IsConnected()) << c.length;
        if (c.readOn)
            EXPECT_EQ(sent.load(), kOffered) << c.length;
        else
            EXPECT_LT(sent.load(), kOffered / 3) << c.length;
    }
}

// A peer that takes the hello and then goes, leaving the request unread: the send of the request
// fails (16), the connection is dropped, and no answer is waited for.
TEST_F(CmdChannelTest, ARequestThePeerNeverTakesIsAFrameNotSent) {
    ASSERT_TRUE(StoreSessionKey(-1, std::string(MmsCmdFrame::kKeySize, 'k')));
    jxtest::LoopbackTcpServer peer([&](int fd) { ReceiveFrameFrom(fd); });
    ForwardCommandPort(m_Root, peer.Port());
    MmsCmdHost host(MmsHostMain, 0, "127.0.0.1");
    MmsCmdSocketSession session(host);
    pb::MmsCmdReq request = RequestWithBody(16u << 20);
    pb::MmsCmdResp answer;
    session.Send(request, answer, 5);
    EXPECT_EQ(answer.status(), 16);
    EXPECT_FALSE(session.IsConnected());
}
