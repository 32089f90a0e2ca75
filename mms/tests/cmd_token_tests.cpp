// The envelope and the token refresh against the tests' command server: a 401 refreshes the token
// once, the token request carries this machine's identity, answers are stored as they should be.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "cmd_fixture.h"
#include "jxbase/secretmask.h"
#include "jxbase/trace.h"
#include "jxplat/debugapi.h"
#include "jxplat/text.h"
#include "mmsauth.pb.h"

using namespace cmdtest;

namespace {

// A server whose API needs "Bearer <current token>"; "api/auth/token" hands out the next token.
class TokenServer {
public:
    explicit TokenServer(int n) : m_server(n) {
        m_server.SetHandler([this](const pb::MmsCmdReq& r) { return _Handle(r); });
    }
    CommandServer& Server() { return m_server; }
    int TokenRequests() const { return m_tokenRequests; }
    std::vector<pb::MmsTokenReq> TokenBodies() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_bodies;
    }
    // Answers to the token request: 0 hands out a token.
    std::atomic<int> m_tokenStatus{0};
    std::atomic<bool> m_expire{false};
    std::string m_accessKey, m_machineGuid;
    // While set, the token request waits for Release.
    std::atomic<bool> m_hold{false};
    std::atomic<bool> m_holding{false};
    void Release() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_hold = false;
        m_wake.notify_all();
    }

private:
    Reply _Handle(const pb::MmsCmdReq& r) {
        if (r.path() == "api/auth/token") {
            ++m_tokenRequests;
            pb::MmsTokenReq body;
            body.ParseFromString(r.body());
            std::unique_lock<std::mutex> lock(m_lock);
            m_bodies.push_back(body);
            m_holding = true;
            m_wake.wait(lock, [this] { return !m_hold; });
            if (m_tokenStatus != 0)
                return Answer(m_tokenStatus);
            m_token = "T" + std::to_string(m_tokenRequests.load());
            pb::MmsTokenResp response;
            response.set_token(m_token);
            if (!m_accessKey.empty())
                response.set_accesskey(m_accessKey);
            if (!m_machineGuid.empty())
                response.set_machineguid(m_machineGuid);
            return Answer(200, response.SerializeAsString());
        }
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_expire.exchange(false))
            m_token = "expired";
        if (m_token.empty() || HeaderOf(r, "Authorization") != "Bearer " + m_token)
            return Answer(401);
        return Answer(200, r.path() + "|" + HeaderOf(r, "X-Extra"));
    }

    CommandServer m_server;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::string m_token;
    std::atomic<int> m_tokenRequests{0};
    std::vector<pb::MmsTokenReq> m_bodies;
};

class Tokens : public CmdChannelTest {
protected:
    void TearDown() override {
        MmsCmdHostRegistry::Instance().SetHosts({});
        CmdChannelTest::TearDown();
    }
    void Configure(const std::string& address) {
        MmsHostConfig config;
        config.hosts = {{MmsHostMain, address}};
        ASSERT_TRUE(MmsCmdHostRegistry::Instance().SetHosts(config));
    }
};

} // namespace

