// The start-up steps of a run, in their order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "jxengine/JxSetupEngineControl.h"
#include "jxengine/resources.h"
#include "jxplat/combaseapi.h"
#include "jxplat/text.h"
#include "jxplat/winuser_windows.h"
#include "jxtest/driver_double.h"
#include "jxtest/host_sha256.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"
#include "jxtest/run_program.h"
#include "jxvfs/PackageMgr.h"

using namespace JxSetup::Data;

namespace {

class TestEngine : public JxSetupEngineControl {
public:
    using JxSetupEngineControl::_mount_ExternalSetupEXE;
    using JxSetupEngineControl::_run_ElevatedProcess;
    using JxSetupEngineControl::_run_HandedOver;
    using JxSetupEngineControl::_run_TrustedPackage;
    using JxSetupEngineControl::m_bHandedOver;
    using JxSetupEngineControl::m_bInitFailed;
    using JxSetupEngineControl::m_bShowErrorBox;
    using JxSetupEngineControl::m_bTrustedSigner;
    using JxSetupEngineControl::m_nErrorStringId;
    using JxSetupEngineControl::m_nExitCode;
    using JxSetupEngineControl::m_pData;
};

std::string TempFolder() {
    WCHAR buffer[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    return jxplat::WindowsToHostPath(std::u16string(buffer, length));
}

// Without packages to mount (the options ask for none) every step up to loading the configuration
// runs and goes on; the configuration is not there, so the start-up fails with its error box.
TEST(StartupSteps, EveryStepRunsUpToTheConfigurationThatIsNotThere) {
    jxtest::TempMachineRoot root;
    jxtest::CLogCapture log;
    TestEngine engine;
    EXPECT_FALSE(engine.Initialize(0, u"C:\\Setup\\"));
    EXPECT_TRUE(log.Has("ERROR", "Error while loading configuration!")) << log.Dump();
    EXPECT_EQ(engine.m_nErrorStringId, IDS_INIT_ERROR);
    EXPECT_TRUE(engine.m_bShowErrorBox);
    EXPECT_TRUE(engine.m_bInitFailed);
}

// A start-up that goes on connects to the product's drivers on its way; one that the elevation step
// ends (a user who is not elevated refuses the prompt) goes no further: no driver is connected and
// no configuration is loaded.
TEST(StartupSteps, TheDriversAreConnectedOnlyByAStartUpThatGoesOn) {
    const std::string digest = jxtest::HostFileSha256("/proc/self/exe");
    ASSERT_FALSE(digest.empty());
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "elevation refused" : "a start-up that goes on");
        jxplat::MachineDescription machine;
        machine.user.elevated = !refused;
        machine.trustedFiles.push_back({.sha256 = digest, .signer = "Tolvane Software GmbH"});
        machine.messageBoxAnswers.push_back({"", "User Account Control", IDNO});
        jxtest::TempMachineRoot root(machine);
        jxtest::CDriverDouble driver(
            {"--device", "QuorvelMasterControlDevice3", "--device", "JxBehaveMasterControlDevice0"});
        ASSERT_TRUE(driver.Ready());
        jxtest::CLogCapture log;
        TestEngine engine;
        EXPECT_FALSE(engine.Initialize(0x01, u"C:\\Setup\\"));
        EXPECT_EQ(log.Has("LP_INFO", "TM OK"), !refused) << log.Dump();
        EXPECT_EQ(log.Has("ERROR", "Error while loading configuration!"), !refused) << log.Dump();
        EXPECT_EQ(log.Has("ERROR", "Elevation was refused or failed (1223)."), refused) << log.Dump();
        EXPECT_EQ(engine.m_bShowErrorBox, !refused);
        EXPECT_TRUE(engine.m_bInitFailed);
        EXPECT_EQ(jxtest::CDriverDouble::OpenBags(), 0) << jxtest::CDriverDouble::Status();
    }
}

// The run takes COM in the apartment model when the thread has none yet: it is not refused, so it
// warns of nothing and falls back to no other model.
TEST(StartupSteps, TheRunTakesComInTheApartmentModel) {
    jxtest::TempMachineRoot root;
    jxtest::CLogCapture log;
    ASSERT_EQ(jxplat::ComInitCount(), 0);
    {
        TestEngine engine;
        EXPECT_FALSE(engine.Initialize(0x02, u"C:\\Setup\\"));
        EXPECT_FALSE(log.Has("WARNING", "Failed to initialize COM")) << log.Dump();
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    }
    // The thread's COM goes with the test.
    while (jxplat::ComInitCount() > 0)
        CoUninitialize();
}

