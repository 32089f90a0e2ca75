// A kept text gives back exactly what was assigned, and a repetitive text is held in a fraction of
// its size.
#include <gtest/gtest.h>

#include <string>

#include "jxbase/packedtext.h"
#include "jxplat/text.h"

namespace {

// Rows as a definition repeats them, different only in their names.
std::u16string RepeatedRows(int rows) {
    std::u16string text = u"<SetupFiles>\r\n";
    for (int i = 0; i < rows; ++i)
        text += u"    <SetupFile name=\"bin\\module" + jxtext::W(std::to_string(i)) +
                u".dll\" featurename=\"Core\" componentid=\"{5A3E9C21-0001-4000-8000-000000000001}\" "
                u"copymode=\"always\"/>\r\n";
    return text + u"</SetupFiles>\r\n";
}

TEST(PackedText, GivesBackTheTextAsAssigned) {
    // The text is deflated a step of 32768 units at a time: a pair of surrogates across that
    // boundary, at its end or alone must come back whole.
    const std::u16string pairAtStep = std::u16string(32767, u'a') + u"\U0001D11E" + u"b";
    struct Case {
        const char* what;
        std::u16string text;
    };
    const Case cases[] = {
        {"empty", u""},
        {"short, not made smaller by deflate", u"<a/>"},
        {"beyond the basic plane and other scripts", u"Gr\u00FC\u00DFe \u20AC \U0001D11E \u65E5\u672C"},
        {"a pair of surrogates across a step", pairAtStep},
        {"a pair of surrogates at the end of a step", std::u16string(32766, u'a') + u"\U0001D11E"},
        {"the first pair of surrogates across a step", std::u16string(32767, u'a') + u"\U00010000"},
        {"the last pair of surrogates across a step", std::u16string(32767, u'a') + u"\U0010FFFF"},
        {"many steps of repeated rows", RepeatedRows(3000)},
        {"a NUL inside", std::u16string(u"a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string packed = Zippy::PackText(c.text);
        EXPECT_EQ(packed.empty(), c.text.empty());
        std::u16string back = u"left over";
        ASSERT_TRUE(Zippy::UnpackText(packed, back));
        EXPECT_EQ(back, c.text);
    }
}

// A lone high surrogate at the end has no pair to wait for: it is packed as the text's UTF-8 gives it.
TEST(PackedText, ALoneHighSurrogateAtTheEndIsPackedAsItIs) {
    for (const std::u16string& text : {std::u16string(u"a\xD800"), std::u16string(40000, u'a') + u'\xDBFF'}) {
        std::u16string back;
        ASSERT_TRUE(Zippy::UnpackText(Zippy::PackText(text), back));
        EXPECT_EQ(back, jxtext::Utf8ToUtf16(jxtext::Utf16ToUtf8(text)));
    }
}

TEST(PackedText, HoldsRepeatedRowsInAFractionOfTheirSize) {
    const std::u16string text = RepeatedRows(20000);
    EXPECT_LT(Zippy::PackText(text).size() * 10, jxtext::Utf16ToUtf8(text).size());
    // A text that deflate cannot shrink costs one byte more than its UTF-8.
    EXPECT_EQ(Zippy::PackText(u"<b/>").size(), 5u);
}

// Bytes that are no packed text, or a packed text cut or changed, give no text at all rather than
// a part of one.
TEST(PackedText, DamagedBytesGiveNoText) {
    const std::string packed = Zippy::PackText(RepeatedRows(200));
    ASSERT_EQ(packed[0], 'D');
    ASSERT_NE(packed[1], '\0');
    std::string longer = packed;
    longer[1] = static_cast<char>(longer[1] + 1); // the size one byte more than the stream gives
    std::string shorter = packed;
    shorter[1] = static_cast<char>(shorter[1] - 1); // the stream gives one byte more than the size
    std::string huge = packed;
    huge[8] = '\x40'; // a size far beyond what the stream could hold
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"cut in its stream", packed.substr(0, packed.size() / 2)},
        {"cut in its size", packed.substr(0, 5)},
        {"cut right after its size", packed.substr(0, 9)},
        {"a size that does not match", longer},
        {"a size short of the stream", shorter},
        {"a size beyond any stream", huge},
        {"an unknown mark", "X" + packed.substr(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::u16string back = u"left over";
        EXPECT_FALSE(Zippy::UnpackText(c.bytes, back));
        EXPECT_TRUE(back.empty());
    }
}

} // namespace
