// CDeflateAhead: the pieces of a growing file deflated behind its writer on one thread.
#include "jxbase/deflateahead.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "jxplat/machine.h"

#include "deflatedsource.h"

namespace Zippy {
namespace {

// The thread yields to the run's threads: it only saves the packing's time at the end. (Not the
// idle class: the packing may still wait for its step, which it must then get done soon.)
constexpr int kNice = 10;

} // namespace

std::unique_ptr<CDeflateAhead> CDeflateAhead::Follow(const std::u16string& path, uint64_t startBytes,
                                                     size_t keptBytes) {
    const std::string hostPath = jxplat::WindowsToHostPath(path);
    if (hostPath.empty())
        return nullptr;
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<CDeflateAhead> ahead(new (std::nothrow) CDeflateAhead(fd, startBytes, keptBytes));
    if (!ahead) {
        ::close(fd);
        return nullptr;
    }
    ahead->m_Device = status.st_dev;
    ahead->m_Inode = status.st_ino;
    return ahead;
}

CDeflateAhead::CDeflateAhead(int fd, uint64_t startBytes, size_t keptBytes)
    : m_Fd(fd), m_StartBytes(startBytes), m_KeptBytes(keptBytes) {}

CDeflateAhead::~CDeflateAhead() {
    _ahead_StopThread();
    ::close(m_Fd);
}

void CDeflateAhead::_ahead_StopThread() {
    {
        std::lock_guard lock(m_Mutex);
        m_Stop = true;
    }
    m_Changed.notify_all();
    if (m_Thread.joinable())
        m_Thread.join();
}

bool CDeflateAhead::_ahead_HasWork() const {
    // A piece is deflated once the file holds a byte past it: it is then never the file's last
    // one, which ends the stream.
    const uint64_t next = m_Pieces.size();
    return !m_Stop && !m_Abandoned && m_Kept < m_KeptBytes &&
           m_Written > std::max<uint64_t>(m_StartBytes, (next + 1) * kDeflatePieceBytes);
}

void CDeflateAhead::Written(uint64_t size) {
    bool wake;
    {
        std::lock_guard lock(m_Mutex);
        if (m_Stop || m_Abandoned)
            return;
        if (size < m_Written) { // a writer never takes bytes back
            _ahead_DropLocked();
            wake = true;
        } else {
            m_Written = size;
            wake = _ahead_HasWork();
            if (wake && !m_Thread.joinable()) {
                try {
                    m_Thread = std::thread(&CDeflateAhead::_ahead_Work, this);
                } catch (const std::system_error&) {
                    m_Abandoned = true; // no thread: the packing deflates the whole file
                }
                return;
            }
        }
    }
    if (wake)
        m_Changed.notify_all();
}

void CDeflateAhead::_ahead_DropLocked() {
    m_Abandoned = true;
    m_Pieces.clear();
    m_Kept = 0;
}

void CDeflateAhead::Abandon() {
    {
        std::lock_guard lock(m_Mutex);
        _ahead_DropLocked();
    }
    m_Changed.notify_all();
}

void CDeflateAhead::_ahead_Work() {
    ::pthread_setname_np(::pthread_self(), "JxDeflateAhead");
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kNice);
    std::unique_ptr<CPieceDeflater> deflater(new (std::nothrow) CPieceDeflater);
    const int fd = m_Fd;
    const CDeflateReader reader = [fd](uint64_t offset, unsigned char* data, size_t length) {
        return ReadWhole(fd, offset, data, length);
    };
    std::unique_lock lock(m_Mutex);
    if (!deflater || !deflater->Valid()) {
        _ahead_DropLocked();
        m_Changed.notify_all();
        return;
    }
    for (;;) {
        m_Changed.wait(lock, [&] { return m_Stop || m_Abandoned || _ahead_HasWork(); });
        if (m_Stop || m_Abandoned)
            break;
        const uint64_t index = m_Pieces.size();
        // The file as far as it is written: the piece is deflated as one before the last.
        const uint64_t size = m_Written;
        m_Busy = true;
        lock.unlock();
        CDeflatedPiece piece;
        bool done;
        try {
            done = deflater->Deflate(reader, size, index, piece, &m_Stop);
            if (done) { // kept until the packing: its deflated bytes only, not deflate's bound
                auto exact = std::make_unique_for_overwrite<unsigned char[]>(piece.Size);
                std::memcpy(exact.get(), piece.Data.get(), piece.Size);
                piece.Data = std::move(exact);
            }
        } catch (const std::bad_alloc&) {
            done = false;
        }
        lock.lock();
        m_Busy = false;
        if (m_Stop)
            break; // the packing took the pieces before this one
        if (!done || m_Abandoned) {
            // A piece that cannot be read (a file shorter than written: someone else changed it)
            // or deflated: nothing is used.
            _ahead_DropLocked();
        } else {
            m_Kept += piece.Size;
            try {
                m_Pieces.push_back(std::move(piece));
            } catch (const std::bad_alloc&) {
                _ahead_DropLocked();
            }
        }
        m_Changed.notify_all();
    }
    m_Changed.notify_all();
}

std::vector<CDeflatedPiece> CDeflateAhead::Take(int fd) {
    struct stat status;
    const bool same = ::fstat(fd, &status) == 0 && status.st_dev == m_Device && status.st_ino == m_Inode;
    std::vector<CDeflatedPiece> pieces;
    {
        // The thread ends after its step; the piece it deflates is left to the packing.
        std::lock_guard lock(m_Mutex);
        m_Stop = true;
        if (!m_Abandoned && same && static_cast<uint64_t>(status.st_size) == m_Written)
            pieces = std::move(m_Pieces);
        _ahead_DropLocked();
        m_Taken = pieces.size();
    }
    m_Changed.notify_all();
    return pieces;
}

size_t CDeflateAhead::TakenPieces() const {
    std::lock_guard lock(m_Mutex);
    return m_Taken;
}

size_t CDeflateAhead::WaitIdleForTesting() {
    std::unique_lock lock(m_Mutex);
    m_Changed.wait(lock, [&] { return !m_Busy && !_ahead_HasWork(); });
    return m_Pieces.size();
}

} // namespace Zippy
