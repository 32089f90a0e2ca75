// Add-on functions and custom actions: the test add-on module (addon.dll) beside the setup program.
#include <filesystem>

#include <gtest/gtest.h>

#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"

using namespace JxSetup::Data;

namespace {

// Add-on modules are looked up in this folder, and its trailing backslash lets a module name be
// appended directly to form a full path.
const std::u16string kAppDir = u"C:\\SetupSource\\";

// Copies a built test module into the fake machine root under kAppDir, creating the folders first;
// copy_file with default options fails if the target already exists.
void PlaceProgram(const std::string& name) {
    const std::string target = jxplat::WindowsToHostPath(kAppDir + jxtext::W(name));
    std::filesystem::create_directories(std::filesystem::path(target).parent_path());
    std::filesystem::copy_file(jxtest::BuildDir() + "/tests/programs/" + name, target);
}

// Each test gets a fresh machine root holding addon.dll and hello.dll; hello.dll serves as a
// module that is present but lacks the SetValues export.
class AddOn : public ::testing::Test {
protected:
    AddOn() {
        PlaceProgram("addon.dll");
        PlaceProgram("hello.dll");
        m_Data.SetAppDir(kAppDir);
        // VersionNT 1000 is above 600, so by the module-release test the add-on module is freed
        // after each call.
        m_Data.SetProperty(u"VersionNT", u"1000", 1);
        m_Data.SetProperty(u"PRODUCTNAME", u"Jx Test", 1);
    }

    // Declared before m_Data and built before the constructor body runs, so the programs are
    // placed into, and the data works in, this test's own root.
    jxtest::TempMachineRoot m_Root;
    jxtest::CLogCapture m_Log;
    JxData m_Data;
};

TEST_F(AddOn, TheAnswerSetsPropertiesAndLogsTheMessage) {
    // The BEGIN line logs the raw argument, while the LP_INFO line and ADDON_ARGUMENT show it
    // after [PRODUCTNAME] has been resolved to "Jx Test".
    EXPECT_TRUE(m_Data.ExecuteAddOn(u"addon.dll", u"SetValues", u"for [PRODUCTNAME]"));
    EXPECT_EQ(m_Data.GetPropertyValue(u"ADDON_RESULT"), u"done");
    EXPECT_EQ(m_Data.GetPropertyValue(u"ADDON_ARGUMENT"), u"for Jx Test");
    EXPECT_EQ(m_Data.GetPropertyValue(u"DANGLING"), u"");
    EXPECT_TRUE(m_Log.Has("BEGIN", "Module: addon.dll Function: SetValues Argument: for [PRODUCTNAME]"));
    EXPECT_TRUE(
        m_Log.Has("LP_INFO", "Executing AddOn Module=addon.dll Function=SetValues Argument=for Jx Test"));
    EXPECT_TRUE(m_Log.Has("HP_INFO", "SetValues answered."));
    EXPECT_TRUE(m_Log.Has("END", "true"));
}

TEST_F(AddOn, AFalseAnswerStillSetsItsPropertiesAndEmptyAnswersAreAccepted) {
    // The call returns false, yet the property the add-on answered with, ADDON_FAILED, is still
    // set.
    EXPECT_FALSE(m_Data.ExecuteAddOn(u"addon.dll", u"Fails", u""));
    EXPECT_EQ(m_Data.GetPropertyValue(u"ADDON_FAILED"), u"yes");
    EXPECT_TRUE(m_Log.Has("HP_INFO", "Fails answered false."));
    EXPECT_TRUE(m_Log.Has("END", "false"));

    m_Log.Clear();
    // Silent gives no answer text; the call still returns true and writes no HP_INFO line.
    EXPECT_TRUE(m_Data.ExecuteAddOn(u"addon.dll", u"Silent", u""));
    EXPECT_FALSE(m_Log.Has("HP_INFO", ""));
}

// A module or an export that is not there, and an add-on that throws: each call ends with false
// and its own line; the properties of the thrown answer are not set and its text is freed.
TEST_F(AddOn, FailuresEndTheCallWithTheirLine) {
    struct Case {
        const char16_t* module;
        const char16_t* function;
        const char* level;
        const char* line;
    };
    // The cases cover a missing module (logged at END), a present module without the export
    // (ERROR), and an add-on that throws (ERROR).
    for (const Case& c :
         {Case{u"nosuch.dll", u"SetValues", "END", "Couldn't initialize Module nosuch.dll."},
          Case{u"hello.dll", u"SetValues", "ERROR", "Error while initializing function SetValues"},
          Case{u"addon.dll", u"Throws", "ERROR", "Error while executing addon addon.dll, Throws, arg"}}) {
        SCOPED_TRACE(jxtext::N(c.function));
        m_Log.Clear();
        EXPECT_FALSE(m_Data.ExecuteAddOn(c.module, c.function, u"arg"));
        EXPECT_TRUE(m_Log.Has(c.level, c.line)) << m_Log.Dump();
    }
    // Checked after the loop: the throwing add-on's property stays unset, and none of the failures
    // marks the sequence as failed.
    EXPECT_EQ(m_Data.GetPropertyValue(u"ADDON_THROWN"), u"");
    EXPECT_FALSE(m_Data.m_SequenceData.m_bFailure);
}

// The module is released when the call is over on Windows 6.0 and later; on Windows 5.x it stays
// loaded.
TEST_F(AddOn, TheModuleIsReleasedAfterTheCallFromWindows6On) {
    // GetModuleHandleW is given the full path the module was loaded from, so only this copy of
    // addon.dll is checked.
    const std::u16string module = kAppDir + u"addon.dll";
    EXPECT_TRUE(m_Data.ExecuteAddOn(u"addon.dll", u"Silent", u""));
    EXPECT_EQ(GetModuleHandleW(module.c_str()), nullptr);
    // 600 is the lowest value at which the module is still released; 501 below it keeps the module
    // loaded.
    m_Data.SetProperty(u"VersionNT", u"600", 1);
    EXPECT_TRUE(m_Data.ExecuteAddOn(u"addon.dll", u"Silent", u""));
    EXPECT_EQ(GetModuleHandleW(module.c_str()), nullptr);

    m_Data.SetProperty(u"VersionNT", u"501", 1);
    EXPECT_TRUE(m_Data.ExecuteAddOn(u"addon.dll", u"Silent", u""));
    HMODULE kept = GetModuleHandleW(module.c_str());
    EXPECT_NE(kept, nullptr);
    // Frees the kept module so that it does not stay loaded into later tests.
    if (kept)
        FreeLibrary(kept);
}

// Names and values alternate between tabs, and empty fields are skipped. A final name with no
// value is dropped, so "A\t1\tB" yields only A=1, while empty text or bare tabs yield no rows.
TEST(SplitNameValuePairs, TabsSeparateNamesAndValues) {
    struct Case {
        const char16_t* text;
        std::vector<std::pair<std::u16string, std::u16string>> pairs;
    };
    for (const Case& c :
         {Case{u"A\t1\tB", {{u"A", u"1"}}}, Case{u"A\t\t1\tB\t2", {{u"A", u"1"}, {u"B", u"2"}}},
          Case{u"\tA\t1\t", {{u"A", u"1"}}}, Case{u"", {}}, Case{u"\t\t", {}}}) {
        const std::vector<JxPropertyRow> rows = JxData::SplitNameValuePairs(c.text);
        ASSERT_EQ(rows.size(), c.pairs.size()) << jxtext::N(c.text);
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].name, c.pairs[i].first);
            EXPECT_EQ(rows[i].value, c.pairs[i].second);
            EXPECT_EQ(rows[i].localizable, u"false");
            EXPECT_FALSE(rows[i].locked);
            EXPECT_FALSE(rows[i].numeric);
        }
    }
}

