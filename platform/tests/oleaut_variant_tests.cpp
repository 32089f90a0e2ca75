// Conversions of a VARIANT from text: "True" and "False" in any case are booleans only when a
// boolean is asked for; any other target takes the text as a number.
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/oleauto.h"

// Each row pairs a text with a target type. A VT_BOOL target takes "True" or "False" in any case,
// and also numeric text, true when it is nonzero: "123" gives VARIANT_TRUE. Numeric targets refuse
// those words as a type mismatch. "300" overflows VT_UI1 because that type holds only 0 to 255.
TEST(VariantChange, TextBecomesABooleanOrANumberAsTheTargetAsks) {
    const struct {
        const char16_t* text;
        VARTYPE type;
        HRESULT result;
        // For numeric targets this is the expected lVal. On a failing row it is never read, so
        // those rows leave it 0.
        long long value; // the boolean as VARIANT_TRUE (-1) or VARIANT_FALSE (0)
    } cases[] = {
        {u"True", VT_BOOL, S_OK, VARIANT_TRUE},    {u"fALSE", VT_BOOL, S_OK, VARIANT_FALSE},
        {u"123", VT_BOOL, S_OK, VARIANT_TRUE},     {u" 0 ", VT_BOOL, S_OK, VARIANT_FALSE},
        {u"yes", VT_BOOL, DISP_E_TYPEMISMATCH, 0}, {u" 42 ", VT_I4, S_OK, 42},
        {u"True", VT_I4, DISP_E_TYPEMISMATCH, 0},  {u"False", VT_UI1, DISP_E_TYPEMISMATCH, 0},
        {u"300", VT_UI1, DISP_E_OVERFLOW, 0},
    };
    // Each row builds its own BSTR source and empty target and clears both at the end, so no text
    // carries over into the next row.
    for (const auto& c : cases) {
        VARIANT source;
        VariantInit(&source);
        source.vt = VT_BSTR;
        // The BSTR allocated here belongs to source and is freed by the VariantClear at the end of
        // the loop.
        source.bstrVal = SysAllocString(c.text);
        VARIANT target;
        // VariantInit leaves the target VT_EMPTY, which is the state the failure branch expects to
        // find unchanged.
        VariantInit(&target);
        const std::u16string text = c.text;
        // Each UTF-16 unit is narrowed to one char, which is enough to keep these ASCII texts
        // readable in the trace.
        SCOPED_TRACE(std::string(text.begin(), text.end()) + " as type " + std::to_string(c.type));
        EXPECT_EQ(VariantChangeType(&target, &source, 0, c.type), c.result);
        if (c.result == S_OK) {
            EXPECT_EQ(target.vt, c.type);
            // boolVal is a 16-bit member in which VARIANT_TRUE is -1, while every other target
            // here is checked through the 32-bit lVal. Both are widened to long long so they
            // compare with the table's value.
            EXPECT_EQ(c.type == VT_BOOL ? static_cast<long long>(target.boolVal)
                                        : static_cast<long long>(target.lVal),
                      c.value);
        } else {
            EXPECT_EQ(target.vt, VT_EMPTY) << "a failed change leaves the target";
        }
        // Clearing the source frees the text. The target holds only a number or nothing, so
        // clearing it just resets it.
        VariantClear(&source);
        VariantClear(&target);
    }
}

