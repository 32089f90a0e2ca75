#include "jxvfs/PackageChildIndex.h"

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

void CPackageChildIndex::Reserve(size_t count) {
    // Room for 4/5 of the slots; a table made for the count holds it at about 4/7.
    if (count * 5 <= m_slots.size() * 4)
        return;
    std::vector<Slot> previous(count * 7 / 4 + 8);
    previous.swap(m_slots);
    for (const Slot& slot : previous)
        if (slot.entry)
            _index_Place(slot);
}

void CPackageChildIndex::Add(const Entry& entry) {
    Reserve(m_count + 1);
    _index_Place(Slot{HashName(entry.first), &entry});
    ++m_count;
}

const CPackageChildIndex::Entry* CPackageChildIndex::Find(std::u16string_view name) const {
    if (m_count == 0)
        return nullptr;
    const uint32_t hash = HashName(name);
    for (size_t at = _index_Home(hash);; at = _index_Next(at)) {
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
    size_t hole = _index_Home(HashName(entry.first));
    while (m_slots[hole].entry != &entry) {
        if (!m_slots[hole].entry)
            return;
        hole = _index_Next(hole);
    }
    // Backward shift: each later slot of the run whose home does not lie after the hole (going
    // round the table) moves into it, so every probe still reaches its element before a free slot.
    const size_t size = m_slots.size();
    const auto distance = [size](size_t from, size_t to) {
        return to >= from ? to - from : to + size - from;
    };
    for (size_t at = _index_Next(hole); m_slots[at].entry; at = _index_Next(at)) {
        if (distance(_index_Home(m_slots[at].hash), at) >= distance(hole, at)) {
            m_slots[hole] = m_slots[at];
            hole = at;
        }
    }
    m_slots[hole] = Slot{};
    --m_count;
}

void CPackageChildIndex::_index_Place(const Slot& slot) {
    size_t at = _index_Home(slot.hash);
    while (m_slots[at].entry)
        at = _index_Next(at);
    m_slots[at] = slot;
}
