// What the token calls refuse: missing arguments, another machine, a token handle without the right
// the call needs, and too small a buffer, each with the size it needs.
#include <gtest/gtest.h>

#include <string>

#include "jxplat/errhandling.h"
#include "jxplat/security.h"
#include "jxplat/winbase.h"
#include "jxplat/winerror.h"
#include "jxtest/machine_root.h"

namespace {

// The fixture's only state is m_Root, which gtest constructs before each TEST_F body below and
// destroys after it, so every test here runs with its own TempMachineRoot alive for its whole
// length.
class TokenRefusals : public ::testing::Test {
protected:
    jxtest::TempMachineRoot m_Root;
};

// The lookups need their arguments and run only on the local machine; a name needs room for its
// terminator, and the count says how much room it needs.
TEST_F(TokenRefusals, LookupsNeedTheirArgumentsAndTheLocalMachine) {
    // luid is the output of the value cases, and once the shutdown lookup below fills it, the same
    // LUID feeds the name and room cases.
    LUID luid{};
    // A null system means the local machine; a backslash-prefixed name is another machine and is
    // refused with ERROR_ACCESS_DENIED, not a parameter error.
    struct ValueCase {
        const char* name;
        LPCWSTR system;
        LPCWSTR privilege;
        PLUID out;
        DWORD error;
    };
    const ValueCase values[] = {
        {"no name", nullptr, nullptr, &luid, ERROR_INVALID_PARAMETER},
        {"no LUID", nullptr, u"SeShutdownPrivilege", nullptr, ERROR_INVALID_PARAMETER},
        {"another machine", u"\\\\Other", u"SeShutdownPrivilege", &luid, ERROR_ACCESS_DENIED},
    };
    for (const ValueCase& c : values) {
        SCOPED_TRACE(c.name);
        // Clearing the last error first means the check below proves the refusal set c.error
        // itself, rather than leaving a value from an earlier case.
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(LookupPrivilegeValueW(c.system, c.privilege, c.out));
        EXPECT_EQ(GetLastError(), c.error);
    }

    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, u"SeShutdownPrivilege", &luid));
    // The name cases expect this LUID to map to no privilege, so looking up its name fails with
    // ERROR_NO_SUCH_PRIVILEGE.
    LUID unknown{0x7777, 0};
    WCHAR name[32] = {};
    // count starts at the 32 characters that name holds; each name case expects a refusal other
    // than ERROR_INSUFFICIENT_BUFFER, so room is never the reason.
    DWORD count = 32;
    struct NameCase {
        const char* name;
        LPCWSTR system;
        PLUID luid;
        LPDWORD count;
        DWORD error;
    };
    const NameCase names[] = {
        {"no LUID", nullptr, nullptr, &count, ERROR_INVALID_PARAMETER},
        {"no count", nullptr, &luid, nullptr, ERROR_INVALID_PARAMETER},
        {"another machine", u"\\\\Other", &luid, &count, ERROR_ACCESS_DENIED},
        {"no such privilege", nullptr, &unknown, &count, ERROR_NO_SUCH_PRIVILEGE},
    };
    for (const NameCase& c : names) {
        SCOPED_TRACE(c.name);
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(LookupPrivilegeNameW(c.system, c.luid, name, c.count));
        EXPECT_EQ(GetLastError(), c.error);
    }

    // "SeShutdownPrivilege" has 19 characters.
    struct RoomCase {
        DWORD room;
        bool buffer;
        BOOL done;
        DWORD count;
    };
    // Traced: room 20 with no buffer fails and still sets the count to 20, the 19 characters plus
    // the terminator; room 19 with a buffer fails the same way; room 20 with a buffer succeeds,
    // and the count becomes 19, the characters written without the terminator.
    const RoomCase rooms[] = {{20, false, FALSE, 20}, {19, true, FALSE, 20}, {20, true, TRUE, 19}};
    for (const RoomCase& c : rooms) {
        SCOPED_TRACE(c.room);
        WCHAR text[32] = {};
        // room is reset from the case on each pass because the call writes the needed or written
        // count back through it.
        DWORD room = c.room;
        // An empty system name is taken as the local machine, like null.
        EXPECT_EQ(LookupPrivilegeNameW(u"", &luid, c.buffer ? text : nullptr, &room), c.done);
        EXPECT_EQ(room, c.count);
        if (c.done)
            EXPECT_EQ(std::u16string(text), u"SeShutdownPrivilege");
        else
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    }
}

