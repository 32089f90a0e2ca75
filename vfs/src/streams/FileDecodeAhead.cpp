#include "jxvfs/FileDecodeAhead.h"

#include <algorithm>
#include <new>

#include "jxvfs/InternalPackageFile.h"
#include "jxvfs/container/CQuickCRC.h"
#include "jxvfs/lzo/Lzo1xDecoder.h"

namespace jxvfs {
namespace {

// How far the helper runs ahead of the file taken last: the writing of a small file takes far longer
// than its decoding, so a short way suffices and keeps the memory small. A helper that stopped there
// is woken again only when half of that way was taken, not for every file: each wake is a system
// call on both threads.
constexpr size_t kMaxFilesAhead = 32;
constexpr size_t kMaxBytesAhead = 1u << 20;
// The decoder may write up to this many bytes past a block's end (it copies in whole pieces).
constexpr size_t kDecodeSlack = 8;
// The bytes of the package one read takes for the helper: the inputs of many small files in a row.
constexpr DWORD kSpanBytes = 256u << 10;

std::mutex g_activeMutex;
CFileDecodeAhead* g_active = nullptr;

} // namespace

CFileDecodeAhead::CFileDecodeAhead() {
    if (CBlockDecodeAhead::HelperCount() == 0)
        return;
    {
        std::lock_guard<std::mutex> guard(g_activeMutex);
        if (g_active)
            return;
        g_active = this;
    }
    m_active = true;
    try {
        m_helper = std::thread([this] { _ahead_Helper(); });
    } catch (...) {
        // Without the thread every file is decoded by its stream.
        std::lock_guard<std::mutex> guard(g_activeMutex);
        g_active = nullptr;
        m_active = false;
    }
}

CFileDecodeAhead::~CFileDecodeAhead() {
    if (!m_active)
        return;
    {
        std::lock_guard<std::mutex> guard(g_activeMutex);
        g_active = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_helper.join();
}

void CFileDecodeAhead::Add(std::shared_ptr<InternalPackageFile> file) {
    if (!m_active || !file)
        return;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(Entry{std::move(file)});
        // A busy helper finds the file by itself; one within its way wakes an idle helper.
        wake = m_helperIdle && m_entries.size() <= kMaxFilesAhead;
    }
    if (wake)
        m_changed.notify_all();
}

void CFileDecodeAhead::WaitIdle() {
    if (!m_active)
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    // A helper that rests with files within its way (it waits to be woken until half of the way
    // was taken) goes on now.
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_helperIdle && !_ahead_NextToDecode(); });
}

std::unique_ptr<DECODED_FILE> CFileDecodeAhead::Take(const InternalPackageFile& file) {
    // The active one stays while a stream takes from it: it ends only after the copy loop that made
    // it, whose streams run on the loop's thread.
    CFileDecodeAhead* active = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_activeMutex);
        active = g_active;
    }
    return active ? active->_ahead_Take(file) : nullptr;
}

std::unique_ptr<DECODED_FILE> CFileDecodeAhead::_ahead_Take(const InternalPackageFile& file) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                    [&file](const Entry& entry) { return entry.file.get() == &file; });
    if (found == m_entries.end())
        return nullptr;
    const size_t passed = static_cast<size_t>(found - m_entries.begin());
    // The entries up to it leave the list: none may be decoding (the helper never waits for this
    // thread while it decodes, so the wait ends).
    m_changed.wait(lock, [this, passed] {
        return std::none_of(m_entries.begin(), m_entries.begin() + static_cast<std::ptrdiff_t>(passed) + 1,
                            [](const Entry& entry) { return entry.state == EntryState::Decoding; });
    });
    Entry& entry = m_entries[passed];
    std::unique_ptr<DECODED_FILE> decoded =
        entry.state == EntryState::Done ? std::move(entry.decoded) : nullptr;
    // The files named before it were passed over; a file not decoded yet is decoded by its stream.
    for (size_t i = 0; i <= passed; ++i) {
        if (m_entries.front().state == EntryState::Done) {
            m_decodedBytes -= m_entries.front().bytes;
            --m_decodedFiles;
        }
        m_entries.pop_front();
    }
    const bool wake =
        m_helperIdle && m_decodedFiles <= kMaxFilesAhead / 2 && m_decodedBytes <= kMaxBytesAhead / 2;
    lock.unlock();
    if (wake)
        m_changed.notify_all();
    return decoded;
}

CFileDecodeAhead::Entry* CFileDecodeAhead::_ahead_NextToDecode() {
    size_t ahead = 0;
    for (Entry& entry : m_entries) {
        if (++ahead > kMaxFilesAhead)
            return nullptr;
        if (entry.state != EntryState::Named)
            continue;
        const ULONGLONG size = entry.file->GetSize64();
        if (size == 0 || size > kMaxFileBytes) {
            entry.state = EntryState::Failed; // left to the stream
            continue;
        }
        return m_decodedBytes + size <= kMaxBytesAhead ? &entry : nullptr;
    }
    return nullptr;
}

