// Compressing a file's blocks on helper threads, handed back in order (see BlockCompressAhead.h).
#include "jxvfs/container/BlockCompressAhead.h"

#include "jxvfs/container/CPackageWriter.h"

#include <algorithm>
#include <system_error>

namespace jxpkg {

unsigned CBlockCompressAhead::HelpersFor(unsigned cores) {
    return cores <= 1 ? 0 : std::min(cores - 1, kMaxHelpers);
}

CBlockCompressAhead::CBlockCompressAhead(unsigned helpers, bool best, Compressor compress)
    : m_best(best), m_compress(compress ? compress : &CompressBlockLzo) {
    m_slots.resize(helpers == 0 ? 1 : helpers + 2);
    // Room first: a vector growing after a helper started could throw with that thread running.
    m_helpers.reserve(helpers);
    for (unsigned i = 0; i < helpers; ++i) {
        try {
            m_helpers.emplace_back([this] { _compress_Helper(); });
        } catch (const std::system_error&) {
            break; // fewer helpers; the calling thread compresses what they leave
        }
    }
}

CBlockCompressAhead::~CBlockCompressAhead() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    m_work.notify_all();
    for (std::thread& helper : m_helpers)
        helper.join();
}

CBlockCompressAhead::Slot* CBlockCompressAhead::_compress_FirstQueued() {
    for (size_t i = 0; i < m_count; ++i) {
        Slot& slot = m_slots[(m_oldest + i) % m_slots.size()];
        if (slot.state == SlotState::Queued)
            return &slot;
    }
    return nullptr;
}

void CBlockCompressAhead::_compress_Helper() {
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        Slot* slot = nullptr;
        m_work.wait(guard, [&] { return m_stop || (slot = _compress_FirstQueued()) != nullptr; });
        if (m_stop)
            return;
        slot->state = SlotState::Working;
        _compress_Slot(*slot, guard);
    }
}

void CBlockCompressAhead::_compress_Slot(Slot& slot, std::unique_lock<std::mutex>& guard) {
    guard.unlock();
    bool compressed = false;
    try {
        compressed = m_compress(slot.input.data(), slot.input.size(), m_best, slot.output);
    } catch (const std::bad_alloc&) {
        compressed = false;
    }
    guard.lock();
    slot.state = compressed ? SlotState::Done : SlotState::Failed;
    m_done.notify_all();
}

bool CBlockCompressAhead::_compress_HandOutOldest(const Sink& sink) {
    std::unique_lock<std::mutex> guard(m_lock);
    Slot& oldest = m_slots[m_oldest];
    while (oldest.state != SlotState::Done && oldest.state != SlotState::Failed) {
        // Rather than wait, compress the oldest block or a later one that no helper took yet.
        if (Slot* queued = _compress_FirstQueued()) {
            queued->state = SlotState::Working;
            _compress_Slot(*queued, guard);
        } else {
            m_done.wait(guard);
        }
    }
    if (oldest.state == SlotState::Failed) {
        m_compressorFailed = true;
        return false;
    }
    guard.unlock();
    // No helper touches a compressed slot: the sink reads it outside the lock.
    const bool taken = sink(oldest.output.data(), oldest.output.size());
    guard.lock();
    oldest.state = SlotState::Free;
    m_oldest = (m_oldest + 1) % m_slots.size();
    --m_count;
    return taken;
}

void CBlockCompressAhead::_compress_Drop() {
    std::unique_lock<std::mutex> guard(m_lock);
    m_done.wait(guard, [&] {
        return std::none_of(m_slots.begin(), m_slots.end(),
                            [](const Slot& slot) { return slot.state == SlotState::Working; });
    });
    for (Slot& slot : m_slots)
        slot.state = SlotState::Free;
    m_oldest = 0;
    m_count = 0;
}

bool CBlockCompressAhead::Queue(const BYTE* data, size_t length, const Sink& sink) {
    if (m_count == 0)
        m_compressorFailed = false; // a new file
    if (m_helpers.empty()) {
        Slot& slot = m_slots[0];
        if (!m_compress(data, length, m_best, slot.output)) {
            m_compressorFailed = true;
            return false;
        }
        return sink(slot.output.data(), slot.output.size());
    }
    if (m_count == m_slots.size() && !_compress_HandOutOldest(sink)) {
        _compress_Drop();
        return false;
    }
    // A free slot is no helper's: its input is filled outside the lock.
    Slot& slot = m_slots[(m_oldest + m_count) % m_slots.size()];
    slot.input.assign(data, data + length);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        slot.state = SlotState::Queued;
        ++m_count;
    }
    // A file of one block is compressed by the calling thread at its flush: no helper is woken for
    // it. The second block wakes the helpers for both, each later one a helper for itself.
    if (m_count == 2)
        m_work.notify_all();
    else if (m_count > 2)
        m_work.notify_one();
    return true;
}

bool CBlockCompressAhead::Flush(const Sink& sink) {
    while (m_count > 0) {
        if (!_compress_HandOutOldest(sink)) {
            _compress_Drop();
            return false;
        }
    }
    return true;
}

} // namespace jxpkg
