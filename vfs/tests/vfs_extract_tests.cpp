#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "jxtest/log_capture.h"
#include "vfs_test_support.h"

using namespace vfstest;

namespace {

class ExtractTest : public PackageStoreTest {
protected:
    void SetUp() override {
        PackageStoreTest::SetUp();
        PACKAGE_WRITER_OPTIONS options;
        options.name = "$SETUP";
        options.blockSize = 64 * 1024;
        CPackageWriter writer(options);
        auto add = [&](const std::u16string& path, Bytes content, bool readOnly = false,
                       bool hidden = false) {
            PACKAGE_FILE_INPUT input;
            input.content = std::move(content);
            input.lastWrite = TimeOf(kTime);
            input.readOnly = readOnly;
            input.hidden = hidden;
            ASSERT_TRUE(writer.AddFile(path, input));
        };
        add(u"$SETUP\\data\\big.bin", RandomBytes(300000, 50));
        add(u"$SETUP\\data\\sub\\inner.txt", ToBytes("inner"));
        add(u"$SETUP\\data\\empty.txt", {});
        add(u"$SETUP\\locked.txt", ToBytes("locked"), true, true);
        add(u"$SETUP\\a.png", ToBytes("a"));
        add(u"$SETUP\\b.png", ToBytes("b"));
        Bytes package;
        ASSERT_TRUE(writer.Build(package));
        WriteWindowsFile(u"C:\\pkgs\\setup.wpk", package);
        ASSERT_EQ(m_pManager->MountPackageFile(u"C:\\pkgs\\setup.wpk"), 1);
        ASSERT_TRUE(CreateDirectoryW(u"C:\\out", nullptr));
    }

    int Extract(const std::u16string& path, const std::u16string& target, DWORD flags = 0) {
        return Vfs().Extract(Vfs().ResolvePath(path), target, flags);
    }

    static ULONGLONG WriteTimeOf(const std::u16string& path) {
        WIN32_FIND_DATAW data{};
        HANDLE search = FindFirstFileW(path.c_str(), &data);
        if (search == INVALID_HANDLE_VALUE)
            return 0;
        FindClose(search);
        return (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) |
               data.ftLastWriteTime.dwLowDateTime;
    }

    static std::vector<std::string> HostNames(const std::u16string& folder) {
        std::vector<std::string> names;
        WIN32_FIND_DATAW data{};
        HANDLE search = FindFirstFileW((folder + u"\\*").c_str(), &data);
        if (search == INVALID_HANDLE_VALUE)
            return names;
        do {
            std::string name = jxtext::N(data.cFileName);
            if (name != "." && name != "..")
                names.push_back(name);
        } while (FindNextFileW(search, &data));
        FindClose(search);
        return names;
    }

    static constexpr ULONGLONG kTime = 0x01D5000000000000ULL; // whole seconds
};

// The package "$BAD" holding one small file, damaged two ways: its content altered so that it
// decodes, but not to the stored checksum, and its stream made one that no longer decodes.
struct CDamagedPackages {
    Bytes altered, undecodable;
};
CDamagedPackages DamagedPackages() {
    PackageLayout layout;
    layout.name = "$BAD";
    layout.files[u"$BAD\\small.bin"] = RandomBytes(20, 51);
    CDamagedPackages damaged{BuildPackage(layout), BuildPackage(layout)};
    const ULONGLONG dataStart =
        jxpkg::kHeaderSize + jxpkg::PaddedMetaSize(jxpkg::LoadU32(&damaged.altered[28]));
    damaged.altered[dataStart + 5] ^= 0x5A;
    damaged.undecodable[dataStart] = 0xFF; // not an LZO1X stream any more
    return damaged;
}

} // namespace

