// Devices of the product's drivers: a handle is a connection to the driver's Unix-domain socket.
// All integers are 32-bit little-endian.
//
// Open:    the stand-in sends the process id and the desired access; the driver answers with one
//          Win32 error: 0 accepts the open, any other value refuses it and is CreateFileW's error.
// Request: length of what follows, request id, process id, control code, output size, input.
// Answer:  request id, Win32 error, count of output bytes, the output bytes. ERROR_IO_PENDING
//          without bytes says the call is pending: a later answer with its id completes it.
//          Answers may come in any order.
//
// One reader thread per handle takes the answers, completes the calls and runs their time-out.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "device/device.h"
#include "jxplat/deviceclock.h"
#include "jxplat/errhandling.h"
#include "jxplat/ioapiset.h"
#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxplat/winbase.h"
#include "jxplat/winerror.h"
#include "kernel/objects.h"

namespace jxplat {
namespace {

std::atomic<int> g_OpenDevices{0};

// The clock of the answers' time-out: the tick count, or a test's.
std::mutex g_ClockLock;
std::function<ULONGLONG()> g_TestClock;
constexpr int kTestClockSliceMs = 5;
constexpr ULONGLONG kNoDeadline = ~0ull;
// Output bytes of one answer beyond this break the connection (the client's largest buffer is 16 MiB).
constexpr DWORD kMaxAnswerBytes = 64u << 20;

// Now on the answers' clock; `testClock` tells whether a test gave it.
ULONGLONG _dev_Now(bool& testClock) {
    std::lock_guard<std::mutex> hold(g_ClockLock);
    testClock = static_cast<bool>(g_TestClock);
    return testClock ? g_TestClock() : GetTickCount64();
}

ULONGLONG _dev_Deadline(DWORD timeoutMs) {
    bool testClock = false;
    return timeoutMs == INFINITE ? kNoDeadline : _dev_Now(testClock) + timeoutMs;
}

// How long a wait for a deadline may block: on a test's clock the time passes when the test says
// so, so the clock is looked at again soon.
int _dev_WaitMs(ULONGLONG now, ULONGLONG deadline, bool testClock) {
    if (deadline == kNoDeadline)
        return -1;
    if (now >= deadline)
        return 0;
    return static_cast<int>(std::min<ULONGLONG>(deadline - now, testClock ? kTestClockSliceMs : INT32_MAX));
}

DWORD _dev_Send(int fd, const BYTE* data, size_t size) {
    while (size) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return ERROR_GEN_FAILURE;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return ERROR_SUCCESS;
}

// Receives `size` bytes. The time-out runs on the answers' clock when `deviceClock` (an answer that
// has yet to begin), else on the tick count (the rest of one that has begun). The clock is read
// before the socket is looked at: bytes sent before the clock moved on are always taken.
DWORD _dev_Receive(int fd, BYTE* data, size_t size, DWORD timeoutMs, bool deviceClock) {
    bool testClock = false;
    auto now = [&] { return deviceClock ? _dev_Now(testClock) : GetTickCount64(); };
    const ULONGLONG deadline = timeoutMs == INFINITE ? kNoDeadline : now() + timeoutMs;
    while (size) {
        const ULONGLONG at = now();
        const int waitMs = _dev_WaitMs(at, deadline, testClock);
        pollfd ready = {fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, waitMs);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled == 0) {
            if (waitMs == 0)
                return ERROR_SEM_TIMEOUT;
            continue;
        }
        const ssize_t got = polled < 0 ? -1 : ::recv(fd, data, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return ERROR_GEN_FAILURE; // the driver went away in the middle of its answer
        data += got;
        size -= static_cast<size_t>(got);
    }
    return ERROR_SUCCESS;
}

// One call to the driver, from its request to its completion.
struct CDeviceCall {
    DWORD id = 0;
    DWORD threadId = 0;
    BYTE* output = nullptr;
    DWORD outputSize = 0;
    LPOVERLAPPED overlapped = nullptr; // the caller's, written at the completion
    ULONGLONG deadline = kNoDeadline;
    bool answered = false; // the driver's first answer came: the result or "pending"
    bool pending = false;  // that first answer was "pending"
    bool done = false;
    DWORD error = ERROR_SUCCESS;
    DWORD count = 0;
};

// The connection behind a device handle: the calls in flight and the reader that completes them.
class CDeviceChannel {
public:
    // Takes the socket; throws when no reader can be started (the socket is left to the caller).
    CDeviceChannel(int fd, DWORD timeoutMs) : m_fd(fd), m_timeoutMs(timeoutMs) {
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wake < 0)
            throw std::runtime_error("no eventfd");
        try {
            m_reader = std::thread([this] { _dev_ReadAnswers(); });
        } catch (...) {
            ::close(m_wake);
            throw;
        }
    }
    ~CDeviceChannel() {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_closing = true;
            // Closing the handle cancels what is still in flight.
            _dev_FailAll(ERROR_OPERATION_ABORTED);
        }
        // A reader in the middle of an answer that the driver never ends returns at once.
        ::shutdown(m_fd, SHUT_RDWR);
        _dev_Wake();
        m_reader.join();
        ::close(m_wake);
        ::close(m_fd);
    }
    CDeviceChannel(const CDeviceChannel&) = delete;
    CDeviceChannel& operator=(const CDeviceChannel&) = delete;

