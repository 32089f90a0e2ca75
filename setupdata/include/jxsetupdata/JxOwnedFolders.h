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
// GUID form), and the engine's temporary folder "tmp"; the folders of the maintenance copies that the
// uninstall entries of those two products start (unless it is or holds an install folder); and
// the folders this run took as the product's (GetRunOwnFolders). Nothing else: not the setups folder itself,
// not another product's folders, never an install folder (the user chose it, and it may hold the user's
// files: deleting there means deleting the files the product's rows installed, never a mask).
std::vector<std::u16string> GetOwnedFolders(JxData& data);

// The folders this run took as the product's: made by it (UseFolderForWriting), or the configured
// maintenance folder it accepted (GetMaintenanceDir). RecordRunOwnFolder adds one.
std::vector<std::u16string> GetRunOwnFolders(JxData& data);
void RecordRunOwnFolder(JxData& data, const std::u16string& folder);

// IsFolderBelowAllowedBase with the owned folders; a refusal is logged as a warning with the module
// and context of the caller: "Invalid <what> "<folder>": <reason>. Nothing is deleted or copied
// there."
bool IsOwnedFolder(JxData& data, const std::u16string& folder, const WCHAR* module, const WCHAR* context,
                   const WCHAR* what);

// The gate of a folder that a property names for the engine to write, unpack or start a program in:
// a folder the engine owns (GetOwnedFolders) is used; a folder that does not exist yet, on a fixed
// drive of the machine and with no link on its way, is recorded as the product's (the run makes it)
// and used; any other folder is refused with a WARNING "Invalid folder "<folder>" of <property>:
// <reason>. Nothing is written there." The caller then uses its own folder or fails.
bool UseFolderForWriting(JxData& data, const WCHAR* property, const std::u16string& folder,
                         const WCHAR* module, const WCHAR* context);

// The gate of a folder that a row of the product's own (a customized file) names to put its file in:
// the install folder of the run and the folders below it, reached without a link, take the rows'
// files as they take those of the definition; any other folder passes UseFolderForWriting (what
// names the folder in its log lines).
bool UseFolderForProductFiles(JxData& data, const WCHAR* what, const std::u16string& folder,
                              const WCHAR* module, const WCHAR* context);

} // namespace JxSetup::Data
