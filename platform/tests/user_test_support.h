// Helpers of the window and drawing tests.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/text.h"
#include "jxplat/winuser_windows.h"

// Registers a window class with the default window procedure under a name of its own: classes live
// as long as the process, so each run of a test takes a fresh name. The name, empty when the
// registration failed.
inline std::u16string RegisterPlainClass(const std::u16string& prefix) {
    static int runs = 0;
    const std::u16string name = prefix + jxtext::ToText(++runs);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.lpszClassName = name.c_str();
    return RegisterClassW(&windowClass) != 0 ? name : std::u16string();
}
