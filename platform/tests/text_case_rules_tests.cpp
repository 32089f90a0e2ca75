// Comparisons ignoring case look at the characters of the views they are given and no further: a
// view cut from a longer text compares as the cut text.
#include "jxplat/text.h"

#include <gtest/gtest.h>

#include <string_view>

TEST(TextCaseRules, AViewCutFromALongerTextComparesAsItself) {
    const struct {
        std::u16string_view a;
        std::u16string_view b;
        int sign; // of CompareNoCase(a, b)
    } cases[] = {
        {std::u16string_view(u"abz").substr(0, 2), u"ABC", -1},
        {std::u16string_view(u"abX").substr(0, 2), std::u16string_view(u"ABy").substr(0, 2), 0},
        {std::u16string_view(u"abc").substr(0, 3), std::u16string_view(u"abcA").substr(0, 3), 0},
        {u"ABC", std::u16string_view(u"abA").substr(0, 2), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(jxtext::Utf16ToUtf8(std::u16string(c.a)) + " / " +
                     jxtext::Utf16ToUtf8(std::u16string(c.b)));
        const int result = jxtext::CompareNoCase(c.a, c.b);
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
        EXPECT_EQ(jxtext::EqualsNoCase(c.a, c.b), c.sign == 0);
    }
}
