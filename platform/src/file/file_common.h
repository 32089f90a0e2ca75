// What the file calls share: the kernel object behind a file handle, the mapping of Windows names
// to host paths with the Windows name errors, host errors as Win32 codes, and the Windows
// attributes and times of host files.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>

#include "core/paths.h"
#include "jxplat/fileapi.h"
#include "kernel/objects.h"

namespace jxplat {

// An open file or folder. The host descriptor carries the file pointer.
class CFileObject : public CKernelObject {
public:
    CFileObject(int fd, std::string hostPath, DWORD access, bool deleteOnClose)
        : m_fd(fd), m_hostPath(std::move(hostPath)), m_access(access), m_deleteOnClose(deleteOnClose) {}
    ~CFileObject() override;

    // The descriptor with the file pointer where the last call left it.
    int Fd() const;
    // The descriptor for calls that neither use nor move the file pointer (positional transfers,
    // status).
    int RawFd() const { return m_fd; }
    // Where a positional transfer leaves the file pointer: it is moved there when a call next uses
    // the pointer, so that transfers in a row do not each move it.
    void LeavePointerAt(long long position) { m_pendingPosition.store(position); }
    const std::string& HostPath() const { return m_hostPath; }
    bool CanRead() const;
    bool CanWrite() const;
    bool CanWriteAttributes() const;
    // Keeps this handle's entry in the share table until the handle goes.
    void HoldShare(std::shared_ptr<void> token) { m_share = std::move(token); }
    // The file's permission bits and identity as the handle's open found or set them, with the
    // count of permission changes (PermissionChanges) taken before that status: an attribute store
    // through the handle then needs no status call of its own. They answer only while this process
    // has changed no permissions since.
    void RememberPermissions(const struct stat& status, unsigned long long changesBefore);
    bool RememberedPermissions(struct stat& status) const;

private:
    int m_fd;
    std::string m_hostPath;
    DWORD m_access; // generic rights already expanded
    bool m_deleteOnClose;
    mutable std::atomic<long long> m_pendingPosition{-1}; // -1: the descriptor's pointer is current
    std::shared_ptr<void> m_share;                        // released after the descriptor is closed
    mutable std::mutex m_permissionsLock;
    bool m_bPermissionsKnown = false;
    mode_t m_mode = 0;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    unsigned long long m_permissionChanges = 0;
};

// How many times this process has changed the host permissions of a file (each chmod and fchmod of
// the stand-in counts): what a handle remembered of its file's permissions before is stale after one.
unsigned long long PermissionChanges();
void NotePermissionChange();

// The file object behind a handle; null with ERROR_INVALID_HANDLE for anything else.
std::shared_ptr<CFileObject> ReferenceFileHandle(HANDLE handle);

// The name as the calling thread's file calls see it: with System32 redirected for the 32-bit
// process on 64-bit Windows while the thread has not switched redirection off.
bool FileSystemRedirectionActive();
std::u16string RedirectedFileName(std::u16string_view name);
// The same without a copy: `name` itself when it is not redirected, else the redirected name in
// `storage`.
std::u16string_view RedirectedFileName(std::u16string_view name, std::u16string& storage);

// Whether the name may be looked up: not null or empty (ERROR_PATH_NOT_FOUND), no characters
// Windows refuses in names (ERROR_INVALID_NAME); wildcards are allowed in the last component on
// request. Sets the last error when not.
bool CheckFileName(LPCWSTR fileName, bool wildcardsInLastComponent);

// Maps a Windows file name (after redirection) to its host path. Sets the last error and returns false for a
// null or empty name, a name that cannot be mapped (ERROR_PATH_NOT_FOUND) or one with characters Windows
// refuses in names (ERROR_INVALID_NAME); wildcards are allowed in the last component on request.
// With `entry`, tells what the mapping learnt of the host path (see CHostEntry).
bool MapFileName(LPCWSTR fileName, std::string& hostPath, bool wildcardsInLastComponent = false,
                 CHostEntry* entry = nullptr);
// stat() (or lstat() without followLink) of a mapped host path, answered from what its mapping saw
// where that tells it; false with errno as the call would set it.
bool StatMapped(const std::string& hostPath, const CHostEntry& entry, struct stat& status,
                bool followLink = true);
// Whether the calling user may change (create, write, delete, rename, give attributes or times to)
// the entry at a mapped host path: below the Program Files folders and the Windows folder of drive
// C: only an elevated administrator may, as their access lists say on Windows. A refusal sets
// ERROR_ACCESS_DENIED and writes a line to the trace. The path is judged as the host resolves it
// (a link in its way, and for a change through the entry the entry itself, followed); costs no call
// for an elevated administrator.
bool UserMayChange(const std::string& hostPath, bool throughEntry);
// A change by a program of the machine: the user's rights (UserMayChange) and the host's guard,
// through the entry to what it leads to (HostChangeThroughEntryAllowed) or of the entry itself
// (HostChangeAllowed).
bool MachineChangeAllowed(const std::string& hostPath, bool throughEntry);
// Whether the mapped name may be a link: its mapping did not see it, or saw a link. A name seen
// present and no link needs no look at where a change through it leads.
bool EntryMayBeLink(const CHostEntry& entry);
// The error of a name that does not exist: ERROR_FILE_NOT_FOUND when its folder exists, else
// ERROR_PATH_NOT_FOUND.
DWORD MissingNameError(const std::string& hostPath);
DWORD MissingNameError(const std::string& hostPath, const CHostEntry& entry);
// A host errno as a Win32 error code.
DWORD Win32ErrorFromErrno(int error);
// Sets the last error from errno and returns false.
BOOL FailFromErrno();

// Windows attributes of a host file or folder with its status; the stored attributes are those
// Windows keeps besides read-only and folder. `entry`, when its mapping saw the path, tells whether
// the path is a link. `fd`, when given, is an open descriptor of the file: the attributes are read
// through it, so a handle's file answers even after its name went to another file.
DWORD AttributesOf(const std::string& hostPath, const struct stat& status, const CHostEntry* entry = nullptr,
                   int fd = -1);
DWORD StoredAttributes(const std::string& hostPath, const struct stat& status);
// Stores the attributes (read-only as the write permission); false with errno on failure. `known`
// is the file's status when the caller has just taken it; `fd`, when given, is an open descriptor
// of the same file, used instead of the path (no second lookup of the path).
bool StoreAttributes(const std::string& hostPath, DWORD attributes, const struct stat* known = nullptr,
                     int fd = -1);
// Forgets what is kept of a file or folder that was deleted (its status taken before).
void ForgetAttributes(const struct stat& status);

// Share modes: whether an open of the file with this (expanded) access and share mode would
// conflict with the open handles of this process; AcquireShare records such an open and returns its
// token (null for an open without data or delete access, or with conflict set).
bool ShareConflicts(const struct stat& status, DWORD access, DWORD shareMode);
std::shared_ptr<void> AcquireShare(const struct stat& status, DWORD access, DWORD shareMode, bool& conflict);

// Appends one operation for the next restart to PendingFileRenameOperations (a null or empty
// target deletes the source). Needs an elevated administrator; sets the last error on failure.
BOOL AppendPendingFileOperation(LPCWSTR source, LPCWSTR target, bool replaceExisting);

FILETIME FileTimeFromTimespec(const struct timespec& time);
struct timespec TimespecFromFileTime(const FILETIME& time);
// Birth time where the host keeps one, else the last-write time; through `fd` when it is given.
FILETIME CreationTimeOf(const std::string& hostPath, const struct stat& status, int fd = -1);
// The status of the entry itself (lstat(), a link not followed) and, for an entry that is no link,
// its creation time as CreationTimeOf gives it, both in one call; false with errno on failure.
bool EntryStatusAndCreation(const std::string& hostPath, struct stat& status, FILETIME& creation);

} // namespace jxplat
