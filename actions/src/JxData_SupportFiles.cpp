// Support files: the files of the components marked "extractsupportfile", extracted into
// "[_SupportDir]" for the time the prerequisites run, and deleted again afterwards; and the
// packages of the components marked "extractaswpk", written into their destination folders.
#include <set>
#include <stdexcept>

#include "JxData_RemoveFiles.h"
#include "jxbase/guards.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"
#include "jxsetupdata/JxOwnedFolders.h"

namespace JxSetup::Data {
namespace {

// Module tag passed as the second argument of every log call in the three methods below.
constexpr const char16_t* kModule = u"lib";

} // namespace

// Appends the bare names of the files it extracts to names and returns that same vector. When the
// support folder does not resolve or is refused, names comes back untouched. Each recorded name is
// one path segment relative to [_SupportDir], which is the form DeleteSupportFiles combines with
// that folder again.
std::vector<std::u16string>& JxData::ExtractSupportFiles(std::vector<std::u16string>& names) {
    constexpr const char16_t* context = u"JxSetup::Data::JxData::ExtractSupportFiles";
    CJxDataLock lock(*this);
    JxLog* log = GetLog();
    log->Log(LOG_BEGIN, kModule, context, u"");
    const std::u16string folder = ExpandProperties(u"[_SupportDir]");
    if (!IsExpandedFolder(folder)) {
        log->Log(LOG_END, kModule, context, u"_SupportDir not defined.");
        return names;
    }
    // The files replace files of their names there and are deleted again: only in a folder of the
    // product's or a new one.
    if (!UseFolderForWriting(*this, u"_SupportDir", folder, kModule, context)) {
        // A refused folder gets nothing written into it, not even the destination preparation
        // below.
        log->Log(LOG_END, kModule, context, u"No support files are extracted.");
        return names;
    }
    // The folder is prepared once, before any file is extracted into it.
    JxFile::PrepareDestinationDirectory(folder);
    // Example: for component id Core and ISOLANG expanding to de, the prefixes searched are
    // "\Core\" and then "\Core\de\". A name found under both goes to the same destination path,
    // and the language folder's file is extracted last.
    const std::u16string language = ExpandProperties(u"[ISOLANG]") + u"\\";
    // A component listed under several features is extracted only for its first listing.
    std::set<std::u16string> handled;
    for (const JxFeature& feature : m_Features) {
        for (const JxComponent& component : feature.components) {
            // The flag is compared without case, so "TRUE" also counts.
            if (handled.count(component.id) || !jxtext::EqualsNoCase(component.extractsupportfile, u"true"))
                continue;
            handled.insert(component.id);
            const std::u16string base = u"\\" + component.id + u"\\";
            for (const std::u16string& prefix : {base, base + language}) {
                std::vector<std::u16string> found;
                // The names the pattern matches are joined to the same prefix again to read each
                // one from the package.
                GetFileListFromVFSPattern(found, prefix + u"*");
                // Only files whose extraction succeeded are recorded, so the later deletion
                // touches nothing this call did not write.
                for (const std::u16string& name : found) {
                    // A name of the package never reaches outside the support folder.
                    if (IsSinglePathSegment(name) &&
                        ExtractFileTo(prefix + name, JxFile::CombinePath(folder, name)))
                        names.push_back(name);
                }
            }
        }
    }
    log->Log(LOG_END, kModule, context, u"");
    return names;
}

// Deletes each listed name from [_SupportDir], then removes the folder only if nothing else is
// left in it.
void JxData::DeleteSupportFiles(const std::vector<std::u16string>& names) {
    constexpr const char16_t* context = u"JxSetup::Data::JxData::DeleteSupportFiles";
    CJxDataLock lock(*this);
    JxLog* log = GetLog();
    log->Log(LOG_BEGIN, kModule, context, u"");
    const std::u16string folder = ExpandProperties(u"[_SupportDir]");
    // An unresolved folder and one that is not owned both end here with the same log text.
    if (!IsExpandedFolder(folder) || !IsOwnedFolder(*this, folder, kModule, context, u"support folder")) {
        log->Log(LOG_END, kModule, context, u"_SupportDir not defined.");
        return;
    }
    try {
        // A missing folder, or a path that is not a directory, means nothing is deleted and no
        // warning is logged.
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            for (const std::u16string& name : names) {
                const std::u16string path = JxFile::CombinePath(folder, name);
                // A name with separators is never deleted and is logged as a failed deletion.
                if (IsSinglePathSegment(name) && DeleteFileW(path.c_str()))
                    log->Log(LP_INFO, kModule, context, u"File deleted: %s", path.c_str());
                else
                    log->Log(LP_WARNING, kModule, context, u"Failed to delete file: %s", path.c_str());
            }
            _remove_FolderIfEmpty(folder);
        }
    } catch (const std::exception&) {
        log->Log(LP_ERROR, kModule, context, u"Error please check if you have permission for this folder: %s",
                 folder.c_str());
        // The failure is recorded as a setup property rather than propagated.
        SetProperty(u"_CrashInDeleteSupportFiles", u"true", 1);
    }
    log->Log(LOG_END, kModule, context, u"");
}

// Writes the package of each component flagged extractaswpk that this action processes. Unlike
// ExtractSupportFiles, a component listed under two features is handled once per listing.
void JxData::ExtractComponentsAsWPK(const JxSequenceAction& action) {
    constexpr const char16_t* context = u"JxSetup::Data::JxData::ExtractComponentsAsWPK";
    CJxDataLock lock(*this);
    JxLog* log = GetLog();
    log->Log(LOG_BEGIN, kModule, context, u"");
    for (const JxFeature& feature : m_Features) {
        for (const JxComponent& component : feature.components) {
            if (!jxtext::EqualsNoCase(component.extractaswpk, u"true") ||
                !IsComponentToBeProcessed(component, feature, action, JxActivationPermissions{}))
                continue;
            // A component package that cannot be written is the action's failure, as a file is.
            if (!ExtractWPK(component.id, component.destinationdir)) {
                // The first package that cannot be written fails the action, and the remaining
                // components are not written.
                m_SequenceData.FailAction(action.m_Name, u"The package of component " + component.id +
                                                             u" could not be written.");
                log->Log(LOG_END, kModule, context, u"");
                return;
            }
        }
    }
    log->Log(LOG_END, kModule, context, u"");
}

} // namespace JxSetup::Data
