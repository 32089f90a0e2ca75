// Long copies out of a package: blocks read by the calling thread, decoded on helper threads and
// written by the writer's thread. Also built under ThreadSanitizer (vfs_tsan_tests).
#include <deque>
#include <stdexcept>
#include <thread>

#include "jxvfs/BlockDecodeAhead.h"
#include "jxvfs/CStreamImplBase.h"
#include "jxvfs/CStreamOnFileHandle.h"
#include "jxvfs/FileDecodeAhead.h"
#include "jxvfs/InternalPackageFile.h"
#include "jxvfs/container/CQuickCRC.h"
#include "jxvfs/container/PackageFormat.h"
#include "vfs_test_support.h"

using namespace vfstest;

namespace {

// A copy's target that keeps what it is given; the write numbered `failAt` (from 0) fails with a
// full disk, or throws.
class CRecordingSink : public CStreamImplBase {
public:
    enum class Failure { None, DiskFull, Throw };
    CRecordingSink(Failure failure = Failure::None, size_t failAt = 0)
        : m_failure(failure), m_failAt(failAt) {}

    HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
        if (written)
            *written = 0;
        if (m_failure != Failure::None && m_calls++ == m_failAt) {
            if (m_failure == Failure::Throw)
                throw std::runtime_error("the target went away");
            SetLastError(ERROR_DISK_FULL);
            return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
        }
        const BYTE* bytes = static_cast<const BYTE*>(buffer);
        m_bytes.insert(m_bytes.end(), bytes, bytes + count);
        m_onCaller = m_onCaller || std::this_thread::get_id() == m_caller;
        if (written)
            *written = count;
        return S_OK;
    }
    HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

    const Bytes& Received() const { return m_bytes; }
    // Whether a write ran on the thread that made the sink (the copy's caller).
    bool WroteOnCaller() const { return m_onCaller; }
    size_t Calls() const { return m_calls; }

private:
    Failure m_failure;
    size_t m_failAt;
    size_t m_calls = 0;
    Bytes m_bytes;
    const std::thread::id m_caller = std::this_thread::get_id();
    bool m_onCaller = false;
};

class AheadCopyTest : public PackageStoreTest {
protected:
    IPackedFileStream* Open(const std::u16string& path) {
        InternalPackageObjBase* entry = Entry(path);
        return entry ? entry->OpenStream(0) : nullptr;
    }

    // The whole file copied into a new sink; its totals in `read` and `written`.
    HRESULT CopyAll(IPackedFileStream* stream, CRecordingSink* sink, ULONGLONG size, ULONGLONG& read,
                    ULONGLONG& written) {
        ULARGE_INTEGER r{}, w{};
        HRESULT hr = stream->CopyTo(sink, MakeULargeInteger(size), &r, &w);
        read = r.QuadPart;
        written = w.QuadPart;
        return hr;
    }
};

} // namespace

// Whole copies of long files arrive byte for byte with their checksums confirmed: a run that just
// reaches the helpers, short last blocks, lookalikes of the end sequence, many more blocks than the
// slots in flight, and large blocks (one copy after the other, each on the buffers the one before
// left).
TEST(GuessStreamEnd, EndsAfterTheFirstEndSequenceWithinTheReadBytes) {
    // Each input is followed in memory by bytes that are not its own (here an end sequence): a block
    // cut short by the package's end is read with fewer bytes than its stream needs.
    struct Row {
        std::vector<BYTE> bytes;
        DWORD length;
        DWORD end;
    };
    const std::vector<Row> rows = {
        {{0x11, 0, 0}, 0, 0},                   // nothing read
        {{0x11, 0, 0}, 1, 0},                   // one byte of a cut block
        {{0x11, 0, 0}, 2, 0},                   // two
        {{0x11, 0, 0}, 3, 3},                   // the sequence alone
        {{5, 0x11, 0, 0, 7}, 5, 4},             // inside the bytes
        {{0x11, 0x11, 0, 0}, 4, 4},             // after a 0x11 that starts none, at the very end
        {{0x11, 0, 5, 0x11, 0, 0}, 6, 6},       // after a literal that holds 0x11 0
        {{0x11, 5, 0, 0x11, 0, 0}, 6, 6},       // after a literal that holds 0x11 x 0
        {{1, 2, 0x11, 0, 0, 0x11, 0, 0}, 4, 0}, // cut by the end of what was read
        {{0x11, 5, 5, 5, 0x11, 0, 0}, 4, 0},    // none within the bytes read
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "length " << row.length << ", " << row.bytes.size() << " bytes");
        std::vector<BYTE> memory = row.bytes;
        for (BYTE after : {0x11, 0, 0})
            memory.push_back(after);
        EXPECT_EQ(jxvfs::GuessStreamEnd(memory.data(), row.length), row.end);
    }
}

