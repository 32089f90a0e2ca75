// Positions of paths in a list, found ignoring case by a hash of the folded path: the list keeps
// the paths and the index only a hash and a position for each, where a set of folded copies would
// hold every path twice. The caller compares the paths of the candidates it gets.
#pragma once

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "jxplat/text.h"

namespace JxSetup::Data {

class JxFoldedPathIndex {
public:
    using Positions = std::unordered_multimap<size_t, size_t>;

    // FNV-1a over the folded characters; a path given in parts hashes as the whole when each part
    // continues from the hash of the parts before it.
    static size_t HashOf(std::u16string_view text, size_t hash = kHashStart) {
        for (char16_t c : text) {
            hash ^= static_cast<size_t>(jxtext::FoldChar(c));
            hash *= kHashFactor;
        }
        return hash;
    }

    void Add(size_t hash, size_t position) { m_Positions.emplace(hash, position); }
    // The positions added under the hash: the paths that may equal the one hashed.
    std::pair<Positions::const_iterator, Positions::const_iterator> Candidates(size_t hash) const {
        return m_Positions.equal_range(hash);
    }
    bool Empty() const { return m_Positions.empty(); }

    static constexpr size_t kHashStart = 14695981039346656037ull;
    static constexpr size_t kHashFactor = 1099511628211ull;

private:
    Positions m_Positions;
};

} // namespace JxSetup::Data
