// The run that only checks the program's packages (self-check options on the command line): it
// succeeds when every check passed and fails otherwise, naming what failed.
#include "JxSetupEngineControl_Steps.h"
#include "jxsetupdata/JxLog.h"
#include "jxvfs/PackageMgr.h"

namespace JxSetup::Data::EngineSteps {

bool SelfcheckPassed(CJxSetupWrap& wrap) {
    const std::u16string context = Context(u"_init_VFS");
    // The findings are read before the check ends: its end empties them.
    CSelfcheck& check = PackageMgr::Instance()->GetSelfcheck();
    if (check.IsCheckActive())
        check.FinalizeCheck();
    std::vector<std::u16string> findings = check.DescribeErrors(0);
    for (const std::u16string& file : check.GetFailedFiles())
        findings.push_back(u"file " + file + u" does not match its checksum");
    // Mounting names the same damage again; its reasons stand only where nothing else is named.
    if (findings.empty())
        findings = wrap.GetMountFailures();
    JxLog* log = Instance();
    if (wrap.GetSelfcheckResultOk()) {
        log->Log(LP_INFO, u"lib", context.c_str(), u"The package self-check passed.");
        return true;
    }
    if (findings.empty())
        findings.push_back(u"the packages of the program could not be read");
    for (const std::u16string& finding : findings)
        log->Log(LP_ERROR, u"lib", context.c_str(), u"The package self-check failed: %s", finding.c_str());
    return false;
}

} // namespace JxSetup::Data::EngineSteps
