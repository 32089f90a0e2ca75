// HTTPS against the machine's trusted roots, and a CONNECT proxy with authentication.
#include <cstring>

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "web_test_support.h"

using namespace jxwebtest;

namespace {

Script Hello() {
    return [](const Request&, Connection& c) {
        c.Write(Answer(200, "hello", {{"Content-Type", "text/plain"}}));
    };
}

} // namespace

TEST(HttpClientSecurity, CertificatesThatFailTheCheckAreRefusedUnlessTheCheckIsOff) {
    WebMachine machine;
    const TestPki& pki = machine.Pki();
    struct Case {
        const char* name;
        const TlsFiles* files;
        bool passes;
    };
    for (const Case& c :
         {Case{"valid", &pki.valid, true}, Case{"expired", &pki.expired, false},
          Case{"wrong name", &pki.wrongName, false}, Case{"self-signed", &pki.selfSigned, false},
          Case{"unknown CA", &pki.unknownCa, false}}) {
        TestServer server(Hello(), c.files);
        auto client = NewClient();
        HttpClient::Result r = client->Send(HttpClient::Get, server.Url("/"), false, u"", true);
        EXPECT_EQ(r.error, c.passes ? 0u : 12175u) << c.name;
        EXPECT_EQ(r.status, c.passes ? 200 : 0) << c.name;
        client->m_CheckCertificates = false;
        r = client->Send(HttpClient::Get, server.Url("/"), false, u"", true);
        EXPECT_EQ(r.error, 0u) << c.name;
        EXPECT_EQ(BodyText(r), "hello") << c.name;
    }
}

TEST(HttpClientSecurity, AProxyChallengeIsAnsweredWithTheProxyCredentials) {
    WebMachine machine;
    TestServer server(Hello(), &machine.Pki().valid);
    ConnectProxy proxy("proxyuser", "s3cret");
    const std::u16string proxyUrl = Wide("127.0.0.1:" + std::to_string(proxy.Port()));

    auto client = NewClient();
    client->SetProxy(proxyUrl, u"proxyuser", u"s3cret");
    HttpClient::Result r = client->Send(HttpClient::Get, server.Url("/"), false, u"", true);
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(BodyText(r), "hello");
    auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 2u); // the challenge, then the credentials
    EXPECT_FALSE(requests[0].HasHeader("Proxy-Authorization"));
    EXPECT_EQ(requests[1].target, "127.0.0.1:" + std::to_string(server.Port()));

    // Without a proxy user there is no second try: the 407 is the answer, and no error.
    auto anonymous = NewClient();
    anonymous->SetProxy(proxyUrl, u"", u"");
    r = anonymous->Send(HttpClient::Get, server.Url("/"), false, u"", true);
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.status, 407);
    EXPECT_EQ(proxy.Requests().size(), 3u);

    // Wrong credentials: one repetition, then the second 407 stands.
    auto wrong = NewClient();
    wrong->SetProxy(proxyUrl, u"proxyuser", u"wrong");
    r = wrong->Send(HttpClient::Get, server.Url("/"), false, u"", true);
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.status, 407);
    EXPECT_EQ(proxy.Requests().size(), 5u);
}

