// Protobuf messages over HTTP against the scripted loopback server.
#include <algorithm>
#include <stdexcept>

#include <gtest/gtest.h>

#include "jxbase/trace.h"
#include "jxplat/debugapi.h"
#include "jxplat/machine.h"
#include "jxweb/ProtobufHttpClient.h"
#include "upcommon.pb.h"
#include "upupdate.pb.h"
#include "web_test_support.h"

using namespace jxwebtest;
namespace pb = Tolvane::Corvata::UpdateServer::Service::Protobuf;

namespace {

const std::pair<std::string, std::string> kProtobuf{"Content-Type", "application/x-protobuf"};

std::string RegionAnswer() {
    pb::RegionResult region;
    region.set_resultcode(0);
    region.set_region("asia");
    return region.SerializeAsString();
}

} // namespace

TEST(ProtobufHttp, PostSendsTheMessageAndParsesTheAnswer) {
    WebMachine machine;
    TestServer server([](const Request& q, Connection& c) {
        pb::CommonUpdateInfoResult answer;
        answer.set_serverresult(0);
        answer.set_uri("//%host%/cu/");
        answer.set_configfile(q.body.empty() ? "empty" : q.body.substr(2));
        c.Write(Answer(200, answer.SerializeAsString(), {kProtobuf}));
    });
    ProtobufHttpClient client({}, 65536, false, 0);
    pb::CommonUpdateInfo request;
    request.set_component("abc");
    pb::CommonUpdateInfoResult answer;
    HttpClient::Result r = client.Post(request, answer, server.Url("/commoninfo"));
    ASSERT_EQ(r.error, 0u);
    EXPECT_EQ(answer.configfile(), "abc");
    EXPECT_EQ(answer.uri(), "//%host%/cu/");
    // An empty message goes out as an empty body, still with its media type.
    r = client.Post(pb::CommonUpdateInfo(), answer, server.Url("/commoninfo"));
    EXPECT_EQ(answer.configfile(), "empty");
    // A Get after a Post carries neither the Post's Content-Type nor its body.
    pb::RegionResult region;
    client.Get(region, server.Url("/region"));

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].body, std::string("\x0A\x03"
                                            "abc",
                                            5));
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-protobuf");
    EXPECT_EQ(requests[0].Header("Accept"), "application/x-protobuf");
    EXPECT_EQ(requests[1].Header("Content-Length"), "0");
    EXPECT_EQ(requests[1].Header("Content-Type"), "application/x-protobuf");
    EXPECT_EQ(requests[2].method, "GET");
    EXPECT_FALSE(requests[2].HasHeader("Content-Type"));
    EXPECT_TRUE(requests[2].body.empty());
}

TEST(ProtobufHttp, GetParsesWhateverTheStatusAndReportsAnswersThatDoNotParse) {
    WebMachine machine;
    TestServer server([](const Request& q, Connection& c) {
        if (q.target == "/error")
            c.Write(Answer(500, RegionAnswer(), {kProtobuf}));
        else
            c.Write(Answer(200, "<html>not protobuf</html>", {{"Content-Type", "text/html"}}));
    });
    ProtobufHttpClient client({}, 65536, false, 0);
    pb::RegionResult region;
    HttpClient::Result r = client.Get(region, server.Url("/error"));
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(region.region(), "asia");

    r = client.Get(region, server.Url("/html"));
    EXPECT_EQ(r.error, static_cast<DWORD>(HttpClient::ErrProtobufDeserialize));
    EXPECT_EQ(r.status, 200);
    std::u16string name = u"?";
    ASSERT_TRUE(r.errorName);
    r.errorName(r.error, name);
    EXPECT_EQ(name, u"ErrProtobufDeserialize");
}

TEST(ProtobufHttp, GetAsFileTakesFilesAndProtobufErrorAnswers) {
    WebMachine machine;
    TestServer server([](const Request& q, Connection& c) {
        if (q.target == "/pb")
            c.Write(Answer(200, RegionAnswer(), {kProtobuf}));
        else if (q.target == "/html")
            c.Write(Answer(200, "<html/>", {{"Content-Type", "text/html"}}));
        else if (q.target == "/missing")
            c.Write(Answer(404, "<html/>", {{"Content-Type", "text/html"}}));
        else if (q.target == "/untyped")
            c.Write(Answer(200, "bytes"));
        else
            c.Write(Answer(200, "PK-zip-bytes", {{"Content-Type", "application/zip"}}));
    });
    jxtest::WriteMachineFile(u"C:\\dl\\keep.txt");
    ProtobufHttpClient client({}, 65536, false, 0);
    pb::ErrorResult error;
    HttpClient::Result r = client.GetAsFile(error, server.Url("/zip"), u"C:\\dl\\a.zip", u"application/zip");
    EXPECT_EQ(r.error, 0u);
    EXPECT_TRUE(jxtest::MachinePathExists(u"C:\\dl\\a.zip"));

    // Another type than the one accepted: the file is there, the answer is refused.
    r = client.GetAsFile(error, server.Url("/html"), u"C:\\dl\\b.zip", u"application/zip");
    EXPECT_EQ(r.error, static_cast<DWORD>(HttpClient::ErrProtobufInvalidContentType));
    // Only a 200 answer's type is judged: another status is the caller's to judge.
    r = client.GetAsFile(error, server.Url("/missing"), u"C:\\dl\\e.zip", u"application/zip");
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.status, 404);
    // Without an accepted type, any file is a success, also one whose type is not told.
    r = client.GetAsFile(error, server.Url("/html"), u"C:\\dl\\c.html");
    EXPECT_EQ(r.error, 0u);
    r = client.GetAsFile(error, server.Url("/untyped"), u"C:\\dl\\f.bin");
    EXPECT_EQ(r.error, 0u);
    EXPECT_TRUE(jxtest::MachinePathExists(u"C:\\dl\\f.bin"));

    // A protobuf answer stays in memory, no file is made, and it is parsed as the error message.
    r = client.GetAsFile(error, server.Url("/pb"), u"C:\\dl\\d.zip", u"application/zip");
    EXPECT_EQ(r.error, 0u);
    EXPECT_FALSE(jxtest::MachinePathExists(u"C:\\dl\\d.zip"));
    EXPECT_TRUE(error.has_resultcode());

    const auto requests = server.Requests();
    EXPECT_EQ(requests[0].Header("Accept"), "application/x-protobuf,application/zip");
    EXPECT_EQ(requests[3].Header("Accept"), "application/x-protobuf,*/*");
}

