// The walk over definition rows whose calls may load the definition again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jxsetupdata/JxRowWalk.h"

namespace {

using JxSetup::Data::ForEachRowCopy;

// A call that empties the list (and refills it shorter or longer) must neither end the walk on a row
// that is gone nor hand a row that the list no longer holds.
TEST(RowWalk, ACallThatReplacesTheListIsSafe) {
    struct Case {
        const char* name;
        std::vector<std::u16string> replacement; // what the list holds after the first call
        std::vector<std::u16string> seen;
    };
    const std::vector<Case> cases = {
        {"emptied", {}, {u"a"}},
        {"refilled shorter", {u"x", u"y"}, {u"a", u"y"}},
        {"refilled longer", {u"x", u"y", u"z", u"w"}, {u"a", u"y", u"z", u"w"}},
    };
    for (const Case& c : cases) {
        std::vector<std::u16string> rows = {u"a", u"b", u"c"};
        rows.shrink_to_fit();
        std::vector<std::u16string> seen;
        ForEachRowCopy(rows, [&](const std::u16string& row) {
            if (seen.empty()) {
                rows.clear();
                rows.shrink_to_fit(); // the storage the walk began on is gone
                rows = c.replacement;
            }
            seen.push_back(row); // the row handed in is still readable here
        });
        EXPECT_EQ(seen, c.seen) << c.name;
    }
}

} // namespace
