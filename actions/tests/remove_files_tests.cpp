// Removal of installed files: the files and shortcuts of the components an uninstallation removes,
// the update's wildcard masks, the emptied component folders, and the guards that keep a bad
// folder or name from emptying a drive.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <windows.h>

#include "jxbase/reg.h"
#include "jxplat/fileapi.h"
#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"
#include "jxsetupdata/JxUpdateModeData.h"
#include "jxtest/log_capture.h"
#include "jxtest/hostile_paths.h"
#include "jxtest/owned_folders.h"
#include "jxtest/machine_root.h"

namespace {

using namespace JxSetup::Data;

const std::u16string kFeature = u"Main";
const std::u16string kComponent = u"core";
const std::u16string kDest = u"C:\\Program Files\\Prod";
const std::u16string kMergeProductId = u"{4444CCCC-0000-4000-8000-000000000004}";
const std::u16string kPrograms = u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
const std::u16string kDesktop = u"C:\\Users\\Public\\Desktop";

JxFile Row(const std::u16string& name, const std::u16string& copyMode = u"bycrc") {
    JxFile row;
    row.name = name;
    row.featurename = kFeature;
    row.componentid = kComponent;
    row.copymode = copyMode;
    return row;
}

std::vector<std::string> PendingDeletes() {
    std::vector<std::string> sources;
    for (const auto& operation : jxplat::ReadPendingFileOperations())
        sources.push_back(jxtext::N(operation.source));
    return sources;
}

class RemoveFiles : public ::testing::Test {
protected:
    void TearDown() override {
        for (HANDLE handle : m_Handles)
            CloseHandle(handle);
    }

    // One feature with one component at the destination; the run removes the feature (an
    // uninstallation) or installs it.
    void Define(const std::vector<JxFile>& rows, bool uninstall = true,
                const std::u16string& destination = kDest) {
        JxComponent component;
        component.id = kComponent;
        component.destinationdir = destination;
        component.installmode = u"custom";
        component.extractaswpk = m_ExtractAsWpk;
        JxFeature feature;
        feature.name = kFeature;
        feature.components.push_back(component);
        m_Data.m_Features = {feature};
        m_Data.m_Files = rows;
        m_Data.m_SetupFiles.AssignLoaded(rows.size());
        m_Data.m_ProductInfo.languages = u"en,de";
        const std::u16string token = u"$" + kFeature + u"$";
        if (uninstall) {
            m_Data.m_SequenceData.m_bInstallModeUninstall = true;
            m_Data.SetProperty(u"InstallMode", u"Uninstall", 1);
            m_Data.SetProperty(u"FeatureStateInstalled", token, 1);
            m_Data.SetProperty(u"FeatureActionRemove", token, 1);
        } else {
            m_Data.m_SequenceData.m_bInstallModeInstall = true;
            m_Data.SetProperty(u"InstallMode", u"Install", 1);
            m_Data.SetProperty(u"FeatureStateAbsent", token, 1);
            m_Data.SetProperty(u"FeatureActionInstall", token, 1);
        }
    }

    void Lock(const std::u16string& path) {
        HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        m_Handles.push_back(handle);
    }

    // A resource row whose component folder names the language, with its file in the English and
    // the German folder.
    JxFile LanguageResourceRow() {
        m_Data.m_Properties.AddText(u"LangDir", u"English", u"en");
        m_Data.m_Properties.AddText(u"LangDir", u"Deutsch", u"de");
        m_Data.SetProperty(u"LANGDIR", u"@LangDir", 1);
        jxtest::WriteMachineFile(kDest + u"\\English\\res.dll");
        jxtest::WriteMachineFile(kDest + u"\\Deutsch\\res.dll");
        JxFile row = Row(u"res.dll");
        row.resource = u"true";
        return row;
    }

    bool RestartRequested() { return m_Data.GetPropertyValue(u"_RestartRequired") == u"1"; }

