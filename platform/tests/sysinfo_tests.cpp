// The machine's facts: processor, version, memory, disk space and the administrator check.
#include <sys/statvfs.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <fstream>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/text.h"
#include "jxtest/machine_root.h"

namespace {

// For a 64-bit and a 32-bit machine description, GetNativeSystemInfo reports that machine's
// architecture, while GetSystemInfo reports Intel x86 in both cases.
TEST(SysInfo, NativeProcessorFollowsTheMachineWhileTheEngineStaysX86) {
    struct Case {
        bool is64Bit;
        WORD native;
    } cases[] = {{true, PROCESSOR_ARCHITECTURE_AMD64}, {false, PROCESSOR_ARCHITECTURE_INTEL}};
    for (const Case& c : cases) {
        jxplat::MachineDescription d;
        d.is64Bit = c.is64Bit;
        // The root is built inside the loop, so each case runs on its own machine description, and
        // the root is destroyed at the end of the iteration.
        jxtest::TempMachineRoot root(d);
        SYSTEM_INFO native = {}, own = {};
        GetNativeSystemInfo(&native);
        GetSystemInfo(&own);
        EXPECT_EQ(native.wProcessorArchitecture, c.native) << c.is64Bit;
        EXPECT_EQ(own.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_INTEL);
        EXPECT_EQ(native.dwPageSize, 4096u);
        EXPECT_GE(native.dwNumberOfProcessors, 1u);
    }
}

TEST(SysInfo, VersionComesFromTheMachineDescription) {
    jxplat::MachineDescription d;
    d.windowsMajor = 6;
    d.windowsMinor = 1;
    d.windowsBuild = 7601;
    d.servicePack = "Service Pack 1";
    d.productType = VER_NT_SERVER;
    // The root must exist before GetVersionExW, which reads the version from the described
    // machine.
    jxtest::TempMachineRoot root(d);

    OSVERSIONINFOEXW extended = {};
    extended.dwOSVersionInfoSize = sizeof(extended);
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&extended)));
    EXPECT_EQ(extended.dwMajorVersion, 6u);
    EXPECT_EQ(extended.dwMinorVersion, 1u);
    EXPECT_EQ(extended.dwBuildNumber, 7601u);
    EXPECT_EQ(extended.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    EXPECT_EQ(std::u16string(extended.szCSDVersion), u"Service Pack 1");
    // wServicePackMajor is 1 here only because the text "Service Pack 1" is parsed; see the next
    // test for the rule.
    EXPECT_EQ(extended.wServicePackMajor, 1);
    EXPECT_EQ(extended.wServicePackMinor, 0);
    EXPECT_EQ(extended.wProductType, VER_NT_SERVER);

    // The short record is filled without touching what lies behind it.
    OSVERSIONINFOEXW shortRecord = {};
    // A plain OSVERSIONINFOW size asks for the short record. The 77 stored in the extended part
    // shows that the call leaves it untouched.
    shortRecord.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    shortRecord.wServicePackMajor = 77;
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&shortRecord)));
    EXPECT_EQ(shortRecord.dwMajorVersion, 6u);
    EXPECT_EQ(shortRecord.wServicePackMajor, 77);

    OSVERSIONINFOEXW wrongSize = {};
    // A size of 100 matches neither record, so the call fails with ERROR_INSUFFICIENT_BUFFER and
    // fills nothing, leaving dwMajorVersion at 0.
    wrongSize.dwOSVersionInfoSize = 100;
    EXPECT_FALSE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&wrongSize)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(wrongSize.dwMajorVersion, 0u);
}

// The service pack's numbers come from its text: the first run of digits is the major number,
// digits right behind a "." after it the minor one; the text itself is cut to 127 characters.
TEST(SysInfo, ServicePackNumbersComeFromItsText) {
    // Examples of the rule. "1.05" gives minor 5 because the digits are read as a number. "1 .5"
    // gives minor 0 because the dot is not right behind the digits. "99999.70000" exceeds 65535 in
    // both parts, so both become 0xFFFF. The "7" after 200 x's still counts, so digits are taken
    // from the whole text even though the stored text is cut.
    const struct {
        std::string text;
        WORD major;
        WORD minor;
    } cases[] = {
        {"Service Pack 2", 2, 0},           {"Service Pack 1.5", 1, 5},
        {"Service Pack 3.", 3, 0},          {"Service Pack 3.x", 3, 0},
        {"Service Pack 1 .5", 1, 0},        {"Service Pack 1,5", 1, 0},
        {"Service Pack 1.05", 1, 5},        {"Service Pack", 0, 0},
        {"SP 99999.70000", 0xFFFF, 0xFFFF}, {std::string(200, 'x') + "7", 7, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        jxplat::MachineDescription d;
        d.servicePack = c.text;
        jxtest::TempMachineRoot root(d);
        OSVERSIONINFOEXW version = {};
        version.dwOSVersionInfoSize = sizeof(version);
        // Filling the field with '?' makes the comparison fail unless the call writes its own
        // terminator after the cut text.
        std::fill(std::begin(version.szCSDVersion), std::end(version.szCSDVersion), u'?');
        ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version)));
        EXPECT_EQ(version.wServicePackMajor, c.major);
        EXPECT_EQ(version.wServicePackMinor, c.minor);
        // The field holds 127 characters plus the zero. substr leaves shorter texts whole.
        EXPECT_EQ(jxtext::N(version.szCSDVersion), c.text.substr(0, 127));
    }
}

