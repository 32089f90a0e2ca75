// The calls on a thread's handle need a thread's handle, and the suspend count of a thread that has
// not started counts each suspend and resume.
#include <atomic>

#include <gtest/gtest.h>

#include <windows.h>

namespace {

DWORD WINAPI _ReturnSeven(LPVOID ran) {
    static_cast<std::atomic<bool>*>(ran)->store(true);
    return 7;
}

// Each call on a handle that is no thread's (an event, a closed handle, none) fails as an invalid
// handle, with the result that says so.
TEST(ThreadHandles, EveryCallNeedsAThreadHandle) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    HANDLE closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(closed);
    for (HANDLE handle : {event, closed, static_cast<HANDLE>(nullptr)}) {
        DWORD code = 99;
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(GetExitCodeThread(handle, &code));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(code, 99u);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(GetThreadId(handle), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(ResumeThread(handle), static_cast<DWORD>(-1));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(SuspendThread(handle), static_cast<DWORD>(-1));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(TerminateThread(handle, 3));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the event was touched";
    CloseHandle(event);
}

// A thread made suspended runs only once every suspend is resumed: each call returns the count
// before it. Its exit code needs somewhere to go; an ended thread can no longer be suspended.
TEST(ThreadHandles, ASuspendedThreadRunsWhenItsCountReachesZero) {
    std::atomic<bool> ran{false};
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, &_ReturnSeven, &ran, CREATE_SUSPENDED, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u) << "the id is known before the thread is resumed";
    EXPECT_EQ(GetThreadId(thread), id);
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(GetExitCodeThread(thread, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    EXPECT_EQ(SuspendThread(thread), 1u);
    EXPECT_EQ(SuspendThread(thread), 2u);
    EXPECT_EQ(ResumeThread(thread), 3u);
    EXPECT_EQ(ResumeThread(thread), 2u);
    EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_FALSE(ran.load()) << "ran while still suspended";
    EXPECT_EQ(ResumeThread(thread), 1u);
    ASSERT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
    EXPECT_TRUE(ran.load());
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(ResumeThread(thread), 0u);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(SuspendThread(thread), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    CloseHandle(thread);
}

} // namespace

// The count of open handles follows each handle made and closed, of any kind, and is the calling
// process's only.
TEST(ThreadHandles, TheProcessHandleCountFollowsEachHandleMadeAndClosed) {
    DWORD before = 0;
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &before));
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    ASSERT_NE(mutex, nullptr);
    DWORD open = 0;
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &open));
    EXPECT_EQ(open, before + 2);
    CloseHandle(event);
    CloseHandle(mutex);
    EXPECT_FALSE(CloseHandle(event)); // closed once only: the count goes down once
    DWORD after = 0;
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &after));
    EXPECT_EQ(after, before);

    DWORD untouched = 77;
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(GetProcessHandleCount(reinterpret_cast<HANDLE>(uintptr_t{0x1234}), &untouched));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(untouched, 77u);
    EXPECT_FALSE(GetProcessHandleCount(GetCurrentProcess(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
