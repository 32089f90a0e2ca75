// "runas" through the shell: a user who is not elevated meets the elevation prompt (a message box
// answered from the machine's answers); a program let through runs as the machine's elevated
// administrator and its row in the process table says so.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"

namespace {

// Used by WriteTool, which puts the script at this path, and by RunAs, which starts it; the table
// test also expects it inside the prompt text and, quoted, at the head of the recorded command
// line.
const WCHAR kTool[] = u"C:\\Program Files\\Tool\\setup.exe";

// The tool writes what it was given as elevation, and the starter's mark that came along with the
// rest of its environment, to a file below the machine root.
void WriteTool() {
    // Maps the Windows path to its host path below the machine root, then creates every folder up
    // to the last slash before the file is opened.
    const std::string host = jxplat::WindowsToHostPath(kTool);
    jxplat::EnsureHostDirectory(host.substr(0, host.find_last_of('/')));
    FILE* file = std::fopen(host.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // JX_ELEVATED is printed as found, so a child started without it writes "elevated=" with
    // nothing after it, as the elevated administrator row expects; the 7 in the exit-code file is
    // the exit code RunAs reads back.
    const std::string script =
        "#!/bin/sh\necho \"elevated=$JX_ELEVATED from=$JX_STARTER_MARK\" > \"$JX_MACHINE_ROOT/seen.txt\"\n"
        "echo 7 > \"$JX_EXIT_CODE_FILE\"\n";
    std::fwrite(script.data(), 1, script.size(), file);
    std::fclose(file);
    ::chmod(host.c_str(), 0755);
}

// Holds every outcome of one runas call so a row can check them together; exitCode stays 0 when no
// process handle came back.
struct CRunAsResult {
    BOOL started = FALSE;
    DWORD error = 0;
    // Shell codes above 32 mean a start; the failing rows expect SE_ERR_ACCESSDENIED here.
    intptr_t shellCode = 0;
    DWORD exitCode = 0;
};

CRunAsResult RunAs() {
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    // Without this mask no process handle is handed back, and the script's exit code could not be
    // waited for.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = u"runas";
    info.lpFile = kTool;
    info.lpParameters = u"/elevated";
    info.nShow = SW_SHOW;
    CRunAsResult result;
    // Cleared first so a start that sets no error reads as 0, the value the rows give for a start.
    SetLastError(0);
    result.started = ShellExecuteExW(&info);
    result.error = GetLastError();
    result.shellCode = reinterpret_cast<intptr_t>(info.hInstApp);
    if (info.hProcess) {
        WaitForSingleObject(info.hProcess, INFINITE);
        GetExitCodeProcess(info.hProcess, &result.exitCode);
        CloseHandle(info.hProcess);
    }
    return result;
}

} // namespace

TEST(ShellRunAs, ThePromptDecidesWhetherTheProgramRunsElevated) {
    // Answers the box captioned "User Account Control" with IDNO; only the refused row queues it.
    const jxplat::MessageBoxAnswer refuse{"", "User Account Control", IDNO};
    struct Row {
        const char* name;
        bool administrator;
        bool elevated;
        bool uac;
        bool refused;
        const char* prompt; // "" when no prompt is shown
        DWORD error;        // 0 when the program starts
        const char* childSees;
    } rows[] = {
        {"filtered administrator", true, false, true, false, "Do you want to allow this app", 0,
         "elevated=1 from=starter\n"},
        {"standard user", false, false, true, false, "enter an admin user name and password", 0,
         "elevated=1 from=starter\n"},
        {"refused prompt", true, false, true, true, "Do you want to allow this app", ERROR_CANCELLED, ""},
        {"no UAC", false, false, false, false, "", ERROR_ACCESS_DENIED, ""},
        {"elevated administrator", true, true, true, false, "", 0, "elevated= from=starter\n"},
    };
    ::setenv("JX_STARTER_MARK", "starter", 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        jxplat::MachineDescription machine;
        machine.user.administrator = row.administrator;
        machine.user.elevated = row.elevated;
        machine.user.uac = row.uac;
        if (row.refused)
            machine.messageBoxAnswers.push_back(refuse);
        // Each row builds its own root from its own description, and the expected counts of boxes
        // and table rows, none or one, rely on that.
        jxtest::TempMachineRoot root(machine);
        WriteTool();

        const CRunAsResult result = RunAs();
        EXPECT_EQ(result.started != FALSE, row.error == 0);
        EXPECT_EQ(result.error, row.error);
        if (row.error == 0) {
            // 7 is what the script wrote to its exit-code file.
            EXPECT_GT(result.shellCode, 32);
            EXPECT_EQ(result.exitCode, 7u);
        } else {
            // Cancelled and denied give the same shell code; only the Windows error tells them
            // apart.
            EXPECT_EQ(result.shellCode, SE_ERR_ACCESSDENIED);
        }
        // The child's line reaches seen.txt only when it ran; failed rows expect empty text.
        EXPECT_EQ(jxtest::ReadHostFile(jxplat::MachinePath("seen.txt")), row.childSees);

        const auto boxes = jxplat::ReadRecordedMessageBoxes();
        // A prompt text whose first character is zero means no box may be recorded; otherwise
        // exactly one, naming the tool and holding the row's wording.
        if (*row.prompt == 0) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].caption, u"User Account Control");
            EXPECT_NE(jxtext::Utf16ToUtf8(boxes[0].text).find(row.prompt), std::string::npos);
            EXPECT_NE(boxes[0].text.find(kTool), std::u16string::npos);
        }

        const auto table = jxplat::ReadProcessTable();
        // A started program leaves one row marked elevated, even for the elevated administrator,
        // whose child still saw JX_ELEVATED unset.
        ASSERT_EQ(table.size(), row.error == 0 ? 1u : 0u);
        if (!table.empty()) {
            EXPECT_TRUE(table[0].elevated);
            EXPECT_EQ(table[0].commandLine, std::u16string(u"\"") + kTool + u"\" /elevated");
        }
    }
    ::unsetenv("JX_STARTER_MARK");
}

