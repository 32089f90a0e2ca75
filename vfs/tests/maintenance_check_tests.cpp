// The check of a package copied out of a shared carrier, fed the copy's bytes as they go out in
// pieces of any size, judges every copy as the package tool's walk judges the same bytes read back
// from a file (with the data CRC): damaged or forged headers, meta data and data areas, copies cut
// short or followed by more than padding. Nothing the read-back refuses is found sound.
#include <gtest/gtest.h>

#include <algorithm>

#include "engineops/JxData_MaintenanceCheck.h"
#include "engineops/JxData_MaintenanceWrite.h"
#include "jxtest/machine_root.h"
#include "jxvfs/container/CPkgAccessor.h"
#include "jxvfs/container/CQuickCRC.h"
#include "jxvfs/container/PackageFormat.h"
#include "vfs_test_support.h"

using namespace vfstest;
using JxSetup::Data::CMaintCopyCheck;

namespace {

const std::u16string kName = u"PKGA";

// The read-back judgment: the walk over the whole copy, its data area read for the CRC.
bool ReadBackIsSound(const Bytes& bytes) {
    CMemoryPkgAccessor carrier(u"copy.wpk", bytes);
    std::u16string reasons;
    return JxSetup::Data::_maint_IsSoundPackage(carrier, kName, reasons);
}

bool StreamedIsSound(const Bytes& bytes, size_t piece, std::u16string& reasons) {
    CMaintCopyCheck check(bytes.size());
    for (size_t at = 0; at < bytes.size(); at += piece)
        check.Add(bytes.data() + at, std::min(piece, bytes.size() - at));
    return check.IsSound(kName, reasons);
}

// A sound package of one file of random bytes (drawn by the seed), padded as a copy is.
Bytes OneFilePackage(unsigned seed) {
    PackageLayout layout;
    layout.name = "PKGA";
    layout.blockSize = 4096;
    layout.files = {{u"PKGA\\core.dll", RandomBytes(5000, seed)}};
    Bytes package = BuildPackage(layout);
    package.resize((package.size() + 3) & ~size_t{3});
    return package;
}

struct Variant {
    std::string what;
    Bytes bytes;
};

Bytes WithHeader(Bytes bytes, void (*change)(jxpkg::PACKAGE_HEADER&, const jxpkg::PACKAGE_HEADER&)) {
    jxpkg::PACKAGE_HEADER header = jxpkg::DecodeHeader(bytes.data());
    const jxpkg::PACKAGE_HEADER sound = header;
    change(header, sound);
    jxpkg::EncodeHeader(header, bytes.data());
    return bytes;
}

std::vector<Variant> Variants(const Bytes& package, const Bytes& next) {
    using H = jxpkg::PACKAGE_HEADER;
    const H header = jxpkg::DecodeHeader(package.data());
    const size_t dataStart =
        jxpkg::HeaderLengthOf(header.packageWord) + jxpkg::PaddedMetaSize(header.packedMetaSize);
    std::vector<Variant> out{{"sound", package}};
    // A changed byte in the header and the meta data (each), the data area and the padding.
    for (size_t at = 0; at < package.size(); at += at < dataStart + 8 ? 1 : 61) {
        Bytes bytes = package;
        bytes[at] ^= 0x5A;
        out.push_back({"byte " + std::to_string(at) + " changed", bytes});
    }
    for (size_t back = 1; back <= 4; ++back) {
        Bytes bytes = package;
        bytes[bytes.size() - back] ^= 0x01;
        out.push_back({"byte " + std::to_string(back) + " from the end changed", bytes});
    }
    // Headers that lie about the sizes.
    const struct {
        const char* what;
        void (*change)(H&, const H&);
    } lies[] = {
        {"no data", [](H& h, const H&) { h.dataSize = 0; }},
        {"one data byte", [](H& h, const H&) { h.dataSize = 1; }},
        {"data one short", [](H& h, const H& s) { h.dataSize = s.dataSize - 1; }},
        {"data one long", [](H& h, const H& s) { h.dataSize = s.dataSize + 1; }},
        {"data into the padding", [](H& h, const H& s) { h.dataSize = s.dataSize + 3; }},
        {"data a page long", [](H& h, const H& s) { h.dataSize = s.dataSize + 4096; }},
        {"data of a terabyte", [](H& h, const H&) { h.dataSize = 1ULL << 40; }},
        {"data to the end of the numbers", [](H& h, const H&) { h.dataSize = ~0ULL; }},
        {"data that wraps", [](H& h, const H&) { h.dataSize = ~0ULL - 100; }},
        {"no packed meta data", [](H& h, const H&) { h.packedMetaSize = 0; }},
        {"packed meta data one short", [](H& h, const H& s) { h.packedMetaSize = s.packedMetaSize - 1; }},
        {"packed meta data a word long", [](H& h, const H& s) { h.packedMetaSize = s.packedMetaSize + 4; }},
        {"packed meta data of 4 GB", [](H& h, const H&) { h.packedMetaSize = 0xFFFFFFFF; }},
        {"meta data of 4 GB", [](H& h, const H&) { h.metaSize = 0xFFFFFFFF; }},
        {"no meta data", [](H& h, const H&) { h.metaSize = 0; }},
        {"a header of no length", [](H& h, const H&) { h.packageWord &= ~jxpkg::kWordHeaderUnitsMask; }},
        {"a header of one word",
         [](H& h, const H&) { h.packageWord = (h.packageWord & ~jxpkg::kWordHeaderUnitsMask) | 1; }},
        {"a header of 56 bytes",
         [](H& h, const H&) { h.packageWord = (h.packageWord & ~jxpkg::kWordHeaderUnitsMask) | 14; }},
        {"a header of 1020 bytes",
         [](H& h, const H&) { h.packageWord = (h.packageWord & ~jxpkg::kWordHeaderUnitsMask) | 255; }},
        {"another version", [](H& h, const H&) { h.version = 2; }},
        {"a root beyond the meta data", [](H& h, const H& s) { h.rootOffset = s.metaSize + 4; }},
        {"another name", [](H& h, const H&) { h.name[0] = 'Q'; }},
    };
    for (const auto& lie : lies)
        out.push_back({lie.what, WithHeader(package, lie.change)});
    // Copies cut short, and copies with more after the package.
    for (size_t length : {size_t{0}, size_t{1}, size_t{59}, size_t{60}, size_t{61}, dataStart - 1, dataStart,
                          dataStart + 1, (dataStart + package.size()) / 2, package.size() - 1}) {
        Bytes bytes = package;
        bytes.resize(length);
        out.push_back({"cut to " + std::to_string(length), bytes});
    }
    for (size_t more : {size_t{1}, size_t{3}, size_t{4}, size_t{64}, size_t{4096}, size_t{5000}}) {
        Bytes zeros = package;
        zeros.resize(package.size() + more);
        out.push_back({std::to_string(more) + " zeros more", zeros});
        Bytes text = zeros;
        text.back() = 'x';
        out.push_back({std::to_string(more) + " bytes more", text});
    }
    Bytes two = package;
    two.insert(two.end(), next.begin(), next.end());
    out.push_back({"another package after it", two});
    // A data area that reaches over the next package, its CRC made to fit.
    Bytes over = WithHeader(two, [](H& h, const H&) { h.dataSize = 0; });
    {
        H h = jxpkg::DecodeHeader(package.data());
        h.dataSize = over.size() - dataStart;
        h.dataCrc = CQuickCRC::Compute(over.data() + dataStart, static_cast<size_t>(h.dataSize));
        jxpkg::EncodeHeader(h, over.data());
    }
    out.push_back({"a data area over the next package", over});
    return out;
}

TEST(MaintenanceCopyCheck, JudgesEveryCopyAsTheReadBackDoesInPiecesOfAnySize) {
    PackageLayout layout;
    layout.name = "PKGA";
    layout.blockSize = 4096;
    layout.files = {{u"PKGA\\core.dll", RandomBytes(9000, 11)},
                    {u"PKGA\\sub\\readme.txt", TextBytes(3000, 12)}};
    Bytes package = BuildPackage(layout);
    package.resize((package.size() + 3) & ~size_t{3});
    layout.name = "PKGB";
    layout.files = {{u"PKGB\\b.txt", TextBytes(500, 13)}};
    const Bytes next = BuildPackage(layout);

    ASSERT_TRUE(ReadBackIsSound(package));
    for (const Variant& variant : Variants(package, next)) {
        SCOPED_TRACE(variant.what);
        const bool expected = ReadBackIsSound(variant.bytes);
        for (size_t piece : {size_t{1}, size_t{7}, size_t{60}, size_t{61}, size_t{4096}, size_t{1} << 20}) {
            std::u16string reasons;
            ASSERT_EQ(StreamedIsSound(variant.bytes, piece, reasons), expected)
                << "pieces of " << piece << ": " << jxtext::N(reasons);
            if (!expected)
                EXPECT_FALSE(reasons.empty());
        }
    }
}

// The check judges the bytes of a copy of the length it was told: a sound package that went out
// with fewer or more bytes than that is not a sound copy.
TEST(MaintenanceCopyCheck, BytesOfAnotherLengthThanTheCopysAreNotSound) {
    const Bytes package = OneFilePackage(31);
    Bytes longer = package;
    longer.resize(package.size() + 4);

    struct {
        const char* what;
        ULONGLONG length; // told to the check
        const Bytes& added;
    } const cases[] = {
        {"a copy told 4 bytes longer", package.size() + 4, package},
        {"a copy told 4 bytes shorter", package.size() - 4, package},
        {"4 zeros more than the copy", package.size(), longer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CMaintCopyCheck check(c.length);
        check.Add(c.added.data(), c.added.size());
        std::u16string reasons;
        EXPECT_FALSE(check.IsSound(kName, reasons));
        EXPECT_NE(jxtext::N(reasons).find("bytes"), std::string::npos) << jxtext::N(reasons);
    }
}

// The copy judged on its way out is judged on disk too: a copy that is no longer there, or that
// holds other than the bytes that went out, is not sound whatever the bytes judged.
TEST(MaintenanceCopyCheck, ACopyIsSoundOnlyWhenTheDiskHoldsWhatWentOut) {
    jxtest::TempMachineRoot root;
    const Bytes package = OneFilePackage(21);
    CMaintCopyCheck check(package.size());
    check.Add(package.data(), package.size());
    const std::u16string path = u"C:\\copy\\PKGA.wpk";

    struct {
        const char* what;
        size_t size; // written to disk; 0: no file
        bool sound;
        const char* reason;
    } const cases[] = {
        {"as it went out", package.size(), true, ""},
        {"gone", 0, false, "cannot be found"},
        {"cut short", package.size() - 4, false, "instead of"},
        {"grown", package.size() + 4, false, "instead of"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileW(path.c_str());
        if (c.size != 0) {
            Bytes disk = package;
            disk.resize(c.size);
            WriteWindowsFile(path, disk);
        }
        std::u16string reasons;
        EXPECT_EQ(JxSetup::Data::_maint_IsSoundCopy(check, path, package.size(), kName, reasons), c.sound);
        EXPECT_NE(jxtext::N(reasons).find(c.reason), std::string::npos) << jxtext::N(reasons);
    }
}

// What follows the package is kept up to a page, so that the walk says what it is; a copy with more
// after it is refused without keeping it.
TEST(MaintenanceCopyCheck, WhatFollowsThePackageIsDescribedUpToAPage) {
    const Bytes package = OneFilePackage(41);
    const std::string followed = "no complete package header at offset " + std::to_string(package.size());
    const struct {
        size_t more;
        std::string reason;
    } cases[] = {
        {4096, followed},
        {4097, "the copy holds more than the package PKGA alone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.more);
        Bytes bytes = package;
        bytes.resize(package.size() + c.more, 'x');
        std::u16string reasons;
        EXPECT_FALSE(StreamedIsSound(bytes, 1000, reasons));
        EXPECT_NE(jxtext::N(reasons).find(c.reason), std::string::npos) << jxtext::N(reasons);
    }
}

} // namespace