TEST(HttpClientSecurity, AServer401IsRepeatedOnceWithProxyCredentialsThenStands) {
    WebMachine machine;
    TestServer server([](const Request&, Connection& c) {
        c.Write(Answer(401, "", {{"WWW-Authenticate", "Basic realm=\"jx\""}}));
    });
    auto client = NewClient();
    client->SetProxy(u"", u"someone", u"pw"); // a user without a proxy of its own
    HttpClient::Result r = client->Send(HttpClient::Get, server.Url("/"), false, u"", true);
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST(HttpClientSecurity, TheConnectionInfoCallbackSeesBothEndsAndCanRefuse) {
    WebMachine machine;
    TestServer server(Hello());
    auto client = NewClient();
    USHORT seenPort = 0;
    client->SetConnectionInfoCallback([&](const HttpClient::ConnectionInfo& info) {
        EXPECT_EQ(info.cbSize, 260u);
        USHORT port;
        std::memcpy(&port, info.RemoteAddress + 2, sizeof port);
        seenPort = static_cast<USHORT>((port >> 8) | (port << 8));
        return false;
    });
    const HttpClient::Result r = client->Send(HttpClient::Get, server.Url("/"), false, u"", true);
    EXPECT_EQ(r.error, static_cast<DWORD>(HttpClient::ErrConnectionRefused));
    EXPECT_EQ(seenPort, server.Port());
    // A callback that takes the connection lets the answer through.
    int calls = 0;
    client->SetConnectionInfoCallback([&](const HttpClient::ConnectionInfo&) { return ++calls > 0; });
    const HttpClient::Result taken = client->Send(HttpClient::Get, server.Url("/"), false, u"", true);
    EXPECT_EQ(taken.error, 0u);
    EXPECT_EQ(BodyText(taken), "hello");
    EXPECT_EQ(calls, 1);
}

// A redirect inside the repeated request does not open a third pass: the challenge that follows it
// is the second in a row and stands.
TEST(HttpClientSecurity, AChallengeAfterTheRepeatedRequestsRedirectStands) {
    WebMachine machine;
    auto seen = std::make_shared<std::atomic<int>>(0);
    TestServer server([seen](const Request& q, Connection& c) {
        if (q.target == "/a" && (*seen)++ == 1)
            c.Write(Answer(302, "", {{"Location", "/b"}}));
        else
            c.Write(Answer(401, "", {{"WWW-Authenticate", "Basic realm=\"jx\""}}));
    });
    auto client = NewClient();
    client->SetProxy(u"", u"someone", u"pw");
    HttpClient::Result r = client->Send(HttpClient::Get, server.Url("/a"), false, u"", true);
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.status, 401);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].target, "/b");
}

// The proxy's address has room for 259 characters: one of exactly that length is used, a longer one
// ends the request before anything is sent.
TEST(HttpClientSecurity, AProxyAddressHasRoomFor259Characters) {
    WebMachine machine;
    TestServer server(Hello(), &machine.Pki().valid);
    ConnectProxy proxy("proxyuser", "s3cret");
    const std::string base = "http://127.0.0.1:" + std::to_string(proxy.Port()) + "/";
    for (const size_t length : {size_t{259}, size_t{260}}) {
        auto client = NewClient();
        client->SetProxy(Wide(base + std::string(length - base.size(), 'p')), u"proxyuser", u"s3cret");
        const HttpClient::Result r = client->Send(HttpClient::Get, server.Url("/"), false, u"", true);
        EXPECT_EQ(r.error, length == 259 ? 0u : DWORD{ERROR_INVALID_PARAMETER}) << length;
        EXPECT_EQ(r.status, length == 259 ? 200 : 0) << length;
    }
    EXPECT_EQ(proxy.Requests().size(), 2u) << "the challenge and the repeat, both of the shorter address";
}

// Every 2xx answer of the proxy opens the tunnel, and the server's answer behind it is the answer, the
// only one a body target is opened for (a download's file included).
TEST(HttpClientSecurity, AnyTwoHundredOfTheProxyOpensTheTunnel) {
    WebMachine machine;
    TestServer server(Hello(), &machine.Pki().valid);
    const std::u16string file = u"C:\\Downloads\\tunnelled.txt";
    jxtest::WriteMachineFile(u"C:\\Downloads\\keep.txt"); // the folder
    for (const char* line :
         {"HTTP/1.1 200 Connection established", "HTTP/1.1 201 Tunnel", "HTTP/1.1 299 Tunnel"}) {
        ConnectProxy proxy("proxyuser", "s3cret", line);
        auto client = NewClient();
        client->SetProxy(Wide("127.0.0.1:" + std::to_string(proxy.Port())), u"proxyuser", u"s3cret");
        HttpClient::Result r = client->Send(HttpClient::Get, server.Url("/"), false, u"", true);
        EXPECT_EQ(r.error, 0u) << line;
        EXPECT_EQ(r.status, 200) << line;
        EXPECT_EQ(BodyText(r), "hello") << line;
        r = client->Send(HttpClient::Get, server.Url("/"), true, file, true);
        EXPECT_EQ(r.error, 0u) << line;
        EXPECT_EQ(r.bodyLength, 5u) << line;
        EXPECT_TRUE(jxtest::MachinePathExists(file)) << line;
    }
}

