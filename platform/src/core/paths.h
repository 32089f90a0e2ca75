// What mapping a Windows name to its host path learns of that path on the way.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>

namespace jxplat {

// The host entry of a mapped name as the mapping saw it: present with its own status (a link not
// followed), missing from a folder that exists, missing with a folder on its way, or not known. It holds only
// within the call that mapped the name, so that this call need not ask the file system the same question
// again.
struct CHostEntry {
    enum class EKnown { Nothing, Present, Missing, MissingFolder };
    EKnown known = EKnown::Nothing;
    struct stat status {};
};

// WindowsToHostPath, telling what it learnt of the mapped path's entry. Without `entry` (the
// public WindowsToHostPath) a name found among a vouched folder's remembered names is not asked
// about: nobody reads its status.
std::string WindowsToHostPath(std::u16string_view path, CHostEntry& entry);

// The host path of a Windows path spelt exactly as written, without asking the host anything: for
// a caller whose own next call (an open) tells whether that spelling is there, and which maps the
// name with WindowsToHostPath only when it is not. False for a path that only the full mapping
// takes (relative, a share or device, "." or "..", no name below the drive).
bool HostPathAsWritten(std::u16string_view path, std::string& host);

// How many status lookups of entries the mappings of this process have made.
unsigned long MappingEntryLookups();

} // namespace jxplat
