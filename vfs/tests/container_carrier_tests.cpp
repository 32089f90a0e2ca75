// Carriers: packages back to back with and without padding, a PE program (with and without its
// certificate table, and with headers that must not be trusted), an ELF program with appended
// packages, and carriers judged one by one.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/stat.h>

#include "container_testutil.h"
#include "jxpack.h"
#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"
#include "jxvfs/container/CarrierImage.h"
#include "jxvfs/container/CPackageWriter.h"

using namespace pkgtest;

namespace {

// A package named `name` with one file "<name>\f.txt" of fileSize bytes (4 KiB blocks).
Bytes SmallPackage(const std::string& name, size_t fileSize) {
    PACKAGE_WRITER_OPTIONS options;
    options.name = name;
    options.blockSize = 4096;
    CPackageWriter writer(options);
    PACKAGE_FILE_INPUT file;
    for (size_t i = 0; i < fileSize; ++i)
        file.content.push_back(static_cast<BYTE>(i * 13 + name.size()));
    writer.AddFile(jxtext::W(name) + u"\\f.txt", file);
    std::vector<BYTE> bytes;
    writer.Build(bytes);
    return bytes;
}

// A package whose length is 4k + 1.
Bytes OddPackage(const std::string& name) {
    for (size_t size = 1;; ++size) {
        Bytes b = SmallPackage(name, size);
        if (b.size() % 4 == 1)
            return b;
    }
}

std::vector<std::u16string> Names(const ScanResult& r) {
    std::vector<std::u16string> names;
    for (const auto& p : r.packages)
        names.push_back(p.name);
    return names;
}

TEST(ContainerCarrier, PackagesBackToBackWithAndWithoutPadding) {
    const Bytes a = OddPackage("$SETUP");
    const Bytes b = SmallPackage("$CONFIG", 100);
    struct {
        const char* what;
        size_t gap; // zero bytes between the packages
        bool bothFound;
    } cases[] = {{"unpadded", 0, true},
                 {"padded to the next 4-byte boundary", 3, true},
                 {"misaligned by one more boundary", 7, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes carrier = a;
        carrier.insert(carrier.end(), c.gap, 0);
        carrier.insert(carrier.end(), b.begin(), b.end());
        const ScanResult r = Scan(carrier);
        if (c.bothFound) {
            EXPECT_TRUE(r.errors.empty());
            EXPECT_TRUE(r.finalOk);
            EXPECT_EQ(Names(r), (std::vector<std::u16string>{u"$SETUP", u"$CONFIG"}));
        } else {
            ASSERT_EQ(r.errors.size(), 2u);
            EXPECT_EQ(r.errors[0].code, 0x80000007u);
            EXPECT_EQ(r.errors[0].valueLow, a.size());
            EXPECT_EQ(r.errors[1].code, 0x90000007u);
            EXPECT_EQ(r.errors[1].detail, 0u);
            EXPECT_EQ(Names(r), std::vector<std::u16string>{u"$SETUP"});
        }
    }
    // Fewer than 61 bytes after the last package: zeros are padding, anything else is a package
    // cut inside its header.
    for (const BYTE fill : {0x00, 0xAB}) {
        Bytes tail = a;
        tail.insert(tail.end(), 60, fill);
        const ScanResult r = Scan(tail);
        EXPECT_EQ(r.packages.size(), 1u);
        if (fill == 0) {
            EXPECT_TRUE(r.errors.empty());
            continue;
        }
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_EQ(r.errors[0].code, 0x80000007u);
        EXPECT_EQ(r.errors[0].valueLow, a.size());
        EXPECT_EQ(r.errors[0].package, u"") << "the error is not the last package's";
        EXPECT_FALSE(r.finalOk);
    }
}

// A tail of 61 bytes that holds no header after a package ending one byte past a 4-byte
// boundary: the second look, at the next boundary, finds only 58 bytes there. That short read is an
// I/O error of the header, and the tail is then a place without a header, not a package.
TEST(ContainerCarrier, ATailTooShortForTheSecondLookIsAReadErrorOfTheHeader) {
    const Bytes a = OddPackage("$SETUP");
    Bytes carrier = a;
    carrier.insert(carrier.end(), 61, 0xAB);
    const ScanResult r = Scan(carrier);
    EXPECT_EQ(Names(r), std::vector<std::u16string>{u"$SETUP"});
    EXPECT_FALSE(r.finalOk);
    ASSERT_EQ(r.errors.size(), 3u);
    EXPECT_EQ(r.errors[0].code, 0x80000003u); // the read of 60 bytes at the boundary
    EXPECT_EQ(r.errors[0].valueLow, a.size() + 3);
    EXPECT_EQ(r.errors[0].valueHigh, 60u);
    EXPECT_EQ(r.errors[1].code, 0x80000007u);
    EXPECT_EQ(r.errors[1].valueLow, a.size());
    EXPECT_EQ(r.errors[2].code, 0x90000007u);
}

// A small PE file: DOS header, PE signature, file header, optional header (PE32 or PE32+) with 16
// data directories, two sections, raw data, then the packages and an optional certificate table.
struct PeFixture {
    bool pe32Plus = false;
    WORD magic = 0; // 0: the right one
    bool certificate = false;
    uint32_t certOffset = 0; // 0: where the table really is
    uint32_t certSize = 0;   // 0: the table's real size
    size_t truncateTo = 0;   // cut the file (0: no)

    Bytes Build(const Bytes& packages, size_t* imageEnd, size_t* certAt) const {
        Bytes f(0x80, 0);
        f[0] = 'M';
        f[1] = 'Z';
        Put32(f, 60, 0x80);
        const uint16_t optionalSize = pe32Plus ? 240 : 224;
        Put32(f, 0x80, 0x00004550);
        Put16(f, 0x84, 0x14C);
        Put16(f, 0x86, 2); // sections
        Put16(f, 0x80 + 4 + 16, optionalSize);
        const size_t opt = 0x80 + 24;
        f.resize(opt + optionalSize, 0);
        Put16(f, opt, magic ? magic : (pe32Plus ? 0x20B : 0x10B));
        const size_t dirs = opt + (pe32Plus ? 112 : 96);
        Put32(f, dirs - 4, 16); // NumberOfRvaAndSizes
        const size_t table = opt + optionalSize;
        f.resize(table + 2 * 40, 0);
        // Sections: raw data at 0x200 (0x300 bytes) and 0x600 (0x101 bytes): the image ends at 0x701.
        Put32(f, table + 16, 0x300);
        Put32(f, table + 20, 0x200);
        Put32(f, table + 40 + 16, 0x101);
        Put32(f, table + 40 + 20, 0x600);
        f.resize(0x701, 0x5A);
        *imageEnd = 0x701;
        f.insert(f.end(), 3, 0); // the packager's padding to 4 bytes
        f.insert(f.end(), packages.begin(), packages.end());
        *certAt = f.size();
        if (certificate) {
            const Bytes cert(0x100, 0xCE);
            f.insert(f.end(), cert.begin(), cert.end());
            Put32(f, dirs + 8 * 4, certOffset ? certOffset : static_cast<uint32_t>(*certAt));
            Put32(f, dirs + 8 * 4 + 4, certSize ? certSize : 0x100);
        }
        if (truncateTo)
            f.resize(truncateTo);
        return f;
    }
};

TEST(ContainerCarrier, PeProgramCarriesPackagesAfterItsSections) {
    const Bytes packages = SmallPackage("$SETUP", 300);
    struct Case {
        const char* what;
        PeFixture pe;
        bool found;
        bool certUsed;
        bool tableWalked = false; // the table that is not taken as one is walked as if packages followed
    } cases[] = {
        {"PE32 without certificate", {}, true, false},
        {"PE32+ without certificate", {true}, true, false},
        {"PE32 with certificate table", {false, 0, true}, true, true},
        {"PE32+ with certificate table", {true, 0, true}, true, true},
        // The certificate entry counts only with a valid signature and magic, inside the file.
        {"certificate entry of a file with a wrong magic", {false, 0x999, true}, false, false},
        {"certificate entry past the end of the file", {false, 0, true, 0, 0x7FFFFFF0}, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t imageEnd = 0, certAt = 0;
        const Bytes file = c.pe.Build(packages, &imageEnd, &certAt);
        CMemoryPkgAccessor carrier(u"Z:\\setup.exe", file);
        carrier.Open();
        const jxpkg::CARRIER_LAYOUT layout = jxpkg::LocateCarrierLayout(carrier);
        EXPECT_EQ(layout.kind, jxpkg::CarrierKind::PeProgram);
        EXPECT_EQ(layout.hasCertificate, c.certUsed);
        if (c.certUsed) {
            EXPECT_EQ(layout.limit, certAt);
            EXPECT_EQ(layout.dataCheckLength, certAt);
        } else {
            EXPECT_EQ(layout.limit, file.size());
        }
        const ScanResult r = Scan(file);
        EXPECT_TRUE(r.HasNote(u"This is a executable file, a certificate is MANDATORY!"));
        if (c.found) {
            EXPECT_EQ(layout.firstOffset, imageEnd);
            if (c.tableWalked) {
                ASSERT_EQ(r.errors.size(), 2u);
                EXPECT_EQ(r.errors[0].code, 0x80000007u);
                EXPECT_EQ(r.errors[0].valueLow, certAt);
            } else {
                EXPECT_TRUE(r.errors.empty());
            }
            EXPECT_EQ(Names(r), std::vector<std::u16string>{u"$SETUP"});
        } else {
            // No valid PE: the walk starts at 0, where "MZ" is no package header.
            EXPECT_EQ(layout.firstOffset, 0u);
            EXPECT_TRUE(r.packages.empty());
            ASSERT_FALSE(r.errors.empty());
            EXPECT_EQ(r.errors[0].code, 0x80000007u);
        }
    }
}

TEST(ContainerCarrier, PeWithUnreadableHeadersIsGivenUp) {
    PeFixture pe;
    size_t imageEnd = 0, certAt = 0;
    Bytes file = pe.Build({}, &imageEnd, &certAt);
    Put32(file, 60, static_cast<uint32_t>(file.size() - 100)); // fewer than 248 bytes there
    const ScanResult loud = Scan(file, 1);
    ASSERT_EQ(loud.errors.size(), 1u);
    EXPECT_EQ(loud.errors[0].code, 3u);
    EXPECT_EQ(loud.errors[0].detail >> 28, 3u);
    EXPECT_TRUE(loud.finalOk) << "an I/O error of origin 3 does not count";
    // With verbosity 0 nothing is recorded at all.
    const ScanResult quiet = Scan(file, 0);
    EXPECT_TRUE(quiet.errors.empty());
    EXPECT_TRUE(quiet.packages.empty());
}

TEST(ContainerCarrier, ElfProgramWithAppendedPackages) {
    jxtest::TempMachineRoot root;
    const std::string dir = root.Path() + "/work";
    ::mkdir(dir.c_str(), 0755);
    // A real ELF program of the host, as the engine itself is one.
    const std::string program = dir + "/setup.exe";
    {
        std::ifstream in("/bin/true", std::ios::binary);
        std::ofstream out(program, std::ios::binary);
        out << in.rdbuf();
    }
    CFilePkgAccessor before(jxplat::HostToWindowsPath(program));
    ASSERT_TRUE(before.Open());
    jxpkg::CarrierKind kind;
    const ULONGLONG end = jxpkg::ProgramImageEnd(before, &kind);
    EXPECT_EQ(kind, jxpkg::CarrierKind::ElfProgram);
    EXPECT_EQ(end, before.GetSize()) << "a linked program ends with its section header table";
    before.Close();

    const Bytes a = OddPackage("$SETUP");
    const Bytes b = SmallPackage("$CONFIG", 5000);
    const std::string pa = dir + "/a.wpk", pb = dir + "/b.wpk";
    std::ofstream(pa, std::ios::binary)
        .write(reinterpret_cast<const char*>(a.data()), static_cast<long>(a.size()));
    std::ofstream(pb, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
    std::string error;
    ASSERT_TRUE(jxpack::AppendPackages(program, {pa, pb}, &error)) << error;

    std::vector<jxpack::ListedPackage> listed;
    ASSERT_TRUE(jxpack::ListPackages(program, listed, &error)) << error;
    // The list of the appended packages goes first.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].name, jxpkg::kCarrierListName);
    EXPECT_EQ(listed[0].start, end + (4 - end % 4) % 4);
    EXPECT_EQ(listed[1].name, u"$SETUP");
    EXPECT_EQ(listed[1].start % 4, 0u);
    EXPECT_EQ(listed[2].name, u"$CONFIG");
    EXPECT_EQ(listed[2].start, (listed[1].start + a.size() + 3) / 4 * 4) << "padded to 4 bytes";

    // A package file that holds no package is refused; the program stays as it was.
    const std::string junk = dir + "/junk.wpk";
    std::ofstream(junk) << "not a package at all, just text that is long enough to hold a header.......";
    EXPECT_FALSE(jxpack::AppendPackages(program, {junk}, &error));
}

TEST(ContainerCarrier, EachCarrierIsJudgedByItsOwnRecords) {
    // One self-check for several carriers, as the package manager keeps one: a damaged carrier
    // must not fail the sound ones after it, and the list keeps every record for the dump.
    Bytes bad = SmallPackage("$SETUP", 100);
    Put32(bad, 36, 0xDEADBEEF);
    const Bytes good = SmallPackage("$CONFIG", 100);
    CSelfcheck selfcheck;
    selfcheck.Configure(10, 0, nullptr);
    CMemoryPkgAccessor badCarrier(u"Z:\\bad.wpk", bad);
    CMemoryPkgAccessor goodCarrier(u"Z:\\good.wpk", good);
    CMemoryPkgAccessor emptyCarrier(u"Z:\\empty.wpk", Bytes{});
    CCarrierCheck check;
    EXPECT_FALSE(check.Scan(selfcheck, badCarrier));
    EXPECT_FALSE(selfcheck.FinalizeCheck());
    EXPECT_FALSE(check.Scan(selfcheck, emptyCarrier));
    EXPECT_TRUE(check.Scan(selfcheck, goodCarrier));
    EXPECT_EQ(check.Packages().size(), 1u);
    EXPECT_TRUE(selfcheck.FinalizeCheck());
    EXPECT_EQ(selfcheck.GetErrors().size(), 2u);
    EXPECT_EQ(selfcheck.GetLastErrorCode(), 0x80000003u);
}

} // namespace

namespace {

// A hand-made little-endian ELF32 or ELF64 program of 0x800 bytes: its header, one program header
// right after it (a segment of 0x200 bytes from 0), and a section header table of two entries at
// 0x400: file data at 0x100 (0x80 bytes) and a section without file bytes that would reach 0x800.
struct ElfFixture {
    bool is64;
    DWORD Shent() const { return is64 ? 64 : 40; }
    DWORD Phent() const { return is64 ? 56 : 32; }
    void Word(Bytes& f, size_t at32, size_t at64, uint64_t v) const {
        if (is64)
            Put64(f, at64, v);
        else
            Put32(f, at32, static_cast<uint32_t>(v));
    }
    void Half(Bytes& f, size_t at32, size_t at64, uint16_t v) const { Put16(f, is64 ? at64 : at32, v); }
    void SetPhoff(Bytes& f, uint64_t v) const { Word(f, 0x1C, 0x20, v); }
    void SetShoff(Bytes& f, uint64_t v) const { Word(f, 0x20, 0x28, v); }
    void SetEhsize(Bytes& f, uint16_t v) const { Half(f, 0x28, 0x34, v); }
    void SetPhentsize(Bytes& f, uint16_t v) const { Half(f, 0x2A, 0x36, v); }
    void SetShentsize(Bytes& f, uint16_t v) const { Half(f, 0x2E, 0x3A, v); }
    void SetShnum(Bytes& f, uint16_t v) const { Half(f, 0x30, 0x3C, v); }
    void SetSegmentLength(Bytes& f, uint64_t v) const { Word(f, Ehsize() + 0x10, Ehsize() + 0x20, v); }
    void SetSection(Bytes& f, int i, uint32_t type, uint64_t offset, uint64_t length) const {
        const size_t at = 0x400 + i * Shent();
        Put32(f, at + 4, type);
        Word(f, at + 0x10, at + 0x18, offset);
        Word(f, at + 0x14, at + 0x20, length);
    }
    uint16_t Ehsize() const { return is64 ? 64 : 52; }

    Bytes Build() const {
        Bytes f(0x800, 0);
        f[0] = 0x7F, f[1] = 'E', f[2] = 'L', f[3] = 'F';
        f[4] = is64 ? 2 : 1;
        f[5] = 1;
        SetPhoff(f, Ehsize());
        SetShoff(f, 0x400);
        SetEhsize(f, Ehsize());
        SetPhentsize(f, static_cast<uint16_t>(Phent()));
        Half(f, 0x2C, 0x38, 1); // one program header
        SetShentsize(f, static_cast<uint16_t>(Shent()));
        SetShnum(f, 2);
        Word(f, Ehsize() + 4, Ehsize() + 8, 0);
        SetSegmentLength(f, 0x200);
        SetSection(f, 0, 1, 0x100, 0x80);
        SetSection(f, 1, 8, 0x100, 0x700);
        return f;
    }
};

} // namespace

// The packages of an ELF program start after the furthest of its header, program headers and
// segments, section header table and sections with file bytes; what the headers cannot describe
// is not trusted.
TEST(ContainerCarrier, AnElfProgramEndsAfterTheFurthestPartItsHeadersDescribe) {
    struct Row {
        const char* what;
        std::function<void(const ElfFixture&, Bytes&)> change;
        std::function<uint64_t(const ElfFixture&)> end;
    };
    const auto tableEnd = [](const ElfFixture& e) -> uint64_t { return 0x400 + 2 * e.Shent(); };
    const std::vector<Row> rows = {
        {"the section header table is furthest", [](const ElfFixture&, Bytes&) {}, tableEnd},
        {"a segment reaches further", [](const ElfFixture& e, Bytes& f) { e.SetSegmentLength(f, 0x600); },
         [](const ElfFixture&) -> uint64_t { return 0x600; }},
        {"a section's file bytes reach further",
         [](const ElfFixture& e, Bytes& f) { e.SetSection(f, 0, 1, 0x100, 0x680); },
         [](const ElfFixture&) -> uint64_t { return 0x780; }},
        {"more sections counted than the file holds",
         [](const ElfFixture& e, Bytes& f) { e.SetShnum(f, 50); },
         [](const ElfFixture& e) -> uint64_t { return 0x400 + (0x400 / e.Shent()) * e.Shent(); }},
        {"a count of 0 takes the first entry's size",
         [](const ElfFixture& e, Bytes& f) {
             e.SetShnum(f, 0);
             e.SetSection(f, 0, 0, 0, 3);
         },
         [](const ElfFixture& e) -> uint64_t { return 0x400 + 3 * e.Shent(); }},
        {"section entries too short for the class",
         [](const ElfFixture& e, Bytes& f) { e.SetShentsize(f, static_cast<uint16_t>(e.Shent() - 1)); },
         [](const ElfFixture&) -> uint64_t { return 0x200; }},
        {"a section header table past the end", [](const ElfFixture& e, Bytes& f) { e.SetShoff(f, 0x900); },
         [](const ElfFixture&) -> uint64_t { return 0x200; }},
        {"a section header table at the end", [](const ElfFixture& e, Bytes& f) { e.SetShoff(f, 0x800); },
         [](const ElfFixture&) -> uint64_t { return 0x200; }},
        {"no section header table", [](const ElfFixture& e, Bytes& f) { e.SetShoff(f, 0); },
         [](const ElfFixture&) -> uint64_t { return 0x200; }},
        {"program headers too short for the class",
         [](const ElfFixture& e, Bytes& f) {
             e.SetSegmentLength(f, 0x600);
             e.SetPhentsize(f, static_cast<uint16_t>(e.Phent() - 1));
         },
         tableEnd},
        {"program headers at the end", [](const ElfFixture& e, Bytes& f) { e.SetPhoff(f, 0x800); }, tableEnd},
        {"program headers past the end",
         [](const ElfFixture& e, Bytes& f) {
             e.SetSegmentLength(f, 0x600);
             e.SetPhoff(f, 0x900);
         },
         tableEnd},
        {"only the header, longer than it needs",
         [](const ElfFixture& e, Bytes& f) {
             e.SetShoff(f, 0);
             e.SetPhoff(f, 0);
             e.SetEhsize(f, 0x123);
         },
         [](const ElfFixture&) -> uint64_t { return 0x123; }},
        {"big-endian", [](const ElfFixture&, Bytes& f) { f[5] = 2; },
         [](const ElfFixture&) -> uint64_t { return 0; }},
        {"an unknown class", [](const ElfFixture&, Bytes& f) { f[4] = 3; },
         [](const ElfFixture&) -> uint64_t { return 0; }},
    };
    for (bool is64 : {false, true}) {
        const ElfFixture elf{is64};
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << (is64 ? "ELF64: " : "ELF32: ") << row.what);
            Bytes file = elf.Build();
            row.change(elf, file);
            CMemoryPkgAccessor carrier(u"Z:\\setup.exe", file);
            carrier.Open();
            jxpkg::CarrierKind kind = jxpkg::CarrierKind::PackageFile;
            EXPECT_EQ(jxpkg::ProgramImageEnd(carrier, &kind), row.end(elf));
            EXPECT_EQ(kind, jxpkg::CarrierKind::ElfProgram);
        }
    }
}

TEST(ContainerCarrier, OnlyAWholeSignatureMakesAProgram) {
    // One byte off the ELF or "MZ" signature: a package file, read from its start.
    const ElfFixture elf{true};
    for (size_t at : {0u, 1u, 2u, 3u}) {
        Bytes file = elf.Build();
        file[at] ^= 0x20;
        CMemoryPkgAccessor carrier(u"Z:\\setup.exe", file);
        carrier.Open();
        jxpkg::CarrierKind kind = jxpkg::CarrierKind::ElfProgram;
        EXPECT_EQ(jxpkg::ProgramImageEnd(carrier, &kind), file.size()) << at;
        EXPECT_EQ(kind, jxpkg::CarrierKind::PackageFile) << at;
    }
    for (const char* start : {"MY", "NZ"}) {
        Bytes file(0x400, 0);
        file[0] = start[0], file[1] = start[1];
        Put32(file, 60, 0x100000); // a PE header offset no read reaches
        CMemoryPkgAccessor carrier(u"Z:\\setup.exe", file);
        carrier.Open();
        EXPECT_EQ(jxpkg::LocateCarrierLayout(carrier).kind, jxpkg::CarrierKind::PackageFile) << start;
    }
}

// A carrier in memory is open from its Open to its Close, and has the size of its bytes only then.
TEST(ContainerCarrier, AMemoryCarrierHasItsSizeOnlyWhileOpen) {
    CMemoryPkgAccessor carrier(u"carrier.bin", Bytes(10, 1));
    EXPECT_FALSE(carrier.IsOpen());
    EXPECT_EQ(carrier.GetSize(), 0u);
    ASSERT_TRUE(carrier.Open());
    EXPECT_TRUE(carrier.IsOpen());
    EXPECT_EQ(carrier.GetSize(), 10u);
    EXPECT_TRUE(carrier.Close());
    EXPECT_FALSE(carrier.IsOpen());
    EXPECT_EQ(carrier.GetSize(), 0u);
}

// What every carrier promises its readers: counted opens, one shared position that a seek before
// the start leaves alone, positional reads cut at the end, and nothing read while closed.
// A file carrier dropped while it is still open closes its file: no handle stays behind.
TEST(ContainerCarrier, AFileCarrierDestroyedWhileOpenClosesItsFile) {
    jxtest::TempMachineRoot root;
    const std::string folder = jxplat::WindowsToHostPath(u"C:\\carriers");
    jxplat::EnsureHostDirectory(folder);
    std::ofstream(folder + "/c.bin", std::ios::binary) << "0123456789";
    DWORD before = 0, after = 0;
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &before));
    {
        CFilePkgAccessor carrier(u"C:\\carriers\\c.bin");
        ASSERT_TRUE(carrier.Open());
        ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &after));
        EXPECT_EQ(after, before + 1);
    }
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &after));
    EXPECT_EQ(after, before);
}

