// The install sequence of a run: configuration pages, common update, the install actions, the
// management server, the application launch and the final pages.
#include "jxengine/JxSetupEngineControl.h"

#include "JxSetupEngineControl_Steps.h"

#include "jxactions/JxEmptyFolders.h"
#include "jxbase/reg.h"
#include "jxengine/JxWebCommonUpdate.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxOwnedFolders.h"
#include "jxbase/handleholder.h"

namespace JxSetup::Data {
namespace {

const WCHAR* const kModule = u"lib";

using EngineSteps::Context;
using EngineSteps::IsTrue;

// True only for an existing path that is not a directory; a failed attribute query, whether from a
// missing path or a refused access, also counts as absent.
bool FileExists(const std::u16string& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Splits a comma list, trims each item and drops the empty ones; for example " a, ,b," gives {"a",
// "b"}, and an empty text gives an empty vector.
std::vector<std::u16string> SplitList(const std::u16string& text) {
    std::vector<std::u16string> items;
    size_t start = 0;
    // The test is <= rather than < so that the piece after the last comma is still looked at: with
    // start equal to the size, substr yields an empty item, which is dropped before the break.
    while (start <= text.size()) {
        const size_t comma = text.find(u',', start);
        const std::u16string item = jxtext::Trim(
            text.substr(start, comma == std::u16string::npos ? std::u16string::npos : comma - start));
        if (!item.empty())
            items.push_back(item);
        if (comma == std::u16string::npos)
            break;
        start = comma + 1;
    }
    return items;
}

// The run ends failed, as one whose common update could not be loaded.
void _cu_RecordFailure(JxData& data) {
    JxSequenceData& state = data.m_SequenceData;
    // The finish pages read this flag and record: _execute_Finish_UI_Sequence shows m_Error and
    // ends on the error page; the code and subcode fields are not written here.
    state.m_bFailure = true;
    state.m_Error.m_ActionName = u"CommonUpdate";
    state.m_Error.m_Keyword = u"CommonUpdate";
    state.m_Error.m_Message = u"Failed to load common update";
    state.m_Error.m_Description = u"Failed to load common update";
}

} // namespace

// The steps run in order, each only while the one before succeeded; the application launch and the
// folder cleanup run whatever the outcome. The returned value is that of the last step that ran,
// or of the final pages when those run.
bool JxSetupEngineControl::Execute_InstallSequence() {
    const std::u16string context = Context(u"Execute_InstallSequence");
    JxData& data = *m_pData;
    Instance()->Log(LOG_BEGIN, kModule, context.c_str(), u"");
    data.InitSxsShareCounter();
    data.BlackListSystemFolders();
    // This step always returns true, so result starts true and goOn does not depend on it.
    bool result = _prepare_InstallSequence();
    bool goOn = true;
    if (m_bGuiActive) {
        result = _execute_Prepare_UI_Sequence();
        goOn = result;
    }
    if (goOn) {
        // False marks a first attempt; the call returns true when no update is needed, so the
        // install step still runs.
        result = _executeCommonUpdate(false);
        goOn = result;
    }
    if (goOn) {
        // In DLL mode only a log line is written here; no step is skipped.
        if (IsTrue(data, u"_IsDLLMode"))
            Instance()->Log(LP_INFO, kModule, context.c_str(), u"Skip mount check.");
        data.DeleteMMSDB();
        result = _execute_Install_Sequence();
        goOn = result;
    }
    if (goOn) {
        // A server is configured only when the property asks for it and the run is not an
        // uninstall; the configuration call itself is made only in quiet or DLL runs, while the
        // access key is set for every configuring run and the client is authorized after every
        // successful install step.
        const bool configure = IsTrue(data, u"_ConfigureMMS") && data.GetInstallMode() != u"Uninstall";
        if ((data.IsQuiet() || IsTrue(data, u"_IsDLLMode")) && configure)
            data.ConfigureManamgementServer();
        if (configure)
            data.SetAccessKey();
        data.AuthorizeClient();
    }
    // Runs even after a failed step: it checks m_bSequenceStarted itself, so a run whose sequence
    // never started launches nothing. Its return value is not used.
    _run_Application();
    // A paged run empties the component folders at its last page; without pages an uninstall that
    // ran to its end does it here, or the emptied folders would keep the installation folder.
    const JxSequenceData& sequence = data.m_SequenceData;
    // Unlike most mode checks in this file, this one ignores case.
    if (!m_bGuiActive && jxtext::EqualsNoCase(data.GetInstallMode(), u"Uninstall") &&
        sequence.m_bSequenceStarted && !sequence.m_bFailure && !data.m_UserCancelled) {
        Instance()->Log(LP_INFO, kModule, context.c_str(), u"Removing the emptied folders of the product.");
        data.DeleteAllEmptyFolder();
    }
    // When called, its return replaces result; for a run with a progress callback but no GUI it
    // returns true at once.
    if (m_bGuiActive || data.HasProgressCallback())
        result = _execute_Finish_UI_Sequence();
    // Only once a paged run's last page has emptied the component folders can the installation
    // folder and its maker's folder be found empty and go with the last product.
    data.DeleteEmptyInstallDir();
    // Empties the folders listed by GetCleanEmptyFolder after the installation folder itself has
    // been handled.
    JxEmptyFolders(data.GetCleanEmptyFolder()).CleanFolder();
    Instance()->Log(LOG_END, kModule, context.c_str(), u"%s", result ? u"true" : u"false");
    return result;
}

bool JxSetupEngineControl::_prepare_InstallSequence() {
    JxData& data = *m_pData;
    // The share counters are updated only in update modes 1 or 2.
    data.SetShareCounterUpdateMode(data.m_UpdateMode == 1 || data.m_UpdateMode == 2);
    data.UpdateFeatureVisibility();
    return true;
}

bool JxSetupEngineControl::_execute_Prepare_UI_Sequence() {
    const std::u16string context = Context(u"_execute_Prepare_UI_Sequence");
    JxData& data = *m_pData;
    JxLog* log = Instance();
    log->Log(LP_INFO, kModule, context.c_str(), u"Initialize GUI...\n");
    // A missing GUI object counts the same as a failed initialization: the error box flag and
    // string id are set for the caller to show.
    if (!m_pGui || !m_pGui->InitializeUi()) {
        log->Log(LP_ERROR, kModule, context.c_str(), u"The user interface did not initialize.\n");
        m_bShowErrorBox = true;
        m_nErrorStringId = IDS_GUI_INIT_ERROR;
        return false;
    }
    log->Log(LP_INFO, kModule, context.c_str(), u"GUI initialization done. Doing configure.\n");
    if (m_pGui->DoConfiguration()) {
        log->Log(LP_INFO, kModule, context.c_str(), u"Configuration ok. Executing install.\n");
        m_pGui->PropagateToInstallProgressPage();
        // An uninstall cannot be cancelled once configured; clearing m_CancelAllowed also makes
        // the final pages ignore a cancel request that arrives later.
        if (data.GetInstallMode() == u"Uninstall") {
            m_pGui->SetCancelDisabled(true);
            data.m_CancelAllowed = false;
        }
        // Update mode 3 stops after the configuration pages with false, before the install state
        // is set or the launch property is written.
        if (data.m_UpdateMode == 3)
            return false;
        data.SetInstallState();
        data.SetProperty(u"_ExecuteSequenceLaunched", u"true", 1);
        return true;
    }
    log->Log(LP_INFO, kModule, context.c_str(), u"Configuration failed or aborted.\n");
    // A failed or aborted configuration counts as a user cancel, and the pages are closed here,
    // before any other step runs.
    data.m_UserCancelled = true;
    m_pGui->Finish(kGuiFinishError);
    _gui_Unload();
    // A restart the user has already confirmed is done now; otherwise the reboot query and the
    // reboot itself are suppressed for the rest of the run.
    if (IsTrue(data, u"_PerformRestartConfirmed")) {
        data.PerformRestart();
    } else {
        data.m_SkipRebootQuery = true;
        data.SetProperty(u"_IgnoreReboot", u"true", 1);
    }
    return false;
}

bool JxSetupEngineControl::_executeCommonUpdate(bool retry) {
    // The retry after a failed update in a mini setup is a loop, not a recursion.
    for (;;) {
        JxData& data = *m_pData;
        const std::u16string context = Context(u"_executeCommonUpdate");
        // These values are worked out again on each pass, so a retry sees the components a failed
        // attempt did mount.
        const bool updateOrUpgrade = data.m_UpdateMode == 1 || data.m_UpdateMode == 2;
        const bool miniSetup = !_areAllComponentsMounted();
        const bool firstInstall = data.GetInstallMode() == u"Install";
        bool run = _canRunCommonUpdate(updateOrUpgrade, miniSetup, firstInstall);
        // A retry asked for by the user overrides every reason _canRunCommonUpdate gives for not
        // running.
        if (retry) {
            Instance()->Log(LP_INFO, kModule, context.c_str(),
                            u"User decided to retry the prior failed CommonUpdate.");
            run = true;
        }
        if (!run)
            return true;
        bool result = true;
        const std::u16string component = data.ExpandProperties(u"[ServerComponent]");
        // A mini setup lacks components, so the download is forced instead of using what may
        // already be there.
        if (miniSetup)
            data.SetProperty(u"_forceDownloadCommonUpdate", u"true", 1);
        JxWebCommonUpdate update(&data);
        bool ok = update.ExecuteCommonUpdate(component, true);
        // The signature folders are taken even when the download failed; they are used only after
        // a successful check.
        const std::vector<std::u16string> folders = update.GetSignatureFolders();
        if (ok)
            ok = update.CheckDownloadedFiles();
        // A cancel counts as a failed update and goes through the error answer below.
        if (data.m_UserCancelled) {
            if (m_bGuiActive)
                _gui_Unload();
            result = false;
            ok = false;
        }
        // A good download with m_SkipCommonUpdate set hands the run to the downloaded setup; false
        // is returned either way so this process runs no install steps, and only a failed
        // hand-over records a failure.
        if (ok && data.m_SkipCommonUpdate) {
            if (!_restartEngineAfterCommonUpdate())
                _cu_RecordFailure(data);
            return false;
        }
        // Outsourced packages are mounted only after the download and its check succeeded.
        if (ok)
            ok = _mountOutsourcedWPKS(folders);
        if (!ok) {
            const CommonUpdateErrorAnswer answer = _showCommonUpdateError(miniSetup);
            // Retry loops with retry set, which forces the update to run again; GoOn carries on
            // without it; Abort records the failure and stops the run.
            if (answer == CommonUpdateErrorAnswer::Retry) {
                retry = true;
                continue;
            }
            result = answer == CommonUpdateErrorAnswer::GoOn;
            if (!result)
                _cu_RecordFailure(data);
        }
        return result;
    }
}

bool JxSetupEngineControl::_canRunCommonUpdate(bool updateOrUpgrade, bool miniSetup, bool firstInstall) {
    const std::u16string context = Context(u"_canRunCommonUpdate");
    JxData& data = *m_pData;
    JxLog* log = Instance();
    // A first install outside modes 1 and 2 runs the update, any other run outside them never
    // does, and in modes 1 or 2 a setup with all components runs it while a mini setup runs it
    // only if the property below is empty.
    if (firstInstall && !updateOrUpgrade) {
        log->Log(LP_INFO, kModule, context.c_str(), u"First install. Run common update.");
    } else if (!updateOrUpgrade) {
        std::u16string mode;
        data.GetUpdateModeName(mode);
        log->Log(LP_INFO, kModule, context.c_str(),
                 u"Don't run CommonUpdate. InstallMode: %s UpdateMode: %s MiniSetup: %s",
                 data.GetInstallMode().c_str(), mode.c_str(), data.ExpandProperties(u"[_MiniSetup]").c_str());
        // These early returns skip the checks below; only a run that passed the table is vetoed by
        // them.
        return false;
    } else if (!miniSetup) {
        log->Log(LP_INFO, kModule, context.c_str(),
                 u"(Upgrade OR Update) AND NOT MiniSetup. Run common update.");
    } else if (data.ExpandProperties(u"[_RunMiniSetupCommonUpdate]").empty()) {
        // A mini setup runs the update only while the property is empty.
        log->Log(LP_INFO, kModule, context.c_str(),
                 u"(Upgrade OR Update) AND MiniSetup AND RunMiniSetupCommonUpdate. Run common update.");
    } else {
        return false;
    }
    // Each check below is made even after one has vetoed, so the log names every reason for
    // skipping.
    bool result = true;
    // A stored last state means installing actions have already run in an earlier pass.
    const std::u16string lastState = data.ExpandProperties(u"[_SeqLastState]");
    if (!lastState.empty()) {
        log->Log(LP_INFO, kModule, context.c_str(),
                 u"Setup has executed installing actions before. Skipping CommonUpdate. LastState: %s",
                 lastState.c_str());
        result = false;
    }
    if (IsTrue(data, u"_SkipCommonUpdate")) {
        log->Log(LP_INFO, kModule, context.c_str(), u"CommonUpdate skipped.");
        result = false;
    }
    if (IsTrue(data, u"_IsDLLMode")) {
        log->Log(LP_INFO, kModule, context.c_str(), u"DLL Mode detected. Skip CommonUpdate");
        result = false;
    }
    if (data.IsFeatureActivationMode()) {
        log->Log(LP_INFO, kModule, context.c_str(), u"FeatureActivationMode detected. Skip CommonUpdate");
        result = false;
    }
    return result;
}

bool JxSetupEngineControl::_areAllComponentsMounted() {
    JxData& data = *m_pData;
    // Returns false at the first component not included, so only that one is logged; no features
    // at all counts as complete.
    for (const JxFeature& feature : data.GetFeatures()) {
        for (const JxComponent& component : feature.components) {
            if (!data.IsComponentIncludedEx(component.id)) {
                Instance()->Log(LP_WARNING, kModule, Context(u"_areAllComponentsMounted").c_str(),
                                u"Missing component: %s", component.id.c_str());
                return false;
            }
        }
    }
    return true;
}

bool JxSetupEngineControl::_mountOutsourcedWPKS(const std::vector<std::u16string>& folders) {
    JxData& data = *m_pData;
    bool result = true;
    for (const std::u16string& folder : folders) {
        WIN32_FIND_DATAW found{};
        // Braces in a find pattern are literal, so this matches only names starting with "{" and
        // ending in "}.wpk".
        CFindHandle search(FindFirstFileW(JxFile::CombinePath(folder, u"{*}.wpk").c_str(), &found));
        // A missing folder or one with no match is skipped without changing the result.
        if (search == INVALID_HANDLE_VALUE)
            continue;
        do {
            std::u16string name = found.cFileName;
            // Removes every ".wpk", ignoring case, anywhere in the name: "{A}.WPK" becomes "{A}",
            // the name the component is included under.
            for (size_t at; (at = jxtext::FindNoCase(name, u".wpk")) != std::u16string::npos;)
                name.erase(at, 4);
            if (data.IsComponentIncluded(name))
                continue;
            const std::u16string path = JxFile::CombinePath(folder, found.cFileName);
            // A failed mount is logged and makes the result false, but the rest of the files and
            // folders are still tried.
            if (!data.MountExternalPackage(path, 1)) {
                Instance()->Log(LP_WARNING, kModule, Context(u"_mountOutsourcedWPKS").c_str(),
                                u"Failed to mound file %s", path.c_str());
                result = false;
            }
        } while (FindNextFileW(search, &found));
        // The handle is closed before the next folder opens another search.
        search.Close();
    }
    return result;
}

bool JxSetupEngineControl::_restartEngineAfterCommonUpdate() {
    const std::u16string context = Context(u"_restartEngineAfterCommonUpdate");
    JxData& data = *m_pData;
    JxLog* log = Instance();
    data.SetProgressText(data.ExpandProperties(u"[JXS_PREPARE_SETUPRESTART]"));
    const std::u16string folder = data.ExpandProperties(u"[_CU_SetupExecutionDir]");
    // Packages are unpacked and the setup is started there: only in the folder the downloads went to,
    // which is the product's or was made by this run, never in one a command line names.
    if (!UseFolderForWriting(data, u"_CU_SetupExecutionDir", folder, kModule, context.c_str())) {
        log->Log(LP_ERROR, kModule, context.c_str(),
                 u"The downloaded setup is not started from %s. The setup will abort now.", folder.c_str());
        return false;
    }
    // These properties are for the restarted run, which reads them from the stored settings.
    data.SetProperty(u"_StartAtExecution", u"true", 1);
    data.SetProperty(u"_AllowSecondInstance", u"true", 1);
    data.SetProperty(u"_SupressSplashScreen", u"true", 1);
    // The uninstall and customize packages are written to the execution folder only when not
    // already there.
    for (const WCHAR* package : {u"$UNINSTALL", u"$CUSTOMIZE"})
        if (!FileExists(JxFile::CombinePath(folder, std::u16string(package) + u".wpk")))
            data.ExtractWPK(package, folder);
    for (const JxFeature& feature : data.GetFeatures()) {
        for (const JxComponent& component : feature.components) {
            // For locations "[A], [B]" the split gives "[A]" and "[B]", and each is expanded
            // before the package is looked for.
            const std::vector<std::u16string> places = SplitList(component.componentoutsourcinglocation);
            // A component counts as outsourced only when it allows it, ignoring case, and names at
            // least one location; otherwise its package is looked for in the execution folder.
            const bool outsourced =
                jxtext::EqualsNoCase(component.allowcomponentoutsourcing, u"true") && !places.empty();
            bool found = false;
            if (outsourced) {
                for (const std::u16string& place : places) {
                    const std::u16string expanded = data.ExpandProperties(place);
                    if (FileExists(JxFile::CombinePath(expanded, component.id + u".wpk"))) {
                        log->Log(LP_INFO, kModule, context.c_str(), u"Outsourced file found in: %s",
                                 expanded.c_str());
                        log->Log(LP_INFO, kModule, context.c_str(), u"Outsourced file found: %s",
                                 component.id.c_str());
                        found = true;
                        break;
                    }
                }
            } else {
                found = FileExists(JxFile::CombinePath(folder, component.id + u".wpk"));
            }
            // A missing package is extracted into the execution folder even for an outsourced
            // component, so the restarted setup finds every component.
            if (!found) {
                log->Log(LP_INFO, kModule, context.c_str(), u"Extracting missing component %s to %s",
                         component.id.c_str(), folder.c_str());
                data.ExtractWPK(component.id, folder);
            }
        }
    }
    CReg::PutIntToRegistry(HKEY_LOCAL_MACHINE, u"Software\\Tolvane\\JxSetupEngine", u"spl", 1, 0);
    if (m_bGuiActive)
        m_pGui->GetWindowHandle();
    // The pages of this run end before the restarted run shows its own.
    if (m_bGuiActive) {
        m_pGui->Close();
        _gui_Unload();
    }
    // The restarted run reads this run's properties from the stored settings; this run waits for it
    // and ends with its exit code.
    _run_HandOverToSetup(JxFile::CombinePath(folder, u"setup.exe"),
                         u"/_cuRestart=\"true\" /_noInitDlg=\"true\"");
    // True here means the hand-over happened; the caller still returns false so this run installs
    // nothing itself.
    return true;
}

JxSetupEngineControl::CommonUpdateErrorAnswer JxSetupEngineControl::_showCommonUpdateError(bool miniSetup) {
    const std::u16string context = Context(u"_showCommonUpdateError");
    JxData& data = *m_pData;
    JxLog* log = Instance();
    log->Log(LOG_BEGIN, kModule, context.c_str(), u"");
    CommonUpdateErrorAnswer answer = CommonUpdateErrorAnswer::GoOn;
    if (miniSetup) {
        // A mini setup aborts only when no cancel was made and components are still missing; if
        // the failed update still left all components mounted, or the user cancelled, the answer
        // stays GoOn.
        if (!data.m_UserCancelled && !_areAllComponentsMounted()) {
            log->Log(LP_INFO, kModule, context.c_str(),
                     u"Error while loading components. Setup will abort now.\n");
            answer = CommonUpdateErrorAnswer::Abort;
            // Without a GUI no question is asked and the answer stays Abort; with one, a reply of
            // 1 turns it into Retry.
            if (m_bGuiActive && data.ShowMessage(data.ExpandProperties(u"[ERR_DOWNLOAD_TITLE]"),
                                                 EngineSteps::BoxText(data, u"[ERR_DOWNLOAD_DESCRIPTION]",
                                                                      u"Failed to load common update"),
                                                 17, 0) == 1)
                answer = CommonUpdateErrorAnswer::Retry;
        }
    } else {
        // Outside a mini setup the run always goes on; the warning appears only in a GUI run, when
        // m_SkipCommonUpdate is set and the warning is not switched off by its property.
        if (m_bGuiActive && data.m_SkipCommonUpdate && !IsTrue(data, u"_SkipCommonUpdateWarning"))
            data.ShowMessage(data.ExpandProperties(u"[WRN_DOWNLOAD_TITLE]"),
                             EngineSteps::BoxText(data, u"[WRN_DOWNLOAD_DESCRIPTION]",
                                                  u"The setup will continue without updated components."),
                             48, 0);
        log->Log(LP_INFO, kModule, context.c_str(),
                 u"Error while loading components. Setup will continue without updated components.\n");
    }
    // Only GoOn is logged as true, so a Retry is logged as false.
    log->Log(LOG_END, kModule, context.c_str(), u"%s",
             answer == CommonUpdateErrorAnswer::GoOn ? u"true" : u"false");
    return answer;
}

bool JxSetupEngineControl::_execute_Install_Sequence() {
    const std::u16string context = Context(u"_execute_Install_Sequence");
    JxData& data = *m_pData;
    JxSequenceData& state = data.m_SequenceData;
    // A failure stops the run whether or not its record names a message for the user.
    if (state.m_bFailure) {
        Instance()->Log(LOG_END, kModule, context.c_str(), u"Exit sequence was set.");
        return false;
    }
    // Leaving here keeps m_bSequenceStarted false, so the application launch and the uninstall
    // folder cleanup do nothing afterwards.
    if (state.m_bRebootRequired) {
        Instance()->Log(LOG_END, kModule, context.c_str(), u"Reboot required. Exit sequence.");
        return false;
    }
    // Marked started before anything else runs, so the later steps treat the run as having begun
    // even when the shutdown below fails.
    state.m_bSequenceStarted = true;
    data.AcquireShutdownLocks();
    bool result = true;
    // m_bUnprotectProduct comes from the UnprotectProduct property read while preparing the run.
    if (m_bUnprotectProduct) {
        result = data.ShutdownActions();
        if (!result) {
            data.SetProperty(u"_CloseSecondInstance", u"true", 1);
            // _uiNoEndMessage makes the final pages show nothing, and the codes stored here go
            // with the failure record.
            data.SetProperty(u"_uiNoEndMessage", u"true", 1);
            state.m_bFailure = true;
            state.m_Error.m_ActionName = u"ShutdownActions";
            state.m_Error.m_Keyword = u"SERVICESHUTDOWN";
            state.m_Error.m_Message = u"ERR_SERVICESHUTDOWN";
            state.m_Error.m_nCode = -101;
            state.m_Error.m_nSubCode = -1003;
        }
        // A cancel made during the shutdown actions also stops the run before the sequence runs.
        if (data.m_UserCancelled)
            result = false;
        if (!result)
            return false;
    }
    // Its return value is not used; once reached, this method returns true.
    data.Sequence_Execute();
    return result;
}

bool JxSetupEngineControl::_run_Application() {
    const std::u16string context = Context(u"_run_Application");
    JxData& data = *m_pData;
    Instance()->Log(LOG_BEGIN, kModule, context.c_str(), u"");
    // m_bSkipFinish skips both the service check and the launch.
    if (data.m_SequenceData.m_bSkipFinish) {
        Instance()->Log(LOG_END, kModule, context.c_str(), u"Skip");
        return true;
    }
    if (data.m_SequenceData.m_bSequenceStarted) {
        // Services are checked after any started run, uninstalls included; applications are
        // launched only when the mode is not Uninstall.
        data.CheckAndActivateServices();
        if (data.GetInstallMode() != u"Uninstall")
            data.LaunchAppsAtEndOfSetup();
    }
    Instance()->Log(LOG_END, kModule, context.c_str(), u"%s", u"true");
    return true;
}

bool JxSetupEngineControl::_execute_Finish_UI_Sequence() {
    // Only a GUI run has final pages; a run with a progress callback alone has none.
    if (!m_bGuiActive || !m_pGui || !m_pGui->GetGuiObject())
        return true;
    const std::u16string context = Context(u"_execute_Finish_UI_Sequence");
    JxData& data = *m_pData;
    JxSequenceData& state = data.m_SequenceData;
    // With _uiNoEndMessage set no page or message is shown, but the GUI is still unloaded.
    if (!IsTrue(data, u"_uiNoEndMessage")) {
        // A cancel that came once the run could no longer be cancelled was refused: the run went on.
        if (data.m_CancelAllowed && m_pGui->IsCancelRequested()) {
            // m_CancelAllowed is cleared for an uninstall, so a cancel requested there falls
            // through to the normal end pages.
            m_pGui->Finish(kGuiFinishCancel);
        } else {
            // Emptying the component folders here is what lets Execute_InstallSequence later find
            // the installation folder empty.
            data.DeleteAllEmptyFolder();
            const std::u16string uri = data.ExpandProperties(u"[ShowUriAfterSetup_URI]");
            // The address is opened only after a first install, when the property asks for it and
            // the address is not empty.
            if (data.GetInstallMode() == u"Install" && IsTrue(data, u"ShowURIAfterSetup") && !uri.empty())
                data.ExecAppWait(data.ExpandProperties(u"[SystemFolder]\\cmd.exe"), u"/k start " + uri, false,
                                 true, false, false, JxData::kExecNoTimeLimit);
            // A warning with a message is shown before the failure or restart handling, so both
            // can appear in one run.
            if (state.m_bWarning && !state.m_Warning.m_Message.empty())
                _finish_ShowRecord(state.m_Warning, LP_WARNING, 48, 0);
            // Whatever step failed, the run ends on the failure page with its reason.
            if (state.m_bFailure) {
                _finish_ShowRecord(state.m_Error, LP_ERROR, 16, 1);
                m_pGui->Finish(kGuiFinishError);
            } else if (state.m_bRebootRequired && !state.m_RestartRequest.m_Message.empty()) {
                const JxRestartRequest& request = state.m_RestartRequest;
                // Without a caption of its own the question uses the expanded product name.
                const std::u16string caption =
                    request.m_Caption.empty() ? u"[PRODUCTNAME]" : request.m_Caption;
                // Properties are stored and the setup is set to run again after a reboot before
                // the question is asked, so both happen whatever the answer.
                data.WriteAllTemporaryStoredProperties();
                data.RestartSetupAfterRebootXP(request.m_Arguments, true);
                const std::u16string question = EngineSteps::BoxText(
                    data, request.m_Message, u"The computer must restart to finish the setup. Restart now?");
                if (data.ShowMessage(data.ExpandProperties(caption), question, 36, 0) == 1)
                    data.PerformRestart();
                // The user has answered the restart question: the end of the run asks nothing more
                // and restarts nothing on its own, so a "no" keeps the machine running.
                data.m_SkipRebootQuery = true;
                // A pending restart ends with the same finish kind as a failure.
                m_pGui->Finish(kGuiFinishError);
            } else {
                m_pGui->Finish(kGuiFinishNormal);
            }
        }
    }
    Instance()->Log(LP_INFO, kModule, context.c_str(), u"Unloading the user interface.");
    _gui_Unload();
    return true;
}

void JxSetupEngineControl::_finish_ShowRecord(const JxErrorInfo& record, int level, UINT type, int value) {
    JxData& data = *m_pData;
    // As with the restart question, an empty title falls back to the product name, expanded below.
    const std::u16string caption = record.m_Title.empty() ? u"[PRODUCTNAME]" : record.m_Title;
    // Logged under the final-pages context, since that is the only caller; the type and value are
    // passed on unchanged to ShowMessage.
    Instance()->Log(level, kModule, Context(u"_execute_Finish_UI_Sequence").c_str(),
                    u"Action: %s - Feature: %s - Message: %s", record.m_ActionName.c_str(),
                    record.m_FeatureName.c_str(), record.m_Description.c_str());
    data.ShowMessage(data.ExpandProperties(caption), EngineSteps::RecordText(data, record), type, value);
}

} // namespace JxSetup::Data
