// The property store of a link file: a storage of named properties is passed over value by value,
// and a value whose size is below the smallest value or runs past its storage makes the file damaged.
#include <cstdint>
#include <string>

#include "shelllink_rules_support.h"

namespace {

// A property-store block holding one storage of the format whose values are `values`, then the
// end mark of the storages unless left out.
std::string StoreBlock(const std::string& format, const std::string& values, bool endMark = true) {
    const std::string storage = LinkU32(static_cast<uint32_t>(24 + values.size())) + "1SPS" + format + values;
    const std::string body = storage + (endMark ? LinkU32(0) : std::string());
    return LinkU32(static_cast<uint32_t>(8 + body.size())) + LinkU32(0xA0000009) + body;
}

// A property-store block holding one storage of named properties whose values are `values`.
std::string NamedStore(const std::string& values) {
    return StoreBlock(std::string("\x05\xd5\xcd\xd5\x9c\x2e\x1b\x10\x93\x97\x08\x00\x2b\x2c\xf9\xae", 16),
                      values);
}

} // namespace

TEST_F(ShellLinkRules, ANamedValueOfNoFittingSizeDamagesTheFile) {
    const std::string head = PlainLinkHead();
    // A named value: its size, the size of its name, a reserved byte, then the name and the value.
    const std::string fitting = LinkU32(12) + LinkU32(0) + std::string(4, '\0');
    const struct {
        const char* name;
        std::string values;
        HRESULT expected;
    } rows[] = {
        {"a value that fits", fitting + LinkU32(0), S_OK},
        {"no value", LinkU32(0), S_OK},
        {"a value of 8 bytes", LinkU32(8) + LinkU32(0) + LinkU32(0), HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)},
        {"a value past its storage and the file", LinkU32(0x1000) + LinkU32(0),
         HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)},
        {"a value 4 bytes past its storage", LinkU32(12) + LinkU32(0), HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)},
    };
    for (const auto& row : rows) {
        WriteBytes(u"C:\\work\\named.lnk", head + NamedStore(row.values) + LinkU32(0));
        EXPECT_EQ(m_file->Load(u"C:\\work\\named.lnk", STGM_READ), row.expected) << row.name;
    }
}

namespace {

std::string LinkU16(unsigned value) {
    return std::string{static_cast<char>(value & 0xff), static_cast<char>((value >> 8) & 0xff)};
}

// A text value of the property store: its size, id, a reserved byte, the type VT_LPWSTR and the
// counted text with its terminator, padded to whole 32-bit words.
std::string TextValue(uint32_t id, const std::u16string& text) {
    std::string value = LinkU32(id) + std::string(1, '\0') + LinkU16(31) + LinkU16(0) +
                        LinkU32(static_cast<uint32_t>(text.size() + 1));
    for (const char16_t c : text + u'\0')
        value += LinkU16(c);
    while ((4 + value.size()) % 4)
        value += '\0';
    return LinkU32(static_cast<uint32_t>(4 + value.size())) + value;
}

std::u16string AppId(IPropertyStore* store) {
    PROPVARIANT value;
    EXPECT_EQ(store->GetValue(PKEY_AppUserModel_ID, &value), S_OK);
    std::u16string text = value.vt == VT_LPWSTR ? value.pwszVal : u"";
    PropVariantClear(&value);
    return text;
}

} // namespace

// Values of other types and values too short for a type are passed over, as are bytes after a
// storage's end mark; a storage or a block without its end mark makes the file damaged.
TEST_F(ShellLinkRules, TheStorePassesOverValuesOfOtherTypesAndNeedsItsEndMarks) {
    const std::string head = PlainLinkHead();
    const std::string appFormat("\x55\x28\x4c\x9f\x79\x9f\x39\x4b\xa8\xd0\xe1\xd4\x2d\xe1\xd5\xf3", 16);
    const std::string app = TextValue(5, u"Tolvane.App.1");
    // A 32-bit number (VT_UI4) under the same id, and a value of 12 bytes, too short for any type.
    const std::string number = LinkU32(20) + LinkU32(5) + std::string(1, '\0') + LinkU16(19) + LinkU16(0) +
                               LinkU32(7) + std::string(3, '\0');
    const std::string shortValue = LinkU32(12) + LinkU32(5) + std::string(4, '\0');
    const std::string end = LinkU32(0);
    const HRESULT bad = HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
    const struct {
        const char* name;
        std::string block;
        HRESULT expected;
        std::u16string appId;
    } rows[] = {
        {"a text", StoreBlock(appFormat, app + end), S_OK, u"Tolvane.App.1"},
        {"a number before the text", StoreBlock(appFormat, number + app + end), S_OK, u"Tolvane.App.1"},
        {"a number only", StoreBlock(appFormat, number + end), S_OK, u""},
        {"a short value before the text", StoreBlock(appFormat, shortValue + app + end), S_OK,
         u"Tolvane.App.1"},
        {"bytes after the storage's end mark", StoreBlock(appFormat, app + end + "\x01\x02\x03\x04"), S_OK,
         u"Tolvane.App.1"},
        {"a storage without its end mark", StoreBlock(appFormat, app), bad, u""},
        {"a block without its end mark", StoreBlock(appFormat, app + end, false), bad, u""},
    };
    for (const auto& row : rows) {
        WriteBytes(u"C:\\work\\store.lnk", head + row.block + end);
        EXPECT_EQ(m_file->Load(u"C:\\work\\store.lnk", STGM_READ), row.expected) << row.name;
        if (row.expected == S_OK)
            EXPECT_EQ(AppId(m_store), row.appId) << row.name;
    }
}
