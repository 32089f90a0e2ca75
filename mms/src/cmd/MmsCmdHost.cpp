// One command host: its idle sessions, its failure history and its idle reaper.
#include <chrono>

#include "jxbase/textconv.h"
#include "jxbase/trace.h"
#include "jxmms/MmsCmdHost.h"
#include "jxmms/MmsCmdNames.h"
#include "jxmms/MmsCmdSession.h"
#include "jxplat/text.h"

namespace {

// The clock offset is shared by every host in the process and added to each reading, so time can
// be moved forward without waiting.
std::atomic<LONGLONG> g_ClockOffset{0};
std::atomic<LONGLONG> g_ClockHeldAt{0}; // 0: the clock runs
// Clock readings are microseconds since the system clock's epoch, so one second is a million of
// them.
constexpr LONGLONG kSecond = 1000000;
// Each host's timer thread reads the period once, when it starts. A change applies only to hosts
// made after it.
std::atomic<std::chrono::milliseconds> g_TimerPeriod{std::chrono::milliseconds(2000)};

} // namespace

namespace {

LONGLONG _clock_SystemNow() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

// While the clock is held it returns the held reading plus the offset. For example, held at T and
// advanced by 2 * kSecond, every call gives T + 2 s until the next advance.
LONGLONG MmsCmdClockNow() {
    const LONGLONG held = g_ClockHeldAt.load();
    return (held != 0 ? held : _clock_SystemNow()) + g_ClockOffset.load();
}

// Releasing the hold stores 0, so readings follow the system clock again, with the accumulated
// offset still added.
void MmsCmdClockHoldForTesting(bool hold) {
    g_ClockHeldAt = hold ? _clock_SystemNow() : 0;
}

void MmsCmdClockAdvance(LONGLONG microseconds) {
    g_ClockOffset += microseconds;
}

void MmsCmdReaperPeriodForTesting(std::chrono::milliseconds period) {
    g_TimerPeriod = period;
}

std::string MmsLegacyHostSuffixes::s_Current = ".mms.tolvane.com";
std::vector<std::string> MmsLegacyHostSuffixes::s_Legacy = {".mms.corvata.com", ".mms.corvata.net"};

// Each legacy suffix is replaced case-insensitively wherever it occurs. The search resumes just
// past the inserted text, so that text is not searched again. An empty legacy suffix ends its loop
// at once.
std::string MmsLegacyHostSuffixes::Rewrite(const std::string& address) {
    std::u16string text = Utf8ToWide(address);
    for (const std::string& legacy : s_Legacy) {
        const std::u16string from = Utf8ToWide(legacy), to = Utf8ToWide(s_Current);
        for (size_t at = jxtext::FindNoCase(text, from); !from.empty() && at != std::u16string::npos;
             at = jxtext::FindNoCase(text, from, at + to.size()))
            text.replace(at, from.size(), to);
    }
    return WideToUtf8(text);
}

// Only transport 0 connects through the rewritten address; m_Address keeps the configured text
// that the registry compares. m_TokenTime starts at construction, which is why UpdateToken also
// checks m_HasToken.
MmsCmdHost::MmsCmdHost(int role, int transport, const std::string& address)
    : m_Role(role), m_Transport(transport), m_Address(address),
      m_ConnectAddress(transport == 0 ? MmsLegacyHostSuffixes::Rewrite(address) : address),
      m_TokenTime(MmsCmdClockNow()), m_LastUse(0) {
    // The timer thread captures this and is started last. The destructor must stop and join it
    // before any member goes.
    m_Timer = std::thread([this] { _HostTimerRun(); });
}

MmsCmdHost::~MmsCmdHost() {
    {
        std::lock_guard<std::mutex> lock(m_TimerLock);
        // The flag is set under the timer lock, so the waiting predicate cannot miss it between
        // its check and its wait.
        m_TimerStop = true;
    }
    m_TimerWake.notify_all();
    m_Timer.join(); // a running tick ends first
    std::lock_guard<std::mutex> lock(m_PoolLock);
    m_IdlePool.clear();
}

void MmsCmdHost::_HostTimerRun() {
    std::unique_lock<std::mutex> lock(m_TimerLock);
    const std::chrono::milliseconds period = g_TimerPeriod.load();
    // wait_for with a predicate returns true once the stop flag is set. Each timeout runs one reap
    // with the lock released, so the destructor can set the flag meanwhile.
    while (!m_TimerWake.wait_for(lock, period, [this] { return m_TimerStop; })) {
        lock.unlock();
        ReapIdleSessions();
        lock.lock();
    }
}

void MmsCmdHost::ReapIdleSessions() {
    std::deque<std::unique_ptr<MmsCmdSession>> reaped;
    {
        std::lock_guard<std::mutex> lock(m_PoolLock);
        // Nothing is reaped unless the pool is non-empty and the last return was more than one
        // second ago; then every idle session goes at once. For example, with the last use at T, a
        // tick at T + 0.5 s keeps them and a tick at T + 2 s reaps them all.
        if (m_IdlePool.empty() || MmsCmdClockNow() - m_LastUse <= kSecond)
            return;
        reaped.swap(m_IdlePool);
    }
    // The connections close outside the pool lock.
}

std::string MmsCmdHost::Authorization() const {
    std::shared_lock<std::shared_mutex> lock(m_AuthorizationLock);
    return m_Authorization;
}

bool MmsCmdHost::HasConnectedIdleSession() {
    std::lock_guard<std::mutex> lock(m_PoolLock);
    for (const auto& session : m_IdlePool)
        if (session->IsConnected())
            return true;
    return false;
}

size_t MmsCmdHost::IdleSessionCount() {
    std::lock_guard<std::mutex> lock(m_PoolLock);
    return m_IdlePool.size();
}

// The oldest idle session is taken from the front, since returns go to the back. With none idle, a
// new session is made outside the pool lock: HTTPS for transport 1, the socket session otherwise.
std::unique_ptr<MmsCmdSession> MmsCmdHost::_HostTakeSession() {
    {
        std::lock_guard<std::mutex> lock(m_PoolLock);
        if (!m_IdlePool.empty()) {
            std::unique_ptr<MmsCmdSession> session = std::move(m_IdlePool.front());
            m_IdlePool.pop_front();
            return session;
        }
    }
    if (m_Transport == 1)
        return std::make_unique<MmsCmdHttpSession>(*this);
    return std::make_unique<MmsCmdSocketSession>(*this);
}

void MmsCmdHost::_HostReturnSession(std::unique_ptr<MmsCmdSession> session) {
    // closed is declared before the lock guard, so it is destroyed after the lock is released: a
    // disconnected session closes outside the pool lock.
    std::unique_ptr<MmsCmdSession> closed;
    std::lock_guard<std::mutex> lock(m_PoolLock);
    if (session && session->IsConnected())
        m_IdlePool.push_back(std::move(session));
    else
        closed = std::move(session);
    // Every return stamps the last use, connected or not, which restarts the reaper's one-second
    // grace.
    m_LastUse = MmsCmdClockNow();
}

// A success clears the state. A failure from Cleared sets Failing and stamps the time, and later
// failures keep that first stamp, so the fallback delay counts from the start of a run of
// failures. A redirect sets Redirected in any case.
void MmsCmdHost::_HostRecordOutcome(bool transportFailed, bool redirected) {
    std::lock_guard<std::mutex> lock(m_FailureLock);
    if (!transportFailed) {
        m_FailureState = FailureState::Cleared;
    } else if (m_FailureState == FailureState::Cleared) {
        m_FailureState = FailureState::Failing;
        m_FailureTime = MmsCmdClockNow();
    }
    if (redirected)
        m_FailureState = FailureState::Redirected;
}

bool MmsCmdHost::Send(MmsPb::MmsCmdReq& request, MmsPb::MmsCmdResp& answer, int timeout) {
    // The request object serves every attempt of one routing: this host's own authorization
    // replaces any earlier host's, so no host sees another's token.
    const std::string authorization = Authorization();
    auto* headers = request.mutable_headers();
    // Headers are walked backwards so that a deletion does not shift indexes still to be checked;
    // every Authorization header goes.
    for (int i = headers->size() - 1; i >= 0; --i)
        if (headers->Get(i).name() == "Authorization")
            headers->DeleteSubrange(i, 1);
    if (!authorization.empty()) {
        MmsPb::MmsCmdHeader* header = request.add_headers();
        header->set_name("Authorization");
        header->set_value(authorization);
    }

    std::unique_ptr<MmsCmdSession> session = _HostTakeSession();
    // The guard hands the session back to the pool on every exit, including an exception thrown by
    // session->Send.
    struct ReturnOnExit {
        MmsCmdHost& host;
        std::unique_ptr<MmsCmdSession>& session;
        ~ReturnOnExit() { host._HostReturnSession(std::move(session)); }
    } returnOnExit{*this, session};

    session->Send(request, answer, timeout);
    const int status = answer.status();
    // Each transport has its own failure status: 11 for the socket, 21 for HTTPS. Any other
    // status, HTTP errors included, means the host was reached, and Send returns true unless it is
    // a redirect.
    const bool transportFailed = (m_Transport == 0 && status == 11) || (m_Transport == 1 && status == 21);
    const bool redirected = status == 301 || status == 302 || status == 303 || status == 305 || status == 307;
    _HostRecordOutcome(transportFailed, redirected);
    return !redirected && !transportFailed;
}

bool MmsCmdHost::CanFallBack() {
    LONGLONG failureTime;
    {
        std::lock_guard<std::mutex> lock(m_FailureLock);
        // Cleared never allows a fallback, Redirected always does, and Failing allows one only
        // after the delay below.
        if (m_FailureState == FailureState::Cleared)
            return false;
        if (m_FailureState != FailureState::Failing)
            return true;
        failureTime = m_FailureTime;
    }
    DWORD seconds = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(MmsProductKeyLock());
        HKEY hkey = nullptr;
        const std::u16string path = GetMakerKeyPath(MmsSubjectSettingsKey(-1));
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &hkey) == ERROR_SUCCESS) {
            DWORD type = 0, value = 0, size = sizeof(value);
            if (RegQueryValueExW(hkey, u"ServerFallBackSeconds", nullptr, &type,
                                 reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
                type == REG_DWORD && size == sizeof(value))
                seconds = value;
            RegCloseKey(hkey);
        }
    }
    // A missing, non-DWORD or zero registry value gives the default: 900 s for the sub role, 3600
    // s otherwise. For example, a sub host Failing since T allows a fallback from T + 900 s.
    if (seconds == 0)
        seconds = m_Role == MmsHostSub ? 900 : 3600;
    return MmsCmdClockNow() - failureTime >= static_cast<LONGLONG>(seconds) * kSecond;
}

void MmsCmdHost::TraceSend(const MmsCmdSession& session) const {
    JX_ENGINE_TRACE(0, u"MmsCmdHost::TraceSend", u"%hs:%s (%hs,%hs)\n", m_Address.c_str(),
                    session.GetPeerDescription().c_str(), MmsHostRoleName(m_Role),
                    MmsTransportName(m_Transport));
}
