// Compressing the blocks of one file on helper threads while the calling thread reads and hashes
// the next ones. Each block is one LZO1X stream of its own, so blocks compress independently; they
// are handed back in their order, and the package's bytes are those of a compression on one
// thread. The calling thread compresses a queued block itself while it would wait, so a file of
// one block never waits for a helper. At most a window of blocks (two more than the helpers) is held
// at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <windows.h>

namespace jxpkg {

class CBlockCompressAhead {
public:
    // Receives each compressed block, in the order the blocks were queued; false stops the file.
    using Sink = std::function<bool(const BYTE* data, size_t length)>;

    // Helpers for a machine with `cores` cores: one core stays with the calling thread, at most
    // kMaxHelpers (more gain nothing once the reading and hashing thread is the limit).
    static constexpr unsigned kMaxHelpers = 3;
    static unsigned HelpersFor(unsigned cores);

    // Compresses one block into `out`; false when it cannot.
    using Compressor = bool (*)(const BYTE* data, size_t length, bool best, std::vector<BYTE>& out);

    // `helpers` threads (0: every block is compressed on the calling thread), lzo1x_999 when best.
    // `compress` stands in for the LZO compressor (null: CompressBlockLzo), so that a failing one
    // can be tried.
    CBlockCompressAhead(unsigned helpers, bool best, Compressor compress = nullptr);
    // Waits for the helpers; blocks not handed out are dropped.
    ~CBlockCompressAhead();
    CBlockCompressAhead(const CBlockCompressAhead&) = delete;
    CBlockCompressAhead& operator=(const CBlockCompressAhead&) = delete;

    // Queues a copy of the block. When the window is full, first hands the oldest block to `sink`.
    // False when a block failed to compress or the sink refused one: the file stops there, its
    // blocks after that one are dropped, and CompressorFailed tells which of the two it was.
    bool Queue(const BYTE* data, size_t length, const Sink& sink);
    // Hands every queued block to `sink` in order; false as for Queue. The next file starts empty.
    bool Flush(const Sink& sink);
    // Drops the queued blocks of a file that stopped for a reason of the caller's (a read error),
    // once the helpers are done with them; the next file starts empty.
    void Abandon() { _compress_Drop(); }
    // Whether the file stopped because a block could not be compressed (the LZO library refused
    // it, or a helper had no memory for it), as against the sink refusing one.
    bool CompressorFailed() const { return m_compressorFailed; }

private:
    enum class SlotState { Free, Queued, Working, Done, Failed };
    struct Slot {
        SlotState state = SlotState::Free;
        std::vector<BYTE> input;
        std::vector<BYTE> output;
    };

    void _compress_Helper();
    // Compresses the slot (already marked Working) outside the lock; relocks before it returns.
    void _compress_Slot(Slot& slot, std::unique_lock<std::mutex>& guard);
    // The first queued slot from the oldest on, null when none is waiting. Under the lock.
    Slot* _compress_FirstQueued();
    // Hands out the oldest queued block, compressing it or another queued one here while it waits.
    bool _compress_HandOutOldest(const Sink& sink);
    void _compress_Drop();

    const bool m_best;
    const Compressor m_compress;
    std::vector<Slot> m_slots;
    size_t m_oldest = 0; // index of the oldest queued slot
    size_t m_count = 0;  // slots queued, being compressed or done
    bool m_stop = false;
    bool m_compressorFailed = false;
    std::mutex m_lock;
    std::condition_variable m_work; // a slot was queued, or stop
    std::condition_variable m_done; // a slot was compressed
    std::vector<std::thread> m_helpers;
};

} // namespace jxpkg
