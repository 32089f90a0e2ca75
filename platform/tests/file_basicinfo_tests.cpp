// SetFileInformationByHandle with FileBasicInfo: what it stores is what SetFileAttributesW and
// SetFileTime store, reached through the handle instead of the name.
#include <optional>
#include <string>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "file/file_common.h"
#include "descriptor_zero.h"
#include "file_test_support.h"

namespace {

// The host's record of a file: the stand-in's attribute mark (empty when none) and the write bits.
struct CHostRecord {
    // Raw bytes of the "user.jx.attributes" extended attribute, at most 16 of them; stays empty
    // when getxattr returns 0 or -1, so a missing attribute and a failed read give the same
    // record.
    std::string mark;
    // Only the owner, group and other write bits are kept, so two files compare equal on their
    // read-only state whatever their other mode bits are.
    mode_t writeBits = 0;
    // The defaulted equality compares both fields: two records match only when the mark bytes and
    // the write bits both agree.
    bool operator==(const CHostRecord&) const = default;
};

CHostRecord HostRecordOf(const std::u16string& path) {
    const std::string host = jxplat::WindowsToHostPath(path);
    CHostRecord record;
    char raw[16] = {};
    const ssize_t got = ::getxattr(host.c_str(), "user.jx.attributes", raw, sizeof(raw));
    if (got > 0)
        record.mark.assign(raw, static_cast<size_t>(got));
    struct stat status {};
    // If stat fails, writeBits stays 0, which compares the same as a file whose write bits are all
    // cleared.
    if (::stat(host.c_str(), &status) == 0)
        record.writeBits = status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH);
    return record;
}

// The last-write (or last-access) time of a file as its attributes report it; 0 when it has none.
ULONGLONG WriteTimeOf(const std::u16string& path, bool access = false) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // A failed query returns 0, which cannot be told apart from a file time of exactly 0 ticks.
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    const FILETIME& time = access ? data.ftLastAccessTime : data.ftLastWriteTime;
    // The two 32-bit halves are joined into one count of 100-ns ticks; for example, high 1 and low
    // 5 give 0x100000005.
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

HANDLE OpenForAttributes(const std::u16string& path, DWORD access = GENERIC_WRITE) {
    // Every sharing mode is passed, so this open succeeds next to the other handles the tests
    // still hold on the same file.
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

} // namespace

// Each attribute word stored through a handle leaves the same host record and the same answer as
// SetFileAttributesW on a twin file; 0 leaves the attributes as they were.
TEST_F(FileTest, BasicInformationStoresAttributesAsSetFileAttributesDoes) {
    // Each file is created with this nonzero word, so the row that stores 0 can show that the
    // earlier word survives; that row expects this word plus ARCHIVE.
    constexpr DWORD kStart = FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN;
    struct {
        const char* name;
        DWORD attributes;
        DWORD readBack;
    } rows[] = {
        {"normal alone clears", FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL},
        {"normal with read-only and hidden",
         FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN,
         FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
        {"hidden alone", FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN},
        {"read-only alone", FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY},
        {"folder bit ignored", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_SYSTEM},
        {"zero leaves them", 0, kStart | FILE_ATTRIBUTE_ARCHIVE},
    };
    // The counter gives each row its own pair of names, so CREATE_NEW never meets a file left by
    // an earlier row.
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::u16string byHandle = u"C:\\work\\handle" + jxtext::W(std::to_string(index));
        const std::u16string byName = u"C:\\work\\name" + jxtext::W(std::to_string(index++));
        for (const auto& path : {byHandle, byName}) {
            HANDLE made = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, kStart, nullptr);
            ASSERT_NE(made, INVALID_HANDLE_VALUE);
            // Only the handle twin gets its word through the still-open creating handle; the name
            // twin is closed first and then set by name below.
            if (path == byHandle) {
                FILE_BASIC_INFO basic{};
                basic.FileAttributes = row.attributes;
                ASSERT_TRUE(SetFileInformationByHandle(made, FileBasicInfo, &basic, sizeof(basic)));
            }
            CloseHandle(made);
        }
        // For the zero row the name twin is left untouched, so both files keep their creation
        // word, and the handle store of 0 must leave the same word.
        if (row.attributes != 0)
            ASSERT_TRUE(SetFileAttributesW(byName.c_str(), row.attributes));
        EXPECT_EQ(GetFileAttributesW(byHandle.c_str()), row.readBack);
        EXPECT_EQ(GetFileAttributesW(byName.c_str()), row.readBack);
        // Comparing host records checks the stored mark bytes and the write bits, not only the
        // word that GetFileAttributesW reports.
        EXPECT_TRUE(HostRecordOf(byHandle) == HostRecordOf(byName));
    }
}

