// The in-house worker-thread template: one thread that takes items of type T from a queue, in the
// order they were posted, and hands them to ProcessItem. Any thread may post; Start and Stop are
// called by one controlling thread at a time. Stopping drains the queue first: an item that
// PostItem accepted is always processed. With SetBatching, the worker gathers items before it takes
// them, so that a stream of small items wakes it once per batch instead of once per item.
//
// A derived class must call Stop() in its own destructor: the worker calls its virtual operations.
//
// Modes: a detached worker owns its object (made with new): it deletes it when it ends, and nobody
// waits for it. A paused worker takes no items until it is resumed; a stop while it is paused drops
// what is queued. A worker made with a retiming event wakes on SetTimeout without taking that for
// an item. Stop(graceful, milliseconds) may end a worker that does not stop in time.
//
// While it waits, the worker also wakes for messages posted to its thread and dispatches them all;
// its wait then goes on with the time that was left of it, so that messages never put off
// OnTimeout.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <windows.h>

#include "jxbase/sharedmutex.h"

class _CSvcThreadExVoidBase {
public:
    virtual ~_CSvcThreadExVoidBase() = default;
};

template <typename T> class CSvcThreadEx : public _CSvcThreadExVoidBase {
public:
    using CLock = Jxlockprimitives_legacy::CSharedMutex;
    using CLockTraits = Jxlockprimitives_legacy::ConditionEventTraitsT<CLock>;

    // `retimingEvent`: SetTimeout wakes the worker through an event of its own (a third one)
    // instead of the item event.
    explicit CSvcThreadEx(bool retimingEvent = false) : m_pLock(std::make_shared<CLockTraits>()) {
        m_hEvents[kStopEvent] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_hEvents[kItemEvent] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (retimingEvent)
            m_hEvents[kRetimingEvent] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        m_hStartEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }

    ~CSvcThreadEx() override {
        Stop();
        for (HANDLE event :
             {m_hEvents[kStopEvent], m_hEvents[kItemEvent], m_hEvents[kRetimingEvent], m_hStartEvent})
            if (event)
                CloseHandle(event);
    }

    CSvcThreadEx(const CSvcThreadEx&) = delete;
    CSvcThreadEx& operator=(const CSvcThreadEx&) = delete;

    // Queues the item for the worker. False (the item is dropped) when no worker runs or it stops.
    virtual bool PostItem(T item) { return TryPostItem(item); }

    // As PostItem, but the item is moved into the queue only when it is queued: when no worker
    // takes it, the caller keeps it.
    bool TryPostItem(T& item) {
        bool wake = false;
        {
            CLockHold hold(*m_pLock, true);
            if (!m_bAccepting)
                return false;
            if (!m_bQueueMode) {
                // Only the signal counts: the item stays with the caller.
                SetEvent(m_hEvents[kItemEvent]);
                return true;
            }
            m_Queue.push_back(std::move(item));
            // The worker looks at the queue before each wait: only a worker that waits for a first
            // item (or is about to), or one that gathers and now has a full batch, needs the event;
            // one signal wakes it for everything queued until it looks.
            wake = m_bWorkerWaits || (m_bWorkerGathers && m_Queue.size() >= m_BatchItems);
            if (wake)
                m_bWorkerWaits = m_bWorkerGathers = false;
        }
        if (wake)
            SetEvent(m_hEvents[kItemEvent]);
        return true;
    }

    // Offers the last queued item, which the worker has not taken yet, to `merge(T& last)`: called
    // with the queue's lock held, it takes what the caller has into that item and returns true, or
    // changes nothing and returns false. False too when the queue is empty or no worker takes items.
    // Lets a stream of small items share one queued item; the order stays that of the calls.
    template <typename Merge> bool TryMergeIntoLast(Merge&& merge) {
        CLockHold hold(*m_pLock, true);
        // A queued item means the worker was woken or will look at the queue before it waits.
        return m_bAccepting && !m_Queue.empty() && merge(m_Queue.back());
    }

    // Starts the worker. `timeout`: the worker's idle wait before OnTimeout (INFINITE for none).
    // `startWait`: how long to wait for OnStart's answer (0: not at all). A start that fails or
    // does not answer in time stops the thread again and returns false.
    bool Start(DWORD timeout = INFINITE, DWORD startWait = INFINITE, PVOID securityDescriptor = nullptr) {
        if (!m_hEvents[kStopEvent] || !m_hEvents[kItemEvent] || !m_hStartEvent)
            return false;
        if (m_hThread && (m_bDetached || !Stop()))
            return false; // a detached worker may have deleted this object by now
        ResetEvent(m_hEvents[kStopEvent]);
        ResetEvent(m_hStartEvent);
        m_Timeout = timeout;
        m_bStartResult = false;
        m_bStopRequested = false;
        {
            CLockHold hold(*m_pLock, true);
            m_bAccepting = true;
        }
        SECURITY_ATTRIBUTES attributes = {sizeof(SECURITY_ATTRIBUTES), securityDescriptor, FALSE};
        HANDLE thread = CreateThread(securityDescriptor ? &attributes : nullptr, 0,
                                     &CSvcThreadEx::_thread_Proc, this, CREATE_SUSPENDED, nullptr);
        if (!thread) {
            _thread_Refuse();
            return false;
        }
        m_hThread = thread;
        m_ThreadId = GetThreadId(thread);
        ResumeThread(thread);
        if (startWait == 0 || m_bDetached)
            return true; // nobody waits for a detached worker, not even for its start
        // The thread's end counts as an answer too: a worker whose COM start fails ends at once.
        const HANDLE answers[2] = {m_hStartEvent, thread};
        const DWORD waited = WaitForMultipleObjects(2, answers, FALSE, startWait);
        if (waited == WAIT_OBJECT_0 && m_bStartResult)
            return true;
        Stop();
        _thread_Refuse();
        return false;
    }

    // Asks the worker to end and waits up to `timeout` for it; the worker first processes every
    // queued item. True when no worker runs any more. From the worker itself, or when the wait
    // expires, the request stands and the result is false.
    // A detached worker is only asked: the result is true at once.
    bool Stop(DWORD timeout = INFINITE) {
        if (!m_hThread)
            return true;
        // A detached worker may delete this object as soon as it sees the request.
        if (m_bDetached) {
            m_bStopRequested = true;
            SetEvent(m_hEvents[kStopEvent]);
            return true;
        }
        m_bStopRequested = true;
        SetEvent(m_hEvents[kStopEvent]);
        if (IsWorkerThread() || WaitForSingleObject(m_hThread, timeout) != WAIT_OBJECT_0)
            return false;
        _thread_Forget();
        return true;
    }

    enum : DWORD { kStopped = 1, kStillRunning = 0, kTerminated = 0x101 };

    // Asks the worker to end and waits up to `milliseconds`. Graceful: kStopped once it ended, at
    // once when asked from the worker, for a detached worker or with 0 milliseconds (the request
    // stands), kStillRunning when the wait expires. Not graceful: a worker that does not end in
    // time is terminated (kTerminated; kStillRunning when that fails). A terminated worker ends
    // where it is: what it had taken is not processed, OnEnd does not run.
    DWORD Stop(bool graceful, DWORD milliseconds) {
        if (!m_hThread) {
            m_ThreadId = 0;
            return kStopped;
        }
        // Read first: a detached worker may delete this object as soon as it sees the request.
        const bool askOnly = IsWorkerThread() || m_bDetached || (graceful && milliseconds == 0);
        m_bStopRequested = true;
        SetEvent(m_hEvents[kStopEvent]);
        if (askOnly)
            return kStopped;
        if (WaitForSingleObject(m_hThread, milliseconds) == WAIT_OBJECT_0) {
            _thread_Forget();
            return kStopped;
        }
        if (graceful || !TerminateThread(m_hThread, kTerminated))
            return kStillRunning;
        _thread_Forget();
        _thread_Refuse();
        return kTerminated;
    }

    // Before Start. Without queue mode (it is on unless switched off), a post only signals the
    // worker, which then calls ProcessItem once with an empty item; posts that come before it wakes
    // count as one.
    void SetQueueMode(bool queueMode) { m_bQueueMode = queueMode; }

    // Before Start: the worker owns this object (made with new) and deletes it when it ends.
    void SetDetached(bool detached) { m_bDetached = detached; }
    bool IsDetached() const { return m_bDetached; }

    // While paused the worker takes no items; resuming wakes it for what was queued meanwhile.
    void SetPaused(bool paused) {
        bool wake = false;
        {
            CLockHold hold(*m_pLock, true);
            m_bPaused = paused;
            wake = !paused && !m_Queue.empty();
        }
        if (wake)
            SetEvent(m_hEvents[kItemEvent]);
    }
    bool IsPaused() {
        CLockHold hold(*m_pLock, false);
        return m_bPaused;
    }

    // A new idle wait for the running worker, used from its next wait on.
    void SetTimeout(DWORD timeout) {
        if (m_Timeout.exchange(timeout) != timeout && m_hThread && !IsWorkerThread())
            // The worker wakes and waits anew with the new time-out; without a retiming event it
            // wakes through the item event and finds no item.
            SetEvent(m_hEvents[m_hEvents[kRetimingEvent] ? kRetimingEvent : kItemEvent]);
    }
    DWORD GetTimeout() const { return m_Timeout.load(); }

    // Before Start: the clock (milliseconds) on which the worker measures what is left of a wait
    // that messages interrupted. Null gives the tick count again.
    void SetClockForTesting(std::function<ULONGLONG()> milliseconds) {
        m_Clock = milliseconds ? std::move(milliseconds) : std::function<ULONGLONG()>(GetTickCount64);
    }

    // Once the worker has an item, it waits up to `lingerMs` more (INFINITE: no time limit) until
    // `batchItems` are queued, then takes them all at once; a stop ends the wait at once. An item
    // may thus wait that long before it is processed. 0 ms (the default) takes every item as soon
    // as the worker sees it. Used from the worker's next wait on.
    void SetBatching(DWORD lingerMs, size_t batchItems) {
        CLockHold hold(*m_pLock, true);
        m_LingerMs = lingerMs;
        m_BatchItems = batchItems;
    }

    bool IsWorkerThread() const {
        const DWORD id = m_ThreadId.load();
        return id != 0 && id == GetCurrentThreadId();
    }
    // A worker thread exists and does not end within `timeout`.
    bool IsRunning(DWORD timeout = 0) const {
        return m_hThread && WaitForSingleObject(m_hThread, timeout) == WAIT_TIMEOUT;
    }
    bool IsStopRequested() const { return m_bStopRequested.load(); }

protected:
    virtual bool OnStart() { return true; }
    virtual void OnEnd() {}
    virtual void ProcessItem(T& item) {}
    // After the worker has processed the items it took from the queue at once.
    virtual void OnItemsProcessed() {}
    virtual void OnTimeout() {}
    // Just before the worker waits for the rest of a batch, with the queue's lock held (a test's
    // worker signals it; PostItem blocks until the wait has begun).
    virtual void OnGathering() {}
    virtual HRESULT InitCom() { return CoInitializeEx(nullptr, 0); }

    virtual int WorkerLoop() {
        if (FAILED(InitCom())) {
            _thread_Refuse();
            return 0;
        }
        const bool started = OnStart();
        m_bStartResult = started;
        SetEvent(m_hStartEvent);
        if (!started) {
            _thread_Refuse();
            CoUninitialize();
            return 0;
        }
        std::vector<T> batch;
        const DWORD events = m_hEvents[kRetimingEvent] ? 3 : 2;
        // A wait that messages interrupted goes on until its deadline.
        bool resumed = false;
        ULONGLONG deadline = 0;
        DWORD lockId = m_pLock->Mutex().Lock(true);
        for (;;) {
            if (m_Queue.empty() || m_bPaused) {
                const DWORD timeout = _thread_WaitTime(resumed, deadline);
                m_bWorkerWaits = true;
                const DWORD waited =
                    m_pLock->WaitForMultiple(lockId, true, events, m_hEvents, FALSE, timeout, QS_ALLINPUT);
                m_bWorkerWaits = false;
                resumed = waited == WAIT_OBJECT_0 + events;
                if (resumed) {
                    m_pLock->Mutex().Unlock(lockId);
                    _thread_DispatchMessages();
                    lockId = m_pLock->Mutex().Lock(true);
                    continue;
                }
                if (waited == WAIT_OBJECT_0 + kStopEvent)
                    break;
                if (waited == WAIT_OBJECT_0 + kRetimingEvent)
                    continue; // the next wait takes the new time-out
                if (waited == WAIT_TIMEOUT) {
                    m_pLock->Mutex().Unlock(lockId);
                    OnTimeout();
                    lockId = m_pLock->Mutex().Lock(true);
                    continue;
                }
                // A failed wait would fail again at once: end rather than spin.
                if (waited != WAIT_OBJECT_0 + kItemEvent)
                    break;
                if (!m_bQueueMode) {
                    std::vector<T> signal(1);
                    m_pLock->Mutex().Unlock(lockId);
                    _thread_Process(signal);
                    lockId = m_pLock->Mutex().Lock(true);
                    continue;
                }
                if (m_Queue.empty() || m_bPaused)
                    continue; // a new time-out, a signal meant for an earlier wait, or paused
            }
            if (_thread_Gathers() && !_thread_Gather(lockId))
                break; // stopped: the queue is drained below
            batch.swap(m_Queue);
            m_pLock->Mutex().Unlock(lockId);
            _thread_Process(batch);
            lockId = m_pLock->Mutex().Lock(true);
        }
        // From here PostItem refuses; what it accepted before is still processed, unless the worker
        // is paused.
        m_bAccepting = false;
        if (m_bPaused)
            m_Queue.clear();
        batch.swap(m_Queue);
        m_pLock->Mutex().Unlock(lockId);
        _thread_Process(batch);
        OnEnd();
        CoUninitialize();
        return 1;
    }

    CLockTraits& LockTraits() { return *m_pLock; }

private:
    enum { kStopEvent = 0, kItemEvent = 1, kRetimingEvent = 2 };
    static constexpr ULONGLONG kNoDeadline = ~ULONGLONG{0};

    // Holds the shared lock for one scope.
    class CLockHold {
    public:
        CLockHold(CLockTraits& traits, bool exclusive)
            : m_mutex(traits.Mutex()), m_id(m_mutex.Lock(exclusive)) {}
        ~CLockHold() { m_mutex.Unlock(m_id); }
        CLockHold(const CLockHold&) = delete;
        CLockHold& operator=(const CLockHold&) = delete;

    private:
        CLock& m_mutex;
        DWORD m_id;
    };

    static DWORD _thread_Proc(LPVOID parameter) {
        auto* self = static_cast<CSvcThreadEx*>(parameter);
        const DWORD exitCode = static_cast<DWORD>(self->WorkerLoop());
        if (self->m_bDetached) {
            // Nobody waits for it: the worker closes its own handle and deletes its object.
            CloseHandle(self->m_hThread);
            self->m_hThread = nullptr;
            self->m_ThreadId = 0;
            delete self;
        }
        return exitCode;
    }

    // The time-out of the worker's next wait: the whole time-out for a new wait, what is left of it
    // on the worker's clock for one that messages interrupted. Sets the deadline of a new wait.
    DWORD _thread_WaitTime(bool resumed, ULONGLONG& deadline) {
        if (!resumed) {
            const DWORD timeout = m_Timeout.load();
            deadline = timeout == INFINITE ? kNoDeadline : m_Clock() + timeout;
            return timeout;
        }
        return _thread_TimeLeft(deadline);
    }

    // With the lock held: waits for the rest of a batch until the batch is full or the linger
    // ends. A wake signal left from an earlier wait (a resume, a new time-out) finds the batch
    // still short and the wait goes on with what is left of the linger. False when a stop ended it.
    bool _thread_Gather(DWORD& lockId) {
        const DWORD linger = m_LingerMs;
        const ULONGLONG deadline = linger == INFINITE ? kNoDeadline : m_Clock() + linger;
        DWORD left = linger;
        for (;;) {
            m_bWorkerGathers = true;
            OnGathering();
            const DWORD waited = m_pLock->WaitForMultiple(lockId, true, 2, m_hEvents, FALSE, left);
            m_bWorkerGathers = false;
            if (waited == WAIT_OBJECT_0 + kStopEvent)
                return false;
            // The end of the linger or a failed wait: the items go now, as with a full batch.
            if (waited != WAIT_OBJECT_0 + kItemEvent || !_thread_Gathers())
                return true;
            left = _thread_TimeLeft(deadline);
            if (left == 0)
                return true;
        }
    }

    // What is left until `deadline` on the worker's clock (INFINITE for no deadline).
    DWORD _thread_TimeLeft(ULONGLONG deadline) const {
        if (deadline == kNoDeadline)
            return INFINITE;
        const ULONGLONG now = m_Clock();
        return deadline > now ? static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, INFINITE - 1)) : 0;
    }

    // Every message queued for the worker's thread goes to its window procedure.
    static void _thread_DispatchMessages() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

    // The worker ended: its handle goes.
    void _thread_Forget() {
        CloseHandle(m_hThread);
        m_hThread = nullptr;
        m_ThreadId = 0;
    }

    // With the lock held: whether the worker waits for more items before it takes the queue.
    bool _thread_Gathers() const {
        return m_LingerMs != 0 && m_Queue.size() < m_BatchItems && !m_bStopRequested.load();
    }

    // No worker runs: items taken while the start was under way are dropped, as PostItem would have
    // refused them, instead of waiting for a later start behind newer items.
    void _thread_Refuse() {
        CLockHold hold(*m_pLock, true);
        m_bAccepting = false;
        m_Queue.clear();
    }

    void _thread_Process(std::vector<T>& batch) {
        if (batch.empty())
            return;
        for (T& item : batch)
            ProcessItem(item);
        batch.clear(); // keeps its capacity for the next batch
        OnItemsProcessed();
    }

    std::shared_ptr<CLockTraits> m_pLock;
    // The stop event (manual reset), the item event, the retiming event (when made).
    HANDLE m_hEvents[3] = {nullptr, nullptr, nullptr};
    HANDLE m_hStartEvent = nullptr;
    HANDLE m_hThread = nullptr;
    std::atomic<DWORD> m_ThreadId{0};
    std::atomic<DWORD> m_Timeout{INFINITE};
    std::function<ULONGLONG()> m_Clock = GetTickCount64; // set before Start
    std::atomic<bool> m_bStartResult{false};
    std::atomic<bool> m_bStopRequested{false};
    bool m_bAccepting = false;     // guarded by the shared lock
    bool m_bPaused = false;        // guarded by the shared lock
    bool m_bDetached = false;      // set before Start
    bool m_bQueueMode = true;      // set before Start
    bool m_bWorkerWaits = false;   // guarded by the shared lock: the worker found the queue empty
    bool m_bWorkerGathers = false; // guarded by the shared lock: the worker waits for a full batch
    DWORD m_LingerMs = 0;          // guarded by the shared lock
    size_t m_BatchItems = 0;       // guarded by the shared lock
    std::vector<T> m_Queue;        // guarded by the shared lock
};
