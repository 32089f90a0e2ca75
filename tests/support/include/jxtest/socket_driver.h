// A driver of one connection on a device's socket, played by the test itself, so that each byte it
// sends or does not read is the test's choice (see the protocol at the top of the stand-in's
// device.cpp).
#pragma once

#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <windows.h>

#include "jxplat/ioapiset.h"

namespace jxtest {

class CSocketDriver {
public:
    explicit CSocketDriver(std::u16string device = u"HostileDevice") : m_Device(std::move(device)) {
        const std::string path = jxplat::DeviceSocketPath(m_Device);
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        m_Listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_Bound = m_Listener >= 0 &&
                  ::bind(m_Listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                  ::listen(m_Listener, 1) == 0;
    }
    ~CSocketDriver() {
        Hang();
        if (m_Listener >= 0)
            ::close(m_Listener);
    }
    CSocketDriver(const CSocketDriver&) = delete;
    CSocketDriver& operator=(const CSocketDriver&) = delete;

    bool Bound() const { return m_Bound; }

    // Opens the device: the open is accepted on a thread of the driver's while CreateFileW waits;
    // `beforeAccepting` runs on that thread once the open's request is read.
    HANDLE Open(DWORD flags, std::function<void()> beforeAccepting = nullptr) {
        return OpenAs(u"\\\\.\\" + m_Device, flags, 0, std::move(beforeAccepting));
    }

    // Opens the device by `path`, a name that reaches this driver's socket. The driver answers the
    // open with `answer`, or with none when it is empty (it closes the connection). `request` takes
    // what the open sent: the process id and the desired access.
    HANDLE OpenAs(const std::u16string& path, DWORD flags, std::optional<DWORD> answer,
                  std::function<void()> beforeAccepting = nullptr, std::vector<DWORD>* request = nullptr) {
        // The open may fail before it connects: then the driver stops waiting for it.
        int gaveUp[2] = {-1, -1};
        if (::pipe2(gaveUp, O_CLOEXEC) != 0)
            return INVALID_HANDLE_VALUE;
        std::thread accept([&] {
            pollfd ready[2] = {{m_Listener, POLLIN, 0}, {gaveUp[0], POLLIN, 0}};
            if (::poll(ready, 2, -1) <= 0 || !(ready[0].revents & POLLIN))
                return;
            m_Client = ::accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
            DWORD open[2];
            if (m_Client >= 0 && Receive(open, sizeof(open))) {
                if (request)
                    request->assign(open, open + 2);
                if (beforeAccepting)
                    beforeAccepting();
                if (answer)
                    Send(&*answer, sizeof(*answer));
                else
                    Hang();
            }
        });
        HANDLE device = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    flags | FILE_ATTRIBUTE_NORMAL, nullptr);
        if (device == INVALID_HANDLE_VALUE) {
            [[maybe_unused]] const ssize_t written = ::write(gaveUp[1], "x", 1);
        }
        accept.join();
        ::close(gaveUp[0]);
        ::close(gaveUp[1]);
        return device;
    }

    // Reads one request; its id, or 0 when the connection is gone. `rest` takes what follows the
    // id: process id, control code, output size, input.
    DWORD ReadRequest(std::vector<BYTE>* rest = nullptr) {
        DWORD length = 0;
        if (!Receive(&length, sizeof(length)))
            return 0;
        std::vector<BYTE> frame(length);
        if (!Receive(frame.data(), frame.size()) || length < 4)
            return 0;
        DWORD id = 0;
        std::memcpy(&id, frame.data(), sizeof(id));
        if (rest)
            rest->assign(frame.begin() + 4, frame.end());
        return id;
    }

    // Waits until a request has begun to arrive, without reading any of it; false when the
    // connection is gone first.
    bool AwaitRequest() {
        BYTE first = 0;
        return ::recv(m_Client, &first, 1, MSG_PEEK) == 1;
    }

    bool Send(const void* data, size_t size) {
        return ::send(m_Client, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
    }

    // The driver goes away: the stand-in's reads and sends on the connection end.
    void Hang() {
        if (m_Client >= 0)
            ::close(m_Client);
        m_Client = -1;
    }

private:
    bool Receive(void* data, size_t size) {
        auto* at = static_cast<BYTE*>(data);
        while (size) {
            const ssize_t got = ::recv(m_Client, at, size, 0);
            if (got <= 0)
                return false;
            at += got;
            size -= static_cast<size_t>(got);
        }
        return true;
    }

    std::u16string m_Device;
    int m_Listener = -1;
    int m_Client = -1;
    bool m_Bound = false;
};

} // namespace jxtest
