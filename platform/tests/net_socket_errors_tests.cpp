// The host's socket errors reach the engine as the Winsock codes Windows gives for them.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "net/hostnet.h"

namespace hostnet = jxplat::hostnet;

namespace {

// A listening socket of the test's own on a free loopback port.
void ListenOnLoopback(int* listener, sockaddr_in* address) {
    *listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(*listener, 0);
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(*listener, reinterpret_cast<sockaddr*>(address), sizeof *address), 0);
    socklen_t length = sizeof *address;
    ASSERT_EQ(::getsockname(*listener, reinterpret_cast<sockaddr*>(address), &length), 0);
    ASSERT_EQ(::listen(*listener, 1), 0);
}

} // namespace

TEST(SocketErrors, HostErrorsMapToTheirWinsockCodes) {
    const struct {
        int host;
        int winsock;
    } cases[] = {
        {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061}, {ECONNRESET, 10054}, {EPIPE, 10054},
        {EAGAIN, 10035},       {EINPROGRESS, 10035},  {EALREADY, 10037},   {ENETUNREACH, 10051},
        {EHOSTUNREACH, 10065}, {ECONNABORTED, 10053}, {ENOTCONN, 10057},   {EISCONN, 10056},
        {EADDRINUSE, 10048},   {EBADF, 10038},        {EINTR, 10004},      {ENOSPC, 10022},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hostnet::WsaErrorFromErrno(c.host), c.winsock) << "errno " << c.host;
}

// SO_ERROR of a socket: 0 while nothing went wrong, the Winsock code of what did (a refused
// connection, a time-out), never 0 for a failure.
TEST(SocketErrors, APendingSocketErrorIsReportedAsItsWinsockCode) {
    // A loopback port that nobody listens on: a listener's port, closed again.
    int listener = -1;
    sockaddr_in address{};
    ListenOnLoopback(&listener, &address);
    ASSERT_GE(listener, 0);

    int error = 0;
    int socketError = -1;
    hostnet::WinAddress win;
    ASSERT_TRUE(hostnet::AddressFromText("127.0.0.1", ntohs(address.sin_port), win));
    const int connected = hostnet::Socket(2, SOCK_STREAM, 0, &error);
    ASSERT_GE(connected, 0);
    ASSERT_EQ(hostnet::Connect(connected, win.data(), static_cast<int>(win.size()), &error), 0);
    ASSERT_EQ(hostnet::GetSocketError(connected, &socketError, &error), 0);
    EXPECT_EQ(socketError, 0);
    ::close(connected);
    ::close(listener);

    const int refused = hostnet::Socket(2, SOCK_STREAM, 0, &error);
    ASSERT_GE(refused, 0);
    ASSERT_EQ(hostnet::SetNonBlocking(refused, true, &error), 0);
    const int rc = hostnet::Connect(refused, win.data(), static_cast<int>(win.size()), &error);
    if (rc < 0 && error == 10035) {
        hostnet::PollEntry entry{refused, false, true, false, false, false, false, false};
        ASSERT_EQ(hostnet::Poll(&entry, 1, -1, &error), 1);
        ASSERT_EQ(hostnet::GetSocketError(refused, &socketError, &error), 0);
        EXPECT_EQ(socketError, 10061);
    } else {
        EXPECT_EQ(error, 10061); // refused at once
    }
    ::close(refused);
}

// A transfer of no bytes is no error: an empty send sends nothing, and a receive answers 0 when the
// peer has closed its side (the end of the stream).
TEST(SocketErrors, NoBytesMovedIsZeroAndNoError) {
    int listener = -1;
    sockaddr_in address{};
    ListenOnLoopback(&listener, &address);
    ASSERT_GE(listener, 0);

    int error = -1;
    hostnet::WinAddress win;
    ASSERT_TRUE(hostnet::AddressFromText("127.0.0.1", ntohs(address.sin_port), win));
    const int connected = hostnet::Socket(2, SOCK_STREAM, 0, &error);
    ASSERT_GE(connected, 0);
    ASSERT_EQ(hostnet::Connect(connected, win.data(), static_cast<int>(win.size()), &error), 0);
    const int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    char buffer[16] = {};
    error = -1;
    EXPECT_EQ(hostnet::Send(connected, buffer, 0, &error), 0);
    EXPECT_EQ(error, -1) << "an error was reported for no bytes";
    // What the peer sent before it closed comes first, then the end of the stream, again and again.
    ASSERT_EQ(::send(peer, "ab", 2, 0), 2);
    ::close(peer);
    EXPECT_EQ(hostnet::Recv(connected, buffer, sizeof buffer, &error), 2);
    EXPECT_EQ(hostnet::Recv(connected, buffer, sizeof buffer, &error), 0);
    EXPECT_EQ(hostnet::Recv(connected, buffer, sizeof buffer, &error), 0);
    EXPECT_EQ(error, -1);
    ::close(connected);
    ::close(listener);
}

// A signal that interrupts a wait does not end it: the wait goes on until its descriptor is ready.
TEST(SocketErrors, ASignalDuringAWaitDoesNotEndIt) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    static std::atomic<int> handled{0};
    handled = 0;
    struct sigaction action {};
    action.sa_handler = [](int) { ++handled; };
    sigemptyset(&action.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);

    const pthread_t waiter = ::pthread_self();
    std::atomic<bool> waiting{false};
    std::thread interrupter([&] {
        while (!waiting)
            std::this_thread::yield();
        // Signals until several were handled while the waiter sat in its wait, then the byte.
        for (int sent = 0; sent < 200 && handled < 20; ++sent) {
            ::pthread_kill(waiter, SIGUSR1);
            std::this_thread::yield();
        }
        ASSERT_EQ(::send(pair[1], "x", 1, MSG_NOSIGNAL), 1);
    });
    hostnet::PollEntry entry{pair[0], true, false, false, false, false, false, false};
    int error = 0;
    waiting = true;
    const int ready = hostnet::Poll(&entry, 1, -1, &error);
    interrupter.join();
    ::sigaction(SIGUSR1, &before, nullptr);
    EXPECT_GT(handled.load(), 0);
    EXPECT_EQ(ready, 1) << "error " << error;
    EXPECT_TRUE(entry.readable);
    ::close(pair[0]);
    ::close(pair[1]);
}
