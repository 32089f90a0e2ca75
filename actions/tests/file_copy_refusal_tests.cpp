// What CopyFiles cannot carry out fails it: a row it must refuse fails the action before anything
// is copied, and a folder that stands where a temporary copy goes is never written into nor moved
// onto the target.
#include <gtest/gtest.h>

#include <filesystem>

#include "file_copy_fixture.h"
#include "jxbase/files.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"

namespace jxfilecopytest {
namespace {

const std::u16string kPackage = u"C:\\Source\\core.wpk";
const std::u16string kFirstPackage = u"C:\\Source\\first.wpk";
const std::u16string kFirst = u"first";
const std::u16string kFirstDestination = u"C:\\Program Files\\First";

std::u16string Target(const std::u16string& relative) {
    return kDestination + u"\\" + relative;
}

class FileCopyRefusal : public ::testing::Test {
protected:
    void SetUp() override { PackageMgr::Instance()->Cleanup(); }
    void TearDown() override {
        m_Data.reset();
        PackageMgr::Instance()->Cleanup();
    }

    // The product: the component "first" with one sound file, copied before the component "core",
    // whose rows, folder and condition the test gives; core's package is mounted when it has files.
    void Copy(const std::vector<JxFile>& rows, const std::map<std::u16string, std::string>& coreFiles,
              const std::u16string& destination = kDestination, const std::u16string& condition = u"",
              const std::u16string& alternative = u"") {
        ASSERT_TRUE(WriteNamedPackage(kFirstPackage, jxtext::N(kFirst), {{kFirst + u"\\f.txt", "first"}}));
        DefineProduct(*m_Data, rows, destination);
        JxFeature& feature = m_Data->m_Features.front();
        feature.components.front().condition = condition;
        feature.components.front().mvexaltdir = alternative;
        JxComponent first = feature.components.front();
        first.id = kFirst;
        first.mvexaltdir.clear();
        first.destinationdir = kFirstDestination;
        first.condition.clear();
        feature.components.insert(feature.components.begin(), first);
        JxFile firstRow = CopyRow(u"f.txt");
        firstRow.componentid = kFirst;
        m_Data->m_Files.insert(m_Data->m_Files.begin(), firstRow);
        ASSERT_TRUE(m_Data->MountExternalPackage(kFirstPackage, kScanModeReplace));
        if (!coreFiles.empty()) {
            ASSERT_TRUE(WriteComponentPackage(kPackage, coreFiles));
            ASSERT_TRUE(m_Data->MountExternalPackage(kPackage, kScanModeReplace));
        }
        m_Data->FileActions_Initialize(CopyFilesAction());
        m_Data->GetFileActionState().m_HookForTesting = [this](const char* point) {
            m_Extracted += std::string(point) == "extracted";
        };
        m_Data->CopyFilesTemporary();
    }

