// The Windows programs that a fresh machine root carries in its system folders.
#pragma once

#include <string>

namespace jxplat {

// Puts the machine's own programs ("regsvr32.exe") into "C:\Windows\System32" and
// "C:\Windows\SysWOW64" of a new root: each is a small script that starts the stand-in's program
// of the build tree. A program that is not built is left out.
void PlaceSystemPrograms(const std::string& rootHostPath);

} // namespace jxplat