// A program started by an elevated one runs elevated too, whoever the machine's user is.
TEST(ShellRunAs, AChildOfAnElevatedProgramInheritsItsElevation) {
    jxplat::MachineDescription standard;
    standard.user.administrator = false;
    standard.user.elevated = false;
    // A standard user without elevation, so any elevation the child shows comes from the
    // environment it inherits.
    jxtest::TempMachineRoot root(standard);
    WriteTool();
    ::setenv("JX_ELEVATED", "1", 1);
    ::setenv("JX_STARTER_MARK", "starter", 1);
    std::u16string line = std::u16string(u"\"") + kTool + u"\"";
    STARTUPINFOW startup = {sizeof(STARTUPINFOW)};
    PROCESS_INFORMATION info = {};
    // A null environment argument passes this process's environment, with JX_ELEVATED and the
    // starter mark, on to the child.
    const BOOL started =
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
    if (started) {
        WaitForSingleObject(info.hProcess, INFINITE);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    ::unsetenv("JX_ELEVATED");
    ::unsetenv("JX_STARTER_MARK");
    ASSERT_TRUE(started) << GetLastError();
    EXPECT_EQ(jxtest::ReadHostFile(jxplat::MachinePath("seen.txt")), "elevated=1 from=starter\n");
}

TEST(ShellRunAs, AProgramLetThroughSeesAnElevatedAdministrator) {
    jxplat::MachineDescription standard;
    standard.user.administrator = false;
    standard.user.elevated = false;
    jxtest::TempMachineRoot root(standard);
    ASSERT_FALSE(jxplat::Machine().user.elevated);

    // What the started program finds in its environment, re-read as it would on its first call.
    ::setenv("JX_ELEVATED", "1", 1);
    // Describing the machine again makes it read JX_ELEVATED anew; the user is copied while the
    // variable is still set.
    root.Describe(standard);
    const jxplat::MachineUser user = jxplat::Machine().user;
    HANDLE token = nullptr;
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    EXPECT_TRUE(GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size));
    CloseHandle(token);
    // A registry write below HKLM needs that elevation.
    HKEY key = nullptr;
    const LSTATUS created = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JxRunAs", 0, nullptr, 0,
                                            KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (key)
        RegCloseKey(key);
    ::unsetenv("JX_ELEVATED");
    // Describing it once more after the variable is removed returns the machine to a user without
    // elevation, which the last check confirms.
    root.Describe(standard);

    EXPECT_TRUE(user.administrator && user.elevated);
    EXPECT_EQ(elevation.TokenIsElevated, 1u);
    EXPECT_EQ(created, ERROR_SUCCESS);
    EXPECT_FALSE(jxplat::Machine().user.elevated);
}
