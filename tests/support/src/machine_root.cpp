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

// Where a new root is made: the temporary folder, but inside the test's own root in the child that
// a death test of the "threadsafe" style starts. That child runs the test again from its start and
// makes a root of its own, then ends without its destructors; the test's root, which the child
// gets as JX_MACHINE_ROOT, takes the child's along when it is removed.
std::filesystem::path _root_Parent() {
    const char* inherited = std::getenv("JX_MACHINE_ROOT");
    std::error_code ec;
    if (!GTEST_FLAG_GET(internal_run_death_test).empty() && inherited &&
        std::filesystem::is_directory(inherited, ec))
        return inherited;
    return std::filesystem::temp_directory_path();
}

} // namespace

TempMachineRoot::TempMachineRoot(const jxplat::MachineDescription& description) {
    std::string pattern = (_root_Parent() / "jxroot-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    m_path = made ? made : pattern;
    jxplat::WriteMachineDescription(m_path, description);
    ::setenv("JX_MACHINE_ROOT", m_path.c_str(), 1);
    jxplat::SetMachineRoot(m_path);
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
    // Ended processes of this one are waited for until their rows are written.
    AwaitProcessesOf(m_path);
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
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
