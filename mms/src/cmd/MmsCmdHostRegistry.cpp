// The process's command hosts and the routing of a request to a host chosen by role.
#include <mutex>

#include "jxmms/MmsCmdHost.h"

namespace {

// Selectors 0 to 3 match only the role of the same value. MmsHostMainOrSecondary matches the main
// and secondary roles, MmsHostAnyMain matches every role, and any other selector matches none.
bool _RegistryMatches(int selector, int role) {
    if (selector >= 0 && selector <= 3)
        return selector == role;
    if (selector == MmsHostMainOrSecondary)
        return role == MmsHostMain || role == MmsHostSecondary;
    return selector == MmsHostAnyMain;
}

// The roles a selector lists, in the order it lists them.
std::vector<int> _RegistryRoleOrder(int selector) {
    // An unknown selector gives an empty order, so Execute answers 9 unless a preferred host
    // served the request.
    switch (selector) {
    case 0:
    case 1:
    case 2:
    case 3:
        return {selector};
    case MmsHostMainOrSecondary:
        return {MmsHostMain, MmsHostSecondary};
    case MmsHostAnyMain:
        return {MmsHostSub, MmsHostMain, MmsHostSecondary};
    default:
        return {};
    }
}

} // namespace

// A function-local static made on first use: one registry for the process.
MmsCmdHostRegistry& MmsCmdHostRegistry::Instance() {
    static MmsCmdHostRegistry registry;
    return registry;
}

bool MmsCmdHostRegistry::SetHosts(const MmsHostConfig& config) {
    // Only transports 0 and 1 are accepted; otherwise the hosts stay as they are and the call
    // returns false.
    if (config.transport != 0 && config.transport != 1)
        return false;
    HostList dropped; // destroyed after the lock is released
    std::unique_lock<std::shared_mutex> lock(m_Lock);
    HostList kept;
    // Peer hosts are always kept. Other hosts are kept while some entry has the same address, and
    // they keep the role and transport they were made with.
    for (auto& host : m_Hosts) {
        bool configured = false;
        for (const auto& entry : config.hosts)
            configured = configured || entry.address == host->Address();
        if (host->Role() == MmsHostPeer || configured)
            kept.push_back(host);
        else
            dropped.push_back(host);
    }
    // A host is made for each entry whose address no kept non-peer host has. Duplicate addresses
    // in the configuration make one host, with the first entry's role.
    for (const auto& entry : config.hosts) {
        bool present = false;
        for (const auto& host : kept)
            present = present || (host->Role() != MmsHostPeer && host->Address() == entry.address);
        if (!present)
            kept.push_back(std::make_shared<MmsCmdHost>(entry.role, config.transport, entry.address));
    }
    m_Hosts.swap(kept);
    // Each selector index gets its list rebuilt in role order; within one role, hosts keep their
    // order in m_Hosts.
    for (int selector = 0; selector < static_cast<int>(m_Selectors.size()); ++selector) {
        m_Selectors[selector].clear();
        for (int role : _RegistryRoleOrder(selector))
            for (const auto& host : m_Hosts)
                if (host->Role() == role)
                    m_Selectors[selector].push_back(host);
    }
    lock.unlock();
    // Dropping the last reference to a host joins its timer thread, so this happens only after the
    // registry lock is released.
    dropped.clear();
    return true;
}

void MmsCmdHostRegistry::ResetForTesting() {
    HostList dropped; // destroyed after the lock is released
    {
        std::unique_lock<std::shared_mutex> lock(m_Lock);
        dropped.swap(m_Hosts);
        for (auto& selector : m_Selectors)
            selector.clear();
    }
    // The first-refresh flag is reset as well, so the next token request counts as the process's
    // first.
    MmsCmdResetFirstRefreshForTesting();
}

std::vector<std::shared_ptr<MmsCmdHost>> MmsCmdHostRegistry::Hosts() const {
    std::shared_lock<std::shared_mutex> lock(m_Lock);
    return m_Hosts;
}

// The lists are copied under the shared lock, so routing runs without the registry lock. The
// preferred host is the first host in registry order that matches the selector and has a connected
// idle session.
void MmsCmdHostRegistry::_RegistrySnapshot(int selector, HostList& list,
                                           std::shared_ptr<MmsCmdHost>& preferred, HostList& all) {
    {
        std::shared_lock<std::shared_mutex> lock(m_Lock);
        all = m_Hosts;
        if (selector >= 0 && selector < static_cast<int>(m_Selectors.size()))
            list = m_Selectors[selector];
    }
    preferred.reset();
    for (const auto& host : all)
        if (_RegistryMatches(selector, host->Role()) && host->HasConnectedIdleSession()) {
            preferred = host;
            break;
        }
}

void MmsCmdHostRegistry::Execute(int selector, MmsPb::MmsCmdReq& request, MmsPb::MmsCmdResp& answer,
                                 int timeout) {
    HostList list, all;
    std::shared_ptr<MmsCmdHost> preferred;
    _RegistrySnapshot(selector, list, preferred, all);
    if (preferred && preferred->Send(request, answer, timeout))
        return;
    // With no listed hosts the status is 9, overwriting whatever a failed preferred host left in
    // the answer.
    if (list.empty()) {
        answer.Clear();
        answer.set_status(9);
        return;
    }
    MmsCmdHost* previous = nullptr;
    for (const auto& host : list) {
        // The preferred host was already tried, so it is skipped here, but it becomes the previous
        // host whose fallback the next one checks.
        if (host == preferred) {
            previous = host.get();
            continue;
        }
        // Moving past a host needs that host's CanFallBack. For example, with hosts A then B,
        // where A's transport has just failed for the first time: A is Failing from now, so B is
        // not tried and the answer is 23 until A's delay has passed.
        if (previous != nullptr && !previous->CanFallBack()) {
            answer.Clear();
            answer.set_status(23);
            return;
        }
        previous = host.get();
        if (host->Send(request, answer, timeout))
            return;
        // The redirect answer is copied because each further Send rewrites the answer. Each
        // Location value is compared exactly with every registry address, and the first target
        // that succeeds ends the routing. If all attempts fail, the answer is the last attempt's.
        const MmsPb::MmsCmdResp redirect = answer;
        for (const auto& header : redirect.headers()) {
            if (header.name() != "Location")
                continue;
            for (const auto& target : all)
                if (target->Address() == header.value() && target->Send(request, answer, timeout))
                    return;
        }
    }
}

// The preferred host is tried first, and only 200 ends the call there. Then each listed host is
// tried in order, preferred included, behind the same fallback gate. The result is 9 for an empty
// list, 23 when a gate closes, and otherwise the last host's result.
int MmsCmdHostRegistry::UpdateToken(int selector, IMmsCmdImpl& impl) {
    HostList list, all;
    std::shared_ptr<MmsCmdHost> preferred;
    _RegistrySnapshot(selector, list, preferred, all);
    if (preferred && preferred->UpdateToken(impl) == 200)
        return 200;
    int result = 9;
    MmsCmdHost* previous = nullptr;
    for (const auto& host : list) {
        if (previous != nullptr && !previous->CanFallBack())
            return 23;
        previous = host.get();
        result = host->UpdateToken(impl);
        if (result == 200)
            return 200;
    }
    return result;
}
