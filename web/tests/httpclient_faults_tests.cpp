// Time-outs, cancel from another thread and hostile answers: each ends with an error within the
// configured time-outs and with bounded memory.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "jxweb/TransferPolicy.h"
#include "web_test_support.h"

using namespace jxwebtest;

namespace {

// The time-outs of these tests: 300 ms for each phase.
// Milliseconds a request took.
template <typename F> long long Elapsed(F f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

// A loopback port that takes connections into its backlog and never accepts one: nothing sent
// there is read, nothing is answered.
class SilentPort {
public:
    SilentPort() : m_Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_Socket >= 0 && ::bind(m_Socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(m_Socket, 4) == 0 &&
            ::getsockname(m_Socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_Port = ntohs(address.sin_port);
    }
    ~SilentPort() {
        if (m_Socket >= 0)
            ::close(m_Socket);
    }
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    int Port() const { return m_Port; }

private:
    int m_Socket;
    int m_Port = 0;
};

// A transfer clock that stands still until the test moves it on; the server waits until the request
// has looked at the clock at the new time, so the request saw every silence it was given.
class HeldClock {
public:
    static constexpr ULONGLONG kStart = 1000000;
    HeldClock() {
        SetTransferClockForTesting([this] { return _Read(); });
    }
    ~HeldClock() { SetTransferClockForTesting(nullptr); }
    HeldClock(const HeldClock&) = delete;
    HeldClock& operator=(const HeldClock&) = delete;

    void Advance(ULONGLONG milliseconds) {
        std::lock_guard<std::mutex> hold(m_Lock);
        m_Now += milliseconds;
    }
    // True once the clock was read at kStart + elapsed or later; a real-time bound keeps a broken case
    // short.
    bool WaitForReading(ULONGLONG elapsed) {
        std::unique_lock<std::mutex> hold(m_Lock);
        return m_Read.wait_for(hold, std::chrono::seconds(10),
                               [&] { return m_LastRead >= kStart + elapsed; });
    }

private:
    ULONGLONG _Read() {
        std::lock_guard<std::mutex> hold(m_Lock);
        m_LastRead = m_Now;
        m_Read.notify_all();
        return m_Now;
    }

    std::mutex m_Lock;
    std::condition_variable m_Read;
    ULONGLONG m_Now = kStart, m_LastRead = 0;
};

} // namespace

// Each phase ends at its own time-out and not before: the wait for the header, a header that
// trickles in (each gap shorter than the time-out, their sum longer), a body that stalls. The
// clock moves only where the test moves it, so a loaded machine sees the same silences.
TEST(HttpClientFaults, EachTimeOutEndsItsPhase) {
    WebMachine machine;
    struct Case {
        const char* path;
        ULONGLONG silence; // each gap of the trickle
        DWORD error;
    };
    const std::vector<std::string> header = {"HTTP/1.1 200 OK\r\n", "Content-Length: 1\r\n", "X-One: 1\r\n",
                                             "X-Two: 2\r\n", "\r\nx"};
    for (const Case& c : {Case{"/silent", 300, 0}, Case{"/silent", 301, 12002}, Case{"/trickle", 75, 0},
                          Case{"/trickle", 100, 12002}, Case{"/stall", 300, 0}, Case{"/stall", 301, 12002}}) {
        HeldClock clock;
        TestServer server([&](const Request& q, Connection& connection) {
            if (q.target == "/silent") { // silent until the time given has passed
                clock.Advance(c.silence);
                if (clock.WaitForReading(c.silence))
                    connection.Write(Answer(200, "x"));
            } else if (q.target == "/trickle") { // one line of the header after each gap
                for (size_t i = 0; i < header.size(); ++i) {
                    if (i > 0) {
                        clock.Advance(c.silence);
                        if (!clock.WaitForReading(i * c.silence))
                            return;
                    }
                    if (!connection.Write(header[i]))
                        return;
                }
            } else if (connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nx") &&
                       clock.WaitForReading(c.silence)) { // "/stall": the rest after the silence
                connection.Write("x");
            }
        });
        // The stall's silence starts once the first byte of the body is in.
        auto client = NewClient([&](DWORD chunk, DWORD, DWORD) {
            if (chunk != HttpClient::kProgressEnd && std::string(c.path) == "/stall")
                clock.Advance(c.silence);
            return true;
        });
        client->SetTimeouts(300, 300, 300, 300, 300);
        const HttpClient::Result r = client->Send(HttpClient::Get, server.Url(c.path), false, u"", true);
        EXPECT_EQ(r.error, c.error) << c.path << " " << c.silence;
        if (!c.error)
            EXPECT_EQ(BodyText(r), std::string(c.path) == "/stall" ? "xx" : "x")
                << c.path << " " << c.silence;
    }
}

// Time-outs given for every new client are the time-outs of each client made while they stand; once
// taken back (all 0) a new client waits with its own again. A server silent for 301 ms tells them
// apart: the given 300 ms end the request, the client's own two minutes do not.
TEST(HttpClientFaults, TimeOutsGivenForNewClientsAreTheirsUntilTakenBack) {
    WebMachine machine;
    for (const bool given : {true, false}) {
        HeldClock clock;
        TestServer server([&](const Request&, Connection& connection) {
            clock.Advance(301);
            if (clock.WaitForReading(301))
                connection.Write(Answer(200, "x"));
        });
        if (given)
            HttpClient::SetDefaultTimeoutsForTesting(60000, 60000, 300, 300, 300);
        HttpClient client({}, 4096); // with the time-outs it is made with
        HttpClient::SetDefaultTimeoutsForTesting(0, 0, 0, 0, 0);
        const HttpClient::Result r = client.Send(HttpClient::Get, server.Url("/silent"), false, u"", true);
        EXPECT_EQ(r.error, given ? 12002u : 0u) << (given ? "given" : "taken back");
    }
}

// A server whose port takes the connection but never accepts it: the secure connection's
// handshake gets no answer, and the connect time-out alone ends it: the other time-outs are far
// longer, and the deadline of the request comes long after the bound here.
TEST(HttpClientFaults, AHandshakeWithoutAnswerEndsAtTheConnectTimeOut) {
    WebMachine machine;
    const SilentPort port;
    ASSERT_NE(port.Port(), 0);
    const std::u16string url = u"https://127.0.0.1:" + Wide(std::to_string(port.Port())) + u"/";

    auto client = NewClient();
    // libcurl keeps the connect time-out on its own timer, so this one counts in real time.
    client->SetTimeouts(60000, 300, 60000, 60000, 60000);
    CTransferPolicy policy;
    policy.deadlineMs = 60000;
    client->SetTransferPolicy(policy);
    HttpClient::Result r;
    const long long ms = Elapsed([&] { r = client->Send(HttpClient::Get, url, false, u"", true); });
    EXPECT_EQ(r.error, 12002u);
    EXPECT_GE(ms, 250);
    EXPECT_LT(ms, 30000);
}

// A server whose port takes the connection but never reads from it: the body fills the connection's
// buffers and the upload stalls. The clock moves 10 ms at each look, so the send time-out of 300 ms
// is some thirty looks without a piece handed out; the other time-outs are far longer.
TEST(HttpClientFaults, ABodyTheServerDoesNotTakeEndsAtTheSendTimeOut) {
    WebMachine machine;
    const SilentPort port;
    ASSERT_NE(port.Port(), 0);
    const std::u16string url = u"http://127.0.0.1:" + Wide(std::to_string(port.Port())) + u"/";

    std::atomic<ULONGLONG> now{1000000};
    SetTransferClockForTesting([&] { return now += 10; });
    auto client = NewClient();
    client->SetTimeouts(60000, 60000, 300, 60000, 60000);
    // The deadline would end the request too, but only long after the send time-out.
    CTransferPolicy policy;
    policy.deadlineMs = 20000;
    client->SetTransferPolicy(policy);
    const std::string big(64u << 20, 'u');
    client->SetRequestBody(big.data(), static_cast<DWORD>(big.size()), false);
    size_t handedOut = 0;
    ULONGLONG lastPieceAt = 0;
    client->SetRequestPieceObserverForTesting([&](DWORD piece) {
        handedOut += piece;
        lastPieceAt = now;
    });
    const HttpClient::Result r = client->Send(HttpClient::Post, url, false, u"", true);
    const ULONGLONG endedAt = now;
    SetTransferClockForTesting(nullptr);
    EXPECT_EQ(r.error, 12002u);
    EXPECT_GT(handedOut, 0u);
    EXPECT_LT(handedOut, big.size());
    EXPECT_LT(endedAt - lastPieceAt, 2000u);
}

namespace {

// The transfer clock of a boundary case: each reading is a millisecond later, until the test stops
// the clock at the last reading plus a wait of its choice; readings at the stopped time are counted.
class SteppingClock {
public:
    SteppingClock() {
        SetTransferClockForTesting([this] { return _Read(); });
    }
    ~SteppingClock() { SetTransferClockForTesting(nullptr); }
    SteppingClock(const SteppingClock&) = delete;
    SteppingClock& operator=(const SteppingClock&) = delete;

    void StopAfter(ULONGLONG milliseconds) {
        std::lock_guard<std::mutex> hold(m_Lock);
        if (!m_Stopped)
            m_Now += milliseconds;
        m_Stopped = true;
    }
    // True once the clock was read at its stopped time; a real-time bound keeps a broken case short.
    bool WaitForStoppedReading() {
        std::unique_lock<std::mutex> hold(m_Lock);
        return m_Read.wait_for(hold, std::chrono::seconds(10), [this] { return m_StoppedReadings > 0; });
    }

private:
    ULONGLONG _Read() {
        std::lock_guard<std::mutex> hold(m_Lock);
        if (!m_Stopped)
            return ++m_Now;
        ++m_StoppedReadings;
        m_Read.notify_all();
        return m_Now;
    }

    std::mutex m_Lock;
    std::condition_variable m_Read;
    ULONGLONG m_Now = 1000000;
    bool m_Stopped = false;
    int m_StoppedReadings = 0;
};

} // namespace

TEST(HttpClientFaults, ACancelFromAnotherThreadEndsTheRequestAtOnce) {
    WebMachine machine;
    PeerSignal requestSeen;
    TestServer server([&](const Request&, Connection& c) {
        requestSeen.Set();
        c.WaitStop(60000);
    });
    // The server holds the request far longer than the bound below, and the time-outs longer still.
    auto client = NewClient();
    std::thread canceller([&] {
        if (requestSeen.Wait())
            client->Cancel();
    });
    HttpClient::Result r;
    const long long ms =
        Elapsed([&] { r = client->Send(HttpClient::Get, server.Url("/"), false, u"", true); });
    requestSeen.GiveUp();
    canceller.join();
    EXPECT_EQ(r.error, static_cast<DWORD>(HttpClient::ErrCanceled));
    EXPECT_LT(ms, 30000);
    // The next request resets the cancel.
    TestServer quick([](const Request&, Connection& c) { c.Write(Answer(200, "ok")); });
    EXPECT_EQ(client->Send(HttpClient::Get, quick.Url("/"), false, u"", true).error, 0u);
}

// A cancel wakes the request out of its wait on a silent network: the wait here is far longer than
// the bound, and the cancel comes once the request has looked at its clock after the server got it
// (libcurl's own timers of the connect have run out by then, so nothing else ends the wait).
TEST(HttpClientFaults, ACancelWakesARequestOutOfItsWaitOnTheNetwork) {
    WebMachine machine;
    SteppingClock clock;
    TestServer server([&](const Request&, Connection& c) {
        clock.StopAfter(0);
        c.WaitStop(60000);
    });
    auto client = NewClient();
    // libcurl keeps a timer of the connect time-out: it is longer than the wait too.
    client->SetTimeouts(120000, 120000, 120000, 120000, 120000);
    client->SetNetworkWaitForTesting(30000);
    std::thread canceller([&] {
        clock.WaitForStoppedReading();
        client->Cancel();
    });
    HttpClient::Result r;
    const long long ms =
        Elapsed([&] { r = client->Send(HttpClient::Get, server.Url("/"), false, u"", true); });
    canceller.join();
    EXPECT_EQ(r.error, static_cast<DWORD>(HttpClient::ErrCanceled));
    EXPECT_LT(ms, 10000);
}

// A cancel that comes while the body goes out stops it before its next piece. The cancel comes at
// the request's first look at its clock after the first piece, so the next round on the network
// is the first to see it: it hands out no further piece.
TEST(HttpClientFaults, ACancelStopsTheBodyBeforeItsNextPiece) {
    WebMachine machine;
    TestServer server([](const Request&, Connection& c) { c.Write(Answer(200, "all of it")); });
    auto client = NewClient();
    const std::string big(8u << 20, 'u');
    client->SetRequestBody(big.data(), static_cast<DWORD>(big.size()), false);
    std::atomic<bool> cancelAtNextReading{false};
    SetTransferClockForTesting([&] {
        if (cancelAtNextReading.exchange(false))
            client->Cancel();
        return ULONGLONG(1000000);
    });
    int pieces = 0;
    client->SetRequestPieceObserverForTesting([&](DWORD) {
        if (++pieces == 1)
            cancelAtNextReading = true;
    });
    const HttpClient::Result r = client->Send(HttpClient::Post, server.Url("/"), false, u"", true);
    SetTransferClockForTesting(nullptr);
    EXPECT_EQ(r.error, static_cast<DWORD>(HttpClient::ErrCanceled));
    EXPECT_EQ(pieces, 1);
}

// The send time-out counts from the last piece of the body handed to the network: a silence of
// exactly the time-out keeps the request, one millisecond more ends it. The server answers once the
// client has looked at the clock in that silence.
TEST(HttpClientFaults, TheSendTimeOutEndsARequestOnlyPastItsLastMillisecond) {
    WebMachine machine;
    struct Case {
        ULONGLONG silence;
        DWORD error;
    };
    for (const Case& c : {Case{5000, 0}, Case{5001, 12002}}) {
        SteppingClock clock;
        TestServer server([&](const Request&, Connection& connection) {
            clock.WaitForStoppedReading();
            connection.Write(Answer(200, "taken"));
        });
        auto client = NewClient();
        client->SetTimeouts(60000, 60000, 5000, 60000, 60000);
        client->SetRequestBody("body", 4, true);
        client->SetRequestPieceObserverForTesting([&](DWORD) { clock.StopAfter(c.silence); });
        const HttpClient::Result r = client->Send(HttpClient::Post, server.Url("/"), false, u"", true);
        EXPECT_EQ(r.error, c.error) << c.silence;
        EXPECT_EQ(BodyText(r), c.error ? "" : "taken") << c.silence;
    }
}

// The send time-out holds also where the whole request went out within the tick its exchange began
// (a coarse clock, a fast network): the clock here stands still until the silent server holds the
// request, then passes the time-out at once.
TEST(HttpClientFaults, TheSendTimeOutHoldsWhenTheBodyLeftWithinTheFirstTick) {
    WebMachine machine;
    std::atomic<ULONGLONG> now{1000000};
    SetTransferClockForTesting([&] { return now.load(); });
    TestServer server([&](const Request&, Connection& c) {
        now += 5001;
        c.WaitStop(10000);
    });
    auto client = NewClient();
    client->SetTimeouts(60000, 60000, 5000, 60000, 60000);
    client->SetRequestBody("body", 4, true);
    const HttpClient::Result r = client->Send(HttpClient::Post, server.Url("/"), false, u"", true);
    SetTransferClockForTesting(nullptr);
    EXPECT_EQ(r.error, 12002u);
}

// The receive time-out counts from the last piece of the body that came in: a silence of exactly
// the time-out between two pieces keeps the request, one millisecond more ends it.
TEST(HttpClientFaults, TheReceiveTimeOutEndsABodyOnlyPastItsLastMillisecond) {
    WebMachine machine;
    struct Case {
        ULONGLONG silence;
        DWORD error;
    };
    for (const Case& c : {Case{5000, 0}, Case{5001, 12002}}) {
        SteppingClock clock;
        TestServer server([&](const Request&, Connection& connection) {
            if (connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nfirst") &&
                clock.WaitForStoppedReading())
                connection.Write("-last");
        });
        auto client = NewClient([&](DWORD, DWORD, DWORD) {
            clock.StopAfter(c.silence);
            return true;
        });
        client->SetTimeouts(60000, 60000, 60000, 5000, 60000);
        const HttpClient::Result r = client->Send(HttpClient::Get, server.Url("/"), false, u"", true);
        EXPECT_EQ(r.error, c.error) << c.silence;
        if (!c.error)
            EXPECT_EQ(BodyText(r), "first-last");
    }
}

TEST(HttpClientFaults, HostileAnswersEndInErrorsWithBoundedMemory) {
    WebMachine machine;
    TestServer server([](const Request& q, Connection& c) {
        if (q.target == "/huge-length") { // announces 2 GB, sends a little, closes
            c.Write("HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n" + std::string(5000, 'h'));
        } else if (q.target == "/beyond-32-bits") {
            c.Write("HTTP/1.1 200 OK\r\nContent-Length: 5000000000\r\n\r\nxyz");
        } else if (q.target == "/beyond-64-bits") { // 2^64 + 3: wrapped around, it would read 3
            c.Write("HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551619\r\n\r\nxyz");
        } else if (q.target == "/long-header") {
            c.Write("HTTP/1.1 200 OK\r\nX-Long: " + std::string(1 << 20, 'L') +
                    "\r\nContent-Length: 0\r\n\r\n");
        } else if (q.target == "/endless") { // chunks without end
            c.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
            const std::string chunk = "10000\r\n" + std::string(0x10000, 'e') + "\r\n";
            while (c.Write(chunk) && !c.WaitStop(0)) {
            }
        } else { // "/bad-chunk"
            c.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nnot a chunk\r\n");
        }
    });
    // Each answer ends by what it holds, never by a time-out: the clock stands still, so a loaded
    // machine that is slow to read a long header gets the same answer as an idle one.
    HeldClock clock;
    auto client = NewClient();
    client->SetTimeouts(60000, 60000, 60000, 60000, 60000);
    CTransferPolicy policy;
    policy.maxMemoryBody = 4u << 20;
    client->SetTransferPolicy(policy);
    struct Case {
        const char* path;
        DWORD error;
    };
    // A length beyond the limit of a body in memory is refused before the body is read.
    for (const Case& c :
         {Case{"/huge-length", ERROR_NOT_ENOUGH_MEMORY}, Case{"/beyond-32-bits", ERROR_ARITHMETIC_OVERFLOW},
          Case{"/beyond-64-bits", ERROR_ARITHMETIC_OVERFLOW}, Case{"/long-header", 12183u},
          Case{"/endless", ERROR_NOT_ENOUGH_MEMORY}, Case{"/bad-chunk", 12030u}}) {
        const HttpClient::Result r = client->Send(HttpClient::Get, server.Url(c.path), false, u"", true);
        EXPECT_EQ(r.error, c.error) << c.path;
        if (r.body)
            EXPECT_LE(r.body->size(), policy.maxMemoryBody) << c.path;
    }
}

TEST(HttpClientFaults, ProgressSeesEveryChunkAndCanRefuseTheEnd) {
    WebMachine machine;
    const std::string content(200000, 'p');
    TestServer server([&](const Request&, Connection& c) { c.Write(Answer(200, content)); });
    DWORD lastReceived = 0, total = 0;
    bool ended = false;
    auto client = NewClient([&](DWORD chunk, DWORD received, DWORD expected) {
        if (chunk == HttpClient::kProgressEnd) {
            ended = true;
            return false; // refuses the end signal
        }
        lastReceived = received;
        total = expected;
        return true;
    });
    const HttpClient::Result r = client->Send(HttpClient::Get, server.Url("/"), false, u"", true);
    EXPECT_EQ(r.error, static_cast<DWORD>(HttpClient::ErrCanceled));
    EXPECT_TRUE(ended);
    EXPECT_EQ(lastReceived, content.size());
    EXPECT_EQ(total, content.size());
}
