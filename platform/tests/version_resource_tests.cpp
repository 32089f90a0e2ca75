// Version resources of PE files: finding them, copying them, the values inside, the errors of files
// without one, and damaged images.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <windows.h>

#include "core/paths.h"
#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"
#include "jxtest/pe_builder.h"

namespace {

constexpr uint64_t kFile = 0x0001000200030004ull;    // 1.2.3.4
constexpr uint64_t kProduct = 0x000A0000F0000005ull; // 10.0.61440.5

// Each test gets a fresh machine root in m_root and its own C:\work. The helpers write images into
// it and read their version blocks back.
class VersionResourceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CreateDirectoryW(u"C:\\work", nullptr)); }

    // Truncating lets a shorter image fully replace an earlier, longer one at the same path.
    static void WriteImage(const std::u16string& path, const std::string& bytes) {
        std::ofstream out(jxplat::WindowsToHostPath(path), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // A failed write stops the test here, before any version call reads a partial file.
        ASSERT_TRUE(out.good());
    }

    // The version resource of the file, copied into a buffer of exactly the size asked for (so that
    // the address sanitizer sees any read past it); empty when there is none.
    static std::vector<BYTE> Copy(const std::u16string& path) {
        // The handle starts at 7, so the check below proves that the size call writes 0 into it.
        DWORD handle = 7;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
        EXPECT_EQ(handle, 0u);
        // A size of 0 gives an empty vector, which FileVersion and the probes treat as no version
        // resource.
        if (size == 0)
            return {};
        std::vector<BYTE> data(size);
        EXPECT_TRUE(GetFileVersionInfoW(path.c_str(), handle, size, data.data()));
        return data;
    }

    // The fixed information's file version; 0 when there is none.
    static uint64_t FileVersion(const std::vector<BYTE>& info) {
        LPVOID value = nullptr;
        UINT length = 0;
        // Empty info is checked first, so an empty vector's data is never queried. Any length
        // other than sizeof(VS_FIXEDFILEINFO) counts as no fixed information.
        if (info.empty() || !VerQueryValueW(info.data(), u"\\", &value, &length) ||
            length != sizeof(VS_FIXEDFILEINFO))
            return 0;
        VS_FIXEDFILEINFO fixed;
        // The value points into a byte buffer, so it is copied out with memcpy rather than read as
        // a struct in place.
        std::memcpy(&fixed, value, sizeof fixed);
        // MS holds the high two parts and LS the low two. For kFile, 0x00010002 and 0x00030004
        // join back into 0x0001000200030004.
        return (static_cast<uint64_t>(fixed.dwFileVersionMS) << 32) | fixed.dwFileVersionLS;
    }

    static std::u16string Text(const std::vector<BYTE>& info, const char16_t* name) {
        LPVOID value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(info.data(), name, &value, &length))
            return u"<none>";
        // The length counts UTF-16 units including the terminator. "Jx" gives 3 units, so 6 bytes
        // are copied.
        std::u16string text(length, u'\0');
        std::memcpy(text.data(), value, length * 2);
        return text; // with its terminator, as counted
    }

    jxtest::TempMachineRoot m_root;
};

TEST_F(VersionResourceTest, FixedFileInfoOfPe32AndPe32Plus) {
    // The same image is built in both optional-header formats, and its fixed information must read
    // the same from each.
    for (bool pe32Plus : {false, true}) {
        SCOPED_TRACE(pe32Plus ? "PE32+" : "PE32");
        WriteImage(u"C:\\work\\app.exe", jxtest::BuildVersionedPe(kFile, kProduct, pe32Plus));
        std::vector<BYTE> info = Copy(u"C:\\work\\app.exe");
        // An ASSERT failing inside the loop ends the whole test, not just this format's pass.
        ASSERT_FALSE(info.empty());

        LPVOID value = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(info.data(), u"\\", &value, &length));
        ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
        VS_FIXEDFILEINFO fixed;
        std::memcpy(&fixed, value, sizeof fixed);
        EXPECT_EQ(fixed.dwSignature, VS_FFI_SIGNATURE);
        // Each 32-bit half packs two 16-bit parts, high part first, so kProduct splits into
        // 0x000A0000 and 0xF0000005.
        EXPECT_EQ(fixed.dwFileVersionMS, 0x00010002u);
        EXPECT_EQ(fixed.dwFileVersionLS, 0x00030004u);
        EXPECT_EQ(fixed.dwProductVersionMS, 0x000A0000u);
        EXPECT_EQ(fixed.dwProductVersionLS, 0xF0000005u);
    }
}

