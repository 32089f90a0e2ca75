// Folders of files through the package tool and back: made, listed, extracted and verified, for
// every shape of file the block arithmetic cares about, deep trees and names beyond ASCII.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <thread>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "jxpack.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"
#include "jxvfs/container/CPackageWriter.h"
#include "jxvfs/container/PackageFormat.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct HostFile {
    Bytes content;
    bool readOnly = false;
};

// Relative path ("/" separated) -> file; directories are made as needed.
using Tree = std::map<std::string, HostFile>;

// Noise, or text-like bytes that compress (phrases with a random byte now and then).
Bytes Random(std::mt19937& rng, size_t size, bool compressible) {
    Bytes b(size);
    for (size_t i = 0; i < size; i += 4) {
        const uint32_t r = rng();
        for (size_t k = 0; k < 4 && i + k < size; ++k)
            b[i + k] = compressible
                           ? static_cast<uint8_t>("setup engine files "[(i + k) % 19] + (r % 61 == 0))
                           : static_cast<uint8_t>(r >> (8 * k));
    }
    return b;
}

// The options of a package "$SETUP" of 4 KiB blocks.
PACKAGE_WRITER_OPTIONS OneFileOptions() {
    PACKAGE_WRITER_OPTIONS options;
    options.name = "$SETUP";
    options.blockSize = 4096;
    return options;
}

// "$SETUP\big.bin" of `size` incompressible bytes (from the seed) in its folder.
bool AddOneRandomFile(CPackageWriter& writer, unsigned seed, size_t size) {
    std::mt19937 rng(seed);
    PACKAGE_FILE_INPUT file;
    file.content = Random(rng, size, false);
    return writer.AddDirectory(u"$SETUP") && writer.AddFile(u"$SETUP\\big.bin", file);
}

Tree MakeTree(DWORD blockSize, uint32_t seed) {
    std::mt19937 rng(seed);
    Tree t;
    t["empty.bin"] = {};
    t["one.bin"] = {Random(rng, 1, false)};
    t["block_minus_one.bin"] = {Random(rng, blockSize - 1, true)};
    t["block.bin"] = {Random(rng, blockSize, false)};
    t["block_plus_one.bin"] = {Random(rng, blockSize + 1, true)};
    // Several blocks; two for the large block sizes, which only cost time.
    t["blocks.bin"] = {Random(rng, (blockSize <= 65536 ? 3 : 2) * static_cast<size_t>(blockSize), true)};
    t["large.dat"] = {Random(rng, 1200000 + seed, true)};
    t["sub/noise.bin"] = {Random(rng, 70000, false)};
    t["sub/readonly.txt"] = {Random(rng, 10, true), true};
    t["Grüße_日本語.txt"] = {Random(rng, 333, true)};
    t["ÄÖÜ/😀 smile.bin"] = {Random(rng, 1000, false)};
    t["app/tool.exe"] = {Random(rng, 5000, false)};
    std::string deep;
    for (int i = 0; i < 30; ++i)
        deep += "d" + std::to_string(i) + "/";
    t[deep + "bottom.txt"] = {Random(rng, 50, true)};
    return t;
}

void WriteTree(const std::string& root, const Tree& tree) {
    ::mkdir(root.c_str(), 0755);
    ::mkdir((root + "/empty_dir").c_str(), 0755);
    for (const auto& [path, file] : tree) {
        for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            ::mkdir((root + "/" + path.substr(0, slash)).c_str(), 0755);
        const std::string host = root + "/" + path;
        std::ofstream(host, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.content.data()),
                   static_cast<long>(file.content.size()));
        if (file.readOnly)
            ::chmod(host.c_str(), 0444);
    }
}

