// The TCP client socket against scripted loopback servers, over the stand-in's confined network.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "jxbase/sockv2.h"
#include "jxtest/machine_root.h"
#include "jxtest/tcp_server.h"

namespace {

jxplat::MachineDescription WithHostName(const std::string& name, std::vector<std::string> addresses) {
    jxplat::MachineDescription d;
    d.hostNames.push_back({name, std::move(addresses)});
    return d;
}

// Lets a server's script that waits for the test go on every way out of the test, a failed
// assertion included: made after the server, it goes before the server waits for its script.
class CReleaseOnExit {
public:
    explicit CReleaseOnExit(std::promise<void>& promise) : m_Promise(promise) {}
    ~CReleaseOnExit() { Now(); }
    void Now() {
        if (!m_bDone)
            m_Promise.set_value();
        m_bDone = true;
    }

private:
    std::promise<void>& m_Promise;
    bool m_bDone = false;
};

} // namespace

TEST(SockV2, ConnectTriesTheResolvedAddressesInOrderAndKeepsTheFirstThatAnswers) {
    // The name resolves to ::1 first, where nobody listens, then to 127.0.0.1.
    jxtest::TempMachineRoot root(WithHostName("mms.test", {"::1", "127.0.0.1"}));
    std::promise<std::string> got;
    std::atomic<int> connections{0};
    jxtest::LoopbackTcpServer server([&](int fd) {
        if (connections++ == 0)
            got.set_value(jxtest::ReceiveFrom(fd, 5));
    });
    for (DWORD timeoutMs : {0u, 500u}) {
        CSockv2 sock;
        ASSERT_TRUE(sock.Connect(u"MMS.test", server.Port(), timeoutMs));
        EXPECT_EQ(sock.LocalFamily(), AF_INET);
        EXPECT_EQ(sock.LocalAddress(), u"127.0.0.1");
        EXPECT_NE(sock.LocalPort(), 0);
        if (timeoutMs == 0) {
            ASSERT_EQ(sock.Send("hello", 5, 1), 5); // else no answer would come for the wait below
            EXPECT_EQ(got.get_future().get(), "hello");
        }
    }
}

TEST(SockV2, NamesOutsideTheMachineAndRefusedPortsFailAtOnce) {
    jxtest::TempMachineRoot root;
    CSockv2 sock;
    EXPECT_FALSE(sock.Connect(u"example.com", 80));
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    EXPECT_FALSE(sock.Connect(u"127.0.0.1", jxtest::RefusingLoopbackPort()));
    EXPECT_FALSE(sock.Connect(u"127.0.0.1", jxtest::RefusingLoopbackPort(), 300));
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    EXPECT_EQ(sock.Handle(), INVALID_SOCKET);
    EXPECT_EQ(sock.Send("x", 1, 0), -1);
    EXPECT_FALSE(sock.Close(true));
}

// A server whose queue of connections is full answers no more: a connect that gets no answer in its
// time fails as timed out, not without a reason, and within its time, not after the system's own
// limit of a connect without one (minutes).
TEST(SockV2, AConnectWithoutAnAnswerInTimeFailsAsTimedOut) {
    jxtest::TempMachineRoot root;
    CSockv2 sock;
    WSASetLastError(0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sock.Connect(u"127.0.0.1", jxtest::UnansweringLoopbackPort(), 1));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    EXPECT_EQ(sock.Handle(), INVALID_SOCKET);
}

TEST(SockV2, ReceiveAllCollectsPiecesAndFailsWhenThePeerClosesEarly) {
    jxtest::TempMachineRoot root;
    const std::string hundred(100, 'a');
    jxtest::LoopbackTcpServer pieces([&](int fd) {
        jxtest::SendAllTo(fd, hundred.substr(0, 10));
        jxtest::SendAllTo(fd, hundred.substr(10, 60));
        jxtest::SendAllTo(fd, hundred.substr(70));
        jxtest::ReadUntilClosed(fd, nullptr);
    });
    jxtest::LoopbackTcpServer half([&](int fd) { jxtest::SendAllTo(fd, hundred.substr(0, 50)); });

    char buffer[100];
    CSockv2 whole;
    ASSERT_TRUE(whole.Connect(u"localhost", pieces.Port()));
    EXPECT_TRUE(whole.ReceiveAll(buffer, 100, 5));
    EXPECT_EQ(std::string(buffer, 100), hundred);

    CSockv2 cut;
    ASSERT_TRUE(cut.Connect(u"127.0.0.1", half.Port()));
    EXPECT_FALSE(cut.ReceiveAll(buffer, 100, 5));
}

TEST(SockV2, ReceiveGivesZeroWhenNothingArrivesInTime) {
    jxtest::TempMachineRoot root;
    std::promise<void> done;
    auto finished = done.get_future();
    jxtest::LoopbackTcpServer silent([&](int fd) { finished.wait(); });
    CReleaseOnExit release(done);
    CSockv2 sock;
    ASSERT_TRUE(sock.Connect(u"127.0.0.1", silent.Port()));
    char c;
    EXPECT_EQ(sock.Receive(&c, 1, 0, 100), 0);
}

