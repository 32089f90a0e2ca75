// CopyFiles: one temporary copy, extracted from the packages beside its target, and the folders
// made for it.
#include "JxData_Files.h"

#include <vector>

#include "jxbase/files.h"
#include "jxbase/wow64guard.h"
#include "jxvfs/VirtualFS.h"
#include "jxbase/handleholder.h"

namespace JxSetup::Data {
namespace {

const WCHAR* const kExecute = u"JxSetup::Data::JxData::executeTemporaryCopyActions";
const WCHAR* const kPrepare = u"JxSetup::Data::JxData::prepareDestinationDir";

// A folder that has the name of a temporary copy is never written into, nor moved onto the target.
// It is removed only when it is the engine's own leftover: empty, or holding nothing but the file
// that an extraction wrote into it under its own name. True when it is gone.
bool _copy_RemoveFolderInTheWay(const std::u16string& folder, const std::u16string& ownName) {
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !IsResolvedFolder(folder))
        return false;
    size_t count = 0;
    bool ownOnly = true; // nothing but the file an extraction could have written into it
    WIN32_FIND_DATAW found{};
    CFindHandle search(FindFirstFileW(JoinFolderPath(folder.c_str(), u"*").c_str(), &found));
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::u16string name(found.cFileName);
            if (name == u"." || name == u"..")
                continue;
            ++count;
            ownOnly = ownOnly &&
                      !(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
                      jxtext::EqualsNoCase(name, ownName);
        } while (ownOnly && count <= 1 && FindNextFileW(search, &found));
        search.Close();
    }
    if (!ownOnly || count > 1)
        return false;
    if (count == 1 && !_files_DeleteFile(JoinFolderPath(folder.c_str(), ownName)))
        return false;
    return RemoveDirectoryW(folder.c_str()) != FALSE;
}

} // namespace

void JxData::_copy_Fail(const std::u16string& messageKey, const std::u16string& detail) {
    JxSequenceData& sequence = m_SequenceData;
    if (!sequence.m_bFailure) {
        sequence.m_Error = JxErrorInfo();
        sequence.m_Error.m_Title = u"[PRODUCTNAME]";
        sequence.m_Error.m_Message = messageKey;
        sequence.m_Error.m_ActionName = m_FileActionState->m_Action.m_Name;
        sequence.m_Error.m_Description = detail;
    }
    sequence.m_bFailure = true;
    sequence.m_bRollback = true;
}

bool JxData::_files_PrepareDestinationDir(const std::u16string& path, bool is64Bit) {
    if (path.empty()) {
        GetLog()->Log(LP_WARNING, kFilesModule, kPrepare, u"Empty path!");
        return true;
    }
    const std::u16string parent = JxFile::GetPathPart(path);
    if (!IsResolvedFolder(parent))
        return true;
    // A folder made or found before in this run is not asked about again: one removed meanwhile
    // makes the file's own create or move fail, which takes the failure path of that step.
    std::unordered_set<std::u16string>& known = m_FileActionState->m_KnownFolders;
    const auto key = [is64Bit](const std::u16string& folder) {
        return _files_KnownFolderKey(folder, is64Bit);
    };
    if (known.count(key(parent)))
        return true;
    // The missing levels, deepest first; the walk stops at the first folder that exists and never
    // reaches the volume's root.
    std::vector<std::u16string> missing;
    for (std::u16string folder = parent; IsResolvedFolder(folder); folder = JxFile::GetPathPart(folder)) {
        if (known.count(key(folder)))
            break;
        if (_files_IsFolder(folder)) {
            known.insert(key(folder));
            break;
        }
        missing.push_back(folder);
    }
    // Each level made here is recorded, so that only folders this run made are ever removed again;
    // one that appeared meanwhile (ERROR_ALREADY_EXISTS) was not made by this run.
    for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
        if (CreateDirectoryW(level->c_str(), nullptr)) {
            m_FileActionState->m_CreatedFolders.push_back(JxFileCreatedFolder{*level, is64Bit});
            known.insert(key(*level));
            continue;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_ALREADY_EXISTS && _files_IsFolder(*level)) {
            known.insert(key(*level));
            continue;
        }
        GetLog()->Log(LP_WARNING, kFilesModule, kPrepare, u"Failed to create folder %s (%lu).",
                      level->c_str(), static_cast<unsigned long>(error));
        return false;
    }
    return true;
}

void JxData::_copy_ExecuteTemporary(JxFileCopyRecord& record) {
    CWow64FsRedirectionGuard redirection(record.m_b64Bit);
    JxLog* log = GetLog();
    const std::u16string temporary = record.TemporaryPath();
    if (!_files_PrepareDestinationDir(temporary, record.m_b64Bit)) {
        log->Log(LP_ERROR, kFilesModule, kExecute, u"Failed to create contained folder: %s",
                 temporary.c_str());
        _copy_Fail(u"[ERR_CREATE_FOLDER]", u"Failed to create contained folder: " + temporary);
        return;
    }
    const bool mounted = IsFileMountedInVfs(record.m_SourcePath);
    const long long size = record.m_SourceSize;
    log->Log(LP_INFO, kFilesModule, kExecute, u"File: %s => Size: %I64d", record.m_SourcePath.c_str(), size);
    // The temporary is made anew, exclusively: only when something has its name already (a copy
    // left by an earlier run that ended early, never committed by this one) is that deleted first.
    HANDLE created = INVALID_HANDLE_VALUE;
    bool leftover = !mounted;
    if (mounted) {
        created = VirtualFS::CreateExtractionTarget(temporary, CREATE_NEW);
        leftover = created == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS;
    }
    if (created == INVALID_HANDLE_VALUE && _files_IsFolder(temporary)) {
        if (!_copy_RemoveFolderInTheWay(temporary, JxFile::GetFilePart(record.m_SourcePath))) {
            log->Log(LP_ERROR, kFilesModule, kExecute,
                     u"Folder %s is in the way of the temporary copy of %s: it is not the setup's own and "
                     u"stays as it is.",
                     temporary.c_str(), record.TargetPath().c_str());
            _copy_Fail(u"[ERR_COPY_FILE]", u"Folder " + temporary +
                                               u" is in the way of the temporary copy of " +
                                               record.TargetPath());
            return;
        }
        log->Log(LP_INFO, kFilesModule, kExecute, u"Left folder %s removed.", temporary.c_str());
        if (mounted) {
            created = VirtualFS::CreateExtractionTarget(temporary, CREATE_NEW);
            leftover = created == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS;
        }
    }
    if (leftover && _files_Exists(temporary) && !_files_DeleteFile(temporary))
        log->Log(LP_WARNING, kFilesModule, kExecute, u"Failed to delete file: %s", temporary.c_str());
    if (!mounted) {
        log->Log(LP_WARNING, kFilesModule, kExecute,
                 u"File %s is not in the mounted packages; nothing is copied.", record.m_SourcePath.c_str());
        return;
    }
    // An empty file is a file too: it is extracted like any other. A temporary that could not be
    // made here is made (or fails) by the extraction as for any path.
    if (!ExtractFileTo(record.m_SourcePath, temporary, created)) {
        log->Log(LP_ERROR, kFilesModule, kExecute, u"Failed to extract file: %s", temporary.c_str());
        _copy_Fail(u"[ERR_COPY_FILE]", u"Failed to extract file: " + temporary);
        return;
    }
    record.m_bExtracted = true;
    if (m_FileActionState->m_HookForTesting)
        m_FileActionState->m_HookForTesting("extracted");
}

} // namespace JxSetup::Data
