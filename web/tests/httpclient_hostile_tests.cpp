// Answers and settings a client must not trust: header texts that would smuggle headers in,
// credentials that a redirect would carry to another host, answers cut inside their header block,
// bodies larger than their target takes, all over real loopback connections.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "jxtest/peak_memory.h"
#include "jxplat/machine.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"
#include "jxweb/HttpClientHelper.h"
#include "web_test_support.h"

using namespace jxwebtest;

namespace {

constexpr DWORD kFileTooLarge = 223; // ERROR_FILE_TOO_LARGE

// Writes the head, then the body in 64 KiB pieces until the client goes away or the server stops.
void EndlessBody(Connection& c, const std::string& head) {
    if (!c.Write(head))
        return;
    const std::string piece(0x10000, 'e');
    while (c.Write(piece) && !c.WaitStop(0)) {
    }
}

} // namespace

TEST(HttpClientHostile, AHeaderWithALineBreakOrNulIsNeverSent) {
    WebMachine machine;
    TestServer server([](const Request&, Connection& c) { c.Write(Answer(200, "ok")); });
    struct Case {
        const char* name;
        std::u16string header, value;
    };
    for (const Case& c : {Case{"CR LF in a token", u"Authorization", u"Bearer t0k\r\nX-Injected: yes"},
                          Case{"LF alone", u"Authorization", u"Bearer t0k\nX-Injected: yes"},
                          Case{"CR alone", u"X-Name", u"name\rX-Injected: yes"},
                          Case{"NUL", u"X-Name", std::u16string(u"name\0tail", 9)},
                          Case{"CR LF in the name", u"X-Name\r\nX-Injected", u"yes"}}) {
        auto client = NewClient();
        client->SetRequestHeader(c.header, c.value);
        const HttpClient::Result r = client->Send(HttpClient::Get, server.Url("/"), false, u"", true);
        EXPECT_EQ(r.error, 12153u) << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_FALSE(client->UnsafeRequestHeader().empty()) << c.name;
        // Suppressed (empty) or replaced, the header no longer stands in the way.
        client->SetRequestHeader(c.header, u"");
        EXPECT_EQ(client->Send(HttpClient::Get, server.Url("/"), false, u"", true).error, 0u) << c.name;
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 5u); // only the requests without the bad header
    for (const Request& q : requests)
        EXPECT_FALSE(q.HasHeader("X-Injected"));
}

TEST(HttpClientHostile, TheHelperLogsTheRefusedHeaderByNameOnly) {
    WebMachine machine;
    TestServer server([](const Request&, Connection& c) { c.Write(Answer(200, "ok")); });
    jxtest::CLogCapture log;
    HttpClientHelper helper({}, {}, 4096, false, 0);
    helper.SetBearerToken(u"S3cr3t-t0ken\r\nX-Injected: yes");
    EXPECT_EQ(helper.Send(HttpClient::Get, server.Url("/"), false, u"").error, 12153u);
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(log.Has("ERROR", "The request header Authorization holds a line break")) << log.Dump();
    EXPECT_EQ(log.Dump().find("S3cr3t"), std::string::npos) << log.Dump();
}

