/*
 * Checks how the kernel's module calls find, count and release libraries: kernel32 under each
 * spelling of its name, kernel32's exports by name and by the described Windows version, WinInet's
 * reference count, a host shared object loaded through its Windows path, and files that are no
 * library. Most tests create a TempMachineRoot first; the version test changes its machine
 * description between lookups. The last test compares the program's name from GetModuleFileNameW
 * with QueryFullProcessImageNameW and its buffer rules.
 */
#include <algorithm>
#include <cmath>
#include <dlfcn.h>
#include <fstream>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/text.h"
#include "jxtest/machine_root.h"

TEST(KernelModules, Kernel32IsFoundUnderEveryFormOfItsName) {
    jxtest::TempMachineRoot root;
    HMODULE kernel32 = GetModuleHandleW(u"kernel32");
    ASSERT_NE(kernel32, nullptr);
    // Name lookup ignores case and the ".dll" suffix: each form gives the same handle.
    for (const char16_t* name : {u"KERNEL32.DLL", u"Kernel32.dll", u"kernel32.Dll"}) {
        EXPECT_EQ(GetModuleHandleW(name), kernel32) << jxtext::N(name);
        EXPECT_EQ(LoadLibraryW(name), kernel32) << jxtext::N(name);
        // Each LoadLibraryW above adds a reference, so each is released here to keep the count as
        // before.
        EXPECT_TRUE(FreeLibrary(kernel32));
    }
    EXPECT_EQ(GetModuleHandleA("Kernel32.dll"), kernel32);
    EXPECT_EQ(LoadLibraryA("kernel32"), kernel32);

    // A null name gives the program's own module, which differs from kernel32.
    HMODULE program = GetModuleHandleW(nullptr);
    EXPECT_NE(program, nullptr);
    EXPECT_NE(program, kernel32);
    EXPECT_EQ(GetModuleHandleA(nullptr), program);
}

TEST(KernelModules, SlimLockExportsDependOnTheWindowsVersion) {
    const char* srwExports[] = {"InitializeSRWLock",      "ReleaseSRWLockExclusive",
                                "ReleaseSRWLockShared",   "AcquireSRWLockExclusive",
                                "AcquireSRWLockShared",   "TryAcquireSRWLockExclusive",
                                "TryAcquireSRWLockShared"};
    jxtest::TempMachineRoot root;
    HMODULE kernel32 = GetModuleHandleA("Kernel32.dll");
    for (const char* name : srwExports)
        EXPECT_NE(GetProcAddress(kernel32, name), nullptr) << name;
    // The exported address is the very function this test calls directly.
    EXPECT_EQ(GetProcAddress(kernel32, "TryAcquireSRWLockExclusive"),
              reinterpret_cast<FARPROC>(&TryAcquireSRWLockExclusive));
    EXPECT_EQ(GetProcAddress(kernel32, "tryacquiresrwlockexclusive"), nullptr); // names are case-sensitive
    // A failed lookup sets ERROR_PROC_NOT_FOUND.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

    // Vista (6.0) is the first version with the slim locks; XP (5.1) has none.
    const struct {
        DWORD major, minor;
        bool present;
    } versions[] = {{6, 0, true}, {5, 1, false}};
    for (const auto& version : versions) {
        jxplat::MachineDescription machine;
        machine.windowsMajor = version.major;
        machine.windowsMinor = version.minor;
        // After Describe, export lookups answer by the described version: all seven names for 6.0,
        // none of them for 5.1.
        root.Describe(machine);
        for (const char* name : srwExports) {
            // Cleared so that the error checked below comes from this lookup.
            SetLastError(0);
            EXPECT_EQ(GetProcAddress(kernel32, name) != nullptr, version.present)
                << version.major << " " << name;
            if (!version.present)
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
        }
    }
    // Still found after the machine was last described as 5.1.
    EXPECT_EQ(GetProcAddress(kernel32, "EnterCriticalSection"),
              reinterpret_cast<FARPROC>(&EnterCriticalSection));
}

