// The parallel deflate: its pieces joined are one raw deflate stream of the whole source.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "jxbase/paralleldeflate.h"

namespace {

using Zippy::CParallelDeflate;

// Text-like bytes that compress but do not repeat in step with the pieces.
std::vector<unsigned char> SourceOf(size_t size) {
    std::vector<unsigned char> source(size);
    unsigned state = 4242;
    for (unsigned char& c : source) {
        state = state * 1103515245u + 12345u;
        c = static_cast<unsigned char>('a' + (state >> 16) % 20);
    }
    return source;
}

CParallelDeflate::Reader ReaderOf(const std::vector<unsigned char>& source) {
    return [&source](uint64_t offset, unsigned char* data, size_t length) {
        if (offset + length > source.size())
            return false;
        std::memcpy(data, source.data() + offset, length);
        return true;
    };
}

// The whole stream, taken in reads of an odd size so that reads straddle the pieces.
int64_t ReadAll(CParallelDeflate& deflater, std::vector<unsigned char>& stream) {
    unsigned char buffer[8191];
    int64_t n;
    while ((n = deflater.Read(buffer, sizeof(buffer))) > 0)
        stream.insert(stream.end(), buffer, buffer + n);
    return n;
}

std::vector<unsigned char> Inflate(const std::vector<unsigned char>& stream, int* result) {
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    std::vector<unsigned char> out;
    unsigned char buffer[65536];
    z.next_in = const_cast<unsigned char*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    do {
        z.next_out = buffer;
        z.avail_out = sizeof(buffer);
        *result = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof(buffer) - z.avail_out));
    } while (*result == Z_OK);
    if (*result == Z_STREAM_END && z.avail_in != 0)
        *result = Z_DATA_ERROR; // bytes after the final block
    inflateEnd(&z);
    return out;
}

TEST(ParallelDeflate, JoinedPiecesInflateToTheSourceWithItsCrc) {
    constexpr size_t kPiece = CParallelDeflate::kPieceBytes;
    for (const size_t size : {size_t{0}, size_t{1}, kPiece - 1, kPiece, 3 * kPiece + 4321}) {
        for (const unsigned threads : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << size << " bytes on " << threads << " threads");
            const std::vector<unsigned char> source = SourceOf(size);
            auto deflater = CParallelDeflate::Start(ReaderOf(source), size, threads);
            ASSERT_TRUE(deflater);
            std::vector<unsigned char> stream;
            ASSERT_EQ(ReadAll(*deflater, stream), 0);
            EXPECT_TRUE(deflater->Finished());
            EXPECT_FALSE(deflater->Failed());
            EXPECT_EQ(deflater->CompressedSize(), stream.size());
            int result;
            const std::vector<unsigned char> inflated = Inflate(stream, &result);
            EXPECT_EQ(result, Z_STREAM_END);
            EXPECT_TRUE(inflated == source) << "inflated " << inflated.size() << " bytes";
            EXPECT_EQ(deflater->Crc(), crc32(0, source.data(), static_cast<uInt>(source.size())));
            if (size > 1000)
                EXPECT_LT(stream.size(), size) << "the text is compressed";
        }
    }
}

// A piece that cannot be read ends the stream with an error, never with a short stream that looks
// whole; the threads stop and the object goes without hanging.
TEST(ParallelDeflate, AReadFailureHalfWayIsAnError) {
    const std::vector<unsigned char> source = SourceOf(6 * CParallelDeflate::kPieceBytes);
    std::atomic<int> reads{0};
    auto deflater = CParallelDeflate::Start(
        [&](uint64_t offset, unsigned char* data, size_t length) {
            ++reads;
            if (offset >= 3 * CParallelDeflate::kPieceBytes)
                return false;
            std::memcpy(data, source.data() + offset, length);
            return true;
        },
        source.size(), 2);
    ASSERT_TRUE(deflater);
    std::vector<unsigned char> stream;
    EXPECT_EQ(ReadAll(*deflater, stream), -1);
    EXPECT_TRUE(deflater->Failed());
    EXPECT_FALSE(deflater->Finished());
    EXPECT_GE(reads.load(), 4);
}

