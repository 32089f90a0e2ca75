// A file of the command channel's transfers: opened for binary reading, or created for binary
// writing with no sharing; closed when the object goes.
#pragma once

#include <string>

#include <windows.h>

#include "jxbase/newfile.h"

class CMmsFile {
public:
    // A file for writing is made anew: never opened through a link or a file left under its name.
    CMmsFile(const std::u16string& path, bool write)
        : m_Handle(write ? CreateFileAnew(path, GENERIC_WRITE, 0, FILE_ATTRIBUTE_NORMAL)
                         : CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~CMmsFile() { Close(); }
    CMmsFile(const CMmsFile&) = delete;
    CMmsFile& operator=(const CMmsFile&) = delete;

    bool IsOpen() const { return m_Handle != INVALID_HANDLE_VALUE; }
    // The count read, 0 at the end or on a failure.
    size_t Read(void* buffer, size_t size) {
        DWORD read = 0;
        return IsOpen() && ReadFile(m_Handle, buffer, static_cast<DWORD>(size), &read, nullptr) ? read : 0;
    }
    // True when every byte was written.
    bool Write(const void* data, size_t size) {
        DWORD written = 0;
        return IsOpen() &&
               (size == 0 ||
                (WriteFile(m_Handle, data, static_cast<DWORD>(size), &written, nullptr) && written == size));
    }
    void Close() {
        if (IsOpen())
            CloseHandle(m_Handle);
        m_Handle = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE m_Handle;
};
