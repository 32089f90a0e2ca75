// Which registry views an access key goes to: the machine's environment names its processor, and
// only a name with "64" in it makes the machine 64-bit; a machine whose environment names none (no
// key, no value, an empty text) is taken as 32-bit.
#include <string>

#include <gtest/gtest.h>

#include "jxbase/scrambler.h"
#include "jxmms/MmsAccessKeys.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"
#include "mmsmachine.h"

namespace {

const char16_t kEnvironment[] = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// The environment key with one value, or without the value when `value` is null.
void MakeEnvironment(const char16_t* value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kEnvironment, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    if (value)
        RegSetValueExW(
            key, u"PROCESSOR_ARCHITECTURE", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
            static_cast<DWORD>((std::char_traits<char16_t>::length(value) + 1) * sizeof(char16_t)));
    else
        RegSetValueExW(key, u"OS", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"Windows_NT"), 22);
    RegCloseKey(key);
}

TEST(AccessKeyViews, OnlyAProcessorNamedWith64AddsThe64BitView) {
    struct Case {
        const char* what;
        bool key;
        const char16_t* architecture; // null: the key has no such value
        bool sixtyFour;
    };
    const Case cases[] = {
        {"no environment key", false, nullptr, false},
        {"no architecture value", true, nullptr, false},
        {"empty architecture", true, u"", false},
        {"x86", true, u"x86", false},
        {"AMD64", true, u"AMD64", true},
        {"ARM64", true, u"ARM64", true},
        {"IA64", true, u"IA64", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        jxtest::TempMachineRoot root;
        if (c.key)
            MakeEnvironment(c.architecture);
        EXPECT_EQ(IsProcessorArchitecture64(), c.sixtyFour);
        ASSERT_TRUE(WriteAccessKey(u"K-7", 1));
        EXPECT_EQ(ReadRestrictedValue(u"ClientAccessKey", u"none", KEY_WOW64_32KEY),
                  ScrambleValue(u"K-7", kScrambleKeyHead));
        EXPECT_EQ(ReadRestrictedValue(u"ClientAccessKey", u"none", KEY_WOW64_64KEY),
                  c.sixtyFour ? ScrambleValue(u"K-7", kScrambleKeyHead) : u"none");
    }
}

} // namespace
