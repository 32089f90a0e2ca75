// What the subcommands say about a carrier that gives them no packages to work on. One text for
// every subcommand, so that a missing file, a folder, an empty or foreign file and damaged packages
// read alike whether they are listed, extracted, verified or appended.
#pragma once

#include <string>

#include <windows.h>

class CCarrierCheck;
class CSelfcheck;

namespace jxpack {

// Why the carrier at the host path could not be opened (a folder, an empty file, the Windows error),
// naming it; `what` is what it should have been ("a package file", "a program").
std::string CarrierOpenFailure(const std::string& path, DWORD windowsError, const std::string& what);

// Why a scanned carrier is not sound: it cannot be opened, it holds no package (not a package file)
// or its packages are damaged (with the error records). Every reason names the file.
std::string CarrierScanFailure(const std::string& path, const CSelfcheck& selfcheck,
                               const CCarrierCheck& check);

} // namespace jxpack
