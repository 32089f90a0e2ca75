// Which files of the update server's list the common update takes: a newer setup the user accepts,
// component packages of the product's level whose features are not prohibited, and the features
// the setup does not know yet, which the installation then adds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "jxengine/JxWebCommonUpdate.h"
#include "jxplat/text.h"
#include "jxsetupdata/IJxExternalGUI.h"
#include "jxsetupdata/JxData.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"

using namespace JxSetup::Data;

namespace {

const std::u16string kProduct = u"{11111111-2222-3333-4444-555555555555}";

JxWebSetupInformationSetupFile Package(const std::u16string& name, const std::u16string& productTypes,
                                       std::vector<std::u16string> features) {
    JxWebSetupInformationSetupFile file;
    file.m_Name = name;
    file.m_Sha = u"00";
    file.m_ProductTypes = productTypes;
    for (const std::u16string& feature : features) {
        JxWebSetupInformationIFeature row;
        row.m_Name = feature;
        file.m_Features.push_back(row);
    }
    JxWebSetupInformationComponentFile content;
    content.m_Id = name.substr(0, name.find(u'.'));
    content.m_FileName = u"a.dll";
    content.m_Sha = u"AB";
    file.m_ComponentFiles.push_back(content);
    return file;
}

// A setup of the level "Standard" (1) between "Basic" (0) and "Premium" (2), with the feature Core.
class CommonUpdateSelection : public ::testing::Test {
protected:
    CommonUpdateSelection() {
        m_Data.m_ProductInfo.productid = kProduct;
        m_Data.m_ProductInfo.version = u"2.1.0.0";
        JxProductCode code;
        code.guid = kProduct;
        code.producttype = u"Standard";
        m_Data.m_Requirements.m_ProductCodes = {code};
        m_Data.m_Requirements.m_ProductTypes = {{u"Basic", 0}, {u"Standard", 1}, {u"Premium", 2}};
        JxFeature core;
        core.name = u"Core";
        m_Data.m_Features = {core};
        m_Data.SetProperty(u"InstallMode", u"Install", 1);
        m_Data.SetProperty(u"JXCU_SOFTWARE_DIR", u"C:\\cu", 1);
    }

    std::vector<std::u16string> Selected(const JxWebSetupInformation& record) {
        JxWebCommonUpdate update(&m_Data);
        EXPECT_TRUE(update.SelectFilesForDownload({record}));
        std::vector<std::u16string> names;
        for (const JxWebDownloadEntry& entry : update.GetDownloadList())
            names.push_back(entry.m_FileName);
        return names;
    }

