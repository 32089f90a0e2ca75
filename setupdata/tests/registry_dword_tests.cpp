// The text of a REG_DWORD row: a decimal number of at most ten digits that fits 32 bits. Anything
// else is refused when the definition is read, so the row never writes a made-up number.
#include <gtest/gtest.h>

#include "jxplat/text.h"
#include "jxsetupdata/JxRecords.h"

using namespace JxSetup::Data;

namespace {

TEST(RegistryDword, OnlyADecimalNumberThatFits32BitsIsADword) {
    const struct {
        const char16_t* text;
        bool accepted;
        DWORD value;
    } cases[] = {
        {u"0", true, 0},
        {u"4294967295", true, 0xFFFFFFFFu},
        {u"0000000042", true, 42},
        {u"", false, 0},
        {u"4294967296", false, 0},
        {u"00000000001", false, 0},          // eleven digits
        {u"18446744073709551617", false, 0}, // wraps a 64-bit sum to 1
        {u"-1", false, 0},
        {u"12a", false, 0},
    };
    for (const auto& c : cases) {
        DWORD value = 7;
        EXPECT_EQ(ParseRegistryDword(c.text, value), c.accepted) << jxtext::N(c.text);
        if (c.accepted)
            EXPECT_EQ(value, c.value) << jxtext::N(c.text);
    }
}

TEST(RegistryDword, ARowWithoutANumberIsRefused) {
    JxRegValue row;
    row.root = u"HKLM";
    row.key = u"Software\\Acme";
    row.valuename = u"Level";
    row.type = u"REG_DWORD";
    for (const char16_t* text : {u"", u"123456789012"}) {
        row.value = text;
        EXPECT_FALSE(GetRegistryRowFault(row, true).empty()) << jxtext::N(text);
    }
    row.value = u"12";
    EXPECT_TRUE(GetRegistryRowFault(row, true).empty());
    // A counter row has no value of its own; a reference is read when the row is written.
    row.value = u"";
    row.increment = u"true";
    EXPECT_TRUE(GetRegistryRowFault(row, true).empty());
    row.increment = u"";
    row.value = u"[LEVEL]";
    EXPECT_TRUE(GetRegistryRowFault(row, true).empty());
}

} // namespace
