// Decoding the next small packed files on a helper thread while the current one is written.
//
// A copy loop names the files it is about to extract, in order; while one of them exists, one helper
// decodes each of the small ones whole (a few files and a few MB ahead of the one taken last), with
// each block's checksum and CRC, as the stream's sequential path would. A stream that opens on a
// named file takes its decoded blocks instead of decoding them itself and still compares the sums
// with the package's. A file whose blocks do not read or decode cleanly is not offered: the stream
// decodes it itself and reports it as it always does, so nothing of a damaged block is ever stored.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <windows.h>

#include "jxvfs/BlockDecodeAhead.h"

class InternalPackageFile;

namespace jxvfs {

// One file decoded whole: its blocks in order, their data in `content`.
struct DECODED_FILE {
    std::unique_ptr<BYTE[]> content;
    std::vector<DECODED_BLOCK> blocks;
};

class CFileDecodeAhead {
public:
    // Files up to this size are decoded ahead; longer ones use the stream's own decode ahead.
    static constexpr ULONGLONG kMaxFileBytes = 512u << 10;

    // Becomes the process's decode ahead unless another one is; without a helper core it does nothing.
    CFileDecodeAhead();
    // Stops the helper; what was decoded and not taken is dropped.
    ~CFileDecodeAhead();
    CFileDecodeAhead(const CFileDecodeAhead&) = delete;
    CFileDecodeAhead& operator=(const CFileDecodeAhead&) = delete;

    // Whether a helper decodes the named files: false when another decode ahead is the process's or
    // the machine gives no helper core.
    bool Active() const { return m_active; }
    // Names the next file to be extracted, after those named before.
    void Add(std::shared_ptr<InternalPackageFile> file);
    // Waits until the helper has nothing more it may decode now (every file within its reach is
    // decoded or left to its stream): for callers that want the next files ready.
    void WaitIdle();

    // The decoded blocks of the file when the process's decode ahead has them (waiting while its
    // helper decodes the file); null when the file was not named, is not decoded yet, or did not
    // decode cleanly: the caller then decodes it itself. The files named before it were passed over
    // and are dropped.
    static std::unique_ptr<DECODED_FILE> Take(const InternalPackageFile& file);

private:
    enum class EntryState { Named, Decoding, Done, Failed };
    struct Entry {
        std::shared_ptr<InternalPackageFile> file;
        EntryState state = EntryState::Named;
        std::unique_ptr<DECODED_FILE> decoded;
        size_t bytes = 0;
    };

    std::unique_ptr<DECODED_FILE> _ahead_Take(const InternalPackageFile& file);
    void _ahead_Helper();
    // The file decoded whole, or null when a block does not read or decode cleanly.
    std::unique_ptr<DECODED_FILE> _ahead_DecodeFile(const std::shared_ptr<InternalPackageFile>& file);
    // The next named entry the helper may decode now, or null.
    Entry* _ahead_NextToDecode();
    // The compressed input of the block at `position` of `file`: up to its read window (no more than
    // `limit` when given), from the span of the carrier read last, else from a new span read at
    // `position`. Null (and `got` 0) when nothing could be read.
    const BYTE* _ahead_Input(const std::shared_ptr<InternalPackageFile>& file, ULONGLONG position,
                             DWORD limit, DWORD& got);

    bool m_active = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Entry> m_entries; // in the order named; the front is the next to be taken
    size_t m_decodedBytes = 0;   // of the entries decoded and not taken
    size_t m_decodedFiles = 0;   // those entries
    bool m_helperIdle = false;   // the helper waits for something to decode
    bool m_stop = false;
    // One read of the package serves the neighbouring small files after it: the bytes read last, of
    // the carrier of `m_spanFile` (held, so that its carrier stays the one compared) from `m_spanStart`.
    std::vector<BYTE> m_span;
    DWORD m_spanLength = 0;
    bool m_spanShort = false; // the read ended before the span's size: at the carrier's end
    ULONGLONG m_spanStart = 0;
    std::shared_ptr<InternalPackageFile> m_spanFile;
    std::thread m_helper;
};

} // namespace jxvfs
