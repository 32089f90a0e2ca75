// The Winsock calls over the host's sockets: argument checks, the confined network, transfers,
// waits and closing, with the Windows error codes.
#include <algorithm>
#include <functional>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxplat/winsock.h"
#include "jxtest/machine_root.h"
#include "jxtest/tcp_server.h"
#include "descriptor_zero.h"

namespace {

SOCKADDR_IN LoopbackV4(USHORT port, BYTE first = 127) {
    SOCKADDR_IN a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.S_un.S_un_b = {first, 0, 0, 1};
    return a;
}

const sockaddr* Name(const SOCKADDR_IN& a) {
    return reinterpret_cast<const sockaddr*>(&a);
}

// A socket of 127.0.0.1 connected to the port; INVALID_SOCKET when it failed.
SOCKET ConnectedTo(USHORT port) {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const SOCKADDR_IN a = LoopbackV4(port);
    if (s == INVALID_SOCKET || connect(s, Name(a), sizeof a) != 0)
        return INVALID_SOCKET;
    return s;
}

std::string ReceiveExactly(SOCKET s, size_t count) {
    std::string data;
    char buffer[64];
    while (data.size() < count) {
        const int n = recv(s, buffer, static_cast<int>(std::min(sizeof buffer, count - data.size())), 0);
        if (n <= 0)
            break;
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

struct Call {
    const char* name;
    std::function<int()> run;
    int error; // the Winsock error of the failure
};

void ExpectFailures(const std::vector<Call>& calls) {
    for (const auto& c : calls) {
        WSASetLastError(0);
        EXPECT_EQ(c.run(), SOCKET_ERROR) << c.name;
        EXPECT_EQ(WSAGetLastError(), c.error) << c.name;
    }
}

} // namespace

// A number that is no socket of ours (the invalid one, one beyond the host's range, one already
// closed, the descriptor of an open file) is no socket to any call: none writes to, changes or
// closes what the number names on the host.
TEST(WinsockCalls, AHandleThatIsNoDescriptorIsNotASocket) {
    jxtest::TempMachineRoot root;
    const SOCKET closed = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(closed, INVALID_SOCKET);
    ASSERT_EQ(closesocket(closed), 0);
    const std::string path = jxplat::MachinePath("kept.txt");
    const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "kept", 4), 4);
    const int flags = ::fcntl(file, F_GETFL);
    for (const SOCKET s :
         {INVALID_SOCKET, static_cast<SOCKET>(0x80000000u), closed, static_cast<SOCKET>(file)}) {
        SCOPED_TRACE(s);
        const SOCKADDR_IN a = LoopbackV4(9);
        char buffer[32] = {};
        int length = sizeof buffer;
        ULONG on = 1;
        const LINGER linger{1, 0};
        ExpectFailures({
            {"connect", [&] { return connect(s, Name(a), sizeof a); }, WSAENOTSOCK},
            {"send", [&] { return send(s, "x", 1, 0); }, WSAENOTSOCK},
            {"recv", [&] { return recv(s, buffer, sizeof buffer, 0); }, WSAENOTSOCK},
            {"setsockopt",
             [&] {
                 return setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&linger),
                                   sizeof linger);
             },
             WSAENOTSOCK},
            {"getsockopt", [&] { return getsockopt(s, SOL_SOCKET, SO_ERROR, buffer, &length); }, WSAENOTSOCK},
            {"getsockname", [&] { return getsockname(s, reinterpret_cast<sockaddr*>(buffer), &length); },
             WSAENOTSOCK},
            {"ioctlsocket", [&] { return ioctlsocket(s, FIONBIO, &on); }, WSAENOTSOCK},
            {"closesocket", [&] { return closesocket(s); }, WSAENOTSOCK},
        });
        WSAPOLLFD entry{s, POLLRDNORM, 0};
        if (s != INVALID_SOCKET) {
            EXPECT_EQ(WSAPoll(&entry, 1, 0), 1);
            EXPECT_EQ(entry.revents, POLLNVAL);
        }
    }
    EXPECT_EQ(::fcntl(file, F_GETFL), flags) << "the file's descriptor was changed";
    EXPECT_EQ(::close(file), 0) << "the file's descriptor was closed";
    EXPECT_EQ(jxtest::ReadHostFile(path), "kept") << "the file was written";
}

