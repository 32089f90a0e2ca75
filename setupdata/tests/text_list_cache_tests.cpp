// The localised texts of the run: entries removed by name and language, ignoring case.
#include <gtest/gtest.h>

#include "jxsetupdata/TextListCache.h"

using namespace JxSetup::Data;

namespace {

TEST(TextListCache, RemoveTextsTakesEveryEntryOfANamedPairAndNoOther) {
    TextListCache cache;
    cache.AddText(u"Title", u"Setup", u"1033");
    cache.AddText(u"Title", u"Installation", u"1031");
    cache.AddText(u"Title", u"Setup again", u"1033");
    cache.AddText(u"Welcome", u"Hello", u"1033");
    cache.AddText(u"Welcome", u"Hallo", u"1031");

    const auto removed =
        cache.RemoveTexts({{u"TITLE", u"1033"}, {u"welcome", u"1031"}, {u"Missing", u"1033"}});
    const std::vector<std::pair<std::u16string, std::u16string>> expected = {
        {u"Title", u"1033"}, {u"Title", u"1033"}, {u"Welcome", u"1031"}};
    EXPECT_EQ(removed, expected);
    std::u16string text;
    EXPECT_TRUE(cache.GetText(u"Title", u"1031", text));
    EXPECT_EQ(text, u"Installation");
    EXPECT_TRUE(cache.GetText(u"Welcome", u"1033", text));
    EXPECT_EQ(text, u"Hello");
    EXPECT_TRUE(cache.RemoveTexts({}).empty());
    EXPECT_TRUE(cache.RemoveTexts({{u"Title", u"1033"}}).empty()) << "gone already";
}

// A replacement takes the text of the name as written in the language given; a name written in
// another case, another language or an unknown name gets a text of its own.
TEST(TextListCache, ReplaceOrAddTextReplacesOnlyTheNameAsWrittenInItsLanguage) {
    TextListCache cache;
    cache.AddText(u"title", u"old", u"1033");
    cache.AddText(u"title", u"alt", u"1031");
    cache.ReplaceOrAddText(u"title", u"new", u"1033");
    cache.ReplaceOrAddText(u"TITLE", u"upper", u"1033");
    cache.ReplaceOrAddText(u"zz", u"last", u"1033");
    const struct {
        const char16_t* name;
        const char16_t* language;
        const char16_t* text;
    } cases[] = {{u"title", u"1033", u"new"},
                 {u"title", u"1031", u"alt"},
                 {u"TITLE", u"1033", u"upper"},
                 {u"zz", u"1033", u"last"}};
    for (const auto& c : cases) {
        std::u16string text;
        EXPECT_TRUE(cache.GetText(c.name, c.language, text));
        EXPECT_EQ(text, c.text);
    }
}

// A lookup and a replacement stay within the texts of their name: a text of the next name in the
// table is never taken for a language the name lacks, also when the name is the table's last.
TEST(TextListCache, ALanguageTheNameLacksFindsNothing) {
    TextListCache cache;
    cache.AddText(u"Title", u"Installation", u"1031");
    cache.AddText(u"Welcome", u"Hello", u"1033");
    std::u16string text = u"before";
    EXPECT_FALSE(cache.GetText(u"Title", u"1033", text));
    EXPECT_FALSE(cache.GetText(u"Welcome", u"1031", text));
    EXPECT_EQ(text, u"before");
    cache.ReplaceOrAddText(u"Title", u"Setup", u"1033");
    EXPECT_TRUE(cache.GetText(u"Welcome", u"1033", text));
    EXPECT_EQ(text, u"Hello");
    EXPECT_TRUE(cache.GetText(u"Title", u"1033", text));
    EXPECT_EQ(text, u"Setup");
}

// A lookup takes the name as written: a name in another case finds nothing, in any language.
TEST(TextListCache, ANameInAnotherCaseFindsNothing) {
    TextListCache cache;
    cache.AddText(u"title", u"Setup", u"1033");
    for (const char16_t* name : {u"TITLE", u"Title"}) {
        SCOPED_TRACE(name[1] == u'I' ? "TITLE" : "Title");
        std::u16string text = u"before";
        EXPECT_FALSE(cache.GetText(name, u"1033", text));
        EXPECT_EQ(text, u"before");
    }
}

} // namespace