TEST_F(VersionResourceTest, StringsAndTranslations) {
    jxtest::VersionInfo version;
    // Only the first table holds ProductName, so the same key queried in the second table must
    // fail.
    version.stringTables = {{u"040904B0", {{u"FileVersion", u"2, 0, 1, 5"}, {u"ProductName", u"Jx"}}},
                            {u"04070000", {{u"FileVersion", u"3.0"}}}};
    // Each translation is a language then a code page, stored as little-endian WORDs. The pair
    // 0x0409, 0x04B0 becomes the bytes 09 04 B0 04.
    version.translations = {{0x0409, 0x04B0}, {0x0407, 0x0000}};
    WriteImage(u"C:\\work\\app.dll",
               jxtest::BuildPeImage({{16, 1, 0x0409, jxtest::BuildVersionResource(version)}}));
    std::vector<BYTE> info = Copy(u"C:\\work\\app.dll");
    ASSERT_FALSE(info.empty());

    // The value and length start non-null and non-zero, so the failed query below is seen clearing
    // both.
    LPVOID value = reinterpret_cast<LPVOID>(1);
    UINT length = 99;
    // version.fixed is left unset, so the root carries no value to return.
    EXPECT_FALSE(VerQueryValueW(info.data(), u"\\", &value, &length)) << "the root has no fixed information";
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(length, 0u);

    ASSERT_TRUE(VerQueryValueW(info.data(), u"\\VarFileInfo\\Translation", &value, &length));
    // Two pairs of two WORDs each make 2 × 4 = 8, and for this value the length is in bytes.
    ASSERT_EQ(length, 8u);
    const BYTE* pairs = static_cast<const BYTE*>(value);
    EXPECT_EQ(std::vector<BYTE>(pairs, pairs + 8),
              (std::vector<BYTE>{0x09, 0x04, 0xB0, 0x04, 0x07, 0x04, 0, 0}));

    // "2, 0, 1, 5" is 10 units, and with its terminator 11 are expected.
    EXPECT_EQ(Text(info, u"\\StringFileInfo\\040904B0\\FileVersion"), std::u16string(u"2, 0, 1, 5\0", 11));
    // Paths and keys compare without regard to case, so the lowercased table name and the
    // uppercased key still find "Jx".
    EXPECT_EQ(Text(info, u"\\stringfileinfo\\040904b0\\PRODUCTNAME"), std::u16string(u"Jx\0", 3));
    EXPECT_EQ(Text(info, u"\\StringFileInfo\\04070000\\FileVersion"), std::u16string(u"3.0\0", 4));
    EXPECT_EQ(Text(info, u"\\StringFileInfo\\04070000\\ProductName"), u"<none>");
    // A path that ends at a table rather than a string fails, because the table block has no value
    // of its own.
    EXPECT_EQ(Text(info, u"\\StringFileInfo\\040904B0"), u"<none>") << "a block without a value";
    EXPECT_EQ(Text(info, u"\\Nothing"), u"<none>");

    SetLastError(0);
    EXPECT_FALSE(VerQueryValueW(nullptr, u"\\", &value, &length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(VersionResourceTest, FilesWithoutVersionResource) {
    // A folder named like an executable is refused with ERROR_ACCESS_DENIED.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\work\\folder.exe", nullptr));
    WriteImage(u"C:\\work\\plain.exe", jxtest::BuildPeImage({}));
    // The image has a resource, but only one of type 24, so the lookup by type fails.
    WriteImage(u"C:\\work\\manifest.exe", jxtest::BuildPeImage({{24, 1, 0x0409, "<assembly/>"}}));
    // Type 16 is present, but only under id 2, so the lookup by name fails.
    WriteImage(u"C:\\work\\otherid.exe",
               jxtest::BuildPeImage(
                   {{16, 2, 0x0409, jxtest::BuildVersionResource({std::pair{kFile, kFile}, {}, {}})}}));
    WriteImage(u"C:\\work\\script.exe", "#!/bin/sh\nexit 0\n");
    WriteImage(u"C:\\work\\empty.exe", "");
    // The image starts with "MZ" but ends after 42 bytes.
    WriteImage(u"C:\\work\\short.exe", "MZ" + std::string(40, '\0'));
    // A FIFO on the host must fail like any other file that is not an image.
    ASSERT_EQ(::mkfifo(jxplat::WindowsToHostPath(u"C:\\work\\fifo.exe").c_str(), 0644), 0);

    const struct {
        const char16_t* path;
        DWORD error;
    } cases[] = {
        {u"C:\\work\\plain.exe", ERROR_RESOURCE_DATA_NOT_FOUND},
        {u"C:\\work\\manifest.exe", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {u"C:\\work\\otherid.exe", ERROR_RESOURCE_NAME_NOT_FOUND},
        {u"C:\\work\\script.exe", ERROR_BAD_EXE_FORMAT},
        {u"C:\\work\\empty.exe", ERROR_BAD_EXE_FORMAT},
        {u"C:\\work\\short.exe", ERROR_BAD_EXE_FORMAT},
        {u"C:\\work\\fifo.exe", ERROR_BAD_EXE_FORMAT},
        {u"C:\\work\\missing.exe", ERROR_FILE_NOT_FOUND},
        {u"C:\\work\\MISSING.exe", ERROR_FILE_NOT_FOUND},
        {u"C:\\work\\a?.exe", ERROR_INVALID_NAME},
        {u"\\\\server\\share\\app.exe", ERROR_PATH_NOT_FOUND},
        {u"C:\\work\\no\\missing.exe", ERROR_PATH_NOT_FOUND},
        {u"C:\\work\\folder.exe", ERROR_ACCESS_DENIED},
    };
    // Each path is checked against both calls, and both must set the same error.
    for (const auto& c : cases) {
        SCOPED_TRACE(jxtext::N(c.path));
        SetLastError(0);
        EXPECT_EQ(GetFileVersionInfoSizeW(c.path, nullptr), 0u);
        EXPECT_EQ(GetLastError(), c.error);
        // A 64-byte buffer, so that the error comes from the file rather than from the buffer.
        BYTE buffer[64];
        SetLastError(0);
        EXPECT_FALSE(GetFileVersionInfoW(c.path, 0, sizeof buffer, buffer));
        EXPECT_EQ(GetLastError(), c.error);
    }
}

// The file is read under every name Windows gives it: as the folder spells it, in another case, with
// "." and ".." or forward slashes, and a System32 name where the 32-bit process is redirected (the
// 64-bit folder's file of the same name is not the one read). A name spelt as the folder spells it
// is opened without a lookup of its entry first.
TEST_F(VersionResourceTest, TheVersionIsReadUnderEveryNameOfTheFile) {
    // kOther goes only into the 64-bit folder's lib.dll. Reading that file instead of the SysWOW64
    // one would give kOther and fail the kFile check.
    constexpr uint64_t kOther = 0x0009000900090009ull;
    ASSERT_TRUE(CreateDirectoryW(u"C:\\work\\Sub", nullptr));
    WriteImage(u"C:\\work\\Sub\\App.exe", jxtest::BuildVersionedPe(kFile, kProduct, false));
    for (const char16_t* folder : {u"C:\\Windows\\SysWOW64", u"C:\\Windows\\System32"})
        std::filesystem::create_directories(jxplat::WindowsToHostPath(folder));
    WriteImage(u"C:\\Windows\\SysWOW64\\lib.dll", jxtest::BuildVersionedPe(kFile, kProduct, false));
    // The host path is not redirected: this is the 64-bit folder's file.
    WriteImage(u"C:\\Windows\\System32\\lib.dll", jxtest::BuildVersionedPe(kOther, kOther, true));

    // The host's own path of the file, through drive Z:.
    std::u16string onHost = u"Z:" + jxtext::Utf8ToUtf16(jxplat::WindowsToHostPath(u"C:\\work\\Sub\\App.exe"));
    // The host path uses '/'. Turned into '\', the name "Z:" plus that path reads as a Windows
    // path.
    std::replace(onHost.begin(), onHost.end(), u'/', u'\\');
    const struct {
        const char16_t* name;
        // asWritten marks names expected to open with no lookup of a mapping entry. The name with
        // another case and the one with "." and ".." are not checked for this.
        bool asWritten;
    } cases[] = {
        {onHost.c_str(), true},
        {u"C:\\work\\Sub\\App.exe", true},
        {u"c:/work/Sub/App.exe", true},
        {u"C:\\WORK\\sub\\app.EXE", false},
        {u"C:\\work\\.\\Sub\\..\\Sub\\App.exe", false},
        {u"C:\\Windows\\System32\\lib.dll", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(jxtext::N(c.name));
        // The counter is read before the copy. An unchanged count afterwards shows that no entry
        // lookup was made.
        const unsigned long lookups = jxplat::MappingEntryLookups();
        const std::vector<BYTE> info = Copy(c.name);
        if (c.asWritten)
            EXPECT_EQ(jxplat::MappingEntryLookups(), lookups);
        // Every name, the redirected System32 one included, must yield kFile.
        EXPECT_EQ(FileVersion(info), kFile);
    }
}

TEST_F(VersionResourceTest, ShortBufferGetsACopyWhoseBlocksEndInsideIt) {
    jxtest::VersionInfo version;
    version.fixed = std::pair{kFile, kProduct};
    version.stringTables = {{u"040904B0", {{u"FileVersion", u"1.2.3.4"}}}};
    version.translations = {{0x0409, 0x04B0}};
    WriteImage(u"C:\\work\\app.exe",
               jxtest::BuildPeImage({{16, 1, 0x0409, jxtest::BuildVersionResource(version)}}));
    const DWORD size = GetFileVersionInfoSizeW(u"C:\\work\\app.exe", nullptr);
    ASSERT_GT(size, 120u);

    std::vector<BYTE> cut(120); // the fixed information fits, the strings do not
    ASSERT_TRUE(GetFileVersionInfoW(u"C:\\work\\app.exe", 0, static_cast<DWORD>(cut.size()), cut.data()));
    // The first two bytes are the root block's little-endian length. After a cut copy it must not
    // exceed the 120 bytes copied, so any walk stays inside the buffer.
    EXPECT_LE(cut[0] | (cut[1] << 8), 120);
    LPVOID value = nullptr;
    UINT length = 0;
    // The fixed information lies inside the 120 bytes and still reads. The string and translation
    // blocks lie past the cut, so both queries below fail.
    EXPECT_TRUE(VerQueryValueW(cut.data(), u"\\", &value, &length));
    EXPECT_FALSE(VerQueryValueW(cut.data(), u"\\StringFileInfo\\040904B0\\FileVersion", &value, &length));
    EXPECT_FALSE(VerQueryValueW(cut.data(), u"\\VarFileInfo\\Translation", &value, &length));

    // Four bytes are fewer than the 6-byte header, so the copy is refused outright.
    BYTE tiny[4];
    SetLastError(0);
    EXPECT_FALSE(GetFileVersionInfoW(u"C:\\work\\app.exe", 0, sizeof tiny, tiny));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    BYTE header[6] = {}; // just the root block's header fits
    EXPECT_TRUE(GetFileVersionInfoW(u"C:\\work\\app.exe", 0, sizeof header, header)) << GetLastError();
    // The root's length is trimmed to the 6 bytes copied, so nothing past the header is treated as
    // a child.
    EXPECT_EQ(header[0] | (header[1] << 8), 6);
}

// A damaged place of the machine inside the version resource fails the copy that holds it with
// ERROR_CRC; the size is still known, and a copy that ends before the place works.
TEST_F(VersionResourceTest, ADamagedPlaceInTheResourceFailsTheCopyThatHoldsIt) {
    jxtest::VersionInfo version;
    version.fixed = std::pair{kFile, kProduct};
    version.stringTables = {{u"040904B0", {{u"FileVersion", u"1.2.3.4"}}}};
    version.translations = {{0x0409, 0x04B0}};
    const std::string image = jxtest::BuildPeImage({{16, 1, 0x0409, jxtest::BuildVersionResource(version)}});
    WriteImage(u"C:\\work\\app.exe", image);
    const std::u16string key = u"VS_VERSION_INFO";
    // A block's header is three WORDs (its length, its value length and its type), so the block
    // starts 6 bytes before its key. A missed find wraps past image.size(), which the next
    // assertion catches.
    const size_t resource =
        image.find(std::string(reinterpret_cast<const char*>(key.data()), key.size() * 2)) - 6;
    ASSERT_LT(resource, image.size());
    const DWORD size = GetFileVersionInfoSizeW(u"C:\\work\\app.exe", nullptr);
    ASSERT_GT(size, 130u);

    jxplat::MachineDescription machine;
    // The read of byte 125 of the resource fails, so a copy of 125 bytes ends just before it and
    // one of 126 includes it.
    machine.faultReadFails = {{"C:\\work\\app.exe", resource + 125}};
    m_root.Describe(machine);
    // The size answer is unchanged with the damaged place in the file.
    EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\work\\app.exe", nullptr), size);
    std::vector<BYTE> whole(size);
    SetLastError(0);
    EXPECT_FALSE(GetFileVersionInfoW(u"C:\\work\\app.exe", 0, size, whole.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CRC));
    std::vector<BYTE> before(125);
    EXPECT_TRUE(GetFileVersionInfoW(u"C:\\work\\app.exe", 0, 125, before.data()));
    std::vector<BYTE> holding(126);
    EXPECT_FALSE(GetFileVersionInfoW(u"C:\\work\\app.exe", 0, 126, holding.data()));
}

// A zero block length would loop for ever; a key without terminator would run past the block.
TEST_F(VersionResourceTest, BrokenBlocksEndTheWalk) {
    jxtest::VersionInfo version;
    version.stringTables = {{u"040904B0", {{u"CompanyName", u"Jx"}, {u"FileVersion", u"1.2.3.4"}}}};
    version.translations = {{0x0409, 0x04B0}};
    const std::string resource = jxtest::BuildVersionResource(version);
    const size_t key = jxtest::FindUtf16(resource, u"CompanyName");
    ASSERT_NE(key, std::string::npos);

    std::string zeroLength = resource;
    // Bytes key-6 and key-5 are the little-endian length of the CompanyName string block. Zeroing
    // both gives a block of length 0.
    zeroLength[key - 6] = zeroLength[key - 5] = '\0';
    std::string unterminated = resource;
    // 8 bytes are the 6-byte header plus one UTF-16 unit of the key, so the block ends before the
    // key's terminator.
    unterminated[key - 6] = 8; // the block ends inside its key
    unterminated[key - 5] = 0;
    for (const std::string& broken : {zeroLength, unterminated}) {
        WriteImage(u"C:\\work\\app.exe", jxtest::BuildPeImage({{16, 1, 0x0409, broken}}));
        std::vector<BYTE> info = Copy(u"C:\\work\\app.exe");
        ASSERT_FALSE(info.empty());
        // FileVersion follows the broken CompanyName block in the same table, so the table's walk
        // ends before reaching it.
        EXPECT_EQ(Text(info, u"\\StringFileInfo\\040904B0\\FileVersion"), u"<none>");
        LPVOID value = nullptr;
        UINT length = 0;
        EXPECT_TRUE(VerQueryValueW(info.data(), u"\\VarFileInfo\\Translation", &value, &length))
            << "siblings of the broken table still read";
    }
}

// Every cut of a good image and every byte of it overwritten: the calls fail or answer within the
// file, and never read outside the file or the copy (the sanitizers watch).
TEST_F(VersionResourceTest, DamagedImagesNeverReadOutside) {
    jxtest::VersionInfo version;
    version.fixed = std::pair{kFile, kProduct};
    version.stringTables = {{u"040904B0", {{u"FileVersion", u"1.2.3.4"}}}};
    version.translations = {{0x0409, 0x04B0}};
    // A type 24 resource sits beside the version resource, so the resource tree has two types that
    // cuts and overwrites can damage.
    const std::string good =
        jxtest::BuildPeImage({{24, 1, 0, "<a/>"}, {16, 1, 0x0409, jxtest::BuildVersionResource(version)}});

    // The copy must be no larger than the file, and each successful query's value must lie wholly
    // inside the copy.
    auto probe = [&](const std::u16string& path, size_t fileSize) {
        std::vector<BYTE> info = Copy(path);
        ASSERT_LE(info.size(), fileSize);
        if (info.empty())
            return;
        LPVOID value = nullptr;
        UINT length = 0;
        // The second member is the bytes per counted length: 1 for the fixed and translation
        // values, whose lengths are in bytes, and 2 for the string, whose length is in UTF-16
        // units.
        const std::pair<const char16_t*, UINT> queries[] = {
            {u"\\", 1}, {u"\\VarFileInfo\\Translation", 1}, {u"\\StringFileInfo\\040904B0\\FileVersion", 2}};
        for (const auto& [name, unit] : queries) {
            if (VerQueryValueW(info.data(), name, &value, &length)) {
                const BYTE* at = static_cast<const BYTE*>(value);
                ASSERT_GE(at, info.data());
                ASSERT_LE(at + size_t{length} * unit, info.data() + info.size());
            }
        }
    };
    // The image is cut at every seventh length: 0, 7, 14 and so on. Each cut is written under its
    // own name.
    for (size_t size = 0; size < good.size(); size += 7) {
        const std::u16string path = u"C:\\work\\cut" + jxtext::ToText(static_cast<unsigned long long>(size));
        WriteImage(path, good.substr(0, size));
        probe(path, size);
    }
    // Damage is written in place and undone: rewriting whole files is slow on some host file systems.
    WriteImage(u"C:\\work\\app.exe", good);
    std::fstream file(jxplat::WindowsToHostPath(u"C:\\work\\app.exe"),
                      std::ios::in | std::ios::out | std::ios::binary);
    const size_t used = good.find_last_not_of('\0') + 1; // the zero padding after it changes nothing
    for (size_t at = 0; at < used; ++at) {
        // Each byte becomes 0x00, 0x7F and 0xFF in turn, then its own value again, which restores
        // the file for the next position.
        for (char byte : {'\x00', '\x7F', '\xFF', good[at]}) {
            file.seekp(static_cast<std::streamoff>(at));
            file.put(byte);
            file.flush();
            // The probe is skipped whenever the written byte equals the original, so the final
            // restore and any overwrite that changes nothing cost no probe.
            if (byte != good[at])
                probe(u"C:\\work\\app.exe", good.size());
        }
    }
}

} // namespace
