// The applications started at the end of a run: the end-of-setup list and the finish-page list.
// Every check of a row is made and logged, even after one has already decided against it.
#include <optional>

#include <windows.h>

#include "jxbase/wow64guard.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"
#include "jxsetupdata/JxFile.h"

namespace JxSetup::Data {
namespace {

constexpr const WCHAR* kModule = u"lib";
constexpr const WCHAR* kContext = u"JxSetup::Data::JxData::LaunchASetup";

} // namespace

// Each row starts with run set, and every failing check clears it. A row is started only when its
// condition holds, its feature passes, a 64-bit row finds a 64-bit system and the expanded path
// names an existing file. The result is 0 whatever happened to the rows.
int JxData::LaunchASetup(const std::vector<JxApplication>& apps) {
    CJxDataLock lock(*this);
    JxLog* log = GetLog();
    log->Log(LOG_BEGIN, kModule, kContext, u"");
    // Released once, before the first row, and not taken again here, so the programs started
    // below, some of them waited for, run without those locks held.
    ReleaseGlobalLocks();
    for (const JxApplication& app : apps) {
        JxFeature feature;
        GetFeature(feature, app.featurename);
        const std::u16string path = ExpandProperties(app.path);
        // Only the text true, in any case, waits; an empty or any other value starts without
        // waiting.
        const bool wait = jxtext::EqualsNoCase(app.wait, u"true");
        log->Log(LP_INFO, kModule, kContext, u"Run App %s?", path.c_str());
        bool run = true;
        if (!GetConditionResult(app.condition)) {
            log->Log(LP_INFO, kModule, kContext, u"Do not run app. Condition failed.");
            run = false;
        }
        // An activatable feature is judged by its activation alone; any other by the install mode.
        // Install needs the state FeatureStateInstalled, Maintenance rejects only
        // FeatureStateAbsent, and any other mode checks no state.
        if (feature.m_Activatable) {
            if (!IsFeatureActivated(app.featurename)) {
                log->Log(LP_INFO, kModule, kContext, u"Do not run app. Feature %s is not activated",
                         app.featurename.c_str());
                run = false;
            }
        } else {
            const std::u16string installMode = GetInstallMode();
            const std::u16string state = GetFeatureState(app.featurename);
            if (jxtext::EqualsNoCase(installMode, u"Install")) {
                if (!jxtext::EqualsNoCase(state, u"FeatureStateInstalled")) {
                    log->Log(LP_INFO, kModule, kContext, u"Do not run app. Feautre %s is not installed.",
                             app.featurename.c_str());
                    run = false;
                }
            } else if (jxtext::EqualsNoCase(installMode, u"Maintenance")) {
                if (jxtext::EqualsNoCase(state, u"FeatureStateAbsent")) {
                    log->Log(LP_INFO, kModule, kContext, u"Do not run app. Feature %s was uninstalled.",
                             app.featurename.c_str());
                    run = false;
                }
            }
        }
        // Lives for one row only: made where the log says redirection is disabled, it stays
        // through the file check and the start, and ends before the next row.
        std::optional<CWow64FsRedirectionGuard> redirection;
        // Found anywhere in the platform text, so x64 or Win64 both mark a 64-bit row; a row
        // without 64 is checked and started with redirection left as it is.
        if (jxtext::FindNoCase(app.plattform, u"64") != std::u16string::npos) {
            if (GetConditionResult(u"_[VersionNT64]")) {
                log->Log(LP_INFO, kModule, kContext, u"Disable FSRedirection");
                redirection.emplace(true);
            } else {
                log->Log(LP_INFO, kModule, kContext, u"Do not run app. 64 Bit app can't run on 32 Bit OS.");
                run = false;
            }
        }
        if (!JxFile::FileExists(path)) {
            log->Log(LP_INFO, kModule, kContext, u"Do not run app. App not found");
            run = false;
        }
        if (run) {
            const std::u16string arguments = ExpandProperties(app.argument);
            if (jxtext::EqualsNoCase(GetPropertyValue(u"_IsDLLMode"), u"true")) {
                log->Log(LP_INFO, kModule, kContext, u"Run app in active sessions");
                // Split at the last backslash: C:\App\run.exe gives folder C:\App and file
                // run.exe, while a path with no backslash gives both empty.
                const size_t slash = path.find_last_of(u'\\');
                const std::u16string folder = slash == std::u16string::npos ? u"" : path.substr(0, slash);
                const std::u16string file = slash == std::u16string::npos ? u"" : path.substr(slash + 1);
                JxFile::LaunchFileInActiveSessions(folder, file, arguments, wait);
            } else {
                log->Log(LP_INFO, kModule, kContext, u"Run app in current session");
                // The row's wait is passed on and the call gets no time limit.
                ExecAppWait(path, arguments, false, false, wait, false, kExecNoTimeLimit);
            }
        }
        if (redirection) {
            log->Log(LP_INFO, kModule, kContext, u"Revert FSRedirection");
            redirection.reset();
        }
    }
    log->Log(LOG_END, kModule, kContext, u"");
    return 0;
}

void JxData::LaunchAppsAtEndOfSetup() {
    CJxDataLock lock(*this);
    JxLog* log = GetLog();
    log->Log(LOG_BEGIN, kModule, u"JxSetup::Data::JxData::LaunchAppsAtEndOfSetup", u"");
    // A failed shutdown starts them on its way out, and the end of the run would start them again.
    if (m_EndOfSetupAppsLaunched)
        log->Log(LP_INFO, kModule, u"JxSetup::Data::JxData::LaunchAppsAtEndOfSetup",
                 u"The applications were started already in this run.");
    else
        LaunchASetup(m_LaunchAtEndApps);
    // Set after either branch, so a later call only logs: this method starts the end-of-setup list
    // at most once per run.
    m_EndOfSetupAppsLaunched = true;
    log->Log(LOG_END, kModule, u"JxSetup::Data::JxData::LaunchAppsAtEndOfSetup", u"");
}

// Has no such flag: each call starts the finish-page list again.
void JxData::LaunchFinishDialogApps() {
    CJxDataLock lock(*this);
    JxLog* log = GetLog();
    log->Log(LOG_BEGIN, kModule, u"JxSetup::Data::JxData::LaunchFinishDialogApps", u"");
    LaunchASetup(m_FinishDialogApps);
    log->Log(LOG_END, kModule, u"JxSetup::Data::JxData::LaunchFinishDialogApps", u"");
}

} // namespace JxSetup::Data