// A redirect never leaves a secure connection for a plain one: the plain server hears nothing and
// the answer keeps the redirect's status. Secure to secure and plain to secure are followed.
TEST(HttpClientSecurity, ARedirectFromHttpsToHttpIsRefused) {
    WebMachine machine;
    TestServer plain([](const Request&, Connection& c) { c.Write(Answer(200, "plain")); });
    TestServer secureEnd([](const Request&, Connection& c) { c.Write(Answer(200, "secure")); },
                         &machine.Pki().valid);
    const std::string toPlain = Narrow(plain.Url("/landing")), toSecure = Narrow(secureEnd.Url("/landing"));
    const Script redirect = [&](const Request& q, Connection& c) {
        c.Write(Answer(302, "", {{"Location", q.target == "/to-plain" ? toPlain : toSecure}}));
    };
    TestServer secureStart(redirect, &machine.Pki().valid);
    TestServer plainStart(redirect);
    struct Case {
        const TestServer* start;
        const char* path;
        DWORD error;
        const char* body;
    };
    for (const Case& c :
         {Case{&secureStart, "/to-plain", 12156u, ""}, Case{&secureStart, "/to-secure", 0, "secure"},
          Case{&plainStart, "/to-secure", 0, "secure"}}) {
        const HttpClient::Result r =
            NewClient()->Send(HttpClient::Get, c.start->Url(c.path), false, u"", true);
        EXPECT_EQ(r.error, c.error) << c.path;
        EXPECT_EQ(BodyText(r), c.body) << c.path;
        if (c.error)
            EXPECT_EQ(r.status, 302) << c.path;
    }
    EXPECT_TRUE(plain.Requests().empty());
}

// A proxy answer to CONNECT outside the 2xx opens no tunnel: it is the request's answer, without an
// error, and the server behind the proxy hears nothing.
TEST(HttpClientSecurity, AProxyAnswerOutsideTheTwoHundredsIsTheAnswer) {
    WebMachine machine;
    TestServer server(Hello(), &machine.Pki().valid);
    for (const auto& [line, status] : {std::pair<const char*, LONG>{"HTTP/1.1 300 Multiple Choices", 300},
                                       {"HTTP/1.1 403 Forbidden", 403}}) {
        ConnectProxy proxy("proxyuser", "s3cret", std::string(line) + "\r\nContent-Length: 0");
        auto client = NewClient();
        client->SetProxy(Wide("127.0.0.1:" + std::to_string(proxy.Port())), u"proxyuser", u"s3cret");
        const HttpClient::Result r = client->Send(HttpClient::Get, server.Url("/"), false, u"", true);
        EXPECT_EQ(r.error, 0u) << line;
        EXPECT_EQ(r.status, status) << line;
        EXPECT_EQ(BodyText(r), "") << line;
    }
    EXPECT_TRUE(server.Requests().empty());
}

// The proxy's name resolves as the machine says, like the server's: a mapped name reaches the proxy,
// a name the machine does not know ends the request before anything is sent.
TEST(HttpClientSecurity, AProxyNameResolvesAsTheMachineSays) {
    WebMachine machine;
    TestServer server(Hello(), &machine.Pki().valid);
    ConnectProxy proxy("proxyuser", "s3cret");
    const std::string port = std::to_string(proxy.Port());
    for (const auto& [address, error] : {std::pair<std::string, DWORD>{"updates.jx.test:" + port, 0},
                                         {"http://updates.jx.test:" + port, 0},
                                         {"proxy.unknown.test:" + port, 12007}}) {
        auto client = NewClient();
        client->SetProxy(Wide(address), u"proxyuser", u"s3cret");
        const HttpClient::Result r = client->Send(HttpClient::Get, server.Url("/"), false, u"", true);
        EXPECT_EQ(r.error, error) << address;
        EXPECT_EQ(BodyText(r), error ? "" : "hello") << address;
    }
    EXPECT_EQ(proxy.Requests().size(), 4u) << "the challenge and the repeat of each mapped name";
}
