// The end of a paged install: the post-install pages run only in the states of the GUI module that
// allow them, an abort on them ends the module with the error code, and the module's wish for a
// restart makes the run ask for one.
#include <gtest/gtest.h>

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

} // namespace