// The first `count` pieces of `grown`, deflated while it was that long (as a file's pieces are
// deflated ahead while it grows).
std::vector<Zippy::CDeflatedPiece> PiecesOf(const std::vector<unsigned char>& grown, size_t count) {
    Zippy::CPieceDeflater deflater;
    std::vector<Zippy::CDeflatedPiece> pieces(count);
    for (size_t i = 0; i < count; ++i)
        EXPECT_TRUE(deflater.Deflate(ReaderOf(grown), grown.size(), i, pieces[i]));
    return pieces;
}

// Pieces deflated before the start join the threads' pieces into one stream of the source; those
// that reach the source's last piece (which ends the stream) are deflated again.
TEST(ParallelDeflate, PiecesDeflatedBeforeTheStartJoinTheThreadsPieces) {
    constexpr size_t kPiece = CParallelDeflate::kPieceBytes;
    const std::vector<unsigned char> grown = SourceOf(6 * kPiece + 1);
    struct Case {
        size_t size;
        size_t ready;
    };
    for (const Case c :
         {Case{5 * kPiece + 777, 5}, Case{5 * kPiece + 777, 2}, Case{5 * kPiece, 5}, Case{kPiece / 2, 3}}) {
        for (const unsigned threads : {1u, 3u}) {
            SCOPED_TRACE(testing::Message()
                         << c.size << " bytes, " << c.ready << " ready, " << threads << " threads");
            const std::vector<unsigned char> source(grown.begin(), grown.begin() + c.size);
            auto deflater =
                CParallelDeflate::Start(ReaderOf(source), source.size(), threads, PiecesOf(grown, c.ready));
            ASSERT_TRUE(deflater);
            std::vector<unsigned char> stream;
            ASSERT_EQ(ReadAll(*deflater, stream), 0);
            int result;
            EXPECT_TRUE(Inflate(stream, &result) == source);
            EXPECT_EQ(result, Z_STREAM_END);
            EXPECT_EQ(deflater->Crc(), crc32(0, source.data(), static_cast<uInt>(source.size())));
            EXPECT_EQ(deflater->CompressedSize(), stream.size());
        }
    }
}

// Ready pieces count only up to the first that is not a whole piece: what follows it would sit at
// the wrong place in the stream, so it is deflated again.
TEST(ParallelDeflate, ReadyPiecesEndAtTheFirstPieceThatIsNotWhole) {
    constexpr size_t kPiece = CParallelDeflate::kPieceBytes;
    const std::vector<unsigned char> source = SourceOf(4 * kPiece + 9);
    std::vector<Zippy::CDeflatedPiece> ready = PiecesOf(source, 3);
    ready[1].SourceBytes = kPiece / 2;
    auto deflater = CParallelDeflate::Start(ReaderOf(source), source.size(), 2, std::move(ready));
    ASSERT_TRUE(deflater);
    std::vector<unsigned char> stream;
    ASSERT_EQ(ReadAll(*deflater, stream), 0);
    int result;
    EXPECT_TRUE(Inflate(stream, &result) == source);
    EXPECT_EQ(deflater->Crc(), crc32(0, source.data(), static_cast<uInt>(source.size())));
}

// A piece deflated before is handed out only when its bytes read back the same now: one that
// changed, or that can no longer be read, fails the stream.
TEST(ParallelDeflate, APieceDeflatedBeforeThatNoLongerMatchesFailsTheStream) {
    constexpr size_t kPiece = CParallelDeflate::kPieceBytes;
    const std::vector<unsigned char> grown = SourceOf(4 * kPiece + 1);
    std::vector<unsigned char> changed = grown;
    changed[2 * kPiece + 5] ^= 1;
    const CParallelDeflate::Reader unreadable = [&grown](uint64_t offset, unsigned char* data,
                                                         size_t length) {
        if (offset + length > kPiece && offset < 2 * kPiece)
            return false; // the second piece, deflated before, cannot be read now
        std::memcpy(data, grown.data() + offset, length);
        return true;
    };
    const struct {
        const char* what;
        CParallelDeflate::Reader reader;
    } cases[] = {{"changed", ReaderOf(changed)}, {"unreadable", unreadable}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto deflater = CParallelDeflate::Start(c.reader, grown.size(), 2, PiecesOf(grown, 4));
        ASSERT_TRUE(deflater);
        std::vector<unsigned char> stream;
        EXPECT_EQ(ReadAll(*deflater, stream), -1);
        EXPECT_TRUE(deflater->Failed());
    }
}

