// PackText and UnpackText: the UTF-8 of a text through one zlib stream, a step at a time, so that
// packing holds neither the whole UTF-8 nor a whole output buffer beside the text.
#include "jxbase/packedtext.h"

#include <algorithm>
#include <cstdint>

#include <zlib.h>

#include "jxplat/text.h"

namespace Zippy {
namespace {

constexpr char kStored = 'U';   // the UTF-8 follows
constexpr char kDeflated = 'D'; // the UTF-8's size (8 bytes, little-endian), then its deflate stream
constexpr size_t kSizeBytes = 8;
constexpr size_t kStepUnits = 32 * 1024; // UTF-16 units converted and deflated at a time
constexpr size_t kOutStep = 16 * 1024;

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

// Appends the deflate stream of the text's UTF-8 at the fastest level (a definition's repeated rows
// shrink well at any level); false when zlib fails.
bool AppendDeflatedUtf8(std::u16string_view text, std::string& out, uint64_t& utf8Bytes) {
    z_stream stream{};
    if (deflateInit(&stream, Z_BEST_SPEED) != Z_OK)
        return false;
    std::string step;
    char buffer[kOutStep];
    int result = Z_OK;
    while (result == Z_OK) {
        size_t take = std::min(kStepUnits, text.size());
        // A pair of surrogates is converted whole.
        if (take < text.size() && take > 0 && IsHighSurrogate(text[take - 1]))
            --take;
        step.clear();
        jxtext::AppendUtf16ToUtf8(step, text.substr(0, take));
        text.remove_prefix(take);
        utf8Bytes += step.size();
        stream.next_in = reinterpret_cast<Bytef*>(step.data());
        stream.avail_in = static_cast<uInt>(step.size());
        const int flush = text.empty() ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            result = deflate(&stream, flush);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (result == Z_OK && stream.avail_out == 0);
        // A step whose input was all taken just as the output filled up asks once more with nothing.
        if (result == Z_BUF_ERROR && flush == Z_NO_FLUSH)
            result = Z_OK;
    }
    deflateEnd(&stream);
    return result == Z_STREAM_END;
}

} // namespace

std::string PackText(std::u16string_view text) {
    if (text.empty())
        return {};
    std::string packed(1 + kSizeBytes, kDeflated);
    uint64_t utf8Bytes = 0;
    if (AppendDeflatedUtf8(text, packed, utf8Bytes) && packed.size() < 1 + utf8Bytes) {
        for (size_t i = 0; i < kSizeBytes; ++i)
            packed[1 + i] = static_cast<char>((utf8Bytes >> (8 * i)) & 0xFF);
        packed.shrink_to_fit();
        return packed;
    }
    packed.assign(1, kStored);
    jxtext::AppendUtf16ToUtf8(packed, text);
    packed.shrink_to_fit();
    return packed;
}

bool UnpackText(std::string_view packed, std::u16string& text) {
    text.clear();
    if (packed.empty())
        return true;
    if (packed[0] == kStored) {
        text = jxtext::Utf8ToUtf16(packed.substr(1));
        return true;
    }
    if (packed[0] != kDeflated || packed.size() < 1 + kSizeBytes)
        return false;
    uint64_t utf8Bytes = 0;
    for (size_t i = 0; i < kSizeBytes; ++i)
        utf8Bytes |= static_cast<uint64_t>(static_cast<unsigned char>(packed[1 + i])) << (8 * i);
    // Deflate shrinks by at most about 1032 to 1: a size beyond that is no size of these bytes.
    if (utf8Bytes > (packed.size() + 1) * 1100)
        return false;
    std::string utf8(static_cast<size_t>(utf8Bytes), '\0');
    uLongf size = static_cast<uLongf>(utf8.size());
    const std::string_view stream = packed.substr(1 + kSizeBytes);
    if (uncompress(reinterpret_cast<Bytef*>(utf8.data()), &size,
                   reinterpret_cast<const Bytef*>(stream.data()),
                   static_cast<uLong>(stream.size())) != Z_OK ||
        size != utf8Bytes)
        return false;
    text = jxtext::Utf8ToUtf16(utf8);
    return true;
}

} // namespace Zippy