TEST_F(Tokens, A401RefreshesTheTokenOnceAndResendsWithTheSameHeaders) {
    TokenServer server(2);
    Configure(server.Server().Address());
    std::string seen;
    MmsCmdImpl impl(MmsHostMain, [&](const std::string& token) { seen = token; });
    MmsCmd cmd(&impl, false);
    const MmsCmd::Headers extra{{"X-Extra", "kept"}};
    pb::MmsCmdReq inner;
    pb::MmsCmdResp outer;
    // The host was made a moment ago and has no token: the 401 still refreshes.
    MmsCmd::HeaderList answerHeaders;
    ASSERT_EQ(cmd.Send(false, "api/x", inner, outer, pb::MmsCmdReq::Post, nullptr, nullptr, 5, &extra,
                       &answerHeaders),
              4); // the text body is no MmsCmdResp: the envelope got 200 and the body
    EXPECT_EQ(server.TokenRequests(), 1);
    EXPECT_EQ(seen, "T1");
    const auto requests = server.Server().Requests();
    ASSERT_EQ(requests.size(), 3u); // the first try, the token request, the retry
    EXPECT_EQ(HeaderOf(requests[2], "X-Extra"), "kept");
    EXPECT_EQ(HeaderCount(requests[2], "Authorization"), 1);
    EXPECT_FALSE(requests[0].has_method()); // a Post carries no method field

    // A second 401 after a refresh is returned as 401; a failing refresh returns its own result.
    server.m_expire = true;
    server.m_tokenStatus = 401;
    MmsCmdClockAdvance(20000); // refreshes within 10 ms count as one
    EXPECT_EQ(
        cmd.Send(false, "api/y", inner, outer, pb::MmsCmdReq::Delete, nullptr, nullptr, 5, nullptr, nullptr),
        401);
    // The token request's own 401 starts no nested refresh, and api/y is not sent again.
    int sentY = 0;
    for (const auto& r : server.Server().Requests())
        sentY += r.path() == "api/y";
    EXPECT_EQ(sentY, 1);
    EXPECT_EQ(server.Server().Requests().back().path(), "api/auth/token");
    EXPECT_EQ(server.Server().Requests()[3].method(), pb::MmsCmdReq::Delete);

    MmsCmdImpl nowhere(MmsHostSecondary, nullptr);
    MmsCmd lost(&nowhere, false);
    EXPECT_EQ(
        lost.Send(false, "api/z", inner, outer, pb::MmsCmdReq::Post, nullptr, nullptr, 5, nullptr, nullptr),
        9);
    MmsCmd none(nullptr, false);
    EXPECT_EQ(
        none.Send(false, "api/z", inner, outer, pb::MmsCmdReq::Post, nullptr, nullptr, 5, nullptr, nullptr),
        1);
}

TEST_F(Tokens, TheTokenRequestCarriesTheIdentityAndTheAnswerIsStored) {
    TokenServer server(2);
    Configure(server.Server().Address());
    SetMachineString(u"SOFTWARE\\TOLVANE\\QrvClient", u"PackageId", u"pkg");
    SetMachineString(u"SOFTWARE\\TOLVANE\\QrvClient", u"ComputerName", u"\\\\CONFIGURED");
    ASSERT_TRUE(WriteAccessKey(u"old-key", -1));
    server.m_accessKey = "new-key";
    server.m_machineGuid = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
    MmsCmdImpl impl(MmsHostMain, nullptr);
    ASSERT_EQ(impl.UpdateToken(), 200);
    // The token and the access key handed out are masked wherever a log line would carry them.
    const std::u16string masked = MaskProtectedArguments(u"token T1 key new-key");
    EXPECT_EQ(masked.find(u"T1"), std::u16string::npos) << jxtext::N(masked);
    EXPECT_EQ(masked.find(u"new-key"), std::u16string::npos) << jxtext::N(masked);
    const pb::MmsTokenReq body = server.TokenBodies().at(0);
    EXPECT_EQ(body.accesskey(), "old-key");
    EXPECT_EQ(body.authsubject(), 3);
    EXPECT_EQ(body.clienttype(), 1);
    EXPECT_EQ(body.packageid(), "pkg");
    EXPECT_FALSE(body.has_groupname());
    ASSERT_GE(body.machinename_size(), 1);
    EXPECT_EQ(body.machinename(0), "CONFIGURED");
    EXPECT_EQ(body.machinename(1), "JXTEST-PC"); // the registry and active names are one, listed once
    EXPECT_EQ(body.machineguid().size(), 36u);
    EXPECT_EQ(ReadAccessKey(-1), u"new-key");
    // A GUID with braces is accepted and read back as the same GUID, so no new one is made.
    EXPECT_EQ(MmsGuidText(MmsAccessParam::MachineGuid::Get(-1)), "6f9619ff-8b86-d011-b42d-00c04fc964ff");
    EXPECT_FALSE(MmsAccessParam::MachineGuid::Persist("", -1));
    EXPECT_FALSE(MmsAccessParam::MachineGuid::Persist("00000000-0000-0000-0000-000000000000", -1));
    EXPECT_FALSE(MmsAccessParam::MachineGuid::Persist("not-a-guid", -1));

    // The setup's own logon sends one machine name and no identity, and stores only the token.
    MmsAuthSubject = 100;
    server.m_accessKey = "never-stored";
    MmsCmdClockAdvance(20000);
    ASSERT_EQ(impl.UpdateToken(), 200);
    const pb::MmsTokenReq setup = server.TokenBodies().at(1);
    EXPECT_EQ(setup.machinename_size(), 1);
    EXPECT_FALSE(setup.has_machineguid());
    EXPECT_FALSE(setup.has_accesskey());
    MmsAuthSubject = 3;
    EXPECT_EQ(ReadAccessKey(-1), u"new-key");
    MmsAuthSubject = 0;
    EXPECT_EQ(impl.UpdateToken(), 22);
}

