// Decoding the blocks of one long packed file on helper threads, delivered in order.
//
// Block i + 1 starts where block i's stream ends, which only decoding block i tells for sure. The
// calling thread reads each block's compressed bytes under the decompression lock and guesses
// where its stream ends from the first end-of-stream sequence in them, so that the helpers can
// decode the next blocks while the ones before them are written (by the writer's thread, see
// BlockWriteBehind.h, which gives each slot back once written). Each decoded block confirms the
// start of the one after it; a block read from a wrong guess is dropped and read again from the confirmed
// start. A block that does not read or decode cleanly ends the run before it: the stream's sequential path
// then decodes it again and reports it as it always does.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <windows.h>

#include "jxvfs/container/PackageFormat.h"

class InternalPackageFile;

namespace jxvfs {

// Where the stream that starts in `in` probably ends: just after the first end-of-stream sequence
// (0x11 0 0) among its `length` bytes. Its literals may hold the same bytes, so the guess is checked
// once the stream was decoded; 0 when there is none.
DWORD GuessStreamEnd(const BYTE* in, DWORD length);

struct DECODED_BLOCK {
    ULONGLONG index = 0;
    ULONGLONG position = 0; // of its compressed stream in the carrier
    DWORD consumed = 0;     // length of that stream
    const BYTE* data = nullptr;
    DWORD length = 0;
    jxpkg::CContentChecksum checksum; // of this block alone
    DWORD crc = 0;                    // CRC-32 of this block alone, when asked for
};

class CBlockDecodeAhead {
public:
    // The helpers this machine gives a run (0: decode on the calling thread only).
    static unsigned HelperCount();

    // Blocks first..last (inclusive) of the file, block `first` at carrier position `position`.
    CBlockDecodeAhead(InternalPackageFile& file, ULONGLONG first, ULONGLONG last, ULONGLONG position,
                      bool withCrc);
    // Waits for the helpers.
    ~CBlockDecodeAhead();
    CBlockDecodeAhead(const CBlockDecodeAhead&) = delete;
    CBlockDecodeAhead& operator=(const CBlockDecodeAhead&) = delete;

    // The next block in order; it stays valid until Release gives it back. Null after the last one,
    // and from the first block that did not read, measure or decode cleanly on. Waits while every
    // slot holds a block that was not given back.
    const DECODED_BLOCK* Next();
    // Gives a delivered block's slot back for the blocks after it: blocks go back in the order Next
    // delivered them, from any thread.
    void Release(const DECODED_BLOCK* block);

private:
    enum class SlotState { Free, Queued, Done, Failed };
    struct Slot {
        std::unique_ptr<BYTE[]> in;
        std::unique_ptr<BYTE[]> out;
        DWORD inLength = 0;
        DECODED_BLOCK block;
        SlotState state = SlotState::Free;
    };

    // Reads and measures blocks into the free slots and hands them to the helpers.
    void _ahead_Fill();
    bool _ahead_MoreToRead() const { return !m_ended && m_positionKnown && m_next <= m_last; }
    size_t _ahead_Held();
    void _ahead_Helper();
    void _ahead_Decode(Slot& slot);
    // Waits until the slot is decoded, decoding it on this thread when no helper took it yet.
    void _ahead_WaitFor(const Slot& slot);

    InternalPackageFile& m_file;
    DWORD m_blockSize;
    ULONGLONG m_fileSize;
    ULONGLONG m_next;     // the next block to read
    ULONGLONG m_last;     // the last block of the run
    ULONGLONG m_position; // where the next block's stream starts (or probably starts)
    bool m_positionKnown = true;
    bool m_withCrc;
    bool m_ended = false; // no further block is read

    // A ring: m_take is the next to deliver, m_busy slots from it are being read or decoded, and the
    // m_held slots before it were delivered and are not back yet.
    std::vector<Slot> m_slots;
    size_t m_take = 0;
    size_t m_busy = 0;

    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::condition_variable m_finished; // a slot was decoded or given back
    size_t m_held = 0;
    std::deque<Slot*> m_queue;
    bool m_stop = false;
    std::vector<std::thread> m_helpers;
};

} // namespace jxvfs
