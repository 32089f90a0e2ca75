// Enabling privileges of the process's token, as a program does before a call that needs them.
#pragma once

#include <initializer_list>

#include <gtest/gtest.h>

#include "jxplat/errhandling.h"
#include "jxplat/security.h"
#include "jxplat/winbase.h"

namespace jxprivtest {

// Enables (or disables) each named privilege of the process's token.
inline void SetPrivileges(std::initializer_list<const char16_t*> names, bool enable = true) {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
    for (const char16_t* name : names) {
        TOKEN_PRIVILEGES privileges{1, {{{0, 0}, enable ? SE_PRIVILEGE_ENABLED : 0u}}};
        ASSERT_TRUE(LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid));
        ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr));
    }
    CloseHandle(token);
}

} // namespace jxprivtest
