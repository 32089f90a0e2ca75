// ShellExecuteExW and ShellExecuteW: programs are started with CreateProcessW; web addresses and
// documents have no program to open them here, so the request is appended to
// "shellexecute.jsonl" below the machine root and answered as opened. "runas" of a user who is
// not elevated shows the elevation prompt as a message box answered from the machine's answers.
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "jxplat/errhandling.h"
#include "jxplat/machine.h"
#include "jxplat/machinefiles.h"
#include "jxplat/processenv.h"
#include "jxplat/processthreadsapi.h"
#include "jxplat/shellapi.h"
#include "jxplat/text.h"
#include "jxplat/winbase.h"
#include "jxplat/winerror.h"
#include "jxplat/winuser.h"
#include "file/file_common.h"
#include "process/processobject.h"

namespace jxplat {
namespace {

bool _shell_IsAddress(std::u16string_view file) {
    const size_t scheme = file.find(u"://");
    if (scheme != std::u16string_view::npos && scheme > 1) {
        for (size_t i = 0; i < scheme; ++i) {
            const char16_t c = file[i];
            if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                  c == u'+' || c == u'-' || c == u'.'))
                return false;
        }
        return true;
    }
    return jxtext::StartsWithNoCase(file, u"mailto:");
}

// `file` is the Windows name and `host` its host path. The listed extensions are compared without
// regard to case; any other file counts as a program only if the host file is executable for this
// process.
bool _shell_IsProgram(std::u16string_view file, const std::string& host) {
    for (const char16_t* extension : {u".exe", u".com", u".bat", u".cmd"}) {
        if (jxtext::EndsWithNoCase(file, extension))
            return true;
    }
    return ::access(host.c_str(), X_OK) == 0;
}

// Null strings are written as empty ones, so every record has all five fields.
void _shell_Record(const SHELLEXECUTEINFOW& info, std::u16string_view verb) {
    auto text = [](LPCWSTR value) { return jxtext::Utf16ToUtf8(value ? value : u""); };
    nlohmann::json line = {{"verb", jxtext::Utf16ToUtf8(verb)},
                           {"file", text(info.lpFile)},
                           {"parameters", text(info.lpParameters)},
                           {"directory", text(info.lpDirectory)},
                           {"show", info.nShow}};
    // dump(-1) writes the object on a single line, which keeps one request per line of the .jsonl
    // file; the replace handler turns invalid UTF-8 into replacement characters instead of
    // throwing.
    const std::string record = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    AppendOwnFile(MachinePath("shellexecute.jsonl"), record);
}

// Callers of ShellExecuteW read a value of 32 or less in hInstApp as failure. ERROR_CANCELLED is
// reported as SE_ERR_ACCESSDENIED, and any error not listed becomes SE_ERR_OOM.
BOOL _shell_Fail(SHELLEXECUTEINFOW* info, DWORD error) {
    const int code = error == ERROR_FILE_NOT_FOUND   ? SE_ERR_FNF
                     : error == ERROR_PATH_NOT_FOUND ? SE_ERR_PNF
                     : error == ERROR_ACCESS_DENIED  ? SE_ERR_ACCESSDENIED
                     : error == ERROR_CANCELLED      ? SE_ERR_ACCESSDENIED
                     : error == ERROR_NO_ASSOCIATION ? SE_ERR_NOASSOC
                                                     : SE_ERR_OOM;
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(code));
    SetLastError(error);
    return FALSE;
}

// The consent prompt of an administrator, or the credentials prompt of a standard user, which an
// administrator answers. Yes (or OK) lets the program run elevated.
bool _shell_ElevationAllowed(const std::u16string& file) {
    const std::u16string question = Machine().user.administrator
                                        ? u"Do you want to allow this app to make changes to your device?"
                                        : u"To continue, enter an admin user name and password.";
    const std::u16string text = question + u"\n\n" + file;
    const int answer = MessageBoxW(nullptr, text.c_str(), u"User Account Control", MB_YESNO | MB_ICONWARNING);
    // MB_YESNO answers IDYES or IDNO; IDOK is accepted as well, and any other answer refuses.
    return answer == IDYES || answer == IDOK;
}

