// The bounds of the transfer policy against peers of our own that try to get past them: a redirect
// that would carry a request body to another host, a body that drips a byte at a time, answers with
// two lengths, addresses with control characters. Each case prints what it cost the client.
#include <string>

#include <gtest/gtest.h>

#include "hostile_measure.h"
#include "jxplat/machine.h"
#include "jxplat/winerror.h"
#include "jxtest/machine_root.h"
#include "web_test_support.h"

using namespace jxwebtest;

namespace {

constexpr DWORD kRedirectFailed = 12156;  // ERROR_WINHTTP_REDIRECT_FAILED
constexpr DWORD kTimeout = 12002;         // ERROR_WINHTTP_TIMEOUT
constexpr DWORD kInvalidUrl = 12005;      // ERROR_WINHTTP_INVALID_URL
constexpr DWORD kInvalidResponse = 12152; // ERROR_WINHTTP_INVALID_SERVER_RESPONSE
constexpr DWORD kConnectionError = 12030; // ERROR_WINHTTP_CONNECTION_ERROR

} // namespace

// A 307 or 308 keeps the method and the body: to another host (another name, the same loopback
// address) that would hand it a logon's key. Such a redirect ends the request before the other host
// hears of it; within the same host the body goes on, and a 301/302/303 to another host goes on as
// a GET without body or credentials.
TEST(HttpTransferBounds, ABodyNeverFollowsARedirectToAnotherHost) {
    WebMachine machine;
    TestServer other([](const Request& q, Connection& c) { c.Write(Answer(200, "other:" + q.body)); });
    const std::string otherBase = "http://updates.jx.test:" + std::to_string(other.Port());
    TestServer first([&](const Request& q, Connection& c) {
        if (q.target == "/landing")
            c.Write(Answer(200, "first:" + q.body));
        else // "/<status>/<where>"
            c.Write(
                Answer(std::stoi(q.target.substr(1, 3)), "",
                       {{"Location", q.target.substr(5) == "away" ? otherBase + "/landing" : "/landing"}}));
    });
    struct Case {
        const char* path;
        int method;
        DWORD error;
        const char* body; // of the final answer
    };
    for (const Case& c : {Case{"/307/away", HttpClient::Post, kRedirectFailed, ""},
                          Case{"/308/away", HttpClient::Post, kRedirectFailed, ""},
                          Case{"/307/away", HttpClient::Put, kRedirectFailed, ""},
                          Case{"/301/away", HttpClient::Put, kRedirectFailed, ""},
                          Case{"/307/here", HttpClient::Post, 0, "first:access-key"},
                          Case{"/308/here", HttpClient::Put, 0, "first:access-key"},
                          Case{"/302/away", HttpClient::Post, 0, "other:"},
                          Case{"/303/away", HttpClient::Post, 0, "other:"}}) {
        const size_t otherBefore = other.Requests().size();
        auto client = NewClient();
        client->SetRequestHeader(u"Authorization", u"Bearer token-of-first");
        client->SetRequestBody("access-key", 10, true);
        HostileMeasure measure(std::string("redirect ") + c.path);
        const HttpClient::Result r = client->Send(c.method, first.Url(c.path), false, u"", true);
        measure.Done();
        EXPECT_EQ(r.error, c.error) << c.path << " " << c.method;
        EXPECT_EQ(BodyText(r), c.body) << c.path << " " << c.method;
        const auto reached = other.Requests();
        for (size_t i = otherBefore; i < reached.size(); ++i) {
            EXPECT_EQ(reached[i].body, "") << c.path << " " << c.method;
            EXPECT_FALSE(reached[i].HasHeader("Authorization")) << c.path << " " << c.method;
        }
        if (c.error)
            EXPECT_EQ(reached.size(), otherBefore) << c.path << " " << c.method;
    }
}

// A body that drips a byte per second of the transfer clock stays within every per-read time-out,
// yet the request ends at its deadline: the file's at its size, the answer's at the limit of an
// answer in memory, both at the slowest rate a peer may keep. The peer stops after 2000 bytes, so
// the case ends also where no deadline holds it.
TEST(HttpTransferBounds, ADripEndsAtTheDeadline) {
    WebMachine machine;
    TestTransferClock clock;
    std::atomic<int> sent{0};
    TestServer server([&](const Request&, Connection& c) {
        if (!c.Write("HTTP/1.1 200 OK\r\nContent-Length: 18000\r\n\r\n"))
            return;
        for (int i = 0; i < 2000; ++i) {
            if (!c.Write("d"))
                return;
            ++sent;
            clock.Advance(1000);
            if (c.WaitStop(2))
                return;
        }
    });
    struct Case {
        const char* name;
        CTransferPolicy policy;
        bool toFile;
    };
    for (const Case& c : {Case{"drip into a file", CTransferPolicy::Download(18000), true},
                          Case{"drip into memory", CTransferPolicy::Answers(), false}}) {
        sent = 0;
        auto client = NewClient();
        client->SetTimeouts(5000, 120000, 120000, 120000, 120000);
        client->SetTransferPolicy(c.policy);
        const unsigned long long start = clock.Now();
        HostileMeasure measure(c.name, &clock);
        const HttpClient::Result r = client->Send(HttpClient::Get, server.Url("/drip"), c.toFile,
                                                  c.toFile ? u"C:\\drip.bin" : u"", true);
        measure.Done();
        EXPECT_EQ(r.error, kTimeout) << c.name;
        const unsigned long long seconds = (clock.Now() - start) / 1000;
        EXPECT_LE(seconds, c.policy.deadlineMs / 1000 + 5) << c.name;
        EXPECT_LT(sent.load(), 1000) << c.name;
        EXPECT_FALSE(jxtest::MachinePathExists(u"C:\\drip.bin")) << c.name;
    }
}

