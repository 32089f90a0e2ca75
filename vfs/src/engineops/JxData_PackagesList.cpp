// Lists of packaged files and the presence test of a packaged path.
#include "JxData_Packages.h"
#include "jxvfs/InternalPackageObjBase.h"
#include "jxvfs/VirtualFS.h"

namespace JxSetup::Data {
namespace {

const WCHAR* const kModule = u"lib";

} // namespace

// Collects the bare names (not full paths) of the file entries that match the pattern. Directories
// and null entries are skipped, and a missing VFS or no match leaves `out` empty.
void JxData::GetFileListFromVFSPattern(std::vector<std::u16string>& out, const std::u16string& pattern) {
    CJxDataLock lock(*this);
    out.clear();
    if (!m_Vfs)
        return;
    InternalPackageObjBase* entry = nullptr;
    CVfsFindHandle search(m_Vfs->FindFirstFile(pattern, &entry), {m_Vfs});
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (entry && entry->IsFile())
            out.push_back(entry->GetName());
    } while (m_Vfs->FindNextFile(search, &entry));
    search.Close();
}

void JxData::GetFileListFromVFSDir(std::vector<std::u16string>& out, const std::u16string& folder) {
    // A folder "data" becomes the pattern "\data\*", which matches the folder's entries.
    GetFileListFromVFSPattern(out, u"\\" + folder + u"\\*");
}

// Unlike the list above, this keeps any entry, directory or file, whose full path GetFile
// resolves. A file entry that does not resolve is logged; a directory that does not is dropped
// without a log line.
void JxData::GetFullPathFileListFromVFSDir(std::vector<std::u16string>& out, const std::u16string& pattern) {
    CJxDataLock lock(*this);
    const WCHAR* context = u"JxSetup::Data::JxData::GetFullPathFileListFromVFSDir";
    out.clear();
    if (!m_Vfs) {
        GetLog()->Log(LP_ERROR, kModule, context, u"VFS is not initialized.");
        return;
    }
    InternalPackageObjBase* entry = nullptr;
    CVfsFindHandle search(m_Vfs->FindFirstFile(pattern, &entry), {m_Vfs});
    if (search == INVALID_HANDLE_VALUE) {
        GetLog()->Log(LP_ERROR, kModule, context, u"File not found in vfs: %s", pattern.c_str());
        return;
    }
    do {
        if (!entry)
            continue;
        const std::u16string path = entry->GetFullPath();
        if (m_Vfs->GetFile(path))
            out.push_back(path);
        else if (!entry->IsDirectory())
            GetLog()->Log(LP_ERROR, kModule, context, u"Can't find file object in vfs: %s", path.c_str());
    } while (m_Vfs->FindNextFile(search, &entry));
    search.Close();
}

// The caller holds the data object's lock. Without a VFS the result is false and FindMounted is
// not called. The log line names IsFileMountedInVfs whichever caller ran it.
bool _pkg_IsMounted(JxData& data, const std::u16string& path, std::shared_ptr<InternalPackageFile>* file) {
    const bool found = data.m_Vfs && data.m_Vfs->FindMounted(path, file);
    data.GetLog()->Log(LOG_END, kModule, u"JxSetup::Data::JxData::IsFileMountedInVfs", u"%s",
                       found ? u"true" : u"false");
    return found;
}

bool JxData::IsFileMountedInVfs(const std::u16string& path) {
    CJxDataLock lock(*this);
    // No packaged file is wanted here, so a null pointer goes to FindMounted.
    return _pkg_IsMounted(*this, path, nullptr);
}

} // namespace JxSetup::Data
