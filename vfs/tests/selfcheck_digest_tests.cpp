// One digest over a stream of bytes, by type: the known digests of "abc", input in pieces, and a
// type the digest does not know.
#include <gtest/gtest.h>

#include "jxvfs/selfcheck/CHashDigest.h"

TEST(SelfcheckDigest, EachTypeGivesItsDigestAndAnUnknownTypeNone) {
    struct {
        int type;
        const char16_t* text;
    } rows[] = {
        {CHashDigest::MD5, u"900150983cd24fb0d6963f7d28e17f72"},
        {CHashDigest::SHA1, u"a9993e364706816aba3e25717850c26c9cd0d89d"},
        {CHashDigest::SHA224, u"23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {CHashDigest::SHA256, u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const auto& row : rows) {
        CHashDigest digest(row.type);
        EXPECT_TRUE(digest.IsValid()) << row.type;
        digest.Update("a", 1);
        digest.Update("", 0);
        digest.Update("bc", 2);
        EXPECT_EQ(digest.GetText(), row.text) << row.type;
        EXPECT_EQ(digest.GetBytes().size() * 2, std::u16string(row.text).size()) << row.type;
        EXPECT_TRUE(digest.IsValid()) << row.type;
    }
    for (int unknown : {0, 5}) {
        CHashDigest digest(unknown);
        EXPECT_FALSE(digest.IsValid()) << unknown;
        digest.Update("abc", 3);
        EXPECT_EQ(digest.GetText(), u"") << unknown;
        EXPECT_TRUE(digest.GetBytes().empty()) << unknown;
    }
}
