// Name resolution of the confined network: loopback names and the machine's host names, with the
// port of the service and the family asked for; addresses back to texts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxplat/winsock.h"
#include "jxtest/machine_root.h"

namespace {

// Turns an address into its UTF-8 text through WSAAddressToStringW with a 64-character buffer; on
// failure it returns "error " and the decimal Winsock code instead, so a test can compare a
// failure as one string.
std::string Text(LPSOCKADDR address, size_t length) {
    WCHAR text[64] = {};
    DWORD size = 64;
    if (WSAAddressToStringW(address, static_cast<DWORD>(length), nullptr, text, &size) != 0)
        return "error " + std::to_string(WSAGetLastError());
    return jxtext::Utf16ToUtf8(text);
}

} // namespace

// Each case names a node, a service and a family, and gives either the expected result code or the
// expected address texts in list order. A port of 0, an empty service or no service gives texts
// without a port.
TEST(NameResolution, ANameGivesItsAddressesWithThePortOfTheService) {
    jxplat::MachineDescription machine;
    // The machine description maps the host name to one IPv4 and one IPv6 address, so that name
    // resolves like localhost but to 127.0.0.7.
    machine.hostNames = {{"jx-update", {"127.0.0.7", "::1"}}};
    jxtest::TempMachineRoot root(machine);
    const struct {
        const char16_t* node;
        const char16_t* service;
        int family;
        INT result;
        std::vector<std::string> addresses;
    } cases[] = {
        {u"localhost", u"8080", AF_UNSPEC, 0, {"127.0.0.1:8080", "[::1]:8080"}},
        {u"LocalHost", nullptr, AF_INET, 0, {"127.0.0.1"}},
        {u"localhost", u"", AF_INET6, 0, {"::1"}},
        {nullptr, u"443", AF_UNSPEC, 0, {"127.0.0.1:443", "[::1]:443"}},
        {u"jx-update", u"65535", AF_UNSPEC, 0, {"127.0.0.7:65535", "[::1]:65535"}},
        {u"[::1]", u"1", AF_UNSPEC, 0, {"[::1]:1"}},
        {u"127.0.0.3", u"0", AF_UNSPEC, 0, {"127.0.0.3"}},
        {u"::1", u"80", AF_INET, WSAHOST_NOT_FOUND, {}},
        {u"example.com", u"80", AF_UNSPEC, WSAHOST_NOT_FOUND, {}},
        {u"localhost", u"http", AF_UNSPEC, WSATYPE_NOT_FOUND, {}},
        {u"localhost", u"65536", AF_UNSPEC, WSATYPE_NOT_FOUND, {}},
        {nullptr, nullptr, AF_UNSPEC, WSAEINVAL, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.node ? jxtext::Utf16ToUtf8(c.node) : "(none)") + " " +
                     (c.service ? jxtext::Utf16ToUtf8(c.service) : "(none)"));
        // The hints ask only for TCP streams, and every returned entry is checked to carry that
        // same socket type and protocol.
        ADDRINFOW hints = {};
        hints.ai_family = c.family;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        // The result starts as a non-null value that is no list. It is read only after a
        // successful call, and never freed after a failing one.
        PADDRINFOW result = reinterpret_cast<PADDRINFOW>(1);
        EXPECT_EQ(GetAddrInfoW(c.node, c.service, &hints, &result), c.result);
        // A failing call must report the same code both as its return value and through
        // WSAGetLastError. Nothing was allocated, so the loop skips FreeAddrInfoW.
        if (c.result != 0) {
            EXPECT_EQ(WSAGetLastError(), c.result);
            continue;
        }
        std::vector<std::string> addresses;
        // The list is compared in order, so with AF_UNSPEC the IPv4 entry must come before the
        // IPv6 one.
        for (PADDRINFOW info = result; info; info = info->ai_next) {
            addresses.push_back(Text(info->ai_addr, info->ai_addrlen));
            EXPECT_EQ(info->ai_socktype, SOCK_STREAM);
            EXPECT_EQ(info->ai_protocol, IPPROTO_TCP);
            EXPECT_EQ(info->ai_family, info->ai_addr->sa_family);
        }
        EXPECT_EQ(addresses, c.addresses);
        FreeAddrInfoW(result);
    }
}

// An address text needs room for its zero; an address of no known family, or shorter than its
// family's layout, has no text.
TEST(NameResolution, AnAddressTextNeedsRoomAndAKnownFamily) {
    SOCKADDR_IN address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(8080);
    address.sin_addr.s_addr = 0x0100007F; // 127.0.0.1 in network order
    const std::u16string want = u"127.0.0.1:8080";
    WCHAR text[32] = {};
    // The size excludes the terminating zero, so the call fails with WSAEFAULT and writes back the
    // size it needs, 14 + 1 = 15.
    DWORD size = static_cast<DWORD>(want.size());
    EXPECT_EQ(
        WSAAddressToStringW(reinterpret_cast<LPSOCKADDR>(&address), sizeof address, nullptr, text, &size),
        SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    EXPECT_EQ(size, want.size() + 1);
    // This call reuses the size of 15 written by the failed call, which is now just enough.
    EXPECT_EQ(
        WSAAddressToStringW(reinterpret_cast<LPSOCKADDR>(&address), sizeof address, nullptr, text, &size), 0);
    EXPECT_EQ(std::u16string(text), want);
    EXPECT_EQ(size, want.size() + 1);

    EXPECT_EQ(WSAAddressToStringW(nullptr, sizeof address, nullptr, text, &size), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    // One byte short of a SOCKADDR_IN fails with code 10022, which is WSAEINVAL.
    EXPECT_EQ(Text(reinterpret_cast<LPSOCKADDR>(&address), sizeof address - 1), "error 10022")
        << "an address shorter than its family's layout is none";
    address.sin_family = 99;
    // The size is reset to the whole buffer so that the failure can only come from the unknown
    // family, not from lack of room.
    size = 32;
    EXPECT_EQ(
        WSAAddressToStringW(reinterpret_cast<LPSOCKADDR>(&address), sizeof address, nullptr, text, &size),
        SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

// An IPv6 address's text carries its scope after a "%" (a link-local address means nothing
// without it); the port follows the bracketed address.
TEST(NameResolution, AnIPv6AddressTextCarriesItsScope) {
    const struct {
        ULONG scope;
        USHORT port;
        const char* text;
    } cases[] = {
        {3, 0, "fe80::1%3"},
        {3, 80, "[fe80::1%3]:80"},
        {0, 80, "[fe80::1]:80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SOCKADDR_IN6 address = {};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(c.port);
        address.sin6_addr.u.Byte[0] = 0xFE;
        address.sin6_addr.u.Byte[1] = 0x80;
        address.sin6_addr.u.Byte[15] = 1;
        // A nonzero scope is written after "%" inside the brackets; a scope of 0 adds nothing to
        // the text.
        address.sin6_scope_id = c.scope;
        EXPECT_EQ(Text(reinterpret_cast<LPSOCKADDR>(&address), sizeof address), c.text);
        // A length one byte short of SOCKADDR_IN6 is refused with the same error as a short IPv4
        // address.
        EXPECT_EQ(Text(reinterpret_cast<LPSOCKADDR>(&address), sizeof address - 1), "error 10022");
    }
}
