// The threads of this process as the host lists them, by the names they gave themselves.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace jxtest {

inline size_t ThreadsNamed(const std::string& name) {
    size_t threads = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        threads += comm == name;
    }
    return threads;
}

// Waits up to 10 s until the process has `count` threads of that name: a thread that was waited
// for leaves the host's list a moment after the wait returned. The last count seen.
inline size_t AwaitThreadsNamed(const std::string& name, size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t threads;
    while ((threads = ThreadsNamed(name)) != count && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return threads;
}

} // namespace jxtest
