// Crash dumps of worker threads and the process-wide switches that govern them.
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>

#include <dbghelp.h>

#include "jxbase/handleholder.h"
#include "jxbase/CThread.h"
#include "jxbase/newfile.h"
#include "jxbase/reg.h"
#include "jxplat/excpt.h"
#include "jxplat/text.h"

namespace {

// Dumps stop once the dump folder holds this much.
constexpr ULONGLONG kDumpFolderLimit = 0x20000000ull;
// Raised by SetThreadName, which passes the name pointer and thread id as the exception's
// arguments.
constexpr DWORD kThreadNameException = 0x406D1388u;

DWORD _dump_ReadQaFlags() {
    return CReg::GetProductIntFromRegistry(HKEY_LOCAL_MACHINE, u"", u"QAFlags", 0, 0);
}

// Read from the registry on the first call from any thread (the static's initialization is
// thread-safe). After that only ReloadQaFlags changes it, so a registry edit takes effect only
// after a reload.
std::atomic<DWORD>& _dump_QaFlags() {
    static std::atomic<DWORD> flags{_dump_ReadQaFlags()};
    return flags;
}

// Keeps letters, digits, the listed punctuation and byte 0xA7. Every other byte, including any
// other byte above 0x7F, is replaced in the file name.
bool _dump_KeepsCharacter(unsigned char character) {
    return std::isalnum(character) || std::strchr(" _-.(){}[]!%&=+#;,", character) || character == 0xA7;
}

// The folder of the dumps, with a trailing backslash.
std::u16string _dump_Folder() {
    // Tried in order: a log path value, then a settings folder with "log" appended, then the
    // temporary folder. For example, settings "C:\App" becomes "C:\App\log" and then
    // "C:\App\log\".
    std::u16string folder =
        CReg::GetProductStringFromRegistry(HKEY_LOCAL_MACHINE, u"Brellwick", u"LogPath", u"", 0);
    if (folder.empty()) {
        folder = CReg::GetProductStringFromRegistry(HKEY_LOCAL_MACHINE, u"QrvClient", u"settings", u"", 0);
        if (!folder.empty())
            folder += folder.back() == u'\\' ? u"log" : u"\\log";
    }
    if (folder.empty()) {
        WCHAR temp[MAX_PATH] = {};
        if (GetTempPathW(MAX_PATH, temp))
            folder = temp;
    }
    if (!folder.empty() && folder.back() != u'\\')
        folder += u'\\';
    // A missing folder is created, parent folders included.
    if (!folder.empty() && GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES)
        SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    return folder;
}

// The sizes of the files in the dump's folder that share its extension.
ULONGLONG _dump_FolderBytes(const std::u16string& path) {
    // The pattern keeps the folder and replaces the name with "*": "C:\log\a_1a2c_mini.dmp" gives
    // "C:\log\*.dmp", so all dumps there count, not only this thread's. A dot before the last
    // slash belongs to a folder, so 0 is returned.
    const size_t slash = path.find_last_of(u"\\/");
    const size_t dot = path.find_last_of(u'.');
    if (slash == std::u16string::npos || dot == std::u16string::npos || dot < slash)
        return 0;
    const std::u16string pattern = path.substr(0, slash + 1) + u"*" + path.substr(dot);
    WIN32_FIND_DATAW found = {};
    CFindHandle search(FindFirstFileW(pattern.c_str(), &found));
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    ULONGLONG total = 0;
    do {
        total += (static_cast<ULONGLONG>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    } while (FindNextFileW(search, &found));
    search.Close();
    return total;
}

} // namespace

DWORD CThread::QaFlags() {
    return _dump_QaFlags().load();
}

void CThread::ReloadQaFlags() {
    _dump_QaFlags() = _dump_ReadQaFlags();
}

void SetThreadName(const char* name, DWORD threadId) {
    const ULONG_PTR information[4] = {0x1000, reinterpret_cast<ULONG_PTR>(name), threadId, 0};
    // Without a debugger nobody looks at it: the handler swallows it.
    jxplat::TryExcept([&] { RaiseException(kThreadNameException, 0, 4, information); },
                      [](PEXCEPTION_POINTERS) -> LONG { return EXCEPTION_EXECUTE_HANDLER; });
}

namespace {

// The dump file's folder and its name (narrow text in which the only byte above 0x7F is 0xA7).
std::u16string _dump_PathParts(const char* name, std::string& fileName) {
    // A null name gives the prefix "thread_" instead of the name plus "_". The id is the calling
    // thread's in lowercase hex, so the file is named for whichever thread makes the call.
    fileName = name ? std::string(name) + "_" : std::string("thread_");
    char id[16];
    std::snprintf(id, sizeof id, "%x", static_cast<unsigned>(GetCurrentThreadId()));
    fileName += id;
    fileName += "_mini.dmp";
    // Example: name "a/b" on thread 0x1a2c gives "a/b_1a2c_mini.dmp", then "a_b_1a2c_mini.dmp"
    // once '/' is replaced.
    for (char& character : fileName)
        if (!_dump_KeepsCharacter(static_cast<unsigned char>(character)))
            character = '_';
    return _dump_Folder();
}

} // namespace

// Gives the path WriteMiniDump uses on this same thread for the same name, whether or not a dump
// was written.
std::string GetMiniDumpPath(const char* name) {
    std::string fileName;
    const std::u16string folder = _dump_PathParts(name, fileName);
    return jxtext::N(folder) + fileName;
}

void WriteMiniDump(DWORD exceptionCode, PEXCEPTION_POINTERS pointers, const char* name) {
    std::string written;
    // Bit 0 of the QA flags turns dumping on. Without it, only the debugger message below is sent.
    if (CThread::QaFlags() & 1) {
        std::string fileName;
        std::u16string widePath = _dump_PathParts(name, fileName);
        const std::string path = jxtext::N(widePath) + fileName;
        // The wide path is rebuilt byte by byte rather than converted. This is exact because the
        // name holds only ASCII and 0xA7.
        for (unsigned char character : fileName)
            widePath += static_cast<char16_t>(character); // the section sign of code page 1252 is U+00A7
        // Only files with the dump's extension in the dump folder count toward the limit, and this
        // new file is not yet among them.
        if (_dump_FolderBytes(widePath) >= kDumpFolderLimit) {
            OutputDebugStringA("Dump file *not* created - too many dump files existing!\n");
        } else {
            // Made anew: never opened through a link or an earlier dump of that name.
            HANDLE file = CreateFileAnew(widePath, GENERIC_WRITE, 0, FILE_ATTRIBUTE_NORMAL);
            if (file != INVALID_HANDLE_VALUE) {
                // Records only this thread's exception; FALSE says the pointers lie in this
                // process's own memory.
                MINIDUMP_EXCEPTION_INFORMATION exception = {GetCurrentThreadId(), pointers, FALSE};
                // written holds the path only after a successful write.
                if (MiniDumpWriteDump(
                        GetCurrentProcess(), GetCurrentProcessId(), file,
                        static_cast<MINIDUMP_TYPE>(MiniDumpWithFullMemory | MiniDumpWithHandleData),
                        &exception, nullptr, nullptr))
                    written = path;
                CloseHandle(file);
            }
        }
    }
    OutputDebugStringA("\n\nException ###################################\n\n");
    // The message names the dump if one was written, otherwise the given name, then the exception
    // code in hex: 0x1234 prints "1234".
    if (!written.empty()) {
        OutputDebugStringA("Created Minidump here:\n");
        OutputDebugStringA(written.c_str());
    } else if (name) {
        OutputDebugStringA(name);
    }
    OutputDebugStringA("\n");
    char code[16];
    std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(exceptionCode));
    OutputDebugStringA(code);
    OutputDebugStringA("\n");
    OutputDebugStringA("###################################\n\n");
}
