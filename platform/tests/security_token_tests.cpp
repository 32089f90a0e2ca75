// The process token: which privileges the machine's user holds, enabling them, and their names.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "jxplat/errhandling.h"
#include "jxplat/security.h"
#include "jxplat/winbase.h"
#include "jxplat/winerror.h"
#include "jxtest/machine_root.h"

namespace {

// Enables (or disables) one privilege by name; answers the result and the last error.
std::pair<BOOL, DWORD> SetPrivilege(HANDLE token, const char16_t* name, bool enable) {
    // Builds a one-entry TOKEN_PRIVILEGES; a name the lookup does not know fails the test through
    // EXPECT_TRUE, but the adjustment still runs with the zeroed LUID.
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    EXPECT_TRUE(LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid));
    privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    // The sentinel makes the returned error show what AdjustTokenPrivileges set; callers need it
    // because the call can return TRUE together with ERROR_NOT_ALL_ASSIGNED.
    SetLastError(12345);
    BOOL ok = AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    return {ok, GetLastError()};
}

// Reads the token's privilege list with two calls: a null buffer of zero length must fail and
// report the needed size, then a buffer of that size is filled. Entries match on LowPart only, and
// a privilege missing from the list reads as disabled.
bool IsEnabled(HANDLE token, const char16_t* name) {
    LUID luid{};
    EXPECT_TRUE(LookupPrivilegeValueW(nullptr, name, &luid));
    DWORD needed = 0;
    EXPECT_FALSE(GetTokenInformation(token, TokenPrivileges, nullptr, 0, &needed));
    std::vector<BYTE> buffer(needed);
    EXPECT_TRUE(GetTokenInformation(token, TokenPrivileges, buffer.data(), needed, &needed));
    auto* list = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < list->PrivilegeCount; ++i)
        if (list->Privileges[i].Luid.LowPart == luid.LowPart)
            return (list->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
    return false;
}

// The test expects the default TempMachineRoot to give an elevated administrator, so backup,
// restore and shutdown each start disabled and enable with TRUE and ERROR_SUCCESS.
TEST(SecurityToken, ElevatedAdministratorEnablesBackupRestoreAndShutdown) {
    jxtest::TempMachineRoot root;
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    for (const char16_t* name : {SE_BACKUP_NAME, SE_RESTORE_NAME, SE_SHUTDOWN_NAME}) {
        EXPECT_FALSE(IsEnabled(token, name));
        auto [ok, error] = SetPrivilege(token, name, true);
        EXPECT_TRUE(ok);
        EXPECT_EQ(error, ERROR_SUCCESS);
        EXPECT_TRUE(IsEnabled(token, name));
    }
    // A second handle sees the same token.
    HANDLE other = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &other));
    EXPECT_TRUE(IsEnabled(other, SE_BACKUP_NAME));
    // Disabling through the first handle turns the privilege off as seen through the second, so
    // both handles share one privilege state rather than copies.
    auto [ok, error] = SetPrivilege(token, SE_BACKUP_NAME, false);
    EXPECT_TRUE(ok);
    EXPECT_FALSE(IsEnabled(other, SE_BACKUP_NAME));
    EXPECT_TRUE(CloseHandle(other));
    EXPECT_TRUE(CloseHandle(token));
}

