// The overwrite decision on real files in a fresh machine root: every copy mode against every state
// of the target, and the doubtful cases it must resolve without crashing or losing an update.
#include <fstream>

#include <gtest/gtest.h>

#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxFile.h"
#include "jxtest/machine_root.h"
#include "jxtest/pe_builder.h"

namespace {

using JxSetup::Data::JxFile;

constexpr uint64_t kV1 = 0x0001000000000000ull;
constexpr uint64_t kV2 = 0x0002000000000000ull;
constexpr uint64_t kV3 = 0x0003000000000000ull;
// 15.06.2020 12.00.00 UTC as a file time, and one day in file-time ticks.
constexpr ULONGLONG kT0 = (1592222400ull + 11644473600ull) * 10000000ull;
// A file-time tick is 100 ns, so a second is 10,000,000 ticks. kT0 adds 11,644,473,600 seconds to
// a Unix time to move it onto the FILETIME epoch of 1601.
constexpr ULONGLONG kDay = 86400ull * 10000000ull;

// Splits the 64-bit tick count into FILETIME's low and high 32-bit halves: the cast keeps the low
// half and the shift supplies the high one.
FILETIME ToFileTime(ULONGLONG ticks) {
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Writes the bytes through the host path, then reopens the file through the Windows API only to
// set its last-write time. Creation and access times are passed as null and stay as they are.
void WriteTestFile(const std::u16string& path, const std::string& bytes, ULONGLONG writeTime) {
    std::ofstream(jxplat::WindowsToHostPath(path), std::ios::binary) << bytes;
    // The ofstream is a temporary destroyed at the end of the previous statement, so the file is
    // already closed when this open asks for attribute-write access.
    HANDLE file =
        CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // An ASSERT in a void helper returns only from the helper. The calling test goes on, and the
    // later EXPECTs report the damage.
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const FILETIME time = ToFileTime(writeTime);
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
    CloseHandle(file);
}

// The record of a file on disk as the file actions build it: nothing for a missing file; size,
// version and last-write date otherwise, the checksum left for the decision to compute.
JxFile TargetRecord(const std::u16string& path) {
    JxFile record;
    record.SetFullPath(path);
    ULONGLONG size = 0;
    FILETIME time{};
    // Both reads must succeed. A file whose size reads but whose date does not is also left as a
    // path-only record.
    if (!JxFile::GetFileSize64(path, size) || !JxFile::GetLastWriteTime(path, time))
        return record;
    // The size is kept as decimal text, the form that the size comparisons in DoubtfulRecords work
    // on.
    record.size = jxtext::ToText(static_cast<unsigned long long>(size));
    record.version = JxFile::GetFileVersionString(path);
    record.lastwritetime = JxFile::FileTimeToString(time);
    return record;
}

// The same image with its last byte changed: same size, same version, other checksum.
std::string Altered(std::string image) {
    // XOR with the nonzero 0x5A always changes the byte while keeping the length, so only the
    // checksum can tell the copies apart. The image must not be empty, since back() on an empty
    // string is undefined.
    image.back() = static_cast<char>(image.back() ^ 0x5A);
    return image;
}

TEST(OverwriteDecision, CopyModesAgainstTargetStates) {
    jxtest::TempMachineRoot root;
    // The machine root starts empty, so both folders must be created before any file is written
    // under them.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\pkg", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\app", nullptr));

    // The file the setup brings: version 2.0.0.0, written at T0.
    const std::string image = jxtest::BuildVersionedPe(kV2, kV2);
    // The source is stamped at T0, so the target states below sit one day before or after it.
    WriteTestFile(u"C:\\pkg\\lib.dll", image, kT0);
    JxFile source = TargetRecord(u"C:\\pkg\\lib.dll");
    // TargetRecord leaves the checksum empty, so the source gets it explicitly. Sixty-four is the
    // number of hex digits in a SHA-256 digest.
    source.sha = JxFile::CalcSHA256(u"C:\\pkg\\lib.dll");
    source.componentid = u"core";
    ASSERT_EQ(source.version, u"2.0.0.0");
    ASSERT_EQ(source.sha.size(), 64u);

    // Each state is built from the same three inputs the decision reads: version (via kV1/kV3),
    // last-write date (T0 plus or minus a day) and content.
    enum State { Missing, Older, Newer, Same, OtherChecksum, ReadOnly, Locked };
    const struct {
        const char* name;
        State state;
        // always, byversion, bydate, bycrc, nooverwrite, "" (as bycrc), delete
        bool expected[7];
    } cases[] = {
        {"missing", Missing, {true, true, true, true, true, true, false}},
        {"older version and date", Older, {true, true, true, true, false, true, false}},
        {"newer version and date", Newer, {true, false, false, true, false, true, false}},
        {"same file", Same, {true, false, false, false, false, false, false}},
        // Same version and size, changed later on the machine: only the checksum tells.
        {"different checksum", OtherChecksum, {true, false, false, true, false, true, false}},
        {"read-only and older", ReadOnly, {true, true, true, true, false, true, false}},
        // The same content but an older date, held open without sharing: the checksum cannot be
        // read, so the checksum rule copies rather than trusting an unread file.
        {"locked, same content, older date", Locked, {true, false, true, true, false, true, false}},
    };
    // The order matches the columns of expected, and m indexes both. The empty mode sits in column
    // six, where its answers equal those of bycrc in every row.
    const char16_t* modes[] = {u"always", u"byversion", u"bydate", u"bycrc", u"nooverwrite", u"", u"delete"};

    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own target file, lib0.dll to lib6.dll, so an earlier read-only or
        // locked file cannot affect a later case.
        const std::u16string target = u"C:\\app\\lib" + jxtext::ToText(index++) + u".dll";
        switch (c.state) {
        case Missing:
            break;
        case Older:
            WriteTestFile(target, jxtest::BuildVersionedPe(kV1, kV1), kT0 - kDay);
            break;
        case Newer:
            WriteTestFile(target, jxtest::BuildVersionedPe(kV3, kV3), kT0 + kDay);
            break;
        case Same:
            WriteTestFile(target, image, kT0);
            break;
        case OtherChecksum:
            // Same size and version as the source, but a later date, so byversion and bydate
            // refuse and only the checksum shows the change.
            WriteTestFile(target, Altered(image), kT0 + kDay);
            break;
        case ReadOnly:
            WriteTestFile(target, jxtest::BuildVersionedPe(kV1, kV1), kT0 - kDay);
            // The second assert checks that the attribute reached the file as JxFile reads it, not
            // just that the call returned success.
            ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
            ASSERT_NE(JxFile::GetAttributes(target) & FILE_ATTRIBUTE_READONLY, 0u);
            break;
        case Locked:
            // Same bytes as the source but an earlier date. Without the lock, bycrc would find
            // equal checksums; with it, the checksum cannot be computed.
            WriteTestFile(target, image, kT0 - kDay);
            break;
        }
        const JxFile targetRecord = TargetRecord(target);
        // Only the Missing state should produce a path-only record; every other state must yield
        // size and date.
        EXPECT_EQ(targetRecord.IsMissingTarget(), c.state == Missing);

        HANDLE lock = INVALID_HANDLE_VALUE;
        if (c.state == Locked) {
            // Share mode 0 makes any other open of the file fail while this handle is held. It is
            // taken after TargetRecord, so the record still has size, version and date, and only
            // the checksum read during the decision fails.
            lock = CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(lock, INVALID_HANDLE_VALUE);
        }
        for (size_t m = 0; m < std::size(modes); ++m) {
            SCOPED_TRACE(jxtext::N(modes[m]));
            // A copy per mode, so setting copymode never changes the source shared by later rows.
            JxFile row = source;
            row.copymode = modes[m];
            EXPECT_EQ(row.IsFileDifferentTo(targetRecord), c.expected[m]);
            EXPECT_EQ(row.copymode, modes[m]); // the record keeps its own mode
        }
        // The lock is released only after every mode has been tried, so all seven see the file
        // held open.
        if (lock != INVALID_HANDLE_VALUE)
            CloseHandle(lock);
    }
}

// Decisions on records whose texts are doubtful: each resolves to a definite answer.
TEST(OverwriteDecision, DoubtfulRecords) {
    // The fresh root makes path-based lookups, such as the checksum of C:\gone\a.dll, find nothing
    // on the machine.
    jxtest::TempMachineRoot root;
    // Dates in the record's text form as the cases use it, day.month.year hour.minute.second with
    // a trailing space. kLater is exactly one second after kDate.
    const std::u16string kDate = u"15.06.2020 12.00.00 ";
    const std::u16string kLater = u"15.06.2020 12.00.01 ";
    // The two digests differ in letter, not just in case; the case-insensitive row uses 64
    // lowercase 'a' to match kShaA.
    const std::u16string kShaA(64, u'A');
    const std::u16string kShaB(64, u'b');

    // One side of a comparison as raw record texts. Only the target's path is used, to name the
    // file whose checksum the decision may try to compute.
    struct Side {
        const char16_t* version;
        const char16_t* date;
        const char16_t* size;
        std::u16string sha;
        const char16_t* path;
    };
    const struct {
        const char* name;
        const char16_t* mode;
        Side source;
        Side target;
        bool expected;
    } cases[] = {
        {"mode in capitals",
         u"ByVersion",
         {u"2.0.0.0", kDate.c_str(), u"1", kShaA, u""},
         {u"1.0.0.0", kDate.c_str(), u"1", kShaA, u""},
         true},
        {"versions compare as numbers",
         u"byversion",
         {u"2.0.0.0", kDate.c_str(), u"1", kShaA, u""},
         {u"10.0.0.0", kDate.c_str(), u"1", kShaB, u""},
         false},
        {"equal versions",
         u"byversion",
         {u"1.2.3.4", kDate.c_str(), u"1", kShaA, u""},
         {u"1.2.3.4", kLater.c_str(), u"1", kShaB, u""},
         false},
        {"source version 0.0.0.0 falls back to the checksum",
         u"byversion",
         {u"0.0.0.0", kDate.c_str(), u"1", kShaA, u""},
         {u"1.0.0.0", kLater.c_str(), u"1", kShaB, u""},
         true},
        {"target without version",
         u"byversion",
         {u"2.0.0.0", kDate.c_str(), u"1", kShaA, u""},
         {u"", kDate.c_str(), u"1", kShaA, u""},
         true},
        {"one second older",
         u"bydate",
         {u"", kDate.c_str(), u"1", kShaA, u""},
         {u"", kLater.c_str(), u"1", kShaB, u""},
         false},
        {"one second newer",
         u"bydate",
         {u"", kLater.c_str(), u"1", kShaA, u""},
         {u"", kDate.c_str(), u"1", kShaB, u""},
         true},
        {"equal dates",
         u"bydate",
         {u"", kDate.c_str(), u"1", kShaA, u""},
         {u"", kDate.c_str(), u"1", kShaB, u""},
         false},
        {"malformed date parts fall back to the checksum",
         u"bydate",
         {u"", u"15.x6.2020 12.00.00 ", u"1", kShaA, u""},
         {u"", u"15.06.99999 12.00.00 ", u"1", kShaB, u""},
         true},
        {"impossible target day counts as oldest",
         u"bydate",
         {u"", kDate.c_str(), u"1", kShaA, u""},
         {u"", u"31.02.2020 12.00.00 ", u"1", kShaA, u""},
         true},
        {"equal size and date trust the date",
         u"bycrc",
         {u"", kDate.c_str(), u"7", kShaA, u""},
         {u"", kDate.c_str(), u"7", kShaB, u""},
         false},
        {"different sizes",
         u"bycrc",
         {u"", kDate.c_str(), u"7", kShaA, u""},
         {u"", kDate.c_str(), u"8", kShaA, u""},
         true},
        {"64-bit sizes",
         u"bycrc",
         {u"", kDate.c_str(), u"4294967297", kShaA, u""},
         {u"", kDate.c_str(), u"1", kShaA, u""},
         true},
        {"checksums equal ignoring case",
         u"bycrc",
         {u"", kDate.c_str(), u"7", kShaA, u""},
         {u"", kLater.c_str(), u"7", std::u16string(64, u'a'), u""},
         false},
        // Two unknown dates prove nothing: the checksums decide.
        {"both dates unknown, checksums differ",
         u"bycrc",
         {u"", u"", u"7", kShaA, u""},
         {u"1.0.0.0", u"", u"7", kShaB, u""},
         true},
        {"both dates unknown, checksums equal",
         u"bycrc",
         {u"", u"", u"7", kShaA, u""},
         {u"1.0.0.0", u"", u"7", kShaA, u""},
         false},
        {"unknown checksum of an unexpanded path",
         u"bycrc",
         {u"", kDate.c_str(), u"7", kShaA, u""},
         {u"", kLater.c_str(), u"7", u"", u"[INSTALLDIR]\\a.dll"},
         true},
        {"unknown checksum of a vanished file",
         u"bycrc",
         {u"", kDate.c_str(), u"7", kShaA, u""},
         {u"", kLater.c_str(), u"7", u"", u"C:\\gone\\a.dll"},
         true},
        {"unknown copy mode", u"copy", {u"", u"", u"", kShaA, u""}, {u"", u"", u"", u"", u""}, false},
        {"no version on either side: the checksum decides",
         u"byversion",
         {u"", kDate.c_str(), u"7", kShaA, u""},
         {u"", kDate.c_str(), u"7", kShaA, u""},
         false},
        {"an invalid target version falls back to the checksum",
         u"byversion",
         {u"2.0.0.0", kDate.c_str(), u"7", kShaA, u""},
         {u"x.y", kDate.c_str(), u"7", kShaA, u""},
         false},
        {"an invalid target date falls back to the checksum",
         u"bydate",
         {u"", kDate.c_str(), u"7", kShaA, u""},
         {u"", u"no date", u"7", kShaA, u""},
         false},
        {"no source date falls back to the checksum",
         u"bydate",
         {u"", u"", u"7", kShaA, u""},
         {u"", kDate.c_str(), u"7", kShaB, u""},
         true},
        {"sizes with leading zeros are the same number",
         u"bycrc",
         {u"", kDate.c_str(), u"007", kShaA, u""},
         {u"", kDate.c_str(), u"7", kShaB, u""},
         false},
        {"the longest size that is still a number",
         u"bycrc",
         {u"", kDate.c_str(), u"0000000000000000007", kShaA, u""},
         {u"", kDate.c_str(), u"7", kShaB, u""},
         false},
        {"a size too long for a number compares as text",
         u"bycrc",
         {u"", kDate.c_str(), u"00000000000000000007", kShaA, u""},
         {u"", kDate.c_str(), u"7", kShaA, u""},
         true},
        {"sizes that are no numbers compare as text",
         u"bycrc",
         {u"", kDate.c_str(), u"7 KB", kShaA, u""},
         {u"", kDate.c_str(), u"7 kb", kShaB, u""},
         false},
        {"an unknown size leaves the dates to decide",
         u"bycrc",
         {u"", kDate.c_str(), u"", kShaA, u""},
         {u"", kDate.c_str(), u"8", kShaB, u""},
         false},
        {"equal impossible days are no dates: the checksums decide",
         u"bycrc",
         {u"", u"31.02.2020 12.00.00 ", u"7", kShaA, u""},
         {u"", u"31.02.2020 12.00.00 ", u"7", kShaB, u""},
         true},
    };
    // Each row builds two bare records from texts alone. Nothing is read from disk unless the
    // decision follows a target's path.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JxFile source;
        source.copymode = c.mode;
        source.version = c.source.version;
        source.lastwritetime = c.source.date;
        source.size = c.source.size;
        source.sha = c.source.sha;
        JxFile target;
        target.version = c.target.version;
        target.lastwritetime = c.target.date;
        target.size = c.target.size;
        target.sha = c.target.sha;
        // The path is assigned directly, so unexpanded text such as [INSTALLDIR]\a.dll reaches the
        // record exactly as written.
        target.m_FullPath = c.target.path;
        EXPECT_EQ(source.IsFileDifferentTo(target), c.expected);
    }
}

