// Values and names: data kept as stored, buffer sizes, names ignoring case, handles and access
// of handles, key information.
#include <cstring>

#include <gtest/gtest.h>

#include "jxplat/text.h"
#include "jxtest/machine_root.h"
#include "registry/reg_clock.h"
#include "registry_test_support.h"

using namespace jxregtest;

namespace {

// Each test gets its own m_root member, built before the test body runs and destroyed after it.
class RegistryValues : public ::testing::Test {
protected:
    jxtest::TempMachineRoot m_root;
};

// Replaces the registry's clock for one test.
class CClock {
public:
    explicit CClock(uint64_t start) : m_now(start) {
        // The lambda captures this, so the registry reads m_now live: Advance changes the time it
        // sees without installing a new clock. The CClock must therefore outlive every registry
        // call made while it is installed.
        jxplat::registry::SetRegistryClock([this] { return m_now; });
    }
    // Removes the hook before m_now is destroyed, since the installed lambda points into this
    // object.
    ~CClock() { jxplat::registry::SetRegistryClock(nullptr); }
    void Advance(uint64_t ticks) { m_now += ticks; }
    uint64_t Now() const { return m_now; }

private:
    uint64_t m_now;
};

// Gives the raw UTF-16 bytes with no terminator added: Bytes(u"text") is 8 bytes. A string_view
// built with an explicit length keeps embedded zeros, so u"text\0" with length 5 gives 10 bytes.
std::vector<BYTE> Bytes(std::u16string_view text) {
    const BYTE* data = reinterpret_cast<const BYTE*>(text.data());
    return std::vector<BYTE>(data, data + text.size() * sizeof(char16_t));
}

TEST_F(RegistryValues, DataComesBackAsStored) {
    struct Case {
        const char16_t* name;
        DWORD type;
        std::vector<BYTE> data;
    };
    // Each case must come back byte for byte with its own type. This includes a string with no
    // terminator, an odd byte count, a zero-length value, an unknown type number, and the default
    // value named by the empty string.
    const Case cases[] = {
        {u"terminated", REG_SZ, Bytes(std::u16string_view(u"text\0", 5))},
        {u"unterminated", REG_SZ, Bytes(u"text")}, // Windows keeps strings as the caller gave them
        {u"odd size", REG_SZ, {'a', 0, 'b'}},
        {u"expand", REG_EXPAND_SZ, Bytes(std::u16string_view(u"%TEMP%\\x\0", 9))},
        {u"multi", REG_MULTI_SZ, Bytes(std::u16string_view(u"a\0b\0\0", 5))},
        {u"dword", REG_DWORD, {0x0A, 0, 0, 0}},
        {u"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
        {u"empty binary", REG_BINARY, {}},
        {u"", REG_NONE, {0xFF, 0x00}}, // the default value
        {u"other type", 0x12345, {9}},
    };
    CKey key;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, u"Software\\JxTest", KEY_ALL_ACCESS, &key));
    // All values are written before any is read, so each read also shows that later writes to the
    // same key left it unchanged.
    for (const Case& c : cases)
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, c.name, 0, c.type, c.data.data(), DWORD(c.data.size())));
    for (const Case& c : cases) {
        SCOPED_TRACE(jxtext::N(c.name));
        BYTE buffer[64];
        // The 0xCC fill marks bytes the query did not touch. The largest case is 18 bytes (nine
        // UTF-16 units of the expand string), so buffer[size] always lies inside the 64-byte
        // buffer. For the unterminated "text", byte 8 must stay 0xCC, so no terminator is
        // appended.
        std::memset(buffer, 0xCC, sizeof(buffer));
        DWORD size = sizeof(buffer);
        DWORD type = 0;
        ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, c.name, nullptr, &type, buffer, &size));
        EXPECT_EQ(c.type, type);
        ASSERT_EQ(c.data.size(), size);
        EXPECT_EQ(c.data, std::vector<BYTE>(buffer, buffer + size));
        EXPECT_EQ(0xCC, buffer[size]) << "nothing is written past the stored data";
    }
    // A null name is the default value too.
    DWORD size = 0;
    // A null name reads the same slot as u"", whose stored data is {0xFF, 0x00}, hence the size of
    // 2.
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, nullptr, nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(2u, size);
}

