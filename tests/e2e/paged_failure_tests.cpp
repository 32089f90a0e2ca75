// A paged run that fails ends on the failure page whatever step failed: the error box gives the
// reason (never an empty text), the module is finished with the error code, and the run ends with 1.
// The next run, the fault gone, installs the product whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "carrier_damage.h"
#include "jxbase/reg.h"
#include "paged_support.h"

namespace {

namespace fs = std::filesystem;

using jxe2e::Exists;
using jxe2e::kAcceptLicence;
using jxe2e::kInstallDir;
using jxe2e::kUninstallKey;

const std::string kToolsRow = "destinationdir=\"[INSTALLDIR]tools\\\" installmode=\"custom\"";

struct FailedStep {
    const char* name;
    std::vector<std::pair<std::string, std::string>> change; // of the definition: text -> text
    std::vector<std::string> arguments;
    bool damagedSetupProgram = false; // one byte of "$SETUP\JxSetup.exe" changed
    const char* fullFolder = nullptr; // a full disk below this folder
    unsigned long long fullAfterBytes = 0;
    const char* reason; // the error box's text holds it
};

void PrintTo(const FailedStep& c, std::ostream* out) {
    *out << c.name;
}

const FailedStep kFailedSteps[] = {
    {.name = "ComponentCondition",
     .change = {{kToolsRow, kToolsRow + " condition=\"([VersionNT] &gt;= 600\""}},
     .reason = "of component {5A3E9C21-0004-4000-8000-000000000004} cannot be evaluated"},
    {.name = "RegistryRowCondition",
     .change = {{"valuename=\"Enabled\" type=\"REG_DWORD\"",
                 "valuename=\"Enabled\" type=\"REG_DWORD\" installcondition=\"([VersionNT] &gt;= 600\""}},
     .reason = "value \"Enabled\" cannot be evaluated"},
    // Every file row refused: the message key of the copy is not defined by the sample.
    {.name = "RefusedFileRows",
     .arguments = {"/INSTALLDIR=Q:\\nodrive\\"},
     .reason = "is refused: its folder Q:\\nodrive\\ is not a resolved folder"},
    {.name = "DamagedSetupPackage", .damagedSetupProgram = true, .reason = "could not be written"},
    {.name = "FullRegistry",
     .fullFolder = "C:\\Windows\\System32\\config",
     .fullAfterBytes = 300,
     .reason = "could not be written"},
};

class PagedFailure : public jxe2e::PagedRuns, public ::testing::WithParamInterface<FailedStep> {
protected:
    std::string CaseSetup() {
        const FailedStep& c = GetParam();
        jxe2e::ProductVariant variant;
        for (const auto& [from, to] : c.change)
            EXPECT_EQ(jxe2e::ReplaceAll(variant.definition, from, to), 1) << from;
        const std::string setup = Pack(variant, "case");
        if (!c.damagedSetupProgram)
            return setup;
        const std::string damaged = jxe2e::WithChangedByte(fs::path(m_Root.Path()) / "packs",
                                                           u"$SETUP\\JxSetup.exe", 4096, "", setup);
        jxe2e::TrustFile(m_Machine, damaged);
        return damaged;
    }
};

TEST_P(PagedFailure, TheRunEndsOnTheFailurePageWithItsReason) {
    const FailedStep& c = GetParam();
    const std::string sample = Pack(jxe2e::ProductVariant(), "sample");
    const std::string setup = CaseSetup();
    if (c.fullFolder) {
        m_Machine.faultDiskFull = true;
        m_Machine.faultDiskFullFolder = c.fullFolder;
        m_Machine.faultDiskFullAfterBytes = c.fullAfterBytes;
    }
    const auto failed = Run(setup, kAcceptLicence, c.arguments);
    EXPECT_EQ(failed.exitCode, 1);
    const std::vector<std::string> end = Steps({"MessageBox", "Finish", "page Finish"});
    ASSERT_EQ(end.size(), 2u) << jxe2e::ReadText(Journal());
    const std::string box = "MessageBox 16 Quillmere Notes | ";
    EXPECT_EQ(end[0].rfind(box, 0), 0u) << end[0];
    EXPECT_NE(end[0].find(c.reason), std::string::npos) << end[0];
    EXPECT_EQ(end[1], "Finish 2");

    m_Machine.faultDiskFull = false;
    ASSERT_EQ(Run(sample, kAcceptLicence).exitCode, 0) << jxe2e::ReadText(Journal());
    EXPECT_EQ(Steps({"MessageBox", "Finish"}), std::vector<std::string>{"Finish 0"});
    for (const char16_t* file : {u"\\notes.txt", u"\\quillsync.exe", u"\\tools\\export.txt"})
        EXPECT_TRUE(Exists(kInstallDir + file)) << jxtext::N(file);
    EXPECT_TRUE(CReg::IsValidPath(HKEY_LOCAL_MACHINE, kUninstallKey.c_str(), 0));
}

INSTANTIATE_TEST_SUITE_P(SampleProduct, PagedFailure, ::testing::ValuesIn(kFailedSteps),
                         [](const ::testing::TestParamInfo<FailedStep>& info) { return info.param.name; });

} // namespace
