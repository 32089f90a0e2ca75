// Manager and service handles, and the access rights they carry.
#include <map>
#include <mutex>

#include "jxplat/errhandling.h"
#include "jxplat/ioapiset.h"
#include "jxplat/machine.h"
#include "jxplat/resource_counts.h"
#include "jxplat/text.h"
#include "jxplat/winerror.h"
#include "jxplat/winnt.h"
#include "service/svc_internal.h"

namespace jxplat::svc {
namespace {

// Maps each handle value to the object it names; the single mutex guards both the map and the
// counter. The counter only moves forward, so a closed handle's value is not handed out again.
struct HandleTable {
    std::mutex lock;
    std::map<uintptr_t, std::shared_ptr<CScObject>> objects;
    uintptr_t next = 0x5C000000;
};

HandleTable& Table() {
    // Allocated once and never deleted, so the table is never destroyed and stays usable even by
    // calls made while static objects are being torn down.
    static HandleTable* table = new HandleTable; // lives until the process ends
    return *table;
}

// Clears the four generic bits and adds the specific rights each one stands for; other bits pass
// through unchanged. For example, on a service handle, GENERIC_READ | SERVICE_START becomes the
// read set plus SERVICE_START.
DWORD _svc_MapGeneric(DWORD access, DWORD read, DWORD write, DWORD execute, DWORD all) {
    DWORD mapped = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
    if (access & GENERIC_READ)
        mapped |= read;
    if (access & GENERIC_WRITE)
        mapped |= write;
    if (access & GENERIC_EXECUTE)
        mapped |= execute;
    if (access & GENERIC_ALL)
        mapped |= all;
    // MAXIMUM_ALLOWED is answered with the full set of rights rather than a computed subset, and
    // the bit itself is removed from the result.
    if (mapped & MAXIMUM_ALLOWED)
        mapped = (mapped & ~MAXIMUM_ALLOWED) | all;
    return mapped;
}

} // namespace

// The counter moves before it is stored, so the first handle is 0x5C000008 and each later one is 8
// higher. No handle is zero, so none reads as a null handle. The table keeps one shared reference
// until RemoveScHandle.
SC_HANDLE InsertScHandle(std::shared_ptr<CScObject> object) {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.next += 8;
    t.objects[t.next] = std::move(object);
    return reinterpret_cast<SC_HANDLE>(t.next);
}

// Returns a shared reference, so the object outlives a concurrent RemoveScHandle while the caller
// still uses it. An unknown or already removed handle yields nullptr.
std::shared_ptr<CScObject> ReferenceScHandle(SC_HANDLE handle) {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

// True only if the handle was in the table, so closing the same handle a second time returns
// false.
bool RemoveScHandle(SC_HANDLE handle) {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.objects.erase(reinterpret_cast<uintptr_t>(handle)) == 1;
}

} // namespace jxplat::svc

// The number of handles still in the table, which lets a test see handles that were never removed.
size_t jxplat::OpenServiceHandlesForTesting() {
    auto& t = jxplat::svc::Table();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.objects.size();
}

namespace jxplat::svc {

DWORD MapManagerAccess(DWORD access) {
    return _svc_MapGeneric(
        access, STANDARD_RIGHTS_READ | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS,
        STANDARD_RIGHTS_WRITE | SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG,
        STANDARD_RIGHTS_EXECUTE | SC_MANAGER_CONNECT | SC_MANAGER_LOCK, SC_MANAGER_ALL_ACCESS);
}

DWORD MapServiceAccess(DWORD access) {
    return _svc_MapGeneric(access,
                           STANDARD_RIGHTS_READ | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                               SERVICE_INTERROGATE | SERVICE_ENUMERATE_DEPENDENTS,
                           STANDARD_RIGHTS_WRITE | SERVICE_CHANGE_CONFIG,
                           STANDARD_RIGHTS_EXECUTE | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
                               SERVICE_USER_DEFINED_CONTROL,
                           SERVICE_ALL_ACCESS);
}

// Both flags of the machine's user must be set; an administrator who is not elevated is refused.
bool IsElevatedAdministrator() {
    const MachineDescription& machine = Machine();
    return machine.user.administrator && machine.user.elevated;
}

bool IsChangeRefused(const std::u16string& name) {
    // The product's driver lets a process that holds a connection to it change the services it
    // protects.
    if (ProcessHoldsDeviceHandle())
        return false;
    // The configured names are UTF-8 and compared case-insensitively after conversion, so
    // "Spooler" matches "SPOOLER".
    for (const std::string& refused : Machine().refusedServiceChanges)
        if (jxtext::EqualsNoCase(jxtext::Utf8ToUtf16(refused), name))
            return true;
    return false;
}

// Manager handles are rejected like unknown ones, with ERROR_INVALID_HANDLE, because only service
// operations use this lookup.
std::shared_ptr<CScObject> ServiceFromHandle(SC_HANDLE handle) {
    std::shared_ptr<CScObject> object = ReferenceScHandle(handle);
    if (!object || object->m_isManager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return object;
}

// Every bit of right must be held. Asking for SERVICE_START | SERVICE_STOP with only SERVICE_START
// granted fails with ERROR_ACCESS_DENIED.
bool CheckAccess(const CScObject& object, DWORD right) {
    if ((object.m_access & right) == right)
        return true;
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
}

} // namespace jxplat::svc
