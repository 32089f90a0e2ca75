// The self-check's own rules: configuration, records and their judgement, I/O error codes, the
// file test, digests over a whole carrier, progress steps and the dump.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "container_testutil.h"
#include "jxplat/machine.h"
#include "jxplat/shlobj.h"
#include "jxplat/text.h"
#include "jxplat/winuser.h"
#include "jxtest/machine_root.h"
#include "jxvfs/container/CPackageWriter.h"
#include "jxvfs/selfcheck/CHashDigest.h"

using namespace pkgtest;

namespace {

Bytes PackageWith(const std::vector<std::pair<std::u16string, Bytes>>& files, DWORD blockSize = 4096) {
    PACKAGE_WRITER_OPTIONS options;
    options.name = "$SETUP";
    options.blockSize = blockSize;
    CPackageWriter writer(options);
    for (const auto& [path, content] : files) {
        PACKAGE_FILE_INPUT in;
        in.content = content;
        writer.AddFile(path, in);
    }
    std::vector<BYTE> bytes;
    writer.Build(bytes);
    return bytes;
}

// The digest of the bytes as lower-case hexadecimal text, as the self-check notes it.
std::u16string HexDigestOf(const Bytes& bytes, const EVP_MD* md) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, md, nullptr);
    std::u16string text;
    for (unsigned int i = 0; i < length; ++i)
        text += jxtext::Format(u"%02x", digest[i]);
    return text;
}

TEST(SelfcheckRecords, JudgementWithAndWithoutCheckOptions) {
    struct Case {
        DWORD code;
        bool plainContinue, plainResult;     // no check option
        bool optionsContinue, optionsResult; // with the data CRC check
    } cases[] = {
        {0x80000007, false, false, false, false}, // stops the use of the carrier
        {0x90000004, false, false, true,
         true},                               // stops the walk, unless a check option collects further errors
        {0x00000003, true, true, true, true}, // small I/O codes never count
        {0x10000000, true, false, true, true}, // above 0x0FFFFFFF counts without options
        {0x0FFFFFFF, true, true, true, true},  // the last code that never counts
        {0x7FFFFFFF, true, false, true, true},
        {0x8FFFFFFF, false, false, false, false}, // the last code of the range that stops the carrier
        {0x9FFFFFFF, false, false, true, true},
        {0xA0000000, true, false, true, true}, // the first code past that range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        CSelfcheck plain;
        plain.Configure(1, 0, nullptr);
        plain.AddError(c.code, 0, 0, 0);
        EXPECT_EQ(plain.CanContinue(), c.plainContinue);
        EXPECT_EQ(plain.IsResultOk(), c.plainResult);
        CSelfcheck checking;
        checking.Configure(1, kSelfcheckDataCrc, nullptr);
        checking.AddError(c.code, 0, 0, 0);
        EXPECT_EQ(checking.CanContinue(), c.optionsContinue);
        EXPECT_EQ(checking.IsResultOk(), c.optionsResult);
        EXPECT_EQ(checking.GetLastErrorCode(), c.code);
    }
}

TEST(SelfcheckRecords, IoErrorCodesAndVerbosity) {
    struct Case {
        DWORD origin;
        DWORD code;
    } cases[] = {
        {0x80000005, 0x80000003}, {0x80000000, 0x80000003}, {0x90000001, 0x90000003}, {2, 3}, {7, 3}};
    for (const Case& c : cases) {
        CSelfcheck s;
        s.Configure(1, 0, nullptr);
        SetLastError(38);
        s.AddIoError(c.origin, 0x1000, 0x2, 60);
        const auto errors = s.GetErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, c.code);
        EXPECT_EQ(errors[0].detail, 38u | ((c.origin & 0xF) << 28));
        EXPECT_EQ(errors[0].valueLow, 0x1000u);
        EXPECT_EQ(errors[0].valueHigh, 0x2u | 60u);
    }
    // Verbosity 0: no notes and no I/O errors; other errors are always recorded.
    CSelfcheck quiet;
    quiet.Configure(0, 0, nullptr);
    quiet.AddNote(0, u"level %d", 0);
    quiet.AddNote(1, u"dropped");
    quiet.AddIoError(0x80000005, 0, 0, 60);
    quiet.AddError(0x90000004, 0, 1, 2);
    ASSERT_EQ(quiet.GetEntries().size(), 2u);
    EXPECT_EQ(static_cast<const NOTE_ENTRY&>(*quiet.GetEntries()[0]).text, u"level 0");
    EXPECT_EQ(quiet.GetErrors().size(), 1u);
}

