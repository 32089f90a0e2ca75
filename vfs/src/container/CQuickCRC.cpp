#include "jxvfs/container/CQuickCRC.h"

#include <zlib.h>

#include "Crc32Fold.h"

// zlib's crc32 is the same CRC-32 (its state is the complemented running value), tuned with
// slicing tables; the byte-at-a-time table it replaces was about ten times slower. Where the
// processor multiplies without carries, the whole 16-byte pieces are folded instead (the copies of
// a package and the checks of decoded blocks pass hundreds of megabytes), and zlib takes the rest.
void CQuickCRC::Update(const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t taken = 0;
    m_state = jxpkg::Crc32Fold(m_state, bytes, length, taken);
    m_state = static_cast<DWORD>(crc32_z(m_state, bytes + taken, length - taken));
}

DWORD CQuickCRC::Compute(const void* data, size_t length) {
    CQuickCRC crc;
    crc.Update(data, length);
    return crc.GetResult();
}

void CQuickCRC::Append(DWORD nextCrc, size_t nextLength) {
    m_state = static_cast<DWORD>(crc32_combine(m_state, nextCrc, static_cast<z_off_t>(nextLength)));
}
