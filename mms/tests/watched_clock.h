// A transfer clock that the peer of a test moves, and that tells the peer how often the client has
// looked at it: the client's transfer loops read it at least once per pass, so a read after a move
// means that the client has weighed its waits against the moved clock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "jxweb/TransferPolicy.h"

namespace cmdtest {

class CWatchedTransferClock {
public:
    CWatchedTransferClock() {
        SetTransferClockForTesting([this] {
            unsigned long long now;
            {
                // Read with the count: a peer that sees the read counted moves the clock after it.
                std::lock_guard<std::mutex> lock(m_Lock);
                ++m_Reads;
                now = m_Now.load();
            }
            m_Read.notify_all();
            return now;
        });
    }
    ~CWatchedTransferClock() { SetTransferClockForTesting(nullptr); }
    CWatchedTransferClock(const CWatchedTransferClock&) = delete;
    CWatchedTransferClock& operator=(const CWatchedTransferClock&) = delete;

    unsigned long long Reads() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Reads;
    }
    // Waits until the clock was read count more times, or the client's request has ended.
    void AwaitReads(int count) { AwaitReadsPast(Reads() + count - 1); }
    // Waits until the clock was read after the first `reads` reads, or the client's request has ended.
    void AwaitReadsPast(unsigned long long reads) {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Read.wait_for(lock, std::chrono::seconds(30), [&] { return m_Reads > reads || m_Ended; });
    }
    // The client's request has ended: no more reads are to come.
    void End() {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Ended = true;
        }
        m_Read.notify_all();
    }
    void Advance(unsigned long long ms) { m_Now += ms; }

private:
    std::atomic<unsigned long long> m_Now{5000000};
    std::mutex m_Lock;
    std::condition_variable m_Read;
    unsigned long long m_Reads = 0;
    bool m_Ended = false;
};

} // namespace cmdtest
