// Whether an install action processes a component in this run.
#include <gtest/gtest.h>

#include <mutex>

#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"
#include "jxsetupdata/JxExpressionParser.h"
#include "jxtest/machine_root.h"

using namespace JxSetup::Data;

namespace {

// Selects which single install-mode flag a row sets. None sets no flag and gives InstallMode an
// empty value.
enum Mode { None, Install, Maintenance, Uninstall };
// InstallRequest means absent and to be installed, RemoveRequest means installed and to be
// removed, and KeepInstalled means installed with an install action, so there is nothing new to
// install.
enum Request { InstallRequest, RemoveRequest, KeepInstalled };

// Every run-kind bit except the enable and disable bits, which rows add themselves. Rows clear one
// bit to test an action that does not run in that kind of run.
constexpr uint32_t kAllModes =
    JX_SEQ_INSTALL | JX_SEQ_MAINTENANCE | JX_SEQ_UNINSTALL | JX_SEQ_UPDATE | JX_SEQ_UPGRADE;

// The defaults describe an Install run of an install request for a custom component with an empty
// condition, all run kinds, and both permissions granted.
struct DecisionCase {
    const char* name;
    bool expected;
    Mode mode = Install;
    int updateMode = 0; // 1 update, 2 upgrade (Maintenance)
    uint32_t actionFlags = kAllModes;
    Request request = InstallRequest;
    const char16_t* installmode = u"custom";
    const char16_t* condition = u"";
    bool componentForced = false;
    bool featureForced = false;
    bool activatable = false;
    bool activated = false;
    bool enableMode = false;
    bool disableMode = false;
    const char16_t* enableFeatures = u""; // the request of an activation run
    const char16_t* enableList = u"";     // activated when the sequence started
    const char16_t* disableList = u"";    // not activated then
    // The first field governs enabling and the second disabling, as EnableNotPermitted {false,
    // true} and DisableNotPermitted {true, false} show.
    JxActivationPermissions permissions = {true, true};
    const char16_t* extractaswpk = u"";
    const char16_t* excludefromupdate = u"";
    const char16_t* installifexist = u"";
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const DecisionCase& c, std::ostream* os) {
    *os << c.name;
}

// The cases set what differs from an Install run of an install request for a custom component.
DecisionCase Case(const char* name, bool expected) {
    // Aggregate initialisation sets name and expected, and every other member keeps its default.
    return DecisionCase{name, expected};
}

class ComponentDecision : public ::testing::TestWithParam<DecisionCase> {};

// Each row builds the feature "Backup" with one component, states the feature's request and
// activation, sets the run flags, and asks whether a CopyFiles action processes the component.
TEST_P(ComponentDecision, FollowsTheRunTheFeatureAndTheComponent) {
    const DecisionCase& c = GetParam();
    jxtest::TempMachineRoot root;
    JxData data;
    data.m_ProductInfo.productid = u"{PRODUCT}";

    JxFeature feature;
    feature.name = u"Backup";
    feature.m_Activatable = c.activatable;
    feature.forced = c.featureForced;
    JxComponent component;
    component.id = u"{C1}";
    component.installmode = c.installmode;
    component.condition = c.condition;
    component.forced = c.componentForced;
    component.extractaswpk = c.extractaswpk;
    component.excludefromupdate = c.excludefromupdate;
    component.installifexist = c.installifexist;
    // push_back copies the component and the feature into data. The call below passes the locals,
    // which hold the same fields.
    feature.components.push_back(component);
    data.m_Features.push_back(feature);

    // Both RemoveRequest and KeepInstalled describe a feature that is already installed.
    const bool installed = c.request != InstallRequest;
    // Feature lists are "$name$" strings.
    data.SetProperty(installed ? u"FeatureStateInstalled" : u"FeatureStateAbsent", u"$Backup$", 1);
    data.SetProperty(c.request == RemoveRequest ? u"FeatureActionRemove" : u"FeatureActionInstall",
                     u"$Backup$", 1);
    data.SetProperty(u"_EnableFeatures", c.enableFeatures, 1);
    // Sets the activation state that the activatable rows test.
    data.SetAllFeaturesActivated(c.activated);

    JxSequenceData& state = data.m_SequenceData;
    state.m_bInstallModeInstall = c.mode == Install;
    state.m_bInstallModeMaintenance = c.mode == Maintenance;
    state.m_bInstallModeUninstall = c.mode == Uninstall;
    const char16_t* modeNames[] = {u"", u"Install", u"Maintenance", u"Uninstall"};
    // modeNames is indexed by Mode, so its order must follow the enum.
    data.SetProperty(u"InstallMode", modeNames[c.mode], 1);
    // updateMode 0 sets neither flag, so the run is a plain maintenance or install run.
    state.m_bUpdate = c.updateMode == 1;
    state.m_bUpgrade = c.updateMode == 2;
    state.m_bEnableFeatureMode = c.enableMode;
    state.m_bDisableFeatureMode = c.disableMode;
    state.m_EnableList = c.enableList;
    state.m_DisableList = c.disableList;

    // The action takes the row's run-kind flags; the name and the empty second argument are the
    // same in every row.
    const JxSequenceAction action(u"CopyFiles", u"", c.actionFlags);
    EXPECT_EQ(data.IsComponentToBeProcessed(component, feature, action, c.permissions), c.expected);
    // No row here may fail the action. The last test in this file shows a condition that cannot be
    // evaluated does fail it.
    EXPECT_FALSE(state.m_bFailure);
}

// Builders of the rows: each names what differs.
DecisionCase With(DecisionCase c, void (*change)(DecisionCase&)) {
    change(c);
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    ComponentDecisions, ComponentDecision,
    ::testing::Values(
        // Install
        Case("InstallRequest", true),
        With(Case("InstallFeatureAlreadyInstalled", false),
             [](DecisionCase& c) { c.request = KeepInstalled; }),
        With(Case("InstallActionNotOnInstall", false),
             [](DecisionCase& c) { c.actionFlags = JX_SEQ_MAINTENANCE; }),
        With(Case("InstallLeavesActivatableToEnableDecision", false),
             [](DecisionCase& c) {
                 // With the enable flag, the install run leaves an activatable feature to the
                 // enable decision and skips it. The next row, without the flag, processes it.
                 c.activatable = true;
                 c.actionFlags |= JX_SEQ_ENABLE_FEATURE;
             }),
        With(Case("InstallActivatableWithoutEnableFlag", true),
             [](DecisionCase& c) { c.activatable = true; }),
        With(Case("ConditionFails", false), [](DecisionCase& c) { c.condition = u"_[UNSET_PROPERTY]"; }),
        With(Case("ConditionHolds", true), [](DecisionCase& c) { c.condition = u"![UNSET_PROPERTY]"; }),
        With(Case("ForcedComponent", true),
             [](DecisionCase& c) {
                 // A forced component is processed despite a failing condition and a feature with
                 // nothing to install.
                 c.componentForced = true;
                 c.condition = u"_[UNSET_PROPERTY]";
                 c.request = KeepInstalled;
             }),
        With(Case("ForcedFeature", true),
             [](DecisionCase& c) {
                 // A forced feature is processed with no install mode set, where the NoMode row
                 // gives false.
                 c.featureForced = true;
                 c.mode = None;
             }),
        With(Case("PermanentInstalled", true), [](DecisionCase& c) { c.installmode = u"Permanent"; }),
        With(Case("OtherInstallModeNever", false), [](DecisionCase& c) { c.installmode = u"sometimes"; }),
        With(Case("ExtractedAsPackageSkipsCounters", true),
             [](DecisionCase& c) {
                 // With an empty install mode, the component is processed once extractaswpk is
                 // "TRUE"; the unknown mode "sometimes" is never processed.
                 c.installmode = u"";
                 c.extractaswpk = u"TRUE";
             }),
        // Maintenance
        With(Case("MaintenanceInstall", true), [](DecisionCase& c) { c.mode = Maintenance; }),
        With(Case("MaintenanceRemove", true),
             [](DecisionCase& c) {
                 c.mode = Maintenance;
                 c.request = RemoveRequest;
             }),
        With(Case("MaintenanceRemoveActionNotOnUninstall", false),
             [](DecisionCase& c) {
                 // A removal in maintenance needs the uninstall bit. Install and maintenance bits
                 // alone give false.
                 c.mode = Maintenance;
                 c.request = RemoveRequest;
                 c.actionFlags = JX_SEQ_INSTALL | JX_SEQ_MAINTENANCE;
             }),
        With(Case("MaintenanceActionNotOnMaintenance", false),
             [](DecisionCase& c) {
                 // An install request in maintenance needs the maintenance bit.
                 c.mode = Maintenance;
                 c.actionFlags = JX_SEQ_INSTALL | JX_SEQ_UNINSTALL;
             }),
        With(Case("MaintenanceNothingToDo", false),
             [](DecisionCase& c) {
                 // Installed and kept installed leaves nothing for the action to do.
                 c.mode = Maintenance;
                 c.request = KeepInstalled;
             }),
        With(Case("PermanentNeverRemoved", false),
             [](DecisionCase& c) {
                 // A permanent component is refused on a remove request, though PermanentInstalled
                 // processes one on install.
                 c.mode = Maintenance;
                 c.request = RemoveRequest;
                 c.installmode = u"permanent";
             }),
        With(Case("Update", true),
             [](DecisionCase& c) {
                 c.mode = Maintenance;
                 c.updateMode = 1;
             }),
        With(Case("UpdateActionNotOnUpdate", false),
             [](DecisionCase& c) {
                 // An update needs the update bit even while the maintenance bit is set.
                 c.mode = Maintenance;
                 c.updateMode = 1;
                 c.actionFlags = kAllModes & ~JX_SEQ_UPDATE;
             }),
        With(Case("UpgradeActionOnUpdateOnly", false),
             [](DecisionCase& c) {
                 // An upgrade needs its own bit; the update bit does not stand in for it.
                 c.mode = Maintenance;
                 c.updateMode = 2;
                 c.actionFlags = kAllModes & ~JX_SEQ_UPGRADE;
             }),
        With(Case("Upgrade", true),
             [](DecisionCase& c) {
                 c.mode = Maintenance;
                 c.updateMode = 2;
             }),
        With(Case("UpgradeRemove", true),
             [](DecisionCase& c) {
                 // An upgrade processes a removal as well.
                 c.mode = Maintenance;
                 c.updateMode = 2;
                 c.request = RemoveRequest;
             }),
        With(Case("UpdateExcludedComponent", false),
             [](DecisionCase& c) {
                 // excludefromupdate skips the component in an update, but the next row shows it
                 // has no effect in a plain maintenance run.
                 c.mode = Maintenance;
                 c.updateMode = 1;
                 c.excludefromupdate = u"True";
             }),
        With(Case("ModifyIgnoresExclusionFromUpdate", true),
             [](DecisionCase& c) {
                 c.mode = Maintenance;
                 c.excludefromupdate = u"true";
             }),
        With(Case("MaintenanceActivatedFeature", true),
             [](DecisionCase& c) {
                 // With the enable flag, a maintenance run processes an activatable feature only
                 // while it is activated, as the next row shows.
                 c.mode = Maintenance;
                 c.activatable = true;
                 c.activated = true;
                 c.actionFlags |= JX_SEQ_ENABLE_FEATURE;
             }),
        With(Case("MaintenanceInactiveFeature", false),
             [](DecisionCase& c) {
                 c.mode = Maintenance;
                 c.activatable = true;
                 c.actionFlags |= JX_SEQ_ENABLE_FEATURE;
             }),
        // A disable action in a maintenance run processes an activatable feature only while it is
        // inactive: an active one is the disable-feature run's to touch.
        With(Case("MaintenanceInactiveFeatureOfADisableAction", true),
             [](DecisionCase& c) {
                 c.mode = Maintenance;
                 c.activatable = true;
                 c.actionFlags |= JX_SEQ_DISABLE_FEATURE;
             }),
        With(Case("MaintenanceActiveFeatureOfADisableAction", false),
             [](DecisionCase& c) {
                 c.mode = Maintenance;
                 c.activatable = true;
                 c.activated = true;
                 c.actionFlags |= JX_SEQ_DISABLE_FEATURE;
             }),
        // Uninstall
        With(Case("UninstallRemove", true),
             [](DecisionCase& c) {
                 // An uninstall processes only features requested for removal.
                 c.mode = Uninstall;
                 c.request = RemoveRequest;
             }),
        With(Case("UninstallWithoutRemoveRequest", false), [](DecisionCase& c) { c.mode = Uninstall; }),
        With(Case("UninstallActionNotOnUninstall", false),
             [](DecisionCase& c) {
                 c.mode = Uninstall;
                 c.request = RemoveRequest;
                 c.actionFlags = kAllModes & ~JX_SEQ_UNINSTALL;
             }),

        With(Case("NoMode", false), [](DecisionCase& c) { c.mode = None; }),
        // Enable-feature runs: the activation decision replaces the mode's.
        With(Case("EnableRequested", true),
             [](DecisionCase& c) {
                 // An enable run processes a feature named in _EnableFeatures even though it is
                 // kept installed.
                 c.mode = Maintenance;
                 c.request = KeepInstalled;
                 c.activatable = true;
                 c.enableMode = true;
                 c.actionFlags |= JX_SEQ_ENABLE_FEATURE;
                 c.enableFeatures = u"$Backup$";
             }),
        // A feature inactive when the sequence started is what an enable run activates; the list of
        // those features counts only for a disable action.
        With(Case("EnableOfAFeatureInactiveAtStart", true),
             [](DecisionCase& c) {
                 // disableList names the feature, yet the enable still goes ahead.
                 c.mode = Maintenance;
                 c.request = KeepInstalled;
                 c.activatable = true;
                 c.enableMode = true;
                 c.actionFlags |= JX_SEQ_ENABLE_FEATURE;
                 c.enableFeatures = u"$Backup$";
                 c.disableList = u"$Backup$";
             }),
        With(Case("InstallOfAFeatureInactiveAtStart", true),
             [](DecisionCase& c) {
                 // An install run ignores disableList.
                 c.activatable = true;
                 c.disableList = u"$Backup$";
             }),
        With(Case("EnableAlreadyActiveAtStart", false),
             [](DecisionCase& c) {
                 // enableList "$BACKUP$" matches despite its case, so the feature counts as active
                 // at the start and there is nothing to enable. A request written "$backup$" does
                 // not match, as EnableRequestWithCase shows.
                 c.mode = Maintenance;
                 c.request = KeepInstalled;
                 c.activatable = true;
                 c.enableMode = true;
                 c.actionFlags |= JX_SEQ_ENABLE_FEATURE;
                 c.enableFeatures = u"$Backup$";
                 c.enableList = u"$BACKUP$";
             }),
        With(Case("EnableNotPermitted", false),
             [](DecisionCase& c) {
                 // The enable permission is denied.
                 c.mode = Maintenance;
                 c.request = KeepInstalled;
                 c.activatable = true;
                 c.enableMode = true;
                 c.actionFlags |= JX_SEQ_ENABLE_FEATURE;
                 c.enableFeatures = u"$Backup$";
                 c.permissions = {false, true};
             }),
        With(Case("EnableAlreadyActivated", false),
             [](DecisionCase& c) {
                 // The feature is already activated, so the enable run has nothing to do.
                 c.mode = Maintenance;
                 c.request = KeepInstalled;
                 c.activatable = true;
                 c.activated = true;
                 c.enableMode = true;
                 c.actionFlags |= JX_SEQ_ENABLE_FEATURE;
                 c.enableFeatures = u"$Backup$";
             }),
        With(Case("EnableRequestWithCase", false),
             [](DecisionCase& c) {
                 c.mode = Maintenance;
                 c.request = KeepInstalled;
                 c.activatable = true;
                 c.enableMode = true;
                 c.actionFlags |= JX_SEQ_ENABLE_FEATURE;
                 c.enableFeatures = u"$backup$";
             }),
        // Disable-feature runs.
        With(Case("DisableActivated", true),
             [](DecisionCase& c) {
                 // A disable run processes an activated feature.
                 c.mode = Maintenance;
                 c.request = KeepInstalled;
                 c.activatable = true;
                 c.activated = true;
                 c.disableMode = true;
                 c.actionFlags |= JX_SEQ_DISABLE_FEATURE;
             }),
        With(Case("DisableAlreadyInactive", false),
             [](DecisionCase& c) {
                 c.mode = Maintenance;
                 c.request = KeepInstalled;
                 c.activatable = true;
                 c.disableMode = true;
                 c.actionFlags |= JX_SEQ_DISABLE_FEATURE;
             }),
        With(Case("DisableOnUninstallEvenIfInactive", true),
             [](DecisionCase& c) {
                 // An uninstall with the disable flag processes the feature even while it is
                 // inactive, unlike DisableAlreadyInactive in maintenance.
                 c.mode = Uninstall;
                 c.request = KeepInstalled;
                 c.activatable = true;
                 c.disableMode = true;
                 c.actionFlags |= JX_SEQ_DISABLE_FEATURE;
             }),
        With(Case("DisableKeepsRequestedFeature", false),
             [](DecisionCase& c) {
                 // A feature also named in _EnableFeatures is kept.
                 c.mode = Maintenance;
                 c.request = KeepInstalled;
                 c.activatable = true;
                 c.activated = true;
                 c.disableMode = true;
                 c.actionFlags |= JX_SEQ_DISABLE_FEATURE;
                 c.enableFeatures = u"$Backup$";
             }),
        With(Case("DisableInactiveAtStart", false),
             [](DecisionCase& c) {
                 // disableList names the feature, so the disable run skips it although it is
                 // activated.
                 c.mode = Maintenance;
                 c.request = KeepInstalled;
                 c.activatable = true;
                 c.activated = true;
                 c.disableMode = true;
                 c.actionFlags |= JX_SEQ_DISABLE_FEATURE;
                 c.disableList = u"$Backup$";
             }),
        With(Case("DisableNotPermitted", false),
             [](DecisionCase& c) {
                 // The disable permission is denied.
                 c.mode = Maintenance;
                 c.request = KeepInstalled;
                 c.activatable = true;
                 c.activated = true;
                 c.disableMode = true;
                 c.actionFlags |= JX_SEQ_DISABLE_FEATURE;
                 c.permissions = {true, false};
             }),
        // An activation request counts only in a run of its kind and for an action that takes it.
        With(Case("EnableRequestOutsideAnEnableRun", false),
             [](DecisionCase& c) {
                 // An enable request in an install run is not honoured even when the action has
                 // the enable flag.
                 c.activatable = true;
                 c.actionFlags |= JX_SEQ_ENABLE_FEATURE;
                 c.enableFeatures = u"$Backup$";
             }),
        With(Case("EnableRunSkipsAnActionWithoutTheEnableFlag", false),
             [](DecisionCase& c) {
                 c.mode = Maintenance;
                 c.request = KeepInstalled;
                 c.activatable = true;
                 c.enableMode = true;
                 c.enableFeatures = u"$Backup$";
             }),
        With(Case("EnableRunSkipsAFeatureThatIsNotActivatable", false),
             [](DecisionCase& c) {
                 c.mode = Maintenance;
                 c.request = KeepInstalled;
                 c.enableMode = true;
                 c.actionFlags |= JX_SEQ_ENABLE_FEATURE;
                 c.enableFeatures = u"$Backup$";
             }),
        // A deactivation likewise: only in a disable-feature run, for an action that takes it.
        With(Case("DisableActionOutsideADisableRun", false),
             [](DecisionCase& c) {
                 // A disable action outside a disable run skips an activated feature.
                 c.mode = Maintenance;
                 c.request = KeepInstalled;
                 c.activatable = true;
                 c.activated = true;
                 c.actionFlags |= JX_SEQ_DISABLE_FEATURE;
             }),
        With(Case("DisableRunSkipsAnActionWithoutTheDisableFlag", false),
             [](DecisionCase& c) {
                 c.mode = Maintenance;
                 c.request = KeepInstalled;
                 c.activatable = true;
                 c.activated = true;
                 c.disableMode = true;
             }),
        With(Case("DisableRunSkipsAFeatureThatIsNotActivatable", false),
             [](DecisionCase& c) {
                 // A feature that is not activatable is skipped even when marked activated.
                 c.mode = Maintenance;
                 c.request = KeepInstalled;
                 c.activated = true;
                 c.disableMode = true;
                 c.actionFlags |= JX_SEQ_DISABLE_FEATURE;
             })),
    [](const ::testing::TestParamInfo<DecisionCase>& info) { return std::string(info.param.name); });

// The counting pass asks the same questions, processes nothing and counts one step per question.
TEST(ComponentCounting, CountsEveryQuestionAndProcessesNothing) {
    jxtest::TempMachineRoot root;
    JxData data;
    JxFeature feature;
    feature.name = u"Core";
    JxComponent component;
    component.installmode = u"custom";
    component.forced = true;
    data.SetProperty(u"FeatureStateAbsent", u"$Core$", 1);
    data.SetProperty(u"FeatureActionInstall", u"$Core$", 1);
    data.m_SequenceData.m_bInstallModeInstall = true;
    // Only the first action carries JX_SEQ_COUNTS_OWN_STEPS, and the flags are the only difference
    // between the two actions.
    const JxSequenceAction counting(u"CopyFiles", u"", JX_SEQ_INSTALL | JX_SEQ_COUNTS_OWN_STEPS);
    const JxSequenceAction plain(u"AddRegValues", u"", JX_SEQ_INSTALL);

    // In the counting pass both calls return false. m_StepsMax ends at 1 after two calls, so one
    // of the two adds no step.
    data.m_CountingProcessSteps = true;
    EXPECT_FALSE(data.IsComponentToBeProcessed(component, feature, counting, {}));
    EXPECT_FALSE(data.IsComponentToBeProcessed(component, feature, plain, {}));
    EXPECT_EQ(data.m_StepsMax, 1u);

    // Outside the counting pass both calls return true, and m_StepsCurrent again ends at 1 after
    // two calls.
    data.m_CountingProcessSteps = false;
    EXPECT_TRUE(data.IsComponentToBeProcessed(component, feature, counting, {}));
    EXPECT_TRUE(data.IsComponentToBeProcessed(component, feature, plain, {}));
    EXPECT_EQ(data.m_StepsCurrent, 1u);
}

TEST(ComponentConditions, EmptyConditionsHoldAndNoActionFeaturesNeverMeetThem) {
    jxtest::TempMachineRoot root;
    std::mutex lock;
    std::vector<std::u16string> ends;
    // The callback keeps only END entries of GetConditionResult, and the mutex guards the vector
    // against calls from more than one thread.
    JxLog::SetCaptureForTesting(
        [&](int level, std::u16string_view, std::u16string_view context, std::u16string_view message) {
            std::lock_guard<std::mutex> guard(lock);
            if (level == LOG_END && context == u"JxSetup::Data::JxData::GetConditionResult")
                ends.emplace_back(message);
        });
    JxData data;
    data.SetProperty(u"SET_PROPERTY", u"x", 1);
    // An empty condition holds and is logged as plain "true" without the "Result of" text.
    EXPECT_TRUE(data.GetConditionResult(u""));
    // "_[X]" holds for a set property. ConditionFails and ConditionHolds show "_[UNSET_PROPERTY]"
    // false and "![UNSET_PROPERTY]" true.
    EXPECT_TRUE(data.GetConditionResult(u"_[SET_PROPERTY]"));
    EXPECT_FALSE(data.GetConditionResult(u"[SET_PROPERTY] == 'y'"));
    // The capture is removed before lock and ends, which the lambda refers to, go out of scope.
    JxLog::SetCaptureForTesting(nullptr);
    // The logged text shows the condition after "result = ", with its single quotes turned into
    // double quotes.
    EXPECT_EQ(ends, (std::vector<std::u16string>{u"true", u"Result of result = _[SET_PROPERTY] is true",
                                                 u"Result of result = [SET_PROPERTY] == \"y\" is false"}));

    JxComponent component;
    JxFeature feature;
    // The exact text "noaction" makes even an empty condition fail. The capitalised form on the
    // next line is not taken as that mode.
    feature.mode = u"noaction";
    EXPECT_FALSE(data.IsComponentConditionMet(component, feature));
    feature.mode = u"NoAction"; // compared exactly
    EXPECT_TRUE(data.IsComponentConditionMet(component, feature));
    // A failing condition is still false for a feature in any other mode.
    component.condition = u"_[UNSET_PROPERTY]";
    EXPECT_FALSE(data.IsComponentConditionMet(component, feature));
}

} // namespace

