// Files written anew beside their targets and moved onto them (see newfile.h).
#include "jxbase/newfile.h"

#include <algorithm>

namespace {

// Removes what an earlier run left under the name of a new file: a file, or a link itself (never
// what it leads to). A folder of that name is nobody's leftover and stays. True when the name is free.
bool _newfile_RemoveLeftover(const std::u16string& path) {
    const DWORD present = GetFileAttributesW(path.c_str());
    if (present == INVALID_FILE_ATTRIBUTES)
        return true;
    if (present & FILE_ATTRIBUTE_DIRECTORY) {
        if (present & FILE_ATTRIBUTE_REPARSE_POINT)
            return RemoveDirectoryW(path.c_str()) != FALSE;
        SetLastError(ERROR_FILE_EXISTS);
        return false;
    }
    if (present & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    return DeleteFileW(path.c_str()) != FALSE;
}

} // namespace

std::u16string NewFileNameFor(const std::u16string& target) {
    return target + u".jxnew";
}

bool IsLinkPath(const std::u16string& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

HANDLE CreateFileAnew(const std::u16string& path, DWORD access, DWORD shareMode, DWORD attributes) {
    HANDLE file = CreateFileW(path.c_str(), access, shareMode, nullptr, CREATE_NEW, attributes, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS || !_newfile_RemoveLeftover(path))
        return file;
    return CreateFileW(path.c_str(), access, shareMode, nullptr, CREATE_NEW, attributes, nullptr);
}

HANDLE OpenFileToAppend(const std::u16string& path, DWORD access, DWORD shareMode, DWORD attributes) {
    if (IsLinkPath(path)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(path.c_str(), access, shareMode, nullptr, OPEN_ALWAYS, attributes, nullptr);
}

bool MoveNewFileOnto(const std::u16string& path, const std::u16string& target) {
    if (MoveFileExW(path.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    const DWORD error = GetLastError();
    DeleteFileW(path.c_str());
    SetLastError(error);
    return false;
}

bool WriteFileAnew(const std::u16string& target, std::string_view bytes) {
    const std::u16string path = NewFileNameFor(target);
    HANDLE file = CreateFileAnew(path, GENERIC_WRITE, 0, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool ok = true;
    for (size_t done = 0; ok && done < bytes.size();) {
        DWORD written = 0;
        const DWORD wanted = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
        ok = WriteFile(file, bytes.data() + done, wanted, &written, nullptr) && written > 0;
        done += written;
    }
    ok = ok && FlushFileBuffers(file);
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (ok)
        return MoveNewFileOnto(path, target);
    DeleteFileW(path.c_str());
    SetLastError(error);
    return false;
}

bool CopyFileAnew(const std::u16string& source, const std::u16string& target) {
    if (IsLinkPath(source)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    const std::u16string path = NewFileNameFor(target);
    // The copy fails when anything has the new file's name by then: it never writes through it.
    if (!_newfile_RemoveLeftover(path) || !CopyFileW(source.c_str(), path.c_str(), TRUE))
        return false;
    return MoveNewFileOnto(path, target);
}
