// UTF-8 <-> UTF-16. Ill-formed input becomes U+FFFD, one per maximal ill-formed subpart (the
// practice Unicode recommends and Windows' MultiByteToWideChar follows), never an exception.
#include "jxplat/text.h"

namespace jxtext {

namespace {
constexpr char16_t kReplacement = 0xFFFD;

inline bool IsContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}
} // namespace

// Appends to whatever `out` already holds. Each byte adds at most one UTF-16 unit: one-, two- and
// three-byte sequences add one unit, a four-byte sequence adds two, and a replacement consumes at
// least one byte. So reserving `n` more units covers the worst case.
void AppendUtf8ToUtf16(std::u16string& out, std::string_view utf8) {
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t n = utf8.size();
    out.reserve(out.size() + n);
    size_t i = 0;
    while (i < n) {
        const unsigned char b0 = s[i];
        if (b0 < 0x80) {
            // Runs of ASCII are the common case.
            size_t j = i + 1;
            while (j < n && s[j] < 0x80) {
                ++j;
            }
            // Widened in place: appending the byte range itself would build a temporary string.
            const size_t at = out.size();
            out.resize(at + (j - i));
            char16_t* to = out.data() + at;
            for (size_t k = i; k < j; ++k)
                *to++ = s[k];
            i = j;
            continue;
        }
        if (b0 < 0xC2) { // continuation byte as lead, or the overlong leads C0 C1
            // Only the stray byte is consumed, so "80 80" becomes two U+FFFD.
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        if (b0 < 0xE0) {
            // C2..DF lead a two-byte form: 5 bits from the lead and 6 from the next byte. For
            // example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
            if (i + 1 < n && IsContinuation(s[i + 1])) {
                out.push_back(static_cast<char16_t>(((b0 & 0x1F) << 6) | (s[i + 1] & 0x3F)));
                i += 2;
            } else {
                // Only the lead is replaced, so a byte after a truncated lead (such as ASCII) is
                // still decoded on its own.
                out.push_back(kReplacement);
                ++i;
            }
            continue;
        }
        if (b0 < 0xF0) {
            // The second byte's range excludes overlong forms (E0) and encoded surrogates (ED).
            const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
            const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
            // A bad second byte replaces the lead alone. For example, E0 80 80 fails because 0x80
            // < 0xA0, giving three U+FFFD in all.
            if (i + 1 >= n || s[i + 1] < lo || s[i + 1] > hi) {
                out.push_back(kReplacement);
                ++i;
            } else if (i + 2 >= n || !IsContinuation(s[i + 2])) {
                // The lead and the valid second byte form one ill-formed subpart: one U+FFFD for
                // both.
                out.push_back(kReplacement);
                i += 2;
            } else {
                // For example, E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
                out.push_back(static_cast<char16_t>(((b0 & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) |
                                                    (s[i + 2] & 0x3F)));
                i += 3;
            }
            continue;
        }
        if (b0 < 0xF5) {
            // The second byte's range excludes overlong forms (F0) and values above U+10FFFF (F4).
            const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
            const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
            if (i + 1 >= n || s[i + 1] < lo || s[i + 1] > hi) {
                out.push_back(kReplacement);
                ++i;
            } else if (i + 2 >= n || !IsContinuation(s[i + 2])) {
                out.push_back(kReplacement);
                i += 2;
            } else if (i + 3 >= n || !IsContinuation(s[i + 3])) {
                out.push_back(kReplacement);
                i += 3;
            } else {
                const char32_t cp = (static_cast<char32_t>(b0 & 0x07) << 18) |
                                    (static_cast<char32_t>(s[i + 1] & 0x3F) << 12) |
                                    (static_cast<char32_t>(s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
                // The range checks keep cp within 0x10000..0x10FFFF, so v fits in 20 bits. For
                // example, F0 9F 98 80 gives cp 0x1F600 and v 0xF600, which becomes D83D DE00.
                const char32_t v = cp - 0x10000;
                out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
                out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
                i += 4;
            }
            continue;
        }
        out.push_back(kReplacement); // F5..FF never appear in UTF-8
        ++i;
    }
}

void AppendUtf16ToUtf8(std::string& out, std::u16string_view text) {
    const size_t n = text.size();
    // This reserve is only a lower bound: units above 0x7F take two or three bytes.
    out.reserve(out.size() + n);
    for (size_t i = 0; i < n; ++i) {
        char32_t c = text[i];
        if (c < 0x80) {
            // Runs of ASCII are the common case: narrowed in place.
            size_t end = i + 1;
            while (end < n && text[end] < 0x80)
                ++end;
            const size_t at = out.size();
            out.resize(at + (end - i));
            char* to = out.data() + at;
            for (size_t k = i; k < end; ++k)
                *to++ = static_cast<char>(text[k]);
            // The loop's ++i then lands on `end`, the first unit that is not ASCII.
            i = end - 1;
            continue;
        }
        if (c < 0x800) {
            // For example, 0xE9 becomes C3 A9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is
                // written as F0 9F 98 80.
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
                out.push_back(static_cast<char>(0xF0 | (c >> 18)));
                out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
                continue;
            }
            // A low surrogate, or a high one without a following low, consumes just its own unit.
            // It then falls through and is written as the three bytes of U+FFFD.
            c = kReplacement; // lone surrogate
        }
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    AppendUtf8ToUtf16(out, utf8);
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    AppendUtf16ToUtf8(out, text);
    return out;
}

size_t Length(const char16_t* text) {
    // A null pointer counts as an empty string. Otherwise the units are counted up to the
    // terminating zero.
    if (text == nullptr) {
        return 0;
    }
    return std::char_traits<char16_t>::length(text);
}

} // namespace jxtext
