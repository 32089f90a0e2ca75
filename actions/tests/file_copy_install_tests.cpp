// The file actions of an installation: package files copied to temporaries beside their targets,
// committed onto them (locked targets aside or at the next reboot), and what was not committed
// removed again, leaving the machine as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "file_copy_fixture.h"
#include "jxactions/JxEmptyFolders.h"
#include "jxbase/files.h"
#include "jxplat/fileapi.h"
#include "jxtest/held_resources.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"
#include "jxvfs/InternalPackageFile.h"
#include "jxvfs/VirtualFS.h"

namespace jxfilecopytest {
namespace {

const std::u16string kPackage = u"C:\\Source\\core.wpk";

std::u16string Target(const std::u16string& relative) {
    return kDestination + u"\\" + relative;
}

class FileCopyTest : public ::testing::Test {
protected:
    void SetUp() override { PackageMgr::Instance()->Cleanup(); }
    void TearDown() override {
        for (HANDLE handle : m_Handles)
            CloseHandle(handle);
        m_Data.reset();
        PackageMgr::Instance()->Cleanup();
    }

    void Install(const std::map<std::u16string, std::string>& files, const std::vector<JxFile>& rows) {
        ASSERT_TRUE(WriteComponentPackage(kPackage, files));
        DefineProduct(*m_Data, rows);
        ASSERT_TRUE(MountAndCopy(*m_Data, kPackage));
    }

    // Opens a file without sharing, as a running program holds its image.
    void Lock(const std::u16string& path) {
        HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        m_Handles.push_back(handle);
    }

