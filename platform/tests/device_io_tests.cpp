// A device's name, its open and the calls that run beside their caller: the driver is played by the
// test, so each answer, its order and its timing are the test's choice.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <future>
#include <unistd.h>
#include <sys/un.h>
#include <sys/socket.h>
#include <poll.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/deviceclock.h"
#include "jxplat/ioapiset.h"
#include "jxplat/machine.h"
#include "jxtest/machine_root.h"
#include "jxtest/socket_driver.h"

namespace {

class DeviceIo : public ::testing::Test {
protected:
    jxtest::TempMachineRoot m_Root;
};

// A device clock on which every look finds `step` milliseconds more: an open or a call that waits
// for an answer that never comes gives up after a few looks instead of the machine's time-out.
class CHurryingClock {
public:
    explicit CHurryingClock(ULONGLONG step = 10000) {
        jxplat::SetDeviceClockForTesting([this, step] { return m_Now += step; });
    }
    ~CHurryingClock() { jxplat::SetDeviceClockForTesting(nullptr); }
    CHurryingClock(const CHurryingClock&) = delete;
    CHurryingClock& operator=(const CHurryingClock&) = delete;

private:
    std::atomic<ULONGLONG> m_Now{0};
};

// The driver's answer: the request's id, the error, the count and the bytes that follow it.
void Answer(jxtest::CSocketDriver& driver, DWORD id, DWORD error, const std::string& bytes,
            DWORD count = ~0u) {
    std::vector<BYTE> frame(12 + bytes.size());
    const DWORD header[3] = {id, error, count == ~0u ? static_cast<DWORD>(bytes.size()) : count};
    std::memcpy(frame.data(), header, sizeof(header));
    std::memcpy(frame.data() + 12, bytes.data(), bytes.size());
    driver.Send(frame.data(), frame.size());
}

DWORD ControlCode(const std::vector<BYTE>& request) {
    DWORD code = 0;
    std::memcpy(&code, request.data() + 4, sizeof(code));
    return code;
}

// A call on its own thread whose driver answers with `error` and `bytes`; what the call returned.
struct CResult {
    BOOL done = FALSE;
    DWORD error = 0;
    DWORD returned = 0;
    std::string output;
};

CResult CallAnswered(HANDLE device, jxtest::CSocketDriver& driver, DWORD error, const std::string& bytes) {
    std::thread answer([&] { Answer(driver, driver.ReadRequest(), error, bytes); });
    CResult result;
    char output[8] = {};
    result.done =
        DeviceIoControl(device, 0x222010, nullptr, 0, output, sizeof output, &result.returned, nullptr);
    result.error = GetLastError();
    answer.join();
    result.output.assign(output, result.done || result.error == ERROR_MORE_DATA ? result.returned : 0);
    return result;
}

// A call with an OVERLAPPED that the driver answers "pending"; the request's id.
DWORD IssuePending(HANDLE device, jxtest::CSocketDriver& driver, OVERLAPPED* overlapped, char* output,
                   DWORD size) {
    DWORD id = 0;
    std::thread pending([&] {
        id = driver.ReadRequest();
        Answer(driver, id, ERROR_IO_PENDING, "");
    });
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(device, 0x222004, nullptr, 0, output, size, &returned, overlapped));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    pending.join();
    return id;
}

