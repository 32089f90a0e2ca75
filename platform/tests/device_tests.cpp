// A device handle against a driver played by the test: a call carries its request to the driver and
// comes back with the driver's answer, and a cancel ends only the calls that are still in flight.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/deviceclock.h"
#include "jxplat/machine.h"
#include "jxtest/machine_root.h"
#include "jxtest/socket_driver.h"

namespace {

class Device : public ::testing::Test {
protected:
    jxtest::TempMachineRoot m_Root;
};

// A device clock that finds a millisecond more at each look. A wait that looks again and again
// without taking the bytes in front of it reaches the time-out soon; one that takes them does not.
class CLookCountingClock {
public:
    CLookCountingClock() {
        jxplat::SetDeviceClockForTesting([this] { return m_Now += 1; });
    }
    ~CLookCountingClock() { jxplat::SetDeviceClockForTesting(nullptr); }
    CLookCountingClock(const CLookCountingClock&) = delete;
    CLookCountingClock& operator=(const CLookCountingClock&) = delete;

private:
    std::atomic<ULONGLONG> m_Now{0};
};

DWORD Word(const std::vector<BYTE>& bytes, size_t at) {
    DWORD value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof(value));
    return value;
}

// The driver's answer reaches the caller: its error, its count and its bytes; the request the
// driver read carries the control code, the size of the caller's buffer and the input.
TEST_F(Device, ACallCarriesItsRequestAndComesBackWithTheAnswer) {
    struct Case {
        const char* name;
        DWORD error;
        std::string output;
    };
    const Case cases[] = {
        {"answered with bytes", ERROR_SUCCESS, "abc"},
        {"answered without bytes", ERROR_SUCCESS, ""},
        {"refused", ERROR_ACCESS_DENIED, ""},
        {"too small a buffer, with what fits", ERROR_MORE_DATA, "abcdefgh"},
    };
    CLookCountingClock clock;
    jxtest::CSocketDriver driver(u"JxDevice");
    ASSERT_TRUE(driver.Bound());
    HANDLE device = driver.Open(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BYTE> request;
        std::thread answer([&] {
            const DWORD id = driver.ReadRequest(&request);
            std::vector<BYTE> frame(12 + c.output.size());
            const DWORD header[3] = {id, c.error, static_cast<DWORD>(c.output.size())};
            std::memcpy(frame.data(), header, sizeof(header));
            std::memcpy(frame.data() + 12, c.output.data(), c.output.size());
            driver.Send(frame.data(), frame.size());
        });
        char input[] = "xyz";
        std::vector<BYTE> output(8, 0xEE);
        DWORD returned = 99;
        const BOOL done = DeviceIoControl(device, 0x222004, input, 3, output.data(), 8, &returned, nullptr);
        const DWORD error = GetLastError();
        answer.join();
        EXPECT_EQ(done, c.error == ERROR_SUCCESS ? TRUE : FALSE);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(returned, c.output.size());
        EXPECT_EQ(std::string(output.begin(), output.begin() + c.output.size()), c.output);
        ASSERT_EQ(request.size(), 4u * 3 + 3);
        EXPECT_EQ(Word(request, 0), GetCurrentProcessId());
        EXPECT_EQ(Word(request, 4), 0x222004u);
        EXPECT_EQ(Word(request, 8), 8u);
        EXPECT_EQ(std::string(request.begin() + 12, request.end()), "xyz");
    }
    EXPECT_TRUE(CloseHandle(device));
}

