// The names in a host folder, read straight from the kernel into a buffer this thread keeps: no
// allocation and no status call per folder read, as a folder stream would cost.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace jxplat {

// Calls `each` with every name in `folder` ("." and ".." included, as the host lists them) until it
// answers false. False when the folder cannot be opened or read to its end (errno tells why); a read
// that `each` ended is complete.
bool ForEachFolderEntry(const std::string& folder, const std::function<bool(std::string_view)>& each);

// How many folder reads ForEachFolderEntry has begun in this process.
unsigned long FolderReadsBegun();

} // namespace jxplat
