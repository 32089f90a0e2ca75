#include <gtest/gtest.h>

#include "jxplat/dosdevices.h"
#include "jxplat/text.h"
#include "jxpropertybag/CCacheMap.h"
#include "jxpropertybag/DriverConnection.h"
#include "jxpropertybag/NtPath.h"
#include "jxtest/machine_root.h"
#include "path_state.h"

namespace {

std::u16string Convert(const std::u16string& nt) {
    std::u16string dos = u"stale";
    ConvertNtPathToDosPath(nt.c_str(), dos);
    return dos;
}

TEST(NtPaths, EveryFormBecomesItsWin32Path) {
    jxtest::TempMachineRoot root;
    jxtest::WriteMachineFile(u"C:\\Tools\\probe.txt");
    const struct {
        const char16_t* nt;
        const char16_t* dos;
    } cases[] = {
        {u"", u""},
        {u"\\??\\C:\\Windows\\notepad.exe", u"C:\\Windows\\notepad.exe"},
        {u"\\\\?\\C:\\x.txt", u"C:\\x.txt"},
        {u"\\??\\UNC\\server\\share\\a.txt", u"\\\\server\\share\\a.txt"},
        {u"\\Device\\LanmanRedirector\\server\\share\\a.txt", u"\\\\server\\share\\a.txt"},
        {u"\\Device\\LanmanRedirector\\s", u"\\\\s"}, // one character after the prefix
        {u"\\Device\\Mup\\server\\share\\a.txt", u"\\\\server\\share\\a.txt"},
        {u"\\Device\\Mup\\;LanmanRedirector\\;Z:"
         u"0000000000012345\\server\\share\\a.txt",
         u"Z:\\server\\share\\a.txt"},
        // Without a ":" the redirector's remainder is cut at its third backslash; with fewer it stays.
        {u"\\Device\\Mup\\;LanmanRedirector\\;X\\server\\share\\a.txt", u"X\\a.txt"},
        {u"\\Device\\Mup\\;LanmanRedirector\\;server\\share", u"server\\share"},
        {u"\\Device\\Mup\\;LanmanRedirector\\;Z:0000", u"Z:0000"},
        {u"\\Device\\HarddiskVolume2\\Windows\\notepad.exe", u"C:\\Windows\\notepad.exe"},
        {u"\\device\\harddiskvolume2\\Windows", u"C:\\Windows"},
        {u"\\Device\\HarddiskVolume2", u"C:"},
        {u"\\SystemRoot\\System32\\drivers\\x.sys", u"C:\\Windows\\System32\\drivers\\x.sys"},
        {u"\\Windows\\System32\\a.dll", u"C:\\Windows\\System32\\a.dll"},
        {u"\\DosDevices\\D:\\data", u"D:\\data"},
        {u"System32\\drivers\\y.sys", u"C:\\Windows\\System32\\drivers\\y.sys"},
        {u"\\Device\\HarddiskVolume9\\Tools\\probe.txt", u"C:\\Tools\\probe.txt"},
        {u"\\Tools\\probe.txt", u"C:\\Tools\\probe.txt"},
        {u"\\Device\\Unknown\\nothing.txt", u"\\Device\\Unknown\\nothing.txt"},
        {u"relative\\file.txt", u"relative\\file.txt"},
        {u"\\\\server\\share", u"\\\\server\\share"},
        // One character after each prefix is still that prefix's path.
        {u"\\??\\UNC\\s", u"\\\\s"},
        {u"\\Device\\Mup\\s", u"\\\\s"},
        {u"\\Windows\\x", u"C:\\Windows\\x"},
        {u"\\DosDevices\\x", u"x"},
        {u"\\SystemRoot\\x", u"C:\\Windows\\x"},
        {u"System32\\x", u"C:\\Windows\\System32\\x"},
        // The redirector's name with nothing after it is kept whole.
        {u"\\Device\\Mup\\;LanmanRedirector\\;", u"\\\\;LanmanRedirector\\;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Convert(c.nt), c.dos) << jxtext::Utf16ToUtf8(c.nt);
}

TEST(NtPaths, AVolumeIsAskedForOnceWithinItsLifetime) {
    jxtest::TempMachineRoot root;
    pathtest::DropPathState(); // volumes asked for by earlier tests are forgotten
    const DWORD before = jxplat::FilterGetDosNameCalls();
    EXPECT_EQ(Convert(u"\\Device\\HarddiskVolume2\\a.txt"), u"C:\\a.txt");
    EXPECT_EQ(Convert(u"\\Device\\HarddiskVolume2\\b.txt"), u"C:\\b.txt");
    EXPECT_EQ(jxplat::FilterGetDosNameCalls() - before, 1u);
    EXPECT_EQ(Convert(u"\\??\\C:\\c.txt"), u"C:\\c.txt");
    EXPECT_EQ(jxplat::FilterGetDosNameCalls() - before, 1u) << "a prefix rule ends the conversion";
}

// An expired volume name is not dropped by its lookup: it stays in use until the purge that every
// tenth conversion makes, and that conversion asks for the name again.
TEST(NtPaths, AnExpiredVolumeNameIsAskedForAgainAtTheTenthConversion) {
    jxtest::TempMachineRoot root;
    pathtest::DropPathState();
    DriverConnectionRegistry& registry = DriverConnectionRegistry::Instance();
    registry.PathCallCounter() = 0; // the count is process-wide: this test's first call is the first
    ULONGLONG now = 1000;
    registry.VolumeCache()->SetClockForTesting([&now] { return now; });
    const DWORD before = jxplat::FilterGetDosNameCalls();
    EXPECT_EQ(Convert(u"\\Device\\HarddiskVolume2\\a.txt"), u"C:\\a.txt");
    EXPECT_EQ(jxplat::FilterGetDosNameCalls() - before, 1u);
    now += 61;
    for (int call = 2; call <= 10; ++call) {
        EXPECT_EQ(Convert(u"\\Device\\HarddiskVolume2\\b.txt"), u"C:\\b.txt");
        EXPECT_EQ(jxplat::FilterGetDosNameCalls() - before, call < 10 ? 1u : 2u) << "call " << call;
    }
    pathtest::DropPathState(); // the cache goes with the clock it reads
}

// The drive probe says whether it found the path: a path found on a fixed drive is converted, one
// found nowhere comes back as it was and is no conversion.
TEST(NtPaths, TheDriveProbeSaysWhetherItFoundThePath) {
    jxtest::TempMachineRoot root;
    jxtest::WriteMachineFile(u"C:\\Tools\\probe.txt");
    const struct {
        const char16_t* nt;
        bool converted;
        const char16_t* dos;
    } cases[] = {
        {u"", true, u""}, // nothing to convert is no failure
        {u"\\Tools\\probe.txt", true, u"C:\\Tools\\probe.txt"},
        {u"\\Device\\HarddiskVolume9\\Tools\\probe.txt", true, u"C:\\Tools\\probe.txt"},
        {u"\\Tools\\nothing.txt", false, u"\\Tools\\nothing.txt"},
        {u"\\Device\\HarddiskVolume9\\Tools\\nothing.txt", false,
         u"\\Device\\HarddiskVolume9\\Tools\\nothing.txt"},
    };
    for (const auto& c : cases) {
        std::u16string dos;
        EXPECT_EQ(ConvertNtPathToDosPath(c.nt, dos), c.converted) << jxtext::Utf16ToUtf8(c.nt);
        EXPECT_EQ(dos, c.dos) << jxtext::Utf16ToUtf8(c.nt);
    }
}

// A volume the filter manager gives no name for (an empty one, or one too long for its answer) is
// not remembered: each conversion asks again, and the drive probe converts the path meanwhile.
TEST(NtPaths, AVolumeWithoutANameIsAskedForAgainAndProbed) {
    jxplat::MachineDescription machine;
    machine.dosDevices.push_back({"", "\\Device\\HarddiskVolume7"});
    machine.dosDevices.push_back({std::string(256, 'N'), "\\Device\\HarddiskVolume8"});
    jxtest::TempMachineRoot root(machine);
    jxtest::WriteMachineFile(u"C:\\Tools\\probe.txt");
    for (const char16_t* volume : {u"\\Device\\HarddiskVolume7", u"\\Device\\HarddiskVolume8"}) {
        pathtest::DropPathState();
        const DWORD before = jxplat::FilterGetDosNameCalls();
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(Convert(volume + std::u16string(u"\\Tools\\probe.txt")), u"C:\\Tools\\probe.txt")
                << jxtext::Utf16ToUtf8(volume);
        EXPECT_EQ(jxplat::FilterGetDosNameCalls() - before, 2u) << jxtext::Utf16ToUtf8(volume);
    }
    pathtest::DropPathState();
}

// Without the filter library nothing is converted: the NT path comes back and the conversion
// says so. A library without the volume-name function is no missing library: the prefixes and
// the drive probe still convert.
TEST(NtPaths, AMissingLibraryConvertsNothingAMissingExportLeavesTheFallbacks) {
    jxtest::TempMachineRoot root;
    jxtest::WriteMachineFile(u"C:\\Windows\\notepad.exe");
    const struct {
        const char* library;
        const char16_t* nt;
        bool converted;
        const char16_t* dos;
    } cases[] = {
        {"NoSuchFilterLibrary.dll", u"\\Device\\HarddiskVolume2\\Windows\\notepad.exe", false,
         u"\\Device\\HarddiskVolume2\\Windows\\notepad.exe"},
        {"NoSuchFilterLibrary.dll", u"\\SystemRoot\\x.sys", false, u"\\SystemRoot\\x.sys"},
        {"NoSuchFilterLibrary.dll", u"", true, u""},
        {"kernel32.dll", u"\\Device\\HarddiskVolume2\\Windows\\notepad.exe", true,
         u"C:\\Windows\\notepad.exe"},
        {"kernel32.dll", u"\\SystemRoot\\x.sys", true, u"C:\\Windows\\x.sys"},
        {"kernel32.dll", u"\\Device\\HarddiskVolume2\\nothing.txt", false,
         u"\\Device\\HarddiskVolume2\\nothing.txt"},
        {"kernel32.dll", u"relative\\file.txt", true, u"relative\\file.txt"},
        // The fallbacks' prefixes, each at the length it needs and one character short of it.
        {"kernel32.dll", u"\\??\\Volume1\\a.txt", true, u"Volume1\\a.txt"},
        {"kernel32.dll", u"\\\\?\\Volume1\\a.txt", true, u"Volume1\\a.txt"},
        {"kernel32.dll", u"\\??\\", false, u"\\??\\"},
        {"kernel32.dll", u"\\Windows\\x", true, u"C:\\Windows\\x"},
        {"kernel32.dll", u"\\Windows\\", false, u"\\Windows\\"},
        {"kernel32.dll", u"\\SystemRoot\\x", true, u"C:\\Windows\\x"},
        {"kernel32.dll", u"\\SystemRoot\\", false, u"\\SystemRoot\\"},
        {"kernel32.dll", u"\\DosDevices\\D:", true, u"D:"},
        {"kernel32.dll", u"System32\\x", true, u"C:\\Windows\\System32\\x"},
        {"kernel32.dll", u"System32\\", true, u"System32\\"},
    };
    const DWORD asked = jxplat::FilterGetDosNameCalls();
    for (const auto& c : cases) {
        pathtest::DropPathState();
        DriverConnectionRegistry::SetFilterLibraryNameForTesting(c.library);
        std::u16string dos;
        EXPECT_EQ(ConvertNtPathToDosPath(c.nt, dos), c.converted)
            << c.library << " " << jxtext::Utf16ToUtf8(c.nt);
        EXPECT_EQ(dos, c.dos) << c.library << " " << jxtext::Utf16ToUtf8(c.nt);
    }
    DriverConnectionRegistry::SetFilterLibraryNameForTesting(nullptr);
    pathtest::DropPathState();
    EXPECT_EQ(jxplat::FilterGetDosNameCalls(), asked);
}

} // namespace
