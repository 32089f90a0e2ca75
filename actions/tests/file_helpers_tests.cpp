// The file-system helpers of the file record: paths, version texts, date texts and checksums.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxFile.h"
#include "jxsetupdata/JxLog.h"
#include "jxtest/machine_root.h"
#include "jxtest/pe_builder.h"

namespace {

using JxSetup::Data::JxFile;
using JxSetup::Data::JxSystemTime;

void WriteHost(const std::u16string& path, const std::string& bytes) {
    std::ofstream(jxplat::WindowsToHostPath(path), std::ios::binary) << bytes;
}

TEST(FileHelpers, Paths) {
    EXPECT_EQ(JxFile::CombinePath(u"C:\\app\\", u"a.dll"), u"C:\\app\\a.dll");
    EXPECT_EQ(JxFile::CombinePath(u"C:\\app", u"a.dll"), u"C:\\app\\a.dll");
    EXPECT_EQ(JxFile::CombinePath(u"C:", u"a.dll"), u"C:a.dll");
    EXPECT_EQ(JxFile::CombinePath(u"C:\\app", u"sub", u"deep", u"a.dll"), u"C:\\app\\sub\\deep\\a.dll");
    EXPECT_EQ(JxFile::CombinePath(u"", u"a.dll"), u"a.dll");
    EXPECT_EQ(JxFile::GetPathPart(u"C:\\app\\a.dll"), u"C:\\app");
    EXPECT_EQ(JxFile::GetPathPart(u"a.dll"), u"");
    EXPECT_EQ(JxFile::GetFilePart(u"C:\\app\\a.dll"), u"a.dll");
    EXPECT_EQ(JxFile::GetFilePart(u"C:\\app\\"), u"");
    EXPECT_EQ(JxFile::RemoveTrailingBackslash(u"C:\\app\\\\"), u"C:\\app\\");
    EXPECT_EQ(JxFile::RemoveTrailingBackslash(u"C:\\app"), u"C:\\app");
    EXPECT_EQ(JxFile::RemoveTrailingBackslash(u""), u"");
}

TEST(FileHelpers, VersionNumbers) {
    jxtest::TempMachineRoot root;
    int warnings = 0;
    JxSetup::Data::JxLog::SetCaptureForTesting(
        [&](int level, std::u16string_view, std::u16string_view context, std::u16string_view) {
            if (level == JxSetup::Data::LP_WARNING && context == u"JxSetup::Data::JxFile::GetVersionNumbers")
                ++warnings;
        });
    const struct {
        const char16_t* text;
        bool result;
        std::vector<WORD> numbers;
    } cases[] = {
        {u"1.2.3.4", true, {1, 2, 3, 4}},
        {u"65535.0", true, {65535, 0}},
        {u"1.65536.3", false, {1}},
        {u"1..3", false, {1}},
        {u"1.2a", false, {1}},
        {u"", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(jxtext::N(c.text));
        warnings = 0;
        std::vector<WORD> numbers;
        EXPECT_EQ(JxFile::GetVersionNumbers(c.text, numbers), c.result);
        EXPECT_EQ(numbers, c.numbers);
        EXPECT_EQ(warnings, c.result ? 0 : 1);
    }
    JxSetup::Data::JxLog::SetCaptureForTesting({});
}

TEST(FileHelpers, DateTexts) {
    // 29.02.2024 23.59.58 UTC as a file time.
    const ULONGLONG ticks = (1709251198ull + 11644473600ull) * 10000000ull + 1234567;
    const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    const std::u16string text = JxFile::FileTimeToString(time);
    EXPECT_EQ(text, u"29.02.2024 23.59.58 ");

    const JxSystemTime parsed = JxFile::StringToSystemTime(text);
    EXPECT_EQ(parsed.wDay, 29);
    EXPECT_EQ(parsed.wMonth, 2);
    EXPECT_EQ(parsed.wYear, 2024);
    EXPECT_EQ(parsed.wHour, 23);
    EXPECT_EQ(parsed.wMinute, 59);
    EXPECT_EQ(parsed.wSecond, 58);
    EXPECT_EQ(JxFile::StringToSystemTime(u"29.02.2024 23:59:58").wMinute, 59);

    // Any part that is no 16-bit number, or too few parts, leave no date at all.
    for (const char16_t* bad :
         {u"", u"29.02.2024", u"29..2024 23.59.58", u"29.02.70000 23.59.58", u"29.02.2024 23.59.70000",
          u"70000.02.2024 23.59.58", u"29.0x.2024 23.59.58", u"-1.02.2024 23.59.58"})
        EXPECT_EQ(JxFile::StringToSystemTime(bad).wYear, 0) << jxtext::N(bad);
    // The largest 16-bit number, five digits long, is still a part.
    EXPECT_EQ(JxFile::StringToSystemTime(u"29.02.65535 23.59.58").wYear, 65535);

    double date = 0;
    ASSERT_TRUE(JxFile::SystemTimeToOleDate(JxFile::StringToSystemTime(u"31.12.1899 18.00.00 "), date));
    EXPECT_DOUBLE_EQ(date, 1.75);
    ASSERT_TRUE(JxFile::SystemTimeToOleDate(parsed, date));
    EXPECT_NEAR(date, 45351.99997685, 1e-6);
    for (const char16_t* impossible :
         {u"29.02.2023 00.00.00", u"31.04.2024 00.00.00", u"00.01.2024 00.00.00", u"01.13.2024 00.00.00",
          u"01.01.2024 24.00.00", u"01.01.2024 00.60.00", u"01.01.2024 00.00.60", u"01.01.0000 00.00.00",
          u"31.12.0099 23.59.59", u"01.01.10000 00.00.00", u"29.02.1900 00.00.00", u"29.02.2100 00.00.00"})
        EXPECT_FALSE(JxFile::SystemTimeToOleDate(JxFile::StringToSystemTime(impossible), date))
            << jxtext::N(impossible);
    // The first and the last day that a date can have, and the leap day of a year divisible by 400.
    const struct {
        const char16_t* text;
        double date;
    } edges[] = {{u"01.01.0100 00.00.00", -657434.0},
                 {u"31.12.9999 23.59.59", 2958465.0 + 86399.0 / 86400.0},
                 {u"29.02.2000 12.00.00", 36585.5}};
    for (const auto& edge : edges) {
        ASSERT_TRUE(JxFile::SystemTimeToOleDate(JxFile::StringToSystemTime(edge.text), date))
            << jxtext::N(edge.text);
        EXPECT_NEAR(date, edge.date, 1e-6) << jxtext::N(edge.text);
    }
}

// A file time as its text across the turns of month and year: the first file time there is, the
// first and last day of a year, the day after a leap day and after a February of a century year.
TEST(FileHelpers, FileTimeTextsAcrossMonthAndYearEnds) {
    const struct {
        ULONGLONG secondsSince1601;
        const char16_t* text;
    } cases[] = {{0, u"01.01.1601 00.00.00 "},
                 {11644473600ull, u"01.01.1970 00.00.00 "},
                 {13382800496ull, u"31.01.2025 12.34.56 "},
                 {13353724800ull, u"01.03.2024 00.00.00 "},
                 {12591158399ull, u"31.12.1999 23.59.59 "},
                 {12596278028ull, u"29.02.2000 06.07.08 "},
                 {15752016001ull, u"01.03.2100 00.00.01 "}};
    for (const auto& c : cases) {
        const ULONGLONG ticks = c.secondsSince1601 * 10000000ull + 9999999;
        const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        EXPECT_EQ(jxtext::N(JxFile::FileTimeToString(time)), jxtext::N(c.text));
    }
}

TEST(FileHelpers, FileFacts) {
    jxtest::TempMachineRoot root;
    ASSERT_TRUE(CreateDirectoryW(u"C:\\app", nullptr));
    WriteHost(u"C:\\app\\abc.txt", "abc");
    WriteHost(u"C:\\app\\empty.txt", "");
    WriteHost(u"C:\\app\\one.bin", std::string("\x01\x00\x00\x00", 4));
    WriteHost(u"C:\\app\\lib.dll", jxtest::BuildVersionedPe(0x0001000200030004ull, 0x0005000600070008ull));

    EXPECT_TRUE(JxFile::FileExists(u"C:\\app\\abc.txt"));
    EXPECT_FALSE(JxFile::FileExists(u"C:\\app"));
    EXPECT_FALSE(JxFile::FileExists(u"C:\\app\\none.txt"));
    EXPECT_FALSE(JxFile::FileExists(u""));
    EXPECT_NE(JxFile::GetAttributes(u"C:\\app") & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(JxFile::GetAttributes(u"C:\\app\\none.txt"), INVALID_FILE_ATTRIBUTES);

    ULONGLONG size = 99;
    ASSERT_TRUE(JxFile::GetFileSize64(u"C:\\app\\abc.txt", size));
    EXPECT_EQ(size, 3u);
    EXPECT_FALSE(JxFile::GetFileSize64(u"C:\\app\\none.txt", size));
    FILETIME time{};
    EXPECT_TRUE(JxFile::GetLastWriteTime(u"C:\\app\\abc.txt", time));
    EXPECT_FALSE(JxFile::GetLastWriteTime(u"C:\\app\\none.txt", time));

    EXPECT_EQ(JxFile::GetFileVersionString(u"C:\\app\\lib.dll"), u"1.2.3.4");
    EXPECT_EQ(JxFile::GetFileVersionString(u"C:\\app\\abc.txt"), u"");
    EXPECT_EQ(JxFile::GetFileVersionString(u"C:\\app\\none.dll"), u"");
}

TEST(FileHelpers, Checksums) {
    jxtest::TempMachineRoot root;
    ASSERT_TRUE(CreateDirectoryW(u"C:\\app", nullptr));
    WriteHost(u"C:\\app\\abc.txt", "abc");
    WriteHost(u"C:\\app\\empty.txt", "");
    WriteHost(u"C:\\app\\one.bin", std::string("\x01\x00\x00\x00", 4));
    // Several read blocks, with a short last one.
    std::string big(200000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + (i >> 9));
    WriteHost(u"C:\\app\\big.bin", big);

    // Against the openssl command on the same host file (first: a hash that stopped after one read
    // block would differ here rather than read an empty file without end).
    const std::string host = jxplat::WindowsToHostPath(u"C:\\app\\big.bin");
    const std::string listing = root.Path() + "/sha.txt";
    ASSERT_EQ(std::system(("openssl dgst -sha256 -r '" + host + "' > '" + listing + "'").c_str()), 0);
    const std::string expected = jxtext::N(jxtext::ToLower(JxFile::CalcSHA256(u"C:\\app\\big.bin")));
    ASSERT_EQ(jxtest::ReadHostFile(listing).substr(0, 64), expected);

    EXPECT_EQ(JxFile::CalcSHA256(u"C:\\app\\abc.txt"),
              u"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    EXPECT_EQ(JxFile::CalcSHA256(u"C:\\app\\empty.txt"),
              u"E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
    // A missing target is an ordinary answer of the overwrite decision, not a failure to warn about.
    int warnings = 0;
    JxSetup::Data::JxLog::SetCaptureForTesting(
        [&](int level, std::u16string_view, std::u16string_view, std::u16string_view) {
            warnings += level == JxSetup::Data::LP_WARNING;
        });
    EXPECT_EQ(JxFile::CalcSHA256(u"C:\\app\\none.txt"), u"");
    EXPECT_EQ(JxFile::CalcSHA256(u""), u"");
    EXPECT_EQ(JxFile::CalcSHA256(u"C:\\app"), u"");
    JxSetup::Data::JxLog::SetCaptureForTesting({});
    EXPECT_EQ(warnings, 0);

    EXPECT_EQ(JxFile::CalcChecksum(u"C:\\app\\empty.txt"), u"0");
    EXPECT_EQ(JxFile::CalcChecksum(u"C:\\app\\one.bin"), u"2");
    EXPECT_EQ(JxFile::CalcChecksum(u"C:\\app\\none.txt"), u"");
    // Little-endian words in blocks of 5000 bytes, the last one zero-padded: a file of one whole
    // block, and one of two whole blocks and a short one (values of an independent computation).
    const struct {
        size_t size;
        const char16_t* checksum;
    } sized[] = {{4, u"FCDB460C"}, {5000, u"B25BD919"}, {12001, u"2C564A18"}};
    for (const auto& c : sized) {
        std::string bytes(c.size, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 7 + 3);
        WriteHost(u"C:\\app\\sized.bin", bytes);
        EXPECT_EQ(JxFile::CalcChecksum(u"C:\\app\\sized.bin"), c.checksum) << c.size;
    }
}

} // namespace