TEST(HttpClientHostile, CredentialsStayWithTheirHost) {
    WebMachine machine;
    TestServer other([](const Request&, Connection& c) { c.Write(Answer(200, "other")); });
    const std::string otherUrl = Narrow(other.Url("/landing"));
    std::string ownPortByName; // set once the first server has its port
    TestServer first([&](const Request& q, Connection& c) {
        if (q.target == "/same")
            c.Write(Answer(302, "", {{"Location", "/landing"}}));
        else if (q.target == "/away")
            c.Write(Answer(302, "", {{"Location", otherUrl}}));
        else if (q.target == "/capitals") // the same host in other letters
            c.Write(Answer(302, "",
                           {{"Location", "http://LOCALHOST:" + std::to_string(first.Port()) + "/kept"}}));
        else if (q.target == "/own-port-by-name") // "localhost" is as long as "127.0.0.1"
            c.Write(Answer(302, "", {{"Location", ownPortByName}}));
        else if (q.target == "/away-by-name") // the same port under another name is another host
            c.Write(
                Answer(307, "", {{"Location", "http://localhost:" + std::to_string(other.Port()) + "/"}}));
        else
            c.Write(Answer(200, "first"));
    });
    ownPortByName = "http://localhost:" + std::to_string(first.Port()) + "/landing";
    auto client = NewClient();
    client->SetRequestHeader(u"Authorization", u"Bearer token-of-first");
    client->SetRequestHeader(u"Cookie", u"session=first");

    HttpClient::Result r = client->Send(HttpClient::Get, first.Url("/same"), false, u"", true);
    ASSERT_EQ(r.error, 0u);
    EXPECT_EQ(BodyText(r), "first");
    const Request kept = first.Requests().back();
    EXPECT_EQ(kept.Header("Authorization"), "Bearer token-of-first");
    EXPECT_EQ(kept.Header("Cookie"), "session=first");

    for (const char* path : {"/away", "/away-by-name"}) {
        r = client->Send(HttpClient::Get, first.Url(path), false, u"", true);
        ASSERT_EQ(r.error, 0u) << path;
        EXPECT_EQ(BodyText(r), "other") << path;
        const Request q = other.Requests().back();
        EXPECT_FALSE(q.HasHeader("Authorization")) << path;
        EXPECT_FALSE(q.HasHeader("Cookie")) << path;
    }
    // The same scheme and port under another name of the same length is another host too.
    r = client->Send(HttpClient::Get, first.Url("/own-port-by-name"), false, u"", true);
    ASSERT_EQ(r.error, 0u);
    EXPECT_EQ(first.Requests().back().target, "/landing");
    EXPECT_FALSE(first.Requests().back().HasHeader("Authorization"));
    EXPECT_FALSE(first.Requests().back().HasHeader("Cookie"));
    // A host name compares ignoring case.
    r = client->Send(HttpClient::Get,
                     u"http://localhost:" + Wide(std::to_string(first.Port())) + u"/capitals", false, u"",
                     true);
    ASSERT_EQ(r.error, 0u);
    EXPECT_EQ(first.Requests().back().target, "/kept");
    EXPECT_EQ(first.Requests().back().Header("Authorization"), "Bearer token-of-first");
    EXPECT_EQ(first.Requests().back().Header("Cookie"), "session=first");
    // The client keeps them for its next request to the first host.
    ASSERT_EQ(client->Send(HttpClient::Get, first.Url("/"), false, u"", true).error, 0u);
    EXPECT_EQ(first.Requests().back().Header("Authorization"), "Bearer token-of-first");
}

TEST(HttpClientHostile, AnAnswerCutShortIsAnError) {
    WebMachine machine;
    jxtest::WriteMachineFile(u"C:\\Downloads\\keep.txt");
    const std::u16string kCutFile = u"C:\\Downloads\\cut.bin";
    TestServer server([](const Request& q, Connection& c) {
        if (q.target == "/in-status-line")
            c.Write("HTTP/1.1 20");
        else if (q.target == "/in-headers")
            c.Write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n");
        else if (q.target == "/before-blank-line")
            c.Write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n");
        else if (q.target == "/nothing")
            return;
        else // "/short-body"
            c.Write(Answer(200, std::string(1000, 'b')).substr(0, 500));
    });
    for (const char* path :
         {"/in-status-line", "/in-headers", "/before-blank-line", "/nothing", "/short-body"}) {
        for (bool toFile : {false, true}) {
            auto client = NewClient();
            const HttpClient::Result r =
                client->Send(HttpClient::Get, server.Url(path), toFile, toFile ? kCutFile : u"", true);
            EXPECT_NE(r.error, 0u) << path;
            EXPECT_FALSE(jxtest::MachinePathExists(kCutFile)) << path << ": no file under the name asked for";
        }
    }
}

TEST(HttpClientHostile, ARedirectCutShortIsAnErrorThatKeepsItsStatus) {
    // The connection drops inside the body of a redirect: an error, with the redirect's status and
    // headers as the answer seen last.
    WebMachine machine;
    TestServer server([](const Request& q, Connection& c) {
        if (q.target == "/moved")
            c.Write(Answer(302, std::string(1000, 'r'), {{"Location", "/elsewhere"}}).substr(0, 200));
        else
            c.Write(Answer(200, "elsewhere"));
    });
    auto client = NewClient();
    const HttpClient::Result r = client->Send(HttpClient::Get, server.Url("/moved"), false, u"", true);
    EXPECT_NE(r.error, 0u);
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.GetHeader(u"Location"), u"/elsewhere");
}

