// Activations of activatable features stored in the product's "ActivatedFeatures" key: written by
// one run, read by the next, and compared with a requested set.
#include <gtest/gtest.h>

#include "jxbase/reg.h"
#include "jxsetupdata/JxData.h"
#include "jxtest/machine_root.h"
#include "loader_support.h"

using namespace JxSetup::Data;

namespace {

// The key of product "{PRODUCT}" under HKEY_CLASSES_ROOT; tests write it directly to set up what a
// previous run would have stored.
const WCHAR* const kKey = u"JxSetup\\{PRODUCT}\\ActivatedFeatures";

// Sets the product id and three features. Only Backup and Firewall are activatable, so Core stays
// out of every stored list.
void Define(JxData& data, const std::u16string& productId) {
    data.m_ProductInfo.productid = productId;
    for (const char16_t* name : {u"Core", u"Backup", u"Firewall"}) {
        JxFeature feature;
        feature.name = name;
        // Comparing with a std::u16string compares the text; comparing the raw pointer with the
        // literal would compare addresses.
        feature.m_Activatable = name != std::u16string(u"Core");
        data.m_Features.push_back(feature);
    }
}

// m_Root and m_Log are declared before m_Data, so they are built before it and destroyed after it.
class ActivationStore : public ::testing::Test {
protected:
    ActivationStore() { Define(m_Data, u"{PRODUCT}"); }
    // Reads the stored activations into a fresh vector, so nothing from an earlier read is mixed
    // in.
    std::vector<JxData::JxActivatedFeature> Stored(JxData& data) {
        std::vector<JxData::JxActivatedFeature> out;
        data.GetActivatedFeatures(out);
        return out;
    }

    jxtest::TempMachineRoot m_Root;
    jxloadertest::CLogLines m_Log;
    JxData m_Data;
};

TEST_F(ActivationStore, OneRunStoresWhatTheNextRunReads) {
    EXPECT_TRUE(Stored(m_Data).empty()); // no key yet
    // The all-activated answer is switched on first so that the check after storing shows that
    // SetActivatedFeatures ends it.
    m_Data.SetAllFeaturesActivated(true);
    m_Data.SetProperty(u"_EnableFeatures", u"$backup$", 1);
    m_Data.SetActivatedFeatures();
    // Storing ends the all-activated answer.
    EXPECT_FALSE(m_Data.IsFeatureActivated(u"Firewall"));

    // A second JxData with the same product id reads the key that m_Data wrote, as the next run
    // would.
    JxData next;
    Define(next, u"{PRODUCT}");
    // "$backup$" matched Backup regardless of case, and the entry keeps the feature's own
    // spelling. Firewall was not requested, so it is stored as inactive.
    EXPECT_EQ(Stored(next),
              (std::vector<JxData::JxActivatedFeature>{{true, u"$Backup$"}, {false, u"$Firewall$"}}));
    EXPECT_TRUE(next.IsFeatureActivated(u"Backup"));
    // Names are accepted with or without the "$" delimiters.
    EXPECT_TRUE(next.IsFeatureActivated(u"$Backup$"));
    EXPECT_FALSE(next.IsFeatureActivated(u"Firewall"));
    EXPECT_FALSE(next.IsFeatureActivated(u"Core")); // never stored

    // Writing through `next` changes the shared key, and m_Data now reads the key because its
    // all-activated answer has ended.
    next.SetFeatureActivationState(u"Firewall", true);
    EXPECT_TRUE(m_Data.IsFeatureActivated(u"Firewall"));
    // The default of 7 would show a missing value; 1 is the DWORD stored for an active feature.
    EXPECT_EQ(CReg::GetIntFromRegistry(HKEY_CLASSES_ROOT, kKey, u"Firewall", 7, 0), 1u);
    EXPECT_FALSE(m_Log.Has("ERROR", "")) << m_Log.Dump();
}

// Three values the list must not take as active: a DWORD of 2, a string "1", and the key's default
// value, which has an empty name and does not appear in the list.
TEST_F(ActivationStore, OnlyADwordOfOneIsActiveInTheList) {
    ASSERT_EQ(CReg::PutIntToRegistry(HKEY_CLASSES_ROOT, kKey, u"Backup", 2, 0), 0);
    CReg::PutStringToRegistry(HKEY_CLASSES_ROOT, kKey, u"Firewall", u"1", CRegStringType::Sz, 0);
    CReg::PutStringToRegistry(HKEY_CLASSES_ROOT, kKey, u"", u"default", CRegStringType::Sz, 0);
    // The two readings of 2 differ: IsFeatureActivated counts any value but 0.
    EXPECT_TRUE(m_Data.IsFeatureActivated(u"Backup"));
    EXPECT_EQ(Stored(m_Data),
              (std::vector<JxData::JxActivatedFeature>{{false, u"$Backup$"}, {false, u"$Firewall$"}}));
}

// Values of other types are listed as not active, whatever their bytes; a value longer than the
// first buffer is read whole and the values after it (in the order of their names) are still
// listed.
TEST_F(ActivationStore, ValuesOfOtherTypesAreListedAsNotActive) {
    // The raw API is used because these values are binary and QWORD types.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The first byte is 1 and the rest are 0, so each value's data begins with a 1 whatever its
    // type and length.
    const BYTE one[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    std::vector<BYTE> longer(40, 0);
    longer[0] = 1;
    ASSERT_EQ(RegSetValueExW(key, u"Byte", 0, REG_BINARY, one, 1), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"Long", 0, REG_BINARY, longer.data(), 40), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"Quad", 0, REG_QWORD, one, 8), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"Dword", 0, REG_DWORD, one, 4), ERROR_SUCCESS);
    RegCloseKey(key);
    // The values are written in the order Byte, Long, Quad, Dword but are listed in the order of
    // their names. Only the REG_DWORD counts as active.
    EXPECT_EQ(Stored(m_Data),
              (std::vector<JxData::JxActivatedFeature>{
                  {false, u"$Byte$"}, {true, u"$Dword$"}, {false, u"$Long$"}, {false, u"$Quad$"}}));
}