    // Sends one request and waits for its answer; an asynchronous call whose driver answers
    // "pending" returns ERROR_IO_PENDING at once and completes later.
    DWORD Call(DWORD code, const std::vector<BYTE>& input, BYTE* output, DWORD outputSize,
               LPOVERLAPPED overlapped, bool asynchronous, DWORD& count) {
        count = 0;
        auto call = std::make_shared<CDeviceCall>();
        call->threadId = GetCurrentThreadId();
        call->output = output;
        call->outputSize = outputSize;
        call->overlapped = overlapped;
        call->deadline = _dev_Deadline(Machine().deviceTimeoutMs);
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_broken)
                return ERROR_GEN_FAILURE;
            do
                call->id = ++m_nextId;
            while (call->id == 0);
            m_calls[call->id] = call;
        }
        _dev_Wake(); // the reader learns the call's deadline
        std::vector<BYTE> frame(20 + input.size());
        const DWORD header[5] = {static_cast<DWORD>(16 + input.size()), call->id, GetCurrentProcessId(), code,
                                 outputSize};
        std::memcpy(frame.data(), header, sizeof(header));
        if (!input.empty())
            std::memcpy(frame.data() + 20, input.data(), input.size());
        DWORD sent;
        {
            std::lock_guard<std::mutex> hold(m_sendLock); // frames of several threads never interleave
            sent = _dev_Send(m_fd, frame.data(), frame.size());
        }
        std::unique_lock<std::mutex> hold(m_lock);
        if (sent != ERROR_SUCCESS) {
            // A request sent in part leaves the connection unusable. A send ended by the call's
            // time-out (the driver stopped reading) returns the time-out.
            if (call->done)
                return call->error;
            _dev_Break(call, ERROR_GEN_FAILURE);
            return ERROR_GEN_FAILURE;
        }
        m_changed.wait(hold, [&] { return call->answered || call->done; });
        if (asynchronous && call->pending)
            return ERROR_IO_PENDING;
        m_changed.wait(hold, [&] { return call->done; });
        count = call->count;
        return call->error;
    }

    // Whether the call of this OVERLAPPED is complete; with `wait`, waits until it is.
    bool AwaitOverlapped(LPOVERLAPPED overlapped, bool wait) {
        std::unique_lock<std::mutex> hold(m_lock);
        auto running = [&] {
            return std::any_of(m_calls.begin(), m_calls.end(), [&](const auto& entry) {
                return entry.second->overlapped == overlapped && !entry.second->done;
            });
        };
        if (!wait)
            return !running();
        m_changed.wait(hold, [&] { return !running(); });
        return true;
    }

    // Completes the matching calls with ERROR_OPERATION_ABORTED; a null OVERLAPPED matches every
    // asynchronous call (of one thread when `threadId` is not 0). Returns how many it cancelled.
    size_t Cancel(LPOVERLAPPED overlapped, DWORD threadId) {
        std::lock_guard<std::mutex> hold(m_lock);
        std::vector<std::shared_ptr<CDeviceCall>> matching;
        for (const auto& [id, call] : m_calls)
            if (call->overlapped &&
                (overlapped ? call->overlapped == overlapped : (threadId == 0 || call->threadId == threadId)))
                matching.push_back(call);
        for (const auto& call : matching)
            _dev_Complete(call, ERROR_OPERATION_ABORTED, 0);
        return matching.size();
    }