// The log's line of a failed read names its offset and Windows error, whichever stage read; a check
// without a text of its own is given with its raw values.
TEST(SelfcheckRecords, ReadErrorsAndOtherChecksAreDescribedForTheLog) {
    CSelfcheck s;
    s.Configure(1, 0, nullptr);
    SetLastError(38);
    s.AddIoError(0x90000001, 0x1000, 0, 60);
    SetLastError(5);
    s.AddIoError(0x80000005, 0x20, 0, 60); // the carrier's own read: the code of a carrier that does not open
    s.AddError(0x90000009, 0x12, 5, 6);
    EXPECT_EQ(s.DescribeErrors(0), (std::vector<std::u16string>{
                                       u"a read at offset 4096 failed (error 38)",
                                       u"a read at offset 32 failed (error 5)",
                                       u"check 90000009 failed (detail 00000012, value 00000006'00000005)",
                                   }));
    ERROR_ENTRY named(0x90000003, 112, 8, 0);
    named.package = u"$SETUP";
    EXPECT_EQ(CSelfcheck::DescribeError(named), u"package $SETUP: a read at offset 8 failed (error 112)");
}

// A note is kept at the check's verbosity and below, with its text cut to 2048 characters; a note
// without a format or whose text is empty is not kept.
TEST(SelfcheckRecords, NotesUpToTheVerbosityWithTheirTextCut) {
    const std::u16string longText(3000, u'n');
    const struct {
        const char* what;
        DWORD level;
        const WCHAR* format;
        const WCHAR* argument;
        std::u16string kept; // empty: nothing kept
    } rows[] = {
        {"at the verbosity", 3, u"note %s", u"three", u"note three"},
        {"below it", 0, u"%s", u"zero", u"zero"},
        {"above it", 4, u"%s", u"four", u""},
        {"no format", 1, nullptr, u"none", u""},
        {"empty text", 1, u"%s", u"", u""},
        {"2048 characters", 1, u"%s", longText.c_str() + 952, longText.substr(0, 2048)},
        {"longer", 1, u"%s", longText.c_str(), longText.substr(0, 2048)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        CSelfcheck s;
        s.Configure(3, 0, nullptr);
        s.AddNote(row.level, row.format, row.argument);
        if (row.kept.empty()) {
            EXPECT_TRUE(s.GetEntries().empty());
            continue;
        }
        ASSERT_EQ(s.GetEntries().size(), 1u);
        const auto& note = static_cast<const NOTE_ENTRY&>(*s.GetEntries()[0]);
        EXPECT_EQ(note.level, row.level);
        EXPECT_EQ(note.text, row.kept);
    }
}

// Only an attached carrier that opens and holds bytes can be checked; its size is then known.
TEST(SelfcheckCarrier, OpensOnlyAnAttachedCarrierThatHoldsBytes) {
    CSelfcheck none;
    EXPECT_FALSE(none.OpenCarrier()) << "no carrier attached";
    EXPECT_EQ(none.GetCarrierSize(), 0u);
    struct {
        const char* what;
        Bytes bytes;
        bool opens;
    } rows[] = {{"empty", {}, false}, {"three bytes", {1, 2, 3}, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        CMemoryPkgAccessor carrier(u"carrier", row.bytes);
        CSelfcheck s;
        s.Attach(&carrier);
        EXPECT_EQ(s.OpenCarrier(), row.opens);
        EXPECT_EQ(s.GetCarrierSize(), row.bytes.size());
    }

    // A carrier opened before it is attached is known at once: its size bounds the seeks.
    CMemoryPkgAccessor open(u"open", Bytes{1, 2, 3});
    ASSERT_TRUE(open.Open());
    CSelfcheck s;
    EXPECT_TRUE(s.Attach(&open));
    EXPECT_EQ(s.GetCarrierSize(), 3u);
    EXPECT_EQ(s.Seek(9), 3u);
    EXPECT_FALSE(s.Attach(nullptr));
    EXPECT_EQ(s.GetCarrierSize(), 0u);
}

TEST(SelfcheckConfigure, IgnoredWhileACheckIsActive) {
    CSelfcheck s;
    s.Configure(3, kSelfcheckMd5, nullptr);
    EXPECT_TRUE(s.IsCheckActive());
    s.Configure(7, 0, nullptr);
    EXPECT_EQ(s.GetVerbosity(), 3u);
    EXPECT_TRUE(s.IsCheckActive());
    // The certificate bit and progress reporting are no checks.
    CSelfcheck t;
    t.Configure(1, kSelfcheckCertificate | kSelfcheckProgress, nullptr);
    EXPECT_FALSE(t.IsCheckActive());
    t.Configure(5, 0, nullptr);
    EXPECT_EQ(t.GetVerbosity(), 5u);
}

// A PE program whose image is skipped by the walk and whose certificate table is not mounted: the
// digests still cover every byte of the file.
TEST(SelfcheckDigests, CoverTheWholeCarrier) {
    Bytes file(0x400, 0x11);
    file[0] = 'M';
    file[1] = 'Z';
    Put32(file, 60, 0x80);
    Put32(file, 0x80, 0x00004550);
    Put16(file, 0x86, 1);
    Put16(file, 0x80 + 20, 224);
    Put16(file, 0x98, 0x10B);
    Put32(file, 0x98 + 92, 16);
    const size_t section = 0x98 + 224;
    Put32(file, section + 16, 0x100); // raw size
    Put32(file, section + 20, 0x300); // raw pointer: the image ends at 0x400
    const Bytes package = PackageWith({{u"$SETUP\\a.txt", Bytes(100000, 'a')}});
    file.insert(file.end(), package.begin(), package.end());
    while (file.size() % 8)
        file.push_back(0);
    const size_t cert = file.size();
    file.insert(file.end(), 512, 0xCC);
    Put32(file, 0x98 + 96 + 32, static_cast<uint32_t>(cert));
    Put32(file, 0x98 + 96 + 36, 512);

    const ScanResult r = Scan(file, 5, kSelfcheckMd5 | kSelfcheckSha1);
    EXPECT_TRUE(r.finalOk);
    EXPECT_EQ(r.packages.size(), 1u);
    EXPECT_TRUE(r.HasNote(u"MD5 digest over file: " + HexDigestOf(file, EVP_md5())));
    EXPECT_TRUE(r.HasNote(u"SHA1 digest over file: " + HexDigestOf(file, EVP_sha1())));

    CHashDigest sha256(CHashDigest::SHA256);
    sha256.Update("abc", 3);
    EXPECT_EQ(sha256.GetText(), u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    sha256.Update("more", 4); // finished: no further input
    EXPECT_EQ(sha256.GetText(), u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The walk reads the carrier out of order: back over bytes it read, forward past bytes it never
// read, past the end. The digests still take every byte of the carrier once and in order, whether
// one digest or both are asked for.
TEST(SelfcheckDigests, ReadsInAnyOrderFeedEveryByteOnce) {
    std::mt19937 random(77);
    Bytes bytes(50000);
    for (BYTE& b : bytes)
        b = static_cast<BYTE>(random());
    for (const DWORD options : {kSelfcheckMd5 | kSelfcheckSha1, kSelfcheckMd5, kSelfcheckSha1}) {
        SCOPED_TRACE(options);
        CMemoryPkgAccessor carrier(u"carrier.bin", bytes);
        CSelfcheck s;
        s.Configure(1, options, nullptr);
        s.Attach(&carrier);
        ASSERT_TRUE(s.OpenCarrier());
        Bytes out(40000);
        EXPECT_EQ(s.Read(100, out.data()), 100u);
        EXPECT_EQ(s.Seek(50), 50u);               // back into what was read
        EXPECT_EQ(s.Read(200, out.data()), 200u); // half of it read again
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 200), Bytes(bytes.begin() + 50, bytes.begin() + 250));
        carrier.Seek(10000, FILE_BEGIN); // forward past bytes never read
        EXPECT_EQ(s.Read(100, out.data()), 100u);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 100), Bytes(bytes.begin() + 10000, bytes.begin() + 10100));
        EXPECT_EQ(s.Seek(20000), 20000u);
        EXPECT_EQ(s.Seek(5000), 5000u);
        EXPECT_EQ(s.Read(40000, out.data()), 40000u);      // from before the digests' place to its end
        EXPECT_EQ(s.Read(10000, out.data()), 5000u);       // short at the end
        EXPECT_EQ(s.Seek(bytes.size() + 7), bytes.size()); // clamped to the carrier
        s.FinalizeCheck();
        EXPECT_EQ(s.GetMd5Text(), options & kSelfcheckMd5 ? HexDigestOf(bytes, EVP_md5()) : u"");
        EXPECT_EQ(s.GetSha1Text(), options & kSelfcheckSha1 ? HexDigestOf(bytes, EVP_sha1()) : u"");
        s.Detach();
    }
}

// A carrier sought before the digests were configured: the digests begin at its first byte all the
// same, not where the carrier stood when they began.
TEST(SelfcheckDigests, SeeksBeforeTheDigestsBeginLeaveNoByteOut) {
    Bytes bytes(30000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<BYTE>(i * 7 + i / 251);
    CMemoryPkgAccessor carrier(u"carrier.bin", bytes);
    CSelfcheck s;
    s.Attach(&carrier);
    ASSERT_TRUE(s.OpenCarrier());
    EXPECT_EQ(s.Seek(20000), 20000u);
    s.Configure(1, kSelfcheckMd5 | kSelfcheckSha1, nullptr);
    s.FinalizeCheck();
    EXPECT_EQ(s.GetMd5Text(), HexDigestOf(bytes, EVP_md5()));
    EXPECT_EQ(s.GetSha1Text(), HexDigestOf(bytes, EVP_sha1()));
    s.Detach();
}

TEST(SelfcheckFileTest, ShortLastChunksPassAndBadContentFailsTheResult) {
    // 20000 bytes: a full 16 KiB chunk and a short one; 16384 bytes: exactly one chunk; a small file
    // whose first read already delivers everything.
    const Bytes big(20000, 'x'), exact(16384, 'y'), small(10, 'z');
    Bytes good = PackageWith(
        {{u"$SETUP\\big.bin", big}, {u"$SETUP\\exact.bin", exact}, {u"$SETUP\\small.bin", small}});
    const ScanResult ok = Scan(good, 8, kSelfcheckFileTest);
    EXPECT_TRUE(ok.finalOk);
    EXPECT_TRUE(ok.HasNote(u"checking \\$SETUP\\big.bin (20000 bytes)"));
    EXPECT_FALSE(ok.HasNote(u"Error accessing"));

    // The stored checksum of small.bin made wrong: the meta is rebuilt so only the checksum differs.
    for (DWORD verbosity : {0u, 1u}) {
        SCOPED_TRACE(verbosity);
        CMemoryPkgAccessor carrier(u"Z:\\t.wpk", good);
        CCarrierCheck check;
        CSelfcheck selfcheck(&check);
        selfcheck.Configure(verbosity, kSelfcheckFileTest, nullptr);
        ASSERT_TRUE(check.Scan(selfcheck, carrier));
        // Damage the tree the file test reads: the view serves the scanned nodes.
        auto& packages = const_cast<std::vector<CCarrierCheck::PACKAGE>&>(check.Packages());
        META_NODE& node = const_cast<META_NODE&>(packages[0].tree.Nodes().back());
        ASSERT_EQ(node.name, u"small.bin");
        node.checksum ^= 0x10;
        EXPECT_FALSE(selfcheck.FinalizeCheck());
        EXPECT_TRUE(selfcheck.GetErrors().empty()) << "the file test adds notes, not errors";
        EXPECT_EQ(verbosity > 0, !selfcheck.GetEntries().empty());
        EXPECT_TRUE(selfcheck.HasFileTestFailed());
        selfcheck.SetDumpFolder(u"Z:\\nonexistent-folder-for-the-dump");
        EXPECT_FALSE(selfcheck.EndCheck()) << "a failed file test fails the end of the check";
    }
}

// The check's stream of a packed file, as the packed-file stream: one read of the whole file from
// its start answers whether the content matches its checksum; reads in parts leave that to
// VerifyContent.
TEST(SelfcheckFileTest, AWholeReadFromTheStartVerifiesTheContent) {
    std::mt19937 rng(5);
    Bytes content(9000);
    for (BYTE& b : content)
        b = static_cast<BYTE>(rng());
    const Bytes good = PackageWith({{u"$SETUP\\a.bin", content}, {u"$SETUP\\b.bin", content}});
    CMemoryPkgAccessor carrier(u"Z:\\t.wpk", good);
    CCarrierCheck check;
    CSelfcheck selfcheck(&check);
    selfcheck.Configure(0, kSelfcheckFileTest, nullptr);
    ASSERT_TRUE(check.Scan(selfcheck, carrier));
    auto& packages = const_cast<std::vector<CCarrierCheck::PACKAGE>&>(check.Packages());
    META_NODE& damaged = const_cast<META_NODE&>(packages[0].tree.Nodes().back());
    ASSERT_EQ(damaged.name, u"b.bin");
    damaged.checksum ^= 0x10;

    std::map<std::u16string, std::unique_ptr<CSelfcheckStream>> streams;
    std::function<bool(CSelfcheckEntry&)> collect = [&](CSelfcheckEntry& entry) {
        if (entry.IsFile())
            streams[entry.GetFullPath()] = entry.OpenStream();
        else
            entry.ForEachChild(collect);
        return true;
    };
    const std::unique_ptr<CSelfcheckEntry> root = check.GetSelfcheckRoot();
    ASSERT_NE(root, nullptr);
    collect(*root);
    ASSERT_EQ(streams.size(), 2u);
    const struct {
        std::u16string path;
        HRESULT whole; // one read of the whole file
    } rows[] = {{u"\\$SETUP\\a.bin", S_OK}, {u"\\$SETUP\\b.bin", S_FALSE}};
    for (const auto& row : rows) {
        SCOPED_TRACE(jxtext::N(row.path));
        ASSERT_NE(streams[row.path], nullptr);
        Bytes out(content.size());
        ULONG read = 0;
        EXPECT_EQ(streams[row.path]->Read(out.data(), static_cast<ULONG>(out.size()), &read), row.whole);
        EXPECT_EQ(read, content.size());
        EXPECT_EQ(out, content);
    }
    // In two parts: each part reads, the verdict comes from VerifyContent.
    const std::unique_ptr<CSelfcheckEntry> again = check.GetSelfcheckRoot();
    streams.clear();
    collect(*again);
    Bytes out(content.size());
    ULONG read = 0;
    CSelfcheckStream& b = *streams[u"\\$SETUP\\b.bin"];
    EXPECT_EQ(b.Read(out.data(), 100, &read), S_OK);
    EXPECT_EQ(b.Read(out.data() + 100, static_cast<ULONG>(out.size() - 100), &read), S_OK);
    EXPECT_EQ(b.VerifyContent(), S_FALSE);
}

TEST(SelfcheckProgress, StepsWithoutAWindowOnlyUpdateTheCounts) {
    CSelfcheck s;
    s.Configure(1, kSelfcheckProgress, nullptr);
    s.Digest(2);
    s.Digest(2);
    s.Digest(3);
    EXPECT_TRUE(s.GetEntries().empty());
}

// Each new step goes to the progress window once; bit 16 tells that errors came since the last one.
TEST(SelfcheckProgress, StepsGoToTheProgressWindow) {
    jxtest::TempMachineRoot root;
    CSelfcheck s;
    s.Configure(1, kSelfcheckProgress, reinterpret_cast<HWND>(1234));
    s.Digest(2);
    s.Digest(2);
    s.AddError(0x80000003, 128, 2, 0);
    s.Digest(3);
    s.Digest(4);
    const std::vector<jxplat::RecordedWindowMessage> messages = jxplat::ReadRecordedWindowMessages();
    ASSERT_EQ(messages.size(), 3u);
    const LPARAM reports[] = {2, 0x10000 | 3, 4};
    for (size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i].window, 1234u);
        EXPECT_EQ(messages[i].message, kSelfcheckProgressMessage);
        EXPECT_EQ(messages[i].wParam, 0u);
        EXPECT_EQ(messages[i].lParam, reports[i]) << i;
    }
}