// Sets up an install run with one feature, Core, holding the custom-mode component {C1}; the
// feature is marked absent and due for install.
class CustomAction : public AddOn {
protected:
    CustomAction() {
        JxFeature feature;
        feature.name = u"Core";
        JxComponent component;
        component.id = u"{C1}";
        component.destinationdir = u"C:\\Program Files\\Jx\\";
        component.installmode = u"custom";
        feature.components.push_back(component);
        m_Data.m_Features.push_back(feature);
        m_Data.m_SequenceData.m_bInstallModeInstall = true;
        m_Data.SetProperty(u"InstallMode", u"Install", 1);
        m_Data.SetProperty(u"FeatureStateAbsent", u"$Core$", 1);
        m_Data.SetProperty(u"FeatureActionInstall", u"$Core$", 1);
    }
    void Run(uint32_t flags) {
        // The flags passed in the sequence action decide whether the action applies to {C1};
        // SetValues runs only when it does.
        m_Data.ExecuteCustomAction(u"addon.dll", u"SetValues", u"x", u"Install", u"{C1}", u"Core",
                                   JxSequenceAction(u"ExecuteCustomAction", u"", flags));
    }
};

TEST_F(CustomAction, ACustomActionOfAProcessedComponentCallsItsAddOn) {
    Run(0x07b);
    EXPECT_EQ(m_Data.GetPropertyValue(u"ADDON_RESULT"), u"done");
}

TEST_F(CustomAction, AnActionThatDoesNotProcessTheComponentCallsNothing) {
    Run(0x07e); // an uninstall action in an installation
    EXPECT_EQ(m_Data.GetPropertyValue(u"ADDON_RESULT"), u"");
    // Marking the component extractaswpk makes even the flags that ran SetValues above skip it,
    // which is logged as a skip.
    m_Data.m_Features[0].components[0].extractaswpk = u"TRUE";
    Run(0x07b);
    EXPECT_EQ(m_Data.GetPropertyValue(u"ADDON_RESULT"), u"");
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Skip action of component: {C1}"));
    EXPECT_FALSE(m_Log.Has("LP_INFO", "Executing AddOn"));
}

} // namespace
