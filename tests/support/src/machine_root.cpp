#include "jxtest/machine_root.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/processtable.h"
#include "jxplat/text.h"
#include "jxtest/waiting_process.h"

namespace jxtest {

TempMachineRoot::TempMachineRoot() : TempMachineRoot(jxplat::MachineDescription{}) {}

namespace {

// Whether this program keeps the machine it was started on: as the child that a death test of the
// "threadsafe" style starts (it runs the test again from its start, makes a root of its own and
// ends without its destructors), or as a process of a test's machine (started with the machine's
// exit code file). A root such a program makes lies inside the machine it was given, which takes
// it along when it is removed.
bool _root_Inherited() {
    const char* inherited = std::getenv("JX_MACHINE_ROOT");
    std::error_code ec;
    return inherited && std::filesystem::is_directory(inherited, ec) &&
           (!GTEST_FLAG_GET(internal_run_death_test).empty() || std::getenv("JX_EXIT_CODE_FILE"));
}

std::string _root_Make(const std::filesystem::path& parent) {
    std::string pattern = (parent / "jxroot-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    return made ? made : pattern; // an unmade root is still below the temporary folder
}

// Selects a machine root for this process and for the programs it starts.
void _root_Select(const std::string& root) {
    ::setenv("JX_MACHINE_ROOT", root.c_str(), 1);
    jxplat::SetMachineRoot(root);
}

// Waits for the processes of this one on the machine, then removes the machine.
void _root_Remove(const std::string& root) {
    // Ended processes of this one are waited for until their rows are written.
    AwaitProcessesOf(root);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

// The machine of the test program itself, for what runs outside a test's own root: a tool started
// before a test makes its root, a call that needs no root of its own. Without it that would be the
// user's own machine (the default root), or the removed root of a test that has ended, which the
// next process started on it would make anew.
class CProgramRoot : public testing::Environment {
public:
    void SetUp() override {
        if (_root_Inherited())
            return;
        m_path = _root_Make(std::filesystem::temp_directory_path());
        if (!m_path.empty())
            _root_Select(m_path);
    }
    void TearDown() override {
        if (!m_path.empty())
            _root_Remove(m_path);
    }

private:
    std::string m_path;
};

[[maybe_unused]] testing::Environment* const g_ProgramRoot =
    testing::AddGlobalTestEnvironment(new CProgramRoot);

} // namespace

TempMachineRoot::TempMachineRoot(const jxplat::MachineDescription& description) {
    const char* previous = std::getenv("JX_MACHINE_ROOT");
    m_previous = previous ? previous : "";
    m_path = _root_Make(_root_Inherited() ? std::filesystem::path(previous)
                                          : std::filesystem::temp_directory_path());
    jxplat::WriteMachineDescription(m_path, description);
    _root_Select(m_path);
}

TempMachineRoot::~TempMachineRoot() {
    // A test ends or waits for what it started. What is still running here was forgotten: it
    // would hold the test's files and outlive it, so it fails the test by name and is ended.
    for (const jxplat::ProcessTableEntry& entry : jxplat::ReadProcessTableOf(m_path)) {
        if (!entry.running)
            continue;
        ADD_FAILURE() << "the test left " << jxtext::N(entry.name) << " (process " << entry.processId << ", "
                      << jxtext::N(entry.path) << ") running on its machine";
        EXPECT_TRUE(jxplat::EndTableProcess(m_path, entry.processId, 30000))
            << jxtext::N(entry.name) << " (process " << entry.processId << ") could not be ended";
    }
    _root_Remove(m_path);
    // The machine selected before this one is again the process's; a removed one stays removed.
    std::error_code ec;
    if (!m_previous.empty() && std::filesystem::is_directory(m_previous, ec))
        _root_Select(m_previous);
}

void TempMachineRoot::Describe(const jxplat::MachineDescription& description) {
    jxplat::WriteMachineDescription(m_path, description);
    jxplat::SetMachineRoot(m_path);
}

std::string BuildDir() {
    const char* dir = std::getenv("JX_TEST_BINARY_DIR");
    return dir ? dir : ".";
}

std::string ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteMachineFile(const std::u16string& windowsPath, const std::string& bytes) {
    const std::string host = jxplat::WindowsToHostPath(windowsPath);
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    std::ofstream(host, std::ios::binary) << bytes;
}

bool MachinePathExists(const std::u16string& windowsPath) {
    return GetFileAttributesW(windowsPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace jxtest
