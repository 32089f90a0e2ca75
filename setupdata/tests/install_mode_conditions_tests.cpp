// The install state the pages show, and the system requirements of a definition checked against
// the machine's properties: install conditions, the overview and the recommendations.
#include <gtest/gtest.h>

#include "jxsetupdata/JxData.h"
#include "jxtest/machine_root.h"
#include "loader_support.h"

using namespace JxSetup::Data;

namespace {

// One run of the install state: the InstallMode property, the update mode, and the stored value of
// _INSTALLSTATE expected for them; the name labels the test.
struct StateCase {
    const char* name;
    const char16_t* installMode;
    int updateMode;
    const char16_t* expected;
};

// gtest prints a parameter through PrintTo, so a failure shows the case name instead of the
// struct's bytes.
void PrintTo(const StateCase& c, std::ostream* os) {
    *os << c.name;
}

// One call of the progress callback; a null text is kept as empty with withText false, so the two
// cases stay apart.
struct ProgressCall {
    LPVOID context;
    int position;
    int maximum;
    std::u16string text;
    bool withText;
};

// Shared by all tests in the file; each test clears it before installing RecordProgress.
std::vector<ProgressCall> g_ProgressCalls;

void RecordProgress(LPVOID context, int position, int maximum, const WCHAR* text) {
    g_ProgressCalls.push_back({context, position, maximum, text ? text : u"", text != nullptr});
}

class InstallState : public ::testing::TestWithParam<StateCase> {};

// Each case runs on its own temporary machine and data object, so properties do not carry over
// between cases.
TEST_P(InstallState, FollowsTheInstallAndUpdateMode) {
    const StateCase& c = GetParam();
    jxtest::TempMachineRoot root;
    JxData data;
    int context = 0;
    g_ProgressCalls.clear();
    data.m_ProgressCallback = {RecordProgress, &context};
    data.SetProperty(u"InstallMode", c.installMode, 1);
    data.m_UpdateMode = c.updateMode;
    data.SetInstallState();
    // Stored as a reference for the page texts to expand.
    data.SetProperty(u"IS_INSTALL", u"installing", 1);
    // Only IS_INSTALL has a value, so the expansion yields installing exactly when the stored
    // reference is [IS_INSTALL], even though IS_INSTALL was set after SetInstallState.
    EXPECT_EQ(data.ExpandProperties(u"[_INSTALLSTATE]") == u"installing",
              std::u16string(c.expected) == u"[IS_INSTALL]");
    // GetAllProperties gives the stored value unexpanded, so the reference itself is compared.
    JxPropertyMap all = data.GetAllProperties();
    EXPECT_EQ(all[u"_INSTALLSTATE"], c.expected);
    // Without a GUI object the callback gets the preparation step, without a text.
    ASSERT_EQ(g_ProgressCalls.size(), 1u);
    // The context is the pointer handed in with the callback; position -1 and maximum 0 mark this
    // call.
    EXPECT_EQ(g_ProgressCalls[0].context, &context);
    EXPECT_EQ(g_ProgressCalls[0].position, -1);
    EXPECT_EQ(g_ProgressCalls[0].maximum, 0);
    EXPECT_FALSE(g_ProgressCalls[0].withText);
}

// Mode names match in any case: empty or Install gives install; Maintenance gives update for
// update modes 1 and 2 and modify for 0 and 3; uninstall gives uninstall; any other text gives
// config.
INSTANTIATE_TEST_SUITE_P(Modes, InstallState,
                         ::testing::Values(StateCase{"Empty", u"", 0, u"[IS_INSTALL]"},
                                           StateCase{"InstallAnyCase", u"INSTALL", 2, u"[IS_INSTALL]"},
                                           StateCase{"Update", u"maintenance", 1, u"[IS_UPDATE]"},
                                           StateCase{"Upgrade", u"Maintenance", 2, u"[IS_UPDATE]"},
                                           StateCase{"Modify", u"Maintenance", 0, u"[IS_MODIFY]"},
                                           StateCase{"ExitSetup", u"Maintenance", 3, u"[IS_MODIFY]"},
                                           StateCase{"Uninstall", u"uninstall", 0, u"[IS_UNINSTALL]"},
                                           StateCase{"Other", u"Repair", 0, u"[IS_CONFIG]"}),
                         [](const ::testing::TestParamInfo<StateCase>& info) {
                             // Test names come from the case names, which are unique and made of
                             // letters, as gtest needs.
                             return std::string(info.param.name);
                         });

// A definition with install conditions on the Windows version and the user, an overview row, and
// recommendations for installs and upgrades. The system properties are set by each test.
const char* const kDefinition = R"(<?xml version="1.0" encoding="UTF-16"?>
<Setup productid="{3C1F8E20-5A4B-4D7E-9F21-6B0A2C8D4E13}" productname="Suite" version="1.0.0.1">
  <InstallConditions>
    <InstallCondition condition="[VersionNT] &gt;= 601" text="[MSG_OS]" showonupdate="true"/>
    <InstallCondition condition="[AdminUser] == 1" text="[MSG_ADMIN]"/>
    <InstallCondition condition="[PhysicalMemory] &gt;= 1024" text="Memory [PhysicalMemory] MB" showinoverview="true"/>
    <InstallCondition condition="" text="Always met" showinoverview="true"/>
  </InstallConditions>
  <SystemRecommendations>
    <SystemRecommendation condition="[PhysicalMemory] &lt; 4096" text="[MSG_MEMORY]" optional="true"/>
    <SystemRecommendation condition="[PhysicalMemory] &lt; 8192" text="[MSG_UPGRADE]" showonupdate="true"/>
  </SystemRecommendations>
</Setup>
)";

