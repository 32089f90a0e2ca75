/*
 * Builds a loopback listener whose queue of pending connections, opened with a backlog of zero, is
 * taken up by a connection the listener makes to itself. Any later client's connect then finds the
 * queue full. Accept takes queued connections and keeps each descriptor it hands out, and the
 * destructor closes those, then the filler and the listener.
 */
#include "full_queue_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace jxtest {

CFullQueueListener::CFullQueueListener() {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in host{};
    host.sin_family = AF_INET;
    host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(host);
    // A queue of no length holds one connection: the filler's.
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&host), sizeof(host)) != 0 ||
        ::listen(m_listener, 0) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&host), &length) != 0)
        return;
    // Kept as getsockname gave it, in network byte order, since the filler's connect reuses this
    // same address.
    m_port = host.sin_port;
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The filler is kept only when its connect succeeded, and Ready reports exactly that. A failed
    // socket is closed so that nothing leaks.
    if (filler >= 0 && ::connect(filler, reinterpret_cast<sockaddr*>(&host), sizeof(host)) == 0)
        m_filler = filler;
    else if (filler >= 0)
        ::close(filler);
}

CFullQueueListener::~CFullQueueListener() {
    for (int fd : m_accepted)
        ::close(fd);
    for (int fd : {m_filler, m_listener})
        if (fd >= 0)
            ::close(fd);
}

int CFullQueueListener::Accept() {
    const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    // Only descriptors that were actually accepted are recorded, and the destructor closes each of
    // them.
    if (fd >= 0)
        m_accepted.push_back(fd);
    return fd;
}

int CFullQueueListener::ReceiveByte(int fd) {
    unsigned char got = 0;
    return ::recv(fd, &got, 1, 0) == 1 ? got : -1;
}

} // namespace jxtest
