// Which files of the update server's list the common update takes: a newer setup the user accepts,
// component packages of the product's level whose features are not prohibited, and the features
// the setup does not know yet, which the installation then adds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "jxengine/JxWebCommonUpdate.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"
#include "jxsetupdata/JxFile.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"
#include "jxtest/run_program.h"
#include "jxvfs/PackageMgr.h"
#include "scripted_gui_support.h"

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
        // A type without a level counts as the lowest one only where it follows a known type.
        {u"Unknown,Premium", u"", {u"Extra"}, false},
        {u"Premium,Unknown", u"", {u"Extra"}, true},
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
    const std::string script = m_Root.Path() + "/script.txt";
    m_Data.SetProperty(u"QST_NEWVERSION_TITLE", u"A newer version", 1);
    JxWebSetupInformation record;
    record.m_Type = CommonUpdateSoftware;
    record.m_Version = u"2.1.0.1";
    JxWebSetupInformationSetupFile setup;
    setup.m_Name = u"setup.exe";
    setup.m_Sha = u"00";
    record.m_SetupFiles = {setup};
    {
        jxguitest::CScriptedGui gui(m_Data, script, "box newer 7\n");
        ASSERT_NE(gui.Gui(), nullptr);
        EXPECT_TRUE(Selected(record).empty());
        EXPECT_EQ(m_Data.GetPropertyValue(u"_SkipCommonUpdateWarning"), u"true");
    }

    jxguitest::CScriptedGui gui(m_Data, script, "box newer 1\n");
    ASSERT_NE(gui.Gui(), nullptr);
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

// A web setup takes the server's setup whatever its version, for "true" in any letter case.
TEST_F(CommonUpdateSelection, AWebSetupIsRecognisedInAnyLetterCase) {
    JxWebSetupInformation record;
    record.m_Type = CommonUpdateSoftware;
    record.m_Version = u"1.0.0.0"; // older than the setup's own
    for (const auto& [value, taken] : {std::pair{u"TRUE", true}, std::pair{u"True", true},
                                       std::pair{u"yes", false}, std::pair{u"1", false}}) {
        m_Data.SetProperty(u"_WebSetup", value, 1);
        m_Data.SetProperty(u"_forceDownloadCommonUpdate", u"", 1);
        JxWebCommonUpdate update(&m_Data);
        EXPECT_EQ(update.AcceptNewerSetup(record), taken) << jxtext::N(value);
        EXPECT_EQ(m_Data.GetPropertyValue(u"_forceDownloadCommonUpdate"), taken ? u"true" : u"")
            << jxtext::N(value);
    }
}

// A record without files, with a file name that is not one plain name, or of an unknown type fails
// the selection, and so does a cancelled run; the records after a failed one are not looked at.
TEST_F(CommonUpdateSelection, ARecordThatCannotBeTakenFailsTheSelection) {
    auto record = [](CommonUpdateType type, std::vector<std::u16string> names) {
        JxWebSetupInformation r;
        r.m_Type = type;
        r.m_Version = u"1";
        for (const std::u16string& name : names) {
            JxWebSetupInformationSetupFile file;
            file.m_Name = name;
            file.m_Sha = u"00";
            r.m_SetupFiles.push_back(file);
        }
        return r;
    };
    const JxWebSetupInformation good = record(CommonUpdateUninstall, {u"uninst.exe"});
    const struct {
        const char* name;
        JxWebSetupInformation first;
        bool cancelled;
    } cases[] = {
        {"no files", record(CommonUpdateUninstall, {}), false},
        {"a path", record(CommonUpdateUninstall, {u"ok.exe", u"..\\evil.exe"}), false},
        {"a folder", record(CommonUpdateSignature, {u"sub\\sig.wpk"}), false},
        {"an unknown type", record(static_cast<CommonUpdateType>(9), {u"x.exe"}), false},
        {"a cancelled run", good, true},
        {"a cancelled run, an older setup first", record(CommonUpdateSoftware, {u"setup.exe"}), true},
    };
    for (const auto& c : cases) {
        m_Data.m_UserCancelled = c.cancelled;
        JxWebCommonUpdate update(&m_Data);
        // A cancelled run takes nothing, also where the record alone would not fail.
        const std::vector<JxWebSetupInformation> list =
            c.cancelled ? std::vector<JxWebSetupInformation>{c.first}
                        : std::vector<JxWebSetupInformation>{c.first, good};
        EXPECT_FALSE(update.SelectFilesForDownload(list)) << c.name;
        EXPECT_TRUE(update.GetDownloadList().empty()) << c.name;
    }
    m_Data.m_UserCancelled = false;
    JxWebCommonUpdate update(&m_Data);
    EXPECT_TRUE(update.SelectFilesForDownload({good}));
    EXPECT_EQ(update.GetDownloadList().size(), 1u);
}

