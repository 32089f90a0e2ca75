// Helpers of the maintenance copy's tests: whether a file is there, and a package's layout.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "vfs_test_support.h"

namespace vfstest {

inline bool DiskHas(const std::u16string& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A package of that name holding those files, in blocks of 4 KB.
inline PackageLayout Layout(const std::string& name, std::map<std::u16string, Bytes> files) {
    PackageLayout layout;
    layout.name = name;
    layout.blockSize = 4096;
    layout.files = std::move(files);
    return layout;
}

} // namespace vfstest
