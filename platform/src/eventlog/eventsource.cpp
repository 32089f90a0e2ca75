// Event sources of this process (RegisterEventSourceW/DeregisterEventSource) and the reports that
// append one entry each to the machine root's event log.
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <set>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "jxplat/errhandling.h"
#include "jxplat/machine.h"
#include "jxplat/machinefiles.h"
#include "jxplat/text.h"
#include "jxplat/winbase.h"
#include "jxplat/winerror.h"
#include "jxplat/winevt.h"

namespace {

// A registered source: its handle is this object's address, and it holds the server name as given
// (empty when none was passed) and a copy of the source name.
struct CEventSource {
    std::u16string server;
    std::u16string source;
};

// Live handles: a handle is the address of its source, valid until it is deregistered.
std::mutex g_SourcesLock;
// Every registration adds its pointer here; reports and deregistration look a handle up here
// before touching it, so a handle that is not live is refused with ERROR_INVALID_HANDLE.
std::set<CEventSource*> g_Sources;

bool _evt_IsLocalServer(std::u16string_view server) {
    if (server.empty())
        return true;
    // Only a leading double backslash is stripped, so "\\LOCALHOST" is compared as "LOCALHOST" and
    // matches without regard to case, while "." must match exactly.
    if (server.substr(0, 2) == u"\\\\")
        server.remove_prefix(2);
    return jxtext::EqualsNoCase(server, jxtext::Utf8ToUtf16(jxplat::Machine().computerName)) ||
           jxtext::EqualsNoCase(server, u"localhost") || server == u".";
}

bool _evt_Append(const std::string& record) {
    return jxplat::AppendOwnFile(jxplat::MachinePath("eventlog.jsonl"), record);
}

} // namespace

// The source name is checked before the server, so a null name on a remote server gives
// ERROR_INVALID_PARAMETER rather than RPC_S_SERVER_UNAVAILABLE.
HANDLE RegisterEventSourceW(LPCWSTR uncServerName, LPCWSTR sourceName) {
    const std::u16string server = uncServerName ? uncServerName : u"";
    if (!sourceName || !*sourceName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!_evt_IsLocalServer(server)) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    if (jxplat::Machine().faultEventLog) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // The allocation is owned through g_Sources until DeregisterEventSource takes it back.
    auto* source = new CEventSource{server, sourceName};
    std::lock_guard<std::mutex> guard(g_SourcesLock);
    g_Sources.insert(source);
    return source;
}

BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid, WORD numStrings,
                  DWORD dataSize, LPCWSTR* strings, LPVOID rawData) {
    (void)userSid;
    // The source is copied under the lock so the write below needs no lock and is unaffected by a
    // deregistration on another thread.
    CEventSource copy;
    {
        std::lock_guard<std::mutex> guard(g_SourcesLock);
        auto found = g_Sources.find(static_cast<CEventSource*>(eventLog));
        if (found == g_Sources.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        copy = **found;
    }
    // Checked after the handle, so an unknown handle reports ERROR_INVALID_HANDLE first.
    if ((numStrings && !strings) || (dataSize && !rawData)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    nlohmann::json texts = nlohmann::json::array();
    for (WORD i = 0; i < numStrings; ++i)
        texts.push_back(jxtext::Utf16ToUtf8(strings[i] ? strings[i] : u""));
    // The user SID and the raw bytes are not recorded; only their size is.
    const nlohmann::json line = {{"source", jxtext::Utf16ToUtf8(copy.source)},
                                 {"server", jxtext::Utf16ToUtf8(copy.server)},
                                 {"type", type},
                                 {"category", category},
                                 {"eventId", eventId},
                                 {"strings", texts},
                                 {"dataSize", dataSize},
                                 {"processId", GetCurrentProcessId()}};
    // Text that is not valid UTF-8 is replaced rather than thrown on, and the newline keeps one
    // JSON object per line.
    if (!_evt_Append(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n")) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    return TRUE;
}

BOOL DeregisterEventSource(HANDLE eventLog) {
    std::unique_ptr<CEventSource> owned;
    {
        std::lock_guard<std::mutex> guard(g_SourcesLock);
        auto found = g_Sources.find(static_cast<CEventSource*>(eventLog));
        if (found == g_Sources.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // The source is deleted when owned leaves scope after the lock is released; a second
        // deregistration of the same handle fails.
        owned.reset(*found);
        g_Sources.erase(found);
    }
    return TRUE;
}
