// The kept ERROR messages of the run, for the case that the log file could not take them.
#include "JxLog_Unwritten.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "jxplat/text.h"

namespace JxSetup::Data {
namespace {

constexpr size_t kKeptErrors = 32;

std::atomic<bool> g_linesLost{false};
std::mutex g_keptLock; // guards g_kept
std::vector<std::u16string> g_kept;

} // namespace

void _unwritten_Keep(std::u16string_view message) {
    std::lock_guard<std::mutex> guard(g_keptLock);
    if (g_kept.size() < kKeptErrors)
        g_kept.emplace_back(message);
}

void _unwritten_LinesLost() {
    g_linesLost = true;
}

bool _unwritten_ErrorsKept() {
    std::lock_guard<std::mutex> guard(g_keptLock);
    return !g_kept.empty();
}

void _unwritten_Report() {
    std::vector<std::u16string> errors;
    {
        std::lock_guard<std::mutex> guard(g_keptLock);
        errors.swap(g_kept);
    }
    if (!g_linesLost.exchange(false))
        return;
    std::fprintf(stderr, "jxsetup: the log file could not take every line of the run; its errors:\n");
    for (const std::u16string& error : errors)
        std::fprintf(stderr, "jxsetup: %s\n", jxtext::N(error).c_str());
    std::fflush(stderr);
}

} // namespace JxSetup::Data
