// The run's records of the services it stopped or unregistered, kept below HKEY_CLASSES_ROOT
// "JxSetup\<product id>\ServiceStates", one key per service: what the service was before the run.
// Each record is written before the service is touched, so that a run ended by force (a kill, a
// power loss) leaves the next run, the RunOnce repair and the uninstall what they need to bring
// the service back: its program and registration argument, its start type and whether it ran.
#include "jxbase/reg.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"

namespace JxSetup::Data {

namespace {

constexpr const WCHAR* kProgramValue = u"ImageFile";
constexpr const WCHAR* kArgumentValue = u"Argument";
constexpr const WCHAR* kStartTypeValue = u"StartType";
constexpr const WCHAR* kRunningValue = u"Running";

std::u16string _svcrec_ProductKey(const WCHAR* productId) {
    return u"JxSetup\\" + std::u16string(productId) + u"\\ServiceStates";
}

} // namespace

void JxData::_svcrec_Write(const JxServiceRecord& record) {
    if (record.name.empty())
        return;
    const std::u16string key = _svcrec_ProductKey(GetProductId()) + u"\\" + record.name;
    bool written = CReg::PutIntToRegistry(HKEY_CLASSES_ROOT, key.c_str(), kStartTypeValue, record.startType,
                                          0) == ERROR_SUCCESS;
    written = CReg::PutIntToRegistry(HKEY_CLASSES_ROOT, key.c_str(), kRunningValue, record.running ? 1 : 0,
                                     0) == ERROR_SUCCESS &&
              written;
    if (!record.program.empty()) {
        written = CReg::PutStringToRegistry(HKEY_CLASSES_ROOT, key.c_str(), kArgumentValue, record.argument,
                                            CRegStringType::Sz, 0) == ERROR_SUCCESS &&
                  written;
        // The program last: a record with a program is complete.
        written = CReg::PutStringToRegistry(HKEY_CLASSES_ROOT, key.c_str(), kProgramValue, record.program,
                                            CRegStringType::Sz, 0) == ERROR_SUCCESS &&
                  written;
    }
    if (!written)
        GetLog()->Log(LP_ERROR, u"lib", u"JxSetup::Data::JxData::_svcrec_Write",
                      u"The state of service %s could not be stored.", record.name.c_str());
}

bool JxData::_svcrec_Read(const std::u16string& serviceName, JxServiceRecord& record) {
    const std::u16string key = _svcrec_ProductKey(GetProductId()) + u"\\" + serviceName;
    if (!CReg::IsValidPath(HKEY_CLASSES_ROOT, key.c_str(), 0))
        return false;
    record = JxServiceRecord();
    record.name = serviceName;
    record.program = CReg::GetStringFromRegistry(HKEY_CLASSES_ROOT, key.c_str(), kProgramValue, u"", 0);
    record.argument = CReg::GetStringFromRegistry(HKEY_CLASSES_ROOT, key.c_str(), kArgumentValue, u"", 0);
    record.startType = CReg::GetIntFromRegistry(HKEY_CLASSES_ROOT, key.c_str(), kStartTypeValue, 0, 0);
    record.running = CReg::GetIntFromRegistry(HKEY_CLASSES_ROOT, key.c_str(), kRunningValue, 0, 0) != 0;
    return true;
}

std::vector<JxData::JxServiceRecord> JxData::_svcrec_ReadAll() {
    std::vector<JxServiceRecord> records;
    const std::u16string key = _svcrec_ProductKey(GetProductId());
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return records;
    std::vector<std::u16string> names;
    for (DWORD index = 0;; ++index) {
        WCHAR name[256] = {};
        DWORD length = 256;
        if (RegEnumKeyExW(handle, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    RegCloseKey(handle);
    for (const std::u16string& name : names) {
        JxServiceRecord record;
        if (_svcrec_Read(name, record))
            records.push_back(record);
    }
    return records;
}

void JxData::_svcrec_Forget(const std::u16string& serviceName) {
    CReg::DeleteKeyFromRegistry(HKEY_CLASSES_ROOT, _svcrec_ProductKey(GetProductId()).c_str(),
                                serviceName.c_str(), 0);
}

DWORD JxData::_svcrec_StartTypeBefore(const std::u16string& serviceName) {
    JxServiceRecord record;
    if (_svcrec_Read(serviceName, record) && record.startType != 0)
        return record.startType;
    for (const JxService& row : m_InstallServices)
        if (jxtext::EqualsNoCase(row.name, serviceName))
            return static_cast<DWORD>(row.m_StoredStartType);
    return 0;
}

} // namespace JxSetup::Data
