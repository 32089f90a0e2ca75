// Files copied out of the packages to be loaded as libraries or started as programs. Each copy has
// a record (VFS path, disk path, reference count, module or process handle); records are found by
// their VFS path ignoring case, and whether a record holds a module or a process is stored with it,
// never guessed from the handle. The last release unloads the module and deletes the copy.
#include <algorithm>
#include <map>

#include "CPreparedName.h"
#include "jxbase/secretmask.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxLog.h"
#include "jxvfs/InternalPackageObjBase.h"
#include "jxvfs/VirtualFS.h"
#include "jxvfs/container/PackageTrace.h"

namespace {

// File marks a copy only; LoadDll makes a record Module and Execute makes it Process, and only
// Module records are unloaded or found by module handle.
enum class CPreparedKind { File, Module, Process };

// What each live record holds, by record. Records are made and dropped only in this file.
class CPreparedKinds {
public:
    // Kinds are keyed by record address, so an entry must be erased before its record is
    // destroyed, or a later record at the same address would inherit it; ReleaseReference and
    // UnloadAll keep that order.
    void Set(const VFS_PREPARED_FILE* record, CPreparedKind kind) {
        std::lock_guard<std::mutex> guard(m_Guard);
        m_Kinds[record] = kind;
    }
    // A record without an entry reads as File, so it is never taken for a module.
    CPreparedKind Get(const VFS_PREPARED_FILE* record) {
        std::lock_guard<std::mutex> guard(m_Guard);
        auto found = m_Kinds.find(record);
        return found == m_Kinds.end() ? CPreparedKind::File : found->second;
    }
    void Erase(const VFS_PREPARED_FILE* record) {
        std::lock_guard<std::mutex> guard(m_Guard);
        m_Kinds.erase(record);
    }

private:
    // This lock is the map's own: the map is shared by every VirtualFS, whose m_filesMutex guards
    // only that instance's records.
    std::mutex m_Guard;
    std::map<const VFS_PREPARED_FILE*, CPreparedKind> m_Kinds;
};

CPreparedKinds& Kinds() {
    static auto* kinds = new CPreparedKinds; // outlives every VirtualFS, also static ones
    return *kinds;
}

// Appends "\" unless the folder already ends in "\" or "/"; an empty folder becomes "\".
std::u16string _prep_WithSeparator(std::u16string folder) {
    if (folder.empty() || (folder.back() != u'\\' && folder.back() != u'/'))
        folder += u'\\';
    return folder;
}

// The folder for temporary copies, ending in "\".
std::u16string _prep_TempFolder() {
    WCHAR buffer[MAX_PATH + 1] = {};
    // GetTempPathW returns the length without the terminator on success, 0 on failure, or the
    // needed size when the buffer is too small; only the first case is used, otherwise the fixed
    // folder is returned.
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    if (length > 0 && length <= MAX_PATH)
        return _prep_WithSeparator(std::u16string(buffer, length));
    return u"C:\\Windows\\temp\\";
}

void LogError(const WCHAR* context, const WCHAR* format, const std::u16string& text) {
    JxSetup::Data::Instance()->Log(JxSetup::Data::LP_ERROR, u"lib", context, format, text.c_str());
}

} // namespace

