/*
 * Checks the CReg registry helpers inside a temporary machine root. It covers reads of strings,
 * numbers and multi-strings with odd data, the string type chosen on write, existence checks and
 * deletes, the 32- and 64-bit views, the product-root variants, and that each operation closes its
 * keys. Each test opens its own TempMachineRoot before it touches the registry. SetRaw writes
 * bytes through the plain Win32 calls, so reads can be checked against data that the CReg writers
 * would never produce.
 */
#include <functional>

#include <gtest/gtest.h>

#include "jxbase/reg.h"
#include "jxtest/machine_root.h"

namespace {

// This is the key the tests write under. The delete and view tests treat Software\Tolvane as its
// parent.
const WCHAR* const kKey = u"Software\\Tolvane\\Test";

// Creates kKey if it is missing and stores exactly size bytes of the given type, so a test can
// plant an unterminated, mistyped or short value. A failed ASSERT here returns only from this
// helper, not from the calling test.
void SetRaw(const WCHAR* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST(CReg, StringReads) {
    jxtest::TempMachineRoot root;
    // Sizes are in bytes. The 2 bytes are the lone terminator of an empty string.
    SetRaw(u"Empty", REG_SZ, u"", 2);
    // The 28 bytes are 14 UTF-16 units: "first", a zero, "second", a zero, and the literal's own
    // zero, which ends the list.
    SetRaw(u"Multi", REG_MULTI_SZ, u"first\0second\0", 28);
    std::u16string big(600, u'x');
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, kKey, u"Big", big, CRegStringType::Sz, 0);
    // The 6 bytes are "abc" with no terminator.
    SetRaw(u"NoTerminator", REG_SZ, u"abc", 6);

    EXPECT_EQ(CReg::GetStringFromRegistry(HKEY_LOCAL_MACHINE, kKey, u"Empty", u"default", 0), u"");
    // A multi-string read as a plain string gives only its first entry.
    EXPECT_EQ(CReg::GetStringFromRegistry(HKEY_LOCAL_MACHINE, kKey, u"Multi", u"default", 0), u"first");
    EXPECT_EQ(CReg::GetStringFromRegistry(HKEY_LOCAL_MACHINE, kKey, u"Big", u"default", 0), big);
    // The read ends at the data's length, so the missing terminator costs nothing.
    EXPECT_EQ(CReg::GetStringFromRegistry(HKEY_LOCAL_MACHINE, kKey, u"NoTerminator", u"", 0), u"abc");
    EXPECT_EQ(CReg::GetStringFromRegistry(HKEY_LOCAL_MACHINE, kKey, u"Missing", u"default", 0), u"default");
    // A missing key falls back to the default, just as a missing value does.
    EXPECT_EQ(CReg::GetStringFromRegistry(HKEY_LOCAL_MACHINE, u"Software\\Nowhere", u"x", u"d", 0), u"d");
}

TEST(CReg, StringTypeIsExplicit) {
    jxtest::TempMachineRoot root;
    // The same text goes in twice, and only the caller's type argument decides REG_SZ or
    // REG_EXPAND_SZ.
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, kKey, u"Plain", u"%TEMP%", CRegStringType::Sz, 0);
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, kKey, u"Expand", u"%TEMP%", CRegStringType::ExpandSz, 0);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    // A null data pointer asks only for the type and the size. The 14 below is 7 units of 2 bytes.
    RegQueryValueExW(key, u"Plain", nullptr, &type, nullptr, &size);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size, 14u); // with its terminating zero
    RegQueryValueExW(key, u"Expand", nullptr, &type, nullptr, &size);
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
    RegCloseKey(key);
}

