#include "jxvfs/container/CQuickCRC.h"

#include <zlib.h>

// zlib's crc32 is the same CRC-32 (its state is the complemented running value), tuned with
// slicing tables; the byte-at-a-time table it replaces was about ten times slower.
void CQuickCRC::Update(const void* data, size_t length) {
    m_state = static_cast<DWORD>(crc32_z(m_state, static_cast<const Bytef*>(data), length));
}

DWORD CQuickCRC::Compute(const void* data, size_t length) {
    CQuickCRC crc;
    crc.Update(data, length);
    return crc.GetResult();
}

void CQuickCRC::Append(DWORD nextCrc, size_t nextLength) {
    m_state = static_cast<DWORD>(crc32_combine(m_state, nextCrc, static_cast<z_off_t>(nextLength)));
}
