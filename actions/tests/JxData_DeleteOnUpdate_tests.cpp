// The deletions that follow an update: the files of the "deleteonupdate" rows, the resource files
// of languages the product does not need, and what they must never touch (a file the run has just
// installed, a needed language's file, anything outside a safe product folder).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "file_copy_fixture.h"
#include "jxplat/fileapi.h"
#include "jxplat/machine.h"
#include "jxtest/log_capture.h"
#include "jxtest/hostile_paths.h"
#include "jxtest/machine_root.h"
#include "jxtest/waiting_process.h"

namespace jxfilecopytest {
namespace {

const std::u16string kPackage = u"C:\\Source\\core.wpk";

std::u16string Target(const std::u16string& relative) {
    return kDestination + u"\\" + relative;
}

bool Exists(const std::u16string& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

JxFile DeleteRow(const std::u16string& name, const std::u16string& targetDir = u"") {
    JxFile row = CopyRow(name, u"deleteonupdate");
    row.targetdir = targetDir;
    return row;
}

JxFile ResourceRow(const std::u16string& name, const std::u16string& allLanguages) {
    JxFile row = CopyRow(name);
    row.resource = u"true";
    row.EditRare().installallcontainedlanguages = allLanguages;
    return row;
}

std::vector<std::u16string> PendingSources() {
    std::vector<std::u16string> sources;
    for (const auto& operation : jxplat::ReadPendingFileOperations())
        sources.push_back(operation.source);
    return sources;
}

using CLockedFile = std::unique_ptr<void, BOOL (*)(HANDLE)>;

class DeleteOnUpdate : public ::testing::Test {
protected:
    void SetUp() override { PackageMgr::Instance()->Cleanup(); }
    void TearDown() override {
        m_Data.reset();
        PackageMgr::Instance()->Cleanup();
    }

    // The product, its languages, and the rows grouped as CopyFiles groups them. The feature is
    // installed by the run, or left as it is by a maintenance run.
    void Define(const std::vector<JxFile>& rows, bool installRun = true,
                const std::u16string& destination = kDestination) {
        DefineProduct(*m_Data, rows, destination);
        if (!installRun) {
            m_Data->m_SequenceData.m_bInstallModeInstall = false;
            m_Data->m_SequenceData.m_bInstallModeMaintenance = true;
            m_Data->SetProperty(u"InstallMode", u"Maintenance", 1);
            m_Data->SetProperty(u"FeatureStateAbsent", u"", 1);
            m_Data->SetProperty(u"FeatureActionInstall", u"", 1);
            m_Data->SetProperty(u"FeatureStateInstalled", u"$" + kFeature + u"$", 1);
            m_Data->SetProperty(u"FeatureActionNothing", u"$" + kFeature + u"$", 1);
        }
        m_Data->m_Requirements.m_LanguageCodes = {{u"en", u"en"}, {u"de", u"de"}, {u"fr", u"fr"}};
        m_Data->GetFileActionState().m_DefinitionRows.clear();
        m_Data->_files_GroupByComponent();
    }

    void Languages(const std::u16string& product, const std::u16string& current) {
        m_Data->m_ProductInfo.languages = product;
        m_Data->SetCurrentLanguage(current);
    }

    // Opens a file without sharing, as a running program holds its image.
    static CLockedFile Lock(const std::u16string& path) {
        return CLockedFile(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                           CloseHandle);
    }

    bool Pending(const std::u16string& path) {
        const std::vector<std::u16string> sources = PendingSources();
        return std::find(sources.begin(), sources.end(), path) != sources.end();
    }

    jxtest::TempMachineRoot m_Root;
    jxtest::CLogCapture m_Log;
    std::unique_ptr<JxData> m_Data = std::make_unique<JxData>();
    JxSequenceAction m_Action{u"DeleteFilesOnUpdate", u"[AT_DELETEFILESONUPDATE]", 415};
};

TEST_F(DeleteOnUpdate, DeletesTheRowsFilesOnlyForComponentsTheRunProcesses) {
    struct {
        bool installRun;
        bool deleted;
    } modes[] = {{true, true}, {false, false}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.installRun);
        m_Log.Clear();
        for (const char16_t* file : {u"old.dll", u"cond.dll", u"keep.dll", u"a.tmp", u"en\\old.res",
                                     u"de\\old.res", u"fr\\old.res", u"it\\old.res"})
            WriteFileBytes(Target(file), "old");
        WriteFileBytes(u"C:\\Other\\moved.txt", "old");
        JxFile falseCondition = DeleteRow(u"cond.dll");
        falseCondition.condition = u"1 = 2";
        JxFile resource = DeleteRow(u"[ISOLANG]\\old.res");
        resource.resource = u"TRUE";
        Define({DeleteRow(u"old.dll"), falseCondition, CopyRow(u"keep.dll"), DeleteRow(u"*.tmp"), resource,
                DeleteRow(u"moved.txt", u"C:\\Other"), DeleteRow(u"missing.dll")},
               mode.installRun);
        Languages(u"en", u"en");

        m_Data->DeleteFilesOnUpdate(m_Action);

        EXPECT_NE(Exists(Target(u"old.dll")), mode.deleted);
        EXPECT_NE(Exists(u"C:\\Other\\moved.txt"), mode.deleted); // "targetdir" of a delete row
        // Every installed language, not only the product's ones; "it" is not installed.
        for (const char16_t* file : {u"en\\old.res", u"de\\old.res", u"fr\\old.res"})
            EXPECT_NE(Exists(Target(file)), mode.deleted) << jxtext::N(file);
        for (const char16_t* file : {u"cond.dll", u"keep.dll", u"a.tmp", u"it\\old.res"})
            EXPECT_TRUE(Exists(Target(file))) << jxtext::N(file);
        EXPECT_EQ(m_Log.Has("LP_INFO", "File deleted on update: C:\\Program Files\\Prod\\old.dll"),
                  mode.deleted);
        EXPECT_EQ(m_Log.Dump().find("missing.dll"), std::string::npos);
        EXPECT_FALSE(m_Data->IsRestartRequired());
    }
}

TEST_F(DeleteOnUpdate, UnneededLanguagesGoAndNeededOnesStay) {
    struct {
        const char16_t* allLanguages;
        const char16_t* product;
        const char16_t* current;
        std::vector<std::u16string> kept; // of the installed en, de, fr
    } cases[] = {
        {u"true", u"de", u"de", {u"de"}},
        {u"true", u"en,de", u"de", {u"en", u"de"}},
        {u"", u"en,de", u"en", {u"en"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(jxtext::N(std::u16string(c.allLanguages) + u"/" + c.product + u"/" + c.current));
        for (const char16_t* language : {u"en", u"de", u"fr"}) {
            WriteFileBytes(Target(std::u16string(language) + u"\\res.dll"), "res");
            WriteFileBytes(u"C:\\Program Files\\Prod-" + std::u16string(language) + u"\\help.chm", "help");
        }
        WriteFileBytes(Target(u"shared.res"), "shared");
        WriteFileBytes(Target(u"de\\plain.txt"), "plain");
        // "[ISOLANG]" only in the "targetdir" of a copy row, which is not its folder: one file for
        // every language, which a needed language keeps.
        JxFile shared = ResourceRow(u"shared.res", c.allLanguages);
        shared.targetdir = u"C:\\Elsewhere\\[ISOLANG]";
        JxFile plain = CopyRow(u"[ISOLANG]\\plain.txt"); // not a resource row
        Define({ResourceRow(u"[ISOLANG]\\res.dll", c.allLanguages), shared, plain});
        Languages(c.product, c.current);

        m_Data->DeleteUnneededResourceFiles();

        for (const char16_t* language : {u"en", u"de", u"fr"}) {
            const bool kept = std::find(c.kept.begin(), c.kept.end(), language) != c.kept.end();
            EXPECT_EQ(Exists(Target(std::u16string(language) + u"\\res.dll")), kept) << jxtext::N(language);
        }
        // Only a file that an unneeded language shares with a needed one is reported as kept for it.
        EXPECT_FALSE(m_Log.Has("LP_INFO", "res.dll is needed: kept.")) << m_Log.Dump();
        EXPECT_TRUE(Exists(Target(u"shared.res")));
        EXPECT_TRUE(Exists(Target(u"de\\plain.txt")));

        // The language in the component's folder: the same choice.
        Define({ResourceRow(u"help.chm", c.allLanguages)}, true, u"C:\\Program Files\\Prod-[ISOLANG]");
        m_Data->DeleteUnneededResourceFiles();
        for (const char16_t* language : {u"en", u"de", u"fr"}) {
            const bool kept = std::find(c.kept.begin(), c.kept.end(), language) != c.kept.end();
            EXPECT_EQ(Exists(u"C:\\Program Files\\Prod-" + std::u16string(language) + u"\\help.chm"), kept)
                << jxtext::N(language);
        }
    }
}

// A resource row that names no "[ISOLANG]" is not sorted by language at all: its files stay in every
// language, even where another property of the language makes its paths differ.
TEST_F(DeleteOnUpdate, ARowWithoutTheLanguageCodeKeepsItsFilesInEveryLanguage) {
    for (const auto& [language, folder] :
         {std::pair{u"en", u"English"}, {u"de", u"Deutsch"}, {u"fr", u"Francais"}}) {
        m_Data->m_Properties.AddText(u"LangDir", folder, language);
        WriteFileBytes(Target(std::u16string(folder) + u"\\res.dll"), "res");
    }
    m_Data->SetProperty(u"LANGDIR", u"@LangDir", 1);
    Define({ResourceRow(u"[LANGDIR]\\res.dll", u"")});
    Languages(u"en,de", u"en");
    m_Data->DeleteUnneededResourceFiles();
    for (const char16_t* folder : {u"English", u"Deutsch", u"Francais"})
        EXPECT_TRUE(Exists(Target(std::u16string(folder) + u"\\res.dll"))) << jxtext::N(folder);
}

// The deletion runs after the commit: a path this run has just copied holds the new file, or gets it
// at the reboot, and deleting it now or at the reboot would lose the new file.
TEST_F(DeleteOnUpdate, AFileThisRunInstalledStays) {
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked);
        m_Data = std::make_unique<JxData>();
        PackageMgr::Instance()->Cleanup();
        m_Log.Clear();
        WriteFileBytes(Target(u"app.dll"), "old");
        WriteFileBytes(Target(u"stale.dll"), "old");
        ASSERT_TRUE(WriteComponentPackage(kPackage, {{u"app.dll", "new"}}));
        DefineProduct(*m_Data, {CopyRow(u"app.dll", u"always"), DeleteRow(u"APP.dll", u"[INSTALLDIR]"),
                                DeleteRow(u"stale.dll", u"[INSTALLDIR]")});
        m_Data->SetProperty(u"INSTALLDIR", kDestination, 1);
        ASSERT_TRUE(MountAndCopy(*m_Data, kPackage));
        CLockedFile lock(nullptr, CloseHandle);
        if (locked)
            lock = Lock(Target(u"app.dll"));
        ASSERT_NE(lock.get(), INVALID_HANDLE_VALUE);
        m_Data->CommitCopiedFiles();

        m_Data->DeleteFilesOnUpdate(m_Action);

        EXPECT_FALSE(Exists(Target(u"stale.dll")));
        EXPECT_EQ(ReadFileBytes(Target(u"app.dll")), locked ? "old" : "new");
        // Locked: the new file replaces it at the reboot, and no deletion follows it there.
        EXPECT_FALSE(Pending(Target(u"app.dll")));
        EXPECT_EQ(Pending(Target(u"app.dll.jxtmp")), locked);
        EXPECT_TRUE(
            m_Log.Has("LP_INFO", "File C:\\Program Files\\Prod\\APP.dll was installed by this run: kept."))
            << m_Log.Dump();
    }
}

TEST_F(DeleteOnUpdate, ALockedFileGoesAtTheRebootAndOnlyAForcedRowAsksForARestart) {
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force);
        m_Data->SetProperty(u"_RestartRequired", u"", 1);
        WriteFileBytes(Target(u"locked.dll"), "old");
        const CLockedFile lock = Lock(Target(u"locked.dll"));
        ASSERT_NE(lock.get(), INVALID_HANDLE_VALUE);
        JxFile row = DeleteRow(u"locked.dll");
        row.EditRare().forcerebootrequest = force ? u"True" : u"";
        Define({row});

