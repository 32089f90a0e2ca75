// MoveFileExW, MoveFileW, CopyFileW and GetFileAttributesExW.
#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>

#include "file_test_support.h"

namespace {

// Names in a host folder, to see the spelling of a name and that no temporary is left behind.
std::vector<std::string> HostNames(const std::u16string& folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list.
    DIR* dir = opendir(jxplat::WindowsToHostPath(folder).c_str());
    if (!dir)
        return names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    // Sorted so comparisons do not depend on the order readdir returns names in.
    std::sort(names.begin(), names.end());
    return names;
}

HANDLE Lock(const char16_t* path) {
    // Share mode 0 means any other open of the file fails while this handle lives; the move and
    // copy tests expect ERROR_SHARING_VIOLATION from it.
    return CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

TEST_F(FileTest, MoveRenamesAndKeepsAttributes) {
    WriteBytes(u"C:\\work\\a.txt", "new");
    ASSERT_TRUE(SetFileAttributesW(u"C:\\work\\a.txt", FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(MoveFileExW(u"C:\\work\\a.txt", u"C:\\work\\b.txt", 0));
    EXPECT_EQ(GetFileAttributesW(u"C:\\work\\a.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(ReadBytes(u"C:\\work\\b.txt"), "new");
    // The hidden attribute travels with the file to its new name.
    EXPECT_EQ(GetFileAttributesW(u"C:\\work\\b.txt"), FILE_ATTRIBUTE_HIDDEN);

    // A new case of the same name is a rename.
    ASSERT_TRUE(MoveFileW(u"C:\\work\\b.txt", u"C:\\work\\B.TXT"));
    // Only "B.TXT" is on the host, so the move changed the spelling instead of finding b.txt in
    // place and leaving it.
    EXPECT_EQ(HostNames(u"C:\\work"), std::vector<std::string>{"B.TXT"});

    // Folders move too.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\work\\d1", nullptr));
    WriteBytes(u"C:\\work\\d1\\x", "x");
    // The folder moves with its content, which is read back below from the new name.
    ASSERT_TRUE(MoveFileExW(u"C:\\work\\d1", u"C:\\work\\d2", 0));
    EXPECT_EQ(ReadBytes(u"C:\\work\\d2\\x"), "x");
}

TEST_F(FileTest, MoveOntoAnExistingTarget) {
    struct {
        const char* what;
        DWORD flags;
        DWORD targetAttributes; // 0: a plain file; FILE_ATTRIBUTE_DIRECTORY: a folder
        bool lockTarget;
        bool lockSource;
        DWORD error; // 0: the move succeeds
    } rows[] = {
        {"no replace flag", 0, 0, false, false, ERROR_ALREADY_EXISTS},
        {"replace", MOVEFILE_REPLACE_EXISTING, 0, false, false, 0},
        {"replace hidden", MOVEFILE_REPLACE_EXISTING, FILE_ATTRIBUTE_HIDDEN, false, false, 0},
        {"replace read-only", MOVEFILE_REPLACE_EXISTING, FILE_ATTRIBUTE_READONLY, false, false,
         ERROR_ACCESS_DENIED},
        {"replace a folder", MOVEFILE_REPLACE_EXISTING, FILE_ATTRIBUTE_DIRECTORY, false, false,
         ERROR_ACCESS_DENIED},
        {"locked target", MOVEFILE_REPLACE_EXISTING, 0, true, false, ERROR_SHARING_VIOLATION},
        {"locked source", MOVEFILE_REPLACE_EXISTING, 0, false, true, ERROR_SHARING_VIOLATION},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        WriteBytes(u"C:\\work\\src", "new");
        if (row.targetAttributes == FILE_ATTRIBUTE_DIRECTORY) {
            ASSERT_TRUE(CreateDirectoryW(u"C:\\work\\dst", nullptr));
        } else {
            WriteBytes(u"C:\\work\\dst", "old");
            // ARCHIVE is added to every file target, so the plain row's target holds ARCHIVE alone
            // and the others hold their attribute plus ARCHIVE.
            ASSERT_TRUE(SetFileAttributesW(u"C:\\work\\dst", row.targetAttributes | FILE_ATTRIBUTE_ARCHIVE));
        }
        // At most one lock is taken per row: on the target if asked, else on the source.
        HANDLE lock = row.lockTarget   ? Lock(u"C:\\work\\dst")
                      : row.lockSource ? Lock(u"C:\\work\\src")
                                       : INVALID_HANDLE_VALUE;
        BOOL moved = MoveFileExW(u"C:\\work\\src", u"C:\\work\\dst", row.flags);
        // Read straight after the move, before CloseHandle can change the last error.
        DWORD error = GetLastError();
        if (lock != INVALID_HANDLE_VALUE)
            CloseHandle(lock);
        if (row.error == 0) {
            EXPECT_TRUE(moved);
            EXPECT_EQ(ReadBytes(u"C:\\work\\dst"), "new");
            EXPECT_EQ(GetFileAttributesW(u"C:\\work\\src"), INVALID_FILE_ATTRIBUTES);
        } else {
            EXPECT_FALSE(moved);
            EXPECT_EQ(error, row.error);
            EXPECT_EQ(ReadBytes(u"C:\\work\\src"), "new");
            // On failure both sides keep their content. A folder target has no content to compare.
            if (row.targetAttributes != FILE_ATTRIBUTE_DIRECTORY)
                EXPECT_EQ(ReadBytes(u"C:\\work\\dst"), "old");
        }
        // Clean-up: read-only is cleared first so the delete can go ahead. Only one of DeleteFileW
        // and RemoveDirectoryW can succeed on dst, so their results go unchecked, and the host
        // listing proves nothing was left.
        SetFileAttributesW(u"C:\\work\\dst", FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(u"C:\\work\\src");
        DeleteFileW(u"C:\\work\\dst");
        RemoveDirectoryW(u"C:\\work\\dst");
        ASSERT_TRUE(HostNames(u"C:\\work").empty());
    }
}

TEST_F(FileTest, MoveReportsMissingNamesAndBadArguments) {
    WriteBytes(u"C:\\work\\a", "a");
    EXPECT_FALSE(MoveFileExW(u"C:\\work\\missing", u"C:\\work\\b", 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(MoveFileExW(u"C:\\work\\a", u"C:\\work\\no\\b", 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(MoveFileExW(u"C:\\work\\a", nullptr, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(
        MoveFileExW(u"C:\\work\\a", u"C:\\work\\b", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(ReadBytes(u"C:\\work\\a"), "a");
}

// In a folder asked about often (whose names the stand-in keeps), a move still finds each name in
// its own case and reports what is missing as Windows does.
TEST_F(FileTest, MoveInAFolderAskedAboutBeforeFindsNamesInAnyCase) {
    struct {
        const char* what;
        std::vector<const char16_t*> present; // made in C:\\work\\in, content "old" or, for Src.TXT, "new"
        const char16_t* source;
        const char16_t* target;
        DWORD flags;
        DWORD error;                    // 0: the move succeeds
        std::vector<std::string> names; // in C:\\work\\in afterwards
    } rows[] = {
        {"source missing", {}, u"src.txt", u"dst.txt", 0, ERROR_FILE_NOT_FOUND, {}},
        {"source spelt in another case", {u"Src.TXT"}, u"src.txt", u"dst.txt", 0, 0, {"dst.txt"}},
        {"target in another case, no replace",
         {u"Src.TXT", u"Dst.TXT"},
         u"Src.TXT",
         u"dst.txt",
         0,
         ERROR_ALREADY_EXISTS,
         {"Dst.TXT", "Src.TXT"}},
        {"target in another case, replaced",
         {u"Src.TXT", u"Dst.TXT"},
         u"SRC.txt",
         u"dst.txt",
         MOVEFILE_REPLACE_EXISTING,
         0,
         {"Dst.TXT"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(CreateDirectoryW(u"C:\\work\\in", nullptr));
        // Three failed lookups before the names exist make the folder one that is asked about
        // often, so the move below must find names made after those lookups.
        for (int lookup = 0; lookup < 3; ++lookup)
            ASSERT_EQ(GetFileAttributesW(u"C:\\work\\in\\none"), INVALID_FILE_ATTRIBUTES);
        // Only Src.TXT holds "new", so finding "new" at the target proves the source is what
        // moved.
        for (const char16_t* name : row.present)
            WriteBytes(std::u16string(u"C:\\work\\in\\") + name,
                       name == std::u16string(u"Src.TXT") ? "new" : "old");
        const std::u16string source = std::u16string(u"C:\\work\\in\\") + row.source;
        const std::u16string target = std::u16string(u"C:\\work\\in\\") + row.target;
        SetLastError(0);
        // The return value must be true exactly when the row expects no error.
        EXPECT_EQ(MoveFileExW(source.c_str(), target.c_str(), row.flags), row.error == 0);
        if (row.error != 0)
            EXPECT_EQ(GetLastError(), row.error);
        else
            EXPECT_EQ(ReadBytes(target), "new");
        // Sorted host names. A new target takes the spelling asked for, like "dst.txt", while a
        // replaced target keeps its old spelling, "Dst.TXT".
        EXPECT_EQ(HostNames(u"C:\\work\\in"), row.names);
        // Clean-up by the names the host shows, so any spelling left behind is removed and the
        // next row starts with an empty folder.
        for (const std::string& name : HostNames(u"C:\\work\\in"))
            ASSERT_TRUE(DeleteFileW((u"C:\\work\\in\\" + jxtext::W(name)).c_str()));
        ASSERT_TRUE(RemoveDirectoryW(u"C:\\work\\in"));
    }
}

TEST_F(FileTest, CopyCarriesContentAttributesAndTime) {
    // 200000 bytes, large enough that the copy has to carry more than a few bytes.
    WriteBytes(u"C:\\work\\a", std::string(200000, 'z'));
    FILETIME written{0x12345600u, 0x01d00000u};
    HANDLE file = CreateFileW(u"C:\\work\\a", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
    CloseHandle(file);
    // Attributes are set after the time, because a read-only file could not be opened for writing
    // to set it.
    ASSERT_TRUE(SetFileAttributesW(u"C:\\work\\a", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));

    // failIfExists is TRUE but b does not exist yet, so the copy goes ahead.
    ASSERT_TRUE(CopyFileW(u"C:\\work\\a", u"C:\\work\\b", TRUE));
    EXPECT_EQ(ReadBytes(u"C:\\work\\b"), std::string(200000, 'z'));
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(u"C:\\work\\b", GetFileExInfoStandard, &data));
    // The copy carries READONLY and HIDDEN and adds ARCHIVE.
    EXPECT_EQ(data.dwFileAttributes,
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, written.dwHighDateTime);
    EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, written.dwLowDateTime);
    EXPECT_EQ(data.nFileSizeLow, 200000u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    // A read-only file is not deleted.
    EXPECT_FALSE(DeleteFileW(u"C:\\work\\b"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(FileTest, CopyRefusesTargetsAsWindowsDoes) {
    struct {
        const char* what;
        DWORD targetAttributes; // FILE_ATTRIBUTE_DIRECTORY: a folder; INVALID_FILE_ATTRIBUTES: none
        BOOL failIfExists;
        bool lockTarget;
        DWORD error;
    } rows[] = {
        {"overwrite", FILE_ATTRIBUTE_ARCHIVE, FALSE, false, 0},
        {"fail if exists", FILE_ATTRIBUTE_ARCHIVE, TRUE, false, ERROR_FILE_EXISTS},
        {"read-only target", FILE_ATTRIBUTE_READONLY, FALSE, false, ERROR_ACCESS_DENIED},
        {"hidden target", FILE_ATTRIBUTE_HIDDEN, FALSE, false, ERROR_ACCESS_DENIED},
        {"folder target", FILE_ATTRIBUTE_DIRECTORY, FALSE, false, ERROR_ACCESS_DENIED},
        {"locked target", FILE_ATTRIBUTE_ARCHIVE, FALSE, true, ERROR_SHARING_VIOLATION},
    };
    // Written once; every row copies the same source.
    WriteBytes(u"C:\\work\\src", "new");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.targetAttributes == FILE_ATTRIBUTE_DIRECTORY) {
            ASSERT_TRUE(CreateDirectoryW(u"C:\\work\\dst", nullptr));
        } else {
            WriteBytes(u"C:\\work\\dst", "old");
            // Unlike the move table, the attributes here are set exactly as listed, with no
            // ARCHIVE added.
            ASSERT_TRUE(SetFileAttributesW(u"C:\\work\\dst", row.targetAttributes));
        }
        HANDLE lock = row.lockTarget ? Lock(u"C:\\work\\dst") : INVALID_HANDLE_VALUE;
        BOOL copied = CopyFileW(u"C:\\work\\src", u"C:\\work\\dst", row.failIfExists);
        DWORD error = GetLastError();
        if (lock != INVALID_HANDLE_VALUE)
            CloseHandle(lock);
        // The result must be true exactly when the row expects no error. A refused copy must leave
        // "old" in a file target.
        EXPECT_EQ(copied, row.error == 0);
        if (row.error)
            EXPECT_EQ(error, row.error);
        if (row.targetAttributes != FILE_ATTRIBUTE_DIRECTORY)
            EXPECT_EQ(ReadBytes(u"C:\\work\\dst"), row.error ? "old" : "new");
        // Nothing is left beside the target.
        EXPECT_EQ(HostNames(u"C:\\work"), (std::vector<std::string>{"dst", "src"}));
        // Clean-up as in the move table: read-only is cleared so the delete can go ahead, and only
        // one of the two removals can succeed.
        SetFileAttributesW(u"C:\\work\\dst", FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(u"C:\\work\\dst");
        RemoveDirectoryW(u"C:\\work\\dst");
    }
    // A copy of a file onto itself is refused with ERROR_SHARING_VIOLATION.
    EXPECT_FALSE(CopyFileW(u"C:\\work\\src", u"C:\\work\\src", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(CopyFileW(u"C:\\work\\missing", u"C:\\work\\x", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A missing folder in the target gives ERROR_PATH_NOT_FOUND, and the source stays as it was.
    EXPECT_FALSE(CopyFileW(u"C:\\work\\src", u"C:\\work\\no\\x", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(ReadBytes(u"C:\\work\\src"), "new");
}

TEST_F(FileTest, AttributeDataOfFoldersAndMissingNames) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(u"C:\\work", GetFileExInfoStandard, &data));
    EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    // A folder reports size 0.
    EXPECT_EQ(data.nFileSizeLow, 0u);
    EXPECT_FALSE(GetFileAttributesExW(u"C:\\work\\missing", GetFileExInfoStandard, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Any level other than GetFileExInfoStandard is refused with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(GetFileAttributesExW(u"C:\\work", GetFileExMaxInfoLevel, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(FileTest, ReadOnlyIsTheStandInsMarkNotTheHostPermission) {
    WriteBytes(u"C:\\work\\marked", "m");
    ASSERT_TRUE(SetFileAttributesW(u"C:\\work\\marked", FILE_ATTRIBUTE_READONLY));
    // A host tool running as root may make the file writable again; Windows' view stays.
    ASSERT_EQ(::chmod(jxplat::WindowsToHostPath(u"C:\\work\\marked").c_str(), 0666), 0);
    // The host mode now allows writing, yet the file still reports READONLY and DeleteFileW still
    // refuses.
    EXPECT_EQ(GetFileAttributesW(u"C:\\work\\marked"), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(DeleteFileW(u"C:\\work\\marked"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ASSERT_TRUE(SetFileAttributesW(u"C:\\work\\marked", FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFileW(u"C:\\work\\marked"));

    // A folder keeps its read-only attribute too.
    ASSERT_TRUE(SetFileAttributesW(u"C:\\work", FILE_ATTRIBUTE_READONLY));
    // On a folder, READONLY is reported together with DIRECTORY.
    EXPECT_EQ(GetFileAttributesW(u"C:\\work"),
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY));

    // A host file the stand-in never marked is read-only when it cannot be written.
    const std::string host = jxplat::MachineRoot() + "/drive_c/plain";
    // Created by host calls alone, so the file carries no attribute set through the Windows calls.
    FILE* out = std::fopen(host.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fclose(out);
    // Removing write permission is all that marks this file. It then reports READONLY plus
    // ARCHIVE.
    ASSERT_EQ(::chmod(host.c_str(), 0444), 0);
    EXPECT_EQ(GetFileAttributesW(u"C:\\plain"),
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
}

// A file that holds more than its size says (a host file of the kernel, size 0) is copied whole:
// what the kernel copy does not carry goes through reads and writes.
TEST_F(FileTest, CopyCarriesBytesBeyondTheSourcesSize) {
    const std::string expected = jxtest::ReadHostFile("/proc/version");
    ASSERT_FALSE(expected.empty());
    // The copy must carry the whole of expected, not just the 0 bytes the source's size reports.
    ASSERT_TRUE(CopyFileW(u"Z:\\proc\\version", u"C:\\work\\version.txt", FALSE)) << GetLastError();
    EXPECT_EQ(ReadBytes(u"C:\\work\\version.txt"), expected);
}

// A move to another volume (a host folder on another file system) copies and then deletes the
// source when a copy is allowed, and is refused with the source kept when it is not.
TEST_F(FileTest, AMoveToAnotherVolumeCopiesOnlyWhenAllowed) {
    // An empty string means no folder on a second file system was found.
    const std::string other = OtherVolumeFolder();
    if (other.empty())
        GTEST_SKIP() << "no second file system to move to";
    const std::u16string target = jxplat::HostToWindowsPath(other + "/b.txt");
    WriteBytes(u"C:\\work\\a.txt", "moved");

    SetLastError(0);
    // Without MOVEFILE_COPY_ALLOWED the move is refused with ERROR_NOT_SAME_DEVICE, and the source
    // keeps its content.
    EXPECT_FALSE(MoveFileExW(u"C:\\work\\a.txt", target.c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SAME_DEVICE));
    EXPECT_EQ(ReadBytes(u"C:\\work\\a.txt"), "moved");

    // With the flag set, the content reaches the host file on the other file system and the source
    // name is gone.
    EXPECT_TRUE(MoveFileExW(u"C:\\work\\a.txt", target.c_str(), MOVEFILE_COPY_ALLOWED)) << GetLastError();
    EXPECT_EQ(GetFileAttributesW(u"C:\\work\\a.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(jxtest::ReadHostFile(other + "/b.txt"), "moved");
}
