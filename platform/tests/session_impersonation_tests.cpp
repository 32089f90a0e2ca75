// Impersonation takes only a session's token: any other handle is refused as an invalid handle.
#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/wtsapi.h"
#include "jxtest/machine_root.h"

TEST(SessionImpersonation, OnlyASessionsTokenIsImpersonated) {
    jxtest::TempMachineRoot root;
    HANDLE token = nullptr;
    // The test needs the root's default description to give session 1 a user's token; a failure
    // prints the last error.
    ASSERT_TRUE(WTSQueryUserToken(1, &token)) << GetLastError();
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    const struct {
        const char* name;
        HANDLE handle;
        BOOL result;
        DWORD error;
    } rows[] = {
        {"no handle", nullptr, FALSE, ERROR_INVALID_HANDLE},
        {"an event", event, FALSE, ERROR_INVALID_HANDLE},
        {"a number that is no handle", reinterpret_cast<HANDLE>(0x7777), FALSE, ERROR_INVALID_HANDLE},
        {"a session's token", token, TRUE, 0},
    };
    for (const auto& row : rows) {
        // Clearing the last error first shows whether each call sets one; the token's row expects
        // 0, so a successful impersonation must leave the error untouched.
        SetLastError(0);
        EXPECT_EQ(ImpersonateLoggedOnUser(row.handle), row.result) << row.name;
        EXPECT_EQ(GetLastError(), row.error) << row.name;
        // Reverting after every row keeps a successful impersonation from carrying over into the
        // next row and into the rest of the test.
        EXPECT_TRUE(RevertToSelf());
    }
    CloseHandle(event);
    CloseHandle(token);
}
