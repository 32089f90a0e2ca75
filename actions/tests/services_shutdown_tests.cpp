// The shutdown of the product's services before an update or an uninstallation: the order, the
// "SCM" and "CA" ways, the stop time-out, the repair entry and the fallback after a failure.
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "jxactions/JxServiceControl.h"
#include "jxbase/ServiceController.h"
#include "jxbase/reg.h"
#include "jxbase/regkey.h"
#include "jxplat/machine.h"
#include "jxtest/held_resources.h"
#include "jxtest/host_process.h"
#include "jxtest/waiting_process.h"
#include "file_copy_fixture.h"
#include "jxtest/services_product.h"

using namespace jxsvctest;

namespace {

const WCHAR* const kRunOnce = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
const WCHAR* const kRepairValue = u"{11111111-2222-3333-4444-555555555555}_FixSvc";

// The stop waits of the setup are counted instead of slept.
int g_Pauses = 0;
void CountPause(DWORD) {
    ++g_Pauses;
}
void NoSleep(DWORD) {}

// A data object whose add-on calls are recorded and answered.
class CShutdownData : public JxData {
public:
    bool ExecuteAddOn(const std::u16string& module, const std::u16string& function,
                      const std::u16string& argument) override {
        m_AddOnCalls.push_back(jxtext::N(module + u"!" + function + u"(" + argument + u")"));
        return m_AddOnResult;
    }
    std::vector<std::string> m_AddOnCalls;
    bool m_AddOnResult = true;
};

class ServiceShutdown : public ::testing::Test {
protected:
    void SetUp() override {
        g_Pauses = 0;
        SetServiceWaitForTesting(CountPause);
        ServiceController::SetSleepForTesting(NoSleep);
        jxplat::SetServiceStopGraceForTesting(50);
        InstallProgramFiles();
    }
    void TearDown() override {
        jxtest::EndMachineProcesses(); // the services that are still running, stubborn ones too
        SetServiceWaitForTesting(nullptr);
        ServiceController::SetSleepForTesting(nullptr);
        jxplat::SetServiceStopGraceForTesting(5000);
    }

    // A service of svcreg.exe, running unless told otherwise; what still runs is ended by the
    // test at its end.
    void MakeService(const std::u16string& name, DWORD startType, bool run = true, bool ignoreStop = false) {
        const std::u16string image =
            u"\"" + kInstallDir + u"svcreg.exe\" /service" + (ignoreStop ? u" /ignorestop" : u"");
        SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE service = CreateServiceW(scm, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                           SERVICE_WIN32_OWN_PROCESS, startType, SERVICE_ERROR_NORMAL,
                                           image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(service, nullptr);
        if (run) {
            ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
            if (ignoreStop) {
                SERVICE_STATUS_PROCESS status = {};
                DWORD needed = 0;
                QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                     sizeof(status), &needed);
                // The stop must find the program ignoring it, not still starting up.
                ASSERT_TRUE(jxtest::AwaitIgnoresStopRequests(status.dwProcessId));
            }
        }
        CloseServiceHandle(service);
        CloseServiceHandle(scm);
    }
    void Load(const std::string& registerRows, const std::string& unregisterRows = "") {
        WriteDefinition(registerRows, unregisterRows);
        m_Data.SetAppDir(kAppDir);
        ASSERT_TRUE(m_Data.LoadConfiguration()) << m_Log.Dump();
    }
    // An update of the installed product: every service of the order is shut down.
    void MakeUpdateRun() {
        m_Data.m_SequenceData.m_bInstallModeInstall = false;
        m_Data.m_SequenceData.m_bInstallModeMaintenance = true;
        m_Data.SetProperty(u"InstallMode", u"Maintenance", 1);
        m_Data.SetProperty(u"FeatureStateInstalled", u"$Core$", 1);
        m_Data.m_UpdateMode = 1;
    }
    // The image path as the registration leaves it: the program alone.
    void RepairImagePath(const WCHAR* service) {
        m_Data.FixServiceConfiguration(service, kInstallDir + u"svcreg.exe");
    }
    // An update, with the service as its registration made it.
    void MakeReplacingUpdateRun(const WCHAR* service) {
        MakeUpdateRun();
        m_Data.m_SequenceData.m_bUpdate = true;
        // The update installs the feature anew.
        m_Data.SetProperty(u"FeatureStateInstalled", u"", 1);
        m_Data.SetProperty(u"FeatureStateAbsent", u"$Core$", 1);
        m_Data.SetProperty(u"FeatureActionInstall", u"$Core$", 1);
        RepairImagePath(service);
        ASSERT_TRUE(ServiceController::IsRegistered(service, nullptr));
    }
    bool Running(const WCHAR* name) { return m_Data.IsServiceInState(SERVICE_RUNNING, name, nullptr); }
    int StartType(const WCHAR* name) { return ServiceController::QueryStartType(name, nullptr); }
    // The services named in the log lines "Disabled service X" of the shutdown, in order.
    std::vector<std::string> DisabledInOrder() {
        std::vector<std::string> names;
        std::istringstream lines(m_Log.Dump());
        const std::string marker = "Disabled service ";
        for (std::string line; std::getline(lines, line);)
            if (const size_t at = line.find(marker); at != std::string::npos && line.back() != '.')
                names.push_back(line.substr(at + marker.size()));
        return names;
    }

    jxtest::TempMachineRoot m_Root;
    CLogCapture m_Log;
    CShutdownData m_Data;
};

std::string ScmRow(const std::string& name, const std::string& extra = "") {
    return RegisterRow(name, "shutdownoption=\"SCM\" " + extra);
}

} // namespace

