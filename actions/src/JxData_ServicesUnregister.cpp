// Unregistration of the definition's services: each service program removes itself when run with
// its row's argument; a service that is still there afterwards is deleted.
#include "jxactions/JxServiceControl.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"
#include "jxsetupdata/JxFile.h"

namespace JxSetup::Data {

namespace {
constexpr const WCHAR* kContext = u"JxSetup::Data::JxData::SelfUnRegServices";
constexpr DWORD kUnregistrationTimeLimit = 60; // seconds
} // namespace

void JxData::_svc_RememberUnregistered(const JxService& row, const std::u16string& program) {
    // A record that the shutdown (or an earlier run that did not end) wrote knows the service as it
    // was before: its start type before the shutdown disabled it, and that it ran before it was
    // stopped.
    JxServiceRecord record;
    const bool known = _svcrec_Read(row.name, record);
    record.name = row.name;
    record.program = program;
    for (const JxService& candidate : m_InstallServices) {
        if (jxtext::EqualsNoCase(candidate.name, row.name)) {
            record.argument = ExpandProperties(candidate.argument);
            break;
        }
    }
    if (!known || record.startType == 0) {
        record.startType = _svcrec_StartTypeBefore(row.name);
        const int current = ServiceController::QueryStartType(row.name.c_str(), nullptr);
        if (record.startType == 0 && current >= 0)
            record.startType = static_cast<DWORD>(current);
    }
    record.running = record.running || IsServiceInState(SERVICE_RUNNING, row.name, nullptr);
    // Stored before the service goes: whatever ends the run from here on, the record is there.
    _svcrec_Write(record);
}

void JxData::SelfUnRegServices(const JxSequenceAction& action) {
    _svc_UnRegisterRows(action, false);
}

void JxData::SelfUnRegServicesOnUpdate(const JxSequenceAction& action) {
    _svc_UnRegisterRows(action, true);
}

void JxData::_svc_UnRegisterRows(const JxSequenceAction& action, bool onUpdateOnly) {
    CJxDataLock lock(*this);
    JxLog* log = GetLog();
    log->Log(LOG_BEGIN, u"lib", kContext, u"");
    for (const JxService& row : m_UninstallServices) {
        if (onUpdateOnly && !jxtext::EqualsNoCase(row.deleteserviceonupdate, u"true"))
            continue;
        JxFeature feature;
        GetFeature(feature, row.featurename);
        const JxComponent component = GetComponentOfFeature(row.componentid, feature);
        if (jxtext::EqualsNoCase(component.extractaswpk, u"true")) {
            log->Log(LP_INFO, u"lib", kContext, u"Skip action of component: %s", component.id.c_str());
            continue;
        }
        if (!IsComponentToBeProcessed(component, feature, action,
                                      JxActivationPermissions{row.enablefeature, row.disablefeature}))
            continue;
        // A service removed with its feature is gone for good: nothing is to be given back.
        if (!onUpdateOnly)
            _svcrec_Forget(row.name);
        for (const JxFile& file : m_Files) {
            if (!jxtext::EqualsNoCase(file.componentid, component.id) ||
                !jxtext::EqualsNoCase(file.featurename, row.featurename) ||
                !jxtext::EqualsNoCase(file.name, row.file))
                continue;
            if (!ServiceController::IsRegistered(row.name.c_str(), nullptr)) {
                log->Log(LP_INFO, u"lib", kContext, u"Service %s not registered.", row.name.c_str());
                continue;
            }
            const std::u16string path =
                JxFile::CombinePath(ExpandProperties(component.destinationdir), ExpandProperties(file.name));
            if (onUpdateOnly)
                _svc_RememberUnregistered(row, path);
            log->Log(LP_INFO, u"lib", kContext, u"Unregister service using file %s.", path.c_str());
            if (ExecAppWait(path, ExpandProperties(row.argument), false, true, true, false,
                            kUnregistrationTimeLimit) < 0)
                log->Log(LP_WARNING, u"lib", kContext, u"Failed to unregister service %s", row.name.c_str());
            if (ServiceController::IsRegistered(row.name.c_str(), nullptr)) {
                if (RemoveService(row.name, nullptr))
                    log->Log(LP_INFO, u"lib", kContext, u"Service deleted.");
                else
                    log->Log(LP_WARNING, u"lib", kContext, u"Failed to delete service");
            } else {
                log->Log(LP_INFO, u"lib", kContext, u"Service %s is already unregistered.", row.name.c_str());
            }
        }
    }
    log->Log(LOG_END, u"lib", kContext, u"");
}

} // namespace JxSetup::Data