TEST(CReg, IntReads) {
    jxtest::TempMachineRoot root;
    EXPECT_EQ(CReg::PutIntToRegistry(HKEY_LOCAL_MACHINE, kKey, u"Dword", 0xDEADBEEF, 0), ERROR_SUCCESS);
    ULONGLONG qword = 7;
    // The 8 bytes of a REG_QWORD value.
    SetRaw(u"Qword", REG_QWORD, &qword, 8);
    BYTE two[] = {0x34, 0x12};
    // Two bytes, little-endian, hold 0x1234.
    SetRaw(u"Short", REG_BINARY, two, 2);
    EXPECT_EQ(CReg::GetIntFromRegistry(HKEY_LOCAL_MACHINE, kKey, u"Dword", 1, 0), 0xDEADBEEFu);
    EXPECT_EQ(CReg::GetIntFromRegistry(HKEY_LOCAL_MACHINE, kKey, u"Missing", 9, 0), 9u);
    // A QWORD value is not taken as a number, so the default of 9 comes back.
    EXPECT_EQ(CReg::GetIntFromRegistry(HKEY_LOCAL_MACHINE, kKey, u"Qword", 9, 0), 9u);
    // Shorter data replaces only the low-order bytes of the default.
    EXPECT_EQ(CReg::GetIntFromRegistry(HKEY_LOCAL_MACHINE, kKey, u"Short", 0xAABBCCDD, 0), 0xAABB1234u);
}

TEST(CReg, MultiStrings) {
    jxtest::TempMachineRoot root;
    ASSERT_TRUE(CReg::PutMultiStringToRegistryVec(HKEY_LOCAL_MACHINE, kKey, u"Two", {u"a", u"bc"}, 0));
    auto data = ReadRegistryValueData(HKEY_LOCAL_MACHINE, kKey, u"Two", 0, REG_MULTI_SZ);
    ASSERT_TRUE(data);
    // Each entry in UTF-16LE with its zero, then one more zero unit to end the list, gives 12
    // bytes.
    const BYTE expected[] = {'a', 0, 0, 0, 'b', 0, 'c', 0, 0, 0, 0, 0};
    EXPECT_EQ(*data, std::vector<BYTE>(expected, expected + sizeof(expected)));

    // The 12 bytes are 6 units: a, zero, an empty entry's zero, b, zero, and the literal's zero.
    SetRaw(u"WithEmpty", REG_MULTI_SZ, u"a\0\0b\0", 12);
    SetRaw(u"Unterminated", REG_MULTI_SZ, u"xyz", 6);
    SetRaw(u"Sz", REG_SZ, u"a\0", 4);
    // An empty list is still written successfully. It reads back as no entries.
    ASSERT_TRUE(CReg::PutMultiStringToRegistryVec(HKEY_LOCAL_MACHINE, kKey, u"None", {}, 0));
    using V = std::vector<std::u16string>;
    EXPECT_EQ(CReg::GetMultiStringFromRegistryVec(HKEY_LOCAL_MACHINE, kKey, u"Two", 0), (V{u"a", u"bc"}));
    // The empty entry in the middle is dropped and reading goes on to b, so it does not end the
    // list.
    EXPECT_EQ(CReg::GetMultiStringFromRegistryVec(HKEY_LOCAL_MACHINE, kKey, u"WithEmpty", 0),
              (V{u"a", u"b"}));
    // The last entry is kept even without its terminator.
    EXPECT_EQ(CReg::GetMultiStringFromRegistryVec(HKEY_LOCAL_MACHINE, kKey, u"Unterminated", 0), (V{u"xyz"}));
    // A REG_SZ value is not read as a list at all.
    EXPECT_EQ(CReg::GetMultiStringFromRegistryVec(HKEY_LOCAL_MACHINE, kKey, u"Sz", 0), V{});
    EXPECT_EQ(CReg::GetMultiStringFromRegistryVec(HKEY_LOCAL_MACHINE, kKey, u"None", 0), V{});
}