TEST_F(ExtractTest, FilesAreWrittenWithTheirTimeAndAttributes) {
    ASSERT_EQ(Extract(u"\\$SETUP\\data\\big.bin", u"C:\\out"), 0); // into the folder, under its own name
    EXPECT_EQ(ReadWindowsFile(u"C:\\out\\big.bin"), RandomBytes(300000, 50));
    EXPECT_EQ(WriteTimeOf(u"C:\\out\\big.bin"), kTime);
    EXPECT_EQ(GetFileAttributesW(u"C:\\out\\big.bin"), FILE_ATTRIBUTE_NORMAL);

    ASSERT_EQ(Extract(u"\\$SETUP\\locked.txt", u"C:\\out\\renamed.txt"), 0);
    EXPECT_EQ(ReadWindowsFile(u"C:\\out\\renamed.txt"), ToBytes("locked"));
    EXPECT_EQ(GetFileAttributesW(u"C:\\out\\renamed.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);

    // An empty file is made without decoding anything.
    ASSERT_EQ(Extract(u"\\$SETUP\\data\\empty.txt", u"C:\\out"), 0);
    EXPECT_EQ(ReadWindowsFile(u"C:\\out\\empty.txt"), Bytes());
    EXPECT_EQ(WriteTimeOf(u"C:\\out\\empty.txt"), kTime);

    struct {
        const char* name;
        const char16_t* path;
        const char16_t* target;
        DWORD flags;
        int result;
    } rows[] = {
        {"present, not overwritten", u"\\$SETUP\\a.png", u"C:\\out\\big.bin", kVfsNoOverwrite, -10},
        {"present, overwritten", u"\\$SETUP\\a.png", u"C:\\out\\big.bin", 0, 0},
        {"read-only target", u"\\$SETUP\\a.png", u"C:\\out\\renamed.txt", 0, -9},
        {"folder missing", u"\\$SETUP\\a.png", u"C:\\none\\a.png", 0, -9},
        {"not a file", u"\\$SETUP\\data", u"C:\\out\\x", 0, -2},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Vfs().ExtractFile(Vfs().ResolvePath(row.path), row.target, row.flags), row.result)
            << row.name;
    EXPECT_EQ(ReadWindowsFile(u"C:\\out\\big.bin"), ToBytes("a"));
    EXPECT_EQ(Vfs().Extract(nullptr, u"C:\\out", 0), -2);
}

// A link in the target's place (to a file outside the machine) is replaced by the extracted file,
// never written through; nothing stays beside the target.
TEST_F(ExtractTest, ALinkInTheTargetsPlaceIsReplacedNotWrittenThrough) {
    const std::string outside = m_root.Path() + "-outside.txt";
    { std::ofstream(outside) << "outside"; }
    ASSERT_EQ(::symlink(outside.c_str(), jxplat::WindowsToHostPath(u"C:\\out\\a.png").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), jxplat::WindowsToHostPath(u"C:\\out\\b.png.jxnew").c_str()), 0);
    EXPECT_EQ(Extract(u"\\$SETUP\\a.png", u"C:\\out\\a.png"), 0);
    EXPECT_EQ(Extract(u"\\$SETUP\\b.png", u"C:\\out"), 0);
    EXPECT_EQ(ReadWindowsFile(u"C:\\out\\a.png"), ToBytes("a"));
    EXPECT_EQ(ReadWindowsFile(u"C:\\out\\b.png"), ToBytes("b"));
    EXPECT_EQ(HostNames(u"C:\\out").size(), 2u);
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside");
    ::unlink(outside.c_str());
}

// A file the caller made with CreateExtractionTarget is written as an extracted one: content, time
// and attributes; what cannot be written into it (no packaged file, damaged content) leaves nothing.
TEST_F(ExtractTest, AFileTheCallerMadeIsWrittenLikeAnExtractedOne) {
    HANDLE made = VirtualFS::CreateExtractionTarget(u"C:\\out\\made.txt", CREATE_NEW);
    ASSERT_NE(made, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileAttributesW(u"C:\\out\\made.txt"),
              FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_ARCHIVE);
    ASSERT_EQ(Vfs().ExtractFileInto(u"\\$SETUP\\locked.txt", made, u"C:\\out\\made.txt"), 0);
    ASSERT_EQ(Extract(u"\\$SETUP\\locked.txt", u"C:\\out\\extracted.txt"), 0);
    for (const char16_t* path : {u"C:\\out\\made.txt", u"C:\\out\\extracted.txt"}) {
        EXPECT_EQ(ReadWindowsFile(path), ToBytes("locked"));
        EXPECT_EQ(WriteTimeOf(path), kTime);
        EXPECT_EQ(GetFileAttributesW(path), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
        // On the host: the stand-in's mark holds exactly read-only and hidden, and the file has no
        // write permission left.
        const std::string host = jxplat::WindowsToHostPath(path);
        unsigned char mark[8] = {};
        EXPECT_EQ(getxattr(host.c_str(), "user.jx.attributes", mark, sizeof(mark)), 4);
        EXPECT_EQ(mark[0], FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
        EXPECT_EQ(mark[1] | mark[2] | mark[3], 0);
        struct stat status {};
        ASSERT_EQ(stat(host.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH), 0u);
    }

    // Made exclusively: nothing that has the name is taken over.
    SetLastError(0);
    EXPECT_EQ(VirtualFS::CreateExtractionTarget(u"C:\\out\\made.txt", CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_EQ(VirtualFS::CreateExtractionTarget(u"C:\\out", CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));

    for (const char16_t* source : {u"\\$SETUP\\data", u"\\$SETUP\\none.txt"}) {
        HANDLE unused = VirtualFS::CreateExtractionTarget(u"C:\\out\\unused.txt", CREATE_NEW);
        ASSERT_NE(unused, INVALID_HANDLE_VALUE);
        EXPECT_EQ(Vfs().ExtractFileInto(source, unused, u"C:\\out\\unused.txt"), -2);
        EXPECT_EQ(GetFileAttributesW(u"C:\\out\\unused.txt"), INVALID_FILE_ATTRIBUTES);
    }
}

// What the caller learns of a failed extraction: damaged content is reported with the file and the
// kind of damage and leaves ERROR_CRC; a write that fails keeps its own error and reports no damage;
// a sound file reports nothing.
TEST_F(ExtractTest, AFailedExtractionSaysWhetherThePackageOrTheWriteFailed) {
    const auto [altered, undecodable] = DamagedPackages();
    const struct {
        const char* name;
        Bytes bytes;
        const char* damage;
    } rows[] = {{"altered", altered, "does not match its checksum"},
                {"undecodable", undecodable, "cannot be read or decoded"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        jxtest::CLogCapture log;
        WriteWindowsFile(u"C:\\pkgs\\bad.wpk", row.bytes);
        ASSERT_EQ(m_pManager->MountPackageFile(u"C:\\pkgs\\bad.wpk"), 1);
        SetLastError(0);
        EXPECT_EQ(Extract(u"\\$BAD\\small.bin", u"C:\\out\\small.bin"), -3);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CRC));
        EXPECT_EQ(log.Count("ERROR", "small.bin in package $BAD"), 1u) << log.Dump();
        EXPECT_TRUE(log.Has("ERROR", row.damage)) << log.Dump();
        m_pManager->RemovePackage(u"$BAD");
    }

    jxtest::CLogCapture log;
    ASSERT_EQ(Extract(u"\\$SETUP\\data\\big.bin", u"C:\\out"), 0);
    EXPECT_EQ(log.Count("ERROR", ""), 0u) << log.Dump();
    // A handle that cannot write: the write's own error comes back, and the package is not blamed.
    HANDLE readOnly = CreateFileW(u"C:\\out\\nowrite.bin", GENERIC_READ, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
    SetLastError(0);
    EXPECT_EQ(Vfs().ExtractFileInto(u"\\$SETUP\\data\\big.bin", readOnly, u"C:\\out\\nowrite.bin"), -3);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(GetFileAttributesW(u"C:\\out\\nowrite.bin"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(log.Count("ERROR", ""), 0u) << log.Dump();
}

TEST_F(ExtractTest, DamagedContentIsNotLeftOnDisk) {
    const auto [package, undecodable] = DamagedPackages();
    WriteWindowsFile(u"C:\\pkgs\\bad.wpk", package);
    WriteWindowsFile(u"C:\\pkgs\\worse.wpk", undecodable);
    ASSERT_EQ(m_pManager->MountPackageFile(u"C:\\pkgs\\bad.wpk"), 1);
    EXPECT_EQ(Extract(u"\\$BAD\\small.bin", u"C:\\out\\small.bin"), -3);
    EXPECT_EQ(GetFileAttributesW(u"C:\\out\\small.bin"), INVALID_FILE_ATTRIBUTES);
    HANDLE made = VirtualFS::CreateExtractionTarget(u"C:\\out\\small.bin", CREATE_NEW);
    ASSERT_NE(made, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Vfs().ExtractFileInto(u"\\$BAD\\small.bin", made, u"C:\\out\\small.bin"), -3);
    EXPECT_EQ(GetFileAttributesW(u"C:\\out\\small.bin"), INVALID_FILE_ATTRIBUTES);

    m_pManager->RemovePackage(u"$BAD");
    ASSERT_EQ(m_pManager->MountPackageFile(u"C:\\pkgs\\worse.wpk"), 1);
    EXPECT_EQ(Extract(u"\\$BAD\\small.bin", u"C:\\out\\small.bin"), -3);
    EXPECT_EQ(GetFileAttributesW(u"C:\\out\\small.bin"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(ExtractTest, DirectoriesAndCopiesGoIntoOneFolder) {
    ASSERT_EQ(Extract(u"\\$SETUP\\data", u"C:\\out\\flat"), 0);
    EXPECT_EQ(HostNames(u"C:\\out\\flat"), (std::vector<std::string>{"big.bin", "empty.txt", "inner.txt"}));

    EXPECT_EQ(Vfs().CopyFile(u"\\$SETUP\\*.png", u"C:\\out\\png\\new", 0), 0); // several: a folder is made
    EXPECT_EQ(HostNames(u"C:\\out\\png\\new"), (std::vector<std::string>{"a.png", "b.png"}));
    EXPECT_EQ(Vfs().CopyFile(u"\\$SETUP\\a.png", u"C:\\out\\one.png", 0), 0);
    EXPECT_EQ(ReadWindowsFile(u"C:\\out\\one.png"), ToBytes("a"));
    // A single file into an existing folder, and nothing else of the current directory with it.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\out\\single", nullptr));
    Vfs().SetCurrentDirectory(u"\\$SETUP");
    EXPECT_EQ(Vfs().CopyFile(u"\\$SETUP\\b.png", u"C:\\out\\single", 0), 0);
    EXPECT_EQ(HostNames(u"C:\\out\\single"), std::vector<std::string>{"b.png"});
    EXPECT_EQ(Vfs().CopyFile(u"b.png", u"C:\\out\\into", kVfsIntoFolder), -9); // the folder is not made
    EXPECT_EQ(Vfs().CopyFile(u"\\$SETUP\\*.exe", u"C:\\out", 0), -2);
    EXPECT_EQ(Vfs().CopyFile(u"\\$SETUP\\*.png", u"C:\\out\\png\\new", kVfsNoOverwrite), -10);
}

// A directory's extraction makes its folder only for a directory, and never over a file that stands
// in the folder's place (each child would otherwise be written onto that file's path).
TEST_F(ExtractTest, ADirectoryIsExtractedOnlyFromADirectoryAndNeverOverAFile) {
    EXPECT_EQ(Vfs().ExtractDirectory(nullptr, u"C:\\out\\none"), 0);
    EXPECT_EQ(Vfs().ExtractDirectory(Vfs().ResolvePath(u"\\$SETUP\\a.png"), u"C:\\out\\file"), 0);
    EXPECT_EQ(HostNames(u"C:\\out"), std::vector<std::string>{});

    WriteWindowsFile(u"C:\\out\\taken", ToBytes("mine"));
    EXPECT_EQ(Vfs().ExtractDirectory(Vfs().ResolvePath(u"\\$SETUP\\data"), u"C:\\out\\taken"), -9);
    EXPECT_EQ(Extract(u"\\$SETUP\\data", u"C:\\out\\taken\\below"), -9);
    EXPECT_EQ(Vfs().CopyFile(u"\\$SETUP\\*.png", u"C:\\out\\taken", 0), -2); // several need a folder
    EXPECT_EQ(ReadWindowsFile(u"C:\\out\\taken"), ToBytes("mine"));
    EXPECT_EQ(HostNames(u"C:\\out"), std::vector<std::string>{"taken"});
}

TEST_F(ExtractTest, CreateDirectoryPathLeavesTheProcessFolderAlone) {
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof(before)), nullptr);
    EXPECT_TRUE(Vfs().CreateDirectoryPath(u"x\\y\\z", u"C:\\out"));
    EXPECT_EQ(GetFileAttributesW(u"C:\\out\\x\\y\\z"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(Vfs().CreateDirectoryPath(u"C:\\out\\x", nullptr)); // present
    EXPECT_TRUE(Vfs().CreateDirectoryPath(u"C:\\deep\\er/still", nullptr));
    EXPECT_EQ(GetFileAttributesW(u"C:\\deep\\er\\still"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(Vfs().CreateDirectoryPath(u"", nullptr));
    ASSERT_EQ(Extract(u"\\$SETUP\\a.png", u"C:\\out"), 0);
    EXPECT_FALSE(Vfs().CreateDirectoryPath(u"C:\\out\\a.png\\below", nullptr)); // a file in the way
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof(after)), nullptr);
    EXPECT_STREQ(before, after);
}

// A package's names become paths when it is extracted: an entry named "..", "." or with a trailing
// dot or blank never enters the tree, so nothing is written outside the folder extracted into.
TEST_F(ExtractTest, EntriesWithoutAValidNameAreNotMounted) {
    PACKAGE_WRITER_OPTIONS options;
    options.name = "$EVIL";
    CPackageWriter writer(options);
    for (const char16_t* path : {u"$EVIL\\ok.txt", u"$EVIL\\..\\..\\escape.txt", u"$EVIL\\.\\dot.txt",
                                 u"$EVIL\\trail.\\inner.txt", u"$EVIL\\blank \\inner.txt"}) {
        PACKAGE_FILE_INPUT input;
        input.content = ToBytes("x");
        input.lastWrite = TimeOf(kTime);
        writer.AddFile(path, input);
    }
    Bytes package;
    ASSERT_TRUE(writer.Build(package));
    WriteWindowsFile(u"C:\\pkgs\\evil.wpk", package);
    ASSERT_EQ(m_pManager->MountPackageFile(u"C:\\pkgs\\evil.wpk"), 1);
    ASSERT_TRUE(CreateDirectoryW(u"C:\\out\\a", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\out\\a\\b", nullptr));
    ASSERT_EQ(Extract(u"\\$EVIL", u"C:\\out\\a\\b"), 0);
    EXPECT_EQ(HostNames(u"C:\\out\\a\\b"), std::vector<std::string>{"ok.txt"});
    EXPECT_EQ(HostNames(u"C:\\out\\a"), std::vector<std::string>{"b"});
    EXPECT_EQ(HostNames(u"C:\\out"), std::vector<std::string>{"a"});
}

// A file of many blocks is decoded ahead on helper threads. Its literals hold many copies of the
// end-of-stream sequence, so guessed block starts go wrong; the file still comes out whole. A
// damaged block in its middle fails the extraction as it does when decoded block by block.
TEST_F(ExtractTest, LongFilesComeOutWholeOrNotAtAll) {
    constexpr size_t kBlocks = 40;
    const Bytes content = LookalikeBytes(kBlocks * 65536 - 1000, 52);
    PackageLayout layout;
    layout.name = "$LONG";
    layout.crcTag = true;
    layout.files[u"$LONG\\long.bin"] = content;
    const Bytes package = BuildPackage(layout);
    const ULONGLONG dataStart = jxpkg::kHeaderSize + jxpkg::PaddedMetaSize(jxpkg::LoadU32(&package[28]));
    size_t lookalikes = 0;
    for (size_t i = dataStart; i + 3 <= package.size(); ++i)
        lookalikes += package[i] == 0x11 && package[i + 1] == 0 && package[i + 2] == 0;
    ASSERT_GT(lookalikes, 2 * kBlocks);
    // Where block 20 starts: after the streams of blocks 0..19.
    ULONGLONG block20 = dataStart;
    for (int k = 0; k < 20; ++k)
        block20 += StreamLength(package, block20, 65536);

    Bytes undecodable = package;
    undecodable[block20] = 0xFF;
    Bytes altered = package;
    altered[block20 + 40000] ^= 0x40; // within a literal run: decodes, to other bytes
    const struct {
        const char* name;
        const Bytes& bytes;
        int result;
    } rows[] = {
        {"sound", package, 0}, {"undecodable block", undecodable, -3}, {"altered block", altered, -3}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WriteWindowsFile(u"C:\\pkgs\\long.wpk", row.bytes);
        ASSERT_EQ(m_pManager->MountPackageFile(u"C:\\pkgs\\long.wpk"), 1);
        EXPECT_EQ(Extract(u"\\$LONG\\long.bin", u"C:\\out\\long.bin"), row.result);
        if (row.result == 0)
            EXPECT_EQ(ReadWindowsFile(u"C:\\out\\long.bin"), content);
        else
            EXPECT_EQ(GetFileAttributesW(u"C:\\out\\long.bin"), INVALID_FILE_ATTRIBUTES);
        DeleteFileW(u"C:\\out\\long.bin");
        m_pManager->RemovePackage(u"$LONG");
    }
}

// A copy that cannot be written says which step failed and writes nothing in the way: several
// matches need a folder, a folder's files need their sub-folder (a file in its place is never
// written over with one of them), a file present is kept when the copy must not overwrite. The same
// file onto the same place without that flag replaces it.
TEST_F(ExtractTest, ACopyThatCannotBeWrittenReportsTheStepThatFailed) {
    WriteWindowsFile(u"C:\\out\\blocker", ToBytes("kept"));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\out\\flat", nullptr));
    WriteWindowsFile(u"C:\\out\\flat\\sub", ToBytes("a file where a folder goes"));
    const struct {
        const char* what;
        std::u16string source;
        std::u16string target;
        DWORD flags;
        int result;
    } rows[] = {
        {"several files into a folder below a file", u"\\$SETUP\\*.png", u"C:\\out\\blocker\\png", 0, -2},
        {"a folder whose sub-folder's place holds a file", u"\\$SETUP\\data", u"C:\\out\\flat", 0, -9},
        {"one file onto a file that must stay", u"\\$SETUP\\a.png", u"C:\\out\\blocker", kVfsNoOverwrite,
         -10},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Vfs().CopyFile(row.source, row.target, row.flags), row.result);
    }
    EXPECT_EQ(ReadWindowsFile(u"C:\\out\\blocker"), ToBytes("kept"));
    EXPECT_EQ(ReadWindowsFile(u"C:\\out\\flat\\sub"), ToBytes("a file where a folder goes"));
    EXPECT_EQ(HostNames(u"C:\\out"), (std::vector<std::string>{"blocker", "flat"}));

    EXPECT_EQ(Vfs().CopyFile(u"\\$SETUP\\a.png", u"C:\\out\\blocker", 0), 0);
    EXPECT_EQ(ReadWindowsFile(u"C:\\out\\blocker"), ToBytes("a"));
}
