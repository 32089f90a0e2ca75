// The expiring string cache, its case-insensitive traits and its clock.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "jxplat/text.h"
#include "jxpropertybag/CCacheMap.h"
#include "jxpropertybag/CFastTree.h"

namespace {

// The folded form of every character from 127 up whose folding differs (0 = itself). Made from the
// system's one case folding, so the locale of the process is left as it is.
struct CCaseTable {
    // Indexed by the character minus 127, so the 0x10000 - 127 entries cover 127 through 0xFFFF.
    char16_t lower[0x10000 - 127];
};

// Built on first use of a character from 127 up and kept for the rest of the process.
std::atomic<CCaseTable*> g_CaseTable{nullptr};

// Folds every character from 127 to 0xFFFF once; threads that race here each build a table, and
// only the first one installed is kept and returned.
CCaseTable* _ci_BuildCaseTable() {
    auto* table = new CCaseTable(); // zeroed: an entry never written folds to itself
    for (unsigned c = 127; c <= 0xFFFF; ++c) {
        const char16_t folded = jxtext::ToLowerChar(static_cast<char16_t>(c));
        table->lower[c - 127] = folded == c ? 0 : folded;
    }
    CCaseTable* expected = nullptr;
    if (!g_CaseTable.compare_exchange_strong(expected, table)) {
        delete table; // another thread installed its table first
        return expected;
    }
    return table;
}

} // namespace

// Letters A to Z fold by setting bit 0x20 (for example 'Q' 0x51 gives 'q' 0x71), other characters
// below 127 stay as they are, and the rest go through the table.
char16_t CiToLower(char16_t c) {
    if (c >= u'A' && c <= u'Z')
        return static_cast<char16_t>(c | 0x20);
    if (c < 127)
        return c;
    CCaseTable* table = g_CaseTable.load();
    if (!table)
        table = _ci_BuildCaseTable();
    const char16_t folded = table->lower[c - 127];
    return folded ? folded : c;
}