// Each test gets a freshly loaded definition and a machine that meets every condition and to which
// no recommendation applies; MSG_MEMORY and MSG_UPGRADE stay unset because recommendations are
// compared unexpanded.
class SystemChecks : public jxloadertest::LoaderTest {
protected:
    void SetUp() override {
        jxloadertest::WriteDefinition(kDefinition);
        // A failing assertion here stops the test before its body runs; Dump shows why the
        // definition did not load.
        ASSERT_TRUE(m_Data.LoadConfiguration()) << m_Log.Dump();
        ASSERT_EQ(m_Data.m_InstallConditions.size(), 4u);
        Set(u"MSG_OS", u"Windows 7 or later is needed.");
        Set(u"MSG_ADMIN", u"Administrator rights are needed.");
        // A machine that meets everything.
        Set(u"VersionNT", u"1000");
        Set(u"AdminUser", u"1");
        Set(u"PhysicalMemory", u"16384");
    }
    void Set(const std::u16string& name, const std::u16string& value) { m_Data.SetProperty(name, value, 1); }
    std::u16string Get(const std::u16string& name) { return m_Data.GetPropertyValue(name); }
    const JxSequenceData& State() { return m_Data.m_SequenceData; }
};

// The overview lists only rows marked showinoverview, each as a status image and its expanded
// text, all joined by tabs; the row with an empty condition passes.
TEST_F(SystemChecks, AMachineThatMeetsEverythingPasses) {
    m_Data.CheckInstallConditions();
    EXPECT_FALSE(State().m_bFailure);
    EXPECT_EQ(Get(u"_InstallConditionFailure"), u"");
    EXPECT_EQ(Get(u"_SysConfigValues"), u"ok.svgz\tMemory 16384 MB\tok.svgz\tAlways met");
    EXPECT_EQ(Get(u"_SysConfigFailed"), u"false");
    EXPECT_EQ(Get(u"_SystemRecommendationFail"), u"");
    EXPECT_TRUE(m_Data.CheckInstallConditionFailure());
}

// The OS row and the admin row both fail, yet only the first is recorded, with the fixed keyword
// as its message and codes -101 and -1001.
TEST_F(SystemChecks, TheFirstFailedConditionIsRecorded) {
    Set(u"VersionNT", u"600");
    Set(u"AdminUser", u"0");
    m_Data.CheckInstallConditions();
    ASSERT_TRUE(State().m_bFailure);
    const JxErrorInfo& error = State().m_Error;
    EXPECT_EQ(error.m_ActionName, u"CheckInstallConditions");
    EXPECT_EQ(error.m_Keyword, u"SystemRequirements");
    EXPECT_EQ(error.m_Message, u"SystemRequirements");
    EXPECT_EQ(error.m_Description, u"System requirements not met.");
    EXPECT_EQ(error.m_nCode, -101);
    EXPECT_EQ(error.m_nSubCode, -1001);
    // The text as written, not expanded.
    EXPECT_EQ(m_Data.GetAllProperties()[u"_InstallConditionFailure"], u"[MSG_OS]");
    // The overview is built all the same.
    EXPECT_EQ(Get(u"_SysConfigFailed"), u"false");
}

