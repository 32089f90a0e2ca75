#include "JxData_MaintenancePrecopy.h"

#include <system_error>
#include <utility>

#include "jxplat/shlobj.h"

#include "JxData_MaintenanceWrite.h"
#include "jxplat/text.h"
#include "jxvfs/container/CPkgAccessor.h"

namespace JxSetup::Data {

CMaintPrecopy::CMaintPrecopy(std::u16string folder, std::vector<Job> jobs)
    : m_folder(std::move(folder)), m_jobs(std::move(jobs)) {
    if (m_jobs.empty())
        return;
    try {
        m_thread = std::thread([this] { _precopy_Run(); });
    } catch (const std::system_error&) {
        m_jobs.clear(); // nothing written ahead: each package is written in its step
    }
}

CMaintPrecopy::~CMaintPrecopy() {
    _precopy_Wait();
    for (const Job& job : m_jobs)
        if (!job.taken)
            DeleteFileW(job.partial.c_str());
    if (m_madeFolder)
        RemoveDirectoryW(m_folder.c_str()); // only when empty: a later step may have written there
}

void CMaintPrecopy::_precopy_Wait() {
    if (m_thread.joinable())
        m_thread.join();
}

void CMaintPrecopy::_precopy_Run() {
    const DWORD attributes = GetFileAttributesW(m_folder.c_str());
    m_madeFolder = attributes == INVALID_FILE_ATTRIBUTES;
    SHCreateDirectoryExW(nullptr, m_folder.c_str(), nullptr);
    for (Job& job : m_jobs) {
        try {
            CFilePkgAccessor carrier(job.carrier);
            CMaintCopyCheck check(job.length);
            job.written = _maint_RemoveLeftover(job.partial) && _maint_RemoveLeftover(job.waiting) &&
                          _maint_CopyRange(carrier, job.start, job.end, job.length, job.partial, check);
            if (job.written && !_maint_IsSoundCopy(check, job.partial, job.length, job.name, job.reasons)) {
                job.written = false;
                job.error = ERROR_CRC;
            } else if (!job.written) {
                job.error = GetLastError();
            }
        } catch (const std::bad_alloc&) {
            job.written = false;
            job.error = ERROR_NOT_ENOUGH_MEMORY;
        }
    }
}

const CMaintPrecopy::Job* CMaintPrecopy::Take(const std::u16string& name, const std::u16string& partial,
                                              const std::u16string& carrier, ULONGLONG start) {
    for (Job& job : m_jobs) {
        if (job.taken || !jxtext::EqualsNoCase(job.name, name) || !jxtext::EqualsNoCase(job.partial, partial))
            continue;
        // A package mounted anew under the name since the copy began (a newer one taken during the
        // run) is not the package that was copied: its copy goes, and the step writes the one it
        // finds.
        _precopy_Wait();
        job.taken = true;
        if (jxtext::EqualsNoCase(job.carrier, carrier) && job.start == start)
            return &job;
        DeleteFileW(job.partial.c_str());
        return nullptr;
    }
    return nullptr;
}

} // namespace JxSetup::Data
