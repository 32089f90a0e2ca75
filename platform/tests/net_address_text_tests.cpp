// Address texts of the stand-in's network layer: an IPv4 or IPv6 address, the latter with a scope
// number after "%", becomes a Windows socket address and reads back as the same text; a scope that is
// empty or no number makes no address, nor does an address of no more than one byte.
#include <cstring>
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

// Only the family field must be whole before the family is known: an address of a family with no
// layout here is not cut short at two bytes, while an IPv4 or IPv6 one is.
TEST(NetAddressText, ANameIsCutShortOnlyAgainstItsOwnFamilysLayout) {
    const struct {
        uint16_t family;
        size_t length;
        bool truncated;
    } cases[] = {
        {0, 2, false}, {0, 1, true}, {2, 2, true}, {23, 2, true}, {2, 16, false}, {23, 28, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "family " << c.family << ", " << c.length << " bytes");
        unsigned char name[32] = {};
        std::memcpy(name, &c.family, sizeof c.family);
        EXPECT_EQ(jxplat::hostnet::IsTruncatedWinAddress(name, c.length), c.truncated);
    }
}