        m_Data->DeleteFilesOnUpdate(m_Action);

        EXPECT_TRUE(Pending(Target(u"locked.dll")));
        EXPECT_TRUE(m_Log.Has(
            "LP_INFO", "File deleted on update using MoveFileEx: C:\\Program Files\\Prod\\locked.dll"));
        EXPECT_EQ(m_Data->GetPropertyValue(u"_RestartRequired") == u"1", force);
    }
}

// A running program's file cannot be deleted but can be renamed: a "renameiflocked" row puts it
// aside at once, freeing its name, and the renamed file goes at the reboot; any other row leaves it
// in its place until the reboot.
TEST_F(DeleteOnUpdate, ARunningProgramsFileIsPutAsideOnlyForARenameIfLockedRow) {
    for (const bool rename : {false, true}) {
        SCOPED_TRACE(rename);
        const std::u16string program = Target(rename ? u"aside.exe" : u"kept.exe");
        jxtest::CWaitingProcess running(program);
        ASSERT_TRUE(running.Started());
        JxFile row = DeleteRow(rename ? u"aside.exe" : u"kept.exe");
        row.EditRare().renameiflocked = rename ? u"True" : u"";
        Define({row});

        m_Data->DeleteFilesOnUpdate(m_Action);

        EXPECT_NE(Exists(program), rename);
        EXPECT_EQ(Exists(program + u".alt"), rename);
        EXPECT_NE(Pending(program), rename);
        EXPECT_EQ(Pending(program + u".alt"), rename);
        running.Release();
    }
}

