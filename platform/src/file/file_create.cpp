// CreateFileW: opening and creating files and folders with the Windows dispositions and checks.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/dircache.h"
#include "device/device.h"
#include "file/file_common.h"
#include "process/runningimages.h"
#include "jxplat/errhandling.h"
#include "jxplat/hostfiles.h"
#include "jxplat/winerror.h"

using namespace jxplat;

namespace {

constexpr DWORD kAttributeFlags = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

DWORD ExpandGenericAccess(DWORD access) {
    if (access & (GENERIC_READ | GENERIC_ALL))
        access |= FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA;
    if (access & (GENERIC_WRITE | GENERIC_ALL))
        access |= FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA;
    return access;
}

HANDLE Fail(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

HANDLE OpenFolder(const std::string& host, bool mayBeLink, DWORD access, DWORD shareMode, DWORD disposition,
                  DWORD flags) {
    if (disposition == CREATE_NEW)
        return Fail(ERROR_FILE_EXISTS);
    if (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || disposition == CREATE_ALWAYS ||
        disposition == TRUNCATE_EXISTING)
        return Fail(ERROR_ACCESS_DENIED);
    // A handle that may set the folder's times or attributes changes the folder.
    if ((access & (FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA)) && !MachineChangeAllowed(host, mayBeLink))
        return INVALID_HANDLE_VALUE;
    int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Fail(Win32ErrorFromErrno(errno));
    // A handle whose folder the host cannot describe could not take part in the sharing rules.
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const DWORD error = Win32ErrorFromErrno(errno);
        ::close(fd);
        return Fail(error);
    }
    bool conflict = false;
    std::shared_ptr<void> share = AcquireShare(status, access, shareMode, conflict);
    if (conflict) {
        ::close(fd);
        return Fail(ERROR_SHARING_VIOLATION);
    }
    auto object = std::make_shared<CFileObject>(fd, host, access, false);
    object->HoldShare(std::move(share));
    HANDLE handle = InsertKernelHandle(object);
    SetLastError(disposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

} // namespace

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
    if (fileName && IsDevicePath(fileName))
        return OpenDevice(fileName, desiredAccess, flagsAndAttributes);
    CNameLookupScope lookups; // the name and the check of its folder as of the call's start
    std::string host;
    CHostEntry entry;
    if (!MapFileName(fileName, host, false, &entry))
        return INVALID_HANDLE_VALUE;
    if (creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING)
        return Fail(ERROR_INVALID_PARAMETER);
    const DWORD access =
        ExpandGenericAccess(desiredAccess) | ((flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) ? DELETE : 0u);
    const bool writesData = (access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;

    struct stat status {};
    const bool exists = StatMapped(host, entry, status);
    if (!exists && errno != ENOENT)
        return Fail(errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno));
    // A name that the lookup found missing, or found and no link, needs no look at where it leads.
    const bool mayBeLink = EntryMayBeLink(entry);
    if (exists && S_ISDIR(status.st_mode))
        return OpenFolder(host, mayBeLink, access, shareMode, creationDisposition, flagsAndAttributes);

    const bool truncates =
        exists && (creationDisposition == CREATE_ALWAYS || creationDisposition == TRUNCATE_EXISTING);
    if (exists) {
        if (creationDisposition == CREATE_NEW)
            return Fail(ERROR_FILE_EXISTS);
        const DWORD present = AttributesOf(host, status, &entry);
        if ((present & FILE_ATTRIBUTE_READONLY) && (writesData || truncates))
            return Fail(ERROR_ACCESS_DENIED);
        // Windows refuses to overwrite a hidden or system file unless the caller asks for the same.
        if (creationDisposition == CREATE_ALWAYS &&
            (present & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM) & ~flagsAndAttributes))
            return Fail(ERROR_ACCESS_DENIED);
        if (creationDisposition == TRUNCATE_EXISTING && !writesData)
            return Fail(ERROR_INVALID_PARAMETER);
        // Checked before the open, which may truncate.
        if (ShareConflicts(status, access, shareMode))
            return Fail(ERROR_SHARING_VIOLATION);
        // A running program's file cannot be written or deleted while it runs.
        if ((writesData || truncates || (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE)) &&
            IsRunningImage(status))
            return Fail((flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) && !writesData && !truncates
                            ? ERROR_ACCESS_DENIED
                            : ERROR_SHARING_VIOLATION);
    } else if (creationDisposition == OPEN_EXISTING || creationDisposition == TRUNCATE_EXISTING) {
        return Fail(MissingNameError(host, entry));
    }