    jxtest::TempMachineRoot m_Root;
    std::unique_ptr<JxData> m_Data = std::make_unique<JxData>();
    int m_Extracted = 0;
};

struct RefusalCase {
    const char* name;
    std::u16string row;
    std::u16string destination;
    bool mounted;
    std::string reason; // in the ERROR line after "is refused: "
    std::u16string alternative = u"";
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class RefusedRow : public FileCopyRefusal, public ::testing::WithParamInterface<RefusalCase> {};

// The row is refused before the first copy: the sound component before it gets no temporary copy
// either, and the action's failure carries the reason for the run's end.
TEST_P(RefusedRow, FailsTheActionBeforeAnythingIsCopied) {
    const RefusalCase& c = GetParam();
    jxtest::CLogCapture log;
    std::map<std::u16string, std::string> files;
    if (c.mounted)
        files = {{u"a.txt", "new a"}};
    Copy({CopyRow(u"a.txt"), CopyRow(c.row)}, files, c.destination, u"", c.alternative);

    const std::string line = "File row " + jxtext::N(c.row) + " of component core is refused: " + c.reason;
    EXPECT_EQ(log.Count("ERROR", line), 1u) << log.Dump(); // refused once: nothing of it goes on
    const JxSequenceData& state = m_Data->m_SequenceData;
    EXPECT_TRUE(state.m_bFailure);
    EXPECT_TRUE(state.m_bRollback);
    EXPECT_EQ(state.m_Error.m_ActionName, u"CopyFiles");
    EXPECT_NE(jxtext::N(state.m_Error.m_Description).find(c.reason), std::string::npos);
    EXPECT_EQ(m_Extracted, 0);
    EXPECT_TRUE(m_Data->GetFileActionState().m_Copied.empty());
    EXPECT_TRUE(SnapshotTree(jxplat::WindowsToHostPath(kFirstDestination)).empty());
    EXPECT_TRUE(SnapshotTree(jxplat::WindowsToHostPath(kDestination)).empty());
}

INSTANTIATE_TEST_SUITE_P(
    CopyFiles, RefusedRow,
    ::testing::Values(
        RefusalCase{"AFolderOnAMissingDrive", u"b.txt", u"Q:\\nodrive\\", true,
                    "its folder Q:\\nodrive\\ is not a resolved folder on one of the machine's drives"},
        RefusalCase{"ARelativeFolder", u"b.txt", u"Prod", true, "its folder Prod is not a resolved folder"},
        RefusalCase{"AShare", u"b.txt", u"\\\\server\\share\\Prod", true,
                    "its folder \\\\server\\share\\Prod is not a resolved folder"},
        RefusalCase{"ADriveRoot", u"b.txt", u"C:\\", true, "its folder C:\\ is not a resolved folder"},
        RefusalCase{"AnAlternativeFolderOnAMissingDrive", u"b.txt", kDestination, true,
                    "its alternative folder Q:\\alt is not a resolved folder on one of the machine's drives",
                    u"Q:\\alt"},
        RefusalCase{"ANameThatClimbsOut", u"..\\..\\escape.txt", kDestination, true,
                    "its name ..\\..\\escape.txt leaves its folder C:\\Program Files\\Prod"},
        RefusalCase{"AFileThatIsNotPackaged", u"missing.txt", kDestination, true,
                    "its file \\core\\missing.txt is not in the mounted packages"},
        RefusalCase{"APackageThatIsNotMounted", u"b.txt", kDestination, false,
                    "the package of its component is not mounted"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Each CopyFiles asks anew whether a folder lies on one of the machine's drives: a drive that was
// there for an earlier one and is gone now refuses the rows of the next.
TEST_F(FileCopyRefusal, ADriveGoneSinceTheLastCopyRefusesTheNextOne) {
    const std::string drive = jxplat::WindowsToHostPath(u"C:\\") + "/../drive_q";
    std::filesystem::create_directories(drive);
    Copy({CopyRow(u"a.txt")}, {{u"a.txt", "new a"}}, u"Q:\\Prod");
    ASSERT_FALSE(m_Data->m_SequenceData.m_bFailure);
    m_Data->CommitCopiedFiles();
    std::filesystem::remove_all(drive);
    jxtest::CLogCapture log;
    m_Data->FileActions_Initialize(CopyFilesAction());
    m_Data->CopyFilesTemporary();
    EXPECT_TRUE(log.Has("ERROR", "File row a.txt of component core is refused: its folder Q:\\Prod is not a "
                                 "resolved folder on one of the machine's drives"))
        << log.Dump();
    EXPECT_TRUE(m_Data->m_SequenceData.m_bFailure);
}

// Rows that this run does not copy are not judged: a component whose condition is false is skipped,
// whatever its folder.
TEST_F(FileCopyRefusal, AComponentWhoseConditionIsFalseIsSkippedNotRefused) {
    Copy({CopyRow(u"a.txt")}, {{u"a.txt", "new a"}}, u"Q:\\nodrive\\", u"[VersionNT] < 600");
    EXPECT_FALSE(m_Data->m_SequenceData.m_bFailure);
    m_Data->CommitCopiedFiles();
    EXPECT_EQ(ReadFileBytes(kFirstDestination + u"\\f.txt"), "first");
}

// A pattern names no file: one that matches nothing in the mounted package copies nothing and is
// no refusal, alone in its component too.
TEST_F(FileCopyRefusal, APatternThatMatchesNothingIsNoRefusal) {
    Copy({CopyRow(u"*.log")}, {{u"a.txt", "new a"}});
    EXPECT_FALSE(m_Data->m_SequenceData.m_bFailure);
    m_Data->CommitCopiedFiles();
    EXPECT_EQ(ReadFileBytes(kFirstDestination + u"\\f.txt"), "first");
}

// A condition that cannot be evaluated says nothing about the component: the action fails, as for a
// refused row, before anything is copied.
TEST_F(FileCopyRefusal, AComponentWhoseConditionCannotBeEvaluatedFailsTheAction) {
    Copy({CopyRow(u"a.txt")}, {{u"a.txt", "new a"}}, kDestination, u"([VersionNT] < 600");
    EXPECT_TRUE(m_Data->m_SequenceData.m_bFailure);
    EXPECT_NE(jxtext::N(m_Data->m_SequenceData.m_Error.m_Description).find("cannot be evaluated"),
              std::string::npos);
    EXPECT_EQ(m_Extracted, 0);
    EXPECT_TRUE(m_Data->GetFileActionState().m_Copied.empty());
}

// A link under the temporary copy's name leads out of the product's folder: it is not the setup's
// own leftover. The action fails, the link stays and what it leads to keeps its files.
TEST_F(FileCopyRefusal, ALinkInTheWayOfATemporaryCopyIsNeverFollowed) {
    const std::u16string elsewhere = u"C:\\Users\\Other\\Documents";
    WriteFileBytes(elsewhere + u"\\a.txt", "mine");
    const std::string link = jxplat::WindowsToHostPath(Target(u"a.txt.jxtmp"));
    std::filesystem::create_directories(std::filesystem::path(link).parent_path());
    std::filesystem::create_directory_symlink(jxplat::WindowsToHostPath(elsewhere), link);
    jxtest::CLogCapture log;
    Copy({CopyRow(u"a.txt")}, {{u"a.txt", "new a"}});

    EXPECT_TRUE(m_Data->m_SequenceData.m_bFailure) << log.Dump();
    EXPECT_TRUE(log.Has("ERROR", "Folder " + jxtext::N(Target(u"a.txt.jxtmp")) + " is in the way"))
        << log.Dump();
    m_Data->CommitCopiedFiles();
    m_Data->RollbackCopiedFiles();
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFileBytes(elsewhere + u"\\a.txt"), "mine");
    EXPECT_FALSE(std::filesystem::exists(jxplat::WindowsToHostPath(Target(u"a.txt"))));
}

struct InTheWayCase {
    const char* name;
    // of the folder "a.txt.jxtmp"; "/" a sub-folder, "@" a link to another user's file
    std::map<std::u16string, std::string> content;
    bool removed; // the engine's own leftover: it goes
};

void PrintTo(const InTheWayCase& c, std::ostream* out) {
    *out << c.name;
}

class FolderInTheWay : public FileCopyRefusal, public ::testing::WithParamInterface<InTheWayCase> {};

TEST_P(FolderInTheWay, IsNeverWrittenIntoNorMovedOntoTheTarget) {
    const InTheWayCase& c = GetParam();
    const std::u16string folder = Target(u"a.txt.jxtmp");
    const std::string host = jxplat::WindowsToHostPath(folder);
    std::filesystem::create_directories(host);
    for (const auto& [name, content] : c.content) {
        if (content == "/") {
            std::filesystem::create_directories(jxplat::WindowsToHostPath(folder + u"\\" + name));
        } else if (content == "@") {
            WriteFileBytes(u"C:\\Users\\Other\\" + name, "mine");
            std::filesystem::create_symlink(jxplat::WindowsToHostPath(u"C:\\Users\\Other\\" + name),
                                            jxplat::WindowsToHostPath(folder + u"\\" + name));
        } else {
            WriteFileBytes(folder + u"\\" + name, content);
        }
    }
    const auto before = SnapshotTree(host);
    jxtest::CLogCapture log;
    Copy({CopyRow(u"a.txt")}, {{u"a.txt", "new a"}});

    if (c.removed) {
        EXPECT_FALSE(m_Data->m_SequenceData.m_bFailure) << log.Dump();
        EXPECT_TRUE(log.Has("LP_INFO", "Left folder " + jxtext::N(folder) + " removed.")) << log.Dump();
        m_Data->CommitCopiedFiles();
        EXPECT_EQ(ReadFileBytes(Target(u"a.txt")), "new a");
        EXPECT_TRUE(std::filesystem::is_regular_file(jxplat::WindowsToHostPath(Target(u"a.txt"))));
        EXPECT_FALSE(std::filesystem::exists(host));
        return;
    }
    EXPECT_TRUE(m_Data->m_SequenceData.m_bFailure);
    EXPECT_TRUE(log.Has("ERROR", "Folder " + jxtext::N(folder) + " is in the way of the temporary copy of " +
                                     jxtext::N(Target(u"a.txt"))))
        << log.Dump();
    // Neither the commit nor the rollback takes it for the run's copy: it stays as it was, nothing
    // is moved onto the target and nothing is left to the next reboot.
    m_Data->CommitCopiedFiles();
    m_Data->RollbackCopiedFiles();
    EXPECT_EQ(SnapshotTree(host), before);
    EXPECT_FALSE(std::filesystem::exists(jxplat::WindowsToHostPath(Target(u"a.txt"))));
    EXPECT_TRUE(GetRestartFileOperations().empty());
}

INSTANTIATE_TEST_SUITE_P(
    CopyFiles, FolderInTheWay,
    ::testing::Values(InTheWayCase{"HoldingAnotherFile", {{u"keep.txt", "mine"}}, false},
                      InTheWayCase{"HoldingTheFileAndMore", {{u"a.txt", "old a"}, {u"b.txt", "b"}}, false},
                      // listed before the file: the file is not taken for a leftover either
                      InTheWayCase{"HoldingMoreAndTheFile", {{u"0.txt", "mine"}, {u"a.txt", "old a"}}, false},
                      InTheWayCase{"HoldingAFolder", {{u"a.txt", "/"}}, false},
                      InTheWayCase{"HoldingALinkUnderTheFilesName", {{u"a.txt", "@"}}, false},
                      InTheWayCase{"Empty", {}, true},
                      InTheWayCase{"HoldingOnlyTheFileAnExtractionWroteIntoIt", {{u"a.txt", "old a"}}, true}),
    [](const ::testing::TestParamInfo<InTheWayCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace jxfilecopytest