    // The row keeps "conf.ini" under "conf-old.ini" and brings a new one, while another program reads
    // the old one (sharing reads only), so that it cannot be renamed. Gives the reader's handle.
    HANDLE InstallKeptConfWhileRead() {
        WriteFileBytes(Target(u"conf.ini"), "user settings");
        JxFile kept = CopyRow(u"conf.ini");
        kept.EditRare().renameexistentfile = u"true";
        kept.EditRare().renameexistentfileto = u"conf-old.ini";
        Install({{u"conf.ini", "defaults"}}, {kept});
        HANDLE reader = CreateFileW(Target(u"conf.ini").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        m_Handles.push_back(reader);
        return reader;
    }

    // A copy "waits" beside the target that the next restart is to move onto it.
    static bool LeaveCopyForTheRestart(const std::u16string& target) {
        WriteFileBytes(target + u".jxtmp", "waits");
        return MoveFileExW((target + u".jxtmp").c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
    }

    // The run failed at the copy of the file into this temporary, and is to be rolled back.
    void ExpectCopyFailedAt(const std::u16string& temporary) {
        const JxSequenceData& sequence = m_Data->m_SequenceData;
        EXPECT_TRUE(sequence.m_bFailure);
        EXPECT_TRUE(sequence.m_bRollback);
        EXPECT_EQ(sequence.m_Error.m_Message, u"[ERR_COPY_FILE]");
        EXPECT_EQ(sequence.m_Error.m_Description, u"Failed to extract file: " + temporary);
    }

    // svc.exe, installed over an old one with renameiflocked, where the stand-in fails every move
    // whose source is `heldSource`, as when another program holds that file.
    void InstallLockedSvcWhereMovesFail(const std::u16string& heldSource) {
        WriteFileBytes(Target(u"svc.exe"), "old svc");
        JxFile row = CopyRow(u"svc.exe");
        row.EditRare().renameiflocked = u"true";
        Install({{u"svc.exe", "new svc"}}, {row});
        jxplat::MachineDescription held;
        held.faultMoveFails = {jxtext::N(heldSource)};
        m_Root.Describe(held);
    }

    std::string Drive() { return SnapshotTreeOf(u"C:\\"); }
    static std::string SnapshotTreeOf(const std::u16string& folder) {
        std::string text;
        for (const auto& [path, content] : SnapshotTree(jxplat::WindowsToHostPath(folder)))
            text += path + "=" + content + "\n";
        return text;
    }

    jxtest::TempMachineRoot m_Root;
    std::unique_ptr<JxData> m_Data = std::make_unique<JxData>();
    std::vector<HANDLE> m_Handles;
};

// A run that ended half-way left temporary copies beside targets: the next run removes them (only
// the engine's names of its own rows), except one the restart is to move into place.
TEST_F(FileCopyTest, TemporaryCopiesOfAnEarlierRunAreRemoved) {
    WriteFileBytes(Target(u"same.txt"), "same");
    WriteFileBytes(Target(u"same.txt.jxtmp"), "cut");
    WriteFileBytes(Target(u"sub\\c.dat.jxtmp"), "cut");
    ASSERT_TRUE(LeaveCopyForTheRestart(Target(u"waits.txt")));
    WriteFileBytes(Target(u"user.txt.jxtmp"), "not a row of the product");
    WriteFileBytes(Target(u"same.txt.bak"), "not a temporary name");

    Install({{u"same.txt", "same"}, {u"sub\\c.dat", "c"}, {u"waits.txt", "waits"}},
            {CopyRow(u"same.txt"), CopyRow(u"sub\\*.dat"), CopyRow(u"waits.txt")});

    EXPECT_FALSE(JxFile::FileExists(Target(u"same.txt.jxtmp")));
    EXPECT_EQ(ReadFileBytes(Target(u"sub\\c.dat.jxtmp")), "c") << "this run's own copy";
    EXPECT_TRUE(JxFile::FileExists(Target(u"waits.txt.jxtmp")));
    EXPECT_TRUE(JxFile::FileExists(Target(u"user.txt.jxtmp")));
    EXPECT_TRUE(JxFile::FileExists(Target(u"same.txt.bak")));
}

// Rows of every file in a folder, some below a folder that is not there yet: the folders that are
// there lose the left copies their listings find, also below one listed before, and every row's
// files are copied, into folders made for them where none was.
TEST_F(FileCopyTest, FolderRowsBelowMissingAndPresentFoldersEachFindTheirOwn) {
    WriteFileBytes(Target(u"here\\c.txt"), "old c");
    WriteFileBytes(Target(u"here\\orphan.dat.jxtmp"), "cut");
    WriteFileBytes(Target(u"here\\inner\\orphan.dat.jxtmp"), "cut");

    Install({{u"gone\\a.txt", "a"},
             {u"gone\\deeper\\b.txt", "b"},
             {u"here\\c.txt", "c"},
             {u"here\\inner\\d.txt", "d"}},
            {CopyRow(u"gone\\*", u"always"), CopyRow(u"gone\\deeper\\*", u"always"),
             CopyRow(u"here\\*", u"always"), CopyRow(u"here\\inner\\*", u"always")});

    for (const char16_t* left : {u"here\\orphan.dat.jxtmp", u"here\\inner\\orphan.dat.jxtmp"})
        EXPECT_FALSE(JxFile::FileExists(Target(left))) << jxtext::N(left);
    const struct {
        const char16_t* copy;
        const char* bytes;
    } copies[] = {{u"gone\\a.txt.jxtmp", "a"},
                  {u"gone\\deeper\\b.txt.jxtmp", "b"},
                  {u"here\\c.txt.jxtmp", "c"},
                  {u"here\\inner\\d.txt.jxtmp", "d"}};
    for (const auto& c : copies)
        EXPECT_EQ(ReadFileBytes(Target(c.copy)), c.bytes) << jxtext::N(c.copy);
    EXPECT_EQ(ReadFileBytes(Target(u"here\\c.txt")), "old c")
        << "replaced only when the copies are committed";
}

// A row of every file in a folder finds the left copies in its own listing of the folder: they go
// as any left copy goes (a folder of that name and a copy waiting for the restart stay), and one
// that went is no target of the row.
class LeftCopiesOfAFolderRow : public FileCopyTest, public ::testing::WithParamInterface<const char16_t*> {};

TEST_P(LeftCopiesOfAFolderRow, AreRemovedAndAreNoTargets) {
    const std::u16string sub = GetParam();
    const auto at = [&sub](const std::u16string& name) { return Target(sub + name); };
    WriteFileBytes(at(u"a.txt"), "old a");
    WriteFileBytes(at(u"a.txt.jxtmp"), "cut");
    WriteFileBytes(at(u"orphan.dat.jxtmp"), "cut");
    WriteFileBytes(at(u"dir.jxtmp\\inner.txt"), "a folder is no copy");
    ASSERT_TRUE(LeaveCopyForTheRestart(at(u"waits.txt")));
    jxtest::CLogCapture log;

    Install({{sub + u"a.txt", "new a"}}, {CopyRow(sub + u"*", u"always")});

    for (const char16_t* left : {u"a.txt.jxtmp", u"orphan.dat.jxtmp"})
        EXPECT_TRUE(log.Has("LP_INFO", "Left temporary copy " + jxtext::N(at(left)) + " deleted."))
            << jxtext::N(left) << log.Dump();
    EXPECT_FALSE(JxFile::FileExists(at(u"orphan.dat.jxtmp")));
    EXPECT_EQ(ReadFileBytes(at(u"a.txt.jxtmp")), "new a") << "this run's own copy";
    EXPECT_EQ(ReadFileBytes(at(u"dir.jxtmp\\inner.txt")), "a folder is no copy");
    EXPECT_EQ(ReadFileBytes(at(u"waits.txt.jxtmp")), "waits");
    EXPECT_TRUE(log.Has("LP_INFO", "Temporary copy " + jxtext::N(at(u"waits.txt.jxtmp")) + " waits"));
    // The collection logs each target it found; a deleted copy is none, the waiting one still is.
    EXPECT_FALSE(log.Has("LP_INFO", "FullPath:" + jxtext::N(at(u"orphan.dat.jxtmp")))) << log.Dump();
    EXPECT_TRUE(log.Has("LP_INFO", "FullPath:" + jxtext::N(at(u"waits.txt.jxtmp")))) << log.Dump();
    EXPECT_TRUE(log.Has("LP_INFO", "FullPath:" + jxtext::N(at(u"a.txt")))) << log.Dump();
}

INSTANTIATE_TEST_SUITE_P(Rows, LeftCopiesOfAFolderRow, ::testing::Values(u"", u"sub\\"),
                         [](const ::testing::TestParamInfo<const char16_t*>& info) {
                             return std::string(info.param[0] ? "SubFolder" : "TopFolder");
                         });

// A row's sub-folder that is a link leads out of the target's folder and out of the alternative
// folder: files named like left copies behind it are not the product's and are kept.
class LeftCopiesBehindALink : public FileCopyTest, public ::testing::WithParamInterface<const char16_t*> {};

TEST_P(LeftCopiesBehindALink, AreNeverSearched) {
    const std::u16string staging = u"C:\\Staging";
    for (const auto& [folder, behind] : {std::pair{kDestination, std::u16string(u"C:\\Secret")},
                                         std::pair{staging, std::u16string(u"C:\\Secret2")}}) {
        WriteFileBytes(behind + u"\\other.txt.jxtmp", "not the product's");
        std::filesystem::create_directories(jxplat::WindowsToHostPath(folder));
        std::filesystem::create_directory_symlink(jxplat::WindowsToHostPath(behind),
                                                  jxplat::WindowsToHostPath(folder + u"\\linkdir"));
    }
    ASSERT_TRUE(WriteComponentPackage(kPackage, {{u"linkdir\\s.txt", "s"}}));
    DefineProduct(*m_Data, {CopyRow(GetParam())});
    m_Data->m_Features[0].components[0].mvexaltdir = staging;
    jxtest::CLogCapture log;

    ASSERT_TRUE(MountAndCopy(*m_Data, kPackage));

    EXPECT_EQ(ReadFileBytes(u"C:\\Secret\\other.txt.jxtmp"), "not the product's");
    EXPECT_EQ(ReadFileBytes(u"C:\\Secret2\\other.txt.jxtmp"), "not the product's");
    EXPECT_TRUE(log.Has("WARNING", "leads through a link below")) << log.Dump();
}

// A pattern of some files, and one of every file, whose listing finds the left copies itself.
INSTANTIATE_TEST_SUITE_P(Rows, LeftCopiesBehindALink, ::testing::Values(u"linkdir\\*.txt", u"linkdir\\*"),
                         [](const ::testing::TestParamInfo<const char16_t*>& info) {
                             return std::string(info.index == 0 ? "SomeFiles" : "EveryFile");
                         });

// The folders of the rows are judged once each: a missing folder spares the searches below it,
// and a folder beside it whose name begins alike is still searched.
TEST_F(FileCopyTest, LeftCopiesAreFoundBesideAMissingFolder) {
    WriteFileBytes(Target(u"subway\\w.txt.jxtmp"), "cut");
    jxtest::CLogCapture log;
    Install({{u"sub\\s.txt", "s"}, {u"sub\\deep\\d.txt", "d"}, {u"subway\\w.txt", "w"}},
            {CopyRow(u"sub\\*.txt"), CopyRow(u"sub\\deep\\*.txt"), CopyRow(u"subway\\*.txt")});

    EXPECT_TRUE(
        log.Has("LP_INFO", "Left temporary copy " + jxtext::N(Target(u"subway\\w.txt.jxtmp")) + " deleted."))
        << log.Dump();
    m_Data->CommitCopiedFiles();
    EXPECT_EQ(ReadFileBytes(Target(u"sub\\s.txt")), "s");
    EXPECT_EQ(ReadFileBytes(Target(u"sub\\deep\\d.txt")), "d");
    EXPECT_EQ(ReadFileBytes(Target(u"subway\\w.txt")), "w");
}

TEST_F(FileCopyTest, InstallsThroughTemporariesBesideTheTargets) {
    WriteFileBytes(Target(u"same.txt"), "same");
    Install({{u"a.txt", "new a"},
             {u"sub\\c.dat", std::string(70000, 'c')},
             {u"empty.txt", ""},
             {u"same.txt", "same"},
             {u"forced.txt", "forced"}},
            {CopyRow(u"a.txt"), CopyRow(u"sub\\c.dat"), CopyRow(u"empty.txt"), CopyRow(u"same.txt"),
             CopyRow(u"forced.txt", u"always")});
    WriteFileBytes(Target(u"forced.txt"), "old forced");

    // Each copy waits under its target's name + ".jxtmp"; the targets are untouched.
    EXPECT_EQ(ReadFileBytes(Target(u"a.txt.jxtmp")), "new a");
    EXPECT_EQ(ReadFileBytes(Target(u"sub\\c.dat.jxtmp")), std::string(70000, 'c'));
    EXPECT_TRUE(JxFile::FileExists(Target(u"empty.txt.jxtmp"))) << "an empty file is extracted too";
    EXPECT_FALSE(JxFile::FileExists(Target(u"same.txt.jxtmp"))) << "an identical target is left alone";
    EXPECT_FALSE(JxFile::FileExists(Target(u"a.txt")));
    EXPECT_EQ(m_Data->GetFileActionState().m_Copied.size(), 4u);
    EXPECT_TRUE(m_Data->HasUncommittedFileCopies());

    m_Data->CommitCopiedFiles();

    EXPECT_EQ(ReadFileBytes(Target(u"a.txt")), "new a");
    EXPECT_EQ(ReadFileBytes(Target(u"sub\\c.dat")), std::string(70000, 'c'));
    EXPECT_TRUE(JxFile::FileExists(Target(u"empty.txt")));
    EXPECT_EQ(ReadFileBytes(Target(u"forced.txt")), "forced");
    EXPECT_EQ(ReadFileBytes(Target(u"same.txt")), "same");
    EXPECT_EQ(SnapshotTreeOf(kDestination).find(".jxtmp"), std::string::npos);
    EXPECT_FALSE(m_Data->HasUncommittedFileCopies());
    EXPECT_EQ(m_Data->GetPropertyValue(u"_RestartRequired"), u"");
    EXPECT_EQ(m_Data->m_CopiedComponents.count(kFeature + kComponent), 1u);

    // Nothing is left to remove: a rollback now leaves the committed files.
    m_Data->RollbackCopiedFiles();
    EXPECT_EQ(ReadFileBytes(Target(u"sub\\c.dat")), std::string(70000, 'c'));
}

// The component counts as copied when one of its rows copies a file, and only then: a pattern row
// whose first file is left alone still marks it with the files after that one.
TEST_F(FileCopyTest, AComponentIsCopiedWhenOneOfItsFilesIs) {
    WriteFileBytes(Target(u"dir\\a.txt"), "same");
    WriteFileBytes(Target(u"only\\x.txt"), "x");
    Install({{u"dir\\a.txt", "same"}, {u"dir\\b.txt", "b"}, {u"dir\\c.txt", "c"}, {u"only\\x.txt", "x"}},
            {CopyRow(u"only\\*")});
    EXPECT_TRUE(m_Data->GetFileActionState().m_Copied.empty());
    EXPECT_EQ(m_Data->m_CopiedComponents.count(kFeature + kComponent), 0u) << "nothing was copied";

    m_Data = std::make_unique<JxData>();
    PackageMgr::Instance()->Cleanup();
    DefineProduct(*m_Data, {CopyRow(u"dir\\*")});
    ASSERT_TRUE(MountAndCopy(*m_Data, kPackage));
    EXPECT_EQ(m_Data->GetFileActionState().m_Copied.size(), 2u);
    EXPECT_FALSE(JxFile::FileExists(Target(u"dir\\a.txt.jxtmp")));
    EXPECT_EQ(m_Data->m_CopiedComponents.count(kFeature + kComponent), 1u);
    EXPECT_TRUE(m_Data->ComponentFileWasCopied(kComponent, kFeature));
}

TEST_F(FileCopyTest, RowsOfOneNameInTwoFoldersGetTheirOwnFiles) {
    Install(
        {{u"x\\f.txt", "from x"},
         {u"y\\f.txt", "from y"},
         {u"w\\1.txt", "1"},
         {u"w\\2.txt", "2"},
         {u"w\\3.dat", "3"}},
        {CopyRow(u"x\\f.txt"), CopyRow(u"y\\f.txt"), CopyRow(u"w\\*.txt"), CopyRow(u"x\\f.txt", u"always")});
    m_Data->CommitCopiedFiles();

    EXPECT_EQ(ReadFileBytes(Target(u"x\\f.txt")), "from x");
    EXPECT_EQ(ReadFileBytes(Target(u"y\\f.txt")), "from y");
    // The wildcard takes the files that fit it, in the row's sub-folder.
    EXPECT_EQ(ReadFileBytes(Target(u"w\\1.txt")), "1");
    EXPECT_EQ(ReadFileBytes(Target(u"w\\2.txt")), "2");
    EXPECT_FALSE(JxFile::FileExists(Target(u"w\\3.dat")));
    // The second row for x\f.txt would share its temporary: it is not copied twice.
    EXPECT_EQ(m_Data->GetFileActionState().m_Copied.size(), 4u);
}

// Something that took a temporary's name after the run removed the left copies (another run, a
// user) is replaced by this run's own copy; one that cannot be removed fails the copy, after the
// warning that says so, and nothing of the run stays.
TEST_F(FileCopyTest, ATemporaryNameTakenMeanwhileIsReplacedOrFailsTheCopy) {
    ASSERT_TRUE(
        WriteComponentPackage(kPackage, {{u"a.txt", "new a"}, {u"b.txt", "new b"}, {u"c.txt", "new c"}}));
    DefineProduct(*m_Data, {CopyRow(u"a.txt"), CopyRow(u"b.txt"), CopyRow(u"c.txt")});
    ASSERT_TRUE(m_Data->MountExternalPackage(kPackage, kScanModeReplace));
    m_Data->FileActions_Initialize(CopyFilesAction());
    WriteFileBytes(Target(u"a.txt.jxtmp"), "stale a");
    WriteFileBytes(Target(u"b.txt.jxtmp"), "stale b");
    ASSERT_TRUE(
        SetFileAttributesW(Target(u"b.txt.jxtmp").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    jxtest::CLogCapture log;

    m_Data->CopyFilesTemporary();

    EXPECT_FALSE(m_Data->m_SequenceData.m_bFailure) << log.Dump();
    EXPECT_FALSE(log.Has("WARNING", "Failed to delete")) << log.Dump();
    for (const char* name : {"a", "b", "c"}) {
        const std::u16string temporary = Target(jxtext::W(name) + u".txt.jxtmp");
        EXPECT_EQ(ReadFileBytes(temporary), std::string("new ") + name);
        EXPECT_EQ(GetFileAttributesW(temporary.c_str()), FILE_ATTRIBUTE_NORMAL) << name;
    }
    m_Data->CommitCopiedFiles();
    EXPECT_EQ(ReadFileBytes(Target(u"b.txt")), "new b");
    EXPECT_EQ(SnapshotTreeOf(kDestination).find(".jxtmp"), std::string::npos);

    // Held open without sharing, the name cannot be freed.
    m_Data = std::make_unique<JxData>();
    PackageMgr::Instance()->Cleanup();
    DefineProduct(*m_Data, {CopyRow(u"d.txt", u"always")});
    ASSERT_TRUE(WriteComponentPackage(kPackage, {{u"d.txt", "new d"}}));
    ASSERT_TRUE(m_Data->MountExternalPackage(kPackage, kScanModeReplace));
    m_Data->FileActions_Initialize(CopyFilesAction());
    WriteFileBytes(Target(u"d.txt.jxtmp"), "held");
    Lock(Target(u"d.txt.jxtmp"));
    log.Clear();

    m_Data->CopyFilesTemporary();

    EXPECT_EQ(m_Data->m_SequenceData.m_Error.m_Message, u"[ERR_COPY_FILE]");
    const std::string lines = log.Dump();
    const size_t warned = lines.find("WARNING|Failed to delete file: " + jxtext::N(Target(u"d.txt.jxtmp")));
    EXPECT_NE(warned, std::string::npos) << lines;
    EXPECT_LT(warned, lines.find("ERROR|Failed to extract file")) << lines;
    EXPECT_EQ(ReadFileBytes(Target(u"d.txt.jxtmp")), "held");
    m_Data->RollbackCopiedFiles();
    EXPECT_FALSE(JxFile::FileExists(Target(u"d.txt")));
}

// The folders a copy made or found are not asked about again for the next file: one removed in
// between fails that file's copy, and the rollback leaves the machine as it was.
TEST_F(FileCopyTest, AFolderRemovedBetweenTwoFilesFailsTheCopyCleanly) {
    ASSERT_TRUE(WriteComponentPackage(kPackage, {{u"sub\\a.txt", "a"}, {u"sub\\b.txt", "b"}}));
    const std::string before = Drive();
    DefineProduct(*m_Data, {CopyRow(u"sub\\a.txt"), CopyRow(u"sub\\b.txt")});
    m_Data->GetFileActionState().m_HookForTesting = [](const char* point) {
        if (std::string(point) == "extracted")
            std::filesystem::remove_all(jxplat::WindowsToHostPath(Target(u"sub")));
    };

    ASSERT_TRUE(MountAndCopy(*m_Data, kPackage));

    ExpectCopyFailedAt(Target(u"sub\\b.txt.jxtmp"));
    m_Data->RollbackCopiedFiles();
    EXPECT_EQ(Drive(), before);
    EXPECT_FALSE(m_Data->HasUncommittedFileCopies());
}

// Where the blocks of the packaged file start in the package, as a mount of it tells.
ULONGLONG DataPositionOf(const std::u16string& packagePath, const std::u16string& path) {
    PackageMgr::Instance()->Cleanup();
    ULONGLONG position = 0;
    if (PackageMgr::Instance()->MountPackageFile(packagePath.c_str()) == 1) {
        std::unique_ptr<VirtualFS> vfs(PackageMgr::Instance()->CreateVirtualFS());
        std::shared_ptr<InternalPackageFile> file;
        if (vfs->FindMounted(path, &file) && file)
            position = file->GetDataPosition();
    }
    PackageMgr::Instance()->Cleanup();
    return position;
}

// A damaged block (one that does not decode, or whose literal changed so that the content's sums
// tell) among small files that are decoded ahead of their copies on a helper thread.
class DamagedPackageFile : public FileCopyTest,
                           public ::testing::WithParamInterface<std::pair<ULONGLONG, char>> {};

// The copy of the damaged file fails the run; the files before it were copied whole, nothing of it
// stays, the one after it is not tried, and the rollback leaves the machine as it was.
TEST_P(DamagedPackageFile, FailsTheRunAndIsNeverStored) {
    std::map<std::u16string, std::string> files;
    std::vector<JxFile> rows;
    for (const char16_t* name : {u"a.txt", u"b.txt", u"c.txt", u"d.txt"}) {
        std::string content;
        for (int line = 0; content.size() < 20000; ++line)
            content += jxtext::N(name) + " line " + std::to_string(line) + "\n";
        files[name] = content;
        rows.push_back(CopyRow(name));
    }
    ASSERT_TRUE(WriteComponentPackage(kPackage, files));
    const ULONGLONG start = DataPositionOf(kPackage, u"\\" + kComponent + u"\\c.txt");
    ASSERT_NE(start, 0u);
    {
        std::fstream package(jxplat::WindowsToHostPath(kPackage),
                             std::ios::in | std::ios::out | std::ios::binary);
        package.seekp(static_cast<std::streamoff>(start + GetParam().first));
        package.put(GetParam().second);
    }
    const std::string before = Drive();
    DefineProduct(*m_Data, rows);
    ASSERT_TRUE(MountAndCopy(*m_Data, kPackage));

    ExpectCopyFailedAt(Target(u"c.txt.jxtmp"));
    EXPECT_EQ(ReadFileBytes(Target(u"a.txt.jxtmp")), files[u"a.txt"]);
    EXPECT_EQ(ReadFileBytes(Target(u"b.txt.jxtmp")), files[u"b.txt"]);
    EXPECT_EQ(GetFileAttributesW(Target(u"c.txt.jxtmp").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(Target(u"d.txt.jxtmp").c_str()), INVALID_FILE_ATTRIBUTES);
    m_Data->RollbackCopiedFiles();
    EXPECT_EQ(Drive(), before);
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedPackageFile,
                         ::testing::Values(std::make_pair(0ull, '\xFF'), std::make_pair(40ull, 'Q')),
                         [](const auto& info) { return info.index == 0 ? "NoDecode" : "LiteralChanged"; });

// A copy that an exception ended after its temporary was written is no copy of the run: a later
// CopyFiles copies the file again (it does not take it for a copy made already), and the commit puts
// that copy in place.
TEST_F(FileCopyTest, ACopyEndedByAnExceptionIsMadeAgainByTheNextCopyFiles) {
    ASSERT_TRUE(WriteComponentPackage(kPackage, {{u"a.txt", "a"}}));
    DefineProduct(*m_Data, {CopyRow(u"a.txt", u"always")});
    ASSERT_TRUE(m_Data->MountExternalPackage(kPackage, kScanModeReplace));
    m_Data->FileActions_Initialize(CopyFilesAction());
    m_Data->GetFileActionState().m_HookForTesting = [](const char* point) {
        if (std::string(point) == "extracted")
            throw std::runtime_error("the copy ends here");
    };
    EXPECT_THROW(m_Data->CopyFilesTemporary(), std::runtime_error);
    EXPECT_FALSE(m_Data->HasUncommittedFileCopies());

    m_Data->GetFileActionState().m_HookForTesting = nullptr;
    jxtest::CLogCapture log;
    m_Data->FileActions_Initialize(CopyFilesAction());
    m_Data->CopyFilesTemporary();
    EXPECT_FALSE(log.Has("WARNING", "is copied already")) << log.Dump();
    ASSERT_TRUE(m_Data->HasUncommittedFileCopies());
    m_Data->CommitCopiedFiles();
    EXPECT_EQ(ReadFileBytes(Target(u"a.txt")), "a");
}

// A temporary that is gone when the commit comes (with its folder, or alone) was never there for
// the commit: its target stays as it is, with no warning and no move for the reboot.
TEST_F(FileCopyTest, ATemporaryGoneBeforeTheCommitLeavesItsTargetAlone) {
    WriteFileBytes(Target(u"a.txt"), "old a");
    Install({{u"a.txt", "new a"}, {u"b.txt", "new b"}, {u"sub\\c.txt", "new c"}},
            {CopyRow(u"a.txt", u"always"), CopyRow(u"b.txt"), CopyRow(u"sub\\c.txt")});
    ASSERT_TRUE(DeleteFileW(Target(u"a.txt.jxtmp").c_str()));
    std::filesystem::remove_all(jxplat::WindowsToHostPath(Target(u"sub")));
    jxtest::CLogCapture log;

    m_Data->CommitCopiedFiles();

    EXPECT_EQ(ReadFileBytes(Target(u"a.txt")), "old a");
    EXPECT_EQ(ReadFileBytes(Target(u"b.txt")), "new b");
    EXPECT_EQ(GetFileAttributesW(Target(u"sub").c_str()), INVALID_FILE_ATTRIBUTES) << "not made again";
    EXPECT_FALSE(m_Data->HasUncommittedFileCopies());
    EXPECT_FALSE(m_Data->m_SequenceData.m_bWarning);
    EXPECT_EQ(m_Data->GetPropertyValue(u"_RestartRequired"), u"");
    EXPECT_EQ(log.Count("ERROR", ""), 0u) << log.Dump();
    EXPECT_FALSE(log.Has("LP_INFO", "needs reboot")) << log.Dump();
}

// The run keeps each packaged file as its path and values, not as a whole record: the copies are
// decided and logged as from the records themselves. A row's own spelling of a path stays its
// source's path, a pattern gives the package's spelling, and one temporary per target (ignoring
// case) is made.
TEST_F(FileCopyTest, PackagedFilesAreDecidedAsTheirRecordsSay) {
    jxtest::CLogCapture log;
    WriteFileBytes(Target(u"same.txt"), "same");
    WriteFileBytes(Target(u"sub\\d.dat"), "dd");
    Install({{u"a.txt", "new a"}, {u"sub\\c.dat", "ccc"}, {u"sub\\d.dat", "dd"}, {u"same.txt", "same"}},
            {CopyRow(u"A.TXT"), CopyRow(u"SUB\\*.DAT"), CopyRow(u"same.txt"), CopyRow(u"a.txt", u"always")});

    EXPECT_TRUE(log.Has("LP_INFO", "File: \\core\\A.TXT => Size: 5")) << log.Dump();
    EXPECT_TRUE(log.Has("LP_INFO", "File: \\core\\sub\\c.dat => Size: 3"));
    // Identical SHA-256 at the target: no copy.
    EXPECT_FALSE(JxFile::FileExists(Target(u"same.txt.jxtmp")));
    EXPECT_FALSE(JxFile::FileExists(Target(u"sub\\d.dat.jxtmp")));
    EXPECT_TRUE(log.Has("WARNING", "a.txt of component core is skipped"));
    ASSERT_EQ(m_Data->GetFileActionState().m_Copied.size(), 2u);
    m_Data->CommitCopiedFiles();
    EXPECT_EQ(ReadFileBytes(Target(u"A.TXT")), "new a");
    EXPECT_EQ(ReadFileBytes(Target(u"sub\\c.dat")), "ccc");

    // A second CopyFiles of the run decides on the same kept values.
    log.Clear();
    m_Data->CopyFilesTemporary();
    EXPECT_EQ(log.Count("LP_INFO", "=> Size:"), 0u) << log.Dump();
    EXPECT_EQ(m_Data->GetFileActionState().m_Copied.size(), 2u);
}

struct LockedCase {
    const char* name;
    const char* ignoreReboot;
    const char* restart;
};

class LockedTarget : public FileCopyTest, public ::testing::WithParamInterface<LockedCase> {};

TEST_P(LockedTarget, IsReplacedAtTheNextReboot) {
    WriteFileBytes(Target(u"app.exe"), "old image");
    JxFile row = CopyRow(u"app.exe");
    row.EditRare().ignorerebootrequest = jxtext::W(GetParam().ignoreReboot);
    Install({{u"app.exe", "new image"}}, {row});
    Lock(Target(u"app.exe"));

    m_Data->CommitCopiedFiles();

    EXPECT_EQ(ReadFileBytes(Target(u"app.exe")), "old image");
    EXPECT_EQ(ReadFileBytes(Target(u"app.exe.jxtmp")), "new image");
    EXPECT_EQ(m_Data->GetPropertyValue(u"_RestartRequired"), jxtext::W(GetParam().restart));
    EXPECT_FALSE(m_Data->HasUncommittedFileCopies()) << "the waiting copy belongs to the reboot";
    m_Data->RollbackCopiedFiles();
    EXPECT_TRUE(JxFile::FileExists(Target(u"app.exe.jxtmp")));

    for (HANDLE handle : m_Handles)
        CloseHandle(handle);
    m_Handles.clear();
    ASSERT_TRUE(jxplat::CarryOutPendingFileOperations());
    EXPECT_EQ(ReadFileBytes(Target(u"app.exe")), "new image");
    EXPECT_FALSE(JxFile::FileExists(Target(u"app.exe.jxtmp")));
}

// A temporary copy that the rollback cannot delete (held open) goes at the next reboot, and its
// folder, emptied then, goes with it.
TEST_F(FileCopyTest, AHeldTemporaryAndItsFolderGoAtTheNextReboot) {
    Install({{u"sub\\b.txt", "new b"}}, {CopyRow(u"sub\\b.txt")});
    Lock(Target(u"sub\\b.txt.jxtmp"));

    m_Data->RollbackCopiedFiles();
    JxEmptyFolders(m_Data->GetCleanEmptyFolder()).CleanFolder();
    EXPECT_EQ(ReadFileBytes(Target(u"sub\\b.txt.jxtmp")), "new b");

    for (HANDLE handle : m_Handles)
        CloseHandle(handle);
    m_Handles.clear();
    ASSERT_TRUE(jxplat::CarryOutPendingFileOperations());
    EXPECT_EQ(GetFileAttributesW(Target(u"sub").c_str()), INVALID_FILE_ATTRIBUTES);
}

// A failed first installation takes back its committed files: a file moved into place goes, a copy
// waiting for the reboot beside a locked target goes and the old target stays; a second rollback
// finds nothing more to do.
TEST_F(FileCopyTest, ARollbackOfCommittedFilesRemovesWhatTheCommitPutInPlace) {
    WriteFileBytes(Target(u"locked.exe"), "old image");
    Install({{u"a.txt", "new a"}, {u"sub\\b.txt", "new b"}, {u"locked.exe", "new image"}},
            {CopyRow(u"a.txt"), CopyRow(u"sub\\b.txt"), CopyRow(u"locked.exe")});
    Lock(Target(u"locked.exe"));
    m_Data->CommitCopiedFiles();
    ASSERT_EQ(ReadFileBytes(Target(u"a.txt")), "new a");
    ASSERT_EQ(ReadFileBytes(Target(u"locked.exe.jxtmp")), "new image");
    jxtest::CLogCapture log;

    m_Data->RollbackCommittedFiles();

    EXPECT_FALSE(JxFile::FileExists(Target(u"a.txt")));
    EXPECT_FALSE(JxFile::FileExists(Target(u"sub\\b.txt")));
    EXPECT_FALSE(JxFile::FileExists(Target(u"locked.exe.jxtmp")));
    EXPECT_EQ(ReadFileBytes(Target(u"locked.exe")), "old image");
    EXPECT_EQ(log.Count("LP_INFO", "File deleted: "), 3u) << log.Dump();

    WriteFileBytes(Target(u"a.txt"), "the user's a");
    m_Data->RollbackCommittedFiles();
    EXPECT_EQ(ReadFileBytes(Target(u"a.txt")), "the user's a");
}

// A committed file that is gone by the rollback, or whose place a folder has taken, is not the
// rollback's to touch: nothing is deleted, no attribute changed and no failure reported.
TEST_F(FileCopyTest, ARollbackPassesOverACommittedFileThatIsGoneOrAFolder) {
    Install({{u"a.txt", "new a"}, {u"b.txt", "new b"}}, {CopyRow(u"a.txt"), CopyRow(u"b.txt")});
    m_Data->CommitCopiedFiles();
    ASSERT_TRUE(DeleteFileW(Target(u"a.txt").c_str()));
    ASSERT_TRUE(DeleteFileW(Target(u"b.txt").c_str()));
    ASSERT_TRUE(CreateDirectoryW(Target(u"b.txt").c_str(), nullptr));
    ASSERT_TRUE(
        SetFileAttributesW(Target(u"b.txt").c_str(), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN));
    jxtest::CLogCapture log;

    m_Data->RollbackCommittedFiles();

    EXPECT_FALSE(log.Has("WARNING", "Failed to delete file")) << log.Dump();
    EXPECT_EQ(log.Count("LP_INFO", "File deleted: "), 0u) << log.Dump();
    EXPECT_EQ(GetFileAttributesW(Target(u"b.txt").c_str()),
              DWORD(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN));
}

INSTANTIATE_TEST_SUITE_P(Commit, LockedTarget,
                         ::testing::Values(LockedCase{"AsksForARestart", "", "1"},
                                           LockedCase{"UnlessTheRowIgnoresIt", "true", ""}),
                         [](const ::testing::TestParamInfo<LockedCase>& info) {
                             return std::string(info.param.name);
                         });

// A second clean-up of the run leaves a copy that already waits for the reboot as it is: its
// target is replaced once, by the one operation the first clean-up scheduled.
TEST_F(FileCopyTest, ASecondCleanUpSchedulesNothingAgain) {
    WriteFileBytes(Target(u"app.exe"), "old image");
    Install({{u"app.exe", "new image"}}, {CopyRow(u"app.exe")});
    Lock(Target(u"app.exe"));
    m_Data->CommitCopiedFiles();
    const auto scheduled = GetRestartFileOperations();
    ASSERT_EQ(scheduled.size(), 1u);

    m_Data->CommitCopiedFiles();
    EXPECT_EQ(GetRestartFileOperations(), scheduled);
}

TEST_F(FileCopyTest, RenameIfLockedPutsTheNewFileInAtOnce) {
    // A read-only file can be renamed but not deleted: the old one goes aside, then at the reboot.
    WriteFileBytes(Target(u"svc.exe"), "old svc");
    ASSERT_TRUE(SetFileAttributesW(Target(u"svc.exe").c_str(), FILE_ATTRIBUTE_READONLY));
    // A file held without any sharing cannot even be renamed: it keeps its place until the reboot.
    WriteFileBytes(Target(u"held.exe"), "old held");
    JxFile aside = CopyRow(u"svc.exe");
    aside.EditRare().renameiflocked = u"true";
    JxFile held = CopyRow(u"held.exe");
    held.EditRare().renameiflocked = u"true";
    Install({{u"svc.exe", "new svc"}, {u"held.exe", "new held"}}, {aside, held});
    Lock(Target(u"held.exe"));

    m_Data->CommitCopiedFiles();

    EXPECT_EQ(ReadFileBytes(Target(u"svc.exe")), "new svc");
    EXPECT_EQ(ReadFileBytes(Target(u"svc.exe.alt")), "old svc");
    EXPECT_EQ(ReadFileBytes(Target(u"held.exe")), "old held") << "the product is never without its file";
    EXPECT_FALSE(JxFile::FileExists(Target(u"held.exe.alt")));
    EXPECT_EQ(m_Data->GetPropertyValue(u"_RestartRequired"), u"1");

    for (HANDLE handle : m_Handles)
        CloseHandle(handle);
    m_Handles.clear();
    ASSERT_TRUE(jxplat::CarryOutPendingFileOperations());
    EXPECT_FALSE(JxFile::FileExists(Target(u"svc.exe.alt")));
    EXPECT_EQ(ReadFileBytes(Target(u"held.exe")), "new held");
}

// Putting the old file aside needs a system that lets a file in use be renamed: from version 600 on.
// A target nothing holds goes at once, with no restart.
TEST_F(FileCopyTest, RenameIfLockedPutsAsideFromVersion600On) {
    struct {
        const char16_t* version;
        bool readOnly;
        const char* content;
        bool aside;
        const char16_t* restart;
    } cases[] = {
        {u"600", true, "new svc", true, u"1"},   {u"601", true, "new svc", true, u"1"},
        {u"599", true, "old svc", false, u"1"},  {u"501", true, "old svc", false, u"1"},
        {u"1000", false, "new svc", false, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(jxtext::N(c.version));
        const std::u16string name = u"svc" + std::u16string(c.version) + u".exe";
        m_Data = std::make_unique<JxData>();
        WriteFileBytes(Target(name), "old svc");
        if (c.readOnly)
            ASSERT_TRUE(SetFileAttributesW(Target(name).c_str(), FILE_ATTRIBUTE_READONLY));
        JxFile row = CopyRow(name);
        row.EditRare().renameiflocked = u"true";
        Install({{name, "new svc"}}, {row});
        m_Data->SetProperty(u"VersionNT", c.version, 1);

        m_Data->CommitCopiedFiles();

        // The product is never without its file, and a restart finishes what is left.
        EXPECT_EQ(ReadFileBytes(Target(name)), c.content);
        EXPECT_EQ(JxFile::FileExists(Target(name + u".alt")), c.aside);
        EXPECT_EQ(m_Data->GetPropertyValue(u"_RestartRequired"), c.restart);
    }
}

// A new file that cannot be moved in after its locked target went aside puts the old file back, so
// the product keeps it until the restart; only an old file that cannot go back is an error.
TEST_F(FileCopyTest, ANewFileThatCannotGoInPutsTheOldOneBack) {
    for (const bool asideHeld : {false, true}) {
        SCOPED_TRACE(asideHeld ? "the old file cannot go back" : "the old file goes back");
        m_Data = std::make_unique<JxData>();
        const std::u16string target = Target(asideHeld ? u"svc2.exe" : u"svc1.exe");
        WriteFileBytes(target, "old svc");
        JxFile row = CopyRow(JxFile::GetFilePart(target));
        row.EditRare().renameiflocked = u"true";
        Install({{JxFile::GetFilePart(target), "new svc"}}, {row});
        jxplat::MachineDescription machine;
        machine.faultMoveFails = {jxtext::Utf16ToUtf8(target + u".jxtmp")};
        if (asideHeld)
            machine.faultMoveFails.push_back(jxtext::Utf16ToUtf8(target + u".alt"));
        m_Root.Describe(machine);
        jxtest::CLogCapture log;

        m_Data->CommitCopiedFiles();

        const std::string error = "Failed to rename file " + jxtext::N(target + u".alt");
        EXPECT_EQ(log.Has("ERROR", error), asideHeld) << log.Dump();
        EXPECT_EQ(ReadFileBytes(target), asideHeld ? "" : "old svc");
        EXPECT_EQ(JxFile::FileExists(target + u".alt"), asideHeld);
        EXPECT_EQ(m_Data->GetPropertyValue(u"_RestartRequired"), u"1");
    }
}

// A temporary copy that is gone before the commit leaves its target as it is, whatever the row asks.
TEST_F(FileCopyTest, ACopyGoneBeforeTheCommitLeavesItsTarget) {
    WriteFileBytes(Target(u"svc.exe"), "old svc");
    WriteFileBytes(Target(u"conf.ini"), "user settings");
    JxFile locked = CopyRow(u"svc.exe");
    locked.EditRare().renameiflocked = u"true";
    JxFile kept = CopyRow(u"conf.ini");
    kept.EditRare().renameexistentfile = u"true";
    kept.EditRare().renameexistentfileto = u"conf-old.ini";
    Install({{u"svc.exe", "new svc"}, {u"conf.ini", "defaults"}}, {locked, kept});
    for (const auto& record : m_Data->GetFileActionState().m_Copied)
        ASSERT_TRUE(DeleteFileW(record.TemporaryPath().c_str()));

    m_Data->CommitCopiedFiles();

    EXPECT_EQ(ReadFileBytes(Target(u"svc.exe")), "old svc");
    EXPECT_EQ(ReadFileBytes(Target(u"conf.ini")), "user settings");
    EXPECT_FALSE(JxFile::FileExists(Target(u"svc.exe.alt")));
    EXPECT_FALSE(JxFile::FileExists(Target(u"conf-old.ini")));
    EXPECT_FALSE(m_Data->m_SequenceData.m_bWarning);
    EXPECT_EQ(m_Data->GetPropertyValue(u"_RestartRequired"), u"");
    EXPECT_FALSE(m_Data->HasUncommittedFileCopies());
}

// A copy that can neither replace its locked target nor wait for the reboot (a user who may not
// register operations for the restart) stays uncommitted and warns; the run's warning is its first
// one, whether an earlier action or this commit gave it.
TEST_F(FileCopyTest, TheCommitWarnsWithTheFirstCopyItCouldNotPlace) {
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier);
        m_Data = std::make_unique<JxData>();
        for (HANDLE handle : m_Handles)
            CloseHandle(handle);
        m_Handles.clear();
        WriteFileBytes(Target(u"a.exe"), "old a");
        WriteFileBytes(Target(u"b.exe"), "old b");
        Install({{u"a.exe", "new a"}, {u"b.exe", "new b"}}, {CopyRow(u"a.exe"), CopyRow(u"b.exe")});
        Lock(Target(u"a.exe"));
        Lock(Target(u"b.exe"));
        jxplat::MachineDescription standardUser;
        standardUser.user.elevated = false;
        m_Root.Describe(standardUser);
        if (earlier) {
            m_Data->m_SequenceData.m_bWarning = true;
            m_Data->m_SequenceData.m_Warning.m_Description = u"an earlier warning";
        }
        jxtest::CLogCapture log;

        m_Data->CommitCopiedFiles();

        const JxSequenceData& sequence = m_Data->m_SequenceData;
        EXPECT_TRUE(sequence.m_bWarning);
        EXPECT_FALSE(sequence.m_bFailure);
        EXPECT_EQ(sequence.m_Warning.m_Description,
                  earlier
                      ? u"an earlier warning"
                      : u"Failed to move file from " + Target(u"a.exe.jxtmp") + u" to " + Target(u"a.exe"));
        EXPECT_EQ(sequence.m_Warning.m_Title, earlier ? u"" : u"[PRODUCTNAME]");
        EXPECT_TRUE(log.Has("ERROR", "Failed to move file from " + jxtext::N(Target(u"b.exe.jxtmp"))))
            << log.Dump();
        EXPECT_EQ(ReadFileBytes(Target(u"a.exe")), "old a");
        EXPECT_EQ(ReadFileBytes(Target(u"b.exe")), "old b");
        EXPECT_EQ(m_Data->GetPropertyValue(u"_RestartRequired"), u"");
        EXPECT_TRUE(m_Data->HasUncommittedFileCopies()) << "the copies go with the rollback";
        // The standard user only kept the restart's operations out of reach; the program folder is
        // an elevated administrator's to clean, as the engine runs.
        m_Root.Describe(jxplat::MachineDescription{});
        m_Data->RollbackCopiedFiles();
        EXPECT_FALSE(JxFile::FileExists(Target(u"a.exe.jxtmp")));
    }
}

// The old file put aside comes back when the new one cannot take its place (another program holds
// the copy): the product keeps its file, and the copy replaces it at the next reboot.
TEST_F(FileCopyTest, AnOldFilePutAsideComesBackWhenTheCopyCannotGoIn) {
    InstallLockedSvcWhereMovesFail(Target(u"svc.exe.jxtmp"));

    m_Data->CommitCopiedFiles();

    EXPECT_EQ(ReadFileBytes(Target(u"svc.exe")), "old svc");
    EXPECT_FALSE(JxFile::FileExists(Target(u"svc.exe.alt")));
    EXPECT_EQ(m_Data->GetPropertyValue(u"_RestartRequired"), u"1");
    EXPECT_FALSE(m_Data->m_SequenceData.m_bWarning);
    EXPECT_FALSE(m_Data->HasUncommittedFileCopies()) << "the waiting copy belongs to the reboot";
    m_Root.Describe(jxplat::MachineDescription{});
    ASSERT_TRUE(jxplat::CarryOutPendingFileOperations());
    EXPECT_EQ(ReadFileBytes(Target(u"svc.exe")), "new svc");
}

// A target that cannot be renamed (another program holds it as a move's source) may still be
// replaced in place: the new file goes in at once, nothing waits for a restart and no old file is
// left aside.
TEST_F(FileCopyTest, ATargetThatCannotGoAsideIsReplacedInPlace) {
    InstallLockedSvcWhereMovesFail(Target(u"svc.exe"));
    jxtest::CLogCapture log;

    m_Data->CommitCopiedFiles();

    EXPECT_TRUE(log.Has("WARNING", "Failed to rename file: " + jxtext::N(Target(u"svc.exe")))) << log.Dump();
    EXPECT_EQ(ReadFileBytes(Target(u"svc.exe")), "new svc");
    EXPECT_FALSE(JxFile::FileExists(Target(u"svc.exe.alt")));
    EXPECT_FALSE(JxFile::FileExists(Target(u"svc.exe.jxtmp")));
    EXPECT_EQ(m_Data->GetPropertyValue(u"_RestartRequired"), u"") << "nothing is left for a restart";
    EXPECT_FALSE(m_Data->m_SequenceData.m_bWarning);
    EXPECT_FALSE(m_Data->HasUncommittedFileCopies());
}

TEST_F(FileCopyTest, CancelLeavesTheMachineAsItWas) {
    // A folder of the user's own and a file in it are there before the run.
    WriteFileBytes(u"C:\\Program Files\\Other\\keep.txt", "keep");
    WriteFileBytes(Target(u"a.txt"), "old a");
    ASSERT_TRUE(
        WriteComponentPackage(kPackage, {{u"a.txt", "new a"}, {u"deep\\er\\b.txt", "b"}, {u"c.txt", "c"}}));
    const std::string before = Drive();
    DefineProduct(*m_Data, {CopyRow(u"a.txt"), CopyRow(u"deep\\er\\b.txt"), CopyRow(u"c.txt")});
    ASSERT_TRUE(MountAndCopy(*m_Data, kPackage));
    ASSERT_NE(Drive(), before);

    // The user cancelled before CleanUp: nothing is committed.
    const jxtest::CHeldResources held = jxtest::CHeldResources::Now();
    m_Data->RollbackCopiedFiles();
    EXPECT_EQ(jxtest::CHeldResources::Now(), held);

    EXPECT_EQ(Drive(), before);
    EXPECT_FALSE(m_Data->HasUncommittedFileCopies());
}

TEST_F(FileCopyTest, RollbackRemovesOnlyWhatTheRunMade) {
    Install({{u"a.txt", "a"}, {u"sub\\b.txt", "b"}, {u"two\\c.txt", "c"}},
            {CopyRow(u"a.txt"), CopyRow(u"sub\\b.txt"), CopyRow(u"two\\c.txt")});
    const auto& created = m_Data->GetFileActionState().m_CreatedFolders;
    ASSERT_GE(created.size(), 3u);
    EXPECT_EQ(created.back().m_Path, Target(u"two"));
    // A file someone else put into a folder of the run keeps it; a black-listed folder is never
    // removed, though the run made it.
    WriteFileBytes(Target(u"sub\\user.txt"), "user");
    m_Data->GetCleanEmptyFolder().m_BlackList.insert(kDestination);

    m_Data->RollbackCopiedFiles();

    EXPECT_EQ(ReadFileBytes(Target(u"sub\\user.txt")), "user");
    EXPECT_FALSE(JxFile::FileExists(Target(u"a.txt.jxtmp")));
    EXPECT_FALSE(JxFile::FileExists(Target(u"sub\\b.txt.jxtmp")));
    EXPECT_EQ(GetFileAttributesW(Target(u"two").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW(kDestination.c_str()), INVALID_FILE_ATTRIBUTES);
    // The folders a later rollback still has to try are the ones that stayed, the non-empty one
    // among them, and none that went.
    bool subStays = false;
    for (const JxFileCreatedFolder& folder : created) {
        EXPECT_NE(GetFileAttributesW(folder.m_Path.c_str()), INVALID_FILE_ATTRIBUTES)
            << jxtext::N(folder.m_Path);
        subStays = subStays || folder.m_Path == Target(u"sub");
    }
    EXPECT_TRUE(subStays);
}

TEST_F(FileCopyTest, AFolderThatCannotBeMadeFailsTheRun) {
    WriteFileBytes(Target(u"sub"), "a file where the folder should be");
    Install({{u"sub\\b.txt", "b"}, {u"sub\\c.txt", "c"}}, {CopyRow(u"sub\\b.txt"), CopyRow(u"sub\\c.txt")});

    const JxSequenceData& sequence = m_Data->m_SequenceData;
    EXPECT_TRUE(sequence.m_bFailure);
    EXPECT_TRUE(sequence.m_bRollback);
    EXPECT_EQ(sequence.m_Error.m_Message, u"[ERR_CREATE_FOLDER]");
    EXPECT_EQ(sequence.m_Error.m_ActionName, u"CopyFiles");
    EXPECT_EQ(sequence.m_Error.m_Description,
              u"Failed to create contained folder: " + Target(u"sub\\b.txt.jxtmp"));
    // The next row is not tried once the run has failed.
    EXPECT_EQ(m_Data->GetFileActionState().m_Copied.size(), 1u);
}

TEST_F(FileCopyTest, ATargetFolderThatCannotBeMadeAtCommitOnlyWarns) {
    // The copies wait in the alternative folder; the target's folder is blocked by a file.
    ASSERT_TRUE(WriteComponentPackage(kPackage, {{u"sub\\b.txt", "b"}, {u"a.txt", "a"}}));
    DefineProduct(*m_Data, {CopyRow(u"sub\\b.txt"), CopyRow(u"a.txt")});
    m_Data->m_Features[0].components[0].mvexaltdir = u"C:\\Staging";
    ASSERT_TRUE(MountAndCopy(*m_Data, kPackage));
    EXPECT_EQ(ReadFileBytes(u"C:\\Staging\\sub\\b.txt.jxtmp"), "b");
    WriteFileBytes(Target(u"sub"), "blocked");

    m_Data->CommitCopiedFiles();

    EXPECT_FALSE(m_Data->m_SequenceData.m_bFailure);
    EXPECT_TRUE(m_Data->m_SequenceData.m_bWarning);
    EXPECT_EQ(ReadFileBytes(Target(u"a.txt")), "a");
    // The copy that could not go is removed at the end of the sequence.
    EXPECT_TRUE(m_Data->HasUncommittedFileCopies());
    m_Data->_Sequence_Run();
    EXPECT_FALSE(JxFile::FileExists(u"C:\\Staging\\sub\\b.txt.jxtmp"));
    EXPECT_FALSE(GetFileAttributesW(u"C:\\Staging") != INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(ReadFileBytes(Target(u"a.txt")), "a");
}

// A copy record that names no target is no move: the commit leaves its temporary copy where it
// waits, registers nothing for the reboot and raises no warning.
TEST_F(FileCopyTest, ACopyWithoutATargetIsNeitherMovedNorScheduled) {
    ASSERT_TRUE(WriteComponentPackage(kPackage, {{u"a.txt", "a"}}));
    DefineProduct(*m_Data, {CopyRow(u"a.txt")});
    m_Data->m_Features[0].components[0].mvexaltdir = u"C:\\Staging";
    ASSERT_TRUE(MountAndCopy(*m_Data, kPackage));
    JxFileActionState& state = m_Data->GetFileActionState();
    ASSERT_EQ(state.m_Copied.size(), 1u);
    state.m_Copied.front().SetTargetPath(u"", state.m_TargetFolders);

    m_Data->CommitCopiedFiles();

    EXPECT_FALSE(state.m_Copied.front().m_bCommitted);
    EXPECT_FALSE(m_Data->m_SequenceData.m_bWarning);
    EXPECT_FALSE(m_Data->IsRestartRequired());
    EXPECT_EQ(ReadFileBytes(u"C:\\Staging\\a.txt.jxtmp"), "a");
    EXPECT_FALSE(JxFile::FileExists(Target(u"a.txt")));
}

// Where each copy waits is settled when it is made: the commit and the rollback find it there (beside
// its target, or below the alternative folder as it was then) though the folder's property changed.
TEST_F(FileCopyTest, CommitAndRollbackFindEachCopyWhereItWasMade) {
    struct Case {
        const char16_t* alternative;
        const char16_t* waiting; // the copy of sub\b.txt
        bool commit;
    };
    const std::u16string beside = Target(u"sub\\b.txt.jxtmp");
    for (const Case& c : {Case{u"", beside.c_str(), true}, Case{u"", beside.c_str(), false},
                          Case{u"[STAGE]", u"C:\\Staging\\sub\\b.txt.jxtmp", true},
                          Case{u"[STAGE]", u"C:\\Staging\\sub\\b.txt.jxtmp", false}}) {
        SCOPED_TRACE(jxtext::N(c.waiting) + (c.commit ? " commit" : " rollback"));
        // Each case starts without the targets an earlier case committed.
        DeleteFileW(Target(u"sub\\b.txt").c_str());
        DeleteFileW(Target(u"a.txt").c_str());
        m_Data = std::make_unique<JxData>();
        PackageMgr::Instance()->Cleanup();
        ASSERT_TRUE(WriteComponentPackage(kPackage, {{u"sub\\b.txt", "b"}, {u"a.txt", "a"}}));
        DefineProduct(*m_Data, {CopyRow(u"sub\\b.txt"), CopyRow(u"a.txt")});
        m_Data->m_Features[0].components[0].mvexaltdir = c.alternative;
        m_Data->SetProperty(u"STAGE", u"C:\\Staging", 1);
        ASSERT_TRUE(MountAndCopy(*m_Data, kPackage));
        ASSERT_EQ(ReadFileBytes(c.waiting), "b");
        m_Data->SetProperty(u"STAGE", u"C:\\Elsewhere", 1);
        if (c.commit) {
            m_Data->CommitCopiedFiles();
            EXPECT_EQ(ReadFileBytes(Target(u"sub\\b.txt")), "b");
            EXPECT_EQ(ReadFileBytes(Target(u"a.txt")), "a");
            EXPECT_FALSE(m_Data->HasUncommittedFileCopies());
        } else {
            m_Data->RollbackCopiedFiles();
            EXPECT_FALSE(JxFile::FileExists(Target(u"sub\\b.txt")));
            EXPECT_FALSE(JxFile::FileExists(Target(u"a.txt")));
        }
        EXPECT_FALSE(JxFile::FileExists(c.waiting));
        EXPECT_FALSE(JxFile::FileExists(Target(u"a.txt.jxtmp")));
        EXPECT_FALSE(JxFile::FileExists(u"C:\\Staging\\a.txt.jxtmp"));
    }
}

TEST_F(FileCopyTest, AComponentWithoutPackageCopiesNothing) {
    ASSERT_TRUE(WriteComponentPackage(kPackage, {{u"a.txt", "a"}}));
    DefineProduct(*m_Data, {CopyRow(u"a.txt")});
    m_Data->FileActions_Initialize(CopyFilesAction()); // nothing mounted
    m_Data->CopyFilesTemporary();
    EXPECT_TRUE(m_Data->GetFileActionState().m_Copied.empty());

    // A second initialization in the run keeps the first picture.
    ASSERT_TRUE(m_Data->MountExternalPackage(kPackage, kScanModeReplace));
    m_Data->FileActions_Initialize(CopyFilesAction());
    m_Data->CopyFilesTemporary();
    EXPECT_TRUE(m_Data->GetFileActionState().m_Copied.empty());
}

// A 64-bit row reaches the native System32 in every step (its copy, commit and removal), a 32-bit
// row the redirected SysWOW64: a step that forgets the row's redirection works in the wrong folder.
TEST_F(FileCopyTest, SixtyFourBitRowsWorkInTheNativeSystemFolder) {
    const std::u16string destination = u"C:\\Windows\\System32\\Prod";
    const std::string native = m_Root.Path() + "/drive_c/Windows/System32/Prod/";
    const std::string wow = m_Root.Path() + "/drive_c/Windows/SysWOW64/Prod/";
    JxFile wide = CopyRow(u"wide.dll");
    wide.is64bit = u"True";
    ASSERT_TRUE(WriteComponentPackage(kPackage, {{u"wide.dll", "64"}, {u"narrow.dll", "32"}}));
    DefineProduct(*m_Data, {wide, CopyRow(u"narrow.dll")}, destination);
    ASSERT_TRUE(MountAndCopy(*m_Data, kPackage));
    EXPECT_EQ(jxtest::ReadHostFile(native + "wide.dll.jxtmp"), "64");
    EXPECT_EQ(jxtest::ReadHostFile(wow + "narrow.dll.jxtmp"), "32");
    EXPECT_FALSE(std::filesystem::exists(wow + "wide.dll.jxtmp"));

    // A rollback removes each copy from its own folder, and the folders the run made there.
    m_Data->RollbackCopiedFiles();
    EXPECT_FALSE(std::filesystem::exists(native));
    EXPECT_FALSE(std::filesystem::exists(wow));

    // Copied again and committed, each file is in its own view of the system folder.
    m_Data = std::make_unique<JxData>();
    PackageMgr::Instance()->Cleanup();
    DefineProduct(*m_Data, {wide, CopyRow(u"narrow.dll")}, destination);
    ASSERT_TRUE(MountAndCopy(*m_Data, kPackage));
    m_Data->CommitCopiedFiles();
    EXPECT_EQ(jxtest::ReadHostFile(native + "wide.dll"), "64");
    EXPECT_EQ(jxtest::ReadHostFile(wow + "narrow.dll"), "32");
    EXPECT_FALSE(std::filesystem::exists(native + "narrow.dll"));
    EXPECT_FALSE(std::filesystem::exists(wow + "wide.dll"));
    EXPECT_FALSE(m_Data->HasUncommittedFileCopies());
}

// The search for copies an earlier run left works in the row's view of the system folder too: a
// 64-bit row's left copy in the native folder goes, a file of that name in the redirected folder is
// another's and stays.
TEST_F(FileCopyTest, ASixtyFourBitRowsLeftCopiesAreSoughtInTheNativeSystemFolder) {
    const std::u16string destination = u"C:\\Windows\\System32\\Prod";
    const std::string native = m_Root.Path() + "/drive_c/Windows/System32/Prod/";
    const std::string wow = m_Root.Path() + "/drive_c/Windows/SysWOW64/Prod/";
    const std::u16string staging = u"C:\\Windows\\System32\\Staging";
    const std::string nativeStaging = m_Root.Path() + "/drive_c/Windows/System32/Staging/";
    const std::string wowStaging = m_Root.Path() + "/drive_c/Windows/SysWOW64/Staging/";
    for (const std::string& folder : {native, wow, nativeStaging, wowStaging}) {
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "wide.dll") << "old";
        std::ofstream(folder + "wide.dll.jxtmp") << "left";
    }
    JxFile wide = CopyRow(u"wide.dll");
    wide.is64bit = u"true";
    ASSERT_TRUE(WriteComponentPackage(kPackage, {{u"wide.dll", "64"}}));
    DefineProduct(*m_Data, {wide}, destination);
    m_Data->m_Features[0].components[0].mvexaltdir = staging;
    jxtest::CLogCapture log;
    ASSERT_TRUE(MountAndCopy(*m_Data, kPackage));

    for (const std::u16string& folder : {destination, staging})
        EXPECT_TRUE(
            log.Has("LP_INFO", "Left temporary copy " + jxtext::N(folder) + "\\wide.dll.jxtmp deleted."))
            << log.Dump();
    EXPECT_EQ(jxtest::ReadHostFile(wow + "wide.dll.jxtmp"), "left");
    EXPECT_EQ(jxtest::ReadHostFile(wowStaging + "wide.dll.jxtmp"), "left");
}

// "renameexistentfile" keeps the file that was there under the row's other name (properties
// expanded) before the new one goes in; without a file there, nothing is renamed.
TEST_F(FileCopyTest, RenameExistentFileKeepsTheOldFileUnderItsNewName) {
    WriteFileBytes(Target(u"conf.ini"), "user settings");
    JxFile kept = CopyRow(u"conf.ini");
    kept.EditRare().renameexistentfile = u"True";
    kept.EditRare().renameexistentfileto = u"conf-[Suffix].ini";
    JxFile fresh = CopyRow(u"fresh.ini");
    fresh.EditRare().renameexistentfile = u"true";
    fresh.EditRare().renameexistentfileto = u"fresh-old.ini";
    Install({{u"conf.ini", "defaults"}, {u"fresh.ini", "fresh"}}, {kept, fresh});
    m_Data->SetProperty(u"Suffix", u"saved", 1);

    m_Data->CommitCopiedFiles();

    EXPECT_EQ(ReadFileBytes(Target(u"conf.ini")), "defaults");
    EXPECT_EQ(ReadFileBytes(Target(u"conf-saved.ini")), "user settings");
    EXPECT_EQ(ReadFileBytes(Target(u"fresh.ini")), "fresh");
    EXPECT_FALSE(JxFile::FileExists(Target(u"fresh-old.ini")));
    EXPECT_EQ(m_Data->GetPropertyValue(u"_RestartRequired"), u"");
}

// A file another program reads (sharing reads only) cannot be renamed: the kept file is a copy of
// it, and the new one takes its place at the restart.
TEST_F(FileCopyTest, RenameExistentFileCopiesAFileThatCannotBeRenamed) {
    HANDLE reader = InstallKeptConfWhileRead();
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    jxtest::CLogCapture log;

    m_Data->CommitCopiedFiles();

    EXPECT_EQ(ReadFileBytes(Target(u"conf-old.ini")), "user settings");
    EXPECT_EQ(ReadFileBytes(Target(u"conf.ini")), "user settings");
    EXPECT_EQ(m_Data->GetPropertyValue(u"_RestartRequired"), u"1");
    EXPECT_FALSE(log.Has("WARNING", "Failed to rename file")) << log.Dump();
    CloseHandle(reader);
    m_Handles.clear();
    ASSERT_TRUE(jxplat::CarryOutPendingFileOperations());
    EXPECT_EQ(ReadFileBytes(Target(u"conf.ini")), "defaults");
    EXPECT_EQ(ReadFileBytes(Target(u"conf-old.ini")), "user settings");
}

// A file that can be neither renamed nor copied under its other name (a file of that name is there
// already) is kept where it is, and the warning says so; the file of the other name is not touched.
TEST_F(FileCopyTest, RenameExistentFileThatCanBeNeitherRenamedNorCopiedWarns) {
    WriteFileBytes(Target(u"conf-old.ini"), "older settings");
    ASSERT_NE(InstallKeptConfWhileRead(), INVALID_HANDLE_VALUE);
    jxtest::CLogCapture log;

    m_Data->CommitCopiedFiles();

    EXPECT_TRUE(log.Has("WARNING", "Failed to rename file " + jxtext::N(Target(u"conf.ini")))) << log.Dump();
    EXPECT_EQ(ReadFileBytes(Target(u"conf-old.ini")), "older settings");
    EXPECT_EQ(ReadFileBytes(Target(u"conf.ini")), "user settings");
}

// "forcerebootrequest" asks for a restart though its file went in at once; "ignorerebootrequest"
// on the same row wins.
TEST_F(FileCopyTest, ForceRebootRequestAsksForARestart) {
    for (const char16_t* ignore : {u"", u"true"}) {
        m_Data = std::make_unique<JxData>();
        PackageMgr::Instance()->Cleanup();
        JxFile row = CopyRow(u"driver.sys");
        row.EditRare().forcerebootrequest = u"TRUE";
        row.EditRare().ignorerebootrequest = ignore;
        Install({{u"driver.sys", "driver"}}, {row});
        m_Data->CommitCopiedFiles();
        EXPECT_EQ(ReadFileBytes(Target(u"driver.sys")), "driver");
        EXPECT_EQ(m_Data->GetPropertyValue(u"_RestartRequired"), *ignore ? u"" : u"1") << jxtext::N(ignore);
        DeleteFileW(Target(u"driver.sys").c_str());
    }
}

// A locked package file is not a reason to restart: its new copy waits beside it as ".wpk.jxtmp"
// and its folder is remembered, so that the end of the run (or the next run) moves it into place.
TEST_F(FileCopyTest, ALockedPackageTargetWaitsForTheNextRunNotForARestart) {
    WriteFileBytes(Target(u"{C1}.wpk"), "old package");
    Install({{u"{C1}.wpk", "new package"}}, {CopyRow(u"{C1}.wpk")});
    Lock(Target(u"{C1}.wpk"));

    m_Data->CommitCopiedFiles();

    EXPECT_EQ(ReadFileBytes(Target(u"{C1}.wpk")), "old package");
    EXPECT_EQ(ReadFileBytes(Target(u"{C1}.wpk.jxtmp")), "new package");
    EXPECT_EQ(m_Data->GetPropertyValue(u"_RestartRequired"), u"");
    EXPECT_EQ(m_Data->m_TempPackageDirs, std::set<std::u16string>{kDestination});
    EXPECT_FALSE(m_Data->HasUncommittedFileCopies());
}

// A target folder is refused, with an ERROR that names the row, unless it is a resolved folder on
// one of the machine's own drives: the host's drive, a share, a missing drive, a root or a folder
// that climbs out with ".." gets nothing, and the action fails.
TEST_F(FileCopyTest, TargetFoldersOutsideTheMachinesDrivesAreRefused) {
    const std::string host = jxplat::MachinePath("host-side");
    std::filesystem::create_directories(host);
    const std::u16string onHost = jxplat::HostToWindowsPath(host);
    ASSERT_EQ(onHost.substr(0, 2), u"Z:");
    const std::vector<std::u16string> refused = {onHost + u"\\Prod",
                                                 u"Q:\\nodrive\\",
                                                 u"D:\\Prod",
                                                 u"\\\\server\\share\\Prod",
                                                 u"C:\\",
                                                 u"C:\\Program Files\\Prod\\..\\..",
                                                 u"C:\\Prod.",
                                                 u"relative\\Prod",
                                                 u"[Unset]\\Prod"};
    for (const std::u16string& destination : refused) {
        SCOPED_TRACE(jxtext::N(destination));
        jxtest::CLogCapture log;
        m_Data = std::make_unique<JxData>();
        PackageMgr::Instance()->Cleanup();
        ASSERT_TRUE(WriteComponentPackage(kPackage, {{u"a.txt", "new a"}}));
        DefineProduct(*m_Data, {CopyRow(u"a.txt")}, destination);
        ASSERT_TRUE(MountAndCopy(*m_Data, kPackage));
        m_Data->CommitCopiedFiles();
        EXPECT_TRUE(m_Data->GetFileActionState().m_Copied.empty());
        EXPECT_TRUE(log.Has("ERROR", "File row a.txt of component core is refused: its folder "))
            << log.Dump();
        EXPECT_TRUE(m_Data->m_SequenceData.m_bFailure);
        EXPECT_TRUE(SnapshotTree(host).empty());
        EXPECT_FALSE(JxFile::FileExists(u"C:\\a.txt"));
        EXPECT_FALSE(JxFile::FileExists(u"C:\\Program Files\\a.txt"));
    }
    // The folders of the machine's drives, as the sample names them, are taken.
    m_Data = std::make_unique<JxData>();
    PackageMgr::Instance()->Cleanup();
    Install({{u"a.txt", "new a"}}, {CopyRow(u"a.txt")});
    m_Data->CommitCopiedFiles();
    EXPECT_EQ(ReadFileBytes(Target(u"a.txt")), "new a");
}

// Each file row is held once: the component's list and the copy records of a row's files refer to
// the loaded row instead of copying it, and the records stay valid after the lists are gone.
TEST_F(FileCopyTest, TheRecordsOfARowReferToTheRowInItsComponentsList) {
    JxFile pattern = CopyRow(u"*.txt");
    pattern.EditRare().scname = u"A shortcut text the records must not lose";
    Install({{u"a.txt", "a"}, {u"b.txt", "b"}, {u"c.dat", "c"}}, {pattern, CopyRow(u"c.dat")});

    JxFileActionState& state = m_Data->GetFileActionState();
    ASSERT_EQ(state.m_Copied.size(), 3u);
    const JxDefinitionRowList& rows = state.m_DefinitionRows.at(kComponent);
    ASSERT_EQ(rows.size(), 2u);
    for (const JxFileCopyRecord& record : state.m_Copied) {
        const bool fromPattern = !jxtext::EndsWithNoCase(record.TargetPath(), u"\\c.dat");
        EXPECT_EQ(record.m_Definition.get(), &rows[fromPattern ? 0 : 1]) << jxtext::N(record.TargetPath());
        EXPECT_EQ(record.m_Definition.get(), &m_Data->m_Files[fromPattern ? 0 : 1]);
    }
    state.m_DefinitionRows.clear();
    EXPECT_EQ(state.m_Copied.front().m_Definition->Rare().scname,
              u"A shortcut text the records must not lose");
    EXPECT_EQ(state.m_Copied.back().m_Definition->name, u"c.dat");
}

// A new load of the definition replaces the loaded rows while the copy records still refer to
// them: the records keep their rows, and the commit reads them.
TEST_F(FileCopyTest, ANewLoadOfTheDefinitionLeavesTheRecordsTheirRows) {
    JxFile row = CopyRow(u"a.txt");
    row.EditRare().scname = u"A shortcut text the records must not lose";
    Install({{u"a.txt", "new a"}}, {row});
    const std::vector<JxFeature> features = m_Data->m_Features;
    m_Data->LoadConfiguration(); // no definition to read: it ends after emptying the lists
    m_Data->m_Files = {CopyRow(u"other.txt")};
    m_Data->m_Features = features;

    const JxFileActionState& state = m_Data->GetFileActionState();
    ASSERT_EQ(state.m_Copied.size(), 1u);
    EXPECT_EQ(state.m_Copied.front().m_Definition->name, u"a.txt");
    EXPECT_EQ(state.m_Copied.front().m_Definition->Rare().scname,
              u"A shortcut text the records must not lose");
    EXPECT_EQ(state.m_DefinitionRows.at(kComponent)[0].name, u"a.txt");
    m_Data->CommitCopiedFiles();
    EXPECT_EQ(ReadFileBytes(Target(u"a.txt")), "new a");
}

TEST(DefinitionRowList, ARowOfAnotherListIsCopiedNotReferredTo) {
    const std::vector<JxFile> loaded = {CopyRow(u"a.txt"), CopyRow(u"b.txt"), CopyRow(u"c.txt")};
    JxDefinitionRowList list;
    list.reserve(2);
    list.push_back(loaded[2]);
    list.push_back(loaded[0]);
    const JxFile outside = CopyRow(u"a.txt");

    EXPECT_EQ(&list[0], &loaded[2]) << "the list keeps the rows' order, not their places";
    EXPECT_EQ(list.Share(list[0]).get(), &loaded[2]);
    EXPECT_EQ(list.Share(list[1]).get(), &loaded[0]);
    EXPECT_EQ(list.Share(loaded[1]).get(), &loaded[1]) << "a row between the list's rows is loaded";
    const std::shared_ptr<const JxFile> copy = list.Share(outside);
    EXPECT_NE(copy.get(), &outside);
    EXPECT_EQ(copy->name, u"a.txt");
    EXPECT_NE(JxDefinitionRowList().Share(outside).get(), &outside);
    // A copy of the list shares its rows.
    const JxDefinitionRowList shared = list;
    EXPECT_EQ(&shared[1], &list[1]);
    std::vector<std::u16string> names;
    for (const JxFile& row : shared)
        names.push_back(row.name);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"c.txt", u"a.txt"}));
}

} // namespace
} // namespace jxfilecopytest
