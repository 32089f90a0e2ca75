// The common update of the sample against a loopback update server: a quiet first install that
// finds a newer setup, downloads and verifies it and restarts from it, and a paged install that
// fetches signature files with its progress shown by the GUI module, and a paged install the user
// cancels while the download runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <sys/resource.h>

#include "commonupdate_support.h"
#include "e2e_support.h"
#include "paged_support.h"
#include "jxtest/run_program.h"

namespace {

using jxcutest::CommonUpdateServer;
using jxe2e::kInstallDir;

const std::string kProductId = "{5A3E9C21-4B7D-4F60-9A12-7C0E2D4B8F31}";

std::string SampleSetup() {
    return jxtest::BuildDir() + "/samples/setup.exe";
}

bool Exists(const std::u16string& windowsPath) {
    return std::filesystem::exists(jxplat::WindowsToHostPath(windowsPath));
}

// The machine trusts the sample's setup (and so the same bytes downloaded as the newer setup).
void Trust(CommonUpdateServer& server) {
    server.machine.Describe([](jxplat::MachineDescription& d) {
        for (const std::string& program : {jxe2e::Program(), SampleSetup()})
            jxe2e::TrustFile(d, program);
    });
}

std::vector<std::string> Logs(const CommonUpdateServer& server) {
    return jxe2e::RunLogs(server.machine.Root());
}

// The warnings and errors of the run logs, for a failure's message.
std::string Problems(const CommonUpdateServer& server) {
    std::string problems;
    for (const std::string& log : Logs(server)) {
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line, '>');)
            if (line.find("WARNING") != std::string::npos || line.find("ERROR") != std::string::npos)
                problems += line + "\n";
    }
    return problems;
}

// A paged install whose update server offers one signature package of the size; the GUI module
// follows the script, and the progress of the downloads is shown with the text "Fetching".
jxtest::ProgramResult PagedSignatureRun(CommonUpdateServer& server, size_t size,
                                        const std::string& guiScript) {
    Trust(server);
    server.redirect =
        "<list><item version=\"7\" type=\"signature\" url=\"https://" + server.Host() + "/sw/\"/></list>";
    server.Offer({"$SIGNATURES.wpk", std::string(size, 'g')});
    jxe2e::WriteText(std::filesystem::path(server.machine.Path()) / "gui-script.txt", guiScript);
    server.machine.Describe([](jxplat::MachineDescription& d) { d.guiScript = "gui-script.txt"; });
    return jxtest::RunProgram(SampleSetup(), {"/ServerComponent=Core", "/_UpdateServer=" + server.Host(),
                                              "/JX_DOWNLOADCOMPONENTS=Fetching"});
}

} // namespace

TEST(CommonUpdateRun, AFirstInstallRestartsFromTheNewerSetupItDownloaded) {
    CommonUpdateServer server;
    Trust(server);
    server.version = "1.0.0.2";
    server.Offer({"setup.exe", jxtest::ReadHostFile(SampleSetup())});
    const auto first = jxtest::RunProgram(SampleSetup(), {"/_QuietInstallation=true", "/ServerComponent=Core",
                                                          "/_UpdateServer=" + server.Host()});
    ASSERT_TRUE(first.started);
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_EQ(server.Components(), std::vector<std::string>{"Core"});

    // The first run started the downloaded setup, waited for it and ended with its code; the
    // restarted run installed (and started the product's service).
    const std::u16string cache = u"C:\\ProgramData\\Tolvane\\Setups\\CommonUpdate\\" + jxtext::W(kProductId);
    const auto table = jxplat::ReadProcessTable();
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table[0].path, cache + u"\\setup.exe");
    EXPECT_FALSE(table[0].running);
    const std::string commandLine = jxtext::N(table[0].commandLine);
    EXPECT_NE(commandLine.find("/_cuRestart=\"true\""), std::string::npos) << commandLine;

    EXPECT_EQ(jxe2e::HostFileSha256(jxplat::WindowsToHostPath(cache + u"\\setup.exe")),
              jxe2e::HostFileSha256(SampleSetup()));
    EXPECT_TRUE(Exists(kInstallDir + u"\\notes.txt"));
    EXPECT_EQ(server.machine.Hits("/sw/setup.exe"), 1);
    const auto logs = Logs(server);
    ASSERT_EQ(logs.size(), 2u);
    const std::string all = logs[0] + logs[1];
    EXPECT_NE(all.find("Download succeeded. File: " + jxtext::N(cache) + "\\setup.exe"), std::string::npos);
    EXPECT_NE(all.find("CommonUpdate skipped."), std::string::npos);
    EXPECT_EQ(all.find("is not built yet"), std::string::npos);
}

TEST(CommonUpdateRun, APagedInstallShowsTheDownloadsProgress) {
    CommonUpdateServer server;
    const auto run = PagedSignatureRun(server, 300000, jxe2e::kAcceptLicence);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0) << Problems(server);
    EXPECT_TRUE(Exists(u"C:\\ProgramData\\Tolvane\\Setups\\CommonUpdate\\" + jxtext::W(kProductId) +
                       u"\\$SIGNATURES.wpk"));
    EXPECT_TRUE(Exists(kInstallDir + u"\\notes.txt"));
    const std::string journal =
        jxe2e::ReadText(std::filesystem::path(server.machine.Path()) / "gui-journal.txt");
    EXPECT_NE(journal.find("SetProgress 100"), std::string::npos) << journal;
}

