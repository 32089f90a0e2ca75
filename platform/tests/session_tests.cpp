// The machine's terminal-services sessions: their list and states, the console session, and the
// tokens of their users.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxplat/wtsapi.h"
#include "jxtest/machine_root.h"
#include "jxtest/waiting_process.h"

namespace {

// The services' session, a listener, an idle session of another user that is no console, a
// session of an unknown state, and the console last.
jxplat::MachineDescription FourSessions() {
    jxplat::MachineDescription machine;
    machine.sessions = {{0, "disconnected", "Services", "", false},
                        {5, "LISTEN", "RDP-Tcp", "", false},
                        {3, "idle", "RDP-Tcp#1", "other", false},
                        {4, "sleeping", "Odd", "", false},
                        {2, "active", "Console", "", true}};
    return machine;
}

// The user a token stands for, as its environment names it.
std::string UserOf(HANDLE token) {
    LPVOID block = nullptr;
    if (!CreateEnvironmentBlock(&block, token, FALSE))
        return "error " + std::to_string(GetLastError());
    std::string user;
    for (auto* at = static_cast<const char16_t*>(block); *at; at += std::u16string(at).size() + 1)
        if (std::u16string(at).rfind(u"USERNAME=", 0) == 0)
            user = jxtext::Utf16ToUtf8(at + 9);
    DestroyEnvironmentBlock(block);
    return user;
}

} // namespace

TEST(Sessions, TheListHoldsEachSessionWithItsStationAndState) {
    jxtest::TempMachineRoot root(FourSessions());
    PWTS_SESSION_INFOW sessions = nullptr;
    DWORD count = 0;
    ASSERT_TRUE(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count));
    std::vector<std::string> lines;
    for (DWORD i = 0; i < count; ++i)
        lines.push_back(std::to_string(sessions[i].SessionId) + " " +
                        jxtext::Utf16ToUtf8(sessions[i].pWinStationName) + " " +
                        std::to_string(static_cast<int>(sessions[i].State)));
    WTSFreeMemory(sessions);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "0 Services " + std::to_string(WTSDisconnected),
                         "5 RDP-Tcp " + std::to_string(WTSListen),
                         "3 RDP-Tcp#1 " + std::to_string(WTSIdle),
                         "4 Odd " + std::to_string(WTSDown),
                         "2 Console " + std::to_string(WTSActive),
                     }));
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), 2u);

    // Another server, a reserved value, another version or no place for the answer are refused.
    EXPECT_FALSE(WTSEnumerateSessionsW(reinterpret_cast<HANDLE>(1), 0, 1, &sessions, &count));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 1, 1, &sessions, &count));
    EXPECT_FALSE(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 2, &sessions, &count));
    EXPECT_FALSE(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, nullptr, &count));
    EXPECT_FALSE(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, nullptr));
}

TEST(Sessions, WithoutAnActiveSessionThereIsNoConsole) {
    jxplat::MachineDescription machine;
    machine.sessions = {{0, "disconnected", "Services", "", false}};
    jxtest::TempMachineRoot root(machine);
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), 0xFFFFFFFFu);
}

// A session's token is its own user's, or the machine's user in the active session without one; a
// session without a user or no session at all has none, and only an elevated administrator asks.
TEST(Sessions, ASessionsTokenIsItsUsers) {
    jxtest::TempMachineRoot root(FourSessions());
    const struct {
        ULONG session;
        std::string user; // "" for no token
    } cases[] = {
        {2, "error 8"}, // the console's user, whose environment fails on this machine
        {3, "other"},   {0, ""}, {5, ""}, {9, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.session);
        HANDLE token = reinterpret_cast<HANDLE>(1);
        const BOOL got = WTSQueryUserToken(c.session, &token);
        EXPECT_EQ(got != FALSE, !c.user.empty());
        if (!got) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
            EXPECT_EQ(token, nullptr);
            continue;
        }
        EXPECT_EQ(UserOf(token), c.user);
        CloseHandle(token);
    }

    jxplat::MachineDescription consoleUser = FourSessions();
    consoleUser.sessions.back().environmentFault = false;
    consoleUser.user.name = "jxadmin";
    root.Describe(consoleUser);
    HANDLE token = nullptr;
    ASSERT_TRUE(WTSQueryUserToken(2, &token));
    EXPECT_EQ(UserOf(token), "jxadmin");
    CloseHandle(token);

    for (bool administrator : {false, true}) {
        jxplat::MachineDescription limited = FourSessions();
        limited.user.administrator = administrator;
        limited.user.elevated = !administrator;
        root.Describe(limited);
        token = reinterpret_cast<HANDLE>(1);
        EXPECT_FALSE(WTSQueryUserToken(3, &token)) << administrator;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
        EXPECT_EQ(token, nullptr);
    }
    EXPECT_FALSE(WTSQueryUserToken(3, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// A program started as a session's user runs in that session; a handle that is no session's token
// starts nothing and gives no environment.
TEST(Sessions, AProgramStartedAsASessionsUserRunsInThatSession) {
    jxtest::TempMachineRoot root(FourSessions());
    jxtest::CGatedProgram program(u"C:\\Tools\\agent.exe");
    HANDLE token = nullptr;
    ASSERT_TRUE(WTSQueryUserToken(3, &token));
    std::u16string line = u"C:\\Tools\\agent.exe";
    STARTUPINFOW startup = {sizeof(STARTUPINFOW)};
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(CreateProcessAsUserW(token, nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                     nullptr, &startup, &started))
        << GetLastError();
    DWORD session = 77;
    EXPECT_TRUE(ProcessIdToSessionId(started.dwProcessId, &session));
    EXPECT_EQ(session, 3u);

    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    PROCESS_INFORMATION none{};
    SetLastError(0);
    EXPECT_FALSE(CreateProcessAsUserW(event, nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &none));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(none.hProcess, nullptr);
    LPVOID block = reinterpret_cast<LPVOID>(1);
    EXPECT_FALSE(CreateEnvironmentBlock(&block, event, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(block, nullptr);
    EXPECT_FALSE(CreateEnvironmentBlock(nullptr, token, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    program.Open();
    EXPECT_EQ(WaitForSingleObject(started.hProcess, INFINITE), WAIT_OBJECT_0);
    for (HANDLE handle : {started.hProcess, started.hThread, event, token})
        CloseHandle(handle);
}
