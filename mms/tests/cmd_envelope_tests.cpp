// The command envelope around a channel double: what the envelope carries, which answers it unwraps,
// what it makes of answers that are no envelope, and an answer body written to a file.
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "jxbase/trace.h"
#include "jxmms/MmsCmd.h"
#include "jxplat/combaseapi.h"
#include "jxplat/debugapi.h"
#include "jxplat/fileapi.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"

namespace {

// Records what was sent and gives back a set answer; in the serialized form it gives back set bytes
// or no buffer at all.
class ChannelDouble : public IMmsCmdImpl {
public:
    virtual ~ChannelDouble() = default;

    // The serialized path: the request bytes are parsed back into m_Sent, and the answer starts as
    // a null buffer of size 0, which is what the caller gets when m_GiveBuffer is false. Otherwise
    // m_RawAnswer, when set, is handed back instead of the serialized m_Answer.
    void ExecuteSerialized(const BYTE* request, DWORD requestSize, BYTE** answer, DWORD* answerSize,
                           int) override {
        ++m_Calls;
        m_Sent.ParseFromArray(request, static_cast<int>(requestSize));
        *answer = nullptr;
        *answerSize = 0;
        if (!m_GiveBuffer)
            return;
        const std::string bytes = m_RawAnswer ? *m_RawAnswer : m_Answer.SerializeAsString();
        *answer = static_cast<BYTE*>(CoTaskMemAlloc(bytes.empty() ? 1 : bytes.size()));
        std::memcpy(*answer, bytes.data(), bytes.size());
        *answerSize = static_cast<DWORD>(bytes.size());
    }
    // The in-memory path: m_Answer is handed back as it is, so m_RawAnswer and m_GiveBuffer have
    // no effect here.
    void Execute(const MmsPb::MmsCmdReq& request, MmsPb::MmsCmdResp& answer, int) override {
        ++m_Calls;
        m_Sent = request;
        answer = m_Answer;
    }
    // Send calls this on a 401; the count lets the retry test see whether a refresh was tried.
    int UpdateToken() override {
        ++m_TokenCalls;
        return m_TokenResult;
    }
    void OnTokenUpdated(const std::string&) override {}

    // The last request sent, on either path.
    MmsPb::MmsCmdReq m_Sent;
    MmsPb::MmsCmdResp m_Answer;
    // Bytes that replace the serialized m_Answer on the serialized path only, so answers that are
    // no envelope can be given.
    std::optional<std::string> m_RawAnswer;
    bool m_GiveBuffer = true;
    int m_TokenResult = 200;
    // Counts both Execute and ExecuteSerialized, so a retried send shows as 2.
    int m_Calls = 0;
    int m_TokenCalls = 0;
};

// Bytes that no message parses from: a field number 0.
const std::string kNoMessage("\x00\x01", 2);

// Its name is its only field, so it serves both as the request body and as an inner answer that
// can be told apart by name.
MmsPb::MmsCmdHeader Inner(const std::string& name) {
    MmsPb::MmsCmdHeader inner;
    inner.set_name(name);
    return inner;
}

std::string ReadWholeFile(const std::u16string& path) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "<none>";
    std::string text(4096, '\0');
    DWORD read = 0;
    ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr);
    CloseHandle(file);
    // Cut to the bytes actually read, so the text can be compared whole.
    text.resize(read);
    return text;
}

// With a null channel, Send returns NoImplementation.
TEST(CmdEnvelope, WithoutAChannelNothingIsSent) {
    MmsPb::MmsCmdHeader answer;
    EXPECT_EQ(MmsCmd(nullptr, false)
                  .Send(false, "/a", Inner("q"), answer, MmsPb::MmsCmdReq::Get, nullptr, nullptr, 0, nullptr,
                        nullptr),
              MmsCmd::NoImplementation);
}