// The device's name reaches the driver's socket in any case, with or without the "Global\" of the
// session-wide names, and the open carries the caller's process id and desired access. While the
// handle is open the process holds a device; once closed it does not.
TEST_F(DeviceIo, AnOpenReachesTheDriverByItsNameInAnyCaseWithOrWithoutGlobal) {
    jxtest::CSocketDriver driver(u"JxDevice");
    ASSERT_TRUE(driver.Bound());
    for (const char16_t* path :
         {u"\\\\.\\JxDevice", u"\\\\.\\JXDEVICE", u"\\\\.\\Global\\JxDevice", u"\\\\.\\gLOBAL\\jxdevice"}) {
        SCOPED_TRACE(std::string(path, path + std::char_traits<char16_t>::length(path)));
        std::vector<DWORD> request;
        HANDLE device = driver.OpenAs(path, 0, ERROR_SUCCESS, nullptr, &request);
        ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_EQ(request.size(), 2u);
        EXPECT_EQ(request[0], GetCurrentProcessId());
        EXPECT_EQ(request[1], static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
        EXPECT_TRUE(jxplat::ProcessHoldsDeviceHandle());
        EXPECT_TRUE(CloseHandle(device));
        EXPECT_FALSE(jxplat::ProcessHoldsDeviceHandle());
        driver.Hang();
    }
}

// A driver that refuses the open gives its error as the open's; one that closes the connection
// without an answer fails it as a device failure. No handle is left behind either way.
TEST_F(DeviceIo, AnOpenTheDriverRefusesFailsWithItsError) {
    struct Case {
        const char* name;
        std::optional<DWORD> answer;
        DWORD error;
    };
    const Case cases[] = {
        {"access denied", ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {"not found", ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
        {"no answer", std::nullopt, ERROR_GEN_FAILURE},
    };
    jxtest::CSocketDriver driver(u"JxDevice");
    ASSERT_TRUE(driver.Bound());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(ERROR_SUCCESS);
        HANDLE device = driver.OpenAs(u"\\\\.\\JxDevice", 0, c.answer);
        EXPECT_EQ(device, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_FALSE(jxplat::ProcessHoldsDeviceHandle());
        if (device != INVALID_HANDLE_VALUE)
            CloseHandle(device);
        driver.Hang();
    }
}

// A name that reaches no driver's socket is not found, and never connects: a name with a further
// backslash, "Global\" alone, a name too long for a socket's address, a name nobody serves. A
// driver listens on the socket the backslashed name would give, but never answers.
TEST_F(DeviceIo, ANameThatNamesNoDriverSocketIsNotFound) {
    CHurryingClock clock;
    jxtest::CSocketDriver inTheWay(u"Jx\\Device");
    ASSERT_TRUE(inTheWay.Bound());
    const std::u16string tooLong = u"\\\\.\\" + std::u16string(200, u'j');
    for (const std::u16string& path :
         {std::u16string(u"\\\\.\\Jx\\Device"), std::u16string(u"\\\\.\\Global\\"), tooLong,
          std::u16string(u"\\\\.\\JxNobody")}) {
        SCOPED_TRACE(std::string(path.begin(), path.end()).substr(0, 40));
        SetLastError(ERROR_SUCCESS);
        HANDLE device = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(device, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        if (device != INVALID_HANDLE_VALUE)
            CloseHandle(device);
    }
}

// A socket's address holds a path of at most 107 bytes and its end: a name whose socket path fills
// all 108 bytes is not found, and never connects to a driver listening there.
TEST_F(DeviceIo, ANameThatFillsASocketsWholeAddressIsNotFound) {
    CHurryingClock clock;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string folder = jxplat::DeviceSocketPath(u"");
    ASSERT_LT(folder.size(), sizeof(address.sun_path) - 1);
    const std::u16string name(sizeof(address.sun_path) - folder.size(), u'j');
    const std::string path = jxplat::DeviceSocketPath(name);
    ASSERT_EQ(path.size(), sizeof(address.sun_path));
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    std::memcpy(address.sun_path, path.data(), path.size()); // the whole address, no end
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener, 1) != 0) {
        ::close(listener);
        GTEST_SKIP() << "the host binds no socket of a whole address";
    }
    SetLastError(ERROR_SUCCESS);
    HANDLE device = CreateFileW((u"\\\\.\\" + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(device, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    if (device != INVALID_HANDLE_VALUE)
        CloseHandle(device);
    pollfd waiting{listener, POLLIN, 0};
    EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "a connection reached the socket";
    ::close(listener);
}

// A size without its buffer is refused before anything reaches the driver: the next request the
// driver reads is the call that follows. (A refused call that went out would wait for an answer
// that never comes: the short time-out on a clock that hurries ends it.)
TEST_F(DeviceIo, ASizeWithoutItsBufferIsRefusedBeforeTheDriverSeesIt) {
    jxplat::MachineDescription machine;
    machine.deviceTimeoutMs = 2000;
    m_Root.Describe(machine);
    CHurryingClock clock(5);
    jxtest::CSocketDriver driver(u"JxDevice");
    ASSERT_TRUE(driver.Bound());
    HANDLE device = driver.Open(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    char buffer[4] = {};
    struct Case {
        const char* name;
        LPVOID in;
        DWORD inSize;
        LPVOID out;
        DWORD outSize;
    };
    const Case cases[] = {
        {"input size, no input", nullptr, 4, buffer, sizeof buffer},
        {"output size, no output", buffer, sizeof buffer, nullptr, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DWORD returned = 7;
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(DeviceIoControl(device, 0x222000, c.in, c.inSize, c.out, c.outSize, &returned, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    std::vector<BYTE> request;
    std::thread answer([&] { Answer(driver, driver.ReadRequest(&request), ERROR_SUCCESS, ""); });
    DWORD returned = 7;
    EXPECT_TRUE(DeviceIoControl(device, 0x222008, nullptr, 0, nullptr, 0, &returned, nullptr))
        << GetLastError();
    answer.join();
    EXPECT_EQ(returned, 0u);
    ASSERT_GE(request.size(), 8u);
    EXPECT_EQ(ControlCode(request), 0x222008u);
    EXPECT_TRUE(CloseHandle(device));
}

// One buffer as both input and output: the driver reads the input as it was, the output takes the
// answer.
TEST_F(DeviceIo, OneBufferCarriesTheInputAndTakesTheOutput) {
    jxtest::CSocketDriver driver(u"JxDevice");
    ASSERT_TRUE(driver.Bound());
    HANDLE device = driver.Open(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    std::vector<BYTE> request;
    std::thread answer([&] { Answer(driver, driver.ReadRequest(&request), ERROR_SUCCESS, "out"); });
    char buffer[6] = {'i', 'n', 'p', 'u', 't', '!'};
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(device, 0x222004, buffer, 6, buffer, 6, &returned, nullptr))
        << GetLastError();
    answer.join();
    EXPECT_EQ(returned, 3u);
    EXPECT_EQ(std::string(buffer, 6), "outut!");
    EXPECT_EQ(std::string(request.begin() + 12, request.end()), "input!");
    EXPECT_TRUE(CloseHandle(device));
}

// On a handle for overlapped I/O a call the driver answers "pending" returns at once; its OVERLAPPED
// says pending and its event is reset until the driver's later answer, which writes the output, the
// result and the count and sets the event. GetOverlappedResult answers "incomplete" without waiting,
// and with waiting gives the call's result.
TEST_F(DeviceIo, APendingCallCompletesIntoItsOverlapped) {
    struct Case {
        const char* name;
        DWORD error;
        std::string output;
    };
    const Case cases[] = {
        {"success", ERROR_SUCCESS, "done"},
        {"more data", ERROR_MORE_DATA, "partial!"},
        {"refused", ERROR_ACCESS_DENIED, ""},
    };
    jxtest::CSocketDriver driver(u"JxDevice");
    ASSERT_TRUE(driver.Bound());
    HANDLE device = driver.Open(FILE_FLAG_OVERLAPPED);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr); // set: the call resets it
    ASSERT_NE(event, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetEvent(event);
        OVERLAPPED overlapped = {};
        overlapped.hEvent = event;
        overlapped.InternalHigh = 55;
        char output[8] = {};
        const DWORD id = IssuePending(device, driver, &overlapped, output, sizeof output);
        EXPECT_EQ(overlapped.Internal, static_cast<ULONG_PTR>(STATUS_PENDING));
        EXPECT_EQ(overlapped.InternalHigh, 0u);
        EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        DWORD transferred = 99;
        EXPECT_FALSE(GetOverlappedResult(device, &overlapped, &transferred, FALSE));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));

        Answer(driver, id, c.error, c.output);
        const BOOL done = GetOverlappedResult(device, &overlapped, &transferred, TRUE);
        EXPECT_EQ(done, c.error == ERROR_SUCCESS ? TRUE : FALSE);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(transferred, c.output.size());
        EXPECT_EQ(std::string(output, c.output.size()), c.output);
        EXPECT_EQ(overlapped.Internal, static_cast<ULONG_PTR>(c.error));
        EXPECT_EQ(overlapped.InternalHigh, c.output.size());
        EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_OBJECT_0));
        EXPECT_TRUE(GetOverlappedResult(device, &overlapped, &transferred, FALSE) == done)
            << "done stays done";
    }
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(GetOverlappedResult(device, nullptr, nullptr, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    CloseHandle(event);
    EXPECT_TRUE(CloseHandle(device));
}

// A call that is not to run beside its caller waits through "pending" for the driver's final
// answer: a handle without overlapped I/O even when the call has an OVERLAPPED, and a call without
// one on a handle with it. A second "pending" changes nothing.
TEST_F(DeviceIo, ACallThatIsNotOverlappedWaitsThroughPending) {
    struct Case {
        const char* name;
        DWORD flags;
        bool withOverlapped;
    };
    const Case cases[] = {
        {"handle without overlapped I/O, call with an OVERLAPPED", 0, true},
        {"handle with overlapped I/O, call without an OVERLAPPED", FILE_FLAG_OVERLAPPED, false},
    };
    jxtest::CSocketDriver driver(u"JxDevice");
    ASSERT_TRUE(driver.Bound());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE device = driver.Open(c.flags);
        ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        OVERLAPPED overlapped = {};
        overlapped.hEvent = event;
        std::thread answer([&] {
            const DWORD id = driver.ReadRequest();
            Answer(driver, id, ERROR_IO_PENDING, "");
            Answer(driver, id, ERROR_IO_PENDING, "");
            Answer(driver, id, ERROR_SUCCESS, "late");
        });
        char output[8] = {};
        DWORD returned = 0;
        const BOOL done = DeviceIoControl(device, 0x222004, nullptr, 0, output, sizeof output, &returned,
                                          c.withOverlapped ? &overlapped : nullptr);
        const DWORD error = GetLastError();
        answer.join();
        EXPECT_TRUE(done) << error;
        EXPECT_EQ(returned, 4u);
        EXPECT_EQ(std::string(output, 4), "late");
        if (c.withOverlapped) {
            EXPECT_EQ(overlapped.Internal, static_cast<ULONG_PTR>(ERROR_SUCCESS));
            EXPECT_EQ(overlapped.InternalHigh, 4u);
            EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_OBJECT_0));
        }
        CloseHandle(event);
        EXPECT_TRUE(CloseHandle(device));
        driver.Hang();
    }
}

// Answers come in any order, each into its own call; an answer with an id no call has is dropped.
TEST_F(DeviceIo, AnswersFindTheirCallsInAnyOrder) {
    jxtest::CSocketDriver driver(u"JxDevice");
    ASSERT_TRUE(driver.Bound());
    HANDLE device = driver.Open(FILE_FLAG_OVERLAPPED);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    OVERLAPPED first = {};
    OVERLAPPED second = {};
    char firstOutput[8] = {};
    char secondOutput[8] = {};
    DWORD ids[2] = {};
    std::thread pending([&] {
        for (DWORD& id : ids) {
            id = driver.ReadRequest();
            Answer(driver, id, ERROR_IO_PENDING, "");
        }
    });
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(device, 0x222004, nullptr, 0, firstOutput, 8, &returned, &first));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_FALSE(DeviceIoControl(device, 0x222004, nullptr, 0, secondOutput, 8, &returned, &second));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    pending.join();
    ASSERT_NE(ids[0], ids[1]);

    Answer(driver, ids[0] + ids[1] + 100, ERROR_SUCCESS, "nobody"); // no call of that id
    Answer(driver, ids[1], ERROR_SUCCESS, "two");
    Answer(driver, ids[0], ERROR_ACCESS_DENIED, "");
    DWORD transferred = 0;
    EXPECT_TRUE(GetOverlappedResult(device, &second, &transferred, TRUE)) << GetLastError();
    EXPECT_EQ(transferred, 3u);
    EXPECT_EQ(std::string(secondOutput), "two");
    EXPECT_FALSE(GetOverlappedResult(device, &first, &transferred, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(std::string(firstOutput), "");
    EXPECT_TRUE(CloseHandle(device));
}

// CancelIo ends the calls of the calling thread only, at once; the driver's late answer to such a
// call is dropped and never written into the caller's buffer, and the handle goes on carrying
// calls. CancelIo needs a handle, and on one that is no device's it has nothing to do.
TEST_F(DeviceIo, CancelIoEndsTheCallsOfTheCallingThreadOnly) {
    jxtest::CSocketDriver driver(u"JxDevice");
    ASSERT_TRUE(driver.Bound());
    HANDLE device = driver.Open(FILE_FLAG_OVERLAPPED);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event;
    char output[8] = {};
    DWORD id = 0;
    std::promise<void> issued;
    std::promise<void> cancel;
    std::promise<BOOL> cancelled;
    std::thread caller([&] {
        id = IssuePending(device, driver, &overlapped, output, sizeof output);
        issued.set_value();
        cancel.get_future().wait();
        cancelled.set_value(CancelIo(device));
    });
    issued.get_future().wait();
    EXPECT_TRUE(CancelIo(device)) << "another thread's call";
    EXPECT_TRUE(!HasOverlappedIoCompleted(&overlapped)) << "the call goes on";
    cancel.set_value();
    EXPECT_TRUE(cancelled.get_future().get());
    caller.join();
    EXPECT_EQ(overlapped.Internal, static_cast<ULONG_PTR>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD transferred = 0;
    EXPECT_FALSE(GetOverlappedResult(device, &overlapped, &transferred, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));

    Answer(driver, id, ERROR_SUCCESS, "late");
    const CResult next = CallAnswered(device, driver, ERROR_SUCCESS, "next");
    EXPECT_TRUE(next.done) << next.error;
    EXPECT_EQ(next.output, "next");
    EXPECT_EQ(std::string(output), "") << "the late answer was written into the cancelled call's buffer";

    EXPECT_TRUE(CancelIo(event)) << "no device";
    CloseHandle(event);
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(CancelIo(event)) << "a closed handle";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(CloseHandle(device));
}

// Closing the handle ends its calls in flight as aborted.
TEST_F(DeviceIo, ClosingTheHandleAbortsItsCallsInFlight) {
    jxtest::CSocketDriver driver(u"JxDevice");
    ASSERT_TRUE(driver.Bound());
    HANDLE device = driver.Open(FILE_FLAG_OVERLAPPED);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event;
    char output[4] = {};
    IssuePending(device, driver, &overlapped, output, sizeof output);
    EXPECT_TRUE(CloseHandle(device));
    EXPECT_EQ(overlapped.Internal, static_cast<ULONG_PTR>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(event);
}

// One waiting call on a handle of a driver of its own, whose side `play` acts on its own thread;
// `check` then looks at what the call returned, with the driver and the handle still there. Each
// case names a device of its own: the socket of a driver that broke stays bound.
struct CWaitedCall {
    BOOL done = FALSE;
    DWORD error = 0;
    DWORD returned = 7; // the call sets it, also when it fails
    char output[8] = {};
};

void CallOnOwnDriver(const char16_t* name, const std::function<void(jxtest::CSocketDriver&)>& play,
                     const std::function<void(const CWaitedCall&, jxtest::CSocketDriver&, HANDLE)>& check) {
    jxtest::CSocketDriver driver(name);
    ASSERT_TRUE(driver.Bound());
    HANDLE device = driver.Open(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    std::thread side([&] { play(driver); });
    CWaitedCall call;
    call.done = DeviceIoControl(device, 0x222004, nullptr, 0, call.output, sizeof call.output, &call.returned,
                                nullptr);
    call.error = GetLastError();
    side.join();
    check(call, driver, device);
    driver.Hang();
    EXPECT_TRUE(CloseHandle(device));
}

// An open is no interrupted call to try again when an earlier host call left EINTR in its thread,
// nor once a signal that broke its wait for the driver's answer has been handled: it finishes when
// the answer comes.
TEST_F(DeviceIo, AnOpenFinishesThroughInterrupts) {
    static std::atomic<int> handled{0};
    struct sigaction action {};
    action.sa_handler = [](int) { ++handled; };
    sigemptyset(&action.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);
    for (const bool signalled : {false, true}) {
        SCOPED_TRACE(signalled ? "signals during the wait" : "a stale EINTR");
        handled = 0;
        auto driver = std::make_shared<jxtest::CSocketDriver>(signalled ? u"JxSignalled" : u"JxStale");
        ASSERT_TRUE(driver->Bound());
        auto opened = std::make_shared<std::promise<HANDLE>>();
        std::future<HANDLE> device = opened->get_future();
        auto opener = std::make_shared<std::atomic<pthread_t>>();
        // The driver has read the open: the opener waits for its answer, pelted until several
        // signals were handled.
        auto interrupt = [signalled, opener] {
            for (int sent = 0; signalled && sent < 200 && handled < 20; ++sent) {
                ::pthread_kill(opener->load(), SIGUSR1);
                std::this_thread::yield();
            }
        };
        // The thread is left behind when the open has not returned within 20 seconds.
        std::thread([driver, opened, opener, interrupt] {
            opener->store(::pthread_self());
            errno = EINTR;
            opened->set_value(driver->Open(0, interrupt));
        }).detach();
        ASSERT_EQ(device.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        const HANDLE handle = device.get();
        ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
        EXPECT_TRUE(CloseHandle(handle));
        if (signalled)
            EXPECT_GT(handled.load(), 0);
    }
    ::sigaction(SIGUSR1, &before, nullptr);
}

// A driver that names more bytes than the caller's buffer holds, or that goes away in the middle
// of its answer, breaks the handle: the call fails as a device failure, and so does every later
// call, at once.
TEST_F(DeviceIo, ADriverThatBreaksItsAnswerBreaksTheHandle) {
    struct Case {
        const char* name;
        const char16_t* device;
        std::string bytes;
        DWORD count;
        bool hang;
    };
    const Case cases[] = {
        {"more bytes than the buffer", u"JxGreedy", "123456789", 9, false},
        {"gone in the middle", u"JxGone", "123", 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallOnOwnDriver(
            c.device,
            [&](jxtest::CSocketDriver& driver) {
                Answer(driver, driver.ReadRequest(), ERROR_SUCCESS, c.bytes, c.count);
                if (c.hang)
                    driver.Hang();
            },
            [](const CWaitedCall& call, jxtest::CSocketDriver& driver, HANDLE device) {
                EXPECT_FALSE(call.done);
                EXPECT_EQ(call.error, static_cast<DWORD>(ERROR_GEN_FAILURE));
                EXPECT_EQ(call.returned, 0u);
                EXPECT_EQ(std::string(call.output), "");
                // A driver that still read would answer the next call; the broken handle never asks.
                std::thread next([&] { Answer(driver, driver.ReadRequest(), ERROR_SUCCESS, ""); });
                char output[8] = {};
                DWORD returned = 7;
                EXPECT_FALSE(
                    DeviceIoControl(device, 0x222004, nullptr, 0, output, sizeof output, &returned, nullptr));
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
                driver.Hang();
                next.join();
            });
    }
}

// An answer may carry at most 64 MiB. One that names more breaks the handle on its header, before
// any of its bytes are read, even when its id is of no call; one at the limit is read whole, and a
// stray one is dropped. Both stray frames here are whole: only their size tells them apart.
TEST_F(DeviceIo, AnAnswerThatNamesMoreThanTheLargestBreaksTheHandleOnItsHeader) {
    constexpr DWORD kLargest = 64u << 20;
    struct Case {
        const char* name;
        const char16_t* device;
        DWORD count;
        bool broken;
    };
    const Case cases[] = {
        {"at the limit", u"JxLargest", kLargest, false},
        {"one byte past it", u"JxTooLarge", kLargest + 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallOnOwnDriver(
            c.device,
            [&](jxtest::CSocketDriver& driver) {
                const DWORD id = driver.ReadRequest();
                // The stray frame goes out a slice at a time: a broken handle stops taking it early.
                const DWORD header[3] = {id + 100, ERROR_SUCCESS, c.count};
                const std::vector<BYTE> slice(1u << 20, 'x');
                bool sent = driver.Send(header, sizeof header);
                for (DWORD left = c.count; sent && left;) {
                    const DWORD size = std::min<DWORD>(left, static_cast<DWORD>(slice.size()));
                    sent = driver.Send(slice.data(), size);
                    left -= size;
                }
                Answer(driver, id, ERROR_SUCCESS, "ok");
            },
            [&](const CWaitedCall& call, jxtest::CSocketDriver&, HANDLE) {
                if (c.broken) {
                    EXPECT_FALSE(call.done);
                    EXPECT_EQ(call.error, static_cast<DWORD>(ERROR_GEN_FAILURE));
                    EXPECT_EQ(call.returned, 0u);
                } else {
                    EXPECT_TRUE(call.done) << call.error;
                    EXPECT_EQ(std::string(call.output, call.returned), "ok");
                }
            });
    }
}

// A driver that takes the open in but never answers it: the open ends with the time-out on the
// device clock, while the driver is still there (were it not, the open would end as a device
// failure once the test gave up and the driver went away).
TEST_F(DeviceIo, AnOpenTheDriverNeverAnswersEndsWithTheTimeOut) {
    CHurryingClock clock;
    std::optional<jxtest::CSocketDriver> driver(std::in_place, u"JxMute"); // listens, never accepts
    ASSERT_TRUE(driver->Bound());
    std::promise<DWORD> result;
    std::thread opener([&] {
        HANDLE device = CreateFileW(u"\\\\.\\JxMute", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD error = GetLastError();
        if (device != INVALID_HANDLE_VALUE)
            CloseHandle(device);
        result.set_value(device == INVALID_HANDLE_VALUE ? error : ERROR_SUCCESS);
    });
    auto done = result.get_future();
    const bool ended = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    driver.reset();
    opener.join();
    ASSERT_TRUE(ended) << "the open never timed out";
    EXPECT_EQ(done.get(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    EXPECT_FALSE(jxplat::ProcessHoldsDeviceHandle());
}

// A driver that begins an answer and stops in the middle of its header: the rest is awaited for
// the time-out on the tick count (the device clock here stands still, so the call's own time-out
// never comes), then the handle is broken and the call fails as a device failure, while the driver
// still holds the connection.
TEST_F(DeviceIo, AnAnswerThatStopsInItsHeaderBreaksTheHandleAfterTheTimeOut) {
    jxplat::MachineDescription machine;
    machine.deviceTimeoutMs = 1;
    m_Root.Describe(machine);
    jxplat::SetDeviceClockForTesting([] { return ULONGLONG{0}; });
    jxtest::CSocketDriver driver(u"JxHalting");
    ASSERT_TRUE(driver.Bound());
    HANDLE device = driver.Open(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    std::promise<DWORD> result;
    std::thread caller([&] {
        char output[8] = {};
        DWORD returned = 0;
        const BOOL done =
            DeviceIoControl(device, 0x222004, nullptr, 0, output, sizeof output, &returned, nullptr);
        result.set_value(done ? ERROR_SUCCESS : GetLastError());
    });
    const DWORD header[3] = {driver.ReadRequest(), ERROR_SUCCESS, 0};
    driver.Send(header, 6); // the id and half of the error
    auto done = result.get_future();
    const bool ended = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    driver.Hang();
    caller.join();
    jxplat::SetDeviceClockForTesting(nullptr);
    ASSERT_TRUE(ended) << "the call waited for the rest of the answer past the time-out";
    EXPECT_EQ(done.get(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    EXPECT_TRUE(CloseHandle(device));
}

} // namespace
