// File information and support files of the data object: repack progress, copied components,
// system file searches, support files in and out of the packages, and the empty installation
// folder after an uninstallation.
#include <gtest/gtest.h>

#include <fstream>

#include "jxtest/owned_folders.h"

#include "file_copy_fixture.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"
#include "jxtest/pe_builder.h"

namespace jxfilecopytest {
namespace {

class FileInformation : public ::testing::Test {
protected:
    void SetUp() override { PackageMgr::Instance()->Cleanup(); }
    void TearDown() override {
        m_Data.reset();
        PackageMgr::Instance()->Cleanup();
    }
    static bool Exists(const std::u16string& path) {
        return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    jxtest::TempMachineRoot m_Root;
    std::unique_ptr<JxData> m_Data = std::make_unique<JxData>();
};

std::vector<int> g_Positions;
void RecordPosition(LPVOID, int position, int maximum, const WCHAR*) {
    g_Positions.push_back(position);
    EXPECT_EQ(maximum, 40);
}

TEST_F(FileInformation, RepackProgressMovesAtMostTenStepsWithinTheRange) {
    m_Data->m_ProgressCallback = {&RecordPosition, nullptr};
    m_Data->m_StepsCurrent = 20;
    m_Data->m_StepsMax = 40;
    g_Positions.clear();
    for (DWORD phase : {0u, 1u, 3u, 4u})
        EXPECT_EQ(m_Data->OnRepackProgress(phase, 50, 100, 0), 1);
    EXPECT_TRUE(g_Positions.empty());
    EXPECT_EQ(m_Data->OnRepackProgress(2, 50, 100, 0), 1);
    EXPECT_EQ(m_Data->OnRepackProgress(2, 100, 100, 0), 1);
    EXPECT_EQ(m_Data->OnRepackProgress(2, 7, 0, 0), 1);           // no total: the current step
    EXPECT_EQ(m_Data->OnRepackProgress(2, 0xFFFFFFFFu, 1, 0), 1); // never past the maximum
    EXPECT_EQ(g_Positions, (std::vector<int>{25, 30, 20, 40}));
}

TEST_F(FileInformation, CopiedComponentsAndPrerequisites) {
    m_Data->SetComponentFileCopied(u"Main", u"core");
    EXPECT_TRUE(m_Data->ComponentFileWasCopied(u"core", u"Main"));
    EXPECT_FALSE(m_Data->ComponentFileWasCopied(u"Main", u"core"));
    EXPECT_FALSE(m_Data->ComponentFileWasCopied(u"CORE", u"main")); // the key is exact

    JxFile prerequisite;
    prerequisite.featurename = u"MAIN";
    prerequisite.componentid = u"Core";
    prerequisite.EditRare().isprerequisite = u"TRUE";
    JxFile plain = prerequisite;
    plain.componentid = u"other";
    plain.EditRare().isprerequisite = u"false";
    m_Data->m_Files = {plain, prerequisite};
    EXPECT_TRUE(m_Data->ComponentContainsPrerequisites(u"Main", u"core"));
    EXPECT_FALSE(m_Data->ComponentContainsPrerequisites(u"Main", u"other"));
}

TEST_F(FileInformation, SystemSearchesSetFoundAndVersionProperties) {
    WriteFileBytes(u"C:\\sys\\plain.txt", "no version");
    WriteFileBytes(u"C:\\sys\\tool.dll", jxtest::BuildVersionedPe(0x0001000200030004ull, 0));
    m_Data->SetProperty(u"SYS", u"C:\\sys", 1);
    struct {
        const char16_t* file;
        const char16_t* found; // property value, or null when it must stay unset
        const char16_t* version;
    } rows[] = {
        {u"[SYS]\\plain.txt", u"true", u"%0"},
        {u"[SYS]\\tool.dll", u"true", u"281483566841860"}, // the store keeps "%1.2.3.4" as its number
        {u"[SYS]\\missing.dll", u"", u"%0"},
        {u"[SYS]\\[x\\tool.dll", nullptr, nullptr}, // a bracket left: nothing is set
    };
    std::vector<JxFile> files;
    for (size_t i = 0; i < std::size(rows); ++i) {
        JxFile row;
        row.EditRare().syssearchfile = rows[i].file;
        row.EditRare().syssearchfound = u"FOUND" + std::u16string(1, u'0' + static_cast<char16_t>(i));
        row.EditRare().syssearchversion = u"VERSION" + std::u16string(1, u'0' + static_cast<char16_t>(i));
        files.push_back(row);
        m_Data->SetProperty(row.Rare().syssearchfound, u"before", 1);
        m_Data->SetProperty(row.Rare().syssearchversion, u"before", 1);
    }
    m_Data->m_Files = files;
    m_Data->SystemSearchFiles();
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(jxtext::N(rows[i].file));
        EXPECT_EQ(jxtext::N(m_Data->GetPropertyValue(files[i].Rare().syssearchfound)),
                  jxtext::N(rows[i].found ? rows[i].found : u"before"));
        EXPECT_EQ(jxtext::N(m_Data->GetPropertyValue(files[i].Rare().syssearchversion)),
                  jxtext::N(rows[i].version ? rows[i].version : u"before"));
    }
}

TEST_F(FileInformation, SupportFilesAreExtractedOnceAndDeletedAgain) {
    ASSERT_TRUE(WriteComponentPackage(
        u"C:\\Source\\core.wpk",
        {{u"setup.ini", "ini"}, {u"1033\\texts.txt", "en"}, {u"1031\\texts.txt", "de"}}));
    DefineProduct(*m_Data, {});
    m_Data->m_Features[0].components[0].extractsupportfile = u"True";
    JxFeature second = m_Data->m_Features[0];
    second.name = u"Second";
    m_Data->m_Features.push_back(second); // the same component again: taken once
    ASSERT_TRUE(m_Data->MountExternalPackage(u"C:\\Source\\core.wpk", kScanModeReplace));
    m_Data->SetProperty(u"ISOLANG", u"1033", 1);

    std::vector<std::u16string> names;
    m_Data->ExtractSupportFiles(names); // "[_SupportDir]" unresolved: nothing
    EXPECT_TRUE(names.empty());

    m_Data->SetProperty(u"_SupportDir", u"C:\\Temp\\Support", 1);
    m_Data->ExtractSupportFiles(names);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"setup.ini", u"texts.txt"}));
    EXPECT_EQ(ReadFileBytes(u"C:\\Temp\\Support\\texts.txt"), "en");
    EXPECT_EQ(ReadFileBytes(u"C:\\Temp\\Support\\setup.ini"), "ini");

    m_Data->DeleteSupportFiles(names);
    EXPECT_FALSE(Exists(u"C:\\Temp\\Support"));
    EXPECT_NE(m_Data->GetPropertyValue(u"_CrashInDeleteSupportFiles"), u"true");

    // A folder that holds files of the user's, the system's or the host's, or a link into one, is
    // neither written in nor emptied: its file of a support file's name keeps its bytes.
    jxtest::PlantVictims();
    for (const jxtest::COwnedFolderCase& c : jxtest::ForeignFoldersAndLinksInto(u"C:\\Temp\\Links")) {
        SCOPED_TRACE(c.name);
        const std::string users = jxtest::ForeignHostPath(c, "setup.ini");
        std::ofstream(users, std::ios::trunc) << "the user's";
        m_Data->SetProperty(u"_SupportDir", c.folder, 1);
        std::vector<std::u16string> extracted;
        m_Data->ExtractSupportFiles(extracted);
        EXPECT_TRUE(extracted.empty());
        m_Data->DeleteSupportFiles({u"setup.ini", u"victim.txt"});
        EXPECT_EQ(jxtest::ReadHostFile(users), "the user's");
    }
    EXPECT_TRUE(jxtest::VictimsStay());
}

