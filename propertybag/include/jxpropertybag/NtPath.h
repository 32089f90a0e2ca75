// NT-form paths of the drivers (\Device\HarddiskVolume2\..., \??\C:\...,
// \??\UNC\...) in their Win32 form, through the filter manager's volume names,
// a short-lived cache of them, fixed prefixes and a probe of the local fixed
// drives.
#pragma once

#include <string>

#include <windows.h>

// Empty for an empty input; the input itself when no rule applies or the filter
// library is missing. False when the path was not converted (the library is
// missing, or no rule and no drive knows the path): the output is then the NT
// path and must not be kept as its Win32 form.
bool ConvertNtPathToDosPath(const WCHAR* ntPath, std::u16string& dosPath);
