// CleanUp: every temporary copy is moved onto its target; a target that cannot be replaced now is
// moved aside (when its row asks for it) or replaced at the next reboot.
#include "JxData_Files.h"

#include "jxbase/wow64guard.h"

namespace JxSetup::Data {
namespace {

const WCHAR* const kCommit = u"JxSetup::Data::JxData::CommitCopiedFiles";
const WCHAR* const kMove = u"JxSetup::Data::JxData::moveFile";
const WCHAR* const kRenameExistent = u"JxSetup::Data::JxData::renameExistentFile";
const WCHAR* const kRenameLocked = u"JxSetup::Data::JxData::renameLockedFile";

} // namespace

void JxData::CommitCopiedFiles() {
    CJxDataLock lock(*this);
    // What other actions did to the folders since the copies is not known.
    m_FileActionState->m_KnownFolders.clear();
    GetLog()->Log(LOG_BEGIN, kFilesModule, kCommit, u"");
    for (JxFileCopyRecord& record : m_FileActionState->m_Copied) {
        if (record.m_bCommitted || record.m_bRolledBack)
            continue;
        _commit_MoveFile(record);
        if (m_FileActionState->m_HookForTesting)
            m_FileActionState->m_HookForTesting("committed");
    }
    GetLog()->Log(LOG_END, kFilesModule, kCommit, u"");
}

void JxData::_commit_Warn(const std::u16string& detail) {
    JxSequenceData& sequence = m_SequenceData;
    if (!sequence.m_bWarning) {
        sequence.m_Warning = JxErrorInfo();
        sequence.m_Warning.m_Title = u"[PRODUCTNAME]";
        sequence.m_Warning.m_ActionName = m_FileActionState->m_Action.m_Name;
        sequence.m_Warning.m_Description = detail;
    }
    sequence.m_bWarning = true;
}

void JxData::_commit_MoveFile(JxFileCopyRecord& record) {
    const std::u16string targetPath = record.TargetPath();
    JxLog* log = GetLog();
    const std::u16string temporary = record.TemporaryPath();
    if (targetPath.empty() || temporary.empty()) {
        log->Log(LOG_END, kFilesModule, kMove, u"No valid copy info available. Component: %s, File: %s",
                 record.m_Definition->componentid.c_str(), record.m_Definition->name.c_str());
        return;
    }
    CWow64FsRedirectionGuard redirection(record.m_b64Bit);
    const JxFile& row = *record.m_Definition;
    const bool renameExistent =
        _files_IsTrue(row.Rare().renameexistentfile) && !row.Rare().renameexistentfileto.empty();
    const bool renameIfLocked = _files_IsTrue(row.Rare().renameiflocked);
    // A temporary beside its target shows that the target's folder is there. One that this run
    // wrote itself is not asked about before it is moved: a failed move tells whether it is gone.
    const bool besideTarget =
        jxtext::EqualsNoCase(JxFile::GetPathPart(temporary), JxFile::GetPathPart(targetPath));
    const bool askFirst = !record.m_bExtracted || !besideTarget || renameExistent || renameIfLocked;
    if (askFirst) {
        const DWORD attributes = GetFileAttributesW(temporary.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            record.m_bCommitted = true; // nothing was extracted: the target stays as it is
            return;
        }
        // A folder that has the temporary's name is not this run's copy: it never becomes the target.
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            log->Log(LP_ERROR, kFilesModule, kMove, u"Folder %s is no temporary copy; it is not moved to %s.",
                     temporary.c_str(), targetPath.c_str());
            _copy_Fail(u"[ERR_COPY_FILE]",
                       u"Folder " + temporary + u" is in the way of the temporary copy of " + targetPath);
            return;
        }
    }
    bool needsReboot = false;
    if (renameExistent)
        _commit_RenameExistent(record);

