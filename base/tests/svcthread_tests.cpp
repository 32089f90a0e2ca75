#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "jxbase/CSvcThreadEx.h"

namespace {

// An upper bound for waits that should end at once; reaching it fails the test instead of hanging.
constexpr DWORD kBoundMs = 20000;

struct Item {
    int producer = 0;
    int seq = 0;
};

// A worker whose steps a test sets; it records what the worker saw.
class CTestWorker : public CSvcThreadEx<Item> {
public:
    explicit CTestWorker(bool retimingEvent = false) : CSvcThreadEx(retimingEvent) {}
    ~CTestWorker() override { Stop(); }

    std::function<bool()> onStart = [] { return true; };
    std::function<void(Item&)> onItem;
    std::function<void()> onTimeout;
    std::function<void()> onBatch;     // after each batch, on the worker
    std::function<void()> onGathering; // before each wait for the rest of a batch
    HRESULT initResult = S_OK;

    std::mutex lock;
    std::vector<Item> processed;
    std::vector<size_t> batchSizes; // items per OnItemsProcessed
    int comCountSeen = -1;
    std::atomic<DWORD> workerId{0}; // the worker's thread, once it starts
    bool allOnWorker = true;
    bool ended = false;
    size_t processedAtEnd = 0;

protected:
    HRESULT InitCom() override { return FAILED(initResult) ? initResult : CSvcThreadEx::InitCom(); }
    bool OnStart() override {
        comCountSeen = jxplat::ComInitCount();
        workerId = GetCurrentThreadId();
        return onStart();
    }
    void ProcessItem(Item& item) override {
        {
            std::lock_guard<std::mutex> guard(lock);
            processed.push_back(item);
            allOnWorker = allOnWorker && IsWorkerThread();
        }
        if (onItem)
            onItem(item);
    }
    void OnItemsProcessed() override {
        {
            std::lock_guard<std::mutex> guard(lock);
            size_t before = 0;
            for (size_t size : batchSizes)
                before += size;
            batchSizes.push_back(processed.size() - before);
        }
        if (onBatch)
            onBatch();
    }
    void OnGathering() override {
        if (onGathering)
            onGathering();
    }
    void OnTimeout() override {
        if (onTimeout)
            onTimeout();
    }
    void OnEnd() override {
        std::lock_guard<std::mutex> guard(lock);
        ended = true;
        processedAtEnd = processed.size();
    }
};

TEST(SvcThread, ItemsOfManyProducersAreAllProcessedInOrderBeforeTheWorkerEnds) {
    struct Case {
        const char* name;
        DWORD lingerMs;
        size_t batchItems;
    };
    // Gathering without a time limit: only full batches and the stop let the worker go on.
    for (const Case& c : {Case{"EachAtOnce", 0, 0}, Case{"InBatches", INFINITE, 64}}) {
        SCOPED_TRACE(c.name);
        CTestWorker worker;
        worker.SetBatching(c.lingerMs, c.batchItems);
        ASSERT_TRUE(worker.Start());
        EXPECT_TRUE(worker.IsRunning());
        EXPECT_EQ(worker.comCountSeen, 1); // COM is initialised on the worker

        constexpr int kProducers = 4;
        constexpr int kItems = 2000;
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p)
            producers.emplace_back([&worker, p] {
                for (int i = 0; i < kItems; ++i)
                    EXPECT_TRUE(worker.PostItem({p, i}));
            });
        for (auto& producer : producers)
            producer.join();
        ASSERT_TRUE(worker.Stop()); // the queue is drained before the worker ends

        EXPECT_FALSE(worker.IsRunning());
        ASSERT_EQ(worker.processed.size(), size_t{kProducers * kItems});
        EXPECT_TRUE(worker.ended);
        EXPECT_EQ(worker.processedAtEnd, worker.processed.size());
        EXPECT_TRUE(worker.allOnWorker);
        std::vector<int> next(kProducers, 0);
        for (const Item& item : worker.processed)
            ASSERT_EQ(item.seq, next[item.producer]++) << "producer " << item.producer;
        if (c.batchItems > 0) // a full batch is taken at once; only the stop takes a part of one
            for (size_t i = 0; i + 1 < worker.batchSizes.size(); ++i)
                ASSERT_GE(worker.batchSizes[i], c.batchItems) << "batch " << i;
    }
}