// Disabling all privileges turns off exactly the enabled ones (the change-notify privilege too), and
// the previous state it answers turns them on again.
TEST(SecurityToken, DisablingAllTurnsOffTheEnabledOnesAndReportsThem) {
    jxtest::TempMachineRoot root;
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    ASSERT_TRUE(SetPrivilege(token, SE_BACKUP_NAME, true).first);
    ASSERT_TRUE(SetPrivilege(token, SE_SHUTDOWN_NAME, true).first);
    // SeChangeNotifyPrivilege is expected to be enabled without being set here, so the disable-all
    // below turns off three privileges.
    const char16_t* const enabled[] = {SE_BACKUP_NAME, SE_SHUTDOWN_NAME, u"SeChangeNotifyPrivilege"};
    for (const char16_t* name : enabled)
        ASSERT_TRUE(IsEnabled(token, name));

    // Too small a buffer for the previous state: the needed size is answered and nothing changes.
    std::vector<BYTE> previous(offsetof(TOKEN_PRIVILEGES, Privileges) + 8 * sizeof(LUID_AND_ATTRIBUTES));
    auto* state = reinterpret_cast<TOKEN_PRIVILEGES*>(previous.data());
    DWORD needed = 0;
    // A buffer length of 4 cannot hold even the header; the needed size is the header plus 3
    // entries, for backup, shutdown and change-notify, and the token is left unchanged.
    EXPECT_FALSE(AdjustTokenPrivileges(token, TRUE, nullptr, 4, state, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(needed, offsetof(TOKEN_PRIVILEGES, Privileges) + 3 * sizeof(LUID_AND_ATTRIBUTES));
    EXPECT_TRUE(IsEnabled(token, SE_BACKUP_NAME));

    // With DisableAll TRUE a null new state is accepted, and the previous state records the three
    // privileges with their enabled bit set.
    ASSERT_TRUE(AdjustTokenPrivileges(token, TRUE, nullptr, DWORD(previous.size()), state, &needed));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    ASSERT_EQ(state->PrivilegeCount, 3u);
    for (const char16_t* name : enabled) {
        EXPECT_FALSE(IsEnabled(token, name));
        LUID luid{};
        ASSERT_TRUE(LookupPrivilegeValueW(nullptr, name, &luid));
        bool listed = false;
        for (DWORD i = 0; i < state->PrivilegeCount; ++i)
            listed = listed || (state->Privileges[i].Luid.LowPart == luid.LowPart &&
                                (state->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0);
        EXPECT_TRUE(listed) << "previous state lists the enabled privilege";
    }
    // Restore was never enabled, so disable-all leaves it off, and it must stay off when the
    // previous state is replayed.
    EXPECT_FALSE(IsEnabled(token, SE_RESTORE_NAME));

    // Passing the previous state back as the new state re-enables each listed privilege, because
    // its entries carry SE_PRIVILEGE_ENABLED.
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, state, 0, nullptr, nullptr));
    for (const char16_t* name : enabled)
        EXPECT_TRUE(IsEnabled(token, name)) << "restored from the previous state";
    EXPECT_FALSE(IsEnabled(token, SE_RESTORE_NAME));
    CloseHandle(token);
}

TEST(SecurityToken, StandardUserHoldsShutdownButNotBackup) {
    // The user of this machine is not elevated; the root is built from it before the token is
    // opened, so the token reflects that user.
    jxplat::MachineDescription machine;
    machine.user.elevated = false;
    jxtest::TempMachineRoot root(machine);
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    auto [backupOk, backupError] = SetPrivilege(token, SE_BACKUP_NAME, true);
    EXPECT_TRUE(backupOk); // succeeds, but reports the privilege not assigned
    EXPECT_EQ(backupError, ERROR_NOT_ALL_ASSIGNED);
    // Not held means not enabled: the TRUE return above changed nothing.
    EXPECT_FALSE(IsEnabled(token, SE_BACKUP_NAME));
    auto [shutdownOk, shutdownError] = SetPrivilege(token, SE_SHUTDOWN_NAME, true);
    EXPECT_TRUE(shutdownOk);
    EXPECT_EQ(shutdownError, ERROR_SUCCESS);
    EXPECT_TRUE(IsEnabled(token, SE_SHUTDOWN_NAME));
    CloseHandle(token);
}

TEST(SecurityToken, ErrorsOfLookupsAndHandles) {
    jxtest::TempMachineRoot root;
    LUID luid{};
    EXPECT_FALSE(LookupPrivilegeValueW(nullptr, u"SeNoSuchPrivilege", &luid));
    EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_PRIVILEGE);
    // The name is matched regardless of case, and an empty system name is accepted as the local
    // machine.
    ASSERT_TRUE(LookupPrivilegeValueW(u"", u"seshutdownprivilege", &luid));
    EXPECT_EQ(luid.LowPart, 19u);
    WCHAR name[64] = {};
    DWORD count = 64;
    // The reverse lookup gives the canonical capitalization, not the lowercase spelling used
    // above.
    ASSERT_TRUE(LookupPrivilegeNameW(nullptr, &luid, name, &count));
    EXPECT_EQ(std::u16string(name), u"SeShutdownPrivilege");

    // A token opened for query only cannot be adjusted.
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    TOKEN_PRIVILEGES privileges{1, {{luid, SE_PRIVILEGE_ENABLED}}};
    EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(token);
    // Once closed, the same handle value is refused with ERROR_INVALID_HANDLE, not
    // ERROR_ACCESS_DENIED.
    EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

} // namespace
