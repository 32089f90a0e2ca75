// Deflate of a large source on several threads. The source is cut into pieces that are deflated at
// the same time, each primed with the 32 KB before it and ending on a byte boundary (sync flush),
// the last one finished: joined in order they are one raw deflate stream. The stream is handed out
// in order, with at most a window of pieces held in memory however large the source is. Leading
// pieces deflated before (CDeflateAhead, while the source was still being written) are handed out
// as they are once a thread has found their bytes unchanged (CRC-32), and the threads deflate only
// the rest.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct z_stream_s;

namespace Zippy {

// Reads `length` bytes at `offset` of the source, whole or not at all. Called from several threads
// at once.
using CDeflateReader = std::function<bool(uint64_t offset, unsigned char* data, size_t length)>;

constexpr size_t kDeflatePieceBytes = 1 << 20;

// Piece i of a source: its bytes [i * kDeflatePieceBytes, + SourceBytes) deflated.
struct CDeflatedPiece {
    std::unique_ptr<unsigned char[]> Data;
    size_t Size = 0; // deflated bytes
    size_t SourceBytes = 0;
    uint32_t Crc = 0; // CRC-32 of the piece's source bytes
};

// One thread's deflate stream, used for one piece after the other.
class CPieceDeflater {
public:
    CPieceDeflater();
    ~CPieceDeflater();
    CPieceDeflater(const CPieceDeflater&) = delete;
    CPieceDeflater& operator=(const CPieceDeflater&) = delete;

    bool Valid() const { return m_Valid; }
    // Deflates piece `index` of a source of `size` bytes, primed with the 32 KB before it; the
    // source's last piece ends the stream, every other one ends with a sync flush. False when the
    // bytes cannot be read or zlib fails, or when `stop` (may be null) is set meanwhile.
    bool Deflate(const CDeflateReader& reader, uint64_t size, uint64_t index, CDeflatedPiece& piece,
                 const std::atomic<bool>* stop = nullptr);
    // Whether the source still holds the bytes that `piece` (piece `index`) was deflated from.
    bool Matches(const CDeflateReader& reader, uint64_t index, const CDeflatedPiece& piece);

private:
    std::unique_ptr<z_stream_s> m_Stream;
    bool m_Valid = false;
    std::vector<unsigned char> m_Input; // the 32 KB before the piece, then a step of it
};

class CParallelDeflate {
public:
    using Reader = CDeflateReader;

    static constexpr size_t kPieceBytes = kDeflatePieceBytes;
    // Each thread keeps a step of input and two deflated pieces in flight (about 2 MB): four
    // threads keep that within the run's memory budget.
    static constexpr unsigned kMaxThreads = 4;

    // Threads for a machine with `cores` cores: at most kMaxThreads, at least 1.
    static unsigned ThreadsFor(unsigned cores);

    // Starts deflating a source of `size` bytes with `threads` threads (level 1). `ready` are its
    // first pieces, deflated already (never its last one: those beyond are dropped). Null when the
    // threads or the buffers cannot be had; nothing is left running then.
    static std::unique_ptr<CParallelDeflate> Start(Reader reader, uint64_t size, unsigned threads,
                                                   std::vector<CDeflatedPiece> ready = {});

    ~CParallelDeflate(); // stops the threads and waits for them

    // Up to `length` next bytes of the deflate stream: 0 at its end, -1 when a piece could not be
    // read or deflated (Failed() then tells it).
    int64_t Read(unsigned char* data, size_t length);

    bool Failed() const;
    bool Finished() const { return m_NextPiece == m_PieceCount && m_Current.Read == m_Current.Size; }
    uint64_t Size() const { return m_Size; }
    uint64_t CompressedSize() const { return m_CompressedSize; }
    uint32_t Crc() const { return m_Crc; } // CRC-32 of the source, once Finished()

private:
    struct CPiece : CDeflatedPiece {
        bool Ready = false;
        size_t Read = 0;
    };

    CParallelDeflate(Reader reader, uint64_t size, unsigned threads, std::vector<CDeflatedPiece> ready);
    void _deflate_Work();
    bool _deflate_NextPiece();

    const Reader m_Reader;
    const uint64_t m_Size;
    const uint64_t m_PieceCount;
    const size_t m_Window;               // pieces deflated ahead of the reader, at most
    std::vector<CDeflatedPiece> m_Ready; // the first pieces, deflated before the start
    const uint64_t m_ReadyCount;

    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<CPiece> m_Slots; // piece i (past the ready ones) in slot (i - m_ReadyCount) % m_Window
    uint64_t m_Claimed;          // pieces handed to a thread (or deflated before)
    uint64_t m_Verifying = 0;    // ready pieces handed to a thread to be checked
    std::vector<bool> m_Verified;
    bool m_Stop = false;
    bool m_Failed = false;
    std::vector<std::thread> m_Threads;

    // The reader's side (the thread that calls Read).
    uint64_t m_NextPiece = 0; // pieces taken from the slots
    CPiece m_Current;
    uint32_t m_Crc = 0;
    uint64_t m_CompressedSize = 0;
};

} // namespace Zippy
