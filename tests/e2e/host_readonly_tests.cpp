// No run of the engine changes the host's files, whatever its command line names: the host folder a
// test runs in stays as it was unless the machine opts in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "e2e_support.h"
#include "jxplat/text.h"
#include "jxtest/run_program.h"

namespace {

namespace fs = std::filesystem;

// A host folder outside the machine root, with a user's file in it; the runs start in it.
class HostFolder {
public:
    HostFolder() {
        std::string pattern = (fs::temp_directory_path() / "jxhost-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
        jxe2e::WriteText(m_path / "victim.txt", "the user's");
        jxe2e::WriteText(m_path / "Documents" / "letter.txt", "dear");
    }
    ~HostFolder() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    std::string Windows(const std::string& name = "") const {
        return jxtext::N(jxplat::HostToWindowsPath((m_path / name).string()));
    }
    const fs::path& Path() const { return m_path; }
    // Names, contents and permissions of everything below the folder.
    std::string State() const {
        std::string state;
        for (const auto& entry : fs::recursive_directory_iterator(m_path))
            state += entry.path().lexically_relative(m_path).string() + "=" +
                     (entry.is_regular_file() ? jxe2e::ReadText(entry.path()) : "/") + "," +
                     std::to_string(static_cast<unsigned>(entry.status().permissions())) + ";";
        return state;
    }

private:
    fs::path m_path;
};

TEST(HostReadOnlyRuns, NoCommandLineChangesTheHostFolderTheRunStartsIn) {
    HostFolder host;
    ASSERT_FALSE(host.Path().empty());
    const std::string before = host.State();
    const std::string cwd = fs::current_path().string();
    ASSERT_EQ(::chdir(host.Path().c_str()), 0);
    const std::vector<std::vector<std::string>> runs = {
        {"/ExtractTo=" + host.Windows("out")},
        {"/_DumpRegValues=true", "/_DumpRegFile=" + host.Windows("dump.xml")},
        {"/_DumpRegValues=true", "/_DumpRegFile=dump.xml"}, // relative: the run's host folder
        {"/INSTALLDIR=" + host.Windows("inst") + "\\"},
        {"/InstallMode=Uninstall", "/_MaintenanceDir=" + host.Windows()},
        {"/InstallMode=Uninstall", "/_MaintenanceDir=" + host.Windows("Documents")},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args.back());
        jxtest::TempMachineRoot root(jxe2e::SampleMachine());
        std::vector<std::string> line = {"/_QuietInstallation=true"};
        line.insert(line.end(), args.begin(), args.end());
        const auto run = jxtest::RunProgram(jxe2e::SampleSetup(), line);
        ASSERT_TRUE(run.started);
        EXPECT_EQ(host.State(), before) << jxe2e::AllLogs(root);
    }
    ASSERT_EQ(::chdir(cwd.c_str()), 0);

    // A machine that opts in lets its programs write there. The setup itself still writes only in
    // folders of its own on the machine's fixed drives, so a program of the tests writes instead.
    jxplat::MachineDescription machine = jxe2e::SampleMachine();
    machine.hostWritable = true;
    jxtest::TempMachineRoot root(machine);
    const auto run = jxtest::RunProgram(jxtest::BuildDir() + "/tests/programs/exitcode.exe",
                                        {"0", host.Windows("seen.txt")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(fs::exists(host.Path() / "seen.txt"));
    const auto refused = jxtest::RunProgram(
        jxe2e::SampleSetup(), {"/_QuietInstallation=true", "/ExtractTo=" + host.Windows("out")});
    EXPECT_EQ(refused.exitCode, 1) << jxe2e::AllLogs(root);
    EXPECT_FALSE(fs::exists(host.Path() / "out"));
}

} // namespace
