// The built-in libraries answer GetProcAddress for their own exports only: another name, even one
// that a sibling library exports, finds nothing and reports the procedure as missing.
#include <string>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxtest/machine_root.h"

namespace {

// Each case loads its library afresh, looks up a single name and frees the library again, so no
// lookup depends on what an earlier case loaded.
TEST(KernelBuiltinExports, EachLibraryFindsOnlyItsOwnExports) {
    jxplat::MachineDescription machine;
    machine.systemRestore = true;
    jxtest::TempMachineRoot root(machine);
    // Names must match exactly: the lowercase spelling of an export, the A twin of a W export and
    // a name exported by the other library in the table all count as missing, whether the library
    // is named with or without ".dll".
    const struct {
        const char16_t* library;
        const char* procedure;
        bool found;
    } cases[] = {
        {u"SrClient.dll", "SRSetRestorePointW", true},
        {u"SrClient.dll", "SRRemoveRestorePoint", true},
        {u"SrClient.dll", "SRSetRestorePointA", false},
        {u"SrClient.dll", "srremoverestorepoint", false},
        {u"SrClient.dll", "FilterGetDosName", false},
        {u"FltLib.dll", "FilterGetDosName", true},
        {u"FltLib.dll", "FilterConnectCommunicationPort", false},
        {u"FltLib.dll", "SRSetRestorePointW", false},
        {u"shell32", "SHGetFolderPathW", true},
        {u"shell32", "SHGetKnownFolderPath", true},
        {u"shell32", "ShellExecuteExW", false},
        {u"user32", "UpdateLayeredWindow", true},
        {u"user32", "MessageBoxW", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.procedure));
        HMODULE library = LoadLibraryW(c.library);
        ASSERT_NE(library, nullptr) << GetLastError();
        // Cleared so that the ERROR_PROC_NOT_FOUND checked below can only have been set by this
        // GetProcAddress.
        SetLastError(0);
        const FARPROC found = GetProcAddress(library, c.procedure);
        EXPECT_EQ(found != nullptr, c.found);
        if (!c.found)
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
        FreeLibrary(library);
    }
    // The two restore exports are two different entries.
    HMODULE restore = LoadLibraryW(u"SrClient.dll");
    ASSERT_NE(restore, nullptr);
    // Both lookups succeed in the table above, so differing addresses show that each name resolves
    // to its own entry and not to one address shared by both.
    EXPECT_NE(GetProcAddress(restore, "SRSetRestorePointW"), GetProcAddress(restore, "SRRemoveRestorePoint"));
    FreeLibrary(restore);
}

} // namespace
