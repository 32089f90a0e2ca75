// Holders that close a handle at the end of their scope: a search of FindFirstFileW (FindClose) and
// a plain kernel handle (CloseHandle). The code between the open and the close may throw (an
// allocation that fails while a listing is gathered): the handle is closed all the same, where a
// close written by hand after that code would be skipped and the handle left open.
#pragma once

#include <utility>

#include <windows.h>

// Holds one handle and closes it with TCloser (a callable that takes the handle) unless it is
// INVALID_HANDLE_VALUE or null. It stands for the handle where a call takes one.
template <typename TCloser> class CHandleHolderT {
public:
    explicit CHandleHolderT(HANDLE handle = INVALID_HANDLE_VALUE, TCloser closer = TCloser())
        : m_Handle(handle), m_Closer(std::move(closer)) {}
    ~CHandleHolderT() { Close(); }
    CHandleHolderT(const CHandleHolderT&) = delete;
    CHandleHolderT& operator=(const CHandleHolderT&) = delete;
    CHandleHolderT(CHandleHolderT&& other) noexcept : m_Handle(other.Release()), m_Closer(other.m_Closer) {}
    CHandleHolderT& operator=(CHandleHolderT&& other) noexcept {
        if (this != &other) {
            Close();
            m_Closer = other.m_Closer;
            m_Handle = other.Release();
        }
        return *this;
    }

    operator HANDLE() const { return m_Handle; }
    HANDLE Get() const { return m_Handle; }
    bool IsValid() const { return m_Handle != INVALID_HANDLE_VALUE && m_Handle != nullptr; }

    // Gives the handle up to the caller, who closes it.
    HANDLE Release() { return std::exchange(m_Handle, INVALID_HANDLE_VALUE); }

    // Closes the handle now; the closer's answer, true when none was held.
    bool Close() {
        const HANDLE handle = Release();
        if (handle == INVALID_HANDLE_VALUE || handle == nullptr)
            return true;
        return m_Closer(handle) != 0;
    }

private:
    HANDLE m_Handle;
    TCloser m_Closer;
};

struct CFindCloser {
    BOOL operator()(HANDLE search) const { return FindClose(search); }
};
struct CPlainHandleCloser {
    BOOL operator()(HANDLE handle) const { return CloseHandle(handle); }
};

// A search of FindFirstFileW, closed with FindClose.
using CFindHandle = CHandleHolderT<CFindCloser>;
// A kernel handle (a file, a process, a token, an event), closed with CloseHandle.
using CPlainHandle = CHandleHolderT<CPlainHandleCloser>;
