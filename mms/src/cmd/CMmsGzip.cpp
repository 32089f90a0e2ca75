/*
 * Compresses a byte string into one gzip stream and unfolds a gzip stream back, both through zlib,
 * in rounds of an 8 KiB stack buffer appended to the output string. Unfolding stops with an
 * exception once the output would pass the caller's byte limit. Any zlib failure, or a stream that
 * ends before its gzip trailer, throws std::runtime_error after the zlib state has been freed.
 */
#include "CMmsGzip.h"

#include <stdexcept>

#include <zlib.h>

namespace {

constexpr size_t kBuffer = 8192;
// zlib's window bits of 15 plus 16 select the gzip header and trailer, for deflate and inflate
// alike.
constexpr int kGzipWindow = 15 + 16; // the gzip wrapper instead of zlib's

} // namespace

std::string MmsGzip(const std::string& bytes) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    std::string out;
    char buffer[kBuffer];
    int status;
    // With Z_FINISH, deflate answers Z_OK while more output is waiting and Z_STREAM_END once the
    // whole stream has been written. Any other status ends the loop and throws. Empty input still
    // gives a complete gzip stream.
    do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = kBuffer;
        status = deflate(&stream, Z_FINISH);
        out.append(buffer, kBuffer - stream.avail_out);
    } while (status == Z_OK);
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

std::string MmsGunzip(const std::string& input, size_t maxBytes) {
    return MmsGunzip(input.data(), input.size(), maxBytes);
}

std::string MmsGunzip(const void* input, size_t size, size_t maxBytes) {
    z_stream stream{};
    if (inflateInit2(&stream, kGzipWindow) != Z_OK)
        throw std::runtime_error("inflateInit2 failed");
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(input));
    stream.avail_in = static_cast<uInt>(size);
    std::string out;
    char buffer[kBuffer];
    int status;
    do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = kBuffer;
        status = inflate(&stream, Z_NO_FLUSH);
        const size_t produced = kBuffer - stream.avail_out;
        // The test subtracts from the limit because out.size() never exceeds maxBytes, so nothing
        // can overflow. For example, with maxBytes 10000: the first round appends 8192, the second
        // produces 8192, which is more than 1808, and the call throws.
        if (produced > maxBytes - out.size()) {
            inflateEnd(&stream);
            throw std::runtime_error("the body unfolds beyond its limit");
        }
        out.append(buffer, produced);
    } while (status == Z_OK && (stream.avail_in > 0 || stream.avail_out == 0));
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw std::runtime_error("the body is no complete gzip stream");
    return out;
}
