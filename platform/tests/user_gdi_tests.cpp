// Drawing into memory device contexts: 32-bit sections, fills clipped to the bitmap, alpha blending,
// and the rule that a selected bitmap stays until it is selected out.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/text.h"
#include "jxplat/wingdi.h"
#include "jxplat/winuser_windows.h"
#include "jxtest/machine_root.h"
#include "user_test_support.h"

namespace {

HBITMAP NewSection(LONG width, LONG height, BYTE*& bits) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* pointer = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pointer, nullptr, 0);
    bits = static_cast<BYTE*>(pointer);
    return bitmap;
}

std::array<BYTE, 4> PixelAt(const BYTE* bits, size_t index) {
    return {bits[index * 4], bits[index * 4 + 1], bits[index * 4 + 2], bits[index * 4 + 3]};
}

// A target section of two columns and `targetHeight` rows and a one-pixel source section, each
// selected into a memory DC of its own, for the blend tests.
struct CBlendPair {
    explicit CBlendPair(LONG targetHeight)
        : target(NewSection(2, targetHeight, to)), source(NewSection(1, -1, from)) {
        SelectObject(toDc, target);
        SelectObject(fromDc, source);
    }
    ~CBlendPair() {
        DeleteDC(toDc);
        DeleteDC(fromDc);
        DeleteObject(target);
        DeleteObject(source);
    }
    CBlendPair(const CBlendPair&) = delete;
    CBlendPair& operator=(const CBlendPair&) = delete;

    BYTE* to = nullptr;
    BYTE* from = nullptr;
    HBITMAP target;
    HBITMAP source;
    HDC toDc = CreateCompatibleDC(nullptr);
    HDC fromDc = CreateCompatibleDC(nullptr);
};

// A plain popup window of the given size, of a class of its own; nullptr when either cannot be made.
HWND NewPopup(const std::u16string& classPrefix, int width, int height) {
    const std::u16string name = RegisterPlainClass(classPrefix);
    if (name.empty())
        return nullptr;
    return CreateWindowExW(0, name.c_str(), u"", WS_POPUP, 0, 0, width, height, nullptr, nullptr, nullptr,
                           nullptr);
}

} // namespace

// A fill paints the part of its rectangle on the bitmap (rows of a bottom-up section counted from
// the top) with alpha 0; a handle that is no brush paints nothing.
TEST(GdiMemoryDc, AFillIsClippedToTheBitmapAndLeavesAlphaZero) {
    jxtest::TempMachineRoot root;
    BYTE* bits = nullptr;
    HBITMAP bitmap = NewSection(2, 2, bits); // bottom-up: the top row is stored last
    ASSERT_NE(bitmap, nullptr);
    std::memset(bits, 0xEE, 16);
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, bitmap);
    HBRUSH brush = CreateSolidBrush(RGB(10, 20, 30));
    const RECT topRight{1, -5, 9, 1};
    EXPECT_EQ(FillRect(dc, &topRight, brush), 1);
    const std::array<BYTE, 4> untouched{0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(PixelAt(bits, 3), (std::array<BYTE, 4>{30, 20, 10, 0}));
    for (size_t i : {0, 1, 2})
        EXPECT_EQ(PixelAt(bits, i), untouched) << i;
    const RECT all{0, 0, 2, 2};
    EXPECT_EQ(FillRect(dc, &all, reinterpret_cast<HBRUSH>(bitmap)), 0);
    EXPECT_EQ(PixelAt(bits, 0), untouched);
    SelectObject(dc, GetStockObject(WHITE_BRUSH)); // a brush does not replace the selected bitmap
    EXPECT_EQ(FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))), 1);
    EXPECT_EQ(PixelAt(bits, 0), (std::array<BYTE, 4>{255, 255, 255, 0}));
    DeleteObject(brush);
    DeleteDC(dc);
    DeleteObject(bitmap);
}

