// The signer check against programs signed here with osslsigncode and test certificates made with
// the openssl command, and against files the machine description trusts by their SHA-256.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <unistd.h>

#include "jxbase/reg.h"
#include "jxbase/trace.h"
#include "jxbase/verifytrust.h"
#include "jxplat/debugapi.h"
#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxtest/held_resources.h"
#include "jxtest/machine_root.h"
#include "jxtest/pe_builder.h"
#include "jxtest/run_program.h"

#include "../src/signer/authenticode.h"

namespace {

bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

void WriteHostFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

// Certificates and keys shared by the tests: a self-signed signer, and a signer issued by a test
// CA together with an impostor CA of the same name but another key.
class SignerTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        char folder[] = "/tmp/jxsigner-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        s_keys = folder;
        ASSERT_TRUE(Shell("command -v osslsigncode"))
            << "osslsigncode is not installed; ./run installs it with the project's packages";
        const std::string req = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -sha256 ";
        ASSERT_TRUE(Shell(req + "-subj '/O=Jx Test Org/CN=Jx Test Signer' -keyout " + s_keys +
                          "/self.key -out " + s_keys + "/self.pem"));
        ASSERT_TRUE(
            Shell(req + "-subj '/CN=Jx Test CA' -keyout " + s_keys + "/ca.key -out " + s_keys + "/ca.pem"));
        ASSERT_TRUE(Shell(req + "-subj '/CN=Jx Test CA' -keyout " + s_keys + "/impostor.key -out " + s_keys +
                          "/impostor.pem"));
        ASSERT_TRUE(Shell("openssl req -new -newkey rsa:2048 -nodes -subj '/CN=Jx Issued Signer' -keyout " +
                          s_keys + "/leaf.key -out " + s_keys + "/leaf.csr"));
        ASSERT_TRUE(Shell("openssl x509 -req -days 2 -sha256 -set_serial 7 -in " + s_keys + "/leaf.csr -CA " +
                          s_keys + "/ca.pem -CAkey " + s_keys + "/ca.key -out " + s_keys + "/leaf.pem"));
        const std::string leaf = jxtest::ReadHostFile(s_keys + "/leaf.pem");
        WriteHostFile(s_keys + "/chain.pem", leaf + jxtest::ReadHostFile(s_keys + "/ca.pem"));
        WriteHostFile(s_keys + "/broken.pem", leaf + jxtest::ReadHostFile(s_keys + "/impostor.pem"));
        // Two certificates that issued each other: "Jx Ring A" by B's key, "Jx Ring B" by A's key.
        for (const std::string name : {"ringa", "ringb"}) {
            const std::string subject = name == "ringa" ? "Jx Ring A" : "Jx Ring B";
            ASSERT_TRUE(Shell(req + "-subj '/CN=" + subject + "' -keyout " + s_keys + "/" + name +
                              ".key -out " + s_keys + "/" + name + "-root.pem"));
            ASSERT_TRUE(Shell("openssl req -new -key " + s_keys + "/" + name + ".key -subj '/CN=" + subject +
                              "' -out " + s_keys + "/" + name + ".csr"));
        }
        for (const auto& [name, by] :
             {std::pair<std::string, std::string>{"ringa", "ringb"}, {"ringb", "ringa"}})
            ASSERT_TRUE(Shell("openssl x509 -req -days 2 -sha256 -set_serial 9 -in " + s_keys + "/" + name +
                              ".csr -CA " + s_keys + "/" + by + "-root.pem -CAkey " + s_keys + "/" + by +
                              ".key -out " + s_keys + "/" + name + ".pem"));
        WriteHostFile(s_keys + "/ring.pem", jxtest::ReadHostFile(s_keys + "/ringa.pem") +
                                                jxtest::ReadHostFile(s_keys + "/ringb.pem"));
    }

    static void TearDownTestSuite() {
        if (!s_keys.empty())
            Shell("rm -rf '" + s_keys + "'");
    }

    void SetUp() override { ASSERT_TRUE(CreateDirectoryW(u"C:\\work", nullptr)); }

    static std::string Host(const std::u16string& windowsPath) {
        return jxplat::WindowsToHostPath(windowsPath);
    }

    // An unsigned program at C:\work\<name>.
    static std::u16string Unsigned(const std::u16string& name) {
        const std::u16string path = u"C:\\work\\" + name;
        WriteHostFile(Host(path), jxtest::BuildVersionedPe(0x0001000200030004ull, 0x0001000200030004ull));
        return path;
    }

    // Signs `from` into C:\work\<to> with the certificates of `certs` and the key `key`.
    static std::u16string Sign(const std::u16string& from, const std::u16string& to, const std::string& certs,
                               const std::string& key, const std::string& digest, bool nest = false) {
        const std::u16string path = u"C:\\work\\" + to;
        EXPECT_TRUE(Shell("osslsigncode sign " + std::string(nest ? "-nest " : "") + "-certs " + s_keys +
                          "/" + certs + " -key " + s_keys + "/" + key + " -h " + digest + " -in '" +
                          Host(from) + "' -out '" + Host(path) + "'"));
        return path;
    }

    static std::string SelfSigned(const std::string& digest = "sha256") {
        return Host(Sign(Unsigned(u"plain.exe"), u"signed.exe", "self.pem", "self.key", digest));
    }

    static std::string s_keys;
    jxtest::TempMachineRoot m_root;
};

