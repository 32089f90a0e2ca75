// Blocks compressed on helper threads: the package is byte for byte the one a single thread makes,
// and a refused block stops the file without leaving the compressor unusable.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <lzo1x.h>

#include "jxvfs/container/BlockCompressAhead.h"
#include "jxvfs/container/CPackageWriter.h"

namespace {

using jxpkg::CBlockCompressAhead;

constexpr DWORD kBlock = 64 * 1024;

// Text that compresses, with a random byte now and then so that blocks differ.
std::vector<BYTE> Content(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<BYTE> out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<BYTE>("blocks of a package "[i % 20] + (rng() % 97 == 0));
    return out;
}

std::vector<BYTE> Package(unsigned helpers, bool best, const std::vector<size_t>& sizes) {
    PACKAGE_WRITER_OPTIONS options;
    options.name = "$TEST";
    options.blockSize = kBlock;
    options.best = best;
    options.crcTag = true;
    options.compressHelpers = helpers;
    CPackageWriter writer(options);
    for (size_t i = 0; i < sizes.size(); ++i) {
        PACKAGE_FILE_INPUT file;
        file.content = Content(sizes[i], static_cast<unsigned>(i));
        EXPECT_TRUE(writer.AddFile(u"$TEST\\f" + std::u16string(1, static_cast<char16_t>(u'a' + i)) + u".bin",
                                   std::move(file)));
    }
    std::vector<BYTE> bytes;
    std::string error;
    EXPECT_TRUE(writer.Build(bytes, &error)) << error;
    return bytes;
}

TEST(BlockCompressAhead, PackageIsTheSameWithAnyNumberOfHelpers) {
    // Empty, one byte, around one block, many blocks with a short last one, one block again after a
    // long file (the window starts empty for each file).
    const std::vector<size_t> sizes = {0,   1,         kBlock - 1, kBlock, kBlock + 1, 13 * kBlock + 17,
                                       100, 3 * kBlock};
    const std::vector<BYTE> alone = Package(0, false, sizes);
    for (unsigned helpers : {1u, 2u, 3u}) {
        SCOPED_TRACE(helpers);
        EXPECT_EQ(Package(helpers, false, sizes), alone);
    }
    EXPECT_EQ(Package(3, true, {5 * kBlock + 3}), Package(0, true, {5 * kBlock + 3}));
}

TEST(BlockCompressAhead, BlocksReachTheSinkInOrder) {
    struct Row {
        unsigned helpers;
        size_t blocks;
    };
    for (const Row row : {Row{0, 5}, Row{1, 1}, Row{3, 2}, Row{3, 40}}) {
        SCOPED_TRACE(testing::Message() << row.helpers << " helpers, " << row.blocks << " blocks");
        CBlockCompressAhead compressor(row.helpers, false);
        std::vector<std::vector<BYTE>> expected;
        std::vector<std::vector<BYTE>> got;
        const CBlockCompressAhead::Sink sink = [&got](const BYTE* data, size_t length) {
            got.emplace_back(data, data + length);
            return true;
        };
        for (size_t i = 0; i < row.blocks; ++i) {
            const std::vector<BYTE> block = Content(kBlock - i, static_cast<unsigned>(i));
            expected.emplace_back();
            ASSERT_TRUE(jxpkg::CompressBlockLzo(block.data(), block.size(), false, expected.back()));
            ASSERT_TRUE(compressor.Queue(block.data(), block.size(), sink));
        }
        ASSERT_TRUE(compressor.Flush(sink));
        EXPECT_EQ(got, expected);
    }
}

TEST(BlockCompressAhead, ARefusedBlockStopsTheFileAndTheNextFileStartsClean) {
    for (unsigned helpers : {0u, 3u}) {
        for (size_t refuseAt : {0u, 4u, 11u}) {
            SCOPED_TRACE(testing::Message() << helpers << " helpers, refused at " << refuseAt);
            CBlockCompressAhead compressor(helpers, false);
            size_t handed = 0;
            const CBlockCompressAhead::Sink refusing = [&](const BYTE*, size_t) {
                return handed++ != refuseAt;
            };
            const std::vector<BYTE> block = Content(kBlock, 7);
            bool ok = true;
            for (int i = 0; i < 12 && ok; ++i)
                ok = compressor.Queue(block.data(), block.size(), refusing);
            ok = ok && compressor.Flush(refusing);
            EXPECT_FALSE(ok);
            EXPECT_EQ(handed, refuseAt + 1) << "nothing is handed out after the refused block";
            EXPECT_FALSE(compressor.CompressorFailed());

            // The next file goes through whole, its blocks alone.
            size_t next = 0;
            const CBlockCompressAhead::Sink counting = [&next](const BYTE*, size_t) {
                ++next;
                return true;
            };
            for (int i = 0; i < 3; ++i)
                ASSERT_TRUE(compressor.Queue(block.data(), block.size(), counting));
            ASSERT_TRUE(compressor.Flush(counting));
            EXPECT_EQ(next, 3u);
        }
    }
}

// The LZO compressor, except that it cannot compress a block whose first byte is 0xFF.
bool FailsOnMarkedBlocks(const BYTE* data, size_t length, bool best, std::vector<BYTE>& out) {
    return !(length > 0 && data[0] == 0xFF) && jxpkg::CompressBlockLzo(data, length, best, out);
}

TEST(BlockCompressAhead, ABlockThatDoesNotCompressStopsTheFileAndIsToldApartFromARefusal) {
    for (unsigned helpers : {0u, 3u}) {
        for (size_t failAt : {0u, 3u, 9u}) {
            SCOPED_TRACE(testing::Message() << helpers << " helpers, failing at " << failAt);
            CBlockCompressAhead compressor(helpers, false, &FailsOnMarkedBlocks);
            std::vector<BYTE> plain = Content(kBlock, 3);
            std::vector<BYTE> marked = plain;
            marked[0] = 0xFF;
            size_t handed = 0;
            const CBlockCompressAhead::Sink counting = [&handed](const BYTE*, size_t) {
                ++handed;
                return true;
            };
            bool ok = true;
            for (size_t i = 0; i < 12 && ok; ++i) {
                const std::vector<BYTE>& block = i == failAt ? marked : plain;
                ok = compressor.Queue(block.data(), block.size(), counting);
            }
            ok = ok && compressor.Flush(counting);
            EXPECT_FALSE(ok);
            EXPECT_EQ(handed, failAt) << "the blocks before the failing one are handed out, none after it";
            EXPECT_TRUE(compressor.CompressorFailed());

            // The next file starts with a clear flag: its sink refusing a block is no compressor failure.
            const CBlockCompressAhead::Sink refusing = [](const BYTE*, size_t) { return false; };
            ok = compressor.Queue(plain.data(), plain.size(), refusing) && compressor.Flush(refusing);
            EXPECT_FALSE(ok);
            EXPECT_FALSE(compressor.CompressorFailed());

            // And one after it goes through whole.
            handed = 0;
            for (int i = 0; i < 3; ++i)
                ASSERT_TRUE(compressor.Queue(plain.data(), plain.size(), counting));
            ASSERT_TRUE(compressor.Flush(counting));
            EXPECT_EQ(handed, 3u);
            EXPECT_FALSE(compressor.CompressorFailed());
        }
    }
}

TEST(BlockCompressAhead, AFileTheCallerStopsLeavesNothingForTheNext) {
    CBlockCompressAhead compressor(3, false);
    std::vector<size_t> lengths;
    const CBlockCompressAhead::Sink sink = [&lengths](const BYTE* data, size_t length) {
        std::vector<BYTE> plain(kBlock);
        lzo_uint plainLength = plain.size();
        EXPECT_EQ(lzo1x_decompress_safe(data, length, plain.data(), &plainLength, nullptr), LZO_E_OK);
        lengths.push_back(plainLength);
        return true;
    };
    // A read error after four blocks: what was queued is dropped, not handed to the next file.
    const std::vector<BYTE> stopped = Content(kBlock, 1);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(compressor.Queue(stopped.data(), stopped.size(), sink));
    compressor.Abandon();
    const std::vector<BYTE> next = Content(100, 2);
    ASSERT_TRUE(compressor.Queue(next.data(), next.size(), sink));
    ASSERT_TRUE(compressor.Flush(sink));
    EXPECT_EQ(lengths, std::vector<size_t>{100});
}

// The threads that compressed blocks, noted by a compressor that is the LZO one otherwise.
struct CompressedOn {
    std::mutex lock;
    std::condition_variable noted;
    std::vector<std::thread::id> threads;
};
CompressedOn* g_compressedOn = nullptr;

bool NotesItsThread(const BYTE* data, size_t length, bool best, std::vector<BYTE>& out) {
    const bool compressed = jxpkg::CompressBlockLzo(data, length, best, out);
    std::lock_guard<std::mutex> guard(g_compressedOn->lock);
    g_compressedOn->threads.push_back(std::this_thread::get_id());
    g_compressedOn->noted.notify_all();
    return compressed;
}

// The point of the helpers: the blocks of a longer file are compressed while the caller goes on
// queueing, and are handed out only when the window fills or at the flush.
TEST(BlockCompressAhead, HelpersCompressTheBlocksWhileTheCallerQueues) {
    CompressedOn compressedOn;
    g_compressedOn = &compressedOn;
    {
        CBlockCompressAhead compressor(2, false, &NotesItsThread);
        size_t handed = 0;
        const CBlockCompressAhead::Sink counting = [&handed](const BYTE*, size_t) {
            ++handed;
            return true;
        };
        const std::vector<BYTE> first = Content(kBlock, 1);
        const std::vector<BYTE> second = Content(kBlock, 2);
        ASSERT_TRUE(compressor.Queue(first.data(), first.size(), counting));
        ASSERT_TRUE(compressor.Queue(second.data(), second.size(), counting));
        EXPECT_EQ(handed, 0u);
        {
            std::unique_lock<std::mutex> guard(compressedOn.lock);
            // The helpers take both blocks at once; the bound only ends a run that would hang.
            ASSERT_TRUE(compressedOn.noted.wait_for(guard, std::chrono::seconds(60),
                                                    [&] { return compressedOn.threads.size() == 2; }));
            for (const std::thread::id& thread : compressedOn.threads)
                EXPECT_NE(thread, std::this_thread::get_id());
        }
        ASSERT_TRUE(compressor.Flush(counting));
        EXPECT_EQ(handed, 2u);
    }
    g_compressedOn = nullptr;
}

TEST(BlockCompressAhead, HelpersLeaveOneCoreToTheCaller) {
    EXPECT_EQ(CBlockCompressAhead::HelpersFor(0), 0u);
    EXPECT_EQ(CBlockCompressAhead::HelpersFor(1), 0u);
    EXPECT_EQ(CBlockCompressAhead::HelpersFor(2), 1u);
    EXPECT_EQ(CBlockCompressAhead::HelpersFor(64), CBlockCompressAhead::kMaxHelpers);
}

} // namespace