// Compares exactly n characters of each text after folding; it does not stop at a null, so both
// buffers must hold n characters.
int CiCompare(const char16_t* a, const char16_t* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = CiToLower(a[i]);
        const char16_t y = CiToLower(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

CMonotonicClock::~CMonotonicClock() {
    delete m_start.load();
}

// Whole seconds since the first reading of this clock, rounded down: a start count of 1000 at
// 10,000,000 ticks a second and a reading of 31,000,000 give 3.
ULONGLONG CMonotonicClock::Seconds() {
    LARGE_INTEGER now;
    m_counter(&now);
    CStart* start = m_start.load();
    if (!start) {
        LARGE_INTEGER frequency;
        m_frequency(&frequency);
        auto* fresh = new CStart{now.QuadPart, frequency.QuadPart};
        // Only one start is kept, so every thread measures from the same first reading.
        if (m_start.compare_exchange_strong(start, fresh)) {
            start = fresh;
        } else {
            delete fresh; // another thread's first reading counts
        }
    }
    // A reading taken just before another thread's first one lies before the start.
    return now.QuadPart > start->counter
               ? static_cast<ULONGLONG>((now.QuadPart - start->counter) / start->frequency)
               : 0;
}

// One clock for the process, started by the first call.
ULONGLONG MonotonicSeconds() {
    static CMonotonicClock clock;
    return clock.Seconds();
}

CCacheMap::CCacheMap(ULONGLONG lifetimeSeconds, DWORD cleanupIntervalMs, size_t keepCount,
                     bool slidingRefresh, Validator validator, ExpiryHook expiryHook)
    : m_lifetime(lifetimeSeconds), m_keepCount(keepCount), m_sliding(slidingRefresh),
      m_validator(std::move(validator)), m_expiryHook(std::move(expiryHook)),
      m_cleanupInterval(cleanupIntervalMs) {}

CCacheMap::~CCacheMap() {
    // The thread purges through this object: it ends before anything goes.
    if (CCleanupThread* thread = m_thread.load())
        thread->Stop();
    // Safe to delete only after Stop, since the thread's callback calls Purge on this object.
    delete m_thread.exchange(nullptr);
    RemoveAll();
}

// The list holds its own reference to each linked entry; Purge takes it over with Attach, while
// Lookup and RemoveAll drop it with Release.
void CCacheMap::_cache_Append(Entry* entry) {
    entry->AddRef();
    entry->m_prev = m_tail;
    entry->m_next = nullptr;
    (m_tail ? m_tail->m_next : m_head) = entry;
    m_tail = entry;
    entry->m_linked = true;
    ++m_listCount;
}

void CCacheMap::_cache_Unlink(Entry* entry) {
    (entry->m_prev ? entry->m_prev->m_next : m_head) = entry->m_next;
    (entry->m_next ? entry->m_next->m_prev : m_tail) = entry->m_prev;
    entry->m_prev = entry->m_next = nullptr;
    entry->m_linked = false;
    --m_listCount;
}

// Milliseconds until the head entry expires, capped below INFINITE so the result is always a
// finite wait. For example, a head expiring at 130 s with now at 100 s gives 30000. With an empty
// list it is one lifetime, or 0 when the lifetime is 0.
DWORD CCacheMap::_cache_MillisecondsToHead(ULONGLONG now) {
    if (!m_head)
        return static_cast<DWORD>(std::min<ULONGLONG>(m_lifetime * 1000, INFINITE - 1));
    const ULONGLONG expiry = m_head->m_expiry;
    return expiry > now ? static_cast<DWORD>(std::min<ULONGLONG>((expiry - now) * 1000, INFINITE - 1)) : 0;
}

bool CCacheMap::Insert(const Key& key, Value& value, bool* inserted) {
    if (inserted)
        *inserted = false;
    const ULONGLONG now = m_clock();
    // An expiry of 0 marks an entry that never expires by time; it leaves the list only through
    // the keep count or RemoveAll.
    CSmartPtr<Entry> entry(new Entry(key, m_lifetime ? now + m_lifetime : 0, value));
    // A rejected entry is dropped before any lock is taken, and the caller's value is left
    // unchanged.
    if (m_validator && !m_validator(entry->m_key, entry->m_value))
        return false;
    DWORD untilHead = INFINITE;
    // The wait to the head is read first under a shared list lock, before the map lock is taken.
    if (m_cleanupInterval != INFINITE) {
        CSharedMutexHold list(m_listLock, false);
        untilHead = _cache_MillisecondsToHead(now);
    }
    {
        // The waiter count makes a running sweep stop early, so this caller does not wait behind
        // the whole map.
        ++m_mapWaiters;
        CSharedMutexHold map(m_mapLock, true);
        --m_mapWaiters;
        // operator[] makes an empty weak node for a new key; an empty or expired node fails Lock
        // below and is then reused for the new entry.
        CWeakPtr<Entry>& node = m_map[key];
        CSmartPtr<Entry> existing;
        if (node.Lock(existing)) {
            // A live entry wins; it is listed again when a purge had unlinked it meanwhile.
            CSharedMutexHold list(m_listLock, true);
            if (!existing->m_linked)
                _cache_Append(existing.Get());
            value = existing->m_value;
            return true;
        }
        node = CWeakPtr<Entry>(entry.Get());
        CSharedMutexHold list(m_listLock, true);
        _cache_Append(entry.Get());
        value = entry->m_value;
    }
    if (inserted)
        *inserted = true;
    // The thread waits for the longer of the two, for example max(30000, 60000) = 60000 ms; with
    // no cleanup interval it is never made.
    _cache_EnsureCleanupThread(std::max(untilHead, m_cleanupInterval));
    return true;
}

bool CCacheMap::Lookup(const Key& key, Value& value, bool insertWhenMissing, bool refresh) {
    CSmartPtr<Entry> live;
    bool stale = false;
    {
        ++m_mapWaiters;
        CSharedMutexHold map(m_mapLock, false);
        --m_mapWaiters;
        auto found = m_map.find(key);
        if (found != m_map.end())
            stale = !found->second.Lock(live);
    }
    if (live) {
        if (refresh && m_sliding) {
            CSharedMutexHold list(m_listLock, true);
            live->m_expiry = m_lifetime ? m_clock() + m_lifetime : 0;
            if (live->m_linked) {
                _cache_Unlink(live.Get());
                _cache_Append(live.Get());
                live->Release(); // the list's reference moved with the entry
            }
        }
        value = live->m_value;
        return true;
    }
    // With insertWhenMissing the stale node is left in place, because Insert reuses it.
    if (stale && !insertWhenMissing)
        RemoveStale(key);
    return insertWhenMissing && Insert(key, value);
}

void CCacheMap::RemoveStale(const Key& key) {
    CCleanupThread* thread = m_thread.load();
    const bool onThread = thread && thread->IsWorkerThread();
    DWORD id = 0;
    if (onThread) {
        // The cleanup thread never blocks a caller for long: it gives up when it is being stopped.
        while (!m_mapLock.TryLock()) {
            if (thread->IsStopRequested())
                return;
            Sleep(1);
        }
        id = GetCurrentThreadId();
    } else {
        id = m_mapLock.Lock(true);
    }
    auto found = m_map.find(key);
    // Only an expired node goes, so a key that was inserted again in the meantime keeps its live
    // entry.
    if (found != m_map.end() && found->second.IsExpired())
        m_map.erase(found);
    // With no keys left the timer is set to INFINITE; the next Insert sets it again.
    if (m_map.empty())
        _cache_StopCleanupTimer();
    m_mapLock.Unlock(id);
}

void CCacheMap::Purge() {
    CCleanupThread* thread = m_thread.load();
    const bool onThread = thread && thread->IsWorkerThread();
    const ULONGLONG now = m_clock();
    DWORD nextTimeout = INFINITE;
    DWORD listId = m_listLock.Lock(true);
    // Entries are appended with now + lifetime, and a sliding refresh moves an entry to the tail,
    // so the head expires first. The loop drops heads while more than m_keepCount entries are
    // listed.
    while (m_listCount > m_keepCount && m_head) {
        Entry* head = m_head;
        if (m_lifetime && head->m_expiry > now) {
            nextTimeout = _cache_MillisecondsToHead(now);
            break;
        }
        _cache_Unlink(head);
        head->m_expiry = 0;
        // The list lock is dropped before the hook and RemoveStale run, because RemoveStale takes
        // the map lock and Insert takes the map lock before the list lock.
        m_listLock.Unlock(listId);
        CSmartPtr<Entry> dropped;
        dropped.Attach(head); // the list's reference
        if (m_expiryHook)
            m_expiryHook(dropped->m_key, dropped->m_value);
        const Key key = dropped->m_key;
        // Dropping the list's reference lets the weak node expire, so RemoveStale can erase it.
        dropped.Reset();
        RemoveStale(key);
        listId = m_listLock.Lock(true);
        if (onThread && thread->IsStopRequested())
            break;
    }
    const size_t listed = m_listCount;
    // Purges of several threads count under the list lock, so none is lost.
    const LONG purges = ++m_purges;
    m_listLock.Unlock(listId);

    bool sweepNow = false;
    {
        CSharedMutexHold map(m_mapLock, onThread);
        // Stale nodes are the map's surplus over the list. A sweep runs on every third purge, or
        // at once when the surplus exceeds 10; for example, 5 listed and 16 nodes sweep now.
        sweepNow = m_map.size() > listed && (purges % 3 == 0 || m_map.size() > listed + 10);
    }
    if (sweepNow)
        _cache_SweepStale(onThread);
    // A head that is already due (0 ms) is tried again after 1 ms.
    if (thread && nextTimeout != INFINITE)
        thread->SetTimeout(std::max(nextTimeout, DWORD{1}));
}

void CCacheMap::_cache_SweepStale(bool onThread) {
    CSharedMutexHold map(m_mapLock, true);
    for (auto it = m_map.begin(); it != m_map.end();) {
        // Another thread waits for the map: the rest of the sweep waits for a later purge.
        if (m_mapWaiters.load() > 0)
            break;
        it = it->second.IsExpired() ? m_map.erase(it) : std::next(it);
    }
}

// The live entries are held in `live` so they stay alive while the list's references to them are
// dropped under both locks.
void CCacheMap::RemoveAll() {
    std::vector<CSmartPtr<Entry>> live;
    {
        CSharedMutexHold map(m_mapLock, true);
        _cache_StopCleanupTimer();
        for (auto& node : m_map) {
            CSmartPtr<Entry> entry;
            if (node.second.Lock(entry))
                live.push_back(entry);
        }
        m_map.clear();
        CSharedMutexHold list(m_listLock, true);
        for (CSmartPtr<Entry>& entry : live) {
            if (entry->m_linked) {
                _cache_Unlink(entry.Get());
                entry->Release();
            }
        }
    }
}

// Counts the listed entries; MapNodeCount also counts stale nodes that have not been swept yet.
size_t CCacheMap::EntryCount() {
    CSharedMutexHold list(m_listLock, false);
    return m_listCount;
}

size_t CCacheMap::MapNodeCount() {
    CSharedMutexHold map(m_mapLock, false);
    return m_map.size();
}

void CCacheMap::_cache_StopCleanupTimer() {
    if (CCleanupThread* thread = m_thread.load())
        thread->SetTimeout(INFINITE);
}

void CCacheMap::_cache_EnsureCleanupThread(DWORD milliseconds) {
    if (m_cleanupInterval == INFINITE)
        return;
    // The guard lets only one caller create the thread.
    std::lock_guard<std::mutex> guard(m_threadGuard);
    CCleanupThread* thread = m_thread.load();
    if (!thread) {
        thread = new CCleanupThread(
            nullptr, nullptr, [this] { Purge(); }, nullptr, true);
        thread->Start(milliseconds, 0);
        // Published once it runs: readers on other threads then see a started thread.
        m_thread.store(thread);
        return;
    }
    // On the worker thread Purge sets its own next timeout.
    if (!thread->IsWorkerThread())
        thread->SetTimeout(milliseconds);
}