// The kinds ignore case ("BYCRC", "Delete"). The empty mode and the unknown "copy" are neither
// copy nor delete, even though IsFileDifferentTo treats the empty mode as bycrc.
TEST(FileRecord, CopyModeKinds) {
    const struct {
        const char16_t* mode;
        bool copy;
        bool remove;
    } cases[] = {
        {u"always", true, false}, {u"BYCRC", true, false},          {u"byversion", true, false},
        {u"bydate", true, false}, {u"nooverwrite", true, false},    {u"", false, false},
        {u"Delete", false, true}, {u"deleteonupdate", false, true}, {u"copy", false, false},
    };
    for (const auto& c : cases) {
        JxFile file;
        file.copymode = c.mode;
        EXPECT_EQ(file.IsCopyAction(), c.copy) << jxtext::N(c.mode);
        EXPECT_EQ(file.IsDeleteAction(), c.remove) << jxtext::N(c.mode);
    }
}

// SetFullPath fills name from the last part of the path only while name is empty; a preset
// relative name such as sub\a.dll is left as it was.
TEST(FileRecord, SetFullPathNamesAnUnnamedRecord) {
    JxFile unnamed;
    unnamed.SetFullPath(u"C:\\app\\a.dll");
    EXPECT_EQ(unnamed.name, u"a.dll");
    EXPECT_EQ(unnamed.GetFullPath(), u"C:\\app\\a.dll");

    // A path with no folder part gives the whole text as the name.
    JxFile bare;
    bare.SetFullPath(u"a.dll");
    EXPECT_EQ(bare.name, u"a.dll");

    JxFile named;
    named.name = u"sub\\a.dll";
    named.SetFullPath(u"C:\\app\\sub\\a.dll");
    EXPECT_EQ(named.name, u"sub\\a.dll");
}

} // namespace
