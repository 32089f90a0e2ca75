// Small system services: new GUIDs, the language identifiers, the clocks, work items.
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/combaseapi.h"
#include "jxplat/machine.h"
#include "jxtest/machine_root.h"

// A new GUID is a random one of version 4 and the variant of RFC 4122, never one seen before.
TEST(SystemSmall, NewGuidsAreRandomOfVersionFour) {
    EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        GUID guid = {};
        ASSERT_EQ(CoCreateGuid(&guid), S_OK);
        EXPECT_EQ(guid.Data3 >> 12, 4);
        EXPECT_EQ(guid.Data4[0] & 0xC0, 0x80);
        EXPECT_TRUE(seen.insert(std::string(reinterpret_cast<const char*>(&guid), sizeof guid)).second);
    }
}

// Every language identifier of the machine is the one its description names.
TEST(SystemSmall, TheLanguagesAreTheMachines) {
    jxplat::MachineDescription machine;
    machine.language = 0x0407;
    jxtest::TempMachineRoot root(machine);
    for (LANGID (*get)() :
         {GetUserDefaultLangID, GetSystemDefaultLangID, GetUserDefaultUILanguage, GetSystemDefaultUILanguage})
        EXPECT_EQ(get(), 0x0407);
}

// The performance counter counts nanoseconds and goes forward with the tick count.
TEST(SystemSmall, TheCountersGoForward) {
    LARGE_INTEGER frequency = {}, first = {}, second = {};
    EXPECT_FALSE(QueryPerformanceFrequency(nullptr));
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, 1000000000);
    const ULONGLONG ticks = GetTickCount64();
    ASSERT_TRUE(QueryPerformanceCounter(&first));
    ASSERT_TRUE(QueryPerformanceCounter(&second));
    EXPECT_LE(first.QuadPart, second.QuadPart);
    EXPECT_LE(ticks, static_cast<ULONGLONG>(second.QuadPart / 1000000));
    // The 32-bit tick count is the low half of the 64-bit one.
    const DWORD low = GetTickCount();
    const ULONGLONG full = GetTickCount64();
    EXPECT_LE(static_cast<DWORD>(full) - low, 1000u);
}

namespace {

struct CWork {
    std::mutex lock;
    std::condition_variable done;
    int runs = 0;
};

DWORD WINAPI RunWork(LPVOID context) {
    auto* work = static_cast<CWork*>(context);
    std::lock_guard<std::mutex> hold(work->lock);
    ++work->runs;
    work->done.notify_all();
    return 0;
}

} // namespace

// A work item runs its function with its context; one without a function is refused.
TEST(SystemSmall, AWorkItemRunsItsFunction) {
    CWork work;
    ASSERT_TRUE(QueueUserWorkItem(RunWork, &work, 0));
    ASSERT_TRUE(QueueUserWorkItem(RunWork, &work, 0));
    {
        std::unique_lock<std::mutex> hold(work.lock);
        EXPECT_TRUE(work.done.wait_for(hold, std::chrono::seconds(30), [&] { return work.runs == 2; }));
    }
    EXPECT_FALSE(QueueUserWorkItem(nullptr, &work, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
