// Deflate ahead of the packing: while a writer still appends to a file (the run's log), one thread
// of low priority deflates the pieces of it that are complete on disk, reading them behind the
// writer through a handle of its own, exactly as CParallelDeflate would deflate them at the end.
// Packing the file (Zippy::CreateZip) then takes these pieces and deflates only the rest. The
// pieces are used only when the file is still the one followed and holds exactly the bytes the
// writer reported; anything else (a failed read, a writer that lost count) drops them, and the
// file is deflated whole as before.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "jxbase/paralleldeflate.h"

namespace Zippy {

class CDeflateAhead {
public:
    // About what the deflated pieces kept until the packing may take (their total size): no piece
    // starts once they reach it, so the last one may pass it by up to a piece's deflated size; the
    // rest is left to the packing. A 99 MB log keeps about 3.3 MB.
    static constexpr size_t kDefaultKeptBytes = 16 << 20;
    // The thread starts once the file holds more than this: a smaller one is deflated at the end
    // in a few milliseconds, and the run's threads keep the cores to themselves.
    static constexpr uint64_t kDefaultStartBytes = 16 << 20;

    // Follows the file (Windows path) that the writer has just created. Null when it cannot be
    // opened: the file is then packed whole.
    static std::unique_ptr<CDeflateAhead> Follow(const std::u16string& path,
                                                 uint64_t startBytes = kDefaultStartBytes,
                                                 size_t keptBytes = kDefaultKeptBytes);

    ~CDeflateAhead(); // stops the thread and waits for it (at most a step of the piece it deflates)
    CDeflateAhead(const CDeflateAhead&) = delete;
    CDeflateAhead& operator=(const CDeflateAhead&) = delete;

    // The writer's count: the file holds `size` bytes from its start, every one of them written.
    // Starts the thread once a first piece is complete; never waits for the thread's work.
    void Written(uint64_t size);
    // The writer lost count (a failed write, a file of another size than written): the pieces are
    // dropped and none is deflated any more.
    void Abandon();

    // For the packing: hands over the pieces when the opened file `fd` is the followed file and
    // holds exactly the bytes written, none otherwise (and none ever after), and tells the thread to
    // end without waiting for it.
    std::vector<CDeflatedPiece> Take(int fd);

    // Pieces that the last Take handed over (tests).
    size_t TakenPieces() const;
    // Waits until the thread has deflated every complete piece it may keep, or has stopped; the
    // pieces it keeps (tests).
    size_t WaitIdleForTesting();

private:
    CDeflateAhead(int fd, uint64_t startBytes, size_t keptBytes);
    void _ahead_Work();
    bool _ahead_HasWork() const; // with m_Mutex held
    void _ahead_DropLocked();    // the pieces go, and none is deflated any more; with m_Mutex held
    void _ahead_StopThread();

    const int m_Fd;
    const uint64_t m_StartBytes;
    const size_t m_KeptBytes;
    dev_t m_Device = 0;
    ino_t m_Inode = 0;

    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::thread m_Thread;
    uint64_t m_Written = 0;
    std::atomic<bool> m_Stop{false}; // set with m_Mutex held; read by the thread's steps without it
    bool m_Abandoned = false;
    bool m_Busy = false; // the thread deflates a piece
    size_t m_Kept = 0;
    std::vector<CDeflatedPiece> m_Pieces;
    size_t m_Taken = 0;
};

} // namespace Zippy
