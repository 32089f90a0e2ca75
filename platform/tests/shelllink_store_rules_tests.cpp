// The property store of a link file: a storage of named properties is passed over value by value,
// and a value whose size is below the smallest value or runs past its storage makes the file damaged.
#include <cstdint>
#include <string>

#include "shelllink_rules_support.h"

namespace {

// A property-store block holding one storage of named properties whose values are `values`.
std::string NamedStore(const std::string& values) {
    const std::string format("\x05\xd5\xcd\xd5\x9c\x2e\x1b\x10\x93\x97\x08\x00\x2b\x2c\xf9\xae", 16);
    const std::string storage = LinkU32(static_cast<uint32_t>(24 + values.size())) + "1SPS" + format + values;
    const std::string body = storage + LinkU32(0);
    return LinkU32(static_cast<uint32_t>(8 + body.size())) + LinkU32(0xA0000009) + body;
}

} // namespace

TEST_F(ShellLinkRules, ANamedValueOfNoFittingSizeDamagesTheFile) {
    WriteBytes(u"C:\\work\\app.exe", "MZ program");
    ASSERT_EQ(m_link->SetPath(u"C:\\work\\app.exe"), S_OK);
    ASSERT_EQ(m_file->Save(u"C:\\work\\plain.lnk", TRUE), S_OK);
    const std::string plain = ReadBytes(u"C:\\work\\plain.lnk");
    ASSERT_EQ(plain.substr(plain.size() - 4), LinkU32(0)) << "the extra data ends with its terminal block";
    const std::string head = plain.substr(0, plain.size() - 4);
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