// Every file of the uninstaller is listed, in its folder or, without one, in the product's common
// update folder; a file already there with the server's checksum and size is not fetched again.
TEST_F(CommonUpdateSelection, TheUninstallersFilesAreFetchedUnlessAlreadyThere) {
    m_Data.m_ProductInfo.productid = kProduct;
    m_Data.SetProperty(u"CommonAppDataFolder", u"C:\\ProgramData", 1);
    const std::u16string folder = u"C:\\ProgramData\\Tolvane\\Setups\\CommonUpdate\\" + kProduct;
    const std::string host = jxplat::WindowsToHostPath(folder);
    std::filesystem::create_directories(host);
    std::ofstream(host + "/present.exe") << "present";
    std::ofstream(host + "/stale.exe") << "stale";
    JxWebSetupInformation record;
    record.m_Type = CommonUpdateUninstall;
    record.m_Version = u"1";
    record.m_BaseUrl = u"https://updates.example/u/";
    for (const char16_t* name : {u"present.exe", u"stale.exe", u"absent.exe"}) {
        JxWebSetupInformationSetupFile file;
        file.m_Name = name;
        file.m_Sha = JxFile::CalcSHA256(folder + u"\\present.exe");
        file.m_Size = 7;
        record.m_SetupFiles.push_back(file);
    }
    JxWebCommonUpdate update(&m_Data);
    ASSERT_TRUE(update.SelectFilesForDownload({record}));
    const std::vector<JxWebDownloadEntry>& list = update.GetDownloadList();
    ASSERT_EQ(list.size(), 3u);
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].m_FileName, record.m_SetupFiles[i].m_Name);
        EXPECT_EQ(list[i].m_TargetFolder, folder);
        EXPECT_EQ(list[i].m_BaseUrl, record.m_BaseUrl);
        EXPECT_EQ(list[i].m_DownloadNeeded, i != 0) << jxtext::N(list[i].m_FileName);
    }
}

// A product package (a ".wpk" not named "$..." or "{...}") is taken only for the running setup's
// product type; component and setup packages and other files always are. A setup program or a
// setup package already fetched makes the run restart from the fetched setup.
TEST_F(CommonUpdateSelection, OnlyTheProductTypesPackageIsTaken) {
    // The files are fetched into the product's common update folder.
    m_Data.SetProperty(u"JXCU_SOFTWARE_DIR", u"", 1);
    m_Data.SetProperty(u"CommonAppDataFolder", u"C:\\ProgramData", 1);
    const std::u16string folder = u"C:\\ProgramData\\Tolvane\\Setups\\CommonUpdate\\" + kProduct;
    const std::string host = jxplat::WindowsToHostPath(folder);
    std::filesystem::create_directories(host);
    const struct {
        const char16_t* name;
        bool required;
        bool alreadyThereRestarts;
    } cases[] = {
        {u"Standard.wpk", true, false}, {u"STANDARD.WPK", true, false}, {u"Premium.wpk", false, false},
        {u"$SETUP.wpk", true, true},    {u"setup.exe", true, true},     {u"notes.txt", true, false},
        {u"$notes.txt", true, false},
    };
    for (const auto& c : cases) {
        JxWebSetupInformationSetupFile file;
        file.m_Name = c.name;
        JxWebCommonUpdate update(&m_Data);
        EXPECT_EQ(update.IsFileRequiredForSetup(file), c.required) << jxtext::N(c.name);

        // The same file already fetched into the download folder.
        const std::string path = host + "/" + jxtext::N(c.name);
        std::ofstream(path) << "fetched";
        file.m_Sha = JxFile::CalcSHA256(folder + u"\\" + c.name);
        file.m_Size = 7;
        JxWebSetupInformation record;
        record.m_Type = CommonUpdateSoftware;
        record.m_Version = u"2.1.0.1";
        record.m_SetupFiles = {file};
        m_Data.m_SkipCommonUpdate = false;
        const std::vector<std::u16string> selected = Selected(record);
        EXPECT_EQ(selected.size(), c.required ? 1u : 0u) << jxtext::N(c.name);
        EXPECT_EQ(m_Data.m_SkipCommonUpdate, c.alreadyThereRestarts) << jxtext::N(c.name);
        std::filesystem::remove(path);
    }
}

