// Shortcuts of the file record's helpers: creating, resolving and deleting shell links.
#include <windows.h>

#include "JxFile_ShortcutGroups.h"

#include "jxbase/guards.h"
#include "jxbase/newfile.h"

#include "jxplat/propkey.h"
#include "jxplat/propvarutil.h"
#include "jxplat/shobjidl.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxFile.h"
#include "jxsetupdata/JxLog.h"
#include "jxbase/handleholder.h"

namespace JxSetup::Data {
namespace {

// Module name passed to every log call in this file.
constexpr const char16_t* kModule = u"lib";
// kCreateContext is also used by helpers of the create path, such as _lnk_Failed and
// _lnk_SystemVersion, so their warnings appear under CreateShortcut.
constexpr const char16_t* kCreateContext = u"JxSetup::Data::JxFile::CreateShortcut";
constexpr const char16_t* kResolveContext = u"JxSetup::Data::JxFile::ResolveShortcut";
constexpr const char16_t* kDeleteContext = u"JxSetup::Data::JxFile::DeleteShortcuts";
// No user interface, no update, no search, no tracking, no link info.
constexpr DWORD kResolveFlags = SLR_NO_UI | SLR_NOUPDATE | SLR_NOSEARCH | SLR_NOTRACK | SLR_NOLINKINFO;
// A threshold in the encoding of _lnk_SystemVersion: major 6 and minor 2 give 6 * 100 + 2 = 602,
// and 10.0 gives 1000, which also passes.
constexpr DWORD kWindows8 = 602;

// Holds one interface pointer and releases it.
template <class T> class CComHolder {
public:
    // Starts empty. Out() is handed to CoCreateInstance or QueryInterface, which fill m_p, and the
    // destructor releases it at the end of the scope, on every early return as well.
    CComHolder() = default;
    ~CComHolder() {
        if (m_p)
            m_p->Release();
    }
    // Copying is deleted so that two holders never release the same pointer.
    CComHolder(const CComHolder&) = delete;
    CComHolder& operator=(const CComHolder&) = delete;

    T* operator->() const { return m_p; }
    T* Get() const { return m_p; }
    // Gives the slot of m_p as void** for a COM out parameter; in this file each holder is filled
    // once, right after it is made.
    void** Out() { return reinterpret_cast<void**>(&m_p); }

private:
    T* m_p = nullptr;
};

// The system version as major * 100 + minor; 0 when it cannot be read.
DWORD _lnk_SystemVersion() {
    // dwOSVersionInfoSize must be set before the call. A failure yields 0, which keeps the AppID
    // save off in CreateShortcut.
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    if (!GetVersionExW(&version)) {
        Instance()->Log(LP_WARNING, kModule, kCreateContext, u"GetVersionExW failed (%lu).", GetLastError());
        return 0;
    }
    return version.dwMajorVersion * 100 + version.dwMinorVersion;
}

// Returns true on failure, so callers write "if (_lnk_Failed(...)) return". The warning always
// names kCreateContext, and Win32 errors come in as HRESULT_FROM_WIN32(GetLastError()).
bool _lnk_Failed(HRESULT result, const char16_t* step) {
    if (SUCCEEDED(result))
        return false;
    Instance()->Log(LP_WARNING, kModule, kCreateContext, u"%s failed (0x%08lx).", step,
                    static_cast<DWORD>(result));
    return true;
}

// Saves the link to its path, replacing an existing file: written into a file made anew beside it and
// moved onto it, so that a link standing under the shortcut's name is replaced, never written through.
bool _lnk_Save(IShellLinkW* link, const std::u16string& linkPath) {
    CComHolder<IPersistFile> file;
    if (_lnk_Failed(link->QueryInterface(IID_IPersistFile, file.Out()), u"QueryInterface(IPersistFile)"))
        return false;
    Instance()->Log(LP_INFO, kModule, kCreateContext, u"Got pointer to PersistFile interface.");
    // The new file is created under the name from NewFileNameFor and its handle closed at once, so
    // that IPersistFile::Save, which opens the path itself, writes into a file made here.
    const std::u16string written = NewFileNameFor(linkPath);
    HANDLE reserved = CreateFileAnew(written, GENERIC_WRITE, 0, FILE_ATTRIBUTE_NORMAL);
    if (reserved == INVALID_HANDLE_VALUE) {
        _lnk_Failed(HRESULT_FROM_WIN32(GetLastError()), u"Creating the new shortcut file");
        return false;
    }
    CloseHandle(reserved);
    // When the save fails, the reserved file is deleted so that no partial file stays beside the
    // link.
    if (_lnk_Failed(file->Save(written.c_str(), FALSE), u"IPersistFile::Save")) {
        DeleteFileW(written.c_str());
        return false;
    }
    // Only a completely saved file takes the link's name.
    if (!MoveNewFileOnto(written, linkPath)) {
        _lnk_Failed(HRESULT_FROM_WIN32(GetLastError()), u"Moving the shortcut into place");
        return false;
    }
    Instance()->Log(LP_INFO, kModule, kCreateContext, u"Shortcut %s created.", linkPath.c_str());
    return true;
}

// Sets System.AppUserModel.ID and saves the link; a property value once made is always released.
bool _lnk_SaveWithAppId(IShellLinkW* link, const std::u16string& appId, const std::u16string& linkPath) {
    CComHolder<IPropertyStore> store;
    if (_lnk_Failed(link->QueryInterface(IID_IPropertyStore, store.Out()), u"QueryInterface(IPropertyStore)"))
        return false;
    Instance()->Log(LP_INFO, kModule, kCreateContext, u"Got pointer to property store");
    // value is only initialized by a successful InitPropVariantFromString, so returning on its
    // failure needs no clear.
    PROPVARIANT value;
    if (_lnk_Failed(InitPropVariantFromString(appId.c_str(), &value), u"InitPropVariantFromString"))
        return false;
    Instance()->Log(LP_INFO, kModule, kCreateContext, u"Init AppID property variant %s succeeded",
                    appId.c_str());
    bool saved = false;
    // Commit runs only after SetValue succeeded, and the save only after Commit. Any failure
    // leaves saved false but still reaches PropVariantClear.
    if (!_lnk_Failed(store->SetValue(PKEY_AppUserModel_ID, value), u"IPropertyStore::SetValue")) {
        Instance()->Log(LP_INFO, kModule, kCreateContext,
                        u"Property variant AppID is ready to add in property store");
        if (!_lnk_Failed(store->Commit(), u"IPropertyStore::Commit")) {
            Instance()->Log(LP_INFO, kModule, kCreateContext,
                            u"Property variant AppID added to property store");
            saved = _lnk_Save(link, linkPath);
        }
    }
    PropVariantClear(&value);
    Instance()->Log(LP_INFO, kModule, kCreateContext, u"Property varian AppID cleared.");
    return saved;
}

// Logs the LOG_END entry and passes the result through, so each exit after the begin log is a
// single return.
bool _lnk_CreateEnd(bool result) {
    Instance()->Log(LOG_END, kModule, kCreateContext, u"%s", result ? u"true" : u"false");
    return result;
}

// Same test as in JxFile_ShortcutGroups.cpp: true only for "." and "..".
bool _lnk_IsDots(const WCHAR* name) {
    return (name[0] == u'.' && name[1] == 0) || (name[0] == u'.' && name[1] == u'.' && name[2] == 0);
}

// The paths of the "*.lnk" files in the folder.
std::vector<std::u16string> _lnk_LinksIn(const std::u16string& folder) {
    std::vector<std::u16string> links;
    WIN32_FIND_DATAW found{};
    // A missing or unreadable folder gives an empty list; directories whose names end in .lnk are
    // skipped below.
    CFindHandle search(FindFirstFileW(JxFile::CombinePath(folder, u"*.lnk").c_str(), &found));
    if (search == INVALID_HANDLE_VALUE)
        return links;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            links.push_back(JxFile::CombinePath(folder, found.cFileName));
    } while (FindNextFileW(search, &found));
    search.Close();
    return links;
}

// The program groups of the product below a programs folder: subfolders named "Tolvane*".
std::vector<std::u16string> _lnk_ProgramGroupsIn(const std::u16string& folder) {
    std::vector<std::u16string> groups;
    WIN32_FIND_DATAW found{};
    // The search pattern is kProductGroupPattern itself, so the file system does the name
    // matching; matching plain files are dropped by the directory test.
    CFindHandle search(FindFirstFileW(JxFile::CombinePath(folder, kProductGroupPattern).c_str(), &found));
    if (search == INVALID_HANDLE_VALUE)
        return groups;
    do {
        // A group that is a link leads out of the shell folder: its shortcuts are not the product's.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && !_lnk_IsDots(found.cFileName))
            groups.push_back(JxFile::CombinePath(folder, found.cFileName));
    } while (FindNextFileW(search, &found));
    search.Close();
    return groups;
}

// Resolves the link and tells whether it points to the file (ignoring case).
bool _lnk_PointsTo(const std::u16string& link, const std::u16string& targetFile) {
    // The HRESULT of ResolveShortcut is not read. ResolveShortcut clears target first and fills it
    // only on full success, so any failure leaves target empty and the answer is false.
    std::u16string target;
    JxFile::ResolveShortcut(link, target);
    Instance()->Log(LP_INFO, kModule, kDeleteContext, u"Shortcut %s points to file %s.", link.c_str(),
                    target.c_str());
    return !target.empty() && jxtext::EqualsNoCase(target, targetFile);
}

// The error code is logged; callers go on either way.
bool _lnk_DeleteLink(const std::u16string& link) {
    if (DeleteFileW(link.c_str()))
        return true;
    Instance()->Log(LP_WARNING, kModule, kDeleteContext, u"Can't delete shortcut %s (%lu).", link.c_str(),
                    GetLastError());
    return false;
}

} // namespace

