/*
 * Reads and writes registry values through keys that are opened for one call and closed when it
 * returns. ReadOpenKeyValue reads a value of any size into bytes. The string, number and
 * string-list getters build on it or on a direct query, and fall back to the caller's default when
 * the key or value cannot be read. The writers create a missing key first, and the view is added
 * to the access rights of every open. The Product variants place their sub-path under the fixed
 * root that GetProductRegistryPath gives.
 */
#include "jxbase/reg.h"

#include "jxbase/growingbuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// A key opened for one operation, closed on every way out.
class ScopedKey {
public:
    ~ScopedKey() {
        if (m_key)
            RegCloseKey(m_key);
    }
    LONG Open(HKEY root, const WCHAR* subKey, REGSAM access) {
        // A null sub-key becomes the empty name, which opens root itself.
        return RegOpenKeyExW(root, subKey ? subKey : u"", 0, access, &m_key);
    }
    LONG Create(HKEY root, const WCHAR* subKey, REGSAM access) {
        // Opens the key when present and creates it, with any missing parents, when not.
        return RegCreateKeyExW(root, subKey ? subKey : u"", 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                               nullptr, &m_key, nullptr);
    }
    HKEY Get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

} // namespace

LONG ReadOpenKeyValue(HKEY key, const WCHAR* valueName, DWORD& type, std::vector<BYTE>& data) {
    data.clear();
    DWORD size = 0;
    const DWORD status =
        jxbase::FillGrowingBuffer(data, [&](BYTE* bytes, DWORD capacity, DWORD& needed) -> DWORD {
            // Each attempt offers the current capacity. The query writes back the size the value
            // needs, which is handed on as needed and then clamped, so the later resize never
            // exceeds the bytes read.
            size = capacity;
            const LONG read = RegQueryValueExW(key, valueName, nullptr, &type, bytes, &size);
            needed = size;
            size = std::min(size, capacity);
            // Asked for its size alone, a value answers success: data still to read takes another call.
            return read == ERROR_SUCCESS && !bytes && needed > 0 ? ERROR_MORE_DATA : static_cast<DWORD>(read);
        });
    // On every failure the caller gets empty data along with the status.
    if (status != ERROR_SUCCESS) {
        data.clear();
        return static_cast<LONG>(status);
    }
    // Trims the buffer to the bytes the last query wrote.
    data.resize(size);
    return ERROR_SUCCESS;
}

std::u16string GetProductRegistryPath(const WCHAR* subPath) {
    static const std::u16string root = u"Software\\Tolvane";
    // A null or empty sub-path gives the root itself. Otherwise one backslash joins the two.
    if (!subPath || !*subPath)
        return root;
    return root + u"\\" + subPath;
}

std::u16string CReg::GetStringFromRegistry(HKEY root, const WCHAR* subKey, const WCHAR* valueName,
                                           const std::u16string& defaultValue, REGSAM view) {
    std::u16string result = defaultValue;
    ScopedKey key;
    if (key.Open(root, subKey, KEY_READ | view) != ERROR_SUCCESS)
        return result;
    std::vector<BYTE> buffer;
    DWORD type = 0;
    if (ReadOpenKeyValue(key.Get(), valueName, type, buffer) != ERROR_SUCCESS)
        return result;
    const DWORD size = static_cast<DWORD>(buffer.size());
    // The text ends at its first zero character or at the end of the data; the type is not checked.
    const size_t units = size / sizeof(char16_t);
    std::u16string text(units, 0);
    if (units > 0)
        std::memcpy(text.data(), buffer.data(), units * sizeof(char16_t));
    size_t zero = text.find(u'\0');
    if (zero != std::u16string::npos)
        text.resize(zero);
    return text;
}

