// CRC-32 of whole 16-byte pieces by carry-less multiplication (folding), where the processor has
// it: the same CRC as zlib's, several times faster on large buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jxpkg {

// Continues the CRC `crc` (zlib's form: the CRC of the bytes so far, 0 for none) over the longest
// run of whole 16-byte pieces at the start of `data` that the folding takes; `taken` says how many
// bytes that was (0 when the processor lacks the instructions or the run is shorter than 64 bytes).
// The caller feeds the rest to zlib.
uint32_t Crc32Fold(uint32_t crc, const uint8_t* data, size_t length, size_t& taken);

} // namespace jxpkg
