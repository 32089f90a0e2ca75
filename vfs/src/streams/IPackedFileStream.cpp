/*
 * Serves a packed file's content as a read-only stream. Every read goes through _read_Range, which
 * tries four sources in turn: a whole file decoded ahead by CFileDecodeAhead, long runs of whole
 * blocks decoded on helper threads, blocks from the file's block cache, or a sequential decode.
 * The sequential decode holds one block in m_buffer, or decodes it straight into the caller's
 * memory. Blocks are taken forward from block 0, and the checksum and CRC grow with each block in
 * that order. A read that covers the whole file from offset 0 then checks both sums against the
 * stored values.
 */
#include "jxvfs/IPackedFileStream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "jxvfs/InternalPackageFile.h"
#include "jxvfs/container/PackageTrace.h"
#include "jxvfs/BlockDecodeAhead.h"
#include "jxvfs/BlockWriteBehind.h"
#include "jxvfs/FileDecodeAhead.h"
#include "StreamBuffers.h"

namespace {

// A run of whole blocks this long (and at least this many bytes) goes to the helper threads.
constexpr ULONGLONG kAheadMinBlocks = 4;
constexpr ULONGLONG kAheadMinBytes = 1u << 20;

} // namespace

// Answered by _com_Answers, next to the identifiers that CStreamImplBase answers.
const IID IID_IPackedFileStream = {
    0xF18D6129, 0x5D00, 0x4E22, {0x8C, 0x08, 0x4B, 0x9D, 0x65, 0xC5, 0x3C, 0xA6}};

IPackedFileStream::IPackedFileStream(std::shared_ptr<InternalPackageFile> file, DWORD mode)
    : m_file(std::move(file)), m_size(m_file->GetSize64()), m_blockSize(m_file->GetBlockSize()), m_mode(mode),
      m_nextBlockPosition(m_file->GetDataPosition()) {
    // A CRC tag counts only when its value is exactly four bytes long; with any other length no
    // CRC is kept or checked.
    DWORD length = 0;
    const ULONG_PTR crc = m_file->GetTaggedValue(jxpkg::kTagCrc32, &length);
    if (length == 4) {
        m_hasCrcTag = true;
        m_expectedCrc = static_cast<DWORD>(crc);
    }
    // Paired with _blocks_StreamClosed in the destructor, so each stream is counted once while it
    // lives.
    m_file->_blocks_StreamOpened();
}

IPackedFileStream::~IPackedFileStream() {
    // Both buffer sizes come from the block size, so without a positive one nothing could have
    // been taken. The sizes match those that _seq_Buffers took them with.
    if (m_blockSize > 0) {
        jxvfs::GiveStreamBuffer(std::move(m_buffer), static_cast<size_t>(m_blockSize));
        jxvfs::GiveStreamBuffer(std::move(m_work), jxpkg::ReadWindowOf(static_cast<DWORD>(m_blockSize)));
    }
    m_file->_blocks_StreamClosed();
}

bool IPackedFileStream::_com_Answers(REFIID riid) const {
    return riid == IID_IPackedFileStream || CStreamImplBase::_com_Answers(riid);
}

void IPackedFileStream::_seq_Restart() {
    // An index of -1 means no block is held, and the next sequential decode is block 0, starting
    // at the file's data position.
    m_bufferIndex = -1;
    m_bufferLength = 0;
    m_bufferValid = false;
    m_nextBlockPosition = m_file->GetDataPosition();
    // The checksums describe the blocks decoded since block 0: they start again with it.
    m_checksum.Reset();
    m_crc.Reset();
}

// m_work is the input window. m_buffer holds one decoded block and is needed only when the block
// is not decoded into the caller's memory. Returns false if any buffer that is needed could not be
// had.
bool IPackedFileStream::_seq_Buffers(bool blockBuffer) {
    if (!m_work)
        m_work = jxvfs::TakeStreamBuffer(jxpkg::ReadWindowOf(static_cast<DWORD>(m_blockSize)));
    if (blockBuffer && !m_buffer)
        m_buffer = jxvfs::TakeStreamBuffer(static_cast<size_t>(m_blockSize));
    return m_work && (!blockBuffer || m_buffer);
}

