#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "jxplat/text.h"
#include "jxpropertybag/CCacheMap.h"
#include "jxpropertybag/CFastTree.h"
#include "jxtest/machine_root.h"

namespace {

#if defined(__SANITIZE_THREAD__)
#define JX_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define JX_TEST_TSAN 1
#endif
#endif
#ifdef JX_TEST_TSAN
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

using CKeyTable = CFastTree<unsigned int, int, 100>;

TEST(FastTree, KeepsKeysSortedAndGrowsOutOfItsInlineStorage) {
    CSmartPtr<CKeyTable> tree(new CKeyTable);
    for (unsigned i = 0; i < 100; ++i)
        tree->FindOrInsert((i * 7919u) % 1000u + 0x80000000u * (i % 2)) = static_cast<int>(i);
    EXPECT_TRUE(tree->IsInline());
    tree->FindOrInsert(5000) = 100; // the 101st key
    EXPECT_FALSE(tree->IsInline());
    EXPECT_EQ(tree->Count(), 101u);
    unsigned previous = 0;
    for (auto& item : *tree) {
        EXPECT_GE(item.key, previous) << "keys compare as unsigned 32-bit values";
        previous = item.key;
    }
    EXPECT_EQ(tree->Find(5000u)->value, 100);
    EXPECT_EQ(tree->Find(4999u), tree->end());
    EXPECT_EQ(tree->Insert({5000u, 1})->value, 100) << "an existing key keeps its value";
    tree->RemoveAll();
    EXPECT_TRUE(tree->IsInline());
    EXPECT_EQ(tree->Count(), 0u);
}

// A set grows block by block, from its inline items to memory of its own and on, each time keeping
// the items it holds; an inserted key that is there already adds nothing.
TEST(FastTree, GrowsBlockByBlockAndKeepsItsItems) {
    using CSmallTable = CFastTree<unsigned int, int, 4>;
    CSmartPtr<CSmallTable> tree(new CSmallTable);
    for (unsigned i = 0; i < 13; ++i) {
        const unsigned key = (i * 5u) % 13u; // every key of 0 to 12, out of order
        tree->FindOrInsert(key) = static_cast<int>(key) * 10;
        EXPECT_EQ(tree->Insert({key, -1})->value, static_cast<int>(key) * 10);
        EXPECT_EQ(tree->Count(), i + 1);
        EXPECT_EQ(tree->Capacity(), (i / 4 + 1) * 4u) << i + 1 << " items";
        EXPECT_EQ(tree->IsInline(), i < 4) << i + 1 << " items";
    }
    unsigned expected = 0;
    for (auto& item : *tree) {
        EXPECT_EQ(item.key, expected);
        EXPECT_EQ(item.value, static_cast<int>(expected) * 10);
        ++expected;
    }
    EXPECT_EQ(expected, 13u);
}

TEST(CaseTraits, CompareIgnoringCaseWithoutTouchingTheLocale) {
    const std::string before = std::setlocale(LC_ALL, nullptr);
    EXPECT_EQ(CiCompare(u"ABC", u"abc", 3), 0);
    EXPECT_EQ(CiCompare(u"\u00C4rger", u"\u00E4RGER", 5), 0) << "non-ASCII letters fold through the table";
    EXPECT_EQ(CiCompare(u"\u0416", u"\u0436", 1), 0);
    EXPECT_LT(CiCompare(u"abc", u"ABD", 3), 0);
    EXPECT_EQ(ci_wstring(u"HarddiskVolume2"), ci_wstring(u"harddiskvolume2"));
    // A search ignores case and looks at the first n characters only.
    const char16_t* text = u"abC";
    EXPECT_EQ(ci_wchar_traits::find(text, 3, u'c'), text + 2);
    EXPECT_EQ(ci_wchar_traits::find(text, 2, u'c'), nullptr);
    EXPECT_EQ(ci_wstring(u"Volume").find(u'M'), 4u);
    // The order of characters ignores case and is strict: a letter is not before itself in the other case.
    EXPECT_FALSE(ci_wchar_traits::lt(u'a', u'A'));
    EXPECT_FALSE(ci_wchar_traits::lt(u'A', u'a'));
    EXPECT_TRUE(ci_wchar_traits::lt(u'A', u'b'));
    EXPECT_FALSE(ci_wchar_traits::lt(u'b', u'A'));
    EXPECT_EQ(before, std::setlocale(LC_ALL, nullptr)) << "the process locale stays as it was";
}

// Exactly A to Z fold to a to z in the fast range; the characters beside them stay.
TEST(CaseTraits, TheLettersAtTheEdgesOfTheAlphabetFold) {
    for (const auto& [c, folded] : {std::pair<char16_t, char16_t>{u'@', u'@'},
                                    {u'A', u'a'},
                                    {u'Z', u'z'},
                                    {u'[', u'['},
                                    {u'`', u'`'},
                                    {u'a', u'a'},
                                    {u'z', u'z'},
                                    {u'{', u'{'},
                                    {u'~', u'~'},
                                    {char16_t{127}, char16_t{127}},
                                    {u'\u00C0', u'\u00E0'}})
        EXPECT_EQ(CiToLower(c), folded) << static_cast<int>(c);
    EXPECT_EQ(ci_wstring(u"ZEBRA"), ci_wstring(u"zebra"));
}

struct CacheClock {
    std::atomic<ULONGLONG> now{100};
};

TEST(CacheMap, ALiveEntryWinsOverAnInsertInAnotherCase) {
    CCacheMap cache(60, INFINITE, 0, false);
    std::u16string value = u"C:";
    bool inserted = false;
    ASSERT_TRUE(cache.Insert(u"\\Device\\HarddiskVolume2", value, &inserted));
    EXPECT_TRUE(inserted);
    value = u"D:";
    ASSERT_TRUE(cache.Insert(u"\\DEVICE\\harddiskvolume2", value, &inserted));
    EXPECT_FALSE(inserted);
    EXPECT_EQ(value, u"C:") << "the old value is handed back";
    std::u16string found;
    EXPECT_TRUE(cache.Lookup(u"\\device\\HARDDISKVOLUME2", found));
    EXPECT_EQ(found, u"C:");
    EXPECT_FALSE(cache.Lookup(u"\\Device\\HarddiskVolume3", found));
}

TEST(CacheMap, EntriesExpireAfterTheirLifetime) {
    CacheClock clock;
    std::vector<std::u16string> expired;
    CCacheMap cache(60, INFINITE, 0, false, nullptr,
                    [&](const ci_wstring& key, const std::u16string&) { expired.emplace_back(key.c_str()); });
    cache.SetClockForTesting([&] { return clock.now.load(); });
    std::u16string value = u"C:";
    cache.Insert(u"a", value);
    clock.now += 59;
    cache.Purge();
    EXPECT_EQ(cache.EntryCount(), 1u);
    clock.now += 1;
    cache.Purge();
    EXPECT_EQ(cache.EntryCount(), 0u);
    EXPECT_EQ(expired, std::vector<std::u16string>{u"a"});
    EXPECT_FALSE(cache.Lookup(u"a", value));
    EXPECT_EQ(cache.MapNodeCount(), 0u) << "the node of the dropped entry goes too";
}

// A lookup asked to insert on a miss inserts the value it was given (unless the validator refuses
// it); a live entry answers whatever the lookup was given.
TEST(CacheMap, ALookupMayInsertWhatItMisses) {
    CCacheMap cache(60, INFINITE, 0, false,
                    [](const ci_wstring&, const std::u16string& value) { return !value.empty(); });
    const struct {
        const char16_t* key;
        const char16_t* given;
        bool insert;
        bool found;
        const char16_t* value; // what the lookup leaves in its value
        size_t entries;        // after the lookup
    } steps[] = {
        {u"a", u"1", false, false, u"1", 0}, {u"a", u"1", true, true, u"1", 1},
        {u"A", u"2", true, true, u"1", 1},   {u"A", u"3", false, true, u"1", 1},
        {u"b", u"", true, false, u"", 1},    {u"b", u"4", true, true, u"4", 2},
    };
    for (const auto& step : steps) {
        std::u16string value = step.given;
        EXPECT_EQ(cache.Lookup(step.key, value, step.insert), step.found)
            << jxtext::Utf16ToUtf8(step.key) << " " << jxtext::Utf16ToUtf8(step.given);
        EXPECT_EQ(value, step.value) << jxtext::Utf16ToUtf8(step.key);
        EXPECT_EQ(cache.EntryCount(), step.entries) << jxtext::Utf16ToUtf8(step.key);
    }
}

TEST(CacheMap, KeepCountBoundsACacheWithoutLifetime) {
    CCacheMap cache(0, INFINITE, 5, false);
    for (int i = 0; i < 8; ++i) {
        std::u16string value = u"v";
        cache.Insert(std::u16string(1, static_cast<char16_t>(u'a' + i)).c_str(), value);
    }
    cache.Purge();
    EXPECT_EQ(cache.EntryCount(), 5u);
    std::u16string value;
    EXPECT_FALSE(cache.Lookup(u"a", value)) << "the oldest go first";
    EXPECT_FALSE(cache.Lookup(u"c", value));
    EXPECT_TRUE(cache.Lookup(u"d", value));
}

TEST(CacheMap, ValidatorRefusesAndSlidingRefreshKeepsAnEntry) {
    CacheClock clock;
    CCacheMap cache(10, INFINITE, 0, true,
                    [](const ci_wstring&, const std::u16string& value) { return !value.empty(); });
    cache.SetClockForTesting([&] { return clock.now.load(); });
    std::u16string empty;
    EXPECT_FALSE(cache.Insert(u"x", empty));
    std::u16string value = u"1";
    cache.Insert(u"a", value);
    clock.now += 8;
    cache.Lookup(u"a", value, false, true);
    clock.now += 8;
    cache.Purge();
    EXPECT_TRUE(cache.Lookup(u"a", value)) << "the lookup restarted the lifetime";
}

// A lookup restarts an entry's lifetime only when the cache slides and the lookup asks for it.
TEST(CacheMap, OnlyARefreshingLookupOfASlidingCacheRestartsTheLifetime) {
    const struct {
        bool sliding, refresh, kept;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "sliding " << c.sliding << " refresh " << c.refresh);
        CacheClock clock;
        CCacheMap cache(10, INFINITE, 0, c.sliding);
        cache.SetClockForTesting([&] { return clock.now.load(); });
        std::u16string value = u"1";
        cache.Insert(u"a", value);
        clock.now += 8;
        EXPECT_TRUE(cache.Lookup(u"a", value, false, c.refresh));
        clock.now += 8;
        cache.Purge();
        EXPECT_EQ(cache.Lookup(u"a", value), c.kept);
    }
}

