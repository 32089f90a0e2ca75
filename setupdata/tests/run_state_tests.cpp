// Restart requests, pending-restart detection and the cross-process locks of a run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <windows.h>

#include "jxbase/reg.h"
#include "jxplat/machine.h"
#include "jxplat/mutex_testing.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"
#include "jxtest/run_program.h"

namespace {

using JxSetup::Data::JxData;

const WCHAR* const kRunOnce = u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

std::u16string ProgramPath(const char* name) {
    return jxplat::HostToWindowsPath(jxtest::BuildDir() + "/tests/programs/" + name);
}

// A started test program.
struct CChild {
    PROCESS_INFORMATION info = {};
    bool Start(const std::u16string& commandLine) {
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        std::u16string line = commandLine;
        return CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &info);
    }
    DWORD Finish() {
        WaitForSingleObject(info.hProcess, 60000);
        DWORD code = 0;
        GetExitCodeProcess(info.hProcess, &code);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        return code;
    }
};

// Writes one byte to the fifo: blocks until a holder has opened it, then lets it end.
void ReleaseFifo(const std::string& fifo) {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
}

class RunState : public ::testing::Test {
protected:
    void SetUp() override {
        m_Data.m_ProductInfo.productid = u"{PRODUCT-1}";
        m_Fifo = m_Root.Path() + "/go.fifo";
        ASSERT_EQ(::mkfifo(m_Fifo.c_str(), 0600), 0);
    }
    jxtest::TempMachineRoot m_Root;
    JxData m_Data;
    std::string m_Fifo;
};