// A gathering worker wakes for a full batch or for the end of its wait; a stop ends the wait at
// once and still processes what was gathered.
TEST(SvcThread, AGatheringWorkerTakesFullBatchesTheRestAtTheEndOfItsWaitOrAtTheStop) {
    constexpr size_t kBatch = 5;
    struct Case {
        const char* name;
        DWORD lingerMs;
        int more;       // items posted once the worker gathers after the first one
        bool waitBatch; // then the test waits for a batch without stopping the worker
        int beforeStop; // items posted then before the stop
        std::vector<size_t> batches;
    };
    const Case cases[] = {
        {"FullBatch", INFINITE, kBatch - 1, true, 2, {kBatch, 2}},
        {"StopWhileGathering", INFINITE, 2, false, 0, {3}},
        {"WaitEnds", 1, 0, true, 0, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE gathering = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        HANDLE batchDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        CTestWorker worker; // ends before the events it signals
        worker.SetBatching(c.lingerMs, kBatch);
        worker.onGathering = [&] { SetEvent(gathering); };
        worker.onBatch = [&] { SetEvent(batchDone); };
        ASSERT_TRUE(worker.Start());
        int seq = 0;
        ASSERT_TRUE(worker.PostItem({0, seq++}));
        ASSERT_EQ(WaitForSingleObject(gathering, kBoundMs), WAIT_OBJECT_0);
        for (int i = 0; i < c.more; ++i)
            ASSERT_TRUE(worker.PostItem({0, seq++}));
        if (c.waitBatch)
            ASSERT_EQ(WaitForSingleObject(batchDone, kBoundMs), WAIT_OBJECT_0) << "the gathering goes on";
        for (int i = 0; i < c.beforeStop; ++i)
            ASSERT_TRUE(worker.PostItem({0, seq++}));
        ASSERT_TRUE(worker.Stop(kBoundMs)) << "the stop waited for the gathering";
        EXPECT_EQ(worker.batchSizes, c.batches);
        ASSERT_EQ(worker.processed.size(), size_t(seq));
        for (int i = 0; i < seq; ++i)
            EXPECT_EQ(worker.processed[i].seq, i);
        CloseHandle(gathering);
        CloseHandle(batchDone);
    }
}

// A stop that ends a gathering ends the worker's taking of items at once: what it gathered is
// processed as the last items, a post from then on is refused, and a pause that came during the
// gathering drops the gathered items.
TEST(SvcThread, AStopThatEndsAGatheringRefusesNewItemsAndHonoursAPause) {
    struct Case {
        const char* name;
        bool pause;
        size_t processed;
    };
    for (const Case& c : {Case{"Running", false, 1}, Case{"Paused", true, 0}}) {
        SCOPED_TRACE(c.name);
        HANDLE gathering = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        CTestWorker worker; // ends before the event it signals
        worker.SetBatching(INFINITE, 5);
        worker.onGathering = [&] { SetEvent(gathering); };
        std::atomic<int> postedWhileEnding{-1};
        worker.onItem = [&](Item& item) {
            if (item.seq == 0)
                postedWhileEnding = worker.PostItem({0, 1}) ? 1 : 0;
        };
        ASSERT_TRUE(worker.Start());
        ASSERT_TRUE(worker.PostItem({0, 0}));
        ASSERT_EQ(WaitForSingleObject(gathering, kBoundMs), WAIT_OBJECT_0);
        if (c.pause)
            worker.SetPaused(true);
        ASSERT_TRUE(worker.Stop(kBoundMs));
        EXPECT_TRUE(worker.ended);
        EXPECT_EQ(worker.processed.size(), c.processed);
        if (!c.pause)
            EXPECT_EQ(postedWhileEnding.load(), 0) << "a post after the stop was taken";
        CloseHandle(gathering);
    }
}

// The worker gathers only while the queue holds less than a batch: a batch already full when it
// looks (queued while it was paused) goes at once instead of waiting for more items.
TEST(SvcThread, ABatchAlreadyFullWhenTheWorkerLooksIsTakenWithoutGathering) {
    constexpr size_t kBatch = 3;
    struct Case {
        size_t queued;
        bool gathers;
    };
    for (const Case& c : {Case{kBatch - 1, true}, Case{kBatch, false}}) {
        SCOPED_TRACE(c.queued);
        HANDLE batchDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        HANDLE gathering = CreateEventW(nullptr, TRUE, FALSE, nullptr); // stays set once signalled
        CTestWorker worker;                                             // ends before the events it signals
        worker.SetBatching(INFINITE, kBatch);
        worker.onBatch = [&] { SetEvent(batchDone); };
        worker.onGathering = [&] { SetEvent(gathering); };
        ASSERT_TRUE(worker.Start());
        worker.SetPaused(true);
        for (size_t i = 0; i < c.queued; ++i)
            ASSERT_TRUE(worker.PostItem({0, int(i)}));
        worker.SetPaused(false);
        // What counts is whether the worker began a gathering.
        const HANDLE either[] = {batchDone, gathering};
        ASSERT_NE(WaitForMultipleObjects(2, either, FALSE, kBoundMs), WAIT_TIMEOUT);
        ASSERT_TRUE(worker.Stop(kBoundMs));
        EXPECT_EQ(WaitForSingleObject(gathering, 0) == WAIT_OBJECT_0, c.gathers);
        EXPECT_EQ(worker.batchSizes, std::vector<size_t>{c.queued});
        CloseHandle(batchDone);
        CloseHandle(gathering);
    }
}

// A wake signal that nobody waited for (a resume or a new time-out while the worker was busy) does
// not end the next gathering: the item queued meanwhile waits for the rest of its batch.
TEST(SvcThread, AWakeSignalLeftFromABusySpellDoesNotEndTheNextGathering) {
    struct Case {
        const char* name;
        std::function<void(CTestWorker&)> signalWhileBusy;
    };
    const Case cases[] = {
        {"Resume",
         [](CTestWorker& w) {
             w.SetPaused(true);
             w.SetPaused(false);
         }},
        {"NewTimeout", [](CTestWorker& w) { w.SetTimeout(kBoundMs * 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE busy = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE gathering = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        HANDLE batchDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        CTestWorker worker; // ends before the events it signals
        worker.SetBatching(INFINITE, 2);
        worker.onItem = [&](Item& item) {
            if (item.seq == 0) {
                SetEvent(busy);
                WaitForSingleObject(release, kBoundMs);
            }
        };
        worker.onGathering = [&] { SetEvent(gathering); };
        worker.onBatch = [&] { SetEvent(batchDone); };
        ASSERT_TRUE(worker.Start());
        ASSERT_TRUE(worker.PostItem({0, 0}));
        ASSERT_EQ(WaitForSingleObject(gathering, kBoundMs), WAIT_OBJECT_0);
        ASSERT_TRUE(worker.PostItem({0, 1})); // a full batch: the worker takes both
        ASSERT_EQ(WaitForSingleObject(busy, kBoundMs), WAIT_OBJECT_0);
        ASSERT_TRUE(worker.PostItem({0, 2}));
        c.signalWhileBusy(worker);
        SetEvent(release);
        ASSERT_EQ(WaitForSingleObject(batchDone, kBoundMs), WAIT_OBJECT_0);
        ASSERT_EQ(WaitForSingleObject(gathering, kBoundMs), WAIT_OBJECT_0) << "item 2 waits for a batch";
        ASSERT_TRUE(worker.PostItem({0, 3}));
        ASSERT_EQ(WaitForSingleObject(batchDone, kBoundMs), WAIT_OBJECT_0);
        ASSERT_TRUE(worker.Stop(kBoundMs));
        EXPECT_EQ(worker.batchSizes, (std::vector<size_t>{2, 2}));
        for (HANDLE event : {busy, release, gathering, batchDone})
            CloseHandle(event);
    }
}

// A gathering with a time limit ends when the limit is reached on the worker's clock, also when
// signals that do not fill the batch woke it before; the worker goes on with the next batch.
TEST(SvcThread, AGatheringWokenByASignalEndsAtItsLimitOnTheWorkersClock) {
    std::atomic<ULONGLONG> now{1000};
    HANDLE gathering = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE batchDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    CTestWorker worker;
    worker.SetClockForTesting([&] { return now.load(); });
    worker.SetBatching(kBoundMs * 3, 5);
    worker.onGathering = [&] { SetEvent(gathering); };
    worker.onBatch = [&] { SetEvent(batchDone); };
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(worker.PostItem({0, 0}));
    ASSERT_EQ(WaitForSingleObject(gathering, kBoundMs), WAIT_OBJECT_0);
    now += kBoundMs * 3;             // the limit has passed on the worker's clock
    worker.SetTimeout(kBoundMs * 2); // wakes the gathering worker without an item
    ASSERT_EQ(WaitForSingleObject(batchDone, kBoundMs), WAIT_OBJECT_0) << "the gathering goes on";
    // The gathering ended at its limit, not the worker: it takes the next item and gathers anew.
    ASSERT_TRUE(worker.PostItem({0, 1}));
    ASSERT_EQ(WaitForSingleObject(gathering, kBoundMs), WAIT_OBJECT_0);
    now += kBoundMs * 3;
    worker.SetTimeout(kBoundMs * 4); // another time-out: a wake again
    ASSERT_EQ(WaitForSingleObject(batchDone, kBoundMs), WAIT_OBJECT_0);
    ASSERT_TRUE(worker.Stop(kBoundMs));
    EXPECT_EQ(worker.batchSizes, (std::vector<size_t>{1, 1}));
    CloseHandle(gathering);
    CloseHandle(batchDone);
}

// Without queue mode a post is only a signal: the worker calls ProcessItem with an empty item, and
// a post needs a running worker all the same.
TEST(SvcThread, WithoutQueueModeAPostOnlyWakesTheWorkerForAnEmptyItem) {
    CTestWorker worker;
    worker.SetQueueMode(false);
    EXPECT_FALSE(worker.PostItem({3, 4})) << "no worker runs";
    HANDLE processed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    worker.onItem = [&](Item&) { SetEvent(processed); };
    ASSERT_TRUE(worker.Start());
    EXPECT_TRUE(worker.PostItem({1, 7}));
    ASSERT_EQ(WaitForSingleObject(processed, kBoundMs), WAIT_OBJECT_0);
    EXPECT_TRUE(worker.Stop());
    ASSERT_GE(worker.processed.size(), 1u);
    EXPECT_EQ(worker.processed[0].producer, 0);
    EXPECT_EQ(worker.processed[0].seq, 0) << "the posted item does not reach the worker";
    EXPECT_FALSE(worker.PostItem({1, 8})) << "the worker has stopped";
    CloseHandle(processed);
}

// Without queue mode a pause or a resume is no signal: the worker calls ProcessItem once for the
// one post, not again for a pause and a resume made while it was busy. Its next wait (no time-out,
// set from the worker) finds no signal and times out: OnTimeout counts what was processed by then.
TEST(SvcThread, WithoutQueueModeAPauseAndAResumeAreNoSignal) {
    CTestWorker worker;
    worker.SetQueueMode(false);
    HANDLE idle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<size_t> processedAtIdle{0};
    worker.onItem = [&](Item&) {
        if (worker.processed.size() != 1)
            return;
        worker.SetPaused(true);
        worker.SetPaused(false);
        worker.SetTimeout(0); // from the worker itself: no wake of its own
    };
    worker.onTimeout = [&] {
        worker.SetTimeout(INFINITE);
        processedAtIdle = worker.processed.size();
        SetEvent(idle);
    };
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(worker.PostItem({}));
    ASSERT_EQ(WaitForSingleObject(idle, kBoundMs), WAIT_OBJECT_0);
    EXPECT_EQ(processedAtIdle.load(), 1u);
    EXPECT_TRUE(worker.Stop());
    CloseHandle(idle);
}

TEST(SvcThread, PostingNeedsARunningWorkerAndARestartTakesItemsAgain) {
    CTestWorker worker;
    EXPECT_FALSE(worker.PostItem({0, 1})); // never started
    EXPECT_TRUE(worker.Stop());            // nothing to stop

    ASSERT_TRUE(worker.Start());
    EXPECT_TRUE(worker.PostItem({0, 2}));
    ASSERT_TRUE(worker.Stop());
    EXPECT_FALSE(worker.PostItem({0, 3})); // stopped

    ASSERT_TRUE(worker.Start());
    EXPECT_TRUE(worker.PostItem({0, 4}));
    ASSERT_TRUE(worker.Stop());
    ASSERT_EQ(worker.processed.size(), 2u);
    EXPECT_EQ(worker.processed[0].seq, 2);
    EXPECT_EQ(worker.processed[1].seq, 4);
}

// Merging changes only an item the worker has not taken yet, and never a stopped worker's.
TEST(SvcThread, AMergeReachesOnlyTheLastItemStillQueued) {
    HANDLE gathering = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE batchDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    CTestWorker worker;
    worker.SetBatching(INFINITE, 2);
    worker.onGathering = [&] { SetEvent(gathering); };
    worker.onBatch = [&] { SetEvent(batchDone); };
    const auto addTen = [](Item& last) {
        last.seq += 10;
        return true;
    };
    const auto refuse = [](Item&) { return false; };
    EXPECT_FALSE(worker.TryMergeIntoLast(addTen)); // never started

    ASSERT_TRUE(worker.Start());
    EXPECT_FALSE(worker.TryMergeIntoLast(addTen)); // nothing queued
    ASSERT_TRUE(worker.PostItem({0, 1}));
    ASSERT_EQ(WaitForSingleObject(gathering, kBoundMs), WAIT_OBJECT_0);
    EXPECT_TRUE(worker.TryMergeIntoLast(addTen));
    EXPECT_FALSE(worker.TryMergeIntoLast(refuse));
    ASSERT_TRUE(worker.PostItem({0, 2})); // the batch is full
    ASSERT_EQ(WaitForSingleObject(batchDone, kBoundMs), WAIT_OBJECT_0);
    EXPECT_FALSE(worker.TryMergeIntoLast(addTen)); // the worker took them
    ASSERT_TRUE(worker.Stop());
    EXPECT_FALSE(worker.PostItem({0, 3}));
    EXPECT_FALSE(worker.TryMergeIntoLast(addTen));

    ASSERT_EQ(worker.processed.size(), 2u);
    EXPECT_EQ(worker.processed[0].seq, 11);
    EXPECT_EQ(worker.processed[1].seq, 2);
    CloseHandle(gathering);
    CloseHandle(batchDone);
}

TEST(SvcThread, AStartThatFailsOnTheWorkerFailsStartAndRefusesItems) {
    struct Case {
        const char* name;
        bool onStart;
        HRESULT initResult;
    };
    for (const Case& c : {Case{"OnStartRefuses", false, S_OK}, Case{"ComDoesNotStart", true, E_FAIL}}) {
        SCOPED_TRACE(c.name);
        CTestWorker worker;
        worker.onStart = [&] { return c.onStart; };
        worker.initResult = c.initResult;
        // The worker ends without a positive answer; Start must see it rather than wait out its bound.
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(worker.Start(INFINITE, kBoundMs));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kBoundMs / 2));
        EXPECT_FALSE(worker.IsRunning());
        EXPECT_FALSE(worker.PostItem({0, 1}));
        EXPECT_TRUE(worker.Stop());
        EXPECT_TRUE(worker.processed.empty());
    }
}

// A worker that only processes items: the default steps start it and let it take what is posted.
TEST(SvcThread, AWorkerWithOnlyItsItemStepStartsAndProcesses) {
    class CPlainWorker : public CSvcThreadEx<int> {
    public:
        ~CPlainWorker() override { Stop(); }
        std::vector<int> seen; // read after the stop
    protected:
        void ProcessItem(int& item) override { seen.push_back(item); }
    };
    CPlainWorker worker;
    ASSERT_TRUE(worker.Start(INFINITE, kBoundMs));
    EXPECT_TRUE(worker.IsRunning());
    EXPECT_TRUE(worker.PostItem(7));
    EXPECT_TRUE(worker.PostItem(8));
    ASSERT_TRUE(worker.Stop());
    EXPECT_EQ(worker.seen, (std::vector<int>{7, 8}));
}

TEST(SvcThread, StopFromTheWorkerOrWithAnExpiredWaitLeavesTheThreadToFinish) {
    CTestWorker worker;
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE inItem = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool stopFromWorker = true;
    worker.onItem = [&](Item& item) {
        if (item.seq == 1) {
            stopFromWorker = worker.Stop(); // asks for the end, cannot wait for itself
            SetEvent(inItem);
            WaitForSingleObject(release, kBoundMs);
        }
    };
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(worker.PostItem({0, 1}));
    ASSERT_TRUE(worker.PostItem({0, 2}));
    ASSERT_EQ(WaitForSingleObject(inItem, kBoundMs), WAIT_OBJECT_0);
    EXPECT_FALSE(stopFromWorker);
    EXPECT_TRUE(worker.IsStopRequested());

    EXPECT_FALSE(worker.Stop(0)); // the worker is busy: it is left running, never killed
    EXPECT_TRUE(worker.IsRunning());
    SetEvent(release);
    EXPECT_TRUE(worker.Stop());
    EXPECT_EQ(worker.processed.size(), 2u); // the item queued behind the stop request still ran
    CloseHandle(release);
    CloseHandle(inItem);
}

// A worker that cannot be stopped first is not started again: from its own thread the stop can only
// be asked for, and a running detached worker is nobody's to restart.
TEST(SvcThread, AStartWhileTheWorkerCannotBeStoppedFails) {
    CTestWorker worker;
    bool restarted = true;
    worker.onItem = [&](Item&) { restarted = worker.Start(); };
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(worker.PostItem({0, 1}));
    EXPECT_TRUE(worker.Stop());
    EXPECT_FALSE(restarted);
    EXPECT_EQ(worker.processed.size(), 1u);

    struct CDetached : CTestWorker {
        HANDLE gone = nullptr;
        ~CDetached() override {
            Stop();
            SetEvent(gone);
        }
    };
    HANDLE gone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE inItem = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto* detached = new CDetached;
    detached->gone = gone;
    detached->onItem = [&](Item&) {
        SetEvent(inItem);
        WaitForSingleObject(release, kBoundMs);
    };
    detached->SetDetached(true);
    ASSERT_TRUE(detached->Start());
    ASSERT_TRUE(detached->PostItem({0, 1}));
    ASSERT_EQ(WaitForSingleObject(inItem, kBoundMs), WAIT_OBJECT_0);
    EXPECT_FALSE(detached->Start()); // the worker is busy in its item: the object still stands
    EXPECT_TRUE(detached->Stop(INFINITE));
    SetEvent(release);
    // From here the worker may be gone.
    EXPECT_EQ(WaitForSingleObject(gone, kBoundMs), WAIT_OBJECT_0);
    for (HANDLE handle : {gone, inItem, release})
        CloseHandle(handle);
}

TEST(SvcThread, AnIdleWorkerCallsOnTimeoutAfterItsWait) {
    CTestWorker worker;
    HANDLE timedOut = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    worker.onTimeout = [&] { SetEvent(timedOut); };
    ASSERT_TRUE(worker.Start(1));
    EXPECT_EQ(WaitForSingleObject(timedOut, kBoundMs), WAIT_OBJECT_0);
    EXPECT_TRUE(worker.Stop());
    CloseHandle(timedOut);
}

// A detached worker owns its object: it processes what it was given, ends on a stop that nobody
// waits for (either form of the stop answers at once that it is done) and deletes itself.
TEST(SvcThread, ADetachedWorkerDeletesItselfWhenItEnds) {
    struct CDetached : CTestWorker {
        HANDLE gone = nullptr;
        ~CDetached() override {
            Stop();
            SetEvent(gone);
        }
    };
    for (const bool waitForm : {false, true}) {
        SCOPED_TRACE(waitForm ? "Stop(timeout)" : "Stop(graceful, milliseconds)");
        HANDLE gone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::atomic<int> processed{0};
        auto* worker = new CDetached;
        worker->gone = gone;
        worker->onItem = [&](Item&) { ++processed; };
        worker->SetDetached(true);
        ASSERT_TRUE(worker->Start());
        ASSERT_TRUE(worker->PostItem({0, 1}));
        if (waitForm)
            EXPECT_TRUE(worker->Stop(INFINITE)) << "nobody waits for a detached worker";
        else
            EXPECT_EQ(worker->Stop(false, INFINITE), CTestWorker::kStopped)
                << "nobody waits for a detached worker";
        // From here the worker may be gone.
        ASSERT_EQ(WaitForSingleObject(gone, kBoundMs), WAIT_OBJECT_0);
        EXPECT_EQ(processed.load(), 1);
        CloseHandle(gone);
    }
}

// A paused worker leaves the queue alone until it is resumed; a stop while it is paused drops
// what is queued instead of processing it.
TEST(SvcThread, APausedWorkerTakesItemsOnlyOnceResumed) {
    CTestWorker worker;
    HANDLE second = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    worker.onItem = [&](Item& item) {
        if (item.seq == 2)
            SetEvent(second);
    };
    ASSERT_TRUE(worker.Start());
    worker.SetPaused(true);
    ASSERT_TRUE(worker.PostItem({0, 1}));
    ASSERT_TRUE(worker.PostItem({0, 2}));
    worker.SetPaused(false);
    ASSERT_EQ(WaitForSingleObject(second, kBoundMs), WAIT_OBJECT_0);
    worker.SetPaused(true);
    ASSERT_TRUE(worker.PostItem({0, 3}));
    EXPECT_TRUE(worker.Stop());
    EXPECT_TRUE(worker.ended);
    ASSERT_EQ(worker.processed.size(), 2u) << "the item queued while paused was dropped at the stop";
    EXPECT_EQ(worker.processed[1].seq, 2);
    CloseHandle(second);
}

// A graceful stop without a wait only asks; a forced one ends a worker stuck in an item, which then
// takes nothing more and never reaches OnEnd.
TEST(SvcThread, AForcedStopEndsAWorkerThatDoesNotStop) {
    CTestWorker worker;
    HANDLE inItem = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The worker reads what it needs before it signals: once terminated it may touch nothing of the
    // test's until its wait ends it.
    worker.onItem = [inItem, never](Item&) {
        const HANDLE wait = never;
        SetEvent(inItem);
        WaitForSingleObject(wait, INFINITE);
    };
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(worker.PostItem({0, 1}));
    ASSERT_TRUE(worker.PostItem({0, 2}));
    ASSERT_EQ(WaitForSingleObject(inItem, kBoundMs), WAIT_OBJECT_0);
    EXPECT_EQ(worker.Stop(true, 0), CTestWorker::kStopped) << "asked only";
    EXPECT_TRUE(worker.IsRunning());
    EXPECT_EQ(worker.Stop(false, 0), CTestWorker::kTerminated);
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_FALSE(worker.PostItem({0, 3}));
    EXPECT_EQ(worker.Stop(false, 0), CTestWorker::kStopped) << "nothing is left to stop";
    EXPECT_EQ(worker.processed.size(), 1u);
    EXPECT_FALSE(worker.ended);
    SetEvent(never); // a worker that was not ended goes on (and the test ends) instead of hanging
    CloseHandle(inItem);
    CloseHandle(never);
}

// A stop with a time waits for a worker that ends in time, graceful or not (its end runs as usual);
// a graceful one leaves a busy worker running when the time is up; from the worker it only asks.
TEST(SvcThread, AStopWithATimeWaitsForTheEndOrLeavesABusyWorkerRunning) {
    for (const bool graceful : {true, false}) {
        SCOPED_TRACE(graceful ? "graceful" : "forced");
        CTestWorker idle;
        ASSERT_TRUE(idle.Start());
        ASSERT_TRUE(idle.PostItem({0, 1}));
        EXPECT_EQ(idle.Stop(graceful, kBoundMs), CTestWorker::kStopped);
        EXPECT_FALSE(idle.IsRunning());
        EXPECT_TRUE(idle.ended);
        EXPECT_EQ(idle.processed.size(), 1u);
    }

    CTestWorker busy;
    HANDLE inItem = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD fromWorker = 99;
    busy.onItem = [&](Item& item) {
        if (item.seq != 1)
            return;
        fromWorker = busy.Stop(false, kBoundMs); // asks only: it cannot wait for, or end, itself
        SetEvent(inItem);
        WaitForSingleObject(release, kBoundMs);
    };
    ASSERT_TRUE(busy.Start());
    ASSERT_TRUE(busy.PostItem({0, 1}));
    ASSERT_TRUE(busy.PostItem({0, 2}));
    ASSERT_EQ(WaitForSingleObject(inItem, kBoundMs), WAIT_OBJECT_0);
    EXPECT_EQ(fromWorker, CTestWorker::kStopped);
    EXPECT_EQ(busy.Stop(true, 1), CTestWorker::kStillRunning);
    EXPECT_TRUE(busy.IsRunning());
    SetEvent(release);
    EXPECT_EQ(busy.Stop(true, kBoundMs), CTestWorker::kStopped);
    EXPECT_EQ(busy.processed.size(), 2u) << "the worker was never ended";
    EXPECT_TRUE(busy.ended);
    CloseHandle(inItem);
    CloseHandle(release);
}

// A start that does not wait for the worker's answer succeeds whatever the answer; a worker that
// refuses its start then ends by itself and takes no items.
TEST(SvcThread, AStartWithoutWaitSucceedsWhateverTheWorkerAnswers) {
    for (const bool answer : {true, false}) {
        SCOPED_TRACE(answer ? "started" : "refused");
        CTestWorker worker;
        HANDLE asked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        worker.onStart = [&] {
            SetEvent(asked);
            return answer;
        };
        EXPECT_TRUE(worker.Start(INFINITE, 0));
        ASSERT_EQ(WaitForSingleObject(asked, kBoundMs), WAIT_OBJECT_0);
        if (!answer)
            EXPECT_FALSE(worker.IsRunning(kBoundMs)) << "the refused worker ends by itself";
        EXPECT_EQ(worker.Stop(), true);
        EXPECT_EQ(worker.ended, answer);
        CloseHandle(asked);
    }
}

// A new time-out reaches a worker that waits without one, through its retiming event or, without
// one, through the item event. The retiming event is no item: without a queue, only the item
// event makes the worker process its empty item.
TEST(SvcThread, ANewTimeoutReachesAWorkerThatWaitsWithoutLimit) {
    struct Row {
        bool retiming;
        bool queueMode;
        size_t processed;
    } rows[] = {{true, true, 0}, {false, true, 0}, {true, false, 0}, {false, false, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << (row.retiming ? "retiming event" : "item event")
                                        << (row.queueMode ? ", queue" : ", no queue"));
        CTestWorker worker(row.retiming);
        worker.SetQueueMode(row.queueMode);
        HANDLE timedOut = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        worker.onTimeout = [&] { SetEvent(timedOut); };
        ASSERT_TRUE(worker.Start(INFINITE));
        worker.SetTimeout(1);
        EXPECT_EQ(WaitForSingleObject(timedOut, kBoundMs), WAIT_OBJECT_0);
        EXPECT_TRUE(worker.Stop());
        EXPECT_EQ(worker.processed.size(), row.processed);
        CloseHandle(timedOut);
    }
}

// Installs a capture of dispatched messages for one test.
class CDispatchCapture {
public:
    explicit CDispatchCapture(std::function<void(const MSG&)> capture) {
        jxplat::SetDispatchCapture(std::move(capture));
    }
    ~CDispatchCapture() { jxplat::SetDispatchCapture(nullptr); }
};

// Messages posted to the worker's thread are dispatched there, in order, while it waits; they are
// neither items nor time-outs, with a queue or without, and items still come after them.
TEST(SvcThread, TheWaitingWorkerDispatchesTheMessagesOfItsThread) {
    for (bool queueMode : {true, false}) {
        SCOPED_TRACE(queueMode ? "queue" : "no queue");
        CTestWorker worker;
        worker.SetQueueMode(queueMode);
        HANDLE dispatched = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE processed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::vector<WPARAM> seen;
        bool onWorker = true;
        CDispatchCapture capture([&](const MSG& msg) {
            onWorker = onWorker && GetCurrentThreadId() == worker.workerId.load();
            seen.push_back(msg.wParam);
            if (seen.size() == 3)
                SetEvent(dispatched);
        });
        std::atomic<int> timeouts{0};
        worker.onTimeout = [&] { ++timeouts; };
        worker.onItem = [&](Item&) { SetEvent(processed); };
        ASSERT_TRUE(worker.Start(600000));
        for (WPARAM n : {1, 2, 3})
            EXPECT_TRUE(PostThreadMessageW(worker.workerId.load(), WM_APP + 3, n, 0));
        ASSERT_EQ(WaitForSingleObject(dispatched, kBoundMs), WAIT_OBJECT_0);
        EXPECT_EQ(seen, (std::vector<WPARAM>{1, 2, 3}));
        EXPECT_TRUE(onWorker);
        EXPECT_TRUE(worker.processed.empty()) << "a message is no item";
        EXPECT_TRUE(worker.PostItem({0, 9}));
        ASSERT_EQ(WaitForSingleObject(processed, kBoundMs), WAIT_OBJECT_0);
        EXPECT_TRUE(worker.Stop());
        EXPECT_EQ(worker.processed.size(), 1u);
        EXPECT_EQ(timeouts.load(), 0);
        CloseHandle(dispatched);
        CloseHandle(processed);
    }
}

// Messages do not put off the time-out: after a dispatch the worker waits only for what was left
// of its wait, measured on its clock.
TEST(SvcThread, MessagesLeaveTheWorkersTimeoutWhereItWas) {
    CTestWorker worker;
    std::atomic<ULONGLONG> now{1000};
    worker.SetClockForTesting([&] { return now.load(); });
    HANDLE dispatched = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE timedOut = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> timeouts{0};
    std::vector<int> timeoutsAtDispatch;
    worker.onTimeout = [&] {
        ++timeouts;
        SetEvent(timedOut);
    };
    // Each message takes half of the worker's 10-minute wait.
    CDispatchCapture capture([&](const MSG&) {
        timeoutsAtDispatch.push_back(timeouts.load());
        now += 300000;
        SetEvent(dispatched);
    });
    ASSERT_TRUE(worker.Start(600000));
    EXPECT_TRUE(PostThreadMessageW(worker.workerId.load(), WM_APP, 0, 0));
    ASSERT_EQ(WaitForSingleObject(dispatched, kBoundMs), WAIT_OBJECT_0);
    EXPECT_TRUE(PostThreadMessageW(worker.workerId.load(), WM_APP, 0, 0));
    ASSERT_EQ(WaitForSingleObject(dispatched, kBoundMs), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(timedOut, kBoundMs), WAIT_OBJECT_0) << "the wait's time has passed";
    EXPECT_TRUE(worker.Stop());
    EXPECT_EQ(timeoutsAtDispatch, (std::vector<int>{0, 0})) << "half the time is no time-out";
    EXPECT_EQ(timeouts.load(), 1);
    CloseHandle(dispatched);
    CloseHandle(timedOut);
}

} // namespace

// A worker's events are its own: once it is gone, no handle that it made is open, whether it ran or
// not, with or without its retiming event. The stand-in numbers its handles in order, so the
// handles made between two probe events are the worker's.
TEST(SvcThread, AWorkerGoneLeavesNoneOfItsHandlesOpen) {
    constexpr uintptr_t kHandleStep = 4;
    for (bool retiming : {false, true})
        for (bool started : {false, true}) {
            SCOPED_TRACE(testing::Message() << (retiming ? "retiming event" : "no retiming event")
                                            << (started ? ", started and stopped" : ", never started"));
            HANDLE before = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            auto worker = std::make_unique<CTestWorker>(retiming);
            if (started) {
                ASSERT_TRUE(worker->Start());
                EXPECT_TRUE(worker->PostItem(Item{1, 1}));
                EXPECT_TRUE(worker->Stop());
            }
            HANDLE after = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            worker.reset();
            const auto first = reinterpret_cast<uintptr_t>(before) + kHandleStep;
            const auto end = reinterpret_cast<uintptr_t>(after);
            // Its stop, item and start events, its retiming event when it has one.
            EXPECT_GE((end - first) / kHandleStep, retiming ? 4u : 3u);
            for (uintptr_t value = first; value < end; value += kHandleStep)
                EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(value), 0), WAIT_FAILED)
                    << "handle " << (value - first) / kHandleStep;
            CloseHandle(before);
            CloseHandle(after);
        }
}
