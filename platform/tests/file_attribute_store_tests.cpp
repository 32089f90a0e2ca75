// Where the attributes of a file are kept when its file system takes no extended attribute: the
// process keeps them itself and reads them back while the host answers "not supported". A read
// that fails for any other reason is no mark (the file reads as never marked), and a store that
// fails for another reason changes nothing, the host permissions included.
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "file_test_support.h"
#include "host_call_faults.h"

namespace {

using jxtest::CHostCall;
using jxtest::CHostCallFaults;

constexpr int kEveryRead = 100;

mode_t HostMode(const std::u16string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(jxplat::WindowsToHostPath(path).c_str(), &status), 0);
    return status.st_mode & 07777;
}

TEST_F(FileTest, WithoutExtendedAttributesTheProcessKeepsTheAttributes) {
    WriteBytes(u"C:\\work\\kept.txt", "x");
    WriteBytes(u"C:\\work\\never.txt", "x");
    {
        CHostCallFaults unsupported(CHostCall::SetXattr, 1, ENOTSUP, false, "kept.txt");
        ASSERT_TRUE(SetFileAttributesW(u"C:\\work\\kept.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
            << GetLastError();
        EXPECT_EQ(unsupported.Left(), 0);
    }
    const struct {
        const char* name;
        const char16_t* path;
        int readError; // of every attribute read of the file; 0: the host's own answer
        DWORD attributes;
    } cases[] = {
        {"kept by the process", u"C:\\work\\kept.txt", ENOTSUP,
         FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
        {"never stored anywhere", u"C:\\work\\never.txt", ENOTSUP, FILE_ATTRIBUTE_ARCHIVE},
        {"a read that fails otherwise", u"C:\\work\\kept.txt", EIO, FILE_ATTRIBUTE_ARCHIVE},
        {"a read that is refused", u"C:\\work\\kept.txt", EACCES, FILE_ATTRIBUTE_ARCHIVE},
        {"the host's attribute, never written", u"C:\\work\\kept.txt", 0, FILE_ATTRIBUTE_ARCHIVE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CHostCallFaults> reads;
        if (c.readError != 0)
            reads = std::make_unique<CHostCallFaults>(CHostCall::GetXattr, kEveryRead, c.readError);
        EXPECT_EQ(GetFileAttributesW(c.path), c.attributes);
        if (reads)
            EXPECT_LT(reads->Left(), kEveryRead);
    }
}

// The attributes belong to the file: when one of its names is deleted or replaced, the name left
// keeps them, also where the process keeps them because the file system takes no extended attribute.
TEST_F(FileTest, AttributesKeptByTheProcessStayWithTheNameThatIsLeft) {
    jxplat::MachineDescription machine;
    machine.hostWritable = true; // a file with two names is a host file's to the machine otherwise
    m_root.Describe(machine);
    const struct {
        const char* name;
        std::function<BOOL()> removeFirst;
    } removals[] = {
        {"deleted", [] { return DeleteFileW(u"C:\\work\\first.txt"); }},
        {"replaced by a rename",
         [] {
             WriteBytes(u"C:\\work\\new.txt", "new");
             return MoveFileExW(u"C:\\work\\new.txt", u"C:\\work\\first.txt", MOVEFILE_REPLACE_EXISTING);
         }},
        {"renamed", [] { return MoveFileW(u"C:\\work\\first.txt", u"C:\\work\\third.txt"); }},
    };
    for (const auto& removal : removals) {
        SCOPED_TRACE(removal.name);
        WriteBytes(u"C:\\work\\first.txt", "x");
        const std::string first = jxplat::WindowsToHostPath(u"C:\\work\\first.txt");
        const std::string second = jxplat::WindowsToHostPath(u"C:\\work\\second.txt");
        ASSERT_EQ(::link(first.c_str(), second.c_str()), 0);
        {
            CHostCallFaults unsupported(CHostCall::SetXattr, 1, ENOTSUP, false, "first.txt");
            ASSERT_TRUE(
                SetFileAttributesW(u"C:\\work\\first.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
                << GetLastError();
        }
        ASSERT_TRUE(removal.removeFirst()) << GetLastError();
        {
            CHostCallFaults unsupported(CHostCall::GetXattr, kEveryRead, ENOTSUP);
            EXPECT_EQ(GetFileAttributesW(u"C:\\work\\second.txt"),
                      static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
        }
        for (const std::string& left : {first, second, jxplat::WindowsToHostPath(u"C:\\work\\third.txt")})
            ::unlink(left.c_str());
    }
}

// Attributes the process keeps go with the file when its last name goes: a new file that the host
// gives the same inode number reads as never marked. Where no new file gets the number (a host that
// hands inode numbers out only once), the case is skipped.
TEST_F(FileTest, AttributesKeptByTheProcessDoNotPassToAFileReusingTheInode) {
    const std::string other = OtherVolumeFolder(); // also makes the machine's host folders writable
    const struct {
        const char* name;
        bool fromOtherVolume;
        std::function<BOOL()> removeOld;
    } removals[] = {
        {"deleted", false, [] { return DeleteFileW(u"C:\\work\\old.txt"); }},
        {"replaced by a rename", false,
         [] {
             WriteBytes(u"C:\\work\\new.txt", "new");
             return MoveFileExW(u"C:\\work\\new.txt", u"C:\\work\\old.txt", MOVEFILE_REPLACE_EXISTING);
         }},
        {"replaced by a move from another volume", true,
         [&other] {
             const std::u16string source = jxplat::HostToWindowsPath(other + "/new.txt");
             WriteBytes(source, "new");
             return MoveFileExW(source.c_str(), u"C:\\work\\old.txt",
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
         }},
    };
    const std::string work = jxplat::WindowsToHostPath(u"C:\\work");
    int reused = 0;
    for (const auto& removal : removals) {
        SCOPED_TRACE(removal.name);
        if (removal.fromOtherVolume && other.empty())
            continue;
        WriteBytes(u"C:\\work\\old.txt", "old");
        struct stat old {};
        ASSERT_EQ(::stat((work + "/old.txt").c_str(), &old), 0);
        {
            CHostCallFaults unsupported(CHostCall::SetXattr, 1, ENOTSUP, false, "old.txt");
            ASSERT_TRUE(
                SetFileAttributesW(u"C:\\work\\old.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
                << GetLastError();
        }
        ASSERT_TRUE(removal.removeOld()) << GetLastError();
        CHostCallFaults unsupported(CHostCall::GetXattr, kEveryRead, ENOTSUP);
        for (int i = 0; i < 64; ++i) {
            const std::u16string fresh =
                u"C:\\work\\fresh" + jxtext::Utf8ToUtf16(std::to_string(i)) + u".txt";
            WriteBytes(fresh, "fresh");
            struct stat status {};
            ASSERT_EQ(::stat(jxplat::WindowsToHostPath(fresh).c_str(), &status), 0);
            if (status.st_ino == old.st_ino && status.st_dev == old.st_dev) {
                ++reused;
                EXPECT_EQ(GetFileAttributesW(fresh.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
                break;
            }
        }
        for (const auto& entry : std::filesystem::directory_iterator(work))
            ::unlink(entry.path().c_str());
    }
    if (reused == 0)
        GTEST_SKIP() << "the host never gave a freed inode number to a new file";
}

// A read-only mark kept by the process holds whatever the host permissions say, as the host's own
// attribute does; clearing it gives the owner write permission back.
TEST_F(FileTest, AReadOnlyMarkKeptByTheProcessFollowsIntoThePermissions) {
    WriteBytes(u"C:\\work\\locked.txt", "x");
    CHostCallFaults unsupportedReads(CHostCall::GetXattr, kEveryRead, ENOTSUP, false, "locked.txt");
    {
        CHostCallFaults unsupported(CHostCall::SetXattr, 1, ENOTSUP, false, "locked.txt");
        ASSERT_TRUE(SetFileAttributesW(u"C:\\work\\locked.txt", FILE_ATTRIBUTE_READONLY)) << GetLastError();
    }
    EXPECT_EQ(HostMode(u"C:\\work\\locked.txt") & (S_IWUSR | S_IWGRP | S_IWOTH), 0u);
    ASSERT_EQ(::chmod(jxplat::WindowsToHostPath(u"C:\\work\\locked.txt").c_str(), 0644), 0);
    EXPECT_EQ(GetFileAttributesW(u"C:\\work\\locked.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    ASSERT_EQ(::chmod(jxplat::WindowsToHostPath(u"C:\\work\\locked.txt").c_str(), 0444), 0);
    {
        CHostCallFaults unsupported(CHostCall::SetXattr, 1, ENOTSUP, false, "locked.txt");
        ASSERT_TRUE(SetFileAttributesW(u"C:\\work\\locked.txt", FILE_ATTRIBUTE_NORMAL)) << GetLastError();
    }
    EXPECT_EQ(GetFileAttributesW(u"C:\\work\\locked.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(HostMode(u"C:\\work\\locked.txt"), 0644u);
}

// A store the host refuses for another reason fails, and leaves the file as it was: still writable
// by the host's tools, still reading as never marked.
TEST_F(FileTest, AnAttributeStoreThatFailsLeavesTheFileAsItWas) {
    WriteBytes(u"C:\\work\\full.txt", "x");
    ASSERT_EQ(::chmod(jxplat::WindowsToHostPath(u"C:\\work\\full.txt").c_str(), 0664), 0);
    {
        CHostCallFaults full(CHostCall::SetXattr, 1, ENOSPC, false, "full.txt");
        SetLastError(0);
        EXPECT_FALSE(
            SetFileAttributesW(u"C:\\work\\full.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
        EXPECT_EQ(full.Left(), 0);
    }
    EXPECT_EQ(HostMode(u"C:\\work\\full.txt"), 0664u);
    EXPECT_EQ(GetFileAttributesW(u"C:\\work\\full.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
}

} // namespace