// SHGetSpecialFolderLocation turns the CSIDL index into an item list. The list is freed with
// ILFree before the path result is checked, so neither outcome keeps it.
std::u16string _lnk_FolderPath(int folderIndex, const char16_t* context) {
    PIDLIST_ABSOLUTE idList = nullptr;
    const HRESULT result = SHGetSpecialFolderLocation(nullptr, folderIndex, &idList);
    if (FAILED(result) || !idList) {
        Instance()->Log(LP_WARNING, kModule, context, u"FolderIndex %i can't be resolved (0x%08lx).",
                        folderIndex, static_cast<DWORD>(result));
        return {};
    }
    Instance()->Log(LP_INFO, kModule, context, u"FolderIndex is valid.");
    WCHAR path[MAX_PATH] = {};
    const BOOL found = SHGetPathFromIDListW(idList, path);
    ILFree(idList);
    // An index that resolves but has no file-system path is treated like a failure, because
    // callers read an empty string as "no folder".
    if (!found || !path[0]) {
        Instance()->Log(LP_WARNING, kModule, context, u"FolderIndex %i has no file-system path.",
                        folderIndex);
        return {};
    }
    Instance()->Log(LP_INFO, kModule, context, u"Resolved path %s", path);
    return path;
}

// Order: check inputs, resolve the shell folder, build linkPath, guard the group, fill the link,
// then save. Each failure after the version read ends through _lnk_CreateEnd with false.
bool JxFile::CreateShortcut(JxShortcutDescription description) {
    Instance()->Log(LOG_BEGIN, kModule, kCreateContext,
                    u"FolderIndex: %i LinkName: %s File: %s IconPath: %s IconIndex: %i AppID: %s",
                    description.m_nFolderIndex, description.m_strLinkName.c_str(),
                    description.m_strFile.c_str(), description.m_strIconPath.c_str(),
                    description.m_nIconIndex, description.m_strAppID.c_str());
    // These early checks log their own end entry and return without _lnk_CreateEnd.
    if (description.m_strLinkName.empty() || description.m_strFile.empty()) {
        Instance()->Log(LOG_END, kModule, kCreateContext, u"LinkName or File empty.");
        return false;
    }
    if (!FileExists(description.m_strFile)) {
        Instance()->Log(LOG_END, kModule, kCreateContext, u"File doesn't exist");
        return false;
    }
    // A result of 0 (version unreadable) keeps the AppID save off further down.
    const DWORD version = _lnk_SystemVersion();

    const std::u16string folder = _lnk_FolderPath(description.m_nFolderIndex, kCreateContext);
    if (folder.empty())
        return _lnk_CreateEnd(false);
    // The name is relative to the shell folder and may include groups: folder C:\\P with name
    // "Group\\App" gives C:\\P\\Group\\App.lnk.
    const std::u16string linkPath = CombinePath(folder, description.m_strLinkName + u".lnk");
    Instance()->Log(LP_INFO, kModule, kCreateContext, u"LinkPath %s", linkPath.c_str());
    // A program group on the way that is a link (a junction into another folder) is not followed:
    // the shortcut would be written where the uninstall never looks.
    if (description.m_strLinkName.find(u'\\') != std::u16string::npos) {
        // The folder that will hold the link, without its trailing backslash; it is checked
        // against the shell folder before anything is written.
        const std::u16string group = RemoveTrailingBackslash(GetPathPart(linkPath));
        if (!IsFolderBelowWithoutLinks(group, folder)) {
            Instance()->Log(LP_WARNING, kModule, kCreateContext,
                            u"A folder of %s is a link: the shortcut is not created.", linkPath.c_str());
            return _lnk_CreateEnd(false);
        }
        // Reached only for names with a backslash; a link placed straight in the shell folder
        // needs no folder prepared.
        PrepareDestinationDirectory(group);
    }

    CComHolder<IShellLinkW> link;
    if (_lnk_Failed(
            CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.Out()),
            u"CoCreateInstance(ShellLink)"))
        return _lnk_CreateEnd(false);
    Instance()->Log(LP_INFO, kModule, kCreateContext, u"Got pointer to IShellLink interface");
    // Target, icon and description are each required; a failure in any of them ends without
    // saving.
    if (_lnk_Failed(link->SetPath(description.m_strFile.c_str()), u"IShellLink::SetPath"))
        return _lnk_CreateEnd(false);
    Instance()->Log(LP_INFO, kModule, kCreateContext, u"IShellLink path setted %s",
                    description.m_strFile.c_str());
    if (_lnk_Failed(link->SetIconLocation(description.m_strIconPath.c_str(), description.m_nIconIndex),
                    u"IShellLink::SetIconLocation"))
        return _lnk_CreateEnd(false);
    Instance()->Log(LP_INFO, kModule, kCreateContext, u"IShellLink icon location setted %s %i)",
                    description.m_strIconPath.c_str(), description.m_nIconIndex);
    if (_lnk_Failed(link->SetDescription(description.m_strDescription.c_str()),
                    u"IShellLink::SetDescription"))
        return _lnk_CreateEnd(false);
    Instance()->Log(LP_INFO, kModule, kCreateContext, u"ISHellLink description setted %s",
                    description.m_strDescription.c_str());

    bool saved = false;
    // The AppID property is set only when an ID is given and the version is 602 or more.
    if (!description.m_strAppID.empty() && version >= kWindows8) {
        Instance()->Log(LP_INFO, kModule, kCreateContext, u"AppID is not empty. OS is win8 or newer");
        saved = _lnk_SaveWithAppId(link.Get(), description.m_strAppID, linkPath);
    }
    // _lnk_Save is written first so that it always runs, even after a successful AppID save; with
    // the operands swapped, short-circuiting would skip it. The result is true when either save
    // succeeded.
    saved = _lnk_Save(link.Get(), linkPath) || saved;
    return _lnk_CreateEnd(saved);
}