    if (!besideTarget && !_files_PrepareDestinationDir(targetPath, record.m_b64Bit)) {
        log->Log(LP_ERROR, kFilesModule, kMove, u"Failed to create contained folder: %s", targetPath.c_str());
        _commit_Warn(u"Failed to create contained folder: " + targetPath);
    } else if (renameIfLocked && GetConditionResult(u"[VersionNT]>=600") && _files_Exists(targetPath)) {
        if (!_commit_ReplaceAside(record, needsReboot))
            _commit_MoveAtReboot(record, needsReboot);
    } else if (MoveFileExW(temporary.c_str(), targetPath.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        _commit_Moved(record);
    } else if (!askFirst && !_files_Exists(temporary)) {
        record.m_bCommitted = true; // nothing to move: the target stays as it is
        return;
    } else {
        // Locked, read-only or otherwise not replaceable now.
        _commit_MoveAtReboot(record, needsReboot);
    }

    if (_files_IsTrue(row.Rare().forcerebootrequest)) {
        log->Log(LP_INFO, kFilesModule, kMove, u"Force reboot request for file: %s", targetPath.c_str());
        needsReboot = true;
    }
    if (_files_IsTrue(row.Rare().ignorerebootrequest)) {
        log->Log(LP_INFO, kFilesModule, kMove, u"Ignore reboot request for file: %s", targetPath.c_str());
        needsReboot = false;
    }
    if (needsReboot)
        SetRestart(true);
}

void JxData::_commit_Moved(JxFileCopyRecord& record) {
    const std::u16string targetPath = record.TargetPath();
    GetLog()->Log(LP_INFO, kFilesModule, kMove, u"Successfully moved file %s to %s.",
                  record.TemporaryPath().c_str(), targetPath.c_str());
    record.m_bCommitted = true;
    record.m_bMoved = true;
}

void JxData::_commit_MoveAtReboot(JxFileCopyRecord& record, bool& needsReboot) {
    const std::u16string targetPath = record.TargetPath();
    JxLog* log = GetLog();
    if (!MoveFileExW(record.TemporaryPath().c_str(), targetPath.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT)) {
        log->Log(LP_ERROR, kFilesModule, kMove, u"Failed to move file from %s to %s",
                 record.TemporaryPath().c_str(), targetPath.c_str());
        _commit_Warn(u"Failed to move file from " + record.TemporaryPath() + u" to " + targetPath);
        return;
    }
    log->Log(LP_INFO, kFilesModule, kMove, u"Successfully moved file %s to %s but needs reboot.",
             record.TemporaryPath().c_str(), targetPath.c_str());
    record.m_bCommitted = true;
    // A package file waiting beside its locked target is moved into place by the next run.
    if (jxtext::EndsWithNoCase(record.TemporaryPath(), u".wpk.jxtmp"))
        AddTmpWPKDir(targetPath);
    else
        needsReboot = true;
}

void JxData::_commit_RenameExistent(const JxFileCopyRecord& record) {
    const std::u16string targetPath = record.TargetPath();
    if (!_files_Exists(targetPath))
        return;
    const std::u16string renamed = JxFile::CombinePath(
        JxFile::GetPathPart(targetPath), ExpandProperties(record.m_Definition->Rare().renameexistentfileto));
    JxLog* log = GetLog();
    log->Log(LP_INFO, kFilesModule, kRenameExistent, u"rename file %s to %s", targetPath.c_str(),
             renamed.c_str());
    if (MoveFileExW(targetPath.c_str(), renamed.c_str(), 0))
        return;
    if (!CopyFileW(targetPath.c_str(), renamed.c_str(), TRUE))
        log->Log(LP_WARNING, kFilesModule, kRenameExistent, u"Failed to rename file %s to %s",
                 targetPath.c_str(), renamed.c_str());
}

bool JxData::_commit_ReplaceAside(JxFileCopyRecord& record, bool& needsReboot) {
    const std::u16string targetPath = record.TargetPath();
    JxLog* log = GetLog();
    const std::u16string aside = targetPath + u".alt";
    // A target in use can often be renamed though it cannot be replaced: the new file goes in under
    // its name and the old one, aside, goes as soon as it can.
    if (!MoveFileExW(targetPath.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        log->Log(LP_WARNING, kFilesModule, kRenameLocked, u"Failed to rename file: %s", targetPath.c_str());
        // Not renamed: the target is still there and may yet be replaced in place.
        if (!MoveFileExW(record.TemporaryPath().c_str(), targetPath.c_str(), MOVEFILE_REPLACE_EXISTING))
            return false;
        _commit_Moved(record);
        return true;
    }
    if (!MoveFileExW(record.TemporaryPath().c_str(), targetPath.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        // The old file goes back, so the product is never left without it; the reboot replaces it.
        if (!MoveFileExW(aside.c_str(), targetPath.c_str(), MOVEFILE_REPLACE_EXISTING))
            log->Log(LP_ERROR, kFilesModule, kRenameLocked, u"Failed to rename file %s to %s", aside.c_str(),
                     targetPath.c_str());
        return false;
    }
    _commit_Moved(record);
    if (DeleteFileW(aside.c_str()))
        return true;
    if (MoveFileExW(aside.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
        needsReboot = true;
    else
        log->Log(LP_WARNING, kFilesModule, kRenameLocked, u"Failed to delete file using MoveFileEx: %s",
                 aside.c_str());
    return true;
}

} // namespace JxSetup::Data
