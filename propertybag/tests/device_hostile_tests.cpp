// The stand-in's device handle against a driver that breaks its side of the protocol: it stops in
// the middle of an answer, or stops reading its requests. The driver here is a socket of the test
// itself on the device's path, so that each byte it sends or does not read is the test's choice.
// Closing the handle and a call's time-out must end the caller's wait, whatever the driver does.
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/deviceclock.h"
#include "ends_at_once.h"
#include "jxtest/driver_double.h"
#include "jxtest/socket_driver.h"

namespace {

// A driver of one connection on the socket of the device "HostileDevice".
using CHostileDriver = jxtest::CSocketDriver;

using bagtest::EndsAtOnce;

class HostileDevice : public ::testing::Test {
protected:
    jxtest::TempMachineRoot m_Root;
};

// The driver answers "pending" and then sends part of the completion and no more. Closing the
// handle ends the call with ERROR_OPERATION_ABORTED at once: it does not wait for the rest.
TEST_F(HostileDevice, ClosingEndsAPendingCallWhoseAnswerStopsHalfway) {
    CHostileDriver driver;
    ASSERT_TRUE(driver.Bound());
    HANDLE device = driver.Open(FILE_FLAG_OVERLAPPED);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    auto overlapped = std::make_unique<OVERLAPPED>();
    std::vector<BYTE> output(64);
    std::thread answer([&] {
        const DWORD id = driver.ReadRequest();
        // "pending", then half of the header of the completion, in one piece.
        const DWORD frames[5] = {id, ERROR_IO_PENDING, 0, id, 0};
        driver.Send(frames, 12 + 6);
    });
    DWORD returned = 0;
    EXPECT_FALSE(
        DeviceIoControl(device, 0x222004, nullptr, 0, output.data(), 64, &returned, overlapped.get()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    answer.join();
    EXPECT_TRUE(EndsAtOnce([&] { EXPECT_TRUE(CloseHandle(device)); }, [&] { driver.Hang(); }))
        << "the close waited for the rest of the driver's answer";
    EXPECT_EQ(overlapped->Internal, static_cast<ULONG_PTR>(ERROR_OPERATION_ABORTED));
}

// The driver stops reading its requests: a large request fills the connection and its send cannot
// go on. The call still ends at its time-out on the device clock, and the handle is broken.
TEST_F(HostileDevice, ACallEndsAtItsTimeoutWhenTheDriverStopsReading) {
    CHostileDriver driver;
    ASSERT_TRUE(driver.Bound());
    for (const DWORD flags : {DWORD{0}, DWORD{FILE_FLAG_OVERLAPPED}}) {
        SCOPED_TRACE(flags);
        HANDLE device = driver.Open(flags);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
        // Each look at the clock finds a second more: the call's time-out comes after a few looks.
        std::atomic<ULONGLONG> now{0};
        jxplat::SetDeviceClockForTesting([&now] { return now += 1000; });
        std::vector<BYTE> input(8u << 20, 0x5A);
        DWORD error = ERROR_SUCCESS;
        OVERLAPPED overlapped = {};
        EXPECT_TRUE(EndsAtOnce(
            [&] {
                DWORD returned = 0;
                if (!DeviceIoControl(device, 0x222004, input.data(), static_cast<DWORD>(input.size()),
                                     nullptr, 0, &returned, flags ? &overlapped : nullptr))
                    error = GetLastError();
            },
            [&] { driver.Hang(); }))
            << "the call waited on its send past its time-out";
        jxplat::SetDeviceClockForTesting(nullptr);
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_SEM_TIMEOUT));
        DWORD returned = 0;
        EXPECT_FALSE(DeviceIoControl(device, 0x222004, nullptr, 0, nullptr, 0, &returned, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE)) << "the handle is broken";
        EXPECT_TRUE(CloseHandle(device));
        driver.Hang();
    }
}

} // namespace

// The driver's completion races a cancel or a close of the caller's: the call ends once, either
// with the answer in the caller's buffer or aborted with nothing written, and after the cancel or
// close returns nothing more is written into the buffer or the OVERLAPPED (both are freed then).
TEST_F(HostileDevice, ACompletionRacingACancelOrACloseEndsTheCallOnce) {
    CHostileDriver driver;
    ASSERT_TRUE(driver.Bound());
    for (int round = 0; round < 100; ++round) {
        const bool close = round % 2 == 1;
        HANDLE device = driver.Open(FILE_FLAG_OVERLAPPED);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
        auto overlapped = std::make_unique<OVERLAPPED>();
        auto output = std::make_unique<std::vector<BYTE>>(8, 0);
        DWORD id = 0;
        std::thread pending([&] {
            id = driver.ReadRequest();
            const DWORD frame[3] = {id, ERROR_IO_PENDING, 0};
            driver.Send(frame, sizeof(frame));
        });
        DWORD returned = 0;
        ASSERT_FALSE(
            DeviceIoControl(device, 0x222004, nullptr, 0, output->data(), 8, &returned, overlapped.get()));
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
        pending.join();
        std::thread late([&, id] {
            const DWORD frame[5] = {id, ERROR_SUCCESS, 8, 0x11111111, 0x22222222};
            driver.Send(frame, sizeof(frame));
        });
        if (close)
            EXPECT_TRUE(CloseHandle(device));
        else
            CancelIoEx(device, overlapped.get());
        const DWORD error = static_cast<DWORD>(overlapped->Internal);
        if (error == ERROR_SUCCESS)
            EXPECT_EQ((*output)[0], 0x11) << round;
        else
            EXPECT_EQ(error, static_cast<DWORD>(ERROR_OPERATION_ABORTED)) << round;
        overlapped.reset();
        output.reset();
        late.join();
        if (!close)
            EXPECT_TRUE(CloseHandle(device));
        driver.Hang();
    }
}
