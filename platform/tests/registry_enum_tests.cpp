// The lists of a key: its subkeys need the right to enumerate them, its values and its information
// the right to query; a key's class is kept and listed with the room it needs.
#include <string>

#include <gtest/gtest.h>

#include "jxtest/machine_root.h"
#include "registry_test_support.h"

using namespace jxregtest;

namespace {

class RegistryEnum : public ::testing::Test {
protected:
    jxtest::TempMachineRoot m_root;
};

LSTATUS CreateWithClass(HKEY root, const char16_t* path, const char16_t* keyClass, CKey* key) {
    return RegCreateKeyExW(root, path, 0, const_cast<LPWSTR>(keyClass), REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS, nullptr, key->Out(), nullptr);
}

// What each list answers on a handle opened with one right: the subkeys need
// KEY_ENUMERATE_SUB_KEYS, the values and the key's information KEY_QUERY_VALUE.
TEST_F(RegistryEnum, EachListNeedsItsRight) {
    {
        CKey key;
        ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, u"Software\\JxEnum\\Child", KEY_ALL_ACCESS, &key));
        ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, u"Software\\JxEnum", 0, u"Value", u"x"));
    }
    struct Case {
        const char* name;
        REGSAM sam;
        LSTATUS subkeys;
        LSTATUS values;
        LSTATUS information;
    };
    const Case cases[] = {
        {"set value only", KEY_SET_VALUE, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {"query value only", KEY_QUERY_VALUE, ERROR_ACCESS_DENIED, ERROR_SUCCESS, ERROR_SUCCESS},
        {"enumerate only", KEY_ENUMERATE_SUB_KEYS, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {"read", KEY_READ, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKey key;
        ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\JxEnum", c.sam, &key));
        char16_t name[32] = {};
        DWORD length = 32;
        EXPECT_EQ(c.subkeys, RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
        if (c.subkeys == ERROR_SUCCESS)
            EXPECT_EQ(std::u16string(name), u"Child");
        length = 32;
        EXPECT_EQ(c.values, RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
        if (c.values == ERROR_SUCCESS)
            EXPECT_EQ(std::u16string(name), u"Value");
        DWORD subKeys = 99;
        EXPECT_EQ(c.information, RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(subKeys, c.information == ERROR_SUCCESS ? 1u : 99u);
    }
}

// Each list refuses a call without the room for a name, with the reserved word set, or with a buffer
// but not its size.
TEST_F(RegistryEnum, EachListRefusesMissingCountsAndTheReservedWord) {
    CKey key;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, u"Software\\JxEnum\\Child", KEY_ALL_ACCESS, &key));
    ASSERT_EQ(ERROR_SUCCESS, SetString(key, u"Value", u"x"));
    char16_t name[32] = {};
    char16_t keyClass[32] = {};
    BYTE data[32] = {};
    DWORD length = 32;
    DWORD reserved = 0;
    struct Case {
        const char* name;
        LPWSTR name_;
        LPDWORD count;
        LPDWORD reserved;
        LPWSTR keyClass;
        LPDWORD classCount;
        LPBYTE data;
        LPDWORD dataSize;
    };
    const Case cases[] = {
        {"no name", nullptr, &length, nullptr, nullptr, nullptr, nullptr, nullptr},
        {"no count", name, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {"reserved", name, &length, &reserved, nullptr, nullptr, nullptr, nullptr},
        {"class without its count", name, &length, nullptr, keyClass, nullptr, nullptr, nullptr},
        {"data without its size", name, &length, nullptr, nullptr, nullptr, data, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool forKeys = c.data == nullptr;
        const bool forValues = c.keyClass == nullptr;
        length = 32;
        if (forKeys)
            EXPECT_EQ(ERROR_INVALID_PARAMETER,
                      RegEnumKeyExW(key, 0, c.name_, c.count, c.reserved, c.keyClass, c.classCount, nullptr));
        length = 32;
        if (forValues)
            EXPECT_EQ(ERROR_INVALID_PARAMETER,
                      RegEnumValueW(key, 0, c.name_, c.count, c.reserved, nullptr, c.data, c.dataSize));
    }
    // Past its last entry each list ends; the lists themselves are there.
    CKey parent;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\JxEnum", KEY_READ, &parent));
    length = 32;
    EXPECT_EQ(ERROR_SUCCESS, RegEnumKeyExW(parent, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
    length = 32;
    EXPECT_EQ(ERROR_NO_MORE_ITEMS,
              RegEnumKeyExW(parent, 1, name, &length, nullptr, nullptr, nullptr, nullptr));
    length = 32;
    EXPECT_EQ(ERROR_SUCCESS, RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
    length = 32;
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueW(key, 1, name, &length, nullptr, nullptr, nullptr, nullptr));

    DWORD classCount = 32;
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegQueryInfoKeyW(key, nullptr, nullptr, &reserved, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegQueryInfoKeyW(key, keyClass, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key, keyClass, &classCount, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr));
}

// The class given at a key's creation belongs to the last key of the path only. The subkey list
// and the key's information give it, or only its length, or ERROR_MORE_DATA with the length when
// the room does not hold it and its terminator; the parent counts it in its longest class.
TEST_F(RegistryEnum, AKeysClassIsKeptAndListed) {
    {
        CKey child;
        ASSERT_EQ(ERROR_SUCCESS,
                  CreateWithClass(HKEY_CURRENT_USER, u"Software\\JxEnum\\Child", u"JxClass", &child));
    }
    CKey parent;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\JxEnum", KEY_READ, &parent));
    CKey child;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\JxEnum\\Child", KEY_READ, &child));

    struct Case {
        const char* name;
        DWORD room; // 0: no class buffer, only its count
        LSTATUS status;
        DWORD count;
        const char16_t* text;
    };
    const Case cases[] = {
        {"room enough", 32, ERROR_SUCCESS, 7, u"JxClass"},
        {"room for the text without its terminator", 7, ERROR_MORE_DATA, 7, nullptr},
        {"room for a part of the text", 3, ERROR_MORE_DATA, 7, nullptr},
        {"only the count", 0, ERROR_SUCCESS, 7, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char16_t name[32] = {};
        DWORD length = 32;
        char16_t keyClass[32] = {};
        DWORD count = c.room ? c.room : 32;
        EXPECT_EQ(c.status, RegEnumKeyExW(parent, 0, name, &length, nullptr, c.room ? keyClass : nullptr,
                                          &count, nullptr));
        EXPECT_EQ(std::u16string(name), u"Child");
        if (c.status == ERROR_SUCCESS)
            EXPECT_EQ(count, c.count);
        if (c.text)
            EXPECT_EQ(std::u16string(keyClass), c.text);

        char16_t ownClass[32] = {};
        DWORD ownCount = c.room ? c.room : 32;
        EXPECT_EQ(c.status, RegQueryInfoKeyW(child, c.room ? ownClass : nullptr, &ownCount, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(ownCount, c.count);
        if (c.text)
            EXPECT_EQ(std::u16string(ownClass), c.text);
    }

    DWORD maxClass = 0;
    DWORD security = 99;
    DWORD parentClass = 32;
    char16_t keyClass[32] = {u'z'};
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(parent, keyClass, &parentClass, nullptr, nullptr, nullptr,
                                              &maxClass, nullptr, nullptr, nullptr, &security, nullptr));
    EXPECT_EQ(maxClass, 7u);
    EXPECT_EQ(parentClass, 0u) << "a key made on the way has no class";
    EXPECT_EQ(std::u16string(keyClass), u"");
    EXPECT_EQ(security, 0u);
}

} // namespace

// A key of the Classes view lists the user's and the machine's entries once each, ordered by name
// ignoring case; where both have a name, the user's entry (its spelling, its data) is the one
// listed, and the key's information counts and measures the merged lists.
TEST_F(RegistryEnum, TheClassesViewListsEachNameOnceWithTheUsersEntryFirst) {
    ASSERT_EQ(ERROR_SUCCESS,
              WriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.jxm\\Shell", 0, u"", u"m"));
    ASSERT_EQ(ERROR_SUCCESS,
              WriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.jxm\\MachineOnlyKey", 0, u"", u"m"));
    ASSERT_EQ(ERROR_SUCCESS,
              WriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.jxm", 0, u"Both", u"machine"));
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.jxm", 0, u"MachineValue",
                                         u"a longer text"));
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, u"Software\\Classes\\.jxm\\shell", 0, u"", u"u"));
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, u"Software\\Classes\\.jxm\\User", 0, u"", u"u"));
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, u"Software\\Classes\\.jxm", 0, u"BOTH", u"user"));

    CKey merged;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CLASSES_ROOT, u".jxm", KEY_READ, &merged));
    EXPECT_EQ((std::vector<std::u16string>{u"MachineOnlyKey", u"shell", u"User"}), SubkeyNames(merged));
    EXPECT_EQ((std::vector<std::u16string>{u"BOTH", u"MachineValue"}), ValueNames(merged));
    char16_t name[32];
    DWORD length = 32;
    char16_t data[32] = {};
    DWORD size = sizeof(data);
    ASSERT_EQ(ERROR_SUCCESS, RegEnumValueW(merged, 0, name, &length, nullptr, nullptr,
                                           reinterpret_cast<BYTE*>(data), &size));
    EXPECT_EQ(std::u16string(data), u"user");
    length = 32;
    EXPECT_EQ(ERROR_NO_MORE_ITEMS,
              RegEnumKeyExW(merged, 3, name, &length, nullptr, nullptr, nullptr, nullptr));
    length = 32;
    EXPECT_EQ(ERROR_NO_MORE_ITEMS,
              RegEnumValueW(merged, 2, name, &length, nullptr, nullptr, nullptr, nullptr));

    DWORD subKeys = 0, maxSubKey = 0, values = 0, maxValueName = 0, maxValue = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(merged, nullptr, nullptr, nullptr, &subKeys, &maxSubKey,
                                              nullptr, &values, &maxValueName, &maxValue, nullptr, nullptr));
    EXPECT_EQ(subKeys, 3u);
    EXPECT_EQ(maxSubKey, 14u); // "MachineOnlyKey", the machine's
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxValueName, 12u); // "MachineValue"
    EXPECT_EQ(maxValue, sizeof(u"a longer text"));
}
