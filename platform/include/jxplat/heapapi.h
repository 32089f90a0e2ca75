// Heaps of the stand-in: the process heap, whose free memory can be handed back to the system.
#pragma once

#include "jxplat/wintypes.h"

// The process's default heap: a fixed handle, never null.
HANDLE GetProcessHeap();
// Gives the free memory of the heap back to the system, so that memory a large structure held
// until it was freed counts no more. The stand-in returns 0 with NO_ERROR ("no committed free
// block is left"); ERROR_INVALID_HANDLE for any heap but the process heap.
SIZE_T HeapCompact(HANDLE heap, DWORD flags);