// The trace of a token request names each machine name that the request carries, once and in its
// order, and never the access key that it sends.
TEST_F(Tokens, TheTraceOfATokenRequestListsItsMachineNamesAndMasksTheKey) {
    TokenServer server(1);
    Configure(server.Server().Address());
    SetMachineString(u"SOFTWARE\\TOLVANE\\QrvClient", u"ComputerName", u"CONFIGURED");
    ASSERT_TRUE(WriteAccessKey(u"old-key", -1));
    std::mutex lock;
    std::vector<std::string> lines;
    const int previousLevel = g_JxSetupEngineLibDebugLevel;
    g_JxSetupEngineLibDebugLevel = 1;
    jxplat::SetDebugOutputCapture([&](std::u16string_view text) {
        const std::u16string_view context = u"MmsCmdHost::UpdateToken(): Req ";
        const size_t at = text.find(context);
        std::lock_guard<std::mutex> hold(lock);
        if (at != std::u16string_view::npos)
            lines.push_back(jxtext::Utf16ToUtf8(text.substr(at + context.size())));
    });
    MmsCmdImpl impl(MmsHostMain, nullptr);
    const int result = impl.UpdateToken();
    jxplat::SetDebugOutputCapture(nullptr);
    g_JxSetupEngineLibDebugLevel = previousLevel;
    ASSERT_EQ(result, 200);
    const pb::MmsTokenReq body = server.TokenBodies().at(0);
    ASSERT_EQ(body.accesskey(), "old-key");
    ASSERT_GE(body.machinename_size(), 2);
    std::vector<std::string> names;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("old-key"), std::string::npos) << line;
        if (line.rfind("MachineName(", 0) == 0)
            names.push_back(line);
    }
    ASSERT_EQ(names.size(), static_cast<size_t>(body.machinename_size()));
    for (int i = 0; i < body.machinename_size(); ++i)
        EXPECT_EQ(names[i], "MachineName(" + std::to_string(i) + ") = '" + body.machinename(i) + "'\n");
}

TEST_F(Tokens, AChangedComputerNameDropsTheIdentityOnTheFirstRefresh) {
    TokenServer server(2);
    Configure(server.Server().Address());
    SetMachineString(u"SOFTWARE\\TOLVANE", u"main_MachineGuid_Name", u"OLD-NAME");
    SetMachineString(u"SOFTWARE\\TOLVANE", u"main_MachineGuid", u"6f9619ff-8b86-d011-b42d-00c04fc964ff");
    ASSERT_TRUE(WriteAccessKey(u"old-key", -1));
    MmsCmdImpl impl(MmsHostMain, nullptr);
    ASSERT_EQ(impl.UpdateToken(), 200);
    const pb::MmsTokenReq body = server.TokenBodies().at(0);
    EXPECT_FALSE(body.has_machineguid());
    EXPECT_EQ(body.accesskey(), "old-key"); // read before the change was seen
    EXPECT_EQ(ReadAccessKey(-1), u"");
    EXPECT_NE(MmsGuidText(MmsAccessParam::MachineGuid::Get(-1)), "6f9619ff-8b86-d011-b42d-00c04fc964ff");
    EXPECT_FALSE(MmsAccessParam::LastKnownLocalComputerName::HasChanged(3));
    // A subject without an identity has no stored name that could have changed.
    for (int subject : {0, 6, 100})
        EXPECT_FALSE(MmsAccessParam::LastKnownLocalComputerName::HasChanged(subject)) << subject;
}

TEST_F(Tokens, Concurrent401sOfOneHostSendOneTokenRequest) {
    // A thread that reaches the token lock late on a loaded machine still finds the refresh fresh.
    MmsCmdClockHoldForTesting(true);
    struct CRelease {
        ~CRelease() { MmsCmdClockHoldForTesting(false); }
    } release;
    TokenServer server(2);
    Configure(server.Server().Address());
    MmsCmdImpl impl(MmsHostMain, nullptr);
    MmsCmd cmd(&impl, false);
    server.m_hold = true;
    std::vector<std::thread> threads;
    std::atomic<int> ok{0}, ended{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            pb::MmsCmdReq inner;
            pb::MmsCmdResp outer;
            ok += cmd.Send(false, "api/x", inner, outer, pb::MmsCmdReq::Put, nullptr, nullptr, 10, nullptr,
                           nullptr) == 200;
            ++ended;
        });
    EXPECT_TRUE(SpinUntil([&] { return server.m_holding || ended == 4; }));
    // The other threads reach the token lock while the first refresh is held.
    EXPECT_TRUE(SpinUntil([&] { return server.Server().Requests().size() >= 5 || ended == 4; }));
    server.Release();
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ok, 4);
    EXPECT_EQ(server.TokenRequests(), 1);
}

