// The image files of the running processes of the machine. As on Windows, the program file of a
// running process cannot be written, replaced or deleted while it runs; it can be renamed. The
// file is known by its identity (device and inode), so a renamed image is still the running one
// and a new file in its old place is not.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace jxplat {

// Notes that the process `pid` of the machine runs the program whose host file is `image`.
void NoteRunningImage(const struct stat& image, pid_t pid);
// Whether a running process of the machine runs the program that is this host file.
bool IsRunningImage(const struct stat& status);

} // namespace jxplat
