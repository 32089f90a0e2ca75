// Files written anew beside their targets and moved onto them: whatever stands in the way (a link
// to a file outside the machine, a file left by an earlier run) is replaced, never written through.
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxbase/newfile.h"
#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"

namespace fs = std::filesystem;

namespace {

// The ways a name can be taken before the writer comes.
enum class EInTheWay { Nothing, LinkToOutside, LeftFile, ReadOnlyLeftFile };

class NewFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CreateDirectoryW(u"C:\\work", nullptr));
        // Beside the machine root, on the host: what a link below the root may lead to.
        std::ofstream(m_outside) << "outside";
    }
    void TearDown() override { fs::remove(m_outside); }

    static std::string Host(const std::u16string& path) { return jxplat::WindowsToHostPath(path); }
    void Place(EInTheWay what, const std::u16string& path) const {
        if (what == EInTheWay::LinkToOutside)
            fs::create_symlink(m_outside, Host(path));
        else if (what != EInTheWay::Nothing)
            jxtest::WriteMachineFile(path, "left over");
        if (what == EInTheWay::ReadOnlyLeftFile)
            ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    void ExpectOutsideKept() const { EXPECT_EQ(jxtest::ReadHostFile(m_outside), "outside"); }

    jxtest::TempMachineRoot m_root;
    std::string m_outside = m_root.Path() + "-outside.txt";
};

const struct {
    const char* name;
    EInTheWay what;
    bool inTargetsPlace; // whether the writer replaces it there too
} kInTheWay[] = {
    {"nothing", EInTheWay::Nothing, true},
    {"a link to a file outside", EInTheWay::LinkToOutside, true},
    {"a left file", EInTheWay::LeftFile, true},
    // A read-only target is not replaced (see below); a read-only file left under the new file's
    // name is an earlier run's and goes.
    {"a read-only left file", EInTheWay::ReadOnlyLeftFile, false},
};

TEST_F(NewFile, WritersReplaceWhatStandsInTheWayAndNeverWriteThroughIt) {
    jxtest::WriteMachineFile(u"C:\\work\\source.txt", "source");
    for (const auto& c : kInTheWay) {
        SCOPED_TRACE(c.name);
        const EInTheWay what = c.what;
        struct Writer {
            const char* name;
            std::function<bool(const std::u16string& target)> write;
        };
        const Writer writers[] = {
            {"write", [](const std::u16string& target) { return WriteFileAnew(target, "written"); }},
            {"copy",
             [](const std::u16string& target) { return CopyFileAnew(u"C:\\work\\source.txt", target); }},
        };
        for (const Writer& writer : writers) {
            SCOPED_TRACE(writer.name);
            const std::u16string target = u"C:\\work\\target.txt";
            // In the target's place and in the new file's place alike.
            for (const std::u16string& taken : {target, NewFileNameFor(target)}) {
                if (taken == target && !c.inTargetsPlace)
                    continue;
                fs::remove(Host(target));
                fs::remove(Host(NewFileNameFor(target)));
                Place(what, taken);
                EXPECT_TRUE(writer.write(target));
                ExpectOutsideKept();
                EXPECT_FALSE(fs::is_symlink(Host(target)));
                EXPECT_EQ(jxtest::ReadHostFile(Host(target)), writer.name[0] == 'w' ? "written" : "source");
                EXPECT_FALSE(fs::exists(fs::symlink_status(Host(NewFileNameFor(target)))));
            }
        }
    }
}

