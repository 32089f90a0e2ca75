#include <gtest/gtest.h>

#include <windows.h>

#include "kernel_test_threads.h"

using kerneltest::kLong;
using kerneltest::StartThread;

namespace {

// Empties the calling thread's queue (a thread id may be that of an earlier thread).
void DrainQueue() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

// Runs the body on a thread of its own, whose message queue is its own.
void OnFreshThread(std::function<void()> body) {
    HANDLE thread = StartThread([&]() -> DWORD {
        DrainQueue();
        body();
        return 0;
    });
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, kLong), WAIT_OBJECT_0);
    CloseHandle(thread);
}

} // namespace

// What a message wait that does not sleep answers, by the queue's state, the events' states and
// the wake mask.
TEST(KernelMessageWait, AnswersByTheQueueTheObjectsAndTheMask) {
    struct Row {
        const char* what;
        bool post;      // a message is posted before the wait
        bool peekFirst; // the thread looks at its queue (without taking the message) before
        bool eventSet;  // the auto-reset event is signalled
        BOOL waitAll;
        DWORD mask;
        DWORD expected;  // the answer for the list {event, other}, of two handles
        bool eventTaken; // the wait took the event's signal
    } rows[] = {
        {"a new message", true, false, false, FALSE, QS_ALLINPUT, WAIT_OBJECT_0 + 2, false},
        {"a message already seen", true, true, false, FALSE, QS_ALLINPUT, WAIT_TIMEOUT, false},
        {"no message", false, false, false, FALSE, QS_ALLINPUT, WAIT_TIMEOUT, false},
        {"posted messages only", true, false, false, FALSE, QS_POSTMESSAGE, WAIT_OBJECT_0 + 2, false},
        {"all posted messages", true, false, false, FALSE, QS_ALLPOSTMESSAGE, WAIT_OBJECT_0 + 2, false},
        {"a mask without posts", true, false, false, FALSE, QS_KEY | QS_MOUSE, WAIT_TIMEOUT, false},
        {"an event before a message", true, false, true, FALSE, QS_ALLINPUT, WAIT_OBJECT_0, true},
        {"all: a message without the objects", true, false, true, TRUE, QS_ALLINPUT, WAIT_TIMEOUT, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        OnFreshThread([&] {
            HANDLE event = CreateEventW(nullptr, FALSE, row.eventSet, nullptr);
            HANDLE other = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            if (row.post)
                EXPECT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP + 1, 0, 0));
            MSG msg;
            if (row.peekFirst)
                EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
            const HANDLE list[2] = {event, other};
            EXPECT_EQ(MsgWaitForMultipleObjects(2, list, row.waitAll, 0, row.mask), row.expected);
            EXPECT_EQ(WaitForSingleObject(event, 0),
                      row.eventSet && !row.eventTaken ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
            // The wait leaves the message in the queue.
            EXPECT_EQ(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) != FALSE, row.post);
            CloseHandle(event);
            CloseHandle(other);
        });
    }
}

// Waiting for all objects and a message takes the objects' signals only when a message came too.
TEST(KernelMessageWait, WaitingForAllNeedsEveryObjectAndAMessage) {
    OnFreshThread([] {
        HANDLE event = CreateEventW(nullptr, FALSE, TRUE, nullptr);
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, TRUE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "the signal stays without a message";
        EXPECT_TRUE(SetEvent(event));
        EXPECT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0));
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, TRUE, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "the wait took the signal";
        CloseHandle(event);
    });
}

TEST(KernelMessageWait, RefusesTooManyHandlesOrAMissingList) {
    OnFreshThread([] {
        HANDLE events[MAXIMUM_WAIT_OBJECTS];
        for (HANDLE& event : events)
            event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
        SetLastError(0);
        EXPECT_EQ(MsgWaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, events, FALSE, 0, QS_ALLINPUT),
                  WAIT_FAILED);
        EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
        EXPECT_EQ(MsgWaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS - 1, events, FALSE, 0, QS_ALLINPUT),
                  WAIT_OBJECT_0);
        SetLastError(0);
        EXPECT_EQ(MsgWaitForMultipleObjects(1, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
        // No handles at all: only a message or the time ends it.
        EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
        EXPECT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0));
        EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
        for (HANDLE event : events)
            CloseHandle(event);
    });
}

// A thread asleep in a message wait without a time limit wakes for a message another thread
// posts to it, and not for one posted to another thread.
TEST(KernelMessageWait, APostWakesTheThreadAsleepInItsWait) {
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD waited = WAIT_FAILED;
    DWORD waiterId = 0;
    HANDLE waiter = StartThread(
        [&]() -> DWORD {
            DrainQueue();
            SetEvent(ready);
            waited = MsgWaitForMultipleObjects(1, &never, FALSE, INFINITE, QS_ALLINPUT);
            MSG msg{};
            EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
            EXPECT_EQ(msg.message, UINT{WM_APP + 9});
            return 0;
        },
        0, &waiterId);
    ASSERT_NE(waiter, nullptr);
    ASSERT_EQ(WaitForSingleObject(ready, kLong), WAIT_OBJECT_0);
    // A message to this thread leaves the waiter asleep.
    EXPECT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP + 8, 0, 0));
    EXPECT_EQ(WaitForSingleObject(waiter, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(PostThreadMessageW(waiterId, WM_APP + 9, 0, 0));
    ASSERT_EQ(WaitForSingleObject(waiter, kLong), WAIT_OBJECT_0);
    EXPECT_EQ(waited, WAIT_OBJECT_0 + 1);
    DrainQueue();
    for (HANDLE h : {waiter, never, ready})
        CloseHandle(h);
}
