// ShellExecuteExW of the stand-in: programs run through CreateProcessW, addresses and documents are
// recorded below the machine root, and failures carry the Windows error and shell code.
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"

using jxtext::N;

namespace {

// Maps the Windows path to its host path, creates the parent folders and writes the text as given;
// runnable adds execute permission so the file can be started as a program. A failed open ends
// only this helper, not the test.
void WriteFile(const std::u16string& path, const std::string& text, bool runnable) {
    const std::string host = jxplat::WindowsToHostPath(path);
    jxplat::EnsureHostDirectory(host.substr(0, host.find_last_of('/')));
    FILE* file = std::fopen(host.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    if (runnable)
        ::chmod(host.c_str(), 0755);
}

// The mask asks for a process handle, which only a started program fills in; a null parameters
// pointer is passed on as it is.
SHELLEXECUTEINFOW Info(const WCHAR* verb, const WCHAR* file, const WCHAR* parameters) {
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = verb;
    info.lpFile = file;
    info.lpParameters = parameters;
    info.nShow = SW_SHOW;
    return info;
}

} // namespace

TEST(ShellExecute, RunsAProgramWithItsParametersAndHandsOutItsProcess) {
    jxtest::TempMachineRoot root;
    // The script writes the command line it was given into the file named by its first argument,
    // so the test sees how the shell joined program and parameters.
    WriteFile(u"C:\\Program Files\\Tool\\setup.exe",
              "#!/bin/sh\necho \"$JX_COMMAND_LINE\" > \"$1\"\necho 3010 > \"$JX_EXIT_CODE_FILE\"\n", true);
    const std::string seen = jxplat::MachinePath("seen.txt");
    const std::u16string parameters = jxtext::W(seen) + u" /quiet";
    // A null verb, "open" and "runas" are all expected to start the program the same way on this
    // machine.
    for (const WCHAR* verb : {static_cast<const WCHAR*>(nullptr), u"open", u"runas"}) {
        SHELLEXECUTEINFOW info = Info(verb, u"C:\\Program Files\\Tool\\setup.exe", parameters.c_str());
        ASSERT_TRUE(ShellExecuteExW(&info));
        ASSERT_NE(info.hProcess, nullptr);
        EXPECT_GT(reinterpret_cast<intptr_t>(info.hInstApp), 32);
        EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
        EXPECT_EQ(code, 3010u);
        CloseHandle(info.hProcess);
        // The program path comes back quoted, followed by the parameters unchanged; echo adds the
        // newline.
        EXPECT_EQ(jxtest::ReadHostFile(seen), "\"C:\\Program Files\\Tool\\setup.exe\" " + seen + " /quiet\n");
    }
}

TEST(ShellExecute, RecordsAddressesAndDocumentsInsteadOfOpeningThem) {
    jxtest::TempMachineRoot root;
    WriteFile(u"C:\\Docs\\readme.txt", "text", false);
    SHELLEXECUTEINFOW info = Info(u"open", u"https://example.test/welcome?x=1", nullptr);
    ASSERT_TRUE(ShellExecuteExW(&info));
    EXPECT_EQ(info.hProcess, nullptr);
    EXPECT_GT(reinterpret_cast<intptr_t>(
                  ShellExecuteW(nullptr, u"open", u"C:\\Docs\\readme.txt", nullptr, nullptr, SW_SHOWNORMAL)),
              32);
    // One JSON object per call, in call order, with keys in alphabetical order; show is the nShow
    // value given (SW_SHOW 5, SW_SHOWNORMAL 1), absent parameters and directory read as empty
    // strings, and backslashes are escaped.
    EXPECT_EQ(
        jxtest::ReadHostFile(jxplat::MachinePath("shellexecute.jsonl")),
        "{\"directory\":\"\",\"file\":\"https://example.test/welcome?x=1\",\"parameters\":\"\",\"show\":5,"
        "\"verb\":\"open\"}\n"
        "{\"directory\":\"\",\"file\":\"C:\\\\Docs\\\\readme.txt\",\"parameters\":\"\",\"show\":1,"
        "\"verb\":\"open\"}\n");
}

TEST(ShellExecute, FailuresCarryTheWindowsErrorAndShellCode) {
    jxplat::MachineDescription notElevated;
    notElevated.user.elevated = false;
    jxtest::TempMachineRoot root(notElevated);
    // The tool exists, so the print row fails on the verb and not on the file.
    WriteFile(u"C:\\Tools\\tool.exe", "#!/bin/sh\nexit 0\n", true);
    struct Row {
        const WCHAR* verb;
        const WCHAR* file;
        DWORD error;
        intptr_t shellCode;
    } rows[] = {
        {u"open", u"C:\\Tools\\missing.exe", ERROR_FILE_NOT_FOUND, SE_ERR_FNF},
        {u"print", u"C:\\Tools\\tool.exe", ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC},
    };
    for (const Row& row : rows) {
        SHELLEXECUTEINFOW info = Info(row.verb, row.file, nullptr);
        // Cleared so the expected error must come from this call.
        SetLastError(0);
        EXPECT_FALSE(ShellExecuteExW(&info)) << N(row.file);
        EXPECT_EQ(GetLastError(), row.error) << N(row.file);
        EXPECT_EQ(reinterpret_cast<intptr_t>(info.hInstApp), row.shellCode);
        EXPECT_EQ(info.hProcess, nullptr);
    }
    SHELLEXECUTEINFOW bad = Info(u"open", u"C:\\Tools\\tool.exe", nullptr);
    // A cbSize other than the structure's size is refused with ERROR_INVALID_PARAMETER even though
    // the file exists.
    bad.cbSize = 8;
    EXPECT_FALSE(ShellExecuteExW(&bad));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// The file a 32-bit thread names in System32 is the one in SysWOW64 until it switches redirection
// off, as for every other file call of that thread.
TEST(ShellExecute, AFileInSystem32IsTheOneItsNameIsRedirectedTo) {
    jxtest::TempMachineRoot root;
    PVOID old = nullptr;
    // Redirection is off while writing, so the file lands in SysWOW64 itself.
    ASSERT_TRUE(Wow64DisableWow64FsRedirection(&old));
    WriteFile(u"C:\\Windows\\SysWOW64\\notes.txt", "text", false);
    ASSERT_TRUE(Wow64RevertWow64FsRedirection(old));
    // With redirection back on, the System32 name resolves to the SysWOW64 file and opens.
    EXPECT_GT(reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, u"open", u"C:\\Windows\\System32\\notes.txt",
                                                       nullptr, nullptr, SW_SHOWNORMAL)),
              32);
    // Off again, the name means System32 itself, where no notes.txt was written.
    ASSERT_TRUE(Wow64DisableWow64FsRedirection(&old));
    SetLastError(0);
    EXPECT_EQ(reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, u"open", u"C:\\Windows\\System32\\notes.txt",
                                                       nullptr, nullptr, SW_SHOWNORMAL)),
              SE_ERR_FNF);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Turns redirection back on for the rest of the thread.
    ASSERT_TRUE(Wow64RevertWow64FsRedirection(old));
}
