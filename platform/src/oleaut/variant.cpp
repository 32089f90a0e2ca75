// VARIANT values of the OLE automation library (the BSTR texts are in platform/bstr).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "jxplat/fileapi.h"
#include "jxplat/oleauto.h"
#include "jxplat/text.h"
#include "jxplat/winerror.h"

const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Zeroing the whole VARIANT makes vt VT_EMPTY and drops any payload without freeing it, so use it
// only on a value that owns nothing.
void VariantInit(VARIANTARG* value) {
    std::memset(value, 0, sizeof(VARIANT));
}

namespace {

// The types whose payload owns no memory or interface, which clear and copy as plain bytes.
bool _var_IsScalar(VARTYPE type) {
    return type <= VT_DATE || type == VT_ERROR || type == VT_BOOL || (type >= VT_I1 && type <= VT_HRESULT) ||
           type == VT_FILETIME || type == VT_NULL;
}

// Every integer-like type widens to long long; false for types with no integer value.
bool _var_ToInteger(const VARIANT& value, long long& out) {
    switch (value.vt) {
    case VT_I1:
        out = value.cVal;
        return true;
    case VT_UI1:
        out = value.bVal;
        return true;
    case VT_I2:
        out = value.iVal;
        return true;
    case VT_UI2:
        out = value.uiVal;
        return true;
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
    case VT_HRESULT:
        out = value.lVal;
        return true;
    case VT_UI4:
    case VT_UINT:
        out = value.ulVal;
        return true;
    case VT_I8:
        out = value.llVal;
        return true;
    // A VT_UI8 past the signed maximum does not fit; callers send such values to
    // _var_FromLargeUnsigned first.
    case VT_UI8:
        if (value.ullVal > static_cast<ULONGLONG>(std::numeric_limits<long long>::max()))
            return false;
        out = static_cast<long long>(value.ullVal);
        return true;
    // A true VARIANT_BOOL counts as -1, so True converted to VT_I4 gives -1 and to VT_UI1
    // overflows.
    case VT_BOOL:
        out = value.boolVal ? -1 : 0;
        return true;
    case VT_EMPTY:
        out = 0;
        return true;
    default:
        return false;
    }
}

// A number as text: an integer in full; a real in the shortest form that reads back as the same
// value, with 15 significant digits for a double and 7 for a float, and no negative zero.
template <typename Number> std::string _var_NumberText(Number number) {
    // The zero test also catches -0.0, which would otherwise print as "-0".
    if constexpr (std::is_floating_point_v<Number>) {
        if (number == 0)
            return "0";
        char text[40];
        // %G drops trailing zeros and switches to an exponent for large or tiny values: 0.5 gives
        // "0.5", 1e20 as a double gives "1E+20".
        std::snprintf(text, sizeof(text), std::is_same_v<Number, float> ? "%.7G" : "%.15G",
                      static_cast<double>(number));
        return text;
    } else {
        return std::to_string(number);
    }
}

// The targets any number converts to: the reals, a boolean and its decimal text.
template <typename Number> HRESULT _var_FromNumberLoosely(Number number, VARTYPE type, VARIANT& out) {
    // On any failure out.vt stays as it was, so the caller's result is still one it can clear.
    switch (type) {
    case VT_BOOL:
        out.boolVal = number != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    // Only a finite double is range-checked: 1e39 overflows, while an infinity or NaN converts as
    // it is.
    case VT_R4:
        // A double beyond a float's range would become infinite.
        if (std::is_same_v<Number, double> && std::isfinite(static_cast<double>(number)) &&
            std::fabs(static_cast<double>(number)) > std::numeric_limits<FLOAT>::max())
            return DISP_E_OVERFLOW;
        out.fltVal = static_cast<FLOAT>(number);
        break;
    case VT_R8:
        out.dblVal = static_cast<DOUBLE>(number);
        break;
    // The text is built in UTF-8 and widened; a failed allocation leaves out.vt unset, so nothing
    // is left to free.
    case VT_BSTR: {
        const std::u16string text = jxtext::Utf8ToUtf16(_var_NumberText(number));
        out.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (!out.bstrVal)
            return E_OUTOFMEMORY;
        break;
    }
    default:
        return DISP_E_TYPEMISMATCH;
    }
    out.vt = type;
    return S_OK;
}

// Each target's range is checked before the narrowing cast: 300 to VT_UI1 is DISP_E_OVERFLOW, 255
// fits.
HRESULT _var_FromInteger(long long number, VARTYPE type, VARIANT& out) {
    auto fits = [&](long long low, long long high) { return number >= low && number <= high; };
    switch (type) {
    case VT_I1:
        if (!fits(-128, 127))
            return DISP_E_OVERFLOW;
        out.cVal = static_cast<CHAR>(number);
        break;
    case VT_UI1:
        if (!fits(0, 255))
            return DISP_E_OVERFLOW;
        out.bVal = static_cast<BYTE>(number);
        break;
    case VT_I2:
        if (!fits(-32768, 32767))
            return DISP_E_OVERFLOW;
        out.iVal = static_cast<SHORT>(number);
        break;
    case VT_UI2:
        if (!fits(0, 65535))
            return DISP_E_OVERFLOW;
        out.uiVal = static_cast<USHORT>(number);
        break;
    case VT_I4:
    case VT_INT:
        if (!fits(INT32_MIN, INT32_MAX))
            return DISP_E_OVERFLOW;
        out.lVal = static_cast<LONG>(number);
        break;
    case VT_UI4:
    case VT_UINT:
        if (!fits(0, UINT32_MAX))
            return DISP_E_OVERFLOW;
        out.ulVal = static_cast<ULONG>(number);
        break;
    case VT_I8:
        out.llVal = number;
        break;
    // VT_I8 needs no check, since every long long fits; a negative number can never be unsigned.
    case VT_UI8:
        if (number < 0)
            return DISP_E_OVERFLOW;
        out.ullVal = static_cast<ULONGLONG>(number);
        break;
    // Reals, VT_BOOL and VT_BSTR take any integer; other targets are a type mismatch.
    default:
        return _var_FromNumberLoosely(number, type, out);
    }
    out.vt = type;
    return S_OK;
}

bool _var_IsIntegerType(VARTYPE type) {
    switch (type) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_INT:
    case VT_UI4:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
        return true;
    default:
        return false;
    }
}

