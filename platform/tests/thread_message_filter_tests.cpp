// A thread's posted messages: a look takes the first message within its range, both ends included,
// and removes it only when asked.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <windows.h>

namespace {

// The messages left in the calling thread's queue, in their order; the queue is empty afterwards.
std::vector<UINT> Drain() {
    std::vector<UINT> left;
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        left.push_back(msg.message);
    return left;
}

TEST(ThreadMessageFilter, ALookTakesTheFirstMessageWithinItsRange) {
    struct Case {
        const char* name;
        UINT low;
        UINT high;
        UINT remove;
        bool found;
        UINT message;
        std::vector<UINT> left;
    };
    const UINT a = WM_APP + 1, b = WM_APP + 5, c = WM_APP + 9;
    const Case cases[] = {
        {"no range: the first", 0, 0, PM_REMOVE, true, a, {b, c}},
        {"the range's low end", b, c, PM_REMOVE, true, b, {a, c}},
        {"the range's high end", WM_APP + 2, b, PM_REMOVE, true, b, {a, c}},
        {"one message wide", c, c, PM_REMOVE, true, c, {a, b}},
        {"between the messages", WM_APP + 2, WM_APP + 4, PM_REMOVE, false, 0, {a, b, c}},
        {"looked at, left in place", b, b, PM_NOREMOVE, true, b, {a, b, c}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        for (UINT message : {a, b, c})
            ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), message, message + 100, 7));
        MSG msg{};
        EXPECT_EQ(PeekMessageW(&msg, nullptr, row.low, row.high, row.remove) != FALSE, row.found);
        if (row.found) {
            EXPECT_EQ(msg.message, row.message);
            EXPECT_EQ(msg.wParam, static_cast<WPARAM>(row.message + 100));
            EXPECT_EQ(msg.lParam, 7);
        }
        EXPECT_EQ(Drain(), row.left);
    }
}

// A look needs a place for the message and takes the thread's own messages only; a post needs a
// thread.
TEST(ThreadMessageFilter, ALookAndAPostNeedWhatTheyAreFor) {
    MSG msg{};
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(PeekMessageW(nullptr, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(PeekMessageW(&msg, reinterpret_cast<HWND>(1), 0, 0, PM_REMOVE)) << "a window's messages";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(PostThreadMessageW(0, WM_APP, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));

    DWORD otherId = 0;
    std::thread other([&] { otherId = GetCurrentThreadId(); });
    other.join();
    ASSERT_TRUE(PostThreadMessageW(otherId, WM_APP + 3, 0, 0));
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "another thread's message";
    EXPECT_EQ(Drain(), std::vector<UINT>{});
}

} // namespace
