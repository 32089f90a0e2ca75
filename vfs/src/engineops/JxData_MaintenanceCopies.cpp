// Maintenance copies, the package store's part: which packages belong in the maintenance folder,
// writing one mounted package as its own ".wpk" file, and the engine's runtime files beside them.
#include <algorithm>
#include <memory>
#include <vector>

#include "jxplat/shlobj.h"

#include "JxData_MaintenanceCheck.h"
#include "JxData_Packages.h"
#include "jxbase/win32errortext.h"
#include "jxplat/text.h"
#include "jxvfs/PackageMgr.h"
#include "jxvfs/VirtualFS.h"
#include "jxvfs/InternalPackage.h"
#include "jxvfs/container/CPkgAccessor.h"
#include "jxvfs/repack/CPackageRepacker.h"

namespace JxSetup::Data {
namespace {

const WCHAR* const kModule = u"lib";

// Tells whether every package of a repack was written whole: Repack itself answers only whether
// its target could be opened.
class CMaintRepackOutcome : public RepackCallbackDelegate {
public:
    int OnRepackProgress(DWORD phase, DWORD first, DWORD, DWORD_PTR third) override {
        if (phase == 0)
            m_found = static_cast<DWORD>(third);
        else if (phase == 3 && first == 0)
            m_complete = false;
        return 1;
    }
    bool IsComplete() const { return m_complete && m_found > 0; }

private:
    DWORD m_found = 0;
    bool m_complete = true;
};

// The carrier file that holds the package alone from its start: its bytes are what a repack of the
// package writes, but for the padding to 4 bytes that the repack adds when the file lacks it. Empty
// when the package shares its carrier or lies in memory.
std::u16string _maint_PlainCarrierOf(const InternalPackage& package, ULONGLONG& padding) {
    auto* carrier = dynamic_cast<CFilePkgAccessor*>(package.GetCarrier());
    if (!carrier || package.GetPackageStart() != 0 || !carrier->Open())
        return {};
    const ULONGLONG size = carrier->GetSize();
    carrier->Close();
    const ULONGLONG length = CPackageRepacker::GetRepackLength(&package);
    if ((size != length && size != package.GetPackageLength()) || size > length || length - size > 3)
        return {};
    padding = length - size;
    return carrier->GetName();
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

// Reads the written file back as the package tool verifies a package file.
bool _maint_IsSoundPackageFile(const std::u16string& path, const std::u16string& name,
                               std::u16string& reasons) {
    CFilePkgAccessor carrier(path);
    return _maint_IsSoundPackage(carrier, name, reasons);
}

// How much of a shared carrier one read and one write of _maint_CopyRange move.
constexpr DWORD kMaintCopyPiece = 1u << 20;

// A package that shares its file with others (appended to the program) is copied out of it in large
// pieces: the bytes a repack writes (from the package's start to its repack length, the padding
// beyond the carrier's end as zeros), without the repack's 4 KB steps. Every byte that was written
// whole goes to the check as well. False, with the new file removed and the failure's code kept,
// when a read or a write fails.
bool _maint_CopyRange(const InternalPackage& package, const std::u16string& path, CMaintCopyCheck& check) {
    CPkgAccessor* carrier = package.GetCarrier();
    if (!carrier->Open())
        return false;
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool ok = file != INVALID_HANDLE_VALUE;
    const ULONGLONG start = package.GetPackageStart();
    const ULONGLONG end = start + package.GetPackageLength();
    const ULONGLONG length = CPackageRepacker::GetRepackLength(&package);
    std::vector<BYTE> buffer(ok ? kMaintCopyPiece : 0);
    for (ULONGLONG copied = 0; ok && copied < length;) {
        const DWORD want = static_cast<DWORD>(std::min<ULONGLONG>(buffer.size(), length - copied));
        DWORD got = carrier->ReadAt(start + copied, want, buffer.data());
        if (got == 0 && start + copied >= end && start + copied >= carrier->GetSize()) {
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
    carrier->Close();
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

// Writes the package alone into the file; false (with the partial file removed) when it could not
// be written whole. A package that is a file of its own is copied as a file (in the kernel where
// the file system can), one that shares its file is copied out of it in large pieces and judged on
// the way (`checked`), one in memory is repacked.
bool _maint_CopyPackage(const std::u16string& name, const std::u16string& path,
                        std::unique_ptr<CMaintCopyCheck>& checked) {
    if (const auto package = PackageMgr::Instance()->FindPackage(name)) {
        ULONGLONG padding = 0;
        const std::u16string carrier = _maint_PlainCarrierOf(*package, padding);
        if (!carrier.empty()) {
            if (!CopyFileW(carrier.c_str(), path.c_str(), TRUE))
                return false; // a failed copy leaves no file
            if (_maint_FinishCopy(path, padding))
                return true;
            DeleteFileW(path.c_str());
            return false;
        }
        if (dynamic_cast<CFilePkgAccessor*>(package->GetCarrier())) {
            checked = std::make_unique<CMaintCopyCheck>(CPackageRepacker::GetRepackLength(&*package));
            return _maint_CopyRange(*package, path, *checked);
        }
    }
    CMaintRepackOutcome outcome;
    if (PackageMgr::Instance()->Repack({REPACK_ENTRY(name)}, path, 0, &outcome) != 1)
        return false;
    if (outcome.IsComplete())
        return true;
    DeleteFileW(path.c_str());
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

// The package written whole and found sound: a copy is byte for byte, so a package damaged where
// the run got it (a block the run never read) would be stored damaged, and every later run that
// starts from the maintenance copy would fail on it. A copy out of a shared carrier is judged on
// its way out; a file copied in the kernel or repacked is read back. A damaged one is removed with
// ERROR_CRC.
bool _maint_WritePackage(JxLog& log, const std::u16string& name, const std::u16string& path) {
    std::unique_ptr<CMaintCopyCheck> checked;
    if (!_maint_CopyPackage(name, path, checked))
        return false;
    std::u16string reasons;
    if (checked ? _maint_IsSoundCopy(*checked, path, checked->Length(), name, reasons)
                : _maint_IsSoundPackageFile(path, name, reasons))
        return true;
    log.Log(LP_ERROR, kModule, u"JxSetup::Data::JxData::ExtractWPK",
            u"The package %s is damaged and is not stored: %s", name.c_str(), reasons.c_str());
    DeleteFileW(path.c_str());
    SetLastError(ERROR_CRC);
    return false;
}

// Removes what an earlier run left under a name about to be written; false when it stays.
bool _maint_RemoveLeftover(const std::u16string& path) {
    return !_pkg_FileExists(path) || DeleteFileW(path.c_str());
}

} // namespace

bool JxData::IsComponentExtractable(const std::u16string& name) {
    const WCHAR* context = u"JxSetup::Data::JxData::IsComponentExtractable";
    CJxDataLock lock(*this);
    GetLog()->Log(LOG_BEGIN, kModule, context, u"%s", name.c_str());
    bool result = false;
    if (!name.empty() && name[0] == u'$') {
        result = true;
    } else if (!name.empty() && name[0] == u'{') {
        const JxComponent component = GetComponent(name);
        if (jxtext::EqualsNoCase(component.id, u"Invalid") ||
            jxtext::EqualsNoCase(component.dontstoreindatawpk, u"true"))
            result = false;
        else if (jxtext::EqualsNoCase(component.excludefromupdate, u"true"))
            result = jxtext::EqualsNoCase(component.installifexist, u"true");
        else
            result = true;
    }
    GetLog()->Log(LOG_END, kModule, context, u"%s", result ? u"true" : u"false");
    return result;
}

bool JxData::ExtractWPK(const std::u16string& name, const std::u16string& folder) {
    const WCHAR* context = u"JxSetup::Data::JxData::ExtractWPK";
    CJxDataLock lock(*this);
    JxLog* log = GetLog();
    log->Log(LOG_BEGIN, kModule, context, u"Component: %s - DstPath: %s", name.c_str(), folder.c_str());
    const std::u16string destination = ExpandProperties(folder);
    const std::u16string target = _pkg_Join(destination, name + u".wpk");
    const std::u16string waiting = _pkg_Join(destination, name + kWaitingPackageSuffix);
    const std::u16string partial = _pkg_Join(destination, name + kPartialPackageSuffix);
    bool written = true;
    if (m_MountedPackageFiles.count(jxtext::ToLower(target))) {
        // The file this run reads the package from is never overwritten.
        log->Log(LP_INFO, kModule, context, u"WPK %s already mounted. Do not extract.", target.c_str());
    } else if (name.empty() || !PackageMgr::Instance()->FindPackage(name)) {
        log->Log(LP_WARNING, kModule, context, u"Package %s is not mounted.", name.c_str());
    } else {
        SHCreateDirectoryExW(nullptr, destination.c_str(), nullptr);
        // The package is written whole under its partial name before it takes the name a later
        // run trusts: a run ended during the write leaves only a partial file, never a cut package
        // that looks newer than the good one. What an earlier run left goes first (the repack would
        // keep it and write beside it).
        written = _maint_RemoveLeftover(partial) && _maint_RemoveLeftover(waiting) &&
                  _maint_WritePackage(*log, name, partial);
        if (!written) {
            const DWORD error = GetLastError();
            DeleteFileW(partial.c_str());
            log->Log(LP_ERROR, kModule, context, u"Failed to write file %s: %s", partial.c_str(),
                     CWin32ErrorText(error, CWin32ErrorText::PrefixCode).c_str());
        } else if (log->Log(LP_INFO, kModule, context, u"File %s successfully written.", partial.c_str()),
                   MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            log->Log(LP_INFO, kModule, context, u"File %s moved to %s", partial.c_str(), target.c_str());
        } else if (MoveFileExW(partial.c_str(), waiting.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            // The target is in use: the whole copy waits beside it until the end of the run or the
            // next run that mounts packages from this folder.
            log->Log(LP_WARNING, kModule, context, u"Failed to move file %s to %s", partial.c_str(),
                     target.c_str());
            AddTmpWPKDir(waiting);
        } else {
            const DWORD error = GetLastError();
            DeleteFileW(partial.c_str());
            log->Log(LP_ERROR, kModule, context, u"Failed to move file %s to %s: %s", partial.c_str(),
                     waiting.c_str(), CWin32ErrorText(error, CWin32ErrorText::PrefixCode).c_str());
            written = false;
        }
    }
    log->Log(LOG_END, kModule, context, u"");
    return written;
}

bool JxData::ExtractRuntimeFiles(const std::u16string& folder) {
    const WCHAR* context = u"JxSetup::Data::JxData::ExtractRuntimeFiles";
    CJxDataLock lock(*this);
    if (!m_Vfs)
        return false;
    const std::u16string destination = ExpandProperties(folder);
    SHCreateDirectoryExW(nullptr, destination.c_str(), nullptr);
    std::vector<std::pair<std::u16string, std::u16string>> copies = {
        {u"\\$SETUP\\JxSetup.exe", u"setup.exe"},
        {u"\\$SETUP\\JxSetupRT.dll", u"JxSetupRT.dll"},
    };
    if (jxtext::EqualsNoCase(GetInstallMode(), u"Install"))
        copies.emplace_back(u"\\$CONFIG\\setup.reconfig", u"setup.reconfig");
    bool written = true;
    for (const auto& [source, file] : copies) {
        const std::u16string target = _pkg_Join(destination, file);
        const std::u16string partial = target + kPartialSuffix;
        if (!m_Vfs->GetFile(source)) {
            // Not every setup packs every runtime file.
            GetLog()->Log(LP_WARNING, kModule, context, u"Failed to copy %s", target.c_str());
            continue;
        }
        // Written whole under a partial name, then moved into place: the program the uninstall entry
        // starts is either the old one or the new one, never a cut one.
        if (!_maint_RemoveLeftover(partial) || m_Vfs->CopyFile(source, partial, 0) != 0 ||
            !MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            const DWORD error = GetLastError();
            DeleteFileW(partial.c_str());
            GetLog()->Log(LP_ERROR, kModule, context, u"Failed to copy %s: %s", target.c_str(),
                          CWin32ErrorText(error, CWin32ErrorText::PrefixCode).c_str());
            written = false;
        }
    }
    return written;
}

} // namespace JxSetup::Data