// The times: 0, -1 and -2 leave a time as it was; the creation and change times are accepted and
// ignored; the attributes go to the file the handle is open on, even after its name changed.
TEST_F(FileTest, BasicInformationSetsTimesAndReachesTheOpenFile) {
    const std::u16string path = u"C:\\work\\timed.bin";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    constexpr LONGLONG kWritten = 0x01D0000012345600LL; // whole microseconds
    FILE_BASIC_INFO basic{};
    basic.CreationTime.QuadPart = 0x01C0000000000000LL;
    basic.ChangeTime.QuadPart = 0x01C0000000000000LL;
    basic.LastWriteTime.QuadPart = kWritten;
    ASSERT_TRUE(SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof(basic)));
    EXPECT_EQ(WriteTimeOf(path), static_cast<ULONGLONG>(kWritten));
    // The creation and change times from the first store stay in basic, so each pass varies only
    // the write time; 0, -1 and -2 must each leave kWritten in place.
    for (LONGLONG unchanged : {0LL, -1LL, -2LL}) {
        basic.LastWriteTime.QuadPart = unchanged;
        ASSERT_TRUE(SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof(basic)));
        EXPECT_EQ(WriteTimeOf(path), static_cast<ULONGLONG>(kWritten)) << unchanged;
    }
    // The access time alone is set as well; creation and change times of -2 are taken.
    constexpr LONGLONG kAccessed = 0x01D0000023456700LL;
    // Zeroing the struct makes the write time and the attribute word 0, so this store may change
    // only the access time.
    basic = FILE_BASIC_INFO{};
    basic.LastAccessTime.QuadPart = kAccessed;
    basic.CreationTime.QuadPart = -2;
    basic.ChangeTime.QuadPart = -2;
    ASSERT_TRUE(SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof(basic)));
    EXPECT_EQ(WriteTimeOf(path, true), static_cast<ULONGLONG>(kAccessed));
    EXPECT_EQ(WriteTimeOf(path), static_cast<ULONGLONG>(kWritten));

    // The rename succeeds while the handle is open because the file was opened with
    // FILE_SHARE_DELETE; flag 0 means no replacing, and moved.bin is new.
    ASSERT_TRUE(MoveFileExW(path.c_str(), u"C:\\work\\moved.bin", 0));
    basic = FILE_BASIC_INFO{};
    basic.FileAttributes = FILE_ATTRIBUTE_READONLY;
    ASSERT_TRUE(SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof(basic)));
    CloseHandle(file);
    // The nonzero word replaces the whole word, so the TEMPORARY bit from creation is gone and
    // only READONLY is left on the file under its new name.
    EXPECT_EQ(GetFileAttributesW(u"C:\\work\\moved.bin"), FILE_ATTRIBUTE_READONLY);
    // The old name no longer exists, which shows the store went to the open file and not to a
    // lookup of the name.
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

