// Lookups over the loaded definition: components by id, feature sizes from the file metadata,
// and the switch that installs resource files in every language.
#include <gtest/gtest.h>

#include "loader_support.h"

using namespace JxSetup::Data;
using jxloadertest::LoaderTest;

namespace {

// Each test starts from a loaded definition: Core holds {A} and {B} with destination folders,
// Addon depends on Core and holds {C}, and Other holds {D}. SetUp asserts the load, so no test
// runs on empty features.
class LoaderLookup : public LoaderTest {
protected:
    void SetUp() override {
        jxloadertest::WriteDefinition(
            "<Setup productid=\"{3C1F8E20-5A4B-4D7E-9F21-6B0A2C8D4E13}\"><SetupFeatures>"
            "<SetupFeature name=\"Core\"><SetupComponents>"
            "<SetupComponent id=\"{A}\" destinationdir=\"a\"/><SetupComponent id=\"{B}\" "
            "destinationdir=\"b\"/>"
            "</SetupComponents></SetupFeature>"
            "<SetupFeature name=\"Addon\" dependson=\"Core\"><SetupComponents>"
            "<SetupComponent id=\"{C}\"/></SetupComponents></SetupFeature>"
            "<SetupFeature name=\"Other\"><SetupComponents><SetupComponent id=\"{D}\"/></SetupComponents>"
            "</SetupFeature>"
            "</SetupFeatures></Setup>");
        ASSERT_TRUE(m_Data.LoadConfiguration()) << m_Log.Dump();
    }
};

TEST_F(LoaderLookup, ComponentsById) {
    // An unknown id yields a component whose id is "Invalid" and whose destination is empty, not a
    // failure.
    const JxComponent missing = m_Data.GetComponent(u"{Z}");
    EXPECT_EQ(missing.id, u"Invalid");
    EXPECT_EQ(missing.destinationdir, u"");
    EXPECT_EQ(m_Data.GetComponent(u"{a}").id, u"Invalid") << "ids compare exactly";
    EXPECT_EQ(m_Data.GetComponent(u"{B}").destinationdir, u"b");

    // Relies on features being kept in the definition's order, so index 0 is Core.
    const JxFeature& core = m_Data.m_Features[0];
    EXPECT_EQ(m_Data.GetComponentOfFeature(u"{A}", core).destinationdir, u"a");
    // Only the given feature is searched; a miss gives an empty id here, unlike GetComponent's
    // "Invalid".
    EXPECT_EQ(m_Data.GetComponentOfFeature(u"{C}", core).id, u"") << "another feature's component";
}

struct SizeCase {
    const char* name;
    // Each pair becomes one file metadata row; the size is text and is parsed by GetFeatureSize.
    std::vector<std::pair<std::u16string, std::u16string>> metadata; // component id, size
    const char16_t* feature;
    int32_t expected;
    bool warning;
};

// Derives from LoaderLookup, so each row's metadata is added to the loaded three-feature
// definition.
class LoaderFeatureSize : public LoaderLookup, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(LoaderFeatureSize, SumsTheMetadataOfTheFeatureAndItsDependents) {
    const SizeCase& row = GetParam();
    for (const auto& [componentId, size] : row.metadata) {
        JxFile file;
        file.name = u"file.bin";
        file.componentid = componentId;
        file.size = size;
        m_Data.m_FileMetaInformation.push_back(file);
    }
    EXPECT_EQ(m_Data.GetFeatureSize(row.feature), row.expected);
    EXPECT_EQ(m_Log.Has("WARNING", "is not a number"), row.warning) << m_Log.Dump();
    // Checks that the lock is released after the call, on the warning paths as well.
    EXPECT_FALSE(m_Data.m_Mutex.IsHeldByCurrentThread()) << "the lock is released on every way out";
}

// Text that is not a plain number ("12 KB", "1,5", an Arabic-Indic digit, "inf") counts as zero
// and logs a warning. An empty size is skipped without a warning, 1e300 is capped at INT32_MAX,
// and an unknown feature gives 0.
INSTANTIATE_TEST_SUITE_P(
    LoaderSizes, LoaderFeatureSize,
    ::testing::Values(
        SizeCase{"SumIsTruncated", {{u"{A}", u"900.38"}, {u"{B}", u"1025.49"}}, u"Core", 1925, false},
        SizeCase{"ComponentIdIgnoresCase", {{u"{a}", u"10.5"}}, u"Core", 10, false},
        SizeCase{"DependentFeatureCounts", {{u"{A}", u"1"}, {u"{C}", u"2.5"}}, u"Core", 3, false},
        SizeCase{"OtherFeaturesDoNot", {{u"{A}", u"1"}, {u"{D}", u"100"}}, u"Core", 1, false},
        SizeCase{"EmptySizeIsSkipped", {{u"{A}", u""}, {u"{B}", u"4"}}, u"Core", 4, false},
        SizeCase{"NotANumberCountsZero", {{u"{A}", u"12 KB"}, {u"{B}", u"4"}}, u"Core", 4, true},
        SizeCase{"CommaIsNoDecimalPoint", {{u"{A}", u"1,5"}, {u"{B}", u"4"}}, u"Core", 4, true},
        SizeCase{"OtherDigitsAreNoNumber", {{u"{A}", u"\u0661"}, {u"{B}", u"4"}}, u"Core", 4, true},
        SizeCase{"InfinityIsNoSize", {{u"{A}", u"inf"}}, u"Core", 0, true},
        SizeCase{"HugeSumIsCapped", {{u"{A}", u"1e300"}}, u"Core", INT32_MAX, false},
        SizeCase{"UnknownFeature", {{u"{A}", u"1"}}, u"Nope", 0, false}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// FeatureStateInstalled names features as $Name$, separated by commas. With $Core$,$Addon$, Core's
// own sum already holds Addon: 1.9 + 2.2 = 4.1, giving 4 rather than 6. With $Core$,$Other$: 1.9 +
// 2.2 + 100 = 104.1, giving 104.
TEST_F(LoaderLookup, InstalledSizeCountsDependentsWithTheirFeature) {
    for (const auto& [componentId, size] : {std::pair{u"{A}", u"1.9"}, {u"{C}", u"2.2"}, {u"{D}", u"100"}}) {
        JxFile file;
        file.componentid = componentId;
        file.size = size;
        m_Data.m_FileMetaInformation.push_back(file);
    }
    // Addon counts once, through Core; Other is not installed.
    m_Data.SetProperty(u"FeatureStateInstalled", u"$Core$,$Addon$", 1);
    EXPECT_EQ(m_Data.GetInstalledFeaturesSize(), 4);
    m_Data.SetProperty(u"FeatureStateInstalled", u"$Core$,$Other$", 1);
    EXPECT_EQ(m_Data.GetInstalledFeaturesSize(), 104);
}

// The switch is the _InstallAllRessources property, the resource is the file's resource flag, and
// before and after are its installallcontainedlanguages value.
struct ResourceCase {
    const char* name;
    const char16_t* switchValue;
    const char16_t* resource;
    const char16_t* before;
    const char16_t* after;
};

class LoaderResources : public LoaderTest, public ::testing::WithParamInterface<ResourceCase> {};

// A file is changed only when the switch is on and its resource flag reads true in any letter
// case. A value that already reads true is kept as written; "false" or an empty value becomes
// "true".
TEST_P(LoaderResources, InstallAllLanguagesWhenAsked) {
    const ResourceCase& row = GetParam();
    JxFile file;
    file.resource = row.resource;
    file.EditRare().installallcontainedlanguages = row.before;
    m_Data.m_Files.push_back(file);
    m_Data.SetProperty(u"_InstallAllRessources", row.switchValue, 1);
    m_Data.InstallAllContainedRessources();
    EXPECT_EQ(m_Data.m_Files[0].Rare().installallcontainedlanguages, row.after);
}

// The switch is tested as "TRUE" and "true"; when it is "false" or empty, files keep their value.
INSTANTIATE_TEST_SUITE_P(
    LoaderResourceCases, LoaderResources,
    ::testing::Values(ResourceCase{"SwitchOn", u"TRUE", u"true", u"", u"true"},
                      ResourceCase{"ResourceAnyCase", u"true", u"True", u"false", u"true"},
                      ResourceCase{"AlreadySetStaysAsWritten", u"true", u"true", u"TRUE", u"TRUE"},
                      ResourceCase{"NoResource", u"true", u"false", u"", u""},
                      ResourceCase{"SwitchOff", u"false", u"true", u"", u""},
                      ResourceCase{"SwitchMissing", u"", u"true", u"no", u"no"}),
    [](const ::testing::TestParamInfo<ResourceCase>& info) { return std::string(info.param.name); });

} // namespace
