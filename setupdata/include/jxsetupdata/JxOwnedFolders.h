// The folders the engine owns for the product of a run, and the check every delete, emptying or
// recursive copy passes when its folder comes from a property, the command line, the registry or
// a definition.
#pragma once

#include <string>
#include <vector>

#include "jxsetupdata/JxData.h"

namespace JxSetup::Data {

// Below "[CommonAppDataFolder]\Tolvane\Setups": the maintenance folder, the update and uninstaller
// folders of the product id and of the installed product this run maintains (each only for an id in
// GUID form), and the engine's temporary folder "tmp"; and the install folders that the uninstall
// entries of those two products record. Nothing else: not the setups folder itself, not another
// product's folders.
std::vector<std::u16string> GetOwnedFolders(JxData& data);

// IsFolderBelowAllowedBase with the owned folders; a refusal is logged as a warning with the module
// and context of the caller: "Invalid <what> "<folder>": <reason>. Nothing is deleted or copied
// there."
bool IsOwnedFolder(JxData& data, const std::u16string& folder, const WCHAR* module, const WCHAR* context,
                   const WCHAR* what);

} // namespace JxSetup::Data
