// Shared steps of the file actions (JxData_File*.cpp): their log contexts and small disk tests.
#pragma once

#include <deque>
#include <set>
#include <string>
#include <vector>

#include <windows.h>

#include "jxbase/guards.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"

namespace JxSetup::Data {

inline constexpr const WCHAR* kFilesModule = u"lib";

inline bool _files_Exists(const std::u16string& path) {
    return !path.empty() && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline bool _files_IsFolder(const std::u16string& path) {
    const DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The key of a folder in the file actions' known folders: folded, with the redirection it was asked
// under.
inline std::u16string _files_KnownFolderKey(const std::u16string& folder, bool is64Bit) {
    return (is64Bit ? u"64|" : u"32|") + jxtext::Fold(folder);
}

// A flag field of a row: "true", ignoring case.
inline bool _files_IsTrue(const std::u16string& text) {
    return jxtext::EqualsNoCase(text, u"true");
}

// Deletes a file whatever its attributes (a read-only temporary copy included).
inline bool _files_DeleteFile(const std::u16string& path) {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    return DeleteFileW(path.c_str()) != FALSE;
}

// The texts of a packaged file's record made of its values (nothing when it was not found).
void _info_FillPackagedRecord(JxFile& record, const std::u16string& path, const JxPackagedValues& values);
// The record of a packaged file as CollectFileInformationFromVFS made it, of the component's list.
JxFile _files_SourceRecord(const JxPackageSource& source, const std::u16string& componentId);

// The key of a feature and component pair in the file actions' set of pairs with prerequisites: both
// folded, split by a character that no definition attribute holds.
inline std::u16string _files_PrerequisiteKey(const std::u16string& featureName,
                                             const std::u16string& componentId) {
    std::u16string key = jxtext::Fold(featureName);
    key += u'\0';
    key += jxtext::Fold(componentId);
    return key;
}

// The path in the mounted packages of a row's file, from the row's name already expanded.
inline std::u16string _files_PackagedPath(const JxFile& row, const std::u16string& language,
                                          const std::u16string& name) {
    if (_files_IsTrue(row.resource))
        return u"\\" + row.componentid + u"\\" + language + u"\\" + name;
    return u"\\" + row.componentid + u"\\" + name;
}

// A text of a file row or of its component (name, folder, alternative folder) expanded as CopyFiles
// reads it: for the language of a resource row, else for the run's language. Each text with a
// property reference is expanded once per CopyFiles, by its check before the first copy or by the
// copy, and kept for the other; a text without one is its own expansion.
const std::u16string& _copy_Expanded(JxData& data, const std::u16string& text, bool resource,
                                     const std::u16string& language);

// The product's languages of a comma-separated list, trimmed, empty entries left out.
std::vector<std::u16string> _files_ProductLanguages(const std::u16string& list);

// The positions of a component's package files whose path is `path` (wildcard: whose folder is
// `path`), ignoring case, in the order of the list. Each index is made when a row first needs it.
std::vector<size_t> _copy_Candidates(JxFileActionState& state, const std::u16string& componentId,
                                     const std::deque<JxPackageSource>& sources, bool wildcard,
                                     const std::u16string& path);

// Deletes the engine's temporary copies of the files that the name (a pattern too; it may hold
// sub-folders) gives in the folder: copies a run left when it ended half-way. With keepWaiting, a
// copy that the restart is to move into place stays. Nothing outside a safe folder is touched.
void _files_RemoveLeftTemporaries(const std::u16string& folder, const std::u16string& name, bool keepWaiting,
                                  const WCHAR* context);

// The pieces of _files_RemoveLeftTemporaries, for a caller whose own listing of the folder found the
// copies already. The folder (`where`) the copies of `name` in `folder` lie in; false when none is
// looked for there (an unexpanded name, a folder that is not safe).
bool _files_LeftTemporariesFolder(const std::u16string& folder, const std::u16string& name,
                                  std::u16string& where);
// Whether a listed entry is such a copy: a file with the engine's temporary suffix.
bool _files_IsLeftTemporary(const WIN32_FIND_DATAW& found);
// Deletes the listed copies (names in `where`) as _files_RemoveLeftTemporaries does; the folded
// names of those deleted.
std::set<std::u16string> _files_DeleteLeftTemporaries(const std::u16string& folder,
                                                      const std::u16string& name, const std::u16string& where,
                                                      const std::vector<std::u16string>& names,
                                                      bool keepWaiting, const WCHAR* context);

} // namespace JxSetup::Data
