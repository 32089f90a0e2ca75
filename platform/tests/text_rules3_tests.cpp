// Finding a text in another, ignoring case: a place counts only where the whole needle matches,
// its first character and the rest together.
#include "jxplat/text.h"

#include <gtest/gtest.h>

#include <string_view>

TEST(TextFindRules, AMatchNeedsTheFirstCharacterAndTheRestTogether) {
    constexpr size_t none = std::u16string_view::npos;
    const struct {
        std::u16string_view text;
        std::u16string_view needle;
        size_t from;
        size_t found;
    } cases[] = {
        {u"xbc", u"abc", 0, none},        // the rest matches, the first character does not
        {u"abx", u"ABC", 0, none},        // the first character matches, the rest does not
        {u"abx abc", u"ABC", 0, 4},       // an earlier place with the first character only
        {u"Xetup setup", u"SETUP", 0, 6}, // an earlier place with the rest only
        {u"setup setup", u"Setup", 1, 6}, // from a later start
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(jxtext::Utf16ToUtf8(std::u16string(c.text)) + " / " +
                     jxtext::Utf16ToUtf8(std::u16string(c.needle)));
        EXPECT_EQ(jxtext::FindNoCase(c.text, c.needle, c.from), c.found);
    }
}