TEST(HttpClientHostile, BodiesBeyondTheirLimitEndTheRequestAtOnce) {
    WebMachine machine;
    jxtest::WriteMachineFile(u"C:\\Downloads\\keep.txt");
    TestServer server([](const Request& q, Connection& c) {
        if (q.target == "/announced-large") // 1.2 GB announced; the client must not wait for it
            EndlessBody(c, "HTTP/1.1 200 OK\r\nContent-Length: 1200000000\r\n\r\n");
        else if (q.target == "/endless")
            EndlessBody(c, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        else if (q.target == "/longer-than-announced") // the length holds, the rest is not read
            c.Write("HTTP/1.1 200 OK\r\nContent-Length: 18000\r\n\r\n" + std::string(40000, 'x'));
        else
            c.Write(Answer(200, std::string(18000, 'x')));
    });
    const std::u16string path = u"C:\\Downloads\\download.bin";
    const std::string target = jxplat::WindowsToHostPath(path);
    struct Case {
        const char* path;
        DWORD fileError, memoryError;
    };
    for (const Case& c : {Case{"/announced-large", kFileTooLarge, ERROR_NOT_ENOUGH_MEMORY},
                          Case{"/endless", kFileTooLarge, ERROR_NOT_ENOUGH_MEMORY},
                          Case{"/longer-than-announced", 0, 0}, Case{"/exact", 0, 0}}) {
        auto client = NewClient();
        CTransferPolicy policy = CTransferPolicy::Download(18000);
        policy.maxMemoryBody = 1u << 20;
        client->SetTransferPolicy(policy);
        HttpClient::Result r = client->Send(HttpClient::Get, server.Url(c.path), true, path, true);
        const bool announced = std::string(c.path) == "/announced-large"; // refused before any body
        EXPECT_EQ(r.error, c.fileError) << c.path;
        EXPECT_LE(r.bodyLength, announced ? 0u : policy.maxFileBody) << c.path;
        if (c.fileError) {
            EXPECT_FALSE(std::ifstream(target).good()) << c.path;
        } else {
            EXPECT_EQ(r.bodyLength, 18000u) << c.path;
            EXPECT_EQ(jxtest::ReadHostFile(target), std::string(18000, 'x')) << c.path;
        }
        r = client->Send(HttpClient::Get, server.Url(c.path), false, u"", true);
        EXPECT_EQ(r.error, c.memoryError) << c.path;
        EXPECT_LE(r.bodyLength, announced ? 0u : policy.maxMemoryBody) << c.path;
        if (r.body)
            EXPECT_LE(r.body->size(), policy.maxMemoryBody) << c.path;
    }
}

// A limit is the largest body a target takes: an answer that announces exactly that many bytes is
// taken whole, one byte more is refused before its body, into a file as into memory.
TEST(HttpClientHostile, ABodyOfExactlyTheLimitIsTaken) {
    WebMachine machine;
    constexpr size_t kLimit = 18000;
    jxtest::WriteMachineFile(u"C:\\Downloads\\keep.txt");
    TestServer server([](const Request& q, Connection& c) {
        c.Write(Answer(200, std::string(q.target == "/at" ? kLimit : kLimit + 1, 'x')));
    });
    const std::u16string path = u"C:\\Downloads\\download.bin";
    struct Case {
        const char* path;
        DWORD fileError, memoryError;
    };
    for (const Case& c : {Case{"/at", 0, 0}, Case{"/beyond", kFileTooLarge, ERROR_NOT_ENOUGH_MEMORY}}) {
        auto client = NewClient();
        CTransferPolicy policy;
        policy.maxFileBody = kLimit;
        policy.maxMemoryBody = kLimit;
        client->SetTransferPolicy(policy);
        HttpClient::Result r = client->Send(HttpClient::Get, server.Url(c.path), true, path, true);
        EXPECT_EQ(r.error, c.fileError) << c.path;
        EXPECT_EQ(jxtest::MachinePathExists(path), c.fileError == 0) << c.path;
        if (c.fileError == 0)
            EXPECT_EQ(jxtest::ReadHostFile(jxplat::WindowsToHostPath(path)), std::string(kLimit, 'x'));
        DeleteFileW(path.c_str());
        r = client->Send(HttpClient::Get, server.Url(c.path), false, u"", true);
        EXPECT_EQ(r.error, c.memoryError) << c.path;
        EXPECT_EQ(r.bodyLength, c.memoryError ? 0u : kLimit) << c.path;
    }
}

// Interim answers (1xx) before the answer are passed over: their headers are not the answer's, and
// the body target (a file included) is opened once, for the answer.
TEST(HttpClientHostile, InterimAnswersArePassedOver) {
    WebMachine machine;
    jxtest::WriteMachineFile(u"C:\\Downloads\\keep.txt");
    TestServer server([](const Request&, Connection& c) {
        c.Write("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </hint>\r\n\r\n" +
                Answer(200, "hello"));
    });
    const std::u16string path = u"C:\\Downloads\\after-hints.bin";
    for (const bool toFile : {false, true}) {
        const HttpClient::Result r = NewClient()->Send(HttpClient::Get, server.Url("/"), toFile, path, true);
        EXPECT_EQ(r.error, 0u) << toFile;
        EXPECT_EQ(r.status, 200) << toFile;
        EXPECT_EQ(r.GetHeader(u"Link"), u"") << toFile;
        EXPECT_EQ(r.bodyLength, 5u) << toFile;
    }
    EXPECT_EQ(jxtest::ReadHostFile(jxplat::WindowsToHostPath(path)), "hello");
}

// A file without a cap (a size nobody knows) takes whatever length its answer announces.
TEST(HttpClientHostile, AFileWithoutACapTakesAnyAnnouncedLength) {
    WebMachine machine;
    jxtest::WriteMachineFile(u"C:\\Downloads\\keep.txt");
    TestServer server([](const Request&, Connection& c) { c.Write(Answer(200, std::string(20000, 'x'))); });
    auto client = NewClient();
    CTransferPolicy policy;
    policy.maxFileBody = 0;
    client->SetTransferPolicy(policy);
    const std::u16string path = u"C:\\Downloads\\uncapped.bin";
    const HttpClient::Result r = client->Send(HttpClient::Get, server.Url("/"), true, path, true);
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(jxtest::ReadHostFile(jxplat::WindowsToHostPath(path)), std::string(20000, 'x'));
}

// The peak of the whole process stays far below the answer: a 700 MB answer, announced or not,
// costs a client with the default limit no more than that limit.
TEST(HttpClientHostile, AHugeAnswerCostsNoMoreThanTheLimit) {
    WebMachine machine;
    constexpr size_t kAnswer = 700u << 20;
    TestServer server([&](const Request& q, Connection& c) {
        const std::string head =
            q.target == "/announced"
                ? "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kAnswer) + "\r\n\r\n"
                : "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
        if (!c.Write(head))
            return;
        const std::string piece(0x10000, 'h');
        for (size_t sent = 0; sent < kAnswer && c.Write(piece) && !c.WaitStop(0); sent += piece.size()) {
        }
    });
    for (const char* path : {"/announced", "/unannounced"}) {
        auto client = NewClient();
        if (!jxtest::ResetPeakResident())
            GTEST_SKIP() << "the system keeps no resettable peak";
        const size_t before = jxtest::PeakResidentBytes();
        const HttpClient::Result r = client->Send(HttpClient::Get, server.Url(path), false, u"", true);
        const size_t rise = jxtest::PeakRiseSince(before);
        EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY)) << path;
        EXPECT_LT(rise, 4 * HttpClient::kDefaultMaxMemoryBody) << path;
    }
}

