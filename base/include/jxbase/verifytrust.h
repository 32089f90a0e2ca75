// Who signed a program file: the Authenticode signature embedded in a portable executable. The
// signature must hold for the file as it is now (the image digest it signs and the certificates it
// carries, each signed by the next); its chain is not checked against trusted roots, revocation
// lists or time stamps. A file whose signature does not hold has no signer.
#pragma once

#include <future>
#include <string>

#include <windows.h>

namespace jxplat {
struct MachineTrustedFile;
}

// One object answers the questions about one file with one read of it: it remembers the file it
// was last asked about. Ask a new object about a file that may have changed since.
class CVerifyTrust {
public:
    CVerifyTrust() = default;
    ~CVerifyTrust(); // waits for a digest begun and not asked for
    CVerifyTrust(const CVerifyTrust&) = delete;
    CVerifyTrust& operator=(const CVerifyTrust&) = delete;

    // Starts reading the file's digest on a thread of its own, so that the read overlaps what the
    // caller does before it asks about the file; the first question waits for it. Nothing is
    // judged before that question.
    void BeginDigest(LPCWSTR filePath);

    // The simple display name of the signer's certificate, or "" for a file without a valid
    // embedded signature. With hash and hashSize, hash receives the certificate's SHA-1 thumbprint
    // and *hashSize its length; *hashSize is 0 when the name is empty or the buffer is too small.
    void GetSignatureSignerName(LPCWSTR filePath, std::u16string& signerName, BYTE* hash = nullptr,
                                DWORD* hashSize = nullptr);

    // True when the signature, or a valid nested signature at any depth, uses SHA-256.
    bool IsSha256Signed(LPCWSTR filePath);

    // What makes this machine trust a program it does not trust: the program's SHA-256 and the
    // machine's list of trusted files that must name it with the maker as signer.
    static std::u16string DescribeUntrusted(LPCWSTR filePath);
    // DescribeUntrusted, also written to the standard error of the process for the person who
    // started the program from a shell.
    static std::u16string ReportUntrusted(LPCWSTR filePath);
    // The same from the digest this object read of the file (read now when it has none), so that
    // a large program is not read again to say why it is refused.
    std::u16string DescribeUntrustedFile(LPCWSTR filePath);
    std::u16string ReportUntrustedFile(LPCWSTR filePath);

private:
    // The machine's trusted-file entry of the file's content (nullptr for none), digested once per
    // path for this object.
    const jxplat::MachineTrustedFile* _TrustedFile(LPCWSTR filePath);

    // The SHA-256 of the file's content ("" when it cannot be read whole), read once per path.
    const std::string& _Sha256(LPCWSTR filePath);

    bool m_bTrustedKnown = false;
    std::u16string m_TrustedPath;
    const jxplat::MachineTrustedFile* m_pTrusted = nullptr;
    std::u16string m_DigestPath;
    std::future<std::string> m_Digest; // begun and not yet taken
    bool m_bDigestKnown = false;
    std::string m_Sha256;
};
