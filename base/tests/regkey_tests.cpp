// CRegKeyEx: enumerating values with a growing buffer, strings with and without expansion,
// multi-string checks, deleting key trees in a view, and the one-call text writer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "jxbase/regkey.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"

namespace {

// Each test creates a jxtest::TempMachineRoot and then writes its values under this key of
// HKEY_LOCAL_MACHINE.
const WCHAR* const kKey = u"Software\\Tolvane\\RegKeyTest";

// Writes raw bytes of any type and exact byte count, so tests can store odd sizes or strings
// without terminators. The key is opened with KEY_WRITE plus the optional view bits, and the
// trailing true creates it when it is absent. An ASSERT failure here returns from this helper
// only, so the calling test keeps running.
void SetRaw(const WCHAR* name, DWORD type, const void* data, DWORD size, REGSAM view = 0) {
    CRegKeyEx key(HKEY_LOCAL_MACHINE, kKey, KEY_WRITE | view, true);
    ASSERT_EQ(key.Status(), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key.Key(), name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
}

// True when the key opens for reading in the given view; the tree test uses it to tell which view
// still holds its keys.
bool KeyExists(const WCHAR* path, REGSAM view) {
    CRegKeyEx key(HKEY_LOCAL_MACHINE, path, KEY_READ | view);
    return key.Status() == ERROR_SUCCESS;
}

// One CRegValueBuffer is reused for two values, the 3000-byte binary one and then the 4-byte
// DWORD, so after each call it must carry the size and type of the value just read.
TEST(CRegKeyEx, EnumValueGrowsTheBufferAndRefusesHugeData) {
    jxtest::TempMachineRoot root;
    std::vector<BYTE> medium(3000, 0x5A);
    SetRaw(u"Medium", REG_BINARY, medium.data(), 3000);
    DWORD number = 0x01020304;
    SetRaw(u"Number", REG_DWORD, &number, 4);

    CRegKeyEx key(HKEY_LOCAL_MACHINE, kKey, KEY_READ);
    ASSERT_EQ(key.Status(), ERROR_SUCCESS);
    CRegValueBuffer buffer;
    std::u16string name;
    ASSERT_EQ(key.EnumValue(0, name, &buffer), ERROR_SUCCESS);
    EXPECT_EQ(name, u"Medium");
    // m_Size reports the 3000 bytes of the value itself.
    EXPECT_EQ(buffer.m_Size, 3000u);
    EXPECT_EQ(buffer.m_Type, DWORD{REG_BINARY});
    EXPECT_EQ(std::vector<BYTE>(buffer.m_Data, buffer.m_Data + 3000), medium);
    EXPECT_EQ(buffer.GetDword(), 0u); // not a REG_DWORD
    ASSERT_EQ(key.EnumValue(1, name, &buffer), ERROR_SUCCESS);
    // Same buffer, second value: GetDword now reads the 4 bytes of the REG_DWORD.
    EXPECT_EQ(buffer.GetDword(), 0x01020304u);
    // The end of the values is the end, with or without a buffer for the data.
    EXPECT_EQ(key.EnumValue(2, name, nullptr), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(key.EnumValue(2, name, &buffer), ERROR_NO_MORE_ITEMS);
    // The caller releases m_Data with std::free once it has made its last call with the buffer.
    std::free(buffer.m_Data);

    // 2 MiB is twice the limit pinned down in the next test, so enumerating with a fresh buffer
    // fails with ERROR_OUTOFMEMORY.
    std::vector<BYTE> huge(2 * 1024 * 1024, 1);
    SetRaw(u"Huge", REG_BINARY, huge.data(), static_cast<DWORD>(huge.size()));
    CRegValueBuffer hugeBuffer;
    EXPECT_EQ(key.EnumValue(0, name, &hugeBuffer), ERROR_OUTOFMEMORY);
    std::free(hugeBuffer.m_Data);
}

// A value's data is read up to just below 1 MiB; from 1 MiB on it is refused.
TEST(CRegKeyEx, EnumValueReadsDataUpToItsLimit) {
    // The two sizes straddle the limit: 0x100000 - 1 = 1048575 bytes is read whole, and 0x100000 =
    // 1048576 is refused. Each case builds its own root, so only its one "Large" value is in the
    // key.
    const struct {
        DWORD size;
        LONG status;
    } cases[] = {{0x100000 - 1, ERROR_SUCCESS}, {0x100000, ERROR_OUTOFMEMORY}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        jxtest::TempMachineRoot root;
        std::vector<BYTE> data(c.size, 0x33);
        SetRaw(u"Large", REG_BINARY, data.data(), c.size);
        CRegKeyEx key(HKEY_LOCAL_MACHINE, kKey, KEY_READ);
        CRegValueBuffer buffer;
        std::u16string name;
        EXPECT_EQ(key.EnumValue(0, name, &buffer), c.status);
        if (c.status == ERROR_SUCCESS) {
            EXPECT_EQ(buffer.m_Size, c.size);
            // Checking the last byte shows that the data was read in full, not cut short.
            EXPECT_EQ(buffer.m_Data[c.size - 1], 0x33);
        }
        std::free(buffer.m_Data);
    }
}

TEST(CRegKeyEx, QueryStringValueTypesSizesAndExpansion) {
    jxtest::TempMachineRoot root;
    ::setenv("JX_REGKEY_TEST", "expanded", 1);
    // The expand values below hold %JX_REGKEY_TEST%, which was just set in this process's
    // environment and expands to "expanded".
    DWORD number = 7;
    SetRaw(u"Number", REG_DWORD, &number, 4);
    // Size 0 and size 2 (a single zero character) must both read as the empty string.
    SetRaw(u"EmptyZero", REG_SZ, u"", 0);
    SetRaw(u"EmptyTwo", REG_SZ, u"", 2);
    SetRaw(u"Odd", REG_SZ, u"ab\0", 5); // odd size: every byte is read, the half character dropped
    // 38 bytes: the 18 characters of %JX_REGKEY_TEST%\x plus the terminator, two bytes each.
    SetRaw(u"Expand", REG_EXPAND_SZ, u"%JX_REGKEY_TEST%\\x", 38);

    CRegKeyEx key(HKEY_LOCAL_MACHINE, kKey, KEY_READ);
    std::u16string text = u"untouched";
    // A REG_DWORD is not a string, so the call returns ERROR_INVALID_DATA and the output keeps its
    // earlier contents.
    EXPECT_EQ(key.QueryStringValue(u"Number", text), ERROR_INVALID_DATA);
    EXPECT_EQ(text, u"untouched");
    EXPECT_EQ(key.QueryStringValue(u"Missing", text), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key.QueryStringValue(u"EmptyZero", text), ERROR_SUCCESS);
    EXPECT_EQ(text, u"");
    // The text is reset to a non-empty value so the next check proves that the call cleared it.
    text = u"x";
    EXPECT_EQ(key.QueryStringValue(u"EmptyTwo", text), ERROR_SUCCESS);
    EXPECT_EQ(text, u"");
    EXPECT_EQ(key.QueryStringValue(u"Odd", text), ERROR_SUCCESS);
    EXPECT_EQ(text, u"ab");
    // kRegExpandExpandSz expands REG_EXPAND_SZ data, but kRegExpandSz names only REG_SZ, so the
    // same value then comes back as stored.
    EXPECT_EQ(key.QueryStringValue(u"Expand", text, kRegExpandExpandSz), ERROR_SUCCESS);
    EXPECT_EQ(text, u"expanded\\x");
    EXPECT_EQ(key.QueryStringValue(u"Expand", text, kRegExpandSz), ERROR_SUCCESS);
    EXPECT_EQ(text, u"%JX_REGKEY_TEST%\\x");

    // GetStringValue returns the text itself on success, here expanded under kRegExpandBoth.
    EXPECT_EQ(key.GetStringValue(u"Expand", u"default", kRegExpandBoth), u"expanded\\x");
    // Each mode expands the types it names and leaves the other as stored.
    SetRaw(u"Plain", REG_SZ, u"%JX_REGKEY_TEST%", 34);
    // The REG_SZ "Plain" is 34 bytes: 16 characters plus the terminator. Each row pairs a value
    // and a mode with the text the call must yield.
    const struct {
        const WCHAR* value;
        int mode;
        const WCHAR* text;
    } modes[] = {
        {u"Plain", kRegExpandNone, u"%JX_REGKEY_TEST%"},     {u"Plain", kRegExpandSz, u"expanded"},
        {u"Plain", kRegExpandExpandSz, u"%JX_REGKEY_TEST%"}, {u"Plain", kRegExpandBoth, u"expanded"},
        {u"Expand", kRegExpandNone, u"%JX_REGKEY_TEST%\\x"},
    };
    for (const auto& row : modes) {
        // The text is reset on every row, so a call that wrote nothing would show as "unset".
        text = u"unset";
        EXPECT_EQ(key.QueryStringValue(row.value, text, row.mode), ERROR_SUCCESS) << row.mode;
        EXPECT_EQ(text, row.text) << row.mode;
    }
    // On failure GetStringValue returns the default and leaves the failing code in Status, here
    // ERROR_INVALID_DATA from the REG_DWORD.
    EXPECT_EQ(key.GetStringValue(u"Number", u"default"), u"default");
    EXPECT_EQ(key.Status(), ERROR_INVALID_DATA);

    // A key that never opened answers the default without a registry call.
    CRegKeyEx missing(HKEY_LOCAL_MACHINE, u"Software\\Tolvane\\Missing", KEY_READ);
    EXPECT_EQ(missing.Status(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(missing.GetStringValue(u"Expand", u"default"), u"default");
    // A default-constructed key reports ERROR_INVALID_HANDLE and also answers with the default.
    CRegKeyEx none;
    EXPECT_EQ(none.Status(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(none.GetStringValue(u"x", u"d"), u"d");
}

TEST(CRegKeyEx, QueryMultiStringValueChecksItsData) {
    jxtest::TempMachineRoot root;
    // 18 bytes = 9 characters: "one", a zero, "two", a zero, and the literal's own zero that ends
    // the list.
    SetRaw(u"Good", REG_MULTI_SZ, u"one\0two\0", 18);
    SetRaw(u"OneTerminator", REG_MULTI_SZ, u"a", 4); // "a" and one zero
    SetRaw(u"Text", REG_SZ, u"a", 4);
    // 5 bytes cannot be a whole number of two-byte characters.
    SetRaw(u"Odd", REG_MULTI_SZ, u"a\0\0", 5);
    SetRaw(u"Nothing", REG_MULTI_SZ, u"", 0);
    SetRaw(u"Empty", REG_MULTI_SZ, u"", 2); // the empty list: one zero
    // 6 bytes = a, zero, b: the last string has no terminator.
    SetRaw(u"Unended", REG_MULTI_SZ, u"a\0b", 6);

    CRegKeyEx key(HKEY_LOCAL_MACHINE, kKey, KEY_READ);
    ULONG chars = 0;
    // A null buffer asks only for the size: chars receives 9, the character count including both
    // zeros at the end.
    EXPECT_EQ(key.QueryMultiStringValue(u"Good", nullptr, &chars), ERROR_SUCCESS);
    EXPECT_EQ(chars, 9u);
    WCHAR one[1];
    chars = 1;
    // A one-character buffer cannot hold 9 characters.
    EXPECT_EQ(key.QueryMultiStringValue(u"Good", one, &chars), ERROR_INSUFFICIENT_BUFFER);
    WCHAR buffer[32];
    chars = 32;
    EXPECT_EQ(key.QueryMultiStringValue(u"Good", buffer, &chars), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(buffer, 9), std::u16string(u"one\0two\0", 9));
    chars = 32;
    // 'a' and one zero end the string but not the list, so the data is refused.
    EXPECT_EQ(key.QueryMultiStringValue(u"OneTerminator", buffer, &chars), ERROR_INVALID_DATA);
    chars = 32;
    EXPECT_EQ(key.QueryMultiStringValue(u"Text", buffer, &chars), ERROR_INVALID_DATA);
    // A refused value sets chars to 0 rather than leaving the 32 that was passed in.
    EXPECT_EQ(chars, 0u);
    const struct {
        const WCHAR* value;
        LONG status;
        ULONG chars;
    } lists[] = {
        {u"Odd", ERROR_INVALID_DATA, 0},       {u"Nothing", ERROR_INVALID_DATA, 0},
        {u"Empty", ERROR_SUCCESS, 1},          {u"Unended", ERROR_INVALID_DATA, 0},
        {u"Missing", ERROR_FILE_NOT_FOUND, 0},
    };
    // chars is set to 32 before each call, so the expected count shows what the call wrote: the
    // empty list succeeds with 1 character, and every other row yields 0.
    for (const auto& row : lists) {
        chars = 32;
        EXPECT_EQ(key.QueryMultiStringValue(row.value, buffer, &chars), row.status) << jxtext::N(row.value);
        EXPECT_EQ(chars, row.chars) << jxtext::N(row.value);
    }
    // The pointer to the character count is required even when a buffer is given.
    EXPECT_EQ(key.QueryMultiStringValue(u"Good", buffer, nullptr), ERROR_INVALID_PARAMETER);
}

TEST(CRegKeyEx, RecurseDeleteKeyStaysInItsView) {
    jxtest::TempMachineRoot root;
    const WCHAR* deep = u"Software\\Tolvane\\Tree\\A\\B\\C";
    // The same path is created in both the 64-bit and the 32-bit view, so the delete below can be
    // checked against the view it was not asked to touch.
    for (REGSAM view : {REGSAM{KEY_WOW64_64KEY}, REGSAM{KEY_WOW64_32KEY}}) {
        CRegKeyEx make(HKEY_LOCAL_MACHINE, deep, KEY_WRITE | view, true);
        ASSERT_EQ(make.Status(), ERROR_SUCCESS);
    }
    CRegKeyEx parent(HKEY_LOCAL_MACHINE, u"Software\\Tolvane", KEY_ALL_ACCESS | KEY_WOW64_64KEY);
    ASSERT_EQ(parent.Status(), ERROR_SUCCESS);
    // ViewBits returns the view flag taken from the access the key was opened with.
    EXPECT_EQ(parent.ViewBits(), REGSAM{KEY_WOW64_64KEY});
    // The whole tree under Tree is deleted down to C, in this key's 64-bit view only.
    EXPECT_EQ(parent.RecurseDeleteKey(u"Tree"), ERROR_SUCCESS);
    EXPECT_FALSE(KeyExists(u"Software\\Tolvane\\Tree", KEY_WOW64_64KEY));
    EXPECT_TRUE(KeyExists(deep, KEY_WOW64_32KEY)); // the other view keeps its tree
    // Once the tree is gone, a second delete reports ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(parent.RecurseDeleteKey(u"Tree"), ERROR_FILE_NOT_FOUND);

    // An empty name would name the key itself: refused.
    EXPECT_EQ(parent.RecurseDeleteKey(u""), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(parent.DeleteSubKey(u""), ERROR_INVALID_PARAMETER);
    // A null name is refused just like the empty one.
    EXPECT_EQ(parent.DeleteSubKey(nullptr), ERROR_INVALID_PARAMETER);
    // The refused deletes leave the parent key in place.
    EXPECT_TRUE(KeyExists(u"Software\\Tolvane", KEY_WOW64_64KEY));

    CRegKeyEx parent32(HKEY_LOCAL_MACHINE, u"Software\\Tolvane\\Tree\\A\\B",
                       KEY_ALL_ACCESS | KEY_WOW64_32KEY);
    // DeleteSubKey removes the leaf C, which has no subkeys, in the 32-bit view.
    EXPECT_EQ(parent32.DeleteSubKey(u"C"), ERROR_SUCCESS);
    EXPECT_FALSE(KeyExists(deep, KEY_WOW64_32KEY));
    EXPECT_EQ(parent32.Close(), ERROR_SUCCESS);
    // Close resets the view bits to 0.
    EXPECT_EQ(parent32.ViewBits(), 0u);
}

TEST(CRegKeyEx, OpenFailureKeepsTheHeldKeyAndAdoptedHandles) {
    jxtest::TempMachineRoot root;
    SetRaw(u"Name", REG_SZ, u"v", 4);
    CRegKeyEx key(HKEY_LOCAL_MACHINE, kKey, KEY_READ);
    HKEY held = key.Key();
    // Opening a missing path fails and leaves the key open on kKey: Key() is the same handle and
    // its values can still be read.
    EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"Software\\Tolvane\\Missing", KEY_READ), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key.Key(), held);
    EXPECT_TRUE(key.ValueExists(u"Name"));
    EXPECT_FALSE(key.ValueExists(u"Other"));

    HKEY raw = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ | KEY_WOW64_32KEY, &raw), ERROR_SUCCESS);
    // A handle opened elsewhere is adopted. No open happens here, so Status reports
    // ERROR_INVALID_HANDLE.
    CRegKeyEx adopted(raw, KEY_ALL_ACCESS | KEY_WOW64_32KEY);
    EXPECT_EQ(adopted.Status(), ERROR_INVALID_HANDLE);
    // The view comes from the flags passed in, while Access reports KEY_READ rather than the
    // KEY_ALL_ACCESS that was passed.
    EXPECT_EQ(adopted.ViewBits(), REGSAM{KEY_WOW64_32KEY});
    EXPECT_EQ(adopted.Access(), REGSAM{KEY_READ});
    EXPECT_TRUE(adopted.ValueExists(u"Name"));
}

TEST(CRegKeyEx, WriteRegistryValueWritesTheChosenStringType) {
    jxtest::TempMachineRoot root;
    // The last argument picks the type, 1 for REG_EXPAND_SZ and 0 for REG_SZ; the argument before
    // it is the view.
    ASSERT_TRUE(WriteRegistryValue(u"%SystemRoot%\\x.exe", HKEY_LOCAL_MACHINE, kKey, u"ImagePath",
                                   KEY_WOW64_64KEY, 1));
    ASSERT_TRUE(WriteRegistryValue(u"plain", HKEY_LOCAL_MACHINE, kKey, u"Plain", 0, 0));
    DWORD type = 0;
    DWORD size = 0;
    CRegKeyEx key64(HKEY_LOCAL_MACHINE, kKey, KEY_READ | KEY_WOW64_64KEY);
    ASSERT_EQ(RegQueryValueExW(key64.Key(), u"ImagePath", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD{REG_EXPAND_SZ});
    // 38 bytes: the 18 characters of %SystemRoot%\x.exe and a terminator, two bytes each, stored
    // without expansion.
    EXPECT_EQ(size, 38u);
    // This key is opened without view bits and does not see the value written in the 64-bit view.
    CRegKeyEx key32(HKEY_LOCAL_MACHINE, kKey, KEY_READ);
    ASSERT_EQ(RegQueryValueExW(key32.Key(), u"Plain", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD{REG_SZ});
    EXPECT_FALSE(key32.ValueExists(u"ImagePath"));
}

TEST(CRegKeyEx, WriteRegistryValueFailsWhereTheKeyCannotBeMade) {
    jxtest::TempMachineRoot root;
    // A made-up root handle and a null root both leave no key to write to, so the writer returns
    // false.
    EXPECT_FALSE(WriteRegistryValue(u"x", reinterpret_cast<HKEY>(uintptr_t{0x1234}), kKey, u"V", 0, 0));
    EXPECT_FALSE(WriteRegistryValue(u"x", nullptr, kKey, u"V", 0, 0));
}

} // namespace