// A fill paints the pixels of its rectangle that lie on the bitmap, its right and bottom edges
// excluded, and nothing else.
TEST(GdiMemoryDc, AFillPaintsItsRectangleWithoutItsRightAndBottomEdges) {
    jxtest::TempMachineRoot root;
    BYTE* bits = nullptr;
    HBITMAP bitmap = NewSection(3, -3, bits); // top-down: pixel index = row * 3 + column
    ASSERT_NE(bitmap, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, bitmap);
    HBRUSH brush = CreateSolidBrush(RGB(10, 20, 30));
    const std::array<BYTE, 4> untouched{0xEE, 0xEE, 0xEE, 0xEE};
    const std::array<BYTE, 4> painted{30, 20, 10, 0};
    const struct {
        const char* name;
        RECT rect;
        std::vector<size_t> painted;
    } cases[] = {
        {"one pixel at the corner", {0, 0, 1, 1}, {0}},
        {"two pixels in the middle row", {1, 1, 3, 2}, {4, 5}},
        {"over the top and right edges", {2, -1, 5, 1}, {2}},
        {"over the left and bottom edges", {-2, 2, 1, 9}, {6}},
        {"no width", {1, 0, 1, 3}, {}},
        {"no height", {0, 2, 3, 2}, {}},
    };
    for (const auto& c : cases) {
        std::memset(bits, 0xEE, 36);
        EXPECT_EQ(FillRect(dc, &c.rect, brush), 1) << c.name;
        for (size_t i = 0; i < 9; ++i) {
            const bool inside = std::find(c.painted.begin(), c.painted.end(), i) != c.painted.end();
            EXPECT_EQ(PixelAt(bits, i), inside ? painted : untouched) << c.name << ", pixel " << i;
        }
    }
    DeleteObject(brush);
    DeleteDC(dc);
    DeleteObject(bitmap);
}

// Per-pixel alpha lays the source over what is there; a constant alpha of 255 without it replaces
// it; target pixels off the bitmap are skipped; a source rectangle off its bitmap or another
// operation is refused.
TEST(GdiMemoryDc, AlphaBlendBlendsWithinTheTargetAndRefusesBadSources) {
    jxtest::TempMachineRoot root;
    CBlendPair pair(-1);
    ASSERT_NE(pair.target, nullptr);
    ASSERT_NE(pair.source, nullptr);
    const std::array<BYTE, 4> grey{100, 100, 100, 100};
    const BYTE half[4] = {200, 0, 0, 128};
    std::memcpy(pair.from, half, 4);
    struct {
        const char* name;
        int x, width;
        BYTE alphaFormat;
        std::array<BYTE, 4> first, second;
    } rows[] = {
        {"per pixel", 1, 1, AC_SRC_ALPHA, grey, {250, 50, 50, 178}},
        {"constant", 1, 1, 0, grey, {200, 0, 0, 128}},
        {"half off the left edge", -1, 2, 0, {200, 0, 0, 128}, grey},
    };
    for (const auto& row : rows) {
        for (size_t i = 0; i < 2; ++i)
            std::memcpy(pair.to + i * 4, grey.data(), 4);
        const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, row.alphaFormat};
        EXPECT_TRUE(AlphaBlend(pair.toDc, row.x, 0, row.width, 1, pair.fromDc, 0, 0, 1, 1, blend))
            << row.name;
        EXPECT_EQ(PixelAt(pair.to, 0), row.first) << row.name;
        EXPECT_EQ(PixelAt(pair.to, 1), row.second) << row.name;
    }
    const BLENDFUNCTION over{AC_SRC_OVER, 0, 255, 0};
    const BLENDFUNCTION otherOperation{1, 0, 255, 0};
    SetLastError(0);
    EXPECT_FALSE(AlphaBlend(pair.toDc, 0, 0, 1, 1, pair.fromDc, 1, 0, 1, 1, over));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(AlphaBlend(pair.toDc, 0, 0, 1, 1, pair.fromDc, 0, 0, 1, 2, over));
    EXPECT_FALSE(AlphaBlend(pair.toDc, 0, 0, 1, 1, pair.fromDc, 0, 0, 1, 1, otherOperation));
}

