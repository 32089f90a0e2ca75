// The bounds of a socket frame against peers of the test's own: a frame the peer takes too slowly
// ends at its deadline on the transfer clock, a frame the client waits for may take the time-out and
// no longer, and a received length above the limit drops the connection before any of its bytes are
// read.
#include <atomic>
#include <string>

#include "cmd_fixture.h"
#include "hostile_measure.h"
#include "jxmms/MmsCmdFrame.h"
#include "jxtest/tcp_server.h"
#include "watched_clock.h"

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

// What one request with a body of `body` bytes, sent to the peer listening on `port`, ends with.
struct SendResult {
    int status;
    bool connected;
};
SendResult SendTo(jxtest::TempMachineRoot& root, uint16_t port, size_t body, int timeout = 5,
                  DWORD frameLimit = MmsCmdFrame::kMaxLength) {
    ForwardCommandPort(root, port);
    MmsCmdHost host(MmsHostMain, 0, "127.0.0.1");
    MmsCmdSocketSession session(host, frameLimit);
    pb::MmsCmdReq request = RequestWithBody(body);
    pb::MmsCmdResp answer;
    session.Send(request, answer, timeout);
    return {answer.status(), session.IsConnected()};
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
    jxwebtest::HostileMeasure measure("socket peer that takes a frame a piece per minute", &clock);
    const SendResult sent = SendTo(m_Root, peer.Port(), kBody);
    measure.Done();
    EXPECT_EQ(sent.status, 16);
    EXPECT_FALSE(sent.connected);
    EXPECT_LT(taken.load(), kBody / 2) << taken.load();
}

// A frame whose bytes come in time for each wait but past the frame's deadline is not received
// (18): the client drops the connection instead of taking what came as the frame. Taken, the frame
// would fail its check and the client would go on to a key exchange, which the peer would see.
TEST_F(CmdChannelTest, AFrameWhoseLastBytesComePastItsDeadlineIsNotReceived) {
    ASSERT_TRUE(StoreSessionKey(-1, std::string(MmsCmdFrame::kKeySize, 'k')));
    CWatchedTransferClock clock;
    std::atomic<bool> keyOffered{false};
    jxtest::LoopbackTcpServer peer([&](int fd) {
        if (!ReceiveFrameFrom(fd) || !ReceiveFrameFrom(fd)) // the hello and the request
            return;
        const unsigned long long reads = clock.Reads();
        if (!jxtest::SendAllTo(fd, LengthHeader(64) + std::string(1, '\x01')))
            return;
        // Two reads later the client has the length and waits for the rest of the frame.
        clock.AwaitReadsPast(reads + 1);
        clock.Advance(60000); // far past the frame's deadline, and within no wait's time-out
        if (jxtest::SendAllTo(fd, std::string(1, '\x01')))
            keyOffered = ReceiveFrameFrom(fd);
    });
    const SendResult sent = SendTo(m_Root, peer.Port(), 0);
    clock.End();
    EXPECT_EQ(sent.status, 18);
    EXPECT_FALSE(sent.connected);
    EXPECT_FALSE(keyOffered.load());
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
        const SendResult result = SendTo(m_Root, peer.Port(), 0);
        EXPECT_EQ(result.status, 18) << c.length << " " << c.withKey;
        EXPECT_FALSE(result.connected) << c.length;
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
    const SendResult sent = SendTo(m_Root, peer.Port(), 16u << 20);
    EXPECT_EQ(sent.status, 16);
    EXPECT_FALSE(sent.connected);
}

// The frame limit holds for what the client sends: a frame of the limit's length leaves whole, a
// longer one never leaves. With the limit at the length of this machine's hello, the hello reaches
// the peer and the request, longer, fails (16) before a byte of it leaves; a byte lower and the
// hello itself is not sent (12). Either way the connection is dropped and no answer is waited for.
TEST_F(CmdChannelTest, AFrameAboveTheLimitIsNotSent) {
    ASSERT_TRUE(StoreSessionKey(-1, std::string(MmsCmdFrame::kKeySize, 'k')));
    std::atomic<size_t> helloLength{0};
    {
        jxtest::LoopbackTcpServer peer([&](int fd) { helloLength = LengthOf(jxtest::ReceiveFrom(fd, 4)); });
        SendTo(m_Root, peer.Port(), 0, 1);
    }
    ASSERT_GT(helloLength.load(), 18u);
    struct Case {
        size_t limit;
        bool helloSent;
        int status;
    };
    for (const Case& c : {Case{helloLength, true, 16}, Case{helloLength - 1, false, 12}}) {
        std::atomic<bool> hello{false}, more{false};
        {
            jxtest::LoopbackTcpServer peer([&](int fd) {
                hello = ReceiveFrameFrom(fd);
                more = !jxtest::ReceiveFrom(fd, 1).empty();
            });
            const SendResult sent = SendTo(m_Root, peer.Port(), 64, 1, static_cast<DWORD>(c.limit));
            EXPECT_EQ(sent.status, c.status) << c.limit;
            EXPECT_FALSE(sent.connected) << c.limit;
        }
        EXPECT_EQ(hello.load(), c.helloSent) << c.limit;
        EXPECT_FALSE(more) << "a byte of a frame above the limit reached the peer";
    }
}