    jxtest::TempMachineRoot m_Root;
    jxtest::CLogCapture m_Log;
    JxData m_Data;
    JxSequenceAction m_DeleteFiles{u"DeleteFiles", u"[AT_DELETEFILES]", 0x19e};
    JxSequenceAction m_DeleteOnUpdate{u"DeleteFileOnUpdateFM", u"[AT_DELETEFILEONUPDATEUSINGFILEMASK]",
                                      0x19f};
    std::u16string m_ExtractAsWpk;
    std::vector<HANDLE> m_Handles;
};

TEST_F(RemoveFiles, UninstallRemovesTheComponentsFilesByCopyModeAndCondition) {
    for (const char16_t* file : {u"\\a.txt", u"\\b.dll", u"\\c.dll", u"\\sub\\a.txt", u"\\sub\\d.dll",
                                 u"\\never.txt", u"\\cond.txt", u"\\gone.txt", u"\\del.txt"})
        jxtest::WriteMachineFile(kDest + file);
    jxtest::WriteMachineFile(u"C:\\Other\\old.log");
    jxtest::WriteMachineFile(u"C:\\Other\\keep.log");
    JxFile delFalse = Row(u"cond.txt", u"delete");
    delFalse.condition = u"1 = 2";
    JxFile delTarget = Row(u"*.log", u"delete");
    delTarget.targetdir = u"C:\\Other";
    delTarget.name = u"old.log";
    JxFile copyFalse = Row(u"gone.txt");
    copyFalse.condition = u"1 = 2"; // a copied file goes whatever its condition says now
    // A row to delete without a folder of its own deletes in the component's folder.
    Define({Row(u"a.txt"), Row(u"*.dll", u"byversion"), Row(u"never.txt", u"never"), delFalse, delTarget,
            copyFalse, Row(u"del.txt", u"delete")});

    m_Data.DeleteFiles(m_DeleteFiles);

    for (const char16_t* gone : {u"\\a.txt", u"\\b.dll", u"\\c.dll", u"\\gone.txt", u"\\del.txt"})
        EXPECT_FALSE(jxtest::MachinePathExists(kDest + gone)) << jxtext::N(gone);
    // Never in subfolders: a same-named file or a matching one below the folder stays.
    for (const char16_t* kept : {u"\\sub\\a.txt", u"\\sub\\d.dll", u"\\never.txt", u"\\cond.txt"})
        EXPECT_TRUE(jxtest::MachinePathExists(kDest + kept)) << jxtext::N(kept);
    EXPECT_FALSE(jxtest::MachinePathExists(u"C:\\Other\\old.log"));
    EXPECT_TRUE(jxtest::MachinePathExists(u"C:\\Other\\keep.log"));
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Deleting files old.log in C:\\Other"));
    EXPECT_FALSE(RestartRequested());
}

// A 64-bit row on a 64-bit system is removed from the native system folder; a 32-bit row, or any
// row on a 32-bit system, from the folder the redirection shows.
TEST_F(RemoveFiles, SixtyFourBitRowsGoFromTheNativeSystemFolder) {
    struct {
        const char* name;
        const char16_t* is64Bit;
        const char16_t* versionNT64;
        bool native;
    } cases[] = {
        {"Wide", u"True", u"603", true},
        {"Narrow", u"", u"603", false},
        {"WideOnA32BitSystem", u"true", u"", false},
    };
    const std::string native = m_Root.Path() + "/drive_c/Windows/System32/Prod/";
    const std::string wow = m_Root.Path() + "/drive_c/Windows/SysWOW64/Prod/";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(native);
        std::filesystem::create_directories(wow);
        for (const std::string& folder : {native, wow})
            std::ofstream(folder + "x.dll") << "x";
        JxFile row = Row(u"x.dll");
        row.is64bit = c.is64Bit;
        Define({row}, true, u"C:\\Windows\\System32\\Prod");
        m_Data.SetProperty(u"VersionNT64", c.versionNT64, 1);

        m_Data.DeleteFiles(m_DeleteFiles);

        EXPECT_EQ(std::filesystem::exists(native + "x.dll"), !c.native);
        EXPECT_EQ(std::filesystem::exists(wow + "x.dll"), c.native);
    }
}

// A mask that takes several files of the system folder takes them through this thread's view of it:
// the native folder's when the row is 64-bit, never its 32-bit twin's.
TEST_F(RemoveFiles, AMaskOfSixtyFourBitFilesTakesEveryOneFromTheNativeSystemFolder) {
    const std::string native = m_Root.Path() + "/drive_c/Windows/System32/Prod/";
    const std::string wow = m_Root.Path() + "/drive_c/Windows/SysWOW64/Prod/";
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide);
        std::filesystem::create_directories(native);
        std::filesystem::create_directories(wow);
        for (const std::string& folder : {native, wow})
            for (const char* name : {"a.dll", "b.dll", "c.dll", "d.dll", "e.dll"})
                std::ofstream(folder + name) << "x";
        JxFile row = Row(u"*.dll");
        row.is64bit = wide ? u"true" : u"";
        Define({row}, true, u"C:\\Windows\\System32\\Prod");
        m_Data.SetProperty(u"VersionNT64", u"603", 1);

        m_Data.DeleteFiles(m_DeleteFiles);

        for (const char* name : {"a.dll", "b.dll", "c.dll", "d.dll", "e.dll"}) {
            EXPECT_EQ(std::filesystem::exists(native + name), !wide) << name;
            EXPECT_EQ(std::filesystem::exists(wow + name), wide) << name;
        }
        std::filesystem::remove_all(native);
        std::filesystem::remove_all(wow);
    }
}

