// What the first CopyFiles' collection found at its targets, kept for the copy decisions of that
// CopyFiles so that they do not ask the disk a second time.
#pragma once

#include <string>

#include "jxsetupdata/JxData.h"

namespace JxSetup::Data {

// How a target's record uses the kept findings: asks the disk only, asks and keeps what an
// existing file gave, or takes what was kept (asking the disk when nothing was).
enum class JxTargetFindingsUse { Ask, Keep, Take };

// CollectFileInformation of a target, with the kept findings used as asked. Each kept file is
// taken once; only a state that its initialization has run takes any.
JxFile& _info_CollectTarget(JxData& setupData, JxFile& record, std::u16string& path, bool is64Bit,
                            JxTargetFindingsUse use);

// Forgets what was kept for the run's file actions: when a CopyFiles ends, however it ends, and
// when the next one is initialized (which decides on its targets as they are then).
void _info_ForgetTargetFindings(JxFileActionState& state);

} // namespace JxSetup::Data
