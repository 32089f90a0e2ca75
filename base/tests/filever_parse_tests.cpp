// Version values from text, back to text, and their order.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "jxbase/FileVer64.h"
#include "jxplat/text.h"

namespace {

// Each part goes into its own 16-bit field with the major part on top, so Pack(1, 2, 3, 4) is
// 0x0001000200030004; a part above 0xFFFF would spill into the next field, and no call here passes
// one.
ULONGLONG Pack(ULONGLONG a, ULONGLONG b, ULONGLONG c, ULONGLONG d) {
    return a << 48 | b << 32 | c << 16 | d;
}

TEST(FileVer64Parse, Table) {
    // Each row gives the text, what Parse returns, and the whole packed value afterwards; in these
    // rows Parse returns false exactly where the value is 0.
    const struct {
        const char16_t* text;
        bool result;
        ULONGLONG value;
    } cases[] = {
        {u"1.2.3.4", true, Pack(1, 2, 3, 4)},
        {u"Version 5, 1, 0, 27", true, Pack(5, 1, 0, 27)},
        {u"7.1", true, Pack(7, 1, 0, 0)},
        {u"1..2", true, Pack(1, 0, 0, 0)}, // an empty part ends the parse
        {u"10.0.19041.1", true, (10ull << 48) | (19041ull << 16) | 1},
        {u"1.2.70000.4", true, Pack(1, 2, 4464, 4)}, // cut to 16 bits
        {u"65535.65535.65535.65535", true, ~0ull},
        {u"v.2.3", true, Pack(2, 3, 0, 0)}, // everything before the first digit goes
        {u".5", true, Pack(5, 0, 0, 0)},
        {u"1.2.3.4.5", true, Pack(1, 2, 3, 4)},
        {u"3.1-beta.2", true, Pack(3, 1, 0, 0)}, // ends before the first other character
        {u" 1 . 2 ,\t3", true, Pack(1, 2, 3, 0)},
        {u"4.", true, Pack(4, 0, 0, 0)},
        {u"0.0.0.0", false, 0},
        {u"0", false, 0},
        {u"", false, 0},
        {u"no digits", false, 0},
        {u"...", false, 0},
        // an overlong run accumulates modulo 2^32: 123456789012345678901234567890 % 2^32 = 1312754386,
        // whose low 16 bits are 2770
        {u"123456789012345678901234567890.1", true, Pack(2770, 1, 0, 0)},
        {u"4294967297.65537", true, Pack(1, 1, 0, 0)}, // 2^32 + 1 and 2^16 + 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(jxtext::N(c.text));
        FileVer64 version(0x1234); // the value is set whatever the result
        EXPECT_EQ(version.Parse(c.text), c.result);
        // The value is compared whole, so a part that spilled into its neighbour, or a bit left
        // from the 0x1234 start, shows as a mismatch; 70000 becomes 4464 because 70000 - 65536 =
        // 4464.
        EXPECT_EQ(version.GetValue(), c.value);
    }
}

TEST(FileVer64Parse, PartsAreZeroedAndCounted) {
    // The sevens show that every part asked for is zeroed before parsing, so a text with no digit
    // leaves six zeros.
    DWORD parts[6] = {7, 7, 7, 7, 7, 7};
    EXPECT_FALSE(ParseVersionParts(u"none", parts, 6));
    EXPECT_EQ(std::vector<DWORD>(parts, parts + 6), std::vector<DWORD>(6, 0));

    // Seven parts in the text but room for six: the parse stops at the count and still succeeds.
    EXPECT_TRUE(ParseVersionParts(u"1.2.3.4.5.6.7", parts, 6));
    EXPECT_EQ(std::vector<DWORD>(parts, parts + 6), (std::vector<DWORD>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(ParseVersionParts(u"70000.9", parts, 2));
    EXPECT_EQ(parts[0], 70000u) << "the parser keeps 32 bits; Parse cuts to 16";
    EXPECT_EQ(parts[1], 9u);
    // Parse fails on "0" while this succeeds, so Parse's false comes from the all-zero value and
    // not from the part parser.
    EXPECT_TRUE(ParseVersionParts(u"0", parts, 4)) << "a digit is enough, even when every part is 0";

    // Only the parts asked for are written, on success and on failure: what follows them stays.
    for (const char16_t* text : {u"none", u"1.2.3"}) {
        // The third slot is outside the count of 2 and must keep its 7 whichever way the parse
        // goes.
        DWORD room[3] = {7, 7, 7};
        ParseVersionParts(text, room, 2);
        EXPECT_EQ(room[2], 7u) << jxtext::N(text);
    }
}

TEST(FileVer64Text, ToStringRoundTrips) {
    // ToString writes all four parts in decimal joined by dots, so only four-part texts without
    // leading zeros come back unchanged.
    for (const char16_t* text : {u"10.0.19041.1", u"65535.65535.65535.65535", u"0.0.0.0", u"1.0.0.20"}) {
        FileVer64 version;
        version.Parse(text);
        EXPECT_EQ(version.ToString(), text);
    }
    FileVer64 parts(1, 2, 3, 4);
    EXPECT_EQ(parts.GetValue(), Pack(1, 2, 3, 4));
    // Weighting the parts 1000, 100, 10 and 1 gives 1234 only if each accessor returns its own
    // part in order.
    EXPECT_EQ(parts.Major() * 1000 + parts.Minor() * 100 + parts.Build() * 10 + parts.Revision(), 1234);
}

TEST(FileVer64Compare, AsNumbers) {
    auto v = [](const char16_t* text) {
        FileVer64 version;
        version.Parse(text);
        return version;
    };
    EXPECT_GT(v(u"1.10.0.0"), v(u"1.9.9.9"));
    EXPECT_GT(v(u"2.0.0.0"), v(u"1.65535.65535.65535"));
    EXPECT_GT(v(u"1.0.0.1"), v(u"1.0.0.0"));
    EXPECT_LT(v(u"0.0.0.1"), v(u"0.0.1.0"));
    EXPECT_EQ(v(u"1.2"), v(u"1.2.0.0"));
    EXPECT_NE(v(u"1.2"), v(u"1.2.0.1"));
    // 65535.0.0.0 has the top bit of the 64-bit value set; a signed comparison would put it below
    // every other version.
    EXPECT_GT(v(u"65535.0.0.0"), v(u"32767.65535.65535.65535")) << "unsigned: the top bit is no sign";

    std::vector<FileVer64> list = {v(u"3.0"), v(u"1.10"), v(u"1.9.9.9"), FileVer64(), v(u"1.9.10")};
    std::sort(list.begin(), list.end());
    std::vector<std::u16string> texts;
    for (const FileVer64& version : list)
        texts.push_back(version.ToString());
    EXPECT_EQ(texts,
              (std::vector<std::u16string>{u"0.0.0.0", u"1.9.9.9", u"1.9.10.0", u"1.10.0.0", u"3.0.0.0"}));
}

TEST(SplitVersionNumbers, StrictPartsWithoutThrowing) {
    const struct {
        const char16_t* text;
        bool result;
        std::vector<WORD> parts;
    } cases[] = {
        {u"1.2.3.4", true, {1, 2, 3, 4}},
        {u"65535", true, {65535}},
        {u"007.0", true, {7, 0}},
        {u"1..2", false, {1}},
        {u"1.2.", false, {1, 2}},
        {u"1.x", false, {1}},
        {u"1.65536", false, {1}},
        {u"99999999999999999999", false, {}},
        {u" 1", false, {}},
        {u"-1", false, {}},
        {u"", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(jxtext::N(c.text));
        // The vector starts as {9, 9} to show it is emptied before splitting; the parts read
        // before a bad one stay, so "1.65536" leaves {1}, and a leading space or sign fails at
        // once.
        std::vector<WORD> parts = {9, 9};
        EXPECT_EQ(SplitVersionNumbers(c.text, parts), c.result);
        EXPECT_EQ(parts, c.parts);
    }
}

} // namespace