// The user cancels on the progress page while the common update downloads: the run ends cancelled,
// installs nothing, and the cut download lies nowhere under its name, so no later run trusts it.
TEST(CommonUpdateRun, ACancelDuringTheDownloadEndsThePagedRunCancelled) {
    CommonUpdateServer server;
    const auto run = PagedSignatureRun(server, 3000000, jxe2e::kAcceptLicence + "cancel text Fetching\n");
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 1) << Problems(server);

    const std::string journal =
        jxe2e::ReadText(std::filesystem::path(server.machine.Path()) / "gui-journal.txt");
    const size_t shown = journal.find("Fetching");
    ASSERT_NE(shown, std::string::npos) << journal;
    EXPECT_NE(journal.find("IsCancelRequested 1", shown), std::string::npos) << journal;
    EXPECT_EQ(journal.find("SetProgress 100 Fetching"), std::string::npos) << journal;

    const std::u16string cache = u"C:\\ProgramData\\Tolvane\\Setups\\CommonUpdate\\" + jxtext::W(kProductId);
    EXPECT_FALSE(Exists(cache + u"\\$SIGNATURES.wpk"));
    EXPECT_FALSE(Exists(cache + u"\\$SIGNATURES.wpk.jxpart"));
    EXPECT_FALSE(Exists(kInstallDir + u"\\notes.txt"));
    // No restarted setup (the machine's own programs, as its registration program, may have run).
    for (const jxplat::ProcessTableEntry& process : jxplat::ReadProcessTable())
        EXPECT_FALSE(jxtext::EqualsNoCase(process.name, u"setup.exe") ||
                     jxtext::EqualsNoCase(process.name, u"JxSetup.exe"))
            << jxtext::N(process.commandLine);
    const auto logs = Logs(server);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].find("Download ok."), std::string::npos);
    EXPECT_EQ(logs[0].find("Download succeeded."), std::string::npos);
}

// Hostile update servers against the program as a user runs it: the POST of the component answered
// by a 307 to another host (which would carry the request body there), and a signature file listed
// without a size whose body runs on far past the largest size of the list. Each run ends (the common
// update's failure is a warning of an install that goes on), nothing reaches the other host, no file
// of the hostile body is left, and the figures of the run (time, peak of the program) are printed.
TEST(CommonUpdateRun, HostileUpdateServersEndTheRunBounded) {
    struct Case {
        const char* name;
        std::function<void(CommonUpdateServer&)> hostile;
        const char* warning;
    };
    const Case cases[] = {
        {"307 of the component's POST to another host",
         [](CommonUpdateServer& server) {
             server.machine.Serve("/api/update/commoninfo", [](const jxwebtest::Request&) {
                 return jxwebtest::Answer(
                     307, "", {{"Location", "https://updates" + jxwebtest::UpdateDomain() + "/landing"}});
             });
         },
         "Failed to load CommonUpdateInfo. HttpStatus: 307, ErrorCode: 12156"},
        {"signature file without a size, 4 MiB sent",
         [](CommonUpdateServer& server) {
             server.redirect = "<list><item version=\"7\" type=\"signature\" url=\"https://" + server.Host() +
                               "/sw/\"/></list>";
             server.Offer({"$SIGNATURES.wpk", std::string(18000, 'g')});
             server.Offer({"sig.dat", "signature", "", "", "0"});
             server.machine.Serve("/sw/sig.dat", [](const jxwebtest::Request&) {
                 return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: "
                        "close\r\n\r\n" +
                        std::string(4u << 20, 'x');
             });
         },
         "HttpStatus: 200, Error: (223)"},
    };
    for (const Case& c : cases) {
        CommonUpdateServer server;
        Trust(server);
        c.hostile(server);
        rusage before{};
        getrusage(RUSAGE_CHILDREN, &before);
        const auto start = std::chrono::steady_clock::now();
        const auto run =
            jxtest::RunProgram(SampleSetup(), {"/_QuietInstallation=true", "/ServerComponent=Core",
                                               "/_UpdateServer=" + server.Host()});
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        rusage after{};
        getrusage(RUSAGE_CHILDREN, &after);
        std::printf("[hostile peer] setup.exe, %s: exit %d, real %lld ms, peak of the children %ld MiB\n",
                    c.name, static_cast<int>(run.exitCode), static_cast<long long>(ms),
                    after.ru_maxrss / 1024);
        ASSERT_TRUE(run.started) << c.name;
        std::string logs;
        for (const std::string& log : Logs(server))
            logs += log;
        EXPECT_NE(logs.find(c.warning), std::string::npos) << c.name << "\n" << Problems(server);
        EXPECT_EQ(server.machine.Hits("/landing"), 0) << c.name;
        const std::u16string cache =
            u"C:\\ProgramData\\Tolvane\\Setups\\CommonUpdate\\" + jxtext::W(kProductId);
        EXPECT_FALSE(Exists(cache + u"\\sig.dat")) << c.name;
        EXPECT_FALSE(Exists(cache + u"\\sig.dat.part")) << c.name;
    }
}