TEST_F(ServiceShutdown, AnUpdateStopsTheServicesInOrderAndSchedulesTheRepair) {
    MakeService(u"JxFirst", SERVICE_AUTO_START);
    MakeService(u"JxSecond", SERVICE_DEMAND_START);
    MakeService(u"JxUnlisted", SERVICE_AUTO_START);
    MakeService(u"JxIdle", SERVICE_AUTO_START, false);
    Load(ScmRow("JxFirst") + ScmRow("JxSecond") + ScmRow("JxUnlisted") + ScmRow("JxIdle") +
         RegisterRow("JxClassic", "shutdownoption=\"other\""));
    MakeUpdateRun();
    // Services missing from the order go first; an unknown name is dropped.
    m_Data.SetProperty(u"_ShutdownOrder", u"JxSecond,JxGhost,JxFirst,JxClassic", 1);

    ASSERT_TRUE(m_Data.ShutdownActions()) << m_Log.Dump();
    EXPECT_EQ(DisabledInOrder(), (std::vector<std::string>{"JxUnlisted", "JxIdle", "JxSecond", "JxFirst"}));
    for (const WCHAR* name : {u"JxFirst", u"JxSecond", u"JxUnlisted", u"JxIdle"}) {
        EXPECT_FALSE(Running(name)) << jxtext::N(name);
        EXPECT_EQ(StartType(name), SERVICE_DISABLED) << jxtext::N(name);
    }
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Service is not running")) << "the idle service is only disabled";
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Classical shutdown option set. Nothing to do."));
    // The repair run, should this run not end normally: the program quietly with _FixServices.
    const std::u16string repair =
        CReg::GetStringFromRegistry(HKEY_LOCAL_MACHINE, kRunOnce, kRepairValue, u"", 0);
    EXPECT_NE(repair.find(u"\" /_QuietInstallation=true /_FixServices=true"), std::u16string::npos)
        << jxtext::N(repair);
    EXPECT_EQ(repair.front(), u'"');
    // The stored start types are those from before the shutdown.
    EXPECT_EQ(CReg::GetIntFromRegistry(HKEY_CLASSES_ROOT, u"JxSetup\\ServiceStates", u"JxSecond", 0, 0),
              static_cast<DWORD>(SERVICE_DEMAND_START));
}

// A setup that runs as a library has no program of its own to repair with: the repair entry
// starts "setup.exe" of the engine's folder.
TEST_F(ServiceShutdown, TheRepairEntryOfALibrarySetupStartsTheSetupBesideIt) {
    Load(RegisterRow("JxClassic", "shutdownoption=\"other\""));
    MakeUpdateRun();
    m_Data.SetProperty(u"_IsDLLMode", u"true", 1);
    ASSERT_TRUE(m_Data.ShutdownActions()) << m_Log.Dump();
    EXPECT_EQ(CReg::GetStringFromRegistry(HKEY_LOCAL_MACHINE, kRunOnce, kRepairValue, u"", 0),
              u"\"C:\\SetupSource\\setup.exe\" /_QuietInstallation=true /_FixServices=true");
}

// A service that ignores the stop: the wait gives up after its time-out, later services are left
// running, the user is told, and the fallback gives every service its configured start type back.
TEST_F(ServiceShutdown, AServiceThatDoesNotStopFailsTheUpdateAndTheServicesComeBack) {
    MakeService(u"JxStubborn", SERVICE_AUTO_START, true, true);
    MakeService(u"JxLater", SERVICE_AUTO_START);
    Load(ScmRow("JxStubborn", "starttype=\"manuell\"") + ScmRow("JxLater"));
    MakeUpdateRun();
    m_Data.SetProperty(u"_ShutdownOrder", u"JxStubborn,JxLater", 1);

    const jxtest::CHeldResources before = jxtest::CHeldResources::Now();
    EXPECT_FALSE(m_Data.ShutdownActions());
    EXPECT_EQ(jxtest::CHeldResources::Now(), before); // no service handle or key of the failed stop stays
    EXPECT_EQ(g_Pauses, 3599) << "3599 pauses of 500 ms";
    EXPECT_TRUE(m_Log.Has("ERROR", "Timeout! Failed to stop service after 30 minutes.")) << m_Log.Dump();
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Prior service shutdown failed. Skipping shutdown of service: JxLater"));
    EXPECT_TRUE(Running(u"JxLater"));
    EXPECT_EQ(StartType(u"JxLater"), SERVICE_AUTO_START);
    EXPECT_EQ(StartType(u"JxStubborn"), SERVICE_AUTO_START)
        << "the start type it had before the run, not the configured one";
    EXPECT_FALSE(CReg::IsValidPath(HKEY_CLASSES_ROOT, u"JxSetup\\ServiceStates", 0));
    EXPECT_TRUE(CReg::ValueExists(HKEY_LOCAL_MACHINE, kRunOnce, kRepairValue, 0));
}

TEST_F(ServiceShutdown, AnUninstallationIgnoresAFailure) {
    MakeService(u"JxStubborn", SERVICE_AUTO_START, true, true);
    Load(ScmRow("JxStubborn"));
    MakeUninstallRun(m_Data);

    EXPECT_TRUE(m_Data.ShutdownActions());
    EXPECT_TRUE(m_Log.Has("LP_INFO", "InstallMode is Uninstall. Ignore shutdown failure."));
    EXPECT_EQ(StartType(u"JxStubborn"), SERVICE_DISABLED) << "no fallback";
    EXPECT_FALSE(CReg::ValueExists(HKEY_LOCAL_MACHINE, kRunOnce, kRepairValue, 0))
        << "an uninstallation schedules no repair";
}

// "CancelUpdate" (1 or more) forces the failure path without a service being touched; above 1 it
// also keeps the fallback away from "QrvWCtl".
struct CancelUpdateCase {
    DWORD setting;
    bool qrvStarted;
    size_t skipped; // "Skipped by user setting!" lines
};

void PrintTo(const CancelUpdateCase& c, std::ostream* out) {
    *out << "CancelUpdate " << c.setting;
}