// With ShowConditionError set, the message becomes the expanded text of the failed row, and the
// callback gets one call carrying that text.
TEST_F(SystemChecks, AnExpandedMessageIsShownWhenAsked) {
    Set(u"VersionNT", u"600");
    Set(u"ShowConditionError", u"true");
    int context = 0;
    g_ProgressCalls.clear();
    m_Data.m_ProgressCallback = {RecordProgress, &context};
    m_Data.CheckInstallConditions();
    EXPECT_EQ(State().m_Error.m_Message, u"Windows 7 or later is needed.");
    ASSERT_EQ(g_ProgressCalls.size(), 1u);
    // The position field is an int, so it is compared as unsigned against the value the code
    // passes.
    EXPECT_EQ(static_cast<unsigned>(g_ProgressCalls[0].position), 0x80000002u);
    EXPECT_EQ(g_ProgressCalls[0].text, u"Windows 7 or later is needed.");
}

// The failed row's expanded text replaces the message only for a row shown on update, when
// "ShowConditionError" is "true" exactly and the text expands to something; a callback hears it
// only when it has a context.
TEST_F(SystemChecks, OnlyARowShownOnUpdateGivesItsTextAsTheMessage) {
    // versionNT chooses which row fails first; show, MSG_OS and withContext are the switches, and
    // message and calls are what is expected.
    const struct {
        const char* what;
        const char16_t* versionNT; // "600" fails the row shown on update, else the next one fails
        const char16_t* show;
        const char16_t* messageOS;
        bool withContext;
        const char16_t* message;
        size_t calls;
    } cases[] = {
        {"shown on update", u"600", u"true", u"Too old.", true, u"Too old.", 1},
        {"a row not shown on update", u"1000", u"true", u"Too old.", true, u"SystemRequirements", 0},
        {"not asked exactly", u"600", u"TRUE", u"Too old.", true, u"SystemRequirements", 0},
        {"a text that expands to nothing", u"600", u"true", u"", true, u"SystemRequirements", 0},
        {"a callback without a context", u"600", u"true", u"Too old.", false, u"Too old.", 0},
    };
    int context = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture lives through the whole loop, so the failure and error of the previous case
        // are cleared first.
        m_Data.m_SequenceData.m_bFailure = false;
        m_Data.m_SequenceData.m_Error = JxErrorInfo();
        Set(u"VersionNT", c.versionNT);
        // With AdminUser 0 the admin row, which is not shown on update, fails whenever the OS row
        // passes.
        Set(u"AdminUser", u"0");
        Set(u"ShowConditionError", c.show);
        Set(u"MSG_OS", c.messageOS);
        g_ProgressCalls.clear();
        // A null context keeps the callback itself, but as the last case shows, no call arrives.
        m_Data.m_ProgressCallback = {RecordProgress, c.withContext ? &context : nullptr};
        m_Data.CheckInstallConditions();
        EXPECT_TRUE(State().m_bFailure);
        EXPECT_EQ(State().m_Error.m_Message, c.message);
        EXPECT_EQ(g_ProgressCalls.size(), c.calls);
    }
}

// In a maintenance run the admin row, which is not shown on update, is not enforced; only the OS
// row fails, once VersionNT drops to 600.
TEST_F(SystemChecks, AMaintenanceRunEnforcesOnlyConditionsShownOnUpdate) {
    Set(u"InstallMode", u"Maintenance");
    Set(u"AdminUser", u"0");
    m_Data.CheckInstallConditions();
    EXPECT_FALSE(State().m_bFailure);
    Set(u"VersionNT", u"600");
    m_Data.CheckInstallConditions();
    EXPECT_TRUE(State().m_bFailure);
    // In DLL mode the recorded failure ends the run, with the condition's text as message.
    EXPECT_TRUE(m_Data.CheckInstallConditionFailure());
    // The value TRUE in capitals switches DLL mode on; the check then returns false and puts the
    // expanded text of _InstallConditionFailure into the message.
    Set(u"_IsDLLMode", u"TRUE");
    EXPECT_FALSE(m_Data.CheckInstallConditionFailure());
    EXPECT_EQ(State().m_Error.m_Message, u"Windows 7 or later is needed.");
}

// Uninstalling skips every check, so even the memory row that fails here leaves the overview
// empty.
TEST_F(SystemChecks, UninstallingOrSkippingRecordsNothing) {
    Set(u"VersionNT", u"600");
    Set(u"PhysicalMemory", u"512");
    Set(u"InstallMode", u"uninstall");
    m_Data.CheckInstallConditions();
    EXPECT_FALSE(State().m_bFailure);
    EXPECT_EQ(Get(u"_SysConfigValues"), u""); // not even the overview
    EXPECT_EQ(Get(u"_SystemRecommendationFail"), u"");

    Set(u"InstallMode", u"Install");
    // Skipping the conditions only stops their enforcement: the overview still runs and flags the
    // 512 MB row.
    Set(u"_SkipInstallCondition", u"True");
    m_Data.CheckInstallConditions();
    EXPECT_FALSE(State().m_bFailure);
    EXPECT_EQ(Get(u"_InstallConditionFailure"), u"");
    EXPECT_EQ(Get(u"_SysConfigFailed"), u"true"); // the rest of the checks still run
}