// A condition that cannot be evaluated is no "false": a component that an install would process on
// it fails the action instead of being passed over as if it were not wanted. A removal still goes on
// (an uninstall must be able to clean up after a broken definition), passing the component over.
TEST(ComponentConditions, AConditionThatCannotBeEvaluatedFailsTheActionOfAnInstall) {
    // Nesting one level deeper than JxExpressionParser::kMaxNesting, with 1==1 inside.
    const std::u16string deep = std::u16string(JxExpressionParser::kMaxNesting + 1, u'(') + u"1==1" +
                                std::u16string(JxExpressionParser::kMaxNesting + 1, u')');
    // The broken conditions are a trailing operator, an unclosed parenthesis and nesting past the
    // limit.
    const std::u16string broken[] = {u"[VersionNT] >= 600 |", u"([VersionNT] >= 600", deep};
    for (const std::u16string& condition : broken) {
        for (const bool uninstall : {false, true}) {
            // Only the first 40 characters go into the trace, which keeps the deep case readable.
            SCOPED_TRACE(jxtext::N(condition.substr(0, 40)) + (uninstall ? " uninstall" : " install"));
            jxtest::TempMachineRoot root;
            JxData data;
            JxFeature feature;
            feature.name = u"Core";
            JxComponent component;
            component.id = u"{C1}";
            component.installmode = u"custom";
            component.condition = condition;
            data.SetProperty(uninstall ? u"FeatureStateInstalled" : u"FeatureStateAbsent", u"$Core$", 1);
            data.SetProperty(uninstall ? u"FeatureActionRemove" : u"FeatureActionInstall", u"$Core$", 1);
            // Exactly one of the two mode flags is set, matching the request written above.
            data.m_SequenceData.m_bInstallModeInstall = !uninstall;
            data.m_SequenceData.m_bInstallModeUninstall = uninstall;
            const JxSequenceAction action(u"AddRegValues", u"", kAllModes);

            // Both runs pass the component over. Only the install records a failure, naming the
            // action and the component id in the description.
            EXPECT_FALSE(data.IsComponentToBeProcessed(component, feature, action, {}));
            EXPECT_EQ(data.m_SequenceData.m_bFailure, !uninstall);
            if (!uninstall) {
                EXPECT_EQ(data.m_SequenceData.m_Error.m_ActionName, u"AddRegValues");
                EXPECT_NE(
                    data.m_SequenceData.m_Error.m_Description.find(u"of component {C1} cannot be evaluated"),
                    std::u16string::npos);
            }
        }
    }
    // A condition that is merely false is no failure.
    jxtest::TempMachineRoot root;
    JxData data;
    JxComponent component;
    component.installmode = u"custom";
    // A condition that parses but is expected to be false. The result is false and no failure is
    // recorded.
    component.condition = u"[VersionNT] >= 600000";
    JxFeature feature;
    feature.name = u"Core";
    data.SetProperty(u"FeatureStateAbsent", u"$Core$", 1);
    data.SetProperty(u"FeatureActionInstall", u"$Core$", 1);
    data.m_SequenceData.m_bInstallModeInstall = true;
    EXPECT_FALSE(
        data.IsComponentToBeProcessed(component, feature, JxSequenceAction(u"X", u"", kAllModes), {}));
    EXPECT_FALSE(data.m_SequenceData.m_bFailure);
}