class CancelUpdate : public ServiceShutdown, public ::testing::WithParamInterface<CancelUpdateCase> {};

TEST_P(CancelUpdate, TestsTheFallback) {
    const CancelUpdateCase& c = GetParam();
    MakeService(u"JxOne", SERVICE_DEMAND_START, false);
    MakeService(u"QrvWCtl", SERVICE_DEMAND_START, false);
    Load(ScmRow("JxOne") + ScmRow("QrvWCtl"));
    MakeUpdateRun();
    CReg::PutIntToRegistry(HKEY_LOCAL_MACHINE, u"Software\\Tolvane\\JxSetupEngine", u"CancelUpdate",
                           c.setting, 0);

    EXPECT_FALSE(m_Data.ShutdownActions());
    EXPECT_TRUE(m_Log.Has("WARNING", "CancelUpdate setted. Testing fallback scenario."));
    EXPECT_TRUE(DisabledInOrder().empty());
    EXPECT_EQ(StartType(u"JxOne"), SERVICE_DEMAND_START) << "the fallback keeps the type it had";
    EXPECT_TRUE(Running(u"JxOne")) << "and starts the service";
    EXPECT_EQ(StartType(u"QrvWCtl"), SERVICE_DEMAND_START);
    EXPECT_EQ(Running(u"QrvWCtl"), c.qrvStarted);
    EXPECT_EQ(m_Log.Count("WARNING", "Skipped by user setting!"), c.skipped) << m_Log.Dump();
}

INSTANTIATE_TEST_SUITE_P(Settings, CancelUpdate,
                         ::testing::Values(CancelUpdateCase{1, true, 0}, CancelUpdateCase{2, false, 2}),
                         [](const ::testing::TestParamInfo<CancelUpdateCase>& info) {
                             return "Setting" + std::to_string(info.param.setting);
                         });

