// One helper thread, made on the first spread and ended when the process ends, takes the attempts
// of a spread from the same counter as the calling thread.
#include "deletespread.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace jxbase_files {
namespace {

// Set in a child forked from a process that made the helper: the child has no helper thread.
std::atomic<bool> g_forked{false};

class CSpreadHelper {
public:
    CSpreadHelper() {
        ::pthread_atfork(nullptr, nullptr, [] { g_forked.store(true, std::memory_order_relaxed); });
        try {
            m_thread = new std::thread([this] { _spread_Serve(); });
        } catch (...) {
            // No helper: the calling thread does every attempt.
        }
    }
    ~CSpreadHelper() {
        // A forked child has the object but not its thread: nothing to end there.
        if (!m_thread || g_forked.load(std::memory_order_relaxed))
            return;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread->join();
        delete m_thread;
        m_thread = nullptr; // a delete made later in the process's end runs on its own thread
    }
    CSpreadHelper(const CSpreadHelper&) = delete;
    CSpreadHelper& operator=(const CSpreadHelper&) = delete;

    // A forked child has the object but not its thread.
    bool Usable() const { return m_thread && !g_forked.load(std::memory_order_relaxed); }

    void Run(size_t count, const std::function<void(size_t)>& attempt) {
        // One spread at a time: a second thread that spreads waits for the helper.
        std::lock_guard<std::mutex> spreading(m_spreading);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_attempt = &attempt;
            m_count = count;
            m_next.store(0, std::memory_order_relaxed);
            m_error = nullptr;
            m_helperDone = false;
            ++m_round;
        }
        m_wake.notify_all();
        _spread_Take();
        std::unique_lock<std::mutex> lock(m_lock);
        m_wake.wait(lock, [this] { return m_helperDone; });
        m_attempt = nullptr;
        if (m_error)
            std::rethrow_exception(std::exchange(m_error, nullptr));
    }

private:
    void _spread_Take() {
        for (size_t i = m_next.fetch_add(1); i < m_count; i = m_next.fetch_add(1)) {
            try {
                (*m_attempt)(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(m_lock);
                if (!m_error)
                    m_error = std::current_exception();
            }
        }
    }

    void _spread_Serve() {
        unsigned long seen = 0;
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stop || m_round != seen; });
            if (m_stop)
                return;
            seen = m_round;
            lock.unlock();
            _spread_Take();
            lock.lock();
            m_helperDone = true;
            m_wake.notify_all();
        }
    }

    std::thread* m_thread = nullptr;
    std::mutex m_spreading;
    std::mutex m_lock;
    std::condition_variable m_wake;
    const std::function<void(size_t)>* m_attempt = nullptr;
    size_t m_count = 0;
    std::atomic<size_t> m_next{0};
    std::exception_ptr m_error;
    unsigned long m_round = 0;
    bool m_helperDone = true;
    bool m_stop = false;
};

} // namespace

void SpreadAttempts(size_t count, const std::function<void(size_t)>& attempt) {
    if (count >= 2) {
        static CSpreadHelper helper;
        if (helper.Usable()) {
            helper.Run(count, attempt);
            return;
        }
    }
    for (size_t i = 0; i < count; ++i)
        attempt(i);
}

} // namespace jxbase_files
