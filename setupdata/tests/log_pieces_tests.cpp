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

} // namespace
} // namespace JxSetup::Data