// A record for the same VFS path, compared ignoring case, is returned as it is, with no new copy
// and no new reference; folder and randomName then have no effect. Only paths resolving to a
// package file are copied.
VFS_PREPARED_FILE* VirtualFS::PrepareForExecution(const std::u16string& path, const WCHAR* folder,
                                                  bool randomName) {
    // The mutex is recursive because LoadDll holds it while calling here.
    std::lock_guard<std::recursive_mutex> guard(m_filesMutex);
    for (const auto& record : m_PreparedFiles)
        if (jxtext::EqualsNoCase(record->vfsPath, path))
            return record.get();

    InternalPackageObjBase* entry = ResolvePath(path);
    const bool isFile = entry && entry->IsFile();
    JX_PKG_TRACE(3, u"VirtualFS::PrepareForExecution", u"Resolving file %s: File is %sin VFS.\n",
                 path.c_str(), isFile ? u"" : u"NOT ");
    if (!isFile)
        return nullptr;
    JX_PKG_TRACE(3, u"VirtualFS::PrepareForExecution",
                 u"File %s is not yet decompressed. Generating temp file!\n", path.c_str());

    const std::u16string target =
        _prep_WithSeparator(folder && *folder ? std::u16string(folder) : _prep_TempFolder());
    std::u16string diskPath;
    if (randomName) {
        if (!CPreparedName::Reserve(target, diskPath)) {
            JX_PKG_TRACE(1, u"VirtualFS::PrepareForExecution", u"No temporary name in %s (%u).\n",
                         target.c_str(), ::GetLastError());
            return nullptr;
        }
    } else {
        // Without a random name the copy keeps the last path component, split at "\" or "/":
        // "\bin\x.dll" with the folder "C:\Temp\" becomes "C:\Temp\x.dll".
        const size_t cut = path.find_last_of(u"\\/");
        diskPath = target + (cut == std::u16string::npos ? path : path.substr(cut + 1));
    }
    JX_PKG_TRACE(3, u"VirtualFS::PrepareForExecution", u"File %s in will be extracted to: %s.\n",
                 path.c_str(), diskPath.c_str());
    // A nonzero result from CopyFile is failure.
    if (CopyFile(path, diskPath, 0) != 0) {
        JX_PKG_TRACE(1, u"VirtualFS::PrepareForExecution", u"Extraction failed.\n");
        if (randomName)
            DeleteFileW(diskPath.c_str()); // the reserved name
        return nullptr;
    }
    JX_PKG_TRACE(3, u"VirtualFS::PrepareForExecution", u"Extraction ok.\n");
    auto record = std::make_unique<VFS_PREPARED_FILE>();
    record->vfsPath = path;
    record->diskPath = diskPath;
    Kinds().Set(record.get(), CPreparedKind::File);
    m_PreparedFiles.push_back(std::move(record));
    return m_PreparedFiles.back().get();
}

// Each call adds one reference to the path's record, but the library is loaded only at the first
// one; later calls return the stored handle. A new copy gets a reserved name in the temp folder.
HMODULE VirtualFS::LoadDll(const std::u16string& path, DWORD loadFlags, LPVOID) {
    if (path.empty())
        return nullptr;
    std::lock_guard<std::recursive_mutex> guard(m_filesMutex);
    VFS_PREPARED_FILE* record = PrepareForExecution(path, nullptr, true);
    if (!record) {
        JX_PKG_TRACE(2, u"VirtualFS::LoadDll", u"DLL could not be prepared: %s\n.\n", path.c_str());
        return nullptr;
    }
    // Post-increment: a count of 0 becomes 1 and the library is loaded. The kind is set before the
    // null check, and ReleaseReference skips FreeLibrary for a null handle.
    if (record->refCount++ == 0) {
        record->handle = LoadLibraryExW(record->diskPath.c_str(), nullptr, loadFlags);
        Kinds().Set(record, CPreparedKind::Module);
        if (!record->handle) {
            // A copy that does not load is released at once instead of lingering with a reference.
            LogError(u"VirtualFS::LoadDll", u"Loading %s failed", record->diskPath);
            // This drops the count back to 0, deletes the copy and destroys the record, so record
            // must not be used after it.
            ReleaseReference(path);
            return nullptr;
        }
    }
    JX_PKG_TRACE(3, u"VirtualFS::LoadDll", u"DLL %s loaded. HINSTANCE: %p, Ref: %i\n.\n", path.c_str(),
                 record->handle, record->refCount);
    return static_cast<HMODULE>(record->handle);
}