TEST_F(RegistryValues, SmallBuffersGetTheNeededSize) {
    CKey key;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, u"Software\\JxTest", KEY_ALL_ACCESS, &key));
    const BYTE data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"Blob", 0, REG_BINARY, data, sizeof(data)));

    DWORD size = 0;
    DWORD type = 0;
    // With null data and a size pointer, the call succeeds and reports the full size without
    // copying anything.
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, u"Blob", nullptr, &type, nullptr, &size));
    EXPECT_EQ(10u, size);

    BYTE small[4] = {};
    size = sizeof(small);
    type = 0;
    // A 4-byte buffer fails with ERROR_MORE_DATA but still returns the full 10 and the type, so a
    // caller can grow the buffer and retry.
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(key, u"Blob", nullptr, &type, small, &size));
    EXPECT_EQ(10u, size);
    EXPECT_EQ(DWORD(REG_BINARY), type);

    char16_t name[16];
    DWORD nameLength = 16;
    size = sizeof(small);
    // Enumeration follows the same rule for data. Index 0 is "Blob", the only value in the key.
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueW(key, 0, name, &nameLength, nullptr, nullptr, small, &size));
    EXPECT_EQ(10u, size);

    // Name lengths count characters, so 4 holds "Blob" but not its terminator; 5 would be needed.
    nameLength = 4; // "Blob" needs room for its terminator
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueW(key, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr));

    CKey sub;
    ASSERT_EQ(ERROR_SUCCESS, Create(key, u"Subkey", KEY_READ, &sub));
    nameLength = 6;
    // "Subkey" has 6 characters, so 6 fails and 7 succeeds. On success the returned length is 6,
    // without the terminator.
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExW(key, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr));
    nameLength = 7;
    EXPECT_EQ(ERROR_SUCCESS, RegEnumKeyExW(key, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(6u, nameLength);
    EXPECT_EQ(u"Subkey", std::u16string(name));
}

// Arguments Windows refuses before it looks at the key: a reserved word, data without its size,
// a size without data, a value name longer than 16383 characters. Nothing is stored.
TEST_F(RegistryValues, MalformedValueCallsAreRefusedAndStoreNothing) {
    CKey key;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, u"Software\\JxTest", KEY_ALL_ACCESS, &key));
    ASSERT_EQ(ERROR_SUCCESS, SetString(key, u"Name", u"x"));
    DWORD reserved = 0;
    DWORD size = 0;
    BYTE buffer[8] = {};
    // A non-null reserved pointer is refused even though the key and the value exist.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExW(key, u"Name", &reserved, nullptr, nullptr, &size));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExW(key, u"Name", nullptr, nullptr, buffer, nullptr));
    // With every output null, the call only checks that the value exists.
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, u"Name", nullptr, nullptr, nullptr, nullptr));

    // A nonzero size with null data gives ERROR_NOACCESS, while a zero size with null data stores
    // an empty value.
    EXPECT_EQ(ERROR_NOACCESS, RegSetValueExW(key, u"NoData", 0, REG_BINARY, nullptr, 4));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"Empty", 0, REG_BINARY, nullptr, 0));
    const std::u16string longest(16383, u'n');
    const std::u16string tooLong(16384, u'n');
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegSetValueExW(key, tooLong.c_str(), 0, REG_BINARY, buffer, 1));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, longest.c_str(), 0, REG_BINARY, buffer, 1));
    // Refused writes leave nothing behind. A later query with the over-long name reports
    // ERROR_FILE_NOT_FOUND, not ERROR_INVALID_PARAMETER.
    for (const std::u16string& name : {std::u16string(u"NoData"), tooLong})
        EXPECT_EQ(ERROR_FILE_NOT_FOUND,
                  RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, &size));
    for (const std::u16string& name : {std::u16string(u"Empty"), longest})
        EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, &size));
}

TEST_F(RegistryValues, MissingValuesAndKeysAreNotFound) {
    CKey key;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, u"Software\\JxTest", KEY_ALL_ACCESS, &key));
    DWORD size = 0;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key, u"Missing", nullptr, nullptr, nullptr, &size));
    // No default value has been set, so the null name is not found either.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key, nullptr, nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(key, u"Missing"));

    ASSERT_EQ(ERROR_SUCCESS, SetString(key, u"Gone", u"soon"));
    // Deletion matches names without regard to case.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(key, u"GONE"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key, u"Gone", nullptr, nullptr, nullptr, &size));

    CKey missing;
    // An intermediate key is missing as well. The failed open must leave the handle null, so
    // CKey's destructor skips RegCloseKey.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              Open(HKEY_CURRENT_USER, u"Software\\JxTest\\Missing\\Deeper", KEY_READ, &missing));
    EXPECT_EQ(nullptr, missing.Get());
    DWORD index = 0;
    char16_t name[8];
    DWORD length = 8;
    // Software\JxTest has no subkeys here, so index 0 is already past the end.
    EXPECT_EQ(ERROR_NO_MORE_ITEMS,
              RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(RegistryValues, NamesIgnoreCaseAndKeepTheCaseTheyWereCreatedWith) {
    CKey key;
    DWORD disposition = 0;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, u"Software\\JxCase", KEY_ALL_ACCESS, &key));
    for (const char16_t* name : {u"beta", u"Alpha", u"_under", u"gamma", u"\u00C4rger"}) {
        CKey sub;
        ASSERT_EQ(ERROR_SUCCESS, Create(key, name, KEY_READ, &sub));
    }
    CKey again;
    // Creating an existing path spelled in other cases opens that key, and the disposition reports
    // it as existing.
    ASSERT_EQ(ERROR_SUCCESS,
              Create(HKEY_CURRENT_USER, u"SOFTWARE\\jxcase\\ALPHA", KEY_READ, &again, &disposition));
    EXPECT_EQ(DWORD(REG_OPENED_EXISTING_KEY), disposition);
    // The lower-case U+00E4 finds the key created as U+00C4.
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"software\\JXCASE\\\u00E4RGER"));
    // Ordered as Windows compares: upper-case folding puts '_' after the letters.
    EXPECT_EQ((std::vector<std::u16string>{u"Alpha", u"beta", u"gamma", u"_under", u"\u00C4rger"}),
              SubkeyNames(key));

    ASSERT_EQ(ERROR_SUCCESS, SetString(key, u"ValueName", u"first"));
    // The second write, differing only in case, replaces the first value. The value keeps the
    // spelling it was created with.
    ASSERT_EQ(ERROR_SUCCESS, SetString(key, u"VALUENAME", u"second"));
    std::u16string text;
    // The empty path with sam 0 opens the key itself again.
    ASSERT_EQ(ERROR_SUCCESS, ReadString(key, u"", 0, u"valuename", &text));
    EXPECT_EQ(u"second", text);
    EXPECT_EQ(std::vector<std::u16string>{u"ValueName"}, ValueNames(key));
}

