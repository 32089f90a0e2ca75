// A delete that cannot open its parent key deletes nothing and says so.
#include <gtest/gtest.h>

#include <windows.h>

#include "jxbase/reg.h"
#include "jxtest/machine_root.h"

namespace {

// Each row names a parent that does not exist: one wholly missing, one missing while a key called
// Kept sits one level up, and one below the deepest key there is. Both kinds of delete must fail.
TEST(CRegDelete, NothingIsDeletedBelowAParentThatCannotBeOpened) {
    jxtest::TempMachineRoot root;
    ASSERT_EQ(CReg::PutIntToRegistry(HKEY_LOCAL_MACHINE, u"Software\\Tolvane\\Kept\\Child", u"v", 1, 0), 0);
    struct {
        const char16_t* parent;
        const char16_t* name;
    } rows[] = {
        {u"Software\\Tolvane\\Missing", u"Child"},
        {u"Software\\Tolvane\\Missing", u"Kept"},
        {u"Software\\Tolvane\\Kept\\Child\\Deeper", u"x"},
    };
    for (const auto& row : rows) {
        EXPECT_FALSE(CReg::DeleteKeyFromRegistry(HKEY_LOCAL_MACHINE, row.parent, row.name, 0));
        EXPECT_FALSE(CReg::DeleteValueFromRegistry(HKEY_LOCAL_MACHINE, row.parent, u"v", 0));
    }
    // None of the failed deletes may have reached the value planted under Kept\Child.
    EXPECT_TRUE(CReg::ValueExists(HKEY_LOCAL_MACHINE, u"Software\\Tolvane\\Kept\\Child", u"v", 0));
}

} // namespace
