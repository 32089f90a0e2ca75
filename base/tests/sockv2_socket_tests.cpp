// A socket that cannot be made is no connection: the connect fails with the reason and holds no
// socket, where a socket of the usual type reaches the same server.
#include <gtest/gtest.h>

#include "jxbase/sockv2.h"
#include "jxtest/machine_root.h"
#include "jxtest/tcp_server.h"

namespace {

TEST(SockV2Socket, ASocketThatCannotBeMadeIsNoConnection) {
    jxtest::TempMachineRoot root;
    jxtest::LoopbackTcpServer server([](int) {});
    struct {
        int type;
        bool connected;
    } rows[] = {{SOCK_STREAM, true}, {0x7F /* no socket type */, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        CSockv2 sock(row.type);
        WSASetLastError(0);
        EXPECT_EQ(sock.Connect(u"127.0.0.1", server.Port(), 500), row.connected);
        EXPECT_EQ(sock.Handle() != INVALID_SOCKET, row.connected);
        if (!row.connected)
            EXPECT_NE(WSAGetLastError(), 0);
    }
}

} // namespace
