// The machine's trusted root certificates: the files it names, one after the other, each followed
// by a line end; a name without a leading "/" lies below the machine root, and a file that cannot
// be read makes no certificates at all rather than some of them.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "jxplat/machine.h"
#include "jxtest/machine_root.h"

namespace {

void WriteText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

TEST(MachineTrustedRoots, NamedFilesAreJoinedAndAnUnreadableOneGivesNone) {
    jxtest::TempMachineRoot root;
    const std::string absolute = root.Path() + "/elsewhere/second.pem";
    WriteText(absolute, "SECOND");
    WriteText(jxplat::MachinePath("certs/first.pem"), "FIRST");
    jxplat::MachineDescription d;
    d.trustedRootCertificates = {"certs/first.pem", absolute};
    root.Describe(d);
    EXPECT_EQ(jxplat::TrustedRootCertificatesPem(), "FIRST\nSECOND\n");
    d.trustedRootCertificates = {"certs/first.pem", "certs/missing.pem"};
    root.Describe(d);
    EXPECT_EQ(jxplat::TrustedRootCertificatesPem(), "");
}
