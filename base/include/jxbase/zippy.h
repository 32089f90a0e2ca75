// Zip archives: adds one file (or one folder entry) to an archive, creating the archive when it
// does not exist. Written by libzip.
#pragma once

#include <string>

namespace Zippy {

class CDeflateAhead;

// True when the source was added and the archive was written. A source that cannot be read
// (missing, or held open without sharing) adds nothing and gives false, so a caller that deletes
// the source after success never loses it. An entry of the same name in the archive gives false.
// `ahead` (may be null) followed the source while it was written: the pieces it deflated are
// used when they still match the file, which spares deflating them now.
bool CreateZip(const std::u16string& archivePath, const std::u16string& sourcePath,
               CDeflateAhead* ahead = nullptr);

} // namespace Zippy