private:
    void _dev_Wake() {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof(one));
    }

    // With m_lock held. The completion writes the caller's OVERLAPPED and sets its event; the call
    // leaves the table, so that a later answer of the driver finds nothing to write into.
    void _dev_Complete(std::shared_ptr<CDeviceCall> call, DWORD error, DWORD count) {
        call->answered = call->done = true;
        call->error = error;
        call->count = count;
        if (call->overlapped) {
            call->overlapped->Internal = error;
            call->overlapped->InternalHigh = count;
            if (call->overlapped->hEvent)
                SetEvent(call->overlapped->hEvent);
        }
        m_calls.erase(call->id);
        m_changed.notify_all();
    }

    // With m_lock held.
    void _dev_FailAll(DWORD error) {
        while (!m_calls.empty())
            _dev_Complete(m_calls.begin()->second, error, 0);
    }

    // With m_lock held: the connection is done; `call` fails with `error`, every other call with
    // ERROR_GEN_FAILURE, and later calls fail at once.
    void _dev_Break(const std::shared_ptr<CDeviceCall>& call, DWORD error) {
        m_broken = true;
        // A send that waits for a driver that no longer reads ends now.
        ::shutdown(m_fd, SHUT_RDWR);
        if (call && !call->done)
            _dev_Complete(call, error, 0);
        _dev_FailAll(ERROR_GEN_FAILURE);
    }

    void _dev_ReadAnswers() {
        std::vector<BYTE> scratch;
        for (;;) {
            bool testClock = false;
            const ULONGLONG now = _dev_Now(testClock); // read before the socket is looked at
            ULONGLONG earliest = kNoDeadline;
            {
                std::lock_guard<std::mutex> hold(m_lock);
                if (m_closing || m_broken)
                    return;
                for (const auto& [id, call] : m_calls)
                    earliest = std::min(earliest, call->deadline);
            }
            const int waitMs = _dev_WaitMs(now, earliest, testClock);
            pollfd ready[2] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
            const int polled = ::poll(ready, 2, waitMs);
            if (polled < 0 && errno == EINTR)
                continue;
            if (ready[1].revents) {
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t got = ::read(m_wake, &count, sizeof(count));
            }
            if (ready[0].revents) {
                _dev_ReadAnswer(scratch);
                continue;
            }
            if (polled == 0 && waitMs == 0)
                _dev_TimeOut(now);
        }
    }

    // One answer frame; a broken frame or the driver's end breaks the connection.
    void _dev_ReadAnswer(std::vector<BYTE>& scratch) {
        DWORD header[3] = {0, 0, 0};
        const DWORD timeout = m_timeoutMs;
        DWORD error = _dev_Receive(m_fd, reinterpret_cast<BYTE*>(header), sizeof(header), timeout, false);
        if (error == ERROR_SUCCESS && header[2] > kMaxAnswerBytes)
            error = ERROR_GEN_FAILURE;
        if (error == ERROR_SUCCESS) {
            scratch.resize(header[2]);
            if (header[2])
                error = _dev_Receive(m_fd, scratch.data(), header[2], timeout, false);
        }
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_closing)
            return;
        if (error != ERROR_SUCCESS) {
            _dev_Break(nullptr, ERROR_GEN_FAILURE);
            return;
        }
        auto found = m_calls.find(header[0]);
        if (found == m_calls.end())
            return; // the answer of a call that was cancelled or timed out: dropped
        const std::shared_ptr<CDeviceCall> call = found->second;
        if (header[1] == ERROR_IO_PENDING && header[2] == 0) {
            if (!call->answered) {
                call->answered = call->pending = true;
                m_changed.notify_all();
            }
            return;
        }
        // A driver that names more bytes than the caller's buffer holds breaks the protocol.
        if (header[2] > call->outputSize) {
            _dev_Break(call, ERROR_GEN_FAILURE);
            return;
        }
        if (header[2])
            std::memcpy(call->output, scratch.data(), header[2]);
        _dev_Complete(call, header[1], header[2]);
    }

    // Calls past their deadline fail with ERROR_SEM_TIMEOUT. A driver that has not even answered
    // "pending" is taken as gone: the connection breaks. A pending call fails alone.
    void _dev_TimeOut(ULONGLONG now) {
        std::lock_guard<std::mutex> hold(m_lock);
        std::vector<std::shared_ptr<CDeviceCall>> late;
        for (const auto& [id, call] : m_calls)
            if (call->deadline <= now)
                late.push_back(call);
        for (const auto& call : late) {
            if (call->done)
                continue;
            if (!call->answered) {
                _dev_Break(call, ERROR_SEM_TIMEOUT);
                return;
            }
            _dev_Complete(call, ERROR_SEM_TIMEOUT, 0);
        }
    }

    int m_fd;
    int m_wake; // wakes the reader: a new call or the close
    DWORD m_timeoutMs;
    std::mutex m_sendLock;
    std::mutex m_lock; // guards what follows
    std::condition_variable m_changed;
    std::map<DWORD, std::shared_ptr<CDeviceCall>> m_calls;
    DWORD m_nextId = 0;
    bool m_broken = false;
    bool m_closing = false;
    std::thread m_reader;
};

class CDeviceObject : public CKernelObject {
public:
    CDeviceObject(int fd, bool overlapped)
        : m_channel(std::make_unique<CDeviceChannel>(fd, Machine().deviceTimeoutMs)),
          m_overlapped(overlapped) {
        ++g_OpenDevices;
    }
    ~CDeviceObject() override {
        m_channel.reset();
        --g_OpenDevices;
    }

