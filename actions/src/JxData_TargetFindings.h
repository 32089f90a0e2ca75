// What the first CopyFiles' collection found at its targets, kept for the copy decisions of that
// CopyFiles so that they do not ask the disk a second time.
#pragma once

#include <string>

#include "jxsetupdata/JxData.h"

namespace JxSetup::Data {

// How a target's record uses the kept findings: asks the disk only, asks and keeps what an
// existing file gave, or takes what was kept (asking the disk when nothing was).
enum class JxTargetFindingsUse { Ask, Keep, Take };

// What a folder's listing said of a file in it.
struct JxListedTarget {
    ULONGLONG m_Size = 0;
    FILETIME m_LastWrite{};
    DWORD m_Attributes = 0;
};

JxListedTarget _info_ListedTarget(const WIN32_FIND_DATAW& data);

// Whether the overwrite decision of the row compares the target's version: only then is the
// version resource of the file at its target read.
bool _info_ComparesVersions(const JxFile& row);

// CollectFileInformation of a target, with the kept findings used as asked. Each kept file is
// taken once; only a state that its initialization has run takes any. Without `readVersion` the
// record has no version (its version resource is not read). `listed`, when given, is what the
// listing of the target's folder just said of the path (as it reads once expanded): the disk is
// then not asked to find it again.
JxFile& _info_CollectTarget(JxData& setupData, JxFile& record, std::u16string& path, bool is64Bit,
                            JxTargetFindingsUse use, bool readVersion,
                            const JxListedTarget* listed = nullptr);

// Forgets what was kept for the run's file actions: when a CopyFiles ends, however it ends, and
// when the next one is initialized (which decides on its targets as they are then).
void _info_ForgetTargetFindings(JxFileActionState& state);

} // namespace JxSetup::Data
