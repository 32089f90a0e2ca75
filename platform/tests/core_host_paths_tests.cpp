// Host paths named as Windows paths: below a drive folder of the machine root the drive letter and
// the path below it, the drive folder itself its drive's root; any other host path, a folder whose
// name only begins like a drive's among them, a path of drive Z:.
#include <string>

#include <gtest/gtest.h>

#include "jxplat/machine.h"
#include "jxtest/machine_root.h"

namespace {

TEST(CoreHostPaths, AHostPathIsNamedByItsDriveOrAsDriveZ) {
    jxtest::TempMachineRoot root;
    const std::string r = root.Path();
    const std::u16string z = u"Z:" + [&] {
        std::u16string out;
        for (char c : r)
            out += c == '/' ? u'\\' : static_cast<char16_t>(c);
        return out;
    }();
    const struct {
        std::string host;
        std::u16string windows;
    } cases[] = {
        {r + "/drive_c", u"C:\\"},
        {r + "/drive_d/", u"D:\\"},
        {r + "/drive_e/Folder/file.txt", u"E:\\Folder\\file.txt"},
        {r + "/drive_c/a/../b", u"C:\\b"},
        {r + "/drive_cx", z + u"\\drive_cx"},
        {r + "/drive_cx/y", z + u"\\drive_cx\\y"},
        {r + "/drive_", z + u"\\drive_"},
        {r + "/other/drive_c", z + u"\\other\\drive_c"},
        {"/tmp/w/setup.exe", u"Z:\\tmp\\w\\setup.exe"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jxplat::HostToWindowsPath(c.host), c.windows) << c.host;
}

} // namespace
