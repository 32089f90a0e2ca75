#include "jxpack_carrier.h"

#include <algorithm>
#include <sys/stat.h>

#include "jxplat/text.h"
#include "jxvfs/container/PackageFormat.h"
#include "jxvfs/selfcheck/CCarrierCheck.h"
#include "jxvfs/selfcheck/CSelfcheck.h"

namespace jxpack {

namespace {

std::string _carrier_ErrorText(const CSelfcheck& selfcheck) {
    std::string text;
    for (const ERROR_ENTRY& e : selfcheck.GetErrors())
        text += jxtext::N(jxtext::Format(u" %08X-%08X-%08X'%08X", e.code, e.detail, e.valueHigh, e.valueLow));
    return text;
}

} // namespace

std::string CarrierOpenFailure(const std::string& path, DWORD windowsError, const std::string& what) {
    // The carrier's open takes a folder for a missing file; a person typed the name of a folder.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return path + " is a folder, not " + what;
    // A carrier that opened but holds no byte is recorded without a Windows error.
    if (windowsError == 0)
        return path + " is not " + what + ": it is empty";
    return path + " could not be opened (Windows error " + std::to_string(windowsError) + ")";
}

std::string CarrierScanFailure(const std::string& path, const CSelfcheck& selfcheck,
                               const CCarrierCheck& check) {
    const std::vector<ERROR_ENTRY> errors = selfcheck.GetErrors();
    for (const ERROR_ENTRY& e : errors) {
        if (e.code != jxpkg::kErrCarrierOpen || e.detail != jxpkg::kDetailCarrierOpen)
            continue;
        return CarrierOpenFailure(path, e.valueLow, "a package file");
    }
    // No package header anywhere (only "no header here" and "no progress"): no damage, no packages.
    const bool headerSeen = std::any_of(errors.begin(), errors.end(), [](const ERROR_ENTRY& e) {
        return e.code == jxpkg::kErrMetaCrc || e.code == jxpkg::kErrMetaDecode ||
               e.code == jxpkg::kErrMetaMemory || e.code == jxpkg::kErrDataBounds ||
               e.code == jxpkg::kErrDataCrc ||
               (e.code == jxpkg::kErrStructure && e.detail != jxpkg::kDetailNoProgress);
    });
    if (check.Packages().empty() && !headerSeen)
        return path + " is not a package file: it holds no package";
    const std::string codes = _carrier_ErrorText(selfcheck);
    // The file test records nothing in the list: a file whose content does not match its checksum.
    return "the packages of " + path + " are damaged:" +
           (codes.empty() ? std::string(" a file's content does not match its checksum") : codes);
}

} // namespace jxpack