TEST(SockV2, AnAbortiveCloseResetsAndTheDestructorClosesInOrder) {
    jxtest::TempMachineRoot root;
    std::promise<bool> resetSeen;
    std::promise<bool> orderlySeen;
    int connection = 0;
    jxtest::LoopbackTcpServer server([&](int fd) {
        bool reset = false;
        jxtest::ReadUntilClosed(fd, &reset);
        (connection++ == 0 ? resetSeen : orderlySeen).set_value(reset);
    });
    {
        CSockv2 sock;
        ASSERT_TRUE(sock.Connect(u"127.0.0.1", server.Port()));
        EXPECT_TRUE(sock.Close(false));
        EXPECT_FALSE(sock.Close(false));
    }
    EXPECT_TRUE(resetSeen.get_future().get());
    {
        CSockv2 sock;
        ASSERT_TRUE(sock.Connect(u"127.0.0.1", server.Port()));
    }
    EXPECT_FALSE(orderlySeen.get_future().get());
}

// A peer that reads nothing fills the connection's buffers; once the wait for writability gives
// up, the one send must not block: it takes what fits or reports WSAEWOULDBLOCK.
TEST(SockV2, SendAfterATimedOutWaitNeverBlocks) {
    jxtest::TempMachineRoot root;
    std::promise<void> done;
    auto finished = done.get_future();
    jxtest::LoopbackTcpServer sink([&](int fd) { finished.wait(); });
    CReleaseOnExit release(done);
    CSockv2 sock;
    ASSERT_TRUE(sock.Connect(u"127.0.0.1", sink.Port()));
    const std::string block(1 << 20, 'z');
    int result = 0;
    for (int i = 0; i < 256 && result >= 0; ++i)
        result = sock.Send(block.data(), static_cast<int>(block.size()), 0);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

// A send that the wait lets go (the connection has room) still takes only what fits at once: a
// buffer larger than the connection holds, to a peer that reads nothing, returns with part of it
// instead of waiting for the peer. Should it block, the peer reads everything to let it go.
TEST(SockV2, ASendWithRoomTakesWhatFitsAndReturns) {
    jxtest::TempMachineRoot root;
    std::promise<void> released;
    auto waiting = released.get_future();
    jxtest::LoopbackTcpServer sink([&](int fd) {
        waiting.wait();
        bool reset = false;
        jxtest::ReadUntilClosed(fd, &reset);
    });
    CReleaseOnExit release(released);
    CSockv2 sock;
    ASSERT_TRUE(sock.Connect(u"127.0.0.1", sink.Port()));
    const std::string block(64u << 20, 'z');
    auto sent = std::async(std::launch::async,
                           [&] { return sock.Send(block.data(), static_cast<int>(block.size()), 1); });
    const bool returned = sent.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    release.Now();
    EXPECT_TRUE(returned) << "the send waited for the peer";
    const int n = sent.get();
    EXPECT_GT(n, 0);
    EXPECT_LT(n, static_cast<int>(block.size()));
    sock.Close(false);
}

// A process with many files open gets socket descriptors above 1024, which a fixed select set
// cannot hold: every wait (connect with a time-out, receive, send) still works and still ends.
TEST(SockV2, ASocketAboveDescriptor1024WaitsAndTimesOutAsAnyOther) {
    jxtest::TempMachineRoot root;
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 1200)
        GTEST_SKIP() << "the process may not open 1200 files";
    const rlimit saved = limit;
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 1200);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    std::promise<void> done;
    auto finished = done.get_future();
    jxtest::LoopbackTcpServer server([&](int fd) {
        jxtest::SendAllTo(fd, "ping");
        finished.wait();
    });
    // Every descriptor below 1100 taken, so the socket lands above.
    std::vector<int> filler;
    for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0;
         fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
        filler.push_back(fd);
        if (fd >= 1100)
            break;
    }
    // However the test ends (an assertion returns early), the server's script is let go before the
    // server joins it, and the descriptors and the limit are given back.
    struct CRelease {
        std::promise<void>& done;
        std::vector<int>& filler;
        rlimit saved;
        ~CRelease() {
            done.set_value();
            for (int fd : filler)
                ::close(fd);
            setrlimit(RLIMIT_NOFILE, &saved);
        }
    } release{done, filler, saved};
    {
        CSockv2 sock;
        ASSERT_TRUE(sock.Connect(u"127.0.0.1", server.Port(), 2000));
        EXPECT_GE(sock.Handle(), 1100u);
        char buffer[4];
        EXPECT_TRUE(sock.ReceiveAll(buffer, 4, 5));
        EXPECT_EQ(std::string(buffer, 4), "ping");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(sock.Receive(buffer, 1, 0, 100), 0); // nothing more: the time-out ends the wait
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(sock.Send("pong", 4, 1), 4);
    }
}
