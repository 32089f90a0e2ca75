// The file actions' list of rows refers to the loaded rows it holds; a row found between its lowest
// and its highest row is one of the loaded list's and is shared, any other row is copied.
#include <gtest/gtest.h>

#include <vector>

#include "jxsetupdata/JxFileActionState.h"

namespace {

using JxSetup::Data::JxDefinitionRowList;
using JxSetup::Data::JxFile;

TEST(DefinitionRows, OnlyARowWithinTheListsBoundsIsSharedWithoutACopy) {
    std::vector<JxFile> loaded(5);
    for (size_t i = 0; i < loaded.size(); ++i)
        loaded[i].name = u"row" + std::u16string(1, static_cast<char16_t>(u'0' + i));
    // Pushed highest first, then lowest, then one between: the bounds do not follow the order.
    JxDefinitionRowList list;
    list.push_back(loaded[3]);
    list.push_back(loaded[1]);
    list.push_back(loaded[2]);
    const bool shared[] = {false, true, true, true, false};
    for (size_t i = 0; i < loaded.size(); ++i) {
        const std::shared_ptr<const JxFile> row = list.Share(loaded[i]);
        EXPECT_EQ(row.get() == &loaded[i], shared[i]) << i;
        EXPECT_EQ(row->name, loaded[i].name) << i;
    }
    // Lowest first, then highest.
    JxDefinitionRowList rising;
    rising.push_back(loaded[1]);
    rising.push_back(loaded[3]);
    for (size_t i = 0; i < loaded.size(); ++i)
        EXPECT_EQ(rising.Share(loaded[i]).get() == &loaded[i], shared[i]) << i;
    // One row: only that row.
    JxDefinitionRowList single;
    single.push_back(loaded[2]);
    for (size_t i = 0; i < loaded.size(); ++i)
        EXPECT_EQ(single.Share(loaded[i]).get() == &loaded[i], i == 2) << i;
    // An empty list shares nothing.
    EXPECT_NE(JxDefinitionRowList().Share(loaded[2]).get(), &loaded[2]);
}

} // namespace