// A chunked answer carries no length: only its last (empty) chunk says the body is whole. A
// connection that closes before it, wherever the cut falls, is an error, and no file is left.
TEST(HttpClientHostile, AChunkedAnswerCutBeforeItsLastChunkIsAnError) {
    WebMachine machine;
    jxtest::WriteMachineFile(u"C:\\Downloads\\keep.txt");
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char* path;
        std::string sent;
    };
    const Case cases[] = {{"/in-a-size-line", head + "5\r\nhello\r\n1"},
                          {"/in-the-data", head + "a\r\n01234"},
                          {"/before-the-last-chunk", head + "5\r\nhello\r\n"},
                          {"/in-the-last-chunk", head + "5\r\nhello\r\n0\r\n"}};
    TestServer server([&](const Request& q, Connection& c) {
        for (const Case& k : cases)
            if (q.target == k.path)
                c.Write(k.sent);
    });
    const std::u16string file = u"C:\\Downloads\\chunked.bin";
    for (const Case& k : cases) {
        for (bool toFile : {false, true}) {
            auto client = NewClient();
            const HttpClient::Result r =
                client->Send(HttpClient::Get, server.Url(k.path), toFile, toFile ? file : u"", true);
            EXPECT_NE(r.error, 0u) << k.path << (toFile ? " to a file" : " in memory");
            EXPECT_FALSE(jxtest::MachinePathExists(file)) << k.path;
        }
    }
    // The whole answer, for contrast.
    TestServer whole([&](const Request&, Connection& c) { c.Write(head + "5\r\nhello\r\n0\r\n\r\n"); });
    const HttpClient::Result r = NewClient()->Send(HttpClient::Get, whole.Url("/"), true, file, true);
    EXPECT_EQ(r.error, 0u);
    EXPECT_TRUE(jxtest::MachinePathExists(file));
}

