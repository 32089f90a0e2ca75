// The steps of writing one package of a shared carrier into its maintenance copy, shared by the
// copy written in place and the one written ahead beside the file copy.
#pragma once

#include <string>

#include <windows.h>

#include "JxData_MaintenanceCheck.h"

class CPkgAccessor;

namespace JxSetup::Data {

// Copies the bytes a repack of the package writes (from `start` to the repack `length`, zeros
// beyond the carrier's end once the package's own bytes, up to `end`, are read) out of the carrier
// into a new file at `path`, in large pieces, giving every byte written whole to the check. False,
// with the new file removed and the failure's code kept, when a read or a write fails.
bool _maint_CopyRange(CPkgAccessor& carrier, ULONGLONG start, ULONGLONG end, ULONGLONG length,
                      const std::u16string& path, CMaintCopyCheck& check);

// Whether the copy judged on its way out is on disk as it went out and holds the package sound;
// the reasons otherwise.
bool _maint_IsSoundCopy(const CMaintCopyCheck& check, const std::u16string& path, ULONGLONG length,
                        const std::u16string& name, std::u16string& reasons);

// Makes a package file copied whole what a repack writes: a plain file (without the read-only,
// hidden and system attributes a copy carries from its source), padded with `padding` zeros. False
// when the copy cannot be found, keeps an attribute or takes not all of the padding.
bool _maint_FinishCopy(const std::u16string& path, ULONGLONG padding);

// Removes what an earlier run left under a name about to be written; false when it stays.
bool _maint_RemoveLeftover(const std::u16string& path);

} // namespace JxSetup::Data
