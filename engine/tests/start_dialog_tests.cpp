// The start dialog on the stand-in's windows: the picture the user sees (image over white, the
// soft shadow around it) recorded as screen.png and compared pixel for pixel with the same
// picture computed here a second time, from the image as libpng reads it; and the shadow's
// behaviour when the dialog paints again, moves, changes size or goes away.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "jxengine/resources.h"
#include "jxengine/startdlg/CJxInitDlg.h"
#include "jxplat/winbase.h"
#include "jxtest/machine_root.h"
#include "jxtest/png_files.h"

namespace JxSetup::Data {
extern const unsigned char kStartImagePng[];
extern const size_t kStartImagePngSize;
} // namespace JxSetup::Data

using JxSetup::Data::CAlphaBitmap;
using JxSetup::Data::CJxInitDlg;
using JxSetup::Data::CShadowWindow;

namespace {

int Scale(int value, int factor) {
    return (value * factor + 127) / 255;
}

class StartDialog : public ::testing::Test {
protected:
    void SetUp() override { JxSetup::Data::RegisterProgramResources(); }
    void TearDown() override { JxSetup::Data::RegisterProgramResources(); }

    static std::vector<jxplat::WindowInfo> Shadows() {
        std::vector<jxplat::WindowInfo> out;
        for (const auto& w : jxplat::ListWindows())
            if (w.className.rfind(u"_TOLVANE_SHADOW_CLASS_", 0) == 0)
                out.push_back(w);
        return out;
    }
    jxtest::PngImage Screen() const {
        const std::string bytes = jxtest::ReadHostFile(m_Root.Path() + "/screen.png");
        return jxtest::ReadPngRgba(jxtest::PngBytes(bytes.begin(), bytes.end()));
    }

    jxtest::TempMachineRoot m_Root;
};

// The shadow's template as the shadow computes it: 4s × 4s, alpha by distance from the inner
// square, premultiplied black, with the dialog's area cut out (rows counted from the top here).
std::vector<int> ShadowTemplateAlpha(int s, double f, int spread, int offset, int radius) {
    const int n = 4 * s;
    const double k = std::log(0.05) / (double(s) * s);
    std::vector<int> alpha(size_t(n) * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int dx = x < s ? s - x : x >= n - s ? x - (n - s) + 1 : 0;
            const int dy = y < s ? s - y : y >= n - s ? y - (n - s) + 1 : 0;
            const double d = std::sqrt(double(dx) * dx + double(dy) * dy);
            const double a =
                std::sin((s - std::min(d, double(s))) * 1.57 / s) * 255 * std::exp((d + f) * (d + f) * k);
            alpha[size_t(y) * n + x] = int(a + 0.5) & 0xFF;
        }
    // The cut, in memory rows of the bottom-up template (memory row m is row n − 1 − m from the top).
    const int rows = n - spread;
    for (int i = 0; i < rows; ++i) {
        const int memoryRow = offset + spread / 2 + i;
        const int fromEnd = std::min(i, rows - 1 - i);
        const int narrow =
            fromEnd < radius
                ? radius - int(std::floor(
                               std::sqrt(double(radius * radius - (radius - fromEnd) * (radius - fromEnd)))))
                : 0;
        for (int x = spread / 2 - offset + narrow; x < n - offset - spread / 2 - narrow; ++x)
            alpha[size_t(n - 1 - memoryRow) * n + x] = 0;
    }
    return alpha;
}

// The source of a destination pixel of a nine-piece stretch: corners as they are, the middle
// stretched to the nearest source pixel.
int NineGridSource(int at, int length, int sourceLength, int margin) {
    if (at < margin)
        return at;
    if (at >= length - margin)
        return at - (length - margin) + (sourceLength - margin);
    return margin + (at - margin) * (sourceLength - 2 * margin) / (length - 2 * margin);
}

// The embedded start image is the PNG file byte for byte: it ends with the end chunk, nothing after.
TEST(StartImage, TheEmbeddedImageEndsWithItsEndChunk) {
    static const unsigned char kEnd[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    ASSERT_GT(JxSetup::Data::kStartImagePngSize, sizeof(kEnd) + 8);
    EXPECT_EQ(memcmp(JxSetup::Data::kStartImagePng, "\x89PNG\r\n\x1a\n", 8), 0);
    EXPECT_EQ(memcmp(JxSetup::Data::kStartImagePng + JxSetup::Data::kStartImagePngSize - sizeof(kEnd), kEnd,
                     sizeof(kEnd)),
              0);
}

// The start image is the picture as it was designed (its halo, card, band, emblem and dots), pixel for
// pixel as libpng reads it: a change to the drawing shows here and needs a new digest.
TEST(StartImage, TheEmbeddedImageIsThePictureAsDesigned) {
    const jxtest::PngImage image = jxtest::ReadPngRgba(jxtest::PngBytes(
        JxSetup::Data::kStartImagePng, JxSetup::Data::kStartImagePng + JxSetup::Data::kStartImagePngSize));
    ASSERT_EQ(image.width, 230);
    ASSERT_EQ(image.height, 230);
    ASSERT_EQ(image.rgba.size(), size_t(230) * 230 * 4);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ASSERT_EQ(EVP_Digest(image.rgba.data(), image.rgba.size(), digest, &length, EVP_sha256(), nullptr), 1);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof(pair), "%02x", digest[i]);
        hex += pair;
    }
    EXPECT_EQ(hex, "ed2039a5adeff257678baf2c3ce48c1b2473bf589e21c974b9b069645436375b");
}