// A thread that has COM in the multithreaded model refuses the apartment model: the run warns of
// that, takes the multithreaded model instead and goes on with its start-up.
TEST(StartupSteps, ARunOnAMultithreadedThreadGoesOnInThatModel) {
    jxtest::TempMachineRoot root;
    jxtest::CLogCapture log;
    ASSERT_EQ(jxplat::ComInitCount(), 0);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
        TestEngine engine;
        engine.Initialize(0x02, u"C:\\Setup\\");
        EXPECT_TRUE(log.Has("WARNING", "Failed to initialize COM with option ApartmentThreaded"))
            << log.Dump();
        EXPECT_FALSE(log.Has("WARNING", "Failed to initialize COM with option MultiThreaded")) << log.Dump();
        EXPECT_TRUE(log.Has("LP_INFO", "Set TM")) << log.Dump(); // the step after COM
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    }
    while (jxplat::ComInitCount() > 0)
        CoUninitialize();
}

// The start dialog that a run shows while it starts is gone when the start-up ends, also when the
// start-up fails.
TEST(StartupSteps, TheStartDialogGoesWhenTheStartUpEnds) {
    jxtest::TempMachineRoot root;
    RegisterProgramResources(); // the dialog's template
    TestEngine engine;
    EXPECT_FALSE(engine.Initialize(0x81, u"C:\\Setup\\"));
    EXPECT_TRUE(std::filesystem::exists(root.Path() + "/screen.png")) << "the dialog was never shown";
    EXPECT_TRUE(jxplat::ListWindows().empty()) << jxtext::N(jxplat::ListWindows().front().className);
}

// Only the run that holds the single-instance lock goes on; it then clears the copies of modules
// that an ended run left in the temporary folder. A second run of an exclusive product is refused
// and leaves them, as they may belong to the run that holds the lock.
TEST(StartupSteps, OnlyTheRunThatHoldsTheLockGoesOnAndClearsLeftModuleCopies) {
    jxtest::TempMachineRoot root;
    const std::string copy = TempFolder() + "/jx0A1B2C3D.dll.tmp";
    const std::string other = TempFolder() + "/notes.tmp";
    auto exclusive = [](TestEngine& engine) {
        engine.m_pData->m_ProductInfo.productid = u"{E49A0001-0000-4000-8000-000000000001}";
        engine.m_pData->m_ProductInfo.exclusive = u"true";
    };
    std::filesystem::create_directories(TempFolder());
    for (const std::string& path : {copy, other})
        std::ofstream(path) << "left";
    TestEngine first;
    exclusive(first);
    {
        jxtest::CLogCapture log;
        EXPECT_TRUE(first.AcquireSingleInstance());
        // Every copy went: nothing to warn about.
        EXPECT_FALSE(log.Has("WARNING", "could not all be removed")) << log.Dump();
    }
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_TRUE(std::filesystem::exists(other));

    std::ofstream(copy) << "in use by the first run";
    TestEngine second;
    exclusive(second);
    EXPECT_FALSE(second.AcquireSingleInstance());
    EXPECT_TRUE(std::filesystem::exists(copy));
}

// The folder a caller names is the application folder (where the definition is looked for); without
// one, the program's own folder stays.
TEST(StartupSteps, TheNamedApplicationFolderReplacesTheProgramsOwn) {
    jxtest::TempMachineRoot root;
    {
        TestEngine engine;
        engine.Initialize(0, u"C:\\Setup\\");
        EXPECT_EQ(engine.m_pData->CopyModuleDirectory(), u"C:\\Setup\\");
    }
    TestEngine engine;
    const std::u16string own = engine.m_pData->CopyModuleDirectory();
    ASSERT_FALSE(own.empty());
    engine.Initialize(0, u"");
    EXPECT_EQ(engine.m_pData->CopyModuleDirectory(), own);
}

