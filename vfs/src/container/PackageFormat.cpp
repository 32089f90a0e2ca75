/*
 * Converts the package header between its fixed byte layout and PACKAGE_HEADER, and reads the name
 * and the recognition bits from it. Maps the block-size codes of the package word to byte sizes
 * and back. Keeps a running content checksum of two sums: a adds each 4-byte word, and b adds a
 * after each word. Up to three leftover bytes wait in a tail between calls, so input split across
 * calls gives the same value as one call.
 */
#include "jxvfs/container/PackageFormat.h"

#include <algorithm>
#include <cstring>

#include "jxplat/text.h"

namespace jxpkg {

PACKAGE_HEADER DecodeHeader(const uint8_t* b) {
    PACKAGE_HEADER h;
    h.packageWord = LoadU32(b + kHdrWord);
    h.reserved1 = LoadU16(b + kHdrReserved1);
    std::memcpy(h.name, b + kHdrName, sizeof(h.name));
    h.magic = LoadU16(b + kHdrMagic);
    h.version = LoadU32(b + kHdrVersion);
    h.packedMetaSize = LoadU32(b + kHdrPackedMetaSize);
    h.metaSize = LoadU32(b + kHdrMetaSize);
    h.metaCrc = LoadU32(b + kHdrMetaCrc);
    h.dataSize = LoadU64(b + kHdrDataSize);
    h.dataCrc = LoadU32(b + kHdrDataCrc);
    h.rootOffset = LoadU32(b + kHdrRootOffset);
    h.reserved2 = LoadU32(b + kHdrReserved2);
    return h;
}

void EncodeHeader(const PACKAGE_HEADER& h, uint8_t* b) {
    // The whole header is zeroed first, so bytes between the fields come out as 0.
    std::memset(b, 0, kHeaderSize);
    StoreU32(b + kHdrWord, h.packageWord);
    StoreU16(b + kHdrReserved1, h.reserved1);
    std::memcpy(b + kHdrName, h.name, sizeof(h.name));
    StoreU16(b + kHdrMagic, h.magic);
    StoreU32(b + kHdrVersion, h.version);
    StoreU32(b + kHdrPackedMetaSize, h.packedMetaSize);
    StoreU32(b + kHdrMetaSize, h.metaSize);
    StoreU32(b + kHdrMetaCrc, h.metaCrc);
    StoreU64(b + kHdrDataSize, h.dataSize);
    StoreU32(b + kHdrDataCrc, h.dataCrc);
    StoreU32(b + kHdrRootOffset, h.rootOffset);
    StoreU32(b + kHdrReserved2, h.reserved2);
}

bool IsHeaderRecognised(const PACKAGE_HEADER& header) {
    return (header.packageWord & kWordTagMask) == kWordTag && header.magic == kMagic;
}

std::u16string PackageNameText(const PACKAGE_HEADER& header) {
    // A name flagged by kWordGuidName is 16 raw bytes shown as a braced GUID. Otherwise it is text
    // up to the first zero byte, or the whole array when it has none.
    if (header.packageWord & kWordGuidName) {
        // Stored order, no byte swapping of the first three groups.
        const BYTE* n = header.name;
        return jxtext::Format(u"{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", n[0],
                              n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], n[9], n[10], n[11], n[12],
                              n[13], n[14], n[15]);
    }
    size_t length = 0;
    while (length < sizeof(header.name) && header.name[length] != 0)
        ++length;
    return jxtext::AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(header.name), length));
}

bool IsNamedAfterTopDirectory(std::u16string_view name) {
    return (!name.empty() && (name[0] == u'$' || name[0] == u'{')) ||
           jxtext::EqualsNoCase(name, kCarrierListName);
}

namespace {

struct BlockCode {
    DWORD code;
    DWORD size;
};

constexpr BlockCode kBlockCodes[] = {
    {0x0800, 512},       {0x1000, 1024},       {0x1800, 4096},        {0x2000, 16384},
    {0x2800, 64 * 1024}, {0x3000, 512 * 1024}, {0x3800, 1024 * 1024}, {0x4000, 4 * 1024 * 1024},
};

} // namespace

int BlockSizeOf(DWORD packageWord) {
    // Only the LZO1X method has a block size; any other method, or a code not in the table, gives
    // -1. Example: code 0x2000 gives 16384.
    if ((packageWord & kWordMethodMask) != kWordMethodLzo1x)
        return -1;
    for (const BlockCode& c : kBlockCodes) {
        if ((packageWord & kWordBlockCodeMask) == c.code)
            return static_cast<int>(c.size);
    }
    return -1;
}

