// The Windows command line of a program started from a host shell.
#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"

using jxtext::W;

TEST(CommandLineFromShell, SwitchValuesAreQuotedAsSetupSwitchesAreWritten) {
    jxtest::TempMachineRoot machine;
    struct Row {
        std::string argument;
        std::u16string written;
    } rows[] = {
        // Only the value is quoted, as it is: a folder keeps its trailing backslash.
        {"/INSTALLDIR=C:\\My Apps\\Notes\\", u"/INSTALLDIR=\"C:\\My Apps\\Notes\\\""},
        {"/_RunSupportMode=collect logs", u"/_RunSupportMode=\"collect logs\""},
        {"/NAME=a\tb", u"/NAME=\"a\tb\""},
        // A value without blanks, an empty value and a value quoted already stay as written.
        {"/_QuietInstallation=true", u"/_QuietInstallation=true"},
        {"/INSTALLDIR=C:\\Dir\\", u"/INSTALLDIR=C:\\Dir\\"},
        {"/NAME=", u"/NAME="},
        {"/NAME=\"quoted value\"", u"/NAME=\"quoted value\""},
        // Anything else follows the Windows rules whole.
        {"plain words", u"\"plain words\""},
        {"/no switch", u"\"/no switch\""},
        {"/=x y", u"\"/=x y\""},
        {"/A B=c d", u"\"/A B=c d\""},
    };
    for (const Row& row : rows) {
        const std::u16string line = jxplat::CommandLineFromArguments({"/tmp/w/setup.exe", row.argument});
        EXPECT_EQ(line, u"Z:\\tmp\\w\\setup.exe " + row.written) << row.argument;
        // The Windows rules read it back as the one argument the shell gave (a value that ends in a
        // backslash is meant for the setup's own reading, which takes it as it stands).
        const std::vector<std::u16string> split = jxplat::SplitCommandLine(line);
        ASSERT_EQ(split.size(), 2u) << row.argument;
        if (row.argument.find('"') == std::string::npos && !line.ends_with(u"\\\""))
            EXPECT_EQ(split[1], W(row.argument)) << row.argument;
    }
}
