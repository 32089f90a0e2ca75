// The end of a common update: the components the restarted setup will need beside it, and the
// answer to components that could not be loaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "commonupdate_support.h"
#include "component_package.h"
#include "jxvfs/PackageMgr.h"
#include "scripted_gui_support.h"
#include "jxengine/JxSetupEngineControl.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxOwnedFolders.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"
#include "jxtest/run_program.h"

using namespace JxSetup::Data;

namespace {

class TestEngine : public JxSetupEngineControl {
public:
    using JxSetupEngineControl::_executeCommonUpdate;
    using JxSetupEngineControl::_finish_DecideResult;
    using JxSetupEngineControl::_restartEngineAfterCommonUpdate;
    using JxSetupEngineControl::_showCommonUpdateError;
    using JxSetupEngineControl::CommonUpdateErrorAnswer;
    using JxSetupEngineControl::m_bGuiActive;
    using JxSetupEngineControl::m_nExitCode;
    using JxSetupEngineControl::m_pData;
};

void Touch(const std::u16string& windowsPath) {
    const std::string host = jxplat::WindowsToHostPath(windowsPath);
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    std::ofstream(host) << "package";
}

JxComponent Component(const std::u16string& id, const std::u16string& places = u"") {
    JxComponent component;
    component.id = id;
    if (!places.empty()) {
        component.allowcomponentoutsourcing = u"true";
        component.componentoutsourcinglocation = places;
    }
    return component;
}

// Before the hand-over every component package the downloaded setup does not find is extracted
// beside it: one already there, or found in one of its outsourcing places, is not. So are the
// uninstall and customization packages, where the downloads did not bring their own.
TEST(CommonUpdateHandOver, OnlyTheComponentsTheNewSetupLacksAreExtracted) {
    jxtest::TempMachineRoot root;
    jxtest::CLogCapture log;
    TestEngine engine;
    JxData& data = *engine.m_pData;
    data.SetProperty(u"_CU_SetupExecutionDir", u"C:\\cu", 1);
    RecordRunOwnFolder(data, u"C:\\cu"); // the downloads' folder, which the run made
    for (const char* package : {"$UNINSTALL", "$CUSTOMIZE"})
        ASSERT_TRUE(data.MountExternalPackage(
            jxplat::HostToWindowsPath(jxtest::MakeComponentPackage(root.Path(), package)), kScanModeReplace));
    Touch(u"C:\\cu\\$CUSTOMIZE.wpk"); // downloaded
    data.SetProperty(u"OUTSOURCED", u"C:\\outsourced", 1);
    Touch(u"C:\\cu\\{C1}.wpk");
    Touch(u"C:\\outsourced\\{C3}.wpk");
    Touch(u"C:\\cu\\{C4}.wpk"); // beside the setup, but the component is outsourced elsewhere
    Touch(u"C:\\first\\{C5}.wpk");
    Touch(u"C:\\outsourced\\{C6}.wpk");
    Touch(u"C:\\cu\\{C7}.wpk");
    // Places count only where outsourcing is allowed, and allowed outsourcing only with places.
    JxComponent notAllowed = Component(u"{C6}", u"[OUTSOURCED]");
    notAllowed.allowcomponentoutsourcing = u"false";
    JxComponent noPlaces = Component(u"{C7}");
    noPlaces.allowcomponentoutsourcing = u"TRUE";
    noPlaces.componentoutsourcinglocation = u" , ";
    JxFeature feature;
    feature.name = u"Core";
    feature.components = {Component(u"{C1}"),
                          Component(u"{C2}"),
                          Component(u"{C3}", u"C:\\none,[OUTSOURCED]"),
                          Component(u"{C4}", u"C:\\none"),
                          Component(u"{C5}", u"C:\\first, C:\\none"),
                          notAllowed,
                          noPlaces};
    data.m_Features = {feature};

    engine._restartEngineAfterCommonUpdate();
    const auto extracted = [&](const char* id) {
        return log.Has("LP_INFO", std::string("Extracting missing component ") + id + " to C:\\cu");
    };
    EXPECT_FALSE(extracted("{C1}"));
    EXPECT_TRUE(extracted("{C2}"));
    EXPECT_FALSE(extracted("{C3}"));
    EXPECT_TRUE(extracted("{C4}"));
    EXPECT_FALSE(extracted("{C5}"));
    EXPECT_TRUE(extracted("{C6}"));
    EXPECT_FALSE(extracted("{C7}"));
    EXPECT_TRUE(log.Has("LP_INFO", "Outsourced file found in: C:\\outsourced"));
    EXPECT_TRUE(data.m_SequenceData.m_bSkipFinish);
    EXPECT_TRUE(std::filesystem::exists(jxplat::WindowsToHostPath(u"C:\\cu\\$UNINSTALL.wpk"))) << log.Dump();
    EXPECT_EQ(jxtest::ReadHostFile(jxplat::WindowsToHostPath(u"C:\\cu\\$CUSTOMIZE.wpk")), "package");
    PackageMgr::Instance()->Cleanup();
}

// A folder that the run did not download into (a command line can name one) is neither unpacked
// into nor started from: a folder of the user's with a program of the setup's name, a system
// folder, a drive root, a link into the user's folder. The run fails.
TEST(CommonUpdateHandOver, TheSetupIsStartedOnlyFromTheFolderTheDownloadsWentTo) {
    jxtest::TempMachineRoot root;
    jxtest::CLogCapture log;
    const std::string marks = root.Path() + "/marks";
    const std::string program = "#!/bin/sh\necho ran >> '" + marks + "'\n";
    Touch(u"C:\\Users\\Tester\\Documents\\notes.txt");
    std::filesystem::create_directories(jxplat::WindowsToHostPath(u"C:\\ProgramData\\Tolvane\\Setups\\tmp"));
    std::filesystem::create_directory_symlink(
        jxplat::WindowsToHostPath(u"C:\\Users\\Tester\\Documents"),
        jxplat::WindowsToHostPath(u"C:\\ProgramData\\Tolvane\\Setups\\tmp\\docs"));
    for (const std::u16string folder : {u"C:\\Users\\Tester\\Documents", u"C:\\Windows\\SysWOW64", u"C:\\",
                                        u"C:\\ProgramData\\Tolvane\\Setups\\tmp\\docs"}) {
        SCOPED_TRACE(jxtext::N(folder));
        const std::string setup = jxplat::WindowsToHostPath(folder + u"\\setup.exe");
        std::filesystem::create_directories(std::filesystem::path(setup).parent_path());
        std::ofstream(setup, std::ios::trunc) << program;
        std::filesystem::permissions(setup, std::filesystem::perms::owner_all);
        TestEngine engine;
        JxData& data = *engine.m_pData;
        data.SetProperty(u"_CU_SetupExecutionDir", folder, 1);
        JxFeature feature;
        feature.name = u"Core";
        feature.components = {Component(u"{C2}")};
        data.m_Features = {feature};
        EXPECT_FALSE(engine._restartEngineAfterCommonUpdate());
        EXPECT_FALSE(log.Has("LP_INFO", "Extracting missing component")) << log.Dump();
        EXPECT_FALSE(std::filesystem::exists(jxplat::WindowsToHostPath(folder + u"\\$UNINSTALL.wpk.jxtmp")));
        EXPECT_EQ(jxtest::ReadHostFile(setup), program);
        EXPECT_TRUE(
            log.Has("WARNING", "Invalid folder \"" + jxtext::N(folder) + "\" of _CU_SetupExecutionDir"));
    }
    EXPECT_FALSE(std::filesystem::exists(marks));
}

// Components that could not be loaded end a mini setup; only a run with pages asks whether to try
// again, a quiet run never retries.
TEST(CommonUpdateHandOver, MissingComponentsEndAMiniSetupAndOnlyPagesAskToRetry) {
    jxtest::TempMachineRoot root;
    TestEngine engine;
    JxFeature feature;
    feature.name = u"Core";
    feature.components = {Component(u"{C1}")};
    engine.m_pData->m_Features = {feature};
    using Answer = TestEngine::CommonUpdateErrorAnswer;
    EXPECT_EQ(engine._showCommonUpdateError(true), Answer::Abort);
    EXPECT_EQ(engine._showCommonUpdateError(false), Answer::GoOn);
    // With pages (a user interface that answers the box with OK), the user is asked.
    engine.m_bGuiActive = true;
    EXPECT_EQ(engine._showCommonUpdateError(true), Answer::Retry);
}

// A user who cancelled while the common update ran gets no more pages: a run with pages closes them
// there, so that no page or question follows the cancel (the run's steps then stop at the cancel).
TEST(CommonUpdateHandOver, ACancelDuringTheCommonUpdateClosesThePages) {
    for (const bool pages : {false, true}) {
        SCOPED_TRACE(pages ? "with pages" : "quiet");
        jxtest::TempMachineRoot root;
        jxtest::CLogCapture log;
        TestEngine engine;
        JxData& data = *engine.m_pData;
        data.SetInstallMode(u"Install");
        std::unique_ptr<jxguitest::CScriptedGui> gui;
        if (pages) {
            gui = std::make_unique<jxguitest::CScriptedGui>(data, root.Path() + "/script.txt", "");
            engine.m_bGuiActive = true;
        }
        data.m_UserCancelled = true;

        engine._executeCommonUpdate(false);
        EXPECT_TRUE(log.Has("LP_INFO", "First install. Run common update.")) << log.Dump();
        EXPECT_FALSE(engine.m_bGuiActive);
        EXPECT_FALSE(data.HasGui());
    }
}

// A common update that found a newer setup hands the run over to it. When the hand-over is refused
// (the folder the restart would start from is a locked one of the user's), the run did not do its
// job: it is the common update's failure and ends with 1. A hand-over that went ahead is no failure.
TEST(CommonUpdateHandOver, ARefusedRestartIsTheCommonUpdatesFailure) {
    struct Case {
        const char* name;
        const char16_t* lockedFolder; // nullptr: the restart starts from the downloads' folder
        bool failure;
    };
    const Case cases[] = {
        {"restart from the downloads' folder", nullptr, false},
        {"restart refused in a folder of the user's", u"C:\\Users\\Tester\\Documents", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jxcutest::CommonUpdateServer server;
        server.Offer({"setup.exe", "MZ the newer setup program"});
        jxtest::CLogCapture log;
        TestEngine engine;
        JxData& data = *engine.m_pData;
        server.Prepare(data, u"C:\\ProgramData\\Tolvane\\Setups\\CommonUpdate\\{11111111-2222-3333-4444-"
                             u"555555555555}");
        data.SetProperty(u"ServerComponent", u"Core", 1);
        if (c.lockedFolder) {
            Touch(std::u16string(c.lockedFolder) + u"\\notes.txt");
            data.SetProperty(std::u16string(u"@_CU_SetupExecutionDir"), c.lockedFolder, 1);
        }

        EXPECT_FALSE(engine._executeCommonUpdate(false)) << log.Dump();
        ASSERT_TRUE(data.m_SkipCommonUpdate) << log.Dump();
        const JxSequenceData& state = data.m_SequenceData;
        EXPECT_EQ(state.m_bFailure, c.failure);
        EXPECT_EQ(state.m_Error.m_Keyword, c.failure ? u"CommonUpdate" : u"");
        EXPECT_EQ(log.Has("LP_INFO", "Handing the run over to"), !c.failure);
        if (c.failure) {
            engine._finish_DecideResult();
            EXPECT_EQ(engine.m_nExitCode, 1);
        }
    }
}

// A setup that lacks some of its components takes the server's newer setup without asking, since it
// cannot go on without it; a complete setup asks, and the user's No keeps the run with the setup it is.
TEST(CommonUpdateHandOver, OnlyASetupMissingComponentsTakesTheNewerSetupWithoutAsking) {
    const struct {
        const char* name;
        bool missingComponent;
        bool asked;
    } rows[] = {
        {"complete setup", false, true},
        {"setup missing a component", true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        jxcutest::CommonUpdateServer server;
        server.Offer({"setup.exe", "MZ the newer setup program"});
        jxtest::CLogCapture log;
        TestEngine engine;
        JxData& data = *engine.m_pData;
        // The user answers the question for a newer version with No.
        jxguitest::CScriptedGui gui(data, server.machine.Path() + "/script.txt", "box newer 7\n");
        ASSERT_NE(gui.Gui(), nullptr);
        server.Prepare(data, u"C:\\ProgramData\\Tolvane\\Setups\\CommonUpdate\\{11111111-2222-3333-4444-"
                             u"555555555555}");
        data.SetProperty(u"ServerComponent", u"Core", 1);
        data.SetProperty(u"QST_NEWVERSION_TITLE", u"A newer version", 1);
        if (row.missingComponent) {
            JxFeature feature;
            feature.name = u"Core";
            feature.components = {Component(u"{C1}")};
            data.m_Features = {feature};
        }

        engine._executeCommonUpdate(false);
        const std::string journal = jxtest::ReadHostFile(server.machine.Path() + "/gui-journal.txt");
        EXPECT_EQ(journal.find("MessageBox 36 A newer version") != std::string::npos, row.asked) << journal;
        // Declined, the newer setup is not taken; taken, the run is handed over to it.
        EXPECT_EQ(data.m_SkipCommonUpdate, !row.asked) << log.Dump();
    }
}

// The files of a common update are checked once they are all there. A newer setup whose files fail
// that check is not handed over to: a component package that the setup carries as it is, so the
// update did not fetch it, extracts to other bytes than the server lists and cannot be fetched
// again. The run goes on with the setup it is, and a run with pages warns that it does.
TEST(CommonUpdateHandOver, ANewerSetupWhoseFilesFailTheCheckIsNotHandedOver) {
    const std::string id = "{5A3E9C21-0049-4000-8000-0000000000E9}";
    for (const bool pages : {false, true}) {
        SCOPED_TRACE(pages ? "with pages" : "quiet");
        jxcutest::CommonUpdateServer server;
        const std::string package = jxtest::MakeComponentPackage(server.machine.Root().Path(), id);
        server.Offer({"setup.exe", "MZ the newer setup program"});
        // The component's one file as the setup carries it, in a package build the setup lacks.
        server.Offer({id + ".wpk", "the server's build", "",
                      "><Feature name=\"Core\"/><ComponentFile id=\"" + id +
                          "\" filename=\"a.txt\" sha=\"AB12\"/></SetupFile><x"});
        server.machine.ServeFixed("/sw/" + id + ".wpk", 404, "");
        jxtest::CLogCapture log;
        TestEngine engine;
        JxData& data = *engine.m_pData;
        engine.m_bGuiActive = pages;
        std::unique_ptr<jxguitest::CScriptedGui> gui;
        if (pages)
            gui = std::make_unique<jxguitest::CScriptedGui>(data, server.machine.Path() + "/script.txt", "");
        server.Prepare(data, u"C:\\ProgramData\\Tolvane\\Setups\\CommonUpdate\\{11111111-2222-3333-4444-"
                             u"555555555555}");
        data.SetProperty(u"ServerComponent", u"Core", 1);
        data.SetProperty(u"WRN_DOWNLOAD_TITLE", u"Not updated", 1);
        JxFeature feature;
        feature.name = u"Core";
        feature.components = {Component(jxtext::W(id))};
        data.m_Features = {feature};
        JxFile carried;
        carried.componentid = jxtext::W(id);
        carried.name = u"a.txt";
        data.m_Files = {carried};
        ASSERT_TRUE(data.MountExternalPackage(jxplat::HostToWindowsPath(package), kScanModeReplace));
        ASSERT_TRUE(data.IsComponentIncluded(jxtext::W(id)));
        carried.sha = u"ab12";
        data.m_FileMetaInformation = {carried};

        EXPECT_TRUE(engine._executeCommonUpdate(false)) << log.Dump();
        ASSERT_TRUE(data.m_SkipCommonUpdate) << log.Dump();
        EXPECT_FALSE(log.Has("LP_INFO", "Handing the run over to")) << log.Dump();
        EXPECT_TRUE(log.Has("LP_INFO", "Setup will continue without updated components")) << log.Dump();
        EXPECT_FALSE(data.m_SequenceData.m_bFailure);
        EXPECT_FALSE(data.m_SequenceData.m_bSkipFinish);
        const std::string journal = jxtest::ReadHostFile(server.machine.Path() + "/gui-journal.txt");
        EXPECT_EQ(journal.find("MessageBox 48 Not updated") != std::string::npos, pages) << journal;
        PackageMgr::Instance()->Cleanup();
    }
}

} // namespace
