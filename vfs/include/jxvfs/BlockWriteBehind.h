// Writing the decoded blocks of a long copy on a thread of its own, in order, while the calling
// thread reads the blocks after them (under the decompression lock) for the decode helpers.
//
// Each block goes through the caller's step (taking it as the stream's held block and writing it to
// the target) and then back to the decode-ahead for a later block. The first step that fails ends
// the writing: the blocks after it are given back unwritten. Finish waits for the last block and
// returns as the same steps run on the calling thread would have: the first failure, with the
// thread's last error, or an exception thrown by a step.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include <windows.h>

#include "jxvfs/BlockDecodeAhead.h"

namespace jxvfs {

class CBlockWriteBehind {
public:
    using Step = std::function<HRESULT(const DECODED_BLOCK&)>;

    // Without a thread of its own the steps run on the calling thread as the blocks are put.
    CBlockWriteBehind(CBlockDecodeAhead& blocks, Step step);
    // Without Finish, writes none of the blocks still queued and waits for the one being written.
    ~CBlockWriteBehind();
    CBlockWriteBehind(const CBlockWriteBehind&) = delete;
    CBlockWriteBehind& operator=(const CBlockWriteBehind&) = delete;

    // Queues the block that the decode-ahead delivered last.
    void Put(const DECODED_BLOCK* block);
    // A step failed: no block after it is written.
    bool Failed();
    // Waits for every block put; S_OK, or the first failure with its last error set on the calling
    // thread; rethrows a step's exception.
    HRESULT Finish();

private:
    void _behind_Run(const DECODED_BLOCK* block);
    void _behind_Thread();
    void _behind_Close();

    CBlockDecodeAhead& m_blocks;
    Step m_step;
    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::deque<const DECODED_BLOCK*> m_queue;
    bool m_closed = false;
    bool m_abandoned = false;
    HRESULT m_result = S_OK;
    DWORD m_error = 0; // the last error of the failed step
    std::exception_ptr m_exception;
    std::thread m_thread;
};

} // namespace jxvfs
