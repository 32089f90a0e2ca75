// The machine's terminal-services sessions and their users' tokens.
#include <cstring>
#include <fstream>
#include <string>

#include "jxplat/errhandling.h"
#include "jxplat/fileapi.h"
#include "jxplat/machine.h"
#include "jxplat/machinefiles.h"
#include "jxplat/processthreadsapi.h"
#include "jxplat/text.h"
#include "jxplat/winbase.h"
#include "jxplat/winerror.h"
#include "jxplat/wtsapi.h"
#include "session/session_token.h"

namespace jxplat {
namespace {

// Matches the configured state name case-insensitively through UTF-16. Any unknown or empty name
// is reported as WTSDown.
WTS_CONNECTSTATE_CLASS _session_State(const std::string& state) {
    static const struct {
        const char* name;
        WTS_CONNECTSTATE_CLASS value;
    } kStates[] = {{"active", WTSActive},
                   {"connected", WTSConnected},
                   {"disconnected", WTSDisconnected},
                   {"idle", WTSIdle},
                   {"listen", WTSListen},
                   {"down", WTSDown},
                   {"connectquery", WTSConnectQuery},
                   {"shadow", WTSShadow},
                   {"reset", WTSReset},
                   {"init", WTSInit}};
    for (const auto& entry : kStates)
        if (jxtext::EqualsNoCase(jxtext::W(state), jxtext::W(entry.name)))
            return entry.value;
    return WTSDown;
}

// The user of a session: its own, or the machine's user in an active session without one.
std::string _session_User(const MachineSession& session) {
    if (!session.user.empty())
        return session.user;
    // A session that has no user and is not active gets an empty name, which WTSQueryUserToken
    // reports as ERROR_NO_TOKEN.
    return _session_State(session.state) == WTSActive ? Machine().user.name : std::string();
}

// One small file per process id, holding the session number that ProcessIdToSessionId reads back.
std::string _session_ProcessFile(DWORD processId) {
    return MachinePath("sessions/process-" + std::to_string(processId));
}

} // namespace

// Remembers the session of a process started as a session's user.
void RecordProcessSession(DWORD processId, DWORD sessionId) {
    // The folder is made first so that writing the record cannot fail for a missing parent. A
    // later record for the same id replaces the earlier one.
    EnsureOwnFolder(MachinePath("sessions"));
    ReplaceOwnFile(_session_ProcessFile(processId), std::to_string(sessionId) + "\n");
}

} // namespace jxplat

using namespace jxplat;

// Only the current server handle, reserved 0 and version 1 are accepted; anything else fails with
// ERROR_INVALID_PARAMETER before any allocation.
BOOL WTSEnumerateSessionsW(HANDLE server, DWORD reserved, DWORD version, PWTS_SESSION_INFOW* sessionInfo,
                           DWORD* count) {
    if (server != WTS_CURRENT_SERVER_HANDLE || reserved != 0 || version != 1 || !sessionInfo || !count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto& sessions = Machine().sessions;
    // One allocation: the entries, then their station names.
    size_t bytes = sessions.size() * sizeof(WTS_SESSION_INFOW);
    // Each station name is counted with its terminator. For two sessions named with 7 and 9
    // characters, the block holds two entries plus (8 + 10) * 2 bytes.
    for (const auto& session : sessions)
        bytes += (jxtext::W(session.winStation).size() + 1) * sizeof(char16_t);
    // With no sessions, one byte is still allocated, so the caller gets a pointer it can free with
    // WTSFreeMemory and a count of 0.
    auto* block = static_cast<BYTE*>(LocalAlloc(0, bytes ? bytes : 1));
    if (!block) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    auto* entries = reinterpret_cast<WTS_SESSION_INFOW*>(block);
    // The names start right after the entry array. Every pWinStationName points into the same
    // block, so freeing the block releases everything.
    auto* names = reinterpret_cast<char16_t*>(block + sessions.size() * sizeof(WTS_SESSION_INFOW));
    for (size_t i = 0; i < sessions.size(); ++i) {
        const std::u16string name = jxtext::W(sessions[i].winStation);
        std::memcpy(names, name.c_str(), (name.size() + 1) * sizeof(char16_t));
        entries[i].SessionId = sessions[i].id;
        entries[i].pWinStationName = names;
        entries[i].State = _session_State(sessions[i].state);
        names += name.size() + 1;
    }
    *sessionInfo = entries;
    *count = static_cast<DWORD>(sessions.size());
    return TRUE;
}

// A null pointer is ignored rather than passed to LocalFree.
void WTSFreeMemory(PVOID memory) {
    if (memory)
        LocalFree(memory);
}

// The token is cleared before any check, so every failure leaves it null. Only an elevated
// administrator may ask; otherwise ERROR_PRIVILEGE_NOT_HELD.
BOOL WTSQueryUserToken(ULONG sessionId, PHANDLE token) {
    if (!token) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *token = nullptr;
    const MachineUser& caller = Machine().user;
    if (!caller.administrator || !caller.elevated) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    for (const auto& session : Machine().sessions) {
        if (session.id != sessionId)
            continue;
        const std::string user = _session_User(session);
        // Leaving the loop here falls through to ERROR_NO_TOKEN, just as an id that matches no
        // session does.
        if (user.empty())
            break;
        auto object = std::make_shared<CSessionToken>();
        object->m_sessionId = session.id;
        object->m_user = user;
        // The session's fault flag travels with the token; CreateEnvironmentBlock later fails for
        // such a token.
        object->m_environmentFault = session.environmentFault;
        *token = InsertKernelHandle(object);
        return TRUE;
    }
    SetLastError(ERROR_NO_TOKEN);
    return FALSE;
}

// The first active session in the machine's list order wins. 0xFFFFFFFF means that no session is
// active.
DWORD WTSGetActiveConsoleSessionId() {
    for (const auto& session : Machine().sessions)
        if (_session_State(session.state) == WTSActive)
            return session.id;
    return 0xFFFFFFFFu;
}

// A recorded session from RecordProcessSession takes precedence. Otherwise the current process, or
// any process in the process table, is placed in the active console session, or in session 0 when
// none is active.
BOOL ProcessIdToSessionId(DWORD processId, DWORD* sessionId) {
    if (!sessionId) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::ifstream recorded(_session_ProcessFile(processId));
    DWORD value = 0;
    // A missing file, or one that does not start with a number, fails the extraction and falls
    // through to the process-table check.
    if (recorded >> value) {
        *sessionId = value;
        return TRUE;
    }
    bool known = processId == GetCurrentProcessId();
    for (const auto& entry : ReadProcessTable())
        known = known || entry.processId == processId;
    // An id that is neither recorded, current nor listed is treated as no process at all.
    if (!known) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD console = WTSGetActiveConsoleSessionId();
    *sessionId = console == 0xFFFFFFFFu ? 0 : console;
    return TRUE;
}