namespace {

// A value as "type:value", read as the type holds it.
std::string Show(const VARIANT& v) {
    // The result is the vt as a decimal number, a colon, then the member that vt selects. An I4
    // holding 77 prints as "3:77", and VT_EMPTY prints as "0:".
    std::string value;
    switch (v.vt) {
    case VT_EMPTY:
        break;
    case VT_I1:
        // cVal is a char, which promotes to int here, so -5 prints as "-5" and not as a character.
        value = std::to_string(v.cVal);
        break;
    case VT_UI1:
        // bVal is promoted to int as well, so 200 prints as digits.
        value = std::to_string(v.bVal);
        break;
    case VT_I2:
        value = std::to_string(v.iVal);
        break;
    case VT_UI2:
        value = std::to_string(v.uiVal);
        break;
    // VT_INT and VT_ERROR are read through lVal, the union's signed 32-bit member, so they print
    // like VT_I4 under their own vt number.
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
        value = std::to_string(v.lVal);
        break;
    case VT_UI4:
    case VT_UINT:
        value = std::to_string(v.ulVal);
        break;
    case VT_I8:
        value = std::to_string(v.llVal);
        break;
    case VT_UI8:
        value = std::to_string(v.ullVal);
        break;
    case VT_BOOL:
        // boolVal is signed, so true prints as "11:-1" and false as "11:0".
        value = std::to_string(v.boolVal);
        break;
    case VT_R4:
        // std::to_string formats reals with six decimals, which is why the tables expect forms
        // like "4:0.250000" and "5:7.000000".
        value = std::to_string(v.fltVal);
        break;
    case VT_R8:
        value = std::to_string(v.dblVal);
        break;
    case VT_BSTR:
        // The length comes from SysStringLen, not from a terminator, and each unit is narrowed to
        // a char. A null BSTR prints as "(null)", which the copy test relies on with "8:(null)".
        value = v.bstrVal ? std::string(v.bstrVal, v.bstrVal + SysStringLen(v.bstrVal)) : "(null)";
        break;
    default:
        // Types with no case here, such as VT_DATE, VT_HRESULT or VT_DISPATCH, print as "?" after
        // their number. This only affects trace text.
        value = "?";
    }
    return std::to_string(v.vt) + ":" + value;
}

// Initializes a VARIANT, sets vt and lets set fill the matching member, then returns the whole
// struct by value. Anything set allocates, such as a BSTR, belongs to the returned VARIANT and
// must be freed with VariantClear.
template <typename Set> VARIANT Make(VARTYPE type, Set set) {
    VARIANT v;
    VariantInit(&v);
    v.vt = type;
    set(v);
    return v;
}

// One conversion and what it gives: the target as Show prints it, or the failure (which leaves the
// target as it was).
struct CChange {
    // The table owns this value. ExpectChanges clears it after the row runs, so a vector of
    // CChange can be run only once.
    VARIANT source;
    VARTYPE type;
    HRESULT result;
    // The expected Show output on success. Failing rows leave it empty because the check then
    // expects the untouched target instead.
    std::string shown;
};

// The vector is taken by non-const reference because each source is cleared in place after its row
// runs.
void ExpectChanges(std::vector<CChange>& cases) {
    for (auto& c : cases) {
        SCOPED_TRACE(Show(c.source) + " as type " + std::to_string(c.type));
        // The target starts as an I4 holding 77, not empty, so any failure that wrote into it
        // would show as something other than "3:77".
        VARIANT target = Make(VT_I4, [](VARIANT& v) { v.lVal = 77; });
        EXPECT_EQ(VariantChangeType(&target, &c.source, 0, c.type), c.result);
        EXPECT_EQ(Show(target), c.result == S_OK ? c.shown : "3:77") << "a failed change leaves the target";
        VariantClear(&target);
        VariantClear(&c.source); // the texts the table made
    }
}

// An object that counts its references.
struct CCounted : IUnknown {
    // The count starts at 1, for the test that owns the object, and tests may set it directly.
    // Release never deletes because every CCounted here lives on the stack. Tests read refs to see
    // which references a VARIANT call took or dropped.
    ULONG refs = 1;
    // Every interface is refused, and the out pointer is left untouched.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

} // namespace

// Between the number types and booleans: each target takes what its range holds and refuses the
// rest as an overflow; a date and a target of no number type do not convert; fractions round half
// to the even whole number.
TEST(VariantChange, NumbersConvertWithinTheTargetsRange) {
    // The rows sit in boundary pairs. A UI1 of 127 fits I1, while 200 overflows it, since I1 holds
    // -128 to 127. An I2 of -128 fits I1, while -129 overflows it. The last row converts VT_I4 to
    // VT_I4, which must still succeed.
    std::vector<CChange> cases = {
        {Make(VT_I1, [](VARIANT& v) { v.cVal = -5; }), VT_I2, S_OK, "2:-5"},
        {Make(VT_UI1, [](VARIANT& v) { v.bVal = 200; }), VT_I1, DISP_E_OVERFLOW, ""},
        {Make(VT_UI1, [](VARIANT& v) { v.bVal = 127; }), VT_I1, S_OK, "16:127"},
        {Make(VT_I2, [](VARIANT& v) { v.iVal = -128; }), VT_I1, S_OK, "16:-128"},
        {Make(VT_I2, [](VARIANT& v) { v.iVal = -129; }), VT_I1, DISP_E_OVERFLOW, ""},
        {Make(VT_I1, [](VARIANT& v) { v.cVal = -1; }), VT_UI1, DISP_E_OVERFLOW, ""},
        {Make(VT_I2, [](VARIANT& v) { v.iVal = 255; }), VT_UI1, S_OK, "17:255"},
        {Make(VT_I2, [](VARIANT& v) { v.iVal = -32768; }), VT_I4, S_OK, "3:-32768"},
        {Make(VT_I4, [](VARIANT& v) { v.lVal = 32768; }), VT_I2, DISP_E_OVERFLOW, ""},
        {Make(VT_I4, [](VARIANT& v) { v.lVal = -32769; }), VT_I2, DISP_E_OVERFLOW, ""},
        {Make(VT_I4, [](VARIANT& v) { v.lVal = 32767; }), VT_I2, S_OK, "2:32767"},
        {Make(VT_UI2, [](VARIANT& v) { v.uiVal = 65535; }), VT_I4, S_OK, "3:65535"},
        {Make(VT_I4, [](VARIANT& v) { v.lVal = 65536; }), VT_UI2, DISP_E_OVERFLOW, ""},
        {Make(VT_I4, [](VARIANT& v) { v.lVal = -1; }), VT_UI2, DISP_E_OVERFLOW, ""},
        {Make(VT_I4, [](VARIANT& v) { v.lVal = 65535; }), VT_UI2, S_OK, "18:65535"},
        {Make(VT_I8, [](VARIANT& v) { v.llVal = 2147483648LL; }), VT_I4, DISP_E_OVERFLOW, ""},
        {Make(VT_I8, [](VARIANT& v) { v.llVal = -2147483649LL; }), VT_INT, DISP_E_OVERFLOW, ""},
        {Make(VT_I8, [](VARIANT& v) { v.llVal = -2147483648LL; }), VT_INT, S_OK, "22:-2147483648"},
        {Make(VT_I8, [](VARIANT& v) { v.llVal = 4294967295LL; }), VT_UI4, S_OK, "19:4294967295"},
        {Make(VT_I8, [](VARIANT& v) { v.llVal = 4294967296LL; }), VT_UINT, DISP_E_OVERFLOW, ""},
        {Make(VT_I4, [](VARIANT& v) { v.lVal = -1; }), VT_UI4, DISP_E_OVERFLOW, ""},
        {Make(VT_UI4, [](VARIANT& v) { v.ulVal = 4294967295u; }), VT_I8, S_OK, "20:4294967295"},
        {Make(VT_UINT, [](VARIANT& v) { v.ulVal = 7; }), VT_I8, S_OK, "20:7"},
        {Make(VT_UI8, [](VARIANT& v) { v.ullVal = 9223372036854775808ull; }), VT_I8, DISP_E_OVERFLOW, ""},
        {Make(VT_UI8, [](VARIANT& v) { v.ullVal = 18446744073709551615ull; }), VT_I4, DISP_E_OVERFLOW, ""},
        {Make(VT_UI8, [](VARIANT& v) { v.ullVal = 18446744073709551615ull; }), VT_BSTR, S_OK,
         "8:18446744073709551615"},
        {Make(VT_UI8, [](VARIANT& v) { v.ullVal = 9223372036854775808ull; }), VT_R8, S_OK,
         "5:9223372036854775808.000000"},
        {Make(VT_UI8, [](VARIANT& v) { v.ullVal = 9223372036854775808ull; }), VT_BOOL, S_OK, "11:-1"},
        {Make(VT_UI8, [](VARIANT& v) { v.ullVal = 9223372036854775808ull; }), VT_DATE, DISP_E_TYPEMISMATCH,
         ""},
        {Make(VT_BSTR, [](VARIANT& v) { v.bstrVal = SysAllocString(u" 18446744073709551615 "); }), VT_UI8,
         S_OK, "21:18446744073709551615"},
        {Make(VT_BSTR, [](VARIANT& v) { v.bstrVal = SysAllocString(u"9223372036854775808"); }), VT_I8,
         DISP_E_OVERFLOW, ""},
        {Make(VT_BSTR, [](VARIANT& v) { v.bstrVal = SysAllocString(u"18446744073709551616"); }), VT_UI8,
         DISP_E_OVERFLOW, ""},
        {Make(VT_BSTR, [](VARIANT& v) { v.bstrVal = SysAllocString(u"36893488147419103231"); }), VT_UI8,
         DISP_E_OVERFLOW, ""},
        {Make(VT_UI8, [](VARIANT& v) { v.ullVal = 9223372036854775807ull; }), VT_I8, S_OK,
         "20:9223372036854775807"},
        {Make(VT_I8, [](VARIANT& v) { v.llVal = -1; }), VT_UI8, DISP_E_OVERFLOW, ""},
        {Make(VT_I4, [](VARIANT& v) { v.lVal = 0; }), VT_UI8, S_OK, "21:0"},
        {Make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }), VT_I4, S_OK, "3:-1"},
        {Make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_FALSE; }), VT_I2, S_OK, "2:0"},
        {Make(VT_I4, [](VARIANT& v) { v.lVal = 2; }), VT_BOOL, S_OK, "11:-1"},
        {Make(VT_I1, [](VARIANT& v) { v.cVal = 0; }), VT_BOOL, S_OK, "11:0"},
        {Make(VT_R4, [](VARIANT& v) { v.fltVal = 2.5f; }), VT_I4, S_OK, "3:2"},
        {Make(VT_R8, [](VARIANT& v) { v.dblVal = -2.5; }), VT_I4, S_OK, "3:-2"},
        {Make(VT_R8, [](VARIANT& v) { v.dblVal = 1e12; }), VT_I4, DISP_E_OVERFLOW, ""},
        {Make(VT_R8, [](VARIANT& v) { v.dblVal = 9223372036854775808.0; }), VT_UI8, S_OK,
         "21:9223372036854775808"},
        {Make(VT_R8, [](VARIANT& v) { v.dblVal = 9223372036854775808.0; }), VT_I8, DISP_E_OVERFLOW, ""},
        {Make(VT_I4, [](VARIANT& v) { v.lVal = 7; }), VT_R8, S_OK, "5:7.000000"},
        {Make(VT_I2, [](VARIANT& v) { v.iVal = -7; }), VT_R4, S_OK, "4:-7.000000"},
        {Make(VT_EMPTY, [](VARIANT&) {}), VT_I4, S_OK, "3:0"},
        {Make(VT_ERROR, [](VARIANT& v) { v.lVal = 5; }), VT_I8, S_OK, "20:5"},
        {Make(VT_HRESULT, [](VARIANT& v) { v.lVal = -1; }), VT_I4, S_OK, "3:-1"},
        {Make(VT_I4, [](VARIANT& v) { v.lVal = -12; }), VT_BSTR, S_OK, "8:-12"},
        {Make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }), VT_BSTR, S_OK, "8:True"},
        {Make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_FALSE; }), VT_BSTR, S_OK, "8:False"},
        {Make(VT_I4, [](VARIANT& v) { v.lVal = 1; }), VT_DATE, DISP_E_TYPEMISMATCH, ""},
        {Make(VT_DATE, [](VARIANT& v) { v.dblVal = 1; }), VT_I4, DISP_E_TYPEMISMATCH, ""},
        {Make(VT_I4, [](VARIANT& v) { v.lVal = 9; }), VT_I4, S_OK, "3:9"},
    };
    // This run clears every source in cases.
    ExpectChanges(cases);
    VARIANT target;
    VariantInit(&target);
    // A null source or a null target is refused with E_INVALIDARG. target is still empty here, so
    // nothing needs clearing.
    EXPECT_EQ(VariantChangeType(&target, nullptr, 0, VT_I4), E_INVALIDARG);
    EXPECT_EQ(VariantChangeType(nullptr, &target, 0, VT_I4), E_INVALIDARG);

    // The source may be the target.
    VARIANT same = Make(VT_BSTR, [](VARIANT& v) { v.bstrVal = SysAllocString(u"41"); });
    // The text "41" must be read before the same VARIANT is overwritten with the number. The
    // "3:41" checked next shows that it was.
    EXPECT_EQ(VariantChangeType(&same, &same, 0, VT_I4), S_OK);
    EXPECT_EQ(Show(same), "3:41");
}