// The trusted engine started for a caller ("_mountExe") mounts the caller's packages only when the
// engine they carry is the running one; a caller that is not there or whose path still holds a
// property reference is not mounted, and the run goes on with its own packages.
TEST(StartupSteps, TheCallersPackagesAreMountedOnlyWithTheRunningEngine) {
    jxtest::TempMachineRoot root;
    const std::string folder = root.Path() + "/pack/$SETUP";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/JxSetup.exe") << "MZ another engine";
    const std::string package = root.Path() + "/drive_c/Kit/caller.wpk";
    std::filesystem::create_directories(root.Path() + "/drive_c/Kit");
    ASSERT_EQ(jxtest::RunProgram(jxtest::BuildDir() + "/tools/jxpack",
                                 {"make", package, folder, "--root", "$SETUP"})
                  .exitCode,
              0);
    // The same package where the caller's path holds a bracket, as an unresolved reference leaves it.
    std::filesystem::create_directories(root.Path() + "/drive_c/Kit[");
    std::filesystem::copy_file(package, root.Path() + "/drive_c/Kit[/caller.wpk");
    const struct {
        const char* name;
        const char16_t* caller; // the value of _mountExe, empty for none
        bool mounted;
        bool accepted;
    } rows[] = {
        {"no caller", u"", false, true},
        {"caller not there", u"C:\\Kit\\missing.wpk", false, true},
        {"unresolved reference", u"C:\\Kit[\\caller.wpk", false, true},
        {"caller with another engine", u"C:\\Kit\\caller.wpk", true, false},
    };
    for (const auto& row : rows) {
        jxtest::CLogCapture log;
        TestEngine engine;
        if (*row.caller)
            engine.m_pData->SetProperty(u"_mountExe", row.caller, 1);
        EXPECT_EQ(engine._mount_ExternalSetupEXE(), row.accepted) << row.name << "\n" << log.Dump();
        EXPECT_EQ(log.Has("LP_INFO", "File mounted: "), row.mounted) << row.name << "\n" << log.Dump();
        EXPECT_EQ(log.Has("ERROR", "Extracted setup is invalid."), !row.accepted) << row.name;
    }
}

// An untrusted engine hands its run to the trusted engine its packages carry: it writes that engine to
// the machine's shared setup folder, starts it with the caller's path added, ends with its code, and
// removes the copy once it has ended.
TEST(StartupSteps, AnUntrustedEngineHandsItsRunToThePackagedEngine) {
    jxtest::TempMachineRoot root;
    const std::string folder = root.Path() + "/pack/$SETUP";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/JxSetup.exe") << "#!/bin/sh\necho \"$JX_COMMAND_LINE\" > "
                                              "\"$JX_MACHINE_ROOT/trusted.args\"\necho 3010 > "
                                              "\"$JX_EXIT_CODE_FILE\"\n";
    std::filesystem::create_directories(root.Path() + "/drive_c/Kit");
    ASSERT_EQ(jxtest::RunProgram(jxtest::BuildDir() + "/tools/jxpack",
                                 {"make", root.Path() + "/drive_c/Kit/setup.wpk", folder, "--root", "$SETUP"})
                  .exitCode,
              0);
    jxtest::CLogCapture log;
    {
        TestEngine engine;
        ASSERT_FALSE(engine.m_bTrustedSigner);
        ASSERT_TRUE(engine.m_pData->MountExternalPackage(u"C:\\Kit\\setup.wpk", 2));
        EXPECT_FALSE(engine._run_TrustedPackage());
        EXPECT_TRUE(engine.m_bHandedOver) << log.Dump();
        EXPECT_EQ(engine.m_nExitCode, 3010);
    }
    PackageMgr::Instance()->Cleanup();
    const std::string arguments = jxtest::ReadHostFile(root.Path() + "/trusted.args");
    EXPECT_NE(arguments.find("/_mountExe=\""), std::string::npos) << arguments;
    EXPECT_FALSE(std::filesystem::exists(
        jxplat::WindowsToHostPath(u"C:\\ProgramData\\Tolvane\\Setups\\tmp\\setup.exe")));
}

// The run that handed over ends with the other process's code, zero too; only a process that could
// not be started or waited for (no code) makes it end with 1.
TEST(StartupSteps, AHandedOverRunEndsWithTheOtherProcesssCode) {
    jxtest::TempMachineRoot root;
    const std::pair<int32_t, int> rows[] = {{0, 0}, {3010, 3010}, {1603, 1603}, {-1, 1}};
    for (const auto& [childCode, exitCode] : rows) {
        TestEngine engine;
        engine._run_HandedOver(u"C:\\Kit\\setup.exe", childCode);
        EXPECT_EQ(engine.m_nExitCode, exitCode) << childCode;
        EXPECT_TRUE(engine.m_pData->m_SequenceData.m_bSkipFinish) << childCode;
    }
}