// A packaged file is described from its entry under any spelling of its path; a folder, a missing
// name and a pattern describe no packaged file.
TEST_F(FileInformation, PackagedFilesAreDescribedFromTheirOwnEntry) {
    ASSERT_TRUE(WriteComponentPackage(u"C:\\Source\\core.wpk", {{u"a.txt", "abc"}, {u"sub\\b.txt", "x"}}));
    ASSERT_TRUE(m_Data->MountExternalPackage(u"C:\\Source\\core.wpk", kScanModeReplace));
    struct {
        std::u16string path;
        const char16_t* size; // null: no packaged file
    } rows[] = {
        {u"\\core\\a.txt", u"3"},  {u"\\CORE\\A.TXT", u"3"},       {u"\\core\\sub\\b.txt", u"1"},
        {u"\\core\\sub", nullptr}, {u"\\core\\none.txt", nullptr}, {u"\\core\\?.txt", nullptr},
        {u"\\core\\*", nullptr},
    };
    jxtest::CLogCapture log;
    for (const auto& row : rows) {
        JxFile record;
        std::u16string path = row.path;
        m_Data->CollectFileInformationFromVFS(record, path);
        EXPECT_EQ(record.m_bInPackage, row.size != nullptr) << jxtext::N(row.path);
        EXPECT_EQ(record.size, row.size ? row.size : u"") << jxtext::N(row.path);
        EXPECT_EQ(record.sha.empty(), row.size == nullptr) << jxtext::N(row.path);
    }
    // A packaged file whose size is known is described without a warning about its size.
    EXPECT_FALSE(log.Has("WARNING", "invalid size")) << log.Dump();
}