Bytes ReadHost(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    Bytes b(in ? static_cast<size_t>(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return b;
}

std::u16string WindowsPathOf(const std::string& relative) {
    std::u16string w = jxtext::W(relative);
    for (char16_t& c : w) {
        if (c == u'/')
            c = u'\\';
    }
    return w;
}

std::u16string Sha256Text(const Bytes& content) {
    uint8_t digest[32];
    SHA256(content.data(), content.size(), digest);
    std::u16string text;
    for (uint8_t b : digest)
        text += jxtext::Format(u"%02X", b);
    return text;
}

class ContainerRoundTrip : public ::testing::TestWithParam<DWORD> {
protected:
    jxtest::TempMachineRoot m_root;
    std::string Dir(const std::string& name) { return m_root.Path() + "/" + name; }
};

TEST_P(ContainerRoundTrip, FolderThroughPackageAndBack) {
    const DWORD blockSize = GetParam();
    const Tree tree = MakeTree(blockSize, blockSize % 1000);
    const std::string in = Dir("in");
    WriteTree(in, tree);

    jxpack::MakeOptions options;
    options.root = "$CONFIG";
    options.blockSize = blockSize;
    options.crcTag = blockSize == 4096; // tag 16 in one of the runs
    options.versions.push_back({"app/tool.exe", {5, 6, 7, 8}});
    const std::string wpk = Dir("config.wpk");
    std::string error;
    ASSERT_TRUE(jxpack::MakePackage(wpk, in, options, &error)) << error;

    // Listed: every file with its size, time, attributes and hash; directories too.
    std::vector<jxpack::ListedPackage> listed;
    ASSERT_TRUE(jxpack::ListPackages(wpk, listed, &error)) << error;
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, u"$CONFIG");
    EXPECT_EQ(jxpkg::BlockSizeOf(listed[0].packageWord), static_cast<int>(blockSize));
    std::map<std::u16string, jxpack::ListedEntry> entries;
    for (const auto& e : listed[0].entries)
        entries[e.path] = e;
    EXPECT_TRUE(entries.at(u"$CONFIG\\empty_dir").isDirectory);
    for (const auto& [path, file] : tree) {
        SCOPED_TRACE(path);
        const auto it = entries.find(u"$CONFIG\\" + WindowsPathOf(path));
        ASSERT_NE(it, entries.end());
        const jxpack::ListedEntry& e = it->second;
        EXPECT_FALSE(e.isDirectory);
        EXPECT_EQ(e.size, file.content.size());
        EXPECT_EQ(e.checksum, jxpkg::ContentChecksumOf(file.content.data(), file.content.size()));
        EXPECT_EQ(e.hash, Sha256Text(file.content));
        EXPECT_EQ(e.attributes, file.readOnly ? 0x81u : 0x80u);
        struct stat st {};
        ASSERT_EQ(::stat((in + "/" + path).c_str(), &st), 0);
        const FILETIME expected = jxpkg::FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        EXPECT_EQ(e.lastWrite.dwLowDateTime, expected.dwLowDateTime);
        EXPECT_EQ(e.lastWrite.dwHighDateTime, expected.dwHighDateTime);
    }
    EXPECT_EQ(entries.at(u"$CONFIG\\app\\tool.exe").version, u"5.6.7.8");

    // Extracted: byte-identical, with the modification times.
    const std::string out = Dir("out");
    ASSERT_TRUE(jxpack::ExtractPackages(wpk, out, &error)) << error;
    for (const auto& [path, file] : tree) {
        SCOPED_TRACE(path);
        EXPECT_EQ(ReadHost(out + "/$CONFIG/" + path), file.content);
        struct stat a {
        }, b{};
        ::stat((in + "/" + path).c_str(), &a);
        ::stat((out + "/$CONFIG/" + path).c_str(), &b);
        EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);
        EXPECT_EQ(a.st_mtim.tv_nsec / 100, b.st_mtim.tv_nsec / 100);
    }
    struct stat st {};
    EXPECT_EQ(::stat((out + "/$CONFIG/empty_dir").c_str(), &st), 0);

    // Verified by the self-check, with digests over the whole file.
    jxpack::VerifyOptions verify;
    verify.md5 = true;
    std::u16string report;
    EXPECT_TRUE(jxpack::VerifyPackages(wpk, verify, &report)) << jxtext::N(report);
    const Bytes whole = ReadHost(wpk);
    uint8_t md5[16];
    unsigned int length = 0;
    EVP_Digest(whole.data(), whole.size(), md5, &length, EVP_md5(), nullptr);
    std::u16string md5Text;
    for (uint8_t b : md5)
        md5Text += jxtext::Format(u"%02x", b);
    EXPECT_NE(report.find(u"MD5 digest over file: " + md5Text), std::u16string::npos) << jxtext::N(report);
}