// The fallback starts each service it gives its start type back and logs how the start went: a
// service whose program is gone is reported with the reason, the others as started.
TEST_F(ServiceShutdown, TheFallbackLogsWhetherEachServiceStarted) {
    MakeService(u"JxOne", SERVICE_DEMAND_START, false);
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE gone = CreateServiceW(scm, u"JxGone", u"JxGone", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                    SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"\"C:\\Gone\\gone.exe\"",
                                    nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(gone, nullptr);
    CloseServiceHandle(gone);
    CloseServiceHandle(scm);
    Load(ScmRow("JxOne") + ScmRow("JxGone"));
    MakeUpdateRun();
    CReg::PutIntToRegistry(HKEY_LOCAL_MACHINE, u"Software\\Tolvane\\JxSetupEngine", u"CancelUpdate", 1, 0);

    EXPECT_FALSE(m_Data.ShutdownActions());
    EXPECT_TRUE(Running(u"JxOne"));
    EXPECT_FALSE(Running(u"JxGone"));
    EXPECT_EQ(m_Log.Count("HP_INFO", "Service started."), 1u) << m_Log.Dump();
    EXPECT_EQ(m_Log.Count("ERROR", "Can't start service."), 1u) << m_Log.Dump();
    EXPECT_TRUE(m_Log.Has("ERROR", "(2) The system cannot find the file specified.")) << m_Log.Dump();
}

// A first installation shuts down only the services of features it installs or removes; a
// component extracted as a package keeps its service.
TEST_F(ServiceShutdown, AnInstallationShutsDownOnlyTheServicesOfChangedFeatures) {
    MakeService(u"JxCore", SERVICE_AUTO_START);
    Load(ScmRow("JxCore"));
    MakeInstallRun(m_Data);
    m_Data.SetProperty(u"FeatureActionInstall", u"", 1);
    ASSERT_TRUE(m_Data.ShutdownActions());
    EXPECT_TRUE(Running(u"JxCore"));
    EXPECT_FALSE(CReg::ValueExists(HKEY_LOCAL_MACHINE, kRunOnce, kRepairValue, 0));

    m_Data.SetProperty(u"FeatureActionInstall", u"$Core$", 1);
    m_Data.m_Features[0].components[0].extractaswpk = u"TRUE";
    ASSERT_TRUE(m_Data.ShutdownActions());
    EXPECT_TRUE(Running(u"JxCore"));

    m_Data.m_Features[0].components[0].extractaswpk = u"";
    ASSERT_TRUE(m_Data.ShutdownActions());
    EXPECT_FALSE(Running(u"JxCore"));
    // An installation that disables a service schedules the repair as well.
    EXPECT_TRUE(CReg::ValueExists(HKEY_LOCAL_MACHINE, kRunOnce, kRepairValue, 0));
}

// The product's own shutdown: shutdown actions first, then the "CA" service with its parameter
// telling whether the service goes away in this run; a failed action stops everything after it.
TEST_F(ServiceShutdown, ShutdownActionsAndAddOnShutdowns) {
    Load(RegisterRow("JxAddOn", "shutdownoption=\"ca\" shutdownmodule=\"prod.dll\" shutdownfunction=\"Stop\" "
                                "shutdownparam=\"fast\""),
         UnregisterRow("JxAddOn"));
    JxSequenceEntry action;
    action.modulename = u"prod.dll";
    action.functionname = u"Prepare";
    action.argument = u"[PRODUCTNAME]";
    action.shutdownaction = u"true";
    m_Data.m_PropertyActions.push_back(action);

    MakeUninstallRun(m_Data);
    ASSERT_TRUE(m_Data.ShutdownActions());
    EXPECT_EQ(m_Data.m_AddOnCalls,
              (std::vector<std::string>{"prod.dll!Prepare([PRODUCTNAME])", "prod.dll!Stop(fast;true)"}));
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Executing shutdown action prod.dll, Prepare, Jx Test."));

    // An installation never removes the service.
    m_Data.m_AddOnCalls.clear();
    MakeInstallRun(m_Data);
    m_Data.SetProperty(u"FeatureActionRemove", u"", 1);
    ASSERT_TRUE(m_Data.ShutdownActions());
    EXPECT_EQ(m_Data.m_AddOnCalls.back(), "prod.dll!Stop(fast;false)");

    m_Data.m_AddOnCalls.clear();
    m_Data.m_AddOnResult = false;
    m_Data.m_PropertyActions.push_back(action);
    EXPECT_FALSE(m_Data.ShutdownActions());
    EXPECT_EQ(m_Data.m_AddOnCalls, (std::vector<std::string>{"prod.dll!Prepare([PRODUCTNAME])"}));
    EXPECT_TRUE(m_Log.Has(
        "ERROR", "Prior ShutdownAction failed. Skipping current action prod.dll, Prepare, Jx Test."));
}

// The window hears of the shutdown actions while they run: a tick (position -1) before each property
// action, a shutdown action or not, and one after each that ran.
TEST_F(ServiceShutdown, ThePropertyActionsTickTheProgress) {
    JxSequenceEntry action;
    action.modulename = u"prod.dll";
    action.functionname = u"Prepare";
    action.shutdownaction = u"true";
    JxSequenceEntry startup = action;
    startup.shutdownaction = u"false";
    m_Data.m_PropertyActions = {action, startup};
    std::vector<std::pair<int, int>> ticks;
    m_Data.m_ProgressCallback = {[](LPVOID context, int position, int maximum, const WCHAR*) {
                                     static_cast<std::vector<std::pair<int, int>>*>(context)->emplace_back(
                                         position, maximum);
                                 },
                                 &ticks};
    MakeUninstallRun(m_Data);

    ASSERT_TRUE(m_Data.ShutdownActions());
    EXPECT_EQ(m_Data.m_AddOnCalls, (std::vector<std::string>{"prod.dll!Prepare()"}));
    EXPECT_EQ(ticks, (std::vector<std::pair<int, int>>(3, {-1, 0})));
}

// On 64-bit Windows the dumps are written by the packaged helper, before the shutdown when asked
// ("Pre_") and again after a failed one; an uninstallation still ignores the failure.
TEST_F(ServiceShutdown, AServiceThatDoesNotStopIsDumpedByThePackagedHelper) {
    MakeService(u"JxStubborn", SERVICE_AUTO_START, true, true);
    Load(ScmRow("JxStubborn"));
    MakeUninstallRun(m_Data);
    const std::string helper = "#!/bin/sh\necho \"$JX_COMMAND_LINE\" >> \"$JX_MACHINE_ROOT/dumps.runs\"\n";
    ASSERT_TRUE(jxfilecopytest::WriteNamedPackage(u"C:\\media\\setup.wpk", "$SETUP",
                                                  {{u"$SETUP\\JxSetupHlp64.exe", helper}}));
    ASSERT_TRUE(m_Data.MountExternalPackage(u"C:\\media\\setup.wpk", kScanModeReplace));
    m_Data.SetProperty(u"CommonAppDataFolder", u"C:\\ProgramData", 1);
    m_Data.SetProperty(u"VersionNT64", u"1000", 1);
    m_Data.SetProperty(u"_PreCreateMiniDumps", u"2", 1);
    m_Data.SetProperty(u"_CreateMiniDumps", u"1", 1);

    EXPECT_TRUE(m_Data.ShutdownActions());
    const std::string runs = jxtest::ReadHostFile(m_Root.Path() + "/dumps.runs");
    const std::string options = "/destination=\"C:\\ProgramData\\Tolvane\\Setups\\Logs\" /fileprefix=\"";
    EXPECT_NE(runs.find(options + "Pre_\" /dumplevel=\"2\" /processname=\"svcreg.exe\""), std::string::npos)
        << runs;
    EXPECT_NE(runs.find(options + "\" /dumplevel=\"1\" /processname=\"svcreg.exe\""), std::string::npos)
        << runs;
    EXPECT_LT(runs.find("Pre_"), runs.find("/dumplevel=\"1\""));
    PackageMgr::Instance()->Cleanup();
}

// On 32-bit Windows the engine writes the dumps itself: a minidump of each running service
// process lands in the logs folder under the prefix.
TEST_F(ServiceShutdown, On32BitWindowsTheEngineWritesTheDumpsItself) {
    MakeService(u"JxStubborn", SERVICE_AUTO_START, true, true);
    Load(ScmRow("JxStubborn"));
    MakeUninstallRun(m_Data);
    m_Data.SetProperty(u"CommonAppDataFolder", u"C:\\ProgramData", 1);
    m_Data.SetProperty(u"VersionNT64", u"", 1);
    EXPECT_TRUE(m_Data.ShutdownCreateDumps(u"Pre_", u"1"));
    const std::string logs = jxplat::WindowsToHostPath(u"C:\\ProgramData\\Tolvane\\Setups\\Logs");
    std::vector<std::string> dumps;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(logs, error))
        if (entry.path().filename().string().rfind("Pre_", 0) == 0)
            dumps.push_back(entry.path().string());
    ASSERT_EQ(dumps.size(), 1u) << logs;
    EXPECT_EQ(jxtest::ReadHostFile(dumps[0]).substr(0, 4), "MDMP");
}

