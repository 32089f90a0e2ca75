// The system's registration program as every machine root carries it: the copy in the 64-bit system
// folder writes a server's class into the 64-bit view of the registry, the copy in SysWOW64 into
// the 32-bit view, and "/u" takes the class out of that view again.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"
#include "jxtest/run_program.h"

namespace {

constexpr char16_t kClassKey[] = u"SOFTWARE\\Classes\\CLSID\\{6A1C33F0-52D4-4E0B-9E7A-3C2D5B8A1F47}";

// The class's name in one view of the registry, "(none)" when the view has no key of the class.
std::u16string ClassName(REGSAM view) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kClassKey, 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return u"(none)";
    WCHAR text[64] = {};
    DWORD size = sizeof(text) - sizeof(WCHAR);
    const LSTATUS status =
        RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::u16string(text) : u"(no name)";
}

} // namespace

TEST(SystemPrograms, EachRegistrationProgramWritesTheViewOfItsSystemFolder) {
    jxtest::TempMachineRoot root;
    ASSERT_TRUE(CreateDirectoryW(u"C:\\work", nullptr));
    std::ofstream(jxplat::WindowsToHostPath(u"C:\\work\\server.dll"))
        << "CLSID={6A1C33F0-52D4-4E0B-9E7A-3C2D5B8A1F47}\r\nName=Sample Server\r\n";
    const struct {
        const char16_t* program;
        REGSAM written;
        REGSAM other;
    } rows[] = {
        {u"C:\\Windows\\System32\\regsvr32.exe", KEY_WOW64_64KEY, KEY_WOW64_32KEY},
        {u"C:\\Windows\\SysWOW64\\regsvr32.exe", KEY_WOW64_32KEY, KEY_WOW64_64KEY},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(jxtext::N(row.program));
        const std::u16string program = row.program;
        uint32_t code = 1;
        EXPECT_TRUE(jxtest::RunCommandLine(program + u" /s C:\\work\\server.dll", &code));
        EXPECT_EQ(code, 0u);
        EXPECT_EQ(ClassName(row.written), u"Sample Server");
        EXPECT_EQ(ClassName(row.other), u"(none)");
        EXPECT_TRUE(jxtest::RunCommandLine(program + u" /s /u C:\\work\\server.dll", &code));
        EXPECT_EQ(code, 0u);
        EXPECT_EQ(ClassName(row.written), u"(none)");
    }
}
