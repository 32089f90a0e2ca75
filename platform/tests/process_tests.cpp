#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>
#include <winsock.h>

#include "jxplat/text.h"
#include "jxplat/wtsapi.h"
#include "jxtest/machine_root.h"

using jxtext::W;

TEST(CommandLine, QuotingRoundTripsThroughTheWindowsSplitter) {
    const char* args[] = {"plain",      "",
                          "with blank", "quote\"inside",
                          "trailing\\", "C:\\Program Files\\",
                          "a\\\\\"b",   "/Prop=\"x y\"",
                          "ünïcode"};
    std::u16string line = u"C:\\setup.exe";
    for (const char* a : args)
        line += u" " + jxplat::QuoteArgument(W(a));
    std::vector<std::u16string> split = jxplat::SplitCommandLine(line);
    ASSERT_EQ(split.size(), std::size(args) + 1);
    EXPECT_EQ(split[0], u"C:\\setup.exe");
    for (size_t i = 0; i < std::size(args); ++i)
        EXPECT_EQ(split[i + 1], W(args[i])) << args[i];
}

TEST(CommandLine, SplitterFollowsTheWindowsRules) {
    struct Row {
        const char* line;
        std::vector<std::string> args;
    } rows[] = {
        {"\"C:\\Program Files\\setup.exe\" /a=1", {"C:\\Program Files\\setup.exe", "/a=1"}},
        {"setup.exe a\\\\b \"c d\"e", {"setup.exe", "a\\\\b", "c de"}},
        {"setup.exe \\\"x\\\" \"in\"\"side\"", {"setup.exe", "\"x\"", "in\"side"}},
        {"setup.exe   ", {"setup.exe"}},
        // Blanks are spaces and tabs, before the program and between arguments alike.
        {"", {}},
        {" \t ", {}},
        {" \tsetup.exe\ta\t\"b\tc\"", {"setup.exe", "a", "b\tc"}},
        // A quoted program ends at its closing quote, or at the end of an unclosed one.
        {"\"C:\\a b", {"C:\\a b"}},
        {"\"a b\"c", {"a b", "c"}},
        // Backslashes are themselves unless a quote follows them.
        {"x a\\b c\\", {"x", "a\\b", "c\\"}},
        {"x a\\\\\\\"b \\\\\"c d\"", {"x", "a\\\"b", "\\c d"}},
        {"x \"a\"\"\" b\"\"", {"x", "a\"", "b"}},
    };
    for (const Row& row : rows) {
        std::vector<std::u16string> expected;
        for (const auto& a : row.args)
            expected.push_back(W(a));
        EXPECT_EQ(jxplat::SplitCommandLine(W(row.line)), expected) << row.line;
    }
}

TEST(Process, ModuleFileNameIsAWindowsPathAndCutsToTheBuffer) {
    jxtest::TempMachineRoot root;
    WCHAR path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    ASSERT_GT(n, 3u);
    EXPECT_EQ(std::u16string(path, 2), u"Z:");
    WCHAR small[4];
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 4), 4u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(small[3], 0);
    // Room for the name but not its terminator is too small as well; nothing is written beyond it.
    const struct {
        DWORD size;
        DWORD answer;
        DWORD error;
    } sizes[] = {{n, n, ERROR_INSUFFICIENT_BUFFER}, {n + 1, n, ERROR_SUCCESS}};
    for (const auto& c : sizes) {
        SCOPED_TRACE(c.size);
        std::u16string buffer(n + 2, u'#');
        EXPECT_EQ(GetModuleFileNameW(nullptr, buffer.data(), c.size), c.answer);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(buffer[c.size - 1], 0);
        EXPECT_EQ(buffer[c.size], u'#') << "written beyond the buffer";
        EXPECT_EQ(buffer.substr(0, c.size - 1), std::u16string(path, c.size - 1));
    }
}

