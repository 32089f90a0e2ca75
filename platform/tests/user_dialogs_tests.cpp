// Dialogs from the program's templates: sized and placed from the template, initialised before they
// show, and a message the dialog procedure handles is not handled again by the default procedure.
#include <string>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/winuser_windows.h"
#include "jxtest/machine_root.h"

namespace {

// KeepTitleProc fills this during WM_INITDIALOG; visibleAtInit starts true and initParam 0, so a
// procedure that was never called fails both checks.
struct CSeen {
    LPARAM initParam = 0;
    bool visibleAtInit = true;
};
// One global serves every row, so it is reset before each creation.
CSeen g_seen;

// Handles WM_INITDIALOG (recording what it sees) and swallows WM_SETTEXT.
INT_PTR CALLBACK KeepTitleProc(HWND window, UINT message, WPARAM, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        g_seen.initParam = lParam;
        g_seen.visibleAtInit = IsWindowVisible(window) != FALSE;
        return TRUE;
    }
    // TRUE for WM_SETTEXT claims the message, so the default procedure never stores the title; any
    // other message returns FALSE and is left to default handling.
    return message == WM_SETTEXT ? TRUE : FALSE;
}

} // namespace

TEST(Dialogs, ATemplateGivesSizePlaceAndVisibilityAfterItsInitialisation) {
    jxtest::TempMachineRoot root;
    const jxplat::DialogResource templates[] = {
        {201, WS_POPUP | WS_VISIBLE | DS_CENTER, 0, 40, 16},
        {202, WS_POPUP, 0, 8, 8},
    };
    jxplat::RegisterDialogResources(templates, 2);
    // Expected outer rectangles: 201 has DS_CENTER, so its 60 by 26 window sits centred on 1920 by
    // 1080, left (1920 - 60) / 2 = 930 and top (1080 - 26) / 2 = 527; 202 stays at the origin as
    // 12 by 13.
    struct {
        UINT id;
        RECT rect;
        bool visible;
    } rows[] = {
        {201, {(1920 - 60) / 2, (1080 - 26) / 2, (1920 - 60) / 2 + 60, (1080 - 26) / 2 + 26}, true},
        {202, {0, 0, 12, 13}, false},
    };
    for (const auto& row : rows) {
        g_seen = CSeen{};
        // 77 is the creation parameter and must arrive as WM_INITDIALOG's lParam.
        HWND dialog = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(row.id), nullptr, KeepTitleProc, 77);
        ASSERT_NE(dialog, nullptr) << row.id;
        EXPECT_EQ(g_seen.initParam, 77) << row.id;
        // Even row 201, which has WS_VISIBLE, must be hidden while its procedure initialises.
        EXPECT_FALSE(g_seen.visibleAtInit) << row.id << ": shown only once initialised";
        EXPECT_EQ(IsWindowVisible(dialog) != FALSE, row.visible) << row.id;
        RECT rect{};
        ASSERT_TRUE(GetWindowRect(dialog, &rect));
        EXPECT_EQ(rect.left, row.rect.left) << row.id;
        EXPECT_EQ(rect.top, row.rect.top) << row.id;
        EXPECT_EQ(rect.right, row.rect.right) << row.id;
        EXPECT_EQ(rect.bottom, row.rect.bottom) << row.id;
        DestroyWindow(dialog);
    }
}

TEST(Dialogs, AMessageTheProcedureHandlesIsNotHandledAgain) {
    jxtest::TempMachineRoot root;
    const jxplat::DialogResource templates[] = {{203, WS_POPUP, 0, 8, 8}};
    jxplat::RegisterDialogResources(templates, 1);
    HWND kept = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(203), nullptr, KeepTitleProc, 0);
    // No procedure at all, so every message goes to default handling; this is the case compared
    // against.
    HWND plain = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(203), nullptr, nullptr, 0);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(plain, nullptr);
    for (HWND dialog : {kept, plain})
        SendMessageW(dialog, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"New title"));
    WCHAR text[16] = {};
    // The kept dialog's procedure swallowed WM_SETTEXT, so no characters come back; the plain one
    // stored all 9 of "New title", which fits the 16-slot buffer with its terminator.
    EXPECT_EQ(GetWindowTextW(kept, text, 16), 0);
    EXPECT_EQ(GetWindowTextW(plain, text, 16), 9);
    EXPECT_EQ(std::u16string(text), u"New title");
    DestroyWindow(kept);
    DestroyWindow(plain);
}