TEST(KernelModules, WinInetIsPresentOnlyWhileLoaded) {
    jxtest::TempMachineRoot root;
    // WinInet is not loaded when the test starts, and the failed lookup says so with
    // ERROR_MOD_NOT_FOUND.
    EXPECT_EQ(GetModuleHandleW(u"wininet.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    HMODULE wininet = LoadLibraryW(u"WinInet.dll");
    ASSERT_NE(wininet, nullptr);
    EXPECT_EQ(GetModuleHandleW(u"WININET"), wininet);
    EXPECT_EQ(LoadLibraryW(u"wininet"), wininet);
    // Two loads took two references: after the first release the module is still there, after the
    // second it is gone.
    EXPECT_TRUE(FreeLibrary(wininet));
    EXPECT_EQ(GetModuleHandleW(u"wininet.dll"), wininet);
    EXPECT_TRUE(FreeLibrary(wininet));
    EXPECT_EQ(GetModuleHandleW(u"wininet.dll"), nullptr);
}

TEST(KernelModules, SharedObjectsLoadFromTheirMappedPath) {
    jxtest::TempMachineRoot root;
    Dl_info info{};
    double (*cosine)(double) = &std::cos;
    // dladdr names the host file that holds cos; HostToWindowsPath turns that file's path into the
    // path LoadLibraryW is given.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(cosine), &info), 0);
    std::u16string path = jxplat::HostToWindowsPath(info.dli_fname);

    HMODULE library = LoadLibraryW(path.c_str());
    ASSERT_NE(library, nullptr) << info.dli_fname;
    EXPECT_EQ(GetModuleHandleW(path.c_str()), library);
    // The module's export resolves to the same address the host's dynamic linker gives for "cos".
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(library, "cos")), dlsym(RTLD_DEFAULT, "cos"));
    EXPECT_EQ(GetProcAddress(library, "no_such_export"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(library));
    // The only reference was released above, so a second release fails.
    EXPECT_FALSE(FreeLibrary(library));
    EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
}

TEST(KernelModules, MissingOrBrokenLibrariesAreNotFound) {
    jxtest::TempMachineRoot root;
    // A file with text content, which the first C:\broken.dll lookup below names.
    std::ofstream(root.Path() + "/drive_c/broken.dll") << "not a library";
    // A missing path, a file that is not a library and an unknown bare name all fail alike with
    // ERROR_MOD_NOT_FOUND.
    for (const char16_t* name : {u"C:\\nowhere\\missing.dll", u"C:\\broken.dll", u"missing-module"}) {
        SetLastError(0);
        EXPECT_EQ(LoadLibraryW(name), nullptr) << jxtext::N(name);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << jxtext::N(name);
    }
    EXPECT_EQ(LoadLibraryExW(u"C:\\broken.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
}

// The current process's program name comes whole, in a buffer with room for it and its terminator,
// with its length; a buffer one character short gets nothing, and another process is not asked.
TEST(KernelModules, TheProgramsFullNameNeedsRoomForItsTerminator) {
    jxtest::TempMachineRoot root;
    WCHAR expected[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, expected, MAX_PATH);
    ASSERT_GT(length, 0u);
    // Leaves room for the terminator, so length + 1 still fits in MAX_PATH.
    ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));

    WCHAR name[MAX_PATH] = {};
    // In, the capacity in characters including the terminator; out, the characters written without
    // it.
    DWORD size = length + 1;
    ASSERT_TRUE(QueryFullProcessImageNameW(GetCurrentProcess(), 0, name, &size)) << GetLastError();
    EXPECT_EQ(size, length);
    EXPECT_EQ(std::u16string(name), std::u16string(expected));

    WCHAR shorter[MAX_PATH];
    // Filled with '#' so that any write into the too-short buffer shows.
    std::fill(std::begin(shorter), std::end(shorter), u'#');
    size = length;
    SetLastError(0);
    EXPECT_FALSE(QueryFullProcessImageNameW(GetCurrentProcess(), 0, shorter, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(shorter[0], u'#') << "a short buffer was written";

    size = MAX_PATH;
    SetLastError(0);
    // A null process handle is refused with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(QueryFullProcessImageNameW(nullptr, 0, name, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