TEST(CReg, TestsAndDeletes) {
    jxtest::TempMachineRoot root;
    // This builds kKey\Child\Grandchild, so Child has a sub-key for the delete tests below.
    CReg::PutIntToRegistry(HKEY_LOCAL_MACHINE, u"Software\\Tolvane\\Test\\Child\\Grandchild", u"v", 1, 0);
    CReg::PutIntToRegistry(HKEY_LOCAL_MACHINE, kKey, u"v", 1, 0);
    EXPECT_TRUE(CReg::IsValidPath(HKEY_LOCAL_MACHINE, kKey, 0));
    EXPECT_TRUE(CReg::ValueExists(HKEY_LOCAL_MACHINE, kKey, u"v", 0));
    EXPECT_TRUE(CReg::DeleteValueFromRegistry(HKEY_LOCAL_MACHINE, kKey, u"v", 0));
    EXPECT_FALSE(CReg::ValueExists(HKEY_LOCAL_MACHINE, kKey, u"v", 0));
    // Deleting the same value a second time fails because it is already gone.
    EXPECT_FALSE(CReg::DeleteValueFromRegistry(HKEY_LOCAL_MACHINE, kKey, u"v", 0));
    EXPECT_FALSE(CReg::ValueExists(HKEY_LOCAL_MACHINE, u"Software\\Tolvane\\NoSuchKey", u"v", 0));

    // An empty name must not delete the parent; a key with sub-keys stays.
    EXPECT_FALSE(CReg::DeleteKeyFromRegistry(HKEY_LOCAL_MACHINE, kKey, u"", 0));
    EXPECT_TRUE(CReg::IsValidPath(HKEY_LOCAL_MACHINE, kKey, 0));
    EXPECT_FALSE(CReg::DeleteKeyFromRegistry(HKEY_LOCAL_MACHINE, kKey, u"Child", 0));
    EXPECT_TRUE(
        CReg::DeleteKeyFromRegistry(HKEY_LOCAL_MACHINE, u"Software\\Tolvane\\Test\\Child", u"Grandchild", 0));
    // With Grandchild gone, Child has no sub-keys and can be deleted.
    EXPECT_TRUE(CReg::DeleteKeyFromRegistry(HKEY_LOCAL_MACHINE, kKey, u"Child", 0));
    EXPECT_FALSE(CReg::IsValidPath(HKEY_LOCAL_MACHINE, u"Software\\Tolvane\\Test\\Child", 0));
}

TEST(CReg, ViewsAreNamedByTheCaller) {
    jxtest::TempMachineRoot root;
    // The same path and value name get a different number in each view.
    CReg::PutIntToRegistry(HKEY_LOCAL_MACHINE, kKey, u"v", 32, KEY_WOW64_32KEY);
    CReg::PutIntToRegistry(HKEY_LOCAL_MACHINE, kKey, u"v", 64, KEY_WOW64_64KEY);
    EXPECT_EQ(CReg::GetIntFromRegistry(HKEY_LOCAL_MACHINE, kKey, u"v", 0, 0), 32u); // the process's own view
    EXPECT_EQ(CReg::GetIntFromRegistry(HKEY_LOCAL_MACHINE, kKey, u"v", 0, KEY_WOW64_64KEY), 64u);
    EXPECT_TRUE(
        CReg::DeleteKeyFromRegistry(HKEY_LOCAL_MACHINE, u"Software\\Tolvane", u"Test", KEY_WOW64_64KEY));
    EXPECT_FALSE(CReg::IsValidPath(HKEY_LOCAL_MACHINE, kKey, KEY_WOW64_64KEY));
    EXPECT_TRUE(CReg::IsValidPath(HKEY_LOCAL_MACHINE, kKey, KEY_WOW64_32KEY));
}

TEST(CReg, ProductVariantsUseTheProductRoot) {
    jxtest::TempMachineRoot root;
    // A null variant gives the product root itself.
    EXPECT_EQ(GetProductRegistryPath(nullptr), u"Software\\Tolvane");
    EXPECT_EQ(GetProductRegistryPath(u"JxSetupEngine"), u"Software\\Tolvane\\JxSetupEngine");
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, u"Software\\Tolvane", u"Root", u"r", CRegStringType::Sz, 0);
    // The path is written in capitals and read back through the variant below, because registry
    // paths ignore case.
    CReg::PutIntToRegistry(HKEY_LOCAL_MACHINE, u"SOFTWARE\\TOLVANE\\QrvScanP", u"DebugLevel", 6, 0);
    // An empty variant reads from the product root itself.
    EXPECT_EQ(CReg::GetProductStringFromRegistry(HKEY_LOCAL_MACHINE, u"", u"Root", u"", 0), u"r");
    EXPECT_EQ(CReg::GetProductIntFromRegistry(HKEY_LOCAL_MACHINE, u"QrvScanP", u"DebugLevel", 0, 0), 6u);
    EXPECT_TRUE(CReg::DeleteProductValueFromRegistry(HKEY_LOCAL_MACHINE, u"QrvScanP", u"DebugLevel", 0));
}

