// ExitWindowsEx and InitiateSystemShutdownExW: the request is recorded in "reboot.request" below
// the machine root, one JSON line each; the host is never shut down or restarted.
#include <fstream>

#include <nlohmann/json.hpp>

#include "jxplat/errhandling.h"
#include "jxplat/machine.h"
#include "jxplat/machinefiles.h"
#include "jxplat/shutdown.h"
#include "jxplat/text.h"
#include "jxplat/winbase.h"
#include "jxplat/winerror.h"
#include "security/privileges.h"

namespace jxplat {
namespace {

// A caller without SeShutdownPrivilege enabled gets FALSE with ERROR_PRIVILEGE_NOT_HELD, and
// nothing is written. Each accepted call appends one JSON object line, and ReadShutdownRequests
// reads those lines back. The last error is set on every outcome, to ERROR_SUCCESS on success.
BOOL _ShdRecord(const char* call, bool reboot, DWORD flags, DWORD reason) {
    if (!security::IsPrivilegeEnabled(u"SeShutdownPrivilege")) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    nlohmann::json line = {{"call", call},
                           {"reboot", reboot},
                           {"flags", flags},
                           {"reason", reason},
                           {"processId", GetCurrentProcessId()}};
    // The trailing newline keeps one request per line, which the getline loop in
    // ReadShutdownRequests relies on.
    if (!AppendOwnFile(MachinePath("reboot.request"), line.dump() + "\n")) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace

// A missing file gives an empty vector, because the stream fails on its first read. A missing
// field takes its default: "", false or 0.
std::vector<ShutdownRequest> ReadShutdownRequests() {
    std::vector<ShutdownRequest> requests;
    std::ifstream in(MachinePath("reboot.request"), std::ios::binary);
    std::string text;
    while (std::getline(in, text)) {
        // The false argument turns off exceptions, so a malformed line parses to a non-object and
        // is skipped instead of throwing.
        auto line = nlohmann::json::parse(text, nullptr, false);
        if (!line.is_object())
            continue;
        ShutdownRequest request;
        request.call = line.value("call", "");
        request.reboot = line.value("reboot", false);
        request.flags = line.value("flags", 0u);
        request.reason = line.value("reason", 0u);
        request.processId = line.value("processId", 0u);
        requests.push_back(request);
    }
    return requests;
}

} // namespace jxplat

// Only EWX_REBOOT decides the reboot field, while the flags are stored whole; EWX_REBOOT |
// EWX_FORCE is recorded with reboot true and both bits.
BOOL ExitWindowsEx(UINT flags, DWORD reason) {
    const bool reboot = (flags & EWX_REBOOT) != 0;
    return jxplat::_ShdRecord("ExitWindowsEx", reboot, flags, reason);
}

BOOL InitiateSystemShutdownExW(LPWSTR machineName, LPWSTR, DWORD, BOOL, BOOL rebootAfterShutdown,
                               DWORD reason) {
    // A null or empty name means this machine. Otherwise a leading "\\\\" is dropped and the rest
    // is compared with the computer name ignoring case, so "\\\\pc1" matches "PC1". Any other name
    // fails with ERROR_BAD_NETPATH before the privilege check. The message, timeout and force
    // arguments are not used.
    if (machineName && *machineName) {
        std::u16string name(machineName);
        if (name.rfind(u"\\\\", 0) == 0)
            name = name.substr(2);
        if (!jxtext::EqualsNoCase(name, jxtext::Utf8ToUtf16(jxplat::Machine().computerName))) {
            SetLastError(ERROR_BAD_NETPATH);
            return FALSE;
        }
    }
    const bool reboot = rebootAfterShutdown != FALSE;
    // The flags are built from the boolean so that the recorded line has the same shape as one
    // from ExitWindowsEx.
    return jxplat::_ShdRecord("InitiateSystemShutdownExW", reboot, reboot ? EWX_REBOOT : EWX_SHUTDOWN,
                              reason);
}
