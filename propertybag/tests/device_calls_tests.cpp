// The stand-in's device calls met through the driver double: the driver accepts or refuses an open,
// answers a call at once or leaves it pending, and a pending call completes, is cancelled, times
// out on the device clock or goes with its handle. They run in the ThreadSanitizer tree too: the
// handle's reader thread completes the calls of the test's thread.
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxpropertybag/DriverConnection.h"
#include "jxpropertybag/MhvIoctl.h"
#include "jxpropertybag/PropertyBag.h"
#include "jxtest/driver_double.h"

namespace {

constexpr DWORD kBagOpen = 0xA1110054, kRelease = 0xA1110048;

HANDLE OpenQuorvel(DWORD flags = FILE_FLAG_OVERLAPPED) {
    return CreateFileW(u"\\\\.\\Global\\QuorvelMasterControlDevice3", GENERIC_READ | GENERIC_WRITE, 0,
                       nullptr, OPEN_EXISTING, flags | FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The bag-open request of the driver's process list, in a buffer of its own.
struct CBagOpen {
    std::vector<BYTE> buffer = std::vector<BYTE>(104, 0);
    CBagOpen() {
        std::memcpy(buffer.data(), &kProcessListBagId, 16);
        buffer[96] = 16;
    }
    BOOL Send(HANDLE device, OVERLAPPED* overlapped, DWORD* returned = nullptr) {
        DWORD count = 0;
        return DeviceIoControl(device, kBagOpen, buffer.data(), 104, buffer.data(), 104,
                               returned ? returned : &count, overlapped);
    }
    ULONGLONG BagId() const {
        ULONGLONG id = 0;
        std::memcpy(&id, buffer.data() + 64, 8);
        return id;
    }
};

// A request the double answers at once (an unknown bag's release: ERROR_INVALID_PARAMETER). Its
// answer comes after every answer the double sent before on the same handle.
DWORD AnsweredAtOnce(HANDLE device) {
    ULONGLONG unknown = 0x77;
    DWORD count = 0;
    return DeviceIoControl(device, kRelease, &unknown, 8, nullptr, 0, &count, nullptr) ? ERROR_SUCCESS
                                                                                       : GetLastError();
}

bool Signalled(HANDLE event) {
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

class DeviceCalls : public ::testing::Test {
protected:
    void TearDown() override {
        if (m_Event)
            CloseHandle(m_Event);
    }
    // An OVERLAPPED on the heap with its event, so that a write after its release is seen.
    std::unique_ptr<OVERLAPPED> NewOverlapped() {
        if (!m_Event)
            m_Event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        auto overlapped = std::make_unique<OVERLAPPED>();
        overlapped->hEvent = m_Event;
        return overlapped;
    }

    // Opens an overlapped handle and sends the bag open on it; true when the driver answered
    // "pending".
    bool SendPending(HANDLE& device, OVERLAPPED* overlapped, CBagOpen& open) {
        device = OpenQuorvel();
        if (device == INVALID_HANDLE_VALUE)
            return false;
        const BOOL sent = open.Send(device, overlapped);
        return !sent && GetLastError() == ERROR_IO_PENDING;
    }

    jxtest::TempMachineRoot m_Root;
    HANDLE m_Event = nullptr;
};

// The driver's answer to each of three opens decides it: 0 opens, any other value is the last error.
TEST_F(DeviceCalls, TheDriverAcceptsOrRefusesEachOpen) {
    const struct {
        const char* refusal;
        DWORD answers[3];
    } cases[] = {
        {nullptr, {0, 0, 0}},
        {"5", {ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED}},
        {"2", {ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND}},
        {"32:1", {ERROR_SHARING_VIOLATION, 0, 0}},
        {"5:1:2", {0, ERROR_ACCESS_DENIED, 0}},
    };
    for (const auto& c : cases) {
        const std::string what = c.refusal ? c.refusal : "accepted";
        std::vector<std::string> options;
        if (c.refusal)
            options = {"--refuse-open", c.refusal};
        jxtest::CDriverDouble driver(options);
        ASSERT_TRUE(driver.Ready()) << what;
        for (int open = 0; open < 3; ++open) {
            SetLastError(0xDEAD);
            HANDLE device = OpenQuorvel();
            if (c.answers[open] == 0) {
                ASSERT_NE(device, INVALID_HANDLE_VALUE) << what << " open " << open;
                EXPECT_TRUE(jxplat::ProcessHoldsDeviceHandle());
                CloseHandle(device);
            } else {
                EXPECT_EQ(device, INVALID_HANDLE_VALUE) << what << " open " << open;
                EXPECT_EQ(GetLastError(), c.answers[open]) << what << " open " << open;
            }
            EXPECT_FALSE(jxplat::ProcessHoldsDeviceHandle()) << what << ": a refused open holds nothing";
        }
        const std::string log = jxtest::ReadHostFile(jxplat::MachinePath("driverdouble.requests"));
        EXPECT_NE(log.find("open device=quorvelmastercontroldevice3 access=0xC0000000 answer="),
                  std::string::npos)
            << log;
    }
}

// A property-bag request needs a completion event, and those come only while a driver connection
// lives: on a handle opened outside one the request fails and is never sent.
TEST_F(DeviceCalls, ARequestWithoutALiveConnectionIsNotSent) {
    jxtest::CDriverDouble driver;
    ASSERT_TRUE(driver.Ready());
    ASSERT_EQ(DriverConnectionRegistry::Instance().LiveConnections(), 0);
    HANDLE device = OpenQuorvel();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    VARIANT value;
    VariantInit(&value);
    EXPECT_FALSE(PropertyBagRequestOnHandle(device, IOCTL_MHV_GET_PROPERTYBAG_VALUE, 1, u"#__PID__", &value,
                                            0, 0, 0, -1, false));
    EXPECT_EQ(value.vt, VT_EMPTY);
    CloseHandle(device);
    const std::string log = jxtest::ReadHostFile(jxplat::MachinePath("driverdouble.requests"));
    EXPECT_EQ(log.find("code="), std::string::npos) << log;
}

// Without a live connection there is no completion event: a plain device call then goes without an
// OVERLAPPED, gives its count, and wipes an input of its own only when the driver took it.
TEST_F(DeviceCalls, APlainCallWithoutALiveConnectionGoesAtOnce) {
    jxtest::CDriverDouble driver;
    ASSERT_TRUE(driver.Ready());
    ASSERT_EQ(DriverConnectionRegistry::Instance().LiveConnections(), 0);
    HANDLE device = OpenQuorvel(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    CBagOpen open;
    DWORD returned = 0;
    EXPECT_TRUE(
        MhvDeviceIoControl(device, kBagOpen, open.buffer.data(), 104, open.buffer.data(), 104, &returned));
    EXPECT_EQ(returned, 104u);
    ULONGLONG id = open.BagId();
    EXPECT_NE(id, 0u);
    ULONGLONG unknown = 0x77;
    EXPECT_FALSE(MhvDeviceIoControl(device, kRelease, &unknown, 8, nullptr, 0, nullptr));
    EXPECT_EQ(unknown, 0x77u) << "a refused input stays";
    EXPECT_TRUE(MhvDeviceIoControl(device, kRelease, &id, 8, nullptr, 0, nullptr));
    EXPECT_EQ(id, 0u) << "a taken input is wiped";
    CloseHandle(device);
}

// Over a live connection a plain device call goes with a pooled event: an input of its own is wiped
// when the driver took it, which a call answered "pending" was, whatever its later answer; an
// input that the driver refused at once stays.
TEST_F(DeviceCalls, APlainCallOverAConnectionWipesOnlyATakenInput) {
    for (const bool pending : {false, true}) {
        SCOPED_TRACE(pending ? "pending" : "at once");
        std::vector<std::string> options;
        if (pending)
            options = {"--pending", "0xA1110048"};
        jxtest::CDriverDouble driver(options);
        ASSERT_TRUE(driver.Ready());
        CProcessManager manager(true);
        ASSERT_TRUE(manager.Connect(false, false));
        const HANDLE device = manager.GetDeviceHandle();
        CBagOpen open;
        DWORD returned = 0;
        ASSERT_TRUE(MhvDeviceIoControl(device, kBagOpen, open.buffer.data(), 104, open.buffer.data(), 104,
                                       &returned));
        ULONGLONG id = open.BagId();
        ASSERT_NE(id, 0u);
        ULONGLONG unknown = 0x77;
        EXPECT_FALSE(MhvDeviceIoControl(device, kRelease, &unknown, 8, nullptr, 0, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(unknown, pending ? 0u : 0x77u) << "only an input refused at once stays";
        EXPECT_TRUE(MhvDeviceIoControl(device, kRelease, &id, 8, nullptr, 0, nullptr));
        EXPECT_EQ(id, 0u) << "a taken input is wiped";
        manager.Disconnect();
        EXPECT_EQ(jxtest::CDriverDouble::OpenBags(), 0) << jxtest::CDriverDouble::Status();
    }
}

// A call that the driver answers "pending" returns ERROR_IO_PENDING on an overlapped handle and
// completes with the later answer; elsewhere the same call completes before it returns.
TEST_F(DeviceCalls, APendingCallCompletesWithTheLaterAnswer) {
    jxtest::CDriverDouble driver({"--pending", "0xA1110054"});
    ASSERT_TRUE(driver.Ready());
    HANDLE device = nullptr;
    auto overlapped = NewOverlapped();
    SetEvent(m_Event); // the call resets it when it begins
    CBagOpen open;
    ASSERT_TRUE(SendPending(device, overlapped.get(), open));
    DWORD returned = 0;
    EXPECT_TRUE(GetOverlappedResult(device, overlapped.get(), &returned, TRUE));
    EXPECT_EQ(returned, 104u);
    EXPECT_NE(open.BagId(), 0u) << "the answer's output is in the caller's buffer";
    EXPECT_TRUE(HasOverlappedIoCompleted(overlapped.get()));
    EXPECT_TRUE(Signalled(m_Event));

    CBagOpen withoutOverlapped;
    EXPECT_TRUE(withoutOverlapped.Send(device, nullptr, &returned)) << "no OVERLAPPED: it waits";
    EXPECT_EQ(returned, 104u);
    HANDLE synchronous = OpenQuorvel(0);
    ASSERT_NE(synchronous, INVALID_HANDLE_VALUE);
    CBagOpen onSynchronous;
    auto other = NewOverlapped();
    EXPECT_TRUE(onSynchronous.Send(synchronous, other.get(), &returned))
        << "a handle without FILE_FLAG_OVERLAPPED";
    EXPECT_TRUE(Signalled(m_Event));
    EXPECT_EQ(other->Internal, 0u);
    CloseHandle(synchronous);
    CloseHandle(device);
}

// A held call stays pending until the double is told: its OVERLAPPED says so, and its event stays
// reset, until the answer completes it.
TEST_F(DeviceCalls, AHeldCallCompletesWhenTheDriverAnswers) {
    jxtest::CDriverDouble driver({"--hold", "0xA1110054"});
    ASSERT_TRUE(driver.Ready());
    HANDLE device = nullptr;
    auto overlapped = NewOverlapped();
    CBagOpen open;
    ASSERT_TRUE(SendPending(device, overlapped.get(), open));
    DWORD returned = 0;
    EXPECT_FALSE(GetOverlappedResult(device, overlapped.get(), &returned, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
    EXPECT_FALSE(HasOverlappedIoCompleted(overlapped.get()));
    EXPECT_EQ(AnsweredAtOnce(device), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << "other calls go on";
    EXPECT_FALSE(Signalled(m_Event));
    driver.AnswerHeld();
    EXPECT_TRUE(GetOverlappedResult(device, overlapped.get(), &returned, TRUE));
    EXPECT_EQ(returned, 104u);
    EXPECT_NE(open.BagId(), 0u);
    EXPECT_TRUE(Signalled(m_Event));
    CloseHandle(device);
}

// A cancelled call completes with ERROR_OPERATION_ABORTED at once, and so does one whose handle is
// closed; the driver's late answer to it finds nothing to write into (its buffer and OVERLAPPED are
// gone by then, which AddressSanitizer would report).
TEST_F(DeviceCalls, CancelledOrClosedCallsEndAndTheirLateAnswerIsDropped) {
    for (const char* how : {"CancelIoEx", "CancelIo", "another thread's CancelIo", "close"}) {
        SCOPED_TRACE(how);
        jxtest::CDriverDouble driver({"--hold", "0xA1110054"});
        ASSERT_TRUE(driver.Ready());
        HANDLE device = nullptr;
        auto overlapped = NewOverlapped();
        auto open = std::make_unique<CBagOpen>();
        ASSERT_TRUE(SendPending(device, overlapped.get(), *open));
        const std::string way = how;
        if (way == "CancelIoEx") {
            EXPECT_TRUE(CancelIoEx(device, overlapped.get()));
            EXPECT_FALSE(CancelIoEx(device, overlapped.get()));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND)) << "nothing left to cancel";
        } else if (way == "CancelIo") {
            EXPECT_TRUE(CancelIo(device));
        } else if (way == "another thread's CancelIo") {
            std::thread([&] { EXPECT_TRUE(CancelIo(device)); }).join();
            EXPECT_FALSE(HasOverlappedIoCompleted(overlapped.get()))
                << "only the calls of the calling thread";
            EXPECT_TRUE(CancelIoEx(device, nullptr));
        } else {
            EXPECT_TRUE(CloseHandle(device));
        }
        DWORD returned = 7;
        EXPECT_FALSE(GetOverlappedResult(device, overlapped.get(), &returned, TRUE));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
        EXPECT_EQ(returned, 0u);
        EXPECT_TRUE(Signalled(m_Event));
        ResetEvent(m_Event);
        overlapped.reset();
        open.reset();
        driver.AnswerHeld();
        if (way != "close") {
            // The late answer was sent before this one's: it has been read once this one is here.
            EXPECT_EQ(AnsweredAtOnce(device), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
            EXPECT_FALSE(Signalled(m_Event)) << "the late answer sets no event";
            CloseHandle(device);
        }
    }
}

// A pending call that is not completed in time fails with ERROR_SEM_TIMEOUT on the device clock,
// and fails alone: the driver still answers, so the handle goes on and the late answer is dropped.
// A driver that does not even answer "pending" breaks the handle.
TEST_F(DeviceCalls, APendingCallTimesOutAloneASilentDriverBreaksTheHandle) {
    {
        jxtest::CDriverDouble driver({"--hold", "0xA1110054"});
        ASSERT_TRUE(driver.Ready());
        jxtest::CHeldCallClock clock(1);
        HANDLE device = nullptr;
        auto overlapped = NewOverlapped();
        auto open = std::make_unique<CBagOpen>();
        ASSERT_TRUE(SendPending(device, overlapped.get(), *open));
        DWORD returned = 0;
        EXPECT_FALSE(GetOverlappedResult(device, overlapped.get(), &returned, TRUE));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
        overlapped.reset();
        open.reset();
        driver.AnswerHeld();
        EXPECT_EQ(AnsweredAtOnce(device), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        CloseHandle(device);
    }
    jxtest::CDriverDouble driver({"--silent-after", "0"});
    ASSERT_TRUE(driver.Ready());
    jxtest::CSilentDriverClock clock(1);
    HANDLE device = OpenQuorvel();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    auto overlapped = NewOverlapped();
    CBagOpen open;
    EXPECT_FALSE(open.Send(device, overlapped.get()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    EXPECT_EQ(AnsweredAtOnce(device), static_cast<DWORD>(ERROR_GEN_FAILURE)) << "the handle is broken";
    CloseHandle(device);
}

} // namespace