TEST(ContainerCarrier, FileAndMemoryCarriersKeepOneContract) {
    jxtest::TempMachineRoot root;
    const Bytes content = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    const std::string folder = jxplat::WindowsToHostPath(u"C:\\carriers");
    jxplat::EnsureHostDirectory(folder);
    std::ofstream(folder + "/c.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<long>(content.size()));
    CFilePkgAccessor onDisk(u"C:\\carriers\\c.bin");
    CMemoryPkgAccessor inMemory(u"c.bin", content);
    for (CPkgAccessor* carrier : std::initializer_list<CPkgAccessor*>{&onDisk, &inMemory}) {
        SCOPED_TRACE(carrier == &onDisk ? "file" : "memory");
        ASSERT_TRUE(carrier->Open());
        ASSERT_TRUE(carrier->Open());
        EXPECT_TRUE(carrier->IsOpen());
        EXPECT_EQ(carrier->GetSize(), 10u);
        EXPECT_EQ(carrier->Seek(3, FILE_BEGIN), 3u);
        EXPECT_EQ(carrier->Seek(2, FILE_CURRENT), 5u);
        EXPECT_EQ(carrier->Seek(-4, FILE_END), 6u);
        EXPECT_EQ(carrier->Seek(-7, FILE_CURRENT), 6u); // before the start: stays
        EXPECT_EQ(carrier->Seek(-6, FILE_CURRENT), 0u); // the start itself
        EXPECT_EQ(carrier->Seek(0, FILE_END), 10u);

        Bytes buffer(8, 0);
        carrier->Seek(2, FILE_BEGIN);
        ASSERT_EQ(carrier->Read(4, buffer.data()), 4u);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), Bytes(content.begin() + 2, content.begin() + 6));
        EXPECT_EQ(carrier->Tell(), 6u);
        ASSERT_EQ(carrier->ReadAt(8, 5, buffer.data()), 2u); // cut at the end
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 2), Bytes(content.begin() + 8, content.end()));
        EXPECT_EQ(carrier->Tell(), 10u);
        EXPECT_EQ(carrier->ReadAt(10, 5, buffer.data()), 0u);
        EXPECT_EQ(carrier->ReadAt(0, 3, nullptr), 0u);

        // The second Close gives back the last count and closes.
        EXPECT_FALSE(carrier->Close());
        EXPECT_TRUE(carrier->IsOpen());
        EXPECT_TRUE(carrier->Close());
        EXPECT_FALSE(carrier->IsOpen());
        EXPECT_FALSE(carrier->Close());
        EXPECT_EQ(carrier->Read(4, buffer.data()), 0u);
        EXPECT_EQ(carrier->Tell(), 0u);
        EXPECT_EQ(carrier->Seek(1, FILE_BEGIN), 0u);
        // Opened again, the position starts over.
        ASSERT_TRUE(carrier->Open());
        EXPECT_EQ(carrier->Tell(), 0u);
        ASSERT_EQ(carrier->Read(1, buffer.data()), 1u);
        EXPECT_EQ(buffer[0], '0');
        EXPECT_TRUE(carrier->Close());
    }
    // A path without a file, or with a folder, never opens and has no size.
    for (const char16_t* path : {u"C:\\carriers\\none.bin", u"C:\\carriers"}) {
        CFilePkgAccessor missing(path);
        EXPECT_FALSE(missing.Open()) << jxtext::N(path);
        EXPECT_EQ(missing.GetOpenError(), DWORD(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(missing.GetSize(), 0u);
        EXPECT_FALSE(missing.IsOpen());
        EXPECT_FALSE(missing.Close());
        EXPECT_EQ(missing.GetName(), path);
    }
    // An offset that no file position can hold reads nothing.
    ASSERT_TRUE(onDisk.Open());
    BYTE byte = 0;
    EXPECT_EQ(onDisk.ReadAt(0x8000000000000000ull, 1, &byte), 0u);
    onDisk.Close();
}