// TRUE only when the last reference was released; an unknown module and one still referenced both
// give FALSE. Loaded twice, the first FreeDll gives FALSE and the second TRUE.
BOOL VirtualFS::FreeDll(HMODULE module) {
    std::lock_guard<std::recursive_mutex> guard(m_filesMutex);
    auto found = std::find_if(m_PreparedFiles.begin(), m_PreparedFiles.end(), [&](const auto& record) {
        return module && record->handle == module && Kinds().Get(record.get()) == CPreparedKind::Module;
    });
    if (found == m_PreparedFiles.end())
        return FALSE;
    return ReleaseReference((*found)->vfsPath) == 0 ? TRUE : FALSE;
}

// Starts the copy as a program with inherited handles, using the caller's STARTUPINFOW when given;
// the unnamed arguments are not used. The process handle is returned and also stored in the
// record, which becomes a Process record.
HANDLE VirtualFS::Execute(VFS_PREPARED_FILE* record, const WCHAR* commandLine, LPVOID, LPVOID, LPVOID,
                          LPVOID startupInfo, LPVOID) {
    if (!record || record->diskPath.empty())
        return nullptr;
    STARTUPINFOW startup = {};
    if (startupInfo)
        startup = *static_cast<const STARTUPINFOW*>(startupInfo);
    else
        startup.cb = sizeof(startup);
    JX_PKG_TRACE(3, u"VirtualFS::Execute", u"Executing: %s %s\n", record->diskPath.c_str(),
                 MaskProtectedArguments(commandLine ? commandLine : u"").c_str());
    // CreateProcessW may write into the command line.
    std::u16string line = commandLine ? std::u16string(commandLine) : std::u16string();
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(record->diskPath.c_str(), commandLine ? line.data() : nullptr, nullptr, nullptr, TRUE,
                        0, nullptr, nullptr, &startup, &info)) {
        LogError(u"VirtualFS::Execute", u"Starting %s failed", record->diskPath);
        return nullptr;
    }
    CloseHandle(info.hThread);
    // The lock is taken only after CreateProcessW, so the mutex is not held while the process
    // starts.
    std::lock_guard<std::recursive_mutex> guard(m_filesMutex);
    record->handle = info.hProcess;
    Kinds().Set(record, CPreparedKind::Process);
    return info.hProcess;
}

// Gives back one reference; when none is left and the copy still exists on disk, its path is
// queued in m_DeleteLater.
void VirtualFS::CleanupAfterExecution(VFS_PREPARED_FILE* record) {
    if (!record)
        return;
    JX_PKG_TRACE(10, u"VirtualFS::CleanupAfterExecution", u"Cleaning up %s.\n", record->vfsPath.c_str());
    std::lock_guard<std::recursive_mutex> guard(m_filesMutex);
    // The release drops the record: keep what is needed of it.
    const std::u16string vfsPath = record->vfsPath;
    const std::u16string diskPath = record->diskPath;
    if (ReleaseReference(vfsPath) == 0 && GetFileAttributesW(diskPath.c_str()) != INVALID_FILE_ATTRIBUTES)
        m_DeleteLater.push_back(diskPath);
}

// The returned pointer is the record's disk path string and stays valid only while that record
// exists.
const WCHAR* VirtualFS::AddReference(const std::u16string& path) {
    std::lock_guard<std::recursive_mutex> guard(m_filesMutex);
    for (const auto& record : m_PreparedFiles) {
        if (jxtext::EqualsNoCase(record->vfsPath, path)) {
            ++record->refCount;
            return record->diskPath.c_str();
        }
    }
    m_nLastError = -2;
    return nullptr;
}

