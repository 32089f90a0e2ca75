// The connection-information record: both addresses in the system's socket-address layout, or no
// record when either address is not one.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include "httpinternal.h"
#include "jxtest/machine_root.h"

namespace {

// Checks that _http_MakeConnectionInfo builds a record only when both the local and remote strings
// parse as addresses, and returns false when either is empty or not an address. The cbSize field
// is expected to equal the record's size whether or not a record is made. For each made record,
// both addresses are read as sockaddr_in: the local family must be AF_INET, and ntohs must turn
// the ports back into 50123 and 443.
TEST(HttpConnectionInfo, BothAddressesOrNoRecord) {
    jxtest::TempMachineRoot root;
    const struct {
        const char* local;
        const char* remote;
        bool made;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", true},
        {"", "127.0.0.1", false},
        {"127.0.0.1", "", false},
        {"not an address", "127.0.0.1", false},
    };
    for (const auto& c : cases) {
        HttpClient::ConnectionInfo info{};
        EXPECT_EQ(_http_MakeConnectionInfo(c.local, 50123, c.remote, 443, info), c.made)
            << c.local << " | " << c.remote;
        EXPECT_EQ(info.cbSize, sizeof info);
        if (!c.made)
            continue;
        const auto* local = reinterpret_cast<const sockaddr_in*>(info.LocalAddress);
        const auto* remote = reinterpret_cast<const sockaddr_in*>(info.RemoteAddress);
        EXPECT_EQ(local->sin_family, AF_INET);
        EXPECT_EQ(ntohs(local->sin_port), 50123);
        EXPECT_EQ(ntohs(remote->sin_port), 443);
    }
}

} // namespace