// A token request in flight holds no registry lock: the host list can be replaced meanwhile (a
// lock held across the nested send would deadlock with the waiting writer).
TEST_F(Tokens, TheHostListIsReplacedWhileATokenRequestRuns) {
    TokenServer server(2);
    CommandServer other(3);
    Configure(server.Server().Address());
    MmsCmdImpl impl(MmsHostMain, nullptr);
    server.m_hold = true;
    int result = 0;
    std::atomic<bool> ended{false};
    std::thread refresh([&] {
        result = impl.UpdateToken();
        ended = true;
    });
    EXPECT_TRUE(SpinUntil([&] { return server.m_holding || ended; }));
    MmsHostConfig config;
    config.hosts = {{MmsHostMain, other.Address()}};
    EXPECT_TRUE(MmsCmdHostRegistry::Instance().SetHosts(config)); // returns while the request runs
    EXPECT_EQ(MmsCmdHostRegistry::Instance().Hosts().size(), 1u);
    server.Release();
    refresh.join();
    EXPECT_EQ(result, 200); // the dropped host finished its refresh
}

TEST_F(Tokens, TargetFilesGetTheBodyUnparsed) {
    CommandServer server(2);
    server.SetHandler([](const pb::MmsCmdReq&) { return Answer(200, std::string("\xFF\x00raw", 5)); });
    Configure(server.Address());
    MmsCmdImpl impl(MmsHostMain, nullptr);
    MmsCmd cmd(&impl, true); // the serialized form
    const std::string path = m_Root.Path() + "/target.bin";
    const std::u16string target = u"Z:" + std::u16string(path.begin(), path.end());
    pb::MmsCmdReq inner;
    pb::MmsCmdResp outer;
    EXPECT_EQ(
        cmd.Send(false, "api/f", inner, outer, pb::MmsCmdReq::Get, &target, nullptr, 5, nullptr, nullptr),
        200);
    EXPECT_EQ(jxtest::ReadHostFile(path), std::string("\xFF\x00raw", 5));
    const std::u16string folder = u"Z:" + std::u16string(path.begin(), path.end()) + u"/nofolder/x.bin";
    EXPECT_EQ(
        cmd.Send(false, "api/f", inner, outer, pb::MmsCmdReq::Post, &folder, nullptr, 5, nullptr, nullptr),
        7);
    EXPECT_EQ(
        cmd.Send(false, "api/f", inner, outer, pb::MmsCmdReq::Put, &target, nullptr, 5, nullptr, nullptr),
        200);
    // A body that does not fit on the disk leaves the earlier file whole and no partial one.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\full", nullptr));
    const std::u16string kept = u"C:\\full\\kept.bin";
    EXPECT_EQ(cmd.Send(false, "api/f", inner, outer, pb::MmsCmdReq::Get, &kept, nullptr, 5, nullptr, nullptr),
              200);
    jxplat::MachineDescription machine;
    machine.faultDiskFull = true;
    machine.faultDiskFullAfterBytes = 2;
    machine.faultDiskFullFolder = "C:\\full";
    m_Root.Describe(machine);
    EXPECT_EQ(cmd.Send(false, "api/f", inner, outer, pb::MmsCmdReq::Get, &kept, nullptr, 5, nullptr, nullptr),
              8);
    EXPECT_EQ(jxtest::ReadHostFile(jxplat::WindowsToHostPath(kept)), std::string("\xFF\x00raw", 5));
    EXPECT_EQ(GetFileAttributesW(u"C:\\full\\kept.bin.jxtmp"), INVALID_FILE_ATTRIBUTES);
    // A request that does not parse is answered with 6.
    BYTE* answer = nullptr;
    DWORD size = 0;
    const BYTE junk[] = {0x0A, 0xFF};
    impl.ExecuteSerialized(junk, sizeof junk, &answer, &size, 5);
    pb::MmsCmdResp parsed;
    ASSERT_TRUE(parsed.ParseFromArray(answer, static_cast<int>(size)));
    EXPECT_EQ(parsed.status(), 6);
    CoTaskMemFree(answer);
}