// Target pixels past any edge of the bitmap are skipped, a target rectangle of no size, a source
// rectangle that starts before its bitmap, unknown flags or no source are refused, and a refused
// blend leaves the target as it was.
TEST(GdiMemoryDc, AlphaBlendSkipsPixelsPastEveryEdgeAndRefusesEmptyOrNegativeRectangles) {
    jxtest::TempMachineRoot root;
    CBlendPair pair(-2); // top-down: pixel index = row * 2 + column
    ASSERT_NE(pair.target, nullptr);
    ASSERT_NE(pair.source, nullptr);
    const std::array<BYTE, 4> grey{100, 100, 100, 100};
    const std::array<BYTE, 4> red{0, 0, 200, 255};
    std::memcpy(pair.from, red.data(), 4);
    const BLENDFUNCTION over{AC_SRC_OVER, 0, 255, 0};
    const auto paintGrey = [&] {
        for (size_t i = 0; i < 4; ++i)
            std::memcpy(pair.to + i * 4, grey.data(), 4);
    };
    struct {
        const char* name;
        int x, y, width, height;
        size_t painted; // the one pixel that takes the source
    } placed[] = {
        {"over the right and bottom edges", 1, 1, 2, 2, 3},
        {"over the top edge", 0, -1, 1, 2, 0},
        {"over the left edge", -1, 1, 2, 1, 2},
    };
    for (const auto& row : placed) {
        paintGrey();
        EXPECT_TRUE(AlphaBlend(pair.toDc, row.x, row.y, row.width, row.height, pair.fromDc, 0, 0, 1, 1, over))
            << row.name;
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(PixelAt(pair.to, i), i == row.painted ? red : grey) << row.name << ", pixel " << i;
    }

    const BLENDFUNCTION flagged{AC_SRC_OVER, 1, 255, 0};
    struct {
        const char* name;
        int width, height, sourceX, sourceY, sourceWidth, sourceHeight;
        BLENDFUNCTION blend;
        HDC from;
    } refused[] = {
        {"no target width", 0, 1, 0, 0, 1, 1, over, pair.fromDc},
        {"no target height", 1, 0, 0, 0, 1, 1, over, pair.fromDc},
        {"no source width", 1, 1, 0, 0, 0, 1, over, pair.fromDc},
        {"no source height", 1, 1, 0, 0, 1, 0, over, pair.fromDc},
        {"a source left of its bitmap", 1, 1, -1, 0, 1, 1, over, pair.fromDc},
        {"a source above its bitmap", 1, 1, 0, -1, 1, 1, over, pair.fromDc},
        {"blend flags", 1, 1, 0, 0, 1, 1, flagged, pair.fromDc},
        {"no source", 1, 1, 0, 0, 1, 1, over, nullptr},
    };
    for (const auto& row : refused) {
        paintGrey();
        SetLastError(0);
        EXPECT_FALSE(AlphaBlend(pair.toDc, 0, 0, row.width, row.height, row.from, row.sourceX, row.sourceY,
                                row.sourceWidth, row.sourceHeight, row.blend))
            << row.name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << row.name;
        EXPECT_EQ(PixelAt(pair.to, 0), grey) << row.name;
    }
}

// A bitmap selected into a DC is not deleted until it is selected out; its description is its size.
TEST(GdiMemoryDc, ASelectedBitmapIsKeptUntilSelectedOut) {
    jxtest::TempMachineRoot root;
    BYTE* bits = nullptr;
    HBITMAP bitmap = NewSection(3, -2, bits);
    ASSERT_NE(bitmap, nullptr);
    BITMAP description{};
    ASSERT_EQ(GetObjectW(bitmap, sizeof(description), &description), int(sizeof(BITMAP)));
    EXPECT_EQ(description.bmWidth, 3);
    EXPECT_EQ(description.bmHeight, 2);
    EXPECT_EQ(description.bmBits, bits);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, bitmap);
    ASSERT_NE(previous, nullptr);
    EXPECT_FALSE(DeleteObject(bitmap));
    EXPECT_EQ(SelectObject(dc, previous), bitmap);
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_FALSE(DeleteObject(bitmap));
    EXPECT_EQ(GetObjectW(bitmap, sizeof(description), &description), 0);
    DeleteDC(dc);
}

// Only 32-bit uncompressed sections of one plane with a size are made.
TEST(GdiMemoryDc, SectionsOfAnotherKindAreRefused) {
    jxtest::TempMachineRoot root;
    const BITMAPINFOHEADER good{sizeof(BITMAPINFOHEADER), 2, 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    struct {
        const char* name;
        BITMAPINFOHEADER header;
    } rows[] = {
        {"24 bits", {sizeof(BITMAPINFOHEADER), 2, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0}},
        {"two planes", {sizeof(BITMAPINFOHEADER), 2, 2, 2, 32, BI_RGB, 0, 0, 0, 0, 0}},
        {"bit fields", {sizeof(BITMAPINFOHEADER), 2, 2, 1, 32, 3 /* bit fields */, 0, 0, 0, 0, 0}},
        {"no width", {sizeof(BITMAPINFOHEADER), 0, 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0}},
        {"no height", {sizeof(BITMAPINFOHEADER), 2, 0, 1, 32, BI_RGB, 0, 0, 0, 0, 0}},
        {"a short header", {sizeof(BITMAPINFOHEADER) - 1, 2, 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0}},
    };
    for (const auto& row : rows) {
        BITMAPINFO info{};
        info.bmiHeader = row.header;
        void* bits = &info;
        SetLastError(0);
        EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr) << row.name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << row.name;
        EXPECT_EQ(bits, nullptr) << row.name;
    }
    BITMAPINFO info{};
    info.bmiHeader = good;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    EXPECT_NE(bitmap, nullptr);
    EXPECT_NE(bits, nullptr);
    DeleteObject(bitmap);
}