TEST(SelfcheckDump, FileNameNeverTakesTheProgramsName) {
    struct {
        std::u16string program, dump;
    } cases[] = {{u"setup.exe", u"setup.dump"},
                 {u"JxSetup.EXE", u"JxSetup.dump"},
                 {u"a.b.c", u"a.b.dump"},
                 {u"vfs_tests", u"vfs_tests.dump"}};
    for (const auto& c : cases)
        EXPECT_EQ(CSelfcheck::DumpFileNameOf(c.program), c.dump);
}

// Without a folder of its own the dump goes to the process's current folder, not to the user's
// documents (the place for a current folder that cannot take it).
TEST(SelfcheckDump, WithoutAFolderItIsWrittenToTheCurrentFolder) {
    jxtest::TempMachineRoot root;
    ASSERT_TRUE(CreateDirectoryW(u"C:\\work", nullptr));
    char previous[4096] = {};
    ASSERT_NE(::getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(::chdir(jxplat::WindowsToHostPath(u"C:\\work").c_str()), 0);
    CSelfcheck s;
    s.Configure(5, kSelfcheckCertificate, nullptr);
    s.AddError(0x90000004, 0, 1, 2);
    EXPECT_FALSE(s.EndCheck());
    ASSERT_EQ(::chdir(previous), 0);

    WCHAR module[261] = {};
    GetModuleFileNameW(nullptr, module, 261);
    std::u16string program(module);
    program = program.substr(program.find_last_of(u"\\/") + 1);
    const std::u16string name = CSelfcheck::DumpFileNameOf(program);
    EXPECT_NE(GetFileAttributesW((u"C:\\work\\" + name).c_str()), INVALID_FILE_ATTRIBUTES);
    WCHAR documents[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, documents)));
    EXPECT_EQ(GetFileAttributesW((std::u16string(documents) + u"\\" + name).c_str()),
              INVALID_FILE_ATTRIBUTES);
}