// Every failure returns its HRESULT through end() with target left empty, so a caller can test
// target alone.
HRESULT JxFile::ResolveShortcut(const std::u16string& shortcutPath, std::u16string& target) {
    target.clear();
    Instance()->Log(LOG_BEGIN, kModule, kResolveContext, u"ShortcutPath: %s", shortcutPath.c_str());
    // Logs the result as LOG_END and returns it, so each exit is a single "return end(...)".
    auto end = [](HRESULT result) {
        Instance()->Log(LOG_END, kModule, kResolveContext, u"0x%08lx", static_cast<DWORD>(result));
        return result;
    };
    // Logs only failures and answers whether result failed.
    auto failed = [](HRESULT result, const char16_t* step) {
        if (FAILED(result))
            Instance()->Log(LP_WARNING, kModule, kResolveContext, u"%s failed (0x%08lx).", step,
                            static_cast<DWORD>(result));
        return FAILED(result);
    };
    // The path is used as a MAX_PATH buffer holds it; a longer one is refused rather than cut to
    // another file's name.
    if (shortcutPath.size() >= MAX_PATH) {
        Instance()->Log(LP_WARNING, kModule, kResolveContext,
                        u"Shortcut path is longer than %d characters: %s", MAX_PATH - 1,
                        shortcutPath.c_str());
        return end(HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
    }
    CComHolder<IShellLinkW> link;
    HRESULT result =
        CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.Out());
    if (failed(result, u"CoCreateInstance(ShellLink)"))
        return end(result);
    Instance()->Log(LP_INFO, kModule, kResolveContext, u"Got pointer to IShellLink interface");
    CComHolder<IPersistFile> file;
    result = link->QueryInterface(IID_IPersistFile, file.Out());
    if (failed(result, u"QueryInterface(IPersistFile)"))
        return end(result);
    Instance()->Log(LP_INFO, kModule, kResolveContext, u"Got pointer to IPersistFile interface");
    // STGM_READ: the link file is only read here.
    result = file->Load(shortcutPath.c_str(), STGM_READ);
    if (failed(result, u"IPersistFile::Load"))
        return end(result);
    Instance()->Log(LP_INFO, kModule, kResolveContext, u"Loading persistent file succeeded.");
    // A null window is passed; with kResolveFlags, no step of the resolve needs one.
    result = link->Resolve(nullptr, kResolveFlags);
    if (failed(result, u"IShellLink::Resolve"))
        return end(result);
    Instance()->Log(LP_INFO, kModule, kResolveContext, u"ShellLink resolved");
    // The MAX_PATH buffer matches the length limit checked above.
    WCHAR path[MAX_PATH] = {};
    WIN32_FIND_DATAW findData{};
    result = link->GetPath(path, MAX_PATH, &findData, SLGP_RAWPATH);
    if (FAILED(result)) {
        Instance()->Log(LOG_END, kModule, kResolveContext, u"Failed to get path.");
        return end(result);
    }
    Instance()->Log(LP_INFO, kModule, kResolveContext, u"Got path.");
    WCHAR description[MAX_PATH] = {};
    // The description's text is not used, but a failure to read it still returns before target is
    // set.
    result = link->GetDescription(description, MAX_PATH);
    if (FAILED(result)) {
        Instance()->Log(LOG_END, kModule, kResolveContext, u"Failed to get description.");
        return end(result);
    }
    Instance()->Log(LP_INFO, kModule, kResolveContext, u"Got description.");
    // target is set only after both reads succeeded; the result returned is that of
    // GetDescription.
    target = path;
    return end(result);
}

