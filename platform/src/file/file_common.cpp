// File handles as kernel objects, Windows names mapped to host paths, host errors as Win32 codes.
#include "file/file_common.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "jxplat/errhandling.h"
#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxplat/winerror.h"

namespace jxplat {

CFileObject::~CFileObject() {
    // The name may lead elsewhere by now (its folder renamed, or swapped for a link to a host
    // folder): only the file this handle opened is deleted.
    struct stat opened {};
    // The identity of the opened file is taken while the descriptor still names it, before the
    // close; a failed fstat or a handle without delete on close skips the deletion entirely.
    const bool deletes = m_deleteOnClose && m_fd >= 0 && ::fstat(m_fd, &opened) == 0;
    if (m_fd >= 0)
        ::close(m_fd);
    struct stat status {};
    // The name is unlinked only while it still resolves to the same device and inode as the closed
    // descriptor; the kept attributes are forgotten only after a successful unlink, using the
    // status taken before it.
    if (deletes && ::stat(m_hostPath.c_str(), &status) == 0 && status.st_dev == opened.st_dev &&
        status.st_ino == opened.st_ino && ::unlink(m_hostPath.c_str()) == 0)
        ForgetAttributes(status);
}

int CFileObject::Fd() const {
    // The exchange takes the pending position and clears it in one step, so only one caller seeks:
    // after LeavePointerAt(100) the first Fd() seeks to 100 and later calls return the descriptor
    // unmoved.
    const long long position = m_pendingPosition.exchange(-1);
    if (position >= 0)
        ::lseek(m_fd, static_cast<off_t>(position), SEEK_SET);
    return m_fd;
}

bool CFileObject::CanRead() const {
    // The generic bits are tested alongside the specific rights, so the answer holds whether or
    // not the access mask was expanded.
    return (m_access & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL)) != 0;
}

bool CFileObject::CanWrite() const {
    return (m_access & (FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL)) != 0;
}

bool CFileObject::CanWriteAttributes() const {
    return (m_access & (FILE_WRITE_ATTRIBUTES | GENERIC_WRITE | GENERIC_ALL)) != 0;
}

namespace {

// A count shared by every handle in the process, atomic because handles on any thread note and
// read it.
std::atomic<unsigned long long> g_permissionChanges{0};

} // namespace

unsigned long long PermissionChanges() {
    return g_permissionChanges.load();
}

void NotePermissionChange() {
    g_permissionChanges.fetch_add(1);
}

// The caller passes the count taken before its status call, so a permission change that races with
// that call already makes the stored count differ from the current one.
void CFileObject::RememberPermissions(const struct stat& status, unsigned long long changesBefore) {
    std::lock_guard<std::mutex> guard(m_permissionsLock);
    m_bPermissionsKnown = true;
    m_mode = status.st_mode;
    m_device = status.st_dev;
    m_inode = status.st_ino;
    m_permissionChanges = changesBefore;
}

bool CFileObject::RememberedPermissions(struct stat& status) const {
    std::lock_guard<std::mutex> guard(m_permissionsLock);
    // Remembered at count 3, a single NotePermissionChange moves the count to 4, and this handle
    // never answers again; only mode, device and inode are filled, every other field stays zero.
    if (!m_bPermissionsKnown || m_permissionChanges != PermissionChanges())
        return false;
    status = {};
    status.st_mode = m_mode;
    status.st_dev = m_device;
    status.st_ino = m_inode;
    return true;
}