// The files of a folder fail in its middle as they would one by one: a read-only file goes, the
// locked ones are left to the restart in the order the folder lists them, and the rows' lines come
// row after row with the same text.
TEST_F(RemoveFiles, FilesThatFailInTheMiddleOfAFolderAreLeftToTheRestartInTheFoldersOrder) {
    std::vector<std::u16string> names;
    for (int i = 0; i < 24; ++i) {
        const std::u16string name = u"f" + jxtext::W(std::to_string(100 + i)) + u".txt";
        names.push_back(name);
        jxtest::WriteMachineFile(kDest + u"\\docs\\" + name);
    }
    jxtest::WriteMachineFile(kDest + u"\\docs\\sub\\kept.txt");
    jxtest::WriteMachineFile(kDest + u"\\top.bin");
    jxtest::WriteMachineFile(kDest + u"\\held.bin");
    ASSERT_TRUE(SetFileAttributesW((kDest + u"\\docs\\f107.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    for (const char16_t* held :
         {u"\\docs\\f105.txt", u"\\docs\\f119.txt", u"\\docs\\f111.txt", u"\\held.bin"})
        Lock(kDest + held);
    // The order in which the folder lists its names is the order their restart deletes take.
    std::vector<std::string> expected;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((kDest + u"\\docs\\*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do {
        const std::u16string name = found.cFileName;
        if (name == u"f105.txt" || name == u"f111.txt" || name == u"f119.txt")
            expected.push_back(jxtext::N(kDest + u"\\docs\\" + name));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    expected.push_back(jxtext::N(kDest + u"\\held.bin"));
    Define({Row(u"docs\\*"), Row(u"*")});
    m_Log.Clear();

    m_Data.DeleteFiles(m_DeleteFiles);

    EXPECT_EQ(PendingDeletes(), expected);
    EXPECT_TRUE(RestartRequested());
    for (const std::u16string& name : names) {
        const bool held = name == u"f105.txt" || name == u"f111.txt" || name == u"f119.txt";
        EXPECT_EQ(GetFileAttributesW((kDest + u"\\docs\\" + name).c_str()) != INVALID_FILE_ATTRIBUTES, held)
            << jxtext::N(name);
    }
    EXPECT_NE(GetFileAttributesW((kDest + u"\\docs\\sub\\kept.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW((kDest + u"\\top.bin").c_str()), INVALID_FILE_ATTRIBUTES);
    // Each row's lines as one by one wrote them: the component's question, the row, its result.
    const auto row = [](int step, const std::string& name, const std::string& folder) {
        return "BEGIN|\nEND|true\nBEGIN|Component: core, Feature: Main\n"
               "LP_INFO|FeatureState: FeatureStateInstalled, FeatureAction: FeatureActionRemove\n"
               "BEGIN|Component: core, Feature: Main\nEND|true\nEND|true\n"
               "LP_INFO|DeleteFiles;CUR;" +
               std::to_string(step) + "\nLP_INFO|Deleting files " + name + " in C:\\Program Files\\Prod\n" +
               "BEGIN|Directory: " + folder + " Filemask: *\nLP_INFO|File " + folder + "\\* deleted.\n" +
               "END|true\nHP_INFO|Restart required: true\n";
    };
    EXPECT_EQ(m_Log.Dump(), "BEGIN|\n" + row(1, "docs\\*", "C:\\Program Files\\Prod\\docs") +
                                row(2, "*", "C:\\Program Files\\Prod") + "END|\n");
}

TEST_F(RemoveFiles, NothingIsRemovedWhenTheComponentIsNotRemoved) {
    jxtest::WriteMachineFile(kDest + u"\\a.txt");
    Define({Row(u"a.txt")}, false);
    m_Data.DeleteFiles(m_DeleteFiles);
    EXPECT_TRUE(jxtest::MachinePathExists(kDest + u"\\a.txt"));

    m_ExtractAsWpk = u"TRUE";
    Define({Row(u"a.txt")});
    m_Data.DeleteFiles(m_DeleteFiles);
    EXPECT_TRUE(jxtest::MachinePathExists(kDest + u"\\a.txt"));
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Skip action of component: core"));
}

TEST_F(RemoveFiles, ResourceFilesGoInEveryLanguage) {
    JxFile row = LanguageResourceRow();
    row.EditRare().installallcontainedlanguages = u"true";
    Define({row}, true, kDest + u"\\[LANGDIR]");
    m_Data.m_ProductInfo.languages = u" en, ,de,"; // blanks and empty entries name no language

    m_Data.DeleteFiles(m_DeleteFiles);

    EXPECT_FALSE(jxtest::MachinePathExists(kDest + u"\\English\\res.dll"));
    EXPECT_FALSE(jxtest::MachinePathExists(kDest + u"\\Deutsch\\res.dll"));
    EXPECT_EQ(m_Log.Count("LP_INFO", "Deleting files res.dll"), 2u);
}

// The run may change rows of m_Files after loading; the removal still reads them as loaded.
TEST_F(RemoveFiles, ARowTheRunChangedIsRemovedAsLoaded) {
    JxFile row = LanguageResourceRow();
    Define({row}, true, kDest + u"\\[LANGDIR]");
    m_Data.SetProperty(u"_InstallAllRessources", u"true", 1);
    m_Data.InstallAllContainedRessources();
    ASSERT_EQ(m_Data.m_Files[0].Rare().installallcontainedlanguages, u"true");

    m_Data.DeleteFiles(m_DeleteFiles);

    EXPECT_EQ(m_Log.Count("LP_INFO", "Deleting files res.dll"), 1u) << "one language, as the row was loaded";
    EXPECT_TRUE(jxtest::MachinePathExists(kDest + u"\\English\\res.dll") ||
                jxtest::MachinePathExists(kDest + u"\\Deutsch\\res.dll"))
        << "not every language's file goes";
}

// Each change the run makes to a loaded row keeps the row as loaded for the removal, once.
TEST_F(RemoveFiles, TheLoadedRowsKeepWhatTheRunChanges) {
    struct Case {
        const char* name;
        std::function<void(JxData&)> change;
        std::function<std::u16string(const JxFile&)> field;
        std::u16string loaded;
        std::u16string changed;
    };
    JxUpdateModeOutput update;
    const std::vector<Case> cases = {
        {"copy mode of an update", [&](JxData& data) { data.SetCopyModeToChecksumComparation(update); },
         [](const JxFile& file) { return file.copymode; }, u"bydate", u"bycrc"},
        {"languages of a resource row",
         [](JxData& data) {
             data.SetProperty(u"_InstallAllRessources", u"true", 1);
             data.InstallAllContainedRessources();
         },
         [](const JxFile& file) { return file.Rare().installallcontainedlanguages.str(); }, u"", u"true"},
    };
    for (const Case& c : cases) {
        JxFile row = Row(u"a.txt", u"bydate");
        row.resource = u"true";
        Define({Row(u"other.txt"), row});
        c.change(m_Data);
        c.change(m_Data); // a second change must not replace the loaded copy
        ASSERT_EQ(m_Data.m_SetupFiles.Count(m_Data.m_Files), 2u) << c.name;
        EXPECT_EQ(c.field(m_Data.m_Files[1]), c.changed) << c.name;
        EXPECT_EQ(c.field(m_Data.m_SetupFiles.Loaded(m_Data.m_Files, 1)), c.loaded) << c.name;
        EXPECT_EQ(m_Data.m_SetupFiles.Loaded(m_Data.m_Files, 1).name, u"a.txt") << c.name;
        EXPECT_EQ(&m_Data.m_SetupFiles.Loaded(m_Data.m_Files, 0), &m_Data.m_Files[0])
            << c.name << ": an unchanged row is not copied";
    }
}

TEST_F(RemoveFiles, ShortcutGoesFromTheProgramsMenuOnlyForExactlyPrograms) {
    struct {
        const char16_t* target;
        std::u16string removedFrom;
        std::u16string keptIn;
    } rows[] = {
        {u"programs", kPrograms, kDesktop},
        {u"Programs", kDesktop, kPrograms},
        {u"", kDesktop, kPrograms},
    };
    for (const auto& c : rows) {
        SCOPED_TRACE(jxtext::N(c.target));
        jxtest::WriteMachineFile(kPrograms + u"\\Prod App.lnk");
        jxtest::WriteMachineFile(kDesktop + u"\\Prod App.lnk");
        jxtest::WriteMachineFile(kDest + u"\\keep.txt");
        JxFile row = Row(u"keep.txt", u"never"); // the file stays, its shortcut goes
        row.EditRare().scname = u"[PRODNAME] App";
        row.EditRare().sctarget = c.target;
        m_Data.SetProperty(u"PRODNAME", u"Prod", 1);
        Define({row});
        m_Data.DeleteFiles(m_DeleteFiles);
        EXPECT_FALSE(jxtest::MachinePathExists(c.removedFrom + u"\\Prod App.lnk"));
        EXPECT_TRUE(jxtest::MachinePathExists(c.keptIn + u"\\Prod App.lnk"));
        EXPECT_TRUE(jxtest::MachinePathExists(kDest + u"\\keep.txt"));
    }
}

// A program group of the product that the last of its shortcuts leaves empty goes with it (nested
// groups too); a group that keeps other entries, another maker's folder and a group that is a link
// stay.
TEST_F(RemoveFiles, AnEmptiedProgramGroupOfTheProductGoesWithItsLastShortcut) {
    const std::u16string linkedTarget = u"C:\\Elsewhere";
    jxtest::WriteMachineFile(linkedTarget + u"\\Linked.lnk");
    const std::string host = jxplat::WindowsToHostPath(kPrograms);
    std::filesystem::create_directories(host);
    std::filesystem::create_directory_symlink(jxplat::WindowsToHostPath(linkedTarget),
                                              host + "/Tolvane Linked");
    jxtest::WriteMachineFile(kDest + u"\\keep.txt");
    std::vector<JxFile> rows;
    for (const char16_t* name : {u"Tolvane Prod\\App", u"Tolvane Suite\\Tools\\Config", u"Tolvane Kept\\App",
                                 u"Other Vendor\\App", u"Tolvane Linked\\Linked", u"Desktop App"}) {
        jxtest::WriteMachineFile(kPrograms + u"\\" + name + u".lnk");
        JxFile row = Row(u"keep.txt", u"never");
        row.EditRare().scname = name;
        row.EditRare().sctarget = u"programs";
        rows.push_back(row);
    }
    jxtest::WriteMachineFile(kPrograms + u"\\Tolvane Kept\\Help.lnk");
    Define(rows);

    m_Data.DeleteFiles(m_DeleteFiles);

    for (const char16_t* gone : {u"\\Tolvane Prod", u"\\Tolvane Suite", u"\\Tolvane Kept\\App.lnk",
                                 u"\\Other Vendor\\App.lnk", u"\\Desktop App.lnk"})
        EXPECT_FALSE(jxtest::MachinePathExists(kPrograms + gone)) << jxtext::N(gone) << m_Log.Dump();
    for (const char16_t* kept : {u"\\Tolvane Kept\\Help.lnk", u"\\Other Vendor"})
        EXPECT_TRUE(jxtest::MachinePathExists(kPrograms + kept)) << jxtext::N(kept);
    EXPECT_TRUE(std::filesystem::is_symlink(host + "/Tolvane Linked"));
    EXPECT_TRUE(jxtest::MachinePathExists(linkedTarget + u"\\Linked.lnk"));
    EXPECT_TRUE(jxtest::MachinePathExists(kPrograms));
    EXPECT_EQ(m_Log.Count("LP_INFO", "Program group"), 3u) << m_Log.Dump();
}

TEST_F(RemoveFiles, ALockedFileGoesAtRebootAndAsksForARestartUnlessAnUpdateIgnoresIt) {
    struct {
        int updateMode;
        const char16_t* ignore;
        bool restart;
    } rows[] = {
        {1, u"TRUE", false}, // UPDATE with the row's permission
        {2, u"true", true},  // UPGRADE: the permission does not apply
        {1, u"", true},
        {0, u"true", true},
    };
    for (const auto& c : rows) {
        SCOPED_TRACE(c.updateMode);
        m_Data.SetProperty(u"_RestartRequired", u"", 1);
        m_Log.Clear();
        jxtest::WriteMachineFile(kDest + u"\\locked.dll");
        Lock(kDest + u"\\locked.dll");
        JxFile row = Row(u"locked.dll");
        row.EditRare().ignorerebootrequest = c.ignore;
        Define({row});
        m_Data.m_UpdateMode = c.updateMode;
        m_Data.DeleteFiles(m_DeleteFiles);
        EXPECT_EQ(RestartRequested(), c.restart);
        EXPECT_EQ(m_Log.Has("LP_INFO", "Restart needed and ignored."), !c.restart);
        const std::vector<std::string> pending = PendingDeletes();
        EXPECT_NE(std::find(pending.begin(), pending.end(), "C:\\Program Files\\Prod\\locked.dll"),
                  pending.end());
        CloseHandle(m_Handles.back());
        m_Handles.pop_back();
    }
}

// A folder or name that did not resolve to a real place of the product removes nothing.
TEST_F(RemoveFiles, UnsafeFoldersAndNamesAreRefused) {
    struct {
        std::u16string destination;
        std::u16string name;
    } rows[] = {
        {u"C:\\", u"victim.txt"},
        {u"C:", u"victim.txt"},
        {u"C:\\Program Files\\..", u"victim.txt"},
        {u"[UNSET_FOLDER]", u"victim.txt"},
        {u"relative", u"victim.txt"},
        {u"C:\\Program Files\\Prod", u"..\\..\\victim.txt"},
        {u"C:\\Program Files\\Prod", u"[UNSET_NAME]"},
        {u"C:\\Program Files\\Prod", u"[\\*.*"},
        {u"\\\\server", u"victim.txt"},
        // Resolved, but with a bracket that an expansion left in it: neither the file nor its temporary
        // copy goes.
        {u"[ODD_FOLDER]", u"victim.txt"},
    };
    std::vector<std::pair<std::u16string, std::u16string>> all;
    for (const auto& c : rows)
        all.emplace_back(c.destination, c.name);
    for (const std::u16string& folder : jxtest::HostileFolders())
        all.emplace_back(folder, u"victim.txt");
    jxtest::WriteMachineFile(u"C:\\victim.txt");
    jxtest::WriteMachineFile(u"C:\\x\\victim.txt");
    jxtest::WriteMachineFile(kDest + u"\\victim.txt");
    m_Data.SetProperty(u"ODD_FOLDER", u"C:\\x\\[odd", 1);
    jxtest::WriteMachineFile(u"C:\\x\\[odd\\victim.txt");
    jxtest::WriteMachineFile(u"C:\\x\\[odd\\victim.txt.jxtmp");
    for (const auto& [destination, name] : all) {
        const struct {
            const std::u16string& destination;
            const std::u16string& name;
        } c{destination, name};
        SCOPED_TRACE(jxtext::N(c.destination + u" " + c.name));
        m_Log.Clear();
        Define({Row(c.name)}, true, c.destination);
        m_Data.DeleteFiles(m_DeleteFiles);
        EXPECT_TRUE(jxtest::MachinePathExists(u"C:\\victim.txt"));
        EXPECT_TRUE(jxtest::MachinePathExists(u"C:\\x\\victim.txt"));
        EXPECT_TRUE(jxtest::MachinePathExists(kDest + u"\\victim.txt"));
        EXPECT_TRUE(jxtest::MachinePathExists(u"C:\\x\\[odd\\victim.txt"));
        EXPECT_TRUE(jxtest::MachinePathExists(u"C:\\x\\[odd\\victim.txt.jxtmp"));
        EXPECT_TRUE(m_Log.Has("WARNING", "nothing deleted")) << m_Log.Dump();
    }
}

TEST_F(RemoveFiles, UpdateDeletesByMaskOnlyWhereRowAndConditionSaySo) {
    for (const char16_t* file : {u"\\a.tmp", u"\\b.tmp", u"\\sub\\c.tmp", u"\\exact.txt", u"\\x.old"})
        jxtest::WriteMachineFile(kDest + file);
    auto row = [](const std::u16string& name, const std::u16string& mode = u"deleteonupdate") {
        JxFile r = Row(name, mode);
        r.targetdir = u"[INSTALLDIR]";
        return r;
    };
    m_Data.SetProperty(u"INSTALLDIR", kDest, 1);
    JxFile falseCondition = row(u"*.old");
    falseCondition.condition = u"1 = 2";
    Define({row(u"*.tmp"), row(u"exact.txt"), falseCondition, row(u"*.txt", u"DeleteOnUpdate")}, false);

    m_Data.DeleteOnUpdateWithFileMask(m_DeleteOnUpdate);

    EXPECT_FALSE(jxtest::MachinePathExists(kDest + u"\\a.tmp"));
    EXPECT_FALSE(jxtest::MachinePathExists(kDest + u"\\b.tmp"));
    EXPECT_TRUE(jxtest::MachinePathExists(kDest + u"\\sub\\c.tmp"));
    EXPECT_TRUE(jxtest::MachinePathExists(kDest + u"\\exact.txt")); // no mask: not this action's row
    EXPECT_TRUE(jxtest::MachinePathExists(kDest + u"\\x.old"));
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Deleting *.tmp in C:\\Program Files\\Prod"));

    // A mask below a link or junction in the row's folder deletes nothing behind it.
    jxtest::WriteMachineFile(u"C:\\Secret\\secret.txt");
    std::filesystem::create_directory_symlink(jxplat::WindowsToHostPath(u"C:\\Secret"),
                                              jxplat::WindowsToHostPath(kDest + u"\\linkdir"));
    Define({row(u"linkdir\\*.txt")}, false);
    m_Data.DeleteOnUpdateWithFileMask(m_DeleteOnUpdate);
    EXPECT_TRUE(jxtest::MachinePathExists(u"C:\\Secret\\secret.txt"));
    EXPECT_TRUE(m_Log.Has("WARNING", "leads through a link below")) << m_Log.Dump();
}

// Temporary copies a copy left when it ended half-way go with the product: beside the targets and in
// the component's alternative folder, also one that waited for the restart; other files stay.
TEST_F(RemoveFiles, UninstallRemovesTheTemporaryCopiesOfItsFiles) {
    const std::u16string alternative = u"C:\\Staging";
    for (const std::u16string& file : {kDest + u"\\a.txt", kDest + u"\\a.txt.jxtmp", kDest + u"\\b.dll.jxtmp",
                                       kDest + u"\\waits.txt.jxtmp", alternative + u"\\a.txt.jxtmp",
                                       kDest + u"\\user.jxtmp", kDest + u"\\a.txt.bak"})
        jxtest::WriteMachineFile(file);
    ASSERT_TRUE(MoveFileExW((kDest + u"\\waits.txt.jxtmp").c_str(), (kDest + u"\\waits.txt").c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT));
    Define({Row(u"a.txt"), Row(u"*.dll", u"byversion"), Row(u"waits.txt")});
    m_Data.m_Features[0].components[0].mvexaltdir = alternative;

    m_Data.DeleteFiles(m_DeleteFiles);

    for (const std::u16string& gone : {kDest + u"\\a.txt", kDest + u"\\a.txt.jxtmp", kDest + u"\\b.dll.jxtmp",
                                       kDest + u"\\waits.txt.jxtmp", alternative + u"\\a.txt.jxtmp"})
        EXPECT_FALSE(jxtest::MachinePathExists(gone)) << jxtext::N(gone);
    EXPECT_TRUE(jxtest::MachinePathExists(kDest + u"\\user.jxtmp"));
    EXPECT_TRUE(jxtest::MachinePathExists(kDest + u"\\a.txt.bak"));
    EXPECT_FALSE(RestartRequested());
}

// A name with a bracket that an expansion left in it is no name of the product's: no copy named
// after it is looked for, neither beside the targets nor in the alternative folder.
TEST_F(RemoveFiles, ANameWithABracketLeftByAnExpansionTakesNoTemporaryCopies) {
    const std::u16string alternative = u"C:\\Staging";
    const std::u16string copies[] = {kDest + u"\\odd[1.txt.jxtmp", alternative + u"\\odd[1.txt.jxtmp"};
    for (const std::u16string& file : copies)
        jxtest::WriteMachineFile(file);
    Define({Row(u"odd[1.txt")});
    m_Data.m_Features[0].components[0].mvexaltdir = alternative;

    m_Data.DeleteFiles(m_DeleteFiles);

    for (const std::u16string& file : copies)
        EXPECT_TRUE(jxtest::MachinePathExists(file)) << jxtext::N(file);
    EXPECT_FALSE(m_Log.Has("WARNING", "left temporary copy")) << m_Log.Dump();
    EXPECT_FALSE(m_Log.Has("LP_INFO", "left temporary copy")) << m_Log.Dump();
}

// A name that ends in "*" takes the temporary copies beside its files with them; one whose folders
// lead through a link deletes nothing behind it, neither its files nor copies named like them, beside
// the targets or in the component's alternative folder.
TEST_F(RemoveFiles, TemporaryCopiesGoWithTheirMaskAndNeverThroughALink) {
    const std::u16string alternative = u"C:\\Staging";
    for (const std::u16string& file :
         {kDest + u"\\docs\\a.txt", kDest + u"\\docs\\a.txt.jxtmp", std::u16string(u"C:\\Secret\\s.txt"),
          std::u16string(u"C:\\Secret\\s.txt.jxtmp"), alternative + u"\\docs\\a.txt.jxtmp"})
        jxtest::WriteMachineFile(file);
    for (const std::u16string& folder : {kDest, alternative})
        std::filesystem::create_directory_symlink(jxplat::WindowsToHostPath(u"C:\\Secret"),
                                                  jxplat::WindowsToHostPath(folder + u"\\linkdir"));
    Define({Row(u"docs\\*"), Row(u"linkdir\\*.txt")});
    m_Data.m_Features[0].components[0].mvexaltdir = alternative;

    m_Data.DeleteFiles(m_DeleteFiles);

    EXPECT_FALSE(jxtest::MachinePathExists(kDest + u"\\docs\\a.txt"));
    EXPECT_FALSE(jxtest::MachinePathExists(kDest + u"\\docs\\a.txt.jxtmp"));
    EXPECT_TRUE(jxtest::MachinePathExists(u"C:\\Secret\\s.txt"));
    EXPECT_TRUE(jxtest::MachinePathExists(u"C:\\Secret\\s.txt.jxtmp"));
    EXPECT_FALSE(jxtest::MachinePathExists(alternative + u"\\docs\\a.txt.jxtmp"));
    EXPECT_TRUE(
        m_Log.Has("WARNING", "Folder \"C:\\Program Files\\Prod\\linkdir\" leads through a link below"))
        << m_Log.Dump();
    EXPECT_TRUE(m_Log.Has("WARNING", "Folder \"C:\\Staging\\linkdir\" leads through a link below"))
        << m_Log.Dump();
    EXPECT_EQ(m_Log.Count("WARNING", ""), 2u) << m_Log.Dump();
}

// A level of a row's way that the removal has asked about and searched (the stand-in remembers such
// folders, kept current by change notifications) and that is then replaced by a link: the next
// removal through it refuses, as it would have the first time.
TEST_F(RemoveFiles, ALevelReplacedByALinkAfterItWasCheckedIsRefused) {
    for (const char16_t* file : {u"\\lvl\\sub\\a.txt", u"\\lvl\\b.txt"})
        jxtest::WriteMachineFile(kDest + file);
    jxtest::WriteMachineFile(u"C:\\Secret\\sub\\s.txt");
    Define({Row(u"lvl\\sub\\*"), Row(u"lvl\\*")});
    m_Data.DeleteFiles(m_DeleteFiles);
    EXPECT_FALSE(jxtest::MachinePathExists(kDest + u"\\lvl\\sub\\a.txt"));
    EXPECT_FALSE(jxtest::MachinePathExists(kDest + u"\\lvl\\b.txt"));

    // The checked level goes, and a link to another tree takes its place.
    const std::string level = jxplat::WindowsToHostPath(kDest + u"\\lvl");
    std::filesystem::remove_all(level);
    std::filesystem::create_directory_symlink(jxplat::WindowsToHostPath(u"C:\\Secret"), level);
    m_Data.DeleteFiles(m_DeleteFiles);

    EXPECT_TRUE(jxtest::MachinePathExists(u"C:\\Secret\\sub\\s.txt"));
    EXPECT_TRUE(m_Log.Has("WARNING", "leads through a link below")) << m_Log.Dump();
}

TEST_F(RemoveFiles, EmptyFoldersGoAfterUninstallAndTheMergeFolderIsEmptied) {
    // The product's maintenance folder, one the engine owns for it.
    const std::u16string merge = u"C:\\ProgramData\\Tolvane\\Setups\\" + kMergeProductId + u"\\Merge";
    m_Data.m_ProductInfo.productid = kMergeProductId;
    m_Data.SetProperty(u"CommonAppDataFolder", u"C:\\ProgramData", 1);
    jxtest::WriteMachineFile(merge + u"\\m.wpk");
    jxtest::WriteMachineFile(merge + u"\\nested\\n.wpk");
    m_Data.SetProperty(u"_MergeWPKDir", merge, 1);
    std::filesystem::create_directories(jxplat::WindowsToHostPath(kDest));

    Define({Row(u"a.txt")}, false);
    m_Data.DeleteAllEmptyFolder();
    EXPECT_FALSE(jxtest::MachinePathExists(merge + u"\\m.wpk"));
    EXPECT_TRUE(jxtest::MachinePathExists(merge + u"\\nested\\n.wpk"));
    EXPECT_TRUE(jxtest::MachinePathExists(kDest)); // not an uninstallation

    Define({Row(u"a.txt"), Row(u"b.txt")});
    m_Data.DeleteAllEmptyFolder();
    EXPECT_FALSE(jxtest::MachinePathExists(kDest));
    EXPECT_EQ(m_Log.Count("LP_INFO", "Deleting directory C:\\Program Files\\Prod."), 2u);
    EXPECT_FALSE(RestartRequested());

    // A merge folder that the engine does not own for the product, or a link into one, keeps its
    // files; the refusal is logged and the empty folders still go.
    jxtest::PlantVictims();
    for (const jxtest::COwnedFolderCase& c : jxtest::ForeignFoldersAndLinksInto(merge + u"\\links")) {
        SCOPED_TRACE(c.name);
        m_Log.Clear();
        m_Data.SetProperty(u"_MergeWPKDir", c.folder, 1);
        std::filesystem::create_directories(jxplat::WindowsToHostPath(kDest));
        m_Data.DeleteAllEmptyFolder();
        EXPECT_TRUE(jxtest::VictimsStay());
        EXPECT_TRUE(m_Log.Has("WARNING", "Invalid merge folder")) << m_Log.Dump();
        EXPECT_FALSE(jxtest::MachinePathExists(kDest));
    }
}

// A folder that still holds files goes at the restart, and asks for it, only when those files go at
// the restart too (they were locked when the uninstallation removed them); a file of the user keeps
// the folder and asks for nothing; a folder already gone is neither kept nor left to the restart; a
// file of the user's in the folder's place is no folder to remove, and never goes at the restart.
TEST_F(RemoveFiles, OnlyAFolderKeptByLockedFilesIsLeftToTheReboot) {
    struct {
        const char* name;
        bool lockedFile;
        const char16_t* ignore;
        bool scheduled;
        bool restart;
        bool gone = false;        // the folder is not there at all
        bool fileInPlace = false; // a file of the user's has the folder's name
    } rows[] = {
        {"locked file", true, u"", true, true},
        {"locked file, restart ignored", true, u"True", true, false},
        {"file of the user", false, u"", false, false},
        {"folder already gone", false, u"", false, false, true},
        {"a file in the folder's place", false, u"", false, false, false, true},
    };
    for (const auto& c : rows) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(jxplat::WindowsToHostPath(kDest));
        CReg::DeleteValueFromRegistry(HKEY_LOCAL_MACHINE,
                                      u"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                      u"PendingFileRenameOperations", 0);
        m_Data.SetProperty(u"_RestartRequired", u"", 1);
        m_Log.Clear();
        if (c.fileInPlace)
            jxtest::WriteMachineFile(kDest);
        else if (!c.gone)
            jxtest::WriteMachineFile(kDest + u"\\left.txt");
        if (c.lockedFile)
            ASSERT_TRUE(MoveFileExW((kDest + u"\\left.txt").c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
        JxFile row = Row(u"a.txt");
        row.EditRare().ignorerebootrequest = c.ignore;
        Define({row});
        m_Data.DeleteAllEmptyFolder();
        EXPECT_EQ(jxtest::MachinePathExists(kDest + u"\\left.txt"), !c.gone && !c.fileInPlace);
        EXPECT_EQ(jxtest::MachinePathExists(kDest), !c.gone);
        EXPECT_EQ(m_Log.Has("LP_INFO", "still holds files: kept."), !c.gone && !c.scheduled) << m_Log.Dump();
        // A folder kept by the user's file, or gone already, is no failure.
        if (!c.scheduled && !c.fileInPlace)
            EXPECT_EQ(m_Log.Count("WARNING", ""), 0u) << m_Log.Dump();
        const std::vector<std::string> pending = PendingDeletes();
        EXPECT_EQ(std::find(pending.begin(), pending.end(), "C:\\Program Files\\Prod") != pending.end(),
                  c.scheduled);
        EXPECT_EQ(RestartRequested(), c.restart);
    }
}

// A component folder that cannot go for another reason than what it holds (held open without
// delete sharing) is a failure the log tells, and is left to the reboot. Each folder is tried once,
// however many rows name it, after its sub-folders: one failure line, one removal line each.
TEST_F(RemoveFiles, AFolderHeldOpenIsLoggedAndLeftToTheReboot) {
    std::filesystem::create_directories(jxplat::WindowsToHostPath(kDest + u"\\sub\\deeper"));
    HANDLE held = CreateFileW(kDest.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    Define({Row(u"a.txt"), Row(u"sub\\deeper\\*"), Row(u"b.txt"), Row(u"sub\\c.txt"), Row(u"SUB\\d.txt")});
    m_Data.DeleteAllEmptyFolder();
    CloseHandle(held);
    EXPECT_TRUE(jxtest::MachinePathExists(kDest));
    EXPECT_EQ(m_Log.Count("WARNING", "Can't delete directory C:\\Program Files\\Prod"), 1u) << m_Log.Dump();
    EXPECT_EQ(m_Log.Count("LP_INFO", "Directory C:\\Program Files\\Prod\\sub\\deeper deleted."), 1u)
        << m_Log.Dump();
    EXPECT_EQ(m_Log.Count("LP_INFO", "Directory C:\\Program Files\\Prod\\sub deleted."), 1u) << m_Log.Dump();
    EXPECT_EQ(m_Log.Count("LP_INFO", "Deleting directory C:\\Program Files\\Prod."), 5u);
    EXPECT_EQ(PendingDeletes(), std::vector<std::string>{"C:\\Program Files\\Prod"});
}

// Component folders inside one another go whatever the order of their rows, and only files the
// restart deletes make them wait for it.
TEST_F(RemoveFiles, NestedComponentFoldersGoWithoutARestart) {
    JxFile outer = Row(u"a.txt");
    JxFile inner = Row(u"b.txt");
    inner.componentid = u"inner";
    Define({outer, inner});
    JxComponent component = m_Data.m_Features[0].components[0];
    component.id = u"inner";
    component.destinationdir = kDest + u"\\data";
    m_Data.m_Features[0].components.push_back(component);
    std::filesystem::create_directories(jxplat::WindowsToHostPath(kDest + u"\\data"));

    m_Data.DeleteAllEmptyFolder();
    EXPECT_FALSE(jxtest::MachinePathExists(kDest));
    EXPECT_TRUE(PendingDeletes().empty());
    EXPECT_FALSE(RestartRequested());

    // A locked file in the inner folder leaves both to the restart, the inner one first.
    jxtest::WriteMachineFile(kDest + u"\\data\\locked.dll");
    ASSERT_TRUE(MoveFileExW((kDest + u"\\data\\locked.dll").c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    m_Data.DeleteAllEmptyFolder();
    EXPECT_EQ(PendingDeletes(),
              (std::vector<std::string>{"C:\\Program Files\\Prod\\data\\locked.dll",
                                        "C:\\Program Files\\Prod\\data", "C:\\Program Files\\Prod"}));
    EXPECT_TRUE(RestartRequested());
}

// Folders of one depth go in the order their rows named them, each before the folder that holds
// them: left to the restart, the list of its deletions shows that order.
TEST_F(RemoveFiles, FoldersOfOneDepthGoInTheOrderOfTheirRows) {
    Define({Row(u"zeta\\x.txt"), Row(u"alpha\\y.txt"), Row(u"mid\\z.txt")});
    for (const char16_t* file : {u"\\alpha\\y.dll", u"\\mid\\z.dll", u"\\zeta\\x.dll"}) {
        jxtest::WriteMachineFile(kDest + file);
        ASSERT_TRUE(MoveFileExW((kDest + file).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    }
    m_Data.DeleteAllEmptyFolder();
    EXPECT_EQ(PendingDeletes(),
              (std::vector<std::string>{"C:\\Program Files\\Prod\\alpha\\y.dll",
                                        "C:\\Program Files\\Prod\\mid\\z.dll",
                                        "C:\\Program Files\\Prod\\zeta\\x.dll",
                                        "C:\\Program Files\\Prod\\zeta", "C:\\Program Files\\Prod\\alpha",
                                        "C:\\Program Files\\Prod\\mid", "C:\\Program Files\\Prod"}));
}

} // namespace
