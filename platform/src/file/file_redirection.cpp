// File-system redirection of the 32-bit engine on 64-bit Windows: C:\Windows\System32 is
// C:\Windows\SysWOW64 (except the folders Windows shares between both), and C:\Windows\Sysnative
// is the real System32, until the thread switches redirection off.
#include "file/file_common.h"
#include "jxplat/errhandling.h"
#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxplat/winerror.h"

namespace jxplat {
namespace {

thread_local bool t_redirectionDisabled = false;

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

struct CComponent {
    size_t start;
    size_t length;
};

// Folders below System32 that both views share.
bool IsShared(std::u16string_view name, const CComponent* parts, size_t count) {
    if (count < 3)
        return false;
    auto part = [&](size_t i) { return name.substr(parts[i].start, parts[i].length); };
    for (std::u16string_view shared : {u"catroot", u"catroot2", u"logfiles", u"spool"}) {
        if (jxtext::EqualsNoCase(part(2), shared))
            return true;
    }
    // The driver store is shared from Windows 7 on; Vista still redirects it.
    const MachineDescription& machine = Machine();
    if (jxtext::EqualsNoCase(part(2), u"driverstore") &&
        (machine.windowsMajor > 6 || (machine.windowsMajor == 6 && machine.windowsMinor >= 1)))
        return true;
    return count >= 4 && jxtext::EqualsNoCase(part(2), u"drivers") && jxtext::EqualsNoCase(part(3), u"etc");
}

} // namespace

bool FileSystemRedirectionActive() {
    return Machine().is64Bit && !t_redirectionDisabled;
}

std::u16string RedirectedFileName(std::u16string_view name) {
    std::u16string storage;
    const std::u16string_view redirected = RedirectedFileName(name, storage);
    return storage.empty() ? std::u16string(redirected) : std::move(storage);
}

std::u16string_view RedirectedFileName(std::u16string_view name, std::u16string& storage) {
    if (!FileSystemRedirectionActive())
        return name;
    size_t at = 0;
    if (name.size() >= 4 && IsSeparator(name[0]) && IsSeparator(name[1]) && name[2] == u'?' &&
        IsSeparator(name[3]))
        at = 4;
    if (name.size() >= at + 2 && name[at + 1] == u':') {
        if (jxtext::ToUpperChar(name[at]) != u'C')
            return name;
        at += 2;
    } else if (at == 0 && (name.empty() || !IsSeparator(name[0]))) {
        return name; // relative to the current folder: not a path of the Windows folder
    }
    CComponent parts[4];
    size_t count = 0;
    while (at < name.size() && count < 4) {
        while (at < name.size() && IsSeparator(name[at]))
            ++at;
        size_t end = at;
        while (end < name.size() && !IsSeparator(name[end]))
            ++end;
        if (end > at)
            parts[count++] = {at, end - at};
        at = end;
    }
    if (count < 2 || !jxtext::EqualsNoCase(name.substr(parts[0].start, parts[0].length), u"Windows"))
        return name;
    std::u16string_view folder = name.substr(parts[1].start, parts[1].length);
    const char16_t* replacement = nullptr;
    if (jxtext::EqualsNoCase(folder, u"System32") && !IsShared(name, parts, count))
        replacement = u"SysWOW64";
    else if (jxtext::EqualsNoCase(folder, u"Sysnative"))
        replacement = u"System32";
    if (!replacement)
        return name;
    storage.assign(name);
    storage.replace(parts[1].start, parts[1].length, replacement);
    return storage;
}

} // namespace jxplat

using namespace jxplat;

BOOL Wow64DisableWow64FsRedirection(PVOID* oldValue) {
    if (!Machine().is64Bit) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    if (!oldValue) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *oldValue = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(t_redirectionDisabled));
    t_redirectionDisabled = true;
    return TRUE;
}

BOOL Wow64RevertWow64FsRedirection(PVOID oldValue) {
    if (!Machine().is64Bit) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    t_redirectionDisabled = reinterpret_cast<ULONG_PTR>(oldValue) != 0;
    return TRUE;
}

BOOL IsWow64Process(HANDLE process, BOOL* wow64Process) {
    if (!wow64Process) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *wow64Process = Machine().is64Bit ? TRUE : FALSE;
    return TRUE;
}