// The names of the token request, each once (case aside) and in their order: the configured name
// without its leading backslashes, the registry's and the active computer name, the host name,
// then the IPv4 and the IPv6 addresses of the physical adapters that are up. The setup's own
// logon sends the registry's computer name alone.
TEST_F(Tokens, TheTokenRequestListsEachMachineNameOnceInItsOrder) {
    jxplat::MachineDescription machine;
    machine.networkAdapters = {
        {"{A-LOOP}", "Software Loopback Interface 1", false, true, {"127.0.0.1", "::1"}},
        {"{B-ETH}", "Ethernet Connection", true, true, {"192.168.10.5", "fe80::1c2d%7"}},
        {"{C-WIFI}", "Wi-Fi Adapter", true, true, {"10.1.2.3"}},
        {"{D-DOWN}", "Second Ethernet", true, false, {"10.9.9.9"}},
    };
    m_Root.Describe(machine);
    TokenServer server(2);
    Configure(server.Server().Address());
    SetMachineString(u"System\\CurrentControlSet\\Control\\ComputerName\\ComputerName", u"ComputerName",
                     u"REG-NAME");
    SetMachineString(u"System\\CurrentControlSet\\Control\\ComputerName\\ActiveComputerName", u"ComputerName",
                     u"ACTIVE-NAME");
    SetMachineString(u"SOFTWARE\\TOLVANE\\QrvClient", u"ComputerName", u"\\\\reg-name");
    SetMachineString(u"SOFTWARE\\TOLVANE\\QrvClient", u"Group", u"grp");
    MmsCmdImpl impl(MmsHostMain, nullptr);
    ASSERT_EQ(impl.UpdateToken(), 200);
    const pb::MmsTokenReq body = server.TokenBodies().at(0);
    EXPECT_EQ(body.groupname(), "grp");
    EXPECT_FALSE(body.has_packageid());
    const std::vector<std::string> names(body.machinename().begin(), body.machinename().end());
    // The registry's "REG-NAME" is the configured name again; the host name is the machine's.
    EXPECT_EQ(names, (std::vector<std::string>{"reg-name", "ACTIVE-NAME", "JXTEST-PC", "192.168.10.5",
                                               "10.1.2.3", "fe80::1c2d%7"}));

    MmsAuthSubject = 100;
    MmsCmdClockAdvance(20000);
    ASSERT_EQ(impl.UpdateToken(), 200);
    const pb::MmsTokenReq setup = server.TokenBodies().at(1);
    ASSERT_EQ(setup.machinename_size(), 1);
    EXPECT_EQ(setup.machinename(0), "REG-NAME");
    EXPECT_FALSE(setup.has_groupname());
}

// An answer of 200 without a token is refused with 10: the host stays without a token, and the
// access key and machine GUID of that answer are not stored.
TEST_F(Tokens, AnAnswerWithoutATokenIsRefusedAndStoresNothing) {
    CommandServer server(2);
    int tokenRequests = 0;
    server.SetHandler([&](const pb::MmsCmdReq& r) {
        if (r.path() != "api/auth/token")
            return Answer(HeaderOf(r, "Authorization").empty() ? 401 : 200);
        ++tokenRequests;
        pb::MmsTokenResp response;
        response.set_accesskey("handed-out");
        response.set_machineguid("a1b2c3d4-0000-1111-2222-333344445555");
        return Answer(200, response.SerializeAsString());
    });
    Configure(server.Address());
    ASSERT_TRUE(WriteAccessKey(u"kept-key", -1));
    std::string seen = "none";
    MmsCmdImpl impl(MmsHostMain, [&](const std::string& token) { seen = token; });
    EXPECT_EQ(impl.UpdateToken(), 10);
    EXPECT_EQ(seen, "none");
    EXPECT_EQ(ReadAccessKey(-1), u"kept-key");
    EXPECT_NE(MmsGuidText(MmsAccessParam::MachineGuid::Get(-1)), "a1b2c3d4-0000-1111-2222-333344445555");
    // No token was kept: the next request goes without one, and the next refresh asks again.
    pb::MmsCmdReq request = GetRequest("api/x");
    pb::MmsCmdResp answer;
    MmsCmdHostRegistry::Instance().Execute(MmsHostMain, request, answer, 5);
    EXPECT_EQ(answer.status(), 401);
    EXPECT_EQ(impl.UpdateToken(), 10);
    // The second refresh asks the host that now has a connected session, then walks the list, the
    // same host again: three token requests in all.
    EXPECT_EQ(tokenRequests, 3);
}