// A folder or name that did not resolve to a real place of the product deletes nothing.
TEST_F(DeleteOnUpdate, UnsafeFoldersAndNamesAreRefused) {
    struct {
        std::u16string folder;
        std::u16string name;
    } cases[] = {
        {u"C:\\", u"victim.txt"},
        {u"C:", u"victim.txt"},
        {u"", u"victim.txt"},
        {u"relative", u"victim.txt"},
        {u"[UNSET_FOLDER]", u"victim.txt"},
        {u"C:\\Program Files\\..", u"victim.txt"},
        {kDestination, u"..\\victim.txt"},
        {kDestination, u"sub/../../victim.txt"},
        {kDestination, u"[UNSET_NAME]"},
        {kDestination, u""},
        {kDestination, u"sub"}, // a folder, not a file
        {u"\\\\?\\C:", u"victim.txt"},
        {kDestination, u"victim.txt."},
        {kDestination, u"sub\\.\\victim.txt"},
    };
    std::vector<std::pair<std::u16string, std::u16string>> all;
    for (const auto& c : cases)
        all.emplace_back(c.folder, c.name);
    for (const std::u16string& folder : jxtest::HostileFolders())
        all.emplace_back(folder, u"victim.txt");
    WriteFileBytes(u"C:\\victim.txt", "keep");
    WriteFileBytes(u"C:\\Program Files\\victim.txt", "keep");
    WriteFileBytes(Target(u"sub\\victim.txt"), "keep");
    for (const auto& [folder, name] : all) {
        const struct {
            const std::u16string& folder;
            const std::u16string& name;
        } c{folder, name};
        SCOPED_TRACE(jxtext::N(c.folder + u" | " + c.name));
        m_Log.Clear();
        // Both actions, the one from a delete row's "targetdir" and the other from the component's.
        JxFile resource = ResourceRow(c.name + u"[ISOLANG]", u"");
        Define({DeleteRow(c.name, c.folder), resource}, true, c.folder);
        Languages(u"en", u"en");

        m_Data->DeleteFilesOnUpdate(m_Action);
        m_Data->DeleteUnneededResourceFiles();

        EXPECT_TRUE(Exists(u"C:\\victim.txt"));
        EXPECT_TRUE(Exists(u"C:\\Program Files\\victim.txt"));
        EXPECT_TRUE(Exists(Target(u"sub\\victim.txt")));
        EXPECT_TRUE(PendingSources().empty());
        EXPECT_TRUE(m_Log.Has("WARNING", "nothing deleted")) << m_Log.Dump();
    }
}

