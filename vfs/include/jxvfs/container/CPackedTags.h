// The tagged values of a tree entry in one block, as the package stores them: key, length and the
// value bytes, back to back. A tree holds one entry per packaged file, and a vector of META_TAG
// would cost an allocation per tag and a vector per entry.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "jxvfs/container/CMetaTree.h"

// One tag of the block: an integer for lengths 1, 2 and 4, the address of its bytes otherwise.
struct PACKED_TAG {
    BYTE key = 0;
    BYTE length = 0;
    DWORD value = 0;             // the integer (lengths 1, 2, 4)
    const BYTE* bytes = nullptr; // the value bytes (other lengths but 0), valid while the block lives
    bool IsInteger() const { return length == 1 || length == 2 || length == 4; }
};

class CPackedTags {
public:
    CPackedTags() = default;
    // The tags in order; an integer tag keeps its integer, another tag its bytes.
    explicit CPackedTags(const std::vector<META_TAG>& tags);

    // The first tag with the key; false when there is none.
    bool Find(BYTE key, PACKED_TAG* found) const;
    // The integer of the first tag with the key: 0 when there is none or it is a byte string.
    DWORD IntegerOf(BYTE key) const;
    // Version words from tags 40 and 41.
    void VersionWords(WORD words[4]) const;
    // The SHA-256 digest of tags 48..55 (each tag's four value bytes in stored order); false, with
    // a digest of zeros, when all are 0 or absent.
    bool HashDigest(BYTE digest[32]) const;

private:
    DWORD _Size() const;

    // The byte count of the tags (4 bytes), then the tags; null when there are none.
    std::unique_ptr<BYTE[]> m_block;
};

namespace jxpkg {
// A digest as 64 upper-case hexadecimal digits.
std::u16string DigestText(const BYTE digest[32]);
// Version words as "%i.%i.%i.%i".
std::u16string VersionText(const WORD words[4]);
} // namespace jxpkg