// An unsigned 64-bit number beyond the signed range: the unsigned, real, boolean and text targets
// take it, the other number targets overflow.
HRESULT _var_FromLargeUnsigned(unsigned long long number, VARTYPE type, VARIANT& out) {
    // 18446744073709551615 stays as VT_UI8, while to VT_I8 or VT_I4 it overflows.
    if (type == VT_UI8) {
        out.ullVal = number;
        out.vt = type;
        return S_OK;
    }
    return _var_IsIntegerType(type) ? DISP_E_OVERFLOW : _var_FromNumberLoosely(number, type, out);
}

// A real rounds to the nearest whole number, a half to the even one (2.5 to 2, 3.5 to 4); an integer
// target then takes it within its range and overflows outside it (also on a value that is no number).
template <typename Real> HRESULT _var_FromReal(Real real, VARTYPE type, VARIANT& out) {
    if (!_var_IsIntegerType(type))
        return _var_FromNumberLoosely(real, type, out);
    const double number = static_cast<double>(real);
    // std::round takes halves away from zero, so an exact half is redone below.
    double whole = std::round(number);
    // For an exact half, twice the rounded half lands on the even neighbour: 2.5 gives
    // 2*round(1.25)=2, -3.5 gives 2*round(-1.75)=-4.
    if (std::fabs(number - std::trunc(number)) == 0.5)
        whole = 2 * std::round(number / 2);
    constexpr double signedEnd = 9223372036854775808.0;    // 2^63
    constexpr double unsignedEnd = 18446744073709551616.0; // 2^64
    // Written as a negated range test so NaN, which fails every comparison, also overflows.
    if (!(whole >= -signedEnd && whole < unsignedEnd))
        return DISP_E_OVERFLOW;
    // Below 2^63 the value fits long long and takes the ordinary range checks; from 2^63 up to
    // 2^64 only VT_UI8 or a non-integer target takes it.
    if (whole < signedEnd)
        return _var_FromInteger(static_cast<long long>(whole), type, out);
    return _var_FromLargeUnsigned(static_cast<unsigned long long>(whole), type, out);
}

// Decimal digits naming a number past the signed 64-bit range that an unsigned one still holds.
std::optional<unsigned long long> _var_ParseLargeUnsigned(std::u16string_view text) {
    // No sign or spaces are accepted, and 20 digits is the most an unsigned 64-bit number has.
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    unsigned long long number = 0;
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const unsigned digit = static_cast<unsigned>(c - u'0');
        // Stops before the multiply-and-add could wrap: 18446744073709551616 is rejected at its
        // last digit, 18446744073709551615 passes.
        if (number > (std::numeric_limits<unsigned long long>::max() - digit) / 10)
            return std::nullopt;
        number = number * 10 + digit;
    }
    // Values that fit long long are rejected here, because the signed parse already handles them.
    if (number <= static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
        return std::nullopt;
    return number;
}