std::string SignerTest::s_keys;

std::u16string SignerOf(const std::string& hostPath) {
    std::u16string name = u"unset";
    CVerifyTrust().GetSignatureSignerName(jxplat::HostToWindowsPath(hostPath).c_str(), name);
    return name;
}

// The SHA-256 of a host file in lower-case hexadecimal, by the openssl command.
std::string Sha256Of(const std::string& hostPath) {
    return jxtest::CommandOutput("openssl dgst -sha256 -r '" + hostPath + "' | cut -d' ' -f1 | tr -d '\\n'");
}

void FlipByte(const std::string& hostPath, std::streamoff at) {
    std::fstream file(hostPath, std::ios::binary | std::ios::in | std::ios::out);
    file.seekg(at);
    char c = 0;
    file.get(c);
    file.seekp(at);
    file.put(static_cast<char>(c ^ 0x5A));
}

TEST_F(SignerTest, SignedProgramNamesItsSignerAndThumbprint) {
    const std::string signedFile = SelfSigned();
    BYTE hash[32] = {};
    DWORD size = sizeof hash;
    std::u16string name;
    CVerifyTrust().GetSignatureSignerName(jxplat::HostToWindowsPath(signedFile).c_str(), name, hash, &size);
    EXPECT_EQ(name, u"Jx Test Signer"); // the common name, not the organization
    ASSERT_EQ(size, 20u);
    std::string hex;
    for (DWORD i = 0; i < size; ++i) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", hash[i]);
        hex += digits;
    }
    const std::string fingerprint =
        jxtest::CommandOutput("openssl x509 -noout -fingerprint -sha1 -in " + s_keys + "/self.pem");
    std::string expected;
    for (char c : fingerprint.substr(fingerprint.find('=') + 1))
        if (std::isxdigit(static_cast<unsigned char>(c)))
            expected += c;
    EXPECT_EQ(hex, expected);

    // A buffer too small for the thumbprint gets none; without a buffer the size stays as it was.
    size = 19;
    CVerifyTrust().GetSignatureSignerName(jxplat::HostToWindowsPath(signedFile).c_str(), name, hash, &size);
    EXPECT_EQ(name, u"Jx Test Signer");
    EXPECT_EQ(size, 0u);
    size = 77;
    CVerifyTrust().GetSignatureSignerName(jxplat::HostToWindowsPath(signedFile).c_str(), name, nullptr,
                                          &size);
    EXPECT_EQ(size, 77u);
}

TEST_F(SignerTest, ProgramsWithoutAValidSignatureHaveNoSigner) {
    const std::string unsignedFile = Host(Unsigned(u"plain.exe"));
    BYTE hash[20] = {};
    DWORD size = sizeof hash;
    std::u16string name = u"unset";
    CVerifyTrust().GetSignatureSignerName(jxplat::HostToWindowsPath(unsignedFile).c_str(), name, hash, &size);
    EXPECT_EQ(name, u"");
    EXPECT_EQ(size, 0u);
    size = 20;
    CVerifyTrust().GetSignatureSignerName(u"C:\\work\\missing.exe", name, nullptr, &size);
    EXPECT_EQ(name, u"");
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(CVerifyTrust().IsSha256Signed(jxplat::HostToWindowsPath(unsignedFile).c_str()));
    EXPECT_FALSE(CVerifyTrust().IsSha256Signed(u"C:\\work\\missing.exe"));
    WriteHostFile(Host(u"C:\\work\\notes.txt"), "MZ but nothing more");
    EXPECT_EQ(SignerOf(Host(u"C:\\work\\notes.txt")), u"");
}