// A selection answers what it replaced: the memory DC's own bitmap first, the white brush for a
// brush (which leaves the bitmap selected); a window's DC takes no bitmap, and a handle that is no
// object is refused.
TEST(GdiMemoryDc, ASelectionAnswersWhatItReplaced) {
    jxtest::TempMachineRoot root;
    BYTE* bits = nullptr;
    HBITMAP bitmap = NewSection(1, 1, bits);
    ASSERT_NE(bitmap, nullptr);
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ own = SelectObject(dc, bitmap);
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, bitmap);
    EXPECT_EQ(SelectObject(dc, brush), GetStockObject(WHITE_BRUSH));
    EXPECT_FALSE(DeleteObject(bitmap)) << "still selected";
    EXPECT_EQ(SelectObject(dc, own), bitmap);
    EXPECT_EQ(SelectObject(dc, own), own);

    HWND window = NewPopup(u"JxSelected", 1, 1);
    ASSERT_NE(window, nullptr);
    HDC windowDc = GetDC(window);
    ASSERT_NE(windowDc, nullptr);
    EXPECT_EQ(SelectObject(windowDc, bitmap), nullptr);
    EXPECT_TRUE(DeleteObject(bitmap)) << "selected nowhere";
    SetLastError(0);
    EXPECT_EQ(SelectObject(dc, bitmap), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    ReleaseDC(window, windowDc);
    DestroyWindow(window);
    SetLastError(0);
    EXPECT_EQ(GetDC(window), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    DeleteDC(dc);
    DeleteObject(brush);
}

// A window's device context draws on the window's own picture; once the window is gone, it draws
// nowhere.
TEST(GdiWindowDc, DrawsOnTheWindowWhileTheWindowExists) {
    jxtest::TempMachineRoot root;
    HWND window = NewPopup(u"JxPainted", 2, 1);
    ASSERT_NE(window, nullptr);
    HDC windowDc = GetDC(window);
    ASSERT_NE(windowDc, nullptr);
    HBRUSH brush = CreateSolidBrush(RGB(10, 20, 30));
    const RECT all{0, 0, 2, 1};
    EXPECT_EQ(FillRect(windowDc, &all, brush), 1);

    BYTE* bits = nullptr;
    HBITMAP bitmap = NewSection(2, 1, bits);
    ASSERT_NE(bitmap, nullptr);
    std::memset(bits, 0xEE, 8);
    HDC memory = CreateCompatibleDC(nullptr);
    SelectObject(memory, bitmap);
    EXPECT_TRUE(AlphaBlend(memory, 0, 0, 2, 1, windowDc, 0, 0, 2, 1, BLENDFUNCTION{AC_SRC_OVER, 0, 255, 0}));
    EXPECT_EQ(PixelAt(bits, 1)[0], 30);
    EXPECT_EQ(PixelAt(bits, 1)[1], 20);
    EXPECT_EQ(PixelAt(bits, 1)[2], 10);

    DestroyWindow(window);
    EXPECT_EQ(FillRect(windowDc, &all, brush), 0);
    ReleaseDC(window, windowDc);
    DeleteDC(memory);
    DeleteObject(bitmap);
    DeleteObject(brush);
}

// A paint of a window hands out a device context of the window and the window's client area to
// paint; a window that is not there, or no paint structure, gets none.
TEST(GdiWindowDc, APaintCoversTheClientAreaOfAnExistingWindow) {
    jxtest::TempMachineRoot root;
    HWND window = NewPopup(u"JxPaintedOnce", 4, 3);
    ASSERT_NE(window, nullptr);
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(window, &paint);
    EXPECT_NE(dc, nullptr);
    EXPECT_EQ(paint.hdc, dc);
    EXPECT_EQ(paint.rcPaint.right - paint.rcPaint.left, 4);
    EXPECT_EQ(paint.rcPaint.bottom - paint.rcPaint.top, 3);
    EndPaint(window, &paint);
    EXPECT_EQ(BeginPaint(window, nullptr), nullptr);
    DestroyWindow(window);
    PAINTSTRUCT gone{};
    EXPECT_EQ(BeginPaint(window, &gone), nullptr);
}