INSTANTIATE_TEST_SUITE_P(ContainerBlockSizes, ContainerRoundTrip,
                         ::testing::Values(1024u, 4096u, 65536u, 524288u, 4194304u));

TEST(ContainerRoundTripLimits, SmallestBlocksListButCannotDeliver) {
    jxtest::TempMachineRoot root;
    const std::string in = root.Path() + "/in";
    WriteTree(in, {{"a.txt", {Bytes(2000, 'a')}}});
    jxpack::MakeOptions options;
    options.root = "$SETUP";
    options.blockSize = 512;
    const std::string wpk = root.Path() + "/setup.wpk";
    std::string error;
    ASSERT_TRUE(jxpack::MakePackage(wpk, in, options, &error)) << error;
    std::vector<jxpack::ListedPackage> listed;
    ASSERT_TRUE(jxpack::ListPackages(wpk, listed, &error)) << error;
    EXPECT_EQ(listed[0].entries.size(), 3u); // $SETUP, a.txt, empty_dir
    // The reader's window for 512-byte blocks is below 1024 bytes: the content cannot be read, and
    // the file is left neither under its name nor as a temporary copy.
    EXPECT_FALSE(jxpack::ExtractPackages(wpk, root.Path() + "/out", &error));
    struct stat st {};
    EXPECT_NE(::stat((root.Path() + "/out/$SETUP/a.txt").c_str(), &st), 0);
    EXPECT_NE(::stat((root.Path() + "/out/$SETUP/a.txt.jxtmp").c_str(), &st), 0);
}

TEST(ContainerRoundTripLimits, UnsafeNamesAreNotExtracted) {
    jxtest::TempMachineRoot root;
    PACKAGE_WRITER_OPTIONS options;
    options.name = "$SETUP";
    options.blockSize = 4096;
    CPackageWriter writer(options);
    PACKAGE_FILE_INPUT file;
    file.content = {'x'};
    ASSERT_TRUE(writer.AddFile(u"$SETUP\\..\\escaped.txt", file));
    const std::string wpk = root.Path() + "/evil.wpk";
    ASSERT_TRUE(writer.WriteToHostFile(wpk));
    std::string error;
    EXPECT_FALSE(jxpack::ExtractPackages(wpk, root.Path() + "/out/inner", &error));
    EXPECT_NE(error.find("unsafe"), std::string::npos) << error;
    struct stat st {};
    EXPECT_NE(::stat((root.Path() + "/out/escaped.txt").c_str(), &st), 0);
}

TEST(ContainerRoundTripLimits, NamesThatDifferOnlyInCaseAreRefused) {
    jxtest::TempMachineRoot root;
    const std::string in = root.Path() + "/in";
    WriteTree(in, {{"Readme.txt", {Bytes(3, 'a')}}, {"README.TXT", {Bytes(3, 'b')}}});
    std::string error;
    EXPECT_FALSE(jxpack::MakePackage(root.Path() + "/x.wpk", in, {}, &error));
}

