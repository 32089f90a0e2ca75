// The one masking of command lines and argument texts: every form in which the command line reader
// takes a protected value, and values remembered by the process wherever they stand.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "jxbase/secretmask.h"
#include "jxplat/text.h"

namespace {

struct MaskRow {
    std::u16string text;
    std::u16string masked;
};

// Each row is masked on a thread of its own, waited for up to a bound: a masking that never ends
// (one that finds a value again inside its own mask) fails the row instead of hanging the tests. Such
// a thread is left running, with nothing but its own copies, until the process ends.
void ExpectMasked(const std::vector<MaskRow>& rows) {
    for (const MaskRow& row : rows) {
        SCOPED_TRACE(jxtext::N(row.text));
        auto masked = std::make_shared<std::promise<std::u16string>>();
        std::future<std::u16string> result = masked->get_future();
        std::thread([masked, text = row.text] { masked->set_value(MaskProtectedArguments(text)); }).detach();
        ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "the masking does not end";
        EXPECT_EQ(jxtext::N(result.get()), jxtext::N(row.masked));
    }
}

TEST(SecretMask, ProtectedPairsInEveryFormTheReaderTakes) {
    ExpectMasked({
        {u"/__PASSWORD=abc", u"/__PASSWORD=********"},
        {u"\"C:\\x y\\setup.exe\" /__PASSWORD=abc /X=1", u"\"C:\\x y\\setup.exe\" /__PASSWORD=******** /X=1"},
        // Behind a lock prefix the name is as protected.
        {u"/\u00A7__PW=abc /X=1", u"/\u00A7__PW=******** /X=1"},
        {u"/@__PW=abc /X=1", u"/@__PW=******** /X=1"},
        // An unquoted value runs to the next " /", blanks included.
        {u"/__PW=my secret words /X=1", u"/__PW=******** /X=1"},
        {u"/__PW=  abc /X=1", u"/__PW=******** /X=1"},
        {u"/__PW =abc /X=1", u"/__PW =******** /X=1"},
        {u"/__PW=k=v /X=1", u"/__PW=******** /X=1"},
        // Quotes keep " /" inside the value; a switch quoted whole ends at its closing quote.
        {u"/__PW=\"a /b c\" /X=1", u"/__PW=******** /X=1"},
        {u"/A=1 \"/__PW=a b\" /X=1", u"/A=1 \"/__PW=******** /X=1"},
        // After a value quoted whole the scan is outside quotes again: the quotes that follow pair up.
        {u"/A=1 \"/__PW=a b\" /X=\"c d\" /__Q=e /Z=f",
         u"/A=1 \"/__PW=******** /X=\"c d\" /__Q=******** /Z=f"},
        // A quote that never closes hides the rest rather than a part of the secret.
        {u"/__PW=\"abc /X=1", u"/__PW=********"},
        // The reader takes the first piece without a slash, and tabs separate.
        {u"__PW=abc /X=1", u"__PW=******** /X=1"},
        {u"/__PW=abc\t/X=1", u"/__PW=********\t/X=1"},
        {u"/__A=1 /B=2 /__C=\"x y\"", u"/__A=******** /B=2 /__C=********"},
        {u"/__A= /B=2", u"/__A=******** /B=2"},
        // Not protected: one underscore, underscores inside the name, "__" in a value.
        {u"/_PW=abc /P__W=abc /X=__abc /INSTALLDIR=\"C:\\a b\\\"",
         u"/_PW=abc /P__W=abc /X=__abc /INSTALLDIR=\"C:\\a b\\\""},
        {u"", u""},
    });
}

TEST(SecretMask, RememberedValuesAreMaskedUnderAnyName) {
    RememberSecret(u"Qx7!mask-one");
    RememberSecret(u"Qx7!mask-one-longer");
    RememberSecret(u"");
    ExpectMasked({
        {u"/user=admin /pass=Qx7!mask-one", u"/user=admin /pass=********"},
        {u"\"\" https://host/?t=Qx7!mask-one&x=1", u"\"\" https://host/?t=********&x=1"},
        // The longer secret is masked whole, not around the shorter one it holds.
        {u"-k Qx7!mask-one-longer -k Qx7!mask-one", u"-k ******** -k ********"},
        {u"/user=admin", u"/user=admin"},
    });
}

// A secret that the mask itself holds is masked once, and the masking ends; it never alters the
// mask of another value. Values that overlap are masked whole.
TEST(SecretMask, ASecretInsideTheMaskIsMaskedOnce) {
    RememberSecret(u"*******");
    RememberSecret(u"Qx7!inside-two");
    RememberSecret(u"two-tail!");
    ExpectMasked({
        {u"/pass=******* /x=*******", u"/pass=******** /x=********"},
        {u"/a=Qx7!inside-two /b=*******", u"/a=******** /b=********"},
        {u"/a=Qx7!inside-two-tail! /b=x", u"/a=******** /b=x"},
    });
}

TEST(SecretMask, ProtectedNames) {
    for (const char16_t* name : {u"__X", u"\u00A7__X", u"@__X", u"__", u"_AccessKey", u"\u00A7_accesskey"})
        EXPECT_TRUE(IsProtectedName(name)) << jxtext::N(name);
    for (const char16_t* name : {u"", u"_X", u"X__", u"\u00A7\u00A7__X", u"#__X", u" __X", u"_AccessKeys"})
        EXPECT_FALSE(IsProtectedName(name)) << jxtext::N(name);
}

} // namespace
