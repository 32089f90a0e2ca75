// Deflate of a large source on several threads. The source is cut into pieces that are deflated at
// the same time, each primed with the 32 KB before it and ending on a byte boundary (sync flush),
// the last one finished: joined in order they are one raw deflate stream. The stream is handed out
// in order, with at most a window of pieces held in memory however large the source is.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Zippy {

class CParallelDeflate {
public:
    // Reads `length` bytes at `offset` of the source, whole or not at all. Called from several
    // threads at once.
    using Reader = std::function<bool(uint64_t offset, unsigned char* data, size_t length)>;

    static constexpr size_t kPieceBytes = 1 << 20;
    // Each thread keeps an input piece and two deflated pieces in flight (about 3 MB): four threads
    // keep that within the run's memory budget.
    static constexpr unsigned kMaxThreads = 4;

    // Threads for a machine with `cores` cores: at most kMaxThreads, at least 1.
    static unsigned ThreadsFor(unsigned cores);

    // Starts deflating a source of `size` bytes with `threads` threads (level 1). Null when the
    // threads or the buffers cannot be had; nothing is left running then.
    static std::unique_ptr<CParallelDeflate> Start(Reader reader, uint64_t size, unsigned threads);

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
    struct CPiece {
        bool Ready = false;
        std::unique_ptr<unsigned char[]> Data;
        size_t Size = 0;
        size_t Read = 0;
        size_t SourceBytes = 0;
        uint32_t Crc = 0;
    };

    CParallelDeflate(Reader reader, uint64_t size, unsigned threads);
    void _deflate_Work();
    bool _deflate_Piece(uint64_t index, CPiece& piece, std::vector<unsigned char>& input, void* stream);
    bool _deflate_NextPiece();

    const Reader m_Reader;
    const uint64_t m_Size;
    const uint64_t m_PieceCount;
    const size_t m_Window; // pieces deflated ahead of the reader, at most

    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<CPiece> m_Slots; // piece i in slot i % m_Window
    uint64_t m_Claimed = 0;      // pieces handed to a thread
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