// A failing overview row switches its image to error.svgz and sets _SysConfigFailed, but records
// no failure.
TEST_F(SystemChecks, AFailedOverviewRowIsListedNotEnforced) {
    Set(u"PhysicalMemory", u"512");
    m_Data.CheckInstallConditions();
    EXPECT_FALSE(State().m_bFailure);
    EXPECT_EQ(Get(u"_SysConfigValues"), u"error.svgz\tMemory 512 MB\tok.svgz\tAlways met");
    EXPECT_EQ(Get(u"_SysConfigFailed"), u"true");
    // Without overview rows the properties keep their values.
    m_Data.m_InstallConditions.resize(2);
    Set(u"PhysicalMemory", u"16384");
    m_Data.CheckSystemConfiguration();
    EXPECT_EQ(Get(u"_SysConfigFailed"), u"true");
}

// One recommendation run: install mode, update mode, memory, and the expected stored
// _SystemRecommendationFail.
struct RecommendationCase {
    const char* name;
    const char16_t* installMode;
    int updateMode;
    const char16_t* memory;
    const char16_t* expected;
};

void PrintTo(const RecommendationCase& c, std::ostream* os) {
    *os << c.name;
}

class Recommendations : public SystemChecks, public ::testing::WithParamInterface<RecommendationCase> {};

TEST_P(Recommendations, TheFirstThatAppliesIsKeptUnexpanded) {
    const RecommendationCase& c = GetParam();
    Set(u"InstallMode", c.installMode);
    m_Data.m_UpdateMode = c.updateMode;
    Set(u"PhysicalMemory", c.memory);
    m_Data.CheckInstallConditions();
    EXPECT_EQ(m_Data.GetAllProperties()[u"_SystemRecommendationFail"], c.expected);
}

// An install considers only the row not shown on update and an upgrade (Maintenance, mode 2) only
// the one shown on update, while an update (mode 1) gives nothing even with low memory.
INSTANTIATE_TEST_SUITE_P(
    Runs, Recommendations,
    ::testing::Values(RecommendationCase{"InstallLowMemory", u"Install", 0, u"2048", u"[MSG_MEMORY]"},
                      RecommendationCase{"InstallSkipsUpgradeRows", u"Install", 0, u"6144", u""},
                      RecommendationCase{"Upgrade", u"Maintenance", 2, u"2048", u"[MSG_UPGRADE]"},
                      RecommendationCase{"Update", u"Maintenance", 1, u"2048", u""},
                      RecommendationCase{"EnoughMemory", u"Install", 0, u"16384", u""}),
    [](const ::testing::TestParamInfo<RecommendationCase>& info) { return std::string(info.param.name); });

// A stored failure text, the install mode and DLL flag it is checked under, and whether the run
// may go on.
struct FailureCase {
    const char* name;
    const char16_t* installMode;
    const char16_t* dllMode;
    const char16_t* failure;
    bool result;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ConditionFailure : public ::testing::TestWithParam<FailureCase> {};

// The check returns false only in a maintenance run in DLL mode whose failure is non-empty and not
// the property's own name; then the failure becomes the message, otherwise the message stays
// empty.
TEST_P(ConditionFailure, EndsOnlyAMaintenanceRunInDllMode) {
    const FailureCase& c = GetParam();
    jxtest::TempMachineRoot root;
    JxData data;
    data.SetProperty(u"InstallMode", c.installMode, 1);
    data.SetProperty(u"_IsDLLMode", c.dllMode, 1);
    data.SetProperty(u"_InstallConditionFailure", c.failure, 1);
    EXPECT_EQ(data.CheckInstallConditionFailure(), c.result);
    EXPECT_EQ(data.m_SequenceData.m_Error.m_Message, c.result ? u"" : c.failure);
}

// MAINTENANCE in capitals matches; OwnName stores the property's own name as its value and still
// lets the run go on.
INSTANTIATE_TEST_SUITE_P(
    Runs, ConditionFailure,
    ::testing::Values(FailureCase{"MaintenanceDll", u"MAINTENANCE", u"true", u"No OS", false},
                      FailureCase{"Install", u"Install", u"true", u"No OS", true},
                      FailureCase{"NotDll", u"Maintenance", u"false", u"No OS", true},
                      FailureCase{"NoFailure", u"Maintenance", u"true", u"", true},
                      FailureCase{"OwnName", u"Maintenance", u"true", u"_InstallConditionFailure", true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

} // namespace