    CDeviceChannel& Channel() { return *m_channel; }
    // Opened with FILE_FLAG_OVERLAPPED: calls with an OVERLAPPED may return before they complete.
    bool Overlapped() const { return m_overlapped; }

private:
    std::unique_ptr<CDeviceChannel> m_channel;
    bool m_overlapped;
};

// The device of a handle, or null with ERROR_INVALID_HANDLE as last error.
std::shared_ptr<CDeviceObject> _dev_Object(HANDLE device) {
    auto object = ReferenceKernelHandleAs<CDeviceObject>(device);
    if (!object)
        SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

} // namespace

void SetDeviceClockForTesting(std::function<ULONGLONG()> clock) {
    std::lock_guard<std::mutex> hold(g_ClockLock);
    g_TestClock = std::move(clock);
}

std::string DeviceSocketPath(const std::u16string& deviceName) {
    return MachinePath("devices/" + jxtext::Utf16ToUtf8(jxtext::ToLower(deviceName)));
}

bool ProcessHoldsDeviceHandle() {
    return g_OpenDevices.load() > 0;
}

bool IsDevicePath(std::u16string_view path) {
    return path.size() > 4 && path.substr(0, 4) == u"\\\\.\\";
}

HANDLE OpenDevice(std::u16string_view path, DWORD desiredAccess, DWORD flagsAndAttributes) {
    std::u16string name(path.substr(4));
    if (name.size() > 7 && jxtext::EqualsNoCase(std::u16string_view(name).substr(0, 7), u"Global\\"))
        name = name.substr(7);
    const std::string socketPath = DeviceSocketPath(name);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (name.empty() || name.find(u'\\') != std::u16string::npos ||
        socketPath.size() >= sizeof(address.sun_path)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        // No driver serves the device (no socket, or nobody listens on it).
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // The driver accepts or refuses the open.
    const DWORD request[2] = {GetCurrentProcessId(), desiredAccess};
    DWORD answer = ERROR_SUCCESS;
    DWORD error = _dev_Send(fd, reinterpret_cast<const BYTE*>(request), sizeof(request));
    if (error == ERROR_SUCCESS)
        error = _dev_Receive(fd, reinterpret_cast<BYTE*>(&answer), sizeof(answer), Machine().deviceTimeoutMs,
                             true);
    if (error == ERROR_SUCCESS)
        error = answer;
    if (error != ERROR_SUCCESS) {
        ::close(fd);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    std::shared_ptr<CDeviceObject> object;
    try {
        object = std::make_shared<CDeviceObject>(fd, (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0);
    } catch (const std::exception&) { // no reader thread could be started
        ::close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return InsertKernelHandle(object);
}

} // namespace jxplat

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
    auto object = jxplat::_dev_Object(device);
    if (!object)
        return FALSE;
    if ((inBufferSize && !inBuffer) || (outBufferSize && !outBuffer)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (overlapped) {
        overlapped->Internal = STATUS_PENDING;
        overlapped->InternalHigh = 0;
        if (overlapped->hEvent)
            ResetEvent(overlapped->hEvent);
    }
    // The input is copied before the output is written: callers pass one buffer as both.
    const std::vector<BYTE> input(static_cast<const BYTE*>(inBuffer),
                                  static_cast<const BYTE*>(inBuffer) + inBufferSize);
    DWORD count = 0;
    const DWORD error =
        object->Channel().Call(ioControlCode, input, static_cast<BYTE*>(outBuffer), outBufferSize, overlapped,
                               overlapped && object->Overlapped(), count);
    if (bytesReturned)
        *bytesReturned = count;
    SetLastError(error);
    return error == ERROR_SUCCESS ? TRUE : FALSE;
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait) {
    if (!overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A call of a device may still run; the calls of files complete before they return.
    if (auto object = jxplat::ReferenceKernelHandleAs<jxplat::CDeviceObject>(file))
        if (!object->Channel().AwaitOverlapped(overlapped, wait != FALSE)) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
    if (bytesTransferred)
        *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
    const DWORD error = static_cast<DWORD>(overlapped->Internal);
    SetLastError(error);
    return error == ERROR_SUCCESS ? TRUE : FALSE;
}

BOOL CancelIo(HANDLE file) {
    if (!jxplat::ReferenceKernelHandle(file)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (auto object = jxplat::ReferenceKernelHandleAs<jxplat::CDeviceObject>(file))
        object->Channel().Cancel(nullptr, GetCurrentThreadId());
    return TRUE;
}

BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped) {
    if (!jxplat::ReferenceKernelHandle(file)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto object = jxplat::ReferenceKernelHandleAs<jxplat::CDeviceObject>(file);
    if (!object || object->Channel().Cancel(overlapped, 0) == 0) {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}