// What refuses a host folder refuses it at any depth: a subfolder's fault is the whole folder's.
TEST(ContainerRoundTripLimits, AFaultInASubfolderRefusesTheWholeFolder) {
    struct {
        const char* what;
        Tree tree;
        const char* danglingLink; // a link to nothing, whose stat fails; null for none
        bool added;
    } rows[] = {
        {"sound", {{"a.txt", {Bytes(3, 'a')}}, {"sub/b.txt", {Bytes(3, 'b')}}}, nullptr, true},
        {"case clash in a subfolder",
         {{"sub/x.txt", {Bytes(1, 'a')}}, {"sub/X.TXT", {Bytes(1, 'b')}}},
         nullptr,
         false},
        {"case clash two levels down",
         {{"a/b/x.txt", {Bytes(1, 'a')}}, {"a/b/X.txt", {Bytes(1, 'b')}}},
         nullptr,
         false},
        {"unreadable entry in a subfolder", {{"sub/x.txt", {Bytes(1, 'a')}}}, "sub/gone", false},
        {"unreadable entry at the top", {{"x.txt", {Bytes(1, 'a')}}}, "gone", false},
    };
    for (const auto& row : rows) {
        jxtest::TempMachineRoot root;
        const std::string in = root.Path() + "/in";
        WriteTree(in, row.tree);
        if (row.danglingLink)
            ASSERT_EQ(::symlink((root.Path() + "/nothing").c_str(), (in + "/" + row.danglingLink).c_str()),
                      0);
        PACKAGE_WRITER_OPTIONS options;
        options.name = "$SETUP";
        CPackageWriter writer(options);
        ASSERT_TRUE(writer.AddDirectory(u"$SETUP"));
        EXPECT_EQ(writer.AddHostFolder(in, u"$SETUP"), row.added) << row.what;
    }
}

} // namespace

// The package file is written with its data area spilled and appended; it must hold exactly the
// bytes the in-memory build makes, for files of several blocks and a partial last block.
TEST(ContainerRoundTripLimits, TheWrittenFileEqualsTheBuiltBytes) {
    jxtest::TempMachineRoot root;
    const std::string in = root.Path() + "/in";
    std::mt19937 rng(7);
    WriteTree(in, {{"big.bin", {Random(rng, 3 * 4096 + 17, true)}},
                   {"sub/exact.bin", {Random(rng, 2 * 4096, false)}},
                   {"empty.txt", {}}});
    PACKAGE_WRITER_OPTIONS options;
    options.name = "$SETUP";
    options.blockSize = 4096;
    options.crcTag = true;
    CPackageWriter writer(options);
    ASSERT_TRUE(writer.AddDirectory(u"$SETUP"));
    ASSERT_TRUE(writer.AddHostFolder(in, u"$SETUP"));
    Bytes built;
    std::string error;
    ASSERT_TRUE(writer.Build(built, &error)) << error;
    const std::string wpk = root.Path() + "/setup.wpk";
    ASSERT_TRUE(writer.WriteToHostFile(wpk, &error)) << error;
    EXPECT_EQ(ReadHost(wpk), built);
    const std::string out = root.Path() + "/out";
    ASSERT_TRUE(jxpack::ExtractPackages(wpk, out, &error)) << error;
    EXPECT_EQ(ReadHost(out + "/$SETUP/big.bin"), ReadHost(in + "/big.bin"));
}

// A packer started without standard input (its descriptor 0 free, so the next file opened takes
// it) still writes its package file.
TEST(ContainerRoundTripLimits, APackageFileIsWrittenWithoutStandardInput) {
    jxtest::TempMachineRoot root;
    PACKAGE_WRITER_OPTIONS options;
    options.name = "$SETUP";
    CPackageWriter writer(options);
    ASSERT_TRUE(writer.AddDirectory(u"$SETUP"));
    ASSERT_TRUE(writer.AddFile(u"$SETUP\\a.txt", PACKAGE_FILE_INPUT{Bytes(100, 'a')}));
    Bytes built;
    ASSERT_TRUE(writer.Build(built));
    const std::string wpk = root.Path() + "/setup.wpk";
    const int input = ::dup(0);
    ASSERT_GE(input, 0);
    ::close(0);
    std::string error;
    const bool written = writer.WriteToHostFile(wpk, &error);
    ASSERT_EQ(::dup2(input, 0), 0);
    ::close(input);
    ASSERT_TRUE(written) << error;
    EXPECT_EQ(ReadHost(wpk), built);
}

