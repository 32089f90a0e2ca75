// Test support: the Winsock address of a port on the loopback interface.
#pragma once

#include <windows.h>

namespace jxtest {

// `networkPort` is in network byte order, as sockaddr_in holds it.
inline SOCKADDR_IN LoopbackAddress(USHORT networkPort) {
    SOCKADDR_IN address{};
    address.sin_family = AF_INET;
    address.sin_port = networkPort;
    address.sin_addr.S_un.S_un_b = {127, 0, 0, 1};
    return address;
}

} // namespace jxtest