// With an empty id the key path would shrink to "JxSetup\\ActivatedFeatures". The test shows that
// nothing is written there, and that a value placed there by hand is not read either.
TEST_F(ActivationStore, AnEmptyProductIdAddressesNoKey) {
    JxData data;
    Define(data, u"");
    data.SetProperty(u"_EnableFeatures", u"$Backup$", 1);
    data.SetActivatedFeatures();
    data.SetFeatureActivationState(u"Backup", true);
    EXPECT_FALSE(CReg::IsValidPath(HKEY_CLASSES_ROOT, u"JxSetup\\ActivatedFeatures", 0));
    ASSERT_EQ(CReg::PutIntToRegistry(HKEY_CLASSES_ROOT, u"JxSetup\\ActivatedFeatures", u"Backup", 1, 0), 0);
    EXPECT_FALSE(data.IsFeatureActivated(u"Backup"));
    EXPECT_TRUE(Stored(data).empty());
    EXPECT_TRUE(m_Log.Has("ERROR", "The product id is empty"));
}

// One comparison of stored values against a request; `changes` is the expected answer.
struct RequestCase {
    const char* name;
    DWORD backup, firewall; // stored; 9 = no value
    const char16_t* requested;
    bool changes;
};

// gtest uses this to print a case by its name instead of its raw bytes.
void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.name;
}

class ActivationRequest : public ActivationStore, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(ActivationRequest, ChangesWhenARequestDiffersFromTheStore) {
    const RequestCase& c = GetParam();
    if (c.backup != 9)
        ASSERT_EQ(CReg::PutIntToRegistry(HKEY_CLASSES_ROOT, kKey, u"Backup", c.backup, 0), 0);
    if (c.firewall != 9)
        ASSERT_EQ(CReg::PutIntToRegistry(HKEY_CLASSES_ROOT, kKey, u"Firewall", c.firewall, 0), 0);
    // HasValidFeatureActivationAction takes the request as an argument.
    EXPECT_EQ(m_Data.HasValidFeatureActivationAction(c.requested), c.changes);
    // The per-feature check reads the same request from "_EnableFeatures".
    m_Data.SetProperty(u"_EnableFeatures", c.requested, 1);
    // The answer is true when either activatable feature would change, matching the answer for the
    // whole request.
    EXPECT_EQ(m_Data.FeatureHasValidActivationAction(u"Backup") ||
                  m_Data.FeatureHasValidActivationAction(u"Firewall"),
              c.changes);
}