// A real keeps its fraction as text and as the other real; an integer target takes it rounded to the
// nearest whole number, a half to the even one, and overflows past its range (also by a rounding that
// reaches past it); a boolean is true for any value but zero.
TEST(VariantChange, RealsConvertAsTheyAre) {
    // These helpers wrap a real in a VT_R8 or VT_R4 source. The number is captured by value, so
    // each row carries its own.
    const auto r8 = [](DOUBLE d) { return Make(VT_R8, [d](VARIANT& v) { v.dblVal = d; }); };
    const auto r4 = [](FLOAT f) { return Make(VT_R4, [f](VARIANT& v) { v.fltVal = f; }); };
    // Integer targets round half to even: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2 and -3.5 gives
    // -4. The range is checked after rounding, so 127.5 becomes 128 and overflows I1. -0.5 becomes
    // 0 and fits UI4, but -1.5 becomes -2 and does not. Text keeps at most 15 significant digits
    // for R8 (1/3 gives 0.333333333333333) and 7 for R4. Large values such as 1e20 are written
    // with an exponent.
    std::vector<CChange> cases = {
        {r8(2.5), VT_I4, S_OK, "3:2"},
        {r8(3.5), VT_I4, S_OK, "3:4"},
        {r8(-2.5), VT_I2, S_OK, "2:-2"},
        {r8(-3.5), VT_I8, S_OK, "20:-4"},
        {r8(0.5), VT_UI1, S_OK, "17:0"},
        {r8(2.4999), VT_I4, S_OK, "3:2"},
        {r8(2.5001), VT_I4, S_OK, "3:3"},
        {r8(-2.6), VT_I4, S_OK, "3:-3"},
        {r4(4.5f), VT_UI2, S_OK, "18:4"},
        {r4(-1.5f), VT_I1, S_OK, "16:-2"},
        {r8(127.5), VT_I1, DISP_E_OVERFLOW, ""}, // rounds to 128
        {r8(126.5), VT_I1, S_OK, "16:126"},
        {r8(-0.5), VT_UI4, S_OK, "19:0"},
        {r8(-1.5), VT_UI4, DISP_E_OVERFLOW, ""},
        {r8(2147483647.4), VT_I4, S_OK, "3:2147483647"},
        {r8(2147483647.5), VT_INT, DISP_E_OVERFLOW, ""},
        {r8(-2147483648.5), VT_I4, S_OK, "3:-2147483648"},
        {r8(4294967295.0), VT_UINT, S_OK, "23:4294967295"},
        {r8(9223372036854775808.0), VT_I8, DISP_E_OVERFLOW, ""}, // 2^63
        {r8(-9223372036854775808.0), VT_I8, S_OK, "20:-9223372036854775808"},
        {r8(-1e19), VT_I8, DISP_E_OVERFLOW, ""},
        {r8(9223372036854775808.0), VT_UI8, S_OK, "21:9223372036854775808"},
        {r8(18446744073709549568.0), VT_UI8, S_OK, "21:18446744073709549568"},
        {r8(18446744073709551616.0), VT_UI8, DISP_E_OVERFLOW, ""}, // 2^64
        {r8(1e300), VT_UI1, DISP_E_OVERFLOW, ""},
        {r8(std::numeric_limits<double>::quiet_NaN()), VT_I4, DISP_E_OVERFLOW, ""},
        {r8(2.5), VT_BSTR, S_OK, "8:2.5"},
        {r8(0.1), VT_BSTR, S_OK, "8:0.1"},
        {r8(-1.25), VT_BSTR, S_OK, "8:-1.25"},
        {r8(1.0 / 3), VT_BSTR, S_OK, "8:0.333333333333333"},
        {r8(123456789012.5), VT_BSTR, S_OK, "8:123456789012.5"},
        {r8(-0.0), VT_BSTR, S_OK, "8:0"},
        {r8(1e20), VT_BSTR, S_OK, "8:1E+20"},
        {r4(0.1f), VT_BSTR, S_OK, "8:0.1"},
        {r4(1.0f / 3), VT_BSTR, S_OK, "8:0.3333333"},
        {r8(0.25), VT_R4, S_OK, "4:0.250000"},
        {r4(-0.75f), VT_R8, S_OK, "5:-0.750000"},
        {r8(1e39), VT_R4, DISP_E_OVERFLOW, ""},
        {r8(0.25), VT_BOOL, S_OK, "11:-1"},
        {r4(-0.5f), VT_BOOL, S_OK, "11:-1"},
        {r8(0.0), VT_BOOL, S_OK, "11:0"},
        {r8(1.5), VT_DATE, DISP_E_TYPEMISMATCH, ""},
    };
    // This run clears the sources it was given.
    ExpectChanges(cases);
}