// The cleanup thread purges on its own time-out; the test's clock makes the entry expired at once.
TEST(CacheMap, CleanupThreadPurgesOnItsTimeout) {
    HANDLE purged = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Without a lifetime every entry beyond the keep count (0) goes at the first purge, 1 ms after
    // the insert.
    CCacheMap cache(0, 1, 0, false, nullptr,
                    [&](const ci_wstring&, const std::u16string&) { SetEvent(purged); });
    std::u16string value = u"v";
    cache.Insert(u"k", value);
    EXPECT_TRUE(cache.HasCleanupThread());
    EXPECT_EQ(WaitForSingleObject(purged, 20000), WAIT_OBJECT_0);
    CloseHandle(purged);
}

// A cleanup thread that sleeps until a far expiry is woken when an insert finds an earlier one:
// the retiming event makes it wait anew with the shorter time-out instead of sleeping on.
TEST(CacheMap, AnEarlierExpiryRetimesASleepingCleanupThread) {
    CacheClock clock;
    HANDLE purged = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CCacheMap cache(3600, 1, 0, false, nullptr,
                    [&](const ci_wstring&, const std::u16string&) { SetEvent(purged); });
    cache.SetClockForTesting([&] { return clock.now.load(); });
    std::u16string value = u"v";
    cache.Insert(u"a", value); // the thread sleeps for the hour of the entry's lifetime
    ASSERT_TRUE(cache.HasCleanupThread());
    clock.now += 3600; // "a" has expired: the next insert times the thread to purge at once
    cache.Insert(u"b", value);
    EXPECT_EQ(WaitForSingleObject(purged, 20000), WAIT_OBJECT_0) << "the thread slept on";
    CloseHandle(purged);
}