// The deadline is a moment the request may not reach: a transfer clock that stands exactly on it
// ends the request, though no per-read time-out has run out. The peer moves the clock once more
// only when the client is still waiting after a while, so a client that let the deadline itself
// pass ends late instead of hanging.
TEST(HttpTransferBounds, TheRequestEndsWhenTheClockReachesItsDeadline) {
    WebMachine machine;
    TestTransferClock clock;
    CTransferPolicy policy = CTransferPolicy::Answers();
    policy.deadlineMs = 30000;
    const unsigned long long start = clock.Now();
    TestServer server([&](const Request&, Connection& c) {
        if (!c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst"))
            return;
        clock.Advance(start + policy.deadlineMs - clock.Now());
        if (!c.WaitStop(5000))
            clock.Advance(1);
        c.WaitStop(60000);
    });
    auto client = NewClient();
    client->SetTimeouts(5000, 120000, 120000, 120000, 120000);
    client->SetTransferPolicy(policy);
    const HttpClient::Result r = client->Send(HttpClient::Get, server.Url("/stand"), false, u"", true);
    EXPECT_EQ(r.error, kTimeout);
    EXPECT_EQ(clock.Now(), start + policy.deadlineMs) << "the request ran past its deadline";
}

// Exactly one length of digits: two of them, the same twice, a list, a length with a sign or a
// tail, or a length beside a transfer coding could each be read another way by another reader of
// the connection. The answer is refused,
// in memory and into a file, and no file is left.
TEST(HttpTransferBounds, AnAnswerWithoutExactlyOneLengthIsRefused) {
    WebMachine machine;
    TestServer server([](const Request& q, Connection& c) {
        const std::string lengths =
            q.target == "/two"      ? "Content-Length: 5\r\nContent-Length: 6\r\n"
            : q.target == "/twice"  ? "Content-Length: 5\r\ncontent-length: 5\r\n"
            : q.target == "/list"   ? "Content-Length: 5, 5\r\n"
            : q.target == "/signed" ? "Content-Length: +5\r\n"
            : q.target == "/tail"   ? "Content-Length: 5x\r\n"
            : q.target == "/empty"  ? "Content-Length:\r\n"
            // a length beside a transfer coding, before or after it
            : q.target == "/length-chunked" ? "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n"
            : q.target == "/chunked-length" ? "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n"
            : q.target == "/chunked"        ? "Transfer-Encoding: chunked\r\n"
                                            : "Content-Length: 5\r\n";
        // Chunked, the body comes in two chunks: a client that took the length would keep "hello",
        // one that took the chunks "hello world".
        const bool chunked = q.target.find("chunked") != std::string::npos;
        c.Write("HTTP/1.1 200 OK\r\n" + lengths + "\r\n" +
                (chunked ? "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n" : "hello"));
    });
    for (const char* path : {"/two", "/twice", "/list", "/signed", "/tail", "/empty", "/length-chunked",
                             "/chunked-length", "/one", "/chunked"}) {
        const bool refused = std::string(path) != "/one" && std::string(path) != "/chunked";
        const std::u16string file = u"C:\\len-" + Wide(std::string(path).substr(1)) + u".bin";
        for (bool toFile : {false, true}) {
            HostileMeasure measure(std::string("lengths ") + path);
            const HttpClient::Result r =
                NewClient()->Send(HttpClient::Get, server.Url(path), toFile, toFile ? file : u"", true);
            measure.Done();
            EXPECT_EQ(r.error, refused ? kInvalidResponse : 0u) << path << " " << toFile;
            EXPECT_EQ(jxtest::MachinePathExists(file), toFile && !refused) << path;
            if (!refused && !toFile)
                EXPECT_EQ(BodyText(r), std::string(path) == "/chunked" ? "hello world" : "hello");
        }
    }
}

// The progress counts a body in 32 bits: the largest such length is taken (here the peer ends after
// five bytes, short of it), one past it is refused before a byte is kept, even without a limit of
// the owner's.
TEST(HttpTransferBounds, ALengthIsTakenUpToTheLargest32BitCount) {
    WebMachine machine;
    TestServer server([](const Request& q, Connection& c) {
        c.Write("HTTP/1.1 200 OK\r\nContent-Length: " + q.target.substr(1) + "\r\n\r\nhello");
    });
    CTransferPolicy policy = CTransferPolicy::Answers();
    policy.maxMemoryBody = 0; // no limit of the owner's
    for (const auto& [length, error] :
         {std::pair{"4294967295", kConnectionError},
          std::pair{"4294967296", static_cast<DWORD>(ERROR_ARITHMETIC_OVERFLOW)}}) {
        auto client = NewClient();
        client->SetTransferPolicy(policy);
        const HttpClient::Result r =
            client->Send(HttpClient::Get, server.Url(std::string("/") + length), false, u"", true);
        EXPECT_EQ(r.error, error) << length;
        EXPECT_EQ(r.status, 200) << length;
    }
}

// A control character makes no address: a NUL would cut it short (the request would go to the
// part before it), others would reach the request line. The request, a redirect to such an address
// and a proxy named by one are refused, and nothing reaches the server beyond the redirect itself.
TEST(HttpTransferBounds, AnAddressWithAControlCharacterIsRefused) {
    WebMachine machine;
    TestServer server([](const Request& q, Connection& c) {
        if (q.target == "/redirect-nul")
            c.Write(Answer(302, "", {{"Location", std::string("/next\0/evil", 11)}}));
        else if (q.target == "/redirect-ctl")
            c.Write(Answer(302, "", {{"Location", "/next\x01/evil"}}));
        else
            c.Write(Answer(200, "ok"));
    });
    const std::u16string base = server.Url("");
    for (const std::u16string& url :
         {base + std::u16string(u"/a\0/evil", 8), base + u"/a\t/evil", base + u"/a\x7f", base + u"/a\x1b",
          std::u16string(u"http://127.0.0.1\0.evil:", 24) + Wide(std::to_string(server.Port())) + u"/"}) {
        HostileMeasure measure("control character in the address");
        const HttpClient::Result r = NewClient()->Send(HttpClient::Get, url, false, u"", true);
        measure.Done();
        EXPECT_EQ(r.error, kInvalidUrl) << Narrow(url);
    }
    EXPECT_TRUE(server.Requests().empty());

    for (const char* path : {"/redirect-nul", "/redirect-ctl"}) {
        const HttpClient::Result r = NewClient()->Send(HttpClient::Get, server.Url(path), false, u"", true);
        EXPECT_NE(r.error, 0u) << path;
        EXPECT_NE(BodyText(r), "ok") << path;
    }
    for (const Request& q : server.Requests())
        EXPECT_NE(q.target.rfind("/redirect", 0), std::string::npos) << q.target;

    auto proxied = NewClient();
    proxied->SetProxy(std::u16string(u"http://127.0.0.1\0.evil:", 24) + Wide(std::to_string(server.Port())),
                      u"", u"");
    EXPECT_EQ(proxied->Send(HttpClient::Get, server.Url("/"), false, u"", true).error, kInvalidUrl);
    EXPECT_EQ(server.Requests().size(), 2u);
}

// A download whose size nobody knows is bound by the ceiling of a download, not by the margin of a
// known size: a file of 200 KB without a length arrives whole.
TEST(HttpTransferBounds, AFileOfUnknownSizeIsBoundByTheCeilingOnly) {
    WebMachine machine;
    const std::string body(200000, 'u');
    TestServer server([&](const Request&, Connection& c) {
        c.Write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body);
    });
    EXPECT_EQ(CTransferPolicy::Download(0).maxFileBody, CTransferPolicy::kMaxDownload);
    auto client = NewClient();
    client->SetTransferPolicy(CTransferPolicy::Download(0));
    const HttpClient::Result r =
        client->Send(HttpClient::Get, server.Url("/"), true, u"C:\\unknown.bin", true);
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.bodyLength, body.size());
}