// Once a redirect left the first host, its credentials stay behind for the rest of the chain: a
// second hop within the other host (relative or absolute) does not bring them back.
TEST(HttpClientHostile, CredentialsStayBehindForTheRestOfARedirectChain) {
    WebMachine machine;
    std::string otherBase;
    TestServer other([&](const Request& q, Connection& c) {
        if (q.target == "/hop-relative")
            c.Write(Answer(302, "", {{"Location", "/landing"}}));
        else if (q.target == "/hop-absolute")
            c.Write(Answer(307, "", {{"Location", otherBase + "/landing"}}));
        else
            c.Write(Answer(200, "other"));
    });
    otherBase = "http://127.0.0.1:" + std::to_string(other.Port());
    TestServer first([&](const Request& q, Connection& c) {
        c.Write(Answer(302, "", {{"Location", otherBase + q.target}}));
    });
    for (const char* path : {"/hop-relative", "/hop-absolute"}) {
        auto client = NewClient();
        client->SetRequestHeader(u"Authorization", u"Bearer token-of-first");
        client->SetRequestHeader(u"Cookie", u"session=first");
        const HttpClient::Result r = client->Send(HttpClient::Get, first.Url(path), false, u"", true);
        ASSERT_EQ(r.error, 0u) << path;
        EXPECT_EQ(BodyText(r), "other") << path;
        EXPECT_EQ(first.Requests().back().Header("Authorization"), "Bearer token-of-first") << path;
        const auto requests = other.Requests();
        ASSERT_GE(requests.size(), 2u) << path;
        for (size_t i = requests.size() - 2; i < requests.size(); ++i) {
            EXPECT_FALSE(requests[i].HasHeader("Authorization")) << path << " " << requests[i].target;
            EXPECT_FALSE(requests[i].HasHeader("Cookie")) << path << " " << requests[i].target;
        }
    }
}

// The address is a header source too (the request line and Host): one holding a line break, from
// configuration or from a redirect's Location, is refused and never reaches the wire; so is one
// holding another control character (a NUL would cut it short for the parser).
TEST(HttpClientHostile, ALineBreakInAnAddressIsNeverSent) {
    WebMachine machine;
    TestServer server([](const Request& q, Connection& c) {
        if (q.target == "/bare-cr-location")
            c.Write("HTTP/1.1 302 Found\r\nLocation: /next\rX-Injected: yes\r\nContent-Length: 0\r\n\r\n");
        else
            c.Write(Answer(200, "ok"));
    });
    const std::string base = Narrow(server.Url(""));
    for (const std::string& url :
         {base + "/path\r\nX-Injected: yes", base + "/path\nX-Injected: yes",
          base + "/?q=1\r\nX-Injected: yes",
          // Other control characters and DEL make no address either.
          base + "/pa\tth", base + "/pa\x7fth", base + std::string("/pa\0th", 7),
          "http://127.0.0.1\r\nX-Injected: yes:" + std::to_string(server.Port()) + "/"}) {
        const HttpClient::Result r = NewClient()->Send(HttpClient::Get, Wide(url), false, u"", true);
        EXPECT_NE(r.error, 0u) << url;
    }
    const HttpClient::Result r =
        NewClient()->Send(HttpClient::Get, server.Url("/bare-cr-location"), false, u"", true);
    EXPECT_FALSE(r.error == 0 && r.status == 200) << r.error << " " << r.status;
    for (const Request& q : server.Requests())
        EXPECT_FALSE(q.HasHeader("X-Injected")) << q.target;
}