// The time-out (seconds) bounds the wait for each frame: a peer that pauses within its
// acknowledgement of the key request for less than the time-out is heard, one that pauses for the
// whole time-out is not. A time-out below 1 is a minute. The pause falls inside the client's wait
// on the transfer clock: the peer moves the clock only after the client has begun to read the
// frame, and sends the rest only after the client has looked at the moved clock. The key exchange
// that follows an acknowledgement heard (its public key reaches the peer) tells the two apart; the
// peer ends there, so both end as a frame not received (18).
TEST_F(CmdChannelTest, TheTimeOutBoundsTheWaitForEachFrame) {
    struct Case {
        int timeout;
        unsigned long long pause; // milliseconds of the transfer clock
        bool heard;
    };
    // A pause of the time-out less half a second: what is left of the wait is real time, and the peer
    // needs some of it to send the rest.
    const Case cases[] = {{1, 500, true},   {1, 1000, false},  {2, 1500, true},   {2, 2000, false},
                          {0, 59500, true}, {0, 60000, false}, {-7, 59500, true}, {-7, 60000, false}};
    for (const Case& c : cases) {
        CWatchedTransferClock clock;
        std::atomic<bool> keyOffered{false};
        jxtest::LoopbackTcpServer peer([&](int fd) {
            if (!ReceiveFrameFrom(fd) || !ReceiveFrameFrom(fd)) // the hello and the key request
                return;
            const std::string ack("\x01\x00\x00\x00\x02", 5);
            const unsigned long long reads = clock.Reads();
            if (!jxtest::SendAllTo(fd, ack.substr(0, 1)))
                return;
            clock.AwaitReadsPast(reads); // the client waits for the rest of the frame
            clock.Advance(c.pause);
            const unsigned long long paused = clock.Reads();
            if (!jxtest::SendAllTo(fd, ack.substr(1, 1)))
                return;
            clock.AwaitReadsPast(paused); // and has looked at the moved clock
            if (jxtest::SendAllTo(fd, ack.substr(2)))
                keyOffered = ReceiveFrameFrom(fd);
        });
        const SendResult sent = SendTo(m_Root, peer.Port(), 0, c.timeout);
        clock.End();
        EXPECT_EQ(sent.status, 18) << c.timeout << " " << c.pause;
        EXPECT_FALSE(sent.connected);
        EXPECT_EQ(keyOffered.load(), c.heard) << c.timeout << " " << c.pause;
    }
}

// A peer that closes the connection within a frame ends the wait at once: the client does not wait
// out its time-out for bytes that cannot come. The transfer clock moves a second at each look, so a
// client that kept waiting would pass the 30 s of its time-out on it.
TEST_F(CmdChannelTest, APeerThatClosesWithinAFrameEndsTheWaitAtOnce) {
    // The acknowledgement of the key request cut within its length, and after its length.
    for (const std::string& sent : {std::string("\x01", 1), std::string("\x01\x00\x00\x00", 4)}) {
        SCOPED_TRACE(sent.size());
        std::atomic<unsigned long long> now{5000000};
        SetTransferClockForTesting([&] { return now += 1000; });
        jxtest::LoopbackTcpServer peer([&](int fd) {
            if (ReceiveFrameFrom(fd) && ReceiveFrameFrom(fd)) // the hello and the key request
                jxtest::SendAllTo(fd, sent);
        });
        const unsigned long long start = now;
        const SendResult result = SendTo(m_Root, peer.Port(), 0, 30);
        SetTransferClockForTesting(nullptr);
        EXPECT_EQ(result.status, 18);
        EXPECT_FALSE(result.connected);
        EXPECT_LT(now - start, 10000u);
    }
}
