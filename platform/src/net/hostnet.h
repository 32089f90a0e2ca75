// The host's sockets, behind names that do not clash with the Winsock declarations of the stand-in.
// Addresses cross this boundary in the Windows layout (AF_INET6 = 23); errors as Winsock codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace jxplat::hostnet {

// A Windows socket address (sockaddr_in or sockaddr_in6 layout) in raw bytes.
using WinAddress = std::vector<unsigned char>;

int Socket(int winFamily, int type, int protocol, int* wsaError);
int Connect(int fd, const void* winAddress, int length, int* wsaError);
long Send(int fd, const char* data, int length, int* wsaError);
long Recv(int fd, char* data, int length, int* wsaError);
int Close(int fd, int* wsaError);
// The Winsock code of a host errno value (WSAEINVAL for one Winsock has no code of its own for).
int WsaErrorFromErrno(int e);
int SetLinger(int fd, bool on, int seconds, int* wsaError);
int GetSocketError(int fd, int* socketError, int* wsaError);
int SetNonBlocking(int fd, bool on, int* wsaError);
// Waits for the descriptors with the host's poll: readable and writable asked and reported per
// descriptor; a negative time-out waits without limit; a wait interrupted by a signal goes on
// for the time left. The count of descriptors with events, 0 on time-out, -1 with the error.
struct PollEntry {
    int fd;
    bool wantRead, wantWrite;
    bool readable, writable, error, hangUp, invalid;
};
int Poll(PollEntry* entries, size_t count, int timeoutMs, int* wsaError);
// Windows layout of the socket's local address; false with the error on failure.
bool GetSockName(int fd, WinAddress& out, int* wsaError);
// A Windows address from an address text ("127.0.0.1", "::1", "fe80::1%3") and a port.
bool AddressFromText(const std::string& text, uint16_t port, WinAddress& out);
// The address text of a Windows address, without port; "" when it is none.
std::string AddressText(const void* winAddress, size_t length, uint16_t* port);
// Whether a Windows socket address is shorter than the layout of its family (or than a family).
bool IsTruncatedWinAddress(const void* winAddress, size_t length);
bool IsLoopbackWinAddress(const void* winAddress, size_t length);

} // namespace jxplat::hostnet