// A dump folder that cannot take the file (it is not there): the dump goes to the user's documents.
TEST(SelfcheckDump, AFolderThatCannotTakeItSendsItToTheDocuments) {
    jxtest::TempMachineRoot root;
    CSelfcheck s;
    s.Configure(5, kSelfcheckCertificate, nullptr);
    s.SetDumpFolder(u"C:\\gone");
    s.AddError(0x90000004, 0, 1, 2);
    EXPECT_FALSE(s.EndCheck());

    WCHAR module[261] = {};
    GetModuleFileNameW(nullptr, module, 261);
    std::u16string program(module);
    program = program.substr(program.find_last_of(u"\\/") + 1);
    const std::u16string name = CSelfcheck::DumpFileNameOf(program);
    WCHAR documents[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, documents)));
    std::ifstream in(jxplat::WindowsToHostPath(std::u16string(documents) + u"\\" + name), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "90000004-00000000-00000002'00000001\r\n");
    EXPECT_EQ(GetFileAttributesW(u"C:\\gone"), INVALID_FILE_ATTRIBUTES);
}

// A dump is written only by a check that was asked for with options and recorded something.
TEST(SelfcheckDump, NoneWithoutOptionsOrWithoutRecords) {
    struct {
        const char* what;
        DWORD options;
        bool withError;
        bool result;
    } rows[] = {
        {"no option, an error", 0, true, false},
        {"an option, nothing recorded", kSelfcheckCertificate, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        jxtest::TempMachineRoot root;
        ASSERT_TRUE(CreateDirectoryW(u"C:\\dump", nullptr));
        CSelfcheck s;
        s.Configure(5, row.options, nullptr);
        s.SetDumpFolder(u"C:\\dump");
        if (row.withError)
            s.AddError(0x90000004, 0, 1, 2);
        EXPECT_EQ(s.EndCheck(), row.result);
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileW(u"C:\\dump\\*.dump", &found);
        EXPECT_EQ(search, INVALID_HANDLE_VALUE);
        if (search != INVALID_HANDLE_VALUE)
            FindClose(search);
    }
}

TEST(SelfcheckDump, WrittenAtTheEndWithNotesAndErrors) {
    jxtest::TempMachineRoot root;
    const std::string folder = root.Path() + "/dump";
    ::mkdir(folder.c_str(), 0755);
    CSelfcheck s;
    s.Configure(5, kSelfcheckCertificate, nullptr); // any bit turns the dump on
    s.SetDumpFolder(jxplat::HostToWindowsPath(folder));
    s.AddNote(5, u"Found Package: %s", u"$SETUP \u00e9\u4e00");
    s.AddNote(6, u"above the verbosity");
    s.AddError(0x90000004, 0, 0x11111111, 0x22222222);
    EXPECT_EQ(
        s.GetDumpText(),
        u"Found Package: $SETUP \u00e9\u4e00\r\nError list:\r\n90000004-00000000-22222222'11111111\r\n");
    EXPECT_FALSE(s.EndCheck());
    EXPECT_EQ(s.GetVerbosity(), 0u);
    EXPECT_TRUE(s.GetEntries().empty());

    WCHAR module[261] = {};
    GetModuleFileNameW(nullptr, module, 261);
    std::u16string program(module);
    program = program.substr(program.find_last_of(u"\\/") + 1);
    const std::string dump = folder + "/" + jxtext::N(CSelfcheck::DumpFileNameOf(program));
    std::ifstream in(dump, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // ANSI: é is one byte, the CJK character becomes a blank.
    EXPECT_EQ(text, "Found Package: $SETUP \xe9 \r\nError list:\r\n90000004-00000000-22222222'11111111\r\n");
}

} // namespace
