// The formatter at its edges: the flags that reach a real number, a narrow character outside ASCII,
// and fields whose width or precision is past the largest field.
#include "jxplat/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using jxtext::Format;

namespace {

constexpr size_t kLargestField = 1u << 20;

} // namespace

TEST(TextFormatRules, RealsTakeTheSpaceAndAlternateFlags) {
    EXPECT_EQ(Format(u"% .1f|", 2.5), u" 2.5|");
    EXPECT_EQ(Format(u"% .1f|", -2.5), u"-2.5|");
    EXPECT_EQ(Format(u"%#.0f|", 3.0), u"3.|");
    EXPECT_EQ(Format(u"%.0f|", 3.0), u"3|");
    EXPECT_EQ(Format(u"%#g|", 1.5), u"1.50000|");
}

// A narrow character is taken as ASCII; another byte becomes the replacement character.
TEST(TextFormatRules, ANarrowCharacterOutsideAsciiIsReplaced) {
    EXPECT_EQ(Format(u"%hc", 0x7F), std::u16string(1, u'\x7F'));
    EXPECT_EQ(Format(u"%hc", 0xE9), u"\xFFFD");
    EXPECT_EQ(Format(u"%C", 0x80), u"\xFFFD");
    EXPECT_EQ(Format(u"%lc", 0xE9), u"\xE9");
}

// Widths and precisions, written or passed, stop at the largest field.
TEST(TextFormatRules, WidthAndPrecisionStopAtTheLargestField) {
    EXPECT_EQ(Format(u"%99999999d", 7).size(), kLargestField);
    EXPECT_EQ(Format(u"%*d", INT_MAX, 7).size(), kLargestField);
    const std::u16string left = Format(u"%*d", INT_MIN, 7);
    ASSERT_EQ(left.size(), kLargestField);
    EXPECT_EQ(left[0], u'7') << "a negative width aligns left";
    EXPECT_EQ(Format(u"%*d", -(1 << 21), 7).size(), kLargestField);
    EXPECT_EQ(Format(u"%.99999999d", 7).size(), kLargestField);
    EXPECT_EQ(Format(u"%.*d", INT_MAX, 7).size(), kLargestField);
    EXPECT_EQ(Format(u"%*d|", 3, 7), u"  7|");
}
