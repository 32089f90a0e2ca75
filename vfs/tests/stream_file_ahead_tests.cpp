// Small files decoded ahead on a helper thread while the ones before them are written. Also built
// under ThreadSanitizer (vfs_tsan_tests).
#include <fstream>

#include "jxvfs/FileDecodeAhead.h"
#include "jxvfs/InternalPackageFile.h"
#include "vfs_test_support.h"

using namespace vfstest;

namespace {

class FileAheadTest : public PackageStoreTest {
protected:
    std::shared_ptr<InternalPackageFile> File(const std::u16string& path) {
        std::shared_ptr<InternalPackageFile> file;
        EXPECT_TRUE(Vfs().FindMounted(path, &file)) << jxtext::N(path);
        return file;
    }

    // The packaged file extracted to C:\out\<name>; the extraction's result.
    int Extract(const std::u16string& path, const std::u16string& name) {
        CreateDirectoryW(u"C:\\out", nullptr);
        return Vfs().CopyFile(path, u"C:\\out\\" + name, 0);
    }
};

const std::u16string kFolder = u"\\$SETUP\\";

// Files of one, a few and many blocks, with short last blocks and end-sequence lookalikes.
std::vector<std::pair<std::u16string, Bytes>> SmallFiles() {
    constexpr size_t k64 = 64 * 1024;
    return {
        {u"one.bin", TextBytes(1, 80)},
        {u"text.txt", TextBytes(1000, 81)},
        {u"block.bin", RandomBytes(k64, 82)},
        {u"three.bin", TextBytes(3 * k64 + 5, 83)},
        {u"lookalike.bin", LookalikeBytes(5 * k64 - 17, 84)},
        {u"random.bin", RandomBytes(2 * k64 + 1, 85)},
    };
}

// The small files in one mounted package with its CRC tag, on a machine that has a helper thread.
class SmallFilesAheadTest : public FileAheadTest {
protected:
    void SetUp() override {
        FileAheadTest::SetUp();
        if (jxvfs::CBlockDecodeAhead::HelperCount() == 0)
            GTEST_SKIP() << "one core: no helper thread";
        PackageLayout layout;
        layout.crcTag = true;
        for (const auto& [name, content] : m_files)
            layout.files[u"$SETUP\\" + name] = content;
        ASSERT_EQ(Mount(u"a.wpk", layout), 1);
    }

    const std::vector<std::pair<std::u16string, Bytes>> m_files = SmallFiles();
};

} // namespace

