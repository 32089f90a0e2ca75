// Requests of the HTTP client against the scripted loopback server: methods, headers, bodies,
// answers in memory and in files, redirects.
#include <filesystem>
#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "jxplat/machine.h"
#include "web_test_support.h"

using namespace jxwebtest;

namespace {

Script Echo() {
    return [](const Request& q, Connection& c) {
        c.Write(Answer(200, q.method + " " + q.target + " " + q.body,
                       {{"Content-Type", "text/plain"},
                        {"X-Padded", " \t value \t "},
                        {"X-Twice", "first"},
                        {"X-Twice", "second"}}));
    };
}

std::string ReadWindowsFile(const std::u16string& windowsPath) {
    std::ifstream in(jxplat::WindowsToHostPath(windowsPath), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(HttpClientRequests, EveryMethodSendsItsHeadersAndBody) {
    WebMachine machine;
    TestServer server(Echo());
    auto client = NewClient();
    client->SetRequestHeader(u"X-Jx", u"yes");
    client->SetRequestHeader(u"X-Suppressed", u"");
    const std::string payload = "payload-bytes";
    struct Case {
        int method;
        const char* verb;
        bool body;
    };
    for (const Case& c : {Case{HttpClient::Get, "GET", false}, Case{HttpClient::Post, "POST", true},
                          Case{HttpClient::Put, "PUT", true}, Case{HttpClient::Delete, "DELETE", false}}) {
        if (c.body)
            client->SetRequestBody(payload.data(), static_cast<DWORD>(payload.size()), true);
        else
            client->ClearRequestBody();
        const HttpClient::Result r = client->Send(c.method, server.Url("/m?x=1"), false, u"", true);
        ASSERT_EQ(r.error, 0u) << c.verb;
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(BodyText(r), std::string(c.verb) + " /m?x=1 " + (c.body ? payload : ""));
        EXPECT_EQ(r.GetHeader(u"X-Padded"), u"value");
        EXPECT_EQ(r.GetHeader(u"X-Twice"), u"second");
        EXPECT_EQ(r.GetHeader(u"content-type"), u""); // names compare exactly
        EXPECT_TRUE(r.HasHeaderWithPrefix(u"Content-Type", u"text/"));
        EXPECT_TRUE(r.downloadPath.empty());
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& q : requests) {
        EXPECT_EQ(q.Header("X-Jx"), "yes");
        EXPECT_FALSE(q.HasHeader("X-Suppressed"));
        EXPECT_FALSE(q.HasHeader("Accept")); // no default headers of the library
        EXPECT_FALSE(q.HasHeader("Accept-Encoding"));
        EXPECT_FALSE(q.HasHeader("Expect"));
        EXPECT_FALSE(q.HasHeader("Content-Type")) << q.method; // none of the library's for a body
        EXPECT_EQ(q.Header("User-Agent"), Narrow(client->UserAgent()));
    }
    EXPECT_EQ(requests[1].Header("Content-Length"), std::to_string(payload.size()));
    EXPECT_EQ(Narrow(client->UserAgent()), "TOLVANE Agent/1.0 (Windows NT 10.0; x64)");
}

// A body of no bytes is no body, kept by the client or by the caller: a GET or DELETE given one goes
// out as it was asked, without a length.
TEST(HttpClientRequests, AnEmptyBodyLeavesTheMethodAsItIs) {
    WebMachine machine;
    TestServer server(Echo());
    auto client = NewClient();
    const std::string payload = "payload-bytes";
    for (const bool copy : {true, false}) {
        for (const auto& [method, verb] :
             {std::pair{HttpClient::Get, "GET"}, std::pair{HttpClient::Delete, "DELETE"}}) {
            client->SetRequestBody(payload.data(), 0, copy);
            const HttpClient::Result r = client->Send(method, server.Url("/m"), false, u"", true);
            ASSERT_EQ(r.error, 0u) << verb << copy;
            EXPECT_EQ(BodyText(r), std::string(verb) + " /m ") << copy;
        }
    }
    for (const auto& q : server.Requests())
        EXPECT_FALSE(q.HasHeader("Content-Length")) << q.target;
}

TEST(HttpClientRequests, BadRequestsFailWithoutTraffic) {
    WebMachine machine;
    auto client = NewClient();
    EXPECT_EQ(client->Send(HttpClient::Get, u"", false, u"", true).error,
              static_cast<DWORD>(HttpClient::ErrEmptyUrl));
    EXPECT_EQ(client->Send(5, u"http://127.0.0.1/", false, u"", true).error,
              static_cast<DWORD>(HttpClient::ErrInvalidMethod));
    EXPECT_EQ(client->Send(HttpClient::Get, u"ftp://127.0.0.1/x", false, u"", true).error, 12006u);
    // Names outside the machine never resolve; nothing leaves the host.
    EXPECT_EQ(client->Send(HttpClient::Get, u"http://example.com/", false, u"", true).error, 12007u);
    EXPECT_EQ(client->Send(HttpClient::Get, u"http://10.1.2.3/", false, u"", true).error, 12007u);
}

// Addresses the URL parser cannot take (no scheme, a port out of range, an open bracket, no host) are
// invalid addresses, not unknown schemes, and nothing is sent.
TEST(HttpClientRequests, AnAddressThatDoesNotParseIsAnInvalidAddress) {
    WebMachine machine;
    TestServer server(Echo());
    auto client = NewClient();
    const std::string port = std::to_string(server.Port());
    const struct {
        std::string url;
        DWORD error;
    } cases[] = {
        {"127.0.0.1:" + port + "/no-scheme", 12005u},
        {"http://127.0.0.1:99999/", 12005u},
        {"http://[::1:" + port + "/", 12005u},
        {"http://:" + port + "/empty-host", 12005u},
        {"http://user@:" + port + "/empty-host", 12005u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(client->Send(HttpClient::Get, Wide(c.url), false, u"", true).error, c.error) << c.url;
    EXPECT_TRUE(server.Requests().empty());
}

TEST(HttpClientRequests, MappedNamesReachTheLoopbackServer) {
    WebMachine machine;
    TestServer server(Echo());
    auto client = NewClient();
    const auto r =
        client->Send(HttpClient::Get, Wide("http://updates.jx.test:" + std::to_string(server.Port()) + "/x"),
                     false, u"", true);
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(server.Requests().at(0).Header("Host"), "updates.jx.test:" + std::to_string(server.Port()));
}

// The IPv6 loopback address is loopback too: a request to it, by a name that maps to it or as the
// address itself, reaches the server listening there.
TEST(HttpClientRequests, TheIpv6LoopbackAddressIsReached) {
    jxtest::TempMachineRoot machine;
    jxplat::MachineDescription description;
    description.hostNames = {{"six.jx.test", {"::1"}}};
    machine.Describe(description);
    const int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::thread server([listener] {
        for (;;) {
            const int connection = ::accept(listener, nullptr, nullptr);
            if (connection < 0)
                return; // the listener was shut down
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                request.append(buffer, static_cast<size_t>(got));
            }
            const std::string answer = Answer(200, "six");
            ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(connection);
        }
    });
    const std::u16string port = Wide(std::to_string(ntohs(address.sin6_port)));
    for (const std::u16string host : {u"six.jx.test", u"[::1]"}) {
        const HttpClient::Result r =
            NewClient()->Send(HttpClient::Get, u"http://" + host + u":" + port + u"/", false, u"", true);
        EXPECT_EQ(r.error, 0u) << Narrow(host);
        EXPECT_EQ(BodyText(r), "six") << Narrow(host);
    }
    ::shutdown(listener, SHUT_RDWR); // ends the wait for a next connection
    server.join();
    ::close(listener);
}

TEST(HttpClientRequests, DownloadsGoToTheFileOnlyWhenComplete) {
    WebMachine machine;
    const std::string content(300000, 'd');
    TestServer server([&](const Request& q, Connection& c) {
        if (q.target == "/whole")
            c.Write(Answer(200, content));
        else { // announced whole, cut after half
            c.Write(Answer(200, content).substr(0, content.size() / 2));
            c.Abort();
        }
    });
    auto client = NewClient();
    const std::u16string target = u"C:\\Downloads\\file.bin";
    jxtest::WriteMachineFile(u"C:\\Downloads\\keep.txt");

    HttpClient::Result r = client->Send(HttpClient::Get, server.Url("/whole"), true, target, true);
    ASSERT_EQ(r.error, 0u);
    EXPECT_EQ(r.downloadPath, target);
    EXPECT_EQ(r.bodyLength, content.size());
    EXPECT_FALSE(r.body);
    EXPECT_EQ(ReadWindowsFile(target), content);
    EXPECT_FALSE(jxtest::MachinePathExists(target + u".jxpart"));

    // A cut connection is an error, and no part of the body lies under the name asked for.
    r = client->Send(HttpClient::Get, server.Url("/cut"), true, u"C:\\Downloads\\cut.bin", true);
    EXPECT_EQ(r.error, 12030u);
    EXPECT_FALSE(jxtest::MachinePathExists(u"C:\\Downloads\\cut.bin"));
    EXPECT_FALSE(jxtest::MachinePathExists(u"C:\\Downloads\\cut.bin.jxpart"));
    r = client->Send(HttpClient::Get, server.Url("/cut"), false, u"", true);
    EXPECT_EQ(r.error, 12030u);

    // No path: a "Jx{GUID}" file in the temporary folder.
    r = client->Send(HttpClient::Get, server.Url("/whole"), true, u"", true);
    ASSERT_EQ(r.error, 0u);
    const size_t slash = r.downloadPath.rfind(u'\\');
    WCHAR temp[MAX_PATH + 1] = {};
    const DWORD tempLength = GetTempPathW(MAX_PATH + 1, temp);
    EXPECT_EQ(r.downloadPath.substr(0, slash + 1), std::u16string(temp, tempLength));
    const std::string name = Narrow(r.downloadPath.substr(slash + 1));
    EXPECT_EQ(name.size(), 2u + 38u);
    EXPECT_EQ(name.substr(0, 3), "Jx{");
    EXPECT_EQ(ReadWindowsFile(r.downloadPath), content);

    // A file-target callback that says no keeps the body in memory.
    client->m_FileTargetCallback = [](const HttpClient::Result&) { return false; };
    r = client->Send(HttpClient::Get, server.Url("/whole"), true, u"C:\\Downloads\\memory.bin", true);
    ASSERT_EQ(r.error, 0u);
    EXPECT_EQ(BodyText(r), content);
    EXPECT_FALSE(jxtest::MachinePathExists(u"C:\\Downloads\\memory.bin"));
}

// A body that does not fit on the disk of its file fails the download as a failed write; neither
// the part written nor anything under the name asked for is left, while the same body still
// reaches a file on a disk that has room.
TEST(HttpClientRequests, ADownloadOntoAFullDiskFailsAndLeavesNoFile) {
    jxtest::TempMachineRoot machine;
    jxtest::WriteMachineFile(u"C:\\Full\\keep.txt");
    jxtest::WriteMachineFile(u"C:\\Room\\keep.txt");
    jxplat::MachineDescription description;
    description.faultDiskFull = true;
    description.faultDiskFullAfterBytes = 1000;
    description.faultDiskFullFolder = "C:\\Full";
    machine.Describe(description);
    const std::string content(300000, 'd');
    TestServer server([&](const Request&, Connection& c) { c.Write(Answer(200, content)); });
    auto client = NewClient();

    HttpClient::Result r = client->Send(HttpClient::Get, server.Url("/f"), true, u"C:\\Full\\file.bin", true);
    EXPECT_EQ(r.error, static_cast<DWORD>(HttpClient::ErrWriteFile));
    EXPECT_FALSE(jxtest::MachinePathExists(u"C:\\Full\\file.bin"));
    EXPECT_FALSE(jxtest::MachinePathExists(u"C:\\Full\\file.bin.jxpart"));

    r = client->Send(HttpClient::Get, server.Url("/f"), true, u"C:\\Room\\file.bin", true);
    ASSERT_EQ(r.error, 0u);
    EXPECT_EQ(ReadWindowsFile(u"C:\\Room\\file.bin"), content);
}

TEST(HttpClientRequests, RedirectsAreFollowedBoundedAndOnlyWhenAllowed) {
    WebMachine machine;
    TestServer server([](const Request& q, Connection& c) {
        if (q.target == "/moved")
            c.Write(Answer(302, "", {{"Location", "/final"}}));
        else if (q.target == "/post")
            c.Write(Answer(303, "", {{"Location", "/final"}}));
        else if (q.target == "/loop")
            c.Write(Answer(301, "", {{"Location", "/loop"}}));
        else
            c.Write(Answer(200, q.method + " " + q.target + " " + q.body));
    });
    auto client = NewClient();
    HttpClient::Result r = client->Send(HttpClient::Get, server.Url("/moved"), false, u"", true);
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(BodyText(r), "GET /final ");

    client->SetRequestBody("abc", 3, true);
    r = client->Send(HttpClient::Post, server.Url("/post"), false, u"", true);
    EXPECT_EQ(BodyText(r), "GET /final "); // a 303 goes on as GET without body
    client->ClearRequestBody();

    const size_t before = server.Requests().size();
    r = client->Send(HttpClient::Get, server.Url("/loop"), false, u"", true);
    EXPECT_EQ(r.error, 12156u);
    EXPECT_EQ(server.Requests().size() - before, 11u);

    client->SetTransferPolicy(CTransferPolicy::LocalApi());
    r = client->Send(HttpClient::Get, server.Url("/moved"), false, u"", true);
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.GetHeader(u"Location"), u"/final");
}

namespace {

// A client whose session a test opens without a request.
class SessionClient : public HttpClient {
public:
    SessionClient() : HttpClient({}, 4096) {}
    using HttpClient::OpenSession;
};

void PutVersionValue(const WCHAR* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                              nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
}

} // namespace

// The system's own answer stands below 6.2; from 6.2 on the registry's version text replaces it, and
// from 6.3 on its major and minor numbers do, the minor only once the major was read (a major alone
// keeps the text's minor), and only numbers stored as DWORDs.
TEST(HttpClientRequests, TheUserAgentNamesTheWindowsVersionTheRegistryKnows) {
    struct Row {
        DWORD major, minor;   // what the system answers
        const char16_t* text; // the registry's "CurrentVersion" ("" none)
        const char* numbers;  // of "CurrentMajorVersionNumber" 11 and "CurrentMinorVersionNumber" 7
        DWORD numberType;     // their type
        const char* agent;
    } rows[] = {
        {6, 1, u"6.3", "major minor", REG_DWORD, "6.1"}, {10, 0, u"6.3", "major minor", REG_DWORD, "10.0"},
        {5, 2, u"6.3", "major minor", REG_DWORD, "5.2"}, {6, 2, u"6.3", "major minor", REG_DWORD, "11.7"},
        {6, 2, u"6.2", "major minor", REG_DWORD, "6.2"}, {6, 2, u"6.3", "", REG_DWORD, "6.3"},
        {6, 2, u"", "major minor", REG_DWORD, "6.2"},    {6, 2, u"6.3", "minor", REG_DWORD, "6.3"},
        {6, 2, u"6.3", "major", REG_DWORD, "11.3"},      {7, 2, u"10.4", "major minor", REG_DWORD, "11.7"},
        {6, 3, u"5.0", "major minor", REG_DWORD, "5.0"}, {6, 2, u"6.3", "major minor", REG_BINARY, "6.3"},
    };
    for (const Row& row : rows) {
        jxplat::MachineDescription d;
        d.windowsMajor = row.major;
        d.windowsMinor = row.minor;
        jxtest::TempMachineRoot root(d);
        const std::u16string text = row.text;
        if (!text.empty())
            PutVersionValue(u"CurrentVersion", REG_SZ, text.c_str(),
                            static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
        const DWORD major = 11, minor = 7;
        const std::string numbers = row.numbers;
        if (numbers.find("major") != std::string::npos)
            PutVersionValue(u"CurrentMajorVersionNumber", row.numberType, &major, sizeof major);
        if (numbers.find("minor") != std::string::npos)
            PutVersionValue(u"CurrentMinorVersionNumber", row.numberType, &minor, sizeof minor);
        SessionClient client;
        ASSERT_TRUE(client.OpenSession());
        EXPECT_EQ(Narrow(client.UserAgent()),
                  std::string("TOLVANE Agent/1.0 (Windows NT ") + row.agent + "; x64)")
            << row.major << "." << row.minor << " " << Narrow(text);
    }
}

// The architecture is x64 under WOW64, or else when the system's environment names a 64-bit
// processor.
TEST(HttpClientRequests, TheUserAgentNamesA64BitProcessorFromTheEnvironment) {
    struct Row {
        bool is64Bit;
        const char16_t* architecture; // "" none
        const char* agent;
    } rows[] = {{true, u"x86", "x64"},
                {false, u"", "x86"},
                {false, u"x86", "x86"},
                {false, u"AMD64", "x64"},
                {false, u"IA64", "x64"}};
    for (const Row& row : rows) {
        jxplat::MachineDescription d;
        d.is64Bit = row.is64Bit;
        jxtest::TempMachineRoot root(d);
        const std::u16string architecture = row.architecture;
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                                  u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", 0,
                                  nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        if (architecture.empty())
            RegDeleteValueW(key, u"PROCESSOR_ARCHITECTURE");
        else
            RegSetValueExW(key, u"PROCESSOR_ARCHITECTURE", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(architecture.c_str()),
                           static_cast<DWORD>((architecture.size() + 1) * sizeof(char16_t)));
        RegCloseKey(key);
        SessionClient client;
        ASSERT_TRUE(client.OpenSession());
        EXPECT_EQ(Narrow(client.UserAgent()),
                  std::string("TOLVANE Agent/1.0 (Windows NT 10.0; ") + row.agent + ")")
            << row.is64Bit << " " << Narrow(architecture);
    }
}

// The address's shape: a method outside the four, an empty host, and the fixed room of host (259)
// and path with query (1299) each end the request before any traffic.
TEST(HttpClientRequests, AnAddressOutsideItsRoomIsRefused) {
    WebMachine machine;
    TestServer server(Echo());
    auto client = NewClient();
    const std::u16string base = server.Url("");
    const std::u16string path1299 = u"/" + std::u16string(1292, u'p') + u"?q=123";
    struct Row {
        int method;
        std::u16string url;
        DWORD error;
    } rows[] = {
        {0, base + u"/", HttpClient::ErrInvalidMethod},
        {HttpClient::Delete + 1, base + u"/", HttpClient::ErrInvalidMethod},
        {HttpClient::Get, u"http://", 12005},
        {HttpClient::Get, u"https:///path", 12005},
        {HttpClient::Get, u"http://\\host/", 12005},
        // A backslash opens the path: the host is empty, and "\" is no user name before this server.
        {HttpClient::Get, u"http://\\@" + base.substr(7) + u"/", 12005},
        {HttpClient::Get, u"http://" + std::u16string(260, u'h') + u"/", ERROR_INSUFFICIENT_BUFFER},
        {HttpClient::Get, u"http://" + std::u16string(259, u'h') + u"/", 12007}, // fits; no such name
        {HttpClient::Get, base + path1299 + u"4", ERROR_INSUFFICIENT_BUFFER},
        {HttpClient::Get, base + path1299, 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(client->Send(row.method, row.url, false, u"", true).error, row.error)
            << row.method << " " << Narrow(row.url).substr(0, 40);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target.size(), 1299u);
}

// A name with addresses of both families: the one that answers is reached, whichever comes first.
TEST(HttpClientRequests, ANameWithAddressesOfBothFamiliesReachesTheServer) {
    TestServer server(Echo());
    for (const std::vector<std::string>& addresses :
         {std::vector<std::string>{"::1", "127.0.0.1"}, std::vector<std::string>{"127.0.0.1", "::1"}}) {
        jxtest::TempMachineRoot machine;
        jxplat::MachineDescription description;
        description.hostNames = {{"both.jx.test", addresses}};
        machine.Describe(description);
        const HttpClient::Result r = NewClient()->Send(
            HttpClient::Get, Wide("http://both.jx.test:" + std::to_string(server.Port()) + "/b"), false, u"",
            true);
        EXPECT_EQ(r.error, 0u) << addresses[0];
        EXPECT_EQ(BodyText(r), "GET /b ") << addresses[0];
    }
}

// A chunked body may end with trailer fields after its last chunk: they end the body and are not
// fields of the answer's header block, also when one of them is refused (a second length). The
// body arrives whole, in memory and in a file.
TEST(HttpClientRequests, TrailerFieldsAfterAChunkedBodyAreNoHeadersOfTheAnswer) {
    WebMachine machine;
    TestServer server([](const Request& q, Connection& c) {
        c.Write(std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-First: 1\r\n\r\n"
                            "5\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: late\r\n") +
                (q.target == "/refused" ? "Content-Length: 11\r\n" : "") + "\r\n");
    });
    auto client = NewClient();
    HttpClient::Result r = client->Send(HttpClient::Get, server.Url("/memory"), false, u"", true);
    ASSERT_EQ(r.error, 0u);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(BodyText(r), "hello world");
    EXPECT_EQ(r.GetHeader(u"X-First"), u"1");
    EXPECT_EQ(r.GetHeader(u"X-Trailer"), u"");

    const std::u16string target = u"C:\\Downloads\\trailers.bin";
    jxtest::WriteMachineFile(u"C:\\Downloads\\keep.txt");
    r = client->Send(HttpClient::Get, server.Url("/file"), true, target, true);
    ASSERT_EQ(r.error, 0u);
    EXPECT_EQ(r.bodyLength, 11u);
    EXPECT_EQ(ReadWindowsFile(target), "hello world");
    EXPECT_FALSE(jxtest::MachinePathExists(target + u".jxpart"));

    // A length among the trailer fields beside the chunks is two framings: the answer is refused,
    // and what it reports is its header block alone.
    r = client->Send(HttpClient::Get, server.Url("/refused"), false, u"", true);
    EXPECT_EQ(r.error, 12152u); // ERROR_WINHTTP_INVALID_SERVER_RESPONSE
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.GetHeader(u"X-First"), u"1");
    EXPECT_EQ(r.GetHeader(u"X-Trailer"), u"");
}
