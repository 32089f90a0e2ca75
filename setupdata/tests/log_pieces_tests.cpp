// The spare pieces of queued log lines: a piece the worker has written is kept for the next line
// only while it is about a piece's size; one that held a longer line is freed.
#include <gtest/gtest.h>

#include <string>

#include "JxLog_Pieces.h"
#include "jxsetupdata/JxLog.h"

namespace JxSetup::Data {
namespace {

constexpr size_t kRoom = 32 * 1024;

void TakeEverySpare() {
    std::u16string piece;
    while (_queue_TakeSparePiece(piece, kRoom))
        piece = std::u16string();
}

TEST(LogPieces, OnlyPiecesOfAboutAPiecesSizeAreKept) {
    struct {
        const char* what;
        size_t capacity;
        bool kept;
    } cases[] = {
        {"smaller than a piece", kRoom / 2, false},   {"a piece", kRoom, true},
        {"a piece grown twice", 2 * kRoom, true},     {"a line of a megabyte", 1 << 20, false},
        {"a line of 64 MB", size_t{64} << 20, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TakeEverySpare();
        std::u16string written(c.capacity, u'x');
        written.reserve(c.capacity);
        const size_t capacity = written.capacity();
        _queue_GiveBackPiece(std::move(written), kRoom);

        std::u16string next;
        EXPECT_EQ(_queue_TakeSparePiece(next, kRoom), c.kept);
        EXPECT_TRUE(next.empty());
        if (c.kept)
            EXPECT_EQ(next.capacity(), capacity);
    }
    TakeEverySpare();
}

// The spares hold a bounded number of pieces, and a spare smaller than the room asked for is no
// piece for it (it is freed, not handed out).
TEST(LogPieces, TheSparesAreBoundedAndFitTheRoomAskedFor) {
    TakeEverySpare();
    for (int i = 0; i < 20; ++i) {
        std::u16string written;
        written.reserve(kRoom);
        _queue_GiveBackPiece(std::move(written), kRoom);
    }
    size_t taken = 0;
    for (std::u16string piece; _queue_TakeSparePiece(piece, kRoom); piece = std::u16string())
        ++taken;
    EXPECT_EQ(taken, 12u) << "a batch's pieces and a few more";

    std::u16string written;
    written.reserve(kRoom);
    _queue_GiveBackPiece(std::move(written), kRoom);
    std::u16string larger;
    EXPECT_FALSE(_queue_TakeSparePiece(larger, 2 * kRoom + 1));
    EXPECT_FALSE(_queue_TakeSparePiece(larger, kRoom)) << "the small spare was freed";
}

} // namespace
} // namespace JxSetup::Data
