// The sample's setup started from a host shell: arguments whose values hold blanks reach the engine
// as the switches they are.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_support.h"
#include "jxbase/reg.h"
#include "jxplat/text.h"
#include "jxtest/run_program.h"

namespace {

// Maps the Windows-style path into the host tree of the current machine root before checking it,
// so the check sees the files that the run under test wrote.
bool Exists(const std::u16string& windowsPath) {
    return std::filesystem::exists(jxplat::WindowsToHostPath(windowsPath));
}

TEST(ShellCommandLine, SwitchValuesWithBlanksReachTheEngineWhole) {
    // Each row's argument has a blank inside its value; written is a file that only that
    // argument's target can hold; installs tells whether the run registers the product.
    const struct {
        const char* name;
        std::string argument;
        std::u16string written; // what the run leaves there
        bool installs;
    } rows[] = {
        {"install folder", "/INSTALLDIR=C:\\My Apps\\Notes\\", u"C:\\My Apps\\Notes\\notes.txt", true},
        {"support mode", "/ExtractTo=C:\\out dir", u"C:\\out dir\\$CONFIG\\setup.jxsetup", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh machine root, so no row sees files or registry values that another
        // row left.
        jxtest::TempMachineRoot root(jxe2e::SampleMachine());
        const auto run = jxtest::RunProgram(jxe2e::SampleSetup(), {"/_QuietInstallation=true", row.argument});
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.exitCode, 0) << jxe2e::AllLogs(root);
        EXPECT_TRUE(Exists(row.written)) << jxe2e::AllLogs(root);
        // The ExtractTo row runs a support mode instead of an installation, so no UninstallString
        // value should appear.
        EXPECT_EQ(CReg::ValueExists(HKEY_LOCAL_MACHINE, jxe2e::kUninstallKey.c_str(), u"UninstallString", 0),
                  row.installs);
        EXPECT_FALSE(Exists(jxe2e::kInstallDir + u"\\notes.txt")) << "the default folder is not used";
    }
}

} // namespace
