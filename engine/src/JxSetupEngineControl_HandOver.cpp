// Handing the run over to another engine process (the stored setup of the installed product, the
// newer setup a common update downloaded): the properties go along in the stored temporary
// settings, addressed to that one process; this run waits for it and ends with its exit code.
#include "jxengine/JxSetupEngineControl.h"

#include "jxbase/reg.h"
#include "jxplat/combaseapi.h"
#include "jxplat/oleauto.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxFile.h"

namespace JxSetup::Data {
namespace {

const WCHAR* const kModule = u"lib";
const WCHAR* const kContext = u"JxSetup::Data::JxSetupEngineControl::_run_HandOverToSetup";
// Names the run that the stored temporary settings are written for (see the stored settings).
const WCHAR* const kSettingsOwner = u"_TmpSettingsOwner";

std::u16string _handover_NewOwner() {
    GUID guid{};
    WCHAR text[40] = {};
    if (FAILED(CoCreateGuid(&guid)) || StringFromGUID2(guid, text, 40) == 0)
        return u"{" + jxtext::Format(u"%lu-%lu", GetCurrentProcessId(), GetTickCount()) + u"}";
    return text;
}

// The arguments of this run without a settings owner it was started with: the child gets its own.
std::u16string _handover_WithoutOwner(std::u16string arguments) {
    const std::u16string switchText = std::u16string(u"/") + kSettingsOwner + u"=";
    for (size_t at = jxtext::FindNoCase(arguments, switchText); at != std::u16string::npos;
         at = jxtext::FindNoCase(arguments, switchText)) {
        size_t end = arguments.find(u' ', at);
        end = end == std::u16string::npos ? arguments.size() : end;
        while (at > 0 && arguments[at - 1] == u' ')
            --at;
        arguments.erase(at, end - at);
    }
    return arguments;
}

} // namespace

void JxSetupEngineControl::_run_HandOverToSetup(const std::u16string& program,
                                                const std::u16string& arguments) {
    JxData& data = *m_pData;
    JxLog* log = Instance();
    const std::u16string owner = _handover_NewOwner();
    data.SetProperty(kSettingsOwner, owner, 1);
    data.WriteAllTemporaryStoredProperties();
    data.SetProperty(kSettingsOwner, u"", 1);
    // The machine-wide locks of a shutdown, which the child takes itself, are not held while it runs;
    // the single-instance lock stays with this run, which stands for its child.
    data.ReleaseGlobalLocks();
    std::u16string commandLine = u"\"" + program + u"\"";
    const std::u16string passed = _handover_WithoutOwner(arguments);
    if (!passed.empty())
        commandLine += (passed.front() == u' ' ? u"" : u" ") + passed;
    // Allowed beside this run also when the stored settings could not be written: a child that took
    // itself for a second instance would end without doing the run.
    commandLine +=
        std::u16string(u" /_AllowSecondInstance=\"true\" /") + kSettingsOwner + u"=\"" + owner + u"\"";
    log->Log(LP_INFO, kModule, kContext, u"Handing the run over to %s and waiting for it.", program.c_str());
    const int32_t code =
        data.ExecAppWait(u"", commandLine, false, false, true, false, JxData::kExecNoTimeLimit);
    // Settings the child never read are removed: no later run takes them for its own.
    const std::u16string productId = data.GetProductId();
    const std::u16string productKey = u"JxSetup\\" + productId;
    const std::u16string left = CReg::GetStringFromRegistry(
        HKEY_CLASSES_ROOT, (productKey + u"\\TmpSettings").c_str(), kSettingsOwner, u"", 0);
    if (!productId.empty() && jxtext::EqualsNoCase(left, owner)) {
        log->Log(LP_WARNING, kModule, kContext,
                 u"The stored settings for %s were not read; they are removed.", program.c_str());
        CReg::DeleteKeyFromRegistry(HKEY_CLASSES_ROOT, productKey.c_str(), u"TmpSettings", 0);
    }
    _run_HandedOver(program, code);
}

} // namespace JxSetup::Data
