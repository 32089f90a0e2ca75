// Frees what it is given on a helper thread, so that the calling thread can do other work meanwhile
// (the end of a run frees its large structures while the run's log is closed and packed). Wait, or
// the destructor, returns once everything is destroyed; when no helper can be started, Wait
// destroys it on the calling thread. What is handed over must not be used by anyone else: its
// destructors run on the helper.
#pragma once

#include <memory>
#include <thread>
#include <vector>

class CBackgroundRelease {
public:
    CBackgroundRelease() = default;
    ~CBackgroundRelease() { Wait(); }
    CBackgroundRelease(const CBackgroundRelease&) = delete;
    CBackgroundRelease& operator=(const CBackgroundRelease&) = delete;

    // Takes the object over; Start hands it to the helper. Without memory for the list, the object
    // is destroyed here at once.
    template <typename T> void Add(std::unique_ptr<T> object) noexcept {
        if (!object)
            return;
        try {
            m_Objects.emplace_back(std::move(object));
        } catch (...) {
        }
    }
    // Starts destroying everything added so far on a helper thread; a second Start before Wait
    // does nothing.
    void Start() noexcept;
    // Waits for the helper; without one, destroys what is left here.
    void Wait();

private:
    std::vector<std::shared_ptr<void>> m_Objects;
    std::thread m_Helper;
};
