// The device context calls' answers to handles and values they do not know: nothing changes and the
// answer is the documented failure value.
#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/wingdi.h"
#include "jxplat/winuser_windows.h"

namespace {

HBITMAP NewBitmap(LONG width, LONG height) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
}

} // namespace

// The background mode is opaque or transparent; the call answers the mode before, and 0 for another
// mode or a handle that is no device context, which keep the mode as it was.
TEST(GdiRules, BackgroundSettingsAnswerThePreviousValue) {
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
    EXPECT_EQ(SetBkMode(dc, 3), 0);
    EXPECT_EQ(SetBkMode(dc, OPAQUE), TRANSPARENT);
    EXPECT_EQ(SetBkColor(dc, RGB(1, 2, 3)), RGB(255, 255, 255));
    EXPECT_EQ(SetBkColor(dc, RGB(0, 0, 0)), RGB(1, 2, 3));
    ASSERT_TRUE(DeleteDC(dc));

    SetLastError(0);
    EXPECT_EQ(SetBkMode(dc, OPAQUE), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(SetBkColor(dc, RGB(0, 0, 0)), CLR_INVALID);
    EXPECT_FALSE(DeleteDC(dc));
    EXPECT_EQ(SelectObject(dc, GetStockObject(WHITE_BRUSH)), nullptr);
}

// Only the white brush is a stock object here; GetObjectW describes bitmaps only, into room for a
// whole BITMAP, and answers the size needed when given no buffer.
TEST(GdiRules, ObjectsAreDescribedOnlyWhenTheyAreBitmaps) {
    EXPECT_NE(GetStockObject(WHITE_BRUSH), nullptr);
    EXPECT_EQ(GetStockObject(4), nullptr); // the black brush
    HBITMAP bitmap = NewBitmap(3, 2);
    ASSERT_NE(bitmap, nullptr);
    BITMAP description{};
    EXPECT_EQ(GetObjectW(bitmap, 0, nullptr), int(sizeof(BITMAP)));
    EXPECT_EQ(GetObjectW(bitmap, sizeof(BITMAP) - 1, &description), 0);
    EXPECT_EQ(description.bmWidth, 0);
    ASSERT_EQ(GetObjectW(bitmap, sizeof(BITMAP), &description), int(sizeof(BITMAP)));
    EXPECT_EQ(description.bmWidth, 3);
    EXPECT_EQ(description.bmHeight, 2);
    EXPECT_EQ(description.bmWidthBytes, 12);
    EXPECT_EQ(GetObjectW(GetStockObject(WHITE_BRUSH), sizeof(BITMAP), &description), 0);

    SetLastError(0);
    EXPECT_EQ(GetDC(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_TRUE(DeleteObject(bitmap));
}
