// CRegKeyEx: reading values (enumeration, strings, multi-strings).
#include <cstdlib>
#include <cstring>
#include <vector>

#include "jxbase/reg.h"
#include "jxbase/regkey.h"

namespace {

// Size of the name buffer in UTF-16 units. RegEnumValueW overwrites nameLength with the length it
// wrote, so both the string and the length are set back to this size before every call.
constexpr DWORD kRegEnumNameChars = 0x4000;
// Starting data capacity in bytes. A value whose data does not fit makes the loop below grow the
// block.
constexpr DWORD kRegEnumFirstCapacity = 1024;
// Limit on growth: once the needed data size reported by RegEnumValueW reaches 0x100000 bytes,
// EnumValue stops retrying and returns ERROR_OUTOFMEMORY.
constexpr DWORD kRegEnumLargestData = 0x100000;

} // namespace

// Reads the name of the value at `index`, and, when `buffer` is given, its type and data too. The
// old m_Data is passed to free, so it must be null or come from malloc. Past the last index
// RegEnumValueW returns ERROR_NO_MORE_ITEMS, and that status is handed back unchanged.
LONG CRegKeyEx::EnumValue(DWORD index, std::u16string& name, CRegValueBuffer* buffer) {
    if (buffer != nullptr) {
        std::free(buffer->m_Data);
        buffer->m_Size = kRegEnumFirstCapacity;
        buffer->m_Data = static_cast<BYTE*>(std::malloc(kRegEnumFirstCapacity));
        if (buffer->m_Data == nullptr) {
            buffer->m_Size = 0;
            return ERROR_OUTOFMEMORY;
        }
    }
    // Each pass reads the name and data again. After ERROR_MORE_DATA, m_Size holds the needed
    // size. The block grows to twice that size, so a value needing 3000 bytes is retried with
    // 6000.
    for (;;) {
        name.assign(kRegEnumNameChars, u'\0');
        DWORD nameLength = kRegEnumNameChars;
        LONG status = buffer != nullptr ? RegEnumValueW(m_Key, index, name.data(), &nameLength, nullptr,
                                                        &buffer->m_Type, buffer->m_Data, &buffer->m_Size)
                                        : RegEnumValueW(m_Key, index, name.data(), &nameLength, nullptr,
                                                        nullptr, nullptr, nullptr);
        if (status == ERROR_SUCCESS) {
            // A length of -1 is not taken as a count. The name is cut at its first zero instead.
            if (nameLength == static_cast<DWORD>(-1))
                name.resize(std::char_traits<char16_t>::length(name.c_str()));
            else
                name.resize(nameLength);
            return ERROR_SUCCESS;
        }
        // Only a data shortfall with a buffer is retried. Without a buffer, ERROR_MORE_DATA and
        // every other error go straight back to the caller.
        if (status != ERROR_MORE_DATA || buffer == nullptr)
            return status;
        // The needed size is in m_Size now.
        if (buffer->m_Size >= kRegEnumLargestData)
            return ERROR_OUTOFMEMORY;
        // m_Size is below 0x100000 here, so doubling it cannot overflow a DWORD.
        DWORD capacity = buffer->m_Size * 2;
        // realloc leaves the old block in place when it fails, so m_Data still owns valid memory
        // on that return.
        auto* grown = static_cast<BYTE*>(std::realloc(buffer->m_Data, capacity));
        if (grown == nullptr)
            return ERROR_OUTOFMEMORY;
        buffer->m_Data = grown;
        // RegEnumValueW reads m_Size as the block's capacity on the next pass, so it must match
        // what was allocated.
        buffer->m_Size = capacity;
    }
}

// Accepts only REG_SZ and REG_EXPAND_SZ. Any other type gives ERROR_INVALID_DATA. Example: 11
// bytes of data give 5 characters, and if the fifth is zero, 4 remain.
LONG CRegKeyEx::QueryStringValue(const WCHAR* name, std::u16string& text, int expandMode) {
    DWORD type = 0;
    std::vector<BYTE> data;
    // Data and type come from one read: a value rewritten between two reads is read again whole.
    const LONG status = ReadOpenKeyValue(m_Key, name, type, data);
    if (status != ERROR_SUCCESS)
        return status;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return ERROR_INVALID_DATA;
    // An odd last byte is no character; one closing zero is no part of the text.
    size_t length = data.size() / 2;
    text.assign(length, u'\0');
    if (length > 0)
        std::memcpy(text.data(), data.data(), length * sizeof(WCHAR));
    // Only the last zero is dropped. Zeros inside the data stay in the text.
    if (length > 0 && text[length - 1] == 0)
        text.resize(length - 1);

    // expandMode chooses which types get environment expansion. For example, a REG_EXPAND_SZ value
    // read with kRegExpandSz is returned unexpanded, while kRegExpandBoth expands either type.
    bool expand =
        (type == REG_SZ && (expandMode == kRegExpandSz || expandMode == kRegExpandBoth)) ||
        (type == REG_EXPAND_SZ && (expandMode == kRegExpandExpandSz || expandMode == kRegExpandBoth));
    if (expand && !ExpandEnvironmentInPlace(text))
        return ERROR_INVALID_DATA;
    return ERROR_SUCCESS;
}

// The status is kept in m_Status. When m_Key is null, no query is made and the result depends on
// the m_Status left by earlier calls.
std::u16string CRegKeyEx::GetStringValue(const WCHAR* name, const std::u16string& defaultValue,
                                         int expandMode) {
    std::u16string text;
    if (m_Key != nullptr)
        m_Status = QueryStringValue(name, text, expandMode);
    if (m_Status != ERROR_SUCCESS)
        return defaultValue;
    return text;
}

// *chars counts UTF-16 units both ways. With a null buffer, the call only asks for the size, and
// *chars receives the number of units needed. A given buffer must hold at least 2 units.
LONG CRegKeyEx::QueryMultiStringValue(const WCHAR* name, WCHAR* buffer, ULONG* chars) {
    if (chars == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (buffer != nullptr && *chars < 2)
        return ERROR_INSUFFICIENT_BUFFER;
    // The API counts bytes. *chars is zeroed so that every failure leaves it at 0.
    DWORD size = *chars * 2;
    *chars = 0;
    DWORD type = 0;
    LONG status = RegQueryValueExW(m_Key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    if (status != ERROR_SUCCESS)
        return status;
    if (type != REG_MULTI_SZ)
        return ERROR_INVALID_DATA;
    // Checked only when data was copied. "a\0\0" is 6 bytes, giving count 3 and two closing zeros,
    // so it passes. A lone zero (2 bytes) passes as the empty list.
    if (buffer != nullptr) {
        // A sound list: whole characters, ending in a zero, and in two zeros when it holds text.
        if (size % 2 != 0 || size < 2)
            return ERROR_INVALID_DATA;
        size_t count = size / 2;
        if (buffer[count - 1] != 0 || (count > 1 && buffer[count - 2] != 0))
            return ERROR_INVALID_DATA;
    }
    *chars = size / 2;
    return ERROR_SUCCESS;
}

// Any failure, including access denied, counts as not existing.
bool CRegKeyEx::ValueExists(const WCHAR* name) {
    return RegQueryValueExW(m_Key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}