// In a maintenance run a "CA" shutdown is final only when the run removes the service: its
// unregister row's feature is removed; a service without an unregister row, or whose row belongs
// to a component extracted as a package, stays.
TEST_F(ServiceShutdown, AMaintenanceShutdownIsFinalOnlyForAServiceTheRunRemoves) {
    Load(
        RegisterRow("JxAddOn", "shutdownoption=\"CA\" shutdownmodule=\"prod.dll\" shutdownfunction=\"Stop\""),
        UnregisterRow("JxAddOn"));
    MakeUpdateRun();
    m_Data.m_UpdateMode = 0;
    m_Data.SetProperty(u"FeatureActionRemove", u"$Core$", 1);
    EXPECT_TRUE(m_Data.IsFinalShutdown(u"JxAddOn"));
    EXPECT_TRUE(m_Data.ShutdownService(u"JxAddOn"));
    EXPECT_EQ(m_Data.m_AddOnCalls.back(), "prod.dll!Stop(true)");

    m_Data.SetProperty(u"FeatureActionRemove", u"", 1);
    EXPECT_FALSE(m_Data.IsFinalShutdown(u"JxAddOn"));
    EXPECT_FALSE(m_Data.IsFinalShutdown(u"NoSuchService"));

    m_Data.SetProperty(u"FeatureActionRemove", u"$Core$", 1);
    m_Data.m_Features[0].components[0].extractaswpk = u"TRUE";
    EXPECT_FALSE(m_Data.IsFinalShutdown(u"JxAddOn"));
}

// An uninstallation takes every service away, so its shutdown is final even without an unregister
// row; an installation's never is, even when the unregister row's feature is removed.
TEST_F(ServiceShutdown, AnUninstallationShutsDownForGoodAndAnInstallationNever) {
    Load(
        RegisterRow("JxAddOn", "shutdownoption=\"CA\" shutdownmodule=\"prod.dll\" shutdownfunction=\"Stop\""),
        UnregisterRow("JxAddOn"));
    m_Data.SetProperty(u"FeatureActionRemove", u"$Core$", 1);
    m_Data.SetProperty(u"InstallMode", u"Uninstall", 1);
    EXPECT_TRUE(m_Data.IsFinalShutdown(u"JxAddOn"));
    EXPECT_TRUE(m_Data.IsFinalShutdown(u"JxWithoutUnregisterRow"));
    m_Data.SetProperty(u"InstallMode", u"Install", 1);
    EXPECT_FALSE(m_Data.IsFinalShutdown(u"JxAddOn"));
}

namespace {

const WCHAR* const kBetaRecord = u"JxSetup\\{11111111-2222-3333-4444-555555555555}\\ServiceStates\\JxBeta";

// The service of an update that replaces it: the user lets it start with the machine (2) where
// its registration gives 3 and the definition asks for "manuell".
std::string ReplacedRows() {
    return "<SetupRegisterService name=\"JxBeta\" featurename=\"Core\" componentid=\"{C1}\" "
           "file=\"svcreg.exe\" argument=\"/regserver JxBeta 3\" starttype=\"manuell\" "
           "shutdownoption=\"SCM\" deleteserviceonupdate=\"true\"/>\n";
}

} // namespace

// The update shuts the running service down and unregisters it: before it goes, its record is in
// the registry, and the rollback of a failed run gives it back registered, with the user's start
// type, and running, though its row does not ask for a start.
TEST_F(ServiceShutdown, AServiceTheUpdateTookAwayIsRecordedAndTheRollbackGivesItBack) {
    MakeService(u"JxBeta", SERVICE_AUTO_START);
    Load(ReplacedRows(), UnregisterRow("JxBeta", "deleteserviceonupdate=\"true\""));
    MakeReplacingUpdateRun(u"JxBeta");
    ASSERT_TRUE(m_Data.ShutdownActions()) << m_Log.Dump();
    ASSERT_FALSE(Running(u"JxBeta"));
    m_Data.SelfUnRegServicesOnUpdate(JxSequenceAction(u"SelfUnRegServiceOnUpdate", u"", 0x1bb));
    ASSERT_FALSE(ServiceController::IsRegistered(u"JxBeta", nullptr)) << m_Log.Dump();
    EXPECT_EQ(CReg::GetStringFromRegistry(HKEY_CLASSES_ROOT, kBetaRecord, u"ImageFile", u"", 0),
              kInstallDir + u"svcreg.exe");
    EXPECT_EQ(CReg::GetStringFromRegistry(HKEY_CLASSES_ROOT, kBetaRecord, u"Argument", u"", 0),
              u"/regserver JxBeta 3");
    EXPECT_EQ(CReg::GetIntFromRegistry(HKEY_CLASSES_ROOT, kBetaRecord, u"StartType", 0, 0), 2u);
    EXPECT_EQ(CReg::GetIntFromRegistry(HKEY_CLASSES_ROOT, kBetaRecord, u"Running", 0, 0), 1u)
        << "it ran before the shutdown stopped it";

    m_Data.ReRegisterServicesOnRollback();
    EXPECT_TRUE(ServiceController::IsRegistered(u"JxBeta", nullptr)) << m_Log.Dump();
    EXPECT_EQ(StartType(u"JxBeta"), SERVICE_AUTO_START);
    EXPECT_TRUE(Running(u"JxBeta"));
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Service JxBeta started again."));
    m_Data.CheckServicesGivenBack();
    EXPECT_FALSE(m_Data.m_SequenceData.m_bFailure) << m_Log.Dump();
    EXPECT_FALSE(CReg::IsValidPath(HKEY_CLASSES_ROOT, kBetaRecord, 0)) << "done with";
}

