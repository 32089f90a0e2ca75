// The setup's client of the command channel: the server information by host name and kind, and the
// secondary-server check of the local management service's configuration files.
#include <thread>

#include "cmd_fixture.h"
#include "jxplat/combaseapi.h"
#include "jxmms/MmsCmd.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"
#include "jxtest/log_capture.h"
#include "mmssetup.pb.h"

using namespace cmdtest;

namespace {

const char16_t kFolder[] = u"C:\\Program Files\\Tolvane\\Jxmms";

void InstallService(const std::string& configXml, const std::string& appConfig) {
    SetMachineString(u"SYSTEM\\CurrentControlSet\\Services\\Jxmms", u"ImagePath",
                     u"\"" + std::u16string(kFolder) + u"\\Jxmms.exe\"");
    jxtest::WriteMachineFile(std::u16string(kFolder) + u"\\Jxmms.exe");
    if (!configXml.empty())
        jxtest::WriteMachineFile(std::u16string(kFolder) + u"\\Config.xml", configXml);
    if (!appConfig.empty())
        jxtest::WriteMachineFile(std::u16string(kFolder) + u"\\Jxmms.exe.config", appConfig);
}

std::string ConfigXml(const std::string& value) {
    return "<config><group name='Server'><setting name='IsSecondaryMMS' value='" + value +
           "'/></group></config>";
}

std::string AppConfig(const std::string& value) {
    return "<configuration><applicationSettings><Tolvane.Corvata.Business.Server.Jxmms.Properties.Settings>"
           "<setting name='IsSecondaryMMS'><value>" +
           value +
           "</value></setting></Tolvane.Corvata.Business.Server.Jxmms.Properties.Settings>"
           "</applicationSettings></configuration>";
}

} // namespace

TEST_F(CmdChannelTest, TheSecondaryCheckReadsConfigXmlThenTheProgramConfiguration) {
    EXPECT_FALSE(IsSecondaryMMS()); // no service
    struct Case {
        std::string configXml, appConfig;
        bool secondary;
    };
    for (const Case& c :
         {Case{ConfigXml("True"), AppConfig("false"), true},
          Case{ConfigXml("false"), AppConfig("TRUE"), false}, Case{"<config/>", AppConfig("TRUE"), true},
          Case{"<broken", AppConfig("true"), true}, Case{"<config/>", "", false},
          Case{"<config/>", "<broken", false}, Case{"", AppConfig("no"), false}}) {
        SCOPED_TRACE(c.configXml + c.appConfig);
        DeleteFileW((std::u16string(kFolder) + u"\\Config.xml").c_str());
        DeleteFileW((std::u16string(kFolder) + u"\\Jxmms.exe.config").c_str());
        InstallService(c.configXml, c.appConfig);
        EXPECT_EQ(IsSecondaryMMS(), c.secondary);
    }
}

// The check brings up COM on its thread and sets the process's COM security, in whichever mode the
// thread already had COM: afterwards COM is up there and its security is set once and for all.
TEST_F(CmdChannelTest, TheSecondaryCheckSetsTheComSecurityOfTheProcess) {
    for (DWORD model : {COINIT_MULTITHREADED, COINIT_APARTMENTTHREADED}) {
        HRESULT security = S_OK;
        int initialised = 0;
        std::thread([&] {
            EXPECT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, model)));
            IsSecondaryMMS();
            initialised = jxplat::ComInitCount();
            security = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 4, 3, nullptr, 0, nullptr);
        }).join();
        EXPECT_EQ(initialised, 2) << model; // its own start, counted once
        EXPECT_EQ(security, RPC_E_TOO_LATE) << model;
    }
}

// The service's folder comes from its image path as a string of either kind (the Service Control
// Manager keeps it expandable); a value of another type with the same text names no folder.
TEST_F(CmdChannelTest, TheSecondaryCheckFindsTheFolderInAStringImagePathOnly) {
    InstallService(ConfigXml("TRUE"), "");
    const std::u16string image = u"\"" + std::u16string(kFolder) + u"\\Jxmms.exe\"";
    for (const auto& [type, secondary] : {std::pair<DWORD, bool>{REG_EXPAND_SZ, true},
                                          {REG_SZ, true},
                                          {REG_BINARY, false},
                                          {REG_MULTI_SZ, false}}) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Jxmms", 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, u"ImagePath", 0, type, reinterpret_cast<const BYTE*>(image.c_str()),
                       static_cast<DWORD>((image.size() + 1) * sizeof(char16_t)));
        RegCloseKey(key);
        EXPECT_EQ(IsSecondaryMMS(), secondary) << type;
    }
}