std::shared_ptr<CFileObject> ReferenceFileHandle(HANDLE handle) {
    auto file = ReferenceKernelHandleAs<CFileObject>(handle);
    // The last error is set only on failure; a found handle leaves it untouched.
    if (!file)
        SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

namespace {

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

// The characters below 64 that Windows refuses in a name (every control character, "<", ">", '"',
// ":"), and the wildcards; above them only "|" is refused.
constexpr unsigned long long kRefusedBelow64 =
    0xFFFFFFFFull | 1ull << '<' | 1ull << '>' | 1ull << '"' | 1ull << ':';
constexpr unsigned long long kWildcards = 1ull << '*' | 1ull << '?';

} // namespace

bool CheckFileName(LPCWSTR fileName, bool wildcardsInLastComponent) {
    if (!fileName || !*fileName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    std::u16string_view name(fileName);
    size_t start = 0;
    if (name.size() >= 4 && IsSeparator(name[0]) && IsSeparator(name[1]) && name[2] == u'?' &&
        IsSeparator(name[3]))
        start = 4;
    // A colon in the second place after the prefix is taken as a drive prefix whatever character
    // precedes it, so that colon is not refused.
    if (name.size() >= start + 2 && name[start + 1] == u':')
        start += 2;
    // One pass: a refused character anywhere after the prefix, and the first wildcard, which only the
    // last component may hold (when allowed at all).
    size_t lastStart = start >= 4 ? 4 : 0;
    size_t firstWildcard = std::u16string_view::npos;
    for (size_t i = start; i < name.size(); ++i) {
        const char16_t c = name[i];
        // Characters below 64 are judged by one bit test; the backslash (92) and the bar (124) lie
        // above that range and need their own branches.
        if (c < 64) {
            const unsigned long long bit = 1ull << c;
            if (bit & kRefusedBelow64) {
                SetLastError(ERROR_INVALID_NAME);
                return false;
            }
            // Each separator moves the start of the last component, so lastStart ends just after
            // the final separator.
            if (c == u'/')
                lastStart = i + 1;
            else if ((bit & kWildcards) && firstWildcard == std::u16string_view::npos)
                firstWildcard = i;
        } else if (c == u'\\') {
            lastStart = i + 1;
        } else if (c == u'|') {
            SetLastError(ERROR_INVALID_NAME);
            return false;
        }
    }
    // For "a\b*" the wildcard at 3 lies after lastStart 2 and passes when allowed; for "a*\b" the
    // wildcard at 1 lies before lastStart 3 and is refused.
    if (firstWildcard != std::u16string_view::npos &&
        (!wildcardsInLastComponent || firstWildcard < lastStart)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    return true;
}

bool MapFileName(LPCWSTR fileName, std::string& hostPath, bool wildcardsInLastComponent, CHostEntry* entry) {
    CHostEntry ignored;
    CHostEntry& seen = entry ? *entry : ignored;
    // The entry is reset first, so a caller's entry reads as empty after any failure.
    seen = CHostEntry();
    if (!CheckFileName(fileName, wildcardsInLastComponent))
        return false;
    std::u16string redirected;
    const std::u16string_view name = RedirectedFileName(fileName, redirected);
    // Without `entry` the caller reads none: the mapping need not learn one.
    hostPath = entry ? WindowsToHostPath(name, seen) : WindowsToHostPath(name);
    // An empty host path is how the mapping reports a name it cannot map.
    if (hostPath.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    return true;
}

bool EntryMayBeLink(const CHostEntry& entry) {
    return entry.known == CHostEntry::EKnown::Nothing ||
           (entry.known == CHostEntry::EKnown::Present && S_ISLNK(entry.status.st_mode));
}

DWORD MissingNameError(const std::string& hostPath) {
    std::string folder = hostPath;
    // Trailing slashes are dropped, but never the last character, so "/" stays "/"; then "/a/b/"
    // gives folder "/a", "/a" gives "/", and "a" gives ".".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    size_t slash = folder.find_last_of('/');
    folder = slash == std::string::npos ? std::string(".")
             : slash == 0               ? std::string("/")
                                        : folder.substr(0, slash);
    struct stat status {};
    // stat follows links, so a link to a folder counts as an existing folder.
    return ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                           : ERROR_PATH_NOT_FOUND;
}

DWORD MissingNameError(const std::string& hostPath, const CHostEntry& entry) {
    if (entry.known == CHostEntry::EKnown::MissingFolder)
        return ERROR_PATH_NOT_FOUND;
    // Only a mapping that saw nothing decisive costs the stat of the parent folder.
    return entry.known == CHostEntry::EKnown::Missing ? ERROR_FILE_NOT_FOUND : MissingNameError(hostPath);
}

bool StatMapped(const std::string& hostPath, const CHostEntry& entry, struct stat& status, bool followLink) {
    if (entry.known == CHostEntry::EKnown::Missing || entry.known == CHostEntry::EKnown::MissingFolder) {
        // The missing cases report ENOENT, the errno the skipped stat would have set, so callers'
        // errno checks keep working.
        errno = ENOENT;
        return false;
    }
    // A seen link still needs the real stat when links are followed, because the cached status
    // describes the link itself.
    if (entry.known == CHostEntry::EKnown::Present && (!followLink || !S_ISLNK(entry.status.st_mode))) {
        status = entry.status;
        return true;
    }
    return (followLink ? ::stat(hostPath.c_str(), &status) : ::lstat(hostPath.c_str(), &status)) == 0;
}

DWORD Win32ErrorFromErrno(int error) {
    switch (error) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    // Opening a folder as a file surfaces as EISDIR and maps to access denied; any errno not
    // listed becomes ERROR_GEN_FAILURE.
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBUSY:
        return ERROR_BUSY;
    case ENOTSUP:
        return ERROR_NOT_SUPPORTED;
    default:
        return ERROR_GEN_FAILURE;
    }
}

BOOL FailFromErrno() {
    // errno is read at this call, so it must come before any other call that may change errno.
    SetLastError(Win32ErrorFromErrno(errno));
    return FALSE;
}

} // namespace jxplat