HRESULT IPackedFileStream::_seq_DecodeNext(BYTE* out, DWORD capacity) {
    // Decodes only the block after the held one, because a block's input starts where the previous
    // block's input ended.
    const ULONGLONG next = static_cast<ULONGLONG>(m_bufferIndex + 1);
    DWORD length = jxpkg::BlockLengthOf(m_size, static_cast<DWORD>(m_blockSize), next);
    ULONGLONG position = m_nextBlockPosition;
    // position goes in as this block's input start and is taken back afterwards as the next
    // block's start.
    if (FAILED(m_file->LoadAndDecompressDirect(position, out, length, m_work.get(), capacity))) {
        // No block is held any more: the next read starts from block 0.
        _seq_Restart();
        return E_FAIL;
    }
    m_checksum.Add(out, length);
    if (m_hasCrcTag)
        m_crc.Update(out, length);
    m_heldPosition = m_nextBlockPosition;
    m_nextBlockPosition = position;
    m_bufferIndex = static_cast<LONGLONG>(next);
    m_bufferLength = length;
    // A block decoded into the caller's memory is counted and held by index, but its bytes are not
    // in m_buffer.
    m_bufferValid = out == m_buffer.get();
    return S_OK;
}

// Makes m_buffer hold block index. Blocks are decoded forward only, each one added once to the
// sums.
HRESULT IPackedFileStream::_seq_HoldBlock(ULONGLONG index) {
    if (m_blockSize <= 0) {
        JX_PKG_TRACE(1, u"IPackedFileStream::Read", u"%s has no known block size.\n",
                     m_file->GetName().c_str());
        return E_FAIL;
    }
    if (!_seq_Buffers(true))
        return E_OUTOFMEMORY;
    // Going back means starting again at block 0, since input positions and sums are known only by
    // going forward.
    if (static_cast<LONGLONG>(index) < m_bufferIndex)
        _seq_Restart();
    if (static_cast<LONGLONG>(index) == m_bufferIndex && !m_bufferValid) {
        // The held block went straight to a caller: decode it again, it is already counted.
        ULONGLONG position = m_heldPosition;
        DWORD length = m_bufferLength;
        // The block is decoded again from its saved input position without touching the sums,
        // which already include it.
        if (FAILED(m_file->LoadAndDecompressDirect(position, m_buffer.get(), length, m_work.get()))) {
            _seq_Restart();
            return E_FAIL;
        }
        m_bufferValid = true;
    }
    while (m_bufferIndex < static_cast<LONGLONG>(index)) {
        HRESULT hr = _seq_DecodeNext(m_buffer.get(), 0);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// Hands blocks first..past-1 to helper threads. It returns S_OK with at unchanged, leaving the
// work to the caller, when at is not on a block boundary, the run does not continue the held
// block, or the run is too short. Example: with blocks of 65536 bytes, at 0 and end 2000000, past
// is 30, so blocks 0 to 29 go ahead and bytes 1966080 onward are left to the caller.
HRESULT IPackedFileStream::_ahead_Range(ULONGLONG end, BlockSink sink, void* context, ULONGLONG& at) {
    const ULONGLONG blockSize = static_cast<ULONGLONG>(m_blockSize);
    const ULONGLONG first = at / blockSize;
    if (at % blockSize != 0 || static_cast<LONGLONG>(first) != m_bufferIndex + 1 || end <= at ||
        jxpkg::ReadWindowOf(static_cast<DWORD>(blockSize)) < jxpkg::kMinReadWindow)
        return S_OK;
    // One past the last whole block of the range (the file's last block may be short).
    const ULONGLONG past =
        end >= m_size ? jxpkg::BlockCountOf(m_size, static_cast<DWORD>(blockSize)) : end / blockSize;
    // A run needs at least four whole blocks and 1 MiB, and helper threads must exist.
    if (past < first + kAheadMinBlocks || end - at < kAheadMinBytes ||
        jxvfs::CBlockDecodeAhead::HelperCount() == 0)
        return S_OK;
    // The decoder starts at m_nextBlockPosition, so positions carry on from the sequential state.
    jxvfs::CBlockDecodeAhead ahead(*m_file, first, past - 1, m_nextBlockPosition, m_hasCrcTag);
    // The writer's thread takes each block in order while this thread reads the ones after it: the
    // stream's state is only touched there until Finish.
    jxvfs::CBlockWriteBehind writer(ahead, [&](const jxvfs::DECODED_BLOCK& block) -> HRESULT {
        return _ahead_Deliver(block, sink, context, at);
    });
    // Stops at the first failed delivery or when no block is left. Finish gives the result of the
    // deliveries.
    while (!writer.Failed()) {
        const jxvfs::DECODED_BLOCK* block = ahead.Next();
        if (!block)
            break;
        writer.Put(block);
    }
    return writer.Finish();
}

// Leaves the stream as if the block had been decoded sequentially. m_bufferValid is false because
// the bytes are not in m_buffer, so a later _seq_HoldBlock of this index decodes it again from
// m_heldPosition.
HRESULT IPackedFileStream::_ahead_Deliver(const jxvfs::DECODED_BLOCK& block, BlockSink sink, void* context,
                                          ULONGLONG& at) {
    // When the precomputed checksum cannot be appended, the block's bytes are summed directly.
    if (!m_checksum.Append(block.checksum))
        m_checksum.Add(block.data, block.length);
    if (m_hasCrcTag)
        m_crc.Append(block.crc, block.length);
    m_heldPosition = block.position;
    m_nextBlockPosition = block.position + block.consumed;
    m_bufferIndex = static_cast<LONGLONG>(block.index);
    m_bufferLength = block.length;
    m_bufferValid = false;
    HRESULT hr = sink(context, block.data, block.length);
    if (FAILED(hr))
        return hr;
    // at advances only after the sink accepted the block.
    at += block.length;
    return S_OK;
}

// Returns false when this file was not decoded ahead, and the caller goes on as usual. When it
// returns true, hr carries the outcome of delivering the blocks in order from block 0.
bool IPackedFileStream::_ahead_TakeFile(BlockSink sink, void* context, ULONGLONG& at, HRESULT& hr) {
    const std::unique_ptr<jxvfs::DECODED_FILE> decoded = jxvfs::CFileDecodeAhead::Take(*m_file);
    if (!decoded)
        return false;
    hr = S_OK;
    for (const jxvfs::DECODED_BLOCK& block : decoded->blocks) {
        hr = _ahead_Deliver(block, sink, context, at);
        if (FAILED(hr))
            break;
    }
    return true;
}

// When cached is set, blocks come from the file's block cache. When direct is given, it is the
// caller's memory for the range, with byte start at direct[0].
HRESULT IPackedFileStream::_read_Range(ULONGLONG count, BlockSink sink, void* context, bool cached,
                                       BYTE* direct) {
    if (count == 0)
        return S_OK;
    // With no known block size, _seq_HoldBlock traces the problem and fails.
    if (m_blockSize <= 0)
        return _seq_HoldBlock(0);
    const ULONGLONG blockSize = static_cast<ULONGLONG>(m_blockSize);
    const ULONGLONG start = m_position;
    const ULONGLONG end = m_position + count;
    ULONGLONG at = m_position;
    if (!cached && !direct) {
        // A whole small file may have been decoded ahead, while the files before it were written.
        HRESULT hr = S_OK;
        // Only a read of the whole file from offset 0, with no block held yet, can take a file
        // decoded ahead.
        if (at == 0 && end == m_size && m_bufferIndex < 0 && _ahead_TakeFile(sink, context, at, hr))
            return hr;
        // Long runs of blocks are decoded ahead on helper threads; what they leave goes on below.
        hr = _ahead_Range(end, sink, context, at);
        if (FAILED(hr))
            return hr;
        if (at == end)
            return S_OK;
    }
    // Covers the blocks from the one holding at to the one holding end-1. Example: with blocks of
    // 65536 bytes, at 70000 and end 140000, that is blocks 1 and 2.
    for (ULONGLONG block = at / blockSize; block <= (end - 1) / blockSize; ++block) {
        const ULONGLONG blockStart = block * blockSize;
        const BYTE* data = nullptr;
        DWORD length = 0;
        BYTE* held = nullptr;
        if (cached) {
            if (FAILED(m_file->GetBlock(block, &held, &length, (m_mode & kStreamPrivateBlocks) != 0)))
                return E_FAIL;
            data = held;
        } else {
            // The next block, whole inside the range: decoded in place when the room after it lets a
            // block that is too long be told from a sound one.
            const ULONGLONG room = end - blockStart;
            const DWORD expected = jxpkg::BlockLengthOf(m_size, static_cast<DWORD>(blockSize), block);
            // Example: for a last block of 18928 bytes, a room of exactly 18928 cannot show a
            // block that decodes too long, so that block goes through m_buffer.
            const bool inPlace = direct && at == blockStart &&
                                 static_cast<LONGLONG>(block) == m_bufferIndex + 1 &&
                                 (room >= blockSize || room > expected);
            if (inPlace) {
                BYTE* target = direct + (blockStart - start);
                if (!_seq_Buffers(false))
                    return E_OUTOFMEMORY;
                // A capacity of 0 is passed when a whole block fits; otherwise the room left in
                // the range is the limit.
                HRESULT hr = _seq_DecodeNext(target, room >= blockSize ? 0 : static_cast<DWORD>(room));
                if (FAILED(hr))
                    return hr;
                data = target;
            } else {
                HRESULT hr = _seq_HoldBlock(block);
                if (FAILED(hr))
                    return hr;
                data = m_buffer.get();
            }
            length = m_bufferLength;
        }
        const ULONGLONG from = at - blockStart;
        const ULONGLONG to = std::min(end, blockStart + length) - blockStart;
        // A block that gives no bytes at the read offset fails the read instead of looping.
        HRESULT hr = to > from ? sink(context, data + from, static_cast<ULONG>(to - from)) : E_FAIL;
        // A block taken from the cache is given back whether or not the sink succeeded.
        if (held)
            m_file->PutBlock(block, held);
        if (FAILED(hr))
            return hr;
        at = blockStart + to;
    }
    return S_OK;
}

// A position at or past the end reads 0 bytes and returns S_OK. On failure *read stays 0 and the
// position does not move, though some bytes may already have been copied.
HRESULT IPackedFileStream::Read(void* buffer, ULONG count, ULONG* read) {
    if (read)
        *read = 0;
    if (!buffer)
        return E_INVALIDARG;
    const ULONGLONG left = m_size > m_position ? m_size - m_position : 0;
    const ULONG wanted = static_cast<ULONG>(std::min<ULONGLONG>(count, left));
    const ULONGLONG start = m_position;
    const bool cached = (m_mode & kStreamBlockCached) != 0;
    BYTE* cursor = static_cast<BYTE*>(buffer);
    // The context is the cursor into the caller's buffer, moved forward by each piece.
    auto copy = [](void* context, const BYTE* data, ULONG length) -> HRESULT {
        BYTE*& out = *static_cast<BYTE**>(context);
        if (data != out) // a block decoded in place is already there
            std::memcpy(out, data, length);
        out += length;
        return S_OK;
    };
    // Blocks decoded in place need the caller's memory, which only uncached reads use.
    HRESULT hr = _read_Range(wanted, copy, &cursor, cached, cached ? nullptr : cursor);
    if (FAILED(hr))
        return hr;
    m_position += wanted;
    if (read)
        *read = wanted;
    // S_FALSE reports content that does not match its sums. The bytes and the new position remain.
    if (!cached && start == 0 && wanted == m_size)
        return VerifyContent();
    return S_OK;
}

// totals.read counts bytes offered to the target, and totals.written counts what the target's
// Write reported. report fills both output counts on every return, failures included.
HRESULT IPackedFileStream::CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                                  ULARGE_INTEGER* written) {
    struct Totals {
        IStream* target;
        ULONGLONG read = 0;
        ULONGLONG written = 0;
    } totals{target};
    auto report = [&](HRESULT hr) {
        if (read)
            read->QuadPart = totals.read;
        if (written)
            written->QuadPart = totals.written;
        return hr;
    };
    if (!target)
        return report(E_INVALIDARG);
    const ULONGLONG left = m_size > m_position ? m_size - m_position : 0;
    const ULONGLONG wanted = std::min(count.QuadPart, left);
    const ULONGLONG start = m_position;
    auto write = [](void* context, const BYTE* data, ULONG length) -> HRESULT {
        Totals& t = *static_cast<Totals*>(context);
        ULONG put = 0;
        HRESULT hr = t.target->Write(data, length, &put);
        t.read += length;
        t.written += put;
        if (FAILED(hr))
            return hr;
        // A short write becomes STG_E_WRITEFAULT, which stops the copy.
        return put == length ? S_OK : STG_E_WRITEFAULT;
    };
    // Always uses the sequential path, without the block cache or in-place decoding, whatever the
    // mode.
    HRESULT hr = _read_Range(wanted, write, &totals, false, nullptr);
    if (FAILED(hr))
        return report(hr);
    m_position += wanted;
    if (start == 0 && wanted == m_size)
        return report(VerifyContent());
    return report(S_OK);
}

HRESULT IPackedFileStream::Write(const void*, ULONG, ULONG* written) {
    if (written)
        *written = 0;
    return STG_E_CANTSAVE;
}

// SET and CUR accept targets from 0 to size-1. END counts a non-negative offset back from the
// size: for a 1000-byte file, Seek(10, END) gives 990 and Seek(0, END) gives 1000. For an empty
// file every seek fails. On failure the position stays, and newPosition reports it.
HRESULT IPackedFileStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
    HRESULT hr = S_OK;
    const LONGLONG size = static_cast<LONGLONG>(m_size);
    LONGLONG target = 0;
    switch (origin) {
    case STREAM_SEEK_SET:
    case STREAM_SEEK_CUR:
        target =
            origin == STREAM_SEEK_SET ? move.QuadPart : static_cast<LONGLONG>(m_position) + move.QuadPart;
        if (target < 0 || target >= size)
            hr = PACKEDSTREAM_E_SEEK;
        break;
    case STREAM_SEEK_END:
        // Offset 0 reaches the end; callers rely on Seek(0, END) giving the size.
        if (move.QuadPart < 0 || move.QuadPart >= size)
            hr = PACKEDSTREAM_E_SEEK;
        else
            target = size - move.QuadPart;
        break;
    default:
        hr = E_INVALIDARG;
        break;
    }
    if (SUCCEEDED(hr)) {
        // Only sequential streams restart when the target's block lies before the held one. Cached
        // streams fetch any block by index.
        const bool sequential = (m_mode & kStreamBlockCached) == 0;
        if (sequential && m_blockSize > 0 && m_bufferIndex >= 0 &&
            target / m_blockSize < static_cast<LONGLONG>(m_bufferIndex))
            _seq_Restart();
        m_position = static_cast<ULONGLONG>(target);
    }
    if (newPosition)
        newPosition->QuadPart = m_position;
    return hr;
}

