#include <algorithm>

#include "jxpack.h"
#include "jxpack_carrier.h"
#include "jxplat/text.h"
#include "jxplat/machine.h"
#include "jxvfs/container/CPkgAccessor.h"
#include "jxvfs/selfcheck/CCarrierCheck.h"
#include "jxvfs/selfcheck/CSelfcheck.h"

namespace jxpack {

bool VerifyPackages(const std::string& carrierPath, const VerifyOptions& options, std::u16string* report,
                    std::string* error) {
    CFilePkgAccessor carrier(jxplat::HostToWindowsPath(carrierPath));
    CCarrierCheck check;
    CSelfcheck selfcheck(&check);
    DWORD bits = kSelfcheckDataCrc | kSelfcheckFileTest;
    if (options.md5)
        bits |= kSelfcheckMd5;
    if (options.sha1)
        bits |= kSelfcheckSha1;
    selfcheck.Configure(options.verbosity, bits, nullptr);
    const bool scanned = check.Scan(selfcheck, carrier);
    // How many packages the walk found and where they end against the carrier's end: a carrier cut
    // exactly between two packages walks cleanly, and only these figures show what is missing.
    std::u16string found;
    ULONGLONG end = 0;
    for (const CCarrierCheck::PACKAGE& package : check.Packages()) {
        found += (found.empty() ? u"" : u", ") + package.name;
        end = std::max(end, package.dataStart + package.header.dataSize);
    }
    const std::u16string summary =
        u"packages: " + jxtext::ToText(static_cast<unsigned long long>(check.Packages().size())) +
        (found.empty() ? u"" : u" (" + found + u")") + u"; the last ends at byte " +
        jxtext::ToText(static_cast<unsigned long long>(end)) + u", the carrier at byte " +
        jxtext::ToText(static_cast<unsigned long long>(carrier.GetSize())) + u"\r\n";
    const bool finalized = selfcheck.FinalizeCheck();
    // The whole list, judged as the check's end judges it; the tool prints instead of writing a dump.
    const bool ok = scanned && finalized && !selfcheck.HasFileTestFailed();
    if (report != nullptr) {
        *report = selfcheck.GetDumpText();
        // The dump's heading of the error list stands also over an empty one: a person reads it as
        // a failure.
        const std::u16string heading = u"Error list:\r\n";
        if (selfcheck.GetErrors().empty() && report->ends_with(heading))
            report->resize(report->size() - heading.size());
        // What each error means, for a person.
        for (const std::u16string& line : selfcheck.DescribeErrors(0))
            *report += line + u"\r\n";
        *report += summary;
    }
    if (!ok && error != nullptr)
        *error = CarrierScanFailure(carrierPath, selfcheck, check);
    return ok;
}

} // namespace jxpack