// A row's name with folders never deletes through a link or junction below the row's folder (one a
// user could plant there): the file behind it stays, also for the language files.
TEST_F(DeleteOnUpdate, ARowNeverDeletesThroughALink) {
    WriteFileBytes(u"C:\\Secret\\secret.txt", "keep");
    WriteFileBytes(u"C:\\Secret\\de\\secret.res", "keep");
    std::filesystem::create_directories(jxplat::WindowsToHostPath(kDestination));
    std::filesystem::create_directory_symlink(jxplat::WindowsToHostPath(u"C:\\Secret"),
                                              jxplat::WindowsToHostPath(Target(u"linkdir")));
    WriteFileBytes(Target(u"plain.txt"), "old");
    Define({DeleteRow(u"linkdir\\secret.txt"), DeleteRow(u"plain.txt"),
            ResourceRow(u"linkdir\\[ISOLANG]\\secret.res", u"")});
    Languages(u"en", u"en");

    m_Data->DeleteFilesOnUpdate(m_Action);
    m_Data->DeleteUnneededResourceFiles();

    EXPECT_EQ(ReadFileBytes(u"C:\\Secret\\secret.txt"), "keep");
    EXPECT_EQ(ReadFileBytes(u"C:\\Secret\\de\\secret.res"), "keep");
    EXPECT_FALSE(Exists(Target(u"plain.txt")));
    EXPECT_TRUE(PendingSources().empty());
    EXPECT_TRUE(m_Log.Has("WARNING", "leads through a link below")) << m_Log.Dump();
}