// Open sockets count among the process's handles until they are closed.
TEST(WinsockCalls, OpenSocketsCountAsHandles) {
    jxtest::TempMachineRoot root;
    DWORD before = 0, open = 0, after = 0;
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &before));
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(s, INVALID_SOCKET);
    EXPECT_EQ(socket(99, SOCK_STREAM, IPPROTO_TCP), INVALID_SOCKET);
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &open));
    EXPECT_EQ(open, before + 1);
    EXPECT_EQ(closesocket(s), 0);
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &after));
    EXPECT_EQ(after, before);
}

// In a process started without standard input the first socket takes the host's descriptor 0: it
// is a socket like any other, and closing it closes it.
TEST(WinsockCalls, ASocketOnDescriptorZeroIsASocket) {
    jxtest::TempMachineRoot root;
    CFreeDescriptorZero freeZero;
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(s, SOCKET{0}) << WSAGetLastError();
    EXPECT_EQ(closesocket(s), 0);
    EXPECT_EQ(closesocket(s), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

// Arguments Windows refuses are refused before the host sees them; a connection leaves only for a
// loopback address.
TEST(WinsockCalls, BadArgumentsAndAddressesOutsideLoopbackAreRefused) {
    jxtest::TempMachineRoot root;
    jxtest::LoopbackTcpServer server([](int) {});
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(s, INVALID_SOCKET);
    const SOCKADDR_IN outside = LoopbackV4(server.Port(), 10);
    const SOCKADDR_IN loopback = LoopbackV4(server.Port());
    const SOCKADDR_IN noFamily{};
    char buffer[32] = {};
    int shortLength = sizeof(int) - 1;
    const LINGER linger{1, 0};
    ULONG on = 1;
    ExpectFailures({
        {"connect outside", [&] { return connect(s, Name(outside), sizeof outside); }, WSAENETUNREACH},
        {"connect, no address", [&] { return connect(s, nullptr, sizeof loopback); }, WSAEFAULT},
        {"connect, no length", [&] { return connect(s, Name(loopback), 0); }, WSAEFAULT},
        {"connect, one byte of an address", [&] { return connect(s, Name(loopback), 1); }, WSAEFAULT},
        {"connect, one byte of a name of no family", [&] { return connect(s, Name(noFamily), 1); },
         WSAEFAULT},
        {"connect, an address cut short", [&] { return connect(s, Name(loopback), sizeof loopback - 1); },
         WSAEFAULT},
        {"send, negative length", [&] { return send(s, buffer, -1, 0); }, WSAEFAULT},
        {"recv, no buffer", [&] { return recv(s, nullptr, 4, 0); }, WSAEFAULT},
        {"setsockopt, other option",
         [&] { return setsockopt(s, SOL_SOCKET, SO_ERROR, buffer, sizeof linger); }, WSAEINVAL},
        {"setsockopt, other level",
         [&] {
             return setsockopt(s, IPPROTO_TCP, SO_LINGER, reinterpret_cast<const char*>(&linger),
                               sizeof linger);
         },
         WSAEINVAL},
        {"setsockopt, short value",
         [&] {
             return setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&linger),
                               sizeof linger - 1);
         },
         WSAEFAULT},
        {"setsockopt, no value", [&] { return setsockopt(s, SOL_SOCKET, SO_LINGER, nullptr, sizeof linger); },
         WSAEFAULT},
        {"getsockopt, other option",
         [&] { return getsockopt(s, SOL_SOCKET, SO_LINGER, buffer, &shortLength); }, WSAEINVAL},
        {"getsockopt, short value", [&] { return getsockopt(s, SOL_SOCKET, SO_ERROR, buffer, &shortLength); },
         WSAEFAULT},
        {"getsockopt, no length", [&] { return getsockopt(s, SOL_SOCKET, SO_ERROR, buffer, nullptr); },
         WSAEFAULT},
        {"ioctlsocket, other command", [&] { return ioctlsocket(s, 0x4004667F, &on); }, WSAEINVAL},
        {"ioctlsocket, no argument", [&] { return ioctlsocket(s, FIONBIO, nullptr); }, WSAEINVAL},
        {"WSAPoll, no entries", [&] { return WSAPoll(nullptr, 1, 0); }, WSAEINVAL},
    });
    WSAPOLLFD none{s, POLLRDNORM, 0};
    WSASetLastError(0);
    EXPECT_EQ(WSAPoll(&none, 0, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    // The refusals left the socket as it was: it still connects, and an empty send is no error.
    EXPECT_EQ(connect(s, Name(loopback), sizeof loopback), 0);
    EXPECT_EQ(send(s, nullptr, 0, 0), 0);
    EXPECT_EQ(closesocket(s), 0);
}

// Bytes travel both ways; a non-blocking socket with nothing to read says so at once
// (WSAEWOULDBLOCK), a blocking one waits for the bytes.
TEST(WinsockCalls, TransfersBlockOnlyWhileTheSocketBlocks) {
    jxtest::TempMachineRoot root;
    jxtest::LoopbackTcpServer server([](int fd) {
        if (jxtest::ReceiveFrom(fd, 4) == "ping")
            jxtest::SendAllTo(fd, "pong");
        jxtest::ReceiveFrom(fd, 1); // until the client closes
    });
    const SOCKET s = ConnectedTo(server.Port());
    ASSERT_NE(s, INVALID_SOCKET);
    char buffer[8];
    ULONG on = 1;
    ASSERT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
    WSASetLastError(0);
    EXPECT_EQ(recv(s, buffer, sizeof buffer, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    ULONG off = 0;
    ASSERT_EQ(ioctlsocket(s, FIONBIO, &off), 0);
    ASSERT_EQ(send(s, "ping", 4, 0), 4);
    EXPECT_EQ(ReceiveExactly(s, 4), "pong");
    EXPECT_EQ(closesocket(s), 0);
}

// WSAPoll reports what was asked for, in the Windows bits: writable as POLLWRNORM, readable as the
// read bits asked for, nothing at all before the time-out when nothing happened, POLLNVAL for a
// handle that is no socket and nothing for an entry without one.
TEST(WinsockCalls, APollReportsTheAskedEventsInWindowsBits) {
    jxtest::TempMachineRoot root;
    jxtest::LoopbackTcpServer server([](int fd) {
        if (jxtest::ReceiveFrom(fd, 2) == "go")
            jxtest::SendAllTo(fd, "data");
        jxtest::ReceiveFrom(fd, 1);
    });
    const SOCKET s = ConnectedTo(server.Port());
    ASSERT_NE(s, INVALID_SOCKET);

    WSAPOLLFD read{s, POLLRDNORM, 0};
    EXPECT_EQ(WSAPoll(&read, 1, 0), 0);
    EXPECT_EQ(read.revents, 0);

    WSAPOLLFD entries[] = {{s, POLLRDNORM | POLLWRNORM, 0},
                           {static_cast<SOCKET>(0x7FFFFFF0), POLLRDNORM, 0},
                           {static_cast<SOCKET>(0x80000000u), POLLRDNORM, 0},
                           {INVALID_SOCKET, POLLRDNORM, 0}};
    EXPECT_EQ(WSAPoll(entries, 4, 0), 3);
    EXPECT_EQ(entries[0].revents, POLLWRNORM);
    EXPECT_EQ(entries[1].revents, POLLNVAL);
    EXPECT_EQ(entries[2].revents, POLLNVAL);
    EXPECT_EQ(entries[3].revents, 0);

    ASSERT_EQ(send(s, "go", 2, 0), 2);
    WSAPOLLFD arrived{s, POLLRDNORM, 0};
    EXPECT_EQ(WSAPoll(&arrived, 1, -1), 1);
    EXPECT_EQ(arrived.revents, POLLRDNORM);
    WSAPOLLFD both{s, POLLIN | POLLOUT, 0};
    EXPECT_EQ(WSAPoll(&both, 1, 0), 1);
    EXPECT_EQ(both.revents & (POLLRDNORM | POLLWRNORM), POLLRDNORM | POLLWRNORM);
    EXPECT_EQ(ReceiveExactly(s, 4), "data");
    EXPECT_EQ(closesocket(s), 0);
}

// A refused connection: at once on a blocking socket, through SO_ERROR after the wait on a
// non-blocking one; a connection that succeeds leaves SO_ERROR at 0.
TEST(WinsockCalls, ARefusedConnectionIsReportedAsRefused) {
    jxtest::TempMachineRoot root;
    const SOCKADDR_IN refusing = LoopbackV4(jxtest::RefusingLoopbackPort());
    const SOCKET blocking = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    WSASetLastError(0);
    EXPECT_EQ(connect(blocking, Name(refusing), sizeof refusing), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    closesocket(blocking);

    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ULONG on = 1;
    ASSERT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
    WSASetLastError(0);
    EXPECT_EQ(connect(s, Name(refusing), sizeof refusing), SOCKET_ERROR);
    const int error = WSAGetLastError();
    ASSERT_TRUE(error == WSAEWOULDBLOCK || error == WSAECONNREFUSED) << error;
    if (error == WSAEWOULDBLOCK) {
        WSAPOLLFD wait{s, POLLWRNORM, 0};
        ASSERT_EQ(WSAPoll(&wait, 1, -1), 1);
        EXPECT_NE(wait.revents & (POLLERR | POLLHUP), 0);
        int pending = 0;
        int length = 16;
        ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &length), 0);
        EXPECT_EQ(pending, WSAECONNREFUSED);
        EXPECT_EQ(length, static_cast<int>(sizeof(int)));
    }
    closesocket(s);

    jxtest::LoopbackTcpServer server([](int) {});
    const SOCKET good = ConnectedTo(server.Port());
    ASSERT_NE(good, INVALID_SOCKET);
    int pending = -1;
    int length = sizeof pending;
    ASSERT_EQ(getsockopt(good, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &length), 0);
    EXPECT_EQ(pending, 0);
    closesocket(good);
}

// An address goes in and comes out in the Windows layout and family numbers, and only with a
// length that holds it.
TEST(WinsockCalls, TheLocalAddressHasTheWindowsLayout) {
    jxtest::TempMachineRoot root;
    for (const bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
        jxtest::LoopbackTcpServer server([](int fd) { jxtest::ReceiveFrom(fd, 1); }, ipv6);
        const SOCKET s = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ASSERT_NE(s, INVALID_SOCKET);
        SOCKADDR_STORAGE peer{};
        int peerLength;
        if (ipv6) {
            auto& a = reinterpret_cast<SOCKADDR_IN6&>(peer);
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(server.Port());
            a.sin6_addr.u.Byte[15] = 1;
            peerLength = sizeof a;
        } else {
            reinterpret_cast<SOCKADDR_IN&>(peer) = LoopbackV4(server.Port());
            peerLength = sizeof(SOCKADDR_IN);
        }
        // A name shorter than its family's layout is refused, never read beyond its length.
        WSASetLastError(0);
        EXPECT_EQ(connect(s, reinterpret_cast<const sockaddr*>(&peer), peerLength - 1), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
        ASSERT_EQ(connect(s, reinterpret_cast<const sockaddr*>(&peer), peerLength), 0);

        SOCKADDR_STORAGE local{};
        int length = peerLength - 1;
        WSASetLastError(0);
        EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&local), &length), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
        EXPECT_EQ(local.ss_family, 0) << "written past the buffer's length";
        length = sizeof local;
        ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&local), &length), 0);
        EXPECT_EQ(length, peerLength);
        EXPECT_EQ(local.ss_family, ipv6 ? AF_INET6 : AF_INET);
        const auto& v4 = reinterpret_cast<const SOCKADDR_IN&>(local);
        EXPECT_NE(v4.sin_port, 0); // the same place in both layouts
        if (!ipv6)
            EXPECT_EQ(v4.sin_addr.S_un.S_un_b.s_b1, 127);
        closesocket(s);
    }
}

