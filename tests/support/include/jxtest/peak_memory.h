// The peak resident set of the test process (header only), for tests that show that an operation
// does not take memory in proportion to what a peer announces or sends.
#pragma once

#include <cstddef>
#include <fstream>
#include <string>

namespace jxtest {

// The resident-set peak since the last reset, in bytes (VmHWM); 0 when the system does not say.
inline size_t PeakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoul(line.substr(6)) * 1024;
    return 0;
}

// Starts a new peak at the present resident set; false where the system offers no reset.
inline bool ResetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

// How far the peak rose above `before` (an earlier PeakResidentBytes). The kernel records the peak
// lazily, so a later reading can fall below an earlier one once memory went back: that is no rise.
inline size_t PeakRiseSince(size_t before) {
    const size_t peak = PeakResidentBytes();
    return peak > before ? peak - before : 0;
}

} // namespace jxtest
