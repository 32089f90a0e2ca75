// The Windows environment of the process: the variables Windows sets from the machine (folders,
// computer and user names), then the host's environment for any other name; names match ignoring
// case. ExpandEnvironmentStringsW replaces "%NAME%" by the value and leaves unknown names as written.
#include <cstdlib>
#include <cstring>
#include <optional>

#include "jxplat/fileapi.h"
#include "jxplat/machine.h"
#include "jxplat/processenv.h"
#include "jxplat/shlobj.h"
#include "jxplat/text.h"
#include "jxplat/winerror.h"
#include "jxplat/errhandling.h"

// Needed by _env_HostVariable, which scans every host variable when the exact-case lookup fails.
extern char** environ;

namespace {

// Gives "" when SHGetFolderPathW fails; _env_MachineVariable then treats the variable as unset.
std::u16string _env_Folder(int csidl) {
    WCHAR path[MAX_PATH] = {};
    return SUCCEEDED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))
               ? std::u16string(path)
               : std::u16string();
}

// Machine-derived names win over the host's, compared ignoring case, so "WINDIR" matches the
// windir entry. An entry whose value comes out empty gives nullopt, and _env_Lookup then tries the
// host environment for that name.
std::optional<std::u16string> _env_MachineVariable(const std::u16string& name) {
    struct Entry {
        const char16_t* name;
        std::u16string (*value)();
    };
    static const Entry kEntries[] = {
        {u"SystemDrive", [] { return std::u16string(u"C:"); }},
        {u"SystemRoot", [] { return std::u16string(u"C:\\Windows"); }},
        {u"windir", [] { return std::u16string(u"C:\\Windows"); }},
        {u"ProgramFiles", [] { return _env_Folder(CSIDL_PROGRAM_FILES); }},
        {u"ProgramFiles(x86)",
         [] {
             // Empty on a 32-bit machine, so ProgramFiles(x86) counts as not set there.
             return jxplat::Machine().is64Bit ? std::u16string(u"C:\\Program Files (x86)") : std::u16string();
         }},
        {u"ProgramW6432",
         [] { return jxplat::Machine().is64Bit ? std::u16string(u"C:\\Program Files") : std::u16string(); }},
        {u"CommonProgramFiles", [] { return _env_Folder(CSIDL_PROGRAM_FILES_COMMON); }},
        {u"ProgramData", [] { return _env_Folder(CSIDL_COMMON_APPDATA); }},
        {u"ALLUSERSPROFILE", [] { return _env_Folder(CSIDL_COMMON_APPDATA); }},
        {u"PUBLIC", [] { return std::u16string(u"C:\\Users\\Public"); }},
        {u"USERPROFILE", [] { return _env_Folder(CSIDL_PROFILE); }},
        {u"APPDATA", [] { return _env_Folder(CSIDL_APPDATA); }},
        {u"LOCALAPPDATA", [] { return _env_Folder(CSIDL_LOCAL_APPDATA); }},
        {u"HOMEDRIVE", [] { return std::u16string(u"C:"); }},
        {u"HOMEPATH", [] { return _env_Folder(CSIDL_PROFILE).substr(2); }},
        {u"TEMP", [] { return _env_Folder(CSIDL_LOCAL_APPDATA) + u"\\Temp"; }},
        {u"TMP", [] { return _env_Folder(CSIDL_LOCAL_APPDATA) + u"\\Temp"; }},
        {u"COMPUTERNAME", [] { return jxtext::Utf8ToUtf16(jxplat::Machine().computerName); }},
        {u"USERNAME", [] { return jxtext::Utf8ToUtf16(jxplat::Machine().user.name); }},
    };
    // Each value is computed at the time of the lookup, so folder values reflect the current
    // SHGetFolderPathW result.
    for (const Entry& entry : kEntries) {
        if (jxtext::EqualsNoCase(name, entry.name)) {
            std::u16string value = entry.value();
            if (value.empty())
                return std::nullopt; // not set on this machine
            return value;
        }
    }
    return std::nullopt;
}

// The host's variable of that name: the one written as asked, else the first in any case (the host
// tells names apart by case, Windows does not).
std::optional<std::u16string> _env_HostVariable(const std::u16string& name) {
    // The exact-case getenv comes first; "Path" finds a host "PATH" only through the scan below.
    const std::string host = jxtext::Utf16ToUtf8(name);
    if (const char* value = std::getenv(host.c_str()))
        return jxtext::Utf8ToUtf16(value);
    // When host names differ only by case, the first one in environ order wins.
    for (char** entry = environ; entry && *entry; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals != nullptr &&
            jxtext::EqualsNoCase(jxtext::Utf8ToUtf16(std::string(*entry, size_t(equals - *entry))), name))
            return jxtext::Utf8ToUtf16(equals + 1);
    }
    return std::nullopt;
}

std::optional<std::u16string> _env_Lookup(const std::u16string& name) {
    if (std::optional<std::u16string> value = _env_MachineVariable(name))
        return value;
    return _env_HostVariable(name);
}

} // namespace

// Returns the expanded length plus the terminating null. A null source gives 0 with
// ERROR_INVALID_PARAMETER.
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
    if (!source) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string text(source);
    std::u16string out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t open = text.find(u'%', at);
        if (open == std::u16string::npos) {
            out.append(text, at, std::u16string::npos);
            break;
        }
        out.append(text, at, open - at);
        const size_t close = text.find(u'%', open + 1);
        // A "%" with no partner is copied, together with the rest of the text, as written.
        if (close == std::u16string::npos) {
            out.append(text, open, std::u16string::npos);
            break;
        }
        const std::u16string name = text.substr(open + 1, close - open - 1);
        // "%%" gives an empty name, which is never looked up and is kept as written.
        const std::optional<std::u16string> value = name.empty() ? std::nullopt : _env_Lookup(name);
        if (value) {
            out += *value;
            at = close + 1;
        } else {
            // An unknown name stays as written; its closing "%" may open the next name.
            out.append(text, open, close - open);
            // Tracing "%X%USERNAME%" with X unknown: "%X" is copied and at moves to the second
            // "%", which then opens "%USERNAME%", so the result is "%X" followed by the user name.
            at = close;
        }
    }
    // For example, "C:" needs 3: two characters and the null.
    const DWORD needed = static_cast<DWORD>(out.size() + 1);
    // A null or too small destination gets nothing written, but needed is still returned so the
    // caller can retry with a buffer of that size.
    if (destination && size >= needed) {
        out.copy(destination, out.size());
        destination[out.size()] = 0;
    }
    return needed;
}