TEST_F(RunState, RestartEntryIsWrittenTaggedAndRemoved) {
    ASSERT_TRUE(m_Data.RestartSetupAfterRebootXP(u"/quiet /x=1", true));
    std::u16string self(MAX_PATH, u'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), MAX_PATH));
    EXPECT_EQ(CReg::GetStringFromRegistry(HKEY_LOCAL_MACHINE, kRunOnce, u"{PRODUCT-1}", u"", 0),
              u"\"" + self + u"\" /quiet /x=1");
    EXPECT_TRUE(CReg::ValueExists(HKEY_LOCAL_MACHINE, kRunOnce, u"{PRODUCT-1}_TAG", 0));

    {
        // The removal is the registry action's, with its lines.
        jxtest::CLogCapture log(true);
        ASSERT_TRUE(m_Data.RemoveRestartAfterReboot());
        EXPECT_EQ(log.Dump(), "BEGIN|JxSetup::Data::JxData::DeleteRegistyObject|Root: HKLM Key: "
                              "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce Subkey: {PRODUCT-1}\n"
                              "END|JxSetup::Data::JxData::DeleteRegistyObject|\n"
                              "END|JxSetup::Data::JxData::RemoveRestartAfterReboot|true\n");
    }
    EXPECT_FALSE(CReg::ValueExists(HKEY_LOCAL_MACHINE, kRunOnce, u"{PRODUCT-1}", 0));
    EXPECT_TRUE(CReg::ValueExists(HKEY_LOCAL_MACHINE, kRunOnce, u"{PRODUCT-1}_TAG", 0))
        << "Windows removes it";

    // An empty command line: the bare path. An empty product id: nothing is written.
    m_Data.RestartSetupAfterRebootXP(u"", false);
    EXPECT_EQ(CReg::GetStringFromRegistry(HKEY_LOCAL_MACHINE, kRunOnce, u"{PRODUCT-1}", u"", 0), self);
    JxData unnamed;
    EXPECT_TRUE(unnamed.RestartSetupAfterRebootXP(u"/x", false));
    EXPECT_FALSE(CReg::ValueExists(HKEY_LOCAL_MACHINE, kRunOnce, u"", 0));
}

// The property "_SkipCommonUpdate" follows the flag only when it turns on: setting it again, or
// clearing it, leaves the property as it is.
TEST_F(RunState, TheSkipCommonUpdatePropertyIsSetWhenTheFlagTurnsOn) {
    const struct {
        bool flag;
        const char16_t* propertyBefore;
        const char16_t* propertyAfter;
    } steps[] = {
        {false, u"", u""},         {true, u"", u"true"}, {true, u"", u""}, // already on
        {false, u"kept", u"kept"}, {true, u"", u"true"},
    };
    for (const auto& step : steps) {
        m_Data.SetProperty(u"_SkipCommonUpdate", step.propertyBefore, 1);
        m_Data.SetSkipCommonUpdate(step.flag);
        EXPECT_EQ(m_Data.m_SkipCommonUpdate, step.flag);
        EXPECT_EQ(m_Data.GetPropertyValue(u"_SkipCommonUpdate"), step.propertyAfter) << &step - steps;
    }
}

// The callers go on whatever the restart entry's fate: one that a user who may not write
// HKEY_LOCAL_MACHINE cannot store is named in the log, never taken for written.
TEST_F(RunState, ARestartEntryThatCannotBeWrittenIsLogged) {
    jxplat::MachineDescription machine;
    machine.user.elevated = false;
    m_Root.Describe(machine);
    jxtest::CLogCapture log;
    EXPECT_TRUE(m_Data.RestartSetupAfterRebootXP(u"/x", true));
    EXPECT_TRUE(log.Has("ERROR", "The restart entry {PRODUCT-1} can't be stored: (5)")) << log.Dump();
    EXPECT_TRUE(log.Has("ERROR", "The restart entry {PRODUCT-1}_TAG can't be stored: (5)")) << log.Dump();
    EXPECT_FALSE(CReg::ValueExists(HKEY_LOCAL_MACHINE, kRunOnce, u"{PRODUCT-1}", 0));
}

TEST_F(RunState, RebootCarriesOutPendingRenamesAndRunsTheRunOnceCommand) {
    // A file replaced at the restart, and the program that runs after it.
    const std::string folder = m_Root.Path() + "/drive_c/Product";
    std::filesystem::create_directories(folder);
    { std::ofstream(folder + "/new.dll") << "new"; }
    { std::ofstream(folder + "/app.dll") << "old"; }
    ASSERT_TRUE(MoveFileExW(u"C:\\Product\\new.dll", u"C:\\Product\\app.dll",
                            MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    const std::u16string seen = u"C:\\Product\\seen.txt";
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, kRunOnce, u"{PRODUCT-1}",
                              u"\"" + ProgramPath("exitcode.exe") + u"\" 0 " + seen, CRegStringType::Sz, 0);

    const auto result = jxtest::RunProgram(jxtest::BuildDir() + "/tools/jxmachine", {"reboot"});
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.hostStatus, 0);
    EXPECT_EQ(jxtest::ReadHostFile(folder + "/app.dll"), "new");
    EXPECT_FALSE(std::filesystem::exists(folder + "/new.dll"));
    EXPECT_NE(jxtest::ReadHostFile(jxplat::WindowsToHostPath(seen)).find("exitcode.exe\" 0"),
              std::string::npos)
        << "the RunOnce command ran";
    EXPECT_FALSE(CReg::ValueExists(HKEY_LOCAL_MACHINE, kRunOnce, u"{PRODUCT-1}", 0));
}

// Any text in either property makes the run quiet: "false" too, as a command line writes it.
TEST_F(RunState, AnyTextMakesTheRunQuiet) {
    const struct {
        const char16_t* installation;
        const char16_t* update;
        bool quiet;
    } rows[] = {
        {u"", u"", false}, {u"true", u"", true},  {u"false", u"", true},
        {u"0", u"", true}, {u"", u"false", true}, {u"", u"1", true},
    };
    for (const auto& row : rows) {
        m_Data.SetProperty(u"_QuietInstallation", row.installation, 1);
        m_Data.SetProperty(u"_QuietUpdate", row.update, 1);
        EXPECT_EQ(m_Data.IsQuiet(), row.quiet)
            << jxtext::N(row.installation) << " / " << jxtext::N(row.update);
    }
}

TEST_F(RunState, PerformRestartRecordsTheRebootOnlyWhenInteractive) {
    m_Data.SetProperty(u"_QuietInstallation", u"true", 1);
    m_Data.PerformRestart();
    EXPECT_TRUE(jxplat::ReadShutdownRequests().empty());

    // A run inside another program (dll mode) leaves the restart to that program.
    m_Data.SetProperty(u"_QuietInstallation", u"", 1);
    m_Data.SetProperty(u"_IsDLLMode", u"TRUE", 1);
    m_Data.PerformRestart();
    EXPECT_TRUE(jxplat::ReadShutdownRequests().empty());

    m_Data.SetProperty(u"_IsDLLMode", u"false", 1);
    m_Data.PerformRestart();
    const auto requests = jxplat::ReadShutdownRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].reboot);
    EXPECT_EQ(requests[0].flags, EWX_REBOOT | EWX_FORCEIFHUNG);
    EXPECT_EQ(requests[0].reason, 0x80040001u);
}

