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

// A row names a known root (any case), a key that is more than separators and blanks and, when it
// is written, a known type (exactly as written); the fault says which. A row that is only searched
// or removed needs no type.
TEST(RegistryRowFault, ARowNamesAKnownRootAKeyAndAKnownType) {
    const struct {
        const char16_t* root;
        const char16_t* key;
        const char16_t* type;
        bool written;
        const char16_t* fault;
    } cases[] = {
        {u"HKLM", u"Software\\Acme", u"REG_SZ", true, u""},
        {u"hkcu", u"Software\\Acme", u"Key", true, u""},
        {u"HkCr", u"Acme", u"REG_MULTI_SZ", true, u""},
        {u"HKUS", u"Acme", u"REG_DWORD", true, u""},
        {u"HKEY_LOCAL_MACHINE", u"Software", u"REG_SZ", true, u"unknown root \"HKEY_LOCAL_MACHINE\""},
        {u"", u"Software", u"REG_SZ", false, u"unknown root \"\""},
        {u"HKLM", u"", u"REG_SZ", true, u"empty key"},
        {u"HKLM", u"\\ /\\", u"REG_SZ", false, u"empty key"},
        {u"HKLM", u" x ", u"REG_SZ", true, u""},
        {u"HKLM", u"Software", u"reg_sz", true, u"unknown type \"reg_sz\""},
        {u"HKLM", u"Software", u"REG_EXPAND_SZ", true, u"unknown type \"REG_EXPAND_SZ\""},
        {u"HKLM", u"Software", u"", true, u"unknown type \"\""},
        {u"HKLM", u"Software", u"REG_BINARY", false, u""},
    };
    for (const auto& c : cases) {
        JxRegValue row;
        row.root = c.root;
        row.key = c.key;
        row.type = c.type;
        row.value = u"1";
        EXPECT_EQ(GetRegistryRowFault(row, c.written), c.fault)
            << jxtext::N(c.root) << " " << jxtext::N(c.key) << " " << jxtext::N(c.type);
    }
    JxRegValue row;
    row.root = u"HKLM";
    row.key = u"Software\\Acme";
    row.valuename = u"Level";
    EXPECT_EQ(DescribeRegistryRow(row), u"HKLM\\Software\\Acme value \"Level\"");
}

// A counter row is a REG_DWORD row with increment "true" (exactly) and no value of its own.
TEST(RegistryRowFault, ACounterRowIsADwordThatIncrementsWithoutAValue) {
    const struct {
        const char16_t* type;
        const char16_t* increment;
        const char16_t* value;
        bool counter;
    } cases[] = {
        {u"REG_DWORD", u"true", u"", true},   {u"REG_DWORD", u"TRUE", u"", false},
        {u"REG_DWORD", u"true", u"1", false}, {u"REG_SZ", u"true", u"", false},
        {u"REG_DWORD", u"", u"", false},
    };
    for (const auto& c : cases) {
        JxRegValue row;
        row.type = c.type;
        row.increment = c.increment;
        row.value = c.value;
        EXPECT_EQ(IsRegistryCounterRow(row), c.counter)
            << jxtext::N(c.type) << " " << jxtext::N(c.increment) << " " << jxtext::N(c.value);
    }
}

} // namespace
