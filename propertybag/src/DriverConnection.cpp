// Driver connections: the registry of open control devices, opening them
// (waiting for the driver's ready event, starting or installing its service
// when allowed) and closing them again.
#include <cstring>
#include <string>

#include "jxbase/files.h"
#include "jxplat/text.h"
#include "jxpropertybag/CCacheMap.h"
#include "jxpropertybag/DriverBounds.h"
#include "jxpropertybag/DriverConnection.h"
#include "jxpropertybag/PropertyBag.h"
#include "jxpropertybag/SmartPool.h"

// The interception driver client's class id; it keys that client's registry entry and names its
// ready event.
const GUID kFileManagerClassId = {
    0xAD610DA3, 0x5B78, 0x4D33, {0xA6, 0x25, 0x22, 0x84, 0xA5, 0x6F, 0x6E, 0x3E}};

namespace {

// The class id of a driver client that gives none of its own.
const GUID kNullClassId = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
// The longest wait for a driver's ready event before its service is installed or started.
constexpr DWORD kReadyWaitMs = 5000;
CGuardedSetting<CMHPropertyBagDriver::ReadyWait> g_ReadyWait; // empty: WaitForSingleObject
CGuardedSetting<std::string> g_FilterLibraryName;             // empty: "FltLib.dll"

// The system folder; empty when it does not fit the buffer (the call then answers the size needed).
std::u16string SystemFolder() {
    WCHAR system[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    // GetSystemDirectoryW returns 0 on failure, or the size it needs (at least MAX_PATH) when the
    // buffer is too small; both cases give an empty text.
    return std::u16string(system, length < MAX_PATH ? length : 0);
}

} // namespace

bool CGuidLess::operator()(const GUID& a, const GUID& b) const {
    if (a.Data1 != b.Data1)
        return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2)
        return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3)
        return a.Data3 < b.Data3;
    return std::memcmp(a.Data4, b.Data4, 8) < 0;
}

// With a null token, CheckTokenMembership tests the calling thread's effective token; if the test
// itself fails, the answer is false.
bool IsCurrentUserAdmin() {
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                  0, 0, 0, 0, &administrators))
        return false;
    BOOL member = FALSE;
    const bool tested = CheckTokenMembership(nullptr, administrators, &member) != FALSE;
    FreeSid(administrators);
    return tested && member;
}

