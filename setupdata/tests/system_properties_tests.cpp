// The machine's facts as properties, and the product name's fallback.
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"
#include "jxsetupdata/KnownFolderPathHelper.h"
#include "jxtest/machine_root.h"
#include "loader_support.h"

using namespace JxSetup::Data;

namespace {

// The trailing backslash is part of the value: the SetupFolder property is expected to equal this
// string unchanged.
const std::u16string kSetupFolder = u"C:\\Setup\\";

// Runs InitProperties from the setup folder; the properties stay in data.
void InitOn(JxData& data) {
    // The application directory must be set before InitProperties runs, because the expectations
    // below read it back as SetupFolder.
    data.SetAppDir(kSetupFolder);
    data.InitProperties();
}

// Whether the property is set at all (an empty value counts).
bool IsSet(JxData& data, const std::u16string& name) {
    // GetPropertyValue gives an empty string both for an unset name and for one set to empty, so
    // presence is checked as a key in the full property map instead.
    return data.GetAllProperties().count(name) != 0;
}

using PropertyRows = std::vector<std::pair<const char16_t*, std::u16string>>;

// Each row is checked twice, for presence and for exact value, so a property that is missing and
// one that is set empty fail differently; the name goes into the failure message so the failing
// row can be found.
void ExpectProperties(JxData& data, const PropertyRows& rows) {
    for (const auto& [name, value] : rows) {
        EXPECT_TRUE(IsSet(data, name)) << jxtext::N(name);
        EXPECT_EQ(data.GetPropertyValue(name), value) << jxtext::N(name);
    }
}

// Only memory and computer name are changed from the defaults of MachineDescription. The
// expectations show that those defaults describe a 64-bit Windows 10 workstation, an administrator
// user and a 32-bit view of the system.
TEST(SystemProperties, DescribeA64BitWindows10Machine) {
    jxplat::MachineDescription machine;
    // 8 << 30 is 8589934592 bytes; _TotalRAM is given in kibibytes, so 8589934592 / 1024 = 8388608
    // is expected below.
    machine.totalMemoryBytes = 8ull << 30;
    // Longer than 15 characters so that the NetBIOS names come out cut and upper-cased
    // ("BUILD-AGENT-WIT" is the first 15), while the DNS names keep the full name in its own case.
    machine.computerName = "build-agent-with-a-long-name";
    // The root is declared before data, so it exists while InitProperties queries the machine and
    // outlives data.
    jxtest::TempMachineRoot root(machine);
    JxData data;
    // The log capture starts before InitOn so that any warning raised while the facts are gathered
    // is recorded.
    jxloadertest::CLogLines log;
    InitOn(data);
    // Every fact was asked for and answered: nothing failed.
    EXPECT_FALSE(log.Has("WARNING", "failed")) << log.Dump();

    // The folders show a 32-bit process on 64-bit Windows: SystemFolder is SysWOW64 while
    // System64Folder is system32, and CommonFiles64Folder is the native path. The DNS domain is
    // empty, so each fully qualified name equals the host name.
    ExpectProperties(data,
                     {
                         {u"_TotalRAM", u"8388608"},
                         {u"VersionNT", u"1000"},
                         {u"VersionNT64", u"1000"},
                         {u"ServicePackLevel", u"0"},
                         {u"WinProductLevel", u"Desktop"},
                         {u"_IsAdmin", u"true"},
                         {u"ProgramFilesFolder", u"C:\\Program Files (x86)"},
                         // What the system reports to a 32-bit program.
                         {u"ProgramFiles64Folder", u"C:\\Program Files (x86)"},
                         {u"CommonFilesFolder", u"C:\\Program Files (x86)\\Common Files"},
                         {u"CommonFiles64Folder", u"C:\\Program Files\\Common Files"},
                         {u"SetupFolder", kSetupFolder},
                         {u"SystemFolder", u"C:\\Windows\\SysWOW64"},
                         {u"System64Folder", u"C:\\Windows\\system32"},
                         {u"WindowsFolder", u"C:\\Windows"},
                         {u"CommonAppDataFolder", u"C:\\ProgramData"},
                         {u"SystemDrive", u"C:"},
                         {u"AppDataFolder", u"C:\\Users\\Tester\\AppData\\Roaming"},
                         {u"LocalAppDataFolder", u"C:\\Users\\Tester\\AppData\\Local"},
                         {u"_StartMenuPath", u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
                         {u"_ComputerNameNetBIOS", u"BUILD-AGENT-WIT"},
                         {u"_ComputerNameDnsHostname", u"build-agent-with-a-long-name"},
                         {u"_ComputerNameDnsDomain", u""},
                         {u"_ComputerNameDnsFullyQualified", u"build-agent-with-a-long-name"},
                         {u"_ComputerNamePhysicalNetBIOS", u"BUILD-AGENT-WIT"},
                         {u"_ComputerNamePhysicalDnsHostname", u"build-agent-with-a-long-name"},
                         {u"_ComputerNamePhysicalDnsDomain", u""},
                         {u"_ComputerNamePhysicalDnsFullyQualified", u"build-agent-with-a-long-name"},
                     });
    // No product version, no generation.
    EXPECT_FALSE(IsSet(data, u"_Generation"));

    // The disk figures are those of the volume that holds drive C:, in kibibytes.
    struct statvfs volume {};
    // Success is asserted because every disk figure below is compared against this volume's
    // counts.
    ASSERT_EQ(::statvfs((root.Path() + "/drive_c").c_str(), &volume), 0);
    // Blocks times fragment size gives bytes, divided by 1024 for KiB: 1000 blocks of 4096 bytes
    // give 4000. The cast happens before the multiplication so the product is computed in 64 bits.
    const unsigned long long totalKiB = (unsigned long long)volume.f_blocks * volume.f_frsize / 1024;
    EXPECT_EQ(data.GetPropertyValue(u"_TotalSpace"), jxtext::ToText(totalKiB));
    // Free space can change between InitProperties and this point, so the free figures are only
    // checked for their order, not for exact values.
    const long long freeKiB = jxtext::ParseInt64(data.GetPropertyValue(u"_FreeSpace"));
    const long long totalFreeKiB = jxtext::ParseInt64(data.GetPropertyValue(u"_TotalFreeSpace"));
    EXPECT_GT(freeKiB, 0);
    // The free space the caller may use can be no more than the volume's total free space, which
    // can be no more than its size.
    EXPECT_LE(freeKiB, totalFreeKiB);
    EXPECT_LE(totalFreeKiB, static_cast<long long>(totalKiB));
}

// Windows 6.1 yields VersionNT 601; "Service Pack 1" yields ServicePackLevel 1; product type 3
// yields Server.
TEST(SystemProperties, A32BitMachineSetsThe64BitPropertiesEmpty) {
    jxplat::MachineDescription machine;
    machine.is64Bit = false;
    machine.windowsMajor = 6;
    machine.windowsMinor = 1;
    machine.servicePack = "Service Pack 1";
    machine.productType = 3; // server
    jxtest::TempMachineRoot root(machine);
    JxData data;
    // Values from earlier sources that the machine's facts replace.
    data.SetProperty(u"VersionNT64", u"601", 1);
    data.SetProperty(u"System64Folder", u"C:\\Windows\\system32", 1);
    InitOn(data);

    // On a 32-bit machine each 64-bit property is present but empty, and the plain folders point
    // to the native Program Files and system32.
    ExpectProperties(data, {
                               {u"VersionNT", u"601"},
                               {u"VersionNT64", u""},
                               {u"ServicePackLevel", u"1"},
                               {u"WinProductLevel", u"Server"},
                               {u"ProgramFilesFolder", u"C:\\Program Files"},
                               {u"ProgramFiles64Folder", u""},
                               {u"CommonFilesFolder", u"C:\\Program Files\\Common Files"},
                               {u"CommonFiles64Folder", u""},
                               {u"SystemFolder", u"C:\\Windows\\system32"},
                               {u"System64Folder", u""},
                               {u"SystemDrive", u"C:"},
                           });
}

// The 64-bit common files folder is the known folder where there is one; a machine without it
// takes the environment's "CommonProgramW6432", and nothing when that is not set.
TEST(SystemProperties, TheCommonFiles64FolderFallsBackToTheEnvironment) {
    const char* const kVariable = "CommonProgramW6432";
    struct CRestore {
        // Unsets the variable whatever way the test ends, so no later test sees a value left by
        // these cases.
        ~CRestore() { unsetenv("CommonProgramW6432"); }
    } restore;
    // A 64-bit machine answers with the known folder whether the variable is set or not; a 32-bit
    // machine answers with the variable, or with an empty string when it is unset.
    const struct {
        bool is64Bit;
        const char* variable; // nullptr: not set
        const char16_t* folder;
    } cases[] = {
        {true, nullptr, u"C:\\Program Files\\Common Files"},
        {true, "D:\\Elsewhere", u"C:\\Program Files\\Common Files"},
        {false, nullptr, u""},
        {false, "D:\\Elsewhere", u"D:\\Elsewhere"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.is64Bit ? "64-bit, " : "32-bit, ") + (c.variable ? c.variable : "unset"));
        jxplat::MachineDescription machine;
        machine.is64Bit = c.is64Bit;
        // A new root per case, so each case sees its own bitness.
        jxtest::TempMachineRoot root(machine);
        // Each case sets or clears the variable itself, since the previous case's value would
        // otherwise still be in the environment.
        if (c.variable)
            setenv(kVariable, c.variable, 1);
        else
            unsetenv(kVariable);
        // A new helper is built for each case so that no answer from an earlier case can be
        // reused.
        EXPECT_EQ(KnownFolderPathHelper().GetCommonFilesX64Folder(), c.folder);
    }
}

// On major version 5 the result follows the user: an elevated administrator gives "true", a
// non-elevated administrator or a non-administrator gives "false". From major version 6 on, the
// result is "true" even when both user flags are false.
TEST(SystemProperties, IsAdminAsksOnlyOnWindows5) {
    struct Case {
        DWORD major;
        bool administrator;
        bool elevated;
        const char16_t* expected;
    } cases[] = {
        {5, true, true, u"true"},   {5, true, false, u"false"},  {5, false, false, u"false"},
        {6, false, false, u"true"}, {10, false, false, u"true"},
    };
    for (const Case& c : cases) {
        jxplat::MachineDescription machine;
        machine.windowsMajor = c.major;
        machine.windowsMinor = 1;
        machine.user.administrator = c.administrator;
        machine.user.elevated = c.elevated;
        jxtest::TempMachineRoot root(machine);
        JxData data;
        InitOn(data);
        EXPECT_EQ(data.GetPropertyValue(u"_IsAdmin"), c.expected)
            << c.major << " admin " << c.administrator << " elevated " << c.elevated;
    }
}

// Product type 0 is neither workstation nor server, so InitProperties writes no product level and
// the value set before it remains.
TEST(SystemProperties, OverwriteEarlierValuesButNotLockedOnesNorAnUnknownProductType) {
    jxplat::MachineDescription machine;
    machine.productType = 0; // neither workstation nor server
    jxtest::TempMachineRoot root(machine);
    JxData data;
    // An earlier value without the prefix is replaced by the machine's 1000.
    data.SetProperty(u"VersionNT", u"500", 1);
    // The test expects a value set under the §-prefixed name to be read back as VersionNT64 and to
    // be left alone by InitProperties.
    data.SetProperty(u"§VersionNT64", u"locked", 1);
    data.SetProperty(u"WinProductLevel", u"from the command line", 1);
    InitOn(data);
    EXPECT_EQ(data.GetPropertyValue(u"VersionNT"), u"1000");
    EXPECT_EQ(data.GetPropertyValue(u"VersionNT64"), u"locked");
    EXPECT_EQ(data.GetPropertyValue(u"WinProductLevel"), u"from the command line");
}

// A workstation is a desktop; a domain controller and a server are servers.
TEST(SystemProperties, TheProductLevelOfEachProductType) {
    // Types 2 and 3 both map to Server; only type 1 maps to Desktop.
    const struct {
        DWORD productType;
        const char16_t* level;
    } cases[] = {{1, u"Desktop"}, {2, u"Server"}, {3, u"Server"}};
    for (const auto& c : cases) {
        jxplat::MachineDescription machine;
        machine.productType = c.productType;
        jxtest::TempMachineRoot root(machine);
        JxData data;
        InitOn(data);
        EXPECT_EQ(data.GetPropertyValue(u"WinProductLevel"), c.level) << c.productType;
    }
}

// A version that does not begin with a number (also one that begins with its dot) has generation 0,
// and the log says so.
TEST(SystemProperties, GenerationIsTheNumberBeforeTheFirstDot) {
    // A version with no dot gives 0 without a report ("7"), a trailing dot still counts ("3."
    // gives 3), and leading zeros are read as digits ("007" gives 7). A leading letter, a leading
    // dot, a non-digit before the dot, or a value above 2147483647 gives 0 with a report.
    jxtest::TempMachineRoot root;
    struct Case {
        const char16_t* version;
        int generation;
        bool reported;
    } cases[] = {{u"25.5.1.10", 25, false},
                 {u"7", 0, false},
                 {u"3.", 3, false},
                 {u"007.1", 7, false},
                 {u"v2.1", 0, true},
                 {u".5", 0, true},
                 {u"2a.1", 0, true},
                 {u"99999999999.1", 0, true},
                 // Every digit counts, up to the largest int; the characters beside the digits do not.
                 {u"19.0", 19, false},
                 {u"2147483647.1", 2147483647, false},
                 {u"2147483648.1", 0, true},
                 {u"1/.1", 0, true},
                 {u"1:.1", 0, true}};
    for (const Case& c : cases) {
        // A new capture for each case, so the report is counted for that version alone.
        jxloadertest::CLogLines log;
        EXPECT_EQ(GetGenerationFromVersion(c.version), c.generation) << jxtext::N(c.version);
        EXPECT_EQ(log.Has("LP_INFO", "does not begin with a number: generation 0 is used."), c.reported)
            << jxtext::N(c.version);
    }

    // No SetAppDir here: _Generation depends only on m_ProductInfo.version, and a second
    // InitProperties replaces the earlier value, 25 and then 0.
    JxData data;
    data.m_ProductInfo.version = u"25.5.1.10";
    data.InitProperties();
    EXPECT_EQ(data.GetPropertyValue(u"_Generation"), u"25");
    data.m_ProductInfo.version = u"v2.1";
    data.InitProperties();
    EXPECT_EQ(data.GetPropertyValue(u"_Generation"), u"0");
}

// Core and Help are installed and Extra is absent; Help already has an install action when the
// runs begin.
TEST(SystemProperties, AnUninstallRunRemovesEveryInstalledFeature) {
    jxtest::TempMachineRoot root;
    JxData data;
    for (const char16_t* name : {u"Core", u"Help", u"Extra"}) {
        JxFeature feature;
        feature.name = name;
        data.m_Features.push_back(feature);
    }
    // The installed and absent lists name each feature between dollar signs, separated by commas.
    data.SetProperty(u"FeatureStateInstalled", u"$Core$,$Help$", 1);
    data.SetProperty(u"FeatureStateAbsent", u"$Extra$", 1);
    data.SetFeatureAction(u"Help", u"FeatureActionInstall");

    // In maintenance mode an installed feature is given no action.
    data.SetInstallMode(u"Maintenance");
    data.InitProperties();
    EXPECT_EQ(data.GetFeatureAction(u"Core"), u"FeatureActionNothing");

    // In uninstall mode every installed feature is removed, Help too, whose install action is
    // replaced; the absent Extra keeps no action.
    data.SetInstallMode(u"Uninstall");
    data.InitProperties();
    EXPECT_EQ(data.GetFeatureAction(u"Core"), u"FeatureActionRemove");
    EXPECT_EQ(data.GetFeatureAction(u"Help"), u"FeatureActionRemove");
    EXPECT_EQ(data.GetFeatureAction(u"Extra"), u"FeatureActionNothing");
}

// FixPRODUCTNAME

class ProductNameTest : public ::testing::Test {
protected:
    // The requirements list holds two product codes that differ only in their first group, with
    // this product's own second, so the name has to be found by matching the product id and not
    // taken from the first entry.
    ProductNameTest() {
        m_Data.m_ProductInfo.productid = u"{11111111-2222-3333-4444-555555555555}";
        // The fallback name is expected to be set only for this language.
        m_Data.m_Properties.SetLanguage(u"de");
        JxProductCode other;
        other.guid = u"{99999999-2222-3333-4444-555555555555}";
        other.name = u"Other Product";
        JxProductCode own;
        own.guid = u"{11111111-2222-3333-4444-555555555555}";
        own.name = u"Tolvane Guard";
        for (char16_t& c : own.guid)
            c = jxtext::ToLowerChar(c);
        m_Data.m_Requirements.m_ProductCodes = {other, own};
    }

