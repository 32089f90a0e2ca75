// The one report of a packaged file whose content does not match its stored checksum (or whose
// blocks do not decode): every reader of packaged files (extraction, whole-file reads of XML files,
// the libraries and programs copied out to be loaded or run) fails the read with it.
#pragma once

#include <string>

#include <windows.h>

class InternalPackageFile;

// "The content of <path> in package <name> (<carrier>, data at offset <n>) <what>": names the
// package and the offset of the file's data in its carrier, so that a person can find the damage.
std::u16string DescribePackagedFileDamage(const InternalPackageFile& file, const WCHAR* what);

// Logs the description as an ERROR of the run with the context and leaves ERROR_CRC as the
// thread's last error, the reason a caller reports.
void ReportPackagedFileDamage(const InternalPackageFile& file, const WCHAR* context, const WCHAR* what);

// What a reader tells: the content read whole does not match its checksum / a block of it cannot
// be read or decoded.
inline constexpr const WCHAR* kDamageChecksum = u"does not match its checksum";
inline constexpr const WCHAR* kDamageUnreadable = u"cannot be read or decoded";
