// The spare pieces of queued log lines. A piece that the worker has written goes back here instead
// of to the allocator, and the next piece a caller starts takes it: a stream of lines then neither
// allocates per piece nor touches fresh memory (a freed piece may go back to the system and come
// again page by page, and it is freed on another thread than it was made on).
#pragma once

#include <cstddef>
#include <string>

namespace JxSetup::Data {

// Keeps an emptied piece with at least `room` and at most twice `room` characters of capacity
// while fewer than a few wait; frees it otherwise.
void _queue_GiveBackPiece(std::u16string&& piece, size_t room);
// An empty piece with at least `room` characters of capacity; false (the piece unchanged) when
// none waits.
bool _queue_TakeSparePiece(std::u16string& piece, size_t room);

} // namespace JxSetup::Data
