// An update of the sample whose service is running: the run shuts the service down before it
// replaces the service's program, starts it again afterwards with the start type it had before
// (the user's choice, not the definition's), and leaves no repair entry behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <windows.h>

#include "e2e_support.h"
#include "jxbase/ServiceController.h"
#include "jxbase/reg.h"
#include "jxplat/shutdown.h"
#include "jxplat/text.h"
#include "jxtest/run_program.h"
#include "jxtest/waiting_process.h"

namespace {

namespace fs = std::filesystem;

const std::string kCore = "{5A3E9C21-0001-4000-8000-000000000001}";
const WCHAR* const kService = u"QuillmereSync";

// The sample with its service shut down through the Service Control Manager and started at the end;
// the product asks for its services to be shut down before the sequence.
jxe2e::ProductVariant ServiceVariant(const std::string& version) {
    jxe2e::ProductVariant variant;
    EXPECT_EQ(jxe2e::ReplaceAll(
                  variant.definition, "file=\"quillsync.exe\" argument=\"/regserver [SERVICENAME] 3\"",
                  "file=\"quillsync.exe\" argument=\"/regserver [SERVICENAME] 3\" start=\"true\" "
                  "shutdownoption=\"SCM\""),
              1);
    jxe2e::AddRows(variant, "</SetupProperties>",
                   "  <SetupProperty name=\"UnprotectProduct\" value=\"true\"/>");
    if (version != "1.0.0.1") {
        EXPECT_EQ(jxe2e::ReplaceAll(variant.definition, "1.0.0.1", version), 2);
        EXPECT_EQ(jxe2e::ReplaceAll(variant.definition, "PKG-SAMPLE-1", "PKG-SAMPLE-" + version), 1);
        // Another build of the service program: the same program with a different tail.
        std::string program = jxtest::ReadHostFile(
            (fs::path(jxtest::BuildDir()) / "samples/work/payload" / kCore / "quillsync.exe").string());
        program += "build " + version;
        variant.payload[kCore + "/quillsync.exe"] = program;
    }
    return variant;
}

// The sample with the setup's own service: its program registers the service and notes each run in
// "setupsvc.runs" of the machine root. Each version carries another build of it.
jxe2e::ProductVariant WithSetupService(const std::string& version) {
    jxe2e::ProductVariant variant = ServiceVariant(version);
    jxe2e::AddRows(variant, "<SetupFeatures>",
                   "<SetupSVC setupsvcdir=\"[ProgramFilesFolder]\\Tolvane\\SetupSVC\" "
                   "setupsvcfile=\"SetupSVC.exe\" setupsvcname=\"JxSetupSvc\"/>");
    // Started as the service (without "/service"), it runs until its machine goes.
    variant.setupTexts["SetupSVC.exe"] =
        "#!/bin/sh\n# build " + version + (version == "1.0.0.1" ? "" : " with fixes") +
        "\nif [ \"$1\" != /service ]; then\n"
        "  while [ -d \"$JX_MACHINE_ROOT\" ]; do sleep 0.2; done\n  exit 0\nfi\n'" +
        jxtest::BuildDir() +
        "/tools/jxmachine' --root \"$JX_MACHINE_ROOT\" set "
        "'HKLM\\SYSTEM\\CurrentControlSet\\Services\\JxSetupSvc' ImagePath "
        "'sz:C:\\Program Files (x86)\\Tolvane\\SetupSVC\\SetupSVC.exe' >/dev/null\n"
        "echo run >> \"$JX_MACHINE_ROOT/setupsvc.runs\"\n";
    return variant;
}

// The sample whose update removes its service and registers it anew (deleteserviceonupdate).
jxe2e::ProductVariant DeletedOnUpdate(const std::string& version) {
    jxe2e::ProductVariant variant = ServiceVariant(version);
    EXPECT_EQ(jxe2e::ReplaceAll(variant.definition, "argument=\"/unregserver [SERVICENAME]\"",
                                "argument=\"/unregserver [SERVICENAME]\" deleteserviceonupdate=\"true\""),
              1);
    return variant;
}

// The user lets the service start with the machine, where the definition asks for a manual start.
void SetStartType(DWORD startType) {
    ServiceController service;
    ASSERT_TRUE(service.Open(kService, nullptr, SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS));
    ASSERT_TRUE(service.ChangeConfig(SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr));
}

DWORD ServicePid() {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(scm, kService, SERVICE_QUERY_STATUS);
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    if (service)
        QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                             sizeof(status), &needed);
    CloseServiceHandle(service);
    CloseServiceHandle(scm);
    return status.dwCurrentState == SERVICE_RUNNING ? status.dwProcessId : 0;
}

