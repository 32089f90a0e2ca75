// The property set handed to a relaunched engine process: HKEY_CLASSES_ROOT
// "JxSetup\<product id>\TmpSettings", written before the relaunch and read (then deleted) by the
// new process.
#include "jxsetupdata/JxData.h"

#include "JxData_SettingsRegistry.h"
#include "jxbase/reg.h"
#include "jxplat/text.h"

namespace JxSetup::Data {
namespace {

const WCHAR* const kModule = u"lib";
const WCHAR* const kWriteContext = u"JxSetup::Data::JxData::WriteAllTemporaryStoredProperties";
const WCHAR* const kReadContext = u"JxSetup::Data::JxData::ReadAllTemporaryStoredProperties";

// A hand-over to another engine process writes the key for that process alone: this value names
// it, and the same value on the child's command line lets the child read the key. A key without it
// (written for the run after a restart) is read by the next run, as before.
const WCHAR* const kSettingsOwner = u"_TmpSettingsOwner";

// The relaunched process receives these on its own command line.
bool IsCommandLineSwitch(const std::u16string& name) {
    return jxtext::EqualsNoCase(name, u"_noUAC") || jxtext::EqualsNoCase(name, u"_cuRestart") ||
           jxtext::EqualsNoCase(name, u"_noInitDlg");
}

} // namespace

void JxData::WriteAllTemporaryStoredProperties() {
    CJxDataLock lock(*this);
    JxLog* log = GetLog();
    log->Log(LOG_BEGIN, kModule, kWriteContext, u"");
    if (_settings_HasProductId(kWriteContext)) {
        // Written whole for the run it is meant for: nothing of an earlier write stays mixed in.
        CReg::DeleteKeyFromRegistry(HKEY_CLASSES_ROOT, ProductSettingsKey(m_ProductInfo.productid).c_str(),
                                    u"TmpSettings", 0);
        CSettingsKey key;
        const LSTATUS created = key.Create(
            HKEY_CLASSES_ROOT, ProductSettingsKey(m_ProductInfo.productid, u"TmpSettings"), KEY_WRITE);
        if (created != ERROR_SUCCESS) {
            log->Log(LP_ERROR, kModule, kWriteContext, u"The key TmpSettings can't be created (error %ld).",
                     created);
        } else {
            // Values as the store holds them: protected ones stay scrambled.
            bool whole = true;
            for (const auto& [name, value] : GetAllProperties()) {
                if (IsCommandLineSwitch(name))
                    continue;
                const LSTATUS written = WriteSettingsString(key.Get(), name, value);
                if (written != ERROR_SUCCESS) {
                    log->Log(LP_ERROR, kModule, kWriteContext,
                             u"The property %s can't be stored (error %ld).", name.c_str(), written);
                    whole = false;
                }
            }
            // A part of the settings would make the run that reads them a mix of two runs (its
            // owner or its mode missing): it starts from its own command line instead.
            if (!whole) {
                key.Close();
                CReg::DeleteKeyFromRegistry(HKEY_CLASSES_ROOT,
                                            ProductSettingsKey(m_ProductInfo.productid).c_str(),
                                            u"TmpSettings", 0);
                log->Log(LP_ERROR, kModule, kWriteContext,
                         u"The settings could not be stored whole: none of them is handed over.");
            }
        }
    }
    log->Log(LOG_END, kModule, kWriteContext, u"");
}

void JxData::ReadAllTemporaryStoredProperties() {
    CJxDataLock lock(*this);
    JxLog* log = GetLog();
    log->Log(LOG_BEGIN, kModule, kReadContext, u"");
    if (!_settings_HasProductId(kReadContext)) {
        log->Log(LOG_END, kModule, kReadContext, u"");
        return;
    }
    {
        CSettingsKey key;
        if (key.Open(HKEY_CLASSES_ROOT, ProductSettingsKey(m_ProductInfo.productid, u"TmpSettings"),
                     KEY_READ) == ERROR_SUCCESS) {
            // Settings handed to another run are that run's: this one leaves them alone (an
            // uninstall started meanwhile stays an uninstall), and the run that wrote them removes
            // them once its child has ended.
            const std::u16string owner = ReadSettingsString(key.Get(), kSettingsOwner);
            if (!owner.empty() && !jxtext::EqualsNoCase(owner, GetPropertyValue(kSettingsOwner))) {
                log->Log(LP_INFO, kModule, kReadContext,
                         u"The stored settings were handed to another run (%s); they are not read.",
                         owner.c_str());
                log->Log(LOG_END, kModule, kReadContext, u"");
                return;
            }
            // Stored as the store held them: scrambling them again would garble protected values.
            for (const std::u16string& name : ReadSettingsValueNames(key.Get()))
                SetProperty(name, ReadSettingsString(key.Get(), name), 0);
            // The restart decisions belong to the process that made them.
            SetProperty(u"_IgnoreReboot", u"", 1);
            SetProperty(u"_PerformRestart", u"", 1);
            SetProperty(u"_PerformRestartConfirmed", u"", 1);
            SetUpdateMode(GetPropertyValue(u"_UPUpdateMode"));
        }
    }
    // Read once: what this run stores later for another run is not addressed to it any more.
    if (!GetPropertyValue(kSettingsOwner).empty())
        SetProperty(kSettingsOwner, u"", 1);
    CReg::DeleteKeyFromRegistry(HKEY_CLASSES_ROOT, ProductSettingsKey(m_ProductInfo.productid).c_str(),
                                u"TmpSettings", 0);
    log->Log(LOG_END, kModule, kReadContext, u"");
}

} // namespace JxSetup::Data