DWORD CReg::GetIntFromRegistry(HKEY root, const WCHAR* subKey, const WCHAR* valueName, DWORD defaultValue,
                               REGSAM view) {
    ScopedKey key;
    if (key.Open(root, subKey, KEY_READ | view) != ERROR_SUCCESS)
        return defaultValue;
    // Data of at most 4 bytes replaces the default's low-order bytes; longer data leaves the default.
    DWORD value = defaultValue;
    DWORD size = sizeof(value);
    // The type is not checked, and a missing key or value also gives the default.
    if (RegQueryValueExW(key.Get(), valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) !=
        ERROR_SUCCESS)
        return defaultValue;
    return value;
}

std::optional<std::vector<BYTE>> ReadRegistryValueData(HKEY root, const WCHAR* subKey, const WCHAR* valueName,
                                                       REGSAM view, DWORD acceptedType) {
    ScopedKey key;
    if (key.Open(root, subKey, KEY_READ | view) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<BYTE> data;
    DWORD type = 0;
    // A value of any other type gives no data.
    if (ReadOpenKeyValue(key.Get(), valueName, type, data) != ERROR_SUCCESS || type != acceptedType)
        return std::nullopt;
    // Padded to whole characters and to a final zero character, so readers can take the data as
    // terminated text. Five bytes become 6, then 8 unless those last two bytes are already zero.
    if (data.size() % 2)
        data.push_back(0);
    bool endsWithZero = data.size() >= 2 && data[data.size() - 1] == 0 && data[data.size() - 2] == 0;
    if (!endsWithZero) {
        data.push_back(0);
        data.push_back(0);
    }
    return data;
}

std::optional<std::vector<std::u16string>> ReadRegistryMultiString(HKEY root, const WCHAR* subKey,
                                                                   const WCHAR* valueName, REGSAM view) {
    auto data = ReadRegistryValueData(root, subKey, valueName, view, REG_MULTI_SZ);
    if (!data)
        return std::nullopt;
    std::vector<std::u16string> texts;
    const size_t units = data->size() / 2;
    std::u16string all(units, 0);
    std::memcpy(all.data(), data->data(), units * 2);
    // A single unit is only the terminating zero, so the list is empty.
    if (units == 1)
        return texts;
    // Every string up to the last unit; empty strings inside the data are dropped, not an end.
    size_t pos = 0;
    // Stops before the last unit, which the padding makes zero: "a\0\0b\0\0" gives "a" and "b".
    while (pos < units - 1) {
        size_t end = all.find(u'\0', pos);
        if (end == std::u16string::npos || end > units - 1)
            end = units - 1;
        if (end > pos)
            texts.push_back(all.substr(pos, end - pos));
        pos = end + 1;
    }
    return texts;
}

std::vector<std::u16string> CReg::GetMultiStringFromRegistryVec(HKEY root, const WCHAR* subKey,
                                                                const WCHAR* valueName, REGSAM view) {
    auto texts = ReadRegistryMultiString(root, subKey, valueName, view);
    // A missing or unreadable value gives an empty list, the same result as an empty value.
    return texts ? *texts : std::vector<std::u16string>{};
}

bool CReg::IsValidPath(HKEY root, const WCHAR* subKey, REGSAM view) {
    ScopedKey key;
    // Succeeds only when the key exists and may be read in that view.
    return key.Open(root, subKey, KEY_READ | view) == ERROR_SUCCESS;
}

bool CReg::ValueExists(HKEY root, const WCHAR* subKey, const WCHAR* valueName, REGSAM view) {
    ScopedKey key;
    if (key.Open(root, subKey, KEY_READ | view) != ERROR_SUCCESS)
        return false;
    // Null data and size pointers ask only whether the value exists.
    return RegQueryValueExW(key.Get(), valueName, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

LONG CReg::PutStringToRegistry(HKEY root, const WCHAR* subKey, const WCHAR* valueName,
                               const std::u16string& text, CRegStringType type, REGSAM view) {
    ScopedKey key;
    const LONG status = key.Create(root, subKey, KEY_WRITE | view);
    if (status != ERROR_SUCCESS)
        return status;
    // The copy ends at the first zero character, and the size counts one more unit for the
    // terminator. Text after an embedded zero is never written.
    const std::u16string terminated = text.c_str(); // with its terminating zero
    return RegSetValueExW(key.Get(), valueName, 0, type == CRegStringType::ExpandSz ? REG_EXPAND_SZ : REG_SZ,
                          reinterpret_cast<const BYTE*>(terminated.c_str()),
                          static_cast<DWORD>((terminated.size() + 1) * sizeof(char16_t)));
}

LONG CReg::PutIntToRegistry(HKEY root, const WCHAR* subKey, const WCHAR* valueName, DWORD value,
                            REGSAM view) {
    ScopedKey key;
    LONG status = key.Create(root, subKey, KEY_WRITE | view);
    if (status != ERROR_SUCCESS)
        return status;
    return RegSetValueExW(key.Get(), valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof(value));
}

bool CReg::PutMultiStringToRegistryVec(HKEY root, const WCHAR* subKey, const WCHAR* valueName,
                                       const std::vector<std::u16string>& texts, REGSAM view) {
    ScopedKey key;
    LONG status = key.Create(root, subKey, KEY_WRITE | view);
    if (status == ERROR_SUCCESS) {
        std::u16string data;
        for (const auto& text : texts) {
            data += text;
            data += u'\0';
        }
        // Each string is followed by a zero and the whole by one more: {"a", "b"} is stored as
        // "a\0b\0\0", and an empty list as a single zero.
        data += u'\0';
        status =
            RegSetValueExW(key.Get(), valueName, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size() * sizeof(char16_t)));
    }
    // The status also goes to the last error, so a caller of this bool function can learn why it
    // failed.
    SetLastError(static_cast<DWORD>(status));
    return status == ERROR_SUCCESS;
}

bool CReg::DeleteValueFromRegistry(HKEY root, const WCHAR* subKey, const WCHAR* valueName, REGSAM view) {
    ScopedKey key;
    // The value is deleted through a handle opened with full access, so a key that can only be
    // read refuses the deletion.
    if (key.Open(root, subKey, KEY_ALL_ACCESS | view) != ERROR_SUCCESS)
        return false;
    return RegDeleteValueW(key.Get(), valueName) == ERROR_SUCCESS;
}

bool CReg::DeleteKeyFromRegistry(HKEY root, const WCHAR* parentSubKey, const WCHAR* keyName, REGSAM view) {
    // An empty name would address the parent itself: nothing is deleted.
    if (!keyName || !*keyName)
        return false;
    ScopedKey key;
    if (key.Open(root, parentSubKey, KEY_ALL_ACCESS | view) != ERROR_SUCCESS)
        return false;
    // Deleted within the view of the parent handle.
    return RegDeleteKeyW(key.Get(), keyName) == ERROR_SUCCESS;
}

std::u16string CReg::GetProductStringFromRegistry(HKEY root, const WCHAR* subPath, const WCHAR* valueName,
                                                  const std::u16string& defaultValue, REGSAM view) {
    // Each Product variant only builds the full sub-key from the fixed root and hands over to the
    // plain function with the same arguments.
    return GetStringFromRegistry(root, GetProductRegistryPath(subPath).c_str(), valueName, defaultValue,
                                 view);
}

DWORD CReg::GetProductIntFromRegistry(HKEY root, const WCHAR* subPath, const WCHAR* valueName,
                                      DWORD defaultValue, REGSAM view) {
    return GetIntFromRegistry(root, GetProductRegistryPath(subPath).c_str(), valueName, defaultValue, view);
}

bool CReg::DeleteProductValueFromRegistry(HKEY root, const WCHAR* subPath, const WCHAR* valueName,
                                          REGSAM view) {
    return DeleteValueFromRegistry(root, GetProductRegistryPath(subPath).c_str(), valueName, view);
}