// A Home edition says so in its suite; any other edition does not.
TEST(SysInfo, OnlyAHomeEditionIsPersonal) {
    // Both "Home" and "home" count as Home. "Professional" and "Enterprise" do not.
    for (const char* edition : {"Home", "home", "Professional", "Enterprise"}) {
        jxplat::MachineDescription d;
        d.edition = edition;
        jxtest::TempMachineRoot root(d);
        OSVERSIONINFOEXW version = {};
        version.dwOSVersionInfoSize = sizeof(version);
        ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version)));
        const bool home = std::string(edition) == "Home" || std::string(edition) == "home";
        EXPECT_EQ((version.wSuiteMask & VER_SUITE_PERSONAL) != 0, home) << edition;
        // VER_SUITE_SINGLEUSERTS is set for every edition in this list.
        EXPECT_NE(version.wSuiteMask & VER_SUITE_SINGLEUSERTS, 0) << edition;
    }
}

// With no description, the root reports version 10.0, no service pack number, an empty service
// pack text and a workstation.
TEST(SysInfo, DefaultVersionIsWindows10Workstation) {
    jxtest::TempMachineRoot root;
    OSVERSIONINFOEXW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version)));
    EXPECT_EQ(version.dwMajorVersion, 10u);
    EXPECT_EQ(version.dwMinorVersion, 0u);
    EXPECT_EQ(version.wServicePackMajor, 0);
    EXPECT_EQ(version.szCSDVersion[0], 0);
    EXPECT_EQ(version.wProductType, VER_NT_WORKSTATION);
}

