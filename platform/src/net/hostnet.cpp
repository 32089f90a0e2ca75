// The host's sockets for the stand-in's Winsock calls.
#include "hostnet.h"
#include "jxplat/machine.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace jxplat::hostnet {

// Any errno without an entry falls to the code EINVAL gives; EPIPE shares ECONNRESET's code, so
// writing to a peer that has gone reads as a reset.
int WsaErrorFromErrno(int e) {
    switch (e) {
    case EINTR:
        return 10004;
    case EBADF:
        return 10038; // WSAENOTSOCK
    case EFAULT:
        return 10014;
    case EINVAL:
        return 10022;
    case EAGAIN:
        return 10035; // WSAEWOULDBLOCK (EWOULDBLOCK is the same value)
    case EINPROGRESS:
        return 10035; // a non-blocking connect reports WSAEWOULDBLOCK on Windows
    case EALREADY:
        return 10037;
    case ENOTSOCK:
        return 10038;
    case EAFNOSUPPORT:
        return 10047;
    case EADDRINUSE:
        return 10048;
    case EADDRNOTAVAIL:
        return 10049;
    case ENETUNREACH:
        return 10051;
    case ECONNABORTED:
        return 10053;
    case ECONNRESET:
        return 10054;
    case EPIPE:
        return 10054;
    case ENOBUFS:
        return 10055;
    case EISCONN:
        return 10056;
    case ENOTCONN:
        return 10057;
    case ETIMEDOUT:
        return 10060;
    case ECONNREFUSED:
        return 10061;
    case EHOSTUNREACH:
        return 10065;
    default:
        return 10022;
    }
}