// A package entry of a metadata list is described in bytes: the size of the mounted packaged file
// (below its language folder) wins; otherwise a row's plain decimal figure is taken as it is, and
// any other figure (kilobytes with decimals, a number too long for 64 bits) leaves the size unknown.
TEST_F(FileInformation, PackageEntriesAreDescribedInBytes) {
    ASSERT_TRUE(WriteComponentPackage(u"C:\\Source\\core.wpk", {{u"a.txt", "abc"}, {u"1033\\t.txt", "en"}}));
    ASSERT_TRUE(m_Data->MountExternalPackage(u"C:\\Source\\core.wpk", kScanModeReplace));
    jxtest::CLogCapture log;
    struct {
        const char16_t* component;
        const char16_t* language;
        const char16_t* name;
        const char16_t* size;
        const char16_t* expected;
        bool warned;
    } rows[] = {
        {u"core", u"", u"a.txt", u"99.50", u"3", false},
        {u"core", u"1033", u"t.txt", u"7", u"2", false},
        {u"", u"", u"a.txt", u"5", u"5", false}, // no component: no packaged file
        {u"core", u"", u"gone.txt", u"1234", u"1234", false},
        {u"core", u"", u"gone.txt", u"1234567890123456789", u"1234567890123456789", false},
        {u"core", u"", u"gone.txt", u"12345678901234567890", u"", true},
        {u"core", u"", u"gone.txt", u"12.50", u"", true},
        {u"core", u"", u"gone.txt", u"-5", u"", true},
        {u"core", u"", u"gone.txt", u"", u"", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(jxtext::N(std::u16string(row.name) + u" " + row.size));
        JxFile entry;
        entry.componentid = row.component;
        entry.language = row.language;
        entry.name = row.name;
        entry.size = row.size;
        entry.version = u"1.2.3.4";
        entry.sha = u"ab12";
        log.Clear();
        JxFile record;
        m_Data->CollectFileInformationFromPackageEntry(record, entry);
        EXPECT_EQ(jxtext::N(record.size), jxtext::N(row.expected));
        EXPECT_EQ(log.Has("WARNING", "in bytes is unknown"), row.warned) << log.Dump();
        EXPECT_EQ(record.version, u"1.2.3.4");
        EXPECT_EQ(record.sha, u"ab12");
        EXPECT_EQ(record.GetFullPath(), row.name);
    }
}

TEST_F(FileInformation, EmptyInstallFolderAndItsEmptyParentsGoAfterUninstall) {
    struct {
        const char* name;
        const char16_t* installDir;
        std::vector<const char16_t*> extra; // other files of the machine
        std::vector<const char16_t*> gone;
        std::vector<const char16_t*> kept;
        const char16_t* mode = u"Uninstall";
        const char16_t* deleteEmpty = u"TRUE";
    } rows[] = {
        {"empty chain up to Program Files",
         u"C:\\Program Files (x86)\\Maker\\Prod",
         {},
         {u"C:\\Program Files (x86)\\Maker"},
         {u"C:\\Program Files (x86)"}},
        {"a parent holding something else stays",
         u"C:\\Program Files (x86)\\Maker\\Prod",
         {u"C:\\Program Files (x86)\\Maker\\Other\\keep.txt"},
         {u"C:\\Program Files (x86)\\Maker\\Prod"},
         {u"C:\\Program Files (x86)\\Maker\\Other\\keep.txt"}},
        {"a relative folder is refused", u"Maker\\Prod", {}, {}, {u"C:\\Program Files (x86)\\Maker\\Prod"}},
        {"an unresolved folder is refused",
         u"[NOPE]\\Prod",
         {},
         {},
         {u"C:\\Program Files (x86)\\Maker\\Prod"}},
        {"an installation keeps its folder",
         u"C:\\Program Files (x86)\\Maker\\Prod",
         {},
         {},
         {u"C:\\Program Files (x86)\\Maker\\Prod"},
         u"Install"},
        {"an uninstallation not asked to keeps it",
         u"C:\\Program Files (x86)\\Maker\\Prod",
         {},
         {},
         {u"C:\\Program Files (x86)\\Maker\\Prod"},
         u"Uninstall",
         u"false"},
        {"the walk ends at the drive root", u"C:\\Maker\\Prod", {}, {u"C:\\Maker"}, {u"C:\\"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        m_Data = std::make_unique<JxData>();
        JxFile::PrepareDestinationDirectory(u"C:\\Program Files (x86)\\Maker\\Prod");
        JxFile::PrepareDestinationDirectory(u"C:\\Windows");
        JxFile::PrepareDestinationDirectory(u"C:\\Maker\\Prod");
        for (const char16_t* file : row.extra) {
            JxFile::PrepareDestinationDirectory(JxFile::GetPathPart(file));
            WriteFileBytes(file, "x");
        }
        m_Data->SetProperty(u"InstallMode", row.mode, 1);
        m_Data->SetProperty(u"_DeleteEmptyInstallDir", row.deleteEmpty, 1);
        m_Data->SetProperty(u"INSTALLDIR", row.installDir, 1);
        m_Data->SetProperty(u"ProgramFilesFolder", u"C:\\Program Files (x86)\\", 1);
        m_Data->SetProperty(u"WindowsFolder", u"C:\\Windows\\", 1);
        m_Data->DeleteEmptyInstallDir();
        for (const char16_t* path : row.gone)
            EXPECT_FALSE(Exists(path)) << jxtext::N(path);
        for (const char16_t* path : row.kept)
            EXPECT_TRUE(Exists(path)) << jxtext::N(path);
        bool reboot = false;
        JxFile::DeleteFiles(u"C:\\Program Files (x86)\\Maker", u"*.*", true, reboot);
        JxFile::DeleteFiles(u"C:\\Maker", u"*.*", true, reboot);
    }
}

// An installation folder in use cannot go now: it goes at the restart, and so does each parent that
// holds nothing but the folder the walk came from; a parent that holds more stays.
TEST_F(FileInformation, AnInstallFolderInUseGoesAtTheRestartWithTheParentsItAloneFills) {
    const struct {
        const char* name;
        std::vector<const char16_t*> extra;
        std::vector<std::u16string> deletedAtRestart;
    } rows[] = {
        {"nothing else", {}, {u"C:\\Maker\\Suite\\Prod", u"C:\\Maker\\Suite", u"C:\\Maker"}},
        {"a file beside the suite",
         {u"C:\\Maker\\notes.txt"},
         {u"C:\\Maker\\Suite\\Prod", u"C:\\Maker\\Suite"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        jxtest::TempMachineRoot root;
        m_Data = std::make_unique<JxData>();
        JxFile::PrepareDestinationDirectory(u"C:\\Maker\\Suite\\Prod");
        JxFile::PrepareDestinationDirectory(u"C:\\Windows");
        for (const char16_t* file : row.extra)
            WriteFileBytes(file, "x");
        m_Data->SetProperty(u"InstallMode", u"Uninstall", 1);
        m_Data->SetProperty(u"_DeleteEmptyInstallDir", u"TRUE", 1);
        m_Data->SetProperty(u"INSTALLDIR", u"C:\\Maker\\Suite\\Prod", 1);
        m_Data->SetProperty(u"ProgramFilesFolder", u"C:\\Program Files (x86)\\", 1);
        m_Data->SetProperty(u"WindowsFolder", u"C:\\Windows\\", 1);
        // Open without sharing its deletion: the folder cannot be removed while the handle is open.
        HANDLE inUse =
            CreateFileW(u"C:\\Maker\\Suite\\Prod", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(inUse, INVALID_HANDLE_VALUE);
        m_Data->DeleteEmptyInstallDir();
        CloseHandle(inUse);
        std::vector<std::u16string> deleted;
        for (const jxplat::PendingFileOperation& operation : jxplat::ReadPendingFileOperations())
            if (operation.target.empty())
                deleted.push_back(operation.source);
        EXPECT_EQ(deleted, row.deletedAtRestart);
        EXPECT_TRUE(Exists(u"C:\\Maker\\Suite\\Prod"));
    }
}

// The walk up stops at a protected folder however the installation folder reaches it: through a
// link, or with a folder written in a way text does not compare equal.
TEST_F(FileInformation, TheWalkUpKnowsProtectedFoldersByIdentity) {
    JxFile::PrepareDestinationDirectory(u"C:\\Program Files (x86)\\Maker\\Prod");
    JxFile::PrepareDestinationDirectory(u"C:\\Windows\\Maker\\Prod");
    JxFile::PrepareDestinationDirectory(u"C:\\Apps");
    const std::string host = jxplat::WindowsToHostPath(u"C:\\");
    std::filesystem::create_directory_symlink(host + "/Program Files (x86)", host + "/Apps/pf");
    std::filesystem::create_directory_symlink(host + "/Windows", host + "/Apps/win");
    for (const char16_t* installDir : {u"C:\\Apps\\pf\\Maker\\Prod", u"C:\\Apps\\win\\Maker\\Prod"}) {
        SCOPED_TRACE(jxtext::N(installDir));
        m_Data = std::make_unique<JxData>();
        m_Data->SetProperty(u"InstallMode", u"Uninstall", 1);
        m_Data->SetProperty(u"_DeleteEmptyInstallDir", u"TRUE", 1);
        m_Data->SetProperty(u"INSTALLDIR", installDir, 1);
        m_Data->SetProperty(u"ProgramFilesFolder", u"C:\\Program Files (x86)\\", 1);
        m_Data->SetProperty(u"WindowsFolder", u"c:/windows", 1);
        m_Data->DeleteEmptyInstallDir();
        EXPECT_FALSE(Exists(JxFile::GetPathPart(installDir))); // the emptied Maker folder went
        for (const char16_t* kept :
             {u"C:\\Program Files (x86)", u"C:\\Windows", u"C:\\Apps\\pf", u"C:\\Apps\\win"})
            EXPECT_TRUE(Exists(kept)) << jxtext::N(kept);
        EXPECT_TRUE(jxplat::ReadPendingFileOperations().empty());
    }
}

// Only the support files themselves go: a name that leaves the support folder, names a file of a
// folder below it, or is not there deletes nothing and is reported; the support folder stays while
// it still holds something.
TEST_F(FileInformation, SupportFilesGoOnlyByTheirOwnNamesInTheSupportFolder) {
    ASSERT_TRUE(WriteComponentPackage(u"C:\\Source\\core.wpk", {{u"setup.ini", "ini"}}));
    DefineProduct(*m_Data, {});
    m_Data->m_Features[0].components[0].extractsupportfile = u"true";
    ASSERT_TRUE(m_Data->MountExternalPackage(u"C:\\Source\\core.wpk", kScanModeReplace));
    m_Data->SetProperty(u"ISOLANG", u"1033", 1);
    m_Data->SetProperty(u"_SupportDir", u"C:\\Temp\\Support", 1);
    std::vector<std::u16string> names;
    m_Data->ExtractSupportFiles(names);
    ASSERT_EQ(names, std::vector<std::u16string>{u"setup.ini"});
    WriteFileBytes(u"C:\\Temp\\outside.txt", "outside");
    WriteFileBytes(u"C:\\Temp\\Support\\Sub\\inner.txt", "inner");

    jxtest::CLogCapture log;
    m_Data->DeleteSupportFiles({u"setup.ini", u"missing.txt", u"..\\outside.txt", u"Sub\\inner.txt"});
    EXPECT_FALSE(Exists(u"C:\\Temp\\Support\\setup.ini"));
    EXPECT_TRUE(log.Has("LP_INFO", "File deleted: C:\\Temp\\Support\\setup.ini")) << log.Dump();
    for (const std::string name : {"missing.txt", "..\\outside.txt", "Sub\\inner.txt"})
        EXPECT_TRUE(log.Has("WARNING", "Failed to delete file: C:\\Temp\\Support\\" + name)) << log.Dump();
    EXPECT_EQ(ReadFileBytes(u"C:\\Temp\\outside.txt"), "outside");
    EXPECT_EQ(ReadFileBytes(u"C:\\Temp\\Support\\Sub\\inner.txt"), "inner");
    EXPECT_TRUE(Exists(u"C:\\Temp\\Support"));
}

} // namespace

// A version the package records is the file's version even when its high part is zero; a file the
// package records no version of has none.
TEST_F(FileInformation, APackagedFileHasTheVersionItsPackageRecords) {
    PACKAGE_WRITER_OPTIONS options;
    options.name = "core";
    CPackageWriter writer(options);
    for (const char16_t* name : {u"core\\low.bin", u"core\\lib.dll", u"core\\a.txt"}) {
        PACKAGE_FILE_INPUT input;
        input.content = {'x'};
        ASSERT_TRUE(writer.AddFile(name, std::move(input)));
    }
    const WORD low[4] = {0, 0, 5, 6};
    ASSERT_TRUE(writer.SetFileVersion(u"core\\low.bin", low));
    const std::string host = jxplat::WindowsToHostPath(u"C:\\Source\\core.wpk");
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    ASSERT_TRUE(writer.WriteToHostFile(host));
    ASSERT_TRUE(m_Data->MountExternalPackage(u"C:\\Source\\core.wpk", kScanModeReplace));
    const std::pair<std::u16string, std::u16string> rows[] = {
        {u"\\core\\low.bin", u"0.0.5.6"},
        {u"\\core\\lib.dll", u"0.0.0.0"}, // a library always has its version recorded
        {u"\\core\\a.txt", u""},
    };
    for (const auto& [name, version] : rows) {
        std::u16string path = name;
        JxFile record;
        m_Data->CollectFileInformationFromVFS(record, path);
        EXPECT_TRUE(record.m_bInPackage) << jxtext::N(name);
        EXPECT_EQ(jxtext::N(record.version), jxtext::N(version)) << jxtext::N(name);
    }
}

} // namespace jxfilecopytest
