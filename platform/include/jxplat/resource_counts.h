// Test seam: how many of the stand-in's resources the calling process holds, so that a test sees a
// resource the code under test forgot to give back (compare the figure before and after).
#pragma once

#include <cstddef>

namespace jxplat {
// Environment blocks made by CreateEnvironmentBlock and not yet given to DestroyEnvironmentBlock.
size_t LiveEnvironmentBlocksForTesting();
// COM objects made by CoCreateInstance whose last reference is not yet released.
size_t LiveComObjectsForTesting();
// Service manager and service handles not yet closed.
size_t OpenServiceHandlesForTesting();
// Whether the calling thread still acts as another user (ImpersonateLoggedOnUser without RevertToSelf).
bool ThreadImpersonatesForTesting();
} // namespace jxplat
