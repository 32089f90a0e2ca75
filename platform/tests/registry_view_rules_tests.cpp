// Where the 32-bit view's paths land: the Classes key itself and its plain subkeys are one key in
// both views, only its COM subkeys move below WOW6432Node.
#include <gtest/gtest.h>

#include "jxplat/text.h"
#include "jxtest/machine_root.h"
#include "registry_test_support.h"

using namespace jxregtest;

TEST(RegistryViewRules, TheClassesKeyIsSharedAndOnlyItsComSubkeysMove) {
    jxtest::TempMachineRoot root;
    const struct {
        const char16_t* path;   // as the 32-bit view names it
        const char16_t* stored; // where the 64-bit view finds it
    } cases[] = {
        {u"SOFTWARE\\Classes", u"SOFTWARE\\Classes"},
        {u"Software\\classes", u"SOFTWARE\\Classes"},
        {u"SOFTWARE\\Classes\\.jxdemo", u"SOFTWARE\\Classes\\.jxdemo"},
        {u"SOFTWARE\\Classes\\CLSID\\{0000-Jx}", u"SOFTWARE\\Classes\\WOW6432Node\\CLSID\\{0000-Jx}"},
        {u"SOFTWARE\\Classes\\Interface", u"SOFTWARE\\Classes\\WOW6432Node\\Interface"},
        {u"SOFTWARE\\JxVendor", u"SOFTWARE\\WOW6432Node\\JxVendor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(jxtext::Utf16ToUtf8(c.path));
        ASSERT_EQ(WriteString(HKEY_LOCAL_MACHINE, c.path, KEY_WOW64_32KEY, u"JxView", u"32"), ERROR_SUCCESS);
        std::u16string text;
        EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, c.stored, KEY_WOW64_64KEY, u"JxView", &text), ERROR_SUCCESS);
        EXPECT_EQ(text, u"32");
    }
}
