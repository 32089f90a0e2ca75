// The tagged values of a tree entry held in one block: what each length reads as, which tag a key
// finds, and the version and digest made of them.
#include <gtest/gtest.h>

#include "jxvfs/container/CPackedTags.h"
#include "jxvfs/container/PackageFormat.h"

namespace {

META_TAG IntegerTag(BYTE key, BYTE length, DWORD value) {
    META_TAG tag;
    tag.key = key;
    tag.length = length;
    tag.value = value;
    return tag;
}

META_TAG BytesTag(BYTE key, std::vector<BYTE> bytes) {
    META_TAG tag;
    tag.key = key;
    tag.length = static_cast<BYTE>(bytes.size());
    tag.bytes = std::move(bytes);
    return tag;
}

} // namespace

TEST(ContainerTags, EachLengthReadsAsItsIntegerOrItsBytesAndTheFirstTagOfAKeyCounts) {
    const CPackedTags tags({IntegerTag(1, 1, 0xAB), IntegerTag(2, 2, 0x1234), BytesTag(3, {7, 8, 9}),
                            IntegerTag(4, 4, 0xDEADBEEF), BytesTag(5, {}), IntegerTag(2, 1, 9),
                            BytesTag(6, {1, 2, 3, 4, 5})});
    struct Case {
        BYTE key;
        BYTE length;
        DWORD value;
        std::vector<BYTE> bytes; // empty: no bytes address
    };
    const Case cases[] = {
        {1, 1, 0xAB, {}},       {2, 2, 0x1234, {}}, {3, 3, 0, {7, 8, 9}},
        {4, 4, 0xDEADBEEF, {}}, {5, 0, 0, {}},      {6, 5, 0, {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        PACKED_TAG found;
        ASSERT_TRUE(tags.Find(c.key, &found)) << int(c.key);
        EXPECT_EQ(found.key, c.key);
        EXPECT_EQ(found.length, c.length) << int(c.key);
        EXPECT_EQ(found.value, c.value) << int(c.key);
        if (c.bytes.empty()) {
            EXPECT_EQ(found.bytes, nullptr) << int(c.key);
        } else {
            ASSERT_NE(found.bytes, nullptr) << int(c.key);
            EXPECT_EQ(std::vector<BYTE>(found.bytes, found.bytes + found.length), c.bytes) << int(c.key);
        }
        EXPECT_EQ(tags.IntegerOf(c.key), c.value) << int(c.key);
        EXPECT_TRUE(tags.Find(c.key, nullptr));
    }
    // A key that no tag has, also one past the last tag's, is not found.
    for (BYTE missing : {BYTE(0), BYTE(7), BYTE(0xFF)}) {
        PACKED_TAG found;
        EXPECT_FALSE(tags.Find(missing, &found)) << int(missing);
        EXPECT_EQ(tags.IntegerOf(missing), 0u);
    }
    // No tags at all: nothing is found, and the version and digest are zeros.
    const CPackedTags none(std::vector<META_TAG>{});
    EXPECT_FALSE(none.Find(1, nullptr));
    WORD words[4] = {1, 1, 1, 1};
    none.VersionWords(words);
    EXPECT_EQ(jxpkg::VersionText(words), u"0.0.0.0");
    BYTE digest[32];
    EXPECT_FALSE(none.HashDigest(digest));
    EXPECT_EQ(jxpkg::DigestText(digest), std::u16string(64, u'0'));
}

TEST(ContainerTags, TheVersionAndTheDigestAreMadeOfTheirTags) {
    // One part of the digest that is not zero makes a digest; its bytes are in stored order.
    const CPackedTags tags({IntegerTag(jxpkg::kTagVersionHigh, 4, 0x00010002),
                            IntegerTag(jxpkg::kTagVersionLow, 4, 0x0003FFFF),
                            IntegerTag(jxpkg::kTagSha256First + 7, 4, 0x0A0B0C0D)});
    WORD words[4] = {};
    tags.VersionWords(words);
    EXPECT_EQ(jxpkg::VersionText(words), u"1.2.3.65535");
    BYTE digest[32];
    ASSERT_TRUE(tags.HashDigest(digest));
    EXPECT_EQ(jxpkg::DigestText(digest), std::u16string(56, u'0') + u"0D0C0B0A");
    // A digest tag that holds bytes instead of an integer counts as zero.
    const CPackedTags strings({BytesTag(jxpkg::kTagSha256First, {1, 2, 3})});
    EXPECT_FALSE(strings.HashDigest(digest));
}
