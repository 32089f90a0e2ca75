// The process heap: the host's allocator, whose free memory HeapCompact hands back to the system.
#include <malloc.h>

#include "jxplat/errhandling.h"
#include "jxplat/heapapi.h"
#include "jxplat/winerror.h"

namespace {

// Any fixed value that no other handle of the stand-in takes.
int g_processHeap;

} // namespace

HANDLE GetProcessHeap() {
    return &g_processHeap;
}

SIZE_T HeapCompact(HANDLE heap, DWORD) {
    if (heap != GetProcessHeap()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Every arena of the allocator, not only the main one: whole free pages inside them go too.
    ::malloc_trim(0);
    SetLastError(NO_ERROR);
    return 0;
}
