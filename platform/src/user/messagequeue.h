// What the waits of the stand-in ask of the thread message queues.
#pragma once

#include "jxplat/wintypes.h"

namespace jxplat {

// Whether a message was posted to the thread since it last looked at its queue with PeekMessageW.
// Called with KernelLock() held; a post takes that lock before it wakes the waiters.
bool MessageQueueHasNewInput(DWORD threadId);

} // namespace jxplat