void CFileDecodeAhead::_ahead_Helper() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        Entry* entry = nullptr;
        // Resting is told too: WaitIdle waits for it.
        m_helperIdle = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_stop || (entry = _ahead_NextToDecode()) != nullptr; });
        m_helperIdle = false;
        if (m_stop)
            return;
        entry->state = EntryState::Decoding;
        // The entry stays where it is while it is decoding: a Take waits for it, nothing removes it.
        std::shared_ptr<InternalPackageFile> file = entry->file;
        lock.unlock();
        std::unique_ptr<DECODED_FILE> decoded = _ahead_DecodeFile(file);
        lock.lock();
        if (decoded) {
            entry->bytes = static_cast<size_t>(file->GetSize64());
            m_decodedBytes += entry->bytes;
            ++m_decodedFiles;
            entry->decoded = std::move(decoded);
            entry->state = EntryState::Done;
        } else {
            entry->state = EntryState::Failed;
        }
        m_changed.notify_all();
    }
}

const BYTE* CFileDecodeAhead::_ahead_Input(const std::shared_ptr<InternalPackageFile>& file,
                                           ULONGLONG position, DWORD limit, DWORD& got) {
    got = 0;
    CPkgAccessor* carrier = file->GetCarrier();
    const int blockSize = file->GetBlockSize();
    if (!carrier || blockSize <= 0)
        return nullptr;
    const DWORD window = jxpkg::ReadWindowOf(static_cast<DWORD>(blockSize));
    const DWORD length = limit != 0 ? std::min(window, limit) : window;
    // A span that ended short ended at the carrier's end: nothing more is there to read.
    const bool covered = m_spanFile && m_spanFile->GetCarrier() == carrier && position >= m_spanStart &&
                         position - m_spanStart < m_spanLength &&
                         (m_spanLength - (position - m_spanStart) >= length || m_spanShort);
    if (!covered) {
        const DWORD want = std::max(length, kSpanBytes);
        if (m_span.size() < want) {
            try {
                m_span.resize(want);
            } catch (const std::bad_alloc&) {
                return nullptr; // left to the stream
            }
        }
        m_spanFile = file;
        m_spanStart = position;
        m_spanLength = file->ReadCarrierAt(position, want, m_span.data());
        m_spanShort = m_spanLength < want;
        if (m_spanLength == 0)
            return nullptr;
    }
    const DWORD offset = static_cast<DWORD>(position - m_spanStart);
    got = std::min(length, m_spanLength - offset);
    return got == 0 ? nullptr : m_span.data() + offset;
}

std::unique_ptr<DECODED_FILE>
CFileDecodeAhead::_ahead_DecodeFile(const std::shared_ptr<InternalPackageFile>& source) {
    InternalPackageFile& file = *source;
    const int signedBlockSize = file.GetBlockSize();
    if (signedBlockSize <= 0)
        return nullptr;
    const DWORD blockSize = static_cast<DWORD>(signedBlockSize);
    const DWORD window = jxpkg::ReadWindowOf(blockSize);
    if (window < jxpkg::kMinReadWindow)
        return nullptr;
    DWORD tagLength = 0;
    file.GetTaggedValue(jxpkg::kTagCrc32, &tagLength);
    const bool withCrc = tagLength == 4;
    const ULONGLONG size = file.GetSize64();
    const size_t room = static_cast<size_t>(size) + kDecodeSlack;
    auto decoded = std::make_unique<DECODED_FILE>();
    decoded->content.reset(new (std::nothrow) BYTE[room]);
    if (!decoded->content)
        return nullptr;
    const ULONGLONG count = jxpkg::BlockCountOf(size, blockSize);
    decoded->blocks.resize(static_cast<size_t>(count));
    ULONGLONG position = file.GetDataPosition();
    for (ULONGLONG index = 0; index < count; ++index) {
        const DWORD expected = jxpkg::BlockLengthOf(size, blockSize, index);
        const size_t offset = static_cast<size_t>(index * blockSize);
        BYTE* out = decoded->content.get() + offset;
        // Room for more than the block's length: a block that decodes too long is told from a sound
        // one. As the sequential decode does, a short block reads only its content's window first.
        const size_t capacity = std::min<size_t>(blockSize, room - offset);
        const DWORD first = std::min(window, jxpkg::ReadWindowOf(expected));
        DWORD got = 0;
        const BYTE* input = _ahead_Input(source, position, first, got);
        if (!input)
            return nullptr;
        jxlzo::LZO_DECODE_RESULT result = jxlzo::Lzo1xDecompressSafe(input, got, out, capacity);
        if ((result.result == jxlzo::kLzoInputOverrun || result.result == jxlzo::kLzoEofNotFound) &&
            got == first && first < window) {
            input = _ahead_Input(source, position, 0, got);
            if (!input)
                return nullptr;
            result = jxlzo::Lzo1xDecompressSafe(input, got, out, capacity);
        }
        if (!jxlzo::IsDecodeSuccess(result.result) || result.outLength != expected)
            return nullptr;
        DECODED_BLOCK& block = decoded->blocks[static_cast<size_t>(index)];
        block.index = index;
        block.position = position;
        block.consumed = static_cast<DWORD>(result.consumed);
        block.data = out;
        block.length = expected;
        block.checksum.Add(out, expected);
        block.crc = withCrc ? CQuickCRC::Compute(out, expected) : 0;
        position += result.consumed;
    }
    return decoded;
}

} // namespace jxvfs
