// The driver client against a driver of our own that answers so as to keep it going: chunks that
// never fill the value, a trust answer that names a bag, a call it never completes, bag-open
// answers that name no bag. Every case ends with an error, on the test's clock where time matters.
// Each case's time and the process's peak memory afterwards go to the test's output.
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "jxpropertybag/DriverBounds.h"
#include "jxpropertybag/DriverConnection.h"
#include "jxpropertybag/MhvIoctl.h"
#include "jxpropertybag/PropertyBag.h"
#include "jxtest/driver_double.h"
#include "ends_at_once.h"
#include "process_bag.h"

namespace {

using bagtest::OwnProcess;
using bagtest::Requests;

// Runs one hostile case on a thread of its own. When it has not ended within the bound, `release`
// (which ends what the client waits for) lets it end, and the case fails. Prints its time and the
// process's peak resident memory.
bool EndsByItself(const std::string& what, const std::function<void()>& work,
                  const std::function<void()>& release) {
    const auto started = std::chrono::steady_clock::now();
    const bool byItself = bagtest::EndsAtOnce(work, release);
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::printf("hostile driver case \"%s\": %lld ms, peak memory of the test process %ld KiB\n",
                what.c_str(), static_cast<long long>(elapsed.count()), usage.ru_maxrss);
    return byItself;
}

class HostileDriver : public ::testing::Test {
protected:
    void TearDown() override {
        CDriverBounds::SetClockForTesting(nullptr);
        CDriverBounds::SetCallWaitForTesting(nullptr);
        CFileManager::SetTrustWaitForTesting(nullptr, nullptr);
    }
    jxtest::TempMachineRoot m_Root;
};

// A driver that answers ERROR_MORE_DATA with empty or one-byte chunks answers every call, so no
// device time-out ends the value request: the client's own bound on its rounds, or on its time when
// the clock runs, does. Whole chunks still make the value.
TEST_F(HostileDriver, ChunksThatNeverFillTheValueEndAtTheRoundOrTimeBound) {
    const struct {
        const char* what;
        const char* chunk;
        ULONGLONG tick; // how far the client's clock moves at each look
        bool value;
        DWORD error;
        long rounds; // requests of the value; 0: fewer than the round bound
    } cases[] = {
        {"empty chunks", "0", 0, false, ERROR_MORE_DATA, CDriverBounds::kRequestRounds},
        {"one-byte chunks", "1", 0, false, ERROR_MORE_DATA, CDriverBounds::kRequestRounds},
        {"one-byte chunks on a running clock", "1", 10000, false, ERROR_TIMEOUT, 5},
        {"chunks of 4000 bytes", "4000", 0, true, ERROR_SUCCESS, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        jxtest::CDriverDouble driver({"--chunk-bytes", c.chunk});
        ASSERT_TRUE(driver.Ready());
        ULONGLONG now = 0;
        CDriverBounds::SetClockForTesting([&now, &c] { return now += c.tick; });
        CProcessManager manager(true);
        ASSERT_TRUE(manager.Connect(false, false));
        std::shared_ptr<CMHProcessBag> process = OwnProcess(manager);
        ASSERT_TRUE(process);
        const long before = Requests();
        bool got = false;
        DWORD error = ERROR_SUCCESS;
        VARIANT value;
        VariantInit(&value);
        EXPECT_TRUE(EndsByItself(
            c.what,
            [&] {
                got = process->GetProperty(u"LongText", value);
                error = got ? ERROR_SUCCESS : GetLastError();
            },
            [&] { driver.Stop(); }))
            << "the request went on";
        EXPECT_EQ(got, c.value);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(Requests() - before, c.rounds);
        if (c.value) {
            ASSERT_EQ(value.vt, VT_BSTR);
            EXPECT_EQ(SysStringLen(value.bstrVal), 10000u);
        }
        VariantClear(&value);
        CDriverBounds::SetClockForTesting(nullptr);
    }
}

// "InvokeSync" on the trust bag answers with a child bag: the client releases it, and every other
// bag the request opened.
TEST_F(HostileDriver, ATrustAnswerThatNamesABagLeavesNoBagOpen) {
    jxtest::CDriverDouble driver({"--trust-answer", "9"});
    ASSERT_TRUE(driver.Ready());
    CFileManager::SetTrustWaitForTesting([] { return ULONGLONG{0}; }, [](HANDLE, DWORD) { return false; });
    CProcessManager manager(true);
    ASSERT_TRUE(manager.Connect(false, false));
    EXPECT_TRUE(EndsByItself(
        "trust answer names a bag", [&] { EXPECT_FALSE(manager.RequestTrust(10)) << "a bag is no yes"; },
        [&] { driver.Stop(); }));
    EXPECT_EQ(jxtest::CDriverDouble::OpenBags(), 0) << jxtest::CDriverDouble::Status();
}

// A trust request whose clock stands still still ends: after as many pauses as its time-out holds.
TEST_F(HostileDriver, ATrustRequestOnAClockThatStandsStillEndsAfterItsPauses) {
    jxtest::CDriverDouble driver({"--trust-fails", "100000"});
    ASSERT_TRUE(driver.Ready());
    int pauses = 0;
    CFileManager::SetTrustWaitForTesting([] { return ULONGLONG{7}; },
                                         [&pauses](HANDLE, DWORD) { return ++pauses > 100000; });
    CProcessManager manager(true);
    ASSERT_TRUE(manager.Connect(false, false));
    EXPECT_TRUE(EndsByItself(
        "trust bag never opens, clock stands still", [&] { EXPECT_FALSE(manager.RequestTrust(10)); },
        [&] { driver.Stop(); }));
    EXPECT_EQ(pauses, 10000 / static_cast<int>(CDriverBounds::kTrustPauseMs));
}

// A call the driver leaves pending with no device time-out behind it (as on Windows): the client
// waits only its own bound, then cancels the call; the connection goes on, and the driver's late
// answer is dropped.
TEST_F(HostileDriver, ACallLeftPendingEndsAtTheClientsOwnBound) {
    jxplat::MachineDescription machine;
    machine.deviceTimeoutMs = 86400000; // a day: the stand-in's device time-out does not come
    m_Root.Describe(machine);
    // Requests: 1 the connection's process list, 2 its release, 3 the process list again, 4 the
    // process bag, 5 the list's release, 6 the first value.
    const struct {
        const char* what;
        const char* held;
    } cases[] = {{"a value request left pending", "6"}, {"a bag open left pending", "3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        jxtest::CDriverDouble driver({"--hold-request", c.held});
        ASSERT_TRUE(driver.Ready());
        std::vector<DWORD> waits;
        // The wait answers at once: a call the driver completed is signalled, a held one not.
        CDriverBounds::SetCallWaitForTesting([&waits](HANDLE event, DWORD milliseconds) {
            waits.push_back(milliseconds);
            return WaitForSingleObject(event, 0);
        });
        CProcessManager manager(true);
        ASSERT_TRUE(manager.Connect(false, false));
        std::shared_ptr<CMHProcessBag> process;
        bool failed = false;
        DWORD error = ERROR_SUCCESS;
        EXPECT_TRUE(EndsByItself(
            c.what,
            [&] {
                process = OwnProcess(manager);
                VARIANT value;
                VariantInit(&value);
                failed = !process || !process->GetProperty(u"LongText", value);
                error = GetLastError();
                VariantClear(&value);
            },
            [&] { driver.AnswerHeld(); }));
        EXPECT_TRUE(failed);
        if (std::string(c.held) == "6")
            EXPECT_EQ(error, static_cast<DWORD>(ERROR_TIMEOUT));
        for (DWORD milliseconds : waits)
            EXPECT_EQ(milliseconds, CDriverBounds::kPendingWaitMs);
        driver.AnswerHeld();
        if (!process)
            process = OwnProcess(manager);
        ASSERT_TRUE(process) << "the connection goes on";
        VARIANT value;
        VariantInit(&value);
        ASSERT_TRUE(process->GetProperty(u"#__PID__", value));
        EXPECT_EQ(value.ulVal, GetCurrentProcessId());
    }
}

// A bag-open answer shorter than 100 bytes or naming the bag id 0 names no bag: the connection is
// not confirmed by it, the caller learns why, and a bag the driver opened for it goes back.
TEST_F(HostileDriver, ABagOpenAnswerThatNamesNoBagIsNoConnection) {
    const struct {
        const char* what;
        std::vector<std::string> options;
        bool connects;
    } cases[] = {
        {"99 bytes", {"--bag-open-bytes", "99"}, false},
        {"100 bytes", {"--bag-open-bytes", "100"}, true},
        {"the bag id 0", {"--zero-ids"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        jxtest::CDriverDouble driver(c.options);
        ASSERT_TRUE(driver.Ready());
        CProcessManager manager(true);
        EXPECT_EQ(manager.Connect(false, false), c.connects);
        const DWORD error = GetLastError();
        if (!c.connects) {
            EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_DATA));
            EXPECT_EQ(DriverConnectionRegistry::Instance().LiveConnections(), 0);
        }
        EXPECT_EQ(jxtest::CDriverDouble::OpenBags(), 0) << jxtest::CDriverDouble::Status();
    }
}

// The first word of a bag-open answer comes to a caller who asks for it as its flag (the double
// answers 1).
TEST_F(HostileDriver, ABagOpenAnswerGivesItsFirstWordAsTheFlag) {
    jxtest::CDriverDouble driver;
    ASSERT_TRUE(driver.Ready());
    CProcessManager manager(true);
    ASSERT_TRUE(manager.Connect(false, false));
    bool flag = false;
    std::shared_ptr<CMHPropertyBag> bag;
    ASSERT_TRUE(OpenPropertyBag(manager.HandleReference(), kProcessListBagId, bag, 0, &flag));
    EXPECT_TRUE(bag);
    EXPECT_TRUE(flag);
    bag.reset();
    EXPECT_TRUE(OpenPropertyBag(manager.HandleReference(), kProcessListBagId, bag, 0, nullptr))
        << "the flag is asked for only by some";
    bag.reset();
    EXPECT_EQ(jxtest::CDriverDouble::OpenBags(), 0) << jxtest::CDriverDouble::Status();
}

// Without a device, before the connection or after it is dropped, no bag is opened: the open
// fails and hands out nothing, and so do a bag asked for by its name and the driver's process list.
TEST_F(HostileDriver, WithoutADeviceNoBagIsOpened) {
    jxtest::CDriverDouble driver;
    ASSERT_TRUE(driver.Ready());
    CProcessManager manager(true);
    for (const bool connectedBefore : {false, true}) {
        if (connectedBefore) {
            ASSERT_TRUE(manager.Connect(false, false));
            manager.Disconnect();
        }
        std::shared_ptr<CMHPropertyBag> bag;
        EXPECT_FALSE(OpenPropertyBag(manager.HandleReference(), kProcessListBagId, bag, 0, nullptr))
            << connectedBefore;
        EXPECT_FALSE(bag) << connectedBefore;
        EXPECT_FALSE(manager.GetBagByName(kProcessListBagId, bag)) << connectedBefore;
        EXPECT_FALSE(bag) << connectedBefore;
        std::shared_ptr<CMHProcessList> list;
        EXPECT_FALSE(manager.GetDriverBag(list)) << connectedBefore;
        EXPECT_FALSE(list) << connectedBefore;
    }
}

// A value that names the child bag 0 names no bag: neither a bag nor an object comes back.
TEST_F(HostileDriver, AChildBagIdZeroIsNoBag) {
    jxtest::CDriverDouble driver({"--value", "NoChild=9:0"});
    ASSERT_TRUE(driver.Ready());
    CProcessManager manager(true);
    ASSERT_TRUE(manager.Connect(false, false));
    std::shared_ptr<CMHProcessBag> process = OwnProcess(manager);
    ASSERT_TRUE(process);
    std::shared_ptr<CMHPropertyBag> child;
    EXPECT_FALSE(process->GetBagProperty(u"NoChild", child));
    EXPECT_FALSE(child);
    VARIANT value;
    VariantInit(&value);
    EXPECT_FALSE(process->GetProperty(u"NoChild", value));
    EXPECT_EQ(value.vt, VT_EMPTY);
}

} // namespace
