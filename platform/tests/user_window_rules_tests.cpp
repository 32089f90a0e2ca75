// Windows at their edges: a size below zero is none, and a layered window's update refuses what it
// cannot lay (a window that is not layered, an unknown flag, a negative size, a source that does not
// cover the window from the point named).
#include <gtest/gtest.h>

#include "jxplat/wingdi.h"
#include "jxplat/winuser_windows.h"
#include "jxtest/machine_root.h"
#include "user_test_support.h"

TEST(UserLayeredRules, AnUpdateIsRefusedForWhatItCannotLay) {
    jxtest::TempMachineRoot root;
    // Classes outlive the test, so each run takes a fresh name; an empty name means the
    // registration failed.
    const std::u16string name = RegisterPlainClass(u"JxLayeredRules");
    ASSERT_FALSE(name.empty());
    HWND layered = CreateWindowExW(WS_EX_LAYERED, name.c_str(), u"", WS_POPUP, 0, 0, 2, 2, nullptr, nullptr,
                                   nullptr, nullptr);
    HWND plain =
        CreateWindowExW(0, name.c_str(), u"", WS_POPUP, 0, 0, 2, 2, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(layered, nullptr);
    ASSERT_NE(plain, nullptr);
    BITMAPINFO info{};
    // The source is 3 by 3 pixels, top-down because the height is negative, one pixel larger each
    // way than the 2 by 2 windows.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 3, -3, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    HDC source = CreateCompatibleDC(nullptr);
    SelectObject(source, bitmap);
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    SIZE negative{-1, 2};
    // A null size leaves the window's 2 by 2 size to be covered. From x the source must reach x +
    // 2 <= 3, so x = 2 fails (2 + 2 = 4) and {1, 1} is the last point that fits.
    const struct {
        const char* what;
        HWND window;
        SIZE* size;
        POINT from;
        DWORD flags;
        bool laid;
    } cases[] = {
        {"a window that is not layered", plain, nullptr, {0, 0}, ULW_ALPHA, false},
        {"an unknown flag", layered, nullptr, {0, 0}, ULW_ALPHA | 0x10, false},
        {"a negative size", layered, &negative, {0, 0}, ULW_ALPHA, false},
        {"a point left of the source", layered, nullptr, {-1, 0}, ULW_ALPHA, false},
        {"a point above the source", layered, nullptr, {0, -1}, ULW_ALPHA, false},
        {"a source too narrow from the point", layered, nullptr, {2, 0}, ULW_ALPHA, false},
        {"a source too low from the point", layered, nullptr, {0, 2}, ULW_ALPHA, false},
        {"the last place that covers the window", layered, nullptr, {1, 1}, ULW_ALPHA, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        POINT from = c.from;
        // Clearing the error first makes the check below see only what this call set.
        SetLastError(0);
        EXPECT_EQ(UpdateLayeredWindow(c.window, nullptr, nullptr, c.size, source, &from, 0, &blend,
                                      c.flags) != FALSE,
                  c.laid);
        if (!c.laid)
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    // A null window is refused as well; its error is not checked.
    EXPECT_FALSE(
        UpdateLayeredWindow(nullptr, nullptr, nullptr, nullptr, source, nullptr, 0, &blend, ULW_ALPHA));
    // The DC goes before the bitmap that is selected into it.
    DeleteDC(source);
    DeleteObject(bitmap);
    DestroyWindow(plain);
    DestroyWindow(layered);
}

// A width or height below zero makes a window of no width or height at its place.
TEST(UserWindowRules, ANegativeSizeIsNone) {
    jxtest::TempMachineRoot root;
    const std::u16string name = RegisterPlainClass(u"JxSizeRules");
    ASSERT_FALSE(name.empty());
    HWND window =
        CreateWindowExW(0, name.c_str(), u"", WS_POPUP, 5, 7, -3, -4, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    RECT rect{};
    ASSERT_TRUE(GetWindowRect(window, &rect));
    // Width -3 and height -4 give right equal to left (5) and bottom equal to top (7).
    EXPECT_EQ(rect.left, 5);
    EXPECT_EQ(rect.top, 7);
    EXPECT_EQ(rect.right, 5);
    EXPECT_EQ(rect.bottom, 7);
    DestroyWindow(window);
}
