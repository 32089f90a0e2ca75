// Small steps of the prerequisite installers: flag and number texts, paths, the working folder's
// clean-up and the engine's test switch.
#include <stdexcept>
#include <vector>

#include "JxData_ExecApp.h"
#include "JxData_Prerequisites.h"
#include "jxbase/guards.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxOwnedFolders.h"
#include "jxvfs/InternalPackageFile.h"
#include "jxvfs/VirtualFS.h"
#include "jxvfs/container/CPackedTags.h"

namespace JxSetup::Data {
namespace {

// Both slash kinds count as separators, so a folder ending in / is not given a second one.
bool _prq_IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

// The name a product's file has while the installer's files stand in its place.
const WCHAR* const kPrqAsideSuffix = u".jxprq";

} // namespace

// Only true in any case; yes, 1 and an empty text are false.
bool _prq_IsTrue(const std::u16string& text) {
    return jxtext::EqualsNoCase(text, u"true");
}

// Empty means no time limit. Text that _exec_ParseTimeout cannot read throws
// std::invalid_argument, which the item step catches as std::logic_error, logs and passes on.
DWORD _prq_ParseTimeout(const std::u16string& text) {
    if (text.empty())
        return JxData::kExecNoTimeLimit;
    const std::optional<DWORD> seconds = _exec_ParseTimeout(text);
    if (!seconds)
        throw std::invalid_argument("prqtimeout is not an unsigned 32-bit number");
    return *seconds;
}

std::u16string _prq_JoinPath(const std::u16string& folder, const std::u16string& name) {
    if (folder.empty())
        return name;
    const char16_t last = folder.back();
    if (_prq_IsSeparator(last) || last == u':' || (!name.empty() && _prq_IsSeparator(name.front())))
        return folder + name;
    return folder + u"\\" + name;
}

// Any failure to read gives 0: no key, no value, a type other than REG_DWORD, or a size other than
// four bytes. The result step reads 1 as every prerequisite needing a reboot and 2 as every one
// failing.
DWORD _prq_ReadQaMode() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\TOLVANE\\JxSetupEngine", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return 0;
    DWORD value = 0;
    DWORD type = 0;
    DWORD size = sizeof(value);
    const LONG status =
        RegQueryValueExW(key, u"QaPrqMode", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_DWORD && size == sizeof(value) ? value : 0;
}

// Pieces are compared whole, without trimming. Code 3010 against 0,3010 fails on 0, then takes
// 3010 after the comma and matches; against 0, 3010 the second piece keeps its blank and does not
// match. An empty list yields one empty piece and no match.
bool _prq_ListHasCode(const std::u16string& list, int32_t code) {
    const std::u16string text = jxtext::Format(u"%d", static_cast<int>(code));
    size_t start = 0;
    while (true) {
        const size_t comma = list.find(u',', start);
        const std::u16string piece =
            list.substr(start, comma == std::u16string::npos ? comma : comma - start);
        if (jxtext::EqualsNoCase(piece, text))
            return true;
        if (comma == std::u16string::npos)
            return false;
        start = comma + 1;
    }
}

// Runs from the item step's clean-up guard on every way out; an empty property leaves everything
// alone.
void _prq_CleanUpWorkingFolder(JxData& data) {
    const std::u16string folder = data.ExpandProperties(u"[_ExecPrqDir]");
    if (folder.empty())
        return;
    // The folder comes from a property that a command line can set: only a folder the engine owns
    // for this product is emptied.
    if (!IsOwnedFolder(data, folder, kPrqModule, kPrqItemContext, u"prerequisite working folder"))
        return;
    bool rebootNeeded = false;
    JxFile::DeleteFiles(folder, u"*.*", false, rebootNeeded);
    // The folder goes only when this run made it, compared without its trailing backslash, and
    // RemoveDirectoryW fails on a folder still holding anything.
    for (const std::u16string& made : GetRunOwnFolders(data))
        if (jxtext::EqualsNoCase(made, JxFile::RemoveTrailingBackslash(folder)))
            RemoveDirectoryW(made.c_str());
}

// The installer counts as unpacked only when all of these hold: its name is one path segment found
// in the component's mounted package; the file on disk is neither a directory nor a reparse point;
// and its size and SHA-256 equal the packaged file's. reason tells which group of checks failed.
bool _prq_IsUnpackedInstaller(JxData& data, const std::u16string& componentId, const std::u16string& name,
                              const std::u16string& installer, std::u16string& reason) {
    std::shared_ptr<InternalPackageFile> packaged;
    if (!IsSinglePathSegment(name) || !data.m_Vfs ||
        !data.m_Vfs->FindMounted(u"\\" + componentId + u"\\" + name, &packaged) || !packaged) {
        reason = u"no file of that name in the component's package";
        return false;
    }
    WIN32_FILE_ATTRIBUTE_DATA found{};
    if (!GetFileAttributesExW(installer.c_str(), GetFileExInfoStandard, &found) ||
        (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        reason = u"not unpacked";
        return false;
    }
    // The two 32-bit halves make the 64-bit size compared with the package's.
    const ULONGLONG size = (static_cast<ULONGLONG>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    BYTE digest[32] = {};
    if (size != packaged->GetSize64() || !packaged->GetHashDigest(digest) ||
        !jxtext::EqualsNoCase(JxFile::CalcSHA256(installer), jxpkg::DigestText(digest))) {
        reason = u"its size or SHA-256 is not that of the packaged file";
        return false;
    }
    return true;
}

// Each existing file the component would unpack is renamed to its name plus .jxprq. The move is
// made without flags, so a leftover .jxprq file blocks it; the name then goes into m_InPlace, on
// which the item step refuses to unpack.
CPrqExistingFiles _prq_SetAsideExistingFiles(JxData& data, const std::u16string& componentId,
                                             const std::u16string& folder) {
    CPrqExistingFiles existing;
    std::vector<std::u16string> names;
    data.GetFileListFromVFSDir(names, componentId);
    for (const std::u16string& name : names) {
        if (!IsSinglePathSegment(name))
            continue;
        const std::u16string path = JxFile::CombinePath(folder, name);
        if (!JxFile::FileExists(path))
            continue;
        // The unpacking would overwrite the product's file: it waits beside it until the installer ran.
        if (MoveFileExW(path.c_str(), (path + kPrqAsideSuffix).c_str(), 0)) {
            existing.m_SetAside.push_back(name);
        } else {
            data.GetLog()->Log(
                LP_WARNING, kPrqModule, kPrqItemContext,
                u"File %s cannot be set aside (error %lu); it stays where the installer is unpacked.",
                path.c_str(), GetLastError());
            // Folded so the later look-up ignores case.
            existing.m_InPlace.insert(jxtext::Fold(name));
        }
    }
    return existing;
}

void _prq_RemoveExtractedFiles(JxData& data, const std::u16string& componentId, const std::u16string& folder,
                               const CPrqExistingFiles& existing) {
    if (!IsExpandedFolder(folder)) {
        data.GetLog()->Log(LP_WARNING, kPrqModule, kPrqItemContext,
                           u"Extracted files are not removed from folder %s.", folder.c_str());
    } else {
        std::vector<std::u16string> names;
        data.GetFileListFromVFSDir(names, componentId);
        for (const std::u16string& name : names) {
            // Plain file names only: a name never reaches outside the working folder or matches many.
            // A file that was there before the extraction and could not be set aside is the product's.
            if (!IsSinglePathSegment(name) || existing.m_InPlace.count(jxtext::Fold(name)) != 0)
                continue;
            bool rebootNeeded = false;
            JxFile::DeleteFiles(folder, name, false, rebootNeeded);
        }
    }
    // Put back even when the removal above was skipped, replacing any file the unpacking left
    // under that name.
    for (const std::u16string& name : existing.m_SetAside) {
        const std::u16string path = JxFile::CombinePath(folder, name);
        if (!MoveFileExW((path + kPrqAsideSuffix).c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
            data.GetLog()->Log(LP_ERROR, kPrqModule, kPrqItemContext,
                               u"File %s cannot be put back from %s (error %lu).", path.c_str(),
                               (path + kPrqAsideSuffix).c_str(), GetLastError());
    }
}

} // namespace JxSetup::Data
