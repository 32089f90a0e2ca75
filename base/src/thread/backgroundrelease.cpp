#include "jxbase/backgroundrelease.h"

void CBackgroundRelease::Start() noexcept {
    if (m_Helper.joinable() || m_Objects.empty())
        return;
    try {
        // The list moves into the helper's function; it is emptied there.
        m_Helper = std::thread([objects = std::move(m_Objects)]() mutable { objects.clear(); });
    } catch (...) {
        // No thread: the objects went with the helper's function, here on the caller.
    }
}

void CBackgroundRelease::Wait() {
    if (m_Helper.joinable())
        m_Helper.join();
    m_Objects.clear();
}
