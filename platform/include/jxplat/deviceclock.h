// The clock of the device answers' time-out (deviceTimeoutMs in machine.json). Tests of a driver that
// goes silent give their own clock instead of waiting for the time-out to pass.
#pragma once

#include <functional>

#include "jxplat/wintypes.h"

namespace jxplat {

// Milliseconds; null gives the tick count again. While a test clock is set, a device call waiting
// for its answer looks at it every few milliseconds.
void SetDeviceClockForTesting(std::function<ULONGLONG()> clock);

} // namespace jxplat