// A protobuf answer instead of the file that does not parse is refused as such, and no file is made.
TEST(ProtobufHttp, GetAsFileRefusesAProtobufAnswerThatDoesNotParse) {
    WebMachine machine;
    TestServer server([](const Request&, Connection& c) {
        c.Write(Answer(200, std::string("\xff\xff\xff", 3), {kProtobuf}));
    });
    ProtobufHttpClient client({}, 65536, false, 0);
    pb::ErrorResult error;
    for (const std::u16string accepted : {u"", u"application/zip"}) {
        const HttpClient::Result r = client.GetAsFile(error, server.Url("/pb"), u"C:\\dl\\d.zip", accepted);
        EXPECT_EQ(r.error, static_cast<DWORD>(HttpClient::ErrProtobufDeserialize)) << Narrow(accepted);
        EXPECT_EQ(r.status, 200);
        EXPECT_FALSE(jxtest::MachinePathExists(u"C:\\dl\\d.zip"));
    }
}

TEST(ProtobufHttp, AnAnswerParsesOnlyTheBytesHeldInMemory) {
    const std::string bytes = RegionAnswer();
    struct Case {
        const char* what;
        bool held;       // a body in memory (false: the body went to a file)
        size_t capacity; // the buffer's size, at least the body's
        DWORD length;    // the length the result names
        bool parses;
        const char* region;
    };
    const Case cases[] = {
        {"the whole answer", true, bytes.size() + 16, static_cast<DWORD>(bytes.size()), true, "asia"},
        {"an empty body", true, 16, 0, true, ""},
        {"a body that went to a file", false, 0, static_cast<DWORD>(bytes.size()), true, ""},
        {"a length past the buffer", true, bytes.size(), static_cast<DWORD>(bytes.size() + 4096), true,
         "asia"},
        {"an answer cut in its last field", true, bytes.size(), static_cast<DWORD>(bytes.size() - 1), false,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpClient::Result result;
        result.bodyLength = c.length;
        if (c.held) {
            result.body = std::make_shared<std::vector<BYTE>>(c.capacity, 0);
            std::copy(bytes.begin(), bytes.begin() + std::min(bytes.size(), c.capacity),
                      result.body->begin());
        }
        pb::RegionResult region;
        EXPECT_EQ(ParseProtobufAnswer(result, region), c.parses);
        if (c.parses)
            EXPECT_EQ(region.region(), c.region);
    }
}

// An exception within a request (here the caller's progress callback at the end of the body) is the
// request's failure; its text reaches the trace only from debug level 5 on.
TEST(ProtobufHttp, AnExceptionIsTheRequestsFailureTracedFromLevelFive) {
    WebMachine machine;
    TestServer server(
        [](const Request&, Connection& c) { c.Write(Answer(200, RegionAnswer(), {kProtobuf})); });
    ProtobufHttpClient client(
        [](DWORD chunk, DWORD, DWORD) -> bool {
            if (chunk == HttpClient::kProgressEnd)
                throw std::runtime_error("refused at the end");
            return true;
        },
        4096, false, 0);
    const int saved = g_JxSetupEngineLibDebugLevel;
    for (const int level : {4, 5}) {
        g_JxSetupEngineLibDebugLevel = level;
        std::vector<std::u16string> lines;
        jxplat::SetDebugOutputCapture([&](std::u16string_view text) { lines.emplace_back(text); });
        pb::RegionResult answer;
        const HttpClient::Result r = client.Get(answer, server.Url("/"));
        jxplat::SetDebugOutputCapture(nullptr);
        EXPECT_EQ(r.error, static_cast<DWORD>(HttpClient::ErrException)) << level;
        const bool traced = std::any_of(lines.begin(), lines.end(), [](const std::u16string& line) {
            return line.find(u"Exception: refused at the end") != std::u16string::npos;
        });
        EXPECT_EQ(traced, level >= 5) << level;
    }
    g_JxSetupEngineLibDebugLevel = saved;
}
