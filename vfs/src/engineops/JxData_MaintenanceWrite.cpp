// The steps of writing one package of a shared carrier into its maintenance copy.
#include "JxData_MaintenanceWrite.h"

#include <algorithm>
#include <vector>

#include "JxData_Packages.h"
#include "jxplat/text.h"
#include "jxvfs/container/CPkgAccessor.h"

namespace JxSetup::Data {

// How much of a shared carrier one read and one write of _maint_CopyRange move.
constexpr DWORD kMaintCopyPiece = 1u << 20;

// A package that shares its file with others (appended to the program) is copied out of it in large
// pieces: the bytes a repack writes (from the package's start to its repack length, the padding
// beyond the carrier's end as zeros), without the repack's 4 KB steps. Every byte that was written
// whole goes to the check as well. False, with the new file removed and the failure's code kept,
// when a read or a write fails.
bool _maint_CopyRange(CPkgAccessor& carrier, ULONGLONG start, ULONGLONG end, ULONGLONG length,
                      const std::u16string& path, CMaintCopyCheck& check) {
    if (!carrier.Open())
        return false;
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool ok = file != INVALID_HANDLE_VALUE;
    std::vector<BYTE> buffer(ok ? kMaintCopyPiece : 0);
    for (ULONGLONG copied = 0; ok && copied < length;) {
        const DWORD want = static_cast<DWORD>(std::min<ULONGLONG>(buffer.size(), length - copied));
        DWORD got = carrier.ReadAt(start + copied, want, buffer.data());
        if (got == 0 && start + copied >= end && start + copied >= carrier.GetSize()) {
            std::fill(buffer.begin(), buffer.begin() + want, BYTE{0});
            got = want;
        }
        if (got == 0)
            SetLastError(ERROR_HANDLE_EOF); // the carrier ends inside the package
        DWORD written = 0;
        ok = got > 0 && WriteFile(file, buffer.data(), got, &written, nullptr) && written == got;
        if (ok)
            check.Add(buffer.data(), got);
        copied += got;
    }
    carrier.Close();
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (ok)
        return true;
    DeleteFileW(path.c_str());
    SetLastError(error);
    return false;
}

// Whether the copy judged on its way out is on disk as it went out: every write took all its bytes
// (or the copy failed), so the file must now be exactly as long as the package.
bool _maint_IsSoundCopy(const CMaintCopyCheck& check, const std::u16string& path, ULONGLONG length,
                        const std::u16string& name, std::u16string& reasons) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        reasons = u"the copy cannot be found after it was written";
        return false;
    }
    const ULONGLONG size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (size != length) {
        reasons = jxtext::Format(u"the copy holds %I64u bytes instead of %I64u", size, length);
        return false;
    }
    return check.IsSound(name, reasons);
}

// Makes the copy what a repack writes: a plain file (a copy carries the source's read-only, hidden
// and system attributes, which would keep later runs from replacing it), padded with zeros.
bool _maint_FinishCopy(const std::u16string& path, ULONGLONG padding) {
    constexpr DWORD kCarried = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        ((attributes & kCarried) && !SetFileAttributesW(path.c_str(), attributes & ~kCarried)))
        return false;
    if (padding == 0)
        return true;
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const BYTE zeros[4] = {};
    DWORD written = 0;
    LARGE_INTEGER zero{};
    const bool ok = SetFilePointerEx(file, zero, nullptr, FILE_END) &&
                    WriteFile(file, zeros, static_cast<DWORD>(padding), &written, nullptr) &&
                    written == padding;
    CloseHandle(file);
    return ok;
}

// Removes what an earlier run left under a name about to be written; false when it stays.
bool _maint_RemoveLeftover(const std::u16string& path) {
    return !_pkg_FileExists(path) || DeleteFileW(path.c_str());
}

} // namespace JxSetup::Data