namespace {

constexpr int kWinAfInet6 = 23;

// Windows sockaddr_in/in6 and the host's differ only in the family number (and its width on
// BSDs); on Linux both start with a 16-bit family.
bool _net_ToHost(const void* win, size_t length, sockaddr_storage& host, socklen_t& hostLength) {
    // The buffer must hold at least the family, and a known family also needs its whole structure;
    // anything else gives false.
    if (!win || length < sizeof(uint16_t))
        return false;
    uint16_t family;
    std::memcpy(&family, win, sizeof family);
    std::memset(&host, 0, sizeof host);
    if (family == 2 && length >= sizeof(sockaddr_in)) {
        // The Windows bytes are copied whole and only the family is replaced; family 2 is the
        // value Socket maps to AF_INET.
        std::memcpy(&host, win, sizeof(sockaddr_in));
        host.ss_family = AF_INET;
        hostLength = sizeof(sockaddr_in);
        return true;
    }
    if (family == kWinAfInet6 && length >= sizeof(sockaddr_in6)) {
        std::memcpy(&host, win, sizeof(sockaddr_in6));
        host.ss_family = AF_INET6;
        hostLength = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

// The reverse of _net_ToHost: the host structure is copied and the Windows family number written
// over its first two bytes; any other family yields an empty address.
WinAddress _net_ToWin(const sockaddr_storage& host) {
    WinAddress out;
    if (host.ss_family == AF_INET) {
        out.resize(sizeof(sockaddr_in));
        std::memcpy(out.data(), &host, out.size());
        const uint16_t family = 2;
        std::memcpy(out.data(), &family, sizeof family);
    } else if (host.ss_family == AF_INET6) {
        out.resize(sizeof(sockaddr_in6));
        std::memcpy(out.data(), &host, out.size());
        const uint16_t family = kWinAfInet6;
        std::memcpy(out.data(), &family, sizeof family);
    }
    return out;
}

int _net_Fail(int* wsaError) {
    *wsaError = WsaErrorFromErrno(errno);
    return -1;
}

} // namespace

int Socket(int winFamily, int type, int protocol, int* wsaError) {
    // Only Windows family 2 and kWinAfInet6 are accepted; any other returns, without a system
    // call, the code WsaErrorFromErrno gives for EAFNOSUPPORT.
    const int family = winFamily == 2 ? AF_INET : winFamily == kWinAfInet6 ? AF_INET6 : -1;
    if (family < 0) {
        *wsaError = 10047;
        return -1;
    }
    const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
    return fd < 0 ? _net_Fail(wsaError) : fd;
}

int Poll(PollEntry* entries, size_t count, int timeoutMs, int* wsaError) {
    std::vector<pollfd> fds(count);
    for (size_t i = 0; i < count; ++i)
        fds[i] = {
            entries[i].fd,
            static_cast<short>((entries[i].wantRead ? POLLIN : 0) | (entries[i].wantWrite ? POLLOUT : 0)), 0};
    using Clock = std::chrono::steady_clock;
    // A negative time-out sets no deadline: wait stays negative, so poll blocks until some entry
    // is ready.
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    int rc;
    for (;;) {
        int wait = timeoutMs;
        // After a signal the wait resumes with only the time left: with 100 ms asked and an
        // interruption at 30 ms, the next poll waits about 70 ms, and 0 once the deadline has
        // passed.
        if (timeoutMs > 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        rc = ::poll(fds.data(), fds.size(), wait);
        if (rc >= 0 || errno != EINTR)
            break;
    }
    // Otherwise rc counts the entries with any event, zero on time-out, and every entry's flags
    // are rewritten from revents.
    if (rc < 0)
        return _net_Fail(wsaError);
    for (size_t i = 0; i < count; ++i) {
        const short r = fds[i].revents;
        entries[i].readable = r & POLLIN;
        entries[i].writable = r & POLLOUT;
        entries[i].error = r & POLLERR;
        entries[i].hangUp = r & POLLHUP;
        entries[i].invalid = r & POLLNVAL;
    }
    return rc;
}

namespace {

// A blocking connect that a signal interrupts goes on in the background: made again, it would
// answer "already in progress". Its outcome is waited for (the socket writable) and taken from the
// socket's pending error; a socket with no peer and no error had not started, and connects anew.
int _net_FinishInterruptedConnect(int fd, const sockaddr* host, socklen_t hostLength) {
    // An interrupted wait answers EINTR again: the caller's loop comes back here.
    pollfd ready{fd, POLLOUT, 0};
    // Blocks with no time-out until the connect completes or fails, either of which makes the
    // socket writable.
    if (::poll(&ready, 1, -1) < 0)
        return -1;
    int error = 0;
    socklen_t size = sizeof(error);
    // SO_ERROR holds the connect's outcome; a nonzero value becomes errno for the caller's
    // translation.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return -1;
    if (error != 0) {
        errno = error;
        return -1;
    }
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof(peer);
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0)
        return 0;
    return ::connect(fd, host, hostLength);
}

} // namespace

int Connect(int fd, const void* winAddress, int length, int* wsaError) {
    sockaddr_storage host;
    socklen_t hostLength = 0;
    // A negative length or an address _net_ToHost cannot convert gives the code WsaErrorFromErrno
    // gives for EFAULT.
    if (length < 0 || !_net_ToHost(winAddress, static_cast<size_t>(length), host, hostLength)) {
        *wsaError = 10014;
        return -1;
    }
    // A test server on a free port may stand for a well-known one (loopbackPorts).
    auto& port = reinterpret_cast<sockaddr_in&>(host).sin_port;
    // The port is mapped in host order and stored back in network order before the first attempt,
    // so every retry below uses the same forwarded port.
    port = htons(jxplat::ForwardedLoopbackPort(ntohs(port)));
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&host), hostLength);
    // Each EINTR, whether from connect or from the finishing step, sends control back to
    // _net_FinishInterruptedConnect until another outcome arrives.
    while (rc < 0 && errno == EINTR)
        rc = _net_FinishInterruptedConnect(fd, reinterpret_cast<sockaddr*>(&host), hostLength);
    return rc < 0 ? _net_Fail(wsaError) : 0;
}

long Send(int fd, const char* data, int length, int* wsaError) {
    // MSG_NOSIGNAL: a peer that has gone gives an error as on Windows, never SIGPIPE. A blocking send
    // that a signal interrupts before any byte went is made again, as for recv.
    ssize_t n;
    do {
        n = ::send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? _net_Fail(wsaError) : static_cast<long>(n);
}

long Recv(int fd, char* data, int length, int* wsaError) {
    ssize_t n;
    do {
        n = ::recv(fd, data, static_cast<size_t>(length), 0);
    } while (n < 0 && errno == EINTR);
    // Zero is passed through: on a stream socket it means the peer closed its side.
    return n < 0 ? _net_Fail(wsaError) : static_cast<long>(n);
}

int Close(int fd, int* wsaError) {
    return ::close(fd) < 0 ? _net_Fail(wsaError) : 0;
}

int SetLinger(int fd, bool on, int seconds, int* wsaError) {
    ::linger value{on ? 1 : 0, seconds};
    // seconds matters only when on is true; with on and 0 seconds, close discards unsent data and
    // resets the connection.
    return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &value, sizeof value) < 0 ? _net_Fail(wsaError) : 0;
}