TEST_F(NewFile, ANewFileIsMadeOnlyWhereNoFolderStands) {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\work\\target.txt.jxnew", nullptr));
    SetLastError(0);
    EXPECT_EQ(CreateFileAnew(u"C:\\work\\target.txt.jxnew", GENERIC_WRITE, 0, FILE_ATTRIBUTE_NORMAL),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_FALSE(WriteFileAnew(u"C:\\work\\target.txt", "written"));
    EXPECT_TRUE(fs::is_directory(Host(u"C:\\work\\target.txt.jxnew")));
    EXPECT_FALSE(fs::exists(Host(u"C:\\work\\target.txt")));
    // A link to a folder in the new file's place is the link only: it goes, its folder stays.
    ASSERT_TRUE(RemoveDirectoryW(u"C:\\work\\target.txt.jxnew"));
    fs::create_directory(Host(u"C:\\kept"));
    fs::create_directory_symlink(Host(u"C:\\kept"), Host(u"C:\\work\\target.txt.jxnew"));
    EXPECT_TRUE(WriteFileAnew(u"C:\\work\\target.txt", "written"));
    EXPECT_TRUE(fs::is_directory(Host(u"C:\\kept")));
    EXPECT_EQ(jxtest::ReadHostFile(Host(u"C:\\work\\target.txt")), "written");
}

// A copy that cannot be made is reported and the target keeps what it held: from a source that is
// missing, and onto a target whose new file's place a folder takes.
TEST_F(NewFile, ACopyThatCannotBeMadeFailsAndKeepsTheTarget) {
    const std::u16string target = u"C:\\work\\target.txt";
    jxtest::WriteMachineFile(target, "kept");
    SetLastError(0);
    EXPECT_FALSE(CopyFileAnew(u"C:\\work\\missing.txt", target));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(fs::exists(Host(NewFileNameFor(target))));

    jxtest::WriteMachineFile(u"C:\\work\\source.txt", "source");
    ASSERT_TRUE(CreateDirectoryW(NewFileNameFor(target).c_str(), nullptr));
    SetLastError(0);
    EXPECT_FALSE(CopyFileAnew(u"C:\\work\\source.txt", target));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_TRUE(fs::is_directory(Host(NewFileNameFor(target))));
    EXPECT_EQ(jxtest::ReadHostFile(Host(target)), "kept");
}

TEST_F(NewFile, ALinkIsNeverCopiedFrom) {
    fs::create_symlink(m_outside, Host(u"C:\\work\\link.txt"));
    SetLastError(0);
    EXPECT_FALSE(CopyFileAnew(u"C:\\work\\link.txt", u"C:\\work\\copy.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(fs::exists(Host(u"C:\\work\\copy.txt")));
    EXPECT_FALSE(fs::exists(Host(u"C:\\work\\copy.txt.jxnew")));
    EXPECT_TRUE(IsLinkPath(u"C:\\work\\link.txt"));
    EXPECT_FALSE(IsLinkPath(u"C:\\work"));
    EXPECT_FALSE(IsLinkPath(u"C:\\work\\missing.txt"));
}

// A file opened to append is created when missing and keeps what it holds; a link under its name
// is refused and what it leads to is kept.
TEST_F(NewFile, AppendingOpensOrCreatesTheFileButNeverALink) {
    const std::u16string log = u"C:\\work\\run.log";
    HANDLE file = OpenFileToAppend(log, GENERIC_WRITE, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_EQ(jxtest::ReadHostFile(Host(log)), "");

    jxtest::WriteMachineFile(log, "first run");
    file = OpenFileToAppend(log, GENERIC_WRITE, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(file, nullptr), 9u);
    CloseHandle(file);
    EXPECT_EQ(jxtest::ReadHostFile(Host(log)), "first run");

    fs::create_symlink(m_outside, Host(u"C:\\work\\linked.log"));
    SetLastError(0);
    EXPECT_EQ(OpenFileToAppend(u"C:\\work\\linked.log", GENERIC_WRITE, 0, FILE_ATTRIBUTE_NORMAL),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ExpectOutsideKept();
}

// A move that cannot replace its target (a read-only target) leaves the target and nothing beside it.
TEST_F(NewFile, AFailedMoveLeavesNothingBeside) {
    jxtest::WriteMachineFile(u"C:\\work\\target.txt", "old");
    ASSERT_TRUE(SetFileAttributesW(u"C:\\work\\target.txt", FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(WriteFileAnew(u"C:\\work\\target.txt", "written"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(jxtest::ReadHostFile(Host(u"C:\\work\\target.txt")), "old");
    EXPECT_FALSE(fs::exists(Host(u"C:\\work\\target.txt.jxnew")));
}

// A write that fails part-way (a full disk) leaves the target as it was, and nothing beside it.
TEST_F(NewFile, AFailedWriteLeavesTheTargetAsItWas) {
    jxtest::WriteMachineFile(u"C:\\work\\target.txt", "old");
    jxplat::MachineDescription machine;
    machine.faultDiskFull = true;
    machine.faultDiskFullAfterBytes = 4;
    machine.faultDiskFullFolder = "C:\\work";
    m_root.Describe(machine);
    SetLastError(0);
    EXPECT_FALSE(WriteFileAnew(u"C:\\work\\target.txt", "longer than the disk"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(jxtest::ReadHostFile(Host(u"C:\\work\\target.txt")), "old");
    EXPECT_FALSE(fs::exists(Host(u"C:\\work\\target.txt.jxnew")));
}

} // namespace
