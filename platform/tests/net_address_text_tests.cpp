// Address texts of the stand-in's network layer: an IPv4 or IPv6 address, the latter with a scope
// number after "%", becomes a Windows socket address and reads back as the same text; a scope that is
// empty or no number makes no address, nor does an address of no more than one byte.
#include <string>

#include <gtest/gtest.h>

#include "net/hostnet.h"

TEST(NetAddressText, AnAddressTextReadsBackWithItsPortAndScope) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"127.0.0.1", true},  {"::1", true},         {"fe80::1%3", true},   {"fe80::1%", false},
        {"fe80::1%x", false}, {"fe80::1%3x", false}, {"no address", false}, {"127.0.0.1%3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        jxplat::hostnet::WinAddress address;
        ASSERT_EQ(jxplat::hostnet::AddressFromText(c.text, 8080, address), c.valid);
        if (!c.valid)
            continue;
        uint16_t port = 0;
        EXPECT_EQ(jxplat::hostnet::AddressText(address.data(), address.size(), &port), c.text);
        EXPECT_EQ(port, 8080);
        EXPECT_FALSE(jxplat::hostnet::IsTruncatedWinAddress(address.data(), address.size()));
        EXPECT_TRUE(jxplat::hostnet::IsTruncatedWinAddress(address.data(), address.size() - 1));
        EXPECT_TRUE(jxplat::hostnet::IsTruncatedWinAddress(address.data(), 1));
        EXPECT_EQ(jxplat::hostnet::AddressText(address.data(), 1, nullptr), "");
        EXPECT_FALSE(jxplat::hostnet::IsLoopbackWinAddress(address.data(), 1));
    }
}
