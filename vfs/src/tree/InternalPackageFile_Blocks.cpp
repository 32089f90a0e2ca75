// The block table of a packed file, block decoding under the decompression lock, and the file's
// blocks in the process-wide cache.
#include <algorithm>
#include <chrono>
#include <new>

#include "jxvfs/DecompressionLock.h"
#include "jxvfs/InternalPackageFile.h"
#include "jxvfs/container/PackageBlocks.h"
#include "jxvfs/container/PackageFormat.h"
#include "jxvfs/container/PackageTrace.h"

namespace {

// A nested entry by the same thread waits at most this long before it goes on regardless.
constexpr auto kBusyWaitLimit = std::chrono::milliseconds(1000);
// Checked every 50 ms, so the 1000 ms limit allows about 20 polls.
constexpr DWORD kBusyPollMilliseconds = 50;

// Runs after this thread's IncrementBusy found a count above 1. It waits while the count stays
// above 1 or until the limit passes, then goes on either way.
void WaitWhileBusy(CDecompressionLock& lock) {
    OutputDebugStringW(u"Decompression is busy. Waiting\n");
    const auto start = std::chrono::steady_clock::now();
    while (lock.GetBusy() > 1 && std::chrono::steady_clock::now() - start <= kBusyWaitLimit)
        Sleep(kBusyPollMilliseconds);
    OutputDebugStringW(u"Breaking lock.\n");
}

} // namespace

// Every block method below gives up when this is not positive.
int InternalPackageFile::GetBlockSize() const {
    return jxpkg::BlockSizeOf(m_packageWord);
}

// LoadBlock passes this as the output length to expect, and GetBlock refuses a cached block whose
// size differs from it.
DWORD InternalPackageFile::_blocks_ExpectedLength(ULONGLONG index) const {
    return jxpkg::BlockLengthOf(m_size, static_cast<DWORD>(GetBlockSize()), index);
}

// Builds the table lazily, with one entry per block. Only block 0's position, the data position,
// is known at first; a position of 0 means unknown, and LoadBlock fills positions in as decoding
// shows where each next block starts. An empty file or a bad block size gives no table and false.
bool InternalPackageFile::EnsureBlockTable() {
    std::lock_guard<std::recursive_mutex> guard(m_tableMutex);
    if (!m_blockTable.empty())
        return true;
    const int blockSize = GetBlockSize();
    if (m_size == 0 || blockSize <= 0)
        return false;
    m_blockTable.resize(jxpkg::BlockCountOf(m_size, static_cast<DWORD>(blockSize)));
    m_blockTable[0].position = m_dataPosition;
    return true;
}

bool InternalPackageFile::HasBlockTable() {
    std::lock_guard<std::recursive_mutex> guard(m_tableMutex);
    return !m_blockTable.empty();
}

LONG InternalPackageFile::GetOpenStreamCount() {
    std::lock_guard<std::recursive_mutex> guard(m_tableMutex);
    return m_openStreams;
}

// Decodes one packed block at position into out. On success, position moves past the packed bytes
// and outLength becomes the decoded length; on failure, both are left as they were. The carrier is
// opened and closed around every call.
HRESULT InternalPackageFile::LoadAndDecompressDirect(ULONGLONG& position, BYTE* out, DWORD& outLength,
                                                     BYTE* work, DWORD outCapacity) {
    if (!out)
        return E_INVALIDARG;
    CDecompressionLock& lock = CDecompressionLock::Instance();
    CDecompressionGuard guard;
    if (!m_carrier || !m_carrier->Open()) {
        JX_PKG_TRACE(1, u"InternalPackageFile::LoadAndDecompressDirect",
                     u"The carrier of %s cannot be opened.\n", m_name.c_str());
        return E_FAIL;
    }
    // IncrementBusy returns the new count, so a value above 1 means another decode holds the lock.
    if (lock.IncrementBusy() > 1)
        WaitWhileBusy(lock);
    HRESULT hr = E_FAIL;
    try {
        const int blockSize = GetBlockSize();
        jxpkg::BLOCK_DECODE decoded;
        // Preset so that a non-positive block size skips decoding and reports as a missing work
        // buffer.
        decoded.result = jxpkg::kBlockNoWorkBuffer;
        if (blockSize > 0)
            decoded = jxpkg::DecodePackageBlock(*m_carrier, position, static_cast<DWORD>(blockSize),
                                                outLength, out, work, outCapacity);
        if (decoded.result == 0) {
            position += decoded.consumed;
            outLength = decoded.outLength;
            hr = S_OK;
        } else if (decoded.result == jxpkg::kBlockNoWorkBuffer) {
            JX_PKG_TRACE(1, u"InternalPackageFile::LoadAndDecompressDirect",
                         u"Buffer error. No Workbuffer!\n");
        } else if (decoded.result == jxpkg::kBlockNoOutputBuffer) {
            JX_PKG_TRACE(1, u"InternalPackageFile::LoadAndDecompressDirect",
                         u"Buffer error. No Outputbuffer!\n");
        } else {
            JX_PKG_TRACE(1, u"InternalPackageFile::LoadAndDecompressDirect",
                         u"The block at %I64u of %s does not decode (%i).\n", position, m_name.c_str(),
                         decoded.result);
        }
    } catch (...) {
        JX_PKG_TRACE(1, u"InternalPackageFile::LoadAndDecompressDirect", u"error during decompression!\n");
        hr = E_FAIL;
    }
    lock.DecrementBusy();
    m_carrier->Close();
    return hr;
}