// Every file named ahead arrives byte for byte with its sums confirmed, whether the copies take them
// in the order named, skip some (those read later are decoded by their own streams), or take one
// again.
TEST_F(SmallFilesAheadTest, FilesNamedAheadArriveWhole) {
    struct Case {
        const char* what;
        std::vector<size_t> order; // of the files' extraction
    };
    const Case cases[] = {
        {"in the order named", {0, 1, 2, 3, 4, 5}},
        {"some passed over, then taken", {3, 0, 5, 1, 2, 4}},
        {"one taken twice", {0, 1, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        jxvfs::CFileDecodeAhead ahead;
        ASSERT_TRUE(ahead.Active());
        for (const auto& [name, content] : m_files)
            ahead.Add(File(kFolder + name));
        ahead.WaitIdle();
        for (size_t index : c.order) {
            const auto& [name, content] = m_files[index];
            SCOPED_TRACE(jxtext::N(name));
            ASSERT_EQ(Extract(kFolder + name, name), 0);
            EXPECT_TRUE(ReadWindowsFile(u"C:\\out\\" + name) == content);
        }
    }
}

// The helper does the decoding: a sound file named ahead is handed over decoded (its blocks are its
// content), once; after that its stream decodes it itself.
TEST_F(SmallFilesAheadTest, ASoundFileNamedAheadIsHandedOverDecodedOnce) {
    jxvfs::CFileDecodeAhead ahead;
    ASSERT_TRUE(ahead.Active());
    for (const auto& [name, content] : m_files)
        ahead.Add(File(kFolder + name));
    ahead.WaitIdle();
    for (const auto& [name, content] : m_files) {
        SCOPED_TRACE(jxtext::N(name));
        const std::shared_ptr<InternalPackageFile> file = File(kFolder + name);
        ASSERT_TRUE(file);
        const std::unique_ptr<jxvfs::DECODED_FILE> decoded = jxvfs::CFileDecodeAhead::Take(*file);
        ASSERT_TRUE(decoded);
        Bytes joined;
        for (const jxvfs::DECODED_BLOCK& block : decoded->blocks)
            joined.insert(joined.end(), block.data, block.data + block.length);
        EXPECT_TRUE(joined == content);
        EXPECT_FALSE(jxvfs::CFileDecodeAhead::Take(*file));
    }
}

// Files up to the size limit are decoded ahead, the limit included; a longer one, and an empty one,
// are left to their streams.
TEST_F(FileAheadTest, FilesUpToTheSizeLimitAreDecodedAhead) {
    if (jxvfs::CBlockDecodeAhead::HelperCount() == 0)
        GTEST_SKIP() << "one core: no helper thread";
    const size_t limit = jxvfs::CFileDecodeAhead::kMaxFileBytes;
    PackageLayout layout;
    layout.files[u"$SETUP\\limit.bin"] = TextBytes(limit, 90);
    layout.files[u"$SETUP\\over.bin"] = TextBytes(limit + 1, 91);
    layout.files[u"$SETUP\\empty.bin"] = {};
    ASSERT_EQ(Mount(u"a.wpk", layout), 1);
    jxvfs::CFileDecodeAhead ahead;
    ASSERT_TRUE(ahead.Active());
    for (const char16_t* name : {u"limit.bin", u"over.bin", u"empty.bin"})
        ahead.Add(File(kFolder + name));
    ahead.WaitIdle();

    const std::unique_ptr<jxvfs::DECODED_FILE> decoded =
        jxvfs::CFileDecodeAhead::Take(*File(kFolder + u"limit.bin"));
    ASSERT_TRUE(decoded);
    Bytes joined;
    for (const jxvfs::DECODED_BLOCK& block : decoded->blocks)
        joined.insert(joined.end(), block.data, block.data + block.length);
    EXPECT_TRUE(joined == layout.files[u"$SETUP\\limit.bin"]);
    EXPECT_FALSE(jxvfs::CFileDecodeAhead::Take(*File(kFolder + u"over.bin")));
    EXPECT_FALSE(jxvfs::CFileDecodeAhead::Take(*File(kFolder + u"empty.bin")));
}

// A damaged file named ahead fails its extraction as it always does and leaves nothing at its
// target; the sound files named before and after it still arrive. The damage either stops its
// stream from decoding or changes its content (the sums tell), in its first block or its last.
TEST_F(FileAheadTest, ADamagedFileNamedAheadIsNeverStored) {
    if (jxvfs::CBlockDecodeAhead::HelperCount() == 0)
        GTEST_SKIP() << "one core: no helper thread";
    constexpr size_t k64 = 64 * 1024;
    const Bytes before = TextBytes(3000, 90);
    const Bytes damaged = TextBytes(2 * k64 + 100, 91);
    const Bytes after = RandomBytes(5000, 92);
    struct Case {
        const char* what;
        bool crcTag;
        bool fromEnd;  // the offset counts back from the end of the first block's stream
        size_t offset; // otherwise from the file's first compressed byte
        BYTE value;    // written there
    };
    const Case cases[] = {
        {"first block does not decode", true, false, 0, 0xFF},
        {"a literal of the first block changed", true, false, 40, 'Q'},
        {"a literal changed, no CRC tag", false, false, 40, 'Q'},
        // Every byte of the block comes out, but its stream does not end as a stream must.
        {"the end of the first block's stream changed", true, true, 1, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PackageLayout layout;
        layout.crcTag = c.crcTag;
        layout.files[u"$SETUP\\a.txt"] = before;
        layout.files[u"$SETUP\\b.txt"] = damaged;
        layout.files[u"$SETUP\\c.bin"] = after;
        Bytes package = BuildPackage(layout);
        // Where the damaged file's blocks start, as a sound mount of the same bytes tells.
        ASSERT_EQ(Mount(u"sound.wpk", layout), 1);
        const ULONGLONG start = File(u"\\$SETUP\\b.txt")->GetDataPosition();
        m_pVfs.reset();
        PackageMgr::Instance()->Cleanup();
        const size_t at = c.fromEnd
                              ? static_cast<size_t>(start) +
                                    StreamLength(package, static_cast<size_t>(start), 64 * 1024) - c.offset
                              : static_cast<size_t>(start) + c.offset;
        ASSERT_LT(at, package.size());
        package[at] = c.value;
        WriteWindowsFile(u"C:\\pkgs\\damaged.wpk", package);
        ASSERT_EQ(m_pManager->MountPackageFile(u"C:\\pkgs\\damaged.wpk"), 1);

        jxvfs::CFileDecodeAhead ahead;
        for (const char16_t* name : {u"a.txt", u"b.txt", u"c.bin"})
            ahead.Add(File(kFolder + name));
        ahead.WaitIdle();
        EXPECT_EQ(Extract(u"\\$SETUP\\a.txt", u"a.txt"), 0);
        EXPECT_NE(Extract(u"\\$SETUP\\b.txt", u"b.txt"), 0);
        EXPECT_EQ(GetFileAttributesW(u"C:\\out\\b.txt"), INVALID_FILE_ATTRIBUTES) << "nothing of it stays";
        EXPECT_EQ(Extract(u"\\$SETUP\\c.bin", u"c.bin"), 0);
        EXPECT_TRUE(ReadWindowsFile(u"C:\\out\\a.txt") == before);
        EXPECT_TRUE(ReadWindowsFile(u"C:\\out\\c.bin") == after);
        m_pVfs.reset();
        PackageMgr::Instance()->Cleanup();
    }
}

// Only one decode ahead serves the process at a time: a second one made meanwhile does nothing, and
// the files it is given are decoded by their streams.
TEST_F(FileAheadTest, ASecondDecodeAheadStaysIdle) {
    if (jxvfs::CBlockDecodeAhead::HelperCount() == 0)
        GTEST_SKIP() << "one core: no helper thread";
    const Bytes content = TextBytes(70000, 95);
    PackageLayout layout;
    layout.files[u"$SETUP\\x.txt"] = content;
    ASSERT_EQ(Mount(u"a.wpk", layout), 1);
    jxvfs::CFileDecodeAhead first;
    {
        jxvfs::CFileDecodeAhead second;
        EXPECT_FALSE(second.Active());
        second.Add(File(u"\\$SETUP\\x.txt"));
        second.WaitIdle();
        ASSERT_EQ(Extract(u"\\$SETUP\\x.txt", u"x.txt"), 0);
        EXPECT_TRUE(ReadWindowsFile(u"C:\\out\\x.txt") == content);
    }
    EXPECT_TRUE(first.Active());
}

namespace {

// The read calls this process has made so far (all its threads), or -1 where the host does not tell.
long ReadCallsSoFar() {
    std::ifstream io("/proc/self/io");
    for (std::string key; io >> key;) {
        long value = 0;
        if (!(io >> value))
            return -1;
        if (key == "syscr:")
            return value;
    }
    return -1;
}

} // namespace

// Many small files in a row, more than one read of the package holds: each arrives byte for byte,
// those whose packed bytes cross from one read to the next too, and the helper reads the package
// far fewer times than it decodes files (one read serves the neighbours that follow).
TEST_F(FileAheadTest, NeighbouringSmallFilesShareTheirReads) {
    if (jxvfs::CBlockDecodeAhead::HelperCount() == 0)
        GTEST_SKIP() << "one core: no helper thread";
    constexpr int kFiles = 160;
    PackageLayout layout;
    layout.crcTag = true;
    std::vector<std::pair<std::u16string, Bytes>> files;
    for (int i = 0; i < kFiles; ++i) {
        // Random bytes barely pack: 160 files of 1 to 4 KB span more than one read of the package.
        const std::u16string name = jxtext::Format(u"f%03d.bin", i);
        files.emplace_back(name, RandomBytes(1000 + static_cast<size_t>(i * 997) % 3100, 200 + i));
        layout.files[u"$SETUP\\" + name] = files.back().second;
    }
    ASSERT_EQ(Mount(u"a.wpk", layout), 1);
    jxvfs::CFileDecodeAhead ahead;
    ASSERT_TRUE(ahead.Active());
    for (const auto& [name, content] : files)
        ahead.Add(File(kFolder + name));
    // Only the helper runs while it decodes the first files within its way.
    const long before = ReadCallsSoFar();
    ahead.WaitIdle();
    const long after = ReadCallsSoFar();
    if (before >= 0 && after >= 0)
        EXPECT_LE(after - before, 8) << "reads of the package for the files decoded ahead";
    for (const auto& [name, content] : files) {
        SCOPED_TRACE(jxtext::N(name));
        ASSERT_EQ(Extract(kFolder + name, name), 0);
        EXPECT_TRUE(ReadWindowsFile(u"C:\\out\\" + name) == content);
    }
}