    // Declared before m_Data, so it is built first and destroyed last.
    jxtest::TempMachineRoot m_Root;
    JxData m_Data;
};

TEST_F(ProductNameTest, AMissingNameFallsBackToTheRequirementsEntryOfThisProduct) {
    // The definition refers to a text that this language lacks.
    m_Data.SetProperty(u"PRODUCTNAME", u"@REP_PRODUCTNAME", 1);
    m_Data.SetProperty(u"_ATPRODUCTNAME", u"rep_productname", 1);
    jxloadertest::CLogLines log;
    m_Data.FixPRODUCTNAME();

    EXPECT_EQ(m_Data.GetPropertyValue(u"PRODUCTNAME"), u"Tolvane Guard");
    EXPECT_EQ(m_Data.GetPropertyValue(u"_ATPRODUCTNAME"), u"Tolvane Guard");
    EXPECT_TRUE(log.Has("WARNING", "Error while getting value of [PRODUCTNAME]")) << log.Dump();
    // The fallback is reported exactly once, although two properties receive it.
    EXPECT_EQ(log.Count("HP_INFO", "Using [PRODUCTNAME]'s fallback value"), 1u) << log.Dump();
    EXPECT_TRUE(log.Has("HP_INFO", "fallback value Tolvane Guard")) << log.Dump();
    // Only in the current language.
    EXPECT_EQ(m_Data.ExpandPropertiesForLanguage(u"[PRODUCTNAME]", u"fr"), u"@REP_PRODUCTNAME");
}

// An installed product that is customized keeps its old name only when that name is not empty.
// "TRUE" and "true" both count as customized.
TEST_F(ProductNameTest, AKnownNameStaysUnlessTheInstalledProductIsCustomized) {
    struct Case {
        const char* name;
        const char16_t* customized;
        const char16_t* oldName;
        const char16_t* expected;
    } cases[] = {
        {"Customized", u"TRUE", u"Old Name", u"Old Name"},
        {"CustomizedWithoutOldName", u"true", u"", u"New Name"},
        {"NotCustomized", u"false", u"Old Name", u"New Name"},
    };
    for (const Case& c : cases) {
        // All three properties are set again for each case, since the call in the previous case
        // may have replaced PRODUCTNAME.
        m_Data.SetProperty(u"PRODUCTNAME", u"New Name", 1);
        m_Data.SetProperty(u"_InstalledProductIsCustomized", c.customized, 1);
        m_Data.SetProperty(u"_ATPRODUCTNAME", c.oldName, 1);
        jxloadertest::CLogLines log;
        m_Data.FixPRODUCTNAME();
        EXPECT_EQ(m_Data.GetPropertyValue(u"PRODUCTNAME"), c.expected) << c.name;
        EXPECT_FALSE(log.Has("WARNING", "Error while getting value")) << c.name;
    }
}

} // namespace
