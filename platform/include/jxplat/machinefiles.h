// The stand-in's own files at and below the machine root (its trace, the hives, the process table,
// the logs of message boxes and events, lock files, ...) are written only where the machine root
// still is: a root, or a folder of it, swapped for a link to a host folder gets none of them.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace jxplat {

// Whether the stand-in may create, write, rename or delete its own file at a host path: the rule of
// HostChangeThroughEntryAllowed (below the machine root as it was taken, the entry and what it leads
// to), which machine.json's hostWritable does not lift, as it is for the machine's programs. A
// refusal writes a line to the trace and sets errno to EACCES; the last error stays as it was.
bool OwnFileChangeAllowed(const std::string& hostPath);

// HostLinksAllowChange for the stand-in's own file, without the opt-out; the last error stays.
bool OwnFileLinksAllowChange(const std::string& hostPath, const struct stat& status);

// open(2) of the stand-in's own file for a change, where OwnFileChangeAllowed lets it: never
// through a link, and never a file with hard links that the machine did not make. -1 otherwise.
int OpenOwnFile(const std::string& hostPath, int flags, mode_t mode = 0644);

// Takes the exclusive lock of the stand-in's own open file (flock), waiting while another process
// of the machine holds it; a signal that interrupts the wait waits again. Whether it is held.
bool LockOwnFile(int fd);

// Appends text to the stand-in's own file in one write (an appending descriptor keeps the lines of
// processes that write at once whole), making the file where it is missing. Whether all was written.
bool AppendOwnFile(const std::string& hostPath, const std::string& text);

// Replaces the stand-in's own file with text: written aside under a name of this process and renamed
// onto it, so that a reader never sees half a file. Whether the file now holds the text.
bool ReplaceOwnFile(const std::string& hostPath, const std::string& text);

// Renames a file that the stand-in wrote aside onto its own file; whether it did.
bool PlaceOwnFile(const std::string& temporary, const std::string& hostPath);

// Removes the stand-in's own file; whether it did.
bool RemoveOwnFile(const std::string& hostPath);

// Makes a folder of the stand-in's own with its missing parents where OwnFileChangeAllowed lets
// it. Whether the folder is there afterwards.
bool EnsureOwnFolder(const std::string& hostPath);

} // namespace jxplat