HRESULT IPackedFileStream::SetSize(ULARGE_INTEGER) {
    return STG_E_INVALIDFUNCTION;
}
HRESULT IPackedFileStream::Commit(DWORD) {
    // Commit writes nothing; it only reports whether the sums match.
    return VerifyContent();
}
HRESULT IPackedFileStream::Revert() {
    return S_OK;
}
HRESULT IPackedFileStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    return STG_E_INVALIDFUNCTION;
}
HRESULT IPackedFileStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    return STG_E_INVALIDFUNCTION;
}

HRESULT IPackedFileStream::Stat(STATSTG* statstg, DWORD statFlag) {
    if (!statstg)
        return STG_E_INVALIDPOINTER;
    *statstg = STATSTG{};
    statstg->type = STGTY_STREAM;
    statstg->cbSize.QuadPart = m_size;
    m_file->GetFileTime(&statstg->mtime);
    statstg->grfMode = STGM_READ;
    if (statFlag == STATFLAG_DEFAULT) {
        const std::u16string& name = m_file->GetName();
        // The caller frees this name with CoTaskMemFree, as STATSTG requires. With any flag other
        // than STATFLAG_DEFAULT, no name is set.
        auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((name.size() + 1) * sizeof(WCHAR)));
        if (!copy)
            return E_OUTOFMEMORY;
        std::copy(name.begin(), name.end(), copy);
        copy[name.size()] = 0;
        statstg->pwcsName = copy;
    }
    return S_OK;
}

