// The shared-component counters against a fresh registry: the decisions per feature action with the
// counts they save, and the side-by-side counters of installed products.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxbase/reg.h"
#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxShareCounterList.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"

using namespace JxSetup::Data;

namespace {

// Relative key below HKEY_CLASSES_ROOT with one key per component id and, below that, one key per
// feature holding "ShareCount" and "DestinationDir".
const std::u16string kComponents = u"JxSetup\\Components";
// A destination kept unexpanded, as the definition writes it; features whose counters name this
// same folder share the component, unlike the "[INSTALLDIR]" case.
const std::u16string kShared = u"[CommonFilesFolder]Tolvane\\Shared\\";
// Key below HKEY_LOCAL_MACHINE whose named DWORD values are the side-by-side counters, one value
// per counter name.
const WCHAR* const kSxsKey = u"SOFTWARE\\TOLVANE";

// One feature's counter as the registry holds it: the feature key's name, its "DestinationDir"
// string and its "ShareCount" DWORD.
struct Stored {
    const char16_t* feature;
    const char16_t* destination;
    DWORD count;
};

// One call of GetShareCountResult: feature, destination, the name of the action property and the
// answer expected from the list.
struct Call {
    const char16_t* feature;
    const char16_t* destination;
    const char16_t* action;
    bool result;
};

struct CounterCase {
    const char* name;
    std::vector<Stored> before; // counters of the component "{C}"
    // Passed to SetUpdate before any call; only "AnUpdateKeepsAnExistingCount" sets it, and there
    // a removal still answers true while the stored count 1 stays.
    bool update;
    std::vector<Call> calls;
    std::vector<Stored> after; // the feature keys of "{C}" after the save; none: the key is gone
};

// Lets gtest print a parameter by its case name instead of the bytes of the struct.
void PrintTo(const CounterCase& c, std::ostream* os) {
    *os << c.name;
}

// For "Core" this gives "JxSetup\Components\{C}\Core"; every case uses the one component id "{C}".
std::u16string FeatureKey(const std::u16string& feature) {
    return kComponents + u"\\{C}\\" + feature;
}

// Writes both values of one feature key; the test calls it for each entry of "before", so the list
// meets them as the state earlier installs left.
void Store(const Stored& counter) {
    CReg::PutIntToRegistry(HKEY_CLASSES_ROOT, FeatureKey(counter.feature).c_str(), u"ShareCount",
                           counter.count, 0);
    CReg::PutStringToRegistry(HKEY_CLASSES_ROOT, FeatureKey(counter.feature).c_str(), u"DestinationDir",
                              counter.destination, CRegStringType::Sz, 0);
}

// The feature keys below "{C}" as they are now.
std::vector<std::u16string> StoredFeatures() {
    // Stays empty when the component's key cannot be opened, which is how a deleted key shows up
    // in the comparison.
    std::vector<std::u16string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (kComponents + u"\\{C}").c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return names;
    WCHAR name[256];
    for (DWORD index = 0;; ++index) {
        // Reset before each call because RegEnumKeyExW takes the buffer size in characters and
        // overwrites it with the length of the returned name, terminator excluded.
        DWORD length = 256;
        // ERROR_NO_MORE_ITEMS past the last key ends the loop; any other failure ends it the same
        // way with the names read so far.
        if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    RegCloseKey(key);
    return names;
}

class ShareCounters : public ::testing::TestWithParam<CounterCase> {
protected:
    jxtest::TempMachineRoot m_Root;
    jxtest::CLogCapture m_Log;
};

// One case end to end: stored counters, one list answering the calls in order, a single save with
// "Install", then the registry compared with "after".
TEST_P(ShareCounters, DecidesPerFeatureActionAndSavesTheCounts) {
    const CounterCase& c = GetParam();
    for (const Stored& counter : c.before)
        Store(counter);
    // Created only after the counters are stored, so the list finds them whenever it reads the
    // registry.
    JxShareCounterList list;
    list.SetUpdate(c.update);
    for (const Call& call : c.calls)
        EXPECT_EQ(list.GetShareCountResult(u"{C}", call.feature, call.destination, call.action), call.result)
            << jxtext::N(call.feature) << " " << jxtext::N(call.action) << "\n"
            << m_Log.Dump();
    // One save covers all calls: in "InstallAndRemovalInOneRun" an install and then a removal of
    // the same feature end with count 1 stored, not with the key gone.
    list.SaveShareCounter(u"Install");

    std::vector<std::u16string> expected;
    for (const Stored& counter : c.after) {
        expected.push_back(counter.feature);
        const std::u16string key = FeatureKey(counter.feature);
        EXPECT_EQ(CReg::GetIntFromRegistry(HKEY_CLASSES_ROOT, key.c_str(), u"ShareCount", 0, 0),
                  counter.count);
        EXPECT_EQ(CReg::GetStringFromRegistry(HKEY_CLASSES_ROOT, key.c_str(), u"DestinationDir", u"", 0),
                  counter.destination);
    }
    // The whole list is compared in order, so a leftover feature key fails and "after" must list
    // features in the order the enumeration returns them.
    EXPECT_EQ(StoredFeatures(), expected);
    // The component's key goes with its last feature.
    EXPECT_EQ(CReg::IsValidPath(HKEY_CLASSES_ROOT, (kComponents + u"\\{C}").c_str(), 0), !c.after.empty());
}

// Traces: in "RemovalWhileAnotherFeatureHoldsIt" Core and Other each hold 1 in kShared, so
// removing Core answers false and only Other's key stays; in "RemovalBelowTheInstallationFolder"
// the same two counters in "[INSTALLDIR]" do not hold Core back, which answers true; in
// "AStoredFiveCountsAsOne" one feature with 5 is treated like 1, its removal answers true and the
// key goes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShareCounters,
    ::testing::Values(CounterCase{"FirstInstall",
                                  {},
                                  false,
                                  {{u"Core", kShared.c_str(), u"FeatureActionInstall", true}},
                                  {{u"Core", kShared.c_str(), 1}}},
                      // Another feature (another product's) holds the component in the same folder: it stays.
                      CounterCase{"RemovalWhileAnotherFeatureHoldsIt",
                                  {{u"Core", kShared.c_str(), 1}, {u"Other", kShared.c_str(), 1}},
                                  false,
                                  {{u"Core", kShared.c_str(), u"FeatureActionRemove", false}},
                                  {{u"Other", kShared.c_str(), 1}}},
                      // A feature added beside the holders of the folder takes none of their counts.
                      CounterCase{"AFeatureAddedBesideTheHoldersLeavesTheirCounts",
                                  {{u"Core", kShared.c_str(), 1}, {u"Other", kShared.c_str(), 1}},
                                  false,
                                  {{u"New", kShared.c_str(), u"FeatureActionInstall", true},
                                   {u"Core", kShared.c_str(), u"FeatureActionRemove", false}},
                                  {{u"New", kShared.c_str(), 1}, {u"Other", kShared.c_str(), 1}}},
                      CounterCase{"LastRemoval",
                                  {{u"Core", kShared.c_str(), 1}},
                                  false,
                                  {{u"Core", kShared.c_str(), u"FeatureActionRemove", true}},
                                  {}},
                      // Below the installation folder a component belongs to its own product.
                      CounterCase{"RemovalBelowTheInstallationFolder",
                                  {{u"Core", u"[INSTALLDIR]", 1}, {u"Other", u"[INSTALLDIR]", 1}},
                                  false,
                                  {{u"Core", u"[INSTALLDIR]", u"FeatureActionRemove", true}},
                                  {{u"Other", u"[INSTALLDIR]", 1}}},
                      CounterCase{"AStoredFiveCountsAsOne",
                                  {{u"Core", kShared.c_str(), 5}},
                                  false,
                                  {{u"Core", kShared.c_str(), u"FeatureActionRemove", true}},
                                  {}},
                      CounterCase{"InstallAndRemovalInOneRun",
                                  {},
                                  false,
                                  {{u"Core", kShared.c_str(), u"FeatureActionInstall", true},
                                   {u"Core", kShared.c_str(), u"FeatureActionRemove", true}},
                                  {{u"Core", kShared.c_str(), 1}}},
                      CounterCase{"AnUpdateKeepsAnExistingCount",
                                  {{u"Core", kShared.c_str(), 1}},
                                  true,
                                  {{u"Core", kShared.c_str(), u"FeatureActionRemove", true}},
                                  {{u"Core", kShared.c_str(), 1}}},
                      CounterCase{"NothingToDoKeepsTheCount",
                                  {{u"Core", kShared.c_str(), 1}},
                                  false,
                                  {{u"Core", kShared.c_str(), u"FeatureActionNothing", false}},
                                  {{u"Core", kShared.c_str(), 1}}},
                      // A destination that changed between versions: this run's entry is written last.
                      CounterCase{"TheDestinationChanged",
                                  {{u"Core", u"C:\\Old\\", 1}},
                                  false,
                                  {{u"Core", kShared.c_str(), u"FeatureActionInstall", true}},
                                  {{u"Core", kShared.c_str(), 1}}}),
    [](const ::testing::TestParamInfo<CounterCase>& info) { return std::string(info.param.name); });

// Reload drops the decisions recorded since the list was made: an install that answered true is
// then saved as nothing.
TEST(ShareCounterList, ReloadForgetsWhatAPassRecorded) {
    jxtest::TempMachineRoot root;
    JxShareCounterList list;
    // The new root's registry is empty, so the install answers true as in "FirstInstall".
    EXPECT_TRUE(list.GetShareCountResult(u"{C}", u"Core", kShared, u"FeatureActionInstall"));
    list.Reload();
    list.SaveShareCounter(u"Install");
    EXPECT_TRUE(StoredFeatures().empty());
}

// A feature id with backslashes and ".." still gets its answer, but the save refuses it as a key
// name and logs a warning.
TEST(ShareCounterList, AnIdThatIsNoKeyNameIsNotSaved) {
    jxtest::TempMachineRoot root;
    jxtest::CLogCapture log;
    JxShareCounterList list;
    EXPECT_TRUE(list.GetShareCountResult(u"{C}", u"..\\..\\Evil", kShared, u"FeatureActionInstall"));
    list.SaveShareCounter(u"Install");
    EXPECT_TRUE(log.Has("WARNING", "is not saved: not a key name")) << log.Dump();
    // Not even the parent "JxSetup\Components" is created for the refused id.
    EXPECT_FALSE(CReg::IsValidPath(HKEY_CLASSES_ROOT, kComponents.c_str(), 0));
}

// Side-by-side products: this product, another one installed (its service and its folder are
// there) and one that is not.
class SxsCounters : public ::testing::Test {
protected:
    // Builds the other product as installed: its program file under the machine root, a service
    // "OtherSvc" pointing at it, and its folder in "HKLM\SOFTWARE\Other" value "RootPath".
    void SetUp() override {
        const std::u16string folder = u"C:\\Program Files\\Other\\";
        const std::u16string program = folder + u"svc.exe";
        const std::string host = jxplat::WindowsToHostPath(program);
        // The folder has to exist on the host side, since the product check looks for the folder
        // itself.
        std::filesystem::create_directories(std::filesystem::path(host).parent_path());
        std::ofstream(host) << "service";
        SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        CloseServiceHandle(CreateServiceW(
            scm, u"OtherSvc", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
            SERVICE_ERROR_NORMAL, program.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
        CloseServiceHandle(scm);
        CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Other", u"RootPath", folder,
                                  CRegStringType::Sz, 0);

        // {SELF} has no service and names "AV" and "Shared"; {OTHER} names "AV", an empty name and
        // "Other"; {ABSENT} names "AV" and "Absent", but its service is never created.
        m_Products.push_back(Product(u"{SELF}", u"", u"AV,Shared"));
        m_Products.push_back(Product(u"{OTHER}", u"OtherSvc", u"AV,,Other"));
        m_Products.push_back(Product(u"{ABSENT}", u"AbsentSvc", u"AV,Absent"));
    }

    // All products look their folder up at the same place; only the service tells them apart, and
    // the name is the guid.
    static JxProductCode Product(const std::u16string& guid, const std::u16string& service,
                                 const std::u16string& counters) {
        JxProductCode product;
        product.guid = guid;
        product.name = guid;
        product.servicename = service;
        product.installdirhk = u"HKLM";
        product.installdirkey = u"SOFTWARE\\Other";
        product.installdirsubkey = u"RootPath";
        product.sxssharecounter = counters;
        return product;
    }

    // Reads 0 for a missing value as well, so absence is checked with Has.
    static DWORD Value(const WCHAR* name) {
        return CReg::GetIntFromRegistry(HKEY_LOCAL_MACHINE, kSxsKey, name, 0, 0);
    }
    static bool Has(const WCHAR* name) { return CReg::ValueExists(HKEY_LOCAL_MACHINE, kSxsKey, name, 0); }

    // Members are built before SetUp runs, so what SetUp writes lands in this test's own root.
    jxtest::TempMachineRoot m_Root;
    jxtest::CLogCapture m_Log;
    std::vector<JxProductCode> m_Products;
};

TEST_F(SxsCounters, CountsTheInstalledProductsAndItself) {
    JxShareCounterList list;
    // Before InitSxsShareCounter the answer is true and only a warning is logged.
    EXPECT_TRUE(list.GetSxsShareCountResult(u"AV", u"Uninstall"));
    EXPECT_TRUE(m_Log.Has("WARNING", "SXS is not initialized.")) << m_Log.Dump();
    list.SaveSxsShareCounter(u"Install");
    EXPECT_FALSE(CReg::IsValidPath(HKEY_LOCAL_MACHINE, kSxsKey, 0)) << "nothing is written before";

    // "{self}" in lower case still finds "{SELF}", as the log line shows.
    list.InitSxsShareCounter(m_Products, u"{self}");
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Identified myself {SELF}."));
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Found installed SXS Product ({OTHER}) by service (OtherSvc)"));
    // AV 2 comes from {SELF} and the installed {OTHER}; Shared and Other 1 each; {ABSENT} adds
    // nothing since its service is missing, and the empty name between two commas counts for
    // nothing.
    const std::map<std::u16string, int32_t, CShareCounterNameLess> expected = {
        {u"AV", 2}, {u"Shared", 1}, {u"Other", 1}};
    EXPECT_EQ(list.GetSxsCounters(), expected) << "an empty name is no counter\n" << m_Log.Dump();

    // Names match regardless of case: "av" finds AV with 2, so another product still holds it and
    // the uninstall answers false; Shared with 1 answers true even for "uninstall"; Absent has no
    // counter and answers false; an install answers true despite the 2.
    EXPECT_FALSE(list.GetSxsShareCountResult(u"av", u"Uninstall"));
    EXPECT_TRUE(m_Log.Has("LP_INFO", "ShareCounter av found with value: 2"));
    EXPECT_TRUE(list.GetSxsShareCountResult(u"Shared", u"uninstall"));
    EXPECT_FALSE(list.GetSxsShareCountResult(u"Absent", u"Uninstall"));
    EXPECT_TRUE(list.GetSxsShareCountResult(u"AV", u"Install"));

    list.SaveSxsShareCounter(u"Install");
    EXPECT_EQ(Value(u"AV"), 2u);
    EXPECT_EQ(Value(u"Shared"), 1u);
    EXPECT_EQ(Value(u"Other"), 1u);
    EXPECT_FALSE(Has(u"")) << "the key's default value is no counter";
}

// A product whose service is there counts only when its folder is found too: search options that
// are not complete, a folder value that is missing, or a folder that is gone leave it uncounted.
TEST_F(SxsCounters, AProductWhoseFolderIsNotFoundIsNotCounted) {
    // A folder value naming a folder that is never created.
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Other", u"GonePath",
                              u"C:\\Program Files\\Gone\\", CRegStringType::Sz, 0);
    struct Case {
        const char16_t* subkey;
        const char* level;
        const char* line;
    };
    // Each case points {OTHER}'s folder lookup elsewhere; {OTHER} then adds nothing, so AV drops
    // to 1 and Other is absent.
    for (const Case& c : {Case{u"", "WARNING", "Invalid search options. Product identification failed."},
                          Case{u"NoSuchValue", "LP_INFO", "HKLM\\SOFTWARE\\Other => NoSuchValue not found."},
                          Case{u"GonePath", "LP_INFO", "File C:\\Program Files\\Gone\\ not found."}}) {
        SCOPED_TRACE(c.line);
        // A copy per case, so m_Products keeps "RootPath" for the next one.
        std::vector<JxProductCode> products = m_Products;
        products[1].installdirsubkey = c.subkey;
        JxShareCounterList list;
        list.InitSxsShareCounter(products, u"{SELF}");
        const std::map<std::u16string, int32_t, CShareCounterNameLess> expected = {{u"AV", 1},
                                                                                   {u"Shared", 1}};
        // The log is not cleared between cases, so each check finds its line among all runs so
        // far.
        EXPECT_EQ(list.GetSxsCounters(), expected) << m_Log.Dump();
        EXPECT_TRUE(m_Log.Has(c.level, c.line)) << m_Log.Dump();
    }
}

// An uninstall deletes the counters it ends and still sets the others right: a stale high value
// would keep the shared files of another product for ever.
TEST_F(SxsCounters, AnUninstallDeletesTheLastCountsAndFixesTheOthers) {
    // A stale 5 for AV and a 1 for Shared, as an earlier install might have left them.
    CReg::PutIntToRegistry(HKEY_LOCAL_MACHINE, kSxsKey, u"AV", 5, 0);
    CReg::PutIntToRegistry(HKEY_LOCAL_MACHINE, kSxsKey, u"Shared", 1, 0);
    JxShareCounterList list;
    list.InitSxsShareCounter(m_Products, u"{SELF}");
    // The general save with "Uninstall" writes the side-by-side values too: AV has {SELF} and
    // {OTHER}, minus this product gives 1 in place of 5; Shared has only {SELF}, so it is deleted;
    // Other, which {SELF} does not name, is not written.
    list.SaveShareCounter(u"Uninstall");
    EXPECT_FALSE(Has(u"Shared"));
    EXPECT_FALSE(Has(u"Other"));
    EXPECT_EQ(Value(u"AV"), 1u);
    EXPECT_TRUE(m_Log.Has("LP_INFO", "ShareCounter AV fixed. Old value: 5, new value: 1")) << m_Log.Dump();
}

} // namespace