TEST_F(SignerTest, ChangesAfterSigningTakeTheSignerAwayExceptInTheExcludedFields) {
    const std::string original = jxtest::ReadHostFile(SelfSigned());
    ASSERT_FALSE(original.empty());
    const std::streamoff optionalHeader = 0x40 + 24;
    // The signed data starts after the table entry's 8-byte header as SEQUENCE with a two-byte
    // length; it ends with the signer's signature value.
    auto byteAt = [&](size_t at) { return static_cast<unsigned char>(original.at(at)); };
    const size_t securityEntry = optionalHeader + 96 + 4 * 8;
    const size_t table =
        byteAt(securityEntry) | byteAt(securityEntry + 1) << 8 | byteAt(securityEntry + 2) << 16;
    ASSERT_EQ(byteAt(table + 8), 0x30);
    ASSERT_EQ(byteAt(table + 9), 0x82);
    const size_t signatureEnd = table + 8 + 4 + (byteAt(table + 10) << 8 | byteAt(table + 11));
    struct Case {
        const char* what;
        std::streamoff at; // -1: a byte appended
        bool keepsSigner;
    };
    const Case cases[] = {
        {"a byte of the resource section", 0x200 + 0x30, false},
        {"the time stamp of the file header", 0x40 + 8, false},
        {"the checksum", optionalHeader + 64, true},
        {"data appended after the signature", -1, false},
        {"the signer's signature value", static_cast<std::streamoff>(signatureEnd - 16), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Host(u"C:\\work\\changed.exe");
        WriteHostFile(path, original);
        if (c.at < 0)
            std::ofstream(path, std::ios::binary | std::ios::app) << "appended";
        else
            FlipByte(path, c.at);
        EXPECT_EQ(SignerOf(path), c.keepsSigner ? u"Jx Test Signer" : u"");
        EXPECT_EQ(CVerifyTrust().IsSha256Signed(jxplat::HostToWindowsPath(path).c_str()), c.keepsSigner);
    }
}

void PutDword(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t DwordAt(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

// A file without a signer leaves the reason as the last error, as the trust provider reports it:
// no signature where the headers name no certificate table or the table holds no signed data,
// damage where the table lies outside the file's data, a wrong digest where the signed bytes changed.
TEST_F(SignerTest, AFileWithoutASignerLeavesTheReasonAsTheLastError) {
    const std::string original = jxtest::ReadHostFile(SelfSigned());
    ASSERT_FALSE(original.empty());
    const size_t optionalHeader = 0x40 + 24;
    const size_t count = optionalHeader + 92; // a 32-bit program's directory table
    const size_t securityEntry = optionalHeader + 96 + 4 * 8;
    const uint32_t table = DwordAt(original, securityEntry);
    const uint32_t tableSize = DwordAt(original, securityEntry + 4);
    ASSERT_EQ(static_cast<size_t>(table) + tableSize, original.size());
    QrvDebugLevel(); // its first use reads the registry, which sets the last error
    constexpr DWORD kNoSignature = 0x800B0100;
    constexpr DWORD kBadEncoding = 0x80092002;
    constexpr DWORD kBadDigest = 0x80096010;
    struct Case {
        const char* what;
        std::function<void(std::string&)> change;
        DWORD error;
    };
    const Case cases[] = {
        {"no MZ", [](std::string& b) { b[0] = 'X'; }, kNoSignature},
        {"no PE signature", [](std::string& b) { b[0x41] = 'X'; }, kNoSignature},
        {"an optional header of neither kind", [&](std::string& b) { b[optionalHeader] = 0x07; },
         kNoSignature},
        {"a directory table that ends before the security entry",
         [&](std::string& b) { PutDword(b, count, 4); }, kNoSignature},
        {"a directory table that just holds the security entry",
         [&](std::string& b) { PutDword(b, count, 5); }, kBadDigest},
        {"an optional header too short for the security entry",
         [&](std::string& b) { b[0x40 + 20] = static_cast<char>(96 + 4 * 8 + 7); }, kNoSignature},
        {"an optional header that just holds the security entry",
         [&](std::string& b) { b[0x40 + 20] = static_cast<char>(96 + 4 * 8 + 8); }, kBadDigest},
        {"no table", [&](std::string& b) { PutDword(b, securityEntry, 0); }, kNoSignature},
        {"a table shorter than an entry's header", [&](std::string& b) { PutDword(b, securityEntry + 4, 7); },
         kNoSignature},
        {"a table inside the headers", [&](std::string& b) { PutDword(b, securityEntry, securityEntry + 4); },
         kBadEncoding},
        {"a table just after the security entry",
         [&](std::string& b) { PutDword(b, securityEntry, securityEntry + 8); }, kNoSignature},
        {"a table of one entry's header alone",
         [&](std::string& b) {
             PutDword(b, securityEntry + 4, 8);
             PutDword(b, table, 8);
         },
         kBadEncoding},
        {"a table past the end of the file",
         [&](std::string& b) { PutDword(b, securityEntry + 4, tableSize + 8); }, kBadEncoding},
        {"a table that starts past the end of the file",
         [&](std::string& b) { PutDword(b, securityEntry, static_cast<uint32_t>(b.size()) + 8); },
         kBadEncoding},
        {"an entry of another type", [&](std::string& b) { b[table + 6] = 0x01; }, kNoSignature},
        {"an entry of another revision", [&](std::string& b) { b[table + 5] = 0x01; }, kNoSignature},
        {"an entry longer than the table", [&](std::string& b) { PutDword(b, table, tableSize + 1); },
         kNoSignature},
        {"an entry shorter than its header", [&](std::string& b) { PutDword(b, table, 7); }, kNoSignature},
        {"an entry of its header alone", [&](std::string& b) { PutDword(b, table, 8); }, kBadEncoding},
        {"a byte of the resource section", [](std::string& b) { b[0x200 + 0x30] ^= 0x5A; }, kBadDigest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = original;
        c.change(bytes);
        const std::string path = Host(u"C:\\work\\changed.exe");
        WriteHostFile(path, bytes);
        SetLastError(0);
        EXPECT_EQ(SignerOf(path), u"");
        EXPECT_EQ(GetLastError(), c.error);
        SetLastError(0);
        EXPECT_FALSE(CVerifyTrust().IsSha256Signed(jxplat::HostToWindowsPath(path).c_str()));
        EXPECT_EQ(GetLastError(), c.error);
    }
}

// A signature whose signed content is not a program's image digest in the expected form is damage,
// found before its signer's signature is checked.
TEST_F(SignerTest, SignedContentOfAnotherFormIsDamage) {
    const std::string original = jxtest::ReadHostFile(SelfSigned());
    ASSERT_FALSE(original.empty());
    // The object identifiers of the signed content's type and of a program's image data, as DER.
    const std::string indirectData("\x06\x0A\x2B\x06\x01\x04\x01\x82\x37\x02\x01\x04", 12);
    const std::string imageData("\x06\x0A\x2B\x06\x01\x04\x01\x82\x37\x02\x01\x0F", 12);
    const size_t contentType = original.find(indirectData);
    const size_t image = original.find(imageData);
    ASSERT_NE(contentType, std::string::npos);
    ASSERT_NE(image, std::string::npos);
    ASSERT_EQ(original.at(image - 2), '\x30'); // the SEQUENCE that holds the image data's type
    QrvDebugLevel();                           // its first use reads the registry, which sets the last error
    constexpr DWORD kBadEncoding = 0x80092002;
    const struct {
        const char* what;
        size_t at;
        char value;
    } cases[] = {
        {"content of another type", contentType + 11, '\x05'},
        {"data of another kind than a program's image", image + 11, '\x0E'},
        {"image data that is a SET", image - 2, '\x31'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = original;
        bytes.at(c.at) = c.value;
        const std::string path = Host(u"C:\\work\\content.exe");
        WriteHostFile(path, bytes);
        SetLastError(0);
        EXPECT_EQ(SignerOf(path), u"");
        EXPECT_EQ(GetLastError(), kBadEncoding);
    }
}

// A certificate table of up to 16 MiB is read (padding after its entries is fine); a larger one is
// not a signature but damage.
TEST_F(SignerTest, ACertificateTableUpToItsLimitIsReadAndALargerOneIsDamage) {
    const std::string original = jxtest::ReadHostFile(SelfSigned());
    ASSERT_FALSE(original.empty());
    const size_t securityEntry = 0x40 + 24 + 96 + 4 * 8; // a 32-bit program's security entry
    const uint32_t table = DwordAt(original, securityEntry);
    constexpr uint32_t kLimit = 16u << 20;
    constexpr DWORD kBadEncoding = 0x80092002;
    struct Case {
        uint32_t tableSize;
        std::u16string signer;
        DWORD error;
    };
    for (const Case& c : {Case{kLimit, u"Jx Test Signer", 0}, Case{kLimit + 8, u"", kBadEncoding}}) {
        SCOPED_TRACE(c.tableSize);
        std::string bytes = original;
        bytes.resize(static_cast<size_t>(table) + c.tableSize, '\0');
        PutDword(bytes, securityEntry + 4, c.tableSize);
        const std::string path = Host(u"C:\\work\\padded.exe");
        WriteHostFile(path, bytes);
        SetLastError(0);
        EXPECT_EQ(SignerOf(path), c.signer);
        if (c.signer.empty())
            EXPECT_EQ(GetLastError(), c.error);
    }
}

// A file that cannot be read where the check must read it has no signer, and the read's failure is
// the reason: in its certificate table as in the bytes its digest covers.
TEST_F(SignerTest, AFileThatCannotBeReadHasNoSignerAndTheReadFailureIsTheReason) {
    const std::string path = SelfSigned();
    const std::string bytes = jxtest::ReadHostFile(path);
    const uint32_t table = DwordAt(bytes, 0x40 + 24 + 96 + 4 * 8);
    ASSERT_LT(table, bytes.size());
    QrvDebugLevel(); // its first use reads the registry, which sets the last error
    struct Case {
        const char* what;
        unsigned long long at;
    } cases[] = {
        {"the certificate table", table + 16ull},
        {"the resource section", 0x200 + 0x30},
        {"the last byte of the file", bytes.size() - 1ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        jxplat::MachineDescription machine;
        machine.faultReadFails = {{"C:\\work\\signed.exe", c.at}};
        m_root.Describe(machine);
        SetLastError(0);
        EXPECT_EQ(SignerOf(path), u"");
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CRC));
        SetLastError(0);
        EXPECT_FALSE(CVerifyTrust().IsSha256Signed(jxplat::HostToWindowsPath(path).c_str()));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CRC));
    }
    // Read whole, the same file names its signer.
    m_root.Describe(jxplat::MachineDescription());
    EXPECT_EQ(SignerOf(path), u"Jx Test Signer");
}

// A file cut short after its headers were read gives no digest: the bytes that are no longer there
// never pass for read.
TEST_F(SignerTest, AFileCutWhileItIsCheckedGivesNoDigest) {
    const std::string path = SelfSigned();
    CVtPeFile file;
    ASSERT_TRUE(file.Open(jxplat::HostToWindowsPath(path).c_str()));
    std::filesystem::resize_file(path, 0x100);
    std::vector<unsigned char> digest;
    SetLastError(0);
    EXPECT_FALSE(file.Digest(EVP_sha256(), digest));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
}

// A 64-bit program keeps its directory table further on; its signature is found there.
TEST_F(SignerTest, SignedSixtyFourBitProgramNamesItsSigner) {
    const std::u16string plain = u"C:\\work\\plain64.exe";
    WriteHostFile(Host(plain), jxtest::BuildVersionedPe(0x0001000200030004ull, 0x0001000200030004ull, true));
    const std::u16string signed64 = Sign(plain, u"signed64.exe", "self.pem", "self.key", "sha256");
    EXPECT_EQ(SignerOf(Host(signed64)), u"Jx Test Signer");
    EXPECT_TRUE(CVerifyTrust().IsSha256Signed(signed64.c_str()));
}

// The signer's name is the simple display name of its certificate: the common name, else the
// organizational unit, the organization, the e-mail address of the subject, else an e-mail address
// among its alternative names.
TEST_F(SignerTest, SignerNameIsTheCertificatesSimpleDisplayName) {
    const std::u16string plain = Unsigned(u"plain.exe");
    struct Case {
        const char* subject;
        const char* extension; // "" for none
        const char16_t* name;
    } cases[] = {
        {"/O=Jx Org/OU=Jx Unit/emailAddress=subject@jx.test", "", u"Jx Unit"},
        {"/O=Jx Org/emailAddress=subject@jx.test", "", u"Jx Org"},
        {"/C=DE/emailAddress=subject@jx.test", "subjectAltName=email:alt@jx.test", u"subject@jx.test"},
        {"/C=DE", "subjectAltName=DNS:jx.test,email:alt@jx.test", u"alt@jx.test"},
        {"/C=DE", "subjectAltName=DNS:jx.test", u""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        const std::string stem = "named" + std::to_string(++n);
        ASSERT_TRUE(Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -sha256 -subj '" +
                          std::string(c.subject) + "' " +
                          (*c.extension ? "-addext '" + std::string(c.extension) + "' " : "") + "-keyout " +
                          s_keys + "/" + stem + ".key -out " + s_keys + "/" + stem + ".pem"));
        const std::u16string path =
            Sign(plain, jxtext::W(stem) + u".exe", stem + ".pem", stem + ".key", "sha256");
        EXPECT_EQ(SignerOf(Host(path)), c.name);
    }
}

TEST_F(SignerTest, ChainMustHoldUpToTheCarriedCertificates) {
    const std::u16string plain = Unsigned(u"plain.exe");
    EXPECT_EQ(SignerOf(Host(Sign(plain, u"chain.exe", "chain.pem", "leaf.key", "sha256"))),
              u"Jx Issued Signer");
    // The issuer is not carried: the chain goes on outside the file, which is not checked.
    EXPECT_EQ(SignerOf(Host(Sign(plain, u"leaf.exe", "leaf.pem", "leaf.key", "sha256"))),
              u"Jx Issued Signer");
    // A carried CA of the issuer's name that did not issue the signer's certificate.
    const std::u16string forged = Sign(plain, u"forged.exe", "broken.pem", "leaf.key", "sha256");
    EXPECT_EQ(SignerOf(Host(forged)), u"");
    EXPECT_FALSE(CVerifyTrust().IsSha256Signed(forged.c_str()));
}

TEST_F(SignerTest, AChainThatComesBackToItsSignerHoldsWhenEveryLinkDoes) {
    // Each certificate is signed by the carried one that its issuer names, round in a ring: the
    // walk ends where it began and takes every link as checked.
    EXPECT_EQ(SignerOf(Host(Sign(Unsigned(u"plain.exe"), u"ring.exe", "ring.pem", "ringa.key", "sha256"))),
              u"Jx Ring A");
}

TEST_F(SignerTest, Sha256InTheSignatureOrANestedOne) {
    const std::u16string plain = Unsigned(u"plain.exe");
    const std::u16string sha1 = Sign(plain, u"sha1.exe", "self.pem", "self.key", "sha1");
    const std::u16string sha256 = Sign(plain, u"sha256.exe", "self.pem", "self.key", "sha256");
    const std::u16string nested = Sign(sha1, u"nested.exe", "chain.pem", "leaf.key", "sha256", true);
    const std::u16string nestedSha1 = Sign(sha1, u"nested1.exe", "chain.pem", "leaf.key", "sha1", true);
    EXPECT_FALSE(CVerifyTrust().IsSha256Signed(sha1.c_str()));
    EXPECT_TRUE(CVerifyTrust().IsSha256Signed(sha256.c_str()));
    EXPECT_TRUE(CVerifyTrust().IsSha256Signed(nested.c_str()));
    EXPECT_FALSE(CVerifyTrust().IsSha256Signed(nestedSha1.c_str()));
    // The first (outer) signer names the file.
    EXPECT_EQ(SignerOf(Host(nested)), u"Jx Test Signer");
}

// The signature (PKCS #7) that a signed 32-bit program carries in its certificate table, without the
// padding after it.
std::string SignatureOf(const std::string& program) {
    const size_t securityEntry = 0x40 + 24 + 96 + 4 * 8;
    const uint32_t table = DwordAt(program, securityEntry);
    const std::string entry = program.substr(table + 8, DwordAt(program, table) - 8);
    const auto* begin = reinterpret_cast<const unsigned char*>(entry.data());
    const unsigned char* end = begin;
    PKCS7_free(d2i_PKCS7(nullptr, &end, static_cast<long>(entry.size())));
    return entry.substr(0, static_cast<size_t>(end - begin));
}

// The program with `signature` as its only certificate-table entry.
std::string WithSignature(const std::string& program, const std::string& signature) {
    const size_t securityEntry = 0x40 + 24 + 96 + 4 * 8;
    std::string bytes = program.substr(0, DwordAt(program, securityEntry));
    std::string entry(8, '\0');
    PutDword(entry, 0, static_cast<uint32_t>(8 + signature.size()));
    entry[5] = 0x02; // revision 2.0
    entry[6] = 0x02; // PKCS #7 signed data
    entry += signature;
    entry.resize((entry.size() + 7) & ~size_t{7}, '\0');
    PutDword(bytes, securityEntry + 4, static_cast<uint32_t>(entry.size()));
    return bytes + entry;
}

// `outer` with `inner` added as a nested signature to its signer's unauthenticated attributes, as
// an ASN.1 value of `type`.
std::string Nest(const std::string& outer, const std::string& inner, int type = V_ASN1_SEQUENCE) {
    const auto* in = reinterpret_cast<const unsigned char*>(outer.data());
    std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(d2i_PKCS7(nullptr, &in, static_cast<long>(outer.size())),
                                                     PKCS7_free);
    std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> oid(OBJ_txt2obj("1.3.6.1.4.1.311.2.4.1", 1),
                                                                  ASN1_OBJECT_free);
    EXPECT_TRUE(p7 && oid);
    if (!p7 || !oid)
        return {};
    PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
    EXPECT_TRUE(X509at_add1_attr_by_OBJ(&signer->unauth_attr, oid.get(), type,
                                        reinterpret_cast<const unsigned char*>(inner.data()),
                                        static_cast<int>(inner.size())));
    unsigned char* der = nullptr;
    const int length = i2d_PKCS7(p7.get(), &der);
    std::string bytes(reinterpret_cast<const char*>(der), length > 0 ? length : 0);
    OPENSSL_free(der);
    return bytes;
}

// Nested signatures count down to sixteen levels below the outer one; a deeper one is a crafted
// file and is not looked at. A nested signature is a SEQUENCE: the same bytes as another ASN.1 value
// are not one.
TEST_F(SignerTest, Sha256NestedSixteenLevelsDeepCountsButNotDeeper) {
    const std::u16string plain = Unsigned(u"plain.exe");
    const std::string sha1 =
        jxtest::ReadHostFile(Host(Sign(plain, u"sha1.exe", "self.pem", "self.key", "sha1")));
    const std::string sha256 =
        SignatureOf(jxtest::ReadHostFile(Host(Sign(plain, u"sha256.exe", "self.pem", "self.key", "sha256"))));
    struct Case {
        int depth;
        int type;
        bool counts;
    };
    for (const Case& c : {Case{1, V_ASN1_SEQUENCE, true}, Case{16, V_ASN1_SEQUENCE, true},
                          Case{17, V_ASN1_SEQUENCE, false}, Case{1, V_ASN1_OCTET_STRING, false}}) {
        SCOPED_TRACE(testing::Message() << c.depth << " levels of type " << c.type);
        // SHA-1 signatures of the same program, each holding the next, down to a SHA-256 one.
        std::string signature = sha256;
        for (int level = 0; level < c.depth; ++level)
            signature = Nest(SignatureOf(sha1), signature, c.type);
        const std::u16string path = u"C:\\work\\deep.exe";
        WriteHostFile(Host(path), WithSignature(sha1, signature));
        EXPECT_EQ(SignerOf(Host(path)), u"Jx Test Signer");
        EXPECT_EQ(CVerifyTrust().IsSha256Signed(path.c_str()), c.counts);
    }
}

// Each check gives back the file it opened, whether the file has a signer or not.
TEST_F(SignerTest, EveryCheckGivesBackTheFileItOpened) {
    const std::string signedFile = SelfSigned();
    const std::string plain = Host(Unsigned(u"unsigned.exe"));
    const std::string notes = Host(u"C:\\work\\notes.txt");
    WriteHostFile(notes, "MZ but nothing more");
    SignerOf(signedFile); // first uses (the trace level, OpenSSL's tables) keep what they open
    const jxtest::CHeldResources before = jxtest::CHeldResources::Now();
    for (const std::string& path : {signedFile, plain, notes}) {
        SCOPED_TRACE(path);
        SignerOf(path);
        CVerifyTrust().IsSha256Signed(jxplat::HostToWindowsPath(path).c_str());
        EXPECT_EQ(jxtest::CHeldResources::Now(), before);
    }
}

TEST_F(SignerTest, MachineTrustsListedFilesByTheirContent) {
    const std::string program = Host(u"C:\\work\\setup.exe");
    WriteHostFile(program, std::string("\x7f"
                                       "ELF",
                                       4) +
                               std::string(300, 'x'));
    const std::string sha256 = Sha256Of(program);
    ASSERT_EQ(sha256.size(), 64u);
    std::string upper;
    for (char c : sha256)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    jxplat::MachineDescription description;
    description.trustedFiles = {
        {std::string(64, '0'), "Nobody", true, ""},
        {upper, "Jx Trusted Maker", false, "00112233445566778899AABBCCDDEEFF01234567"}};
    m_root.Describe(description);

    BYTE hash[20] = {};
    DWORD size = sizeof hash;
    std::u16string name;
    CVerifyTrust().GetSignatureSignerName(u"C:\\work\\setup.exe", name, hash, &size);
    EXPECT_EQ(name, u"Jx Trusted Maker");
    ASSERT_EQ(size, 20u);
    EXPECT_EQ(hash[0], 0x00);
    EXPECT_EQ(hash[10], 0xAA);
    EXPECT_EQ(hash[19], 0x67);
    EXPECT_FALSE(CVerifyTrust().IsSha256Signed(u"C:\\work\\setup.exe"));

    // One object answers both questions about a file from one read of it (the engine's own
    // program is large): its second answer is about the content it read first.
    CVerifyTrust trust;
    trust.GetSignatureSignerName(u"C:\\work\\setup.exe", name);
    EXPECT_EQ(name, u"Jx Trusted Maker");

    // The same name with other content is not trusted.
    std::ofstream(program, std::ios::binary | std::ios::app) << "!";
    EXPECT_EQ(SignerOf(program), u"");
    trust.GetSignatureSignerName(u"C:\\work\\setup.exe", name);
    EXPECT_EQ(name, u"Jx Trusted Maker") << "the file was read again";

    // The key survives the description's round trip through machine.json.
    const jxplat::MachineDescription loaded = jxplat::LoadMachineDescription(m_root.Path());
    ASSERT_EQ(loaded.trustedFiles.size(), 2u);
    EXPECT_EQ(loaded.trustedFiles[1].signer, "Jx Trusted Maker");
    EXPECT_FALSE(loaded.trustedFiles[1].sha256Signed);
    EXPECT_EQ(loaded.trustedFiles[1].thumbprint, "00112233445566778899AABBCCDDEEFF01234567");
}

// A listed file's thumbprint is read in either case; one listed without a thumbprint gives none.
TEST_F(SignerTest, AListedThumbprintIsReadInEitherCase) {
    const std::string program = Host(u"C:\\work\\setup.exe");
    WriteHostFile(program, "listed program");
    const std::string sha256 = Sha256Of(program);
    ASSERT_EQ(sha256.size(), 64u);
    const struct {
        const char* thumbprint;
        DWORD size;
    } rows[] = {{"0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d", 20},
                {"0A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D", 20},
                {"", 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.thumbprint);
        jxplat::MachineDescription description;
        description.trustedFiles = {{sha256, "Jx Trusted Maker", true, row.thumbprint}};
        m_root.Describe(description);
        BYTE hash[20] = {};
        DWORD size = sizeof hash;
        std::u16string name;
        CVerifyTrust().GetSignatureSignerName(u"C:\\work\\setup.exe", name, hash, &size);
        EXPECT_EQ(name, u"Jx Trusted Maker");
        ASSERT_EQ(size, row.size);
        if (row.size) {
            EXPECT_EQ(hash[0], 0x0A);
            EXPECT_EQ(hash[5], 0x5F);
            EXPECT_EQ(hash[19], 0x3D);
        }
    }
}

// A listed file is trusted for its whole content: one whose end cannot be read is not trusted by the
// digest of the part before it.
TEST_F(SignerTest, AListedFileThatCannotBeReadWholeIsNotTrusted) {
    const std::string head(0x10000, 'h');
    WriteHostFile(Host(u"C:\\work\\head.bin"), head);
    WriteHostFile(Host(u"C:\\work\\setup.exe"), head + "tail");
    const std::string sha256 = Sha256Of(Host(u"C:\\work\\head.bin"));
    ASSERT_EQ(sha256.size(), 64u);
    jxplat::MachineDescription description;
    description.trustedFiles = {{sha256, "Jx Trusted Maker", true, ""}};
    description.faultReadFails = {{"C:\\work\\setup.exe", head.size() + 1}};
    m_root.Describe(description);
    EXPECT_EQ(SignerOf(Host(u"C:\\work\\setup.exe")), u"");
    EXPECT_EQ(SignerOf(Host(u"C:\\work\\head.bin")), u"Jx Trusted Maker");
}

// A listed file is found by the digest of all its bytes in order, however its length falls on the
// pieces it is read in (none, one, several, more than are read ahead at once), and is not trusted
// when a read fails anywhere in it, also far beyond the first pieces.
TEST_F(SignerTest, AListedFileIsDigestedWholeAndInOrderAtAnyLength) {
    constexpr size_t kPiece = size_t{1} << 20; // what the digest reads at once
    const struct {
        size_t size;
        size_t failAt; // 0: every read succeeds
    } rows[] = {{0, 0},
                {1, 0},
                {kPiece, 0},
                {kPiece + 1, 0},
                {9 * kPiece + 7, 0},
                {kPiece, 1000},
                {9 * kPiece + 7, 8 * kPiece + 3}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.size << " bytes, failing at " << row.failAt);
        std::string bytes(row.size, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 131 + i / 4093) & 0xFF); // no two pieces alike
        const std::string program = Host(u"C:\\work\\setup.exe");
        WriteHostFile(program, bytes);
        const std::string sha256 = Sha256Of(program);
        ASSERT_EQ(sha256.size(), 64u);
        jxplat::MachineDescription description;
        description.trustedFiles = {{sha256, "Jx Trusted Maker", true, ""}};
        if (row.failAt)
            description.faultReadFails = {{"C:\\work\\setup.exe", row.failAt}};
        m_root.Describe(description);
        EXPECT_EQ(SignerOf(program), row.failAt ? u"" : u"Jx Trusted Maker");
        CVerifyTrust trust;
        const std::u16string text = trust.DescribeUntrustedFile(u"C:\\work\\setup.exe");
        EXPECT_NE(text.find(jxtext::W(row.failAt ? "unknown (the file cannot be read)" : sha256)),
                  std::u16string::npos)
            << jxtext::Utf16ToUtf8(text);
    }
}

