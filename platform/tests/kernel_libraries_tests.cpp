// Libraries the engine loads by name: where a name is looked for, how loads are counted, and what
// the lookups answer for handles and names they do not know.
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"

namespace {

using Answer = int (*)(int);

class KernelLibraries : public ::testing::Test {
protected:
    void SetUp() override {
        // The test library in a folder whose name has a dot, as "hello.dll" and as "other.dll".
        m_folder = m_root.Path() + "/drive_c/Lib.v2";
        std::filesystem::create_directories(m_folder);
        const std::string built = jxtest::BuildDir() + "/tests/programs/hello.dll";
        std::filesystem::copy_file(built, m_folder + "/hello.dll");
        std::filesystem::copy_file(built, m_folder + "/other.dll");
    }
    jxtest::TempMachineRoot m_root;
    std::string m_folder;
};

} // namespace

// A name without an extension gets ".dll" even when a folder of its path has a dot; each load is
// counted, and the library stays until the last one is freed.
TEST_F(KernelLibraries, ALibraryStaysUntilItsLastLoadIsFreed) {
    HMODULE first = LoadLibraryW(u"C:\\Lib.v2\\hello");
    ASSERT_NE(first, nullptr) << GetLastError();
    HMODULE second = LoadLibraryA("C:\\Lib.v2\\HELLO.DLL");
    EXPECT_EQ(second, first);
    auto answer = reinterpret_cast<Answer>(GetProcAddress(first, "JxHelloAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(1), 43);

    WCHAR path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(first, path, MAX_PATH), 0u);
    EXPECT_EQ(std::u16string(path), u"C:\\Lib.v2\\hello.dll")
        << "the name of the first load, not of the second";

    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(GetModuleHandleW(u"C:\\Lib.v2\\hello.dll"), first) << "gone after the first of two frees";
    EXPECT_NE(GetProcAddress(first, "JxHelloAnswer"), nullptr);
    EXPECT_TRUE(FreeLibrary(second));
    SetLastError(0);
    EXPECT_EQ(GetModuleHandleW(u"C:\\Lib.v2\\hello.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    SetLastError(0);
    EXPECT_FALSE(FreeLibrary(first));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(first, "JxHelloAnswer"), nullptr) << "a freed library answered";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

// A name with a folder but no drive is found from the current folder or drive, and the module is
// named by its full path, as the loader reports it.
TEST_F(KernelLibraries, ANameWithoutADriveIsNamedByItsFullPath) {
    std::filesystem::current_path(m_root.Path() + "/drive_c");
    for (const char16_t* name : {u"Lib.v2\\hello.dll", u"\\Lib.v2/hello"}) {
        SCOPED_TRACE(jxtext::N(name));
        HMODULE module = LoadLibraryW(name);
        ASSERT_NE(module, nullptr) << GetLastError();
        WCHAR path[MAX_PATH] = {};
        ASSERT_GT(GetModuleFileNameW(module, path, MAX_PATH), 0u);
        EXPECT_EQ(std::u16string(path), u"C:\\Lib.v2\\hello.dll");
        EXPECT_TRUE(FreeLibrary(module));
    }
}

// A full System32 name of a 32-bit thread loads the library its file calls see: SysWOW64's while
// redirection is on, System32's when it is off or through Sysnative. The module keeps the name it
// was loaded by, as the loader reports it, not the folder the name was redirected to.
TEST_F(KernelLibraries, ASystem32NameLoadsTheLibraryTheThreadsFileCallsSee) {
    const std::string hello = jxtest::BuildDir() + "/tests/programs/hello.dll";
    for (const char* folder : {"/drive_c/Windows/System32", "/drive_c/Windows/SysWOW64"})
        std::filesystem::copy_file(hello, m_root.Path() + folder + "/jxlib.dll");
    auto nameOf = [](HMODULE module) {
        WCHAR path[MAX_PATH] = {};
        return GetModuleFileNameW(module, path, MAX_PATH) > 0 ? std::u16string(path) : std::u16string();
    };

    HMODULE redirected = LoadLibraryExW(u"c:/windows/system32/jxlib", nullptr, 0);
    ASSERT_NE(redirected, nullptr) << GetLastError();
    EXPECT_EQ(GetModuleHandleW(u"C:\\Windows\\SysWOW64\\jxlib.dll"), redirected);
    EXPECT_EQ(nameOf(redirected), u"c:\\windows\\system32\\jxlib.dll");

    HMODULE native = LoadLibraryW(u"C:\\Windows\\Sysnative\\jxlib.dll");
    ASSERT_NE(native, nullptr) << GetLastError();
    EXPECT_NE(native, redirected);
    EXPECT_EQ(nameOf(native), u"C:\\Windows\\Sysnative\\jxlib.dll");

    PVOID old = nullptr;
    ASSERT_TRUE(Wow64DisableWow64FsRedirection(&old));
    EXPECT_EQ(GetModuleHandleW(u"C:\\Windows\\System32\\jxlib.dll"), native);
    HMODULE again = LoadLibraryW(u"C:\\Windows\\System32\\jxlib.dll");
    ASSERT_TRUE(Wow64RevertWow64FsRedirection(old));
    EXPECT_EQ(again, native);
    EXPECT_EQ(nameOf(again), u"C:\\Windows\\Sysnative\\jxlib.dll") << "a second load renamed the module";

    for (HMODULE module : {redirected, native, again})
        EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(nameOf(redirected), u"") << "a freed module kept its name";
}

// A bare name is looked for in the current folder when it is not beside the program; a library
// that is there but was never loaded by name is no module of the process.
TEST_F(KernelLibraries, ABareNameIsFoundInTheCurrentFolder) {
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(m_folder);
    SetLastError(0);
    EXPECT_EQ(GetModuleHandleW(u"other"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    HMODULE other = LoadLibraryW(u"other");
    std::filesystem::current_path(before);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(GetModuleHandleW(u"C:\\Lib.v2\\other.dll"), other);
    EXPECT_NE(GetProcAddress(other, "JxHelloAnswer"), nullptr);
    EXPECT_TRUE(FreeLibrary(other));
}

// Calls Windows refuses: no name, a reserved handle, an ordinal, a handle that is no module; and
// a handle asked for by an address is the program's.
TEST_F(KernelLibraries, WrongArgumentsAndUnknownHandlesAreRefused) {
    const auto unknown = reinterpret_cast<HMODULE>(0x5000);
    const struct {
        const char* call;
        std::function<bool()> fails;
        DWORD error;
    } rows[] = {
        {"LoadLibraryW, empty", [] { return LoadLibraryW(u"") == nullptr; }, ERROR_INVALID_PARAMETER},
        {"LoadLibraryW, none", [] { return LoadLibraryW(nullptr) == nullptr; }, ERROR_INVALID_PARAMETER},
        {"LoadLibraryA, none", [] { return LoadLibraryA(nullptr) == nullptr; }, ERROR_INVALID_PARAMETER},
        {"LoadLibraryExW, reserved",
         [] { return LoadLibraryExW(u"kernel32", reinterpret_cast<HANDLE>(1), 0) == nullptr; },
         ERROR_INVALID_PARAMETER},
        {"GetProcAddress, ordinal",
         [] { return GetProcAddress(GetModuleHandleW(u"kernel32"), reinterpret_cast<LPCSTR>(1)) == nullptr; },
         ERROR_PROC_NOT_FOUND},
        {"GetProcAddress, unknown module",
         [&] { return GetProcAddress(unknown, "JxHelloAnswer") == nullptr; }, ERROR_MOD_NOT_FOUND},
        {"FreeLibrary, unknown module", [&] { return !FreeLibrary(unknown); }, ERROR_MOD_NOT_FOUND},
        {"GetModuleHandleExW, no result", [] { return !GetModuleHandleExW(0, u"kernel32", nullptr); },
         ERROR_INVALID_PARAMETER},
    };
    for (const auto& row : rows) {
        SetLastError(0);
        EXPECT_TRUE(row.fails()) << row.call;
        EXPECT_EQ(GetLastError(), row.error) << row.call;
    }
    HMODULE module = reinterpret_cast<HMODULE>(1);
    EXPECT_FALSE(GetModuleHandleExW(0, u"C:\\Lib.v2\\hello.dll", &module)) << "never loaded";
    EXPECT_EQ(module, nullptr);
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                   reinterpret_cast<LPCWSTR>(&GetModuleHandleExW), &module));
    EXPECT_EQ(module, GetModuleHandleW(nullptr));
}

// The restore service's client is a module only of a machine that has the service.
TEST_F(KernelLibraries, TheRestoreClientIsThereOnlyWithTheService) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(u"SrClient.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    jxplat::MachineDescription machine;
    machine.systemRestore = true;
    m_root.Describe(machine);
    HMODULE client = LoadLibraryW(u"srclient");
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(GetModuleHandleW(u"SRCLIENT.DLL"), client);
    EXPECT_EQ(LoadLibraryW(u"SrClient.dll"), client);
    EXPECT_TRUE(FreeLibrary(client));
    EXPECT_EQ(GetModuleHandleW(u"srclient"), client); // loaded twice, given back once
    EXPECT_TRUE(FreeLibrary(client));
    EXPECT_EQ(GetModuleHandleW(u"SrClient.dll"), nullptr); // there only while loaded
}
