// An action of the install sequence: its flag word decoded bit by bit into its flags, and made up
// again from them.
#include <gtest/gtest.h>

#include "jxsetupdata/JxSequenceData.h"

using namespace JxSetup::Data;

namespace {

// The flags in the order of the bits of the flag word.
std::vector<bool> Flags(const JxSequenceAction& action) {
    return {action.m_bExecuteOnInstall, action.m_bExecuteOnMaintenance, action.m_bExecuteOnUninstall,
            action.m_bExecuteOnUpdate,  action.m_bExecuteOnUpgrade,     action.m_bEnableFeature,
            action.m_bDisableFeature,   action.m_bCountsOwnSteps,       action.m_bSkippableOnResume};
}

TEST(SequenceAction, EachBitOfTheFlagWordSetsItsOwnFlagAndComesBack) {
    const uint32_t words[] = {0u,
                              JX_SEQ_INSTALL,
                              JX_SEQ_MAINTENANCE,
                              JX_SEQ_UNINSTALL,
                              JX_SEQ_UPDATE,
                              JX_SEQ_UPGRADE,
                              JX_SEQ_ENABLE_FEATURE,
                              JX_SEQ_DISABLE_FEATURE,
                              JX_SEQ_COUNTS_OWN_STEPS,
                              JX_SEQ_SKIPPABLE_ON_RESUME,
                              0x1ffu,
                              0x19bu,
                              0x0a5u};
    for (const uint32_t word : words) {
        SCOPED_TRACE(word);
        const JxSequenceAction action(u"CopyFiles", u"Copying files", word);
        EXPECT_EQ(action.m_Name, u"CopyFiles");
        EXPECT_EQ(action.m_DisplayText, u"Copying files");
        std::vector<bool> expected;
        for (uint32_t bit = 1; bit <= JX_SEQ_SKIPPABLE_ON_RESUME; bit <<= 1)
            expected.push_back((word & bit) != 0);
        EXPECT_EQ(Flags(action), expected);
        EXPECT_EQ(action.GetFlags(), word);
    }
}

} // namespace
