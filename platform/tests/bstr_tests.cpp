// Text strings of automation: their length prefix, their copy of the text and their limits.
#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/oleauto.h"

TEST(Bstr, AllocationCopiesTheTextOrClearsIt) {
    BSTR copy = SysAllocStringLen(u"abcdef", 3);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::u16string(copy), u"abc");
    EXPECT_EQ(SysStringLen(copy), 3u);
    SysFreeString(copy);

    // Without a text the string holds as many zero characters.
    BSTR cleared = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(cleared, nullptr);
    EXPECT_EQ(SysStringLen(cleared), 4u);
    EXPECT_EQ(std::u16string(cleared, 4), std::u16string(4, u'\0'));
    SysFreeString(cleared);

    BSTR whole = SysAllocString(u"whole text");
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(SysStringLen(whole), 10u);
    SysFreeString(whole);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysAllocStringLen(u"x", 0x7FFFFFFFu), nullptr) << "longer than a length prefix holds";
}