HRESULT IPackedFileStream::Clone(IStream** stream) {
    if (!stream)
        return E_INVALIDARG;
    *stream = nullptr;
    // The clone counts as a new open stream and takes its own buffers.
    auto* clone = new (std::nothrow) IPackedFileStream(m_file, m_mode);
    if (!clone)
        return E_FAIL;
    // The held block goes along with the checksums that include it (decoded again when it is not
    // in the buffer); without it the clone would add blocks to the sums a second time.
    clone->m_position = m_position;
    clone->m_bufferIndex = m_bufferIndex;
    clone->m_bufferLength = m_bufferLength;
    clone->m_heldPosition = m_heldPosition;
    clone->m_nextBlockPosition = m_nextBlockPosition;
    clone->m_checksum = m_checksum;
    clone->m_crc = m_crc;
    // If no buffer can be had, the clone still works: m_bufferValid stays false, so the held block
    // is decoded again when it is needed.
    if (m_bufferValid && clone->_seq_Buffers(true)) {
        std::memcpy(clone->m_buffer.get(), m_buffer.get(), m_bufferLength);
        clone->m_bufferValid = true;
    }
    *stream = clone;
    return S_OK;
}

HRESULT IPackedFileStream::GetBlockSize(DWORD* blockSize) {
    if (!blockSize)
        return E_INVALIDARG;
    *blockSize = static_cast<DWORD>(m_blockSize);
    return S_OK;
}

HRESULT IPackedFileStream::VerifyContent() {
    // An empty file always passes. Otherwise both sums describe only the blocks decoded from block
    // 0 so far.
    if (m_size == 0)
        return S_OK;
    if (m_checksum.Value() != m_file->GetStoredValue())
        return S_FALSE;
    if (m_hasCrcTag && m_crc.GetResult() != m_expectedCrc)
        return S_FALSE;
    return S_OK;
}
