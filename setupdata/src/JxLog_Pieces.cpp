// The spare pieces of queued log lines, shared by the process's log writers.
#include "JxLog_Pieces.h"

#include <mutex>
#include <utility>
#include <vector>

namespace JxSetup::Data {
namespace {

// A worker gives back the pieces of one batch (at most eight) before the callers take them again:
// a few more than that cover it, and bound what the spares hold (64 KB a piece).
constexpr size_t kMaxSparePieces = 12;

struct CSparePieces {
    std::mutex lock;
    std::vector<std::u16string> pieces;
};

CSparePieces& _queue_Spares() {
    // Never destroyed: a worker may give back its last piece while the process ends.
    static auto* spares = new CSparePieces;
    return *spares;
}

} // namespace

void _queue_GiveBackPiece(std::u16string&& piece, size_t room) {
    // A piece that grew to its room may have twice that; one that held a line longer than a piece
    // (megabytes perhaps) is freed, or the spares would keep it for the rest of the process.
    if (piece.capacity() < room || piece.capacity() > 2 * room)
        return;
    piece.clear();
    CSparePieces& spares = _queue_Spares();
    std::lock_guard<std::mutex> hold(spares.lock);
    if (spares.pieces.size() < kMaxSparePieces)
        spares.pieces.push_back(std::move(piece));
}

bool _queue_TakeSparePiece(std::u16string& piece, size_t room) {
    CSparePieces& spares = _queue_Spares();
    std::lock_guard<std::mutex> hold(spares.lock);
    while (!spares.pieces.empty()) {
        std::u16string spare = std::move(spares.pieces.back());
        spares.pieces.pop_back();
        if (spare.capacity() >= room) {
            piece.swap(spare);
            return true;
        }
    }
    return false;
}

} // namespace JxSetup::Data
