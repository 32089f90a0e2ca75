// The soundness of a package judged from its bytes as they are copied into its maintenance copy,
// so that the copy need not be read back whole: the package tool's verify of the copy, with the
// data area's CRC-32 computed on the way out instead of by a second read.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

#include "jxvfs/container/CQuickCRC.h"

class CPkgAccessor;

namespace JxSetup::Data {

// The package tool's verify of a whole package file read back: the one package `name` alone, its
// header, its meta data against the meta CRC and its whole data area against the data CRC. The
// reasons otherwise.
bool _maint_IsSoundPackage(CPkgAccessor& carrier, const std::u16string& name, std::u16string& reasons);

class CMaintCopyCheck {
public:
    // The copy is `length` bytes long.
    explicit CMaintCopyCheck(ULONGLONG length) : m_Length(length) {}

    ULONGLONG Length() const { return m_Length; }

    // The next bytes of the copy, in order.
    void Add(const BYTE* data, size_t size);

    // Once every byte was added: whether they hold the one package `name` alone, its header, its
    // meta data against the meta CRC and its data area against the data CRC, as the package tool
    // verifies a package file. The reasons otherwise.
    bool IsSound(const std::u16string& name, std::u16string& reasons) const;

private:
    void _maint_TakeHeader();

    const ULONGLONG m_Length;
    ULONGLONG m_At = 0;            // bytes added so far
    ULONGLONG m_DataStart = ~0ULL; // known once the header has passed
    ULONGLONG m_DataEnd = ~0ULL;   // the end of the data area, at most the length
    ULONGLONG m_HeadEnd = ~0ULL;   // the bytes kept from the start: header, meta data, padding
    std::vector<BYTE> m_Head;
    std::vector<BYTE> m_Tail; // the bytes after the data area (the padding)
    bool m_bTooMuch = false;  // more bytes around the data area than a package holds
    CQuickCRC m_DataCrc;
};

} // namespace JxSetup::Data