// A privilege the system knows is switched on for the run; a name it does not know is a failure.
TEST_F(RunState, EnablePrivilegeSucceedsOnlyForAKnownPrivilege) {
    EXPECT_TRUE(m_Data.EnablePrivilege(u"SeShutdownPrivilege"));
    EXPECT_TRUE(m_Data.EnablePrivilege(u"SeBackupPrivilege"));
    EXPECT_FALSE(m_Data.EnablePrivilege(u"SeNoSuchPrivilege"));
    EXPECT_FALSE(m_Data.EnablePrivilege(u""));
}

struct PendingCase {
    const char* name;
    std::u16string mode;
    bool renameOfProductFile;
    bool requestFile;
    bool tag;
    bool servicing;
    bool property;
    const char* pendingProperty;
    bool failure;
    bool rebootRequired;
    const char16_t* installDir = u"C:\\Product";
    // The run is the one the restart entry started ("_SeqLastState" set).
    bool resumed = false;
    const char16_t* otherRename = u""; // one more pending rename
    bool serviceMarked = false;        // the product's service is marked for deletion
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const PendingCase& c, std::ostream* os) {
    *os << c.name;
}

class PendingRestart : public RunState, public ::testing::WithParamInterface<PendingCase> {};

TEST_P(PendingRestart, DecidesAsTheEvidenceAndTheModeSay) {
    const PendingCase& c = GetParam();
    m_Data.SetInstallMode(c.mode);
    m_Data.SetProperty(u"INSTALLDIR", c.installDir, 1);
    JxSetup::Data::JxFeature feature;
    feature.name = u"Main";
    JxSetup::Data::JxComponent component;
    component.id = u"core";
    component.destinationdir = u"[INSTALLDIR]";
    feature.components.push_back(component);
    m_Data.m_Features.push_back(feature);
    // The file that the renames name is not the first file of the definition.
    for (const char16_t* name : {u"Readme.txt", u"App.dll"}) {
        JxSetup::Data::JxFile file;
        file.name = name;
        file.featurename = u"Main";
        file.componentid = u"core";
        m_Data.m_Files.push_back(file);
    }

    // The product's service, and a row without a name that names no service.
    m_Data.m_InstallServices.resize(2);
    m_Data.m_InstallServices[0].name = u"[SERVICE_NAME]";
    m_Data.SetProperty(u"SERVICE_NAME", u"JxPendingSvc", 1);
    const WCHAR* const kServiceKey = u"SYSTEM\\CurrentControlSet\\Services\\JxPendingSvc";
    CReg::PutIntToRegistry(HKEY_LOCAL_MACHINE, kServiceKey, u"Start", 2, 0);
    if (c.serviceMarked)
        CReg::PutIntToRegistry(HKEY_LOCAL_MACHINE, kServiceKey, u"DeleteFlag", 1, 0);

    std::vector<std::u16string> renames;
    if (c.renameOfProductFile)
        renames = {u"\\??\\c:\\product\\app.dll", u"\\??\\C:\\Other\\y.dll"};
    else
        renames = {u"\\??\\C:\\Other\\x.dll", u"!\\??\\C:\\Product\\App.dll"}; // "!" never matches
    if (*c.otherRename)
        renames.push_back(c.otherRename);
    if (c.requestFile) {
        std::filesystem::create_directories(m_Root.Path() + "/drive_c/Product");
        std::ofstream(m_Root.Path() + "/drive_c/Product/SetupReboot.req") << "";
        renames.push_back(u"\\??\\C:\\Product\\SetupReboot.req");
    }
    ASSERT_TRUE(CReg::PutMultiStringToRegistryVec(HKEY_LOCAL_MACHINE,
                                                  u"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                                  u"PendingFileRenameOperations", renames, 0));
    if (c.tag)
        CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, kRunOnce, u"{PRODUCT-1}_TAG", u"", CRegStringType::Sz,
                                  0);
    if (c.servicing)
        CReg::PutIntToRegistry(HKEY_LOCAL_MACHINE,
                               u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing",
                               u"RebootPending", 1, 0);
    // Names apart by ";" or ","; the one set lies between two others.
    m_Data.SetProperty(u"CheckPendingRestartProperties", u"NEEDS_A;NEEDS_B,NEEDS_C", 1);
    if (c.property)
        m_Data.SetProperty(u"NEEDS_B", u"1", 1);
    if (c.resumed)
        m_Data.SetProperty(u"_SeqLastState", u"InstallPrerequisite", 1);

    m_Data.DetectPendingRestartRequest();
    if (c.tag)
        EXPECT_EQ(CReg::ValueExists(HKEY_LOCAL_MACHINE, kRunOnce, u"{PRODUCT-1}_TAG", 0), !c.resumed);
    EXPECT_EQ(jxtext::N(m_Data.GetPropertyValue(u"_PENDINGRESTARTREQUEST")), c.pendingProperty);
    // A restart that an earlier run demanded keeps this run's properties for the run after it.
    const bool demandedEarlier = c.requestFile || (c.tag && !c.resumed);
    EXPECT_EQ(CReg::IsValidPath(HKEY_CLASSES_ROOT, u"JxSetup\\{PRODUCT-1}\\TmpSettings", 0), demandedEarlier);
    const auto& sequence = m_Data.GetSequenceData();
    EXPECT_EQ(sequence.m_bFailure, c.failure);
    EXPECT_EQ(sequence.m_bRebootRequired, c.rebootRequired);
    if (c.failure) {
        EXPECT_EQ(sequence.m_Error.m_nCode, -101);
        EXPECT_EQ(sequence.m_Error.m_nSubCode, -1004);
        EXPECT_EQ(sequence.m_Error.m_Keyword, u"RestartRequest");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PendingRestart,
    ::testing::Values(
        PendingCase{"Nothing", u"Install", false, false, false, false, false, "", false, false},
        PendingCase{"RenameOfOwnFileFailsInstall", u"Install", true, false, false, false, false, "true", true,
                    false},
        // A destination folder with its closing backslash.
        PendingCase{"RenameOfOwnFileBelowAFolderWithBackslash", u"Install", true, false, false, false, false,
                    "true", true, false, u"C:\\Product\\"},
        PendingCase{"ServicingFailsInstall", u"Install", false, false, false, true, false, "true", true,
                    false},
        PendingCase{"ServicingOnlyFlagsMaintenance", u"Maintenance", false, false, false, true, false, "true",
                    false, false},
        PendingCase{"ServicingOnlyFlagsUninstall", u"Uninstall", false, false, false, true, false, "true",
                    false, false},
        PendingCase{"ScheduledRequestFile", u"Install", false, true, false, false, false, "true", true,
                    false},
        PendingCase{"TagIsPrior", u"Maintenance", false, false, true, false, false, "true", false, false},
        PendingCase{"TagFailsAnotherInstall", u"Install", false, false, true, false, false, "true", true,
                    false},
        // The run that the restart started removes the tag it finds.
        PendingCase{"TagOfTheRestartThisRunResumesIsRemoved", u"Install", false, false, true, false, false,
                    "", false, false, u"C:\\Product", true},
        // A pending rename of a package file is the product's, wherever it lies.
        PendingCase{"RenameOfAPackageFailsInstall", u"Install", false, false, false, false, false, "true",
                    true, false, u"C:\\Product", false, u"\\??\\C:\\Temp\\Data.WPK"},
        PendingCase{"ServiceMarkedForDeletionFailsInstall", u"Install", false, false, false, false, false,
                    "true", true, false, u"C:\\Product", false, u"", true},
        PendingCase{"ServiceMarkedForDeletionOnlyFlagsMaintenance", u"Maintenance", false, false, false,
                    false, false, "true", false, false, u"C:\\Product", false, u"", true},
        PendingCase{"PropertyAsksForReboot", u"Install", false, false, false, true, true, "true", false,
                    true},
        PendingCase{"PropertyIgnoredInUninstall", u"Uninstall", false, false, false, false, true, "", false,
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

// The restart entry of an earlier version ("<product id>_RebootPending") is outdated: the run
// removes it, and it asks for no restart. Entries of other names stay, and so does every entry when
// the product has no id.
TEST_F(RunState, AnOutdatedRestartEntryOfTheProductIsRemovedAndAsksForNothing) {
    const struct {
        const char16_t* productId;
        const char16_t* entry;
        bool removed;
    } cases[] = {
        {u"{PRODUCT-1}", u"{PRODUCT-1}_RebootPending", true},
        {u"{PRODUCT-1}", u"{PRODUCT-2}_RebootPending", false},
        {u"{PRODUCT-1}", u"{PRODUCT-1}", false},
        {u"", u"_RebootPending", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(jxtext::N(c.entry));
        JxData data;
        data.m_ProductInfo.productid = c.productId;
        ASSERT_EQ(CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, kRunOnce, c.entry, u"setup.exe",
                                            CRegStringType::Sz, 0),
                  ERROR_SUCCESS);
        data.DetectPendingRestartRequest();
        EXPECT_EQ(CReg::ValueExists(HKEY_LOCAL_MACHINE, kRunOnce, c.entry, 0), !c.removed);
        EXPECT_EQ(data.GetPropertyValue(u"_PENDINGRESTARTREQUEST"), u"");
        EXPECT_FALSE(data.GetSequenceData().m_bFailure);
        CReg::DeleteValueFromRegistry(HKEY_LOCAL_MACHINE, kRunOnce, c.entry, 0);
    }
}

// The request file of an earlier run asks for the restart only while it is there and a rename at
// the next start names it: a file left behind without the rename, or a rename of a file that is
// gone, asks for nothing.
TEST_F(RunState, ARequestFileAsksForARestartOnlyWhenItIsThereAndScheduled) {
    const struct {
        const char* name;
        bool file;
        bool scheduled;
        const char* pending;
    } cases[] = {
        {"there, not scheduled", true, false, ""},
        {"scheduled, gone", false, true, ""},
        {"there and scheduled", true, true, "true"}, // last: it leaves the hand-over key
    };
    const std::string folder = m_Root.Path() + "/drive_c/Product";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        if (c.file)
            std::ofstream(folder + "/SetupReboot.req") << "";
        std::vector<std::u16string> renames = {u"\\??\\C:\\Other\\x.dll", u""};
        if (c.scheduled)
            renames = {u"\\??\\C:\\Product\\SetupReboot.req", u""};
        ASSERT_TRUE(CReg::PutMultiStringToRegistryVec(HKEY_LOCAL_MACHINE,
                                                      u"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                                      u"PendingFileRenameOperations", renames, 0));
        JxData data;
        data.m_ProductInfo.productid = u"{PRODUCT-1}";
        data.SetInstallMode(u"Maintenance");
        data.SetProperty(u"INSTALLDIR", u"C:\\Product", 1);
        data.DetectPendingRestartRequest();
        EXPECT_EQ(jxtext::N(data.GetPropertyValue(u"_PENDINGRESTARTREQUEST")), c.pending);
        EXPECT_EQ(CReg::IsValidPath(HKEY_CLASSES_ROOT, u"JxSetup\\{PRODUCT-1}\\TmpSettings", 0),
                  *c.pending != 0)
            << "a restart an earlier run demanded keeps the properties";
    }
}

TEST_F(RunState, SingleInstanceMutexLetsOnlyOneOfTwoRunsGoOn) {
    const std::u16string line =
        u"\"" + ProgramPath("instance.exe") + u"\" mutex {EXCLUSIVE-1} " + jxplat::HostToWindowsPath(m_Fifo);
    CChild first, second;
    ASSERT_TRUE(first.Start(line));
    ASSERT_TRUE(second.Start(line));
    // The loser ends at once; the winner holds the lock until the fifo is written.
    HANDLE both[] = {first.info.hProcess, second.info.hProcess};
    const DWORD ended = WaitForMultipleObjects(2, both, FALSE, 60000);
    ASSERT_LT(ended, 2u) << "neither run ended: both think they hold the lock";
    CChild& loser = ended == 0 ? first : second;
    CChild& winner = ended == 0 ? second : first;
    EXPECT_EQ(loser.Finish(), 1u);
    ReleaseFifo(m_Fifo);
    EXPECT_EQ(winner.Finish(), 0u);

    // In this process: a run of a setup that is not exclusive touches no mutex.
    m_Data.m_ProductInfo.exclusive = u"false";
    EXPECT_TRUE(m_Data.OpenGlobalMutex());
    EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"{PRODUCT-1}"), nullptr);
}

// An exclusive run that takes the single-instance lock says so; the next run of the same product
// finds it held, is told to close and says that.
// Only a restart that becomes required is logged; clearing it says nothing.
TEST_F(RunState, OnlyARequiredRestartIsLogged) {
    jxtest::CLogCapture log;
    m_Data.SetRestart(false);
    EXPECT_EQ(log.Count("HP_INFO", "Restart required"), 0u) << log.Dump();
    m_Data.SetRestart(true);
    EXPECT_EQ(log.Count("HP_INFO", "Restart required: true"), 1u) << log.Dump();
}

TEST_F(RunState, TheSingleInstanceLockIsReportedAsTakenOrHeld) {
    jxtest::CLogCapture log;
    m_Data.m_ProductInfo.exclusive = u"true";
    EXPECT_TRUE(m_Data.OpenGlobalMutex());
    EXPECT_TRUE(log.Has("LP_INFO", "Setup locked the launch of a second instance successfully"))
        << log.Dump();
    EXPECT_FALSE(log.Has("WARNING", "Setup doesn't locked the launch")) << log.Dump();

    JxData second;
    second.m_ProductInfo.productid = u"{PRODUCT-1}";
    second.m_ProductInfo.exclusive = u"true";
    EXPECT_FALSE(second.OpenGlobalMutex());
    EXPECT_EQ(second.GetPropertyValue(u"_CloseSecondInstance"), u"true");
    EXPECT_EQ(log.Count("LP_INFO", "Setup detected another instance"), 1u);
    EXPECT_EQ(log.Count("LP_INFO", "Setup locked the launch of a second instance successfully"), 1u);
}

// Another run that creates the lock in the moment between this run's open (nothing there yet) and
// its create holds the lock: this run is told to close instead of taking it as its own.
TEST_F(RunState, ALockCreatedBetweenTheOpenAndTheCreateBelongsToTheOtherRun) {
    jxtest::CLogCapture log;
    HANDLE otherRun = nullptr;
    jxplat::SetMutexOpenMissHookForTesting([&](const std::u16string& name) {
        if (!otherRun)
            otherRun = CreateMutexW(nullptr, FALSE, name.c_str());
    });
    // A product of its own: a lock an earlier test of this process took stays open.
    m_Data.m_ProductInfo.productid = u"{RACE-1}";
    m_Data.m_ProductInfo.exclusive = u"true";
    const bool result = m_Data.OpenGlobalMutex();
    jxplat::SetMutexOpenMissHookForTesting(nullptr);
    ASSERT_NE(otherRun, nullptr);
    EXPECT_FALSE(result);
    EXPECT_EQ(m_Data.GetPropertyValue(u"_CloseSecondInstance"), u"true");
    EXPECT_TRUE(log.Has("LP_INFO", "Setup detected another instance")) << log.Dump();
    EXPECT_FALSE(log.Has("LP_INFO", "Setup locked the launch of a second instance successfully"))
        << log.Dump();
    CloseHandle(otherRun);
}

// A run that another run of the product started and allows goes on beside it and keeps the lock
// open: once the run that took it ends, a further run of the product is still refused.
TEST_F(RunState, AnAllowedSecondRunKeepsTheSingleInstanceLockAfterTheFirstEnds) {
    const std::string allowFifo = m_Root.Path() + "/allow.fifo";
    ASSERT_EQ(::mkfifo(allowFifo.c_str(), 0600), 0);
    const std::u16string program = u"\"" + ProgramPath("instance.exe") + u"\" ";
    CChild first, allowed;
    ASSERT_TRUE(first.Start(program + u"mutex {EXCLUSIVE-2} " + jxplat::HostToWindowsPath(m_Fifo)));
    // Each fifo opens once its program has passed the lock.
    const int firstFd = ::open(m_Fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(firstFd, 0);
    ASSERT_TRUE(allowed.Start(program + u"allow {EXCLUSIVE-2} " + jxplat::HostToWindowsPath(allowFifo)));
    const int allowedFd = ::open(allowFifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(allowedFd, 0);
    ASSERT_EQ(::write(firstFd, "x", 1), 1);
    ::close(firstFd);
    EXPECT_EQ(first.Finish(), 0u);

    JxData third;
    third.m_ProductInfo.productid = u"{EXCLUSIVE-2}";
    third.m_ProductInfo.exclusive = u"true";
    EXPECT_FALSE(third.OpenGlobalMutex());
    EXPECT_EQ(third.GetPropertyValue(u"_CloseSecondInstance"), u"true");
    ASSERT_EQ(::write(allowedFd, "x", 1), 1);
    ::close(allowedFd);
    EXPECT_EQ(allowed.Finish(), 0u);
}

TEST_F(RunState, MachineWideLockIsSharedWithAnotherProcessAndRecoveredWhenItsHolderDies) {
    CMachineWideLock mine(u"ServiceShutdown");
    CChild holder;
    ASSERT_TRUE(holder.Start(u"\"" + ProgramPath("instance.exe") + u"\" lock ServiceShutdown " +
                             jxplat::HostToWindowsPath(m_Fifo)));
    // The fifo opens once the holder has the lock.
    int fd = ::open(m_Fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(mine.Acquire(0));
    EXPECT_TRUE(CMachineWideLock(u"OtherLock").Acquire(0));
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
    EXPECT_EQ(holder.Finish(), 0u);
    EXPECT_TRUE(mine.Acquire(0));
    mine.Release();

    // The mutex lives on while this process keeps a handle; its holder ends without releasing it.
    HANDLE raw = CreateMutexW(nullptr, FALSE, mine.GetName().c_str());
    ASSERT_NE(raw, nullptr);
    CChild dying;
    ASSERT_TRUE(dying.Start(u"\"" + ProgramPath("instance.exe") + u"\" die ServiceShutdown"));
    EXPECT_EQ(dying.Finish(), 7u);
    EXPECT_EQ(WaitForSingleObject(raw, 0), WAIT_ABANDONED);
    ReleaseMutex(raw);
    CloseHandle(raw);
    EXPECT_TRUE(mine.Acquire(0));
}

TEST_F(RunState, ShutdownLocksAreTakenFromTheirListAndReleased) {
    m_Data.SetProperty(u"ShutdownArguments", u"A,,B", 1);
    m_Data.AcquireShutdownLocks();
    ASSERT_EQ(m_Data.m_GlobalLocks.size(), 3u);
    const WCHAR* const names[] = {u"A", u"", u"B"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m_Data.m_GlobalLocks[i]->GetName(), CMachineWideLock(names[i]).GetName()) << i;
        EXPECT_TRUE(m_Data.m_GlobalLocks[i]->IsHeld());
    }
    m_Data.ReleaseGlobalLocks();
    for (const auto& lock : m_Data.m_GlobalLocks)
        EXPECT_FALSE(lock->IsHeld());
}

// The files the setup starts at its beginning are logged as running or not: by the executable's
// name in any case, and only for rows whose start flag is "true" in any case.
TEST_F(RunState, TheFilesStartedAtTheBeginningAreLoggedAsRunningOrNot) {
    CChild child;
    ASSERT_TRUE(child.Start(u"\"" + ProgramPath("instance.exe") + u"\" lock JxSequenceFiles " +
                            jxplat::HostToWindowsPath(m_Fifo)));
    const int fd = ::open(m_Fifo.c_str(), O_WRONLY | O_CLOEXEC); // the program runs from here on
    ASSERT_GE(fd, 0);

    const struct {
        const char16_t* name;
        const char16_t* start;
    } rows[] = {{u"INSTANCE.EXE", u"True"},
                {u"absent.exe", u"true"},
                {u"Instance.exe", u"false"},
                {u"other.exe", u""}};
    for (const auto& row : rows) {
        JxSetup::Data::JxFile file;
        file.name = row.name;
        file.EditRare().start = row.start;
        m_Data.m_Files.push_back(file);
    }
    jxtest::CLogCapture log;
    m_Data.SetPropertiesSequence();
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
    EXPECT_EQ(child.Finish(), 0u);

    EXPECT_TRUE(log.Has("LP_INFO", "File INSTANCE.EXE was launched at begin of setup.")) << log.Dump();
    EXPECT_TRUE(log.Has("LP_INFO", "File absent.exe wasn't launched at begin of setup.")) << log.Dump();
    EXPECT_FALSE(log.Has("LP_INFO", "File Instance.exe")) << log.Dump();
    EXPECT_FALSE(log.Has("LP_INFO", "File other.exe")) << log.Dump();
}

} // namespace
