// The calls that fill a caller's buffer answer "the buffer is too small" with the size they need.
// What they describe can grow between that answer and the next call (a device renamed, a value
// rewritten, an adapter added), so the call is asked again with each size it names, a bounded
// number of times, and a buffer only ever grows: a call that names no larger size (or none) still
// gets a larger buffer on its next try.
#pragma once

#include <algorithm>
#include <new>
#include <vector>

#include <windows.h>

namespace jxbase {

// How often a call is asked in all before its "too small" stands.
constexpr int kBufferFitTries = 8;

// ERROR_INSUFFICIENT_BUFFER, ERROR_MORE_DATA and ERROR_BUFFER_OVERFLOW: the answers that name a size.
inline bool IsBufferTooSmall(DWORD error) {
    return error == ERROR_INSUFFICIENT_BUFFER || error == ERROR_MORE_DATA || error == ERROR_BUFFER_OVERFLOW;
}

// The next size of a buffer of `current` units whose call named `needed`: the named size, and
// always more than now.
inline size_t NextBufferSize(size_t current, size_t needed) {
    return std::max(needed, current + 1);
}

// Calls `call()` (a Win32 code, 0 on success) until it answers anything but "too small", at most
// kBufferFitTries times; the call sizes its own buffers from the last answer. Returns the last answer.
template <class Call> DWORD CallUntilBufferFits(Call call) {
    DWORD error = call();
    for (int tries = 1; tries < kBufferFitTries && IsBufferTooSmall(error); ++tries)
        error = call();
    return error;
}

// Fills `buffer` through `fill(data, capacity, needed)`: data and capacity (bytes) are the buffer's
// (a null data and 0 on the first call when the buffer starts empty); on "too small" the call puts
// the size it needs into needed, and the buffer grows. A buffer that cannot grow ends the calls with
// ERROR_NOT_ENOUGH_MEMORY. What a successful call wrote is the call's to report.
template <class Fill> DWORD FillGrowingBuffer(std::vector<BYTE>& buffer, Fill fill) {
    return CallUntilBufferFits([&]() -> DWORD {
        DWORD needed = 0;
        const DWORD error =
            fill(buffer.empty() ? nullptr : buffer.data(), static_cast<DWORD>(buffer.size()), needed);
        if (!IsBufferTooSmall(error))
            return error;
        try {
            buffer.assign(NextBufferSize(buffer.size(), needed), 0);
        } catch (const std::bad_alloc&) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        return error;
    });
}

} // namespace jxbase
