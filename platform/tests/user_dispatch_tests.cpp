// DispatchMessageW hands each message to the process's capture, when one is installed, in the
// order the thread takes them; without one a dispatch is a harmless no-op.
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

TEST(MessageDispatch, HandsTheTakenMessagesToTheCaptureWhileOneIsInstalled) {
    std::vector<MSG> captured;
    auto pump = [] {
        MSG msg = {};
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            EXPECT_EQ(DispatchMessageW(&msg), 0);
    };
    const DWORD self = GetCurrentThreadId();
    ASSERT_TRUE(PostThreadMessageW(self, WM_USER + 1, 10, 20));
    pump(); // no capture: nothing is handed anywhere, and nothing fails
    jxplat::SetDispatchCapture([&](const MSG& msg) { captured.push_back(msg); });
    ASSERT_TRUE(PostThreadMessageW(self, WM_USER + 2, 30, 40));
    ASSERT_TRUE(PostThreadMessageW(self, WM_APP, 50, 60));
    pump();
    EXPECT_EQ(DispatchMessageW(nullptr), 0);
    jxplat::SetDispatchCapture({});
    ASSERT_TRUE(PostThreadMessageW(self, WM_USER + 3, 0, 0));
    pump();
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[0].message, static_cast<UINT>(WM_USER + 2));
    EXPECT_EQ(captured[0].wParam, 30u);
    EXPECT_EQ(captured[0].lParam, 40);
    EXPECT_EQ(captured[1].message, static_cast<UINT>(WM_APP));
    EXPECT_EQ(captured[1].wParam, 50u);
    EXPECT_EQ(captured[1].lParam, 60);
}
