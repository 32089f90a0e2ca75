// The header bytes that no CRC covers, judged alike by the engine's mount, the self-check with its
// options and the package tool's verify: a package's name against its top directory and the
// carrier's list, two packages of one name, a carrier cut between two packages, and the package
// word's packing and unused bits.
#include <gtest/gtest.h>

#include <fstream>

#include "jxpack.h"
#include "jxplat/text.h"
#include "jxvfs/container/CPackageWriter.h"
#include "jxvfs/container/PackageFormat.h"
#include "vfs_test_support.h"

using namespace vfstest;

namespace {

const std::u16string kComponent = u"{5A3E9C21-0001-4000-8000-000000000001}";

Bytes Package(const std::string& name, const std::u16string& top, bool guidName = false) {
    PACKAGE_WRITER_OPTIONS options;
    options.name = name;
    options.guidName = guidName;
    CPackageWriter writer(options);
    PACKAGE_FILE_INPUT input;
    input.content = TextBytes(3000, 7);
    EXPECT_TRUE(writer.AddFile(top + u"\\a.txt", input));
    Bytes out;
    EXPECT_TRUE(writer.Build(out));
    return out;
}

// The carrier's list of the names; with `file`, a file in it besides the names' folders.
Bytes List(const std::vector<std::u16string>& names, const std::u16string& file = u"") {
    PACKAGE_WRITER_OPTIONS options;
    options.name = jxtext::N(jxpkg::kCarrierListName);
    CPackageWriter writer(options);
    EXPECT_TRUE(writer.AddDirectory(jxpkg::kCarrierListName));
    for (const std::u16string& name : names)
        EXPECT_TRUE(writer.AddDirectory(std::u16string(jxpkg::kCarrierListName) + u"\\" + name));
    if (!file.empty())
        EXPECT_TRUE(
            writer.AddFile(std::u16string(jxpkg::kCarrierListName) + u"\\" + file, PACKAGE_FILE_INPUT()));
    Bytes out;
    EXPECT_TRUE(writer.Build(out));
    return out;
}

// Packages back to back, each padded to 4 bytes as the package tool appends them; the offsets of
// each in `starts`.
Bytes Carrier(const std::vector<Bytes>& packages, std::vector<size_t>* starts = nullptr) {
    Bytes out;
    for (const Bytes& package : packages) {
        if (starts != nullptr)
            starts->push_back(out.size());
        out.insert(out.end(), package.begin(), package.end());
        out.resize((out.size() + 3) & ~size_t{3});
    }
    return out;
}

void ChangeHeader(Bytes& bytes, size_t start, void (*change)(jxpkg::PACKAGE_HEADER&)) {
    jxpkg::PACKAGE_HEADER header = jxpkg::DecodeHeader(bytes.data() + start);
    change(header);
    jxpkg::EncodeHeader(header, bytes.data() + start);
}

class ContainerNames : public PackageStoreTest {
protected:
    // Each judge's answer and the reasons the package tool gives.
    struct Judgment {
        bool mounted = false;   // the engine's mount, without check options
        bool selfcheck = false; // the self-check with the data CRC and the file test
        bool verified = false;  // jxpack verify
        std::string reasons;
    };

