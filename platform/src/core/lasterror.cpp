/*
 * Keeps a last error code per thread, which SetLastError replaces and GetLastError returns.
 */
#include "jxplat/errhandling.h"

namespace {
thread_local DWORD t_lastError = 0;
}

DWORD GetLastError() {
    return t_lastError;
}

void SetLastError(DWORD code) {
    t_lastError = code;
}
