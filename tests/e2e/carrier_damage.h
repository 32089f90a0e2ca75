// Damaged copies of a setup for the end-to-end runs: where a packaged file's data lies in a carrier,
// and a copy with one byte of it changed.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "jxplat/text.h"
#include "jxtest/run_program.h"
#include "jxvfs/container/CPkgAccessor.h"
#include "jxvfs/selfcheck/CCarrierCheck.h"
#include "jxvfs/selfcheck/CSelfcheck.h"

namespace jxe2e {

// Where the data of a packaged file ("$SETUP\GUI\gui.dll") begins in a carrier, and where the data
// area of its package ends.
inline std::pair<size_t, size_t> PackagedDataRange(const std::string& carrierPath,
                                                   const std::u16string& file) {
    CFilePkgAccessor carrier(jxplat::HostToWindowsPath(carrierPath));
    CCarrierCheck check;
    CSelfcheck selfcheck(&check);
    check.Scan(selfcheck, carrier);
    for (const CCarrierCheck::PACKAGE& package : check.Packages()) {
        std::pair<size_t, size_t> range{0, 0};
        package.tree.Walk([&](const META_NODE& node, const std::u16string& path) {
            if (!node.isDirectory && jxtext::EqualsNoCase(path, file))
                range = {package.dataStart + node.dataOffset, package.dataStart + package.header.dataSize};
        });
        if (range.second != 0)
            return range;
    }
    ADD_FAILURE() << jxtext::N(file) << " is not in " << carrierPath;
    return {0, 0};
}

// A copy of a setup (the sample's unless named) with one byte of a packaged file's data changed: the byte
// `skip` bytes into the file's data, or, with a marker, the last byte of the marker (once in the package's
// data, so a literal of the compressed stream: the file still decodes, to a changed text).
inline std::string WithChangedByte(const std::filesystem::path& work, const std::u16string& file, size_t skip,
                                   const std::string& marker = "",
                                   const std::string& sample = SampleSetup()) {
    namespace fs = std::filesystem;
    std::string bytes = jxtest::ReadHostFile(sample);
    const auto [begin, end] = PackagedDataRange(sample, file);
    size_t at = begin + skip;
    if (!marker.empty()) {
        const std::string data = bytes.substr(begin, end - begin);
        const size_t found = data.find(marker);
        EXPECT_NE(found, std::string::npos) << marker;
        EXPECT_EQ(data.find(marker, found + 1), std::string::npos) << marker << " is not a single literal";
        at = begin + found + marker.size() - 1;
    }
    EXPECT_LT(at, end);
    bytes[at] ^= 0x01;
    const fs::path changed = work / "changed" / "setup.exe";
    WriteText(changed, bytes);
    fs::permissions(changed, fs::perms::owner_exec, fs::perm_options::add);
    return changed.string();
}

} // namespace jxe2e