// A piece goes on from the window of bytes before it: when those cannot be read, the piece is
// not deflated (over another window it would inflate to other bytes).
TEST(ParallelDeflate, APieceWhoseWindowCannotBeReadIsNotDeflated) {
    constexpr size_t kPiece = CParallelDeflate::kPieceBytes;
    const std::vector<unsigned char> source = SourceOf(2 * kPiece);
    const CParallelDeflate::Reader windowFails = [&source](uint64_t offset, unsigned char* data,
                                                           size_t length) {
        if (offset < kPiece)
            return false;
        std::memcpy(data, source.data() + offset, length);
        return true;
    };
    Zippy::CPieceDeflater deflater;
    Zippy::CDeflatedPiece piece;
    EXPECT_FALSE(deflater.Deflate(windowFails, source.size(), 1, piece));
    EXPECT_TRUE(deflater.Deflate(ReaderOf(source), source.size(), 1, piece)) << "the same piece, readable";
}

// A piece past the source's end is refused; an empty source has one (empty) piece.
TEST(ParallelDeflate, APiecePastTheEndOfTheSourceIsRefused) {
    const std::vector<unsigned char> whole = SourceOf(2 * Zippy::kDeflatePieceBytes);
    const std::vector<unsigned char> part = SourceOf(Zippy::kDeflatePieceBytes + 5);
    const std::vector<unsigned char> empty;
    const struct {
        const char* what;
        const std::vector<unsigned char>& source;
        uint64_t index;
    } cases[] = {{"just after whole pieces", whole, 2},
                 {"after a part piece", part, 2},
                 {"far out", part, 9},
                 {"after an empty source", empty, 1}};
    Zippy::CPieceDeflater deflater;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Zippy::CDeflatedPiece piece;
        EXPECT_FALSE(deflater.Deflate(ReaderOf(c.source), c.source.size(), c.index, piece));
    }
    Zippy::CDeflatedPiece piece;
    EXPECT_TRUE(deflater.Deflate(ReaderOf(empty), 0, 0, piece));
    EXPECT_TRUE(deflater.Deflate(ReaderOf(part), part.size(), 1, piece)) << "the part piece itself";
}

// A stop request ends a piece after the step in progress, as a failure: no more of the source is
// read. A piece that one step holds whole is done by then and stands.
TEST(ParallelDeflate, AStopRequestEndsAPieceAfterItsStep) {
    const std::vector<unsigned char> source = SourceOf(Zippy::kDeflatePieceBytes);
    const std::vector<unsigned char> small = SourceOf(1000);
    const std::atomic<bool> stop{true};
    size_t reads = 0;
    const CParallelDeflate::Reader counted = [&](uint64_t offset, unsigned char* data, size_t length) {
        ++reads;
        return ReaderOf(source)(offset, data, length);
    };
    Zippy::CPieceDeflater deflater;
    Zippy::CDeflatedPiece piece;
    EXPECT_FALSE(deflater.Deflate(counted, source.size(), 0, piece, &stop));
    EXPECT_EQ(reads, 1u);
    EXPECT_TRUE(deflater.Deflate(ReaderOf(small), small.size(), 0, piece, &stop));
    EXPECT_EQ(piece.SourceBytes, small.size());
    const std::atomic<bool> go{false};
    reads = 0;
    EXPECT_TRUE(deflater.Deflate(counted, source.size(), 0, piece, &go));
    EXPECT_EQ(piece.SourceBytes, source.size());
    EXPECT_GT(reads, 1u);
}

} // namespace
