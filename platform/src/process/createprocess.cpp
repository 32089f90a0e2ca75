// CreateProcessW over posix_spawn: the child is the host program at the mapped path; a reaper
// thread waits for it and signals the process handle with the child's Windows exit code.
// The child writes its standard output and error to files of its own below the machine root,
// never to the starter's: a child that outlives its starter then holds no pipe of the starter's
// caller open. The reaper hands what the child wrote to the starter's own output when it ends.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "file/file_common.h"
#include "jxplat/errhandling.h"
#include "jxplat/hostfiles.h"
#include "jxplat/machine.h"
#include "jxplat/machinefiles.h"
#include "jxplat/processenv.h"
#include "jxplat/processthreadsapi.h"
#include "jxplat/text.h"
#include "jxplat/winbase.h"
#include "jxplat/winerror.h"
#include "file/file_common.h"
#include "kernel/objects.h"
#include "process/processobject.h"
#include "process/runningimages.h"

extern char** environ;

namespace jxplat {
namespace {

// Appends what a child wrote to one of the starter's own descriptors and removes the file.
void _proc_HandOnOutput(const std::string& file, int target) {
    if (file.empty())
        return;
    const int source = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (source >= 0) {
        char buffer[16384];
        for (;;) {
            const ssize_t got = ::read(source, buffer, sizeof(buffer));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            // A starter whose output is closed loses the text, never the exit code.
            for (ssize_t done = 0; done < got;) {
                const ssize_t put = ::write(target, buffer + done, static_cast<size_t>(got - done));
                if (put < 0 && errno == EINTR)
                    continue;
                if (put <= 0)
                    break;
                done += put;
            }
        }
        ::close(source);
    }
    RemoveOwnFile(file);
}

void _proc_Reap(std::shared_ptr<CProcessObject> process) {
    int status = 0;
    while (::waitpid(process->m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    _proc_HandOnOutput(process->m_outputFile, STDOUT_FILENO);
    _proc_HandOnOutput(process->m_errorFile, STDERR_FILENO);
    const DWORD code = ReadProcessExitCode(process->m_exitFile, status);
    EndProcessTableRow(process->m_tableFile, code);
    {
        std::lock_guard<std::mutex> guard(KernelLock());
        process->m_exitCode = code;
        process->m_ended = true;
    }
    KernelNotifyAll();
}

// The files of one child below "processes/": its exit code, its standard output and error.
struct CProcessFiles {
    std::string exit;
    std::string output;
    std::string error;
};

CProcessFiles _proc_NewFiles() {
    static std::atomic<unsigned> counter{0};
    const std::string folder = MachinePath("processes");
    EnsureOwnFolder(folder);
    const std::string suffix = "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    return {folder + "/exit" + suffix, folder + "/stdout" + suffix, folder + "/stderr" + suffix};
}

// Points a standard descriptor of the child at its file, or at the null device when the file
// cannot be made: the child never gets the starter's own. The file's name, "" for none.
std::string _proc_RedirectOutput(posix_spawn_file_actions_t& actions, int target, const std::string& file,
                                 std::vector<int>& opened) {
    const int fd = OpenOwnFile(file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
        return "";
    }
    opened.push_back(fd);
    posix_spawn_file_actions_adddup2(&actions, fd, target);
    return file;
}

// Windows starts any file whose content is a program; the host needs the execute bit, so a
// regular file without it gets it for its owner. 0 or the Win32 error.
DWORD _proc_MakeRunnable(const std::string& host) {
    struct stat info = {};
    if (::stat(host.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return ERROR_FILE_NOT_FOUND;
    if (::access(host.c_str(), X_OK) == 0)
        return 0;
    // A host file keeps its mode, also behind a symbolic or a hard link.
    if (!HostChangeThroughEntryAllowed(host) || !HostLinksAllowChange(host, info))
        return ERROR_ACCESS_DENIED;
    NotePermissionChange();
    return ::chmod(host.c_str(), info.st_mode | S_IXUSR) == 0 ? 0 : ERROR_ACCESS_DENIED;
}

// The caller's environment with the stand-in's own variables set for the child.
// A child inherits the elevation of its parent (JX_ELEVATED comes along) unless it is elevated now.
std::vector<std::string> _proc_Environment(const std::u16string& commandLine, const std::string& exitFile,
                                           bool elevate) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (text.rfind("JX_MACHINE_ROOT=", 0) != 0 && text.rfind("JX_EXIT_CODE_FILE=", 0) != 0 &&
            text.rfind("JX_COMMAND_LINE=", 0) != 0 && (!elevate || text.rfind("JX_ELEVATED=", 0) != 0))
            env.push_back(text);
    }
    env.push_back("JX_MACHINE_ROOT=" + MachineRoot());
    env.push_back("JX_EXIT_CODE_FILE=" + exitFile);
    env.push_back("JX_COMMAND_LINE=" + jxtext::Utf16ToUtf8(commandLine));
    if (elevate)
        env.push_back("JX_ELEVATED=1");
    return env;
}

} // namespace

BOOL StartProcess(LPCWSTR applicationName, LPWSTR commandLine, LPCWSTR currentDirectory, bool elevate,
                  LPPROCESS_INFORMATION processInformation, bool noConsole) {
    const std::u16string line = commandLine ? std::u16string(commandLine) : std::u16string();
    const std::vector<std::u16string> words = SplitCommandLine(line);
    std::u16string program = applicationName && *applicationName ? std::u16string(applicationName) : u"";
    if (program.empty() && !words.empty())
        program = words.front();
    if (program.empty() || !processInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The current folder is read as the thread's file calls read it (a 32-bit thread's System32 is
    // SysWOW64 unless redirection is off); Windows refuses to start a process in a missing one.
    std::string folder;
    if (currentDirectory && *currentDirectory) {
        folder = WindowsToHostPath(RedirectedFileName(currentDirectory));
        struct stat info {};
        if (folder.empty() || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            SetLastError(ERROR_DIRECTORY);
            return FALSE;
        }
    }
    // A 32-bit process that names System32 starts the SysWOW64 program unless redirection is off.
    const std::string host = WindowsToHostPath(RedirectedFileName(program));
    if (const DWORD error = _proc_MakeRunnable(host)) {
        SetLastError(error);
        return FALSE;
    }
    // Without a command line the child sees the quoted program name, as Windows gives it.
    const std::u16string childLine = line.empty() ? QuoteArgument(program) : line;
    std::vector<std::string> args{host};
    for (size_t i = 1; i < words.size(); ++i)
        args.push_back(jxtext::Utf16ToUtf8(words[i]));
    const CProcessFiles files = _proc_NewFiles();
    std::vector<std::string> env = _proc_Environment(childLine, files.exit, elevate);

    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<int> opened;
    std::string outputFile, errorFile;
    if (noConsole) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    } else {
        outputFile = _proc_RedirectOutput(actions, STDOUT_FILENO, files.output, opened);
        errorFile = _proc_RedirectOutput(actions, STDERR_FILENO, files.error, opened);
    }
    // The program file as it is now: the running process holds this file, whatever its name later.
    struct stat image {};
    const bool imageKnown = ::stat(host.c_str(), &image) == 0;
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, host.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    for (const int fd : opened)
        ::close(fd);
    if (spawned != 0) {
        for (const std::string& file : {outputFile, errorFile})
            if (!file.empty())
                RemoveOwnFile(file);
        SetLastError(spawned == ENOEXEC  ? ERROR_BAD_EXE_FORMAT
                     : spawned == ENOENT ? ERROR_FILE_NOT_FOUND
                                         : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    auto process = std::make_shared<CProcessObject>();
    process->m_pid = pid;
    process->m_exitFile = files.exit;
    process->m_outputFile = outputFile;
    process->m_errorFile = errorFile;
    const bool elevated = elevate || (Machine().user.administrator && Machine().user.elevated);
    process->m_tableFile = AddProcessTableRow(pid, program, childLine, files.exit, elevated);
    if (imageKnown)
        NoteRunningImage(image, pid);
    RememberChildProcess(process);
    try {
        std::thread(_proc_Reap, process).detach();
    } catch (const std::system_error&) {
        // Without a reaper the handle would never be signalled; wait here instead.
        _proc_Reap(process);
    }
    processInformation->hProcess = InsertKernelHandle(process);
    processInformation->hThread = InsertKernelHandle(process);
    processInformation->dwProcessId = static_cast<DWORD>(pid);
    processInformation->dwThreadId = static_cast<DWORD>(pid);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace jxplat

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL, DWORD, LPVOID, LPCWSTR currentDirectory, LPSTARTUPINFOW,
                    LPPROCESS_INFORMATION processInformation) {
    return jxplat::StartProcess(applicationName, commandLine, currentDirectory, false, processInformation);
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
    using namespace jxplat;
    auto object = ReferenceKernelHandleAs<CProcessObject>(process);
    if (!object || !exitCode) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(KernelLock());
    *exitCode = object->m_exitCode;
    return TRUE;
}

DWORD GetProcessId(HANDLE process) {
    using namespace jxplat;
    auto object = ReferenceKernelHandleAs<CProcessObject>(process);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return static_cast<DWORD>(object->m_pid);
}