// A host file that is gone by the time the package is built, or that a folder has replaced (it opens
// but gives no byte), fails the build, in memory and on disk, with its name in the error, also as
// the last file packed; no package file is left.
TEST(ContainerRoundTripLimits, AHostFileGoneBeforeTheBuildFailsIt) {
    for (const bool replacedByFolder : {false, true}) {
        SCOPED_TRACE(replacedByFolder ? "replaced by a folder" : "removed");
        jxtest::TempMachineRoot root;
        const std::string in = root.Path() + "/in";
        WriteTree(in, {{"a.txt", {Bytes(3, 'a')}}, {"gone.txt", {Bytes(5, 'g')}}});
        PACKAGE_WRITER_OPTIONS options;
        options.name = "$SETUP";
        CPackageWriter writer(options);
        ASSERT_TRUE(writer.AddDirectory(u"$SETUP"));
        ASSERT_TRUE(writer.AddHostFolder(in, u"$SETUP"));
        ASSERT_EQ(::unlink((in + "/gone.txt").c_str()), 0);
        if (replacedByFolder)
            ASSERT_EQ(::mkdir((in + "/gone.txt").c_str(), 0755), 0);
        Bytes built;
        std::string error;
        EXPECT_FALSE(writer.Build(built, &error));
        EXPECT_NE(error.find("gone.txt"), std::string::npos) << error;
        const std::string wpk = root.Path() + "/setup.wpk";
        error.clear();
        EXPECT_FALSE(writer.WriteToHostFile(wpk, &error));
        EXPECT_NE(error.find("gone.txt"), std::string::npos) << error;
        EXPECT_NE(::access(wpk.c_str(), F_OK), 0);
    }
}

// A package whose data area is empty (no file, or only empty files) is written as it is built and
// reads back.
TEST(ContainerRoundTripLimits, APackageWithoutDataIsWrittenAsBuilt) {
    const struct {
        const char* what;
        std::vector<std::u16string> emptyFiles;
    } rows[] = {
        {"only its folder", {}},
        {"only empty files", {u"$SETUP\\a.txt", u"$SETUP\\b.txt"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        jxtest::TempMachineRoot root;
        PACKAGE_WRITER_OPTIONS options;
        options.name = "$SETUP";
        CPackageWriter writer(options);
        ASSERT_TRUE(writer.AddDirectory(u"$SETUP"));
        for (const std::u16string& name : row.emptyFiles)
            ASSERT_TRUE(writer.AddFile(name, PACKAGE_FILE_INPUT{}));
        Bytes built;
        std::string error;
        ASSERT_TRUE(writer.Build(built, &error)) << error;
        const std::string wpk = root.Path() + "/setup.wpk";
        ASSERT_TRUE(writer.WriteToHostFile(wpk, &error)) << error;
        EXPECT_EQ(ReadHost(wpk), built);
        std::vector<jxpack::ListedPackage> listed;
        ASSERT_TRUE(jxpack::ListPackages(wpk, listed, &error)) << error;
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].entries.size(), 1 + row.emptyFiles.size());
    }
}

