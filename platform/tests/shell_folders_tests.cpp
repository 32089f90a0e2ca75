// The shell's special and known folders on 64-bit and 32-bit machine descriptions, the shell's
// folder creation, and host symbolic links as reparse points.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "file_test_support.h"

namespace {

// Answers a CSIDL's current path, or the marker "<failed>" when the call reports failure, so rows
// can expect failure as text.
std::u16string FolderOf(int csidl) {
    WCHAR path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path)))
        return u"<failed>";
    return path;
}

// Looks SHGetKnownFolderPath up by name in the loaded Shell32 module instead of calling it
// directly, so the module's export is what gets tested; each stage that can fail returns its own
// marker.
std::u16string KnownFolderThroughShell32(REFKNOWNFOLDERID id) {
    HMODULE shell32 = LoadLibraryW(u"Shell32.dll");
    if (!shell32)
        return u"<no module>";
    using GetPath = HRESULT (*)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);
    auto function = reinterpret_cast<GetPath>(GetProcAddress(shell32, "SHGetKnownFolderPath"));
    if (!function)
        return u"<no function>";
    PWSTR path = nullptr;
    const HRESULT result = function(id, KF_FLAG_DEFAULT, nullptr, &path);
    std::u16string text = SUCCEEDED(result) && path ? std::u16string(path) : u"<failed>";
    // The returned buffer is freed on both outcomes, and the module is released only after its
    // function is no longer used.
    CoTaskMemFree(path);
    FreeLibrary(shell32);
    return text;
}

} // namespace

TEST(ShellFolders, SpecialAndKnownFoldersOf64And32BitMachines) {
    // One table serves both descriptions; each pass of the loop below takes only the rows of its
    // own bitness. On the 64-bit description the plain program-files numbers answer the "(x86)"
    // folders while CSIDL_SYSTEM stays system32; on the 32-bit one both program-files numbers give
    // the same folder and CSIDL_SYSTEMX86 is system32.
    struct {
        bool is64Bit;
        int csidl;
        const char16_t* expected;
    } rows[] = {
        {true, CSIDL_PROGRAM_FILES, u"C:\\Program Files (x86)"},
        {true, CSIDL_PROGRAM_FILESX86, u"C:\\Program Files (x86)"},
        {true, CSIDL_PROGRAM_FILES_COMMON, u"C:\\Program Files (x86)\\Common Files"},
        {true, CSIDL_SYSTEM, u"C:\\Windows\\system32"},
        {true, CSIDL_SYSTEMX86, u"C:\\Windows\\SysWOW64"},
        {true, CSIDL_WINDOWS, u"C:\\Windows"},
        {true, CSIDL_COMMON_APPDATA, u"C:\\ProgramData"},
        {true, CSIDL_COMMON_PROGRAMS, u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
        {true, CSIDL_COMMON_DESKTOPDIRECTORY, u"C:\\Users\\Public\\Desktop"},
        {true, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, u"C:\\Users\\Tester\\Documents"},
        {true, CSIDL_APPDATA, u"C:\\Users\\Tester\\AppData\\Roaming"},
        {true, CSIDL_LOCAL_APPDATA, u"C:\\Users\\Tester\\AppData\\Local"},
        {true, 0x00ff, u"<failed>"},
        {false, CSIDL_PROGRAM_FILES, u"C:\\Program Files"},
        {false, CSIDL_PROGRAM_FILESX86, u"C:\\Program Files"},
        {false, CSIDL_SYSTEMX86, u"C:\\Windows\\system32"},
    };
    // One root serves both passes; Describe replaces the machine description before each pass.
    jxtest::TempMachineRoot root;
    for (bool is64Bit : {true, false}) {
        jxplat::MachineDescription description;
        description.is64Bit = is64Bit;
        root.Describe(description);
        for (const auto& row : rows) {
            if (row.is64Bit != is64Bit)
                continue;
            const std::u16string found = FolderOf(row.csidl);
            EXPECT_EQ(jxtext::N(found), jxtext::N(row.expected)) << "csidl " << row.csidl;
            // The folders exist, as on a real machine.
            if (found != u"<failed>")
                EXPECT_TRUE(PathIsDirectoryW(found.c_str())) << jxtext::N(found);
        }
        // FOLDERID_ProgramFilesCommonX64 has a path only on the 64-bit description, and
        // FOLDERID_ProgramFiles answers the same "(x86)" folder there as CSIDL_PROGRAM_FILES does.
        EXPECT_EQ(jxtext::N(KnownFolderThroughShell32(FOLDERID_ProgramFilesCommonX64)),
                  is64Bit ? "C:\\Program Files\\Common Files" : "<failed>");
        EXPECT_EQ(jxtext::N(KnownFolderThroughShell32(FOLDERID_ProgramFiles)),
                  is64Bit ? "C:\\Program Files (x86)" : "C:\\Program Files");
    }
}

TEST(ShellFolders, FolderLocationAnswersThePathOfItsIdList) {
    jxtest::TempMachineRoot root;
    PIDLIST_ABSOLUTE idList = nullptr;
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_COMMON_PROGRAMS, &idList), S_OK);
    WCHAR path[MAX_PATH] = {};
    ASSERT_TRUE(SHGetPathFromIDListW(idList, path));
    EXPECT_EQ(jxtext::N(path), "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs");
    ILFree(idList);
    // idList still holds the freed list here, so this check proves a refused number clears the
    // caller's pointer.
    EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, 0x00ff, &idList), E_INVALIDARG);
    EXPECT_EQ(idList, nullptr);
    // No list names no path: the buffer is left empty.
    path[0] = u'x';
    EXPECT_FALSE(SHGetPathFromIDListW(nullptr, path));
    EXPECT_EQ(path[0], u'\0');
}