// A decimal text as a real: a sign, digits with at most one decimal point (a digit on either side
// of it), and an exponent. Empty when the text is no such number; `overflow` when it names one past
// the reals' range (one too small for them reads as zero).
std::optional<double> _var_ParseDecimal(std::u16string_view text, bool& overflow) {
    overflow = false;
    // Only ASCII characters that passed the grammar are copied in, so strtod never sees anything
    // else.
    std::string ascii; // the text as the C library reads it
    size_t i = 0;
    const auto sign = [&] {
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
            ascii += static_cast<char>(text[i++]);
    };
    const auto digits = [&] { // copies the digits from i on; how many
        const size_t from = i;
        for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
            ascii += static_cast<char>(text[i]);
        return i - from;
    };
    sign();
    // The digit count spans both sides of the point, so "5." and ".5" are accepted and a lone "."
    // is not.
    size_t mantissa = digits();
    if (i < text.size() && text[i] == u'.') {
        ascii += '.';
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return std::nullopt;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        ascii += 'e';
        ++i;
        sign();
        // An exponent mark must be followed by at least one digit: "1e" and "1e+" are no numbers.
        if (digits() == 0)
            return std::nullopt;
    }
    // Any trailing character, such as a comma decimal separator in "1,5", makes the whole text no
    // number.
    if (i != text.size())
        return std::nullopt;
    // Read with the point as the decimal separator whatever the process's locale says.
    static const locale_t classic = newlocale(LC_ALL_MASK, "C", nullptr);
    // If the "C" locale could not be made, strtod uses the process locale instead.
    const double value =
        classic ? strtod_l(ascii.c_str(), nullptr, classic) : std::strtod(ascii.c_str(), nullptr);
    // strtod returns infinity for a value too large, such as "1e400", which is reported as
    // overflow rather than mismatch.
    if (std::isinf(value)) {
        overflow = true;
        return std::nullopt;
    }
    return value;
}

} // namespace

// On an error the value is returned untouched.
HRESULT VariantClear(VARIANTARG* value) {
    if (!value)
        return E_INVALIDARG;
    const VARTYPE type = value->vt;
    // A by-reference value points at storage it does not own, so it is only reset.
    if ((type & VT_BYREF) == 0) {
        if (type & VT_ARRAY)
            return DISP_E_BADVARTYPE;
        if (type == VT_BSTR) {
            SysFreeString(value->bstrVal);
        } else if (type == VT_UNKNOWN || type == VT_DISPATCH) {
            if (value->punkVal)
                value->punkVal->Release();
        } else if (!_var_IsScalar(type)) {
            return DISP_E_BADVARTYPE;
        }
    }
    VariantInit(value);
    return S_OK;
}

// A null BSTR or interface pointer is copied as it is.
HRESULT VariantCopy(VARIANTARG* target, const VARIANTARG* source) {
    if (!target || !source)
        return E_INVALIDARG;
    if (target == source)
        return S_OK;
    // A shallow copy first; the BSTR is then duplicated or the interface AddRef'd, so target and
    // source each own their own reference.
    VARIANT copy = *source;
    if ((source->vt & VT_BYREF) == 0) {
        if (source->vt == VT_BSTR && source->bstrVal) {
            copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
            if (!copy.bstrVal)
                return E_OUTOFMEMORY;
        } else if ((source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) && source->punkVal) {
            source->punkVal->AddRef();
        } else if (!_var_IsScalar(source->vt) && source->vt != VT_BSTR && source->vt != VT_UNKNOWN &&
                   source->vt != VT_DISPATCH) {
            return DISP_E_BADVARTYPE;
        }
    }
    // The old target is cleared only once the copy is complete, so a failed copy leaves the target
    // as it was.
    const HRESULT cleared = VariantClear(target);
    if (FAILED(cleared)) {
        // Undoes the AddRef or the duplicated string when the old target cannot be cleared.
        VariantClear(&copy);
        return cleared;
    }
    *target = copy;
    return S_OK;
}