bool IsWow64() {
    using IsWow64ProcessFn = BOOL (*)(HANDLE, PBOOL);
    HMODULE kernel = GetModuleHandleW(u"kernel32");
    auto isWow64Process =
        kernel ? reinterpret_cast<IsWow64ProcessFn>(GetProcAddress(kernel, "IsWow64Process")) : nullptr;
    BOOL wow64 = FALSE;
    // False when the function is missing, when the call fails, or when the process is not under
    // WOW64.
    return isWow64Process && isWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

HANDLE OpenControlDevice(std::u16string& controlDeviceName, DWORD access) {
    const std::u16string prefix = u"\\\\.\\Global\\";
    auto open = [&](const std::u16string& name) {
        // The share mode 0 asks for an exclusive open, and the handle is made for overlapped I/O.
        return CreateFileW((prefix + name).c_str(), access, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE handle = open(controlDeviceName);
    // An empty name gives no fallback names.
    if (handle != INVALID_HANDLE_VALUE || controlDeviceName.empty())
        return handle;
    const char16_t last = controlDeviceName.back();
    // The first open's error stays the last error here.
    if (last < u'0' || last > u'9')
        return INVALID_HANDLE_VALUE;
    // A driver that refused an open says more than the names that no driver serves: its error
    // stays the last error when every name fails.
    DWORD error = GetLastError();
    // Only a not-found error is replaced by a later one, so the first error that is not "not
    // found" (for example, access denied) survives to the end.
    auto keepError = [&] {
        if (error == ERROR_FILE_NOT_FOUND)
            error = GetLastError();
    };
    // After a failure with the digit 3: no digit, then 2, 1 and 0.
    const std::u16string stem = controlDeviceName.substr(0, controlDeviceName.size() - 1);
    std::u16string tried = stem;
    handle = open(tried);
    // For a failed "Dev3" the names tried are "Dev", "Dev2", "Dev1", then "Dev0"; a failed "Dev0"
    // tries only "Dev".
    for (char16_t digit = last; handle == INVALID_HANDLE_VALUE && digit > u'0';) {
        keepError();
        --digit;
        tried = stem + digit;
        handle = open(tried);
    }
    if (handle != INVALID_HANDLE_VALUE) {
        // Stores the name that opened, so the next open of this client starts from it.
        controlDeviceName = tried;
        return handle;
    }
    keepError();
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// ---- The registry
// -------------------------------------------------------------------------------------

DriverConnectionRegistry::DriverConnectionRegistry() {
    InitializeSListHead(&m_events);
}

DriverConnectionRegistry& DriverConnectionRegistry::Instance() {
    // Never destroyed, so clients torn down at process exit can still reach the registry.
    static auto* registry = new DriverConnectionRegistry; // lives to the process end
    return *registry;
}

CSmartHandle* DriverConnectionRegistry::AcquireEvent() {
    // Without a live connection no event is made, because the last disconnection deletes the
    // pooled events.
    if (m_liveConnections.load() <= 0)
        return nullptr;
    if (PSLIST_ENTRY entry = InterlockedPopEntrySList(&m_events)) {
        auto* event = static_cast<CSmartHandle*>(reinterpret_cast<CPoolEntry*>(entry));
        // A pooled event may still be signalled by its last user, so it is reset before it is
        // handed out.
        ResetEvent(event->Get());
        return event;
    }
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event ? new CSmartHandle(event) : nullptr;
}

void DriverConnectionRegistry::ReleaseEvent(CSmartHandle* event) {
    // A released event is pushed back to the pool without being closed; the last disconnection
    // deletes the pool's events.
    if (event)
        InterlockedPushEntrySList(&m_events, &static_cast<CPoolEntry*>(event)->m_PoolEntry);
}

DWORD DriverConnectionRegistry::AddConnection(const GUID& classId, HANDLE handle,
                                              std::shared_ptr<CSmartHandle>& holder) {
    CSharedMutexHold hold(m_mutex, true);
    std::shared_ptr<HandleMap>& handles = m_classes[classId];
    if (!handles)
        handles = std::make_shared<HandleMap>();
    // The id 0 stands for no connection and is skipped: a counter at 0xFFFFFFFF wraps to 0, and
    // the next id taken is 1.
    DWORD id = ++m_nextId;
    while (id == kNoConnection)
        id = ++m_nextId;
    std::shared_ptr<CSmartHandle>& slot = (*handles)[static_cast<LONG>(id)];
    if (!slot)
        slot = std::make_shared<CSmartHandle>();
    slot->Attach(handle);
    // The registry keeps this shared holder, and a client stores only a weak reference to it.
    holder = slot;
    ++m_liveConnections;
    return id;
}

void DriverConnectionRegistry::RemoveConnection(const GUID& classId, DWORD connectionId) {
    bool last = false;
    {
        CSharedMutexHold hold(m_mutex, true);
        auto found = m_classes.find(classId);
        if (found != m_classes.end()) {
            // Erasing the id drops the registry's holder of the handle; an unknown id erases
            // nothing.
            found->second->erase(static_cast<LONG>(connectionId));
            // A class with no handles left is removed, so HandleCount answers 0 for it.
            if (found->second->empty())
                m_classes.erase(found);
        }
        // The count never drops below zero, even when an id was removed twice.
        if (m_liveConnections.load() > 0)
            last = --m_liveConnections == 0;
        // The clearing runs under the exclusive lock, so no AddConnection can run between the
        // count reaching zero and the clearing.
        if (last)
            _reg_ClearClientState();
    }
}

size_t DriverConnectionRegistry::HandleCount(const GUID& classId) {
    CSharedMutexHold hold(m_mutex, false);
    auto found = m_classes.find(classId);
    return found == m_classes.end() ? 0 : found->second->size();
}

// The last disconnection frees what the clients made on the way; all of it
// comes again on use.
void DriverConnectionRegistry::_reg_ClearClientState() {
    CMHPropertyBag::FlushPools();
    CHandleHolderPool::Instance().Flush();
    delete m_volumeCache.exchange(nullptr);
    delete m_windowsDirectory.exchange(nullptr);
    if (CFilterLibrary* library = m_filterLibrary.exchange(nullptr)) {
        FreeLibrary(library->module);
        delete library;
    }
    // The flush takes the whole pool in one step; events that clients still hold are not in it.
    PSLIST_ENTRY entry = InterlockedFlushSList(&m_events);
    while (entry) {
        PSLIST_ENTRY next = entry->Next;
        delete static_cast<CSmartHandle*>(reinterpret_cast<CPoolEntry*>(entry));
        entry = next;
    }
}

CCacheMap* DriverConnectionRegistry::VolumeCache() {
    if (CCacheMap* cache = m_volumeCache.load())
        return cache;
    // Entries live 60 seconds, with no cleanup thread, no count kept and no sliding refresh.
    auto* fresh = new CCacheMap(60, INFINITE, 0, false);
    CCacheMap* expected = nullptr;
    // A thread that loses the race deletes its own cache and uses the one installed first.
    if (!m_volumeCache.compare_exchange_strong(expected, fresh)) {
        delete fresh;
        return expected;
    }
    return fresh;
}

std::u16string DriverConnectionRegistry::WindowsDirectory() {
    if (std::u16string* known = m_windowsDirectory.load())
        return *known;
    WCHAR buffer[256] = {};
    const UINT length = GetWindowsDirectoryW(buffer, 256);
    auto* fresh = new std::u16string(buffer, length < 256 ? length : 0);
    // A trailing backslash is added when it is missing: "C:\Windows" becomes "C:\Windows\", and a
    // failed call leaves just "\".
    if (fresh->empty() || fresh->back() != u'\\')
        *fresh += u'\\';
    std::u16string* expected = nullptr;
    if (!m_windowsDirectory.compare_exchange_strong(expected, fresh)) {
        delete fresh;
        return *expected;
    }
    return *fresh;
}

void DriverConnectionRegistry::SetFilterLibraryNameForTesting(const char* name) {
    g_FilterLibraryName.Set(name ? name : "");
}

const DriverConnectionRegistry::CFilterLibrary* DriverConnectionRegistry::FilterLibrary() {
    if (CFilterLibrary* known = m_filterLibrary.load())
        return known;
    const std::string name = g_FilterLibraryName.Get();
    HMODULE loaded = LoadLibraryA(name.empty() ? "FltLib.dll" : name.c_str());
    // A failed load is not stored, so the next call tries again.
    if (!loaded)
        return nullptr;
    // The module and its function go out in one step: a thread that finds the
    // library also finds what it exports.
    auto* fresh =
        new CFilterLibrary{loaded, reinterpret_cast<PVOID>(GetProcAddress(loaded, "FilterGetDosName"))};
    CFilterLibrary* expected = nullptr;
    if (!m_filterLibrary.compare_exchange_strong(expected, fresh)) {
        // FreeLibrary undoes only this thread's own LoadLibrary, so the installed copy stays
        // loaded.
        FreeLibrary(loaded); // a second loader frees its copy
        delete fresh;
        return expected;
    }
    return fresh;
}

// ---- Clients
// ------------------------------------------------------------------------------------------

HANDLE CMHPropertyBagDevice::GetDeviceHandle() const {
    std::shared_ptr<CSmartHandle> holder = m_handle.lock();
    // Locking the weak reference keeps the holder alive while its handle is read.
    return holder ? holder->Get() : INVALID_HANDLE_VALUE;
}

void CMHPropertyBagDriver::SetReadyWaitForTesting(ReadyWait wait) {
    g_ReadyWait.Set(std::move(wait));
}

CMHPropertyBagDriver::CMHPropertyBagDriver(const WCHAR* name, DWORD kind, const WCHAR* controlDevice,
                                           const WCHAR* loadOrderGroup, bool master, const WCHAR* altitude)
    : m_driverName(name ? name : u""), m_kind(kind), m_loadOrderGroup(loadOrderGroup ? loadOrderGroup : u""),
      m_altitude(altitude ? altitude : u""), m_master(master),
      m_connectionId(DriverConnectionRegistry::kNoConnection) {
    if (controlDevice) {
        m_controlDevice = controlDevice;
        return;
    }
    m_controlDevice = m_driverName;
    // A trailing "64" is removed only from names longer than two characters: "Drv64" gives
    // "DrvControlDevice0", while "64" alone stays as "64ControlDevice0".
    if (m_controlDevice.size() > 2 && m_controlDevice.ends_with(u"64"))
        m_controlDevice.resize(m_controlDevice.size() - 2);
    m_controlDevice += master ? u"MasterControlDevice0" : u"ControlDevice0";
}

CMHPropertyBagDriver::~CMHPropertyBagDriver() {
    // The call names the base version because a destructor does not dispatch to a derived
    // override.
    CMHPropertyBagDriver::Disconnect();
}

const GUID* CMHPropertyBagDriver::GetClassId() const {
    return &kNullClassId;
}

std::u16string CMHPropertyBagDriver::GetReadyEventName() const {
    WCHAR text[40] = {};
    // StringFromGUID2 writes the braced text, 38 characters and a null, so 40 characters are
    // enough.
    StringFromGUID2(*GetClassId(), text, 40);
    return std::u16string(u"Global\\") + text;
}

// Each pass opens the device. On the first failure it waits once, up to 5 s, for the ready event
// and tries again if it is signalled. Otherwise it installs and starts the service when allowed,
// then tries again with both cleared, so at most one install and one start happen.
bool CMHPropertyBagDriver::OpenDevice(bool start, bool install, DWORD startType, DWORD access) {
    if (GetDeviceHandle() != INVALID_HANDLE_VALUE)
        return true;
    bool awaitedReady = false;
    for (;;) {
        HANDLE handle = OpenControlDevice(m_controlDevice, access);
        if (handle != INVALID_HANDLE_VALUE) {
            std::shared_ptr<CSmartHandle> holder;
            m_connectionId =
                DriverConnectionRegistry::Instance().AddConnection(*GetClassId(), handle, holder);
            m_handle = holder;
            return true;
        }
        const DWORD openError = GetLastError();
        if (!awaitedReady) {
            awaitedReady = true;
            // A driver that is starting signals its ready event once its device is
            // there.
            if (HANDLE ready = OpenEventW(SYNCHRONIZE, FALSE, GetReadyEventName().c_str())) {
                const ReadyWait wait = g_ReadyWait.Get();
                const DWORD waited =
                    wait ? wait(ready, kReadyWaitMs) : WaitForSingleObject(ready, kReadyWaitMs);
                const bool signalled = waited == WAIT_OBJECT_0;
                CloseHandle(ready);
                if (signalled)
                    continue;
            }
        }
        if (install && !InstallDriverService(startType, start))
            return false;
        if (!start || !StartDriverService()) {
            // When no start was asked for, the open's error is put back, because the event and
            // install calls may have changed the last error.
            if (!start)
                SetLastError(openError);
            return false;
        }
        start = install = false;
    }
}

void CMHPropertyBagDriver::Disconnect() {
    if (m_connectionId == DriverConnectionRegistry::kNoConnection)
        return;
    // The id is cleared first, so a second Disconnect does nothing.
    const DWORD id = m_connectionId;
    m_connectionId = DriverConnectionRegistry::kNoConnection;
    m_handle.reset();
    DriverConnectionRegistry::Instance().RemoveConnection(*GetClassId(), id);
}

bool CMHPropertyBagDriver::InstallDriverService(DWORD startType, bool startAfterwards) {
    std::u16string source = GetExecutablePath();
    if (source.empty())
        return false; // where the driver's file lies is not known
    // The driver file is looked for next to the executable: "C:\App\run.exe" gives "C:\App\" +
    // driver name + ".sys".
    source = source.substr(0, source.find_last_of(u'\\') + 1) + m_driverName + u".sys";
    HANDLE file =
        CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return true; // nothing to install
    CloseHandle(file);
    // A 32-bit process on 64-bit Windows installs nothing.
    if (IsWow64())
        return false;
    std::u16string target = SystemFolder();
    if (target.empty())
        return false;
    if (target.back() != u'\\')
        target += u'\\';
    target += u"drivers\\" + m_driverName + u".sys";
    // Copying is allowed so the move also works across volumes, and it replaces an existing file.
    if (!MoveFileExW(source.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
        return false;
    // If the service starts, it already exists and is not created again.
    if (startAfterwards && StartDriverService())
        return true;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return false;
    const DWORD errorControl = !m_loadOrderGroup.empty() && startType == SERVICE_BOOT_START
                                   ? SERVICE_ERROR_CRITICAL
                                   : SERVICE_ERROR_NORMAL;
    SC_HANDLE service = CreateServiceW(
        manager, m_driverName.c_str(), m_driverName.c_str(), SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
        startType, errorControl, target.c_str(),
        m_loadOrderGroup.empty() ? nullptr : m_loadOrderGroup.c_str(), nullptr, nullptr, nullptr, nullptr);
    const DWORD error = service ? ERROR_SUCCESS : GetLastError();
    if (service)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    // A service that already exists counts as created.
    if (!service && error != ERROR_SERVICE_EXISTS)
        return false;
    // Only minifilters (kind 1) get the default instance and its altitude and flags under the
    // service's "Instances" key; the registry writes are not checked.
    if (m_kind != 0) {
        const std::u16string instances =
            u"System\\CurrentControlSet\\Services\\" + m_driverName + u"\\Instances";
        const std::u16string instance = m_driverName + u"0";
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, instances.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                            nullptr) == ERROR_SUCCESS) {
            // Sizes are in bytes and include the null: "JxQuorvel0" has 10 characters, so 22
            // bytes.
            RegSetValueExW(key, u"DefaultInstance", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(instance.c_str()),
                           static_cast<DWORD>((instance.size() + 1) * 2));
            HKEY sub = nullptr;
            if (RegCreateKeyExW(key, instance.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &sub, nullptr) ==
                ERROR_SUCCESS) {
                const DWORD flags = 0;
                RegSetValueExW(sub, u"Altitude", 0, REG_SZ, reinterpret_cast<const BYTE*>(m_altitude.c_str()),
                               static_cast<DWORD>((m_altitude.size() + 1) * 2));
                RegSetValueExW(sub, u"Flags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flags), 4);
                RegCloseKey(sub);
            }
            RegCloseKey(key);
        }
    }
    return startAfterwards ? StartDriverService() : true;
}

bool CMHPropertyBagDriver::StartDriverService() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return false;
    SC_HANDLE service = OpenServiceW(manager, m_driverName.c_str(), SERVICE_QUERY_STATUS);
    if (!service) {
        CloseServiceHandle(manager);
        return false;
    }
    SERVICE_STATUS status = {};
    // Every state but stopped, the lowest one, counts as running, pending and paused states
    // included.
    const bool running =
        QueryServiceStatus(service, &status) && status.dwCurrentState >= SERVICE_START_PENDING;
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    if (running)
        return true;
    // Tries with the least access first and then full access. The last error is put back after the
    // handles close, so the caller sees why the start failed.
    auto tryStart = [&](DWORD managerAccess, DWORD serviceAccess) {
        SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, managerAccess);
        SC_HANDLE svc = scm ? OpenServiceW(scm, m_driverName.c_str(), serviceAccess) : nullptr;
        const bool started = svc && StartServiceW(svc, 0, nullptr);
        const DWORD error = started ? ERROR_SUCCESS : GetLastError();
        if (svc)
            CloseServiceHandle(svc);
        if (scm)
            CloseServiceHandle(scm);
        SetLastError(error);
        return started || error == ERROR_SERVICE_ALREADY_RUNNING || error == ERROR_SERVICE_DISABLED;
    };
    return tryStart(SC_MANAGER_CONNECT, SERVICE_START) || tryStart(SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS);
}

CFileManager::~CFileManager() {
    CFileManager::Disconnect();
}

const GUID* CFileManager::GetClassId() const {
    return &kFileManagerClassId;
}

void CFileManager::Disconnect() {
    CMHPropertyBagDriver::Disconnect();
}

bool CFileManager::Connect(bool start, bool install) {
    DWORD firstError = ERROR_SUCCESS;
    // The device opens with the service started at system start when it has to be installed.
    if (OpenDevice(start, install, SERVICE_SYSTEM_START, GENERIC_READ | GENERIC_WRITE)) {
        std::shared_ptr<CMHProcessList> list;
        if (GetDriverBag(list))
            return true; // the bag goes at once, which releases it in the driver
        // A device that does not give its process list is no connection: the
        // legacy device below is tried as after a failed open. Its error is taken
        // before the disconnection can change it.
        firstError = GetLastError();
        Disconnect();
    } else {
        firstError = GetLastError();
    }
    // The legacy driver's control device answers for the interception driver
    // where it is installed instead; this path is not confirmed through the
    // process-list bag.
    const std::u16string saved = m_controlDevice;
    m_controlDevice = m_master ? u"JxBehaveMasterControlDevice1" : u"JxBehaveControlDevice1";
    // The legacy device is only opened: it is neither installed nor started from here.
    if (OpenDevice(false, false, SERVICE_SYSTEM_START, GENERIC_READ | GENERIC_WRITE))
        return true;
    // The name is restored so the next Connect tries the driver's own device again.
    m_controlDevice = saved;
    // Without a legacy device the caller learns why the driver's own device failed.
    if (GetLastError() == ERROR_FILE_NOT_FOUND)
        SetLastError(firstError);
    return false;
}

// The device name ends in 3, so OpenControlDevice falls back to the name with no digit, then 2, 1
// and 0.
CProcessManager::CProcessManager(bool master)
    : CFileManager(u"JxQuorvel", 1, master ? u"QuorvelMasterControlDevice3" : u"QuorvelControlDevice3",
                   u"FSFilter Anti-Virus", master, u"328010") {}

CLegacyProcessManager::CLegacyProcessManager(bool master)
    : CMHPropertyBagDriver(u"JxBehave", 0, nullptr, nullptr, master, u"") {
    const std::u16string system = SystemFolder();
    const std::u16string path = system.empty() ? std::u16string() : system + u"\\drivers\\JxBehave2.sys";
    PVOID redirection = nullptr;
    const bool wow64 = IsWow64();
    // Redirection is turned off only for the check, so a 32-bit process sees the real system
    // folder.
    if (wow64)
        Wow64DisableWow64FsRedirection(&redirection);
    const bool second = PathFileExistsW(path.c_str()) != FALSE;
    if (wow64)
        Wow64RevertWow64FsRedirection(redirection);
    // When the second driver's file is present, its name and device are used from the start.
    if (second) {
        m_driverName = u"JxBehave2";
        m_controlDevice = master ? u"JxBehaveMasterControlDevice1" : u"JxBehaveControlDevice1";
    }
}

CLegacyProcessManager::~CLegacyProcessManager() {
    CMHPropertyBagDriver::Disconnect();
}

// If the configured driver fails, it tries the second driver with the same start and install
// rights.
bool CLegacyProcessManager::Connect(bool start, bool install) {
    if (OpenDevice(start, install, SERVICE_SYSTEM_START, GENERIC_READ | GENERIC_WRITE))
        return true;
    const DWORD firstError = GetLastError();
    const std::u16string savedName = m_driverName;
    const std::u16string savedDevice = m_controlDevice;
    m_driverName = u"JxBehave2";
    m_controlDevice = m_master ? u"JxBehaveMasterControlDevice1" : u"JxBehaveControlDevice1";
    if (OpenDevice(start, install, SERVICE_SYSTEM_START, GENERIC_READ | GENERIC_WRITE))
        return true;
    // The first names and error come back only when the second device does not exist; any other
    // failure keeps the second driver's names with its own error.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) {
        SetLastError(firstError);
        m_driverName = savedName;
        m_controlDevice = savedDevice;
    }
    return false;
}