TEST(CmdEnvelope, TheEnvelopeCarriesAValidMethodOtherThanPostAndABodyOnlyForPostAndPut) {
    struct Case {
        int method;
        bool methodSet;
        bool body;
    };
    // Post is expected with no method set because it is the default, and 99 is expected with
    // neither method nor body; only Post and Put carry the inner request as body.
    const Case cases[] = {
        {MmsPb::MmsCmdReq::Post, false, true}, // Post is the envelope's default
        {MmsPb::MmsCmdReq::Put, true, true},     {MmsPb::MmsCmdReq::Get, true, false},
        {MmsPb::MmsCmdReq::Delete, true, false}, {99, false, false}, // no method of the channel
    };
    for (const Case& c : cases) {
        ChannelDouble channel;
        MmsPb::MmsCmdHeader answer;
        MmsCmd(&channel, false)
            .Send(false, "/svc/x", Inner("asked"), answer, c.method, nullptr, nullptr, 0, nullptr, nullptr);
        EXPECT_EQ(channel.m_Sent.has_method(), c.methodSet) << c.method;
        if (c.methodSet)
            EXPECT_EQ(static_cast<int>(channel.m_Sent.method()), c.method);
        EXPECT_EQ(channel.m_Sent.has_body(), c.body) << c.method;
        if (c.body)
            EXPECT_EQ(channel.m_Sent.body(), Inner("asked").SerializeAsString());
        EXPECT_EQ(channel.m_Sent.path(), "/svc/x");
        // A request id of 16 bytes is expected for every method.
        EXPECT_EQ(channel.m_Sent.requestid().size(), 16u);
    }
}

