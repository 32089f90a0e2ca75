#include "jxengine/JxSetupEngineControl.h"

#include <new>

#include "jxbase/files.h"
#include "jxbase/trace.h"
#include "jxvfs/PackageMgr.h"

namespace JxSetup::Data {
namespace {
const WCHAR* const kModule = u"lib";

// The copies of packaged modules and programs ("jx" + 8 characters + ".dll.tmp" in the temporary
// folder) go when their last user releases them; a run that was ended by force leaves them behind.
// Only one setup runs past the single-instance lock, and it has loaded none of its own yet, so the
// copies found then belong to no live run (a copy that is in use cannot be deleted and stays).
void _init_RemoveStaleModuleCopies() {
    WCHAR buffer[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH)
        return;
    const std::u16string folder(buffer, length);
    if (!DeleteFileOrDirectory(folder.c_str(), u"jx*.dll.tmp", 0))
        Instance()->Log(LP_WARNING, kModule, u"JxSetup::Data::JxSetupEngineControl::AcquireSingleInstance",
                        u"Copies of modules left in %s by an earlier run could not all be removed.",
                        folder.c_str());
}

} // namespace

JxSetupEngineControl::JxSetupEngineControl() : m_pData(std::make_unique<JxData>()) {
    ReadDebugLevel();
}

JxSetupEngineControl::~JxSetupEngineControl() {
    // A run that ended on a path that kept the GUI module (handed over to the stored setup, ended by an
    // exception) releases its GUI object here, while the data object it is bound to still exists.
    if (m_pGui && m_pData)
        _gui_Unload();
    // The data object goes first; the pool and the GUI holder follow as members.
    std::unique_ptr<JxData> data = std::move(m_pData);
    data.reset();
}

void JxSetupEngineControl::HandOverPackageTree() {
    if (!m_pData)
        return;
    try {
        m_pData->m_EndOfRunRelease.Add(PackageMgr::Instance()->DetachTree());
    } catch (const std::bad_alloc&) {
        // The tree stays with the manager, which frees it when the process ends.
    }
}

bool JxSetupEngineControl::RunSupportModes() {
    if (!m_pData->ExecuteSupportFunctions())
        return true;
    // A support run does no installation and skips the finish, so its exit code is decided here:
    // work that failed is never reported as success.
    if (m_pData->m_bSupportModeFailed) {
        Instance()->Log(LP_ERROR, kModule, u"JxSetup::Data::JxSetupEngineControl::RunSupportModes",
                        u"A support mode failed.");
        m_nExitCode = 1;
    }
    return false;
}

bool JxSetupEngineControl::AcquireSingleInstance() {
    if (!m_pData || !m_pData->OpenGlobalMutex())
        return false;
    _init_RemoveStaleModuleCopies();
    return true;
}

bool JxSetupEngineControl::PrepareGui() {
    m_bGuiActive = false;
    // A quiet run, or one as LocalSystem, has no GUI module.
    if (m_pData->IsQuiet() || IsLocalSystem())
        return true;
    std::unique_ptr<JxSetupGUI> previous = std::move(m_pGui);
    m_pGui = std::make_unique<JxSetupGUI>(this, false);
    previous.reset();
    m_pData->SetGui(m_pGui->GetGuiObject());
    if (!m_pGui->Initialize(m_pData.get())) {
        Instance()->Log(LP_ERROR, kModule, u"JxSetup::Data::JxSetupEngineControl::PrepareGui",
                        u"The user interface could not be initialized.");
        m_bShowErrorBox = true;
        m_nErrorStringId = IDS_GUI_INIT_ERROR;
        // The module is not left loaded behind a run that ends here.
        _gui_Unload();
        return false;
    }
    m_bGuiActive = true;
    if (std::u16string(GetCommandLineW()).find(u"/Selftest") != std::u16string::npos) {
        Instance()->Log(LP_INFO, kModule, u"JxSetup::Data::JxSetupEngineControl::PrepareGui",
                        u"Running the self-test of the user interface.");
        m_pGui->RunSelftest(1);
        m_pData->m_SequenceData.m_bSkipFinish = true;
        _gui_Unload();
        return false;
    }
    m_pGui->Show();
    return true;
}

void JxSetupEngineControl::_gui_Unload() {
    if (m_pGui)
        m_pGui->Unload();
    m_pData->UnbindGui();
    m_bGuiActive = false;
}

// Prepare_SystemEnvironment, Set_FeatureActivationStatesForUpdate and SetActivationStateOfAllFeatures
// are in JxSetupEngineControl_Prepare.cpp; Execute_InstallSequence in
// JxSetupEngineControl_InstallSequence.cpp.

} // namespace JxSetup::Data
