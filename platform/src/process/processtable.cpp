// The process table of the machine: every process that CreateProcessW starts on this machine root,
// whoever starts it, has a row "processes/table/<start stamp>-<pid>.json". A row says "running"
// until the starter's reaper marks it ended; a row whose host process is gone (or a different
// process now has its id) counts as ended, so a snapshot never lists a host process the machine
// did not start.
// With JX_PROCESS_LEDGER set (the test runner sets it), every start is also noted in
// "<ledger>/started.tsv", outside any machine root, so that the processes still running after the
// tests can be listed when their machine roots are long gone.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "jxplat/machine.h"
#include "jxplat/machinefiles.h"
#include "jxplat/processtable.h"
#include "jxplat/text.h"
#include "jxplat/winbase.h"
#include "process/processobject.h"

namespace jxplat {
namespace {

std::string _table_FolderOf(const std::string& root) {
    return root + "/processes/table";
}

std::string _table_Folder() {
    return _table_FolderOf(MachineRoot());
}

// The host's start time of a process (clock ticks since boot) and whether it is a zombie; false
// when there is no such process.
bool _table_HostStart(pid_t pid, unsigned long long& start, bool& zombie) {
    // Read whole: the command name in parentheses is the process's own choice and may hold blanks,
    // ")" and line breaks; the plain fields follow the last ")" of the whole text.
    const std::string text = ReadHostProcessFile(pid, "stat");
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return false;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    fields >> state;
    std::string skip;
    for (int field = 4; field < 22; ++field)
        fields >> skip;
    fields >> start;
    zombie = state == "Z" || state == "X";
    return !fields.fail();
}

nlohmann::json _table_Read(const std::string& file) {
    std::ifstream in(file);
    nlohmann::json row = nlohmann::json::parse(in, nullptr, false);
    return row.is_object() ? row : nlohmann::json();
}

void _table_Write(const std::string& file, const nlohmann::json& row) {
    ReplaceOwnFile(file, row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

bool _table_RowRunning(const nlohmann::json& row) {
    if (row.value("state", "") != "running")
        return false;
    unsigned long long start = 0;
    bool zombie = false;
    const pid_t pid = row.value("pid", 0);
    return pid > 0 && _table_HostStart(pid, start, zombie) && !zombie &&
           start == row.value("hostStart", 0ull);
}

// The row files of a table folder in start order.
std::vector<std::string> _table_Files(const std::string& table) {
    std::vector<std::string> files;
    if (DIR* folder = ::opendir(table.c_str())) {
        while (dirent* entry = ::readdir(folder)) {
            const std::string name = entry->d_name;
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0)
                files.push_back(table + "/" + name);
        }
        ::closedir(folder);
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> _table_Files() {
    return _table_Files(_table_Folder());
}

// One line "pid, host start, name, starting program, machine root" (tab-separated) in the ledger.
void _table_NoteInLedger(pid_t pid, unsigned long long start, const std::string& name) {
    const char* ledger = std::getenv("JX_PROCESS_LEDGER");
    if (!ledger || !*ledger)
        return;
    auto field = [](std::string text) {
        std::replace_if(
            text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
        return text;
    };
    const std::string line = std::to_string(pid) + "\t" + std::to_string(start) + "\t" + field(name) + "\t" +
                             field(program_invocation_short_name) + "\t" + field(MachineRoot()) + "\n";
    // One write on an appending descriptor: the lines of processes that start at once never mix.
    const int fd = ::open((std::string(ledger) + "/started.tsv").c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return;
    const ssize_t written = ::write(fd, line.data(), line.size());
    (void)written;
    ::close(fd);
}

std::mutex& _table_ChildrenLock() {
    static std::mutex lock;
    return lock;
}

std::map<DWORD, std::weak_ptr<CProcessObject>>& _table_Children() {
    static auto* children = new std::map<DWORD, std::weak_ptr<CProcessObject>>;
    return *children;
}

} // namespace

std::string ReadHostProcessFile(pid_t pid, const char* name) {
    std::string text;
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return text;
}

bool ProcessHostStart(pid_t pid, unsigned long long& start, bool& zombie) {
    return _table_HostStart(pid, start, zombie);
}

DWORD ReadProcessExitCode(const std::string& exitFile, int status) {
    std::string text;
    if (FILE* file = std::fopen(exitFile.c_str(), "rb")) {
        char buffer[64] = {};
        const size_t got = std::fread(buffer, 1, sizeof(buffer) - 1, file);
        std::fclose(file);
        text.assign(buffer, got);
    }
    RemoveOwnFile(exitFile);
    if (text.find_first_of("0123456789") != std::string::npos)
        return static_cast<DWORD>(std::strtoll(text.c_str(), nullptr, 10));
    if (WIFEXITED(status))
        return static_cast<DWORD>(WEXITSTATUS(status));
    return 1; // ended by a host signal
}

std::string AddProcessTableRow(pid_t pid, const std::u16string& path, const std::u16string& commandLine,
                               const std::string& exitFile, bool elevated) {
    unsigned long long start = 0;
    bool zombie = false;
    if (!_table_HostStart(pid, start, zombie))
        return "";
    EnsureOwnFolder(_table_Folder());
    const auto stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    char name[64];
    std::snprintf(name, sizeof(name), "/%020lld-%d.json", static_cast<long long>(stamp),
                  static_cast<int>(pid));
    const std::string file = _table_Folder() + name;
    const size_t slash = path.find_last_of(u"\\/");
    unsigned long long parentStart = 0;
    _table_HostStart(::getpid(), parentStart, zombie);
    nlohmann::json row = {
        {"pid", static_cast<int>(pid)},
        {"parent", static_cast<int>(::getpid())},
        {"parentStart", parentStart},
        {"hostStart", start},
        {"name", jxtext::Utf16ToUtf8(slash == std::u16string::npos ? path : path.substr(slash + 1))},
        {"path", jxtext::Utf16ToUtf8(path)},
        {"commandLine", jxtext::Utf16ToUtf8(commandLine)},
        {"exitFile", exitFile},
        {"elevated", elevated},
        {"state", "running"}};
    _table_Write(file, row);
    _table_NoteInLedger(pid, start, row.value("name", ""));
    return file;
}

void EndProcessTableRow(const std::string& tableFile, DWORD exitCode) {
    if (tableFile.empty())
        return;
    nlohmann::json row = _table_Read(tableFile);
    if (row.is_null())
        return;
    row["state"] = "ended";
    row["exitCode"] = exitCode;
    _table_Write(tableFile, row);
}

bool FindRunningProcessRow(DWORD processId, std::string& tableFile, std::string& exitFile) {
    const std::vector<std::string> files = _table_Files();
    for (auto file = files.rbegin(); file != files.rend(); ++file) {
        const nlohmann::json row = _table_Read(*file);
        if (!row.is_null() && static_cast<DWORD>(row.value("pid", 0)) == processId &&
            _table_RowRunning(row)) {
            tableFile = *file;
            exitFile = row.value("exitFile", "");
            return true;
        }
    }
    return false;
}

bool ProcessRowEndCode(const std::string& tableFile, DWORD& exitCode) {
    const nlohmann::json row = _table_Read(tableFile);
    if (row.contains("exitCode")) {
        exitCode = row.value("exitCode", 0u);
        return true;
    }
    unsigned long long start = 0;
    bool zombie = false;
    const pid_t parent = row.value("parent", 0);
    if (parent > 0 && _table_HostStart(parent, start, zombie) && !zombie &&
        start == row.value("parentStart", 0ull))
        return false; // its starter reaps it and records the code
    exitCode = ReadProcessExitCode(row.value("exitFile", ""), 0);
    return true;
}

bool IsProcessRowRunning(const std::string& tableFile) {
    return _table_RowRunning(_table_Read(tableFile));
}

void RememberChildProcess(const std::shared_ptr<CProcessObject>& process) {
    std::lock_guard<std::mutex> guard(_table_ChildrenLock());
    auto& children = _table_Children();
    for (auto it = children.begin(); it != children.end();)
        it = it->second.expired() ? children.erase(it) : std::next(it);
    children[static_cast<DWORD>(process->m_pid)] = process;
}

std::shared_ptr<CProcessObject> FindChildProcess(DWORD processId) {
    std::lock_guard<std::mutex> guard(_table_ChildrenLock());
    auto found = _table_Children().find(processId);
    return found == _table_Children().end() ? nullptr : found->second.lock();
}

std::vector<ProcessTableEntry> ReadProcessTable() {
    return ReadProcessTableOf(MachineRoot());
}

std::vector<ProcessTableEntry> ReadProcessTableOf(const std::string& root) {
    std::vector<ProcessTableEntry> table;
    for (const std::string& file : _table_Files(_table_FolderOf(root))) {
        const nlohmann::json row = _table_Read(file);
        if (row.is_null())
            continue;
        ProcessTableEntry entry;
        entry.processId = static_cast<DWORD>(row.value("pid", 0));
        entry.name = jxtext::Utf8ToUtf16(row.value("name", ""));
        entry.path = jxtext::Utf8ToUtf16(row.value("path", ""));
        entry.commandLine = jxtext::Utf8ToUtf16(row.value("commandLine", ""));
        entry.running = _table_RowRunning(row);
        entry.exitCodeKnown = row.contains("exitCode");
        entry.exitCode = entry.exitCodeKnown ? row.value("exitCode", 0u) : STILL_ACTIVE;
        entry.elevated = row.value("elevated", false);
        table.push_back(entry);
    }
    return table;
}

bool EndTableProcess(const std::string& root, DWORD processId, DWORD timeoutMs) {
    const pid_t pid = static_cast<pid_t>(processId);
    if (pid <= 0)
        return true;
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (handle < 0)
        return errno == ESRCH;
    // The id named the started process after the descriptor was opened, so the descriptor is that
    // process: a signal through it never reaches another that got the id meanwhile.
    bool running = false;
    for (const std::string& file : _table_Files(_table_FolderOf(root))) {
        const nlohmann::json row = _table_Read(file);
        if (!row.is_null() && row.value("pid", 0) == pid && _table_RowRunning(row))
            running = true;
    }
    bool gone = true;
    if (running) {
        ::syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0);
        pollfd ended = {handle, POLLIN, 0};
        int ready;
        while ((ready = ::poll(&ended, 1, static_cast<int>(timeoutMs))) < 0 && errno == EINTR) {
        }
        gone = ready > 0;
    }
    ::close(handle);
    return gone;
}

} // namespace jxplat
