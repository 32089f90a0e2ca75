/*
 * Tests the kernel objects the program provides, as seen through the Windows calls: events, waits
 * on one or many handles, and threads. Each test registers its handles in Handles, which closes
 * them when the test's scope ends. Polls use a zero time-out so they answer at once, while waits
 * on other threads use kLong. Tests with a worker thread hold it on a manual-reset event until the
 * main thread has checked its running state.
 */
#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "kernel_test_threads.h"

using kerneltest::kLong;
using kerneltest::StartThread;

namespace {

// Owns every handle passed to Add and closes each one in its destructor, so an ASSERT that leaves
// a test early still closes them.
struct Handles {
    std::vector<HANDLE> items;
    ~Handles() {
        for (HANDLE h : items)
            CloseHandle(h);
    }
    // Returns its argument so that a handle can be created and registered in one expression.
    HANDLE Add(HANDLE h) {
        items.push_back(h);
        return h;
    }
    // manual selects a manual-reset event and initial a signalled start.
    HANDLE Event(bool manual, bool initial) { return Add(CreateEventW(nullptr, manual, initial, nullptr)); }
};

} // namespace

TEST(KernelEvents, ManualAndAutoResetFollowTheirRules) {
    // Example: an auto-reset event created signalled gives WAIT_OBJECT_0 on the first poll,
    // because the poll consumes the signal, then WAIT_TIMEOUT.
    struct Row {
        bool manual, initial;
        DWORD first, second; // two polls in a row
    } rows[] = {
        {true, true, WAIT_OBJECT_0, WAIT_OBJECT_0},
        {false, true, WAIT_OBJECT_0, WAIT_TIMEOUT},
        {true, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {false, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "manual " << row.manual << " initial " << row.initial);
        Handles h;
        HANDLE event = h.Event(row.manual, row.initial);
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(WaitForSingleObject(event, 0), row.first);
        EXPECT_EQ(WaitForSingleObject(event, 0), row.second);
        EXPECT_TRUE(SetEvent(event));
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
        // After one SetEvent, an auto-reset event is consumed by the first poll, while a
        // manual-reset event stays signalled.
        EXPECT_EQ(WaitForSingleObject(event, 0), row.manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        // Setting and then resetting leaves either kind unsignalled, whatever state the poll above
        // left.
        EXPECT_TRUE(SetEvent(event));
        EXPECT_TRUE(ResetEvent(event));
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    }
}

TEST(KernelEvents, HandlesAreDistinctLargeValues) {
    Handles h;
    HANDLE a = h.Event(true, false), b = h.Event(true, false);
    for (HANDLE value : {a, b}) {
        // Each value must exceed 0xFFFFFFFF, so the check fails for any handle value that fits in
        // 32 bits.
        EXPECT_GT(reinterpret_cast<uintptr_t>(value), uintptr_t{0xFFFFFFFF});
        EXPECT_NE(value, INVALID_HANDLE_VALUE);
    }
    EXPECT_NE(a, b);
}

TEST(KernelEvents, NamedEventsAreSharedByNameIgnoringCase) {
    Handles h;
    HANDLE first = h.Add(CreateEventW(nullptr, TRUE, FALSE, u"Local\\JxReady"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    // The differing case still finds the first event. Its auto-reset kind and signalled start are
    // ignored, and the handle differs from the first one.
    HANDLE second = h.Add(CreateEventW(nullptr, FALSE, TRUE, u"local\\JXREADY"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_NE(first, second);
    // The existing event keeps its own kind and state.
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
    SetEvent(first);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
    // Two successful polls show manual-reset behaviour through a handle whose creation asked for
    // auto-reset.
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);

    // The opened handle reaches the same object, so resetting through it clears first.
    HANDLE opened = h.Add(OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, u"LOCAL\\jxready"));
    ASSERT_NE(opened, nullptr);
    ResetEvent(opened);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);

    // Closing every handle ends the named event, so the open below finds nothing. Clearing items
    // keeps the destructor from closing the handles a second time.
    for (HANDLE handle : h.items)
        CloseHandle(handle);
    h.items.clear();
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Local\\JxReady"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(KernelWaits, WaitAnyReturnsTheLowestSignalledIndex) {
    Handles h;
    HANDLE events[3] = {h.Event(true, false), h.Event(true, false), h.Event(true, false)};
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_TIMEOUT);
    SetEvent(events[2]);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 2);
    // With events 1 and 2 both set, the lowest index wins: WAIT_OBJECT_0 + 1.
    SetEvent(events[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);

    // The longest list Windows takes, signalled at its last place only.
    std::vector<HANDLE> longest(MAXIMUM_WAIT_OBJECTS, h.Event(true, false));
    // The vector holds MAXIMUM_WAIT_OBJECTS copies of one unsignalled event, since a wait for any
    // accepts duplicates. Only the last place holds the signalled events[1].
    longest.back() = events[1];
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, longest.data(), FALSE, 0),
              WAIT_OBJECT_0 + MAXIMUM_WAIT_OBJECTS - 1);
}

TEST(KernelWaits, WaitAllTakesEveryObjectOrNone) {
    Handles h;
    // The first event is auto-reset and signalled, the second auto-reset and unsignalled.
    HANDLE events[2] = {h.Event(false, true), h.Event(false, false)};
    EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 0), WAIT_TIMEOUT);
    // The signalled auto-reset event was not consumed by the wait that failed.
    EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_OBJECT_0);

    SetEvent(events[0]);
    SetEvent(events[1]);
    // A successful wait for all consumes both auto-reset events, so the wait for any right after
    // it times out.
    EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 0), WAIT_TIMEOUT);
}