// Only a trusted program of a user who is not elevated, on Windows Vista or later, restarts elevated
// when asked to: its user is asked, and the elevated run takes over with its exit code. A refused
// prompt, or a user who cannot elevate, ends the start-up; everyone else goes on as they are.
TEST(StartupSteps, OnlyATrustedProgramThatIsNotElevatedRestartsElevated) {
    const struct {
        const char* name;
        DWORD windowsMajor;
        bool administrator;
        bool elevated;
        bool uac;
        bool trusted;
        bool elevate; // asked of the step
        int answer;   // to the prompt
        bool goesOn;
        bool prompted;
        bool handedOver;
        int32_t exitCode;
        const char* logged; // an error of the step, nullptr for none
    } rows[] = {
        {"administrator, not elevated", 10, true, false, true, true, true, IDYES, false, true, true, 3010,
         nullptr},
        {"on Windows Vista", 6, true, false, true, true, true, IDYES, false, true, true, 3010, nullptr},
        {"on Windows XP", 5, true, false, true, true, true, IDYES, true, false, false, 0, nullptr},
        {"elevated administrator", 10, true, true, true, true, true, IDYES, true, false, false, 0, nullptr},
        {"untrusted program", 10, true, false, true, false, true, IDYES, true, false, false, 0, nullptr},
        {"elevation not asked", 10, true, false, true, true, false, IDYES, true, false, false, 0, nullptr},
        {"prompt refused", 10, true, false, true, true, true, IDNO, false, true, false, 0,
         "Elevation was refused or failed (1223)."},
        {"standard user without UAC", 10, false, false, false, true, true, IDYES, false, false, false, 0,
         "Setup must run elevated and cannot elevate."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        jxplat::MachineDescription machine;
        machine.windowsMajor = row.windowsMajor;
        machine.user.administrator = row.administrator;
        machine.user.elevated = row.elevated;
        machine.user.uac = row.uac;
        machine.messageBoxAnswers.push_back({"", "User Account Control", row.answer});
        jxtest::TempMachineRoot root(machine);
        const std::string program = root.Path() + "/drive_c/Kit/setup.exe";
        std::filesystem::create_directories(root.Path() + "/drive_c/Kit");
        std::ofstream(program) << "#!/bin/sh\necho 3010 > \"$JX_EXIT_CODE_FILE\"\n";
        jxtest::CLogCapture log;
        TestEngine engine;
        engine.m_bTrustedSigner = row.trusted;
        EXPECT_EQ(engine._run_ElevatedProcess(u"C:\\Kit\\setup.exe", u"/A=1", row.elevate, false),
                  row.goesOn);
        EXPECT_EQ(!jxplat::ReadRecordedMessageBoxes().empty(), row.prompted);
        EXPECT_EQ(engine.m_bHandedOver, row.handedOver);
        EXPECT_EQ(engine.m_nExitCode, row.exitCode);
        if (row.logged)
            EXPECT_TRUE(log.Has("ERROR", row.logged)) << log.Dump();
        else
            EXPECT_FALSE(log.Has("ERROR", "")) << log.Dump();
    }
}

// The start-up trusts the running program only when the machine names the product's maker as its
// signer, written exactly so; any other signer, or none, leaves it untrusted, and the log says how the
// program would become trusted.
TEST(StartupSteps, OnlyTheMakersExactSignatureMakesTheProgramTrusted) {
    const std::string digest = jxtest::HostFileSha256("/proc/self/exe");
    ASSERT_FALSE(digest.empty());
    const struct {
        const char* signer; // nullptr: the machine does not list the program
        bool trusted;
    } rows[] = {{"Tolvane Software GmbH", true},
                {"Tolvane Technologies Ltd.", true},
                {"tolvane software gmbh", false},
                {"Tolvane Technologies Ltd", false},
                {nullptr, false}};
    for (const auto& row : rows) {
        jxplat::MachineDescription description;
        if (row.signer)
            description.trustedFiles.push_back({.sha256 = digest, .signer = row.signer});
        jxtest::TempMachineRoot root(description);
        jxtest::CLogCapture log;
        TestEngine engine;
        engine.Initialize(0, u"C:\\Setup\\");
        EXPECT_EQ(engine.m_bTrustedSigner, row.trusted) << (row.signer ? row.signer : "not listed");
        // Only an untrusted program tells its user what would make the machine trust it.
        EXPECT_EQ(log.Has("LP_INFO", "Not trusted: "), !row.trusted) << log.Dump();
    }
}

} // namespace