// A target the kernel cannot copy into (a pipe) takes the data area through a buffer: what comes
// out of the pipe is the package as built, more than one buffer of it.
TEST(ContainerRoundTripLimits, APackageWrittenIntoAPipeHoldsTheBuiltBytes) {
    jxtest::TempMachineRoot root;
    CPackageWriter writer(OneFileOptions());
    ASSERT_TRUE(AddOneRandomFile(writer, 11, (1u << 20) + 3 * 4096 + 5));
    Bytes built;
    std::string error;
    ASSERT_TRUE(writer.Build(built, &error)) << error;

    const std::string pipe = root.Path() + "/package.pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    Bytes received;
    std::thread reader([&] {
        std::ifstream in(pipe, std::ios::binary);
        received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    const bool written = writer.WriteToHostFile(pipe, &error);
    if (!written) { // the reader still waits for a writer: let it see an empty pipe
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    reader.join();
    ASSERT_TRUE(written) << error;
    EXPECT_EQ(received, built);
}

// A package named by a GUID stores its 16 bytes; a name that is no GUID (a letter beyond F, too few
// or too many digits) is refused by the build, never stored as bytes it does not hold.
TEST(ContainerRoundTripLimits, OnlyAGuidIsStoredAsAGuidName) {
    struct {
        const char* name;
        bool built;
    } rows[] = {
        {"{5A3E9C21-0001-4000-8000-000000000001}", true},
        {"5a3e9c21000140008000000000000001", true},
        {"{5A3E9C21-0001-4000-8000-00000000000G}", false},
        {"{nope}", false},
        {"{5A3E9C21-0001-4000-8000-0000000001}", false},
        {"{5A3E9C21-0001-4000-8000-00000000000001}", false},
    };
    for (const auto& row : rows) {
        PACKAGE_WRITER_OPTIONS options;
        options.name = row.name;
        options.guidName = true;
        CPackageWriter writer(options);
        ASSERT_TRUE(writer.AddDirectory(u"top"));
        Bytes built;
        std::string error;
        EXPECT_EQ(writer.Build(built, &error), row.built) << row.name;
        EXPECT_EQ(error.find("not a GUID"), row.built ? std::string::npos : 0u) << row.name << ": " << error;
        if (row.built) {
            const jxpkg::PACKAGE_HEADER header = jxpkg::DecodeHeader(built.data());
            EXPECT_EQ(header.name[0], 0x5A) << row.name;
            EXPECT_EQ(header.name[15], 0x01) << row.name;
        }
    }
}

namespace {

// The entries of a built package, "path" for a directory and "path=version" for a file.
std::vector<std::string> ListedEntries(CPackageWriter& writer, const std::string& wpk) {
    std::vector<std::string> out;
    std::string error;
    if (!writer.WriteToHostFile(wpk, &error)) {
        ADD_FAILURE() << error;
        return out;
    }
    std::vector<jxpack::ListedPackage> listed;
    EXPECT_TRUE(jxpack::ListPackages(wpk, listed, &error)) << error;
    for (const jxpack::ListedPackage& package : listed)
        for (const jxpack::ListedEntry& entry : package.entries)
            out.push_back(jxtext::N(entry.path) + (entry.isDirectory ? "" : "=" + jxtext::N(entry.version)));
    return out;
}

} // namespace

TEST(ContainerRoundTripLimits, TheWriterPlacesAPathOnlyWhereNoFileStandsInItsWay) {
    jxtest::TempMachineRoot root;
    PACKAGE_WRITER_OPTIONS options;
    options.name = "top";
    options.blockSize = 4096;
    CPackageWriter writer(options);
    PACKAGE_FILE_INPUT file;
    file.content = {'x'};
    // Separators of either kind, doubled, leading or trailing, make no empty names.
    ASSERT_TRUE(writer.AddFile(u"\\top//sub\\a.txt\\", file));
    const WORD version[4] = {1, 2, 3, 4};

    struct Row {
        const char* what;
        std::function<bool()> call;
        bool done;
    };
    const std::string folder = root.Path() + "/host";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::vector<Row> rows = {
        {"a file without a name", [&] { return writer.AddFile(u"", file); }, false},
        {"a file of separators only", [&] { return writer.AddFile(u"\\/\\", file); }, false},
        {"a file named as one present, in other case",
         [&] { return writer.AddFile(u"TOP\\Sub\\A.TXT", file); }, false},
        {"a file below a file", [&] { return writer.AddFile(u"top\\sub\\a.txt\\b.txt", file); }, false},
        {"a directory named as a file", [&] { return writer.AddDirectory(u"top\\sub\\a.txt"); }, false},
        {"a directory below a file", [&] { return writer.AddDirectory(u"top\\sub\\a.txt\\d"); }, false},
        {"a host folder below a file", [&] { return writer.AddHostFolder(folder, u"top\\sub\\a.txt\\d"); },
         false},
        {"a host folder that is not there", [&] { return writer.AddHostFolder(folder + "/gone", u"top"); },
         false},
        {"the version of a directory", [&] { return writer.SetFileVersion(u"top\\sub", version); }, false},
        {"the version of a missing file", [&] { return writer.SetFileVersion(u"top\\b.txt", version); },
         false},
        {"the version of a file below a file",
         [&] { return writer.SetFileVersion(u"top\\sub\\a.txt\\b.txt", version); }, false},
        {"the version of a file, its name in other case",
         [&] { return writer.SetFileVersion(u"top/SUB/a.TXT", version); }, true},
        {"a directory beside the file", [&] { return writer.AddDirectory(u"top\\sub\\d"); }, true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.call(), row.done) << row.what;

    EXPECT_EQ(ListedEntries(writer, root.Path() + "/placed.wpk"),
              (std::vector<std::string>{"top", "top\\sub", "top\\sub\\a.txt=1.2.3.4", "top\\sub\\d"}));
}

TEST(ContainerRoundTripLimits, AHostFolderBelowAPackagePathKeepsItsFolders) {
    jxtest::TempMachineRoot root;
    const std::string in = root.Path() + "/in";
    WriteTree(in, {{"sub/deeper/a.txt", {Bytes(3, 'a')}}});
    PACKAGE_WRITER_OPTIONS options;
    options.name = "top";
    options.blockSize = 4096;
    for (const char16_t* packagePath : {u"top\\lib", u""}) {
        CPackageWriter writer(options);
        ASSERT_TRUE(writer.AddHostFolder(in, packagePath));
        const std::string prefix = *packagePath ? "top\\lib\\" : "";
        // WriteTree adds an empty folder beside the tree.
        std::vector<std::string> expected = {prefix + "empty_dir", prefix + "sub", prefix + "sub\\deeper",
                                             prefix + "sub\\deeper\\a.txt="};
        if (*packagePath)
            expected.insert(expected.begin(), {"top", "top\\lib"});
        EXPECT_EQ(ListedEntries(writer, root.Path() + "/host.wpk"), expected);
    }
}

TEST(ContainerRoundTripLimits, ThePackageOptionsTheFormatCannotHoldAreRefused) {
    struct Row {
        const char* what;
        std::string name;
        DWORD blockSize;
        const char* error; // empty when it builds
    };
    const std::vector<Row> rows = {
        {"a block size without a code", "top", 1000, "no code for a block size"},
        {"a name of 17 bytes", std::string(17, 'n'), 4096, "at most 16 bytes"},
        {"a name of 16 bytes", std::string(16, 'n'), 4096, ""},
    };
    for (const Row& row : rows) {
        PACKAGE_WRITER_OPTIONS options;
        options.name = row.name;
        options.blockSize = row.blockSize;
        CPackageWriter writer(options);
        ASSERT_TRUE(writer.AddDirectory(u"top"));
        Bytes built;
        std::string error;
        EXPECT_EQ(writer.Build(built, &error), *row.error == 0) << row.what;
        EXPECT_NE(error.find(row.error), std::string::npos) << row.what << ": " << error;
    }
}

// A meta node holds at most 1020 bytes: a folder's node is 12 bytes and two per character of its
// name, a plain file's 76 and two per character. The longest names that fit build and list back; one
// character more fails the build, naming the node.
TEST(ContainerRoundTripLimits, ANameTooLongForItsMetaNodeFailsTheBuild) {
    const struct {
        size_t folderName, fileName;
        bool built;
    } rows[] = {
        {504, 472, true},
        {505, 1, false},
        {1, 473, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.folderName) + " / " + std::to_string(row.fileName));
        jxtest::TempMachineRoot root;
        const std::u16string folder = u"top\\" + std::u16string(row.folderName, u'd');
        const std::u16string file = folder + u"\\" + std::u16string(row.fileName, u'f');
        PACKAGE_WRITER_OPTIONS options;
        options.name = "top";
        options.blockSize = 4096;
        CPackageWriter writer(options);
        PACKAGE_FILE_INPUT input;
        input.content = Bytes(5, 'x');
        ASSERT_TRUE(writer.AddFile(file, input));
        Bytes built;
        std::string error;
        EXPECT_EQ(writer.Build(built, &error), row.built) << error;
        if (row.built)
            EXPECT_EQ(ListedEntries(writer, root.Path() + "/long.wpk"),
                      (std::vector<std::string>{"top", jxtext::N(folder), jxtext::N(file) + "="}));
        else
            EXPECT_NE(error.find("too long for a meta node"), std::string::npos) << error;
    }
}

// A package cannot be written into a folder that is not there: the write fails, saying where, with
// or without a place for the error.
TEST(ContainerRoundTripLimits, APackageIntoAMissingFolderFails) {
    jxtest::TempMachineRoot root;
    CPackageWriter writer(OneFileOptions());
    ASSERT_TRUE(AddOneRandomFile(writer, 17, 100));
    const std::string wpk = root.Path() + "/missing/setup.wpk";
    std::string error;
    EXPECT_FALSE(writer.WriteToHostFile(wpk, &error));
    EXPECT_NE(error.find(root.Path() + "/missing"), std::string::npos) << error;
    EXPECT_FALSE(writer.WriteToHostFile(wpk));
}

// A target that takes the header but not the whole data area (here a file-size limit one byte short
// of the package) fails the write, and the cut package is removed.
TEST(ContainerRoundTripLimits, APackageThatCannotBeWrittenWholeFailsAndLeavesNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    jxtest::TempMachineRoot root;
    CPackageWriter writer(OneFileOptions());
    ASSERT_TRUE(AddOneRandomFile(writer, 13, 200000));
    Bytes built;
    std::string error;
    ASSERT_TRUE(writer.Build(built, &error)) << error;
    const std::string wpk = root.Path() + "/setup.wpk";
    // In a child process of its own: the limit is the child's alone.
    const auto writeLimited = [&] {
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = built.size() - 1;
        ::signal(SIGXFSZ, SIG_IGN);
        const bool limited = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
        const bool written = writer.WriteToHostFile(wpk, &error);
        std::_Exit(limited && !written && ::access(wpk.c_str(), F_OK) != 0 ? 0 : 1);
    };
    EXPECT_EXIT(writeLimited(), ::testing::ExitedWithCode(0), "");
}

// A data area that the disk does not take (here a file-size limit far below it) fails the write with
// that reason, not with a failure of the compressor, which stopped only because its output did.
TEST(ContainerRoundTripLimits, ADataAreaTheDiskDoesNotTakeFailsWithThatReason) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    jxtest::TempMachineRoot root;
    CPackageWriter writer(OneFileOptions());
    ASSERT_TRUE(AddOneRandomFile(writer, 19, 200000));
    const std::string wpk = root.Path() + "/setup.wpk";
    const auto writeLimited = [&] {
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 1000;
        ::signal(SIGXFSZ, SIG_IGN);
        const bool limited = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
        std::string error;
        const bool written = writer.WriteToHostFile(wpk, &error);
        std::fprintf(stderr, "error: %s\n", error.c_str());
        std::_Exit(limited && !written && error.find("cannot write the data area") != std::string::npos ? 0
                                                                                                        : 1);
    };
    EXPECT_EXIT(writeLimited(), ::testing::ExitedWithCode(0), "");
}