// The record of a service the update takes away holds every value or is logged as not stored: a
// value that the registry does not take (a full disk keeps the hive from growing) is not made good
// by the values stored after it. Each value claims its name and data: "StartType" 22 bytes,
// "Running" 18, the program "ImageFile" 80, the argument "Argument" 178.
class ServiceRecordRoom : public ServiceShutdown {
protected:
    // Takes JxBeta away with `room` bytes left for the registry once its shutdown was recorded.
    void TakeAwayWithRegistryRoom(unsigned long long room) {
        MakeService(u"JxBeta", SERVICE_AUTO_START);
        std::string rows = ReplacedRows();
        const std::string argument = "/regserver JxBeta 3";
        rows.replace(rows.find(argument), argument.size(), argument + " " + std::string(60, 'x'));
        Load(rows, UnregisterRow("JxBeta", "deleteserviceonupdate=\"true\""));
        MakeReplacingUpdateRun(u"JxBeta");
        ASSERT_TRUE(m_Data.ShutdownActions()) << m_Log.Dump();
        const jxplat::MachineDescription healthy = jxplat::Machine();
        std::filesystem::remove(jxplat::MachinePath("faults/disk.used"));
        jxplat::MachineDescription full = healthy;
        full.faultDiskFull = true;
        full.faultDiskFullAfterBytes = room;
        full.faultDiskFullFolder = "C:\\Windows\\System32\\config";
        m_Root.Describe(full);
        m_Log.Clear();
        m_Data.SelfUnRegServicesOnUpdate(JxSequenceAction(u"SelfUnRegServiceOnUpdate", u"", 0x1bb));
        m_Root.Describe(healthy);
        EXPECT_TRUE(m_Log.Has("ERROR", "The state of service JxBeta could not be stored.")) << m_Log.Dump();
    }
};

TEST_F(ServiceRecordRoom, AnArgumentNotStoredIsNotMadeGoodByTheProgram) {
    TakeAwayWithRegistryRoom(22 + 18 + 80);
    EXPECT_EQ(CReg::GetStringFromRegistry(HKEY_CLASSES_ROOT, kBetaRecord, u"ImageFile", u"", 0),
              kInstallDir + u"svcreg.exe");
    EXPECT_FALSE(CReg::ValueExists(HKEY_CLASSES_ROOT, kBetaRecord, u"Argument", 0));
}

TEST_F(ServiceRecordRoom, AProgramNotStoredIsNotMadeGoodByTheArgument) {
    TakeAwayWithRegistryRoom(22 + 18 + 178);
    EXPECT_TRUE(CReg::ValueExists(HKEY_CLASSES_ROOT, kBetaRecord, u"Argument", 0));
    EXPECT_FALSE(CReg::ValueExists(HKEY_CLASSES_ROOT, kBetaRecord, u"ImageFile", 0));
}

// The run ends by force between the unregistration and the registration: the next run finds the
// user's start type in the record, and the repair after the restart gives the service back.
TEST_F(ServiceShutdown, AfterARunEndedByForceTheRepairGivesTheServiceBack) {
    MakeService(u"JxBeta", SERVICE_AUTO_START);
    Load(ReplacedRows(), UnregisterRow("JxBeta", "deleteserviceonupdate=\"true\""));
    MakeReplacingUpdateRun(u"JxBeta");
    ASSERT_TRUE(m_Data.ShutdownActions());
    m_Data.SelfUnRegServicesOnUpdate(JxSequenceAction(u"SelfUnRegServiceOnUpdate", u"", 0x1bb));
    ASSERT_FALSE(ServiceController::IsRegistered(u"JxBeta", nullptr));

    // The repair run of the RunOnce entry: a new process with the same definition.
    CShutdownData repair;
    repair.SetAppDir(kAppDir);
    ASSERT_TRUE(repair.LoadConfiguration());
    EXPECT_EQ(repair.m_InstallServices[0].m_StoredStartType, 2) << "the start type before the run";
    EXPECT_TRUE(repair.FixServices()) << m_Log.Dump();
    EXPECT_TRUE(ServiceController::IsRegistered(u"JxBeta", nullptr));
    EXPECT_EQ(StartType(u"JxBeta"), SERVICE_AUTO_START) << "the user's, not the configured one";
    EXPECT_TRUE(Running(u"JxBeta"));
    EXPECT_FALSE(CReg::IsValidPath(HKEY_CLASSES_ROOT, kBetaRecord, 0));
}

// A service that cannot be given back fails the run in the name of its own row's feature, and its
// record stays for the next one; an uninstallation forgets the records. A service that the shutdown
// only stopped is started again at the end, though its row does not ask for a start.
TEST_F(ServiceShutdown, TheEndOfARunChecksEveryServiceItStoppedOrTookAway) {
    MakeService(u"JxGamma", SERVICE_DEMAND_START);
    // JxGone's row belongs to a feature of its own: the failure names that feature.
    std::string goneRow = RegisterRow("JxGone", "", "failing.exe");
    goneRow.replace(goneRow.find("\"Core\""), 6, "\"Extras\"");
    Load(ScmRow("JxGamma") + goneRow);
    MakeUpdateRun();
    RepairImagePath(u"JxGamma");
    const std::u16string gone = u"JxSetup\\{11111111-2222-3333-4444-555555555555}\\ServiceStates\\JxGone";
    CReg::PutStringToRegistry(HKEY_CLASSES_ROOT, gone.c_str(), u"ImageFile", kInstallDir + u"failing.exe",
                              CRegStringType::Sz, 0);
    CReg::PutStringToRegistry(HKEY_CLASSES_ROOT, gone.c_str(), u"Argument", u"/regserver JxGone",
                              CRegStringType::Sz, 0);
    CReg::PutIntToRegistry(HKEY_CLASSES_ROOT, gone.c_str(), u"StartType", 2, 0);
    ASSERT_TRUE(m_Data.ShutdownActions());
    ASSERT_FALSE(Running(u"JxGamma"));

    m_Data.CheckAndActivateServices();
    EXPECT_TRUE(Running(u"JxGamma")) << m_Log.Dump();
    EXPECT_EQ(StartType(u"JxGamma"), SERVICE_DEMAND_START);
    EXPECT_TRUE(m_Data.m_SequenceData.m_bFailure) << "JxGone is not back";
    EXPECT_EQ(m_Data.m_SequenceData.m_Error.m_Message, u"The service could not be installed.");
    EXPECT_EQ(m_Data.GetPropertyValue(u"_FailedServiceName"), u"JxGone");
    EXPECT_EQ(m_Data.m_SequenceData.m_Error.m_FeatureName, u"Extras");
    EXPECT_TRUE(CReg::IsValidPath(HKEY_CLASSES_ROOT, gone.c_str(), 0)) << "kept for the next run";

    CShutdownData uninstall;
    uninstall.SetAppDir(kAppDir);
    ASSERT_TRUE(uninstall.LoadConfiguration());
    MakeUninstallRun(uninstall);
    uninstall.CheckServicesGivenBack();
    EXPECT_FALSE(uninstall.m_SequenceData.m_bFailure);
    EXPECT_FALSE(CReg::IsValidPath(HKEY_CLASSES_ROOT, gone.c_str(), 0));
}

