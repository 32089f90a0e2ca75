// The scripted loopback TCP server of the tests.
#include "jxtest/tcp_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace jxtest {

// Binding to port 0 of loopback lets the system pick a free port, which getsockname reads back.
// Any failed step throws before the acceptor thread starts.
LoopbackTcpServer::LoopbackTcpServer(std::function<void(int fd)> script, bool ipv6)
    : m_script(std::move(script)) {
    m_listener = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address{};
    socklen_t length;
    // `length` is the size of the family's own address, and getsockname reuses the same buffer and
    // length.
    if (ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&address);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *a;
    }
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the loopback test server cannot listen");
    m_port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                        : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    // The acceptor starts last, once m_listener and m_port are set, since _Run and Port read them.
    m_acceptor = std::thread([this] { _Run(); });
}

// shutdown makes the listener stop accepting. The acceptor is joined before the connection
// threads, because only it appends to m_connections, so every script must return for the
// destructor to finish.
LoopbackTcpServer::~LoopbackTcpServer() {
    m_stop = true;
    ::shutdown(m_listener, SHUT_RDWR);
    m_acceptor.join();
    for (auto& t : m_connections)
        t.join();
    ::close(m_listener);
}

void LoopbackTcpServer::_Run() {
    // The 50 ms poll timeout makes the loop look at m_stop at least that often, even when no
    // connection comes.
    while (!m_stop) {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Each connection gets its own thread, which closes the descriptor once the script
        // returns.
        m_connections.emplace_back([this, fd] {
            m_script(fd);
            ::close(fd);
        });
    }
}

// The loop goes on after partial sends. With MSG_NOSIGNAL, a closed peer gives false instead of
// SIGPIPE.
bool SendAllTo(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Each recv asks for at most 4096 bytes and never more than is still wanted: for a count of 5000,
// 4096 and then 904.
std::string ReceiveFrom(int fd, size_t count) {
    std::string data;
    char buffer[4096];
    while (data.size() < count) {
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, count - data.size()), 0);
        if (n <= 0)
            break;
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

// An orderly close (recv returns 0) leaves reset false; only a failure with ECONNRESET sets it
// true.
std::string ReadUntilClosed(int fd, bool* reset) {
    std::string data;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            data.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (reset)
            *reset = n < 0 && errno == ECONNRESET;
        return data;
    }
}

namespace {

// A socket bound to a free port of 127.0.0.1, and its address.
int _tcp_BoundLoopbackSocket(sockaddr_in& a) {
    // Port 0 lets the system pick a free port; bind and getsockname results are not checked.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    a = sockaddr_in{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return fd;
}

} // namespace

uint16_t RefusingLoopbackPort() {
    // The static is made once per process, so every call returns the same port.
    static const uint16_t port = [] {
        sockaddr_in a;
        // The descriptor is never closed and never listens: the port stays bound, and connections
        // to it are refused.
        _tcp_BoundLoopbackSocket(a);
        return ntohs(a.sin_port); // fd stays open: the port stays taken and refuses
    }();
    return port;
}

uint16_t UnansweringLoopbackPort() {
    // A listener with a backlog of 0 gets three non-blocking connects from new sockets, and none
    // of them is accepted.
    static const uint16_t port = [] {
        sockaddr_in a;
        ::listen(_tcp_BoundLoopbackSocket(a), 0);
        // A queue of none holds one connection; the next ones wait for an answer that never comes.
        for (int i = 0; i < 3; ++i)
            ::connect(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0),
                      reinterpret_cast<sockaddr*>(&a), sizeof a);
        return ntohs(a.sin_port); // every descriptor stays open, and so the port stays full
    }();
    return port;
}

} // namespace jxtest