// The folder is the image path's text up to its last separator of either kind, its quotes dropped and
// cut at the first NUL; a path without a folder, or whose folder is missing or a file, names none.
TEST_F(CmdChannelTest, TheSecondaryCheckTakesTheFolderOfTheImagePathText) {
    InstallService(ConfigXml("TRUE"), "");
    const std::u16string folder = kFolder;
    const std::u16string nul(1, u'\0');
    const struct {
        std::u16string image;
        bool secondary;
    } cases[] = {
        {u"C:/Program Files/Tolvane/Jxmms/Jxmms.exe", true},
        {folder + u"\\Jxmms.exe" + nul + u"C:\\Elsewhere\\Jxmms.exe", true},
        {u"C:\\Elsewhere\\Jxmms.exe" + nul + folder + u"\\Jxmms.exe", false},
        {u"Jxmms.exe", false},
        {u"C:\\Program Files\\Tolvane\\Gone\\Jxmms.exe", false},
        {folder + u"\\Jxmms.exe\\Jxmms.exe", false}, // the "folder" is the program file
    };
    for (const auto& c : cases) {
        SetMachineString(u"SYSTEM\\CurrentControlSet\\Services\\Jxmms", u"ImagePath", c.image);
        EXPECT_EQ(IsSecondaryMMS(), c.secondary) << jxtext::Utf16ToUtf8(c.image);
    }
}

TEST_F(CmdChannelTest, ServerInformationIsAskedOfTheNamedHostAsItsSubject) {
    CommandServer server(2);
    server.SetHandler([](const pb::MmsCmdReq& r) {
        pb::MmsCmdLegacyResp info; // a message of the test's choice in the body
        info.set_filesize(r.path());
        return Answer(200, info.SerializeAsString());
    });
    struct Case {
        std::u16string kind;
        std::string configXml;
        int subject;
    };
    for (const Case& c :
         {Case{u"MMS", ConfigXml("TRUE"), 5}, Case{u"mms", ConfigXml("no"), 4}, Case{u"", "", 1}}) {
        InstallService(c.configXml.empty() ? "<config/>" : c.configXml, "");
        pb::MmsCmdLegacyResp answer;
        EXPECT_EQ(MmsClient::GetServerInfo(std::u16string(server.Address().begin(), server.Address().end()),
                                           answer, c.kind, nullptr),
                  200);
        EXPECT_EQ(answer.filesize(), "api/common/serverinfo");
        EXPECT_EQ(MmsAuthSubject.load(), c.subject);
    }
    EXPECT_EQ(server.Requests().back().method(), pb::MmsCmdReq::Get);
    EXPECT_FALSE(server.Requests().back().has_body());
    ASSERT_EQ(MmsCmdHostRegistry::Instance().Hosts().size(), 1u);
    EXPECT_EQ(MmsCmdHostRegistry::Instance().Hosts()[0]->Role(), MmsHostMain);
    MmsCmdHostRegistry::Instance().SetHosts({});
}

TEST_F(CmdChannelTest, TheRemoteConnectionCheckNeedsTheServerText) {
    CommandServer server(2);
    std::string text = "Server 1";
    server.SetHandler([&](const pb::MmsCmdReq&) {
        Tolvane::Corvata::Business::Server::Service::Protobuf::ServerInfoRespMsg info;
        info.set_servertext(text);
        return Answer(200, info.SerializeAsString());
    });
    JxSetup::Data::JxData data;
    jxtest::CLogCapture log(true);
    const std::u16string host(server.Address().begin(), server.Address().end());
    data.SetProperty(u"_MMS_SETUP", u"TRUE", 0);
    EXPECT_TRUE(data.CheckRemoteConnectionToMMS(host));
    EXPECT_EQ(MmsAuthSubject.load(), 4);
    text.clear();
    data.SetProperty(u"_MMS_SETUP", u"", 0);
    EXPECT_FALSE(data.CheckRemoteConnectionToMMS(host));
    EXPECT_EQ(MmsAuthSubject.load(), 1);
    EXPECT_FALSE(data.CheckRemoteConnectionToMMS(u""));
    const std::string lines = log.Dump();
    for (const char* line :
         {"MmsClient::GetServerInfo|Set AuthSubject to Sub MMS",
          "JxData::CheckRemoteConnectionToMMS|GetServerInfo: 200",
          "JxData::CheckRemoteConnectionToMMS|Hostname empty", "JxData::CheckRemoteConnectionToMMS|true",
          "JxData::CheckRemoteConnectionToMMS|false"})
        EXPECT_NE(lines.find(line), std::string::npos) << line;
    MmsCmdHostRegistry::Instance().SetHosts({});
}