// A cache whose purges the test follows: the cleanup thread runs them through the one virtual
// operation.
class CFollowedPurgeCache : public CCacheMap {
public:
    using CCacheMap::CCacheMap;
    std::function<void()> m_afterPurge;
    void Purge() override {
        CCacheMap::Purge();
        if (m_afterPurge)
            m_afterPurge();
    }
};

// While the cache holds entries the cleanup thread keeps purging on its interval (only a cache that
// became empty lets its thread sleep until the next insert): the entry a purge drops is not the last
// one, and the purges go on.
TEST(CacheMap, TheCleanupThreadPurgesOnWhileEntriesRemain) {
    HANDLE insertReturned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE purgedOn = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> purgesFromTheDrop{-1};
    // No lifetime and a keep count of 1: once "b" is in, "a" goes at the next purge and "b" stays.
    CFollowedPurgeCache cache(0, 1, 1, false, nullptr, [&](const ci_wstring& key, const std::u16string&) {
        EXPECT_EQ(std::u16string(key.c_str()), u"a");
        // The drop waits until the insert of "b" has retimed the thread, so that no retiming of
        // the insert lies after it.
        WaitForSingleObject(insertReturned, 20000);
        purgesFromTheDrop = 0;
    });
    cache.m_afterPurge = [&] {
        if (purgesFromTheDrop.load() >= 0 && ++purgesFromTheDrop == 4) {
            cache.RemoveAll(); // the cache is empty: its thread sleeps until the cache goes
            SetEvent(purgedOn);
        }
    };
    std::u16string value = u"v";
    cache.Insert(u"a", value);
    cache.Insert(u"b", value);
    SetEvent(insertReturned);
    EXPECT_EQ(WaitForSingleObject(purgedOn, 20000), WAIT_OBJECT_0)
        << "the thread stopped purging while \"b\" was still in the cache";
    CloseHandle(purgedOn);
    CloseHandle(insertReturned);
}

