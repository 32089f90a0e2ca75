// Mounting packages: those beside the program in their order, single package files, and the
// packages of outsourced components from their configured locations.
#include "JxData_Packages.h"
#include "jxbase/files.h"
#include "jxplat/text.h"
#include "jxvfs/InternalPackageObjBase.h"
#include "jxvfs/PackageMgr.h"
#include "jxvfs/VirtualFS.h"

namespace JxSetup::Data {
namespace {

const WCHAR* const kModule = u"lib";

// The deleter handed to m_OwnedVfs for a virtual file system this object owns.
void DeleteVfs(VirtualFS* vfs) {
    delete vfs;
}

// The folder of the running program, ending in "\".
std::u16string ModuleFolder(const std::u16string& appDir) {
    // A set m_appDir is returned as it stands; only the executable's own path is cut back.
    if (!appDir.empty())
        return appDir;
    const std::u16string folder = GetExecutablePath();
    // For "C:\p\setup.exe" this keeps "C:\p\". With no separator, find_last_of gives npos, npos +
    // 1 wraps to 0, and the result is empty.
    return folder.substr(0, folder.find_last_of(u"\\/") + 1);
}

// The virtual file system sees the manager's tree as it is after a mount.
void Rebind(VirtualFS& vfs) {
    // A VFS not yet bound to a manager is mounted on the single instance; one already bound is
    // refreshed instead of being mounted again.
    if (!vfs.GetPackageMgr())
        vfs.Mount(PackageMgr::Instance());
    else
        vfs.Refresh();
}

} // namespace

// An owned VFS replaces, and so destroys, the one held before. An unowned one releases the held
// one unless it is that same object. A null VFS also clears both reader hooks.
void _pkg_Attach(JxData& data, VirtualFS* vfs, bool owned) {
    if (owned)
        data.m_OwnedVfs = std::unique_ptr<VirtualFS, JxData::JxVfsDeleter>(vfs, &DeleteVfs);
    else if (data.m_OwnedVfs.get() != vfs)
        data.m_OwnedVfs.reset();
    data.m_Vfs = vfs;
    data.m_ReadPackagedFile = vfs ? &_pkg_ReadPackagedFile : nullptr;
    data.m_FindPackagedFile = vfs ? &_pkg_FindPackagedFile : nullptr;
}

void JxData::MountInternalPackages(VirtualFS* vfs) {
    CJxDataLock lock(*this);
    const WCHAR* context = u"JxSetup::Data::JxData::MountInternalPackages";
    GetLog()->Log(LOG_BEGIN, kModule, context, u"");
    // The caller's VFS is attached unowned, so an owned one made earlier by MountExternalPackage
    // is destroyed unless it is the one passed.
    _pkg_Attach(*this, vfs, false);
    const std::u16string folder = ModuleFolder(m_appDir);
    if (folder.empty()) {
        // An empty folder would be the current one: packages there are not the program's.
        GetLog()->Log(LP_ERROR, kModule, context,
                      u"The program's folder is not known: no packages beside it.");
        GetLog()->Log(LOG_END, kModule, context, u"");
        return;
    }
    // Named packages replace what an earlier package brought; any other package file only adds.
    MountExternalPackages(folder, u"merge.wpk", kScanModeReplace);
    MountExternalPackages(folder, u"$*.wpk", kScanModeReplace);
    MountExternalPackages(folder, u"{*}.wpk", kScanModeReplace);
    MountExternalPackages(folder, u"*.wpk", kScanModeKeep);
    GetLog()->Log(LOG_END, kModule, context, u"");
}

void JxData::MountExternalPackages(const std::u16string& folder, const std::u16string& pattern, int mode) {
    CJxDataLock lock(*this);
    const WCHAR* context = u"JxSetup::Data::JxData::MountExternalPackages";
    GetLog()->Log(LOG_BEGIN, kModule, context, u"%s => %s", folder.c_str(), pattern.c_str());
    // Runs before the listing, so the folder is listed as this call leaves it. The folder is
    // expanded only for the listing.
    MovePreviouslyLockedWPKs(folder);
    for (const CPkgDiskFile& file : _pkg_ListFiles(ExpandProperties(folder), pattern))
        MountExternalPackage(file.path, mode);
    GetLog()->Log(LOG_END, kModule, context, u"");
}

bool JxData::MountExternalPackage(const std::u16string& path, int mode) {
    CJxDataLock lock(*this);
    const WCHAR* context = u"JxSetup::Data::JxData::MountExternalPackage";
    GetLog()->Log(LOG_BEGIN, kModule, context, u"%s", path.c_str());
    bool mounted = false;
    // A missing path, or a folder, mounts nothing and logs no warning; the result is false.
    if (_pkg_FileExists(path)) {
        if (!m_Vfs)
            _pkg_Attach(*this, PackageMgr::Instance()->CreateVirtualFS(), true);
        mounted = PackageMgr::Instance()->MountPackageFileInMode(path.c_str(), mode) != 0;
        if (mounted) {
            GetLog()->Log(LP_INFO, kModule, context, u"File mounted: %s", path.c_str());
            // Kept in lower case, so spellings that differ only in case are one entry.
            m_MountedPackageFiles.insert(jxtext::ToLower(path));
        } else {
            if (mode == kScanModeReplace)
                GetLog()->Log(LP_WARNING, kModule, context, u"Failed to mount file : %s", path.c_str());
            else
                GetLog()->Log(LP_WARNING, kModule, context, u"File %s not mounted.", path.c_str());
            for (const std::u16string& reason : PackageMgr::Instance()->GetMountFailures())
                GetLog()->Log(LP_WARNING, kModule, context, u"%s", reason.c_str());
        }
        // Rebound whether or not the mount succeeded.
        if (m_Vfs)
            Rebind(*m_Vfs);
    }
    GetLog()->Log(LOG_END, kModule, context, u"%s", mounted ? u"true" : u"false");
    return mounted;
}

// For each component whose outsourcing flag is "true" in any case, nothing is done when the VFS
// already finds an entry under "\<id>\*". Otherwise "<id>.wpk" is looked for in each configured
// location in order, and the first one that mounts ends the search.
void JxData::MountOutsourcedComponents() {
    CJxDataLock lock(*this);
    const WCHAR* context = u"JxSetup::Data::JxData::MountOutsourcedComponents";
    if (!m_Vfs) {
        GetLog()->Log(LP_WARNING, kModule, context, u"VFS is not initialized.");
        return;
    }
    for (const JxFeature& feature : m_Features) {
        for (const JxComponent& component : feature.components) {
            if (!jxtext::EqualsNoCase(component.allowcomponentoutsourcing, u"true"))
                continue;
            const std::u16string& id = component.id;
            GetLog()->Log(LP_INFO, kModule, context, u"Outsourcable compont %s", id.c_str());
            InternalPackageObjBase* entry = nullptr;
            CVfsFindHandle search(m_Vfs->FindFirstFile(u"\\" + id + u"\\*", &entry), {m_Vfs});
            if (search != INVALID_HANDLE_VALUE) {
                search.Close();
                GetLog()->Log(LP_INFO, kModule, context, u"Component %s is already mounted.", id.c_str());
                continue;
            }
            if (component.componentoutsourcinglocation.empty()) {
                GetLog()->Log(LP_WARNING, kModule, context,
                              u"Outsource location is not defined for component %s.", id.c_str());
                continue;
            }
            // Properties are expanded before the split, so an expanded value that holds commas
            // gives several locations.
            const std::u16string locations = ExpandProperties(component.componentoutsourcinglocation);
            for (const std::u16string& location : jxtext::Split(locations, u',')) {
                GetLog()->Log(
                    LP_INFO, kModule, context,
                    u"Component %s is not mounted yet. Searching wpk file in configured location: %s",
                    id.c_str(), location.c_str());
                const std::u16string path = _pkg_Join(location, id + u".wpk");
                if (!_pkg_FileExists(path)) {
                    GetLog()->Log(LP_WARNING, kModule, context, u"File %s not found", path.c_str());
                    continue;
                }
                // Only a successful mount rebinds the VFS here; a failure moves on to the next
                // location.
                if (PackageMgr::Instance()->MountPackageFile(path.c_str()) != 0) {
                    GetLog()->Log(LP_INFO, kModule, context, u"%s mounted.", path.c_str());
                    Rebind(*m_Vfs);
                    break;
                }
                GetLog()->Log(LP_WARNING, kModule, context, u"Failed to mount file %s", path.c_str());
                for (const std::u16string& reason : PackageMgr::Instance()->GetMountFailures())
                    GetLog()->Log(LP_WARNING, kModule, context, u"%s", reason.c_str());
            }
        }
    }
}

} // namespace JxSetup::Data
