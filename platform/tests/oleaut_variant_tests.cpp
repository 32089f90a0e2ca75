// Conversions of a VARIANT from text: "True" and "False" in any case are booleans only when a
// boolean is asked for; any other target takes the text as a number.
#include <string>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/oleauto.h"

TEST(VariantChange, TextBecomesABooleanOrANumberAsTheTargetAsks) {
    const struct {
        const char16_t* text;
        VARTYPE type;
        HRESULT result;
        long long value; // the boolean as VARIANT_TRUE (-1) or VARIANT_FALSE (0)
    } cases[] = {
        {u"True", VT_BOOL, S_OK, VARIANT_TRUE},    {u"fALSE", VT_BOOL, S_OK, VARIANT_FALSE},
        {u"123", VT_BOOL, S_OK, VARIANT_TRUE},     {u" 0 ", VT_BOOL, S_OK, VARIANT_FALSE},
        {u"yes", VT_BOOL, DISP_E_TYPEMISMATCH, 0}, {u" 42 ", VT_I4, S_OK, 42},
        {u"True", VT_I4, DISP_E_TYPEMISMATCH, 0},  {u"False", VT_UI1, DISP_E_TYPEMISMATCH, 0},
        {u"300", VT_UI1, DISP_E_OVERFLOW, 0},
    };
    for (const auto& c : cases) {
        VARIANT source;
        VariantInit(&source);
        source.vt = VT_BSTR;
        source.bstrVal = SysAllocString(c.text);
        VARIANT target;
        VariantInit(&target);
        const std::u16string text = c.text;
        SCOPED_TRACE(std::string(text.begin(), text.end()) + " as type " + std::to_string(c.type));
        EXPECT_EQ(VariantChangeType(&target, &source, 0, c.type), c.result);
        if (c.result == S_OK) {
            EXPECT_EQ(target.vt, c.type);
            EXPECT_EQ(c.type == VT_BOOL ? static_cast<long long>(target.boolVal)
                                        : static_cast<long long>(target.lVal),
                      c.value);
        } else {
            EXPECT_EQ(target.vt, VT_EMPTY) << "a failed change leaves the target";
        }
        VariantClear(&source);
        VariantClear(&target);
    }
}
