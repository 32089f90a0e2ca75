// The setup service: installed from the $SETUP package when the packaged program differs from the
// installed one, kept when it does not, removed on uninstallation; never started by the setup.
#include <filesystem>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "file_copy_fixture.h"
#include "jxactions/JxSetupSVC.h"
#include "jxbase/ServiceController.h"
#include "jxbase/reg.h"
#include "jxbase/regkey.h"
#include "jxplat/shutdown.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"
#include "jxtest/waiting_process.h"

namespace jxfilecopytest {
namespace {

const std::u16string kMedia = u"C:\\media\\";
const std::u16string kFolder = u"C:\\Program Files\\Tolvane\\SetupSVC";
const std::u16string kProgram = kFolder + u"\\SetupSVC.exe";
const WCHAR* const kName = u"JxSetupSvc";

// The setup service program: run with "/service" it registers itself as the service kName (its
// image this program), as the real one does; each run is noted in "setupsvc.runs".
std::string ServiceProgram(const std::string& build) {
    return "#!/bin/sh\n# build " + build + "\n" +
           "echo \"$JX_COMMAND_LINE\" >> \"$JX_MACHINE_ROOT/setupsvc.runs\"\n" + "'" + jxtest::BuildDir() +
           "/tools/jxmachine' --root \"$JX_MACHINE_ROOT\" set "
           "'HKLM\\SYSTEM\\CurrentControlSet\\Services\\JxSetupSvc' ImagePath "
           "'sz:C:\\Program Files\\Tolvane\\SetupSVC\\SetupSVC.exe' >/dev/null\n";
}

class SetupService : public ::testing::Test {
protected:
    void SetUp() override {
        PackageMgr::Instance()->Cleanup();
        m_Data.SetProperty(u"InstallMode", u"Install", 1);
        m_Data.SetProperty(u"SVCFOLDER", kFolder, 1);
        m_Data.m_SetupSvc = JxSetupSVCData{u"[SVCFOLDER]", u"SetupSVC.exe", u"JxSetupSvc"};
    }
    void TearDown() override { PackageMgr::Instance()->Cleanup(); }

    void MountSetupPackage(const std::string& program, const std::u16string& name = u"setup.wpk") {
        ASSERT_TRUE(WriteNamedPackage(kMedia + name, "$SETUP", {{u"$SETUP\\SetupSVC.exe", program}}));
        ASSERT_TRUE(m_Data.MountExternalPackage(kMedia + name, kScanModeReplace));
    }
    bool Install() {
        JxSetupSVC service(m_Data.m_SetupSvc, &m_Data);
        service.initSetupSVCPaths();
        return service.installSetupSVC();
    }
    bool Uninstall() {
        JxSetupSVC service(m_Data.m_SetupSvc, &m_Data);
        service.initSetupSVCPaths();
        return service.uninstallSetupSVC();
    }
    int Runs() {
        std::ifstream in(m_Root.Path() + "/setupsvc.runs");
        int count = 0;
        for (std::string line; std::getline(in, line);)
            ++count;
        return count;
    }

