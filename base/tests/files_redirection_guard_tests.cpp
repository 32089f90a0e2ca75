// What a redirection guard answers when it switches: on 64-bit Windows redirection goes off and the
// switch succeeds; 32-bit Windows has no redirection, so the switch fails and nothing is held off.
#include <gtest/gtest.h>

#include <windows.h>

#include "jxbase/wow64guard.h"
#include "jxplat/machine.h"
#include "jxtest/machine_root.h"

namespace {

TEST(FilesRedirectionGuard, DisableAnswersWhetherRedirectionWentOff) {
    struct {
        bool is64Bit;
        bool disabled;
    } rows[] = {{true, true}, {false, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.is64Bit ? "64-bit Windows" : "32-bit Windows");
        jxplat::MachineDescription description;
        description.is64Bit = row.is64Bit;
        jxtest::TempMachineRoot root(description);
        CWow64FsRedirectionGuard guard(false);
        EXPECT_FALSE(guard.IsDisabled());
        EXPECT_EQ(guard.Disable(), row.disabled);
        EXPECT_EQ(guard.IsDisabled(), row.disabled);
        EXPECT_TRUE(guard.Revert());
        EXPECT_FALSE(guard.IsDisabled());
    }
}

} // namespace