// Returns the references left. 0 means either the last one was released (m_nLastError 0) or no
// record has the path (m_nLastError -2).
int VirtualFS::ReleaseReference(const std::u16string& path) {
    JX_PKG_TRACE(10, u"VirtualFS::ReleaseReference", u"-> Release Reference (%s)\n", path.c_str());
    std::lock_guard<std::recursive_mutex> guard(m_filesMutex);
    m_nLastError = -2;
    auto found = std::find_if(m_PreparedFiles.begin(), m_PreparedFiles.end(), [&](const auto& record) {
        return jxtext::EqualsNoCase(record->vfsPath, path);
    });
    if (found == m_PreparedFiles.end()) {
        JX_PKG_TRACE(10, u"VirtualFS::ReleaseReference", u"<- Release Reference\n");
        return 0;
    }
    m_nLastError = 0;
    VFS_PREPARED_FILE& record = **found;
    JX_PKG_TRACE(10, u"VirtualFS::ReleaseReference", u"Found. File has %i references.\n", record.refCount);
    // Pre-decrement: a count of 1 ends here at 0 and the record is dropped.
    if (--record.refCount > 0) {
        JX_PKG_TRACE(10, u"VirtualFS::ReleaseReference", u"<- Release Reference\n");
        return record.refCount;
    }
    if (Kinds().Get(&record) == CPreparedKind::Module && record.handle) {
        JX_PKG_TRACE(10, u"VirtualFS::ReleaseReference", u"Released last reference. Unloading Library %s.\n",
                     record.diskPath.c_str());
        FreeLibrary(static_cast<HMODULE>(record.handle));
        JX_PKG_TRACE(10, u"VirtualFS::ReleaseReference", u"Unloading %s. LastError code: %i\n",
                     record.diskPath.c_str(), static_cast<int>(::GetLastError()));
    }
    // The copy is deleted after FreeLibrary, as the file of a loaded library cannot be deleted
    // while loaded; a failed delete other than a missing file is queued in m_DeleteLater.
    if (!DeleteFileW(record.diskPath.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
        m_DeleteLater.push_back(record.diskPath);
    Kinds().Erase(&record);
    m_PreparedFiles.erase(found);
    JX_PKG_TRACE(10, u"VirtualFS::ReleaseReference", u"<- Release Reference\n");
    return 0;
}

// Only Module records match, so a process handle equal by value never yields a path; no match
// gives an empty string and -2.
std::u16string VirtualFS::GetModulePath(HMODULE module) {
    std::lock_guard<std::recursive_mutex> guard(m_filesMutex);
    for (const auto& record : m_PreparedFiles)
        if (module && record->handle == module && Kinds().Get(record.get()) == CPreparedKind::Module)
            return record->diskPath;
    m_nLastError = -2;
    return std::u16string();
}

void VirtualFS::UnloadAll() {
    // At most 250 ms for the files mutex; without it the list is left alone.
    std::unique_lock<std::recursive_mutex> guard(m_filesMutex, std::try_to_lock);
    // Up to 25 waits of 10 ms after the first failed try.
    for (int waited = 0; !guard.owns_lock() && waited < 250; waited += 10) {
        Sleep(10);
        guard.try_lock();
    }
    if (!guard.owns_lock()) {
        LogError(u"VirtualFS::UnloadAll", u"%s", u"The prepared files are busy; nothing unloaded");
        return;
    }
    JX_PKG_TRACE(10, u"VirtualFS::UnloadAll", u"Unloading *all* referenced and not yet freed libraries.\n");
    // Records are taken from the back; each kind entry is erased before pop_back destroys its
    // record.
    while (!m_PreparedFiles.empty()) {
        VFS_PREPARED_FILE& record = *m_PreparedFiles.back();
        JX_PKG_TRACE(10, u"VirtualFS::UnloadAll", u"%i mapped objects left.\n",
                     static_cast<int>(m_PreparedFiles.size()));
        if (record.handle && Kinds().Get(&record) == CPreparedKind::Module) {
            JX_PKG_TRACE(10, u"VirtualFS::UnloadAll", u"Unloading %s (Handle: %08X, %i references)\n",
                         record.diskPath.c_str(),
                         static_cast<unsigned>(reinterpret_cast<uintptr_t>(record.handle)), record.refCount);
            // The store loaded the library once, at its first reference: it gives back that one
            // load, not one per reference, which would unload a library that another holder loaded.
            FreeLibrary(static_cast<HMODULE>(record.handle));
        }
        // The copies stay on the disk.
        Kinds().Erase(&record);
        m_PreparedFiles.pop_back();
    }
}
