// The framework's dialog objects: the object gets its window's messages while the window lives,
// learns of the window's end once (no window afterwards), and an object that goes away with its
// window still open takes the window with it.
#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/afxwin.h"
#include "jxplat/winuser_windows.h"
#include "jxtest/machine_root.h"

namespace {

// The template number each test registers and passes to Create; the dialog is made only when the
// two match.
constexpr UINT kTemplate = 321;
// A private application message, so the counter reacts only to the test's own sends and not to
// messages the framework sends while creating the window.
constexpr UINT kPing = WM_APP + 7;

class CCountingDialog : public CDialog {
public:
    CCountingDialog() : CDialog(kTemplate) {}
    int inits = 0;
    int pings = 0;
    int ends = 0;

    BOOL OnInitDialog() override {
        ++inits;
        return TRUE;
    }

protected:
    // FALSE leaves every other message to the base class; TRUE with a result of 0 marks a ping as
    // handled.
    BOOL OnWndMsg(UINT message, WPARAM, LPARAM, LRESULT* result) override {
        if (message != kPing)
            return FALSE;
        ++pings;
        *result = 0;
        return TRUE;
    }
    // Runs after the window's last message, so a count of exactly 1 shows the end is learned of
    // once.
    void PostNcDestroy() override { ++ends; }
};

} // namespace

TEST(AfxDialogRules, TheObjectFollowsItsWindowFromCreationToItsEnd) {
    jxtest::TempMachineRoot root;
    const jxplat::DialogResource templates[] = {{kTemplate, WS_POPUP, 0, 8, 8}};
    jxplat::RegisterDialogResources(templates, 1);

    CCountingDialog dialog;
    ASSERT_TRUE(dialog.Create(kTemplate));
    const HWND window = dialog.GetSafeHwnd();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(dialog.inits, 1);
    SendMessageW(window, kPing, 0, 0);
    SendMessageW(window, kPing, 0, 0);
    EXPECT_EQ(dialog.pings, 2);
    EXPECT_EQ(dialog.ends, 0) << "a message other than the last ends nothing";
    EXPECT_EQ(dialog.GetSafeHwnd(), window);

    // Destroying through the object clears its handle before returning, so the second
    // DestroyWindow has no window to act on.
    EXPECT_TRUE(dialog.DestroyWindow());
    EXPECT_EQ(dialog.ends, 1);
    EXPECT_EQ(dialog.GetSafeHwnd(), nullptr);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(dialog.DestroyWindow()) << "no window left to destroy";
}

TEST(AfxDialogRules, AnObjectThatGoesAwayTakesItsOpenWindowWithIt) {
    jxtest::TempMachineRoot root;
    const jxplat::DialogResource templates[] = {{kTemplate, WS_POPUP, 0, 8, 8}};
    jxplat::RegisterDialogResources(templates, 1);

    // Declared outside the block so the handle can be checked after the object's destructor has
    // run.
    HWND window = nullptr;
    {
        CCountingDialog dialog;
        ASSERT_TRUE(dialog.Create(kTemplate));
        window = dialog.GetSafeHwnd();
        ASSERT_TRUE(IsWindow(window));
    }
    EXPECT_FALSE(IsWindow(window));
}