// A bandwidth limit of the client's own below the slowest rate of the deadline stretches the
// deadline by as much: a body that keeps to the limit is not cut. Without the limit the same drip
// ends at the (short) deadline of the policy.
TEST(HttpTransferBounds, ABandwidthLimitOfOurOwnStretchesTheDeadline) {
    WebMachine machine;
    TestTransferClock clock;
    TestServer server([&](const Request&, Connection& c) {
        if (!c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"))
            return;
        for (int i = 0; i < 100 && c.Write("b"); ++i) {
            clock.Advance(1000);
            if (c.WaitStop(2))
                return;
        }
    });
    for (LONG limit : {0, 1000}) {
        auto client = NewClient();
        client->SetTimeouts(5000, 120000, 120000, 120000, 120000);
        CTransferPolicy policy;
        policy.deadlineMs = 10000;
        client->SetTransferPolicy(policy);
        client->m_BandwidthLimit = limit;
        // The throttle measures nothing here (its clock stands still), so it never waits.
        client->SetThrottleForTesting([] { return LONGLONG(0); }, [](DWORD) { return false; });
        const HttpClient::Result r = client->Send(HttpClient::Get, server.Url("/"), false, u"", true);
        EXPECT_EQ(r.error, limit ? 0u : kTimeout) << limit;
        EXPECT_EQ(r.bodyLength, limit ? 100u : r.bodyLength) << limit;
    }
}
