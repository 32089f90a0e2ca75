// Loading the setup definition "setup.jxsetup" into the data object: the order of the steps,
// and what happens when the definition cannot be read or does not parse.
#include "jxsetupdata/JxData.h"

#include <exception>
#include <system_error>
#include <thread>

#include "jxbase/guards.h"
#include "jxbase/packedtext.h"
#include "jxbase/trace.h"
#include "jxplat/text.h"

namespace JxSetup::Data {
namespace {

const WCHAR* const kModule = u"lib";
const WCHAR* const kContext = u"JxSetup::Data::JxData::LoadConfiguration";
const WCHAR* const kDefinitionName = u"setup.jxsetup";
const WCHAR* const kErrorDumpName = u"errordata.txt";

// The tree is parsed on a thread of its own, so that its many small blocks lie apart from the
// records that the sections' reading makes meanwhile on this thread (the allocator gives each
// thread memory of its own). Freed, the tree then leaves whole pages, which the release hands
// back; made here, it would leave holes between the rows that no later step of the run could use.
CXMLDOMElement _load_ParseApart(CXMLDOMDocument& document, const std::u16string& text) {
    CXMLDOMElement root;
    std::exception_ptr failure;
    DWORD error = 0; // a failed parse leaves its code as this thread's last error, as it would here
    try {
        std::thread parse([&] {
            try {
                root = document.LoadXml(text.c_str());
                error = GetLastError();
            } catch (...) {
                failure = std::current_exception();
            }
        });
        parse.join();
    } catch (const std::system_error&) {
        return document.LoadXml(text.c_str()); // no thread: the parse runs here
    }
    if (failure)
        std::rethrow_exception(failure);
    SetLastError(error);
    return root;
}

} // namespace

bool JxData::LoadConfiguration() {
    JxLog* log = GetLog();
    log->Log(LOG_BEGIN, kModule, kContext, u"");
    CJxDataLock lock(*this);
    auto fail = [&] {
        _load_ReleaseTree();
        log->Log(LOG_END, kModule, kContext, u"%s", u"false");
        return false;
    };

    if (!m_ConfigDocument.Create()) {
        log->Log(LP_ERROR, kModule, kContext, u"Can't initialize MSXML.");
        return fail();
    }

    // The definition's defaults replace every property, except this one switch.
    const std::u16string skipCleaning = GetPropertyValue(u"_SkipCleaningTaskAction");
    log->Log(LP_INFO, kModule, kContext, u"_SkipCleaningTaskAction = %s", skipCleaning.c_str());
    m_Properties.Clear();
    SetProperty(u"_SkipCleaningTaskAction", skipCleaning, 1);
    // A second load replaces the rows of the first one instead of adding them again.
    _load_ResetLists();

    std::u16string text;
    const std::u16string diskPath = m_appDir + kDefinitionName;
    if (_disk_FileExists(diskPath))
        GetXMLContentFromFile(text, diskPath, false);
    else
        GetXMLContentFromFile(text, std::u16string(u"\\$CONFIG\\") + kDefinitionName, true);
    if (text.empty()) {
        log->Log(LP_ERROR, kModule, kContext, u"XML content is empty.");
        return fail();
    }

    m_ConfigRoot = _load_ParseApart(m_ConfigDocument, text);
    m_bConfigurationParsed = !m_ConfigRoot.IsEmpty();
    // Kept packed: the definition's rows repeat their attributes, and deflate takes most of it.
    m_ConfigurationXml = Zippy::PackText(text);
    std::u16string().swap(text);
    if (!m_NoWrapString)
        m_WrapString.clear();
    if (m_ConfigRoot.IsEmpty()) {
        _load_ReportParseError();
        return fail();
    }

    _load_Product();
    // The id names the product's key and its folders below "Setups": anything but one GUID would
    // lead them elsewhere ("..\\x", an empty name, a path). Nothing is read or written after it.
    if (!IsGuidFormId(m_ProductInfo.productid)) {
        log->Log(LP_ERROR, kModule, kContext,
                 u"The product id \"%s\" of the definition is no GUID. The definition is refused.",
                 m_ProductInfo.productid.c_str());
        m_ProductInfo = JxProductInfo();
        for (const WCHAR* name : {u"_PRODUCTID", u"_PRODUCTVERSION", u"Languages"})
            SetProperty(name, u"", 1);
        return fail();
    }
    _load_Conditions();
    _load_Sequences();
    if (!_load_Features())
        return fail();
    _load_Properties();
    _load_Strings();
    _load_Files();
    _load_Registry();
    _load_SelfRegFiles();
    _load_Services();
    _load_Applications();

    _load_ReleaseTree();
    log->Log(LOG_END, kModule, kContext, u"%s", u"true");
    return true;
}

void JxData::_load_ResetLists() {
    m_ProductInfo = JxProductInfo();
    m_SetupSvc = JxSetupSVCData();
    m_Features.clear();
    m_Components.clear();
    // The file actions refer to the loaded rows: the old list goes to them whole, every row where it was.
    JxFileActionState& files = *m_FileActionState;
    if ((files.m_bInitialized || !files.m_DefinitionRows.empty()) && !m_Files.empty())
        files.m_EarlierLoads.push_back(std::move(m_Files));
    m_Files.clear();
    m_SetupFiles.clear();
    m_WatchProcessFiles.clear();
    m_Prerequisites.clear();
    m_RegValuesInstall.clear();
    m_RegValuesUninstall.clear();
    m_RegValuesSetProperty.clear();
    m_RegValuesFeatureCheck.clear();
    m_RegValuesDeleteOnUpdate.clear();
    m_RegValuesRestore.clear();
    m_SelfRegFiles.clear();
    m_SelfUnregFiles.clear();
    m_InstallServices.clear();
    m_UninstallServices.clear();
    m_InstallApps.clear();
    m_UninstallApps.clear();
    m_LaunchAtEndApps.clear();
    m_FinishDialogApps.clear();
    m_ExecuteActions.clear();
    m_PropertyActions.clear();
    m_InstallConditions.clear();
    m_SystemRecommendations.clear();
}

void JxData::_load_ReportParseError() {
    JxLog* log = GetLog();
    const CXMLDOMParseError error = m_ConfigDocument.GetParseError();
    const LONG code = error.IsEmpty() ? 0 : error.GetErrorCode();
    if (code != 0 && code != -1)
        log->Log(LP_ERROR, kModule, kContext, u"Error %08X at line: %li (c: %li): %s",
                 static_cast<DWORD>(code), error.GetLine(), error.GetLinePos(), error.GetReason().c_str());
    else
        log->Log(LP_ERROR, kModule, kContext, u"Error loading XML.");

    if (g_JxSetupEngineLibDebugLevel <= 5)
        return;
    // In the current folder, for the developer who asked for detailed traces.
    log->Log(LP_ERROR, kModule, kContext, u"Dumping XML file and error information to %s.", kErrorDumpName);
    if (!_disk_WriteUtf16File(kErrorDumpName, u"(No detailed error information)\n" + GetConfigurationXml()))
        log->Log(LP_ERROR, kModule, kContext, u"Failed to write %s.", kErrorDumpName);
}

} // namespace JxSetup::Data