// A decimal text reads as the real it names: the reals take it, an integer target takes it rounded
// to the nearest whole number (a half to the even one) within its range, a boolean is true for any
// value but zero; a text that names no number is refused, one past the reals' range overflows.
TEST(VariantChange, DecimalTextReadsAsARealNumber) {
    // Each call allocates a fresh BSTR, which ExpectChanges frees after its row.
    const auto text = [](const char16_t* t) {
        return Make(VT_BSTR, [t](VARIANT& v) { v.bstrVal = SysAllocString(t); });
    };
    // Text is read as a real first and then rounded like a real. "25E-1" is 2.5 and gives 2 for
    // I2. "255.5" rounds to 256, past UI1. "1e-400" reads as 0, while "1e400" and "-0.1e400"
    // overflow. Text that names no number, such as ".", "1e", "2,5", "inf" or the empty string, is
    // refused as a type mismatch.
    std::vector<CChange> cases = {
        {text(u"2.5"), VT_R8, S_OK, "5:2.500000"},
        {text(u" -0.125 "), VT_R4, S_OK, "4:-0.125000"},
        {text(u"+.5"), VT_R8, S_OK, "5:0.500000"},
        {text(u"7."), VT_R8, S_OK, "5:7.000000"},
        {text(u"1.5e3"), VT_I4, S_OK, "3:1500"},
        {text(u"25E-1"), VT_I2, S_OK, "2:2"},
        {text(u"2.5"), VT_I4, S_OK, "3:2"},
        {text(u"3.5"), VT_I4, S_OK, "3:4"},
        {text(u"-2.5"), VT_I8, S_OK, "20:-2"},
        {text(u"2.51"), VT_UI1, S_OK, "17:3"},
        {text(u"-0.5"), VT_UI4, S_OK, "19:0"},
        {text(u"-1.5"), VT_UI2, DISP_E_OVERFLOW, ""},
        {text(u"255.4"), VT_UI1, S_OK, "17:255"},
        {text(u"255.5"), VT_UI1, DISP_E_OVERFLOW, ""}, // rounds to 256
        {text(u"1e10"), VT_I4, DISP_E_OVERFLOW, ""},
        {text(u"1e10"), VT_I8, S_OK, "20:10000000000"},
        {text(u"18446744073709551616"), VT_R8, S_OK, "5:18446744073709551616.000000"},
        {text(u"1e39"), VT_R4, DISP_E_OVERFLOW, ""},
        {text(u"1e400"), VT_R8, DISP_E_OVERFLOW, ""},
        {text(u"-0.1e400"), VT_I4, DISP_E_OVERFLOW, ""},
        {text(u"9.5"), VT_I4, S_OK, "3:10"},
        {text(u"1E+2"), VT_UI1, S_OK, "17:100"},
        {text(u"1e-400"), VT_R8, S_OK, "5:0.000000"},
        {text(u"0.0"), VT_BOOL, S_OK, "11:0"},
        {text(u"0.25"), VT_BOOL, S_OK, "11:-1"},
        {text(u"."), VT_R8, DISP_E_TYPEMISMATCH, ""},
        {text(u"1e"), VT_R8, DISP_E_TYPEMISMATCH, ""},
        {text(u"1.2.3"), VT_R8, DISP_E_TYPEMISMATCH, ""},
        {text(u"2,5"), VT_I4, DISP_E_TYPEMISMATCH, ""},
        {text(u"inf"), VT_R8, DISP_E_TYPEMISMATCH, ""},
        {text(u"2.5x"), VT_I4, DISP_E_TYPEMISMATCH, ""},
        {text(u""), VT_R8, DISP_E_TYPEMISMATCH, ""},
        {text(u"1.5"), VT_DATE, DISP_E_TYPEMISMATCH, ""},
    };
    // The BSTR sources are freed here, row by row.
    ExpectChanges(cases);
}

