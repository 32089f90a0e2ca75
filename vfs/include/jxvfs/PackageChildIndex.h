// A hash index of a directory's children beside their ordered map: a name is found in constant
// time on average instead of by a walk down the map, which matters for directories of thousands of
// files. Open addressing with linear probing over (hash, entry) slots, at most 4/5 full and sized
// to the count (not to a power of two), so that it costs about 28 bytes per child; a hit is
// confirmed with the map's own equivalence, so the index matches exactly the names the map does.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "jxvfs/InternalPackageObjBase.h"

class CPackageChildIndex {
public:
    // The map's element: its key and the child. Elements keep their address while they are in the
    // map (a node extracted and put back keeps it too).
    using Entry = std::pair<const std::u16string_view, std::shared_ptr<InternalPackageObjBase>>;

    // The hash of the name as PackageNameLess folds it: names that compare equal hash equal.
    static uint32_t HashName(std::u16string_view name);

    // Makes room for that many elements without growing.
    void Reserve(size_t count);
    // Adds an element whose key no other indexed element matches.
    void Add(const Entry& entry);
    // The element whose key matches the name, or null.
    const Entry* Find(std::u16string_view name) const;
    // Takes the element out; nothing when it is not indexed.
    void Remove(const Entry& entry);
    size_t Size() const { return m_count; }

private:
    struct Slot {
        uint32_t hash = 0;
        const Entry* entry = nullptr;
    };

    // The slot a hash starts its probe at: the mixed hash scaled to the table's size.
    size_t _index_Home(uint32_t hash) const {
        return static_cast<size_t>((uint64_t{hash * 0x9E3779B1u} * m_slots.size()) >> 32);
    }
    size_t _index_Next(size_t at) const { return at + 1 == m_slots.size() ? 0 : at + 1; }
    void _index_Place(const Slot& slot);

    std::vector<Slot> m_slots;
    size_t m_count = 0;
};