// The delegate thread hands every posted item to its item callback, in the order posted; a stop
// drains the queue first, then runs the stop callback.
TEST(DelegateThread, PostedItemsReachTheItemCallbackInOrder) {
    std::vector<std::u16string> seen;
    bool stopped = false;
    CSvcDelegateThreadEx<ci_wstring> thread(
        nullptr, [&] { stopped = true; }, nullptr,
        [&](ci_wstring& item) { seen.emplace_back(item.c_str()); });
    ASSERT_TRUE(thread.Start());
    for (const char16_t* item : {u"first", u"second", u"third"})
        EXPECT_TRUE(thread.PostItem(item));
    thread.Stop();
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"first", u"second", u"third"}));
    EXPECT_TRUE(stopped);
}

// The start callback decides whether the thread runs: a refused start fails and takes no items; a
// thread without one starts. A thread without an item callback takes items and drops them.
TEST(DelegateThread, TheStartCallbackDecidesWhetherItRuns) {
    for (const bool accept : {false, true}) {
        int starts = 0;
        CSvcDelegateThreadEx<ci_wstring> thread(
            [&] {
                ++starts;
                return accept;
            },
            nullptr, nullptr, nullptr);
        EXPECT_EQ(thread.Start(), accept);
        EXPECT_EQ(starts, 1);
        EXPECT_EQ(thread.PostItem(u"item"), accept);
        thread.Stop();
    }
}

