// The user environment of a session's token, impersonation and processes started as that user.
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "jxplat/errhandling.h"
#include "jxplat/machine.h"
#include "jxplat/processenv.h"
#include "jxplat/resource_counts.h"
#include "jxplat/text.h"
#include "jxplat/winbase.h"
#include "jxplat/winerror.h"
#include "jxplat/wtsapi.h"
#include "session/session_token.h"

// The host process's own environment, copied into the block when inherit is set.
extern char** environ;

namespace jxplat {
// Stores the session of a started process so that ProcessIdToSessionId can report it later.
void RecordProcessSession(DWORD processId, DWORD sessionId);

namespace {

// Impersonation is per thread. Holding the shared object keeps the token's data alive even after
// its handle is closed, until RevertToSelf or another impersonation replaces it.
thread_local std::shared_ptr<CSessionToken> t_impersonated;
// Incremented for each block handed out and decremented for each one destroyed, so a test can see
// blocks that were never freed.
std::atomic<size_t> g_environmentBlocks{0};

} // namespace

size_t LiveEnvironmentBlocksForTesting() {
    return g_environmentBlocks.load();
}

bool ThreadImpersonatesForTesting() {
    return t_impersonated != nullptr;
}
} // namespace jxplat

using namespace jxplat;

// A null token stands for the machine's user. A non-null handle must name a session token, and a
// token whose session carries the fault flag fails with ERROR_NOT_ENOUGH_MEMORY.
BOOL CreateEnvironmentBlock(LPVOID* environment, HANDLE token, BOOL inherit) {
    if (!environment) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *environment = nullptr;
    auto session = ReferenceKernelHandleAs<CSessionToken>(token);
    if (token && !session) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (session && session->m_environmentFault) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    const std::string user = session ? session->m_user : Machine().user.name;
    std::vector<std::u16string> variables;
    if (inherit) {
        for (char** at = environ; at && *at; ++at) {
            // The user's own two replace the host's in any case: a block holds each name once.
            const std::u16string entry = jxtext::Utf8ToUtf16(*at);
            // An entry without '=' is taken whole as its name.
            const std::u16string name = entry.substr(0, entry.find(u'='));
            if (!jxtext::EqualsNoCase(name, u"USERNAME") && !jxtext::EqualsNoCase(name, u"USERPROFILE"))
                variables.push_back(entry);
        }
    }
    variables.push_back(u"USERNAME=" + jxtext::Utf8ToUtf16(user));
    variables.push_back(u"USERPROFILE=C:\\Users\\" + jxtext::Utf8ToUtf16(user));
    // Starts at 1 for the final empty string. Without inherit and user x: "USERNAME=x" is 10 + 1
    // and "USERPROFILE=C:\Users\x" is 22 + 1, giving 35 characters.
    size_t characters = 1;
    for (const auto& variable : variables)
        characters += variable.size() + 1;
    auto* block = static_cast<char16_t*>(LocalAlloc(0, characters * sizeof(char16_t)));
    if (!block) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    char16_t* at = block;
    for (const auto& variable : variables) {
        std::memcpy(at, variable.c_str(), (variable.size() + 1) * sizeof(char16_t));
        at += variable.size() + 1;
    }
    *at = 0;
    *environment = block;
    ++g_environmentBlocks;
    return TRUE;
}

// A null block is rejected without touching the counter; otherwise the block goes back through
// LocalFree.
BOOL DestroyEnvironmentBlock(LPVOID environment) {
    if (!environment) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    LocalFree(environment);
    --g_environmentBlocks;
    return TRUE;
}

// Accepts only a session token and replaces any earlier impersonation on this thread only.
BOOL ImpersonateLoggedOnUser(HANDLE token) {
    auto session = ReferenceKernelHandleAs<CSessionToken>(token);
    if (!session) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    t_impersonated = session;
    return TRUE;
}

BOOL RevertToSelf() {
    t_impersonated.reset();
    return TRUE;
}

// The token is checked before anything starts. The process itself is created by CreateProcessW
// with the caller's arguments; the token only decides which session is recorded.
BOOL CreateProcessAsUserW(HANDLE token, LPCWSTR applicationName, LPWSTR commandLine,
                          LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                          BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                          LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                          LPPROCESS_INFORMATION processInformation) {
    auto session = ReferenceKernelHandleAs<CSessionToken>(token);
    if (!session) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!CreateProcessW(applicationName, commandLine, processAttributes, threadAttributes, inheritHandles,
                        creationFlags, environment, currentDirectory, startupInfo, processInformation))
        return FALSE;
    // Without this record, ProcessIdToSessionId would report the active console session instead of
    // the token's session.
    RecordProcessSession(processInformation->dwProcessId, session->m_sessionId);
    return TRUE;
}
