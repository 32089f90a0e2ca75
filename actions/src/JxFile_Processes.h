// Steps of the start of a program in the active user sessions that the tests reach.
#pragma once

#include <functional>

#include <windows.h>

namespace JxSetup::Data {

// Seam of the tests: replaces the wait for the program started in a session (handle, milliseconds);
// an empty function restores the real wait.
void _launch_SetWaitForTesting(std::function<DWORD(HANDLE, DWORD)> wait);

} // namespace JxSetup::Data