TEST(CmdEnvelope, TheCallersHeadersGoFirstAndTheAcceptedTypeLast) {
    struct Case {
        const char* what;
        bool extra;
        bool accept;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    const Case cases[] = {
        {"none", false, false, {}},
        {"extra", true, false, {{"X-A", "1"}, {"X-B", "2"}}},
        {"accept", false, true, {{"Accept", "text/plain"}}},
        {"both", true, true, {{"X-A", "1"}, {"X-B", "2"}, {"Accept", "text/plain"}}},
    };
    // Listed as X-B then X-A but expected as X-A then X-B, ahead of any Accept header.
    const MmsCmd::Headers extra = {{"X-B", "2"}, {"X-A", "1"}};
    const std::string accept = "text/plain";
    for (const Case& c : cases) {
        ChannelDouble channel;
        MmsPb::MmsCmdHeader answer;
        MmsCmd(&channel, true)
            .Send(false, "/h", Inner("q"), answer, MmsPb::MmsCmdReq::Get, nullptr,
                  c.accept ? &accept : nullptr, 0, c.extra ? &extra : nullptr, nullptr);
        std::vector<std::pair<std::string, std::string>> sent;
        for (const auto& header : channel.m_Sent.headers())
            sent.emplace_back(header.name(), header.value());
        EXPECT_EQ(sent, c.expected) << c.what;
    }
}

TEST(CmdEnvelope, AnOkAnswerIsUnwrappedForGetAndPostOnly) {
    struct Case {
        int method;
        std::string body;
        int result;
        std::string name; // of the inner answer
    };
    // A body that does not parse fails Get and Post with InnerAnswerNotParsed; Put and Delete
    // return 200 whatever the body and leave the answer's name empty.
    const Case cases[] = {
        {MmsPb::MmsCmdReq::Get, Inner("got").SerializeAsString(), 200, "got"},
        {MmsPb::MmsCmdReq::Post, Inner("posted").SerializeAsString(), 200, "posted"},
        {MmsPb::MmsCmdReq::Get, kNoMessage, MmsCmd::InnerAnswerNotParsed, ""},
        {MmsPb::MmsCmdReq::Post, kNoMessage, MmsCmd::InnerAnswerNotParsed, ""},
        {MmsPb::MmsCmdReq::Put, kNoMessage, 200, ""},
        {MmsPb::MmsCmdReq::Delete, Inner("ignored").SerializeAsString(), 200, ""},
    };
    // Each case runs over both the in-memory and the serialized path, which are expected to behave
    // alike.
    for (bool serialized : {false, true})
        for (const Case& c : cases) {
            ChannelDouble channel;
            channel.m_Answer.set_body(c.body);
            MmsPb::MmsCmdHeader answer;
            EXPECT_EQ(
                MmsCmd(&channel, serialized)
                    .Send(false, "/o", Inner("q"), answer, c.method, nullptr, nullptr, 0, nullptr, nullptr),
                c.result)
                << c.method << " serialized " << serialized;
            EXPECT_EQ(answer.name(), c.name) << c.method;
        }
}

TEST(CmdEnvelope, TheAnswersHeadersReachTheCallerWhoAsksForThem) {
    ChannelDouble channel;
    channel.m_Answer.set_body(Inner("got").SerializeAsString());
    MmsPb::MmsCmdHeader* header = channel.m_Answer.add_headers();
    header->set_name("Location");
    header->set_value("/next");
    MmsPb::MmsCmdHeader answer;
    MmsCmd::HeaderList headers = {{"Kept", "yes"}};
    ASSERT_EQ(MmsCmd(&channel, false)
                  .Send(false, "/o", Inner("q"), answer, MmsPb::MmsCmdReq::Get, nullptr, nullptr, 0, nullptr,
                        &headers),
              200);
    // The answer's headers are appended after what the list already held, not put in its place.
    EXPECT_EQ(headers, (MmsCmd::HeaderList{{"Kept", "yes"}, {"Location", "/next"}}));
    // A failed answer gives none.
    channel.m_Answer.set_status(500);
    MmsCmd::HeaderList none;
    EXPECT_EQ(MmsCmd(&channel, false)
                  .Send(false, "/o", Inner("q"), answer, MmsPb::MmsCmdReq::Get, nullptr, nullptr, 0, nullptr,
                        &none),
              500);
    EXPECT_TRUE(none.empty());
}

TEST(CmdEnvelope, AnAnswerThatIsNoEnvelopeFailsAsSuch) {
    struct Case {
        const char* what;
        bool buffer;
        std::optional<std::string> bytes;
        int result;
    };
    MmsPb::MmsCmdResp notFound;
    notFound.set_status(404);
    // On the serialized path, a missing buffer and bytes that are no message both give
    // OuterAnswerNotParsed, while an envelope's own status is returned as it is.
    const Case cases[] = {
        {"no buffer", false, std::nullopt, MmsCmd::OuterAnswerNotParsed},
        {"no message", true, kNoMessage, MmsCmd::OuterAnswerNotParsed},
        {"an envelope", true, notFound.SerializeAsString(), 404},
        {"an empty envelope", true, std::string(), 200}, // the status defaults to 200, the body is empty
    };
    for (const Case& c : cases) {
        ChannelDouble channel;
        channel.m_GiveBuffer = c.buffer;
        channel.m_RawAnswer = c.bytes;
        MmsPb::MmsCmdHeader answer;
        EXPECT_EQ(MmsCmd(&channel, true)
                      .Send(false, "/o", Inner("q"), answer, MmsPb::MmsCmdReq::Post, nullptr, nullptr, 0,
                            nullptr, nullptr),
                  c.result)
            << c.what;
        // The request is still sent and recorded whatever becomes of the answer.
        EXPECT_EQ(channel.m_Sent.path(), "/o") << c.what;
    }
}

TEST(CmdEnvelope, ARefusedTokenRefreshEndsTheCallWithItsResult) {
    struct Case {
        bool retry;
        int tokenResult;
        int result;
        int calls;
        int tokenCalls;
    };
    // With retry false, a 401 makes Send call UpdateToken: a result other than 200 is returned as
    // it is, with no second try; 200 leads to exactly one more try, whose 401 is returned. With
    // retry true, no refresh is tried.
    const Case cases[] = {
        {false, 503, 503, 1, 1}, // the refresh failed: no second try
        {false, 200, 401, 2, 1}, // refreshed, tried again once, the second 401 as it is
        {true, 200, 401, 1, 0},  // already the retry: no refresh
    };
    for (const Case& c : cases) {
        ChannelDouble channel;
        channel.m_Answer.set_status(401);
        channel.m_TokenResult = c.tokenResult;
        MmsPb::MmsCmdHeader answer;
        EXPECT_EQ(MmsCmd(&channel, false)
                      .Send(c.retry, "/o", Inner("q"), answer, MmsPb::MmsCmdReq::Get, nullptr, nullptr, 0,
                            nullptr, nullptr),
                  c.result);
        EXPECT_EQ(channel.m_Calls, c.calls);
        EXPECT_EQ(channel.m_TokenCalls, c.tokenCalls);
    }
}

// The trace tells the first try from the retry that follows a refreshed token.
TEST(CmdEnvelope, TheTraceMarksTheRetryAfterARefreshedToken) {
    std::vector<std::u16string> sends;
    // The debug level is raised to 1 so that Send traces; the previous level is kept to be put
    // back.
    const int previousLevel = g_JxSetupEngineLibDebugLevel;
    g_JxSetupEngineLibDebugLevel = 1;
    // Only text after the "MmsCmd::Send(): " marker is kept, one entry per trace line of Send.
    jxplat::SetDebugOutputCapture([&sends](std::u16string_view text) {
        const std::u16string_view context = u"MmsCmd::Send(): ";
        const size_t at = text.find(context);
        if (at != std::u16string_view::npos)
            sends.emplace_back(text.substr(at + context.size()));
    });
    ChannelDouble channel;
    channel.m_Answer.set_status(401);
    MmsPb::MmsCmdHeader answer;
    const int result = MmsCmd(&channel, false)
                           .Send(false, "/o", Inner("q"), answer, MmsPb::MmsCmdReq::Get, nullptr, nullptr, 0,
                                 nullptr, nullptr);
    // Capture and level are restored before any ASSERT, so an early return cannot leave them
    // changed for later tests.
    jxplat::SetDebugOutputCapture(nullptr);
    g_JxSetupEngineLibDebugLevel = previousLevel;

    EXPECT_EQ(result, 401);
    // Expected prefixes in order: first try, its 401, the retry after the refresh (the double's
    // token result defaults to 200), and its 401.
    const std::u16string expected[] = {u"Get:/o {", u"httpStatus:401", u"retry Get:/o {", u"httpStatus:401"};
    ASSERT_EQ(sends.size(), std::size(expected));
    for (size_t i = 0; i < sends.size(); ++i)
        EXPECT_EQ(sends[i].rfind(expected[i], 0), 0u) << jxtext::Utf16ToUtf8(sends[i]);
}

TEST(CmdEnvelope, AnOkBodyForAFileReplacesTheFileWhole) {
    jxtest::TempMachineRoot root;
    jxtest::WriteMachineFile(u"C:\\Downloads\\answer.bin", "earlier");
    ChannelDouble channel;
    // The body begins with bytes no message parses from, so a 200 shows it was written raw to the
    // file rather than parsed into the answer.
    channel.m_Answer.set_body(kNoMessage + "payload"); // not parsed: it is the file's content
    MmsPb::MmsCmdHeader answer;
    const std::u16string target = u"C:\\Downloads\\answer.bin";
    EXPECT_EQ(MmsCmd(&channel, false)
                  .Send(false, "/f", Inner("q"), answer, MmsPb::MmsCmdReq::Get, &target, nullptr, 0, nullptr,
                        nullptr),
              200);
    EXPECT_EQ(ReadWholeFile(target), kNoMessage + "payload");
    // No ".jxtmp" file next to the target is left behind after the write.
    EXPECT_FALSE(jxtest::MachinePathExists(target + u".jxtmp"));

    // A folder that is not there: the file is not opened and nothing is left.
    const std::u16string missing = u"C:\\Nowhere\\answer.bin";
    // A target whose folder does not exist gives TargetNotOpened, with neither the file nor a
    // ".jxtmp" file created.
    EXPECT_EQ(MmsCmd(&channel, false)
                  .Send(false, "/f", Inner("q"), answer, MmsPb::MmsCmdReq::Get, &missing, nullptr, 0, nullptr,
                        nullptr),
              MmsCmd::TargetNotOpened);
    EXPECT_FALSE(jxtest::MachinePathExists(missing));
    EXPECT_FALSE(jxtest::MachinePathExists(missing + u".jxtmp"));

    // A failed answer writes nothing.
    channel.m_Answer.set_status(404);
    // A 404 leaves the earlier file content exactly as it was.
    EXPECT_EQ(MmsCmd(&channel, false)
                  .Send(false, "/f", Inner("q"), answer, MmsPb::MmsCmdReq::Get, &target, nullptr, 0, nullptr,
                        nullptr),
              404);
    EXPECT_EQ(ReadWholeFile(target), kNoMessage + "payload");
}

} // namespace