// A refresh less than 10 ms after the last one is that one: nothing is sent and the result is 200.
// (The clock is set back so that no real time can pass the window.)
TEST_F(Tokens, ARefreshRightAfterAnotherSendsNothing) {
    TokenServer server(2);
    Configure(server.Server().Address());
    MmsCmdImpl impl(MmsHostMain, nullptr);
    ASSERT_EQ(impl.UpdateToken(), 200);
    MmsCmdClockAdvance(-60000000);
    EXPECT_EQ(impl.UpdateToken(), 200);
    EXPECT_EQ(server.TokenRequests(), 1);
    MmsCmdClockAdvance(60000000 + 20000);
    EXPECT_EQ(impl.UpdateToken(), 200);
    EXPECT_EQ(server.TokenRequests(), 2);

    // On a held clock: a token is fresh for less than 10 ms; at 10 ms exactly it is refreshed.
    MmsCmdClockHoldForTesting(true);
    MmsCmdClockAdvance(20000);
    EXPECT_EQ(impl.UpdateToken(), 200);
    EXPECT_EQ(server.TokenRequests(), 3);
    MmsCmdClockAdvance(9999);
    EXPECT_EQ(impl.UpdateToken(), 200);
    EXPECT_EQ(server.TokenRequests(), 3);
    MmsCmdClockAdvance(1);
    EXPECT_EQ(impl.UpdateToken(), 200);
    EXPECT_EQ(server.TokenRequests(), 4);
    MmsCmdClockHoldForTesting(false);
}

// A token refreshed less than 10 ms ago answers at once, without waiting for the token lock that a
// refresh in flight holds. (The clock is set back a minute while the refresh is held, so that the
// last token counts as fresh again however long the test takes.)
TEST_F(Tokens, AFreshTokenAnswersWithoutWaitingForARefreshInFlight) {
    constexpr LONGLONG kMinute = 60000000;
    TokenServer server(2);
    Configure(server.Server().Address());
    MmsCmdImpl impl(MmsHostMain, nullptr);
    ASSERT_EQ(impl.UpdateToken(), 200);
    MmsCmdClockAdvance(kMinute);
    server.m_holding = false;
    server.m_hold = true;
    std::atomic<bool> ended{false};
    std::thread inFlight([&] {
        impl.UpdateToken();
        ended = true;
    });
    EXPECT_TRUE(SpinUntil([&] { return server.m_holding || ended; }));
    MmsCmdClockAdvance(-2 * kMinute);
    std::atomic<bool> answered{false};
    std::thread fresh([&] { answered = impl.UpdateToken() == 200; });
    // The refresh in flight is released whatever came.
    EXPECT_TRUE(SpinUntil([&] { return answered.load(); }));
    server.Release();
    inFlight.join();
    fresh.join();
    MmsCmdClockAdvance(kMinute);
    EXPECT_EQ(server.TokenRequests(), 2);
}

// A computer name is read from a REG_SZ value only: a value of another type, or a text too long
// for a computer name, is no name (its bytes are never taken as one).
TEST_F(Tokens, AComputerNameIsAStringValueThatFits) {
    for (bool active : {false, true}) {
        const std::u16string path =
            active ? u"System\\CurrentControlSet\\Control\\ComputerName\\ActiveComputerName"
                   : u"System\\CurrentControlSet\\Control\\ComputerName\\ComputerName";
        SCOPED_TRACE(active);
        SetMachineString(path, u"ComputerName", u"NAME-1");
        EXPECT_EQ(MmsComputerNameKeyValue(active), u"NAME-1");
        for (DWORD type : {REG_BINARY, REG_EXPAND_SZ, REG_DWORD}) {
            SetMachineDword(path, u"ComputerName", 0x00420041, type); // the bytes of u"AB"
            EXPECT_EQ(MmsComputerNameKeyValue(active), u"") << type;
        }
        SetMachineString(path, u"ComputerName", std::u16string(300, u'N'));
        EXPECT_EQ(MmsComputerNameKeyValue(active), u"");
    }
}