BOOL _shell_Run(SHELLEXECUTEINFOW* info, const std::u16string& file, bool elevate) {
    // The name is quoted unless it already starts with a quote, so a path with spaces stays one
    // argument: C:\Program Files\a.exe with parameters -x becomes "C:\Program Files\a.exe" -x.
    std::u16string line = file.front() == u'"' ? file : u"\"" + file + u"\"";
    if (info->lpParameters && *info->lpParameters)
        line += u" " + std::u16string(info->lpParameters);
    PROCESS_INFORMATION process = {};
    if (!StartProcess(nullptr, line.data(),
                      info->lpDirectory && *info->lpDirectory ? info->lpDirectory : nullptr, elevate,
                      &process))
        return _shell_Fail(info, GetLastError());
    // The thread handle is never handed out. The process handle goes to the caller only with
    // SEE_MASK_NOCLOSEPROCESS; otherwise it is closed here so that no handle is left open.
    CloseHandle(process.hThread);
    if (info->fMask & SEE_MASK_NOCLOSEPROCESS)
        info->hProcess = process.hProcess;
    else
        CloseHandle(process.hProcess);
    // Any value above 32 means success to ShellExecuteW's callers.
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(42));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace
} // namespace jxplat

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
    using namespace jxplat;
    if (!info || info->cbSize != sizeof(SHELLEXECUTEINFOW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // hProcess is cleared first, so it is null on every path except a started program with
    // SEE_MASK_NOCLOSEPROCESS.
    info->hProcess = nullptr;
    if (!info->lpFile || !*info->lpFile)
        return _shell_Fail(info, ERROR_INVALID_PARAMETER);
    // A null or empty verb means "open". Only "open" and "runas" are handled, in any letter case;
    // any other verb fails with ERROR_NO_ASSOCIATION.
    const std::u16string verb = info->lpVerb && *info->lpVerb ? std::u16string(info->lpVerb) : u"open";
    const bool runas = jxtext::EqualsNoCase(verb, u"runas");
    if (!runas && !jxtext::EqualsNoCase(verb, u"open"))
        return _shell_Fail(info, ERROR_NO_ASSOCIATION);
    const MachineUser& user = Machine().user;
    // An administrator who is not elevated gets elevate set to true. An elevated administrator
    // gets false, so "runas" then behaves like "open".
    const bool elevate = runas && !(user.administrator && user.elevated);
    std::u16string file = info->lpFile;
    // An address is recorded without any file being looked up.
    if (_shell_IsAddress(file)) {
        _shell_Record(*info, verb);
        info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(42));
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    // One pair of surrounding quotes is removed so that the name can be mapped to a host path.
    std::u16string bare = file;
    if (bare.size() >= 2 && bare.front() == u'"' && bare.back() == u'"')
        bare = bare.substr(1, bare.size() - 2);
    // The file is the one the name stands for on this thread (a 32-bit thread's System32 is
    // SysWOW64), as CreateProcessW reads it for a program.
    const std::string host = WindowsToHostPath(RedirectedFileName(bare));
    if (host.empty() || ::access(host.c_str(), F_OK) != 0)
        return _shell_Fail(info, ERROR_FILE_NOT_FOUND);
    if (_shell_IsProgram(bare, host)) {
        if (elevate) {
            // Without UAC there is no prompt that could raise the user's rights.
            if (!user.uac)
                return _shell_Fail(info, ERROR_ACCESS_DENIED);
            if (!_shell_ElevationAllowed(bare))
                return _shell_Fail(info, ERROR_CANCELLED);
        }
        return _shell_Run(info, bare, elevate);
    }
    // A document that exists but is not a program is recorded and answered as opened, like an
    // address.
    _shell_Record(*info, verb);
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(42));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

HINSTANCE ShellExecuteW(HWND owner, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        INT showCommand) {
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.hwnd = owner;
    info.lpVerb = operation;
    info.lpFile = file;
    info.lpParameters = parameters;
    info.lpDirectory = directory;
    info.nShow = showCommand;
    // A failure that left hInstApp above 32 is turned into SE_ERR_OOM, so a FALSE result is never
    // reported as success.
    if (!ShellExecuteExW(&info) && reinterpret_cast<intptr_t>(info.hInstApp) > 32)
        info.hInstApp = reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(SE_ERR_OOM));
    return info.hInstApp;
}