// Follows one level of VT_BYREF, or a chain of them through VT_VARIANT, and copies the value it
// points at.
HRESULT VariantCopyInd(VARIANT* target, const VARIANTARG* source) {
    if (!source || (source->vt & VT_BYREF) == 0)
        return VariantCopy(target, source);
    if (!source->byref)
        return E_INVALIDARG;
    const VARTYPE type = source->vt & ~VT_BYREF;
    if (type == VT_VARIANT)
        return VariantCopyInd(target, static_cast<const VARIANT*>(source->byref));
    // plain only borrows the pointed-to BSTR or interface; VariantCopy takes its own reference, so
    // plain is never cleared.
    VARIANT plain;
    VariantInit(&plain);
    plain.vt = type;
    switch (type) {
    case VT_BSTR:
        plain.bstrVal = *static_cast<BSTR*>(source->byref);
        break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        plain.punkVal = *static_cast<IUnknown**>(source->byref);
        break;
    case VT_I1:
    case VT_UI1:
        std::memcpy(&plain.bVal, source->byref, 1);
        break;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        std::memcpy(&plain.iVal, source->byref, 2);
        break;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
    case VT_CY:
        std::memcpy(&plain.llVal, source->byref, 8);
        break;
    // Other scalar types are copied as 4 bytes; an array or any unknown type is refused.
    default:
        if (!_var_IsScalar(type))
            return DISP_E_BADVARTYPE;
        std::memcpy(&plain.lVal, source->byref, 4);
    }
    return VariantCopy(target, &plain);
}

// The conversion flags are ignored; the result is built apart from the target so that a failure
// leaves the target unchanged.
HRESULT VariantChangeType(VARIANTARG* target, const VARIANTARG* source, USHORT, VARTYPE type) {
    if (!target || !source)
        return E_INVALIDARG;
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = S_OK;
    if (source->vt == type) {
        hr = VariantCopy(&result, source);
    } else if (source->vt == VT_BSTR) {
        const std::u16string text = source->bstrVal
                                        ? std::u16string(source->bstrVal, SysStringLen(source->bstrVal))
                                        : std::u16string();
        // The words True and False, in any letter case, are read only when the target is VT_BOOL;
        // other targets parse the text as a number.
        if (type == VT_BOOL &&
            (jxtext::EqualsNoCase(text, u"True") || jxtext::EqualsNoCase(text, u"False"))) {
            result.vt = VT_BOOL;
            result.boolVal = jxtext::EqualsNoCase(text, u"True") ? VARIANT_TRUE : VARIANT_FALSE;
        } else {
            // Only spaces are trimmed, then the parses are tried in turn: signed integer, large
            // unsigned, then decimal.
            const std::u16string digits = jxtext::Trim(text, u" ");
            const std::optional<long long> number = jxtext::TryParseInt(digits);
            const std::optional<unsigned long long> large =
                number ? std::nullopt : _var_ParseLargeUnsigned(digits);
            bool overflow = false;
            const std::optional<double> real =
                number || large ? std::nullopt : _var_ParseDecimal(digits, overflow);
            // " 42 " becomes 42, "2.5" to VT_I4 becomes 2, "300" to VT_UI1 overflows, and "abc" is
            // a type mismatch.
            hr = number     ? _var_FromInteger(*number, type, result)
                 : large    ? _var_FromLargeUnsigned(*large, type, result)
                 : real     ? _var_FromReal(*real, type, result)
                 : overflow ? DISP_E_OVERFLOW
                            : DISP_E_TYPEMISMATCH;
        }
    } else if (source->vt == VT_BOOL && type == VT_BSTR) {
        result.vt = VT_BSTR;
        result.bstrVal = SysAllocString(source->boolVal ? u"True" : u"False");
        hr = result.bstrVal ? S_OK : E_OUTOFMEMORY;
    } else {
        // Reals round through _var_FromReal, an unsigned value past the signed range takes its own
        // path, and all other types go through long long.
        long long number = 0;
        if (source->vt == VT_R4)
            hr = _var_FromReal(source->fltVal, type, result);
        else if (source->vt == VT_R8)
            hr = _var_FromReal(source->dblVal, type, result);
        else if (source->vt == VT_UI8 &&
                 source->ullVal > static_cast<ULONGLONG>(std::numeric_limits<long long>::max()))
            hr = _var_FromLargeUnsigned(source->ullVal, type, result);
        else
            hr = _var_ToInteger(*source, number) ? _var_FromInteger(number, type, result)
                                                 : DISP_E_TYPEMISMATCH;
    }
    // Clears whatever a failed conversion may have left in the result before returning the error.
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    // The source may be the target: read it completely before clearing the target.
    VariantClear(target);
    *target = result;
    return S_OK;
}

// 39 characters are the 38 of the braced form plus the terminator; the return counts the
// terminator, and 0 means the buffer is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR text, int size) {
    if (!text || size < 39)
        return 0;
    const std::u16string formatted =
        jxtext::Format(u"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2,
                       guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                       guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    std::memcpy(text, formatted.c_str(), 39 * sizeof(WCHAR));
    return 39;
}

// The 39 characters come from CoTaskMemAlloc and belong to the caller.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
    if (!text)
        return E_INVALIDARG;
    *text = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(WCHAR)));
    if (!*text)
        return E_OUTOFMEMORY;
    StringFromGUID2(clsid, *text, 39);
    return S_OK;
}
