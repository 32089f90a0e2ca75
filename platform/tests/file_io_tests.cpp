/*
 * Tests the Windows file calls against real host files under C:\work: what CreateFileW does with
 * each disposition for files and folders, how names are matched and which error a failed lookup
 * gives, how attributes guard files and must survive a full extended-attribute area, reads, writes
 * and the file pointer, times, delete-on-close, folder creation and removal, and the "\\?\"
 * prefix. Each test runs in the FileTest fixture and sets up its files with WriteBytes, checks
 * content with ReadBytes, and uses WindowsToHostPath where the host's own view of the file is
 * needed. Several tests set the last error to a marker before a call, so a call that leaves the
 * last error alone fails the check.
 */
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sys/xattr.h>

#include "file_test_support.h"

namespace {

// One row of the disposition table: whether the file exists before the call, whether CreateFileW
// must hand back a handle, the last error it must leave, and what the file holds afterwards.
struct DispositionRow {
    const char* name;
    DWORD disposition;
    // True writes "old" to the file before the call; false leaves it deleted.
    bool exists;
    bool opens;
    // Checked on success too: CREATE_ALWAYS and OPEN_ALWAYS on a present file return a handle and
    // still set ERROR_ALREADY_EXISTS.
    DWORD lastError;
    const char* contentAfter; // null: no file afterwards
};

// Fills the room the host's file system gives a file's extended attributes, so that the stand-in
// cannot store the attributes of the file there; false where the room has no end that a few
// thousand small attributes reach (or attributes are not kept at all).
bool FillAttributeRoom(const std::string& host) {
    // One counter runs across all three sizes, so every attribute name is new and no call replaces
    // an earlier attribute in place.
    int index = 0;
    // Big values go first and smaller ones then fill the gaps they leave, down to single bytes, so
    // the area ends up as full as the host lets it get.
    for (const size_t size : {1024u, 64u, 1u}) {
        const std::string value(size, 'x');
        for (;;) {
            const std::string name = "user.f" + std::to_string(index++);
            if (::setxattr(host.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
                // ENOSPC or E2BIG means this size no longer fits, so the loop moves on to the next
                // smaller size; any other error, for instance when attributes are not supported,
                // ends the fill as a failure.
                if (errno != ENOSPC && errno != E2BIG)
                    return false;
                break;
            }
            // The index counts across all sizes, so the 4097th stored attribute ends the attempt.
            // A host that takes that many without filling up is treated as having no limit.
            if (index > 4096)
                return false;
        }
    }
    // Reached only when every one of the three sizes has stopped with a full-area error.
    return true;
}

} // namespace

// Covers all five dispositions, each against a missing and a present file, and checks the handle,
// the last error and what is left on disk.
TEST_F(FileTest, DispositionsFollowWindows) {
    const DispositionRow rows[] = {
        {"create new, missing", CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        {"create new, present", CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {"create always, missing", CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {"create always, present", CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {"open existing, missing", OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {"open existing, present", OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
        {"open always, missing", OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {"open always, present", OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {"truncate, missing", TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {"truncate, present", TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
    };
    for (const DispositionRow& row : rows) {
        const std::u16string path = u"C:\\work\\d.bin";
        // Runs before every row so that a "missing" row really starts without the file. The result
        // goes unchecked because the file may already be gone.
        DeleteFileW(path.c_str());
        if (row.exists)
            WriteBytes(path, "old");
        // A marker value. A row that expects ERROR_SUCCESS fails if the call returns without
        // writing the last error.
        SetLastError(12345);
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, row.disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, row.opens) << row.name;
        EXPECT_EQ(GetLastError(), row.lastError) << row.name;
        // Closed before the content check so ReadBytes sees the file as the handle left it.
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        // A null contentAfter means the file must be gone, which shows as INVALID_FILE_ATTRIBUTES.
        // An empty string means the file exists but is empty: for example, CREATE_ALWAYS over
        // "old" leaves "".
        if (row.contentAfter)
            EXPECT_EQ(ReadBytes(path), row.contentAfter) << row.name;
        else
            EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << row.name;
    }
}

// An existing folder opens only with backup semantics and only with a disposition that keeps it;
// the last error tells whether it was there, as for a file.
TEST_F(FileTest, AFoldersDispositionsFollowWindows) {
    const struct {
        const char* name;
        DWORD disposition;
        DWORD flags;
        bool opens;
        DWORD lastError;
    } rows[] = {
        {"open existing", OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, true, ERROR_SUCCESS},
        {"open always", OPEN_ALWAYS, FILE_FLAG_BACKUP_SEMANTICS, true, ERROR_ALREADY_EXISTS},
        {"create new", CREATE_NEW, FILE_FLAG_BACKUP_SEMANTICS, false, ERROR_FILE_EXISTS},
        {"create always", CREATE_ALWAYS, FILE_FLAG_BACKUP_SEMANTICS, false, ERROR_ACCESS_DENIED},
        {"truncate", TRUNCATE_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, false, ERROR_ACCESS_DENIED},
        {"open always without backup semantics", OPEN_ALWAYS, 0, false, ERROR_ACCESS_DENIED},
    };
    for (const auto& row : rows) {
        SetLastError(12345);
        // Every row opens the fixture's own folder for reading with read and write sharing, so no
        // row's handle blocks the next row.
        HANDLE folder = CreateFileW(u"C:\\work", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    row.disposition, row.flags, nullptr);
        EXPECT_EQ(folder != INVALID_HANDLE_VALUE, row.opens) << row.name;
        EXPECT_EQ(GetLastError(), row.lastError) << row.name;
        if (folder != INVALID_HANDLE_VALUE)
            CloseHandle(folder);
        // Whatever the outcome, the folder must still exist and show only
        // FILE_ATTRIBUTE_DIRECTORY, so a refused CREATE_ALWAYS or TRUNCATE_EXISTING must leave it
        // untouched.
        EXPECT_EQ(GetFileAttributesW(u"C:\\work"), FILE_ATTRIBUTE_DIRECTORY) << row.name;
    }
}

// A file whose attributes cannot be stored: every call that would store them fails and leaves the
// file as it found it: an overwrite keeps the content (only a file the call made itself is taken
// back), a change to read-only keeps the file writable, and a change by handle keeps the times.
TEST_F(FileTest, AFileWhoseAttributesCannotBeStoredIsKept) {
    const std::u16string path = u"C:\\work\\full.bin";
    const std::string host = jxplat::WindowsToHostPath(path);
    // Written directly on the host before the attribute area is filled, so the file has content
    // even though nothing can be stored for its attributes.
    std::ofstream(host) << "kept";
    if (!FillAttributeRoom(host))
        GTEST_SKIP() << "this file system has room for every attribute";
    // Read after the fill. The fresh file shows only FILE_ATTRIBUTE_ARCHIVE, and every refused
    // call below must leave exactly this value.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    ASSERT_EQ(attributes, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    // Run after each refused call. It checks that the last error is ERROR_DISK_FULL, the
    // attributes equal the value read above, and the content is still "kept".
    const auto expectKept = [&](const char* after) {
        SCOPED_TRACE(after);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
        EXPECT_EQ(GetFileAttributesW(path.c_str()), attributes);
        EXPECT_EQ(ReadBytes(path), "kept");
    };

    // CREATE_ALWAYS would truncate the file, so finding "kept" afterwards shows the overwrite was
    // undone. Both a hidden and a normal request are tried.
    for (const DWORD asked : {DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_NORMAL}}) {
        // Cleared before each call so the ERROR_DISK_FULL seen afterwards can only come from this
        // call.
        SetLastError(0);
        EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, asked, nullptr),
                  INVALID_HANDLE_VALUE);
        expectKept("an overwrite");
    }
    // Read-only is among the requests because the file must stay writable when storing that
    // attribute fails.
    for (const DWORD asked : {DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_READONLY}}) {
        SetLastError(0);
        EXPECT_FALSE(SetFileAttributesW(path.c_str(), asked));
        expectKept("a change of the attributes");
    }

    struct stat before {};
    // The host modification time before the change by handle, compared with the time after it
    // below.
    ASSERT_EQ(::stat(host.c_str(), &before), 0);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILE_BASIC_INFO basic{};
    // A write time far from the current one, so a change that was partly applied would show up in
    // st_mtim.
    basic.LastWriteTime = MakeLarge(132000000000000000LL); // in 2019
    basic.FileAttributes = FILE_ATTRIBUTE_READONLY;
    SetLastError(0);
    // Both a time and READONLY are asked for in one call. The call must fail and apply neither.
    EXPECT_FALSE(SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic));
    CloseHandle(file);
    expectKept("a change by handle");
    struct stat after {};
    ASSERT_EQ(::stat(host.c_str(), &after), 0);
    // Only whole seconds are compared.
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << "the failed change set the time";
}

TEST_F(FileTest, NamesMatchIgnoringCaseAndMissingFoldersAreReported) {
    // Created in mixed case and then opened with the drive, the folder and the name all spelt in a
    // different case.
    WriteBytes(u"C:\\work\\Mixed.TXT", "x");
    HANDLE file = CreateFileW(u"c:\\WORK\\mixed.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);

    // A missing name in an existing folder gives ERROR_FILE_NOT_FOUND. A missing folder, a file
    // used as a folder, or an empty path gives ERROR_PATH_NOT_FOUND. A '?' or '|' in the name
    // gives ERROR_INVALID_NAME.
    struct {
        const char16_t* path;
        DWORD error;
    } rows[] = {
        {u"C:\\work\\missing.txt", ERROR_FILE_NOT_FOUND},
        {u"C:\\nowhere\\missing.txt", ERROR_PATH_NOT_FOUND},
        {u"C:\\work\\Mixed.TXT\\below.txt", ERROR_PATH_NOT_FOUND},
        {u"C:\\work\\bad?name.txt", ERROR_INVALID_NAME},
        {u"C:\\work\\bad|name.txt", ERROR_INVALID_NAME},
        {u"", ERROR_PATH_NOT_FOUND},
    };
    // Each path must fail in both CreateFileW and GetFileAttributesW. The last error is checked
    // only after CreateFileW.
    for (const auto& row : rows) {
        EXPECT_EQ(CreateFileW(row.path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), row.error) << jxtext::N(row.path);
        EXPECT_EQ(GetFileAttributesW(row.path), INVALID_FILE_ATTRIBUTES);
    }
}

TEST_F(FileTest, AttributesGuardFilesAsOnWindows) {
    const std::u16string path = u"C:\\work\\guarded.txt";
    WriteBytes(path, "keep");
    EXPECT_EQ(GetFileAttributesW(path.c_str()), FILE_ATTRIBUTE_ARCHIVE); // a written file

    // Setting attributes replaces the set, so ARCHIVE from the write is gone from the value read
    // back.
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(GetFileAttributesW(path.c_str()), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    // Read-only refuses write access and refuses deletion, both with ERROR_ACCESS_DENIED. Read
    // access is still allowed below.
    EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    HANDLE reader =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    CloseHandle(reader);
    // A link to the read-only file is no read-only file itself: it goes, and its target stays as it was.
    std::filesystem::create_symlink(jxplat::WindowsToHostPath(path),
                                    jxplat::WindowsToHostPath(u"C:\\work\\link.txt"));
    // GetLastError is printed so that a failed delete shows its error code.
    EXPECT_TRUE(DeleteFileW(u"C:\\work\\link.txt")) << GetLastError();
    EXPECT_EQ(GetFileAttributesW(path.c_str()), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);

    // A hidden file is overwritten only by a caller that asks for a hidden file.
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
    // The file is hidden, so CREATE_ALWAYS asking only for FILE_ATTRIBUTE_NORMAL is refused with
    // ERROR_ACCESS_DENIED.
    EXPECT_EQ(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
        INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // With HIDDEN among the requested attributes the overwrite goes ahead. TEMPORARY, asked for
    // alongside it, is added, and the overwrite adds ARCHIVE.
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    CloseHandle(writer);
    EXPECT_EQ(GetFileAttributesW(path.c_str()),
              FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_ARCHIVE);
    // An overwrite keeps the attributes the file had besides those it asks for.
    writer =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    CloseHandle(writer);
    // Asking only for HIDDEN keeps TEMPORARY from the previous overwrite: the file's earlier
    // attributes are kept together with the requested ones plus ARCHIVE.
    EXPECT_EQ(GetFileAttributesW(path.c_str()),
              FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_ARCHIVE);

    // NORMAL clears every other attribute. After that, nothing stops DeleteFileW.
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesW(path.c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(DeleteFileW(path.c_str()));

    // Folders: their attribute, no file access without backup semantics, no DeleteFileW.
    EXPECT_EQ(GetFileAttributesW(u"C:\\work"), FILE_ATTRIBUTE_DIRECTORY);
    // Opening a folder without FILE_FLAG_BACKUP_SEMANTICS is refused, and opening it with the flag
    // works, even with OPEN_EXISTING and no sharing.
    EXPECT_EQ(CreateFileW(u"C:\\work", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    HANDLE folder = CreateFileW(u"C:\\work", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    EXPECT_NE(folder, INVALID_HANDLE_VALUE);
    CloseHandle(folder);
    // DeleteFileW does not remove folders. It fails with ERROR_ACCESS_DENIED.
    EXPECT_FALSE(DeleteFileW(u"C:\\work"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// In a folder asked about often (whose names the stand-in keeps), every kind of name answers as
// the host tells it.
TEST_F(FileTest, NamesInAFolderAskedAboutBeforeAnswerAsTheHostTells) {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\work\\kept", nullptr));
    // Three failed lookups are made before the folder holds anything, so it counts as asked about
    // often. Every entry made afterwards must still be found, in any case.
    for (int lookup = 0; lookup < 3; ++lookup)
        ASSERT_EQ(GetFileAttributesW(u"C:\\work\\kept\\none"), INVALID_FILE_ATTRIBUTES);
    WriteBytes(u"C:\\work\\kept\\Here.TXT", "here");
    ASSERT_TRUE(CreateDirectoryW(u"C:\\work\\kept\\Sub", nullptr));
    // A lone surrogate has no UTF-8 form: the host's name holds U+FFFD in its place.
    const char16_t lone = 0xD800;
    WriteBytes(u"C:\\work\\kept\\odd" + std::u16string(1, lone) + u".txt", "odd");
    // One name of 300 UTF-16 units, for which the row expects ERROR_FILENAME_EXCED_RANGE.
    const std::u16string tooLong(300, u'n');
    struct {
        const char* what;
        std::u16string name;
        DWORD attributes; // INVALID_FILE_ATTRIBUTES: fails with `error`
        // Checked only for rows that expect failure; the 0 in the success rows is never compared.
        DWORD error;
    } rows[] = {
        {"present in another case", u"here.txt", FILE_ATTRIBUTE_ARCHIVE, 0},
        {"a folder in another case", u"SUB", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"a lone surrogate in another case", u"ODD" + std::u16string(1, lone) + u".TXT",
         FILE_ATTRIBUTE_ARCHIVE, 0},
        {"missing", u"gone.txt", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
        {"below a missing folder", u"gone\\x.txt", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
        {"below a file", u"here.txt\\x.txt", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
        {"a name too long for the host", tooLong, INVALID_FILE_ATTRIBUTES, ERROR_FILENAME_EXCED_RANGE},
    };
    for (const auto& row : rows) {
        // Cleared so that a failure row's expected error must come from this lookup.
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesW((u"C:\\work\\kept\\" + row.name).c_str()), row.attributes) << row.what;
        if (row.attributes == INVALID_FILE_ATTRIBUTES)
            EXPECT_EQ(GetLastError(), row.error) << row.what;
    }
}

TEST_F(FileTest, ReadsWritesAndThePointer) {
    const std::u16string path = u"C:\\work\\io.bin";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    // After the write the pointer is at 10, the end of the file, so the next plain read gets
    // nothing.
    ASSERT_TRUE(WriteFile(file, "0123456789", 10, &done, nullptr));
    EXPECT_EQ(done, 10u);

    char buffer[16] = {};
    // At the end a read succeeds with nothing.
    EXPECT_TRUE(ReadFile(file, buffer, sizeof(buffer), &done, nullptr));
    EXPECT_EQ(done, 0u);

    // A positional read ignores the pointer and leaves it after what it read.
    OVERLAPPED at{};
    // With OVERLAPPED the transfer starts at at.Offset, not at the pointer.
    at.Offset = 3;
    EXPECT_TRUE(ReadFile(file, buffer, 4, &done, &at));
    EXPECT_EQ(std::string(buffer, done), "3456");
    // 7 = offset 3 + 4 bytes read. The pointer moved to the end of the positional read, not from
    // its old position of 10.
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 7u);
    // So does a positional write: the plain transfers after them go on from there.
    at.Offset = 1;
    // Writing "ab" at offset 1 leaves the pointer at 3, so the plain "Z" lands at 3. The file now
    // reads "0abZ456789".
    EXPECT_TRUE(WriteFile(file, "ab", 2, &done, &at));
    EXPECT_TRUE(WriteFile(file, "Z", 1, &done, nullptr));
    at.Offset = 0;
    // Reading 2 bytes at offset 0 gives "0a" and puts the pointer at 2. The plain read of 3 bytes
    // then gives "bZ4", so the buffer holds "0abZ4".
    EXPECT_TRUE(ReadFile(file, buffer, 2, &done, &at));
    EXPECT_TRUE(ReadFile(file, buffer + 2, 3, &done, nullptr));
    EXPECT_EQ(std::string(buffer, 5), "0abZ4");
    at.Offset = 1;
    EXPECT_TRUE(WriteFile(file, "123", 3, &done, &at)); // the content as it was

    // 10 bytes minus 2 from the end puts the pointer at 8, leaving "89" to read.
    EXPECT_EQ(SetFilePointer(file, -2, nullptr, FILE_END), 8u);
    EXPECT_TRUE(ReadFile(file, buffer, sizeof(buffer), &done, nullptr));
    EXPECT_EQ(std::string(buffer, done), "89");

    // The pointer is at 10 after reading to the end, and 10 - 20 would be negative. The call
    // refuses, and the failure value is INVALID_SET_FILE_POINTER.
    EXPECT_EQ(SetFilePointer(file, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));

    // Beyond 4 GiB only with the high part.
    LONG high = 1;
    // With high = 1 the target is 4 GiB + 5. The return value is the low part, 5, and high stays
    // 1.
    EXPECT_EQ(SetFilePointer(file, 5, &high, FILE_BEGIN), 5u);
    EXPECT_EQ(high, 1);
    // The pointer now lies beyond 4 GiB, which a call without the high part cannot report. The
    // call fails with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    LARGE_INTEGER position{};
    ASSERT_TRUE(SetFilePointerEx(file, MakeLarge(4), &position, FILE_BEGIN));
    EXPECT_EQ(position.QuadPart, 4);
    // Cuts the file at the pointer just set to 4, even though the pointer was beyond 4 GiB before.
    ASSERT_TRUE(SetEndOfFile(file));
    // Starts at 7 so the check shows GetFileSize really wrote a high part of 0.
    DWORD sizeHigh = 7;
    EXPECT_EQ(GetFileSize(file, &sizeHigh), 4u);
    EXPECT_EQ(sizeHigh, 0u);
    CloseHandle(file);
    EXPECT_EQ(ReadBytes(path), "0123");

    // Access is checked per handle.
    HANDLE reader =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_FALSE(WriteFile(reader, "x", 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(reader);
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_FALSE(ReadFile(writer, buffer, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(writer);
    // writer is already closed here, so the call must fail with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(ReadFile(writer, buffer, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(FileTest, TimesAndDeleteOnClose) {
    const std::u16string path = u"C:\\work\\timed.bin";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const FILETIME written{0x12345600u, 0x01D00000u}; // in 2014, whole microseconds
    const FILETIME accessed{0x00000000u, 0x01D10000u};
    // The creation time is passed as null and is left as it was. Only the access and write times
    // are set.
    ASSERT_TRUE(SetFileTime(file, nullptr, &accessed, &written));
    FILETIME gotWrite{}, gotAccess{};
    ASSERT_TRUE(GetFileTime(file, nullptr, &gotAccess, &gotWrite));
    EXPECT_EQ(gotWrite.dwHighDateTime, written.dwHighDateTime);
    EXPECT_EQ(gotWrite.dwLowDateTime, written.dwLowDateTime);
    // Only the high part of the access time is compared.
    EXPECT_EQ(gotAccess.dwHighDateTime, accessed.dwHighDateTime);
    CloseHandle(file);

    HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // A handle opened only for reading cannot set times.
    EXPECT_FALSE(SetFileTime(reader, nullptr, nullptr, &written));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(reader);

    // FILE_SHARE_DELETE goes with FILE_FLAG_DELETE_ON_CLOSE. The file exists while the handle is
    // open and is gone once the handle is closed.
    HANDLE temporary = CreateFileW(u"C:\\work\\gone.tmp", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                                   nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(temporary, INVALID_HANDLE_VALUE);
    EXPECT_NE(GetFileAttributesW(u"C:\\work\\gone.tmp"), INVALID_FILE_ATTRIBUTES);
    CloseHandle(temporary);
    EXPECT_EQ(GetFileAttributesW(u"C:\\work\\gone.tmp"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(FileTest, FoldersAreCreatedAndRemoved) {
    EXPECT_TRUE(CreateDirectoryW(u"C:\\work\\a", nullptr));
    // Creating an existing folder again fails with ERROR_ALREADY_EXISTS rather than succeeding.
    EXPECT_FALSE(CreateDirectoryW(u"C:\\work\\a", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Missing parents are not created along the way. The missing C:\work\x gives
    // ERROR_PATH_NOT_FOUND.
    EXPECT_FALSE(CreateDirectoryW(u"C:\\work\\x\\y", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    WriteBytes(u"C:\\work\\a\\f", "1");
    // A folder that still holds f is refused with ERROR_DIR_NOT_EMPTY.
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\work\\a"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
    EXPECT_TRUE(DeleteFileW(u"C:\\work\\a\\f"));
    EXPECT_TRUE(RemoveDirectoryW(u"C:\\work\\a"));
    // The folder is gone now, so the missing file's folder is missing too, which gives
    // ERROR_PATH_NOT_FOUND.
    EXPECT_FALSE(DeleteFileW(u"C:\\work\\a\\f"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// The "\\?\" prefix names the same file as the plain path; a colon or a wildcard after the drive
// is still refused.
TEST_F(FileTest, TheLongNamePrefixNamesTheSameFile) {
    WriteBytes(u"C:\\work\\f.txt", "data");
    const struct {
        const char16_t* name;
        DWORD attributes; // INVALID_FILE_ATTRIBUTES: refused
        DWORD error;
    } cases[] = {
        {u"\\\\?\\C:\\work\\f.txt", FILE_ATTRIBUTE_ARCHIVE, 0},
        {u"\\\\?\\C:\\work", FILE_ATTRIBUTE_DIRECTORY, 0},
        {u"\\\\?\\C:\\work\\f:txt", INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME},
        {u"\\\\?\\C:\\work\\f?.txt", INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME},
    };
    // A case with attributes expects that value and no error check. A refused case must also leave
    // its own error.
    for (const auto& c : cases) {
        SCOPED_TRACE(jxtext::N(c.name));
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesW(c.name), c.attributes);
        if (c.attributes == INVALID_FILE_ATTRIBUTES)
            EXPECT_EQ(GetLastError(), c.error);
    }
    // Opened and read through the prefixed name, so the prefix reaches the same content as the
    // plain path, not only the same attributes.
    HANDLE file = CreateFileW(u"\\\\?\\C:\\work\\f.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char buffer[8] = {};
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "data");
    CloseHandle(file);
}