// Fills work with the packed input of the block at position. The first `have` bytes the caller
// already holds are reused and only the rest are read; a nonzero limit caps the length. Example:
// length 300 with have 100 reads 200 bytes at position+100 and returns 100 plus the bytes read.
DWORD InternalPackageFile::ReadBlockInput(ULONGLONG position, BYTE* work, DWORD have, DWORD limit) {
    const int blockSize = GetBlockSize();
    if (!work || blockSize <= 0)
        return 0;
    CDecompressionGuard guard;
    if (!m_carrier || !m_carrier->Open())
        return 0;
    DWORD length = jxpkg::BlockReadLength(*m_carrier, position, static_cast<DWORD>(blockSize));
    if (limit != 0)
        length = std::min(length, limit);
    DWORD got = std::min(have, length);
    if (got < length)
        got += m_carrier->ReadAt(position + got, length - got, work + got);
    m_carrier->Close();
    // Zero when the block has no length, even if some bytes were already held.
    return length == 0 ? 0 : got;
}

// Clipped to the carrier's size. Example: a size of 1000, a position of 900 and a count of 500
// read 100 bytes.
DWORD InternalPackageFile::ReadCarrierAt(ULONGLONG position, DWORD count, BYTE* buffer) {
    if (!buffer || count == 0)
        return 0;
    CDecompressionGuard guard;
    if (!m_carrier || !m_carrier->Open())
        return 0;
    const ULONGLONG size = m_carrier->GetSize();
    const DWORD length =
        position >= size ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(count, size - position));
    const DWORD got = length == 0 ? 0 : m_carrier->ReadAt(position, length, buffer);
    m_carrier->Close();
    return got;
}

DWORD InternalPackageFile::LoadBlock(ULONGLONG index, BYTE* out) {
    std::lock_guard<std::recursive_mutex> guard(m_tableMutex);
    if (!out || !EnsureBlockTable() || index >= m_blockTable.size())
        return 0;
    const DWORD blockSize = static_cast<DWORD>(GetBlockSize());
    // The work buffer is sized by the package's read window, not by the block size.
    std::unique_ptr<BYTE[]> work(new (std::nothrow) BYTE[jxpkg::ReadWindowOf(blockSize)]);
    if (!work)
        return 0;
    // Block 0's position is always known; walk from the last known one up to the block wanted.
    ULONGLONG known = index;
    // Example: blocks 0 and 1 have known positions and block 4 is wanted. Known becomes 1, then
    // blocks 1 to 4 decode in turn into out, each overwriting the last, and block 4's length is
    // returned.
    while (known > 0 && m_blockTable[known].position == 0)
        --known;
    for (ULONGLONG k = known;; ++k) {
        ULONGLONG position = m_blockTable[k].position;
        DWORD length = _blocks_ExpectedLength(k);
        // A failure anywhere in the walk fails the whole load; positions recorded up to that point
        // are kept.
        if (FAILED(LoadAndDecompressDirect(position, out, length, work.get())))
            return 0;
        // The bytes the decode consumed are the block's packed length.
        m_blockTable[k].packedLength = static_cast<DWORD>(position - m_blockTable[k].position);
        // Recording where the next block starts lets a later load begin its walk closer.
        if (k + 1 < m_blockTable.size())
            m_blockTable[k + 1].position = position;
        if (k == index)
            return length;
    }
}

