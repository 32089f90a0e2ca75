// What a hostile peer cost the client: the rise of the process's resident peak, the real time and
// the transfer clock's time of one case, printed as one line for the record of the tests' run.
// The transfer clock of the tests is their own (SetTransferClockForTesting), advanced by the peer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "jxtest/peak_memory.h"
#include "jxweb/TransferPolicy.h"

namespace jxwebtest {

// The transfer clock of a test, in milliseconds, from a start far from 0; set while it lives.
class TestTransferClock {
public:
    TestTransferClock() {
        SetTransferClockForTesting([this] { return m_Now.load(); });
    }
    ~TestTransferClock() { SetTransferClockForTesting(nullptr); }
    TestTransferClock(const TestTransferClock&) = delete;
    TestTransferClock& operator=(const TestTransferClock&) = delete;
    void Advance(unsigned long long ms) { m_Now += ms; }
    unsigned long long Now() const { return m_Now.load(); }

private:
    std::atomic<unsigned long long> m_Now{1000000};
};

class HostileMeasure {
public:
    explicit HostileMeasure(std::string name, const TestTransferClock* clock = nullptr)
        : m_Name(std::move(name)), m_Clock(clock) {
        jxtest::ResetPeakResident();
        m_Before = jxtest::PeakResidentBytes();
        m_Start = std::chrono::steady_clock::now();
        m_ClockStart = clock ? clock->Now() : 0;
    }
    // The rise of the peak in bytes; prints the line once.
    size_t Done() {
        const size_t rise = jxtest::PeakRiseSince(m_Before);
        const auto real =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_Start)
                .count();
        std::printf("[hostile peer] %s: peak rise %.1f MiB, real %lld ms, transfer clock %.1f s\n",
                    m_Name.c_str(), rise / 1048576.0, static_cast<long long>(real),
                    m_Clock ? (m_Clock->Now() - m_ClockStart) / 1000.0 : 0.0);
        std::fflush(stdout);
        return rise;
    }

private:
    std::string m_Name;
    const TestTransferClock* m_Clock;
    size_t m_Before = 0;
    std::chrono::steady_clock::time_point m_Start;
    unsigned long long m_ClockStart = 0;
};

} // namespace jxwebtest