// "%NAME%" expands to the machine's variable of that name (any case), else to the host's; an
// unknown name stays as written, and its closing "%" may open the next name.
TEST(Process, EnvironmentStringsExpandByName) {
    jxtest::TempMachineRoot root;
    ASSERT_EQ(::setenv("JX_HOST_VARIABLE", "host value", 1), 0);
    // The host tells these two apart; a name in a third case gets one of them, never nothing.
    ASSERT_EQ(::setenv("JX_HOST_CASED", "written as asked", 1), 0);
    ASSERT_EQ(::setenv("jx_host_cased", "lower", 1), 0);
    ::unsetenv("JX_NO_SUCH_VARIABLE");
    const struct {
        const char16_t* text;
        const char16_t* expanded;
    } cases[] = {
        {u"%SystemDrive%\\x", u"C:\\x"},
        {u"%SYSTEMROOT%", u"C:\\Windows"},
        {u"%windir%\\System32", u"C:\\Windows\\System32"},
        {u"%ComputerName%/%USERNAME%", u"JXTEST-PC/Tester"},
        {u"%HOMEDRIVE%", u"C:"},
        {u"%JX_HOST_VARIABLE%", u"host value"},
        {u"%jx_Host_Variable%", u"host value"},
        {u"%JX_HOST_CASED%", u"written as asked"},
        {u"%jx_host_cased%", u"lower"},
        {u"%JX_NO_SUCH_VARIABLE%", u"%JX_NO_SUCH_VARIABLE%"},
        {u"%JX_NO_SUCH_VARIABLE%SystemDrive%", u"%JX_NO_SUCH_VARIABLE"
                                               u"C:"},
        {u"100%", u"100%"},
        {u"%%", u"%%"},
        {u"plain", u"plain"},
    };
    for (const auto& c : cases) {
        WCHAR out[MAX_PATH] = {};
        const DWORD needed = ExpandEnvironmentStringsW(c.text, out, MAX_PATH);
        EXPECT_EQ(std::u16string(out), std::u16string(c.expanded)) << jxtext::Utf16ToUtf8(c.text);
        EXPECT_EQ(needed, std::u16string(c.expanded).size() + 1) << jxtext::Utf16ToUtf8(c.text);
    }
    // A buffer without room for the terminator gets nothing, but learns the size it needs.
    WCHAR small[3] = {u'#', u'#', u'#'};
    EXPECT_EQ(ExpandEnvironmentStringsW(u"%SystemDrive%", small, 2), 3u);
    EXPECT_EQ(small[0], u'#');
    WCHAR third[MAX_PATH] = {};
    ExpandEnvironmentStringsW(u"%Jx_Host_Cased%", third, MAX_PATH);
    EXPECT_TRUE(std::u16string(third) == u"written as asked" || std::u16string(third) == u"lower");
}

// A user's environment block inherits the host's variables but holds each name once: the user's
// own name and profile replace the host's, whatever case the host wrote them in.
TEST(Process, EnvironmentBlockHoldsTheUsersNameOnceInAnyCase) {
    jxtest::TempMachineRoot root;
    ASSERT_EQ(::setenv("username", "host user", 1), 0);
    ASSERT_EQ(::setenv("UserProfile", "/home/host", 1), 0);
    ASSERT_EQ(::setenv("JX_BLOCK_VARIABLE", "kept", 1), 0);
    LPVOID block = nullptr;
    ASSERT_TRUE(CreateEnvironmentBlock(&block, nullptr, TRUE));
    std::vector<std::u16string> names, users, profiles;
    bool kept = false;
    for (const char16_t* at = static_cast<const char16_t*>(block); *at;
         at += std::u16string_view(at).size() + 1) {
        const std::u16string entry(at);
        const std::u16string name = entry.substr(0, entry.find(u'='));
        const std::u16string value = entry.substr(name.size() + 1);
        if (jxtext::EqualsNoCase(name, u"USERNAME"))
            users.push_back(value);
        if (jxtext::EqualsNoCase(name, u"USERPROFILE"))
            profiles.push_back(value);
        kept = kept || entry == u"JX_BLOCK_VARIABLE=kept";
    }
    EXPECT_EQ(users, std::vector<std::u16string>{u"Tester"});
    EXPECT_EQ(profiles, std::vector<std::u16string>{u"C:\\Users\\Tester"});
    EXPECT_TRUE(kept);
    EXPECT_TRUE(DestroyEnvironmentBlock(block));
}

TEST(Winsock, StartsUnlessTheMachineSwitchesItOff) {
    jxtest::TempMachineRoot root;
    WSADATA data;
    EXPECT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(1, 1));
    EXPECT_EQ(WSACleanup(), 0);

    jxplat::MachineDescription broken;
    broken.faultWsaStartup = true;
    root.Describe(broken);
    EXPECT_EQ(WSAStartup(MAKEWORD(1, 1), &data), WSASYSNOTREADY);
}

TEST(Com, InitialisationIsCountedPerThread) {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    EXPECT_EQ(jxplat::ComInitCount(), 2);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(jxplat::ComInitCount(), 0);
}

// An uninitialisation more than the initialisations is ignored, and once COM is uninitialised the
// thread may choose the other model; another thread keeps its own count and model.
TEST(Com, AnExtraUninitialisationIsIgnoredAndTheModelIsFreeAgain) {
    CoUninitialize();
    EXPECT_EQ(jxplat::ComInitCount(), 0);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(jxplat::ComInitCount(), 1);
    std::thread other([] {
        EXPECT_EQ(jxplat::ComInitCount(), 0);
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        CoUninitialize();
    });
    other.join();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(jxplat::ComInitCount(), 0);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
}
