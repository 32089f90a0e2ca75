// The tick count that spaces the reports of a package repack to a GUI.
#pragma once

#include <windows.h>

namespace JxSetup::Data {

// GetTickCount unless a test gives its own clock (nullptr: GetTickCount again); setting it forgets
// when the last report was.
void SetRepackClockForTesting(DWORD (*clock)());

} // namespace JxSetup::Data