// A clear frees what the value owns: its text, its reference to an object; a reference to
// another's value owns nothing; arrays and unknown types are refused and left as they are.
TEST(VariantLife, AClearFreesWhatTheValueOwns) {
    CCounted object;
    VARIANT owned = Make(VT_UNKNOWN, [&](VARIANT& v) { v.punkVal = &object; });
    // A count of 2 means one reference for the test and one owned by the VARIANT. Clearing must
    // drop it back to 1.
    object.refs = 2;
    EXPECT_EQ(VariantClear(&owned), S_OK);
    EXPECT_EQ(object.refs, 1u);
    EXPECT_EQ(owned.vt, VT_EMPTY);
    // A null interface pointer clears successfully with nothing to release.
    VARIANT none = Make(VT_DISPATCH, [](VARIANT& v) { v.punkVal = nullptr; });
    EXPECT_EQ(VariantClear(&none), S_OK);

    LONG number = 5;
    // byref points at a local LONG. The clear must leave that number alone and only reset vt.
    VARIANT byref = Make(VT_BYREF | VT_I4, [&](VARIANT& v) { v.byref = &number; });
    EXPECT_EQ(VariantClear(&byref), S_OK);
    EXPECT_EQ(byref.vt, VT_EMPTY);
    for (VARTYPE type : std::initializer_list<VARTYPE>{VT_NULL, VT_FILETIME, VT_HRESULT, VT_ERROR, VT_DATE}) {
        // These types own nothing, so clearing them succeeds. llVal fills the whole 8-byte value,
        // whatever the type reads.
        VARIANT scalar = Make(type, [](VARIANT& v) { v.llVal = 3; });
        EXPECT_EQ(VariantClear(&scalar), S_OK) << type;
    }
    // Arrays, type 99 and a bare VT_VARIANT are refused with DISP_E_BADVARTYPE. The vt is kept, so
    // the caller still holds whatever the value holds.
    for (VARTYPE type : std::initializer_list<VARTYPE>{VT_ARRAY | VT_I4, 99, VT_VARIANT}) {
        VARIANT refused = Make(type, [](VARIANT& v) { v.lVal = 3; });
        EXPECT_EQ(VariantClear(&refused), DISP_E_BADVARTYPE) << type;
        EXPECT_EQ(refused.vt, type);
    }
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

// A copy owns its own text and holds its own reference; a value of a type that cannot be copied
// leaves the target as it was.
TEST(VariantLife, ACopyOwnsWhatItHolds) {
    VARIANT text = Make(VT_BSTR, [](VARIANT& v) { v.bstrVal = SysAllocString(u"abc"); });
    // The target already holds text, and the copy has to replace it.
    VARIANT target = Make(VT_BSTR, [](VARIANT& v) { v.bstrVal = SysAllocString(u"old"); });
    ASSERT_EQ(VariantCopy(&target, &text), S_OK);
    // A different pointer shows that the copy allocated its own string instead of sharing the
    // source's.
    EXPECT_NE(target.bstrVal, text.bstrVal);
    EXPECT_EQ(Show(target), "8:abc");
    // Copying a VARIANT onto itself must leave its text readable.
    EXPECT_EQ(VariantCopy(&target, &target), S_OK);
    EXPECT_EQ(Show(target), "8:abc");
    // The source's string is freed here, so the next check can only pass if the target owns a
    // separate copy.
    VariantClear(&text);
    EXPECT_EQ(Show(target), "8:abc") << "the copy outlives the source";

    CCounted object;
    VARIANT reference = Make(VT_DISPATCH, [&](VARIANT& v) { v.punkVal = &object; });
    // Copying an interface value takes a reference through AddRef, so refs goes from 1 to 2, and
    // the target points at the same object.
    ASSERT_EQ(VariantCopy(&target, &reference), S_OK);
    EXPECT_EQ(object.refs, 2u);
    EXPECT_EQ(target.punkVal, &object);
    // Clearing the copy releases that reference, bringing refs back to 1.
    VariantClear(&target);
    EXPECT_EQ(object.refs, 1u);

    // target was cleared just above, so assigning over it loses nothing.
    target = Make(VT_I4, [](VARIANT& v) { v.lVal = 8; });
    VARIANT refused = Make(static_cast<VARTYPE>(99), [](VARIANT& v) { v.lVal = 3; });
    // The refused copy must leave the target as "3:8".
    EXPECT_EQ(VariantCopy(&target, &refused), DISP_E_BADVARTYPE);
    EXPECT_EQ(Show(target), "3:8");
    VARIANT emptyText = Make(VT_BSTR, [](VARIANT& v) { v.bstrVal = nullptr; });
    // A null BSTR copies as a null BSTR, shown as "8:(null)".
    EXPECT_EQ(VariantCopy(&target, &emptyText), S_OK);
    EXPECT_EQ(Show(target), "8:(null)");
    // Either null argument is refused with E_INVALIDARG.
    EXPECT_EQ(VariantCopy(nullptr, &emptyText), E_INVALIDARG);
    EXPECT_EQ(VariantCopy(&target, nullptr), E_INVALIDARG);
}

// A copy of a reference to another's value holds the value itself, of each size; a reference to a
// variant is followed; a missing reference or one of no copyable type is refused.
TEST(VariantLife, ACopyOfAReferenceHoldsTheValue) {
    // These locals give each case something of its own size to point at. text is owned by the test
    // and freed on the last line.
    CHAR i1 = -3;
    SHORT i2 = -300;
    VARIANT_BOOL flag = VARIANT_TRUE;
    LONG i4 = -70000;
    LONGLONG i8 = -5000000000LL;
    DOUBLE r8 = 0.5;
    BSTR text = SysAllocString(u"ref");
    // This is the target of the VT_BYREF|VT_VARIANT row. The copy follows the reference to it and
    // yields the I2 value 12.
    VARIANT inner = Make(VT_I2, [](VARIANT& v) { v.iVal = 12; });
    const struct {
        VARTYPE type;
        void* byref;
        HRESULT result;
        std::string shown;
    } cases[] = {
        {VT_I1, &i1, S_OK, "16:-3"},           {VT_I2, &i2, S_OK, "2:-300"},
        {VT_BOOL, &flag, S_OK, "11:-1"},       {VT_I4, &i4, S_OK, "3:-70000"},
        {VT_I8, &i8, S_OK, "20:-5000000000"},  {VT_R8, &r8, S_OK, "5:0.500000"},
        {VT_BSTR, &text, S_OK, "8:ref"},       {VT_VARIANT, &inner, S_OK, "2:12"},
        {VT_I4, nullptr, E_INVALIDARG, "3:1"}, {static_cast<VARTYPE>(99), &i4, DISP_E_BADVARTYPE, "3:1"},
    };
    // The failing rows expect "3:1", which is the target exactly as it was before the call.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // The source holds only a pointer to the local, with VT_BYREF added to the row's type.
        VARIANT source =
            Make(static_cast<VARTYPE>(VT_BYREF | c.type), [&](VARIANT& v) { v.byref = c.byref; });
        // The target starts as an I4 holding 1 so that a refusal can be seen to leave it
        // unchanged.
        VARIANT target = Make(VT_I4, [](VARIANT& v) { v.lVal = 1; });
        EXPECT_EQ(VariantCopyInd(&target, &source), c.result);
        EXPECT_EQ(Show(target), c.shown);
        // If the copy shared text, the clear below would free the string that the test frees again
        // at its end.
        if (c.type == VT_BSTR)
            EXPECT_NE(target.bstrVal, text) << "the copy owns its text";
        VariantClear(&target);
    }
    // A source without VT_BYREF is copied as it is.
    VARIANT plain = Make(VT_I4, [](VARIANT& v) { v.lVal = 4; });
    VARIANT target;
    VariantInit(&target);
    EXPECT_EQ(VariantCopyInd(&target, &plain), S_OK);
    EXPECT_EQ(Show(target), "3:4");
    // The string that text points to was never owned by any VARIANT here, so it is freed directly.
    SysFreeString(text);
}

