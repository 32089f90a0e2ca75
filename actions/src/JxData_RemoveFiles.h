// Shared steps of the removal of installed files (JxData_RemoveFiles*.cpp, JxData_SelfDelete.cpp).
#pragma once

#include <optional>
#include <string>

#include <windows.h>

#include "jxsetupdata/JxData.h"

namespace JxSetup::Data {

inline constexpr const WCHAR* kRemoveModule = u"lib";

// Deletes what matches the name in the folder, never in its subfolders; a name may carry
// subfolders of its own. Refused with a WARNING (false, nothing deleted) when the folder is not
// safe or the name is empty or unresolved. rebootNeeded tells whether a file was left to the
// next reboot.
bool _remove_DeleteFiles(const std::u16string& folder, const std::u16string& name, const WCHAR* context,
                         bool& rebootNeeded);

// Whether the name, with the folders it may carry, stays in the folder: false, with a WARNING, when
// one of the name's own folders is a link or junction that would lead a deletion or a search out of
// it. Every removal of files named by a row asks this before it searches or deletes. With
// whereAttributes: the attributes found for the folder that holds the file, when the check asked
// for them (a name with folders of its own), for the removal that acts on that folder next.
bool _remove_StaysInFolder(const std::u16string& folder, const std::u16string& name, const WCHAR* context,
                           std::optional<DWORD>* whereAttributes = nullptr);

// Removes the folder when it is there and empty (JxFile::DeleteEmptyDir) for a caller that sweeps
// folders: one that is gone already, or still holds something (a sub-folder whose turn comes later,
// the user's files, the logs below the setups folder), is nothing to do now and no failure, and is
// not logged. Any other failure is logged once. True when the folder is gone.
bool _remove_FolderIfEmpty(const std::u16string& folder);

// The feature and component of a file row; false (with "Skip action of component: %s") for a
// component that is extracted as a package, which has no files of its own on the disk.
bool _remove_LookUpComponent(JxData& data, const JxFile& row, JxFeature& feature, JxComponent& component,
                             const WCHAR* context);

} // namespace JxSetup::Data
