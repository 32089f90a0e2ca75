// Records that are complete only with every field they name: a missing one leaves the service or the
// common update undone instead of run with an empty folder, file or id.
#include <gtest/gtest.h>

#include "jxsetupdata/JxCommonUpdateSettings.h"
#include "jxsetupdata/JxRecords.h"

using namespace JxSetup::Data;

namespace {

// Each required field left empty in turn; the optional ones are never needed.
TEST(RecordCompleteness, CommonUpdateSettingsNeedVersionComponentFolderAndProduct) {
    std::u16string JxCommonUpdateSettings::*const required[] = {
        &JxCommonUpdateSettings::m_ProductVersion, &JxCommonUpdateSettings::m_Component,
        &JxCommonUpdateSettings::m_DownloadFolder, &JxCommonUpdateSettings::m_ProductId};
    JxCommonUpdateSettings full;
    full.m_ProductVersion = u"5.2.0.118";
    full.m_Component = u"Suite";
    full.m_DownloadFolder = u"C:\\ProgramData\\Tolvane\\Setups\\CommonUpdate";
    full.m_ProductId = u"{PRODUCT}";
    EXPECT_TRUE(full.IsComplete()) << "proxy, log and certificate fields are optional";
    for (size_t i = 0; i < std::size(required); ++i) {
        JxCommonUpdateSettings settings = full;
        settings.*required[i] = u"";
        EXPECT_FALSE(settings.IsComplete()) << "field " << i;
    }
    EXPECT_FALSE(JxCommonUpdateSettings().IsComplete());
}

TEST(RecordCompleteness, TheSetupServiceNeedsFolderFileAndName) {
    std::u16string JxSetupSVCData::*const required[] = {
        &JxSetupSVCData::setupsvcdir, &JxSetupSVCData::setupsvcfile, &JxSetupSVCData::setupsvcname};
    const JxSetupSVCData full{u"[CommonAppDataFolder]Tolvane\\SetupSVC", u"SetupSVC.exe", u"JxSetupSvc"};
    EXPECT_TRUE(full.IsComplete());
    for (size_t i = 0; i < std::size(required); ++i) {
        JxSetupSVCData row = full;
        row.*required[i] = u"";
        EXPECT_FALSE(row.IsComplete()) << "field " << i;
    }
}

} // namespace
