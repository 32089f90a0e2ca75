// What a run leaves behind on the machine: module copies of a run that was ended by force, the
// untrusted carrier's copy of the engine, and the exit code of a removal that leaves files to the
// restart.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

#include "jxplat/fileapi.h"
#include "jxplat/shutdown.h"
#include "paged_support.h"

namespace {

namespace fs = std::filesystem;
using jxe2e::kAcceptLicence;
using jxe2e::kInstallDir;

// Makes a host file one that nobody can delete (the immutable flag of the file system), as a file
// that another program holds open is on Windows; false when this host does not allow it.
bool SetImmutable(const std::string& path, bool immutable) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

class Leftovers : public jxe2e::PagedRuns {
protected:
    // The copies of packaged modules in the user's temporary folder.
    size_t ModuleCopies() const {
        size_t count = 0;
        const fs::path temp = jxplat::WindowsToHostPath(u"C:\\Users\\Tester\\AppData\\Local\\Temp");
        if (fs::exists(temp))
            for (const auto& entry : fs::directory_iterator(temp)) {
                const std::string name = entry.path().filename().string();
                count += name.rfind("jx", 0) == 0 && name.ends_with(".dll.tmp");
            }
        return count;
    }
};

// A paged run ended by force keeps its copy of the GUI module; the next run removes it and leaves
// the folder's other files alone.
TEST_F(Leftovers, AKilledPagedRunsModuleCopyGoesWithTheNextRun) {
    const std::string setup = Pack(jxe2e::ProductVariant(), "sample");
    m_Machine.faultKillAt = "filecopy";
    EXPECT_EQ(Run(setup, kAcceptLicence).exitCode, 1);
    ASSERT_EQ(ModuleCopies(), 1u) << "the killed run left its copy of the GUI module";
    jxe2e::WriteText(jxplat::WindowsToHostPath(u"C:\\Users\\Tester\\AppData\\Local\\Temp\\notes.tmp"), "x");

    m_Machine.faultKillAt = "";
    const auto next = Run(setup, kAcceptLicence);
    EXPECT_EQ(next.exitCode, 0) << jxe2e::AllLogs(m_Root);
    EXPECT_EQ(ModuleCopies(), 0u);
    EXPECT_TRUE(jxe2e::Exists(u"C:\\Users\\Tester\\AppData\\Local\\Temp\\notes.tmp"));
}

// A removal whose files cannot all go now leaves them to the restart and says so with 3, with or
// without pages; the restart removes them.
TEST_F(Leftovers, ARemovalThatLeavesFilesToTheRestartEndsWithThreeQuietOrPaged) {
    const std::string setup = Pack(jxe2e::ProductVariant(), "sample");
    const std::string copy = jxplat::WindowsToHostPath(
        u"C:\\ProgramData\\Tolvane\\Setups\\{5A3E9C21-4B7D-4F60-9A12-7C0E2D4B8F31}\\setup.exe");
    const std::string held = jxplat::WindowsToHostPath(kInstallDir + u"\\notes.txt");
    for (const bool paged : {false, true}) {
        SCOPED_TRACE(paged ? "paged" : "quiet");
        ASSERT_EQ(Run(setup, kAcceptLicence).exitCode, 0) << jxe2e::AllLogs(m_Root);
        fs::permissions(copy, fs::perms::owner_exec, fs::perm_options::add);
        if (!SetImmutable(held, true))
            GTEST_SKIP() << "this host cannot make a file undeletable";
        const auto removal =
            paged ? Run(copy, "page Maintenance next set MAINTENANCECHOICE=remove\n")
                  : jxtest::RunProgram(copy, {"/_QuietInstallation=true", "/InstallMode=Uninstall"});
        SetImmutable(held, false);
        EXPECT_EQ(removal.exitCode, 3) << jxe2e::AllLogs(m_Root);
        EXPECT_TRUE(fs::exists(held));
        EXPECT_FALSE(jxplat::ReadPendingFileOperations().empty());
        jxplat::RebootMachine();
        EXPECT_FALSE(fs::exists(held));
    }
}

// The removal of the last product of the maker takes the maker's folder that the product's folder
// lay in, once it is empty, with pages or without.
TEST_F(Leftovers, TheLastProductTakesItsMakersEmptyFolder) {
    const std::string setup = Pack(jxe2e::ProductVariant(), "sample");
    const std::string copy = jxplat::WindowsToHostPath(
        u"C:\\ProgramData\\Tolvane\\Setups\\{5A3E9C21-4B7D-4F60-9A12-7C0E2D4B8F31}\\setup.exe");
    for (const bool paged : {false, true}) {
        SCOPED_TRACE(paged ? "paged" : "quiet");
        ASSERT_EQ(Run(setup, kAcceptLicence).exitCode, 0) << jxe2e::AllLogs(m_Root);
        fs::permissions(copy, fs::perms::owner_exec, fs::perm_options::add);
        const auto removal =
            paged ? Run(copy, "page Maintenance next set MAINTENANCECHOICE=remove\n")
                  : jxtest::RunProgram(copy, {"/_QuietInstallation=true", "/InstallMode=Uninstall"});
        EXPECT_EQ(removal.exitCode, 0) << jxe2e::AllLogs(m_Root);
        EXPECT_FALSE(jxe2e::Exists(u"C:\\Program Files (x86)\\Tolvane")) << jxe2e::AllLogs(m_Root);
        EXPECT_TRUE(jxe2e::Exists(u"C:\\Program Files (x86)"));
    }
}

// A pattern row whose name carries sub-folders fills them; the quiet removal takes the files and
// then the folders they left empty, so nothing is left to a restart that could not remove it.
TEST_F(Leftovers, ARemovalTakesTheSubFoldersAPatternRowFilled) {
    jxe2e::ProductVariant variant;
    const std::string tools = "{5A3E9C21-0004-4000-8000-000000000004}";
    variant.payload[tools + "/docs/guide/a.txt"] = "a";
    variant.payload[tools + "/docs/guide/b.txt"] = "b";
    jxe2e::AddRows(variant, "</SetupFiles>",
                   "  <SetupFile name=\"docs\\guide\\*.txt\" featurename=\"Tools\" componentid=\"" + tools +
                       "\" copymode=\"always\"/>");
    const std::string setup = Pack(variant, "pattern");
    ASSERT_EQ(Run(setup, kAcceptLicence).exitCode, 0) << jxe2e::AllLogs(m_Root);
    ASSERT_TRUE(jxe2e::Exists(kInstallDir + u"\\tools\\docs\\guide\\b.txt"));
    const std::string copy = jxplat::WindowsToHostPath(
        u"C:\\ProgramData\\Tolvane\\Setups\\{5A3E9C21-4B7D-4F60-9A12-7C0E2D4B8F31}\\setup.exe");
    fs::permissions(copy, fs::perms::owner_exec, fs::perm_options::add);

    const auto removal = jxtest::RunProgram(copy, {"/_QuietInstallation=true", "/InstallMode=Uninstall"});
    EXPECT_EQ(removal.exitCode, 0) << jxe2e::AllLogs(m_Root);
    EXPECT_FALSE(jxe2e::Exists(kInstallDir)) << jxe2e::AllLogs(m_Root);
    EXPECT_TRUE(jxplat::ReadPendingFileOperations().empty());
}

// A re-run of the setup over the installed product whose maintenance copy lost its program puts it
// back, quiet or paged, so that the uninstall entry starts a program that is there.
TEST_F(Leftovers, AReRunPutsBackTheMaintenanceProgram) {
    const std::string setup = Pack(jxe2e::ProductVariant(), "sample");
    const std::string copy = jxplat::WindowsToHostPath(
        u"C:\\ProgramData\\Tolvane\\Setups\\{5A3E9C21-4B7D-4F60-9A12-7C0E2D4B8F31}\\setup.exe");
    ASSERT_EQ(Run(setup, kAcceptLicence).exitCode, 0) << jxe2e::AllLogs(m_Root);
    for (const bool paged : {false, true}) {
        SCOPED_TRACE(paged ? "paged" : "quiet");
        ASSERT_TRUE(fs::remove(copy));
        const auto rerun = paged ? Run(setup, "page Maintenance next set MAINTENANCECHOICE=repair\n")
                                 : jxtest::RunProgram(setup, {"/_QuietInstallation=true"});
        EXPECT_EQ(rerun.exitCode, 0) << jxe2e::AllLogs(m_Root);
        EXPECT_EQ(jxe2e::HostFileSha256(copy), jxe2e::HostFileSha256(jxe2e::Program()));
    }
}

} // namespace
