// The API port among the URL reservations of HTTP.sys: which reservations are candidates, the probe
// of several, the end of the enumeration and the process-wide cache.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "jxmms/MmsCmdHost.h"
#include "jxmms/MmsCmdSession.h"
#include "jxmms/MmsPort.h"
#include "jxplat/text.h"
#include "mmsmachine.h"

using jxmmstest::MmsMachine;

namespace {

std::u16string Prefix(const std::string& scheme, long port, const std::string& tail = "/tolvane/mms/") {
    return jxtext::W(scheme + "://+:" + std::to_string(port) + tail);
}

// The settings of a test server that shows the self-signed certificate of the test's PKI.
jxmmstest::MmsServerSettings TlsSettings(const jxwebtest::TestPki& pki) {
    jxmmstest::MmsServerSettings settings;
    settings.certificatePem = pki.selfSigned.certificatePem;
    settings.keyPem = pki.selfSigned.keyPem;
    return settings;
}

// A test server on a port from 9990 down to just above the lowest given: its text sorts after that of
// every port of five digits (10000 to 65535), the free ports the system hands out among them.
std::unique_ptr<jxmmstest::MmsTestServer> ServerOnAFourDigitPort(jxmmstest::MmsServerSettings settings,
                                                                 uint16_t lowest) {
    std::unique_ptr<jxmmstest::MmsTestServer> server;
    for (uint16_t port = 9990; !server && port > lowest; --port) {
        settings.port = port;
        try {
            server = std::make_unique<jxmmstest::MmsTestServer>(settings);
        } catch (const std::exception&) {
        }
    }
    return server;
}

class MmsPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetMmsPortCacheForTesting();
        MmsMachine::RemoveReservations();
    }
    void TearDown() override { ResetMmsPortCacheForTesting(); }
    jxtest::TempMachineRoot m_Root;
};

TEST_F(MmsPortTest, OnlyWholeHttpsPrefixesOfTheApiAreCandidates) {
    EXPECT_EQ(GetMmsPort(u"https"), 0);
    for (const std::u16string& prefix :
         {Prefix("https", 7183), Prefix("HTTPS", 4431), Prefix("http", 4432),
          Prefix("https", 4433, "/tolvane/mms/x/"), Prefix("https", 4434, "/tolvane/"),
          jxtext::W("https://localhost:4435/tolvane/mms/"), Prefix("https", 123456)})
        MmsMachine::ReserveUrl(prefix);
    EXPECT_EQ(GetMmsPort(u"https"), 0);
    // Nothing was kept: a reservation made later is found, and then kept.
    MmsMachine::ReserveUrl(Prefix("https", 4436));
    EXPECT_EQ(GetMmsPort(u"https"), 4436);
    MmsMachine::RemoveReservations();
    EXPECT_EQ(GetMmsPort(u"https"), 4436);
    EXPECT_EQ(GetMmsPort(u"http"), 0);
}

TEST_F(MmsPortTest, OfSeveralTheFirstThatAnswersIsTaken) {
    jxwebtest::TestPki pki(m_Root.Path());
    jxmmstest::MmsTestServer server(TlsSettings(pki));
    // Reservations are enumerated in name order: port 1, where nothing listens, comes first.
    MmsMachine::ReserveUrl(Prefix("https", 1));
    MmsMachine::ReserveUrl(Prefix("https", server.Port()));
    EXPECT_EQ(GetMmsPort(u"https"), server.Port());
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().path, "/common/serverinfo");
    EXPECT_EQ(requests.back().method, "GET");
}

// A candidate that answers the server-information call with anything but 200 is passed over.
TEST_F(MmsPortTest, ACandidateThatAnswersWithoutOkIsPassedOver) {
    jxwebtest::TestPki pki(m_Root.Path());
    jxmmstest::MmsServerSettings settings = TlsSettings(pki);
    settings.statusOf["/common/serverinfo"] = 404;
    jxmmstest::MmsTestServer refusing(settings); // a free port
    // The answering server on a port whose text sorts after the refusing one's.
    const auto answering = ServerOnAFourDigitPort(TlsSettings(pki), 9000);
    ASSERT_TRUE(answering);
    MmsMachine::ReserveUrl(Prefix("https", refusing.Port()));
    MmsMachine::ReserveUrl(Prefix("https", answering->Port()));
    EXPECT_EQ(GetMmsPort(u"https"), answering->Port());
    EXPECT_FALSE(refusing.Requests().empty()); // asked first
}

// Every port of the range is taken, the first and the last too, and names the API's URL.
TEST_F(MmsPortTest, APortOfEitherEndOfTheRangeIsTakenIntoTheUrl) {
    for (long port : {1L, 443L, 65535L}) {
        SCOPED_TRACE(port);
        ResetMmsPortCacheForTesting();
        MmsMachine::RemoveReservations();
        MmsMachine::ReserveUrl(Prefix("https", port));
        EXPECT_EQ(GetMmsPort(u"https"), port);
        MmsCmdHost host(MmsHostMain, 1, "mms.example");
        MmsCmdHttpSession session(host);
        EXPECT_EQ(session.BuildUrl("api/common/serverinfo"),
                  "https://mms.example:" + std::to_string(port) + "/tolvane/mms/api/common/serverinfo");
    }
}

TEST_F(MmsPortTest, APortAboveTheRangeEndsTheEnumeration) {
    jxwebtest::TestPki pki(m_Root.Path());
    // A server on a port whose text sorts after "70000".
    const auto server = ServerOnAFourDigitPort(TlsSettings(pki), 8000);
    ASSERT_TRUE(server);
    const uint16_t silent = 10000 + MmsMachine::FreePort() % 50000; // sorts before "70000"
    MmsMachine::ReserveUrl(Prefix("https", silent));
    MmsMachine::ReserveUrl(Prefix("https", 70000));
    MmsMachine::ReserveUrl(Prefix("https", server->Port()));
    // Only the candidate before 70000 counts: taken as the one candidate, without a probe.
    EXPECT_EQ(GetMmsPort(u"https"), silent);
    EXPECT_TRUE(server->Requests().empty());
}

} // namespace
