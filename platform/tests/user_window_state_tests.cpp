// A window's state as its calls leave it: place and size, visibility, enabled state, text, the
// values kept with it, the windows it owns, and batches of moves.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/text.h"
#include "jxtest/machine_root.h"

namespace {

// What the test windows' procedure saw, as "message window" entries; a hook may change a position.
std::vector<std::pair<UINT, HWND>> g_Seen;
void (*g_OnChanging)(HWND, WINDOWPOS*) = nullptr;
int g_Paints = 0;

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_WINDOWPOSCHANGING || message == WM_WINDOWPOSCHANGED || message == WM_DESTROY)
        g_Seen.emplace_back(message, window);
    if (message == WM_PAINT)
        ++g_Paints;
    if (message == WM_WINDOWPOSCHANGING && g_OnChanging)
        g_OnChanging(window, reinterpret_cast<WINDOWPOS*>(lParam));
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK Other(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_GETTEXTLENGTH ? 99 : 0;
}

class WindowState : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = Procedure;
        windowClass.lpszClassName = u"JxStateTest";
        RegisterClassW(&windowClass); // once per process: the classes outlive the test
        g_Seen.clear();
        g_OnChanging = nullptr;
    }
    void TearDown() override { g_OnChanging = nullptr; }

    static HWND Make(DWORD style = WS_POPUP, HWND owner = nullptr, int width = 30, int height = 40) {
        return CreateWindowExW(0, u"JxStateTest", u"Jx", style, 10, 20, width, height, owner, nullptr,
                               nullptr, nullptr);
    }

    static std::string Rect(HWND window) {
        RECT r{};
        if (!GetWindowRect(window, &r))
            return "none";
        RECT client{};
        GetClientRect(window, &client);
        return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) +
               "x" + std::to_string(r.bottom - r.top) + " client " + std::to_string(client.right) + "x" +
               std::to_string(client.bottom);
    }

    jxtest::TempMachineRoot m_Root;
};

} // namespace