// Always returns true, whether or not the folder resolved or a link was found and deleted.
bool JxFile::DeleteShortcuts(int folderIndex, const std::u16string& targetFile) {
    Instance()->Log(LOG_BEGIN, kModule, kDeleteContext, u"FolderIndex: %i, Destination file: %s", folderIndex,
                    targetFile.c_str());
    const std::u16string folder = _lnk_FolderPath(folderIndex, kDeleteContext);
    // The common desktop folder is searched flat; every other index is searched one level down,
    // inside its product groups.
    if (!folder.empty() && folderIndex == CSIDL_COMMON_DESKTOPDIRECTORY) {
        for (const std::u16string& link : _lnk_LinksIn(folder)) {
            if (!_lnk_PointsTo(link, targetFile))
                continue;
            Instance()->Log(LP_INFO, kModule, kDeleteContext, u"Shortcut found. Deleting file %s.",
                            link.c_str());
            _lnk_DeleteLink(link);
            // Only the first matching link on the desktop is deleted.
            break;
        }
    } else if (!folder.empty()) {
        for (const std::u16string& group : _lnk_ProgramGroupsIn(folder)) {
            // Links are looked for only directly in each group, not in the group's subfolders.
            for (const std::u16string& link : _lnk_LinksIn(group)) {
                if (!_lnk_PointsTo(link, targetFile))
                    continue;
                Instance()->Log(LP_INFO, kModule, kDeleteContext, u"Shortcut found. Deleting it...\n");
                // The group goes only when the link was really deleted and the group then holds
                // nothing; the reboot flag of DeleteFiles is not read.
                if (_lnk_DeleteLink(link) && _lnk_FolderIsEmpty(group)) {
                    Instance()->Log(LP_INFO, kModule, kDeleteContext,
                                    u"Program goup is empty, deleting it...\n");
                    bool rebootNeeded = false;
                    DeleteFiles(group, u"*.*", true, rebootNeeded);
                }
                // The first matching link, in any group, ends the whole search with true.
                Instance()->Log(LOG_END, kModule, kDeleteContext, u"true");
                return true;
            }
        }
    }
    Instance()->Log(LOG_END, kModule, kDeleteContext, u"true");
    return true;
}

} // namespace JxSetup::Data