// The rules a deletion follows beside its path: a 64-bit row sees the 64-bit system folder, a
// component extracted as a package is passed over, only a delete row's "targetdir" counts, and a
// restart is asked only when the deletion at the reboot was registered.
TEST_F(DeleteOnUpdate, RedirectionPackagesTargetFoldersAndTheRestart) {
    const std::u16string system32 = u"C:\\Windows\\System32", syswow64 = u"C:\\Windows\\SysWOW64";
    const struct {
        const char* name;
        bool is64Bit;
        const char16_t* gone;
        const char16_t* kept;
    } rows[] = {{"64-bit row", true, u"C:\\Windows\\System32\\x.dll", u"C:\\Windows\\SysWOW64\\x.dll"},
                {"32-bit row", false, u"C:\\Windows\\SysWOW64\\x.dll", u"C:\\Windows\\System32\\x.dll"}};
    for (const auto& c : rows) {
        SCOPED_TRACE(c.name);
        // Written and looked at on the host, where no redirection applies.
        for (const std::u16string& folder : {system32, syswow64}) {
            std::filesystem::create_directories(jxplat::WindowsToHostPath(folder));
            std::ofstream(jxplat::WindowsToHostPath(folder + u"\\x.dll")) << "x";
        }
        JxFile row = DeleteRow(u"x.dll", system32);
        row.is64bit = c.is64Bit ? u"true" : u"";
        Define({row});
        m_Data->DeleteFilesOnUpdate(m_Action);
        EXPECT_FALSE(std::filesystem::exists(jxplat::WindowsToHostPath(c.gone)));
        EXPECT_TRUE(std::filesystem::exists(jxplat::WindowsToHostPath(c.kept)));
    }

    // A component extracted as a package: its rows are not this action's.
    WriteFileBytes(Target(u"packed.dll"), "old");
    Define({DeleteRow(u"packed.dll")});
    m_Data->m_Features[0].components[0].extractaswpk = u"true";
    m_Data->DeleteFilesOnUpdate(m_Action);
    EXPECT_TRUE(Exists(Target(u"packed.dll")));
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Skip action of component: " + jxtext::N(kComponent)));

    // A resource copy row's "targetdir" is not where its unneeded languages lie.
    for (const char16_t* folder : {u"C:\\Program Files\\Prod\\de", u"C:\\Other\\de"})
        WriteFileBytes(std::u16string(folder) + u"\\r.res", "de");
    JxFile resource = ResourceRow(u"[ISOLANG]\\r.res", u"");
    resource.targetdir = u"C:\\Other";
    Define({resource});
    Languages(u"en", u"en");
    m_Data->DeleteUnneededResourceFiles();
    EXPECT_FALSE(Exists(Target(u"de\\r.res")));
    EXPECT_TRUE(Exists(u"C:\\Other\\de\\r.res"));

    // A locked file whose deletion at the reboot cannot be registered (a user who may not write the
    // machine's pending operations) asks for no restart, even with "forcerebootrequest".
    jxplat::MachineDescription standardUser;
    standardUser.user.elevated = false;
    m_Root.Describe(standardUser);
    m_Data->SetProperty(u"_RestartRequired", u"", 1);
    WriteFileBytes(Target(u"locked.dll"), "old");
    const CLockedFile lock = Lock(Target(u"locked.dll"));
    ASSERT_NE(lock.get(), INVALID_HANDLE_VALUE);
    JxFile forced = DeleteRow(u"locked.dll");
    forced.EditRare().forcerebootrequest = u"true";
    Define({forced});
    m_Data->DeleteFilesOnUpdate(m_Action);
    EXPECT_TRUE(Exists(Target(u"locked.dll")));
    EXPECT_TRUE(m_Log.Has("WARNING", "Failed to delete file using MoveFileEx")) << m_Log.Dump();
    EXPECT_NE(m_Data->GetPropertyValue(u"_RestartRequired"), u"1");
}

} // namespace
} // namespace jxfilecopytest
