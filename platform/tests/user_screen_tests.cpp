// The picture of the screen: a layered window is laid over the desktop scaled by its constant alpha.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxplat/wingdi.h"
#include "jxplat/winuser_windows.h"
#include "jxtest/machine_root.h"
#include "user_test_support.h"
#include "jxtest/png_files.h"

namespace {

// A shown popup window of the class at the place and size; null when it could not be made.
HWND ShownPopup(const std::u16string& className, int x, int y, int width, int height) {
    HWND window = CreateWindowExW(0, className.c_str(), u"", WS_POPUP, x, y, width, height, nullptr, nullptr,
                                  nullptr, nullptr);
    if (window)
        ShowWindow(window, SW_SHOW);
    return window;
}

// The picture of the screen as last written to the machine root.
jxtest::PngImage ScreenOf(const jxtest::TempMachineRoot& root) {
    const std::string bytes = jxtest::ReadHostFile(root.Path() + "/screen.png");
    return jxtest::ReadPngRgba(jxtest::PngBytes(bytes.begin(), bytes.end()));
}

} // namespace

TEST(UserScreen, ALayeredWindowShowsWithItsConstantAlpha) {
    jxtest::TempMachineRoot root;
    const std::u16string name = RegisterPlainClass(u"JxLayered");
    ASSERT_FALSE(name.empty());
    HWND window = CreateWindowExW(WS_EX_LAYERED, name.c_str(), u"", WS_POPUP, 10, 10, 2, 1, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, -1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    const BYTE pixels[8] = {0, 0, 255, 255, 255, 0, 0, 255}; // opaque red, opaque blue (BGRA)
    std::copy(pixels, pixels + 8, static_cast<BYTE*>(bits));
    HDC source = CreateCompatibleDC(nullptr);
    SelectObject(source, bitmap);
    ShowWindow(window, SW_SHOW);
    SIZE size{2, 1};
    POINT origin{0, 0};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 128, AC_SRC_ALPHA};
    ASSERT_TRUE(UpdateLayeredWindow(window, nullptr, nullptr, &size, source, &origin, 0, &blend, ULW_ALPHA));
    const jxtest::PngImage screen = ScreenOf(root);
    ASSERT_EQ(screen.width, 2);
    ASSERT_EQ(screen.height, 1);
    // Half covered: each pixel keeps its colour (straight alpha) at the window's alpha.
    const std::vector<uint8_t> expected = {255, 0, 0, 128, 0, 0, 255, 128};
    EXPECT_EQ(std::vector<uint8_t>(screen.rgba.begin(), screen.rgba.begin() + 8), expected);
    // A blend given without ULW_ALPHA changes no alpha; nor does ULW_ALPHA without a blend.
    BLENDFUNCTION other{AC_SRC_OVER, 0, 64, AC_SRC_ALPHA};
    ASSERT_TRUE(
        UpdateLayeredWindow(window, nullptr, nullptr, nullptr, nullptr, nullptr, 0, &other, ULW_OPAQUE));
    ASSERT_TRUE(
        UpdateLayeredWindow(window, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, ULW_ALPHA));
    const jxtest::PngImage kept = ScreenOf(root);
    ASSERT_EQ(kept.rgba.size(), screen.rgba.size());
    EXPECT_EQ(std::vector<uint8_t>(kept.rgba.begin(), kept.rgba.begin() + 8), expected);
    DeleteDC(source);
    DeleteObject(bitmap);
    DestroyWindow(window);
}

// A layered window given its picture while hidden is not on the screen until it is shown.
TEST(UserScreen, ALayeredWindowAppearsWhenShown) {
    jxtest::TempMachineRoot root;
    const std::u16string name = RegisterPlainClass(u"JxLayeredLater");
    ASSERT_FALSE(name.empty());
    HWND window = CreateWindowExW(WS_EX_LAYERED, name.c_str(), u"", WS_POPUP, 10, 10, 1, 1, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 1, -1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    const BYTE green[4] = {0, 255, 0, 255}; // BGRA
    std::copy(green, green + 4, static_cast<BYTE*>(bits));
    HDC source = CreateCompatibleDC(nullptr);
    SelectObject(source, bitmap);
    POINT origin{0, 0};
    EXPECT_TRUE(
        UpdateLayeredWindow(window, nullptr, nullptr, nullptr, source, &origin, 0, nullptr, ULW_OPAQUE));
    const std::string hidden = jxtest::ReadHostFile(root.Path() + "/screen.png");
    ShowWindow(window, SW_SHOW);
    const std::string shown = jxtest::ReadHostFile(root.Path() + "/screen.png");
    DeleteDC(source);
    DeleteObject(bitmap);
    DestroyWindow(window); // before any check: a window left behind would be in the next test's picture
    EXPECT_TRUE(hidden.empty()) << "nothing is shown yet";
    ASSERT_FALSE(shown.empty());
    const jxtest::PngImage screen = jxtest::ReadPngRgba(jxtest::PngBytes(shown.begin(), shown.end()));
    ASSERT_EQ(screen.width, 1);
    ASSERT_EQ(screen.height, 1);
    EXPECT_EQ(std::vector<uint8_t>(screen.rgba.begin(), screen.rgba.begin() + 4),
              (std::vector<uint8_t>{0, 255, 0, 255}));
}

// A window made larger shows at its new size: its picture grows with it and covers all of it.
TEST(UserScreen, AResizedWindowShowsAtItsNewSize) {
    jxtest::TempMachineRoot root;
    const std::u16string name = RegisterPlainClass(u"JxResized");
    ASSERT_FALSE(name.empty());
    HWND window = ShownPopup(name, 10, 10, 2, 1);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(SetWindowPos(window, nullptr, 0, 0, 3, 2, SWP_NOMOVE | SWP_NOZORDER));
    const jxtest::PngImage screen = ScreenOf(root);
    ASSERT_EQ(screen.width, 3);
    ASSERT_EQ(screen.height, 2);
    for (size_t pixel = 0; pixel < 6; ++pixel)
        EXPECT_EQ(screen.rgba[pixel * 4 + 3], 255) << "pixel " << pixel << " is not the window's";
    DestroyWindow(window);
}

// A window moved along one axis only, at its size, changes the box of the picture: the picture is
// taken again whichever way it moved.
TEST(UserScreen, AWindowMovedAlongOneAxisShowsAtItsNewPlace) {
    jxtest::TempMachineRoot root;
    const std::u16string name = RegisterPlainClass(u"JxMoved");
    ASSERT_FALSE(name.empty());
    HWND still = ShownPopup(name, 0, 0, 1, 1);
    HWND moving = ShownPopup(name, 4, 0, 1, 1);
    ASSERT_NE(still, nullptr);
    ASSERT_NE(moving, nullptr);
    struct {
        int x, y, width, height;
    } const moves[] = {{2, 0, 3, 1}, {2, 3, 3, 4}};
    for (const auto& move : moves) {
        ASSERT_TRUE(SetWindowPos(moving, nullptr, move.x, move.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
        const jxtest::PngImage screen = ScreenOf(root);
        EXPECT_EQ(screen.width, move.width) << "moved to " << move.x << "," << move.y;
        EXPECT_EQ(screen.height, move.height) << "moved to " << move.x << "," << move.y;
    }
    DestroyWindow(moving);
    DestroyWindow(still);
}