// A store through a handle needs no status of the file when its open saw the permissions last; a
// change of them that this process made since, by the name or through another handle, is seen:
// the host record is the one that the same attributes set by name leave.
TEST_F(FileTest, BasicInformationSeesPermissionsChangedSinceTheOpen) {
    // meanwhile is stored after the open, by name or through a second handle; attributes is what
    // the first handle stores afterwards, and the twin shows the result expected by name.
    struct {
        const char* name;
        bool byName; // else through a second handle
        DWORD meanwhile;
        DWORD attributes;
    } rows[] = {
        {"read-only by name, then cleared", true, FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_NORMAL},
        {"read-only by another handle, then hidden", false, FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN},
        {"hidden by name (the permissions as they were), then read-only", true, FILE_ATTRIBUTE_HIDDEN,
         FILE_ATTRIBUTE_READONLY},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::u16string byHandle = u"C:\\work\\kept" + jxtext::W(std::to_string(index));
        const std::u16string twin = u"C:\\work\\twin" + jxtext::W(std::to_string(index++));
        HANDLE twinMade = CreateFileW(twin.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(twinMade, INVALID_HANDLE_VALUE);
        CloseHandle(twinMade);
        // The twin gets only the final word, set directly by name, which is the host record the
        // handle path must match.
        ASSERT_TRUE(SetFileAttributesW(twin.c_str(), row.attributes));

        // The creating handle shares read and write, so the second handle in the else branch can
        // still be opened on the same file.
        HANDLE made = CreateFileW(byHandle.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(made, INVALID_HANDLE_VALUE);
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = row.meanwhile;
        if (row.byName) {
            ASSERT_TRUE(SetFileAttributesW(byHandle.c_str(), row.meanwhile));
        } else {
            // The second handle is opened with FILE_WRITE_ATTRIBUTES only, which is enough for a
            // FileBasicInfo store.
            HANDLE other = OpenForAttributes(byHandle, FILE_WRITE_ATTRIBUTES);
            ASSERT_NE(other, INVALID_HANDLE_VALUE);
            ASSERT_TRUE(SetFileInformationByHandle(other, FileBasicInfo, &basic, sizeof(basic)));
            CloseHandle(other);
        }
        basic.FileAttributes = row.attributes;
        ASSERT_TRUE(SetFileInformationByHandle(made, FileBasicInfo, &basic, sizeof(basic)));
        CloseHandle(made);
        EXPECT_EQ(GetFileAttributesW(byHandle.c_str()), GetFileAttributesW(twin.c_str()));
        EXPECT_TRUE(HostRecordOf(byHandle) == HostRecordOf(twin));
        // The write bits are cleared exactly when the final word holds READONLY; in the first row,
        // the read-only set in the meantime is undone by the final NORMAL, so the write bits come
        // back.
        EXPECT_EQ(HostRecordOf(byHandle).writeBits != 0, !(row.attributes & FILE_ATTRIBUTE_READONLY));
    }
}

TEST_F(FileTest, BasicInformationRefusesWhatWindowsRefuses) {
    const std::u16string path = u"C:\\work\\kept.bin";
    WriteBytes(path, "kept");
    HANDLE writer = OpenForAttributes(path);
    HANDLE reader = OpenForAttributes(path, GENERIC_READ);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_HIDDEN;
    // Each copy differs from basic in a single time set to -3, below -2, the lowest special value
    // that the other test accepts.
    FILE_BASIC_INFO early = basic, earlyCreation = basic, earlyChange = basic;
    // -3 is below every special value, so the store must be refused as a time before 1601.
    early.LastWriteTime.QuadPart = -3;
    earlyCreation.CreationTime.QuadPart = -3;
    earlyChange.ChangeTime.QuadPart = -3;
    struct {
        const char* name;
        HANDLE handle;
        FILE_INFO_BY_HANDLE_CLASS informationClass;
        FILE_BASIC_INFO* information;
        DWORD size;
        DWORD error;
    } rows[] = {
        {"no such class", writer, MaximumFileInfoByHandleClass, &basic, sizeof(basic),
         ERROR_INVALID_PARAMETER},
        {"no information", writer, FileBasicInfo, nullptr, sizeof(basic), ERROR_INVALID_PARAMETER},
        {"short buffer", writer, FileBasicInfo, &basic, sizeof(basic) - 1, ERROR_BAD_LENGTH},
        {"time before 1601", writer, FileBasicInfo, &early, sizeof(early), ERROR_INVALID_PARAMETER},
        {"creation before 1601", writer, FileBasicInfo, &earlyCreation, sizeof(basic),
         ERROR_INVALID_PARAMETER},
        {"change before 1601", writer, FileBasicInfo, &earlyChange, sizeof(basic), ERROR_INVALID_PARAMETER},
        {"no attribute access", reader, FileBasicInfo, &basic, sizeof(basic), ERROR_ACCESS_DENIED},
        {"not a handle", INVALID_HANDLE_VALUE, FileBasicInfo, &basic, sizeof(basic), ERROR_INVALID_HANDLE},
    };
    for (const auto& row : rows) {
        // Clearing the error first means a code left over from an earlier call cannot make a row
        // pass.
        SetLastError(0);
        EXPECT_FALSE(SetFileInformationByHandle(row.handle, row.informationClass, row.information, row.size))
            << row.name;
        EXPECT_EQ(GetLastError(), row.error) << row.name;
    }
    CloseHandle(reader);
    CloseHandle(writer);
    // After every refused call the file still reads ARCHIVE alone, so none of them stored the
    // HIDDEN bit they carried.
    EXPECT_EQ(GetFileAttributesW(path.c_str()), FILE_ATTRIBUTE_ARCHIVE);
}

// Host times and file times convert both ways at 100 ns; a host time before 1601, which a file time
// cannot hold, reads as the first file time, and the first second after 1601 keeps its fraction.
TEST_F(FileTest, HostTimesAndFileTimesConvertBothWays) {
    constexpr long long k1601 = -11644473600LL; // 1601-01-01 in host seconds
    const struct {
        long long seconds;
        long nanoseconds;
        unsigned long long ticks;
    } cases[] = {
        {k1601, 0, 0},
        {k1601, 100, 1},
        {k1601, 999999900, 9999999},
        {k1601 + 1, 0, 10000000},
        {0, 0, 116444736000000000ULL},
        {1700000000, 123456700, 133444736001234567ULL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        const FILETIME time = jxplat::FileTimeFromTimespec({static_cast<time_t>(c.seconds), c.nanoseconds});
        EXPECT_EQ((static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime, c.ticks);
        const struct timespec back = jxplat::TimespecFromFileTime(time);
        EXPECT_EQ(back.tv_sec, static_cast<time_t>(c.seconds));
        EXPECT_EQ(back.tv_nsec, c.nanoseconds);
    }
    // Both times lie before 1601 and carry 500 ns, yet they read as tick 0 with no fraction,
    // unlike the first second after 1601.
    for (const long long before : {k1601 - 1, k1601 - 86400}) {
        const FILETIME time = jxplat::FileTimeFromTimespec({static_cast<time_t>(before), 500});
        EXPECT_EQ(time.dwLowDateTime, 0u);
        EXPECT_EQ(time.dwHighDateTime, 0u);
    }
}

// The information of an open file: its attributes, size, write time and links, and an index that
// names the file whichever handle reaches it; a folder has no size.
TEST_F(FileTest, TheInformationOfAHandleDescribesItsFile) {
    WriteBytes(u"C:\\work\\a.txt", "hello");
    WriteBytes(u"C:\\work\\b.txt", "");
    ASSERT_TRUE(SetFileAttributesW(u"C:\\work\\b.txt", FILE_ATTRIBUTE_HIDDEN));
    // The flags are passed through so that the folder can be opened with
    // FILE_FLAG_BACKUP_SEMANTICS; every handle is read-only and is closed after the query.
    auto info = [](const std::u16string& path, DWORD flags, BY_HANDLE_FILE_INFORMATION* out) {
        HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, flags, nullptr);
        EXPECT_NE(handle, INVALID_HANDLE_VALUE) << jxtext::N(path.c_str());
        EXPECT_TRUE(GetFileInformationByHandle(handle, out));
        CloseHandle(handle);
    };
    BY_HANDLE_FILE_INFORMATION a{}, again{}, b{}, folder{};
    info(u"C:\\work\\a.txt", FILE_ATTRIBUTE_NORMAL, &a);
    // The same file reached by an upper-case name must report the same index, so names are matched
    // without regard to case.
    info(u"C:\\WORK\\A.TXT", FILE_ATTRIBUTE_NORMAL, &again);
    info(u"C:\\work\\b.txt", FILE_ATTRIBUTE_NORMAL, &b);
    info(u"C:\\work", FILE_FLAG_BACKUP_SEMANTICS, &folder);

    EXPECT_EQ(a.nFileSizeLow, 5u);
    EXPECT_EQ(a.nFileSizeHigh, 0u);
    EXPECT_EQ(a.nNumberOfLinks, 1u);
    EXPECT_EQ(a.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN), 0u);
    const ULONGLONG written =
        (static_cast<ULONGLONG>(a.ftLastWriteTime.dwHighDateTime) << 32) | a.ftLastWriteTime.dwLowDateTime;
    EXPECT_EQ(written, WriteTimeOf(u"C:\\work\\a.txt"));
    EXPECT_EQ(std::pair(a.nFileIndexHigh, a.nFileIndexLow),
              std::pair(again.nFileIndexHigh, again.nFileIndexLow));
    EXPECT_NE(std::pair(a.nFileIndexHigh, a.nFileIndexLow), std::pair(b.nFileIndexHigh, b.nFileIndexLow));
    EXPECT_EQ(a.dwVolumeSerialNumber, b.dwVolumeSerialNumber);
    EXPECT_EQ(b.nFileSizeLow, 0u);
    EXPECT_EQ(b.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN, static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(folder.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY,
              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(folder.nFileSizeLow, 0u) << "a folder has no size";

    HANDLE handle = CreateFileW(u"C:\\work\\a.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    // A still-open handle with a null output is refused as a bad parameter; once the handle is
    // closed, the same value is refused as a bad handle.
    EXPECT_FALSE(GetFileInformationByHandle(handle, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    CloseHandle(handle);
    EXPECT_FALSE(GetFileInformationByHandle(handle, &a));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A handle's information is its own file's, also once the file was renamed and another took its
// name: the name is not looked up again, whichever host descriptor the handle has (0 too).
TEST_F(FileTest, TheInformationOfAHandleFollowsItsFileThroughARename) {
    const auto ticks = [](const FILETIME& time) {
        return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    // The test runs twice: once on whatever descriptor the open gets, and once with the open
    // expected to land on host descriptor 0.
    for (const bool onZero : {false, true}) {
        SCOPED_TRACE(onZero ? "on descriptor 0" : "on a fresh descriptor");
        // In the second pass, a.txt is the file written under that name in the first pass, so a
        // failed delete is accepted only when the file is not found.
        ASSERT_TRUE(DeleteFileW(u"C:\\work\\a.txt") || GetLastError() == ERROR_FILE_NOT_FOUND);
        WriteBytes(u"C:\\work\\a.txt", "first");
        std::optional<CFreeDescriptorZero> zero;
        if (onZero)
            zero.emplace();
        HANDLE handle = CreateFileW(u"C:\\work\\a.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        // readlink of /proc/self/fd/0 confirms that the handle's host descriptor 0 is open on
        // a.txt before the rename.
        if (onZero) {
            char own[4096] = {};
            ASSERT_GT(::readlink("/proc/self/fd/0", own, sizeof own - 1), 0);
            ASSERT_TRUE(std::string(own).ends_with("/a.txt")) << own;
        }
        BY_HANDLE_FILE_INFORMATION before{};
        ASSERT_TRUE(GetFileInformationByHandle(handle, &before));
        ASSERT_TRUE(MoveFileExW(u"C:\\work\\a.txt", u"C:\\work\\moved.txt", MOVEFILE_REPLACE_EXISTING))
            << GetLastError();
        // A new a.txt with another size and with hidden and system set now holds the old name; a
        // lookup by name would report 6 bytes and those bits.
        WriteBytes(u"C:\\work\\a.txt", "second");
        ASSERT_TRUE(SetFileAttributesW(u"C:\\work\\a.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));

        BY_HANDLE_FILE_INFORMATION after{};
        ASSERT_TRUE(GetFileInformationByHandle(handle, &after));
        EXPECT_EQ(after.dwFileAttributes, before.dwFileAttributes);
        // 5 is the length of "first", so the size comes from the open file and not from the new
        // a.txt.
        EXPECT_EQ(after.nFileSizeLow, 5u);
        EXPECT_EQ(ticks(after.ftCreationTime), ticks(before.ftCreationTime));
        FILETIME created{};
        ASSERT_TRUE(GetFileTime(handle, &created, nullptr, nullptr));
        EXPECT_EQ(ticks(created), ticks(before.ftCreationTime));
        CloseHandle(handle);
        // The new a.txt is set back to normal attributes before the next pass deletes it.
        ASSERT_TRUE(SetFileAttributesW(u"C:\\work\\a.txt", FILE_ATTRIBUTE_NORMAL));
    }
}
