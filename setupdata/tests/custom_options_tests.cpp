// The options of an extra setup are named without regard to case: one option per name, whatever
// case the definition writes it in, and in the order of the names ignoring case.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "jxsetupdata/JxCustomization.h"

namespace {

using namespace JxSetup::Data;

TEST(CustomSetupOptionNames, OneOptionPerNameWhateverItsCase) {
    std::map<std::u16string, std::u16string, JxNoCaseLess> options;
    options[u"Hide"] = u"1";
    options[u"HIDE"] = u"2";
    EXPECT_FALSE(options.emplace(u"hide", u"3").second) << "the name is taken";
    options[u"wait"] = u"yes";
    options[u"Timeout"] = u"30";

    EXPECT_EQ(options.size(), 3u);
    EXPECT_EQ(options.at(u"hIdE"), u"2");
    EXPECT_EQ(options.count(u"WAIT"), 1u);
    EXPECT_EQ(options.count(u"Wai"), 0u);
    EXPECT_EQ(options.count(u"Waits"), 0u);
    std::u16string order;
    for (const auto& [name, value] : options)
        order += name + u";";
    EXPECT_EQ(order, u"Hide;Timeout;wait;");
}

} // namespace