TEST_F(RegistryValues, HandlesAreCheckedAndTheirAccessHonoured) {
    // Closing a predefined root succeeds, and does so again on a repeat, unlike the ordinary
    // handle closed twice below.
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_LOCAL_MACHINE));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_LOCAL_MACHINE));

    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\JxTest", 0, nullptr, 0, KEY_READ,
                                             nullptr, &key, nullptr));
    // A key opened for reading is not for writing, and the other way round.
    EXPECT_EQ(ERROR_ACCESS_DENIED, SetString(key, u"Name", u"x"));
    CKey writeOnly;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\JxTest", KEY_SET_VALUE, &writeOnly));
    ASSERT_EQ(ERROR_SUCCESS, SetString(writeOnly, u"Name", u"x"));
    DWORD size = 0;
    // KEY_SET_VALUE alone grants no right to query.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegQueryValueExW(writeOnly, u"Name", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, u"Name", nullptr, nullptr, nullptr, &size));

    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
    // Once closed, the handle value is stale. A second close and any further use give
    // ERROR_INVALID_HANDLE.
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(key));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegQueryValueExW(key, u"Name", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(nullptr));
    // Null data with size 0 is accepted on a real key, so only the made-up handle can cause this
    // refusal.
    EXPECT_EQ(ERROR_INVALID_HANDLE,
              RegSetValueExW(reinterpret_cast<HKEY>(0x12345), u"x", 0, REG_NONE, nullptr, 0));
}

TEST_F(RegistryValues, KeyInformationCountsMeasuresAndDates) {
    const uint64_t start = 0x01D9000000000000ull;
    CClock clock(start);
    CKey key;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, u"Software\\JxInfo", KEY_ALL_ACCESS, &key));
    for (const char16_t* name : {u"a", u"LongerName"}) {
        CKey sub;
        ASSERT_EQ(ERROR_SUCCESS, Create(key, name, KEY_READ, &sub));
    }
    const BYTE eight[8] = {};
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"v", 0, REG_BINARY, eight, 8));
    // Advancing between the two writes lets the check below tell which write set the time: the
    // result must be start plus 1000.
    clock.Advance(1000);
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"ValueNameLong", 0, REG_BINARY, eight, 2));

    DWORD subKeys = 0, maxSubKey = 0, values = 0, maxValueName = 0, maxValue = 0;
    FILETIME written = {};
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr,
                                              &values, &maxValueName, &maxValue, nullptr, &written));
    EXPECT_EQ(2u, subKeys);
    // The maxima count characters without the terminator: "LongerName" is 10 and "ValueNameLong"
    // is 13.
    EXPECT_EQ(10u, maxSubKey);
    EXPECT_EQ(2u, values);
    EXPECT_EQ(13u, maxValueName);
    // The largest data size is 8, from "v", even though the later write stored only 2 bytes. Each
    // measure is a maximum over all values, not taken from one value.
    EXPECT_EQ(8u, maxValue);
    EXPECT_EQ(clock.Now(), (uint64_t(written.dwHighDateTime) << 32) | written.dwLowDateTime);

    // A new subkey changes its parent's time as well.
    FILETIME parentTime = {};
    CKey software;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software", KEY_READ, &software));
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(software, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, &parentTime));
    // Creating JxInfo updated Software's time while the clock still read start. The later subkeys
    // and values sit inside JxInfo, so Software's time stays at start after the advance.
    EXPECT_EQ(start, (uint64_t(parentTime.dwHighDateTime) << 32) | parentTime.dwLowDateTime);
}

} // namespace