    Judgment Judge(const Bytes& bytes) {
        Judgment j;
        const std::u16string path = u"C:\\pkgs\\carrier.wpk";
        WriteWindowsFile(path, bytes);
        PackageMgr::Instance()->Cleanup();
        j.mounted = m_pManager->MountPackageFile(path.c_str()) != 0;
        PackageMgr::Instance()->Cleanup();
        m_pManager->GetSelfcheck().Configure(1, kSelfcheckDataCrc | kSelfcheckFileTest, nullptr);
        j.selfcheck = m_pManager->MountPackageFile(path.c_str()) != 0;
        j.selfcheck = m_pManager->GetSelfcheckResult() && j.selfcheck;
        PackageMgr::Instance()->Cleanup();
        std::u16string report;
        j.verified =
            jxpack::VerifyPackages(jxplat::WindowsToHostPath(path), jxpack::VerifyOptions(), &report);
        j.reasons = jxtext::N(report);
        return j;
    }
};

TEST_F(ContainerNames, EveryHeaderByteThatNoCrcCoversIsJudgedAlikeByMountSelfcheckAndVerify) {
    std::vector<size_t> at;
    const Bytes config = Package("$CONFIG", u"$CONFIG");
    const Bytes component = Package(jxtext::N(kComponent), kComponent, true);
    const Bytes sound = Carrier({List({u"$CONFIG", kComponent}), config, component}, &at);
    const size_t name = jxpkg::kHdrName;

    struct Row {
        const char* what;
        Bytes bytes;
        std::string reason; // in the package tool's report
        // Where a header is refused the walk cannot read the packages from there on.
        std::string found = "";
    };
    std::vector<Row> rows;
    const auto changed = [&](size_t offset, BYTE value) {
        Bytes bytes = sound;
        bytes[offset] = value;
        return bytes;
    };
    const auto header = [&](size_t start, void (*change)(jxpkg::PACKAGE_HEADER&)) {
        Bytes bytes = sound;
        ChangeHeader(bytes, start, change);
        return bytes;
    };
    rows.push_back({"a byte of a name", changed(at[1] + name + 2, 0xB0),
                    "package $C\xC2\xB0NFIG: the name differs from its top directory $CONFIG"});
    rows.push_back({"a byte of a component's name", changed(at[2] + name + 15, 0x02),
                    "the name differs from its top directory " + jxtext::N(kComponent)});
    rows.push_back({"the first byte of a name", changed(at[1] + name, 'X'),
                    "package XCONFIG: the package at offset " + std::to_string(at[1]) +
                        " is not in the file's list of packages"});
    rows.push_back({"a byte of the list's name", changed(at[0] + name + 3, 'Q'),
                    "the name differs from its top directory JxPackageList"});
    rows.push_back({"the word's GUID bit",
                    header(at[1], [](auto& h) { h.packageWord |= jxpkg::kWordGuidName; }),
                    "the name differs from its top directory $CONFIG"});
    rows.push_back({"the word's block size",
                    header(at[2], [](auto& h) { h.packageWord = (h.packageWord & ~0xF800u) | 0x4800u; }),
                    "names no known packing method and block size"});
    rows.push_back({"the word's method", header(at[2], [](auto& h) { h.packageWord ^= 0x300u; }),
                    "names no known packing method and block size"});
    rows.push_back({"an unused bit of the word", header(at[1], [](auto& h) { h.packageWord |= 0x00100000u; }),
                    "the header holds bits that no packer sets (package word C010310F",
                    "packages: 1 (JxPackageList);"});
    rows.push_back({"the reserved field at 4", header(at[1], [](auto& h) { h.reserved1 = 1; }),
                    "reserved fields 0001 and 00000000"});
    rows.push_back({"the reserved field at 56", header(at[2], [](auto& h) { h.reserved2 = 0x100; }),
                    "reserved fields 0000 and 00000100"});
    rows.push_back({"cut after the list", Bytes(sound.begin(), sound.begin() + static_cast<long>(at[1])),
                    "package JxPackageList: the file ends or lists anew at offset " + std::to_string(at[1]) +
                        " before the packages it lists: $CONFIG, " + jxtext::N(kComponent)});
    rows.push_back({"cut between two packages",
                    Bytes(sound.begin(), sound.begin() + static_cast<long>(at[2])),
                    "before the packages it lists: " + jxtext::N(kComponent)});
    rows.push_back({"a package the list does not name", Carrier({List({u"$CONFIG"}), config, component}),
                    "is not in the file's list of packages"});
    rows.push_back({"a list that holds a file", Carrier({List({u"$CONFIG"}, u"notes.txt"), config}),
                    "package JxPackageList: the file's list of packages is not one folder of names"});
    rows.push_back({"two packages of one name", Carrier({config, Package("$config", u"$config")}),
                    "package $config: a second package of this name in the file"});
    rows.push_back({"a new list before the last one's packages",
                    Carrier({List({u"$CONFIG", kComponent}), config, List({kComponent}), component}),
                    "the file ends or lists anew at offset"});

    const Judgment fine = Judge(sound);
    EXPECT_TRUE(fine.mounted);
    EXPECT_TRUE(fine.selfcheck);
    EXPECT_TRUE(fine.verified) << fine.reasons;
    EXPECT_TRUE(Judge(Carrier({config, component})).verified) << "a carrier without a list";
    // Only a "$" or "{" name (or the list's) must be its top directory's: a plain one need not.
    const Judgment plain = Judge(Carrier({Package("DATA", u"$CONFIG")}));
    EXPECT_TRUE(plain.mounted);
    EXPECT_TRUE(plain.selfcheck);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Judgment j = Judge(row.bytes);
        EXPECT_FALSE(j.mounted);
        EXPECT_FALSE(j.selfcheck);
        EXPECT_FALSE(j.verified);
        EXPECT_NE(j.reasons.find(row.reason), std::string::npos) << j.reasons;
        EXPECT_NE(j.reasons.find(row.found), std::string::npos) << j.reasons;
    }
}

// A package whose name is not its top directory's adds none of its files, to the mounted tree or to
// the package tool's list, although its own data is sound.
TEST_F(ContainerNames, APackageNamedApartFromItsTopDirectoryAddsNoFile) {
    const std::u16string path = u"C:\\pkgs\\carrier.wpk";
    struct Row {
        const char* name;
        const char16_t* top;
    } rows[] = {{"$OTHER", u"$CONFIG"}, {"JxPackageList", u"$CONFIG"}, {"DATA", u"JxPackageList"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteWindowsFile(path, Package(row.name, row.top));
        PackageMgr::Instance()->Cleanup();
        EXPECT_EQ(m_pManager->MountPackageFile(path.c_str()), 0);
        EXPECT_EQ(Vfs().ResolvePath(std::u16string(u"\\") + row.top + u"\\a.txt"), nullptr);
        PackageMgr::Instance()->Cleanup();
        std::u16string report;
        EXPECT_FALSE(
            jxpack::VerifyPackages(jxplat::WindowsToHostPath(path), jxpack::VerifyOptions(), &report));
        EXPECT_NE(jxtext::N(report).find("packages: 0;"), std::string::npos) << jxtext::N(report);
    }
}

TEST_F(ContainerNames, TheListAddsNothingToTheMountedTree) {
    const std::u16string path = u"C:\\pkgs\\carrier.wpk";
    WriteWindowsFile(path, Carrier({List({u"$CONFIG"}), Package("$CONFIG", u"$CONFIG")}));
    ASSERT_EQ(m_pManager->MountPackageFile(path.c_str()), 1);
    ASSERT_EQ(m_pManager->GetPackages().size(), 1u);
    EXPECT_EQ(m_pManager->GetPackages()[0]->GetName(), u"$CONFIG");
    EXPECT_EQ(Vfs().ResolvePath(u"\\JxPackageList"), nullptr);
    EXPECT_NE(Vfs().ResolvePath(u"\\$CONFIG\\a.txt"), nullptr);
}

} // namespace
