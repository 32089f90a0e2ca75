// The machine's restart runs each RunOnce entry once: a plain entry is removed before its command
// starts, one marked "!" after it has run, and a second restart finds nothing left to run.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxplat/shutdown.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"

using jxtext::W;

namespace {

// Path of the RunOnce key, relative to whichever root SetRunOnce and HasRunOnce are given; the
// REGSAM view picks the 64-bit or the 32-bit view under HKEY_LOCAL_MACHINE.
constexpr const WCHAR* kRunOnce = u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// Creates the RunOnce key if it is missing and stores the command as a REG_SZ value; on a failed
// call ASSERT_EQ records a fatal failure and returns from this void helper.
void SetRunOnce(HKEY root, REGSAM view, const std::u16string& name, const std::u16string& command) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, kRunOnce, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size in bytes counts the terminator: a 10-character command takes (10 + 1) * 2 = 22
    // bytes.
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                             static_cast<DWORD>((command.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// A missing RunOnce key counts as no entry, so the check also holds if the restart removed the
// whole key.
bool HasRunOnce(HKEY root, REGSAM view, const std::u16string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, kRunOnce, 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS)
        return false;
    // Null type, data and size buffers ask only whether the value exists.
    const bool found =
        RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return found;
}

// The command runs exitcode.exe with the exit code it should return and the path as its last
// argument; the test takes that path's existence as proof the command ran.
std::u16string Command(DWORD code, const std::u16string& seen) {
    const std::u16string program =
        jxplat::HostToWindowsPath(jxtest::BuildDir() + "/tests/programs/exitcode.exe");
    return jxplat::QuoteArgument(program) + u" " + W(std::to_string(code)) + u" " + seen;
}

} // namespace

TEST(RebootRunOnce, EveryEntryRunsOnceAndIsGoneAfterwards) {
    jxtest::TempMachineRoot root;
    struct Entry {
        HKEY root;
        REGSAM view;
        std::u16string name;
        DWORD code;
        std::u16string seen;
    };
    // A plain entry, one marked "!", one in the 32-bit view and one under the current user, each
    // with its own exit code (0, 7, 0, 3010) and its own path.
    const std::vector<Entry> entries = {
        {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, u"Plain", 0, u"C:\\plain.txt"},
        {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, u"!Kept", 7, u"C:\\kept.txt"},
        {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, u"Wow", 0, u"C:\\wow.txt"},
        {HKEY_CURRENT_USER, 0, u"User", 3010, u"C:\\user.txt"},
    };
    for (const Entry& e : entries)
        SetRunOnce(e.root, e.view, e.name, Command(e.code, e.seen));

    // Expects one result per entry; each is found by name below, so the order of the results is
    // not checked.
    const std::vector<jxplat::RunOnceResult> results = jxplat::RebootMachine();
    ASSERT_EQ(results.size(), entries.size());
    for (const Entry& e : entries) {
        SCOPED_TRACE(jxtext::Utf16ToUtf8(e.name));
        bool reported = false;
        for (const jxplat::RunOnceResult& r : results)
            if (r.name == e.name) {
                reported = true;
                EXPECT_TRUE(r.started);
                EXPECT_EQ(r.exitCode, e.code);
            }
        EXPECT_TRUE(reported);
        EXPECT_TRUE(jxtest::MachinePathExists(e.seen)) << "the command did not run";
        EXPECT_FALSE(HasRunOnce(e.root, e.view, e.name)) << "the entry stayed";
    }
    // Every entry must be gone after the first restart, so a second one has nothing left to
    // report.
    EXPECT_TRUE(jxplat::RebootMachine().empty()) << "an entry ran a second time";
}
