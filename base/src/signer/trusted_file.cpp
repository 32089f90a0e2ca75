#include <cctype>
#include <cstdio>

#include "authenticode.h"
#include "jxbase/verifytrust.h"
#include "jxplat/text.h"

namespace {

bool _VtSameHex(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

const jxplat::MachineTrustedFile* VtTrustedFileBySha256(const std::string& sha256) {
    if (sha256.empty())
        return nullptr;
    for (const jxplat::MachineTrustedFile& file : jxplat::Machine().trustedFiles)
        if (_VtSameHex(file.sha256, sha256))
            return &file;
    return nullptr;
}

std::u16string VtDescribeUntrusted(LPCWSTR filePath, const std::string& sha256) {
    return jxtext::Utf8ToUtf16(
        "the program " + jxtext::Utf16ToUtf8(filePath ? filePath : u"") +
        " is not trusted by this machine: its SHA-256 is " +
        (sha256.empty() ? std::string("unknown (the file cannot be read)") : sha256) +
        "; machine.json's \"trustedFiles\" must list it with the signer \"Tolvane Software GmbH\" (see "
        "platform/MACHINE.md)");
}

std::u16string VtReportUntrusted(const std::u16string& text) {
    std::fprintf(stderr, "jxsetup: %s\n", jxtext::Utf16ToUtf8(text).c_str());
    return text;
}

std::u16string CVerifyTrust::DescribeUntrusted(LPCWSTR filePath) {
    return VtDescribeUntrusted(filePath, VtFileSha256(filePath));
}

std::u16string CVerifyTrust::ReportUntrusted(LPCWSTR filePath) {
    return VtReportUntrusted(DescribeUntrusted(filePath));
}