TEST_F(AheadCopyTest, LongCopiesArriveWholeAndInOrder) {
    if (jxvfs::CBlockDecodeAhead::HelperCount() == 0)
        GTEST_SKIP() << "one core: no helper threads";
    constexpr size_t k64 = 64 * 1024;
    constexpr size_t k512 = 512 * 1024;
    struct Case {
        const char* what;
        DWORD blockSize;
        Bytes content;
    };
    const Case cases[] = {
        {"16 blocks, 1 MiB", k64, RandomBytes(16 * k64, 70)},
        {"16 blocks and 1 byte", k64, TextBytes(16 * k64 + 1, 71)},
        {"40 blocks with lookalikes", k64, LookalikeBytes(40 * k64 - 1000, 72)},
        {"100 blocks of text", k64, TextBytes(100 * k64 - 7, 73)},
        {"5 blocks of 512 KB", static_cast<DWORD>(k512), TextBytes(4 * k512 + 7, 74)},
        // Small blocks again after large ones: the buffers kept from the copy before fit its blocks.
        {"16 blocks after large blocks", k64, TextBytes(16 * k64 + 3, 75)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PackageLayout layout;
        layout.blockSize = c.blockSize;
        layout.crcTag = true;
        layout.files[u"$SETUP\\long.bin"] = c.content;
        ASSERT_TRUE(Mount(u"a.wpk", layout));
        IPackedFileStream* stream = Open(u"\\$SETUP\\long.bin");
        ASSERT_NE(stream, nullptr);
        auto* sink = new CRecordingSink();
        ULONGLONG read = 0, written = 0;
        EXPECT_EQ(CopyAll(stream, sink, c.content.size(), read, written), S_OK);
        EXPECT_EQ(read, c.content.size());
        EXPECT_EQ(written, c.content.size());
        EXPECT_TRUE(sink->Received() == c.content);
        EXPECT_FALSE(sink->WroteOnCaller()) << "the blocks are written behind, on the writer thread";
        // A second copy from the start decodes the file again and still checks out.
        ULARGE_INTEGER at{};
        ASSERT_EQ(stream->Seek(MakeLargeInteger(0), STREAM_SEEK_SET, &at), S_OK);
        auto* again = new CRecordingSink();
        EXPECT_EQ(CopyAll(stream, again, c.content.size(), read, written), S_OK);
        EXPECT_TRUE(again->Received() == c.content);
        again->Release();
        sink->Release();
        stream->Release();
        m_pManager->RemovePackage(u"$SETUP");
    }
}

// A target that fails half-way ends the copy with its error, set as the calling thread's last
// error; nothing is written after the failing block, and a step that throws throws on the caller.
TEST_F(AheadCopyTest, AFailingTargetEndsTheCopyAtItsBlock) {
    if (jxvfs::CBlockDecodeAhead::HelperCount() == 0)
        GTEST_SKIP() << "one core: no helper threads";
    constexpr size_t kBlock = 64 * 1024;
    constexpr size_t kBlocks = 40;
    const Bytes content = TextBytes(kBlocks * kBlock, 75);
    PackageLayout layout;
    layout.files[u"$SETUP\\long.bin"] = content;
    ASSERT_TRUE(Mount(u"a.wpk", layout));
    struct Case {
        CRecordingSink::Failure failure;
        size_t at;
    };
    for (const Case& c :
         {Case{CRecordingSink::Failure::DiskFull, 0}, Case{CRecordingSink::Failure::DiskFull, 7},
          Case{CRecordingSink::Failure::DiskFull, kBlocks - 1}, Case{CRecordingSink::Failure::Throw, 3}}) {
        SCOPED_TRACE(testing::Message() << "fails at write " << c.at);
        IPackedFileStream* stream = Open(u"\\$SETUP\\long.bin");
        ASSERT_NE(stream, nullptr);
        auto* sink = new CRecordingSink(c.failure, c.at);
        ULONGLONG read = 0, written = 0;
        SetLastError(ERROR_SUCCESS);
        if (c.failure == CRecordingSink::Failure::Throw) {
            EXPECT_THROW(CopyAll(stream, sink, content.size(), read, written), std::runtime_error);
        } else {
            EXPECT_EQ(CopyAll(stream, sink, content.size(), read, written),
                      HRESULT_FROM_WIN32(ERROR_DISK_FULL));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
            EXPECT_EQ(written, c.at * kBlock);
            EXPECT_EQ(read, (c.at + 1) * kBlock);
        }
        EXPECT_EQ(sink->Calls(), c.at + 1);
        EXPECT_TRUE(sink->Received() ==
                    Bytes(content.begin(), content.begin() + static_cast<long>(c.at * kBlock)));
        sink->Release();
        stream->Release();
    }
}

// A block that does not decode stops the copy there: the blocks before it are written, the stream's
// sequential path meets the damage and reports it.
TEST_F(AheadCopyTest, ADamagedBlockStopsTheCopyAfterTheBlocksBeforeIt) {
    constexpr DWORD kBlock = 65536;
    constexpr ULONGLONG kBlocks = 40;
    const Bytes content = TextBytes(kBlocks * kBlock - 1000, 76);
    PackageLayout layout;
    layout.files[u"$SETUP\\long.bin"] = content;
    Bytes package = BuildPackage(layout);
    ULONGLONG at = jxpkg::kHeaderSize + jxpkg::PaddedMetaSize(jxpkg::LoadU32(&package[28]));
    for (ULONGLONG k = 0; k < 20; ++k)
        at += StreamLength(package, at, kBlock);
    package[at] = 0xFF;
    WriteWindowsFile(u"C:\\pkgs\\long.wpk", package);
    ASSERT_EQ(m_pManager->MountPackageFile(u"C:\\pkgs\\long.wpk"), 1);
    IPackedFileStream* stream = Open(u"\\$SETUP\\long.bin");
    ASSERT_NE(stream, nullptr);
    auto* sink = new CRecordingSink();
    ULONGLONG read = 0, written = 0;
    EXPECT_EQ(CopyAll(stream, sink, content.size(), read, written), E_FAIL);
    EXPECT_EQ(written, 20u * kBlock);
    EXPECT_TRUE(sink->Received() == Bytes(content.begin(), content.begin() + 20 * kBlock));
    sink->Release();
    stream->Release();
}

// The helpers decode the blocks of a long file while the caller reads ahead: every block comes in
// order with its own checksums, also where a lookalike of the end-of-stream sequence misled the
// guess of where the next block starts; a block that does not decode ends the run before it.
TEST_F(AheadCopyTest, BlocksDecodedAheadComeInOrderUpToADamagedOne) {
    if (jxvfs::CBlockDecodeAhead::HelperCount() == 0)
        GTEST_SKIP() << "one core: no helper threads";
    constexpr DWORD kBlock = 65536;
    constexpr ULONGLONG kBlocks = 40;
    // Noise with lookalikes (most guesses wrong), and text whose streams are short (right guesses,
    // several blocks in one read window).
    for (const Bytes& content :
         {LookalikeBytes(kBlocks * kBlock - 1000, 53), TextBytes(kBlocks * kBlock - 1000, 55)}) {
        PackageLayout layout;
        layout.files[u"$SETUP\\long.bin"] = content;
        Bytes package = BuildPackage(layout);
        const ULONGLONG dataStart = jxpkg::kHeaderSize + jxpkg::PaddedMetaSize(jxpkg::LoadU32(&package[28]));
        std::vector<ULONGLONG> starts{dataStart};
        for (ULONGLONG k = 0; k + 1 < kBlocks; ++k)
            starts.push_back(starts.back() + StreamLength(package, starts.back(), kBlock));

        for (const bool damaged : {false, true}) {
            SCOPED_TRACE(damaged ? "block 20 damaged" : "sound");
            if (damaged)
                package[starts[20]] = 0xFF;
            WriteWindowsFile(u"C:\\pkgs\\long.wpk", package);
            ASSERT_EQ(m_pManager->MountPackageFile(u"C:\\pkgs\\long.wpk"), 1);
            auto* file = static_cast<InternalPackageFile*>(Entry(u"\\$SETUP\\long.bin"));
            ASSERT_EQ(file->GetDataPosition(), dataStart);
            ULONGLONG delivered = 0;
            {
                // The caller holds the two blocks before the newest, as a writer behind it would; each
                // is still whole when it goes back.
                jxvfs::CBlockDecodeAhead ahead(*file, 0, kBlocks - 1, dataStart, true);
                std::deque<std::pair<const jxvfs::DECODED_BLOCK*, Bytes>> held;
                auto giveBack = [&] {
                    EXPECT_TRUE(Bytes(held.front().first->data,
                                      held.front().first->data + held.front().first->length) ==
                                held.front().second);
                    ahead.Release(held.front().first);
                    held.pop_front();
                };
                while (const jxvfs::DECODED_BLOCK* block = ahead.Next()) {
                    const ULONGLONG k = delivered++;
                    ASSERT_EQ(block->index, k);
                    EXPECT_EQ(block->position, starts[k]);
                    const Bytes expected(content.begin() + static_cast<long>(k * kBlock),
                                         content.begin() + static_cast<long>(std::min<size_t>(
                                                               (k + 1) * kBlock, content.size())));
                    ASSERT_EQ(Bytes(block->data, block->data + block->length), expected);
                    EXPECT_EQ(block->checksum.Value(),
                              jxpkg::ContentChecksumOf(expected.data(), expected.size()));
                    EXPECT_EQ(block->crc, CQuickCRC::Compute(expected.data(), expected.size()));
                    held.emplace_back(block, expected);
                    if (held.size() > 2)
                        giveBack();
                }
                while (!held.empty())
                    giveBack();
            }
            EXPECT_EQ(delivered, damaged ? 20u : kBlocks);
            m_pManager->RemovePackage(u"$SETUP");
        }
    }
}

// Copies of parts of a long file: the helpers' blocks and the sequential ones take over from each
// other where a part ends inside a block, and the checksums still cover the whole content.
TEST_F(AheadCopyTest, CopiesInPartsHandOverBetweenHelpersAndSequentialDecoding) {
    constexpr ULONGLONG kBlock = 65536;
    const Bytes content = LookalikeBytes(40 * kBlock - 1000, 54);
    PackageLayout layout;
    layout.crcTag = true;
    layout.files[u"$SETUP\\long.bin"] = content;
    ASSERT_TRUE(Mount(u"a.wpk", layout));
    IPackedFileStream* stream = Entry(u"\\$SETUP\\long.bin")->OpenStream(0);
    HANDLE file = CreateFileW(u"C:\\copy.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    auto* target = new CStreamOnFileHandle(file, true, true);
    // Blocks 0-19 ahead and 123 bytes of block 20; the rest of 20 to 22 sequentially; 23 on ahead.
    for (ULONGLONG part : {20 * kBlock + 123, 3 * kBlock - 123, ULONGLONG(content.size()) - 23 * kBlock}) {
        ULARGE_INTEGER read{}, written{};
        EXPECT_EQ(stream->CopyTo(target, MakeULargeInteger(part), &read, &written), S_OK);
        EXPECT_EQ(written.QuadPart, part);
    }
    EXPECT_EQ(stream->VerifyContent(), S_OK);
    target->Release();
    stream->Release();
    EXPECT_EQ(ReadWindowsFile(u"C:\\copy.bin"), content);
}

// A small file decoded ahead goes to the target block by block: a target that fails on one of its
// blocks ends the copy there with its error, the block is not handed over a second time and
// nothing after it is written.
TEST_F(AheadCopyTest, ATargetFailingOnAFileDecodedAheadEndsTheCopyAtItsBlock) {
    if (jxvfs::CBlockDecodeAhead::HelperCount() == 0)
        GTEST_SKIP() << "one core: no helper threads";
    constexpr size_t kBlock = 64 * 1024;
    const Bytes content = TextBytes(3 * kBlock + 5, 86);
    PackageLayout layout;
    layout.files[u"$SETUP\\small.bin"] = content;
    ASSERT_TRUE(Mount(u"a.wpk", layout));
    jxvfs::CFileDecodeAhead ahead;
    ASSERT_TRUE(ahead.Active());
    std::shared_ptr<InternalPackageFile> file;
    ASSERT_TRUE(Vfs().FindMounted(u"\\$SETUP\\small.bin", &file));
    ahead.Add(file);
    ahead.WaitIdle();

    IPackedFileStream* stream = Open(u"\\$SETUP\\small.bin");
    ASSERT_NE(stream, nullptr);
    auto* sink = new CRecordingSink(CRecordingSink::Failure::DiskFull, 1);
    ULONGLONG read = 0, written = 0;
    EXPECT_EQ(CopyAll(stream, sink, content.size(), read, written), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    EXPECT_EQ(written, kBlock);
    EXPECT_EQ(read, 2 * kBlock);
    EXPECT_EQ(sink->Calls(), 2u);
    EXPECT_TRUE(sink->Received() == Bytes(content.begin(), content.begin() + kBlock));
    sink->Release();
    stream->Release();
}
