// What a new machine's HKLM holds from the start: the UAC policy of Windows 10, one key that the
// 32-bit and the 64-bit view share, with EnableLUA following the machine's UAC switch.
#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"

namespace {

// The policy key is read below HKEY_LOCAL_MACHINE through both the 32-bit and the 64-bit view.
constexpr const WCHAR* kPolicy = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

} // namespace

TEST(RegistrySeed, ANewMachineHasTheUacPolicyInBothViews) {
    // Each pass builds a new machine whose user.uac is set before the root is constructed, so the
    // seeded EnableLUA reflects that switch.
    for (const bool uac : {true, false}) {
        jxplat::MachineDescription machine;
        machine.user.uac = uac;
        jxtest::TempMachineRoot root(machine);
        const struct {
            const WCHAR* name;
            DWORD value;
        } cases[] = {
            {u"EnableLUA", uac ? 1u : 0u},
            {u"ConsentPromptBehaviorAdmin", 5},
            {u"ConsentPromptBehaviorUser", 3},
            {u"PromptOnSecureDesktop", 1},
        };
        // The view flag is combined with KEY_READ, and both views must give identical values.
        for (const REGSAM view : {REGSAM(KEY_WOW64_32KEY), REGSAM(KEY_WOW64_64KEY)}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(jxtext::N(c.name) + (uac ? " with UAC" : " without UAC") +
                             (view == KEY_WOW64_32KEY ? ", 32-bit view" : ", 64-bit view"));
                // The value starts at 0xFFFFFFFF, so a read that writes nothing cannot pass as
                // EnableLUA's expected 0.
                DWORD value = 0xFFFFFFFF;
                DWORD size = sizeof(value);
                DWORD type = REG_NONE;
                HKEY key = nullptr;
                ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPolicy, 0, KEY_READ | view, &key),
                          ERROR_SUCCESS);
                EXPECT_EQ(
                    RegQueryValueExW(key, c.name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
                    ERROR_SUCCESS);
                RegCloseKey(key);
                EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
                // A REG_DWORD answer must be exactly 4 bytes long.
                EXPECT_EQ(size, sizeof(DWORD));
                EXPECT_EQ(value, c.value);
            }
        }
    }
}