// The driver answers the open only after the opener has looked at the device clock a few times,
// each look a wait that found nothing: the open goes on waiting until the answer or its time-out.
// A control call on a handle that is no device's fails as an invalid handle, whatever it is.
TEST_F(Device, AControlCallNeedsADeviceHandle) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    for (HANDLE handle : {event, INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr)}) {
        DWORD returned = 7;
        char output[4] = {};
        SetLastError(0);
        EXPECT_FALSE(
            DeviceIoControl(handle, 0x222000, nullptr, 0, output, sizeof output, &returned, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    CloseHandle(event);
}

TEST_F(Device, AnOpenTakesAnAnswerThatComesAfterSeveralWaits) {
    std::mutex lock;
    std::condition_variable looked;
    int looks = 0;
    jxplat::SetDeviceClockForTesting([&] {
        std::lock_guard<std::mutex> hold(lock);
        ++looks;
        looked.notify_all();
        return ULONGLONG{0}; // time stands still: the answer is never late
    });
    jxtest::CSocketDriver driver(u"JxDevice");
    ASSERT_TRUE(driver.Bound());
    HANDLE device = driver.Open(0, [&] {
        std::unique_lock<std::mutex> hold(lock);
        // The bound is reached only by an open that gave up: then nobody looks any more.
        looked.wait_for(hold, std::chrono::seconds(30), [&] { return looks >= 4; });
    });
    const DWORD error = GetLastError();
    jxplat::SetDeviceClockForTesting(nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << error;
    EXPECT_TRUE(CloseHandle(device));
}

// CancelIoEx ends the call of the OVERLAPPED it names, or every call when it names none, and says
// ERROR_NOT_FOUND when it found nothing to end: a call already ended, another OVERLAPPED, a handle
// without calls in flight, a handle that is no device.
TEST_F(Device, CancelIoExEndsOnlyACallInFlight) {
    enum class Target { TheCall, EveryCall, AnotherOverlapped };
    struct Case {
        const char* name;
        Target target;
        BOOL cancelled;
    };
    const Case cases[] = {
        {"its OVERLAPPED", Target::TheCall, TRUE},
        {"every call", Target::EveryCall, TRUE},
        {"another OVERLAPPED", Target::AnotherOverlapped, FALSE},
    };
    jxtest::CSocketDriver driver(u"JxDevice");
    ASSERT_TRUE(driver.Bound());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE device = driver.Open(FILE_FLAG_OVERLAPPED);
        ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
        std::thread pending([&] {
            const DWORD frame[3] = {driver.ReadRequest(), ERROR_IO_PENDING, 0};
            driver.Send(frame, sizeof(frame));
        });
        OVERLAPPED overlapped = {};
        OVERLAPPED other = {};
        BYTE output[4] = {};
        DWORD returned = 0;
        EXPECT_FALSE(DeviceIoControl(device, 0x222004, nullptr, 0, output, 4, &returned, &overlapped));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
        pending.join();

        LPOVERLAPPED target = c.target == Target::TheCall     ? &overlapped
                              : c.target == Target::EveryCall ? nullptr
                                                              : &other;
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(CancelIoEx(device, target), c.cancelled);
        if (c.cancelled) {
            EXPECT_EQ(overlapped.Internal, static_cast<ULONG_PTR>(ERROR_OPERATION_ABORTED));
            EXPECT_FALSE(CancelIoEx(device, target)) << "a call already ended";
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
        } else {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
            EXPECT_FALSE(HasOverlappedIoCompleted(&overlapped)) << "the call goes on";
        }
        EXPECT_TRUE(CloseHandle(device));
        driver.Hang();
    }

    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(CancelIoEx(event, nullptr)) << "no device";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
    CloseHandle(event);
    EXPECT_FALSE(CancelIoEx(event, nullptr)) << "a closed handle";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A device clock that the test moves on.
class CSteppedClock {
public:
    CSteppedClock() {
        jxplat::SetDeviceClockForTesting([this] { return m_Now.load(); });
    }
    ~CSteppedClock() { jxplat::SetDeviceClockForTesting(nullptr); }
    CSteppedClock(const CSteppedClock&) = delete;
    CSteppedClock& operator=(const CSteppedClock&) = delete;
    void Advance(ULONGLONG ms) { m_Now += ms; }

private:
    std::atomic<ULONGLONG> m_Now{1000};
};

// The driver answers one request with the error and no bytes.
void AnswerNext(jxtest::CSocketDriver& driver, DWORD error) {
    const DWORD frame[3] = {driver.ReadRequest(), error, 0};
    driver.Send(frame, sizeof(frame));
}

// The answer of a call made on `caller`, once it ends; none when it has not ended within a bound
// far beyond any time-out of the test's clock: the driver then goes away, so that the test can go on.
std::optional<DWORD> EndOfCall(std::promise<DWORD>& result, std::thread& caller,
                               jxtest::CSocketDriver& driver) {
    auto done = result.get_future();
    const bool ended = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!ended)
        driver.Hang();
    caller.join();
    return ended ? std::optional<DWORD>(done.get()) : std::nullopt;
}

// A call past its time-out fails with ERROR_SEM_TIMEOUT. A driver that has not even answered
// "pending" is taken as gone: every later call on the handle fails at once. A pending call fails
// alone, and the handle goes on carrying calls.
TEST_F(Device, ACallPastItsTimeOutFails) {
    struct Case {
        const char* name;
        bool pending;
        const char16_t* device; // a socket of its own: the last driver's stays bound
    };
    const Case cases[] = {{"no answer at all", false, u"JxSilent"},
                          {"pending, then nothing", true, u"JxPending"}};
    CSteppedClock clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jxtest::CSocketDriver driver(c.device);
        ASSERT_TRUE(driver.Bound());
        HANDLE device = driver.Open(c.pending ? FILE_FLAG_OVERLAPPED : 0);
        ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        OVERLAPPED overlapped = {};
        overlapped.hEvent = event;
        std::promise<DWORD> result;
        std::thread caller([&] {
            BYTE output[4] = {};
            DWORD returned = 0;
            const BOOL done = DeviceIoControl(device, 0x222004, nullptr, 0, output, sizeof output, &returned,
                                              c.pending ? &overlapped : nullptr);
            result.set_value(done ? ERROR_SUCCESS : GetLastError());
        });
        const DWORD id = driver.ReadRequest();
        ASSERT_NE(id, 0u);
        if (c.pending) {
            const DWORD frame[3] = {id, ERROR_IO_PENDING, 0};
            driver.Send(frame, sizeof(frame));
            EXPECT_EQ(result.get_future().get(), static_cast<DWORD>(ERROR_IO_PENDING));
            caller.join();
        }
        clock.Advance(jxplat::Machine().deviceTimeoutMs + 1);
        if (c.pending) {
            ASSERT_EQ(WaitForSingleObject(event, 30000), WAIT_OBJECT_0) << "the call never timed out";
            EXPECT_EQ(overlapped.Internal, static_cast<ULONG_PTR>(ERROR_SEM_TIMEOUT));
            std::thread answer([&] { AnswerNext(driver, ERROR_SUCCESS); });
            BYTE output[4] = {};
            DWORD returned = 0;
            EXPECT_TRUE(
                DeviceIoControl(device, 0x222004, nullptr, 0, output, sizeof output, &returned, nullptr))
                << GetLastError();
            answer.join();
        } else {
            const std::optional<DWORD> ended = EndOfCall(result, caller, driver);
            ASSERT_TRUE(ended) << "the call never timed out";
            EXPECT_EQ(*ended, static_cast<DWORD>(ERROR_SEM_TIMEOUT));
            // A driver that still read the next request would answer it; the broken connection
            // gives it the end instead.
            std::thread answer([&] { AnswerNext(driver, ERROR_SUCCESS); });
            BYTE output[4] = {};
            DWORD returned = 0;
            EXPECT_FALSE(
                DeviceIoControl(device, 0x222004, nullptr, 0, output, sizeof output, &returned, nullptr));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
            answer.join();
        }
        CloseHandle(event);
        EXPECT_TRUE(CloseHandle(device));
    }
}

// A driver that stops reading while a request is still being sent: the send waits until the call's
// time-out, and the call fails with the time-out, not as a broken connection.
TEST_F(Device, ASendTheDriverStopsReadingEndsWithTheCallsTimeOut) {
    CSteppedClock clock;
    jxtest::CSocketDriver driver(u"JxDeaf");
    ASSERT_TRUE(driver.Bound());
    HANDLE device = driver.Open(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    std::vector<BYTE> input(16u << 20, 0x5A); // far more than a socket holds unread
    std::promise<DWORD> result;
    std::thread caller([&] {
        DWORD returned = 0;
        const BOOL done = DeviceIoControl(device, 0x222004, input.data(), static_cast<DWORD>(input.size()),
                                          nullptr, 0, &returned, nullptr);
        result.set_value(done ? ERROR_SUCCESS : GetLastError());
    });
    ASSERT_TRUE(driver.AwaitRequest()); // the call is made and its send has begun
    clock.Advance(jxplat::Machine().deviceTimeoutMs + 1);
    const std::optional<DWORD> ended = EndOfCall(result, caller, driver);
    ASSERT_TRUE(ended) << "the send never ended";
    EXPECT_EQ(*ended, static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    EXPECT_TRUE(CloseHandle(device));
}

} // namespace