DWORD BlockCodeOf(DWORD blockSize) {
    for (const BlockCode& c : kBlockCodes) {
        if (c.size == blockSize)
            return c.code;
    }
    // No table entry has code 0, so 0 marks a size that has no code.
    return 0;
}

const std::vector<DWORD>& BlockSizes() {
    // Built once, in table order from 512 up to 4 MiB.
    static const std::vector<DWORD> sizes = [] {
        std::vector<DWORD> v;
        for (const BlockCode& c : kBlockCodes)
            v.push_back(c.size);
        return v;
    }();
    return sizes;
}

DWORD BlockLengthOf(ULONGLONG fileSize, DWORD blockSize, ULONGLONG index) {
    if (blockSize == 0)
        return 0;
    // Example: a 10000-byte file in 4096-byte blocks gives 4096 for blocks 0 and 1, 1808 for block
    // 2, and 0 from block 3 on.
    const ULONGLONG start = index * blockSize;
    if (start >= fileSize)
        return 0;
    const ULONGLONG rest = fileSize - start;
    return rest < blockSize ? static_cast<DWORD>(rest) : blockSize;
}

void CContentChecksum::Add(const void* data, size_t length) {
    const BYTE* p = static_cast<const BYTE*>(data);
    size_t i = 0;
    // Complete a partial word left by the previous call first.
    while (m_tailLength > 0 && m_tailLength < 4 && i < length)
        m_tail[m_tailLength++] = p[i++];
    if (m_tailLength == 4) {
        const DWORD w = LoadU32(m_tail);
        m_a += w;
        m_b += m_a * w;
        m_tailLength = 0;
    }
    // Over words w1..wn, a grows by W = sum(wk) and b by n terms a0 + (w1 + .. + wk) times wk:
    // a0 * W + (W * W + sum(wk * wk)) / 2. The halved sum needs its value mod 2^33, which 64-bit
    // sums give; they have no chain from word to word, so the loop runs on vector lanes.
    constexpr size_t kRunWords = 4096;
    // Example for the words 1 and 2 from a0 = 0: W = 3 and the half is (9 + 5) / 2 = 7. That
    // equals 1*1 + (1+2)*2, the b that two single steps give, and a ends at 3.
    while (length - i >= 4) {
        const size_t words = std::min((length - i) / 4, kRunWords);
        uint64_t sum = 0;
        uint64_t squares = 0;
        for (size_t k = 0; k < words; ++k) {
            const uint64_t w = LoadU32(p + i + 4 * k);
            sum += w;
            squares += w * w;
        }
        const DWORD half = static_cast<DWORD>((sum * sum + squares) >> 1);
        m_b += m_a * static_cast<DWORD>(sum) + half;
        m_a += static_cast<DWORD>(sum);
        i += 4 * words;
    }
    // At most three bytes remain here, because the loop above stops only below four.
    while (i < length)
        m_tail[m_tailLength++] = p[i++];
}

bool CContentChecksum::Append(const CContentChecksum& next) {
    // With a partial tail here, next's words would sit at other byte offsets than in one
    // continuous run, so the join is refused and nothing changes.
    if (m_tailLength != 0)
        return false;
    // next's sums start from 0: each of its words' a-terms grows by this a.
    m_b += m_a * next.m_a + next.m_b;
    m_a += next.m_a;
    std::memcpy(m_tail, next.m_tail, sizeof(m_tail));
    m_tailLength = next.m_tailLength;
    return true;
}

DWORD CContentChecksum::Value() const {
    DWORD a = m_a;
    DWORD b = m_b;
    // Value leaves the state untouched; a partial tail is counted as one word padded with zero
    // bytes.
    if (m_tailLength > 0) {
        BYTE word[4] = {};
        std::memcpy(word, m_tail, m_tailLength);
        const DWORD w = LoadU32(word);
        a += w;
        b += a * w;
    }
    return a + b;
}

// The tail bytes are not cleared; a length of zero makes them unused.
void CContentChecksum::Reset() {
    m_a = 0;
    m_b = 0;
    m_tailLength = 0;
}

DWORD ContentChecksumOf(const void* data, size_t length) {
    CContentChecksum sum;
    sum.Add(data, length);
    return sum.Value();
}

} // namespace jxpkg