// A move keeps the size and a resize the place unless the flags say otherwise; a size below zero
// is none; the procedure sees the change coming and may change it.
TEST_F(WindowState, AMoveOrAResizeChangesWhatItNames) {
    const struct {
        const char* what;
        int x, y, cx, cy;
        UINT flags;
        std::string rect;
    } cases[] = {
        {"move only", 5, 6, 99, 99, SWP_NOSIZE | SWP_NOZORDER, "5,6 30x40 client 30x40"},
        {"size only", 99, 99, 50, 60, SWP_NOMOVE, "10,20 50x60 client 50x60"},
        {"both", 1, 2, 3, 4, 0, "1,2 3x4 client 3x4"},
        {"a size below zero", 1, 2, -3, -4, SWP_NOMOVE, "10,20 0x0 client 0x0"},
        {"neither", 1, 2, 3, 4, SWP_NOMOVE | SWP_NOSIZE, "10,20 30x40 client 30x40"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HWND window = Make();
        ASSERT_NE(window, nullptr);
        g_Seen.clear();
        ASSERT_TRUE(SetWindowPos(window, nullptr, c.x, c.y, c.cx, c.cy, c.flags));
        EXPECT_EQ(Rect(window), c.rect);
        EXPECT_EQ(g_Seen, (std::vector<std::pair<UINT, HWND>>{{WM_WINDOWPOSCHANGING, window},
                                                              {WM_WINDOWPOSCHANGED, window}}));
        DestroyWindow(window);
    }

    HWND window = Make(WS_POPUP, nullptr, -5, 8);
    EXPECT_EQ(Rect(window), "10,20 0x8 client 0x8");
    ASSERT_TRUE(MoveWindow(window, 7, 8, 9, 10, TRUE));
    EXPECT_EQ(Rect(window), "7,8 9x10 client 9x10");
    g_OnChanging = [](HWND, WINDOWPOS* position) { position->x = 100; };
    ASSERT_TRUE(MoveWindow(window, 7, 8, 9, 10, FALSE));
    EXPECT_EQ(Rect(window), "100,8 9x10 client 9x10");
    // A window that its procedure destroys on the way is not moved.
    g_OnChanging = [](HWND w, WINDOWPOS*) { DestroyWindow(w); };
    EXPECT_FALSE(SetWindowPos(window, nullptr, 0, 0, 1, 1, 0));
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(SetWindowPos(window, nullptr, 0, 0, 1, 1, 0));
    EXPECT_EQ(Rect(window), "none");
}

// A visible window is painted again when a move changes its size or shows it, unless the flags ask
// for no redraw; a move that only changes its place or order keeps what it shows.
TEST_F(WindowState, OnlyAResizeOrAShowRepaintsUnlessNoRedrawIsAsked) {
    const struct {
        const char* what;
        bool hiddenBefore;
        int cx, cy;
        UINT flags;
        int paints;
    } cases[] = {
        {"move only", false, 0, 0, SWP_NOSIZE | SWP_NOZORDER, 0},
        {"order only", false, 0, 0, SWP_NOMOVE | SWP_NOSIZE, 0},
        {"resize", false, 50, 60, SWP_NOMOVE, 1},
        {"resize without redraw", false, 50, 60, SWP_NOMOVE | SWP_NOREDRAW, 0},
        {"show", true, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW, 1},
        {"show without redraw", true, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW | SWP_NOREDRAW, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HWND window = Make(c.hiddenBefore ? WS_POPUP : WS_POPUP | WS_VISIBLE);
        ASSERT_NE(window, nullptr);
        g_Paints = 0;
        ASSERT_TRUE(SetWindowPos(window, nullptr, 3, 4, c.cx, c.cy, c.flags));
        EXPECT_EQ(g_Paints, c.paints);
        DestroyWindow(window);
    }
}

// ShowWindow and EnableWindow answer the state before; the flags of a move show or hide.
TEST_F(WindowState, ShowAndEnableAnswerTheStateBefore) {
    HWND window = Make();
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_FALSE(ShowWindow(window, SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_TRUE(ShowWindow(window, SW_SHOW));
    EXPECT_TRUE(ShowWindow(window, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(window));
    ASSERT_TRUE(SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW));
    EXPECT_TRUE(IsWindowVisible(window));
    ASSERT_TRUE(SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_HIDEWINDOW));
    EXPECT_FALSE(IsWindowVisible(window));

    EXPECT_FALSE(EnableWindow(window, FALSE)) << "it was enabled";
    EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE) & WS_DISABLED, WS_DISABLED);
    EXPECT_TRUE(EnableWindow(window, FALSE));
    EXPECT_TRUE(EnableWindow(window, TRUE)) << "it was disabled";
    EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE) & WS_DISABLED, 0);
    EXPECT_FALSE(EnableWindow(window, TRUE));

    HWND shown = Make(WS_POPUP | WS_VISIBLE);
    EXPECT_TRUE(IsWindowVisible(shown));
    DestroyWindow(shown);
    DestroyWindow(window);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_FALSE(EnableWindow(window, TRUE));
    EXPECT_FALSE(InvalidateRect(window, nullptr, TRUE));
    EXPECT_FALSE(UpdateWindow(window));
}

// ShowWindow paints the window it shows, once; showing a shown window or hiding one paints nothing.
TEST_F(WindowState, ShowWindowPaintsOnlyAWindowItShows) {
    HWND window = Make();
    ASSERT_NE(window, nullptr);
    g_Paints = 0;
    const struct {
        int command;
        int paints;
    } steps[] = {{SW_SHOW, 1}, {SW_SHOW, 1}, {SW_HIDE, 1}, {SW_SHOW, 2}};
    for (const auto& step : steps) {
        ShowWindow(window, step.command);
        EXPECT_EQ(g_Paints, step.paints) << "after command " << step.command;
    }
    DestroyWindow(window);
}

