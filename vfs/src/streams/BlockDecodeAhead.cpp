#include "jxvfs/BlockDecodeAhead.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "jxvfs/InternalPackageFile.h"
#include "jxvfs/container/CQuickCRC.h"
#include "jxvfs/lzo/Lzo1xDecoder.h"

namespace jxvfs {
namespace {

// Four helpers, with the calling thread decoding the block it waits for when none took it yet,
// decode about as fast as the package is read and the target written; more only take cores from the
// rest of the machine.
constexpr unsigned kMaxHelpers = 4;
// Blocks in flight: one per helper, the one being delivered and the one the writer holds, within a
// few MB (six blocks of 512 KB with their read windows).
constexpr size_t kWritingSlots = 1;
constexpr size_t kSlotMemory = 7u << 20;

// The slot buffers of the last long copy, kept for the next one: an installation copies its large
// files one after the other, and each set of fresh buffers would be paid again in page faults. One
// copy's set is kept (a few MB), for one block size; it lives until the process ends.
class CSpareSlotBuffers {
public:
    static CSpareSlotBuffers& Instance() {
        static CSpareSlotBuffers* spare = new CSpareSlotBuffers; // lives until the process ends
        return *spare;
    }
    // A pair kept for this block size; false when there is none.
    bool Take(DWORD blockSize, std::unique_ptr<BYTE[]>& in, std::unique_ptr<BYTE[]>& out) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_blockSize != blockSize || m_pairs.empty())
            return false;
        in = std::move(m_pairs.back().first);
        out = std::move(m_pairs.back().second);
        m_pairs.pop_back();
        return true;
    }
    // Keeps the pair for the next copy; a pair of another block size replaces those kept.
    void Give(DWORD blockSize, std::unique_ptr<BYTE[]> in, std::unique_ptr<BYTE[]> out, size_t keep) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_blockSize != blockSize) {
            m_pairs.clear();
            m_blockSize = blockSize;
        }
        if (in && out && m_pairs.size() < keep)
            m_pairs.emplace_back(std::move(in), std::move(out));
    }

private:
    std::mutex m_lock;
    DWORD m_blockSize = 0;
    std::vector<std::pair<std::unique_ptr<BYTE[]>, std::unique_ptr<BYTE[]>>> m_pairs;
};

} // namespace

DWORD GuessStreamEnd(const BYTE* in, DWORD length) {
    for (DWORD at = 0; length >= 3 && at <= length - 3;) {
        const void* found = std::memchr(in + at, 0x11, length - 2 - at);
        if (!found)
            return 0;
        at = static_cast<DWORD>(static_cast<const BYTE*>(found) - in);
        if (in[at + 1] == 0 && in[at + 2] == 0)
            return at + 3;
        ++at;
    }
    return 0;
}

unsigned CBlockDecodeAhead::HelperCount() {
    static const unsigned helpers = [] {
        const unsigned cores = std::thread::hardware_concurrency();
        return cores <= 1 ? 0 : std::min(cores - 1, kMaxHelpers);
    }();
    return helpers;
}

CBlockDecodeAhead::CBlockDecodeAhead(InternalPackageFile& file, ULONGLONG first, ULONGLONG last,
                                     ULONGLONG position, bool withCrc)
    : m_file(file), m_blockSize(static_cast<DWORD>(std::max(file.GetBlockSize(), 0))),
      m_fileSize(file.GetSize64()), m_next(first), m_last(last), m_position(position), m_withCrc(withCrc) {
    const unsigned helpers = HelperCount();
    const size_t slotSize = static_cast<size_t>(m_blockSize) + jxpkg::ReadWindowOf(m_blockSize);
    const size_t slots = std::min<size_t>(helpers + 1 + kWritingSlots, kSlotMemory / slotSize);
    if (helpers == 0 || slots < 2 || m_blockSize == 0) {
        m_ended = true;
        return;
    }
    m_slots.resize(slots);
    for (Slot& slot : m_slots) {
        if (CSpareSlotBuffers::Instance().Take(m_blockSize, slot.in, slot.out))
            continue;
        slot.in.reset(new (std::nothrow) BYTE[jxpkg::ReadWindowOf(m_blockSize)]);
        slot.out.reset(new (std::nothrow) BYTE[m_blockSize]);
        if (!slot.in || !slot.out) {
            m_ended = true;
            return;
        }
    }
    try {
        for (unsigned i = 0; i < helpers; ++i)
            m_helpers.emplace_back([this] { _ahead_Helper(); });
    } catch (...) {
        // Without a thread the blocks go the sequential way; the helpers that started end below.
        m_ended = true;
    }
}

CBlockDecodeAhead::~CBlockDecodeAhead() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_queued.notify_all();
    for (std::thread& helper : m_helpers)
        helper.join();
    // No helper holds a slot any more: the buffers go to the next long copy.
    for (Slot& slot : m_slots)
        CSpareSlotBuffers::Instance().Give(m_blockSize, std::move(slot.in), std::move(slot.out),
                                           m_slots.size());
}

size_t CBlockDecodeAhead::_ahead_Held() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held;
}