TEST_F(StartDialog, RecordsTheImageOverWhiteWithItsShadowAsTheFormulasGiveThem) {
    CJxInitDlg dialog;
    ASSERT_TRUE(dialog.Create(CJxInitDlg::IDD, nullptr));
    EXPECT_TRUE(dialog.ShowWindow(SW_SHOW)); // the template is visible already

    // The image as libpng reads it, premultiplied, blended over the white dialog.
    const jxtest::PngImage image = jxtest::ReadPngRgba(jxtest::PngBytes(
        JxSetup::Data::kStartImagePng, JxSetup::Data::kStartImagePng + JxSetup::Data::kStartImagePngSize));
    ASSERT_EQ(image.width, 230);
    ASSERT_EQ(image.height, 230);
    // The template (152 × 128 units: 228 × 208 pixels) centred on the 1920 × 1080 screen, then made
    // as large as the image around the same centre.
    RECT rect{};
    GetWindowRect(dialog.m_hWnd, &rect);
    const int left = 846 + 114 - 115;
    const int top = 436 + 104 - 115;
    EXPECT_EQ(rect.left, left);
    EXPECT_EQ(rect.top, top);
    EXPECT_EQ(rect.right - rect.left, 230);
    EXPECT_EQ(rect.bottom - rect.top, 230);

    // The shadow: size 28, spread 46, offset 2, falloff 4, corner radius 1; 276 × 276 at
    // (left − 21, top − 21), constant alpha 112 (opacity 144).
    const int s = 28, spread = 46, offset = 2, margin = 1 + s, n = 4 * s;
    const std::vector<int> shadowAlpha = ShadowTemplateAlpha(s, 4.0, spread, offset, 1);
    const int shadowSize = 230 + spread;
    const int shadowLeft = left + offset - spread / 2;
    const int shadowTop = top + offset - spread / 2;
    const int constant = 112;

    const jxtest::PngImage screen = Screen();
    ASSERT_EQ(screen.width, shadowSize);
    ASSERT_EQ(screen.height, shadowSize);
    for (int y = 0; y < shadowSize; ++y)
        for (int x = 0; x < shadowSize; ++x) {
            int rgba[4] = {0, 0, 0, 0}; // premultiplied, over a transparent desktop
            const int ix = shadowLeft + x - left;
            const int iy = shadowTop + y - top;
            if (ix >= 0 && ix < 230 && iy >= 0 && iy < 230) {
                const uint8_t* p = image.rgba.data() + (size_t(iy) * 230 + size_t(ix)) * 4;
                const int a = p[3];
                for (int k = 0; k < 3; ++k) {
                    const int premultiplied = a == 0 ? 0 : p[k] * (a + 1) >> 8;
                    rgba[k] = premultiplied + Scale(255, 255 - a);
                }
                rgba[3] = 255;
            }
            const int sa = shadowAlpha[size_t(NineGridSource(y, shadowSize, n, margin)) * n +
                                       size_t(NineGridSource(x, shadowSize, n, margin))];
            const int covered = Scale(sa, constant);
            for (int k = 0; k < 4; ++k)
                rgba[k] = std::min(255, (k == 3 ? covered : 0) + Scale(rgba[k], 255 - covered));
            const uint8_t* got = screen.rgba.data() + (size_t(y) * shadowSize + size_t(x)) * 4;
            const int a = rgba[3];
            for (int k = 0; k < 4; ++k) {
                const int expected = k == 3 ? a : a == 0 ? 0 : std::min(255, (rgba[k] * 255 + a / 2) / a);
                ASSERT_EQ(int(got[k]), expected) << "pixel " << x << "," << y << " byte " << k;
            }
        }
    // Inside the dialog the picture is opaque; the shadow is strongest right at its edge.
    EXPECT_EQ(screen.rgba[(size_t(115) * shadowSize + 115) * 4 + 3], 255);
    EXPECT_GT(screen.rgba[(size_t(140) * shadowSize + 18) * 4 + 3], 0);
    EXPECT_EQ(screen.rgba[3], 0);
}