TEST_F(FileTest, ShellCreatesAFolderWithItsParents) {
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\work\\a\\b\\c", nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(PathIsDirectoryW(u"C:\\work\\a\\b\\c"));
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\work\\a\\b", nullptr), ERROR_ALREADY_EXISTS);
    WriteBytes(u"C:\\work\\file", "x");
    // A file in the way is reported as ERROR_FILE_EXISTS, unlike an existing folder, and it stays
    // a file.
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\work\\file", nullptr), ERROR_FILE_EXISTS);
    // A relative path is refused rather than resolved against a current folder.
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"work\\relative", nullptr), ERROR_BAD_PATHNAME);
    EXPECT_FALSE(PathIsDirectoryW(u"C:\\work\\file"));
    EXPECT_EQ(jxtext::N(PathFindFileNameW(u"C:\\work\\name.txt")), "name.txt");
    // With a trailing backslash the last component is answered together with that backslash, not
    // as an empty name.
    EXPECT_EQ(jxtext::N(PathFindFileNameW(u"C:\\work\\folder\\")), "folder\\");
}

TEST_F(FileTest, SymbolicLinksAreReparsePointsRemovedWithoutTheirTarget) {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\work\\target", nullptr));
    WriteBytes(u"C:\\work\\target\\keep.txt", "keep");
    // The links are made on the host with std::filesystem, through the host path of C:\work, so
    // the Windows calls must see host symbolic links.
    const std::string host = jxplat::WindowsToHostPath(u"C:\\work");
    std::filesystem::create_directory_symlink(host + "/target", host + "/folderlink");
    std::filesystem::create_symlink(host + "/target/keep.txt", host + "/filelink");

    const DWORD folderLink = GetFileAttributesW(u"C:\\work\\folderlink");
    EXPECT_EQ(folderLink & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT),
              FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_TRUE(GetFileAttributesW(u"C:\\work\\filelink") & FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_FALSE(GetFileAttributesW(u"C:\\work\\target") & FILE_ATTRIBUTE_REPARSE_POINT);

    // Removing the links takes only the links: the target's file still reads "keep" afterwards.
    EXPECT_TRUE(RemoveDirectoryW(u"C:\\work\\folderlink"));
    EXPECT_TRUE(DeleteFileW(u"C:\\work\\filelink"));
    EXPECT_EQ(GetFileAttributesW(u"C:\\work\\folderlink"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(ReadBytes(u"C:\\work\\target\\keep.txt"), "keep");
}

// A folder's path must fit MAX_PATH with its terminating zero: 259 characters are answered, 260 are
// refused with an empty buffer, both from the folder's number and from an item list.
TEST(ShellFolders, APathFitsMaxPathOnlyWithItsTerminatingZero) {
    jxtest::TempMachineRoot root;
    // Lengths 259 and 260, the last that fits MAX_PATH with its terminator and the first that does
    // not.
    for (size_t length : {size_t(MAX_PATH - 1), size_t(MAX_PATH)}) {
        SCOPED_TRACE(length);
        const bool fits = length < MAX_PATH;
        // "C:\Users\" and "\AppData\Roaming" take 25 characters around the user's name.
        jxplat::MachineDescription description;
        // For length 259 the name has 234 characters: 9 for "C:\Users\", plus 234, plus 16 for
        // "\AppData\Roaming", gives 259.
        description.user.name = std::string(length - 25, 'u');
        root.Describe(description);
        // The buffer starts as "x" followed by zeros, so a refusal that does not clear it would
        // measure 1, not 0.
        WCHAR path[MAX_PATH + 8] = {u'x'};
        EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path),
                  fits ? S_OK : E_INVALIDARG);
        EXPECT_EQ(std::u16string(path).size(), fits ? length : 0u);

        // A one-item list built by hand: a WORD byte count covering itself and length UTF-16 'p'
        // characters, then a zero WORD that ends the list. For 259 the count is 2 + 518 = 520 in a
        // 522-byte vector.
        std::vector<BYTE> item(sizeof(WORD) + length * sizeof(char16_t) + sizeof(WORD), 0);
        const WORD cb = static_cast<WORD>(sizeof(WORD) + length * sizeof(char16_t));
        std::memcpy(item.data(), &cb, sizeof cb);
        std::fill_n(reinterpret_cast<char16_t*>(item.data() + sizeof(WORD)), length, u'p');
        // Reset so that an empty buffer after a refusal comes from this call and not from the one
        // before.
        path[0] = u'x';
        EXPECT_EQ(SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(item.data()), path),
                  fits ? TRUE : FALSE);
        EXPECT_EQ(std::u16string(path).size(), fits ? length : 0u);
    }
}