// Every service is shut down by an update, an upgrade and an uninstallation; any other run shuts
// down only the services of features it changes, and never one of a component unpacked as a
// package of its own.
TEST_F(ServiceShutdown, WhichServicesARunShutsDown) {
    Load(ScmRow("JxGamma"));
    struct Case {
        const WCHAR* mode;
        int updateMode;
        bool all;
    };
    for (const Case& c :
         {Case{u"Maintenance", 1, true}, Case{u"Maintenance", 2, true}, Case{u"Maintenance", 0, false},
          Case{u"Install", 1, false}, Case{u"Uninstall", 0, true}}) {
        SCOPED_TRACE(jxtext::N(c.mode) + " " + std::to_string(c.updateMode));
        m_Data.SetProperty(u"InstallMode", c.mode, 1);
        m_Data.m_UpdateMode = c.updateMode;
        EXPECT_EQ(m_Data.CanAllServicesShutdown(), c.all);
    }

    m_Data.SetProperty(u"FeatureActionInstall", u"", 1);
    EXPECT_FALSE(m_Data.CanServiceShutdown(u"JxGamma")) << "its feature is not changed";
    m_Data.SetProperty(u"FeatureActionInstall", u"$Core$", 1);
    EXPECT_TRUE(m_Data.CanServiceShutdown(u"jxgamma"));
    EXPECT_FALSE(m_Data.CanServiceShutdown(u"JxOther"));
    m_Data.m_Features[0].components[0].extractaswpk = u"TRUE";
    EXPECT_FALSE(m_Data.CanServiceShutdown(u"JxGamma"));
}

// The end of the run gives each recorded service back: the registration again (only with its program
// and its registration row), the start type the service had (unless its row asks for the configured
// one), and a start when it ran. A service that cannot be given back fails the run and its record
// stays; one given back is forgotten.
TEST_F(ServiceShutdown, EachRecordedServiceIsGivenBackOrFailsTheRun) {
    const std::u16string states = u"JxSetup\\{11111111-2222-3333-4444-555555555555}\\ServiceStates\\";
    struct Case {
        const char* name;
        const char* rowExtra;
        const WCHAR* service;
        std::u16string program;
        const WCHAR* argument;
        DWORD startType;
        bool given;
        const char* said;
        int startAfter;       // the start type of JxGamma afterwards
        bool running = false; // the service ran before the run
        bool refused = false; // the service manager refuses every change of JxGamma
    };
    const Case cases[] = {
        {"a program that is gone", "", u"JxDelta", kInstallDir + u"missing.exe", u"/regserver JxDelta", 2,
         false, "Service JxDelta cannot be registered again: no program", SERVICE_DEMAND_START},
        {"no registration row", "", u"JxDelta", kInstallDir + u"failing.exe", u"", 2, false,
         "Service JxDelta cannot be registered again: no program", SERVICE_DEMAND_START},
        {"no program noted", "", u"JxDelta", u"", u"", 2, false, "Service JxDelta is not registered.",
         SERVICE_DEMAND_START},
        {"its start type back", "", u"JxGamma", u"", u"", SERVICE_DISABLED, true, "", SERVICE_DISABLED},
        {"the row's own start type", "startservicewithconfigsettings=\"true\"", u"JxGamma", u"", u"",
         SERVICE_DISABLED, true, "", SERVICE_DEMAND_START},
        {"a service that ran and does not start", "", u"JxEpsilon", u"", u"", 0, false,
         "Failed to start service JxEpsilon again", SERVICE_DEMAND_START, true},
        {"a start type the manager refuses", "", u"JxGamma", u"", u"", SERVICE_DISABLED, false,
         "Failed to set start type 4 of service JxGamma", SERVICE_DEMAND_START, true, true},
        {"a service that ran is started again", "", u"JxGamma", u"", u"", SERVICE_DEMAND_START, true, "",
         SERVICE_DEMAND_START, true},
    };
    MakeService(u"JxGamma", SERVICE_DEMAND_START, false);
    RepairImagePath(u"JxGamma");
    {
        // Registered, but it depends on a service the machine does not have: every start fails.
        const std::u16string image = u"\"" + kInstallDir + u"svcreg.exe\"";
        const std::u16string dependencies(u"JxNoSuchService\0", 17);
        SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE service =
            CreateServiceW(scm, u"JxEpsilon", u"JxEpsilon", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                           SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr,
                           dependencies.c_str(), nullptr, nullptr);
        ASSERT_NE(service, nullptr);
        CloseServiceHandle(service);
        CloseServiceHandle(scm);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load(ScmRow("JxGamma", c.rowExtra));
        MakeUpdateRun();
        ASSERT_TRUE(m_Data.ConfigureServiceStartType(u"JxGamma", nullptr, SERVICE_DEMAND_START));
        const std::u16string record = states + c.service;
        CReg::PutIntToRegistry(HKEY_CLASSES_ROOT, record.c_str(), u"StartType", c.startType, 0);
        if (c.running)
            CReg::PutIntToRegistry(HKEY_CLASSES_ROOT, record.c_str(), u"Running", 1, 0);
        if (!c.program.empty()) {
            CReg::PutStringToRegistry(HKEY_CLASSES_ROOT, record.c_str(), u"Argument", c.argument,
                                      CRegStringType::Sz, 0);
            CReg::PutStringToRegistry(HKEY_CLASSES_ROOT, record.c_str(), u"ImageFile", c.program,
                                      CRegStringType::Sz, 0);
        }
        jxplat::MachineDescription machine;
        if (c.refused)
            machine.refusedServiceChanges = {"JxGamma"};
        m_Root.Describe(machine);
        m_Data.m_SequenceData.m_bFailure = false;
        m_Log.Clear();

        m_Data.CheckServicesGivenBack();
        EXPECT_EQ(m_Data.m_SequenceData.m_bFailure, !c.given) << m_Log.Dump();
        EXPECT_EQ(CReg::IsValidPath(HKEY_CLASSES_ROOT, record.c_str(), 0), !c.given);
        if (!c.given) {
            EXPECT_TRUE(m_Log.Has("ERROR", c.said)) << m_Log.Dump();
            EXPECT_TRUE(
                m_Log.Has("ERROR", "Service " + jxtext::N(c.service) + " is not as it was before the run."))
                << m_Log.Dump();
            // Only JxGamma has a row of the definition, of the feature "Core".
            EXPECT_EQ(m_Data.m_SequenceData.m_Error.m_FeatureName,
                      std::u16string(c.service) == u"JxGamma" ? u"Core" : u"");
        }
        EXPECT_EQ(Running(c.service), c.given && c.running) << m_Log.Dump();
        EXPECT_EQ(StartType(u"JxGamma"), c.startAfter);
        EXPECT_FALSE(ServiceController::IsRegistered(u"JxDelta", nullptr));
        CRegKeyEx(HKEY_CLASSES_ROOT, states.substr(0, states.size() - 1).c_str(), KEY_READ | KEY_WRITE)
            .RecurseDeleteKey(c.service);
    }
}

