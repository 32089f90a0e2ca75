// What a test changes of the whole test process is put back when it ends, whether it passed or
// stopped at a failed assertion: the current folder and the environment. The next test then starts
// as if it ran alone.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

extern char** environ;

namespace {

std::map<std::string, std::string> ReadEnvironment() {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; entry && *entry; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals)
            variables.emplace(std::string(*entry, static_cast<size_t>(equals - *entry)),
                              std::string(equals + 1));
    }
    return variables;
}

class CProcessStateGuard : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override {
        char folder[PATH_MAX];
        m_folder = ::getcwd(folder, sizeof folder) ? folder : "";
        m_environment = ReadEnvironment();
    }

    void OnTestEnd(const ::testing::TestInfo&) override {
        if (!m_folder.empty() && ::chdir(m_folder.c_str()) != 0)
            ADD_FAILURE() << "the current folder " << m_folder << " could not be restored (errno " << errno
                          << ")";
        const std::map<std::string, std::string> now = ReadEnvironment();
        for (const auto& [name, value] : now)
            if (!m_environment.count(name))
                ::unsetenv(name.c_str());
        for (const auto& [name, value] : m_environment) {
            auto found = now.find(name);
            if (found == now.end() || found->second != value)
                ::setenv(name.c_str(), value.c_str(), 1);
        }
    }

private:
    std::string m_folder;
    std::map<std::string, std::string> m_environment;
};

// Registered before main runs the tests; the listener list owns it.
const bool g_Registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new CProcessStateGuard);
    return true;
}();

} // namespace