TEST_F(WindowState, TheTextIsSetAndReadThroughTheProcedure) {
    HWND window = Make();
    WCHAR text[16] = {};
    ASSERT_TRUE(SetWindowTextW(window, u"Jx Setup"));
    EXPECT_EQ(GetWindowTextW(window, text, 16), 8);
    EXPECT_EQ(std::u16string(text), u"Jx Setup");
    EXPECT_EQ(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0), 8);
    EXPECT_EQ(GetWindowTextW(window, text, 1), 0);
    EXPECT_EQ(std::u16string(text), u"");
    EXPECT_EQ(GetWindowTextW(window, text, 0), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetWindowTextW(window, nullptr, 16), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    text[0] = u'Q';
    EXPECT_EQ(SendMessageW(window, WM_GETTEXT, 0, reinterpret_cast<LPARAM>(text)), 0);
    EXPECT_EQ(text[0], u'Q') << "a buffer of no size is left alone";
    EXPECT_EQ(SendMessageW(window, WM_GETTEXT, 16, 0), 0) << "no buffer gets no text";
    ASSERT_TRUE(SetWindowTextW(window, nullptr));
    EXPECT_EQ(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0), 0);
    EXPECT_EQ(SendMessageW(window, WM_GETTEXT, 0, reinterpret_cast<LPARAM>(text)), 0);
    DestroyWindow(window);
    EXPECT_EQ(GetWindowTextW(window, text, 16), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(SetWindowTextW(window, u"x"));
}

// Each value kept with a window is set and read by its index, the set answering the value before;
// a new procedure takes the window's messages; an unknown index is refused.
TEST_F(WindowState, TheValuesKeptWithAWindow) {
    HWND window = Make(WS_POPUP | WS_DISABLED);
    const struct {
        int index;
        LONG_PTR before, after;
    } cases[] = {
        {GWLP_USERDATA, 0, 1234},
        {GWL_STYLE, LONG_PTR(WS_POPUP | WS_DISABLED), LONG_PTR(WS_POPUP)},
        {GWL_EXSTYLE, 0, LONG_PTR(WS_EX_LAYERED)},
        {GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Procedure), reinterpret_cast<LONG_PTR>(&Other)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(GetWindowLongPtrW(window, c.index), c.before);
        SetLastError(ERROR_INVALID_DATA);
        EXPECT_EQ(SetWindowLongPtrW(window, c.index, c.after), c.before);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
        EXPECT_EQ(GetWindowLongPtrW(window, c.index), c.after);
    }
    EXPECT_EQ(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0), 99) << "the new procedure answers";
    EXPECT_EQ(CallWindowProcW(Procedure, window, WM_GETTEXTLENGTH, 0, 0), 2);
    EXPECT_EQ(CallWindowProcW(nullptr, window, WM_GETTEXTLENGTH, 0, 0), 0);
    for (auto call : {+[](HWND w) { return SetWindowLongPtrW(w, 5, 1); },
                      +[](HWND w) { return GetWindowLongPtrW(w, 5); }}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(call(window), 0);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_INDEX));
    }
    SetWindowLongPtrW(window, GWLP_WNDPROC, 0);
    EXPECT_EQ(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0), 0) << "a window without a procedure answers 0";
    DestroyWindow(window);
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), 0);
    EXPECT_EQ(SetWindowLongPtrW(window, GWLP_USERDATA, 5), 0);
}

