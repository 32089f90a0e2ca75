// Text inside the log's XML: CDATA sections and attribute values that any XML reader reads back as
// the text that was logged, so the file stays well-formed whatever a message holds.
#include "jxsetupdata/JxLog.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace JxSetup::Data {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool _xml_IsHigh(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool _xml_IsLow(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// What needs more than a copy: in an attribute value markup and quotes, in a CDATA section ']'
// (it may start "]]>"); in both controls, surrogates and the two non-characters XML forbids.
constexpr unsigned char kInAttribute = 1;
constexpr unsigned char kInCData = 2;

// kInAttribute / kInCData for each ASCII unit, so that scanning plain text costs one look-up a unit.
constexpr std::array<unsigned char, 128> kAsciiWork = [] {
    std::array<unsigned char, 128> table{};
    for (size_t c = 0; c < 0x20; ++c)
        table[c] = kInAttribute | kInCData;
    for (char c : {'&', '<', '>', '"'})
        table[static_cast<size_t>(c)] = kInAttribute;
    table[']'] = kInCData;
    return table;
}();

bool _xml_NeedsWork(char16_t c, unsigned char where) {
    if (c < 0x80)
        return (kAsciiWork[c] & where) != 0;
    return (c >= 0xD800 && c <= 0xDFFF) || c >= 0xFFFE;
}

// Four units at a time, as lanes of one 64-bit word: whether one of them may need work. Exact for
// the ASCII cases; any unit from U+8000 on is a maybe, which the unit-by-unit test then decides.
constexpr uint64_t kLanes = 0x0001000100010001ULL;
constexpr uint64_t kLaneHigh = 0x8000800080008000ULL;

constexpr uint64_t _xml_LaneBelow(uint64_t word, uint64_t bound) {
    return (word - kLanes * bound) & ~word & kLaneHigh;
}
constexpr uint64_t _xml_LaneIs(uint64_t word, char16_t c) {
    return _xml_LaneBelow(word ^ (kLanes * c), 1);
}

bool _xml_MayNeedWork(uint64_t word, unsigned char where) {
    uint64_t maybe = (word & kLaneHigh) | _xml_LaneBelow(word, 0x20);
    if (where & kInCData)
        maybe |= _xml_LaneIs(word, u']');
    if (where & kInAttribute)
        maybe |= _xml_LaneIs(word, u'&') | _xml_LaneIs(word, u'<') | _xml_LaneIs(word, u'>') |
                 _xml_LaneIs(word, u'"');
    return maybe != 0;
}

// The first unit of text[from, end) that needs work, or text.size(). Plain text, by far the most
// of every line, is passed over four units at a time.
size_t _xml_FindWork(std::u16string_view text, size_t from, unsigned char where) {
    static_assert(sizeof(uint64_t) == 4 * sizeof(char16_t));
    while (from + 4 <= text.size()) {
        uint64_t word;
        std::memcpy(&word, text.data() + from, sizeof(word));
        if (_xml_MayNeedWork(word, where)) {
            for (size_t end = from + 4; from < end; ++from)
                if (_xml_NeedsWork(text[from], where))
                    return from;
            continue;
        }
        from += 4;
    }
    while (from < text.size() && !_xml_NeedsWork(text[from], where))
        ++from;
    return from;
}

// Appends the run text[from, to) of plain characters.
void _xml_AppendRun(std::u16string& out, std::u16string_view text, size_t from, size_t to) {
    if (to > from)
        out.append(text.data() + from, to - from);
}

// Handles a character that XML 1.0 may not hold at all, or a surrogate; returns the units used.
size_t _xml_AppendUnusual(std::u16string& out, std::u16string_view text, size_t i) {
    const char16_t c = text[i];
    if (_xml_IsHigh(c) && i + 1 < text.size() && _xml_IsLow(text[i + 1])) {
        out.append(text.data() + i, 2);
        return 2;
    }
    // Lone surrogates, U+FFFE/U+FFFF and controls other than tab and LF cannot appear in XML.
    out += (c == u'\t' || c == u'\n') ? c : kReplacement;
    return 1;
}

} // namespace

void JxLog::_xml_AppendCData(std::u16string& out, std::u16string_view text) {
    size_t run = 0;
    size_t i = 0;
    while ((i = _xml_FindWork(text, i, kInCData)) < text.size()) {
        const char16_t c = text[i];
        _xml_AppendRun(out, text, run, i);
        if (c == u']') {
            if (text.substr(i, 3) == u"]]>") {
                // "]]>" would end the section: the reader joins "]]" and ">" of two sections.
                out += u"]]]]><![CDATA[>";
                i += 3;
            } else {
                out += c;
                ++i;
            }
        } else if (c == u'\r') {
            // A reader turns CR LF into LF inside CDATA; as a reference it survives.
            out += u"]]>&#13;<![CDATA[";
            ++i;
        } else {
            i += _xml_AppendUnusual(out, text, i);
        }
        run = i;
    }
    _xml_AppendRun(out, text, run, i);
}

void JxLog::_xml_EscapeCDataFrom(std::u16string& text, size_t from) {
    // Most messages need nothing: they stay where they are, without a copy.
    const size_t first = _xml_FindWork(text, from, kInCData);
    if (first == text.size())
        return;
    // What comes before the first such character holds no ']' and no surrogate, so no sequence the
    // escaping looks at spans the cut.
    const std::u16string rest = text.substr(first);
    text.resize(first);
    _xml_AppendCData(text, rest);
}

void JxLog::_xml_AppendAttribute(std::u16string& out, std::u16string_view text) {
    size_t run = 0;
    size_t i = 0;
    while ((i = _xml_FindWork(text, i, kInAttribute)) < text.size()) {
        const char16_t c = text[i];
        _xml_AppendRun(out, text, run, i);
        switch (c) {
        case u'&':
            out += u"&amp;";
            ++i;
            break;
        case u'<':
            out += u"&lt;";
            ++i;
            break;
        case u'>':
            out += u"&gt;";
            ++i;
            break;
        case u'"':
            out += u"&quot;";
            ++i;
            break;
        // A reader turns tab, LF and CR in attribute values into blanks; references keep them.
        case u'\t':
            out += u"&#9;";
            ++i;
            break;
        case u'\n':
            out += u"&#10;";
            ++i;
            break;
        case u'\r':
            out += u"&#13;";
            ++i;
            break;
        default:
            i += _xml_AppendUnusual(out, text, i);
            break;
        }
        run = i;
    }
    _xml_AppendRun(out, text, run, i);
}

} // namespace JxSetup::Data
