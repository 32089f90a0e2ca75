// The HTTP Server API's configuration calls: the arguments each refuses, and the reservation answered
// into a buffer of the size asked back.
#include <http.h>
#include <vector>

#include <gtest/gtest.h>

#include "jxplat/winreg.h"
#include "jxtest/machine_root.h"

namespace {

// Serves both as the registry value name that ReserveAs writes and as the KeyDesc that a query is
// expected to return.
constexpr const char16_t* kPrefix = u"https://+:8443/tolvane/";

// Configuration use of the API for the length of a test.
class CConfigUse {
public:
    // m_ok records whether configuration use began. The destructor terminates only in that case,
    // so a failed initialize is never paired with a terminate.
    CConfigUse() { m_ok = HttpInitialize(HTTPAPI_VERSION_1, HTTP_INITIALIZE_CONFIG, nullptr) == NO_ERROR; }
    ~CConfigUse() {
        if (m_ok)
            HttpTerminate(HTTP_INITIALIZE_CONFIG, nullptr);
    }
    bool Ok() const { return m_ok; }

private:
    bool m_ok = false;
};

// One reservation whose value is of the type given.
void ReserveAs(DWORD type, const std::u16string& sddl) {
    HKEY key = nullptr;
    // KEY_WOW64_64KEY opens the 64-bit registry view, and the key is created if it is absent.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                              u"SYSTEM\\CurrentControlSet\\Services\\HTTP\\Parameters\\UrlAclInfo", 0,
                              nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The byte count includes the terminating null. For the 14-character descriptor the tests
    // pass, this is (14 + 1) * 2 = 30 bytes.
    ASSERT_EQ(RegSetValueExW(key, kPrefix, 0, type, reinterpret_cast<const BYTE*>(sddl.c_str()),
                             static_cast<DWORD>((sddl.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

} // namespace

// Versions 1.0 and 2.0 only, a known flag, nothing reserved.
TEST(HttpServerApiRules, InitializeAndTerminateRefuseWhatTheyDoNotKnow) {
    const struct {
        const char* what;
        USHORT major, minor;
        ULONG flags;
        bool reserved;
        ULONG answer;
    } cases[] = {
        {"version 1.0 for configuration", 1, 0, HTTP_INITIALIZE_CONFIG, false, NO_ERROR},
        {"version 2.0 as a server", 2, 0, HTTP_INITIALIZE_SERVER, false, NO_ERROR},
        {"both uses", 2, 0, HTTP_INITIALIZE_SERVER | HTTP_INITIALIZE_CONFIG, false, NO_ERROR},
        {"version 3.0", 3, 0, HTTP_INITIALIZE_CONFIG, false, ERROR_INVALID_PARAMETER},
        {"version 1.1", 1, 1, HTTP_INITIALIZE_CONFIG, false, ERROR_INVALID_PARAMETER},
        {"no use", 2, 0, 0, false, ERROR_INVALID_PARAMETER},
        {"an unknown use", 2, 0, HTTP_INITIALIZE_CONFIG | 0x100, false, ERROR_INVALID_PARAMETER},
        {"something reserved", 2, 0, HTTP_INITIALIZE_CONFIG, true, ERROR_INVALID_PARAMETER},
    };
    // Only its address matters here, as a non-null value for the reserved argument.
    int reservedByte = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HTTPAPI_VERSION version{};
        version.HttpApiMajorVersion = c.major;
        version.HttpApiMinorVersion = c.minor;
        EXPECT_EQ(HttpInitialize(version, c.flags, c.reserved ? &reservedByte : nullptr), c.answer);
        // Each successful initialize is undone with the same flags, so no use carries over into
        // the next case.
        if (c.answer == NO_ERROR)
            EXPECT_EQ(HttpTerminate(c.flags, nullptr), static_cast<ULONG>(NO_ERROR));
    }
    // Terminate on its own must also refuse an unknown flag and a non-null reserved pointer, just
    // as initialize does.
    EXPECT_EQ(HttpTerminate(HTTP_INITIALIZE_CONFIG | 0x100, nullptr),
              static_cast<ULONG>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(HttpTerminate(HTTP_INITIALIZE_CONFIG, &reservedByte),
              static_cast<ULONG>(ERROR_INVALID_PARAMETER));
}

// A query names the URL reservations, carries a whole query, and no handle or overlapped I/O.
TEST(HttpServerApiRules, AQueryIsRefusedForEachArgumentItCannotTake) {
    jxtest::TempMachineRoot root;
    // A plain text value, so only the argument that each case changes can be the reason for a
    // refusal.
    ReserveAs(REG_SZ, u"D:(A;;GX;;;NS)");
    CConfigUse use;
    ASSERT_TRUE(use.Ok());
    HTTP_SERVICE_CONFIG_URLACL_QUERY next{};
    next.QueryDesc = HttpServiceConfigQueryNext;
    HTTP_SERVICE_CONFIG_URLACL_QUERY exactWithoutPrefix{};
    exactWithoutPrefix.QueryDesc = HttpServiceConfigQueryExact;
    HTTP_SERVICE_CONFIG_URLACL_QUERY unknownKind{};
    // Any value outside the named query kinds serves as the unknown kind.
    unknownKind.QueryDesc = static_cast<HTTP_SERVICE_CONFIG_QUERY_TYPE>(7);
    // Only its address is used, as a handle that is not null.
    int other = 0;
    OVERLAPPED overlapped{};
    const struct {
        const char* what;
        HANDLE handle;
        HTTP_SERVICE_CONFIG_ID id;
        HTTP_SERVICE_CONFIG_URLACL_QUERY* query;
        ULONG length;
        // Each case changes exactly one argument of an otherwise valid call. The query length
        // stays sizeof(next) wherever it is not the subject, because all three queries have the
        // same type.
        LPOVERLAPPED overlapped;
    } cases[] = {
        {"a handle", &other, HttpServiceConfigUrlAclInfo, &next, sizeof(next), nullptr},
        {"overlapped", nullptr, HttpServiceConfigUrlAclInfo, &next, sizeof(next), &overlapped},
        {"another configuration", nullptr, static_cast<HTTP_SERVICE_CONFIG_ID>(0), &next, sizeof(next),
         nullptr},
        {"no query", nullptr, HttpServiceConfigUrlAclInfo, nullptr, sizeof(next), nullptr},
        {"a query cut short", nullptr, HttpServiceConfigUrlAclInfo, &next, sizeof(next) - 1, nullptr},
        {"an exact query without a prefix", nullptr, HttpServiceConfigUrlAclInfo, &exactWithoutPrefix,
         sizeof(next), nullptr},
        {"an unknown kind of query", nullptr, HttpServiceConfigUrlAclInfo, &unknownKind, sizeof(next),
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The output buffer is ample, so a refusal cannot come from its size.
        std::vector<BYTE> out(1024);
        ULONG size = 0;
        EXPECT_EQ(HttpQueryServiceConfiguration(c.handle, c.id, c.query, c.length, out.data(),
                                                static_cast<ULONG>(out.size()), &size, c.overlapped),
                  static_cast<ULONG>(ERROR_INVALID_PARAMETER));
    }
}

// The size asked back holds the entry and both texts: one byte less is too small, and a reservation
// whose value is no text has an empty security descriptor.
TEST(HttpServerApiRules, TheAnswerNeedsTheSizeAskedBack) {
    jxtest::TempMachineRoot root;
    // An expandable string rather than plain text, which is the case whose answer carries an empty
    // descriptor.
    ReserveAs(REG_EXPAND_SZ, u"D:(A;;GX;;;NS)");
    CConfigUse use;
    ASSERT_TRUE(use.Ok());
    HTTP_SERVICE_CONFIG_URLACL_QUERY query{};
    query.QueryDesc = HttpServiceConfigQueryNext;
    ULONG size = 0;
    // With no buffer and a size of zero, the call only reports the size it needs.
    ASSERT_EQ(HttpQueryServiceConfiguration(nullptr, HttpServiceConfigUrlAclInfo, &query, sizeof(query),
                                            nullptr, 0, &size, nullptr),
              static_cast<ULONG>(ERROR_INSUFFICIENT_BUFFER));
    // The entry plus the prefix and its null, plus one character for the empty descriptor's null.
    // The prefix has 23 characters, so the texts take (23 + 1 + 1) * 2 = 50 bytes beyond the
    // entry.
    const ULONG need = static_cast<ULONG>(sizeof(HTTP_SERVICE_CONFIG_URLACL_SET) +
                                          (std::u16string(kPrefix).size() + 1 + 1) * sizeof(char16_t));
    EXPECT_EQ(size, need);
    std::vector<BYTE> out(need);
    ULONG asked = 0;
    // A buffer one byte short is still refused, and the same needed size is reported again.
    EXPECT_EQ(HttpQueryServiceConfiguration(nullptr, HttpServiceConfigUrlAclInfo, &query, sizeof(query),
                                            out.data(), need - 1, &asked, nullptr),
              static_cast<ULONG>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(asked, need);
    ASSERT_EQ(HttpQueryServiceConfiguration(nullptr, HttpServiceConfigUrlAclInfo, &query, sizeof(query),
                                            out.data(), need, &asked, nullptr),
              static_cast<ULONG>(NO_ERROR));
    // The answer begins with the set entry, and its two text pointers are read through.
    const auto* set = reinterpret_cast<const HTTP_SERVICE_CONFIG_URLACL_SET*>(out.data());
    EXPECT_EQ(std::u16string(set->KeyDesc.pUrlPrefix), kPrefix);
    EXPECT_EQ(std::u16string(set->ParamDesc.pStringSecurityDescriptor), u"");
}
