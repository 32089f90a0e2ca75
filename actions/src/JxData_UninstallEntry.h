// Shared steps of the uninstall entry: the entry's key and the checks of ids and folders that the
// removal of an older product puts into paths.
#pragma once

#include <string>

#include "jxsetupdata/JxData.h"

namespace JxSetup::Data {

inline constexpr WCHAR kUninstallModule[] = u"lib";
inline constexpr WCHAR kUninstallKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// "...\Uninstall\" + id.
std::u16string _cpl_EntryKey(const std::u16string& productId);
// A product id or code becomes a key and folder name only in GUID form (IsGuidFormId). Otherwise
// logs a WARNING with the context and returns false.
bool _cpl_IsGuidId(JxLog* log, const WCHAR* context, const std::u16string& id);
// The folder of the setup's own that an installer's source folder lies in: "<commonAppData>\Tolvane"
// or "<windows>\Installer", or the folder of the path named after the product code; empty when the
// source folder is none of these, or is not absolute and resolved, or a root. The caller still
// checks the source folder against it with IsFolderBelowAllowedBase (no link on the way).
std::u16string _cpl_SourceFolderBase(const std::u16string& folder, const std::u16string& commonAppData,
                                     const std::u16string& windows, const std::u16string& productCode);

} // namespace JxSetup::Data
