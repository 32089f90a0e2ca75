// The process table of any machine root, not only the current one: what a test's tear-down needs
// to find and end the processes that were left running on its machine.
#pragma once

#include <string>
#include <vector>

#include "jxplat/processthreadsapi.h"

namespace jxplat {

// The table of the machine root at the host folder `root`, in start order.
std::vector<ProcessTableEntry> ReadProcessTableOf(const std::string& root);

// Ends a process that the table of `root` lists as running (the host process is killed, only
// while its row still names it) and waits up to timeoutMs until it is gone. True when it is gone
// (or was no running process of the table), false when it still runs.
bool EndTableProcess(const std::string& root, DWORD processId, DWORD timeoutMs);

} // namespace jxplat
