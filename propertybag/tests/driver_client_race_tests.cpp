// Races of the driver client's process-wide state, each met by many threads at once: a process's
// first path conversion, the string cache's cleanup thread among purges of other threads, and the
// first readings of the caches' clock. They run in the ThreadSanitizer tree too.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "jxpropertybag/CCacheMap.h"
#include "jxpropertybag/DriverConnection.h"
#include "jxpropertybag/MhvIoctl.h"
#include "jxpropertybag/NtPath.h"
#include "jxtest/machine_root.h"
#include "path_state.h"

namespace {

// Runs `work(thread index)` on `count` threads that start together.
template <typename Work> void RunTogether(int count, Work work) {
    std::atomic<int> arrived{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t)
        threads.emplace_back([&, t] {
            ++arrived;
            while (arrived.load() < count)
                std::this_thread::yield();
            work(t);
        });
    for (std::thread& thread : threads)
        thread.join();
}

using pathtest::DropPathState;

TEST(DriverClientRaces, EveryThreadOfTheFirstPathConversionGetsTheWin32Path) {
    jxtest::TempMachineRoot root;
    constexpr int kThreads = 8;
    int failedRounds = 0;
    for (int round = 0; round < 60; ++round) {
        DropPathState();
        std::atomic<int> unchanged{0};
        RunTogether(kThreads, [&](int) {
            std::u16string dos;
            const bool converted =
                ConvertNtPathToDosPath(u"\\Device\\HarddiskVolume2\\Windows\\notepad.exe", dos);
            if (!converted || dos != u"C:\\Windows\\notepad.exe")
                ++unchanged;
        });
        failedRounds += unchanged.load() > 0;
    }
    DropPathState();
    EXPECT_EQ(failedRounds, 0) << "rounds in which a thread got the NT path back";
}

// Inserts start the cleanup thread while other threads purge, look up and drop stale keys; the
// thread purges on its own 1 ms time-out meanwhile.
TEST(DriverClientRaces, ACleanupThreadMeetsPurgesOfOtherThreads) {
    for (int round = 0; round < 20; ++round) {
        CCacheMap cache(0, 1, 4, false);
        std::atomic<int> wrong{0};
        RunTogether(6, [&](int t) {
            for (int i = 0; i < 200; ++i) {
                const std::u16string key(1, static_cast<char16_t>(u'a' + (i * 7 + t) % 26));
                std::u16string value = key + u"!";
                if ((i + t) % 2 == 0)
                    cache.Insert(key.c_str(), value);
                else
                    cache.Purge();
                std::u16string found;
                if (cache.Lookup(key.c_str(), found) && found != key + u"!")
                    ++wrong;
                if (i % 25 == 0)
                    cache.RemoveStale(key.c_str());
            }
        });
        EXPECT_EQ(wrong.load(), 0);
        EXPECT_TRUE(cache.HasCleanupThread());
    }
}

// The client's module name is found once while many threads ask for it in their diagnostics.
TEST(DriverClientRaces, TheClientModuleNameIsFoundOnceForAllThreads) {
    std::vector<std::u16string> names(8);
    RunTogether(8, [&](int t) { names[t] = GetClientModuleName(); });
    for (const std::u16string& name : names)
        EXPECT_EQ(name, GetClientModuleName());
    EXPECT_FALSE(names[0].empty());
}

// The clock's first readings on many threads at once all count from one start: none pairs the
// counter's frequency with a start that is not set yet (which gives the seconds since boot).
TEST(DriverClientRaces, FirstReadingsOfTheClockCountFromOneStart) {
    int failedRounds = 0;
    for (int round = 0; round < 400; ++round) {
        CMonotonicClock clock;
        std::atomic<ULONGLONG> largest{0};
        RunTogether(8, [&](int) {
            const ULONGLONG seconds = clock.Seconds();
            ULONGLONG seen = largest.load();
            while (seconds > seen && !largest.compare_exchange_weak(seen, seconds)) {
            }
        });
        failedRounds += largest.load() > 1;
    }
    EXPECT_EQ(failedRounds, 0);
}

} // namespace
