#include "jxvfs/BlockWriteBehind.h"

#include <system_error>
#include <utility>

namespace jxvfs {

CBlockWriteBehind::CBlockWriteBehind(CBlockDecodeAhead& blocks, Step step)
    : m_blocks(blocks), m_step(std::move(step)) {
    try {
        m_thread = std::thread([this] { _behind_Thread(); });
    } catch (const std::system_error&) {
        // The steps run on the calling thread in Put.
    }
}

CBlockWriteBehind::~CBlockWriteBehind() {
    {
        // Left without Finish (the caller is unwinding): the blocks still queued are not written.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_abandoned = true;
    }
    _behind_Close();
}

void CBlockWriteBehind::_behind_Run(const DECODED_BLOCK* block) {
    bool skip = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        skip = FAILED(m_result) || m_abandoned;
    }
    HRESULT hr = S_OK;
    DWORD error = 0;
    std::exception_ptr exception;
    if (!skip) {
        try {
            hr = m_step(*block);
            if (FAILED(hr))
                error = ::GetLastError();
        } catch (...) {
            exception = std::current_exception();
            hr = E_FAIL;
        }
    }
    if (FAILED(hr)) {
        // Recorded before the block goes back, so that the reader sees it before reading on.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_result = hr;
        m_error = error;
        m_exception = exception;
    }
    m_blocks.Release(block);
}

void CBlockWriteBehind::_behind_Thread() {
    for (;;) {
        const DECODED_BLOCK* block = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_queued.wait(lock, [this] { return m_closed || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            block = m_queue.front();
            m_queue.pop_front();
        }
        _behind_Run(block);
    }
}

void CBlockWriteBehind::Put(const DECODED_BLOCK* block) {
    if (!m_thread.joinable()) {
        _behind_Run(block);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(block);
    }
    m_queued.notify_one();
}

bool CBlockWriteBehind::Failed() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return FAILED(m_result);
}

void CBlockWriteBehind::_behind_Close() {
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
    }
    m_queued.notify_one();
    m_thread.join();
}

HRESULT CBlockWriteBehind::Finish() {
    _behind_Close();
    if (m_exception)
        std::rethrow_exception(std::exchange(m_exception, nullptr));
    if (FAILED(m_result))
        ::SetLastError(m_error);
    return m_result;
}

} // namespace jxvfs