// A digest begun ahead answers the questions about its file as a digest read when asked: the
// listed signer, or the refusal with the file's digest; a question about another file reads that
// one. The caller's last error stays as it was.
TEST_F(SignerTest, ADigestBegunAheadAnswersAsOneReadWhenAsked) {
    const std::string listed = Host(u"C:\\work\\setup.exe");
    const std::string other = Host(u"C:\\work\\other.exe");
    WriteHostFile(listed, std::string(3 << 20, 'l'));
    WriteHostFile(other, "not listed");
    jxplat::MachineDescription description;
    description.trustedFiles = {{Sha256Of(listed), "Jx Trusted Maker", false, ""}};
    m_root.Describe(description);

    CVerifyTrust trust;
    trust.BeginDigest(u"C:\\work\\setup.exe");
    SetLastError(ERROR_MORE_DATA);
    std::u16string name;
    trust.GetSignatureSignerName(u"C:\\work\\setup.exe", name);
    EXPECT_EQ(name, u"Jx Trusted Maker");
    EXPECT_FALSE(trust.IsSha256Signed(u"C:\\work\\setup.exe"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));

    trust.BeginDigest(u"C:\\work\\setup.exe");
    trust.GetSignatureSignerName(u"C:\\work\\other.exe", name);
    EXPECT_EQ(name, u"");
    const std::string text = jxtext::Utf16ToUtf8(trust.DescribeUntrustedFile(u"C:\\work\\other.exe"));
    EXPECT_NE(text.find("its SHA-256 is " + Sha256Of(other)), std::string::npos) << text;
    EXPECT_EQ(text, jxtext::Utf16ToUtf8(CVerifyTrust::DescribeUntrusted(u"C:\\work\\other.exe")));

    // An object that is never asked waits for its digest before it goes.
    { CVerifyTrust().BeginDigest(u"C:\\work\\setup.exe"); }
}

