// An "=" with no name before it (at the very start, or after blanks only) is no protected pair and
// leaves the text as it is; protected pairs after it are masked as anywhere else.
#include <gtest/gtest.h>

#include "jxbase/secretmask.h"
#include "jxplat/text.h"

namespace {

TEST(SecretMaskEdges, AnEqualsSignWithoutANameIsNoPair) {
    struct {
        const char16_t* text;
        const char16_t* masked;
    } rows[] = {
        {u"=", u"="},
        {u" = ", u" = "},
        {u"=value without any name at all", u"=value without any name at all"},
        {u"   =abc /X=1 and a text long enough to live on the heap",
         u"   =abc /X=1 and a text long enough to live on the heap"},
        {u"= /__PW=abc /X=1", u"= /__PW=******** /X=1"},
        {u"\t =abc /__PW=secret words", u"\t =abc /__PW=********"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(jxtext::N(MaskProtectedArguments(row.text)), jxtext::N(row.masked)) << jxtext::N(row.text);
}

} // namespace
