// The end of a paged install: the post-install pages run only in the states of the GUI module that
// allow them, an abort on them ends the module with the error code, and the module's wish for a
// restart makes the run ask for one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "paged_support.h"

namespace {

using jxe2e::kAcceptLicence;
using jxe2e::PagedRuns;

TEST_F(PagedRuns, ThePostInstallPagesRunOnlyInTheStatesThatAllowThem) {
    const std::string setup = Pack(jxe2e::ProductVariant(), "sample");
    const std::vector<std::string> prefixes = {"GetState", "PreparePostInstall", "page Finish", "Finish",
                                               "Close"};
    // Each paged install on a machine without the product; the quiet uninstall clears it again.
    const auto install = [&](int state) {
        const int code = Run(setup, kAcceptLicence + "state " + std::to_string(state) + "\n").exitCode;
        const std::vector<std::string> steps = Steps(prefixes);
        EXPECT_EQ(Run(setup, "", {"/InstallMode=Uninstall", "/_QuietInstallation=true"}).exitCode, 0);
        EXPECT_EQ(code, 0) << state;
        return steps;
    };
    for (int state : {0, 2}) {
        EXPECT_EQ(install(state),
                  (std::vector<std::string>{"GetState " + std::to_string(state), "PreparePostInstall",
                                            "page Finish", "Finish 0", "Close 0 2"}))
            << state;
    }
    for (int state : {1, 3}) {
        EXPECT_EQ(install(state),
                  (std::vector<std::string>{"GetState " + std::to_string(state), "Finish 0", "Close 0 2"}))
            << state;
    }
}

TEST_F(PagedRuns, AnAbortOnThePostInstallPagesEndsTheModuleWithTheErrorCode) {
    const std::string setup = Pack(jxe2e::ProductVariant(), "sample");
    Run(setup, kAcceptLicence + "page Finish cancel\n");
    EXPECT_EQ(Steps({"page Finish", "Finish", "Close"}),
              (std::vector<std::string>{"page Finish", "Finish 2", "Close 2 2"}));
}

TEST_F(PagedRuns, TheModulesWishForARestartMakesTheRunAskForOne) {
    const std::string setup = Pack(jxe2e::ProductVariant(), "sample");
    const auto restart = Run(setup, kAcceptLicence + "restart true\n");
    EXPECT_EQ(Steps({"GetBoolProperty _PerformRestart"}),
              std::vector<std::string>{"GetBoolProperty _PerformRestart"});
    EXPECT_EQ(restart.exitCode, 3) << jxe2e::ReadText(Journal());
}

TEST_F(PagedRuns, ARunHandedOverToTheStoredSetupHidesAndReleasesItsGuiObject) {
    const std::string setup = Pack(jxe2e::ProductVariant(), "sample");
    ASSERT_EQ(Run(setup, kAcceptLicence).exitCode, 0);
    // The same setup again over the installed product hands the run over to the stored copy and waits
    // for it; each process releases the GUI object it created, and nothing is left for the process's
    // end to report (the sanitizer build ends a leaking process with a status of its own).
    const auto again = Run(setup, "");
    const std::vector<std::string> steps = Steps({"CreateExternalGUIObject", "Release"});
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "CreateExternalGUIObject"),
              std::count(steps.begin(), steps.end(), "Release"))
        << jxe2e::ReadText(Journal());
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "Release"), 2) << jxe2e::ReadText(Journal());
    EXPECT_EQ(again.hostStatus, static_cast<int>(again.exitCode));
    // This run's window is hidden before the stored setup creates its own, not once it has ended.
    const std::vector<std::string> shown = Steps({"CreateExternalGUIObject", "Show "});
    ASSERT_GE(shown.size(), 4u) << jxe2e::ReadText(Journal());
    EXPECT_EQ(
        std::vector<std::string>(shown.begin(), shown.begin() + 4),
        (std::vector<std::string>{"CreateExternalGUIObject", "Show 1", "Show 0", "CreateExternalGUIObject"}))
        << jxe2e::ReadText(Journal());
}

TEST_F(PagedRuns, AnUpdatePageFindsTheTargetStateOfAComponentWhateverItsCase) {
    const std::string setup = Pack(jxe2e::ProductVariant(), "sample");
    ASSERT_EQ(Run(setup, kAcceptLicence).exitCode, 0);
    // The update server's target state spells the component's id in small letters and gives the
    // notes another checksum: the component's package is needed.
    const std::string component = "{5A3E9C21-0001-4000-8000-000000000001}";
    std::string spelled = component;
    std::transform(spelled.begin(), spelled.end(), spelled.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    Run(setup, "call * needed target=" + spelled + "/notes.txt/" + std::string(64, '0') +
                   " package=" + component + ".wpk\n");
    const std::vector<std::string> calls = Steps({"call needed"});
    ASSERT_FALSE(calls.empty()) << jxe2e::ReadText(Journal());
    EXPECT_EQ(calls.front(), "call needed -> " + component + ".wpk") << jxe2e::ReadText(Journal());
}

} // namespace
