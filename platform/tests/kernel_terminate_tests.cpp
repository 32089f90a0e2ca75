// TerminateThread: the thread counts as ended at once, with the given exit code, and its host thread
// never returns into the program from the wait it was in.
#include <atomic>

#include <gtest/gtest.h>

#include <windows.h>

namespace {

struct CTerminated {
    HANDLE event = nullptr;   // the thread waits for it
    HANDLE unwound = nullptr; // set when the routine's frame goes, by return or by the end
    std::atomic<bool> returned{false};
};

struct CSetOnExit {
    HANDLE event;
    ~CSetOnExit() { SetEvent(event); }
};

DWORD WINAPI _WaitThenMark(LPVOID parameter) {
    auto* state = static_cast<CTerminated*>(parameter);
    CSetOnExit signal{state->unwound};
    WaitForSingleObject(state->event, INFINITE);
    state->returned = true;
    return 5;
}

TEST(TerminateThread, TheThreadEndsAtItsWaitWithTheGivenExitCode) {
    CTerminated state;
    state.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    state.unwound = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, &_WaitThenMark, &state, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    ASSERT_TRUE(TerminateThread(thread, 257));
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "ended for every observer at once";
    DWORD exitCode = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &exitCode));
    EXPECT_EQ(exitCode, 257u);
    SetEvent(state.event); // what it waited for comes too late
    ASSERT_EQ(WaitForSingleObject(state.unwound, 20000), WAIT_OBJECT_0);
    EXPECT_FALSE(state.returned.load()) << "the terminated thread went on after its wait";
    ASSERT_TRUE(GetExitCodeThread(thread, &exitCode));
    EXPECT_EQ(exitCode, 257u) << "the routine's own result does not replace it";
    EXPECT_TRUE(TerminateThread(thread, 1)) << "an ended thread stays as it ended";
    ASSERT_TRUE(GetExitCodeThread(thread, &exitCode));
    EXPECT_EQ(exitCode, 257u);
    CloseHandle(thread);
    CloseHandle(state.event);
    CloseHandle(state.unwound);
}

} // namespace