int GetSocketError(int fd, int* socketError, int* wsaError) {
    int value = 0;
    socklen_t length = sizeof value;
    // Reading SO_ERROR also clears the pending error, so a second call reports 0 until a new error
    // occurs.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &length) < 0)
        return _net_Fail(wsaError);
    *socketError = value ? WsaErrorFromErrno(value) : 0;
    return 0;
}

int SetNonBlocking(int fd, bool on, int* wsaError) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return _net_Fail(wsaError);
    // Only O_NONBLOCK changes; the other status flags read above are written back as they were.
    return ::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) < 0 ? _net_Fail(wsaError) : 0;
}

bool GetSockName(int fd, WinAddress& out, int* wsaError) {
    sockaddr_storage host{};
    socklen_t length = sizeof host;
    // On failure `out` keeps its earlier contents and only the error code is set.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&host), &length) < 0) {
        _net_Fail(wsaError);
        return false;
    }
    out = _net_ToWin(host);
    return true;
}

bool AddressFromText(const std::string& text, uint16_t port, WinAddress& out) {
    sockaddr_storage host{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&host);
    // IPv4 text is tried first, so a dotted quad never reaches the IPv6 parse.
    if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        out = _net_ToWin(host);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&host);
    std::string address = text;
    uint32_t scope = 0;
    // IPv6 text may end in "%" and a numeric zone that becomes the scope id: "fe80::1%2" gives
    // scope 2, while "fe80::1%" or a named zone such as "fe80::1%eth0" is rejected.
    if (const size_t percent = text.find('%'); percent != std::string::npos) {
        address = text.substr(0, percent);
        const std::string zone = text.substr(percent + 1);
        char* end = nullptr;
        scope = static_cast<uint32_t>(std::strtoul(zone.c_str(), &end, 10));
        if (zone.empty() || *end)
            return false;
    }
    if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) != 1)
        return false;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    v6->sin6_scope_id = scope;
    out = _net_ToWin(host);
    return true;
}

std::string AddressText(const void* winAddress, size_t length, uint16_t* port) {
    sockaddr_storage host;
    socklen_t hostLength = 0;
    // An address _net_ToHost refuses yields an empty string and leaves the port untouched.
    if (!_net_ToHost(winAddress, length, host, hostLength))
        return {};
    char text[INET6_ADDRSTRLEN + 16] = {};
    if (host.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&host);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        if (port)
            *port = ntohs(v4->sin_port);
        return text;
    }
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&host);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    if (port)
        *port = ntohs(v6->sin6_port);
    std::string result = text;
    // The scope id is appended only when nonzero, in the form AddressFromText reads back.
    if (v6->sin6_scope_id)
        result += "%" + std::to_string(v6->sin6_scope_id);
    return result;
}

bool IsTruncatedWinAddress(const void* winAddress, size_t length) {
    if (length < sizeof(uint16_t))
        return true;
    uint16_t family;
    std::memcpy(&family, winAddress, sizeof family);
    // Only the two known families are measured; any other family with at least two bytes counts as
    // complete.
    return (family == 2 && length < sizeof(sockaddr_in)) ||
           (family == kWinAfInet6 && length < sizeof(sockaddr_in6));
}

bool IsLoopbackWinAddress(const void* winAddress, size_t length) {
    sockaddr_storage host;
    socklen_t hostLength = 0;
    if (!_net_ToHost(winAddress, length, host, hostLength))
        return false;
    // Any address whose first byte is 127 counts for IPv4, but for IPv6 only ::1 does; an address
    // that does not convert is not loopback.
    if (host.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(&host)->sin_addr.s_addr) >> 24) == 127;
    return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(&host)->sin6_addr);
}

} // namespace jxplat::hostnet