class ServiceUpdate : public ::testing::Test {
protected:
    ServiceUpdate() : m_Root(jxe2e::TrustingMachine()) {}
    // The installed service runs until the test ends it.
    void TearDown() override { jxtest::EndMachineProcesses(); }
    std::string Pack(const jxe2e::ProductVariant& variant, const std::string& name) {
        const std::string setup =
            jxe2e::PackTrusted(variant, fs::path(m_Root.Path()) / "packs" / name, m_Machine, m_Root);
        EXPECT_FALSE(setup.empty()) << "could not pack " << name;
        return setup;
    }
    int Run(const std::string& setup) {
        const auto result = jxtest::RunProgram(setup, {"/_QuietInstallation=true"});
        EXPECT_TRUE(result.started);
        return result.exitCode;
    }
    void ExpectAFailedRegistrationFailsTheUpdate(bool abort);
    jxplat::MachineDescription m_Machine = jxe2e::TrustingMachine();
    jxtest::TempMachineRoot m_Root;
};

} // namespace

TEST_F(ServiceUpdate, TheServiceIsStoppedForTheUpdateAndComesBackWithItsStartType) {
    ASSERT_EQ(Run(Pack(ServiceVariant("1.0.0.1"), "first")), 0) << jxe2e::AllLogs(m_Root);
    const DWORD before = ServicePid();
    ASSERT_NE(before, 0u) << "the installation starts the service";
    EXPECT_EQ(ServiceController::QueryStartType(kService, nullptr), SERVICE_DEMAND_START);
    // The user lets the service start with the machine.
    {
        ServiceController service;
        ASSERT_TRUE(service.Open(kService, nullptr, SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS));
        ASSERT_TRUE(service.ChangeConfig(SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    }

    ASSERT_EQ(Run(Pack(ServiceVariant("1.0.0.2"), "newer")), 0) << jxe2e::AllLogs(m_Root);
    const std::string program =
        jxtest::ReadHostFile(jxplat::WindowsToHostPath(jxe2e::kInstallDir + u"\\quillsync.exe"));
    EXPECT_NE(program.rfind("build 1.0.0.2"), std::string::npos) << "the service program was replaced";
    const DWORD after = ServicePid();
    EXPECT_NE(after, 0u) << "the service runs again";
    EXPECT_NE(after, before) << "it was stopped and started";
    EXPECT_EQ(ServiceController::QueryStartType(kService, nullptr), SERVICE_AUTO_START)
        << "the start type it had before the update";
    EXPECT_FALSE(CReg::IsValidPath(HKEY_CLASSES_ROOT, u"JxSetup\\ServiceStates", 0));
    EXPECT_FALSE(CReg::ValueExists(HKEY_LOCAL_MACHINE,
                                   u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                                   u"{5A3E9C21-4B7D-4F60-9A12-7C0E2D4B8F31}_FixSvc", 0));
    // The log of the update: stopped before the files were copied, started after.
    const std::vector<std::string> logs = jxe2e::RunLogs(m_Root);
    ASSERT_FALSE(logs.empty());
    const std::string& update = logs.back();
    const size_t stopped = update.find("Stopped service.");
    const size_t copied = update.find("action_CopyFiles");
    const size_t started = update.find("Service started: QuillmereSync");
    ASSERT_NE(stopped, std::string::npos) << update;
    ASSERT_NE(copied, std::string::npos);
    ASSERT_NE(started, std::string::npos);
    EXPECT_LT(stopped, copied);
    EXPECT_LT(copied, started);
}

// An update whose shutdown fails (the engine's "CancelUpdate" setting forces the failure without
// touching a service) ends as a failed run: the files stay, the service keeps running as it was, and
// no repair entry is left behind.
TEST_F(ServiceUpdate, AFailedShutdownFailsTheUpdateAndLeavesTheServiceRunning) {
    ASSERT_EQ(Run(Pack(ServiceVariant("1.0.0.1"), "first")), 0) << jxe2e::AllLogs(m_Root);
    const DWORD before = ServicePid();
    ASSERT_NE(before, 0u);
    CReg::PutIntToRegistry(HKEY_LOCAL_MACHINE, u"Software\\Tolvane\\JxSetupEngine", u"CancelUpdate", 1, 0);

    EXPECT_NE(Run(Pack(ServiceVariant("1.0.0.2"), "newer")), 0) << jxe2e::AllLogs(m_Root);
    const std::string program =
        jxtest::ReadHostFile(jxplat::WindowsToHostPath(jxe2e::kInstallDir + u"\\quillsync.exe"));
    EXPECT_EQ(program.rfind("build 1.0.0.2"), std::string::npos) << "the service program was not replaced";
    EXPECT_EQ(ServicePid(), before) << "the service was not stopped";
    EXPECT_EQ(ServiceController::QueryStartType(kService, nullptr), SERVICE_DEMAND_START);
    EXPECT_FALSE(CReg::ValueExists(HKEY_LOCAL_MACHINE,
                                   u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                                   u"{5A3E9C21-4B7D-4F60-9A12-7C0E2D4B8F31}_FixSvc", 0));
    const std::vector<std::string> logs = jxe2e::RunLogs(m_Root);
    ASSERT_FALSE(logs.empty());
    EXPECT_NE(logs.back().find("CancelUpdate setted. Testing fallback scenario."), std::string::npos);
    EXPECT_EQ(logs.back().find("action_CopyFiles"), std::string::npos) << "the sequence did not start";
}

// The setup's own service comes with the sample: installed with the product, kept by a run with
// the same program, replaced by a build that carries another, removed with the product.
TEST_F(ServiceUpdate, TheSetupServiceFollowsTheProduct) {
    const auto withSetupService = WithSetupService;
    const std::string program =
        jxplat::WindowsToHostPath(u"C:\\Program Files (x86)\\Tolvane\\SetupSVC\\SetupSVC.exe");
    const auto runs = [&] {
        const std::string text = jxtest::ReadHostFile(m_Root.Path() + "/setupsvc.runs");
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    };
    const std::string first = Pack(withSetupService("1.0.0.1"), "first");
    ASSERT_EQ(Run(first), 0) << jxe2e::AllLogs(m_Root);
    EXPECT_TRUE(ServiceController::IsRegistered(u"JxSetupSvc", nullptr));
    EXPECT_EQ(runs(), 1);

    // The same build again: the installed service is up to date and stays as it is.
    ASSERT_EQ(Run(first), 0) << jxe2e::AllLogs(m_Root);
    EXPECT_EQ(runs(), 1);

    ASSERT_EQ(Run(Pack(withSetupService("1.0.0.2"), "newer")), 0) << jxe2e::AllLogs(m_Root);
    EXPECT_EQ(runs(), 2);
    EXPECT_NE(jxtest::ReadHostFile(program).find("build 1.0.0.2"), std::string::npos);

    const auto uninstall = jxtest::RunProgram(Pack(withSetupService("1.0.0.2"), "remove"),
                                              {"/_QuietInstallation=true", "/InstallMode=Uninstall"});
    EXPECT_EQ(uninstall.exitCode, 0) << jxe2e::AllLogs(m_Root);
    EXPECT_FALSE(ServiceController::IsRegistered(u"JxSetupSvc", nullptr));
    EXPECT_FALSE(fs::exists(program));
    EXPECT_EQ(runs(), 2);
}

// A first installation with the setup's own service that fails after its files are in place (a
// registry row's condition cannot be evaluated) takes back the service, its program and the folders
// made for it; the next run installs them.
TEST_F(ServiceUpdate, AFailedFirstInstallationTakesBackTheSetupServiceAndItsProgram) {
    const fs::path folder = jxplat::WindowsToHostPath(u"C:\\Program Files (x86)\\Tolvane");
    jxe2e::ProductVariant failing = WithSetupService("1.0.0.1");
    ASSERT_EQ(jxe2e::ReplaceAll(
                  failing.definition, "valuename=\"Enabled\" type=\"REG_DWORD\"",
                  "valuename=\"Enabled\" type=\"REG_DWORD\" installcondition=\"([VersionNT] &gt;= 600\""),
              1);
    EXPECT_EQ(Run(Pack(failing, "failing")), 1) << jxe2e::AllLogs(m_Root);
    EXPECT_NE(jxe2e::AllLogs(m_Root).find("The setup service program"), std::string::npos);
    EXPECT_FALSE(ServiceController::IsRegistered(u"JxSetupSvc", nullptr));
    EXPECT_FALSE(fs::exists(folder / "SetupSVC")) << "the setup service's program or folder is left";
    EXPECT_FALSE(fs::exists(folder)) << "a folder made for it is left";

    ASSERT_EQ(Run(Pack(WithSetupService("1.0.0.1"), "sound")), 0) << jxe2e::AllLogs(m_Root);
    EXPECT_TRUE(ServiceController::IsRegistered(u"JxSetupSvc", nullptr));
    EXPECT_TRUE(fs::exists(folder / "SetupSVC" / "SetupSVC.exe"));
}

// A newer setup service that cannot be written (its disk is full) keeps the working one: the run
// fails before any file of the product is touched, the service stays registered with its program,
// and no half-written program is left beside it. An uninstall whose service program has gone, with
// only the temporary of a replacement ended by force beside it, still removes the service entry and
// its folder.
TEST_F(ServiceUpdate, ASetupServiceThatCannotBeReplacedKeepsTheWorkingOneAndFailsTheRun) {
    const std::string program =
        jxplat::WindowsToHostPath(u"C:\\Program Files (x86)\\Tolvane\\SetupSVC\\SetupSVC.exe");
    ASSERT_EQ(Run(Pack(WithSetupService("1.0.0.1"), "first")), 0) << jxe2e::AllLogs(m_Root);
    const std::string working = jxtest::ReadHostFile(program);
    ASSERT_NE(working.find("build 1.0.0.1"), std::string::npos);

    const std::string newer = Pack(WithSetupService("1.0.0.2"), "newer");
    m_Machine.faultDiskFull = true;
    m_Machine.faultDiskFullAfterBytes = 16;
    m_Machine.faultDiskFullFolder = "C:\\Program Files (x86)\\Tolvane\\SetupSVC";
    m_Root.Describe(m_Machine);
    EXPECT_EQ(Run(newer), 1) << jxe2e::AllLogs(m_Root);
    EXPECT_EQ(jxtest::ReadHostFile(program), working) << "the working program stays whole";
    EXPECT_TRUE(ServiceController::IsRegistered(u"JxSetupSvc", nullptr));
    EXPECT_FALSE(fs::exists(program + ".jxtmp"));
    const std::string installed =
        jxtest::ReadHostFile(jxplat::WindowsToHostPath(jxe2e::kInstallDir + u"\\quillsync.exe"));
    EXPECT_EQ(installed.rfind("build 1.0.0.2"), std::string::npos) << "the product was not updated";

    m_Machine.faultDiskFull = false;
    m_Root.Describe(m_Machine);
    ASSERT_TRUE(fs::remove(program));
    // A replacement ended by force between its write and its move left the new program beside it.
    jxe2e::WriteText(program + ".jxtmp", "#!/bin/sh\n# build 1.0.0.2, cut\n");
    const auto uninstall = jxtest::RunProgram(newer, {"/_QuietInstallation=true", "/InstallMode=Uninstall"});
    EXPECT_EQ(uninstall.exitCode, 0) << jxe2e::AllLogs(m_Root);
    EXPECT_FALSE(
        CReg::IsValidPath(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\JxSetupSvc", 0));
    // The emptied folder goes with the next restart, as the folders of an uninstall do.
    jxplat::RebootMachine();
    EXPECT_FALSE(fs::exists(fs::path(program).parent_path()));
}

// An update that unregisters its service (deleteserviceonupdate) and then fails at a later step
// gives the product its service back: registered with the start type it had.
TEST_F(ServiceUpdate, AFailedUpdateRegistersTheServiceItHadUnregisteredAgain) {
    const auto deletedOnUpdate = DeletedOnUpdate;
    ASSERT_EQ(Run(Pack(deletedOnUpdate("1.0.0.1"), "first")), 0) << jxe2e::AllLogs(m_Root);
    ASSERT_NE(ServicePid(), 0u);

    // The update fails at an application row that comes before the services are registered again.
    jxe2e::ProductVariant update = deletedOnUpdate("1.0.0.2");
    EXPECT_EQ(jxe2e::ReplaceAll(update.definition, "<ExecuteAction name=\"SelfRegFiles\"/>",
                                "<ExecuteAction name=\"ExecuteInstallApps\"/>\n"
                                "      <ExecuteAction name=\"SelfRegFiles\"/>"),
              1);
    jxe2e::AddRows(update, "</Setup>",
                   "<SetupInstallExecuteApplications>\n"
                   "    <SetupInstallExecuteApplication featurename=\"Core\" componentid=\"" +
                       kCore +
                       "\" path=\"[INSTALLDIR]quillsync.exe\" wait=\"true\" timeout=\"30s\"/>\n"
                       "  </SetupInstallExecuteApplications>");
    const std::string failing = Pack(update, "failing");
    // The start type the user chose and whether it ran: the rollback gives the service back with
    // that start type. The end of the run starts a service that may start, as its row asks
    // (start="true"); a disabled one stays stopped.
    const struct {
        DWORD startType;
        bool running;
        bool runsAfter;
    } cases[] = {{SERVICE_AUTO_START, true, true},
                 {SERVICE_DEMAND_START, false, true},
                 {SERVICE_DISABLED, false, false}};
    for (const auto& c : cases) {
        {
            ServiceController service;
            ASSERT_TRUE(service.Open(kService, nullptr, SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS));
            if (!c.running && service.IsInState(SERVICE_RUNNING))
                ASSERT_TRUE(service.Stop(false));
            ASSERT_TRUE(service.ChangeConfig(SERVICE_NO_CHANGE, c.startType, SERVICE_NO_CHANGE, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
        }
        ASSERT_EQ(ServicePid() != 0, c.running) << c.startType;
        EXPECT_EQ(Run(failing), 1) << jxe2e::AllLogs(m_Root);
        const std::string log = jxe2e::RunLogs(m_Root).back();
        ASSERT_NE(log.find("Unregister service using file"), std::string::npos)
            << c.startType << ": the update unregistered it";
        EXPECT_TRUE(ServiceController::IsRegistered(kService, nullptr)) << c.startType << log;
        EXPECT_EQ(ServiceController::QueryStartType(kService, nullptr), static_cast<int>(c.startType));
        EXPECT_EQ(ServicePid() != 0, c.runsAfter) << c.startType;
    }
}

// A failed shutdown starts the end-of-setup applications on its way out; the end of the run does
// not start them a second time, nor does the support mode that shuts the services down.
TEST_F(ServiceUpdate, AFailedShutdownStartsTheEndOfSetupApplicationsOnce) {
    const auto withApplication = [](const std::string& version) {
        jxe2e::ProductVariant variant = ServiceVariant(version);
        jxe2e::AddRows(variant, "</SetupFiles>",
                       "  <SetupFile name=\"welcome.exe\" featurename=\"Core\" componentid=\"" + kCore +
                           "\" copymode=\"always\"/>");
        variant.payload[kCore + "/welcome.exe"] =
            "#!/bin/sh\necho run >> \"$JX_MACHINE_ROOT/welcome.runs\"\n";
        jxe2e::AddRows(variant, "</Setup>",
                       "<LaunchAtEndOfSetupApps>\n"
                       "    <LaunchAtEndOfSetupApp featurename=\"Core\" path=\"[INSTALLDIR]welcome.exe\" "
                       "wait=\"true\"/>\n"
                       "  </LaunchAtEndOfSetupApps>");
        return variant;
    };
    const auto runs = [&] {
        const std::string text = jxtest::ReadHostFile(m_Root.Path() + "/welcome.runs");
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    };
    const std::string setup = Pack(withApplication("1.0.0.1"), "first");
    ASSERT_EQ(Run(setup), 0) << jxe2e::AllLogs(m_Root);
    ASSERT_EQ(runs(), 1);
    CReg::PutIntToRegistry(HKEY_LOCAL_MACHINE, u"Software\\Tolvane\\JxSetupEngine", u"CancelUpdate", 1, 0);

    // A maintenance run of the installed product (its maintenance copy) whose shutdown fails.
    const std::string copy = jxplat::WindowsToHostPath(
        u"C:\\ProgramData\\Tolvane\\Setups\\{5A3E9C21-4B7D-4F60-9A12-7C0E2D4B8F31}\\setup.exe");
    fs::permissions(copy, fs::perms::owner_exec, fs::perm_options::add);
    EXPECT_EQ(Run(copy), 1) << jxe2e::AllLogs(m_Root);
    EXPECT_EQ(runs(), 2) << jxe2e::AllLogs(m_Root);

    const auto support = jxtest::RunProgram(setup, {"/_QuietInstallation=true", "/_ShutdownServices=true"});
    EXPECT_NE(support.exitCode, 0) << "the shutdown failed";
    EXPECT_EQ(runs(), 3) << jxe2e::AllLogs(m_Root);
}

// The new build's service program ends with 5 and registers nothing: the update that removed the
// running service fails, with or without "AbortOnRegSvcFail", instead of ending without it; the
// record of the service stays for the next run.
void ServiceUpdate::ExpectAFailedRegistrationFailsTheUpdate(bool abort) {
    ASSERT_EQ(Run(Pack(DeletedOnUpdate("1.0.0.1"), "first")), 0) << jxe2e::AllLogs(m_Root);
    ASSERT_NE(ServicePid(), 0u);
    jxe2e::ProductVariant update = DeletedOnUpdate("1.0.0.2");
    update.payload[kCore + "/quillsync.exe"] = "#!/bin/sh\n# build 1.0.0.2\nexit 5\n";
    if (abort)
        jxe2e::AddRows(update, "</SetupProperties>",
                       "  <SetupProperty name=\"AbortOnRegSvcFail\" value=\"true\"/>");
    EXPECT_EQ(Run(Pack(update, "newer")), 1) << jxe2e::AllLogs(m_Root);
    const std::string log = jxe2e::RunLogs(m_Root).back();
    EXPECT_NE(log.find("Registration of service QuillmereSync failed with exit code 5"), std::string::npos)
        << log;
    EXPECT_FALSE(ServiceController::IsRegistered(kService, nullptr));
    EXPECT_TRUE(CReg::ValueExists(
        HKEY_CLASSES_ROOT, u"JxSetup\\{5A3E9C21-4B7D-4F60-9A12-7C0E2D4B8F31}\\ServiceStates\\QuillmereSync",
        u"ImageFile", 0));
}

TEST_F(ServiceUpdate, AnUpdateWhoseServiceDoesNotRegisterFails) {
    ExpectAFailedRegistrationFailsTheUpdate(false);
}

TEST_F(ServiceUpdate, AnUpdateWhoseServiceDoesNotRegisterFailsAtOnceWithAbortOnRegSvcFail) {
    ExpectAFailedRegistrationFailsTheUpdate(true);
}

// The update is ended by force between the service's unregistration and its registration: the
// repair that the restart runs gives the service back with the start type the user chose, running.
TEST_F(ServiceUpdate, AfterAnUpdateEndedByForceTheRepairGivesTheServiceBack) {
    ASSERT_EQ(Run(Pack(DeletedOnUpdate("1.0.0.1"), "first")), 0) << jxe2e::AllLogs(m_Root);
    ASSERT_NE(ServicePid(), 0u);
    SetStartType(SERVICE_AUTO_START);
    const std::string newer = Pack(DeletedOnUpdate("1.0.0.2"), "newer");
    m_Machine.faultKillAt = "maintenancecopy";
    m_Root.Describe(m_Machine);
    EXPECT_EQ(Run(newer), 1);
    ASSERT_FALSE(ServiceController::IsRegistered(kService, nullptr)) << "ended before the registration";
    m_Machine.faultKillAt = "";
    m_Root.Describe(m_Machine);

    jxplat::RebootMachine();
    EXPECT_TRUE(ServiceController::IsRegistered(kService, nullptr)) << jxe2e::AllLogs(m_Root);
    EXPECT_EQ(ServiceController::QueryStartType(kService, nullptr), SERVICE_AUTO_START);
    EXPECT_NE(ServicePid(), 0u) << "it ran before the update";
    EXPECT_FALSE(jxe2e::AllLogs(m_Root).find("Can't enable service QuillmereSync") != std::string::npos);
}

// On Windows the program of a running service cannot be replaced: the update moves the running
// setup service's program aside, puts the new one in its place and deletes the old one at the next
// restart, and ends well while the old service runs on.
TEST_F(ServiceUpdate, ARunningSetupServiceIsReplacedAndTheOldProgramGoesAtTheRestart) {
    const std::string program =
        jxplat::WindowsToHostPath(u"C:\\Program Files (x86)\\Tolvane\\SetupSVC\\SetupSVC.exe");
    ASSERT_EQ(Run(Pack(WithSetupService("1.0.0.1"), "first")), 0) << jxe2e::AllLogs(m_Root);
    {
        ServiceController service;
        ASSERT_TRUE(service.Open(u"JxSetupSvc", nullptr, SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS));
        ASSERT_TRUE(service.Start(false, 30, 1000));
    }
    ASSERT_FALSE(DeleteFileW(u"C:\\Program Files (x86)\\Tolvane\\SetupSVC\\SetupSVC.exe"))
        << "the machine keeps a running program's file";

    ASSERT_EQ(Run(Pack(WithSetupService("1.0.0.2"), "newer")), 0) << jxe2e::AllLogs(m_Root);
    EXPECT_NE(jxtest::ReadHostFile(program).find("build 1.0.0.2"), std::string::npos);
    EXPECT_TRUE(ServiceController::IsRegistered(u"JxSetupSvc", nullptr));
    const std::string aside = program + ".1.jxold";
    EXPECT_NE(jxtest::ReadHostFile(aside).find("build 1.0.0.1"), std::string::npos) << "the running one";
    const std::vector<std::u16string> pending = CReg::GetMultiStringFromRegistryVec(
        HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
        u"PendingFileRenameOperations", KEY_WOW64_64KEY);
    EXPECT_NE(std::find(pending.begin(), pending.end(),
                        u"\\??\\C:\\Program Files (x86)\\Tolvane\\SetupSVC\\SetupSVC.exe.1.jxold"),
              pending.end());

    jxplat::RebootMachine();
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_NE(jxtest::ReadHostFile(program).find("build 1.0.0.2"), std::string::npos);
}