// Every operation closes the keys it opened, when it succeeds and when it fails. The stand-in counts
// its key handles up and never hands one out again: the handles made between two probe keys are the
// operation's, and none of them may be open once it returns.
TEST(CReg, EveryOperationClosesTheKeysItOpened) {
    jxtest::TempMachineRoot root;
    ASSERT_EQ(CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, kKey, u"s", u"text", CRegStringType::Sz, 0), 0);
    ASSERT_EQ(CReg::PutIntToRegistry(HKEY_LOCAL_MACHINE, kKey, u"n", 7, 0), 0);
    ASSERT_TRUE(CReg::PutMultiStringToRegistryVec(HKEY_LOCAL_MACHINE, kKey, u"m", {u"a", u"b"}, 0));
    ASSERT_EQ(CReg::PutIntToRegistry(HKEY_LOCAL_MACHINE, u"Software\\Tolvane\\Test\\Child", u"n", 1, 0), 0);
    const HKEY machine = HKEY_LOCAL_MACHINE;
    const struct {
        const char* what;
        std::function<void()> run;
    } operations[] = {
        {"a string read", [&] { CReg::GetStringFromRegistry(machine, kKey, u"s", u"", 0); }},
        {"a read of a missing value", [&] { CReg::GetStringFromRegistry(machine, kKey, u"none", u"", 0); }},
        {"a number read", [&] { CReg::GetIntFromRegistry(machine, kKey, u"n", 0, 0); }},
        {"a multi-string read", [&] { CReg::GetMultiStringFromRegistryVec(machine, kKey, u"m", 0); }},
        {"a path check", [&] { CReg::IsValidPath(machine, kKey, 0); }},
        {"a value check", [&] { CReg::ValueExists(machine, kKey, u"s", 0); }},
        {"a string write",
         [&] { CReg::PutStringToRegistry(machine, kKey, u"s2", u"t", CRegStringType::Sz, 0); }},
        {"a number write", [&] { CReg::PutIntToRegistry(machine, kKey, u"n2", 2, 0); }},
        {"a multi-string write", [&] { CReg::PutMultiStringToRegistryVec(machine, kKey, u"m2", {u"c"}, 0); }},
        {"a value delete", [&] { CReg::DeleteValueFromRegistry(machine, kKey, u"s2", 0); }},
        {"a delete of a missing value", [&] { CReg::DeleteValueFromRegistry(machine, kKey, u"none", 0); }},
        {"a key delete", [&] { CReg::DeleteKeyFromRegistry(machine, kKey, u"Child", 0); }},
    };
    // Opens Software and returns its handle as a number. The handle stays open until the loop
    // closes it.
    auto probe = [] {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &key), ERROR_SUCCESS);
        return reinterpret_cast<uintptr_t>(key);
    };
    for (const auto& operation : operations) {
        SCOPED_TRACE(operation.what);
        // Two probes in a row show how far apart consecutive handles are.
        const uintptr_t before = probe();
        const uintptr_t next = probe(); // the step between two handles
        const uintptr_t step = next - before;
        operation.run();
        const uintptr_t after = probe();
        // The value after must lie past next plus one step, so at least one handle was made during
        // the operation.
        EXPECT_GT(after, next + step) << "the operation opened no key";
        // Every handle made between the probes must already be closed, which shows as
        // ERROR_INVALID_HANDLE when it is closed again.
        for (uintptr_t value = next + step; value < after; value += step)
            EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(value)), ERROR_INVALID_HANDLE);
        // Closes the three probe handles so that they do not count against the next operation.
        for (uintptr_t value : {before, next, after})
            RegCloseKey(reinterpret_cast<HKEY>(value));
    }
}

} // namespace
