// The common update against a loopback update server: the information, the selection, the
// downloads with their checksums, and the check of the downloaded files.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <functional>

#include "commonupdate_support.h"
#include "component_package.h"
#include "jxengine/JxWebCommonUpdate.h"
#include "jxvfs/PackageMgr.h"
#include "jxweb/HttpClient.h"
#include "jxweb/TransferPolicy.h"
#include "jxsetupdata/JxFile.h"
#include "jxtest/log_capture.h"
#include "jxtest/owned_folders.h"
#include "jxtest/run_program.h"

using namespace jxcutest;
using namespace JxSetup::Data;

namespace {

const std::string kSetup = "MZ the newer setup program";
// The product's own download folder: the cache that a later run finds again (a folder that a run
// names and makes is the product's for that run only).
const std::u16string kOwnCache =
    u"C:\\ProgramData\\Tolvane\\Setups\\CommonUpdate\\{11111111-2222-3333-4444-555555555555}";

class CommonUpdate : public ::testing::Test {
protected:
    // The transfer clock of the runs stands still, so no time-out ends a request however slow the
    // machine; once the server holds a stalled request, each reading is 100 ms later, so the
    // client's short time-outs of a stall run out at its next looks at the clock, long before the
    // deadline of the request.
    void SetUp() override {
        server.Prepare(data);
        SetTransferClockForTesting([this] { return m_Stalled ? m_Now += 100 : m_Now.load(); });
    }
    // Time-outs of 300 ms on the transfer clock; the connect, timed by the network library on real
    // time, keeps its own long one.
    static void ShortTimeOuts() { HttpClient::SetDefaultTimeoutsForTesting(300, 60000, 300, 300, 300); }
    void TearDown() override { SetTransferClockForTesting(nullptr); }
    bool Run() { return JxWebCommonUpdate(&data).ExecuteCommonUpdate(u"Core", true); }
    std::string Cached(const std::string& name, const std::u16string& folder = u"C:\\cu") {
        return jxtest::ReadHostFile(jxplat::WindowsToHostPath(folder + u"\\" + jxtext::W(name)));
    }
    bool Exists(const std::u16string& path) { return jxtest::MachinePathExists(path); }
    // Serves the path with no answer until the returned promise is kept (or 20 s have passed: the
    // server let go on its own, which a run that waits out its time-outs never sees).
    std::shared_ptr<std::promise<void>> Stall(const std::string& path) {
        auto release = std::make_shared<std::promise<void>>();
        std::shared_future<void> released = release->get_future().share();
        server.machine.Serve(path, [this, released](const jxwebtest::Request&) {
            m_Stalled = true;
            if (released.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
                m_StallLetGo = true;
            return std::string();
        });
        return release;
    }

    // A package of its own for the component `id`; its host path.
    std::string ComponentPackage(const std::string& id) {
        return jxtest::MakeComponentPackage(server.machine.Root().Path(), id);
    }
    // Makes the component one of the setup's, in the feature "Extra".
    void DefineComponent(const std::u16string& id) {
        JxFeature feature;
        feature.name = u"Extra";
        JxComponent component;
        component.id = id;
        feature.components = {component};
        data.m_Features = {feature};
        JxFile row;
        row.featurename = u"Extra";
        row.componentid = id;
        row.name = u"a.txt";
        data.m_Files = {row};
    }

    CommonUpdateServer server;
    jxtest::CLogCapture log;
    JxData data;
    std::atomic<ULONGLONG> m_Now{1000000};
    std::atomic<bool> m_Stalled{false}, m_StallLetGo{false};
};

} // namespace

TEST_F(CommonUpdate, DownloadsAndVerifiesANewerSetupAndAsksForTheRestart) {
    server.Offer({"setup.exe", kSetup});
    server.Prepare(data, kOwnCache);
    JxWebCommonUpdate update(&data);
    ASSERT_TRUE(update.ExecuteCommonUpdate(u"Core", true)) << log.Dump();
    EXPECT_EQ(server.Components(), std::vector<std::string>{"Core"});
    EXPECT_EQ(Cached("setup.exe", kOwnCache), kSetup);
    EXPECT_FALSE(Exists(kOwnCache + u"\\setup.exe.part"));
    EXPECT_TRUE(data.m_SkipCommonUpdate);
    EXPECT_EQ(data.GetPropertyValue(u"_SkipCommonUpdate"), u"true");
    EXPECT_EQ(data.GetPropertyValue(u"_CommonUpdateVersion"), u"2.1.0.1");
    EXPECT_EQ(data.GetPropertyValue(u"_CU_SetupExecutionDir"), kOwnCache);
    EXPECT_TRUE(update.CheckDownloadedFiles());
    EXPECT_EQ(log.Count("LP_INFO", "Download ok."), 1u);
    // A run that went well warns of nothing.
    EXPECT_FALSE(log.Has("WARNING", "")) << log.Dump();

    // A later run finds the program in the cache with its checksum: listed, not fetched again, and
    // still a reason to restart.
    JxData later;
    server.Prepare(later, kOwnCache);
    JxWebCommonUpdate again(&later);
    ASSERT_TRUE(again.ExecuteCommonUpdate(u"Core", true));
    ASSERT_EQ(again.GetDownloadList().size(), 1u);
    EXPECT_FALSE(again.GetDownloadList()[0].m_DownloadNeeded);
    EXPECT_TRUE(later.m_SkipCommonUpdate);
    EXPECT_EQ(server.machine.Hits("/sw/setup.exe"), 1);
}

// Cache folders that a command line or a caller names are used only where they are the product's or
// new: one that holds files of the user's, the system's, another product's or the host's, or a link
// into one, keeps its files and their bytes (also a "setup.exe" of the user's), and the downloads and
// the restart go to the product's own folder instead.
TEST_F(CommonUpdate, ACacheFolderThatIsNotTheProductsIsNotWrittenIn) {
    server.Offer({"setup.exe", kSetup});
    jxtest::PlantVictims();
    for (const jxtest::COwnedFolderCase& c : jxtest::ForeignFoldersAndLinksInto(kOwnCache + u"\\links")) {
        SCOPED_TRACE(c.name);
        const std::string users = jxtest::ForeignHostPath(c, "setup.exe");
        std::filesystem::create_directories(std::filesystem::path(users).parent_path());
        std::ofstream(users, std::ios::trunc) << "the user's own setup";
        JxData run;
        server.Prepare(run, c.folder);
        run.SetProperty(u"CommonAppDataFolder", u"C:\\ProgramData", 1); // as the run's system properties
        JxWebCommonUpdate update(&run);
        EXPECT_TRUE(update.ExecuteCommonUpdate(u"Core", true)) << log.Dump();
        EXPECT_TRUE(update.CheckDownloadedFiles());
        EXPECT_EQ(jxtest::ReadHostFile(users), "the user's own setup");
        EXPECT_EQ(run.GetPropertyValue(u"_CU_SetupExecutionDir"), kOwnCache);
        EXPECT_EQ(Cached("setup.exe", kOwnCache), kSetup);
        EXPECT_TRUE(
            log.Has("WARNING", "Invalid folder \"" + jxtext::N(c.folder) + "\" of JXCU_SOFTWARE_DIR"));
    }
    EXPECT_TRUE(jxtest::VictimsStay());

    // A new folder is made and used.
    const std::u16string made = u"C:\\Users\\Tester\\Downloads\\cu";
    JxData run;
    server.Prepare(run, made);
    JxWebCommonUpdate update(&run);
    EXPECT_TRUE(update.ExecuteCommonUpdate(u"Core", true));
    EXPECT_EQ(run.GetPropertyValue(u"_CU_SetupExecutionDir"), made);
    EXPECT_EQ(Cached("setup.exe", made), kSetup);
}

TEST_F(CommonUpdate, TheSameVersionIsNotTaken) {
    server.version = "2.1.0.0";
    server.Offer({"setup.exe", kSetup});
    EXPECT_TRUE(Run());
    EXPECT_FALSE(data.m_SkipCommonUpdate);
    EXPECT_EQ(server.machine.Hits("/sw/setup.exe"), 0);
    EXPECT_EQ(data.GetPropertyValue(u"_CommonUpdateVersion"), u"");
}

// A download whose checksum does not match is refused three times; it never takes the name a
// later run would look at, and the files after it are not fetched.
TEST_F(CommonUpdate, ACorruptDownloadIsRefusedAndNeverUsed) {
    server.Offer({"setup.exe", kSetup, Sha256Hex("what the server meant")});
    server.Offer({"$CORE.wpk", "package"});
    EXPECT_FALSE(Run());
    EXPECT_EQ(server.machine.Hits("/sw/setup.exe"), 3);
    EXPECT_EQ(server.machine.Hits("/sw/$CORE.wpk"), 0);
    EXPECT_EQ(log.Count("LP_INFO", "Download failed. Retry."), 2u);
    EXPECT_EQ(log.Count("WARNING", "Download failed. Cancel."), 1u);
    EXPECT_FALSE(Exists(u"C:\\cu\\setup.exe"));
    EXPECT_FALSE(Exists(u"C:\\cu\\setup.exe.part"));
}

TEST_F(CommonUpdate, ADownloadThatSucceedsOnTheThirdAttemptIsTaken) {
    int calls = 0;
    server.Offer({"setup.exe", kSetup});
    server.machine.Serve("/sw/setup.exe", [&calls](const jxwebtest::Request&) {
        return Answer(200, ++calls < 3 ? std::string("broken") : kSetup);
    });
    EXPECT_TRUE(Run());
    EXPECT_EQ(log.Count("LP_INFO", "Download failed. Retry."), 2u);
    EXPECT_EQ(Cached("setup.exe"), kSetup);
}

// A connection that breaks in the middle of the body leaves nothing at the file's name: the next
// run downloads the file again.
TEST_F(CommonUpdate, AnInterruptedDownloadIsNeverTrustedLater) {
    server.Offer({"setup.exe", kSetup});
    server.machine.Serve("/sw/setup.exe", [](const jxwebtest::Request&) {
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\nMZ half");
    });
    server.Prepare(data, kOwnCache);
    EXPECT_FALSE(Run());
    EXPECT_FALSE(Exists(kOwnCache + u"\\setup.exe"));
    EXPECT_FALSE(Exists(kOwnCache + u"\\setup.exe.part"));

    server.machine.ServeFixed("/sw/setup.exe", 200, kSetup);
    JxData later;
    server.Prepare(later, kOwnCache);
    JxWebCommonUpdate again(&later);
    EXPECT_TRUE(again.ExecuteCommonUpdate(u"Core", true));
    ASSERT_EQ(again.GetDownloadList().size(), 1u);
    EXPECT_TRUE(again.GetDownloadList()[0].m_DownloadNeeded);
    EXPECT_EQ(Cached("setup.exe", kOwnCache), kSetup);
}

// A product that names no component of its own has nothing to fetch: the run succeeds without a
// request.
TEST_F(CommonUpdate, AProductWithoutAComponentHasNothingToFetch) {
    EXPECT_TRUE(JxWebCommonUpdate(&data).ExecuteCommonUpdate(u"", true)) << log.Dump();
    EXPECT_TRUE(server.machine.Server().Requests().empty());
}

// A server that refuses every connection ends the run at once with the information's warning.
TEST_F(CommonUpdate, AServerThatRefusesConnectionsEndsTheRun) {
    data.SetProperty(u"_UpdateServer", jxtext::W(jxwebtest::ServerName("127.0.0.2")), 1);
    EXPECT_FALSE(Run());
    EXPECT_EQ(log.Count("WARNING", "Failed to load CommonUpdateInfo. HttpStatus: 0, ErrorCode: 12029"), 1u)
        << log.Dump();
}

// A server that takes the request and never answers: the run ends with the information's warning
// at the receive time-out, not a hang: while the server still holds the request.
TEST_F(CommonUpdate, AServerThatNeverAnswersEndsAtItsTimeOut) {
    ShortTimeOuts();
    const auto release = Stall("/api/update/commoninfo");
    const bool ok = Run();
    const bool letGo = m_StallLetGo;
    release->set_value();
    HttpClient::SetDefaultTimeoutsForTesting(0, 0, 0, 0, 0);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(letGo);
    EXPECT_EQ(log.Count("WARNING", "Failed to load CommonUpdateInfo. HttpStatus: 0, ErrorCode: 12002"), 1u)
        << log.Dump();
}

TEST_F(CommonUpdate, AServerResultFailsTheRun) {
    server.serverResult = 5;
    EXPECT_FALSE(Run());
    EXPECT_EQ(log.Count("WARNING", "Failed to load CommonUpdateInfo. ServerResult: 5"), 1u);
}

// An information file that cannot be read ends the common update with its own warning, and a
// readable one brings no such warning.
TEST_F(CommonUpdate, AnUnreadableInformationFileFailsTheRun) {
    const std::string readable = server.info;
    for (const std::string& info : {std::string("this is no information file"), readable}) {
        SCOPED_TRACE(info);
        log.Clear();
        server.info = info;
        const bool ok = Run();
        EXPECT_EQ(log.Count("WARNING", "Can't parse configFile"), info == readable ? 0u : 1u) << log.Dump();
        if (info != readable)
            EXPECT_FALSE(ok);
    }
}

// Names from the server are file names in the cache folder, nothing else.
TEST_F(CommonUpdate, HostileFileNamesAreRefused) {
    for (const std::string name :
         {"..\\evil.dll", "../evil.dll", "C:\\evil.dll", "C:evil.dll", "\\\\srv\\s\\e.dll", "sub\\evil.dll",
          "..", "CON", "nul.wpk", "COM1.txt"}) {
        SCOPED_TRACE(name);
        CommonUpdateServer hostile;
        JxData run;
        hostile.Prepare(run, u"C:\\cache\\cu");
        hostile.Offer({name, "evil"});
        jxtest::CLogCapture lines;
        EXPECT_FALSE(JxWebCommonUpdate(&run).ExecuteCommonUpdate(u"Core", true));
        EXPECT_EQ(lines.Count("WARNING", "Invalid file name from the update server"), 1u) << lines.Dump();
        EXPECT_FALSE(run.m_SkipCommonUpdate);
        EXPECT_FALSE(jxtest::MachinePathExists(u"C:\\cache\\cu"));
        EXPECT_FALSE(jxtest::MachinePathExists(u"C:\\cache\\evil.dll"));
        EXPECT_FALSE(jxtest::MachinePathExists(u"C:\\evil.dll"));
    }
}

TEST_F(CommonUpdate, ARedirectionToItselfIsFollowedThreeTimes) {
    server.redirect =
        "<list><r packagecode=\"{pkg}\" url=\"https://" + server.Host() + "/cu/redirect.xml\"/></list>";
    EXPECT_FALSE(Run());
    EXPECT_EQ(server.machine.Hits("/cu/redirect.xml"), 4);
    EXPECT_EQ(log.Count("WARNING", "Redirection canceled."), 1u);
}

// With a content store, "SetupInformation.xml" and the files are fetched by their checksums; the
// checksum file may end with a line break.
TEST_F(CommonUpdate, FetchesFromTheContentStoreByChecksum) {
    server.info = "<cu version=\"2.1.0.1\" redirection=\"https://" + server.Host() +
                  "/cu/redirect.xml\" akamaiuri=\"https://" + server.Host() + "/store\"/>";
    server.Offer({"setup.exe", kSetup});
    const std::string xml = server.SetupInformation();
    const std::string xmlSha = Sha256Hex(xml);
    server.machine.Serve("/sw/SetupInformation.sha", [xmlSha](const jxwebtest::Request&) {
        return CommonUpdateServer::Text(xmlSha + "\r\n");
    });
    const auto lower = [](std::string s) {
        for (auto& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    server.machine.Serve("/store/" + lower(xmlSha.substr(0, 2)) + "/" + lower(xmlSha) + ".bin",
                         [xml](const jxwebtest::Request&) { return CommonUpdateServer::Text(xml); });
    const std::string fileSha = lower(Sha256Hex(kSetup));
    server.machine.ServeFixed("/store/" + fileSha.substr(0, 2) + "/" + fileSha + ".bin", 200, kSetup);
    EXPECT_TRUE(Run()) << log.Dump();
    EXPECT_EQ(Cached("setup.exe"), kSetup);
    EXPECT_EQ(server.machine.Hits("/sw/SetupInformation.xml"), 0);
    EXPECT_EQ(server.machine.Hits("/sw/setup.exe"), 0);
}

namespace {
std::vector<int> g_positions;
void RecordProgress(LPVOID, int position, int, const WCHAR*) {
    g_positions.push_back(position);
}
} // namespace

// Retried bytes count again, but the bar never passes its end.
TEST_F(CommonUpdate, ProgressStopsAtItsEnd) {
    int calls = 0;
    const std::string bytes(200000, 'x');
    server.Offer({"setup.exe", bytes});
    server.machine.Serve("/sw/setup.exe", [&calls, bytes](const jxwebtest::Request&) {
        return Answer(200, ++calls < 2 ? std::string(bytes.size(), 'y') : bytes);
    });
    g_positions.clear();
    data.m_ProgressCallback = {RecordProgress, nullptr};
    EXPECT_TRUE(Run());
    // The range, then "preparing" without a position, then the percentages.
    ASSERT_GE(g_positions.size(), 3u);
    EXPECT_EQ(g_positions[0], 0);
    EXPECT_EQ(g_positions[1], -1);
    EXPECT_EQ(g_positions.back(), 100);
    for (int position : g_positions)
        EXPECT_LE(position, 100);
}

// Cancels the run as soon as the download shows its first percentage.
void CancelAtFirstPercentage(LPVOID context, int position, int, const WCHAR*) {
    g_positions.push_back(position);
    if (position > 0)
        static_cast<JxData*>(context)->m_UserCancelled = true;
}

// A cancel while a file downloads ends its transfer at once: the bar goes no further and nothing of
// the file is kept.
TEST_F(CommonUpdate, ACancelDuringADownloadEndsItsTransfer) {
    const std::string bytes(4u << 20, 'x');
    server.Offer({"setup.exe", bytes});
    server.machine.ServeFixed("/sw/setup.exe", 200, bytes);
    g_positions.clear();
    data.m_ProgressCallback = {CancelAtFirstPercentage, &data};
    EXPECT_FALSE(Run());
    ASSERT_FALSE(g_positions.empty());
    EXPECT_GT(g_positions.back(), 0);
    EXPECT_LT(g_positions.back(), 50);
    EXPECT_FALSE(Exists(u"C:\\cu\\setup.exe"));
    EXPECT_FALSE(Exists(u"C:\\cu\\setup.exe.part"));
}

TEST_F(CommonUpdate, SignatureFilesGoToTheSignatureFolder) {
    server.redirect =
        "<list><item version=\"7\" type=\"signature\" url=\"https://" + server.Host() + "/sw/\"/></list>";
    data.SetProperty(u"JXCU_SIGNATURE_DIR", u"C:\\sig", 1);
    server.Offer({"$SIG.wpk", "signatures"});
    JxWebCommonUpdate update(&data);
    EXPECT_TRUE(update.ExecuteCommonUpdate(u"Core", false));
    EXPECT_EQ(update.GetSignatureFolders(), std::vector<std::u16string>{u"C:\\sig"});
    EXPECT_TRUE(Exists(u"C:\\sig\\$SIG.wpk"));
    EXPECT_FALSE(data.m_SkipCommonUpdate);
    EXPECT_TRUE(update.CheckDownloadedFiles());
    // A file that went bad in the cache is fetched again by the check.
    jxtest::WriteMachineFile(u"C:\\sig\\$SIG.wpk", "tampered");
    EXPECT_TRUE(update.CheckDownloadedFiles());
    EXPECT_EQ(jxtest::ReadHostFile(jxplat::WindowsToHostPath(u"C:\\sig\\$SIG.wpk")), "signatures");
    EXPECT_EQ(log.Count("WARNING", "is corrupt or out of date"), 1u);
}

// The check after the downloads finds a component package gone from the cache: one the setup does
// not define is passed over, one of a mounted component is extracted from the setup, and one that
// is neither mounted nor there is fetched again.
TEST_F(CommonUpdate, TheCheckExtractsSkipsOrFetchesAMissingComponentPackage) {
    // The component {5A3E9C21-0005-4000-8000-0000000000C5} as a package of its own, which the server offers
    // as it is.
    const std::string package = ComponentPackage("{5A3E9C21-0005-4000-8000-0000000000C5}");
    // What the setup extracts of the mounted component is what the server offers.
    std::string bytes;
    {
        JxData probe;
        ASSERT_TRUE(probe.MountExternalPackage(jxplat::HostToWindowsPath(package), kScanModeReplace));
        ASSERT_TRUE(probe.ExtractWPK(u"{5A3E9C21-0005-4000-8000-0000000000C5}", u"C:\\probe"));
        bytes = jxtest::ReadHostFile(
            jxplat::WindowsToHostPath(u"C:\\probe\\{5A3E9C21-0005-4000-8000-0000000000C5}.wpk"));
        ASSERT_FALSE(bytes.empty());
    }
    PackageMgr::Instance()->Cleanup();
    server.redirect =
        "<list><item version=\"7\" type=\"signature\" url=\"https://" + server.Host() + "/sw/\"/></list>";
    data.SetProperty(u"JXCU_SIGNATURE_DIR", u"C:\\sig", 1);
    server.Offer({"{5A3E9C21-0005-4000-8000-0000000000C5}.wpk", bytes});
    JxWebCommonUpdate update(&data);
    ASSERT_TRUE(update.ExecuteCommonUpdate(u"Core", false)) << log.Dump();
    const std::u16string cached = u"C:\\sig\\{5A3E9C21-0005-4000-8000-0000000000C5}.wpk";
    ASSERT_TRUE(Exists(cached));
    EXPECT_EQ(server.machine.Hits("/sw/{5A3E9C21-0005-4000-8000-0000000000C5}.wpk"), 1);

    // Not a component of this setup: nothing is done about it.
    std::filesystem::remove(jxplat::WindowsToHostPath(cached));
    EXPECT_TRUE(update.CheckDownloadedFiles());
    EXPECT_FALSE(Exists(cached));
    EXPECT_TRUE(log.Has("LP_INFO", "Component {5A3E9C21-0005-4000-8000-0000000000C5} is not defined in "
                                   "current setup rules. Skip check"));

    // A component of the setup that is not mounted: fetched again.
    DefineComponent(u"{5A3E9C21-0005-4000-8000-0000000000C5}");
    EXPECT_TRUE(update.CheckDownloadedFiles());
    EXPECT_EQ(jxtest::ReadHostFile(jxplat::WindowsToHostPath(cached)), bytes);
    EXPECT_EQ(server.machine.Hits("/sw/{5A3E9C21-0005-4000-8000-0000000000C5}.wpk"), 2);
    EXPECT_TRUE(log.Has("WARNING", "Component {5A3E9C21-0005-4000-8000-0000000000C5} is not mounted."));

    // Mounted: taken from the setup's own packages, not from the server.
    ASSERT_TRUE(data.MountExternalPackage(jxplat::HostToWindowsPath(package), kScanModeReplace));
    std::filesystem::remove(jxplat::WindowsToHostPath(cached));
    EXPECT_TRUE(update.CheckDownloadedFiles()) << log.Dump();
    EXPECT_TRUE(Exists(cached));
    EXPECT_TRUE(log.Has(
        "LP_INFO",
        "Component {5A3E9C21-0005-4000-8000-0000000000C5} mounted. Extracting to destination dir: C:\\sig"));
    EXPECT_TRUE(log.Has("LP_INFO", "Extracted file is ok"));
    EXPECT_EQ(server.machine.Hits("/sw/{5A3E9C21-0005-4000-8000-0000000000C5}.wpk"), 2);

    // Mounted, but the extraction cannot write (a file stands where its folder goes): the check
    // fails, and does not fetch the package instead.
    std::filesystem::remove_all(jxplat::WindowsToHostPath(u"C:\\sig"));
    jxtest::WriteMachineFile(u"C:\\sig", "a file in the folder's place");
    EXPECT_FALSE(update.CheckDownloadedFiles());
    EXPECT_TRUE(
        log.Has("ERROR", "Failed to extract file C:\\sig\\{5A3E9C21-0005-4000-8000-0000000000C5}.wpk"))
        << log.Dump();
    EXPECT_EQ(server.machine.Hits("/sw/{5A3E9C21-0005-4000-8000-0000000000C5}.wpk"), 2);
    PackageMgr::Instance()->Cleanup();
}

// Every way the check fetches a file again fails the check when the server no longer has the
// file: one that went bad in the cache, a missing one that is no component package, a missing
// package of a component that is not mounted, and one whose mounted component extracts to other
// bytes than the server's. A cancelled run fails the check before it fetches anything.
TEST_F(CommonUpdate, TheCheckFailsWhenAFileItFetchesAgainCannotBeHad) {
    const std::string id = "{5A3E9C21-0006-4000-8000-0000000000C6}";
    const std::string package = ComponentPackage(id);
    server.redirect =
        "<list><item version=\"7\" type=\"signature\" url=\"https://" + server.Host() + "/sw/\"/></list>";
    data.SetProperty(u"JXCU_SIGNATURE_DIR", u"C:\\sig", 1);
    const std::string signatures = "signatures", build = "the server's build of the component";
    server.Offer({"$SIG.wpk", signatures});
    server.Offer({id + ".wpk", build});
    JxWebCommonUpdate update(&data);
    ASSERT_TRUE(update.ExecuteCommonUpdate(u"Core", false)) << log.Dump();
    DefineComponent(jxtext::W(id));
    ASSERT_TRUE(update.CheckDownloadedFiles()) << log.Dump();

    const std::u16string sig = u"C:\\sig\\$SIG.wpk", component = u"C:\\sig\\" + jxtext::W(id) + u".wpk";
    server.machine.ServeFixed("/sw/$SIG.wpk", 404, "");
    server.machine.ServeFixed("/sw/" + id + ".wpk", 404, "");
    auto remove = [](const std::u16string& path) {
        std::filesystem::remove(jxplat::WindowsToHostPath(path));
    };
    const struct {
        const char* what;
        std::function<void()> prepare;
        const char* warning;
    } rows[] = {
        {"a file gone bad", [&] { jxtest::WriteMachineFile(sig, "tampered"); }, "is corrupt or out of date"},
        {"a missing plain file", [&] { remove(sig); }, "is not a component package"},
        {"a component not mounted", [&] { remove(component); }, "is not mounted"},
        {"a mounted component of other bytes",
         [&] {
             remove(component);
             ASSERT_TRUE(data.MountExternalPackage(jxplat::HostToWindowsPath(package), kScanModeReplace));
         },
         "is corrupt or out of date. Try to download file again."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        jxtest::WriteMachineFile(sig, signatures);
        jxtest::WriteMachineFile(component, build);
        row.prepare();
        log.Clear();
        EXPECT_FALSE(update.CheckDownloadedFiles());
        EXPECT_TRUE(log.Has("WARNING", row.warning)) << log.Dump();
        EXPECT_TRUE(log.Has("WARNING", "Failed to download file")) << log.Dump();
        PackageMgr::Instance()->Cleanup();
    }

    server.machine.ServeFixed("/sw/$SIG.wpk", 200, signatures);
    jxtest::WriteMachineFile(sig, "tampered");
    data.m_UserCancelled = true;
    const int hits = server.machine.Hits("/sw/$SIG.wpk");
    EXPECT_FALSE(update.CheckDownloadedFiles());
    EXPECT_EQ(server.machine.Hits("/sw/$SIG.wpk"), hits);
    EXPECT_EQ(jxtest::ReadHostFile(jxplat::WindowsToHostPath(sig)), "tampered");
}

// An update made without its setup has nothing to read its settings from: it fails, and asks no
// server for a version.
TEST(CommonUpdateWithoutOwner, FailsAndFindsNoVersion) {
    jxtest::CLogCapture log;
    JxWebCommonUpdate update(nullptr);
    EXPECT_FALSE(update.ExecuteCommonUpdate(u"{A-1}", false));
    EXPECT_TRUE(log.Has("ERROR", "No owner defined.")) << log.Dump();
    EXPECT_EQ(update.GetCommonUpdateVersion(u"{A-1}", false), u"");
}

TEST(CommonUpdateNames, ComponentPackagesInAnyLetterCase) {
    EXPECT_EQ(ComponentIdOfPackageName(u"{A-1}.wpk"), u"{A-1}");
    EXPECT_EQ(ComponentIdOfPackageName(u"{A-1}.WPK"), u"{A-1}");
    EXPECT_EQ(ComponentIdOfPackageName(u"$SETUP.wpk"), u"");
    EXPECT_EQ(ComponentIdOfPackageName(u"setup.exe"), u"");
}

// A file whose size the update server gave ends as soon as the body passes it (and a small
// margin): a server that sends on without end costs three short attempts, not three times its
// body on the disk. Each failed attempt's warning says why.
TEST_F(CommonUpdate, ADownloadEndsWhenItPassesItsKnownSize) {
    server.Offer({"setup.exe", kSetup});
    server.machine.Serve("/sw/setup.exe", [](const jxwebtest::Request&) {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n" +
               std::string(4u << 20, 'x');
    });
    EXPECT_FALSE(Run());
    EXPECT_EQ(server.machine.Hits("/sw/setup.exe"), 3);
    EXPECT_EQ(log.Count("WARNING", "HttpStatus: 200, Error: (223)"), 3u) << log.Dump();
    EXPECT_FALSE(Exists(u"C:\\cu\\setup.exe"));
    EXPECT_FALSE(Exists(u"C:\\cu\\setup.exe.part"));
}

// A file listed without a size ends where the largest file of the list would (and a small margin):
// a signature file of unknown size that the server sends on and on costs three short attempts, not
// what the server chose to send.
TEST_F(CommonUpdate, AFileWithoutASizeEndsAtTheLargestListedSize) {
    server.Offer({"setup.exe", std::string(18000, 's')});
    server.Offer({"sig.dat", "signature", "", "", "0"});
    server.machine.Serve("/sw/sig.dat", [](const jxwebtest::Request&) {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n" +
               std::string(4u << 20, 'x');
    });
    EXPECT_FALSE(Run());
    EXPECT_EQ(server.machine.Hits("/sw/sig.dat"), 3);
    EXPECT_EQ(log.Count("WARNING", "HttpStatus: 200, Error: (223)"), 3u) << log.Dump();
    EXPECT_FALSE(Exists(u"C:\\cu\\sig.dat"));
    EXPECT_FALSE(Exists(u"C:\\cu\\sig.dat.part"));
}

// A checksum that does not match is a warning that names both checksums; a download that stalls
// is a warning that names the time-out.
TEST_F(CommonUpdate, TheWarningsOfAFailedDownloadNameTheCause) {
    const std::string meant = Sha256Hex("what the server meant");
    server.Offer({"setup.exe", kSetup, meant});
    EXPECT_FALSE(Run());
    EXPECT_EQ(log.Count("WARNING",
                        "Checksum Server: " + meant + " - Checksum downloaded file: " + Sha256Hex(kSetup)),
              3u)
        << log.Dump();

    ShortTimeOuts();
    const auto release = Stall("/sw/setup.exe");
    log.Clear();
    const bool ok = JxWebCommonUpdate(&data).ExecuteCommonUpdate(u"Core", true);
    const bool letGo = m_StallLetGo;
    release->set_value();
    HttpClient::SetDefaultTimeoutsForTesting(0, 0, 0, 0, 0);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(letGo);
    EXPECT_EQ(log.Count("WARNING", "HttpStatus: 0, Error: (12002) The operation timed out"), 3u)
        << log.Dump();
}
