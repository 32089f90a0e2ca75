// The GUI bridge without a GUI module: a run whose module did not load asks it nothing and gets the
// answers of a run without pages, never a call through a missing object.
#include <gtest/gtest.h>

#include "jxengine/JxSetupGUI.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"

TEST(GuiBridge, WithoutAModuleEveryCallAnswersAsARunWithoutPages) {
    jxtest::TempMachineRoot root;
    jxtest::CLogCapture log;
    JxSetupGUI gui(nullptr, false);
    EXPECT_FALSE(gui.IsModuleLoaded());
    EXPECT_EQ(gui.GetGuiObject(), nullptr);
    EXPECT_FALSE(gui.Initialize(nullptr));
    EXPECT_FALSE(gui.InitializeUi());
    EXPECT_FALSE(gui.DoConfiguration()) << "no pages ran, so the configuration did not end with a start";
    EXPECT_EQ(gui.RunPageSequence(u"Welcome"), 0);
    EXPECT_FALSE(gui.IsCancelRequested());
    EXPECT_EQ(gui.RunSelftest(1), 0);
    EXPECT_EQ(gui.GetWindowHandle(), nullptr);
    gui.Show();
    gui.Hide();
    gui.SetCancelDisabled(true);
    gui.PropagateToInstallProgressPage();
    gui.Close();
    gui.Unload();
}
