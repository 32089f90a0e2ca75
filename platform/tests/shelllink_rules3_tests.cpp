// Property values of the shell's property store: what the text constructor and the clearing call
// answer for the values the stand-in makes and for those it does not.
#include <cstring>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/propidl.h"
#include "jxplat/propvarutil.h"

TEST(PropertyValues, TextValuesAreMadeAndClearedOthersAreRefused) {
    PROPVARIANT value;
    std::memset(&value, 0xAB, sizeof(value));
    EXPECT_EQ(InitPropVariantFromString(nullptr, &value), E_INVALIDARG);
    EXPECT_EQ(value.vt, VT_EMPTY); // a refused text leaves an empty value, not the old bytes
    EXPECT_EQ(InitPropVariantFromString(u"x", nullptr), E_POINTER);
    EXPECT_EQ(PropVariantClear(nullptr), S_OK);

    ASSERT_EQ(InitPropVariantFromString(u"", &value), S_OK);
    EXPECT_EQ(value.vt, VT_LPWSTR);
    ASSERT_NE(value.pwszVal, nullptr);
    EXPECT_EQ(value.pwszVal[0], u'\0');
    EXPECT_EQ(PropVariantClear(&value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
    EXPECT_EQ(value.pwszVal, nullptr);
    EXPECT_EQ(PropVariantClear(&value), S_OK); // an empty value clears again

    // A type the stand-in never makes is refused and left as it is.
    value.vt = VT_UI8;
    value.uhVal = 7;
    EXPECT_EQ(PropVariantClear(&value), E_INVALIDARG);
    EXPECT_EQ(value.vt, VT_UI8);
    EXPECT_EQ(value.uhVal, 7u);
}
