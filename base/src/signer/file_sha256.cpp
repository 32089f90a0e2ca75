// The SHA-256 of a whole file, its next pieces read by a thread of their own while the digest takes
// the piece before: the read of a large program (the engine's own, with its packages appended)
// overlaps its digest instead of adding to it.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "authenticode.h"
#include "jxbase/readpiece.h"

namespace {

// How many pieces the reader may hold ahead of the digest: two, one read while the other is
// digested. Fresh pages cost a fault each before the first read; a ring of four cleared pieces made
// the trust answer of the engine's own 5 MB program come about twice as late.
constexpr size_t kVtPiecesAhead = 2;
constexpr size_t kVtPieceSize = kWholeFileReadPiece;

class CVtPieceReader {
public:
    struct Piece {
        std::unique_ptr<unsigned char[]> data; // not cleared: each read fills what the digest takes
        DWORD size = 0;
        bool ok = true;
    };

    explicit CVtPieceReader(HANDLE file) : m_file(file), m_pieces(kVtPiecesAhead) {
        for (Piece& piece : m_pieces)
            piece.data.reset(new unsigned char[kVtPieceSize]);
        try {
            m_thread = std::thread([this] { _vt_ReadAhead(); });
        } catch (const std::system_error&) {
            // Without a thread each piece is read when it is taken.
        }
    }

    ~CVtPieceReader() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_bStop = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    CVtPieceReader(const CVtPieceReader&) = delete;
    CVtPieceReader& operator=(const CVtPieceReader&) = delete;

    // The next piece of the file, in order: a size of 0 at its end, not ok when its read failed.
    // It stays the caller's until Release.
    const Piece& Take() {
        if (!m_thread.joinable()) {
            Piece& piece = m_pieces[0];
            piece.ok = _vt_Read(piece);
            return piece;
        }
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [this] { return m_filled > m_taken; });
        return m_pieces[m_taken % m_pieces.size()];
    }

    void Release() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_taken;
        }
        m_changed.notify_all();
    }

private:
    bool _vt_Read(Piece& piece) {
        piece.size = 0;
        return ReadFile(m_file, piece.data.get(), static_cast<DWORD>(kVtPieceSize), &piece.size, nullptr) !=
               FALSE;
    }

    void _vt_ReadAhead() {
        for (;;) {
            Piece* piece = nullptr;
            {
                std::unique_lock<std::mutex> guard(m_lock);
                m_changed.wait(guard, [this] { return m_bStop || m_filled - m_taken < m_pieces.size(); });
                if (m_bStop)
                    return;
                piece = &m_pieces[m_filled % m_pieces.size()];
            }
            piece->ok = _vt_Read(*piece);
            const bool last = !piece->ok || piece->size == 0;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                ++m_filled;
            }
            m_changed.notify_all();
            if (last)
                return;
        }
    }

    const HANDLE m_file;
    std::vector<Piece> m_pieces;
    std::mutex m_lock;
    std::condition_variable m_changed;
    size_t m_filled = 0; // pieces read so far
    size_t m_taken = 0;  // pieces the digest is done with
    bool m_bStop = false;
    std::thread m_thread;
};

} // namespace

namespace {

std::string _VtFileSha256(LPCWSTR path) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
    {
        CVtPieceReader reader(file);
        while (ok) {
            const CVtPieceReader::Piece& piece = reader.Take();
            if (!piece.ok)
                ok = false;
            else if (piece.size == 0)
                break;
            else
                ok = EVP_DigestUpdate(ctx.get(), piece.data.get(), piece.size) == 1;
            reader.Release();
        }
    } // the reader's thread ends before the file is closed
    CloseHandle(file);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok || EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        return {};
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

} // namespace

std::string VtFileSha256(LPCWSTR path) {
    const DWORD lastError = GetLastError();
    std::string sha256 = _VtFileSha256(path);
    SetLastError(lastError);
    return sha256;
}