// A purge that drops an entry a lookup still holds leaves its map node behind; once the holder lets
// go the node is stale, and only every third purge sweeps it (a sweep on every purge would keep the
// map lock from lookups). The holder is made deterministic on a Windows without slim locks, whose
// re-entrant locks let the lookup's own clock reading run the purge while it holds the entry.
TEST(CacheMap, ANodeLeftByAHeldEntryIsSweptOnEveryThirdPurge) {
    // The purge inside the lookup takes the map's lock under the list's, an order that only this
    // test's clock makes (the cache itself takes the map's first), and that the race checker reports.
    if (kThreadSanitizer)
        GTEST_SKIP() << "the purge inside a lookup is an order of locks only this test makes";
    jxplat::MachineDescription oldWindows;
    oldWindows.windowsMajor = 5;
    jxtest::TempMachineRoot root(oldWindows);
    Jxlockprimitives_legacy::CSharedMutex::ResetLockModeForTesting();
    // Purges sweep the stale node on their own; a plain lookup that meets it removes it at once.
    for (const bool lookUpAgain : {false, true}) {
        SCOPED_TRACE(lookUpAgain ? "looked up again" : "purged");
        CacheClock clock;
        bool purgeInsideTheLookup = false;
        CCacheMap cache(10, INFINITE, 0, true);
        cache.SetClockForTesting([&] {
            if (std::exchange(purgeInsideTheLookup, false))
                cache.Purge(); // purge 1, while the lookup holds "a"
            return clock.now.load();
        });
        std::u16string value = u"v";
        ASSERT_TRUE(cache.Insert(u"a", value));
        clock.now += 100;
        purgeInsideTheLookup = true;
        std::u16string found;
        EXPECT_TRUE(cache.Lookup(u"a", found, false, true)) << "the held entry still answers its lookup";
        EXPECT_EQ(found, u"v");
        EXPECT_FALSE(purgeInsideTheLookup);
        EXPECT_EQ(cache.EntryCount(), 0u);
        EXPECT_EQ(cache.MapNodeCount(), 1u) << "the purge kept the node of the held entry";

        if (lookUpAgain) {
            EXPECT_FALSE(cache.Lookup(u"a", found, false, false));
            EXPECT_EQ(cache.MapNodeCount(), 0u) << "the lookup removed the stale node";
            continue;
        }
        for (const auto& [purge, nodes] : {std::pair<int, size_t>{2, 1}, {3, 0}, {4, 0}}) {
            cache.Purge();
            EXPECT_EQ(cache.MapNodeCount(), nodes) << "after purge " << purge;
        }
    }
    Jxlockprimitives_legacy::CSharedMutex::ResetLockModeForTesting();
}

// Whole seconds of the counter since the clock's first reading.
TEST(CacheMap, TheClockCountsWholeSecondsFromItsFirstReading) {
    static LONGLONG counter;
    counter = 5000;
    CMonotonicClock clock(
        [](LARGE_INTEGER* now) {
            now->QuadPart = counter;
            return TRUE;
        },
        [](LARGE_INTEGER* frequency) {
            frequency->QuadPart = 1000;
            return TRUE;
        });
    EXPECT_EQ(clock.Seconds(), 0u);
    for (const auto& [at, seconds] :
         {std::pair<LONGLONG, ULONGLONG>{5999, 0}, {6000, 1}, {7500, 2}, {4000, 0}}) {
        counter = at;
        EXPECT_EQ(clock.Seconds(), seconds) << at;
    }
}

TEST(CacheMap, StressOfManyThreads) {
    CCacheMap cache(0, INFINITE, 16, false);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                const std::u16string key(1, static_cast<char16_t>(u'a' + (i + t) % 26));
                std::u16string value = key + u"!";
                cache.Insert(key.c_str(), value);
                std::u16string found;
                if (cache.Lookup(key.c_str(), found) && found != key + u"!")
                    ++wrong;
                if (i % 50 == 0)
                    cache.Purge();
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    cache.RemoveAll();
    EXPECT_EQ(cache.EntryCount(), 0u);
}

} // namespace
