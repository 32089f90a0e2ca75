#include "jxvfs/PackageChildIndex.h"

#include <bit>

#include "jxvfs/InternalPackageDir.h"

uint32_t CPackageChildIndex::HashName(std::u16string_view name) {
    // FNV-1a over the folded characters.
    uint32_t hash = 2166136261u;
    for (char16_t c : name) {
        hash ^= PackageNameLess::Fold(c);
        hash *= 16777619u;
    }
    return hash;
}

void CPackageChildIndex::Add(const Entry& entry) {
    if ((m_count + 1) * 4 > m_slots.size() * 3)
        _index_Grow();
    _index_Place(Slot{HashName(entry.first), &entry});
    ++m_count;
}

const CPackageChildIndex::Entry* CPackageChildIndex::Find(std::u16string_view name) const {
    if (m_count == 0)
        return nullptr;
    const uint32_t hash = HashName(name);
    const size_t mask = m_slots.size() - 1;
    for (size_t at = _index_Home(hash);; at = (at + 1) & mask) {
        const Slot& slot = m_slots[at];
        if (!slot.entry)
            return nullptr;
        if (slot.hash == hash && PackageNameLess::Equivalent(slot.entry->first, name))
            return slot.entry;
    }
}

void CPackageChildIndex::Remove(const Entry& entry) {
    if (m_count == 0)
        return;
    const size_t mask = m_slots.size() - 1;
    size_t hole = _index_Home(HashName(entry.first));
    while (m_slots[hole].entry != &entry) {
        if (!m_slots[hole].entry)
            return;
        hole = (hole + 1) & mask;
    }
    // Backward shift: each later slot of the run whose home does not lie between the hole and it
    // moves into the hole, so every search still reaches its element before an empty slot.
    for (size_t at = (hole + 1) & mask; m_slots[at].entry; at = (at + 1) & mask) {
        const size_t home = _index_Home(m_slots[at].hash);
        if (((at - home) & mask) >= ((at - hole) & mask)) {
            m_slots[hole] = m_slots[at];
            hole = at;
        }
    }
    m_slots[hole] = Slot{};
    --m_count;
}

void CPackageChildIndex::_index_Grow() {
    const size_t size = m_slots.empty() ? 64 : m_slots.size() * 2;
    std::vector<Slot> previous(size);
    previous.swap(m_slots);
    m_shift = 32 - static_cast<unsigned>(std::countr_zero(size));
    for (const Slot& slot : previous)
        if (slot.entry)
            _index_Place(slot);
}

void CPackageChildIndex::_index_Place(const Slot& slot) {
    const size_t mask = m_slots.size() - 1;
    size_t at = _index_Home(slot.hash);
    while (m_slots[at].entry)
        at = (at + 1) & mask;
    m_slots[at] = slot;
}
