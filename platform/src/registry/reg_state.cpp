// The registry's state in this process.
#include "registry/reg_state.h"

#include <pthread.h>

#include "jxplat/machine.h"
#include "jxplat/resource_counts.h"
#include "jxplat/text.h"

namespace jxplat::registry {

namespace {

// Handle values are multiples of 4 counted up from m_nextHandle and never reused in a process,
// so a stale handle cannot reach a later key.
constexpr uintptr_t kRegHandleStep = 4;

const char* _RegHiveFile(RegHiveId id) {
    return id == RegHiveId::Machine ? "registry/HKLM.db" : "registry/HKU.db";
}

} // namespace

// The lambda runs once, on the first call. It registers the machine-root reset hook and the fork
// handlers a single time for the one state object. The object is never deleted, so the hook and
// the fork handlers can always reach it.
JxRegState& JxRegState::Get() {
    static JxRegState* state = [] {
        auto* made = new JxRegState;
        // The reset hook takes the registry lock itself, so a machine-root change waits for any
        // registry call in progress to end.
        AddMachineRootResetHook([made] {
            std::lock_guard<std::mutex> guard(made->m_lock);
            made->_RegReset();
        });
        pthread_atfork(&JxRegState::_RegBeforeFork, &JxRegState::_RegAfterForkInParent,
                       &JxRegState::_RegAfterForkInChild);
        return made;
    }();
    return *state;
}

JxRegState::JxRegState() = default;

CRegCall::CRegCall(JxRegState& state) : m_state(state) {
    m_state.m_lock.lock();
}

CRegCall::~CRegCall() {
    // Each fixed hive's shared read transaction ends while the lock is still held, so no other
    // call can start on a hive that has a transaction open. Loaded hives are not visited here.
    for (auto& hive : m_state.m_hives)
        if (hive)
            hive->EndCall();
    m_state.m_lock.unlock();
}

// m_nextHandle is deliberately left as it is, so handle values from before the reset are still
// never handed out again.
void JxRegState::_RegReset() {
    for (auto& hive : m_hives)
        hive.reset();
    m_loadedHives.clear();
    m_loadedIds.clear();
    m_machine.reset();
    m_handles.clear();
    m_userKeysReady = false;
}

void JxRegState::_RegBeforeFork() {
    Get().m_lock.lock();
}

void JxRegState::_RegAfterForkInParent() {
    Get().m_lock.unlock();
}

// The lock was taken in _RegBeforeFork and the child inherits it held, so it is released here.
// Handles and m_loadedIds are kept. LoadedHive checks m_loadedHives before it trusts an id in
// m_loadedIds, so a path whose hive was dropped here gets a new id.
void JxRegState::_RegAfterForkInChild() {
    JxRegState& state = Get();
    for (auto& hive : state.m_hives) {
        if (hive) {
            hive->Abandon();
            hive.reset();
        }
    }
    for (auto& [id, hive] : state.m_loadedHives)
        hive->Abandon();
    state.m_loadedHives.clear();
    state.m_lock.unlock();
}

JxRegHive& JxRegState::Hive(RegHiveId id) {
    // Ids at or above kRegFirstLoadedHive name loaded hives. at() throws for an id that is no
    // longer loaded.
    if (static_cast<int>(id) >= kRegFirstLoadedHive)
        return *m_loadedHives.at(static_cast<int>(id));
    std::unique_ptr<JxRegHive>& hive = m_hives[static_cast<int>(id)];
    // A fixed hive's connection is made on first use and is made again after a reset or a fork has
    // cleared it.
    if (!hive)
        hive = std::make_unique<JxRegHive>(id, MachinePath(_RegHiveFile(id)));
    return *hive;
}

const CRegMachine& JxRegState::Machine() {
    // The description is cached until the next _RegReset. elevatedAdministrator is true only when
    // the user is both an administrator and elevated.
    if (!m_machine) {
        const MachineDescription& description = jxplat::Machine();
        m_machine = std::make_unique<CRegMachine>();
        m_machine->is64Bit = description.is64Bit;
        m_machine->elevatedAdministrator = description.user.administrator && description.user.elevated;
        m_machine->userSid = jxtext::Utf8ToUtf16(description.user.sid);
    }
    return *m_machine;
}

RegHiveId JxRegState::LoadedHive(const std::string& hostPath) {
    auto known = m_loadedIds.find(hostPath);
    // A path stays in m_loadedIds after the fork handler clears m_loadedHives, so a known id
    // counts only while its hive is still loaded.
    if (known != m_loadedIds.end() && m_loadedHives.count(known->second))
        return static_cast<RegHiveId>(known->second);
    const int id = m_nextLoadedHive++;
    m_loadedIds[hostPath] = id;
    m_loadedHives[id] = std::make_unique<JxRegHive>(static_cast<RegHiveId>(id), hostPath);
    return static_cast<RegHiveId>(id);
}

void JxRegState::DropLoadedHive(RegHiveId id) {
    auto found = m_loadedHives.find(static_cast<int>(id));
    if (found == m_loadedHives.end())
        return;
    // The host path is read before the hive is erased, because erasing destroys the hive that owns
    // that path.
    m_loadedIds.erase(found->second->HostPath());
    m_loadedHives.erase(found);
}

bool JxRegState::HasHandlesIn(RegHiveId id) const {
    // Every layer of every open key is checked, so a key that has the hive as any of its layers
    // counts.
    for (const auto& [value, key] : m_handles)
        for (const CRegLayer& layer : key->layers)
            if (layer.hive == id)
                return true;
    return false;
}

HKEY JxRegState::AddHandle(std::shared_ptr<CRegKey> key) {
    // With m_nextHandle starting at 0x1000, the first two handles are 0x1000 and 0x1004.
    uintptr_t value = m_nextHandle;
    m_nextHandle += kRegHandleStep;
    m_handles.emplace(value, std::move(key));
    return reinterpret_cast<HKEY>(value);
}

std::shared_ptr<CRegKey> JxRegState::FindHandle(HKEY handle) const {
    auto found = m_handles.find(reinterpret_cast<uintptr_t>(handle));
    return found == m_handles.end() ? nullptr : found->second;
}

bool JxRegState::RemoveHandle(HKEY handle) {
    return m_handles.erase(reinterpret_cast<uintptr_t>(handle)) != 0;
}

size_t JxRegState::HandleCount() const {
    return m_handles.size();
}

} // namespace jxplat::registry

size_t jxplat::OpenRegistryKeysForTesting() {
    using jxplat::registry::JxRegState;
    JxRegState& state = JxRegState::Get();
    // HandleCount needs the lock, so the count is read inside a registry call.
    auto guard = state.Enter();
    return state.HandleCount();
}
