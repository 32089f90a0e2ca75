// The engine tools: packed product codes, the computer name, the event-log entry and the removal
// of an older product's Windows Installer registration in each registry view.
#include <gtest/gtest.h>

#include <string>

#include <windows.h>

#include "jxbase/CJxTools.h"
#include "jxbase/reg.h"
#include "jxbase/regkey.h"
#include "jxbase/trace.h"
#include "jxplat/debugapi.h"
#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"
#include "jxtest/waiting_process.h"

namespace {

using JxSetup::Data::CJxTools;

// The packed form reverses the first three groups character by character and the last two groups
// pair by pair: 12345678 becomes 87654321, EF01 becomes 10FE, and 2345 becomes 3254 because the
// pairs 23 and 45 are each swapped. The letters keep their case.
TEST(JxTools, PackedProductCode) {
    struct Case {
        std::u16string code;
        std::u16string packed;
    };
    // Each rejected row breaks one rule: it is empty, too short, missing braces, has a trailing
    // character, has a non-hex digit G, or uses a wrong separator '+'. Each of these yields an
    // empty string.
    const Case cases[] = {
        {u"{12345678-ABCD-EF01-2345-6789ABCDEF01}", u"87654321DCBA10FE32547698BADCFE10"},
        {u"{12345678-abcd-ef01-2345-6789abcdef01}", u"87654321dcba10fe32547698badcfe10"},
        // Anything but a whole braced GUID has no packed form (and is never read past its end).
        {u"", u""},
        {u"{1234}", u""},
        {u"12345678-ABCD-EF01-2345-6789ABCDEF01", u""},
        {u"{12345678-ABCD-EF01-2345-6789ABCDEF01}x", u""},
        {u"{12345678-ABCD-EF01-2345-6789ABCDEF0G}", u""},
        {u"{12345678-ABCD-EF01-2345+6789ABCDEF01}", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CJxTools::GetPackedProductCode(c.code), c.packed) << jxtext::N(c.code);
    // Lowering covers letters beyond ASCII too, so Ä and Ö become ä and ö.
    EXPECT_EQ(CJxTools::ToLower(u"C:\\Tolvane\\ÄÖ"), u"c:\\tolvane\\äö");
}

TEST(JxTools, ComputerNameInEachFormat) {
    jxplat::MachineDescription machine;
    machine.computerName = "build-machine-0042";
    jxtest::TempMachineRoot root(machine);
    // The NetBIOS form is upper case and cut to 15 characters: the 18-character
    // "build-machine-0042" keeps "build-machine-0", which becomes "BUILD-MACHINE-0".
    EXPECT_EQ(CJxTools::GetComputerName(ComputerNameNetBIOS), u"BUILD-MACHINE-0");
    // The DNS forms keep the name's case and full length, and with no domain set, the fully
    // qualified name equals the host name.
    EXPECT_EQ(CJxTools::GetComputerName(ComputerNameDnsHostname), u"build-machine-0042");
    EXPECT_EQ(CJxTools::GetComputerName(ComputerNameDnsFullyQualified), u"build-machine-0042");
    // No DNS domain, and a format Windows does not know: no name.
    EXPECT_EQ(CJxTools::GetComputerName(ComputerNameDnsDomain), u"");
    EXPECT_EQ(CJxTools::GetComputerName(ComputerNameMax), u"");

    // The API itself: the size asked with the zero, then the length without it.
    DWORD size = 0;
    // A null buffer makes the call fail with ERROR_MORE_DATA and report 16, which is the 15
    // NetBIOS characters plus the terminating zero.
    EXPECT_FALSE(GetComputerNameExW(ComputerNameNetBIOS, nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(size, 16u);
    WCHAR small[4];
    size = 4;
    // A buffer too small to hold the name, here 4, fails the same way and also reports the full
    // 16.
    EXPECT_FALSE(GetComputerNameExW(ComputerNameNetBIOS, small, &size));
    EXPECT_EQ(size, 16u);
}

TEST(JxTools, EventLogEntryAndRefusedSource) {
    jxtest::TempMachineRoot root;
    // The message is formatted printf-style, so %s takes the text and %d takes 3010. The entry is
    // stored as a single string, with information type, category 3 and event id 0.
    CJxTools::WriteToEventLog(u"Setup of %s ended with %d.", u"Jx Client", 3010);
    // The 5000-character text is longer than an entry keeps, so it tests the truncation bound.
    const std::u16string longText(5000, u'x');
    CJxTools::WriteToEventLog(u"%s", longText.c_str());
    std::vector<jxplat::EventLogEntry> entries = jxplat::ReadEventLog();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].source, u"Brellwick Client");
    EXPECT_EQ(entries[0].type, EVENTLOG_INFORMATION_TYPE);
    EXPECT_EQ(entries[0].category, 3);
    EXPECT_EQ(entries[0].eventId, 0u);
    EXPECT_EQ(entries[0].strings, std::vector<std::u16string>{u"Setup of Jx Client ended with 3010."});
    ASSERT_EQ(entries[1].strings.size(), 1u);
    EXPECT_EQ(entries[1].strings[0], std::u16string(4095, u'x')); // cut to the buffer

    // Once the event log refuses to work, writing neither throws nor adds an entry: the count
    // stays at the two entries written before.
    jxplat::MachineDescription refusing;
    refusing.faultEventLog = true;
    root.Describe(refusing);
    CJxTools::WriteToEventLog(u"not written");
    EXPECT_EQ(jxplat::ReadEventLog().size(), 2u);
    // These calls pin down the simulated API itself: a local source registration is refused with
    // access denied, a remote machine is refused too, and an unknown handle cannot be
    // deregistered.
    EXPECT_EQ(RegisterEventSourceW(nullptr, u"Brellwick Client"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(RegisterEventSourceW(u"\\\\OTHER-PC", u"Brellwick Client"), nullptr);
    EXPECT_FALSE(DeregisterEventSource(reinterpret_cast<HANDLE>(0x1234)));
}

// The engine's trace shows the entry's text from debug level 1 on, and nothing of it below.
TEST(JxTools, EventLogEntryIsTracedFromLevelOne) {
    jxtest::TempMachineRoot root;
    // The debug level is a process-wide global, so it is saved here and restored after the loop to
    // keep other tests unaffected.
    const int saved = g_JxSetupEngineLibDebugLevel;
    for (int level : {0, 1}) {
        g_JxSetupEngineLibDebugLevel = level;
        std::u16string traced;
        // The capture is set just before the write and cleared right after, so only this write's
        // trace is collected.
        jxplat::SetDebugOutputCapture([&](std::u16string_view text) { traced += text; });
        CJxTools::WriteToEventLog(u"Setup ended with %d.", 3010);
        jxplat::SetDebugOutputCapture(nullptr);
        EXPECT_EQ(traced.find(u"Setup ended with 3010.") != std::u16string::npos, level == 1) << level;
    }
    g_JxSetupEngineLibDebugLevel = saved;
    // Both loop iterations wrote an entry, whatever the level, so the log holds two.
    EXPECT_EQ(jxplat::ReadEventLog().size(), 2u) << "the entry is written at every level";
}

// DeleteMSIConfig in the process's view and DeleteMSIConfig64 in the 64-bit view.
class DeleteMsiConfig : public ::testing::TestWithParam<REGSAM> {
protected:
    // kPacked is kCode's packed form as computed by the first test, and kOther stands for a second
    // product that must survive the deletion.
    static constexpr const WCHAR* kCode = u"{12345678-ABCD-EF01-2345-6789ABCDEF01}";
    static constexpr const WCHAR* kPacked = u"87654321DCBA10FE32547698BADCFE10";
    static constexpr const WCHAR* kOther = u"AAAAAAAABBBBCCCCDDDDEEEEEEEEEEEE";
    static constexpr const WCHAR* kFolders =
        u"Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\Folders";
    static constexpr const WCHAR* kComponents =
        u"Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Components";
    static constexpr const WCHAR* kSharedDlls = u"Software\\Microsoft\\Windows\\CurrentVersion\\SharedDlls";
    static constexpr const WCHAR* kUserData =
        u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products";
    static constexpr const WCHAR* kUninstall = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

    // 0 selects the process's own registry view and KEY_WOW64_64KEY selects the 64-bit view; every
    // helper below passes this view on.
    REGSAM View() const { return GetParam(); }
    void Delete(const std::u16string& code) const {
        if (View() == KEY_WOW64_64KEY)
            CJxTools::DeleteMSIConfig64(code);
        else
            CJxTools::DeleteMSIConfig(code);
    }
    void Put(HKEY root, const std::u16string& key, const WCHAR* name) const {
        CReg::PutStringToRegistry(root, key.c_str(), name, u"1", CRegStringType::Sz, View());
    }
    bool Key(HKEY root, const std::u16string& key) const {
        return CReg::IsValidPath(root, key.c_str(), View());
    }
    bool Value(const WCHAR* key, const WCHAR* name) const {
        return CReg::ValueExists(HKEY_LOCAL_MACHINE, key, name, View());
    }
    // The parentheses make the concatenation start from a u16string, because adding two WCHAR
    // pointers would not compile.
    static std::u16string Sub(const WCHAR* key, const std::u16string& name) { return key + (u"\\" + name); }

    // Two products registered as Windows Installer does it.
    void Register() const {
        // Both products get the same five entries: a feature subkey, a product key, user data, an
        // uninstall key, and a component key whose value is named after the packed code.
        for (const WCHAR* packed : {kPacked, kOther}) {
            Put(HKEY_CLASSES_ROOT, Sub(u"Installer\\Features", packed) + u"\\Sub", u"Core");
            Put(HKEY_CLASSES_ROOT, Sub(u"Installer\\Products", packed), u"ProductName");
            Put(HKEY_LOCAL_MACHINE, Sub(kUserData, packed) + u"\\InstallProperties", u"LocalPackage");
            Put(HKEY_LOCAL_MACHINE, Sub(kUninstall, packed), u"DisplayName");
            Put(HKEY_LOCAL_MACHINE, Sub(kComponents, std::u16string(u"C_") + packed), packed);
        }
        // A component key holding only a default value must not be taken for the product's own.
        Put(HKEY_LOCAL_MACHINE, Sub(kComponents, u"C_DEFAULT"), u""); // a default value only
        // Only the first three folders belong to the product; the cached installer folder names
        // the code in lower case, braces kept.
        for (const WCHAR* folder : {u"C:\\Program Files\\Tolvane\\Client\\", u"C:\\Tolvane Software\\x\\",
                                    u"C:\\Windows\\Installer\\{12345678-abcd-ef01-2345-6789abcdef01}\\",
                                    u"C:\\Program Files\\Other\\"})
            Put(HKEY_LOCAL_MACHINE, kFolders, folder);
        // The first DLL path differs in case from the folder names, so matching it shows that
        // comparison ignores case.
        for (const WCHAR* dll : {u"C:\\Program Files\\TOLVANE\\a.dll", u"C:\\Windows\\JxScrSv.scr",
                                 u"C:\\Program Files\\Other\\b.dll"})
            Put(HKEY_LOCAL_MACHINE, kSharedDlls, dll);
    }

    // Each test gets a fresh machine root, so registrations from one test never leak into another.
    jxtest::TempMachineRoot m_Root;
};

TEST_P(DeleteMsiConfig, RemovesOnlyTheProductsRegistration) {
    Register();
    Delete(kCode);
    EXPECT_FALSE(Key(HKEY_CLASSES_ROOT, Sub(u"Installer\\Features", kPacked)));
    EXPECT_FALSE(Key(HKEY_CLASSES_ROOT, Sub(u"Installer\\Products", kPacked)));
    EXPECT_FALSE(Key(HKEY_LOCAL_MACHINE, Sub(kUserData, kPacked)));
    EXPECT_FALSE(Key(HKEY_LOCAL_MACHINE, Sub(kUninstall, kPacked)));
    EXPECT_FALSE(Key(HKEY_LOCAL_MACHINE, Sub(kComponents, std::u16string(u"C_") + kPacked)));
    EXPECT_FALSE(Value(kFolders, u"C:\\Program Files\\Tolvane\\Client\\"));
    EXPECT_FALSE(Value(kFolders, u"C:\\Tolvane Software\\x\\"));
    EXPECT_FALSE(Value(kFolders, u"C:\\Windows\\Installer\\{12345678-abcd-ef01-2345-6789abcdef01}\\"));
    EXPECT_FALSE(Value(kSharedDlls, u"C:\\Program Files\\TOLVANE\\a.dll"));
    EXPECT_FALSE(Value(kSharedDlls, u"C:\\Windows\\JxScrSv.scr"));
    // The other product and the foreign entries stay.
    EXPECT_TRUE(Key(HKEY_CLASSES_ROOT, Sub(u"Installer\\Features", kOther) + u"\\Sub"));
    EXPECT_TRUE(Key(HKEY_CLASSES_ROOT, Sub(u"Installer\\Products", kOther)));
    EXPECT_TRUE(Key(HKEY_LOCAL_MACHINE, Sub(kUserData, kOther)));
    EXPECT_TRUE(Key(HKEY_LOCAL_MACHINE, Sub(kUninstall, kOther)));
    EXPECT_TRUE(Key(HKEY_LOCAL_MACHINE, Sub(kComponents, std::u16string(u"C_") + kOther)));
    EXPECT_TRUE(Key(HKEY_LOCAL_MACHINE, Sub(kComponents, u"C_DEFAULT")));
    EXPECT_TRUE(Value(kFolders, u"C:\\Program Files\\Other\\"));
    EXPECT_TRUE(Value(kSharedDlls, u"C:\\Program Files\\Other\\b.dll"));
    // The other registry view is not touched.
    const REGSAM other = View() == KEY_WOW64_64KEY ? 0 : KEY_WOW64_64KEY;
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, Sub(kUninstall, kPacked).c_str(), u"DisplayName", u"1",
                              CRegStringType::Sz, other);
    Delete(kCode);
    EXPECT_TRUE(CReg::IsValidPath(HKEY_LOCAL_MACHINE, Sub(kUninstall, kPacked).c_str(), other));
}

TEST_P(DeleteMsiConfig, CodeWithoutPackedFormChangesNothing) {
    Register();
    // An empty code in particular must not match every entry, so each check runs for every code.
    for (const std::u16string code : {u"", u"{1234}", u"not a code"}) {
        Delete(code);
        EXPECT_TRUE(Key(HKEY_CLASSES_ROOT, u"Installer\\Features\\" + std::u16string(kPacked)))
            << jxtext::N(code);
        EXPECT_TRUE(Key(HKEY_LOCAL_MACHINE, Sub(kComponents, u"C_DEFAULT")));
        EXPECT_TRUE(Value(kFolders, u"C:\\Program Files\\Tolvane\\Client\\"));
        EXPECT_TRUE(Value(kSharedDlls, u"C:\\Windows\\JxScrSv.scr"));
    }
}

// Without the products key nothing tells that the product was registered: its user data and its
// uninstall entry stay.
TEST_P(DeleteMsiConfig, WithoutTheProductsKeyTheUninstallEntryStays) {
    Register();
    // Removing the whole Products key leaves the features to be deleted, but the user data and
    // uninstall deletions hinge on the product key being present.
    CRegKeyEx(HKEY_CLASSES_ROOT, u"Installer", KEY_ALL_ACCESS | View()).RecurseDeleteKey(u"Products");
    ASSERT_FALSE(Key(HKEY_CLASSES_ROOT, u"Installer\\Products"));
    Delete(kCode);
    EXPECT_FALSE(Key(HKEY_CLASSES_ROOT, Sub(u"Installer\\Features", kPacked)));
    EXPECT_TRUE(Key(HKEY_LOCAL_MACHINE, Sub(kUserData, kPacked)));
    EXPECT_TRUE(Key(HKEY_LOCAL_MACHINE, Sub(kUninstall, kPacked)));
}

// The packed code shows in the trace from level 20 on, each deleted component from level 5 on.
TEST_P(DeleteMsiConfig, TracesThePackedCodeAndTheComponentsByLevel) {
    const std::u16string packedLine = u"Rotated Productcode from MSI: " + std::u16string(kPacked);
    const std::u16string componentLine = u"Bit component C_" + std::u16string(kPacked);
    const struct {
        int level;
        bool packed, component;
    } rows[] = {{4, false, false}, {5, false, true}, {19, false, true}, {20, true, true}};
    const int saved = g_JxSetupEngineLibDebugLevel;
    for (const auto& row : rows) {
        // The previous row's deletion removed everything, so the products are registered again for
        // each row.
        Register();
        g_JxSetupEngineLibDebugLevel = row.level;
        std::u16string traced;
        jxplat::SetDebugOutputCapture([&](std::u16string_view text) { traced += text; });
        Delete(kCode);
        jxplat::SetDebugOutputCapture(nullptr);
        EXPECT_EQ(traced.find(packedLine) != std::u16string::npos, row.packed) << row.level;
        EXPECT_EQ(traced.find(componentLine) != std::u16string::npos, row.component) << row.level;
    }
    g_JxSetupEngineLibDebugLevel = saved;
}

// The parameter decides the suffix of the test name, so each view shows up as its own test.
INSTANTIATE_TEST_SUITE_P(Views, DeleteMsiConfig, ::testing::Values(REGSAM{0}, REGSAM{KEY_WOW64_64KEY}),
                         [](const auto& info) { return info.param ? "View64" : "OwnView"; });

TEST(JxTools, FindsAProcessByItsNameAndEndsItByItsId) {
    jxtest::TempMachineRoot root;
    jxtest::CGatedProgram program(u"C:\\Tools\\worker.exe");
    const PROCESS_INFORMATION info = program.Start();
    ASSERT_NE(info.hProcess, nullptr);
    // Neither the search nor the ending keeps a handle of its own open.
    const auto handles = [] {
        DWORD count = 0;
        EXPECT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &count));
        return count;
    };
    const DWORD before = handles();
    // The name is matched ignoring case, so "WORKER.exe" finds the process started as worker.exe.
    EXPECT_EQ(CJxTools::GetProcessIdByName(u"WORKER.exe"), info.dwProcessId); // the name ignoring case
    EXPECT_EQ(CJxTools::GetProcessIdByName(u"absent.exe"), 0u);
    // Only the executable name is compared, so a full path matches nothing.
    EXPECT_EQ(CJxTools::GetProcessIdByName(u"C:\\Tools\\worker.exe"), 0u); // a name, not a path

    ASSERT_TRUE(CJxTools::TerminateProcessById(info.dwProcessId, 7));
    // The handle count is back to its first value, so neither the search nor the termination
    // leaves a handle of its own open.
    EXPECT_EQ(handles(), before);
    // The process is waited on for up to 60 seconds, and its exit code must be the 7 given to the
    // termination.
    ASSERT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 7u);
    // Once the process has ended, its name is no longer found.
    EXPECT_EQ(CJxTools::GetProcessIdByName(u"worker.exe"), 0u);
    // An id that no process has cannot be opened.
    EXPECT_FALSE(CJxTools::TerminateProcessById(0x7FFFFFF0, 1));
}

} // namespace
