// CParallelDeflate: pieces deflated by a few threads, handed out in order.
#include "jxbase/paralleldeflate.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include <zlib.h>

namespace Zippy {
namespace {

constexpr size_t kDictionaryBytes = 32 * 1024; // deflate's window
constexpr int kLevel = 1;
constexpr size_t kStepBytes = 128 * 1024;

// Raw deflate output of one piece at most: deflate's bound plus the sync flush's empty block.
size_t PieceBound(z_stream* stream, size_t sourceBytes) {
    return deflateBound(stream, static_cast<uLong>(sourceBytes)) + 64;
}

uint64_t PieceCountOf(uint64_t size) {
    return std::max<uint64_t>(1, (size + kDeflatePieceBytes - 1) / kDeflatePieceBytes);
}

} // namespace

CPieceDeflater::CPieceDeflater() : m_Stream(std::make_unique<z_stream>()) {
    m_Valid = deflateInit2(m_Stream.get(), kLevel, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL,
                           Z_DEFAULT_STRATEGY) == Z_OK;
}

CPieceDeflater::~CPieceDeflater() {
    if (m_Valid)
        deflateEnd(m_Stream.get());
}

bool CPieceDeflater::Deflate(const CDeflateReader& reader, uint64_t size, uint64_t index,
                             CDeflatedPiece& piece, const std::atomic<bool>* stop) {
    z_stream* stream = m_Stream.get();
    const uint64_t start = index * kDeflatePieceBytes;
    if (!m_Valid || start > size || (start == size && size > 0))
        return false;
    const size_t sourceBytes = static_cast<size_t>(std::min<uint64_t>(kDeflatePieceBytes, size - start));
    const size_t dictionaryBytes = static_cast<size_t>(std::min<uint64_t>(kDictionaryBytes, start));
    if (deflateReset(stream) != Z_OK)
        return false;
    if (dictionaryBytes > 0) {
        m_Input.resize(dictionaryBytes);
        if (!reader(start - dictionaryBytes, m_Input.data(), dictionaryBytes) ||
            deflateSetDictionary(stream, m_Input.data(), static_cast<uInt>(dictionaryBytes)) != Z_OK)
            return false;
    }
    const size_t bound = PieceBound(stream, sourceBytes);
    piece.Data = std::make_unique_for_overwrite<unsigned char[]>(bound);
    stream->next_out = piece.Data.get();
    stream->avail_out = static_cast<uInt>(bound);
    const bool last = index + 1 == PieceCountOf(size);
    uLong crc = crc32(0, nullptr, 0);
    // Read and deflated in steps (deflate keeps the window it needs): a step's buffer is all the
    // input held, and a stop request waits for one step at most.
    size_t taken = 0;
    do {
        const size_t step = std::min(sourceBytes - taken, kStepBytes);
        m_Input.resize(step);
        if (step > 0 && !reader(start + taken, m_Input.data(), step))
            return false;
        crc = crc32(crc, m_Input.data(), static_cast<uInt>(step));
        taken += step;
        stream->next_in = m_Input.data();
        stream->avail_in = static_cast<uInt>(step);
        const int flush = taken < sourceBytes ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
        const int result = deflate(stream, flush);
        // The bound holds the whole piece: all input taken, output room left (so a flush is complete).
        if (stream->avail_in != 0 || stream->avail_out == 0 ||
            result != (flush == Z_FINISH ? Z_STREAM_END : Z_OK))
            return false;
        if (taken < sourceBytes && stop && stop->load(std::memory_order_relaxed))
            return false;
    } while (taken < sourceBytes);
    piece.Size = bound - stream->avail_out;
    piece.SourceBytes = sourceBytes;
    piece.Crc = static_cast<uint32_t>(crc);
    return true;
}

bool CPieceDeflater::Matches(const CDeflateReader& reader, uint64_t index, const CDeflatedPiece& piece) {
    uLong crc = crc32(0, nullptr, 0);
    for (size_t taken = 0; taken < piece.SourceBytes;) {
        const size_t step = std::min(piece.SourceBytes - taken, kStepBytes);
        m_Input.resize(step);
        if (!reader(index * kDeflatePieceBytes + taken, m_Input.data(), step))
            return false;
        crc = crc32(crc, m_Input.data(), static_cast<uInt>(step));
        taken += step;
    }
    return crc == piece.Crc;
}

unsigned CParallelDeflate::ThreadsFor(unsigned cores) {
    return std::clamp(cores, 1u, kMaxThreads);
}

CParallelDeflate::CParallelDeflate(Reader reader, uint64_t size, unsigned threads,
                                   std::vector<CDeflatedPiece> ready)
    : m_Reader(std::move(reader)), m_Size(size), m_PieceCount(PieceCountOf(size)),
      m_Window(2 * static_cast<size_t>(threads)), m_Ready(std::move(ready)), m_ReadyCount(m_Ready.size()),
      m_Slots(m_Window), m_Claimed(m_ReadyCount), m_Verified(m_ReadyCount, false) {}

std::unique_ptr<CParallelDeflate> CParallelDeflate::Start(Reader reader, uint64_t size, unsigned threads,
                                                          std::vector<CDeflatedPiece> ready) {
    threads = std::max(threads, 1u);
    // Ready pieces are whole pieces from the start of the source; the last piece ends the stream
    // and is never deflated before. The first one that is not whole ends the ready ones.
    const auto whole = std::find_if(ready.begin(), ready.end(), [](const CDeflatedPiece& piece) {
        return piece.SourceBytes != kPieceBytes;
    });
    ready.erase(whole, ready.end());
    if (ready.size() >= PieceCountOf(size))
        ready.resize(PieceCountOf(size) - 1);
    std::unique_ptr<CParallelDeflate> deflater;
    try {
        deflater.reset(new CParallelDeflate(std::move(reader), size, threads, std::move(ready)));
        deflater->m_Threads.reserve(threads);
        for (unsigned i = 0; i < threads; ++i)
            deflater->m_Threads.emplace_back(&CParallelDeflate::_deflate_Work, deflater.get());
    } catch (const std::bad_alloc&) {
        return nullptr; // the destructor stops the threads already started
    } catch (const std::system_error&) {
        return nullptr;
    }
    return deflater;
}

CParallelDeflate::~CParallelDeflate() {
    {
        std::lock_guard lock(m_Mutex);
        m_Stop = true;
    }
    m_Changed.notify_all();
    for (std::thread& thread : m_Threads)
        thread.join();
}

bool CParallelDeflate::Failed() const {
    std::lock_guard lock(m_Mutex);
    return m_Failed;
}

void CParallelDeflate::_deflate_Work() {
    std::unique_ptr<CPieceDeflater> deflater;
    try {
        deflater = std::make_unique<CPieceDeflater>();
    } catch (const std::bad_alloc&) {
    }
    if (!deflater || !deflater->Valid()) {
        std::lock_guard lock(m_Mutex);
        m_Failed = true;
        m_Changed.notify_all();
        return;
    }
    for (;;) {
        uint64_t index;
        bool verify = false;
        {
            std::unique_lock lock(m_Mutex);
            // Deflating comes first, as it takes longest; the window counts from the first piece
            // the threads deflate, whatever the reader takes of the ready ones meanwhile. Checking a
            // ready piece keeps nothing in memory.
            const auto deflatable = [&] {
                return m_Claimed < m_PieceCount && m_Claimed < std::max(m_NextPiece, m_ReadyCount) + m_Window;
            };
            m_Changed.wait(lock,
                           [&] { return m_Stop || m_Failed || deflatable() || m_Verifying < m_ReadyCount; });
            if (m_Stop || m_Failed)
                break;
            if (deflatable()) {
                index = m_Claimed++;
            } else {
                index = m_Verifying++;
                verify = true;
            }
        }
        CPiece piece;
        bool done;
        try {
            // The reader moves a ready piece out only once it is checked.
            done = verify ? deflater->Matches(m_Reader, index, m_Ready[index])
                          : deflater->Deflate(m_Reader, m_Size, index, piece);
        } catch (const std::bad_alloc&) {
            done = false;
        }
        std::lock_guard lock(m_Mutex);
        if (!done) {
            m_Failed = true;
        } else if (verify) {
            m_Verified[index] = true;
        } else {
            piece.Ready = true;
            m_Slots[(index - m_ReadyCount) % m_Window] = std::move(piece);
        }
        m_Changed.notify_all();
    }
}

// Takes the next piece, a ready one once a thread found it unchanged, or one once a thread has
// deflated it; false on a failure.
bool CParallelDeflate::_deflate_NextPiece() {
    std::unique_lock lock(m_Mutex);
    if (m_NextPiece < m_ReadyCount) {
        m_Changed.wait(lock, [&] { return m_Verified[m_NextPiece] || m_Failed; });
        if (m_Failed)
            return false;
        static_cast<CDeflatedPiece&>(m_Current) = std::move(m_Ready[m_NextPiece]);
        m_Current.Read = 0;
    } else {
        CPiece& slot = m_Slots[(m_NextPiece - m_ReadyCount) % m_Window];
        m_Changed.wait(lock, [&] { return slot.Ready || m_Failed; });
        if (m_Failed)
            return false;
        m_Current = std::move(slot);
        slot = CPiece{};
    }
    m_Crc = static_cast<uint32_t>(
        m_NextPiece == 0 ? m_Current.Crc
                         : crc32_combine(m_Crc, m_Current.Crc, static_cast<z_off_t>(m_Current.SourceBytes)));
    m_CompressedSize += m_Current.Size;
    ++m_NextPiece;
    lock.unlock();
    m_Changed.notify_all(); // a slot is free for the threads
    return true;
}

int64_t CParallelDeflate::Read(unsigned char* data, size_t length) {
    size_t copied = 0;
    while (copied < length) {
        if (m_Current.Read == m_Current.Size) {
            if (m_NextPiece == m_PieceCount)
                break;
            if (!_deflate_NextPiece())
                return -1;
            continue;
        }
        const size_t n = std::min(length - copied, m_Current.Size - m_Current.Read);
        std::memcpy(data + copied, m_Current.Data.get() + m_Current.Read, n);
        m_Current.Read += n;
        copied += n;
    }
    if (m_Current.Read == m_Current.Size)
        m_Current.Data.reset(); // the piece is handed out: its memory goes back now
    return static_cast<int64_t>(copied);
}

} // namespace Zippy
