// Test seam of the named mutexes.
#pragma once

#include <functional>
#include <string>

namespace jxplat {
// Called with the name each time OpenMutexW finds no mutex of that name, before it returns, so
// that a test can create the mutex in the moment between a run's open and its create (nullptr
// removes the hook).
void SetMutexOpenMissHookForTesting(std::function<void(const std::u16string&)> hook);
} // namespace jxplat