// A connection to a well-known port reaches the test server the machine forwards it to.
TEST(WinsockCalls, AForwardedPortReachesItsServer) {
    jxtest::LoopbackTcpServer server([](int fd) { jxtest::SendAllTo(fd, "here"); });
    jxplat::MachineDescription machine;
    machine.loopbackPorts = {{443, server.Port()}};
    jxtest::TempMachineRoot root(machine);
    const SOCKET s = ConnectedTo(443);
    ASSERT_NE(s, INVALID_SOCKET);
    EXPECT_EQ(ReceiveExactly(s, 4), "here");
    closesocket(s);
}

// Closing: a graceful close ends the stream, an abortive one (linger on, no time) resets it; a send
// to a peer that has gone fails with WSAECONNRESET and never ends the process.
TEST(WinsockCalls, CloseEndsOrResetsAndASendToAGonePeerFails) {
    jxtest::TempMachineRoot root;
    for (const bool abortive : {false, true}) {
        SCOPED_TRACE(abortive ? "abortive" : "graceful");
        std::string seen;
        bool reset = false;
        {
            jxtest::LoopbackTcpServer server([&](int fd) {
                jxtest::SendAllTo(fd, "k"); // the connection was taken
                seen = jxtest::ReadUntilClosed(fd, &reset);
            });
            const SOCKET s = ConnectedTo(server.Port());
            ASSERT_NE(s, INVALID_SOCKET);
            ASSERT_EQ(ReceiveExactly(s, 1), "k");
            ASSERT_EQ(send(s, "bye", 3, 0), 3);
            const LINGER linger{static_cast<u_short>(abortive ? 1 : 0), 0};
            ASSERT_EQ(
                setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&linger), sizeof linger),
                0);
            EXPECT_EQ(closesocket(s), 0);
        }
        EXPECT_EQ(reset, abortive);
        if (!abortive)
            EXPECT_EQ(seen, "bye");
    }

    jxtest::LoopbackTcpServer gone([](int fd) { jxtest::ReceiveFrom(fd, 1); });
    const SOCKET s = ConnectedTo(gone.Port());
    ASSERT_NE(s, INVALID_SOCKET);
    ASSERT_EQ(send(s, "x", 1, 0), 1);
    // The server's close arrives as the end of the stream; the sends after it meet the reset.
    WSAPOLLFD closed{s, POLLRDNORM, 0};
    ASSERT_EQ(WSAPoll(&closed, 1, -1), 1);
    char end;
    ASSERT_EQ(recv(s, &end, 1, 0), 0);
    int result = 0;
    for (int i = 0; i < 1000 && result != SOCKET_ERROR; ++i)
        result = send(s, "more", 4, 0); // the first one may still be taken before the reset
    EXPECT_EQ(result, SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    // Once the reset is known the connection is broken for good, still without a signal.
    WSASetLastError(0);
    EXPECT_EQ(send(s, "more", 4, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    closesocket(s);
}

TEST(WinsockCalls, PortsSwapTheirBytes) {
    EXPECT_EQ(htons(0x1234), 0x3412);
    EXPECT_EQ(ntohs(0x3412), 0x1234);
    EXPECT_EQ(htons(0x00FF), 0xFF00);
}
