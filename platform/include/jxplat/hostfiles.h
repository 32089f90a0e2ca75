// The host's own files, drive Z: as the programs of the machine see it, are read-only to them
// unless the machine description opts in ("hostWritable"): no program of the machine changes a
// file outside its machine root, whatever path it was given.
#pragma once

#include <string>
#include <sys/stat.h>

namespace jxplat {

// Whether a program of the machine may change (create, write, truncate, delete, rename, give new
// attributes to) the entry at a mapped host path: always below the machine root, elsewhere only
// when the machine opts in. The path's folder is taken as the host resolves it, so that a link
// below the root that leads out of it counts as the host. A refusal sets ERROR_ACCESS_DENIED and
// writes a line to the trace.
bool HostChangeAllowed(const std::string& hostPath);

// HostChangeAllowed for a change that goes through the entry to what it leads to (writing or
// truncating its data, giving it attributes, times or a mode, opening it as a database): an entry
// that is a link is judged by the entry and by its target, link by link, so that a link below the
// root that leads to a host file does not open that file to changes. A link that leads nowhere
// the host can follow (a loop, too many links) is refused.
bool HostChangeThroughEntryAllowed(const std::string& hostPath);

// Whether a change of an existing file (writing, truncating, attributes, times, deleting it, renaming
// it or replacing it) is let through as far as its hard links go. `status` is what the caller has
// just taken of the file (its stat, or the fstat of its open descriptor). The machine makes no hard
// links of its own (it offers no CreateHardLinkW), so a regular file with more than one link shares
// its data with a name the machine did not make, a host file's name maybe: the change is refused
// unless the machine opts in, as for a host file. Costs no call: the status is the caller's. A
// refusal sets ERROR_ACCESS_DENIED and writes a line to the trace.
bool HostLinksAllowChange(const std::string& hostPath, const struct stat& status);

// How many times this process's change checks took the machine root's status because the change
// notifications did not vouch for its way from "/" (see the tests of the guard's cost).
unsigned long MachineRootStatusCalls();

// Makes a folder of the machine with its missing parents, as a real machine has its temporary and
// shell folders, where HostChangeAllowed lets it: nothing is made where the path leads out of the
// machine root. Whether the folder is there afterwards; the last error stays as it was.
bool EnsureMachineFolder(const std::string& hostPath);

} // namespace jxplat
