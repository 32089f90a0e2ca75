// The text of a socket address: the address alone, without its port, whatever the family.
#include <array>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "jxbase/sockv2.h"
#include "jxtest/machine_root.h"

namespace {

// Builds an IPv4 address from its four bytes, kept in network order; htons stores the port in
// network byte order, as a socket address holds it.
sockaddr_in V4(std::array<unsigned char, 4> bytes, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    std::memcpy(&address.sin_addr, bytes.data(), bytes.size());
    return address;
}

// Builds an IPv6 address the same way; scope defaults to 0, so only an address given a scope
// should show a zone.
sockaddr_in6 V6(std::array<unsigned char, 16> bytes, uint16_t port, uint32_t scope = 0) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_scope_id = scope;
    std::memcpy(&address.sin6_addr, bytes.data(), bytes.size());
    return address;
}

TEST(SocketAddress, TextIsTheAddressWithoutItsPort) {
    jxtest::TempMachineRoot root;
    const sockaddr_in v4 = V4({127, 0, 0, 1}, 8080);
    const sockaddr_in v4NoPort = V4({10, 1, 2, 3}, 0);
    const sockaddr_in6 v6 = V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 443);
    const sockaddr_in6 v6NoPort = V6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2}, 0);
    // The test expects scope id 3 to appear as the suffix "%3" and port 80 to be dropped.
    const sockaddr_in6 v6Zone = V6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 80, 3);
    struct Case {
        const char* what;
        const void* address;
        int length;
        std::u16string text;
    } cases[] = {
        {"IPv4 with a port", &v4, sizeof v4, u"127.0.0.1"},
        {"IPv4 without a port", &v4NoPort, sizeof v4NoPort, u"10.1.2.3"},
        {"IPv6 with a port", &v6, sizeof v6, u"::1"},
        {"IPv6 without a port", &v6NoPort, sizeof v6NoPort, u"fe80::1:2"},
        {"IPv6 with a zone and a port", &v6Zone, sizeof v6Zone, u"fe80::1%3"},
        {"no address", nullptr, 0, u""},
        {"an address of no length", &v4, 0, u""},
    };
    // SCOPED_TRACE names the case in any failure, since every case shares one assertion.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The test expects empty text both for a null pointer and for a valid pointer given zero
        // length.
        EXPECT_EQ(CSocketAddress(static_cast<const sockaddr*>(c.address), c.length).ToString(), c.text);
    }

    // From a resolved name's entry the same.
    ADDRINFOW info{};
    info.ai_family = AF_INET6;
    // ai_addr is a non-const pointer, so the const v6 is cast to fit the field.
    info.ai_addr = reinterpret_cast<sockaddr*>(const_cast<sockaddr_in6*>(&v6));
    info.ai_addrlen = sizeof v6;
    EXPECT_EQ(CSocketAddress(&info).ToString(), u"::1");
    // The static_cast picks the ADDRINFOW overload for nullptr; a null entry is expected to give
    // empty text.
    EXPECT_EQ(CSocketAddress(static_cast<const ADDRINFOW*>(nullptr)).ToString(), u"");
}

} // namespace
