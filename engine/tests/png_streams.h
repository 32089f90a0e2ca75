// zlib streams written bit by bit, for the tests of the decoder's inflater: block headers, fixed
// and dynamic codes and the PNG files around them.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "jxtest/png_files.h"

namespace jxpngtest {

// The 13 bytes of an IHDR chunk.
inline std::vector<uint8_t> Header(int32_t width, int32_t height, int depth, int type, int interlace = 0) {
    std::vector<uint8_t> h;
    for (int32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            h.push_back(uint8_t(uint32_t(v) >> shift));
    h.insert(h.end(), {uint8_t(depth), uint8_t(type), 0, 0, uint8_t(interlace)});
    return h;
}

// A grey 8-bit image of width × 1 pixels around the given image data.
inline jxtest::PngBytes GreyFile(const std::vector<uint8_t>& imageData, int32_t width = 4) {
    return jxtest::JoinPngChunks({{"IHDR", Header(width, 1, 8, 0)}, {"IDAT", imageData}, {"IEND", {}}});
}

// DEFLATE bits, least significant first; Huffman codes go most significant bit first.
class BitWriter {
public:
    BitWriter& Bits(uint32_t value, int count) {
        for (int i = 0; i < count; ++i)
            Bit((value >> i) & 1);
        return *this;
    }
    BitWriter& Code(uint32_t code, int length) {
        for (int i = length - 1; i >= 0; --i)
            Bit((code >> i) & 1);
        return *this;
    }
    // The fixed code of a literal/length symbol.
    BitWriter& Fixed(int symbol) {
        if (symbol < 144)
            return Code(0x30 + uint32_t(symbol), 8);
        if (symbol < 256)
            return Code(0x190 + uint32_t(symbol - 144), 9);
        if (symbol < 280)
            return Code(uint32_t(symbol - 256), 7);
        return Code(0xC0 + uint32_t(symbol - 280), 8);
    }
    size_t BitCount() const { return m_nUsed; }
    // The zlib stream: the two header bytes (CINFO 7 unless given), the bits and a trailer of four
    // bytes that the decoder does not read (none when trailer is false).
    std::vector<uint8_t> Stream(int cInfo = 7, bool trailer = true) const {
        std::vector<uint8_t> out = {uint8_t((cInfo << 4) | 8), 0x01};
        out.insert(out.end(), m_Bytes.begin(), m_Bytes.end());
        if (trailer)
            out.insert(out.end(), {0, 0, 0, 0});
        return out;
    }

private:
    void Bit(uint32_t bit) {
        if (m_nUsed % 8 == 0)
            m_Bytes.push_back(0);
        m_Bytes.back() = uint8_t(m_Bytes.back() | (bit << (m_nUsed % 8)));
        ++m_nUsed;
    }
    std::vector<uint8_t> m_Bytes;
    size_t m_nUsed = 0;
};

// A final dynamic block header whose code-length code gives the listed symbols the listed lengths.
inline BitWriter DynamicHeader(int hLit, int hDist,
                               const std::vector<std::pair<int, int>>& codeLengthLengths) {
    const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    BitWriter w;
    w.Bits(1, 1).Bits(2, 2).Bits(uint32_t(hLit - 257), 5).Bits(uint32_t(hDist - 1), 5).Bits(19 - 4, 4);
    for (int symbol : order) {
        int length = 0;
        for (const auto& [s, l] : codeLengthLengths)
            if (s == symbol)
                length = l;
        w.Bits(uint32_t(length), 3);
    }
    return w;
}

} // namespace jxpngtest
