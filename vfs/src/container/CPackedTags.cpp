/*
 * Packs tags into one owned block: a 4-byte total, then for each tag a key byte, a length byte and
 * the value bytes. The same block is read back by key: Find walks the entries, and IntegerOf,
 * VersionWords and HashDigest build on it. DigestText and VersionText render the results as text.
 */
#include "jxvfs/container/CPackedTags.h"

#include <algorithm>
#include <cstring>

#include "jxplat/text.h"
#include "jxvfs/container/PackageFormat.h"

using namespace jxpkg;

namespace {

constexpr size_t kSizeField = 4;

} // namespace

CPackedTags::CPackedTags(const std::vector<META_TAG>& tags) {
    // Each tag adds two bytes plus its length, so a tag of length 0 still counts. Only an empty
    // list leaves the block null, and then every lookup fails.
    size_t size = 0;
    for (const META_TAG& tag : tags)
        size += 2 + tag.length;
    if (size == 0)
        return;
    // make_unique value-initialises the array, so byte values shorter than the tag's length are
    // padded with zeros.
    m_block = std::make_unique<BYTE[]>(kSizeField + size);
    StoreU32(m_block.get(), static_cast<uint32_t>(size));
    BYTE* p = m_block.get() + kSizeField;
    for (const META_TAG& tag : tags) {
        p[0] = tag.key;
        p[1] = tag.length;
        p += 2;
        if (tag.IsInteger()) {
            // Integers are written lowest byte first: 0x0102 with length 2 is stored as 02 01.
            for (BYTE i = 0; i < tag.length; ++i)
                p[i] = static_cast<BYTE>(tag.value >> (8 * i));
        } else if (const size_t count = std::min<size_t>(tag.length, tag.bytes.size()); count != 0) {
            std::memcpy(p, tag.bytes.data(), count);
        }
        p += tag.length;
    }
}

DWORD CPackedTags::_Size() const {
    return m_block ? LoadU32(m_block.get()) : 0;
}

bool CPackedTags::Find(BYTE key, PACKED_TAG* found) const {
    if (!m_block)
        return false;
    const BYTE* p = m_block.get() + kSizeField;
    const BYTE* end = p + _Size();
    // Steps by each entry's own length byte; the first entry with the key wins.
    for (; p < end; p += 2 + p[1]) {
        if (p[0] != key)
            continue;
        PACKED_TAG tag;
        tag.key = p[0];
        tag.length = p[1];
        if (tag.length == 1)
            tag.value = p[2];
        else if (tag.length == 2)
            tag.value = LoadU16(p + 2);
        else if (tag.length == 4)
            tag.value = LoadU32(p + 2);
        else if (tag.length != 0)
            tag.bytes = p + 2; // an empty byte string has no address, as an empty vector has none
        if (found)
            *found = tag;
        return true;
    }
    return false;
}

DWORD CPackedTags::IntegerOf(BYTE key) const {
    PACKED_TAG tag;
    // A missing key and a non-integer tag both give 0, the same as a stored zero.
    return Find(key, &tag) && tag.IsInteger() ? tag.value : 0;
}

void CPackedTags::VersionWords(WORD words[4]) const {
    const DWORD high = IntegerOf(kTagVersionHigh);
    const DWORD low = IntegerOf(kTagVersionLow);
    // Example: high 0x00010002 and low 0x00030004 give the words 1, 2, 3, 4.
    words[0] = static_cast<WORD>(high >> 16);
    words[1] = static_cast<WORD>(high);
    words[2] = static_cast<WORD>(low >> 16);
    words[3] = static_cast<WORD>(low);
}

bool CPackedTags::HashDigest(BYTE digest[32]) const {
    bool any = false;
    for (int k = 0; k < 8; ++k) {
        const DWORD part = IntegerOf(static_cast<BYTE>(kTagSha256First + k));
        any = any || part != 0;
        // The four value bytes in stored order are the digest bytes in order.
        StoreU32(digest + 4 * k, part);
    }
    // Absent parts read as four zero bytes; false means all eight parts are zero or absent.
    return any;
}

namespace jxpkg {

std::u16string DigestText(const BYTE digest[32]) {
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text(64, u'0');
    for (int i = 0; i < 32; ++i) {
        // Byte 0xAB becomes "AB", so the text is 64 uppercase characters, high nibble first.
        text[2 * i] = kDigits[digest[i] >> 4];
        text[2 * i + 1] = kDigits[digest[i] & 0x0F];
    }
    return text;
}

std::u16string VersionText(const WORD words[4]) {
    return jxtext::Format(u"%i.%i.%i.%i", words[0], words[1], words[2], words[3]);
}

} // namespace jxpkg
