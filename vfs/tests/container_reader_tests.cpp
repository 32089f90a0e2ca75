// The sequential reader of one packed file, given the word of its package: what it delivers and
// what it reports when the word names no block size the format has.
#include <gtest/gtest.h>

#include "container_testutil.h"
#include "jxvfs/container/CMetaTree.h"
#include "jxvfs/container/CPackedFileReader.h"
#include "jxvfs/container/PackageBlocks.h"

using namespace pkgtest;

namespace {

constexpr DWORD kWord1K = 0xC000110F; // LZO1X, blocks of 1 KiB

// A file of two 1 KiB blocks packed back to back from offset 0 of the carrier.
struct PackedFile {
    Bytes content;
    Bytes carrier;
    META_NODE node;
};

PackedFile TwoBlockFile() {
    PackedFile f;
    for (size_t i = 0; i < 1500; ++i)
        f.content.push_back(static_cast<uint8_t>(i * 13 ^ (i >> 3)));
    for (size_t at = 0; at < f.content.size(); at += 1024) {
        const Bytes block(f.content.begin() + static_cast<long>(at),
                          f.content.begin() +
                              static_cast<long>(std::min<size_t>(at + 1024, f.content.size())));
        const Bytes packed = Lzo1(block);
        f.carrier.insert(f.carrier.end(), packed.begin(), packed.end());
    }
    f.node.name = u"f.bin";
    f.node.size = static_cast<DWORD>(f.content.size());
    f.node.checksum = ContentChecksum(f.content);
    return f;
}

} // namespace

// A non-empty file of a package whose word names another method or an unknown block size delivers
// nothing and reads as a failure; an empty one of such a package reads as complete.
TEST(PackedFileReader, AFileOfAnUnknownBlockSizeReadsAsAFailure) {
    const PackedFile f = TwoBlockFile();
    struct Case {
        const char* what;
        DWORD word;
        bool empty; // the file has no bytes
        bool read;  // ReadAll's answer
    } cases[] = {
        {"1 KiB blocks", kWord1K, false, true},
        {"unknown block code", 0xC000490F, false, false},
        {"another method", 0xC000320F, false, false},
        {"empty file, unknown block code", 0xC000490F, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMemoryPkgAccessor carrier(u"Z:\\f.wpk", f.carrier);
        ASSERT_TRUE(carrier.Open());
        META_NODE node = f.node;
        if (c.empty) {
            node.size = 0;
            node.checksum = 0;
        }
        CPackedFileReader reader(carrier, c.word, 0, node);
        std::vector<BYTE> out;
        EXPECT_EQ(reader.ReadAll(out), c.read);
        EXPECT_EQ(out, c.read && !c.empty ? f.content : Bytes{});
        EXPECT_EQ(reader.VerifyContent(), c.read);
        EXPECT_EQ(reader.LastResult() == 0, c.read);
        // Block by block the same: a reader that cannot decode delivers no block (a caller reading
        // until the end would otherwise wait forever on empty blocks).
        CPackedFileReader blocks(carrier, c.word, 0, node);
        std::vector<BYTE> first;
        EXPECT_EQ(blocks.ReadNextBlock(first), c.read && !c.empty);
        EXPECT_EQ(first.size(), c.read && !c.empty ? 1024u : 0u);
        EXPECT_EQ(blocks.AtEnd(), c.empty);
    }
}

// After the whole content: it is verified by its stored checksum and, when the file carries a CRC
// tag, by that too; either one that disagrees fails it.
TEST(PackedFileReader, TheContentIsVerifiedByItsChecksumAndItsCrcTag) {
    const PackedFile f = TwoBlockFile();
    const DWORD crc = Crc32(f.content);
    struct Case {
        const char* what;
        DWORD checksumDelta; // added to the right checksum
        bool crcTag;
        DWORD crcDelta; // added to the right CRC-32
        bool verified;
    } cases[] = {
        {"checksum right, no tag", 0, false, 0, true},
        {"checksum wrong, no tag", 1, false, 0, false},
        {"both right", 0, true, 0, true},
        {"CRC tag wrong", 0, true, 1, false},
        {"checksum wrong, CRC tag right", 1, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMemoryPkgAccessor carrier(u"Z:\\f.wpk", f.carrier);
        ASSERT_TRUE(carrier.Open());
        META_NODE node = f.node;
        node.checksum += c.checksumDelta;
        if (c.crcTag) {
            META_TAG tag;
            tag.key = jxpkg::kTagCrc32;
            tag.length = 4;
            tag.value = crc + c.crcDelta;
            node.tags.push_back(tag);
        }
        CPackedFileReader reader(carrier, kWord1K, 0, node);
        std::vector<BYTE> out;
        ASSERT_TRUE(reader.ReadAll(out));
        EXPECT_EQ(out, f.content);
        EXPECT_EQ(reader.VerifyContent(), c.verified);
    }
}