void CBlockDecodeAhead::_ahead_Fill() {
    while (_ahead_MoreToRead() && m_busy + _ahead_Held() < m_slots.size()) {
        Slot& slot = m_slots[(m_take + m_busy) % m_slots.size()];
        const DWORD expected = jxpkg::BlockLengthOf(m_fileSize, m_blockSize, m_next);
        // The bytes that the slot before it in the ring read past this block's start come from
        // there, not the carrier: it is busy with the block before or holds what it last read (its
        // helper only reads them too).
        DWORD have = 0;
        const Slot& before = m_slots[(m_take + m_busy + m_slots.size() - 1) % m_slots.size()];
        const ULONGLONG beforeEnd = before.block.position + before.inLength;
        if (before.block.position < m_position && m_position < beforeEnd) {
            have = static_cast<DWORD>(beforeEnd - m_position);
            std::memcpy(slot.in.get(), before.in.get() + (m_position - before.block.position), have);
        }
        const DWORD got = m_file.ReadBlockInput(m_position, slot.in.get(), have);
        if (got == 0 || expected == 0) {
            m_ended = true;
            break;
        }
        slot.block.index = m_next;
        slot.block.position = m_position;
        slot.block.consumed = 0;
        slot.block.data = slot.out.get();
        slot.block.length = expected;
        slot.inLength = got;
        // The next block starts where this stream ends: guessed from its end sequence. Without one
        // the stream cannot end in these bytes, and this block's decode tells (and fails).
        const DWORD end = GuessStreamEnd(slot.in.get(), got);
        m_positionKnown = end != 0;
        m_position += end;
        ++m_next;
        ++m_busy;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            slot.state = SlotState::Queued;
            m_queue.push_back(&slot);
        }
        m_queued.notify_one();
    }
}

void CBlockDecodeAhead::_ahead_Decode(Slot& slot) {
    DECODED_BLOCK& block = slot.block;
    // As DecodePackageBlock decodes it: the stream must fill exactly the block's length.
    const jxlzo::LZO_DECODE_RESULT decoded =
        jxlzo::Lzo1xDecompressSafe(slot.in.get(), slot.inLength, slot.out.get(), m_blockSize);
    const bool sound = jxlzo::IsDecodeSuccess(decoded.result) && decoded.outLength == block.length;
    if (sound) {
        block.consumed = static_cast<DWORD>(decoded.consumed);
        block.checksum.Reset();
        block.checksum.Add(block.data, block.length);
        block.crc = m_withCrc ? CQuickCRC::Compute(block.data, block.length) : 0;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    slot.state = sound ? SlotState::Done : SlotState::Failed;
}

void CBlockDecodeAhead::_ahead_Helper() {
    for (;;) {
        Slot* slot = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_queued.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                return;
            slot = m_queue.front();
            m_queue.pop_front();
        }
        _ahead_Decode(*slot);
        m_finished.notify_all();
    }
}

void CBlockDecodeAhead::_ahead_WaitFor(const Slot& slot) {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (slot.state != SlotState::Done && slot.state != SlotState::Failed) {
        // Rather than wait for a helper to take it, this thread decodes the block it waits for; a
        // later block stays with the helpers, so that this thread is soon free to deliver and read
        // on. (Blocks are queued in order: the block waited for, when queued, is the first.)
        if (m_queue.empty() || m_queue.front() != &slot) {
            m_finished.wait(lock);
            continue;
        }
        Slot* queued = m_queue.front();
        m_queue.pop_front();
        lock.unlock();
        _ahead_Decode(*queued);
        lock.lock();
    }
}

void CBlockDecodeAhead::Release(const DECODED_BLOCK* block) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Slot& slot : m_slots) {
            if (&slot.block == block) {
                slot.state = SlotState::Free;
                --m_held;
            }
        }
    }
    m_finished.notify_all();
}

const DECODED_BLOCK* CBlockDecodeAhead::Next() {
    for (;;) {
        _ahead_Fill();
        if (m_busy > 0)
            break;
        if (!_ahead_MoreToRead())
            return nullptr;
        // Every slot holds a delivered block: the next one is read once the oldest comes back.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_finished.wait(lock, [this] { return m_held < m_slots.size(); });
    }
    // The slot to deliver always starts at a known position: block 0's, or one its predecessor's
    // decode confirmed.
    Slot& slot = m_slots[m_take];
    _ahead_WaitFor(slot);
    if (slot.state == SlotState::Failed) {
        // This block and the ones after it go the sequential way.
        m_ended = true;
        m_busy = 0;
        return nullptr;
    }
    const ULONGLONG following = slot.block.position + slot.block.consumed;
    if (m_busy > 1 && m_slots[(m_take + 1) % m_slots.size()].block.position != following) {
        // The guess was a lookalike inside this stream: the blocks read after it are dropped (the
        // helpers finish those they hold first), and reading goes on from the true end.
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (Slot* queued : m_queue)
                queued->state = SlotState::Failed;
            m_queue.clear();
        }
        for (size_t i = 1; i < m_busy; ++i)
            _ahead_WaitFor(m_slots[(m_take + i) % m_slots.size()]);
        m_busy = 1;
        m_next = slot.block.index + 1;
        m_position = following;
        m_positionKnown = true;
    } else if (m_busy == 1) {
        m_position = following;
        m_positionKnown = true;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_held;
    }
    m_take = (m_take + 1) % m_slots.size();
    --m_busy;
    return &slot.block;
}

} // namespace jxvfs
