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
constexpr DWORD kRegistrationTimeLimit = 600;  // seconds
constexpr const WCHAR* kRollbackContext = u"JxSetup::Data::JxData::ReRegisterServicesOnRollback";
} // namespace

void JxData::_svc_RememberUnregistered(const JxService& row, const std::u16string& program) {
    JxUnregisteredService service;
    service.name = row.name;
    service.program = program;
    // The start type it had before this run: the one stored when the shutdown disabled it, or the
    // one it has now.
    const JxService* registerRow = nullptr;
    for (const JxService& candidate : m_InstallServices)
        if (!registerRow && jxtext::EqualsNoCase(candidate.name, row.name))
            registerRow = &candidate;
    if (registerRow)
        service.argument = ExpandProperties(registerRow->argument);
    const int current = ServiceController::QueryStartType(row.name.c_str(), nullptr);
    if (registerRow && registerRow->m_StoredStartType != 0)
        service.startType = static_cast<DWORD>(registerRow->m_StoredStartType);
    else if (current >= 0)
        service.startType = static_cast<DWORD>(current);
    ServiceController controller;
    service.running = controller.Open(row.name.c_str(), nullptr, SC_MANAGER_CONNECT, SERVICE_QUERY_STATUS) &&
                      controller.IsInState(SERVICE_RUNNING);
    controller.Close();
    m_ServicesUnregisteredOnUpdate.push_back(std::move(service));
}

void JxData::ReRegisterServicesOnRollback() {
    CJxDataLock lock(*this);
    JxLog* log = GetLog();
    log->Log(LOG_BEGIN, u"lib", kRollbackContext, u"");
    for (const JxUnregisteredService& service : m_ServicesUnregisteredOnUpdate) {
        const WCHAR* name = service.name.c_str();
        if (ServiceController::IsRegistered(name, nullptr)) {
            log->Log(LP_INFO, u"lib", kRollbackContext, u"Service %s is registered again.", name);
        } else if (service.argument.empty() || !JxFile::FileExists(service.program)) {
            log->Log(LP_ERROR, u"lib", kRollbackContext,
                     u"Service %s cannot be registered again: no program %s or no registration row.", name,
                     service.program.c_str());
            continue;
        } else {
            log->Log(LP_INFO, u"lib", kRollbackContext, u"Register service %s again using file %s.", name,
                     service.program.c_str());
            // As the registration of the sequence does: the program registers, the configuration is repaired.
            if (ExecAppWait(service.program, service.argument, false, true, true, false,
                            kRegistrationTimeLimit) >= 0)
                FixServiceConfiguration(service.name, service.program);
            if (!ServiceController::IsRegistered(name, nullptr)) {
                log->Log(LP_ERROR, u"lib", kRollbackContext, u"Failed to register service %s again.", name);
                continue;
            }
        }
        if (!ConfigureServiceStartType(service.name, nullptr, service.startType))
            log->Log(LP_ERROR, u"lib", kRollbackContext, u"Failed to set start type %lu of service %s.",
                     static_cast<unsigned long>(service.startType), name);
        if (!service.running)
            continue;
        ServiceController controller;
        if (!controller.Open(name, nullptr, SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS) ||
            (!controller.IsInState(SERVICE_RUNNING) && !controller.Start(false, 30, 1000)))
            log->Log(LP_ERROR, u"lib", kRollbackContext, u"Failed to start service %s again.", name);
        else
            log->Log(LP_INFO, u"lib", kRollbackContext, u"Service %s started again.", name);
        controller.Close();
    }
    m_ServicesUnregisteredOnUpdate.clear();
    log->Log(LOG_END, u"lib", kRollbackContext, u"");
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