TEST(KernelWaits, WaitAllCompletesWhenAnotherThreadSetsTheLastEvent) {
    Handles h;
    HANDLE events[2] = {h.Event(true, true), h.Event(true, false)};
    // events[0] is already signalled, so the wait for all below can end only after the setter
    // thread signals events[1]. The thread exits with 0 on success.
    HANDLE setter = h.Add(StartThread([&] { return SetEvent(events[1]) ? 0u : 1u; }));
    EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, kLong), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(setter, kLong), WAIT_OBJECT_0);
}

TEST(KernelWaits, BadArgumentsFail) {
    Handles h;
    HANDLE event = h.Event(true, true);
    // The value is closed before any use, so every row and check below meets a stale handle.
    HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    CloseHandle(closed);
    struct Row {
        const char* what;
        std::vector<HANDLE> handles;
        BOOL waitAll;
        DWORD error;
    } rows[] = {
        {"null", {nullptr}, FALSE, ERROR_INVALID_HANDLE},
        {"closed", {closed}, FALSE, ERROR_INVALID_HANDLE},
        {"pseudo value", {INVALID_HANDLE_VALUE}, FALSE, ERROR_INVALID_HANDLE},
        {"small integer", {reinterpret_cast<HANDLE>(4)}, FALSE, ERROR_INVALID_HANDLE},
        {"one bad among good", {event, closed}, FALSE, ERROR_INVALID_HANDLE},
        {"no handles", {}, FALSE, ERROR_INVALID_PARAMETER},
        {"too many", std::vector<HANDLE>(MAXIMUM_WAIT_OBJECTS + 1, event), FALSE, ERROR_INVALID_PARAMETER},
        {"one object twice for all", {event, event}, TRUE, ERROR_INVALID_PARAMETER},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Clearing first keeps an error left by an earlier row from passing the check.
        SetLastError(0);
        // For the empty row a valid pointer is passed, so only the count of zero can cause the
        // failure.
        EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(row.handles.size()),
                                         row.handles.empty() ? &event : row.handles.data(), row.waitAll, 0),
                  WAIT_FAILED);
        EXPECT_EQ(GetLastError(), row.error);
    }
    EXPECT_FALSE(CloseHandle(closed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(SetEvent(closed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(KernelThreads, HandleIsSignalledWithTheExitCodeWhenTheRoutineReturns) {
    Handles h;
    HANDLE go = h.Event(true, false);
    // Written by the worker and read by the main thread once the thread handle is signalled.
    std::atomic<DWORD> seenId{0};
    DWORD threadId = 0;
    HANDLE thread = h.Add(StartThread(
        [&] {
            seenId = GetCurrentThreadId();
            // Blocking on go keeps the thread running while the main thread sees STILL_ACTIVE. The
            // thread exits with 42 only if go is signalled, and with 1 at the time-out.
            return WaitForSingleObject(go, kLong) == WAIT_OBJECT_0 ? 42u : 1u;
        },
        0, &threadId));
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(threadId, 0u);
    EXPECT_NE(threadId, GetCurrentThreadId());
    EXPECT_EQ(GetThreadId(thread), threadId);

    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);

    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(thread, kLong), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0); // stays signalled
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(seenId.load(), threadId);
}

TEST(KernelThreads, SuspendedThreadRunsOnlyAfterResume) {
    Handles h;
    std::atomic<bool> ran{false};
    HANDLE thread = h.Add(StartThread(
        [&] {
            ran = true;
            return 7u;
        },
        CREATE_SUSPENDED));
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(ran.load());
    // ResumeThread returns the previous suspend count: 1 for a thread created suspended, and 0
    // once the thread is no longer suspended.
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, kLong), WAIT_OBJECT_0);
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(ResumeThread(thread), 0u);
}

TEST(KernelThreads, AnAutoResetEventReleasesOneWaiterPerSet) {
    Handles h;
    HANDLE event = h.Event(false, false);
    std::atomic<int> released{0};
    // Each thread's exit code is its wait result, so both should end as WAIT_OBJECT_0.
    auto waiter = [&] {
        DWORD result = WaitForSingleObject(event, kLong);
        ++released;
        return result;
    };
    HANDLE threads[2] = {h.Add(StartThread(waiter)), h.Add(StartThread(waiter))};

    SetEvent(event);
    // One set of an auto-reset event releases exactly one waiter. If first is 1, then threads[1 -
    // first] is threads[0], which must still be blocked.
    DWORD first = WaitForMultipleObjects(2, threads, FALSE, kLong);
    ASSERT_LT(first, WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForSingleObject(threads[1 - first], 0), WAIT_TIMEOUT);
    EXPECT_EQ(released.load(), 1);

    SetEvent(event);
    // The second set releases the remaining waiter, so the wait for all completes.
    EXPECT_EQ(WaitForMultipleObjects(2, threads, TRUE, kLong), WAIT_OBJECT_0);
    for (HANDLE thread : threads) {
        DWORD code = 1;
        GetExitCodeThread(thread, &code);
        EXPECT_EQ(code, WAIT_OBJECT_0);
    }
}

TEST(KernelThreads, ClosingTheHandleLeavesTheThreadRunning) {
    Handles h;
    HANDLE go = h.Event(true, false), done = h.Event(true, false);
    // This handle is not added to Handles because the test closes it itself. The done event proves
    // the thread kept running after the close.
    HANDLE thread = StartThread([&] {
        WaitForSingleObject(go, kLong);
        return SetEvent(done) ? 0u : 1u;
    });
    EXPECT_TRUE(CloseHandle(thread));
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(done, kLong), WAIT_OBJECT_0);
}
