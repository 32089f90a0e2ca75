// Writing a file where a link may stand in the way: the one way every writer of the engine puts a
// file in place, as the file copy does with its targets. The content goes into a file made anew
// beside the target (exclusively: never opened through a link, nor through a file left under that
// name), which is then moved onto the target: whatever stands at the target's name, a link
// included, is replaced, never written through to where it leads.
#pragma once

#include <string>
#include <string_view>

#include <windows.h>

// The name a file is written under before it is moved onto its target: the target + ".jxnew".
std::u16string NewFileNameFor(const std::u16string& target);

// Makes the file at path anew (CreateFileW with CREATE_NEW, the access, share mode and attributes
// given): what stands under its name already (a file an earlier run left, a link) is deleted first,
// a link itself, never what it leads to. INVALID_HANDLE_VALUE with the last error.
HANDLE CreateFileAnew(const std::u16string& path, DWORD access, DWORD shareMode, DWORD attributes);

// Moves the written new file onto its target, replacing what stands there. When the move fails the
// new file is deleted; the last error is the move's.
bool MoveNewFileOnto(const std::u16string& path, const std::u16string& target);

// Writes the bytes whole (flushed to the disk) into a file made anew beside the target and moves it
// onto the target. Leaves nothing beside the target when it fails; the last error tells why.
bool WriteFileAnew(const std::u16string& target, std::string_view bytes);

// Copies a file as the writers above write: into a new file beside the target, then onto it. A
// source that is a link (a symbolic link or a junction) is not copied: what it leads to is none of
// the caller's files (ERROR_ACCESS_DENIED). Leaves nothing beside the target when it fails.
bool CopyFileAnew(const std::u16string& source, const std::u16string& target);

// Opens a file that is written at its end (a log, a dump that collects several runs), creating it
// when missing (OPEN_ALWAYS), never through a link: a link under its name is refused
// (ERROR_ACCESS_DENIED), as what it leads to is none of the writer's files.
HANDLE OpenFileToAppend(const std::u16string& path, DWORD access, DWORD shareMode, DWORD attributes);

// Whether a path names a link (a symbolic link or a junction); false for a missing one.
bool IsLinkPath(const std::u16string& path);