// Either decodes into a buffer the caller owns (privateBuffer), or hands out the block's shared
// copy in the process-wide cache. The caller gives both kinds back through PutBlock.
HRESULT InternalPackageFile::GetBlock(ULONGLONG index, BYTE** buffer, DWORD* length, bool privateBuffer) {
    if (!buffer || !length)
        return E_INVALIDARG;
    *buffer = nullptr;
    *length = 0;
    const int blockSize = GetBlockSize();
    if (blockSize <= 0)
        return E_FAIL;
    if (privateBuffer) {
        // A private block is freed by PutBlock's delete[], because its pointer matches no cached
        // buffer.
        std::unique_ptr<BYTE[]> own(new (std::nothrow) BYTE[blockSize]);
        if (!own)
            return E_OUTOFMEMORY;
        const DWORD got = LoadBlock(index, own.get());
        if (got == 0)
            return E_FAIL;
        *buffer = own.release();
        *length = got;
        return S_OK;
    }

    CBlockCache& cache = CBlockCache::Instance();
    // A cache that cannot be locked fails the read instead of waiting.
    if (!cache.Lock()) {
        JX_PKG_TRACE(1, u"InternalPackageFile::GetBlock",
                     u"The block cache is busy; block %I64u of %s not read.\n", index, m_name.c_str());
        return E_FAIL;
    }
    // The cache's lock is taken before the table's mutex, the same order used by
    // _blocks_StreamClosed and _blocks_FreeTable.
    std::lock_guard<std::recursive_mutex> guard(m_tableMutex);
    if (!EnsureBlockTable() || index >= m_blockTable.size()) {
        cache.Unlock();
        return E_FAIL;
    }
    if (CACHED_BLOCK* present = m_blockTable[index].cached.get()) {
        // The length comes from the decode; a block that disagrees with the file size is refused.
        if (present->size != _blocks_ExpectedLength(index)) {
            cache.Unlock();
            return E_FAIL;
        }
        // While marked in use, the block stays put until PutBlock clears the mark.
        cache.MarkInUse(present);
        *buffer = present->buffer.get();
        *length = present->size;
        return S_OK; // the cache's lock stays held until PutBlock
    }
    auto block = std::make_unique<CACHED_BLOCK>();
    block->buffer.reset(new (std::nothrow) BYTE[blockSize]);
    if (!block->buffer) {
        cache.Unlock();
        return E_OUTOFMEMORY;
    }
    block->index = index;
    block->owner = this;
    CACHED_BLOCK* made = block.get();
    cache.MarkInUse(made); // in use before it joins the list: trimming cannot take it
    m_blockTable[index].cached = std::move(block);
    cache.Register(made);
    // Decodes while the block is already in the table and the cache list.
    const DWORD got = LoadBlock(index, made->buffer.get());
    if (got == 0) {
        // A block that failed is not kept: a later read tries again instead of finding garbage.
        cache.Unlink(made);
        m_blockTable[index].cached.reset();
        cache.Unlock();
        return E_FAIL;
    }
    // The size is set only after a successful decode; a hit is later checked against it.
    made->size = got;
    *buffer = made->buffer.get();
    *length = got;
    return S_OK;
}

// Tells a cached block from a private one by comparing the buffer's address with the table entry's
// cached buffer.
void InternalPackageFile::PutBlock(ULONGLONG index, BYTE* buffer) {
    if (!buffer)
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(m_tableMutex);
        if (index < m_blockTable.size()) {
            CACHED_BLOCK* cached = m_blockTable[index].cached.get();
            if (cached && cached->buffer.get() == buffer) {
                cached->inUse = false;
                // Clearing the mark and stamping the time make the block available again once the
                // lock is released.
                cached->lastUse = CBlockCache::Now();
                CBlockCache::Instance().Unlock(); // taken by GetBlock
                return;
            }
        }
    }
    delete[] buffer; // a private block
}

void InternalPackageFile::ReleaseBlock(ULONGLONG index) {
    std::lock_guard<std::recursive_mutex> guard(m_tableMutex);
    if (index < m_blockTable.size())
        m_blockTable[index].cached.reset();
}

void InternalPackageFile::_blocks_StreamOpened() {
    std::lock_guard<std::recursive_mutex> guard(m_tableMutex);
    ++m_openStreams;
}

// The last stream to close frees the whole table and unlinks its cached blocks. The cache's lock
// is taken first, in the same order as GetBlock.
void InternalPackageFile::_blocks_StreamClosed() {
    CBlockCache& cache = CBlockCache::Instance();
    cache.LockWait();
    {
        std::lock_guard<std::recursive_mutex> guard(m_tableMutex);
        if (--m_openStreams == 0)
            _blocks_FreeTable();
    }
    cache.Unlock();
}

// Each cached block is unlinked from the cache before clearing the table destroys it, so the cache
// keeps no pointer to freed memory.
void InternalPackageFile::_blocks_FreeTable() {
    CBlockCache& cache = CBlockCache::Instance();
    cache.LockWait();
    {
        std::lock_guard<std::recursive_mutex> guard(m_tableMutex);
        for (BLOCK_ENTRY& entry : m_blockTable)
            if (entry.cached)
                cache.Unlink(entry.cached.get());
        m_blockTable.clear();
        // Frees the storage as well. Afterwards HasBlockTable is false, and EnsureBlockTable
        // rebuilds the table with only block 0's position known.
        m_blockTable.shrink_to_fit();
    }
    cache.Unlock();
}