// A GUID as text is 38 characters including the braces, plus a terminating null, for 39 units. A
// 38-unit buffer returns 0. A null buffer also returns 0, even with a size of 39.
TEST(VariantLife, AGuidAsTextNeedsRoomForItsBraces) {
    const GUID guid = {0x0102A3B4, 0x0C0D, 0xE0F0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    WCHAR text[40] = {};
    EXPECT_EQ(StringFromGUID2(guid, text, 38), 0);
    EXPECT_EQ(StringFromGUID2(guid, nullptr, 39), 0);
    // On success the return value counts the terminator, so it is 39.
    ASSERT_EQ(StringFromGUID2(guid, text, 39), 39);
    EXPECT_EQ(std::u16string(text), u"{0102A3B4-0C0D-E0F0-0123-456789ABCDEF}");
    LPOLESTR allocated = nullptr;
    // StringFromCLSID allocates the text with the COM task allocator, which is why it is released
    // with CoTaskMemFree.
    ASSERT_EQ(StringFromCLSID(guid, &allocated), S_OK);
    EXPECT_EQ(std::u16string(allocated), u"{0102A3B4-0C0D-E0F0-0123-456789ABCDEF}");
    CoTaskMemFree(allocated);
    // A null out pointer is refused with E_INVALIDARG.
    EXPECT_EQ(StringFromCLSID(guid, nullptr), E_INVALIDARG);
}