    jxtest::TempMachineRoot m_Root;
    jxtest::CLogCapture m_Log;
    JxData m_Data;
};

} // namespace

TEST_F(SetupService, InstalledWhenNewerKeptWhenNotRemovedOnUninstall) {
    MountSetupPackage(ServiceProgram("1"));
    EXPECT_TRUE(Install()) << m_Log.Dump();
    EXPECT_EQ(ReadFileBytes(kProgram), ServiceProgram("1"));
    EXPECT_TRUE(ServiceController::IsRegistered(kName, nullptr));
    EXPECT_EQ(Runs(), 1);
    EXPECT_NE(jxtest::ReadHostFile(m_Root.Path() + "/setupsvc.runs").find("/service"), std::string::npos);
    EXPECT_FALSE(m_Data.IsServiceInState(SERVICE_RUNNING, kName, nullptr)) << "the setup never starts it";

    // The same program again: nothing is copied or run.
    EXPECT_FALSE(Install());
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Installed SetupSVC is up to date."));
    EXPECT_EQ(Runs(), 1);

    // Another build in the packages (of another size: the rule compares size, date and digest)
    // replaces it.
    PackageMgr::Instance()->Cleanup();
    MountSetupPackage(ServiceProgram("2 with a fix"), u"setup2.wpk");
    EXPECT_TRUE(Install());
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Installed SetupSVC is out of date."));
    EXPECT_EQ(ReadFileBytes(kProgram), ServiceProgram("2 with a fix"));
    EXPECT_EQ(Runs(), 2);

    EXPECT_TRUE(Uninstall());
    EXPECT_FALSE(ServiceController::IsRegistered(kName, nullptr));
    EXPECT_FALSE(
        CReg::IsValidPath(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\JxSetupSvc", 0));
    EXPECT_FALSE(std::filesystem::exists(jxplat::WindowsToHostPath(kProgram)));
    EXPECT_FALSE(Uninstall()) << "nothing left to remove";
    EXPECT_TRUE(m_Log.Has("LP_INFO", "SetupSVC is not installed."));
}

// A program that does not register the service leaves an installation that says so.
TEST_F(SetupService, AnInstallationWithoutTheServiceReportsFalse) {
    MountSetupPackage("#!/bin/sh\nexit 0\n");
    EXPECT_FALSE(Install());
    EXPECT_TRUE(std::filesystem::exists(jxplat::WindowsToHostPath(kProgram)));
    EXPECT_TRUE(m_Log.Has("END", "false"));
}

TEST_F(SetupService, NothingHappensWithoutDescriptionPackageOrInDllMode) {
    EXPECT_FALSE(Install());
    EXPECT_TRUE(m_Log.Has("LP_INFO", "File not found in VFS: \\$SETUP\\SetupSVC.exe")) << m_Log.Dump();
    MountSetupPackage(ServiceProgram("1"));
    m_Data.SetProperty(u"_IsDLLMode", u"TRUE", 1);
    EXPECT_FALSE(Install());
    EXPECT_TRUE(m_Log.Has("LP_INFO", "DLL Mode detected."));
    m_Data.SetProperty(u"_IsDLLMode", u"", 1);
    m_Data.m_SetupSvc.setupsvcname.clear();
    EXPECT_FALSE(Install());
    EXPECT_FALSE(Uninstall());
    EXPECT_EQ(m_Log.Count("LP_INFO", "No valid SetupSVC info found."), 2u);
    // A folder that is no place of the machine is refused before anything is copied or deleted.
    m_Data.m_SetupSvc = JxSetupSVCData{u"C:\\Program Files\\..\\Windows", u"SetupSVC.exe", u"JxSetupSvc"};
    EXPECT_FALSE(Install());
    EXPECT_EQ(Runs(), 0);
}

// In DLL mode the removal leaves the service registered and deletes only the file; a locked file
// goes at the next reboot, and its folder is handed to the empty-folder clean-up either way.
TEST_F(SetupService, DllModeRemovalDeletesOnlyTheFile) {
    MountSetupPackage(ServiceProgram("1"));
    ASSERT_TRUE(Install());
    m_Data.SetProperty(u"_IsDLLMode", u"true", 1);
    EXPECT_TRUE(Uninstall());
    EXPECT_TRUE(CReg::IsValidPath(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\JxSetupSvc", 0));
    EXPECT_FALSE(std::filesystem::exists(jxplat::WindowsToHostPath(kProgram)));
}

// A program that is locked when the service is removed goes at the next restart; the service
// entry goes at once.
TEST_F(SetupService, ALockedProgramIsRemovedAtTheRestart) {
    MountSetupPackage(ServiceProgram("1"));
    ASSERT_TRUE(Install());
    HANDLE lock = CreateFileW(kProgram.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(Uninstall());
    EXPECT_TRUE(std::filesystem::exists(jxplat::WindowsToHostPath(kProgram)));
    EXPECT_FALSE(
        CReg::IsValidPath(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\JxSetupSvc", 0));
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Schedule after reboot..."));
    bool pending = false;
    for (const auto& operation : jxplat::ReadPendingFileOperations())
        pending = pending || (operation.source == kProgram && operation.target.empty());
    EXPECT_TRUE(pending);
    CloseHandle(lock);
    jxplat::RebootMachine();
    EXPECT_FALSE(std::filesystem::exists(jxplat::WindowsToHostPath(kProgram)));
}

// The new program is written beside the working one and moved over it. A move that the running
// program's lock refuses keeps the working program and the service and leaves no temporary; a
// temporary that a run ended by force left is written over by the next replacement.
TEST_F(SetupService, AReplacementTheLockRefusesKeepsTheWorkingProgram) {
    MountSetupPackage(ServiceProgram("1"));
    ASSERT_TRUE(Install());
    const std::string temporary = jxplat::WindowsToHostPath(kProgram + u".jxtmp");
    PackageMgr::Instance()->Cleanup();
    MountSetupPackage(ServiceProgram("2 with a fix"), u"setup2.wpk");
    HANDLE lock = CreateFileW(kProgram.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    {
        JxSetupSVC service(m_Data.m_SetupSvc, &m_Data);
        service.initSetupSVCPaths();
        EXPECT_FALSE(service.installSetupSVC());
        EXPECT_TRUE(service.ReplacementFailed());
    }
    CloseHandle(lock);
    EXPECT_EQ(ReadFileBytes(kProgram), ServiceProgram("1"));
    EXPECT_TRUE(ServiceController::IsRegistered(kName, nullptr));
    EXPECT_FALSE(std::filesystem::exists(temporary));
    EXPECT_TRUE(m_Log.Has("ERROR", "Failed to move")) << m_Log.Dump();
    EXPECT_EQ(Runs(), 1);

    WriteFileBytes(kProgram + u".jxtmp", "#!/bin/sh\n# build 2, cut sh");
    EXPECT_TRUE(Install()) << m_Log.Dump();
    EXPECT_EQ(ReadFileBytes(kProgram), ServiceProgram("2 with a fix"));
    EXPECT_FALSE(std::filesystem::exists(temporary));
    EXPECT_EQ(Runs(), 2);
}

// The running program is moved aside and the new one put in its place; when that second move fails,
// the working program goes back to its place, the service stays, and nothing is left beside it.
TEST_F(SetupService, AReplacementWhoseNewProgramCannotMoveInPutsTheWorkingProgramBack) {
    MountSetupPackage(ServiceProgram("1"));
    ASSERT_TRUE(Install());
    PackageMgr::Instance()->Cleanup();
    MountSetupPackage(ServiceProgram("2 with a fix"), u"setup2.wpk");
    jxplat::MachineDescription machine;
    machine.faultMoveFails = {jxtext::Utf16ToUtf8(kProgram + u".jxtmp")};
    m_Root.Describe(machine);
    {
        JxSetupSVC service(m_Data.m_SetupSvc, &m_Data);
        service.initSetupSVCPaths();
        EXPECT_FALSE(service.installSetupSVC());
        EXPECT_TRUE(service.ReplacementFailed());
    }
    EXPECT_EQ(ReadFileBytes(kProgram), ServiceProgram("1")) << m_Log.Dump();
    EXPECT_TRUE(ServiceController::IsRegistered(kName, nullptr));
    for (const std::u16string& beside : {kProgram + u".jxtmp", kProgram + u".1.jxold"})
        EXPECT_FALSE(std::filesystem::exists(jxplat::WindowsToHostPath(beside))) << jxtext::N(beside);
    EXPECT_TRUE(m_Log.Has("ERROR", "Failed to move")) << m_Log.Dump();
    EXPECT_FALSE(m_Log.Has("LP_INFO", "moved aside")) << m_Log.Dump();
    EXPECT_EQ(Runs(), 1);
}

// The program of the running service cannot be written over, but it can be renamed: it is moved
// aside, the new one takes its place, and the old one, still held, is deleted at the restart.
TEST_F(SetupService, TheRunningProgramIsMovedAsideAndTheNewOneTakesItsPlace) {
    MountSetupPackage(ServiceProgram("1"));
    ASSERT_TRUE(Install());
    PackageMgr::Instance()->Cleanup();
    MountSetupPackage(ServiceProgram("2 with a fix"), u"setup2.wpk");
    jxtest::CGatedProgram running(kProgram);
    ASSERT_NE(running.Start().hProcess, nullptr);
    ASSERT_TRUE(running.AwaitArrival()); // running, not only started: its file is now in use
    {
        JxSetupSVC service(m_Data.m_SetupSvc, &m_Data);
        service.initSetupSVCPaths();
        EXPECT_TRUE(service.installSetupSVC()) << m_Log.Dump();
        EXPECT_FALSE(service.ReplacementFailed());
    }
    EXPECT_EQ(ReadFileBytes(kProgram), ServiceProgram("2 with a fix"));
    EXPECT_TRUE(m_Log.Has("LP_INFO", "moved aside")) << m_Log.Dump();
    EXPECT_FALSE(m_Log.Has("ERROR", "Failed to move")) << m_Log.Dump();
    const std::u16string aside = kProgram + u".1.jxold";
    bool pending = false;
    for (const auto& operation : jxplat::ReadPendingFileOperations())
        pending = pending || (operation.source == aside && operation.target.empty());
    EXPECT_TRUE(pending) << m_Log.Dump();
    running.Release();
}

// Programs moved aside by earlier updates and still held keep their names (1 to 99). When all 99 are
// held, the running program is not moved aside under a further name: the replacement fails and the
// working program stays.
TEST_F(SetupService, TheRunningProgramStaysWhenEveryAsideNameIsHeld) {
    MountSetupPackage(ServiceProgram("1"));
    ASSERT_TRUE(Install());
    PackageMgr::Instance()->Cleanup();
    MountSetupPackage(ServiceProgram("2 with a fix"), u"setup2.wpk");
    std::vector<HANDLE> held;
    for (int number = 1; number <= 99; ++number) {
        const std::u16string aside = kProgram + u"." + jxtext::ToText(number) + u".jxold";
        WriteFileBytes(aside, "left by an earlier update");
        held.push_back(
            CreateFileW(aside.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_NE(held.back(), INVALID_HANDLE_VALUE);
    }
    jxtest::CGatedProgram running(kProgram);
    ASSERT_NE(running.Start().hProcess, nullptr);
    ASSERT_TRUE(running.AwaitArrival());
    const std::string working = ReadFileBytes(kProgram); // the running program
    {
        JxSetupSVC service(m_Data.m_SetupSvc, &m_Data);
        service.initSetupSVCPaths();
        EXPECT_FALSE(service.installSetupSVC());
        EXPECT_TRUE(service.ReplacementFailed());
    }
    running.Release();
    for (HANDLE handle : held)
        CloseHandle(handle);
    EXPECT_EQ(ReadFileBytes(kProgram), working);
    EXPECT_FALSE(std::filesystem::exists(jxplat::WindowsToHostPath(kProgram + u".100.jxold")));
    EXPECT_FALSE(m_Log.Has("LP_INFO", "moved aside")) << m_Log.Dump();
}

// A first installation that does not complete takes back the service it registered and its program,
// with the folders the copy made for it; a program or a file that was there before stays, and so
// does a folder that was there (it is not the product's: nothing is deleted there).
struct UndoCase {
    const char* name;
    std::map<std::u16string, std::string> before; // files there before the run
    bool programGoes;
    std::vector<std::u16string> foldersGone, foldersKept;
};

void PrintTo(const UndoCase& c, std::ostream* out) {
    *out << c.name;
}

const std::u16string kTolvane = u"C:\\Program Files\\Tolvane";

const UndoCase kUndoCases[] = {
    {"NothingThere",
     {{u"C:\\Program Files\\desktop.ini", "[.ShellClassInfo]"}},
     true,
     {kTolvane},
     {u"C:\\Program Files"}},
    {"TheFolderAboveThere", {{kTolvane + u"\\keep.txt", "a user's file"}}, true, {kFolder}, {kTolvane}},
    {"AProgramThere", {{kProgram, "an older program"}}, false, {}, {kFolder}},
    {"AnotherFileInTheFolder", {{kFolder + u"\\keep.txt", "a user's file"}}, false, {}, {kFolder}},
};

class SetupServiceUndo : public SetupService, public ::testing::WithParamInterface<UndoCase> {};

TEST_P(SetupServiceUndo, AFirstInstallationThatFailsTakesBackTheProgramAndTheFoldersItMade) {
    const UndoCase& c = GetParam();
    MountSetupPackage(ServiceProgram("1"));
    for (const auto& [path, bytes] : c.before)
        WriteFileBytes(path, bytes);
    m_Data.m_FirstInstallUndo.m_bActive = true;
    ASSERT_TRUE(Install()) << m_Log.Dump();
    m_Data.UndoFirstInstall();
    EXPECT_FALSE(ServiceController::IsRegistered(kName, nullptr));
    EXPECT_EQ(std::filesystem::exists(jxplat::WindowsToHostPath(kProgram)), !c.programGoes) << m_Log.Dump();
    for (const auto& [path, bytes] : c.before)
        if (path != kProgram)
            EXPECT_EQ(ReadFileBytes(path), bytes);
    for (const std::u16string& folder : c.foldersGone)
        EXPECT_FALSE(std::filesystem::exists(jxplat::WindowsToHostPath(folder))) << jxtext::N(folder);
    for (const std::u16string& folder : c.foldersKept)
        EXPECT_TRUE(std::filesystem::exists(jxplat::WindowsToHostPath(folder))) << jxtext::N(folder);
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupServiceUndo, ::testing::ValuesIn(kUndoCases),
                         [](const ::testing::TestParamInfo<UndoCase>& info) { return info.param.name; });

// An installation that is no first one (an update, a repair) keeps the program it copied.
TEST_F(SetupService, ARunThatIsNoFirstInstallationKeepsTheProgram) {
    MountSetupPackage(ServiceProgram("1"));
    ASSERT_TRUE(Install());
    m_Data.UndoFirstInstall();
    EXPECT_TRUE(std::filesystem::exists(jxplat::WindowsToHostPath(kProgram)));
}

// An installation left incomplete, a service entry whose program is gone or a program without its
// entry, is still removed whole.
TEST_F(SetupService, AnIncompleteInstallationIsRemovedWhole) {
    struct Case {
        const char* name;
        bool dropProgram;
        const char* said;
    };
    for (const Case& c : {Case{"program gone", true, "program missing"},
                          Case{"entry gone", false, "service entry missing"}}) {
        SCOPED_TRACE(c.name);
        PackageMgr::Instance()->Cleanup();
        MountSetupPackage(ServiceProgram("1"));
        ASSERT_TRUE(Install());
        if (c.dropProgram)
            std::filesystem::remove(jxplat::WindowsToHostPath(kProgram));
        else
            CRegKeyEx(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services", KEY_READ | KEY_WRITE)
                .RecurseDeleteKey(kName);
        m_Log.Clear();
        EXPECT_TRUE(Uninstall()) << m_Log.Dump();
        EXPECT_TRUE(m_Log.Has("LP_INFO", std::string("SetupSVC is installed incompletely: ") + c.said))
            << m_Log.Dump();
        EXPECT_FALSE(
            CReg::IsValidPath(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\JxSetupSvc", 0));
        EXPECT_FALSE(std::filesystem::exists(jxplat::WindowsToHostPath(kProgram)));
    }
}

// Activating the setup service makes an installed service start with the machine; a service that is
// not installed, or no description of it, is not activated.
TEST_F(SetupService, ActivationSetsAnInstalledServiceToStartWithTheMachine) {
    const std::u16string key = u"SYSTEM\\CurrentControlSet\\Services\\JxSetupSvc";
    auto activate = [this] {
        JxSetupSVC service(m_Data.m_SetupSvc, &m_Data);
        service.initSetupSVCPaths();
        return service.activateSetupSVC();
    };
    EXPECT_FALSE(activate());
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Service JxSetupSvc is not installed.")) << m_Log.Dump();

    MountSetupPackage(ServiceProgram("1"));
    ASSERT_TRUE(Install());
    CReg::PutIntToRegistry(HKEY_LOCAL_MACHINE, key.c_str(), u"Start", SERVICE_DEMAND_START, 0);
    EXPECT_TRUE(activate()) << m_Log.Dump();
    EXPECT_EQ(CReg::GetIntFromRegistry(HKEY_LOCAL_MACHINE, key.c_str(), u"Start", 0, 0),
              static_cast<DWORD>(SERVICE_AUTO_START));

    m_Data.m_SetupSvc.setupsvcname.clear();
    CReg::PutIntToRegistry(HKEY_LOCAL_MACHINE, key.c_str(), u"Start", SERVICE_DEMAND_START, 0);
    EXPECT_FALSE(activate());
    EXPECT_TRUE(m_Log.Has("LP_INFO", "No valid information found.")) << m_Log.Dump();
    EXPECT_EQ(CReg::GetIntFromRegistry(HKEY_LOCAL_MACHINE, key.c_str(), u"Start", 0, 0),
              static_cast<DWORD>(SERVICE_DEMAND_START));
}

// A removal that the service manager refuses (the run is no longer elevated) says so: the service's
// entry stays and the log names the failure, never a deletion.
TEST_F(SetupService, ARemovalTheServiceManagerRefusesIsLoggedAsFailed) {
    MountSetupPackage(ServiceProgram("1"));
    ASSERT_TRUE(Install());
    jxplat::MachineDescription standardUser;
    standardUser.user.elevated = false;
    m_Root.Describe(standardUser);
    m_Log.Clear();
    Uninstall();
    EXPECT_TRUE(CReg::IsValidPath(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\JxSetupSvc", 0));
    EXPECT_TRUE(m_Log.Has("WARNING", "Failed to delete service JxSetupSvc")) << m_Log.Dump();
    EXPECT_FALSE(m_Log.Has("LP_INFO", "Service JxSetupSvc deleted")) << m_Log.Dump();
}

} // namespace jxfilecopytest
