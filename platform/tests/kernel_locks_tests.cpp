/*
 * Tests of the critical section, the SRW lock and the interlocked calls. Each test drives a lock
 * from the test thread and from threads made by StartThread, then checks both what the calls
 * return and the Windows fields the lock leaves behind: LockCount, RecursionCount, OwningThread
 * and the SRW lock word. OnOtherThread runs a body to its end and hands back its exit code, which
 * is how a try-enter on another thread reports whether it got in. Every wait is bounded by kLong.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <windows.h>

#include "kernel_test_threads.h"

using kerneltest::kLong;
using kerneltest::StartThread;

namespace {

// Runs `body` on another thread and returns its result.
DWORD OnOtherThread(std::function<DWORD()> body) {
    HANDLE thread = StartThread(std::move(body));
    // The exit code is read only after this wait, so the body's return value is what comes back;
    // the handle is closed here, so callers keep nothing to close.
    WaitForSingleObject(thread, kLong);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    return code;
}

DWORD OwnerOf(const CRITICAL_SECTION& section) {
    // OwningThread holds the owner's thread id cast to a pointer; casting it back lets it be
    // compared with GetCurrentThreadId.
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(section.OwningThread));
}

} // namespace

TEST(KernelCriticalSection, IsReentrantAndKeepsTheWindowsFields) {
    CRITICAL_SECTION section;
    ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&section, 0));
    // A section that nobody owns reads LockCount -1 and RecursionCount 0.
    EXPECT_EQ(section.LockCount, -1);
    EXPECT_EQ(section.RecursionCount, 0);

    auto tryFromOtherThread = [&] {
        return OnOtherThread([&]() -> DWORD {
            if (!TryEnterCriticalSection(&section))
                return 0;
            LeaveCriticalSection(&section);
            return 1;
        });
    };

    EnterCriticalSection(&section);
    // The owner may enter again, and each entry is counted: one Enter and one TryEnter give 2,
    // while another thread's try still fails and returns 0.
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    EXPECT_EQ(section.RecursionCount, 2);
    EXPECT_EQ(OwnerOf(section), GetCurrentThreadId());
    EXPECT_EQ(tryFromOtherThread(), 0u);

    // A thread that does not own the section cannot leave it.
    OnOtherThread([&] {
        LeaveCriticalSection(&section);
        return 0u;
    });
    // A leave from a thread that is not the owner must change nothing, so the count is still 2.
    EXPECT_EQ(section.RecursionCount, 2);

    // One leave of two keeps the section owned by this thread, with a count of 1, and other
    // threads still shut out.
    LeaveCriticalSection(&section);
    EXPECT_EQ(section.RecursionCount, 1);
    EXPECT_EQ(OwnerOf(section), GetCurrentThreadId());
    EXPECT_EQ(tryFromOtherThread(), 0u);

    // The last leave clears the owner and puts LockCount back to -1, so the other thread's try now
    // gets in and returns 1.
    LeaveCriticalSection(&section);
    EXPECT_EQ(section.RecursionCount, 0);
    EXPECT_EQ(section.OwningThread, nullptr);
    EXPECT_EQ(section.LockCount, -1);
    EXPECT_EQ(tryFromOtherThread(), 1u);
    DeleteCriticalSection(&section);
}

TEST(KernelCriticalSection, ExcludesAnotherThreadUntilLeft) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    // The manual-reset event tells the test thread that the worker is about to enter. The flag is
    // set before the leave, so the worker can read true only if it was kept out until then.
    HANDLE entering = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> left{false};
    EnterCriticalSection(&section);
    HANDLE thread = StartThread([&] {
        SetEvent(entering);
        EnterCriticalSection(&section);
        DWORD sawLeft = left.load() ? 1 : 0;
        LeaveCriticalSection(&section);
        return sawLeft;
    });
    ASSERT_EQ(WaitForSingleObject(entering, kLong), WAIT_OBJECT_0);
    left = true;
    LeaveCriticalSection(&section);
    ASSERT_EQ(WaitForSingleObject(thread, kLong), WAIT_OBJECT_0);
    DWORD sawLeft = 0;
    GetExitCodeThread(thread, &sawLeft);
    EXPECT_EQ(sawLeft, 1u);
    CloseHandle(thread);
    CloseHandle(entering);
    DeleteCriticalSection(&section);
}

TEST(KernelSrwLock, TryAcquireFollowsReaderAndWriterRules) {
    SRWLOCK lock = SRWLOCK_INIT;
    // Two shared holds live side by side, and an exclusive try fails while any reader holds the
    // lock; once both are released the lock word is zero again.
    EXPECT_TRUE(TryAcquireSRWLockShared(&lock));
    EXPECT_TRUE(TryAcquireSRWLockShared(&lock));
    EXPECT_FALSE(TryAcquireSRWLockExclusive(&lock));
    ReleaseSRWLockShared(&lock);
    ReleaseSRWLockShared(&lock);
    EXPECT_EQ(lock.Ptr, nullptr);

    // While the lock is held exclusively, both kinds of try are refused, even from the thread that
    // holds it.
    AcquireSRWLockExclusive(&lock);
    EXPECT_FALSE(TryAcquireSRWLockExclusive(&lock));
    EXPECT_FALSE(TryAcquireSRWLockShared(&lock));
    ReleaseSRWLockExclusive(&lock);
    EXPECT_TRUE(TryAcquireSRWLockExclusive(&lock));
    ReleaseSRWLockExclusive(&lock);
    EXPECT_EQ(lock.Ptr, nullptr);
}

TEST(KernelSrwLock, AWriterWaitsForBothReadersAndKeepsNewReadersOut) {
    SRWLOCK lock;
    InitializeSRWLock(&lock);
    // held[i] is set once reader i holds the lock shared, and release[i] lets that reader go, so
    // both readers are inside at once before the writer starts.
    HANDLE held[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr),
                      CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    HANDLE release[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr),
                         CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    HANDLE readers[2];
    for (int i = 0; i < 2; ++i) {
        readers[i] = StartThread([&, i] {
            AcquireSRWLockShared(&lock);
            SetEvent(held[i]);
            WaitForSingleObject(release[i], kLong);
            ReleaseSRWLockShared(&lock);
            return 0u;
        });
    }
    ASSERT_EQ(WaitForMultipleObjects(2, held, TRUE, kLong), WAIT_OBJECT_0);

    // The test thread lowers readersLeft before it frees each reader; the writer records the value
    // it sees on entry, so a 0 shows that it waited for both readers.
    std::atomic<int> readersLeft{2};
    std::atomic<int> readersLeftWhenWriterEntered{-1};
    HANDLE writer = StartThread([&] {
        AcquireSRWLockExclusive(&lock);
        readersLeftWhenWriterEntered = readersLeft.load();
        ReleaseSRWLockExclusive(&lock);
        return 0u;
    });
    // Once the writer waits, it marks the lock (bit 1) and new readers stay out.
    auto word = [&] { return std::atomic_ref<PVOID>(lock.Ptr).load(); };
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLong);
    // Spin until bit 1 (the value 2) shows the writer waiting, or until kLong milliseconds have
    // passed.
    while (!(reinterpret_cast<uintptr_t>(word()) & 2) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    ASSERT_TRUE(reinterpret_cast<uintptr_t>(word()) & 2) << "the writer never waited";
    // Only readers hold the lock, yet a new shared try fails because a writer is waiting.
    EXPECT_FALSE(TryAcquireSRWLockShared(&lock));
    EXPECT_FALSE(TryAcquireSRWLockExclusive(&lock));

    readersLeft = 1;
    SetEvent(release[0]);
    ASSERT_EQ(WaitForSingleObject(readers[0], kLong), WAIT_OBJECT_0);
    // With one reader still inside, a poll with a zero timeout finds the writer still blocked.
    EXPECT_EQ(WaitForSingleObject(writer, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(TryAcquireSRWLockExclusive(&lock));

    readersLeft = 0;
    SetEvent(release[1]);
    ASSERT_EQ(WaitForSingleObject(writer, kLong), WAIT_OBJECT_0);
    EXPECT_EQ(readersLeftWhenWriterEntered.load(), 0);
    EXPECT_EQ(WaitForSingleObject(readers[1], kLong), WAIT_OBJECT_0);
    EXPECT_EQ(lock.Ptr, nullptr);
    for (HANDLE h : {held[0], held[1], release[0], release[1], readers[0], readers[1], writer})
        CloseHandle(h);
}

// Writers that contend for the lock enter one at a time, and no reader is inside with a writer:
// each entry checks that nobody else is in, many times over, so that a lock that lets a second
// thread in shows in a run of the test.
TEST(KernelSrwLock, ContendingThreadsNeverShareTheLockWithAWriter) {
    SRWLOCK lock = SRWLOCK_INIT;
    std::atomic<int> writersIn{0};
    std::atomic<int> readersIn{0};
    std::atomic<int> overlaps{0};
    int counter = 0; // changed only under the exclusive lock
    constexpr int kRounds = 200000;
    HANDLE threads[4];
    for (int t = 0; t < 4; ++t) {
        threads[t] = StartThread([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Thread 3 reads on odd rounds and writes on even ones, so the counter ends at 3 ×
                // 200000 + 100000 = 700000.
                if (t == 3 && i % 2) {
                    AcquireSRWLockShared(&lock);
                    ++readersIn;
                    if (writersIn.load() != 0)
                        ++overlaps;
                    --readersIn;
                    ReleaseSRWLockShared(&lock);
                    continue;
                }
                AcquireSRWLockExclusive(&lock);
                // fetch_add returns the count from before the add, so any value other than zero
                // means a second writer was inside.
                if (writersIn.fetch_add(1) != 0 || readersIn.load() != 0)
                    ++overlaps;
                ++counter;
                writersIn.fetch_sub(1);
                ReleaseSRWLockExclusive(&lock);
            }
            return 0u;
        });
    }
    ASSERT_EQ(WaitForMultipleObjects(4, threads, TRUE, kLong), WAIT_OBJECT_0);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(counter, 3 * kRounds + kRounds / 2);
    EXPECT_EQ(lock.Ptr, nullptr);
    for (HANDLE thread : threads)
        CloseHandle(thread);
}

TEST(KernelInterlocked, OperationsReturnTheDocumentedValuesAndDoNotLoseCounts) {
    LONG volatile value = 5;
    // Compare-exchange returns the old value whether it swaps or not: a comparand of 4 against 5
    // leaves 5, and a comparand of 5 puts 9 in.
    EXPECT_EQ(InterlockedCompareExchange(&value, 9, 4), 5);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(InterlockedCompareExchange(&value, 9, 5), 5);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(InterlockedExchange(&value, 1), 9);
    // Exchange returns the old value, while Increment and Decrement return the new one: 1 becomes
    // 2, then 1 again.
    EXPECT_EQ(InterlockedIncrement(&value), 2);
    EXPECT_EQ(InterlockedDecrement(&value), 1);

    int a = 0, b = 0;
    PVOID volatile pointer = nullptr;
    EXPECT_EQ(InterlockedCompareExchangePointer(&pointer, &a, nullptr), nullptr);
    // The pointer is no longer null, so this swap fails and returns &a.
    EXPECT_EQ(InterlockedCompareExchangePointer(&pointer, &b, nullptr), &a);
    EXPECT_EQ(pointer, &a);

    LONG volatile counter = 0;
    HANDLE threads[4];
    for (HANDLE& thread : threads) {
        thread = StartThread([&] {
            for (int i = 0; i < 20000; ++i)
                InterlockedIncrement(&counter);
            return 0u;
        });
    }
    ASSERT_EQ(WaitForMultipleObjects(4, threads, TRUE, kLong), WAIT_OBJECT_0);
    // Four threads of 20000 increments each give 80000; a lost update would leave less.
    EXPECT_EQ(counter, 80000);
    for (HANDLE thread : threads)
        CloseHandle(thread);
}
