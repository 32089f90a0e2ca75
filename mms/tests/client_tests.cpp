// The setup data's management-server operations against the test management server run as the
// service "jxmms": finding the API, starting the service, the logon with the incoming access key,
// the SQL calls, the configuration, the drop of the database, and the ways each of them fails.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jxbase/ServiceController.h"
#include "jxbase/secretmask.h"
#include "jxmms/JxWebManagementServer.h"
#include "jxmms/MmsAccessKeys.h"
#include "jxmms/MmsPort.h"
#include "jxplat/machine.h"
#include "jxplat/processtable.h"
#include "jxplat/servicefiles.h"
#include "jxplat/winsvc.h"
#include "jxsetupdata/JxData.h"
#include "jxweb/TransferPolicy.h"
#include "hostile_measure.h"
#include "jxtest/log_capture.h"
#include "mmsauth.pb.h"
#include "mmslocalconfig.pb.h"
#include "mmsmachine.h"
#include "mmssetup.pb.h"
#include "testserver.h"

namespace pb = Tolvane::Corvata::Business::Server::Service::Protobuf;
using namespace JxSetup::Data;
using jxmmstest::MmsRecordedRequest;
using jxmmstest::MmsServerSettings;

namespace {

// protoc's own reading of a body (--decode_raw).
std::string DecodeRaw(const std::string& bytes) {
    char path[] = "/tmp/jxmmsproto-XXXXXX";
    const int fd = mkstemp(path);
    FILE* f = fdopen(fd, "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    std::string out;
    if (FILE* p = popen((std::string(JX_PROTOC) + " --decode_raw < " + path).c_str(), "r")) {
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    std::remove(path);
    return out;
}

JxWebSqlDBRequest Sql(const std::u16string& server, const std::u16string& database) {
    JxWebSqlDBRequest request;
    request.m_Server = server;
    request.m_Database = database;
    request.m_UseWindowsAuthentication = false;
    request.m_User = u"sa";
    request.m_Password = u"Pw-7!sql";
    return request;
}

std::vector<std::string> Paths(const std::vector<MmsRecordedRequest>& requests) {
    std::vector<std::string> paths;
    for (const auto& r : requests)
        paths.push_back(r.path);
    return paths;
}

class MmsClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetMmsPortCacheForTesting();
        JxWebManagementServer::SetSleepForTesting([this](DWORD ms) { m_Sleeps.push_back(ms); });
        JxWebManagementServer::SetTimeoutForTesting(3000);
        ServiceController::SetSleepForTesting([](DWORD) {});
        jxmmstest::MmsMachine::SetProcessorArchitecture(u"AMD64");
        m_Data.SetInstallMode(u"Install");
    }
    void TearDown() override {
        JxWebManagementServer::SetSleepForTesting({});
        JxWebManagementServer::SetTimeoutForTesting(0);
        ServiceController::SetSleepForTesting(nullptr);
        ResetMmsPortCacheForTesting();
    }
    // Secrets of the run never in a line of the log.
    void ExpectNotLogged(const std::string& secret) {
        ASSERT_FALSE(secret.empty());
        EXPECT_EQ(m_Log.Dump().find(secret), std::string::npos) << secret;
    }

    jxmmstest::MmsMachine m_Machine;
    JxData m_Data;
    // The transfer clock stands still: no time-out ends a request that the server answers, however
    // slow the machine. A test of a silent server moves it itself.
    jxwebtest::TestTransferClock m_Clock;
    jxtest::CLogCapture m_Log{true};
    std::vector<DWORD> m_Sleeps;
};

TEST_F(MmsClientTest, StartsTheServiceLogsOnAndAsksForSqlServersAndDatabases) {
    m_Machine.RegisterService();
    ASSERT_FALSE(m_Machine.ServiceRunning());

    const std::vector<std::u16string> instances = m_Data.RequestSQLInstances();
    EXPECT_EQ(instances, (std::vector<std::u16string>{u"SQLHOST", u"SQLHOST\\SQLEXPRESS"}));
    EXPECT_TRUE(m_Machine.ServiceRunning());
    EXPECT_EQ(m_Machine.ServiceStartType(), static_cast<DWORD>(SERVICE_AUTO_START));
    // The incoming access key was made and stored for the logon: a GUID text without braces.
    const std::u16string key = ReadAccessKey(100);
    ASSERT_EQ(key.size(), 36u);
    EXPECT_EQ(key.find_first_of(u"{}"), std::u16string::npos);

    EXPECT_EQ(m_Data.RequestSQLDatabases(Sql(u"SQLHOST\\SQLEXPRESS", u"")),
              (std::vector<std::u16string>{u"master", u"JxMms"}));
    EXPECT_EQ(m_Data.CheckSQLConnection(Sql(u"SQLHOST", u"JxMms")), 2);

    const auto requests = m_Machine.Requests();
    ASSERT_EQ(Paths(requests), (std::vector<std::string>{"/auth/token", "/localconfig/sqlserverinstances",
                                                         "/auth/token", "/localconfig/sqlserverdatabases",
                                                         "/auth/token", "/localconfig/opendatabase"}));
    const std::string token = "jx-test-token-5f1c9a";
    EXPECT_EQ(requests[0].authorization, "");
    // Compared as bytes: a random key's text can itself read as a nested message to a raw decoder.
    EXPECT_EQ(requests[0].body, std::string("\x0a\x24", 2) + jxtext::N(key) + std::string("\x20\x64", 2));
    EXPECT_EQ(requests[1].authorization, "Bearer " + token);
    EXPECT_EQ(requests[1].body, std::string("\x08\x00\x10\x00\x18\x00", 6));
    EXPECT_EQ(DecodeRaw(requests[3].body), "1 {\n  1: \"SQLHOST\\\\SQLEXPRESS\"\n  2: \"\"\n  3: 0\n  4: "
                                           "\"sa\"\n  5: \"Pw-7!sql\"\n  6: \"\"\n}\n");
    EXPECT_EQ(DecodeRaw(requests[5].body).substr(0, 4), "1 {\n");
    EXPECT_NE(DecodeRaw(requests[5].body).find("}\n2: 0\n"), std::string::npos);
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Result: Success"));
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Request succeeded: true"));
    EXPECT_FALSE(m_Log.Has("LP_INFO", "Request succeeded: false"));
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Token: ********"));
    ExpectNotLogged(jxtext::N(key));
    ExpectNotLogged(token);
    // The key the client made is a secret of the run: a masked line never shows it.
    EXPECT_EQ(MaskProtectedArguments(u"jxmms.exe /logon " + key),
              u"jxmms.exe /logon " + std::u16string(kMaskedSecret));
    EXPECT_TRUE(m_Sleeps.empty());
}

// The proxy that the properties name carries the client's requests to the local server, with the
// proxy user and password that they name.
TEST_F(MmsClientTest, TheProxyThatThePropertiesNameCarriesTheRequests) {
    m_Machine.RegisterService();
    jxwebtest::ConnectProxy proxy("proxyuser", "s3cret");
    m_Data.SetProperty(u"_ProxyUrl", jxtext::Utf8ToUtf16("127.0.0.1:" + std::to_string(proxy.Port())), 1);
    m_Data.SetProperty(u"_ProxyUser", u"proxyuser", 1);
    m_Data.SetProperty(u"_ProxyPw", u"s3cret", 1);
    EXPECT_EQ(m_Data.RequestSQLInstances(),
              (std::vector<std::u16string>{u"SQLHOST", u"SQLHOST\\SQLEXPRESS"}));
    const auto tunnels = proxy.Requests();
    ASSERT_FALSE(tunnels.empty());
    EXPECT_TRUE(tunnels.back().HasHeader("Proxy-Authorization"));
}

TEST_F(MmsClientTest, ConfigurationSendsTheSetupPropertiesAfterTheSqlTest) {
    m_Machine.RegisterService();
    const std::vector<std::pair<const char16_t*, const char16_t*>> properties = {
        {u"MMS_SERVER_TYPE", u"subnetmms"},
        {u"MMS_MAIN_HOST_NAME", u"main.example"},
        {u"MMS_DATABASE_SERVER", u"SQLHOST"},
        {u"MMS_DATABASE_NAME", u"JxMms"},
        {u"MMS_DATABASE_USE_WINDOWS_AUTHENTICATION", u"TRUE"},
        {u"__MMS_USER", u"dbuser"},
        {u"__MMS_PASSWORD", u"dbpass-91"},
        {u"MMS_IMPORT_LEGACY_DB", u"no"},
        {u"ISOLANG", u"de"},
        {u"LANGUAGE", u"1031"},
        {u"_CLIENT_COMPUTERNAME", u"PC-7"}};
    for (const auto& [name, value] : properties)
        m_Data.SetProperty(name, value, 1);

    EXPECT_TRUE(m_Data.ConfigureManamgementServer());
    EXPECT_EQ(m_Data.ExpandProperties(u"[_RestartMMS]"), u"true");
    const auto requests = m_Machine.Requests();
    ASSERT_EQ(Paths(requests),
              (std::vector<std::string>{"/auth/token", "/localconfig/opendatabase", "/setup/apply"}));
    pb::ApplySetupPropertiesReq apply;
    ASSERT_TRUE(apply.ParseFromString(requests[2].body));
    EXPECT_EQ(DecodeRaw(requests[2].body), "1: 2\n2: \"main.example\"\n3: \"SQLHOST\"\n4: \"JxMms\"\n5: "
                                           "1\n6: \"dbuser\"\n7: \"dbpass-91\"\n8: 0\n"
                                           "9: \"\"\n10: \"de\"\n11: \"1031\"\n12: \"\"\n14: \"PC-7\"\n");
    EXPECT_TRUE(m_Log.Has("LP_INFO", "MMS configured."));
    EXPECT_TRUE(m_Log.Has("END", "JxSetup::Data::JxData::ConfigureManamgementServer|true"));

    // Another role: no field 14; a maintenance run configures nothing but still logs on.
    m_Data.SetProperty(u"MMS_SERVER_TYPE", u"", 1);
    ASSERT_TRUE(m_Data.ConfigureManamgementServer());
    pb::ApplySetupPropertiesReq main;
    ASSERT_TRUE(main.ParseFromString(m_Machine.Requests().back().body));
    EXPECT_EQ(main.servertype(), pb::MainMMS);
    EXPECT_FALSE(main.has_clientcomputername());
    m_Data.SetInstallMode(u"Maintenance");
    m_Data.SetProperty(u"_RestartMMS", u"", 1);
    const size_t before = m_Machine.Requests().size();
    EXPECT_TRUE(m_Data.ConfigureManamgementServer());
    EXPECT_EQ(Paths(m_Machine.Requests()).back(), "/auth/token");
    EXPECT_EQ(m_Machine.Requests().size(), before + 1);
    EXPECT_EQ(m_Data.ExpandProperties(u"[_RestartMMS]"), u"");
}

TEST_F(MmsClientTest, RefusedOrFailedConfigurationsAreFailures) {
    struct Case {
        const char* name;
        int openCode, applyStatus;
        bool applySuccess;
        bool expected;
        const char* line;
        bool applied;
    };
    const Case cases[] = {
        {"refused by the server", 2, 200, false, false, "WARNING|Failed to configure MMS: no licence", true},
        {"answered 500", 2, 500, true, false, "WARNING|Failed with HTTP STATUS: 500 - ErrorCode: 0", true},
        {"accepted with 202", 2, 202, true, true, "LP_INFO|MMS configured.", true},
        {"database unsupported", 4, 200, true, false, "WARNING|SQL Connection test failed.", false},
        {"unknown result code", 9, 200, true, false, "WARNING|SQL Connection test failed.", false},
        {"no result at all: running", 0, 200, true, true, "LP_INFO|Result: Running", true},
    };
    m_Machine.RegisterService();
    m_Data.SetProperty(u"MMS_DATABASE_SERVER", u"SQLHOST", 1);
    for (const Case& c : cases) {
        MmsServerSettings settings = m_Machine.Settings();
        settings.openCode = c.openCode;
        settings.applyStatus = c.applyStatus;
        settings.applySuccess = c.applySuccess;
        settings.applyError = "no licence";
        m_Machine.StopService();
        m_Machine.WriteSettings(settings);
        const size_t before = m_Machine.Requests().size();
        m_Log.Clear();
        EXPECT_EQ(m_Data.ConfigureManamgementServer(), c.expected) << c.name;
        std::string level = c.line;
        const std::string text = level.substr(level.find('|') + 1);
        level = level.substr(0, level.find('|'));
        EXPECT_TRUE(m_Log.Has(level, text)) << c.name << "\n" << m_Log.Dump();
        EXPECT_EQ(Paths(m_Machine.Requests()).back() == "/setup/apply", c.applied) << c.name;
        EXPECT_GT(m_Machine.Requests().size(), before);
    }
}

TEST_F(MmsClientTest, AWrongKeyOrAnExpiredTokenIsRefused) {
    m_Machine.RegisterService();
    MmsServerSettings settings = m_Machine.Settings();
    settings.accessKey = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
    m_Machine.WriteSettings(settings);
    EXPECT_TRUE(m_Data.RequestSQLInstances().empty());
    // Three attempts, two pauses of ten seconds, then the call goes out without a token.
    EXPECT_EQ(m_Log.Count("WARNING", "Failed to loginin. HTTP STATUS: 401"), 3u);
    EXPECT_EQ(m_Sleeps, (std::vector<DWORD>{10000, 10000}));
    EXPECT_TRUE(m_Log.Has("WARNING", "Failed with HTTP STATUS: 401"));
    EXPECT_EQ(m_Machine.Requests().back().authorization, "");
    EXPECT_EQ(m_Data.CheckSQLConnection(Sql(u"SQLHOST", u"JxMms")), 3);
    EXPECT_FALSE(m_Data.ConfigureManamgementServer());

    m_Machine.StopService();
    settings.accessKey.clear();
    settings.tokenState = "expired";
    m_Machine.WriteSettings(settings);
    m_Log.Clear();
    m_Sleeps.clear();
    EXPECT_TRUE(m_Data.RequestSQLDatabases(Sql(u"SQLHOST", u"")).empty());
    EXPECT_TRUE(m_Sleeps.empty());
    EXPECT_TRUE(m_Log.Has("WARNING", "Failed with HTTP STATUS: 401"));
    EXPECT_FALSE(m_Data.ConfigureManamgementServer());

    // A logon answered without a token, or with an empty one: no token, no failure line.
    m_Machine.StopService();
    settings.tokenState = "empty";
    m_Machine.WriteSettings(settings);
    m_Log.Clear();
    m_Sleeps.clear();
    EXPECT_TRUE(m_Data.RequestSQLInstances().empty());
    EXPECT_EQ(m_Sleeps.size(), 2u);
    EXPECT_FALSE(m_Log.Has("WARNING", "Failed to loginin"));
}

TEST_F(MmsClientTest, AServerThatIsMissingStoppedOrSilentFailsWithinItsTimeOuts) {
    // Not registered: no start, no logon; the calls fail in the transport.
    EXPECT_TRUE(m_Data.RequestSQLInstances().empty());
    EXPECT_TRUE(m_Log.Has("WARNING", "MMS is not registered"));
    EXPECT_FALSE(m_Log.Has("LP_INFO", "Calling authlogin"));
    EXPECT_TRUE(m_Log.Has("WARNING", "Failed with HTTP STATUS: 0"));
    EXPECT_FALSE(m_Data.ConfigureManamgementServer());
    EXPECT_EQ(m_Data.CheckSQLConnection(Sql(u"SQLHOST", u"")), 3);

    // No reservation at all: port 0.
    ResetMmsPortCacheForTesting();
    jxmmstest::MmsMachine::RemoveReservations();
    m_Log.Clear();
    EXPECT_TRUE(m_Data.RequestSQLInstances().empty());
    EXPECT_TRUE(m_Log.Has("LP_INFO", "MMS API URI: https://localhost:0/tolvane/mms/api"));
    jxmmstest::MmsMachine::ReserveUrl(u"https://+:" + jxtext::ToText(static_cast<int>(m_Machine.Port())) +
                                      u"/tolvane/mms/");

    // A server that takes the requests and never answers: each waits out its time-out.
    m_Machine.RegisterService();
    MmsServerSettings settings = m_Machine.Settings();
    settings.silentPaths = {"/auth/token", "/localconfig/sqlserverinstances"};
    m_Machine.WriteSettings(settings);
    // Each look at the clock is a second later: every request to the silent server waits out its
    // time-out within a few looks.
    SetTransferClockForTesting([this] {
        m_Clock.Advance(1000);
        return m_Clock.Now();
    });
    m_Log.Clear();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(m_Data.RequestSQLInstances().empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(m_Log.Count("WARNING", "Failed to loginin. HTTP STATUS: 0"), 3u);
    EXPECT_TRUE(m_Log.Has("WARNING", "Failed with HTTP STATUS: 0"));
}

TEST_F(MmsClientTest, MalformedAndOversizedAnswersFailCleanly) {
    m_Machine.RegisterService();
    MmsServerSettings settings = m_Machine.Settings();
    settings.rawBodyHexOf["/localconfig/sqlserverinstances"] = "1aff";    // a length beyond the body
    settings.rawBodyHexOf["/localconfig/opendatabase"] = "12030801";      // a message cut short
    settings.oversizedOf["/localconfig/sqlserverdatabases"] = (9u << 20); // beyond the client's limit
    m_Machine.WriteSettings(settings);
    EXPECT_TRUE(m_Data.RequestSQLInstances().empty());
    EXPECT_EQ(m_Data.CheckSQLConnection(Sql(u"SQLHOST", u"")), 3);
    EXPECT_TRUE(m_Data.RequestSQLDatabases(Sql(u"SQLHOST", u"")).empty());
    EXPECT_EQ(m_Log.Count("WARNING", "Failed with HTTP STATUS: 200"), 3u) << m_Log.Dump();
    // The oversized answer is refused at the client's limit, not ended by a time-out.
    EXPECT_EQ(m_Log.Count("WARNING", "Failed with HTTP STATUS: 200 - ErrorCode: 8"), 1u) << m_Log.Dump();
}

// The local API's answers are small messages: an answer past the limit of an answer fails its call
// even when it is well-formed, one at the limit is read. (The server reads its settings when it
// starts: one answer at the limit, the other past it.)
TEST_F(MmsClientTest, AnAnswerPastTheLimitOfAnAnswerFailsItsCall) {
    m_Machine.RegisterService();
    MmsServerSettings settings = m_Machine.Settings();
    settings.paddedTo["/localconfig/sqlserverinstances"] = CTransferPolicy::kMaxAnswer;
    settings.paddedTo["/localconfig/sqlserverdatabases"] = CTransferPolicy::kMaxAnswer + 1;
    m_Machine.WriteSettings(settings);
    EXPECT_EQ(m_Data.RequestSQLInstances(),
              (std::vector<std::u16string>{u"SQLHOST", u"SQLHOST\\SQLEXPRESS"}));
    EXPECT_FALSE(m_Log.Has("WARNING", "Failed with HTTP STATUS")) << m_Log.Dump();
    m_Log.Clear();
    EXPECT_TRUE(m_Data.RequestSQLDatabases(Sql(u"SQLHOST", u"")).empty());
    EXPECT_TRUE(m_Log.Has("WARNING", "Failed with HTTP STATUS")) << m_Log.Dump();
}

TEST_F(MmsClientTest, DroppingTheDatabaseRestartsTheServiceAndLogsOnAgain) {
    m_Machine.RegisterService();
    m_Data.SetProperty(u"_DeleteDB", u"TRUE", 1);
    // Not an uninstallation: nothing is built, the service is not even started.
    m_Data.DeleteMMSDB();
    EXPECT_FALSE(m_Machine.ServiceRunning());
    EXPECT_TRUE(m_Machine.Requests().empty());
    // An uninstallation that keeps the database: nothing either.
    m_Data.SetInstallMode(u"Uninstall");
    m_Data.SetProperty(u"_DeleteDB", u"false", 1);
    m_Data.DeleteMMSDB();
    EXPECT_FALSE(m_Machine.ServiceRunning());
    EXPECT_TRUE(m_Machine.Requests().empty());

    m_Data.SetProperty(u"_DeleteDB", u"TRUE", 1);
    ASSERT_TRUE(m_Machine.StartService());
    m_Data.DeleteMMSDB();
    const auto requests = m_Machine.Requests();
    ASSERT_EQ(Paths(requests), (std::vector<std::string>{"/auth/token", "/setup/getdeldbsettings",
                                                         "/auth/token", "/setup/dropdb"}));
    // The settings go back unchanged, the field the setup does not know included.
    EXPECT_EQ(DecodeRaw(requests[3].body), "3: \"SQLHOST\\\\SQLEXPRESS\"\n4: \"JxMms\"\n5: 1\n1: \"kept\"\n");
    EXPECT_EQ(requests[3].authorization, "Bearer jx-test-token-5f1c9a");
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Disabled service."));
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Stopped service."));
    EXPECT_TRUE(m_Log.Has("LP_INFO", "DB deleted."));
    EXPECT_TRUE(m_Machine.ServiceRunning());
    EXPECT_EQ(m_Machine.ServiceStartType(), static_cast<DWORD>(SERVICE_AUTO_START));

    // Settings that cannot be had: no restart, no drop.
    MmsServerSettings settings = m_Machine.Settings();
    settings.statusOf["/setup/getdeldbsettings"] = 500;
    m_Machine.StopService();
    m_Machine.WriteSettings(settings);
    m_Log.Clear();
    m_Data.DeleteMMSDB();
    EXPECT_EQ(Paths(m_Machine.Requests()).back(), "/setup/getdeldbsettings");
    EXPECT_FALSE(m_Log.Has("LP_INFO", "Disabled service."));

    // A drop the server refuses is a failure, never a deleted database.
    settings.statusOf = {{"/setup/dropdb", 500}};
    m_Machine.StopService();
    m_Machine.WriteSettings(settings);
    m_Log.Clear();
    m_Data.DeleteMMSDB();
    EXPECT_EQ(Paths(m_Machine.Requests()).back(), "/setup/dropdb");
    EXPECT_TRUE(m_Log.Has("WARNING", "Failed with HTTP STATUS: 500 - ErrorCode: 0")) << m_Log.Dump();
    EXPECT_FALSE(m_Log.Has("LP_INFO", "DB deleted."));
}

TEST_F(MmsClientTest, AccessKeysHandedToTheSetupAreStoredOnceAndNeverLogged) {
    m_Data.SetProperty(u"_AccessKey", u"K-client-3d7f", 1);
    m_Data.SetProperty(u"_AuthenticationSubject", u"1", 1);
    m_Data.AuthorizeClient();
    EXPECT_EQ(ReadAccessKey(1), u"K-client-3d7f");
    EXPECT_FALSE(m_Log.Has("WARNING", "Failed to store the access key"));
    m_Data.SetProperty(u"_AccessKey", u"K-client-other", 1);
    m_Data.AuthorizeClient();
    EXPECT_EQ(ReadAccessKey(1), u"K-client-3d7f");
    EXPECT_FALSE(m_Log.Has("WARNING", "Failed to store the access key"))
        << "a stored key is kept, not a failure";

    m_Data.SetProperty(u"_AuthenticationSubject", u"two", 1);
    m_Data.AuthorizeClient();
    EXPECT_TRUE(m_Log.Has("WARNING", "The authentication subject is not a number: two"));
    // A number that names no kind of party has no place for its key.
    m_Data.SetProperty(u"_AuthenticationSubject", u"7", 1);
    m_Data.AuthorizeClient();
    EXPECT_TRUE(m_Log.Has("WARNING", "Failed to store the access key of subject 7")) << m_Log.Dump();
    m_Data.SetProperty(u"_AuthenticationSubject", u"2", 1);
    m_Data.SetInstallMode(u"Maintenance");
    m_Data.AuthorizeClient();
    EXPECT_EQ(ReadAccessKey(2), u"");
    ExpectNotLogged("K-client");

    // SetAccessKey: the incoming key is made, the service started, the setup logs on.
    m_Machine.RegisterService();
    m_Data.SetAccessKey();
    EXPECT_EQ(ReadAccessKey(100).size(), 36u);
    EXPECT_EQ(Paths(m_Machine.Requests()), std::vector<std::string>{"/auth/token"});
}

// A key needs its subject and a subject its key: with either one missing nothing is stored, not
// even an empty key, and nothing is reported.
TEST_F(MmsClientTest, AnAccessKeyOrASubjectAloneStoresNothing) {
    m_Data.SetProperty(u"_AccessKey", u"", 1);
    m_Data.SetProperty(u"_AuthenticationSubject", u"1", 1);
    m_Data.AuthorizeClient();
    EXPECT_EQ(ReadRestrictedValue(u"ClientAccessKey", u"(none)", 0), u"(none)");

    m_Data.SetProperty(u"_AccessKey", u"K-alone-51c2", 1);
    m_Data.SetProperty(u"_AuthenticationSubject", u"", 1);
    m_Data.AuthorizeClient();
    EXPECT_FALSE(m_Log.Has("WARNING", "The authentication subject")) << m_Log.Dump();
    for (MmsAccessKeyType kind : {1, 2, 3, 100})
        EXPECT_EQ(ReadAccessKey(kind), u"") << kind;
}

} // namespace

// A token from the server that holds a line break would smuggle headers into every later request:
// those requests are never sent, the log names the header and the call fails; an answer cut inside
// its header block fails the call as well, logged with its error.
TEST_F(MmsClientTest, AHostileTokenOrACutAnswerFailsTheCall) {
    m_Machine.RegisterService();
    MmsServerSettings settings = m_Machine.Settings();
    pb::MmsTokenResp token;
    token.set_token("Tk9-hostile\r\nX-Injected: yes");
    settings.rawBodyHexOf["/auth/token"] = jxmmstest::Hex(token.SerializeAsString());
    m_Machine.WriteSettings(settings);
    EXPECT_TRUE(m_Data.RequestSQLInstances().empty());
    EXPECT_TRUE(m_Log.Has("ERROR", "The request header Authorization holds a line break")) << m_Log.Dump();
    EXPECT_TRUE(m_Log.Has("WARNING", "Failed with HTTP STATUS: 0 - ErrorCode: 12153")) << m_Log.Dump();
    EXPECT_EQ(Paths(m_Machine.Requests()), (std::vector<std::string>{"/auth/token"}));
    ExpectNotLogged("Tk9-hostile");

    m_Machine.StopService();
    settings = m_Machine.Settings();
    settings.cutPaths = {"/localconfig/opendatabase"};
    m_Machine.WriteSettings(settings);
    m_Log.Clear();
    EXPECT_EQ(m_Data.CheckSQLConnection(Sql(u"SQLHOST", u"JxMms")), 3);
    EXPECT_TRUE(m_Log.Has("WARNING", "Failed with HTTP STATUS: 0 - ErrorCode: 12152")) << m_Log.Dump();
}

// A ReturnValueMsg without a code reads as its default 1; one the runtime does not know is an error.
TEST_F(MmsClientTest, AReturnValueWithoutACodeIsRunning) {
    m_Machine.RegisterService();
    struct Case {
        const char* name;
        const char* hex;
        int expected;
    };
    for (const Case& c : {Case{"no ReturnValueMsg", "", 1}, Case{"no code", "1200", 1},
                          Case{"unknown code", "12020809", 3}, Case{"code 5", "12020805", 5}}) {
        m_Machine.StopService();
        MmsServerSettings settings = m_Machine.Settings();
        settings.rawBodyHexOf["/localconfig/opendatabase"] = c.hex;
        m_Machine.WriteSettings(settings);
        EXPECT_EQ(m_Data.CheckSQLConnection(Sql(u"SQLHOST", u"JxMms")), c.expected) << c.name;
    }
}

// The local server's address is fixed: its API follows no redirect, to another host (where the
// logon would carry the machine's access key) or within itself. The 307 is the answer, logged as
// the failure it is, and nothing reaches the redirect's target.
TEST_F(MmsClientTest, TheLocalApiFollowsNoRedirect) {
    jxwebtest::TestServer elsewhere(
        [](const jxwebtest::Request&, jxwebtest::Connection& c) { c.Write(jxwebtest::Answer(200, "")); },
        &m_Machine.Pki().selfSigned);
    m_Machine.RegisterService();
    MmsServerSettings settings = m_Machine.Settings();
    settings.redirectOf["/auth/token"] =
        "https://127.0.0.1:" + std::to_string(elsewhere.Port()) + "/tolvane/mms/api/auth/token";
    settings.redirectOf["/localconfig/sqlserverinstances"] = "/tolvane/mms/api/moved";
    m_Machine.WriteSettings(settings);
    jxwebtest::HostileMeasure measure("307 of the local management-server API");
    EXPECT_TRUE(m_Data.RequestSQLInstances().empty());
    measure.Done();
    EXPECT_TRUE(elsewhere.Requests().empty());
    EXPECT_EQ(Paths(m_Machine.Requests()),
              (std::vector<std::string>{"/auth/token", "/auth/token", "/auth/token",
                                        "/localconfig/sqlserverinstances"}));
    EXPECT_EQ(m_Log.Count("WARNING", "Failed to loginin. HTTP STATUS: 307"), 3u) << m_Log.Dump();
}

namespace {

// The machine's Service Control Manager refuses (or again accepts) every change of "jxmms".
void RefuseServiceChanges(const jxmmstest::MmsMachine& machine, bool refuse) {
    jxplat::MachineDescription d;
    d.readyServices = {"jxmms"};
    if (refuse)
        d.refusedServiceChanges = {"jxmms"};
    ASSERT_TRUE(jxplat::WriteMachineDescription(machine.Path(), d));
    jxplat::SetMachineRoot(machine.Path()); // the process reads the description again
}

// "jxmms" registered with a shell script of its own as its program.
void RegisterServiceWithScript(const std::string& script) {
    const std::u16string program = u"C:\\jxmms-script.exe";
    HANDLE file = CreateFileW(program.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, script.data(), static_cast<DWORD>(script.size()), &written, nullptr);
    CloseHandle(file);
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = CreateServiceW(scm, u"jxmms", u"Management server", SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       program.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    CloseServiceHandle(service);
    CloseServiceHandle(scm);
}

// The process id of the running "jxmms", 0 when there is none.
DWORD ServiceProcessId() {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = scm ? OpenServiceW(scm, u"jxmms", SERVICE_QUERY_STATUS) : nullptr;
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    const bool known =
        service && QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                        sizeof status, &needed);
    if (service)
        CloseServiceHandle(service);
    if (scm)
        CloseServiceHandle(scm);
    return known ? status.dwProcessId : 0;
}

} // namespace

// A service that is not there, cannot be switched to start automatically or whose program cannot run:
// the start fails with its line and the service is not running.
TEST_F(MmsClientTest, AServiceThatCannotBeEnabledOrStartedFailsItsStart) {
    JxWebManagementServer server(m_Data);
    m_Log.Clear();
    EXPECT_FALSE(server.StartJxMmsService());
    EXPECT_TRUE(m_Log.Has("WARNING", "MMS is not registered")) << m_Log.Dump();

    m_Machine.RegisterService();
    RefuseServiceChanges(m_Machine, true);
    m_Log.Clear();
    EXPECT_FALSE(server.StartJxMmsService());
    EXPECT_TRUE(m_Log.Has("WARNING", "Failed to enable mms")) << m_Log.Dump();
    EXPECT_FALSE(m_Machine.ServiceRunning());
    EXPECT_EQ(m_Machine.ServiceStartType(), static_cast<DWORD>(SERVICE_DEMAND_START));

    RefuseServiceChanges(m_Machine, false);
    m_Machine.UnregisterService();
    // A program that ends before it is ready: the Service Control Manager's start fails.
    RegisterServiceWithScript("#!/bin/sh\nexit 3\n");
    m_Log.Clear();
    m_Sleeps.clear();
    EXPECT_FALSE(server.StartJxMmsService());
    EXPECT_TRUE(m_Log.Has("WARNING", "Failed to start mms")) << m_Log.Dump();
    EXPECT_FALSE(m_Machine.ServiceRunning());
    EXPECT_TRUE(m_Sleeps.empty()); // a start that failed at once is not waited for
}

// The stop succeeds where there is nothing to stop; a service that refuses to be disabled is reported
// and left running.
TEST_F(MmsClientTest, TheStopReportsAServiceItCannotDisable) {
    JxWebManagementServer server(m_Data);
    m_Log.Clear();
    EXPECT_TRUE(server.StopJxMmsService());
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Can't open service.")) << m_Log.Dump();

    m_Machine.RegisterService();
    m_Log.Clear();
    EXPECT_TRUE(server.StopJxMmsService());
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Service is not running")) << m_Log.Dump();
    EXPECT_EQ(m_Machine.ServiceStartType(), static_cast<DWORD>(SERVICE_DEMAND_START));

    ASSERT_TRUE(m_Machine.StartService());
    RefuseServiceChanges(m_Machine, true);
    m_Log.Clear();
    EXPECT_FALSE(server.StopJxMmsService());
    EXPECT_TRUE(m_Log.Has("ERROR", "Failed to disable service.")) << m_Log.Dump();
    EXPECT_TRUE(m_Machine.ServiceRunning());

    RefuseServiceChanges(m_Machine, false);
    m_Log.Clear();
    EXPECT_TRUE(server.StopJxMmsService());
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Stopped service.")) << m_Log.Dump();
    EXPECT_FALSE(m_Machine.ServiceRunning());
    EXPECT_EQ(m_Machine.ServiceStartType(), static_cast<DWORD>(SERVICE_DISABLED));
}

// A service that does not stop within its minute of waits (its program ignores the stop request) is
// reported as such.
TEST_F(MmsClientTest, TheStopReportsAServiceThatDoesNotStop) {
    jxplat::SetServiceStopGraceForTesting(20);
    // Ready, and so started, only once the stop request is ignored.
    RegisterServiceWithScript("#!/bin/sh\ntrap '' TERM\ntouch '" +
                              jxplat::ServiceReadyFile(m_Machine.Path(), u"jxmms") +
                              "'\nwhile :; do sleep 1; done\n");
    ASSERT_TRUE(m_Machine.StartService());
    const DWORD pid = ServiceProcessId();
    ASSERT_NE(pid, 0u);

    JxWebManagementServer server(m_Data);
    m_Log.Clear();
    m_Sleeps.clear();
    const bool stopped = server.StopJxMmsService();
    jxplat::SetServiceStopGraceForTesting(5000);
    EXPECT_FALSE(stopped);
    EXPECT_TRUE(m_Log.Has("ERROR", "Failed to stop service afte 60 seconds.")) << m_Log.Dump();
    EXPECT_EQ(m_Sleeps, std::vector<DWORD>(119, 500));

    EXPECT_TRUE(jxplat::EndTableProcess(m_Machine.Path(), pid, 30000));
}