    jxtest::TempMachineRoot m_Root;
    jxtest::CLogCapture m_Log;
    JxData m_Data;
};

// A package serves the lowest level among its product types: one of level 0 in its list makes it
// a package of every setup.
TEST_F(CommonUpdateSelection, APackageServesTheLowestLevelItNames) {
    const struct {
        const char16_t* productTypes;
        const char16_t* prohibited;
        std::vector<std::u16string> features;
        bool allowed;
    } cases[] = {
        {u"Standard", u"", {u"Extra"}, true},
        {u"Premium", u"", {u"Extra"}, false},
        {u"Basic,Premium", u"", {u"Extra"}, true},
        {u"Premium,Basic", u"", {u"Extra"}, true},
        {u"Premium,Standard", u"", {u"Extra"}, true},
        {u"Standard", u"$Extra$", {u"Extra"}, false},
        {u"Standard", u"$Extra$", {u"Extra", u"Other"}, true},
        {u"Standard", u"$Extra$,$Other$", {u"Extra", u"Other"}, false},
    };
    for (const auto& c : cases) {
        m_Data.SetProperty(u"FeatureActionProhibited", c.prohibited, 1);
        JxWebCommonUpdate update(&m_Data);
        EXPECT_EQ(update.IsFeatureAllowedForSetup(Package(u"{C9}.wpk", c.productTypes, c.features)),
                  c.allowed)
            << jxtext::N(c.productTypes) << " " << jxtext::N(c.prohibited);
    }
}

// A package of a feature the setup does not know is fetched, and an installation adds the feature;
// a prohibited one is neither fetched nor added, and a maintenance run adds none.
TEST_F(CommonUpdateSelection, NewFeaturesAreInstalledAfterTheirDownload) {
    JxWebSetupInformation record;
    record.m_Type = CommonUpdateSoftware;
    record.m_Version = u"2.1.0.1"; // a newer build, taken: no one is asked
    record.m_SetupFiles = {Package(u"{C9}.wpk", u"Standard", {u"Extra"}),
                           Package(u"{C8}.wpk", u"Standard", {u"Banned"}),
                           Package(u"{C7}.wpk", u"Basic", {u"Core"})};
    m_Data.SetProperty(u"FeatureActionProhibited", u"$Banned$", 1);
    EXPECT_EQ(Selected(record), (std::vector<std::u16string>{u"{C9}.wpk", u"{C7}.wpk"}));
    EXPECT_EQ(m_Data.GetPropertyValue(u"FeatureActionInstall"), u"$Extra$");
    EXPECT_EQ(m_Data.GetPropertyValue(u"FeatureStateAbsent"), u"$Extra$");

    m_Data.SetProperty(u"FeatureActionInstall", u"", 1);
    m_Data.SetProperty(u"FeatureStateAbsent", u"", 1);
    m_Data.SetProperty(u"InstallMode", u"Maintenance", 1);
    Selected(record);
    EXPECT_EQ(m_Data.GetPropertyValue(u"FeatureActionInstall"), u"");
}

// A newer setup is taken when the user accepts it; declined, nothing of it is fetched and the
// warning about the skipped update is not shown later. A web setup takes the server's setup
// whatever its version, without asking.
TEST_F(CommonUpdateSelection, ANewerSetupIsTakenOnlyWhenAcceptedOrForAWebSetup) {
    HMODULE module =
        LoadLibraryW(jxplat::HostToWindowsPath(jxtest::BuildDir() + "/tests/gui/gui.dll").c_str());
    ASSERT_NE(module, nullptr);
    const std::string script = m_Root.Path() + "/script.txt";
    std::ofstream(script) << "box newer 7\n";
    setenv("JX_GUI_SCRIPT", script.c_str(), 1);
    auto create =
        reinterpret_cast<CreateExternalGUIObjectFn>(GetProcAddress(module, "CreateExternalGUIObject"));
    ASSERT_NE(create, nullptr);
    IJxExternalGUI* gui = create();
    ASSERT_NE(gui, nullptr);
    gui->Initialize(&m_Data, nullptr, false);
    m_Data.SetGui(gui);
    m_Data.SetProperty(u"QST_NEWVERSION_TITLE", u"A newer version", 1);

    JxWebSetupInformation record;
    record.m_Type = CommonUpdateSoftware;
    record.m_Version = u"2.1.0.1";
    JxWebSetupInformationSetupFile setup;
    setup.m_Name = u"setup.exe";
    setup.m_Sha = u"00";
    record.m_SetupFiles = {setup};
    EXPECT_TRUE(Selected(record).empty());
    EXPECT_EQ(m_Data.GetPropertyValue(u"_SkipCommonUpdateWarning"), u"true");

    std::ofstream(script) << "box newer 1\n";
    m_Data.UnbindGui();
    gui->Release();
    gui = create();
    gui->Initialize(&m_Data, nullptr, false);
    m_Data.SetGui(gui);
    EXPECT_EQ(Selected(record), std::vector<std::u16string>{u"setup.exe"});
    EXPECT_EQ(m_Data.GetPropertyValue(u"_CommonUpdateVersion"), u"2.1.0.1");

    // An older one, for a web setup, without a question.
    m_Data.SetProperty(u"_CommonUpdateVersion", u"", 1);
    std::ofstream(script) << "box newer 7\n";
    record.m_Version = u"1.0.0.0";
    EXPECT_TRUE(Selected(record).empty());
    m_Data.SetProperty(u"_WebSetup", u"true", 1);
    EXPECT_EQ(Selected(record), std::vector<std::u16string>{u"setup.exe"});
    EXPECT_EQ(m_Data.GetPropertyValue(u"_forceDownloadCommonUpdate"), u"true");
    EXPECT_EQ(m_Data.GetPropertyValue(u"_CommonUpdateVersion"), u"");

    m_Data.UnbindGui();
    gui->Release();
    FreeLibrary(module);
    unsetenv("JX_GUI_SCRIPT");
}

// A component's files on the server are compared with the files of the running setup's packages by
// component, language and name (in any case) and by checksum: only a file that differs or that the
// setup does not carry makes the package worth fetching.
TEST_F(CommonUpdateSelection, ComponentFilesAreComparedWithTheSetupsOwn) {
    JxFile carried;
    carried.componentid = u"{C9}";
    carried.language = u"1033";
    carried.name = u"a.dll";
    carried.sha = u"ab12";
    m_Data.m_FileMetaInformation = {carried};
    JxWebCommonUpdate update(&m_Data);
    update.BuildMountedFileIndex();
    const struct {
        const char16_t* id;
        const char16_t* language;
        const char16_t* name;
        const char16_t* sha;
        bool different;
    } cases[] = {
        {u"{C9}", u"1033", u"a.dll", u"AB12", false}, {u"{c9}", u"1033", u"A.DLL", u"ab12", false},
        {u"{C9}", u"1033", u"a.dll", u"AB13", true},  {u"{C9}", u"1031", u"a.dll", u"AB12", true},
        {u"{C8}", u"1033", u"a.dll", u"AB12", true},  {u"{C9}", u"1033", u"b.dll", u"AB12", true},
    };
    for (const auto& c : cases) {
        JxWebSetupInformationComponentFile file;
        file.m_Id = c.id;
        file.m_Language = c.language;
        file.m_FileName = c.name;
        file.m_Sha = c.sha;
        EXPECT_EQ(update.IsFileInfoDifferentToMountedFile(file), c.different)
            << jxtext::N(c.id) << " " << jxtext::N(c.language) << " " << jxtext::N(c.name) << " "
            << jxtext::N(c.sha);
    }
}

} // namespace