// A token handle carries the rights it was opened with: adjusting needs TOKEN_ADJUST_PRIVILEGES,
// asking for the previous state or any information TOKEN_QUERY; MAXIMUM_ALLOWED gives them all.
TEST_F(TokenRefusals, ATokenHandleGrantsOnlyTheRightsItWasOpenedWith) {
    LUID luid{};
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, u"SeShutdownPrivilege", &luid));
    struct Case {
        const char* name;
        DWORD access;
        bool adjusts;
        bool queries;
    };
    const Case cases[] = {
        {"adjust only", TOKEN_ADJUST_PRIVILEGES, true, false},
        {"query only", TOKEN_QUERY, false, true},
        {"maximum allowed", MAXIMUM_ALLOWED, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE token = nullptr;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), c.access, &token));
        TOKEN_PRIVILEGES wanted{1, {{luid, SE_PRIVILEGE_ENABLED}}};
        // 12345 is a sentinel: on success the expectation requires ERROR_SUCCESS, so the call must
        // clear the last error itself and not merely leave it.
        SetLastError(12345);
        EXPECT_EQ(AdjustTokenPrivileges(token, FALSE, &wanted, 0, nullptr, nullptr),
                  c.adjusts ? TRUE : FALSE);
        EXPECT_EQ(GetLastError(), c.adjusts ? static_cast<DWORD>(ERROR_SUCCESS) : ERROR_ACCESS_DENIED);

        TOKEN_PRIVILEGES previous{};
        DWORD length = 0;
        SetLastError(12345);
        // Asking for the previous state needs both rights: an adjust-only handle that passed the
        // plain adjustment is refused here, and a query-only one still fails for lacking the
        // adjust right.
        EXPECT_EQ(AdjustTokenPrivileges(token, FALSE, &wanted, sizeof previous, &previous, &length),
                  c.adjusts && c.queries ? TRUE : FALSE);
        if (!(c.adjusts && c.queries))
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

        TOKEN_ELEVATION elevation{};
        SetLastError(12345);
        // Reading elevation needs only TOKEN_QUERY, whatever the adjust right.
        EXPECT_EQ(GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &length),
                  c.queries ? TRUE : FALSE);
        if (!c.queries)
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        CloseHandle(token);
    }

    HANDLE token = nullptr;
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The event is closed at once, so its handle value no longer names an object and
    // OpenProcessToken gets an invalid process handle.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(event);
    EXPECT_FALSE(OpenProcessToken(event, TOKEN_QUERY, &token)) << "a closed handle";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Adjusting needs a new state unless it disables all; a privilege the user does not hold is
// passed over with ERROR_NOT_ALL_ASSIGNED; the previous state lists only what changed.
TEST_F(TokenRefusals, AnAdjustmentReportsWhatItChanged) {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    LUID shutdown{};
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, u"SeShutdownPrivilege", &shutdown));
    const LUID notHeld{0x7777, 0};
    // TOKEN_PRIVILEGES declares a single entry, so a struct with the same count-then-entries
    // layout and two entries is built here and cast to it.
    struct {
        DWORD count;
        LUID_AND_ATTRIBUTES entries[2];
    } wanted{2, {{notHeld, SE_PRIVILEGE_ENABLED}, {shutdown, SE_PRIVILEGE_ENABLED}}};
    struct {
        DWORD count;
        LUID_AND_ATTRIBUTES entries[4];
    } previous{};
    DWORD length = 0;
    SetLastError(ERROR_SUCCESS);
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, reinterpret_cast<PTOKEN_PRIVILEGES>(&wanted),
                                      sizeof previous, reinterpret_cast<PTOKEN_PRIVILEGES>(&previous),
                                      &length));
    // The call returns TRUE yet sets ERROR_NOT_ALL_ASSIGNED for the unheld LUID; previous lists
    // only shutdown, with its enabled bit clear, since that was its state before the change.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED));
    ASSERT_EQ(previous.count, 1u);
    EXPECT_EQ(previous.entries[0].Luid.LowPart, shutdown.LowPart);
    EXPECT_EQ(previous.entries[0].Attributes & SE_PRIVILEGE_ENABLED, 0u);

    // Enabling it again changes nothing, so the previous state is empty.
    SetLastError(ERROR_SUCCESS);
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, reinterpret_cast<PTOKEN_PRIVILEGES>(&wanted),
                                      sizeof previous, reinterpret_cast<PTOKEN_PRIVILEGES>(&previous),
                                      &length));
    EXPECT_EQ(previous.count, 0u);
    // With nothing listed, the returned length is just the header, the count field up to the
    // Privileges array.
    EXPECT_EQ(length, offsetof(TOKEN_PRIVILEGES, Privileges));
    CloseHandle(token);
}

// Each kind of information names the size it needs when the buffer is missing or short, needs a
// place for that size, and a kind the token does not give is refused.
TEST_F(TokenRefusals, InformationNeedsItsRoom) {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    struct Case {
        const char* name;
        TOKEN_INFORMATION_CLASS kind;
        DWORD size;
    };
    const Case cases[] = {
        {"elevation", TokenElevation, sizeof(TOKEN_ELEVATION)},
        {"elevation type", TokenElevationType, sizeof(DWORD)},
        {"linked token", TokenLinkedToken, sizeof(TOKEN_LINKED_TOKEN)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BYTE buffer[64] = {};
        // A missing buffer that claims 64 bytes and a real one a byte short are both refused, and
        // each reports the exact size, for example sizeof(TOKEN_ELEVATION) after one byte less was
        // offered.
        for (LPVOID information : {static_cast<LPVOID>(nullptr), static_cast<LPVOID>(buffer)}) {
            DWORD length = 0;
            SetLastError(ERROR_SUCCESS);
            EXPECT_FALSE(
                GetTokenInformation(token, c.kind, information, information ? c.size - 1 : 64, &length));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
            EXPECT_EQ(length, c.size);
        }
        SetLastError(ERROR_SUCCESS);
        // Without a place for the returned length, the call is refused even though the buffer is
        // large enough.
        EXPECT_FALSE(GetTokenInformation(token, c.kind, buffer, sizeof buffer, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    BYTE buffer[64] = {};
    DWORD length = 0;
    SetLastError(ERROR_SUCCESS);
    // TokenUser is a kind this token refuses with ERROR_INVALID_PARAMETER despite ample room.
    EXPECT_FALSE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    CloseHandle(token);
    // After CloseHandle, the same handle value is refused as invalid and not by its old rights.
    EXPECT_FALSE(GetTokenInformation(token, TokenElevation, buffer, sizeof buffer, &length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

} // namespace
