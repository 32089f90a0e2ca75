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

// Raw deflate output of one piece at most: deflate's bound plus the sync flush's empty block.
size_t PieceBound(z_stream* stream, size_t sourceBytes) {
    return deflateBound(stream, static_cast<uLong>(sourceBytes)) + 64;
}

} // namespace

unsigned CParallelDeflate::ThreadsFor(unsigned cores) {
    return std::clamp(cores, 1u, kMaxThreads);
}

CParallelDeflate::CParallelDeflate(Reader reader, uint64_t size, unsigned threads)
    : m_Reader(std::move(reader)), m_Size(size),
      m_PieceCount(std::max<uint64_t>(1, (size + kPieceBytes - 1) / kPieceBytes)),
      m_Window(2 * static_cast<size_t>(threads)), m_Slots(m_Window) {}

std::unique_ptr<CParallelDeflate> CParallelDeflate::Start(Reader reader, uint64_t size, unsigned threads) {
    threads = std::max(threads, 1u);
    std::unique_ptr<CParallelDeflate> deflater;
    try {
        deflater.reset(new CParallelDeflate(std::move(reader), size, threads));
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
    z_stream stream{};
    if (deflateInit2(&stream, kLevel, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) {
        std::lock_guard lock(m_Mutex);
        m_Failed = true;
        m_Changed.notify_all();
        return;
    }
    std::vector<unsigned char> input; // the 32 KB before the piece, then the piece
    for (;;) {
        uint64_t index;
        {
            std::unique_lock lock(m_Mutex);
            m_Changed.wait(lock, [&] {
                return m_Stop || m_Failed || (m_Claimed < m_PieceCount && m_Claimed < m_NextPiece + m_Window);
            });
            if (m_Stop || m_Failed)
                break;
            index = m_Claimed++;
        }
        CPiece piece;
        bool done;
        try {
            done = _deflate_Piece(index, piece, input, &stream);
        } catch (const std::bad_alloc&) {
            done = false;
        }
        std::lock_guard lock(m_Mutex);
        if (done) {
            piece.Ready = true;
            m_Slots[index % m_Window] = std::move(piece);
        } else {
            m_Failed = true;
        }
        m_Changed.notify_all();
    }
    deflateEnd(&stream);
}

bool CParallelDeflate::_deflate_Piece(uint64_t index, CPiece& piece, std::vector<unsigned char>& input,
                                      void* streamPointer) {
    auto* stream = static_cast<z_stream*>(streamPointer);
    const uint64_t start = index * kPieceBytes;
    const size_t sourceBytes = static_cast<size_t>(std::min<uint64_t>(kPieceBytes, m_Size - start));
    const size_t dictionaryBytes = static_cast<size_t>(std::min<uint64_t>(kDictionaryBytes, start));
    input.resize(dictionaryBytes + sourceBytes);
    if (!input.empty() && !m_Reader(start - dictionaryBytes, input.data(), input.size()))
        return false;
    unsigned char* source = input.data() + dictionaryBytes;

    if (deflateReset(stream) != Z_OK)
        return false;
    if (dictionaryBytes > 0 &&
        deflateSetDictionary(stream, input.data(), static_cast<uInt>(dictionaryBytes)) != Z_OK)
        return false;
    const size_t bound = PieceBound(stream, sourceBytes);
    piece.Data = std::make_unique_for_overwrite<unsigned char[]>(bound);
    stream->next_in = source;
    stream->avail_in = static_cast<uInt>(sourceBytes);
    stream->next_out = piece.Data.get();
    stream->avail_out = static_cast<uInt>(bound);
    const bool last = index + 1 == m_PieceCount;
    const int result = deflate(stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    // The bound holds the whole piece: all input taken, output room left (so the flush is complete).
    if (stream->avail_in != 0 || stream->avail_out == 0 || result != (last ? Z_STREAM_END : Z_OK))
        return false;
    piece.Size = bound - stream->avail_out;
    piece.SourceBytes = sourceBytes;
    piece.Crc = static_cast<uint32_t>(crc32(0, source, static_cast<uInt>(sourceBytes)));
    return true;
}

// Takes the next piece from its slot once a thread has deflated it; false on a failure.
bool CParallelDeflate::_deflate_NextPiece() {
    std::unique_lock lock(m_Mutex);
    CPiece& slot = m_Slots[m_NextPiece % m_Window];
    m_Changed.wait(lock, [&] { return slot.Ready || m_Failed; });
    if (m_Failed)
        return false;
    m_Current = std::move(slot);
    slot = CPiece{};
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
