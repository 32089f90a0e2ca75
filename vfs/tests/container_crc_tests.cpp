// The package format's CRC-32 against zlib's, the independent reader of the same CRC: every length
// and start around the 16- and 64-byte pieces that the folded path takes whole (with zlib taking
// the rest), large buffers, any chunking of the same bytes, and the continuation by Append.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <zlib.h>

#include "jxvfs/container/CQuickCRC.h"

namespace {

// Seeding mt19937 fixes the bytes, so a failing case can be repeated; each byte keeps only the low
// 8 bits of a draw.
std::vector<unsigned char> RandomBytes(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<unsigned char> bytes(size);
    for (unsigned char& byte : bytes)
        byte = static_cast<unsigned char>(generator());
    return bytes;
}

// A zlib CRC started from 0 is the reference value that every test compares against.
DWORD ZlibCrc(const unsigned char* data, size_t length) {
    return static_cast<DWORD>(crc32_z(0, data, length));
}

TEST(QuickCrc, MatchesZlibAtEveryLengthAndStart) {
    const std::vector<unsigned char> bytes = RandomBytes(4096, 7);
    // Starts 0 to 15 move the data off any 16-byte alignment, and lengths 0 to 300 fall below, on
    // and between whole 16- and 64-byte pieces, such as start 3 and length 67.
    for (size_t start = 0; start < 16; ++start)
        for (size_t length = 0; length <= 300; ++length)
            ASSERT_EQ(CQuickCRC::Compute(bytes.data() + start, length), ZlibCrc(bytes.data() + start, length))
                << "start " << start << ", length " << length;
}

TEST(QuickCrc, MatchesZlibOnLargeAndUniformBuffers) {
    struct Case {
        size_t size;
        int fill; // -1: random
    } const cases[] = {
        {(1u << 20) + 13, -1}, {(3u << 20) + 64, -1}, {65536, 0}, {65536 + 15, 0xFF}, {1000, 0x80}};
    // The 13 extra bytes leave a short tail after the whole pieces, while 3 MiB + 64 ends exactly
    // on a 64-byte piece.
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes =
            c.fill < 0 ? RandomBytes(c.size, 11)
                       : std::vector<unsigned char>(c.size, static_cast<unsigned char>(c.fill));
        EXPECT_EQ(CQuickCRC::Compute(bytes.data(), bytes.size()), ZlibCrc(bytes.data(), bytes.size()))
            << "size " << c.size << ", fill " << c.fill;
    }
}

TEST(QuickCrc, AnyChunkingGivesTheSameCrc) {
    const std::vector<unsigned char> bytes = RandomBytes(200000, 3);
    const DWORD whole = ZlibCrc(bytes.data(), bytes.size());
    // 200000 bytes in pieces of 65537 gives three full pieces and a last one of 3389.
    for (size_t piece : {1u, 15u, 16u, 17u, 63u, 64u, 65u, 1000u, 4096u, 65537u}) {
        CQuickCRC crc;
        // std::min cuts the final piece down to the bytes that remain.
        for (size_t at = 0; at < bytes.size(); at += piece)
            crc.Update(bytes.data() + at, std::min(piece, bytes.size() - at));
        EXPECT_EQ(crc.GetResult(), whole) << "pieces of " << piece;
    }
}

TEST(QuickCrc, AppendContinuesWithTheNextBytesOwnCrc) {
    const std::vector<unsigned char> bytes = RandomBytes(5000, 5);
    // Split 0 appends the whole buffer to an empty CRC, and split 5000 appends zero bytes.
    for (size_t split : {0u, 1u, 64u, 100u, 4999u, 5000u}) {
        CQuickCRC crc;
        crc.Update(bytes.data(), split);
        crc.Append(CQuickCRC::Compute(bytes.data() + split, bytes.size() - split), bytes.size() - split);
        EXPECT_EQ(crc.GetResult(), ZlibCrc(bytes.data(), bytes.size())) << "split at " << split;
    }
}

} // namespace