// "AsStored": "$BACKUP$" is found inside surrounding text regardless of case, Backup stays 1 and
// Firewall stays 0, so nothing changes. "OneSwitchedOff": Firewall is stored 1 but not asked, so
// it would go off. "InactiveFeatureNotAsked": Core is not activatable, so asking for it changes
// nothing.
INSTANTIATE_TEST_SUITE_P(Requests, ActivationRequest,
                         ::testing::Values(RequestCase{"NothingStoredNothingAsked", 9, 9, u"", false},
                                           RequestCase{"NothingStoredOneAsked", 9, 9, u"$Backup$", true},
                                           RequestCase{"AsStored", 1, 0, u"x$BACKUP$x", false},
                                           RequestCase{"OneSwitchedOff", 1, 1, u"$Backup$", true},
                                           RequestCase{"AnyNonZeroIsActive", 2, 0, u"$Backup$", false},
                                           RequestCase{"InactiveFeatureNotAsked", 0, 0, u"$Core$", false}),
                         [](const ::testing::TestParamInfo<RequestCase>& info) {
                             // Each instance is named after its case.
                             return std::string(info.param.name);
                         });

TEST(ActivationRequestNoFeatures, NothingToChangeWithoutActivatableFeatures) {
    // This test has no fixture, so it makes its own machine root.
    jxtest::TempMachineRoot root;
    JxData data;
    data.m_ProductInfo.productid = u"{PRODUCT}";
    EXPECT_FALSE(data.HasValidFeatureActivationAction(u"$A$"));
}

TEST_F(ActivationStore, LogsEveryComparison) {
    m_Data.SetProperty(u"_EnableFeatures", u"$Firewall$", 1);
    EXPECT_TRUE(m_Data.FeatureHasValidActivationAction(u"Firewall"));
    // Each comparison logs the feature, its stored state and the requested state, and a final END
    // line gives the result.
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Feature: Firewall - Activated: false - Activate: true"));
    EXPECT_TRUE(m_Log.Has("END", "true"));
}

} // namespace

// A feature has an action to carry out when it is to be installed or removed (not in a run that
// only switches activations) or when its activation is to change; a name that is no feature has
// none, whatever the lists hold.
TEST_F(ActivationStore, AFeatureHasAnActionWhenItIsInstalledRemovedOrSwitched) {
    // install, remove and prohibited fill the three FeatureAction properties; enable fills
    // "_EnableFeatures".
    const struct {
        const char* what;
        const char16_t* install;
        const char16_t* remove;
        const char16_t* prohibited;
        const char16_t* enable;
        bool activationMode;
        const char16_t* feature;
        bool result;
    } cases[] = {
        {"nothing asked", u"", u"", u"", u"", false, u"Core", false},
        {"installed, any case of the name", u"$Core$", u"", u"", u"", false, u"CORE", true},
        {"removed", u"", u"$Core$", u"", u"", false, u"Core", true},
        {"another feature installed", u"$Backup$", u"$Firewall$", u"", u"", false, u"Core", false},
        {"installed but prohibited", u"$Core$", u"", u"$core$", u"", false, u"Core", false},
        {"installed in an activation run", u"$Core$", u"$Core$", u"", u"", true, u"Core", false},
        {"activated", u"", u"", u"", u"$Backup$", false, u"Backup", true},
        {"activated in an activation run", u"", u"", u"", u"$Backup$", true, u"Backup", true},
        {"no feature of the name", u"$Other$", u"", u"", u"$Other$", false, u"Other", false},
    };
    // A fresh JxData for each case, so properties set in one case cannot leak into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JxData data;
        Define(data, u"{PRODUCT}");
        // In activation mode the install and remove lists are ignored, but the activation list
        // still counts.
        if (c.activationMode)
            data.SetFeatureActivationMode();
        data.SetProperty(u"FeatureActionInstall", c.install, 1);
        data.SetProperty(u"FeatureActionRemove", c.remove, 1);
        data.SetProperty(u"FeatureActionProhibited", c.prohibited, 1);
        data.SetProperty(u"_EnableFeatures", c.enable, 1);
        EXPECT_EQ(data.FeatureHasValidAction(c.feature), c.result);
    }
}