// A version that does not read as one is no newer setup.
TEST_F(CommonUpdateSelection, AnUnreadableVersionIsNoNewerSetup) {
    JxWebSetupInformation record;
    record.m_Type = CommonUpdateSoftware;
    m_Data.SetProperty(u"_forceDownloadCommonUpdate", u"true", 1);
    for (const auto& [offered, own, taken] :
         {std::tuple{u"2.1.0.1", u"2.1.0.0", true}, std::tuple{u"two", u"2.1.0.0", false},
          std::tuple{u"2.1.0.1", u"", false}, std::tuple{u"2.1.0.0", u"2.1.0.0", false}}) {
        record.m_Version = offered;
        m_Data.m_ProductInfo.version = own;
        JxWebCommonUpdate update(&m_Data);
        EXPECT_EQ(update.AcceptNewerSetup(record), taken) << jxtext::N(offered) << " " << jxtext::N(own);
    }
}

const std::u16string kMountedId = u"{5A3E9C21-0009-4000-8000-0000000000C9}";
const std::string kMountedIdText = "{5A3E9C21-0009-4000-8000-0000000000C9}";

// A component carried as a package of its own, which a test mounts or leaves out.
class CommonUpdateMountedComponent : public CommonUpdateSelection {
protected:
    CommonUpdateMountedComponent() {
        const std::string folder = m_Root.Path() + "/pack/" + kMountedIdText;
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/a.dll") << "component file";
        m_Package = m_Root.Path() + "/pack/" + kMountedIdText + ".wpk";
        EXPECT_EQ(jxtest::RunProgram(
                      jxtest::BuildDir() + "/tools/jxpack",
                      {"make", m_Package, folder, "--root", kMountedIdText, "--name", kMountedIdText})
                      .exitCode,
                  0);
        JxFile row;
        row.featurename = u"Core";
        row.componentid = kMountedId;
        row.name = u"a.dll";
        m_Data.m_Files = {row};
        // The server's record of the file is the setup's own: only the mount decides.
        JxFile carried = row;
        carried.sha = u"AB";
        m_Data.m_FileMetaInformation = {carried};
    }
    ~CommonUpdateMountedComponent() override { PackageMgr::Instance()->Cleanup(); }

    bool Mount() {
        return m_Data.MountExternalPackage(jxplat::HostToWindowsPath(m_Package), kScanModeReplace);
    }

    std::vector<JxWebDownloadEntry> Select(const JxWebSetupInformation& record) {
        JxWebCommonUpdate update(&m_Data);
        EXPECT_TRUE(update.SelectFilesForDownload({record}));
        return update.GetDownloadList();
    }

    std::string m_Package;
};

// A component package whose files match the setup's own is listed without a download while its
// component is mounted, and leaves the restart alone; missing from the mounted packages, it is
// fetched and the setup restarts from what it fetched.
TEST_F(CommonUpdateMountedComponent, AMissingComponentPackageIsFetchedAndRestarts) {
    JxWebSetupInformation record;
    record.m_Type = CommonUpdateSoftware;
    record.m_Version = u"2.1.0.1";
    record.m_SetupFiles = {Package(kMountedId + u".wpk", u"Standard", {u"Core"})};

    // No package mounted at all, then the component's own package mounted.
    for (const bool mounted : {false, true}) {
        SCOPED_TRACE(mounted ? "mounted" : "not mounted");
        if (mounted)
            ASSERT_TRUE(Mount());
        m_Data.m_SkipCommonUpdate = false;
        const std::vector<JxWebDownloadEntry> list = Select(record);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].m_FileName, kMountedId + u".wpk");
        EXPECT_EQ(list[0].m_DownloadNeeded, !mounted);
        EXPECT_EQ(m_Data.m_SkipCommonUpdate, !mounted);
    }
}

// Signature packages are fetched only where the setup does not carry them: a mounted component's
// package is passed over, any other file is listed.
TEST_F(CommonUpdateMountedComponent, AMountedComponentsSignaturePackageIsNotFetched) {
    m_Data.SetProperty(u"JXCU_SIGNATURE_DIR", u"C:\\sig", 1);
    JxWebSetupInformation record;
    record.m_Type = CommonUpdateSignature;
    record.m_Version = u"7";
    record.m_SetupFiles = {Package(kMountedId + u".wpk", u"", {}), Package(u"{C8}.wpk", u"", {}),
                           Package(u"$SIG.wpk", u"", {})};
    auto names = [](const std::vector<JxWebDownloadEntry>& list) {
        std::vector<std::u16string> out;
        for (const JxWebDownloadEntry& entry : list)
            out.push_back(entry.m_FileName);
        return out;
    };
    EXPECT_EQ(names(Select(record)),
              (std::vector<std::u16string>{kMountedId + u".wpk", u"{C8}.wpk", u"$SIG.wpk"}));
    ASSERT_TRUE(Mount());
    EXPECT_EQ(names(Select(record)), (std::vector<std::u16string>{u"{C8}.wpk", u"$SIG.wpk"}));
}

} // namespace