// A window goes with the windows it owns, they first; an owner that is no window is refused.
TEST_F(WindowState, AWindowGoesWithTheWindowsItOwns) {
    HWND owner = Make();
    HWND owned = Make(WS_POPUP, owner);
    HWND other = Make();
    ASSERT_NE(owned, nullptr);
    g_Seen.clear();
    ASSERT_TRUE(DestroyWindow(owner));
    EXPECT_EQ(g_Seen, (std::vector<std::pair<UINT, HWND>>{{WM_DESTROY, owned}, {WM_DESTROY, owner}}));
    EXPECT_FALSE(IsWindow(owned));
    EXPECT_TRUE(IsWindow(other));
    EXPECT_FALSE(DestroyWindow(owner));
    EXPECT_EQ(Make(WS_POPUP, owner), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    DestroyWindow(other);
}

// A batch moves each of its windows at its end; a window that is gone ends the batch at once.
TEST_F(WindowState, ABatchOfMovesTakesEffectAtItsEnd) {
    HWND first = Make(), second = Make();
    HDWP batch = BeginDeferWindowPos(2);
    ASSERT_NE(batch, nullptr);
    batch = DeferWindowPos(batch, first, nullptr, 1, 1, 0, 0, SWP_NOSIZE);
    batch = DeferWindowPos(batch, second, nullptr, 2, 2, 5, 5, 0);
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(Rect(first), "10,20 30x40 client 30x40") << "nothing moves before the end";
    ASSERT_TRUE(EndDeferWindowPos(batch));
    EXPECT_EQ(Rect(first), "1,1 30x40 client 30x40");
    EXPECT_EQ(Rect(second), "2,2 5x5 client 5x5");

    batch = BeginDeferWindowPos(1);
    DestroyWindow(second);
    EXPECT_EQ(DeferWindowPos(batch, second, nullptr, 0, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_EQ(DeferWindowPos(nullptr, first, nullptr, 0, 0, 0, 0, 0), nullptr);
    EXPECT_FALSE(EndDeferWindowPos(nullptr));
    EXPECT_EQ(BeginDeferWindowPos(-1), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

    // A batch whose window went before its end fails, and moves the others.
    batch = BeginDeferWindowPos(0);
    HWND third = Make();
    batch = DeferWindowPos(batch, third, nullptr, 3, 3, 0, 0, SWP_NOSIZE);
    batch = DeferWindowPos(batch, first, nullptr, 4, 4, 0, 0, SWP_NOSIZE);
    DestroyWindow(third);
    EXPECT_FALSE(EndDeferWindowPos(batch));
    EXPECT_EQ(Rect(first), "4,4 30x40 client 30x40");
    DestroyWindow(first);
}

TEST_F(WindowState, ClassesNeedANameAndAProcedure) {
    WNDCLASSW windowClass{};
    windowClass.lpszClassName = u"JxNoProcedure";
    EXPECT_EQ(RegisterClassW(&windowClass), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    windowClass.lpfnWndProc = Procedure;
    windowClass.lpszClassName = nullptr;
    EXPECT_EQ(RegisterClassW(&windowClass), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(RegisterClassW(nullptr), 0);
    EXPECT_FALSE(GetClassInfoW(nullptr, u"JxNoProcedure", &windowClass));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_DOES_NOT_EXIST));
    EXPECT_FALSE(GetClassInfoW(nullptr, nullptr, &windowClass));
    EXPECT_TRUE(GetClassInfoW(nullptr, u"jxstatetest", nullptr));
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN + 1), 0);
}

// The windows of the process come bottom of the Z order first with their class, title, place and
// whether they are shown and layered; a move that may change the order brings a window to the top.
TEST_F(WindowState, TheWindowsListInTheirOrder) {
    HWND first = Make(WS_POPUP | WS_VISIBLE);
    HWND second = CreateWindowExW(WS_EX_LAYERED, u"JxStateTest", u"Layered", WS_POPUP, 1, 2, 3, 4, nullptr,
                                  nullptr, nullptr, nullptr);
    auto list = [] {
        std::vector<std::string> lines;
        for (const jxplat::WindowInfo& w : jxplat::ListWindows())
            lines.push_back(jxtext::N(w.className.c_str()) + " " + jxtext::N(w.title.c_str()) + " " +
                            std::to_string(w.rect.left) + "," + std::to_string(w.rect.top) + "," +
                            std::to_string(w.rect.right) + "," + std::to_string(w.rect.bottom) +
                            (w.visible ? " shown" : " hidden") + (w.layered ? " layered" : ""));
        return lines;
    };
    EXPECT_EQ(list(), (std::vector<std::string>{"JxStateTest Jx 10,20,40,60 shown",
                                                "JxStateTest Layered 1,2,4,6 hidden layered"}));
    ASSERT_TRUE(SetWindowPos(first, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    EXPECT_EQ(list(), (std::vector<std::string>{"JxStateTest Layered 1,2,4,6 hidden layered",
                                                "JxStateTest Jx 10,20,40,60 shown"}));
    ASSERT_TRUE(SetWindowPos(second, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER));
    EXPECT_EQ(list().back(), "JxStateTest Jx 10,20,40,60 shown") << "no change of order";
    DestroyWindow(first);
    DestroyWindow(second);
    EXPECT_TRUE(list().empty());
}
