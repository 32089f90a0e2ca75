// Maintenance copies, the package store's part: which packages belong in the maintenance folder,
// writing one mounted package as its own ".wpk" file, and the engine's runtime files beside them.
#include <algorithm>
#include <memory>
#include <vector>

#include "jxplat/shlobj.h"

#include "JxData_MaintenanceCheck.h"
#include "JxData_MaintenancePrecopy.h"
#include "JxData_MaintenanceWrite.h"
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

// Reads the written file back as the package tool verifies a package file.
bool _maint_IsSoundPackageFile(const std::u16string& path, const std::u16string& name,
                               std::u16string& reasons) {
    CFilePkgAccessor carrier(path);
    return _maint_IsSoundPackage(carrier, name, reasons);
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
            return _maint_CopyRange(*package->GetCarrier(), package->GetPackageStart(),
                                    package->GetPackageStart() + package->GetPackageLength(),
                                    checked->Length(), path, *checked);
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

// A copy found damaged is removed, with ERROR_CRC and the reasons logged.
bool _maint_RefuseDamaged(JxLog& log, const std::u16string& name, const std::u16string& path,
                          const std::u16string& reasons) {
    log.Log(LP_ERROR, kModule, u"JxSetup::Data::JxData::ExtractWPK",
            u"The package %s is damaged and is not stored: %s", name.c_str(), reasons.c_str());
    DeleteFileW(path.c_str());
    SetLastError(ERROR_CRC);
    return false;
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
    return _maint_RefuseDamaged(log, name, path, reasons);
}

// The package copied ahead, as _maint_WritePackage would have answered for it.
bool _maint_TakeWrittenAhead(JxLog& log, const CMaintPrecopy::Job& job) {
    if (job.written)
        return true;
    if (!job.reasons.empty())
        return _maint_RefuseDamaged(log, job.name, job.partial, job.reasons);
    DeleteFileW(job.partial.c_str());
    SetLastError(job.error);
    return false;
}

} // namespace

bool JxData::IsComponentExtractable(const std::u16string& name) {
    const WCHAR* context = u"JxSetup::Data::JxData::IsComponentExtractable";
    CJxDataLock lock(*this);
    GetLog()->Log(LOG_BEGIN, kModule, context, u"%s", name.c_str());
    const bool result = _maint_IsExtractable(name);
    GetLog()->Log(LOG_END, kModule, context, u"%s", result ? u"true" : u"false");
    return result;
}

bool JxData::_maint_IsExtractable(const std::u16string& name) {
    CJxDataLock lock(*this);
    if (!name.empty() && name[0] == u'$')
        return true;
    if (name.empty() || name[0] != u'{')
        return false;
    const JxComponent component = GetComponent(name);
    if (jxtext::EqualsNoCase(component.id, u"Invalid") ||
        jxtext::EqualsNoCase(component.dontstoreindatawpk, u"true"))
        return false;
    if (jxtext::EqualsNoCase(component.excludefromupdate, u"true"))
        return jxtext::EqualsNoCase(component.installifexist, u"true");
    return true;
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
        const CMaintPrecopy::Job* ahead = nullptr;
        if (m_MaintPrecopy) {
            const auto package = PackageMgr::Instance()->FindPackage(name);
            ahead = m_MaintPrecopy->Take(name, partial, package->GetCarrier()->GetName(),
                                         package->GetPackageStart());
        }
        written = ahead ? _maint_TakeWrittenAhead(*log, *ahead)
                        : _maint_RemoveLeftover(partial) && _maint_RemoveLeftover(waiting) &&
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

void JxData::WriteMaintenancePackagesAhead(const std::vector<std::u16string>& names,
                                           const std::u16string& folder) {
    CJxDataLock lock(*this);
    m_MaintPrecopy.reset();
    std::vector<CMaintPrecopy::Job> jobs;
    for (const std::u16string& name : names) {
        const auto package = PackageMgr::Instance()->FindPackage(name);
        if (!package || !dynamic_cast<CFilePkgAccessor*>(package->GetCarrier()))
            continue;
        // A package file of its own is copied in the kernel in its step; one read from the file it
        // would replace is never written.
        ULONGLONG padding = 0;
        const std::u16string target = _pkg_Join(folder, name + u".wpk");
        if (!_maint_PlainCarrierOf(*package, padding).empty() ||
            m_MountedPackageFiles.count(jxtext::ToLower(target)))
            continue;
        CMaintPrecopy::Job job;
        job.name = name;
        job.carrier = package->GetCarrier()->GetName();
        job.start = package->GetPackageStart();
        job.end = job.start + package->GetPackageLength();
        job.length = CPackageRepacker::GetRepackLength(&*package);
        job.partial = _pkg_Join(folder, name + kPartialPackageSuffix);
        job.waiting = _pkg_Join(folder, name + kWaitingPackageSuffix);
        jobs.push_back(std::move(job));
    }
    if (!jobs.empty())
        m_MaintPrecopy = std::make_shared<CMaintPrecopy>(folder, std::move(jobs));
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