    // Creating, writing, truncating or marking for deletion changes the file: not a host file's.
    // The open follows a link: a change of the data, times or attributes lands on its target, while
    // deleting on close removes the entry itself.
    const bool throughEntry =
        writesData || truncates || (access & (FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA)) != 0;
    const bool changes = !exists || throughEntry || (access & DELETE) != 0;
    if (changes && !MachineChangeAllowed(host, throughEntry && mayBeLink))
        return INVALID_HANDLE_VALUE;
    // A file that shares its data with a name the machine did not make keeps it. A change of its
    // data, times or attributes is judged on the file opened, below; deleting on close removes the
    // entry itself, so a link is judged as the link.
    if (exists && changes && !throughEntry) {
        struct stat own = status;
        if (mayBeLink && ::lstat(host.c_str(), &own) != 0)
            own = status;
        if (!HostLinksAllowChange(host, own))
            return INVALID_HANDLE_VALUE;
    }

    int openFlags = O_CLOEXEC;
    openFlags |= (writesData || truncates || !exists) ? O_RDWR : O_RDONLY;
    if (!exists)
        openFlags |= O_CREAT | O_EXCL;
    int fd = ::open(host.c_str(), openFlags, 0666);
    if (fd < 0)
        return Fail(errno == ENOENT ? MissingNameError(host) : Win32ErrorFromErrno(errno));

    // A handle whose file the host cannot describe could not take part in the sharing rules, nor
    // could the file be judged: the open fails, and a file it made is removed.
    struct stat opened {};
    const unsigned long long permissionChanges = PermissionChanges();
    if (::fstat(fd, &opened) != 0) {
        const DWORD error = Win32ErrorFromErrno(errno);
        ::close(fd);
        if (!exists)
            ::unlink(host.c_str());
        return Fail(error);
    }
    // The file opened is the one judged (no hard link made after a status could slip through), and
    // before it is truncated: the truncation waits for this check.
    if (exists && throughEntry && !HostLinksAllowChange(host, opened)) {
        const DWORD error = GetLastError();
        ::close(fd);
        return Fail(error);
    }
    // Every step that may still fail comes before the truncation: a failed open loses no data.
    bool conflict = false;
    std::shared_ptr<void> share = AcquireShare(opened, access, shareMode, conflict);
    if (conflict) {
        ::close(fd);
        if (!exists)
            ::unlink(host.c_str());
        return Fail(ERROR_SHARING_VIOLATION);
    }
    if (!exists || creationDisposition == CREATE_ALWAYS) {
        // A written file carries the archive attribute besides what the caller asked for.
        DWORD stored = (flagsAndAttributes & kAttributeFlags) | FILE_ATTRIBUTE_ARCHIVE;
        if (exists)
            stored |= StoredAttributes(host, status);
        if (!StoreAttributes(host, stored, &opened, fd)) {
            DWORD error = Win32ErrorFromErrno(errno);
            ::close(fd);
            if (!exists)
                ::unlink(host.c_str());
            return Fail(error);
        }
    }
    if (truncates && ::ftruncate(fd, 0) != 0) {
        const DWORD error = Win32ErrorFromErrno(errno);
        ::close(fd);
        return Fail(error);
    }
    auto object = std::make_shared<CFileObject>(fd, host, access,
                                                (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0);
    object->HoldShare(std::move(share));
    object->RememberPermissions(opened, permissionChanges);
    HANDLE handle = InsertKernelHandle(object);
    const bool reportsExisting =
        exists && (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS);
    SetLastError(reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}