// One object asked about one file and then another answers for each by its own content.
TEST_F(SignerTest, OneObjectAnswersForEachFileItIsAskedAbout) {
    const std::string listed = Host(u"C:\\work\\setup.exe");
    const std::string other = Host(u"C:\\work\\other.exe");
    WriteHostFile(listed, "listed");
    WriteHostFile(other, "not listed");
    jxplat::MachineDescription description;
    description.trustedFiles = {{Sha256Of(listed), "Jx Trusted Maker", false, ""}};
    m_root.Describe(description);

    CVerifyTrust trust;
    std::u16string name;
    trust.GetSignatureSignerName(u"C:\\work\\setup.exe", name);
    EXPECT_EQ(name, u"Jx Trusted Maker");
    trust.GetSignatureSignerName(u"C:\\work\\other.exe", name);
    EXPECT_EQ(name, u"");
    const std::string text = jxtext::Utf16ToUtf8(trust.DescribeUntrustedFile(u"C:\\work\\other.exe"));
    EXPECT_NE(text.find("its SHA-256 is " + Sha256Of(other)), std::string::npos) << text;
}

// The signer's name reaches the base library's trace once it was read, and only then. The level is
// read once a process, so the check runs in a process of its own that starts at trace level 7.
TEST(SignerTrace, TheSignerIsTracedOnlyOnceItsNameWasRead) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    jxtest::TempMachineRoot root;
    CReg::PutIntToRegistry(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tolvane\\QrvScanP", u"DebugLevel", 7, 0);
    ASSERT_TRUE(CreateDirectoryW(u"C:\\work", nullptr));
    const std::string program = jxplat::WindowsToHostPath(u"C:\\work\\setup.exe");
    WriteHostFile(program, "trusted by its content");
    std::string sha256;
    for (char c : Sha256Of(program))
        sha256 += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    jxplat::MachineDescription description;
    description.trustedFiles = {{sha256, "Jx Traced Maker", false, ""}};
    root.Describe(description);

    EXPECT_EXIT(
        {
            if (QrvDebugLevel() <= 6)
                std::_Exit(2); // the level was read before the registry named it
            std::u16string traced;
            jxplat::SetDebugOutputCapture([&](std::u16string_view text) { traced += text; });
            std::u16string name;
            CVerifyTrust().GetSignatureSignerName(u"C:\\work\\setup.exe", name);
            CVerifyTrust().GetSignatureSignerName(u"C:\\work\\missing.exe", name);
            jxplat::SetDebugOutputCapture(nullptr);
            const bool read = traced.find(u"signer='Jx Traced Maker'") != std::u16string::npos;
            const bool none = traced.find(u"signer=''") != std::u16string::npos;
            std::_Exit(read && !none ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