TEST(SysInfo, MemoryIsTheHostsUnlessTheMachineSetsIt) {
    jxtest::TempMachineRoot root;
    MEMORYSTATUSEX memory = {};
    memory.dwLength = sizeof(memory);
    ASSERT_TRUE(GlobalMemoryStatusEx(&memory));
    struct sysinfo host {};
    ASSERT_EQ(::sysinfo(&host), 0);
    // totalram is counted in units of mem_unit bytes, so the product gives bytes.
    EXPECT_EQ(memory.ullTotalPhys, ULONGLONG(host.totalram) * host.mem_unit);
    EXPECT_LE(memory.ullAvailPhys, memory.ullTotalPhys);
    EXPECT_LE(memory.dwMemoryLoad, 100u);
    // The total virtual size is fixed and does not depend on the host.
    EXPECT_EQ(memory.ullTotalVirtual, 0x7FFE0000ull);

    jxplat::MachineDescription d;
    d.totalMemoryBytes = 8ull << 30;
    // Describe changes the root's description in place, so the next call reports 8 << 30 =
    // 8589934592 bytes of physical memory.
    root.Describe(d);
    ASSERT_TRUE(GlobalMemoryStatusEx(&memory));
    EXPECT_EQ(memory.ullTotalPhys, 8ull << 30);
    EXPECT_LE(memory.ullAvailPhys, memory.ullTotalPhys);

    MEMORYSTATUSEX wrongLength = {};
    // A dwLength 8 bytes short of the record is refused with ERROR_INVALID_PARAMETER.
    wrongLength.dwLength = sizeof(wrongLength) - 8;
    EXPECT_FALSE(GlobalMemoryStatusEx(&wrongLength));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(SysInfo, DiskSpaceIsThatOfTheHostVolumeBelowTheDrive) {
    jxtest::TempMachineRoot root;
    ULARGE_INTEGER freeToCaller = {}, total = {}, totalFree = {};
    ASSERT_TRUE(GetDiskFreeSpaceExW(u"C:\\", &freeToCaller, &total, &totalFree));
    struct statvfs volume {};
    ASSERT_EQ(::statvfs((root.Path() + "/drive_c").c_str(), &volume), 0);
    EXPECT_EQ(total.QuadPart, ULONGLONG(volume.f_blocks) * volume.f_frsize);
    EXPECT_GT(total.QuadPart, 0u);
    EXPECT_LE(freeToCaller.QuadPart, totalFree.QuadPart);
    EXPECT_LE(totalFree.QuadPart, total.QuadPart);
    // Each figure is optional.
    EXPECT_TRUE(GetDiskFreeSpaceExW(u"c:\\", nullptr, &total, nullptr));

    // A plain file on the drive makes C:\file.txt exist but not as a folder, which should give
    // ERROR_DIRECTORY rather than ERROR_PATH_NOT_FOUND.
    std::ofstream(root.Path() + "/drive_c/file.txt") << "x";
    struct Failure {
        const WCHAR* path;
        DWORD error;
    } failures[] = {{u"C:\\missing\\folder", ERROR_PATH_NOT_FOUND}, {u"C:\\file.txt", ERROR_DIRECTORY}};
    for (const Failure& f : failures) {
        // The error is cleared first, so a code left by an earlier call cannot satisfy the check.
        SetLastError(0);
        EXPECT_FALSE(GetDiskFreeSpaceExW(f.path, &freeToCaller, &total, &totalFree));
        EXPECT_EQ(GetLastError(), f.error);
    }
}

TEST(SysInfo, TheMachinesDrivesAreFixedAndTheHostIsRemote) {
    jxtest::TempMachineRoot root;
    // The drive_d folder gives the machine a D: drive. E: has no such folder, so it reports
    // DRIVE_NO_ROOT_DIR.
    std::filesystem::create_directories(root.Path() + "/drive_d");
    const struct {
        const WCHAR* root;
        UINT type;
    } cases[] = {{u"C:\\", DRIVE_FIXED},        {u"c:", DRIVE_FIXED},
                 {u"D:/", DRIVE_FIXED},         {nullptr, DRIVE_FIXED},
                 {u"Z:\\", DRIVE_REMOTE},       {u"E:\\", DRIVE_NO_ROOT_DIR},
                 {u"C:\\x", DRIVE_NO_ROOT_DIR}, {u"\\\\s\\share\\", DRIVE_NO_ROOT_DIR},
                 {u"", DRIVE_NO_ROOT_DIR},      {u"1:\\", DRIVE_NO_ROOT_DIR}};
    // "c:" and "D:/" are accepted as roots, and a null root reports a fixed drive. Z: is the host
    // and reports remote. A folder below a root, a UNC path, an empty text and "1:" are not drive
    // roots.
    for (const auto& c : cases)
        EXPECT_EQ(GetDriveTypeW(c.root), c.type) << (c.root ? jxtext::N(c.root) : std::string("null"));
}

// IsUserAnAdmin is TRUE only when the user is both administrator and elevated; the other three
// combinations give FALSE.
TEST(SysInfo, IsUserAnAdminNeedsAnElevatedAdministrator) {
    struct Case {
        bool administrator;
        bool elevated;
        BOOL expected;
    } cases[] = {{true, true, TRUE}, {true, false, FALSE}, {false, true, FALSE}, {false, false, FALSE}};
    for (const Case& c : cases) {
        jxplat::MachineDescription d;
        d.user.administrator = c.administrator;
        d.user.elevated = c.elevated;
        jxtest::TempMachineRoot root(d);
        EXPECT_EQ(IsUserAnAdmin(), c.expected) << c.administrator << c.elevated;
    }
}

} // namespace

// The Windows and system folders: a buffer that holds the text and its zero gets them and the
// length; one that does not is left alone and told the size it needs, the zero counted.
TEST(SysInfo, WindowsFoldersFitTheirBufferWithTheirZero) {
    jxtest::TempMachineRoot root;
    const struct {
        const char* what;
        UINT (*call)(LPWSTR, UINT);
        std::u16string text;
    } folders[] = {{"windows", GetWindowsDirectoryW, u"C:\\Windows"},
                   {"system", GetSystemDirectoryW, u"C:\\Windows\\system32"}};
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder.what);
        const UINT length = static_cast<UINT>(folder.text.size());
        // The buffer is two characters longer than the text and filled with 'x', so any write past
        // the allowed size shows up.
        std::u16string buffer(length + 2, u'x');
        // A size equal to the text length leaves no room for the zero. For "C:\Windows" (10
        // characters) the call returns 11 and writes nothing.
        EXPECT_EQ(folder.call(buffer.data(), length), length + 1);
        EXPECT_EQ(buffer, std::u16string(length + 2, u'x'));
        EXPECT_EQ(folder.call(nullptr, 0), length + 1);
        // With room for the zero, the call returns the length without it. The last 'x' stays,
        // showing nothing was written after the zero.
        EXPECT_EQ(folder.call(buffer.data(), length + 1), length);
        EXPECT_EQ(buffer, folder.text + u'\0' + u'x');
    }
}