TEST_F(StartDialog, OpacityAndShadowTemplateValues) {
    CAlphaBitmap shadow;
    ASSERT_TRUE(shadow.Create(112, 112, FALSE));
    shadow.MakeShadow(0xFF000000u, 28, 4.0);
    const BYTE* bits = shadow.GetBits();
    for (int y = 28; y < 84; ++y)
        for (int x = 28; x < 84; ++x)
            ASSERT_EQ(bits[(size_t(y) * 112 + size_t(x)) * 4 + 3], 240) << x << "," << y;
    for (int i = 0; i < 112; ++i) {
        EXPECT_EQ(bits[size_t(i) * 4 + 3], 0);
        EXPECT_EQ(bits[(size_t(i) * 112 + 111) * 4 + 3], 0);
    }
    EXPECT_TRUE(shadow.IsPremultiplied());

    WNDCLASSW targetClass{};
    targetClass.lpfnWndProc = DefWindowProcW;
    targetClass.lpszClassName = u"JxTestTarget";
    RegisterClassW(&targetClass);
    HWND target = CreateWindowExW(0, u"JxTestTarget", u"target", WS_POPUP | WS_VISIBLE, 10, 10, 50, 40,
                                  nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(target, nullptr);
    {
        CShadowWindow window(GetModuleHandleW(nullptr), 28, 46, 2, 4.0);
        ASSERT_TRUE(window.Create(target, 0, true));
        // A shadow that follows no window yet takes no opacity: it shows nothing until it follows one.
        window.SetOpacity(255);
        EXPECT_EQ(window.GetConstantAlpha(), 0);
        window.Attach(target);
        const std::pair<int, int> opacities[] = {{255, 224}, {0, 0}, {144, 112}};
        for (const auto& [value, alpha] : opacities) {
            window.SetOpacity(value);
            EXPECT_EQ(window.GetConstantAlpha(), alpha) << value;
        }
    }
    // The shadow object gave the target its own procedure back and took its window with it.
    EXPECT_EQ(GetWindowLongPtrW(target, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(DefWindowProcW));
    EXPECT_TRUE(Shadows().empty());
    EXPECT_TRUE(SetWindowTextW(target, u"still here"));
    DestroyWindow(target);
}

// A shadow for an owner that is no window has no window of its own: its creation fails.
TEST_F(StartDialog, AShadowForAnOwnerThatIsNoWindowIsNotCreated) {
    WNDCLASSW ownerClass{};
    ownerClass.lpfnWndProc = DefWindowProcW;
    ownerClass.lpszClassName = u"JxTestGoneOwner";
    RegisterClassW(&ownerClass);
    HWND gone = CreateWindowExW(0, u"JxTestGoneOwner", u"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                nullptr, nullptr);
    ASSERT_NE(gone, nullptr);
    DestroyWindow(gone);
    CShadowWindow window(GetModuleHandleW(nullptr), 28, 46, 2, 4.0);
    EXPECT_FALSE(window.Create(gone, 0, true));
    EXPECT_EQ(window.GetWindow(), nullptr);
    EXPECT_TRUE(Shadows().empty());
}

// A shadow at most twice its size high or wide is still even: each side fades as the opposite one,
// so a pixel and its mirror images across the middle have one alpha, and the inner pixels are seen.
TEST_F(StartDialog, ASmallShadowFadesAlikeOnOppositeSides) {
    struct Case {
        int width, height, size;
    };
    const Case cases[] = {{4, 4, 2}, {5, 3, 2}, {3, 5, 2}, {6, 5, 3}};
    for (const Case& c : cases) {
        CAlphaBitmap shadow;
        ASSERT_TRUE(shadow.Create(c.width, c.height, FALSE));
        shadow.MakeShadow(0xFF000000u, c.size, 0.0);
        const BYTE* bits = shadow.GetBits();
        const auto alpha = [&](int x, int y) { return int(bits[(size_t(y) * c.width + size_t(x)) * 4 + 3]); };
        EXPECT_GT(alpha(c.width / 2, c.height / 2), 0) << c.width << " x " << c.height;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                EXPECT_EQ(alpha(x, y), alpha(c.width - 1 - x, y))
                    << c.width << " x " << c.height << " pixel " << x << "," << y;
                EXPECT_EQ(alpha(x, y), alpha(x, c.height - 1 - y))
                    << c.width << " x " << c.height << " pixel " << x << "," << y;
            }
    }
}

TEST_F(StartDialog, PremultiplyingTwiceChangesNothing) {
    CAlphaBitmap bitmap;
    ASSERT_TRUE(bitmap.Create(2, 1, FALSE));
    BYTE* bits = bitmap.GetBits();
    const BYTE pixels[8] = {200, 100, 50, 128, 9, 9, 9, 0};
    std::copy(pixels, pixels + 8, bits);
    bitmap.Premultiply();
    const std::vector<BYTE> once(bits, bits + 8);
    EXPECT_EQ(once, (std::vector<BYTE>{100, 50, 25, 128, 0, 0, 0, 0}));
    bitmap.Premultiply();
    EXPECT_EQ(std::vector<BYTE>(bits, bits + 8), once);
}

// A bitmap let go, or made again, gives its old section back: the handle names no object after.
TEST_F(StartDialog, ABitmapLetGoOrMadeAgainDeletesItsSection) {
    CAlphaBitmap bitmap;
    ASSERT_TRUE(bitmap.Create(2, 1, FALSE));
    const HBITMAP first = bitmap.GetHandle();
    ASSERT_TRUE(bitmap.Create(3, 1, FALSE));
    const HBITMAP second = bitmap.GetHandle();
    BITMAP info{};
    EXPECT_EQ(GetObjectW(first, sizeof info, &info), 0);
    ASSERT_EQ(GetObjectW(second, sizeof info, &info), static_cast<int>(sizeof info));
    EXPECT_EQ(info.bmWidth, 3);
    bitmap.Release();
    EXPECT_EQ(bitmap.GetHandle(), nullptr);
    EXPECT_EQ(GetObjectW(second, sizeof info, &info), 0);
    bitmap.Release(); // nothing left to let go
    EXPECT_EQ(bitmap.GetWidth(), -1);
}

TEST_F(StartDialog, ShadowFollowsTheDialogAndGoesWithIt) {
    auto dialog = std::make_unique<CJxInitDlg>();
    ASSERT_TRUE(dialog->Create(CJxInitDlg::IDD, nullptr));
    ASSERT_EQ(Shadows().size(), 1u);
    // A second paint draws the image again but makes no second shadow.
    SendMessageW(dialog->m_hWnd, WM_PAINT, 0, 0);
    ASSERT_EQ(Shadows().size(), 1u);

    // Moving: the shadow moves along in the same batch.
    ASSERT_TRUE(
        SetWindowPos(dialog->m_hWnd, nullptr, 100, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
    RECT shadow = Shadows().front().rect;
    EXPECT_EQ(shadow.left, 79);
    EXPECT_EQ(shadow.top, 29);
    EXPECT_EQ(shadow.right - shadow.left, 276);
    // Nobody else moves the shadow.
    EXPECT_TRUE(SetWindowPos(Shadows().front().handle, nullptr, 0, 0, 10, 10, SWP_NOZORDER));
    EXPECT_EQ(Shadows().front().rect.left, 79);
    EXPECT_EQ(Shadows().front().rect.right - Shadows().front().rect.left, 276);
    // A new size draws the shadow anew at the new size.
    ASSERT_TRUE(
        SetWindowPos(dialog->m_hWnd, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE));
    shadow = Shadows().front().rect;
    EXPECT_EQ(shadow.right - shadow.left, 346);
    EXPECT_EQ(shadow.bottom - shadow.top, 246);
    EXPECT_EQ(Screen().width, 346);
    // The title set on the dialog reaches the shadow.
    SetWindowTextW(dialog->m_hWnd, u"Setup");
    EXPECT_EQ(Shadows().front().title, u"Setup");

    const HWND window = dialog->m_hWnd;
    ASSERT_TRUE(dialog->DestroyWindow());
    EXPECT_FALSE(IsWindow(window));
    EXPECT_TRUE(Shadows().empty());
    EXPECT_EQ(dialog->m_hWnd, nullptr);
    dialog.reset();
    EXPECT_TRUE(jxplat::ListWindows().empty());
}

TEST_F(StartDialog, UndecodableImageLeavesTheTemplateSizeWhiteWithAShadow) {
    static const BYTE broken[] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    const jxplat::DataResource image[] = {{u"PNG", CJxInitDlg::kImageId, broken, sizeof(broken)}};
    jxplat::RegisterDataResources(image, 1);
    CJxInitDlg dialog;
    ASSERT_TRUE(dialog.Create(CJxInitDlg::IDD, nullptr));
    RECT rect{};
    GetWindowRect(dialog.m_hWnd, &rect);
    EXPECT_EQ(rect.left, 846);
    EXPECT_EQ(rect.top, 436);
    EXPECT_EQ(rect.right - rect.left, 228);
    EXPECT_EQ(rect.bottom - rect.top, 208);
    ASSERT_EQ(Shadows().size(), 1u);
    const jxtest::PngImage screen = Screen();
    ASSERT_EQ(screen.width, 228 + 46);
    const uint8_t* middle = screen.rgba.data() + (size_t(23 + 100) * size_t(screen.width) + 23 + 100) * 4;
    EXPECT_EQ(std::vector<int>(middle, middle + 4), (std::vector<int>{255, 255, 255, 255}));
}

// A bitmap without pixels answers as none. A size the bitmap cannot take, or an image that cannot
// be loaded, leaves none, also in place of an earlier one; a shadow of no size changes nothing.
TEST_F(StartDialog, ABitmapThatCouldNotBeMadeOrLoadedHoldsNoPixels) {
    CAlphaBitmap bitmap;
    EXPECT_EQ(bitmap.GetWidth(), -1);
    EXPECT_EQ(bitmap.GetHeight(), -1);
    EXPECT_EQ(bitmap.GetBits(), nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    EXPECT_FALSE(bitmap.Draw(dc, RECT{0, 0, 4, 4}, 255));
    DeleteDC(dc);
    const std::pair<int, int> sizes[] = {{0, 4}, {4, 0}, {-3, 4}, {4, -3}};
    for (const auto& [width, height] : sizes) {
        ASSERT_TRUE(bitmap.Create(2, 2, FALSE));
        EXPECT_FALSE(bitmap.Create(width, height, FALSE)) << width << " x " << height;
        EXPECT_EQ(bitmap.GetWidth(), -1) << width << " x " << height;
    }
    static const BYTE broken[] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    const jxplat::DataResource image[] = {{u"PNG", 4711, broken, sizeof(broken)}};
    jxplat::RegisterDataResources(image, 1);
    for (const UINT id : {4711u, 4712u}) {
        ASSERT_TRUE(bitmap.Create(2, 2, FALSE));
        EXPECT_FALSE(bitmap.LoadPngResource(GetModuleHandleW(nullptr), u"PNG", id, TRUE)) << id;
        EXPECT_EQ(bitmap.GetWidth(), -1) << id;
    }
    ASSERT_TRUE(bitmap.Create(1, 1, FALSE));
    const BYTE pixel[4] = {10, 20, 30, 40};
    std::copy(pixel, pixel + 4, bitmap.GetBits());
    bitmap.MakeShadow(0xFF000000u, 0, 4.0);
    EXPECT_EQ(std::vector<BYTE>(bitmap.GetBits(), bitmap.GetBits() + 4), std::vector<BYTE>(pixel, pixel + 4));
    EXPECT_FALSE(bitmap.IsPremultiplied());
}

// A loaded image lies bottom-up in B, G, R, A bytes; it is premultiplied only when asked.
TEST_F(StartDialog, ALoadedImageIsStoredBottomUpAndPremultipliedOnlyWhenAsked) {
    jxtest::PngSpec spec;
    spec.width = 1;
    spec.height = 2;
    spec.rows = {10, 20, 30, 128, 40, 50, 60, 255};
    const jxtest::PngBytes file = jxtest::WritePng(spec);
    const jxplat::DataResource image[] = {{u"PNG", 4711, file.data(), file.size()}};
    jxplat::RegisterDataResources(image, 1);
    struct Case {
        int premultiply;
        std::vector<BYTE> bytes;
    };
    const Case cases[] = {
        {FALSE, {60, 50, 40, 255, 30, 20, 10, 128}},
        {TRUE, {60, 50, 40, 255, 15, 10, 5, 128}},
    };
    for (const Case& c : cases) {
        CAlphaBitmap bitmap;
        ASSERT_TRUE(bitmap.LoadPngResource(GetModuleHandleW(nullptr), u"PNG", 4711, c.premultiply));
        EXPECT_EQ(bitmap.GetWidth(), 1);
        EXPECT_EQ(bitmap.GetHeight(), 2);
        EXPECT_EQ(std::vector<BYTE>(bitmap.GetBits(), bitmap.GetBits() + 8), c.bytes) << c.premultiply;
        EXPECT_EQ(bitmap.IsPremultiplied(), c.premultiply != 0);
    }
}

// A shadow follows one target, taken only once it has its window; its opacity applies only then.
TEST_F(StartDialog, AShadowTakesOneTargetOnceItHasItsWindow) {
    WNDCLASSW targetClass{};
    targetClass.lpfnWndProc = DefWindowProcW;
    targetClass.lpszClassName = u"JxTestTarget";
    RegisterClassW(&targetClass);
    HWND first = CreateWindowExW(0, u"JxTestTarget", u"first", WS_POPUP | WS_VISIBLE, 10, 10, 50, 40, nullptr,
                                 nullptr, nullptr, nullptr);
    HWND second = CreateWindowExW(0, u"JxTestTarget", u"second", WS_POPUP | WS_VISIBLE, 200, 200, 50, 40,
                                  nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const UINT move = SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE;
    {
        CShadowWindow window(GetModuleHandleW(nullptr), 28, 46, 2, 4.0);
        window.Attach(first); // no window yet
        window.SetOpacity(255);
        EXPECT_EQ(window.GetConstantAlpha(), 0);
        ASSERT_TRUE(window.Create(first, 0, true));
        window.SetOpacity(255); // no target yet
        EXPECT_EQ(window.GetConstantAlpha(), 0);
        window.Attach(first);
        window.Attach(second); // a second target is not taken
        window.SetOpacity(255);
        EXPECT_EQ(window.GetConstantAlpha(), 224);
        ASSERT_EQ(Shadows().size(), 1u);
        EXPECT_EQ(Shadows().front().rect.left, 10 + 2 - 23);
        ASSERT_TRUE(SetWindowPos(second, nullptr, 300, 300, 0, 0, move));
        EXPECT_EQ(Shadows().front().rect.left, 10 + 2 - 23);
        ASSERT_TRUE(SetWindowPos(first, nullptr, 100, 50, 0, 0, move));
        EXPECT_EQ(Shadows().front().rect.left, 100 + 2 - 23);
        EXPECT_EQ(Shadows().front().rect.top, 50 + 2 - 23);
    }
    DestroyWindow(first);
    DestroyWindow(second);
}

// A move that also changes one of the target's sides is a new size, not a move to batch with the
// shadow: the target hears of it once, as it came, and the shadow is drawn anew at the new size.
int g_TargetChanges = 0;

LRESULT CALLBACK CountingTargetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_WINDOWPOSCHANGED)
        ++g_TargetChanges;
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(StartDialog, AShadowFollowsAMoveThatChangesOneSide) {
    WNDCLASSW targetClass{};
    targetClass.lpfnWndProc = CountingTargetProc;
    targetClass.lpszClassName = u"JxCountingTarget";
    RegisterClassW(&targetClass);
    struct Row {
        const char* name;
        int cx, cy;
    };
    for (const Row& row : {Row{"wider", 80, 40}, Row{"taller", 50, 70}}) {
        SCOPED_TRACE(row.name);
        HWND target = CreateWindowExW(0, u"JxCountingTarget", u"target", WS_POPUP | WS_VISIBLE, 10, 10, 50,
                                      40, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(target, nullptr);
        {
            CShadowWindow window(GetModuleHandleW(nullptr), 28, 46, 2, 4.0);
            ASSERT_TRUE(window.Create(target, 0, true));
            window.Attach(target);
            ASSERT_EQ(Shadows().size(), 1u);
            g_TargetChanges = 0;
            ASSERT_TRUE(
                SetWindowPos(target, nullptr, 100, 50, row.cx, row.cy, SWP_NOZORDER | SWP_NOACTIVATE));
            EXPECT_EQ(g_TargetChanges, 1);
            const RECT shadow = Shadows().front().rect;
            EXPECT_EQ(shadow.left, 100 + 2 - 23);
            EXPECT_EQ(shadow.top, 50 + 2 - 23);
            EXPECT_EQ(shadow.right - shadow.left, row.cx + 46);
            EXPECT_EQ(shadow.bottom - shadow.top, row.cy + 46);
        }
        DestroyWindow(target);
    }
}

} // namespace