// The service manager refuses every change of the service: the shutdown fails, and the fallback
// leaves the start type the user had instead of writing the configured one into the registry.
TEST_F(ServiceShutdown, AFailedShutdownKeepsTheUsersStartType) {
    MakeService(u"JxGuarded", SERVICE_AUTO_START);
    Load(ScmRow("JxGuarded", "starttype=\"manuell\""));
    MakeUpdateRun();
    jxplat::MachineDescription machine;
    machine.refusedServiceChanges = {"JxGuarded"};
    m_Root.Describe(machine);

    EXPECT_FALSE(m_Data.ShutdownActions());
    EXPECT_EQ(StartType(u"JxGuarded"), SERVICE_AUTO_START) << m_Log.Dump();
    EXPECT_TRUE(Running(u"JxGuarded"));
}

// A service that never stopped cannot be started: the log names the reason, never "error 0".
TEST_F(ServiceShutdown, AServiceThatNeverStoppedIsReportedWithTheRealError) {
    MakeService(u"JxStubborn", SERVICE_AUTO_START, true, true);
    {
        ServiceController service;
        ASSERT_TRUE(service.Open(u"JxStubborn", nullptr, SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS));
        ASSERT_TRUE(service.Stop(false));
        ASSERT_FALSE(service.IsInState(SERVICE_STOPPED)) << "still stopping";
    }
    Load(RegisterRow("JxStubborn", "start=\"true\""));
    m_Data.StartTolvaneService(m_Data.m_InstallServices[0]);
    EXPECT_TRUE(m_Log.Has("WARNING", "(System) Failed to start service JxStubborn with error 1056"))
        << m_Log.Dump();
}

// The shutdown records a service before it touches it. A record that the registry takes only in
// part (a full disk keeps the hive from growing) is logged as not stored: a start type without
// the state beside it would bring the service back wrongly.
TEST_F(ServiceShutdown, ARecordTheRegistryTakesOnlyInPartIsLoggedAsNotStored) {
    const std::u16string records = u"JxSetup\\{11111111-2222-3333-4444-555555555555}\\ServiceStates";
    // Every new key name and value claims its bytes: the key "JxA" 6, "StartType" 22, "Running" 18.
    const struct {
        const WCHAR* name;
        unsigned long long afterBytes;
        bool startType;
        bool running;
    } cases[] = {
        {u"JxA", 0, false, false},
        {u"JxB", 28, true, false},
        {u"JxC", 45, true, false},
        {u"JxD", 46, true, true},
    };
    std::string rows;
    for (const auto& c : cases) {
        MakeService(c.name, SERVICE_DEMAND_START, false);
        rows += ScmRow(jxtext::N(c.name));
    }
    Load(rows);
    HKEY parent = nullptr; // the records' key is there: only the service's own key is new
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, records.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &parent, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(parent);
    const jxplat::MachineDescription healthy = jxplat::Machine();
    for (const auto& c : cases) {
        SCOPED_TRACE(jxtext::N(c.name));
        std::filesystem::remove(jxplat::MachinePath("faults/disk.used"));
        jxplat::MachineDescription full = healthy;
        full.faultDiskFull = true;
        full.faultDiskFullAfterBytes = c.afterBytes;
        full.faultDiskFullFolder = "C:\\Windows\\System32\\config";
        m_Root.Describe(full);
        m_Log.Clear();
        m_Data.ShutdownService(c.name);
        m_Root.Describe(healthy);
        const std::u16string key = records + u"\\" + c.name;
        EXPECT_EQ(CReg::ValueExists(HKEY_CLASSES_ROOT, key.c_str(), u"StartType", 0), c.startType);
        EXPECT_EQ(CReg::ValueExists(HKEY_CLASSES_ROOT, key.c_str(), u"Running", 0), c.running);
        EXPECT_EQ(m_Log.Has("ERROR", "The state of service " + jxtext::N(c.name) + " could not be stored."),
                  !c.running)
            << m_Log.Dump();
    }
}
