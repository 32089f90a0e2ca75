// Damaged copies of a setup for the end-to-end runs: where a packaged file's data lies in a carrier,
// what it decodes to, and a copy with one byte of it changed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "jxplat/text.h"
#include "jxtest/run_program.h"
#include "jxvfs/container/CPackedFileReader.h"
#include "jxvfs/container/CPkgAccessor.h"
#include "jxvfs/selfcheck/CCarrierCheck.h"
#include "jxvfs/selfcheck/CSelfcheck.h"

namespace jxe2e {

// A packaged file of a carrier: its node and where its package's data lies.
struct PackagedFile {
    META_NODE node;
    DWORD packageWord = 0;
    size_t dataStart = 0; // of the package's data
    size_t dataEnd = 0;   // of the package's data; 0 when the file is not in the carrier
};

inline PackagedFile FindPackagedFile(const std::string& carrierPath, const std::u16string& file) {
    CFilePkgAccessor carrier(jxplat::HostToWindowsPath(carrierPath));
    CCarrierCheck check;
    CSelfcheck selfcheck(&check);
    check.Scan(selfcheck, carrier);
    PackagedFile found;
    for (const CCarrierCheck::PACKAGE& package : check.Packages()) {
        package.tree.Walk([&](const META_NODE& node, const std::u16string& path) {
            if (node.isDirectory || !jxtext::EqualsNoCase(path, file))
                return;
            found.node = node;
            found.packageWord = package.header.packageWord;
            found.dataStart = package.dataStart;
            found.dataEnd = package.dataStart + package.header.dataSize;
        });
        if (found.dataEnd != 0)
            return found;
    }
    ADD_FAILURE() << jxtext::N(file) << " is not in " << carrierPath;
    return found;
}

// Where the data of a packaged file ("$SETUP\GUI\gui.dll") begins in a carrier, and where the data
// area of its package ends.
inline std::pair<size_t, size_t> PackagedDataRange(const std::string& carrierPath,
                                                   const std::u16string& file) {
    const PackagedFile found = FindPackagedFile(carrierPath, file);
    if (found.dataEnd == 0)
        return {0, 0};
    return {found.dataStart + found.node.dataOffset, found.dataEnd};
}

// The content of a packaged file read from a carrier's bytes; nothing when a block does not decode.
inline std::optional<std::vector<BYTE>> DecodedContent(const std::string& carrierBytes,
                                                       const PackagedFile& file) {
    CMemoryPkgAccessor carrier(u"carrier", reinterpret_cast<const BYTE*>(carrierBytes.data()),
                               carrierBytes.size());
    if (!carrier.Open())
        return std::nullopt;
    CPackedFileReader reader(carrier, file.packageWord, file.dataStart, file.node);
    std::vector<BYTE> content;
    if (!reader.ReadAll(content))
        return std::nullopt;
    return content;
}

// A copy of a setup (the sample's unless named) with one byte of a packaged file's data changed: with a
// marker, the last byte of the marker (once in the package's data, so a literal of the compressed
// stream: the file still decodes, to a changed text); else the first byte from `skip` bytes into the
// file's data whose change the file's content shows. A changed byte can leave the content as it was
// (a match distance within a run of equal bytes, say), and such a copy is not damaged at all.
inline std::string WithChangedByte(const std::filesystem::path& work, const std::u16string& file, size_t skip,
                                   const std::string& marker = "",
                                   const std::string& sample = SampleSetup()) {
    namespace fs = std::filesystem;
    std::string bytes = jxtest::ReadHostFile(sample);
    const PackagedFile packaged = FindPackagedFile(sample, file);
    const auto [begin, end] = PackagedDataRange(sample, file);
    const std::optional<std::vector<BYTE>> sound = DecodedContent(bytes, packaged);
    EXPECT_TRUE(sound.has_value()) << jxtext::N(file) << " does not decode in " << sample;
    const auto changesContent = [&](size_t at) {
        bytes[at] ^= 0x01;
        if (DecodedContent(bytes, packaged) != sound)
            return true;
        bytes[at] ^= 0x01;
        return false;
    };
    size_t at = begin + skip;
    if (!marker.empty()) {
        const std::string data = bytes.substr(begin, end - begin);
        const size_t found = data.find(marker);
        EXPECT_NE(found, std::string::npos) << marker;
        EXPECT_EQ(data.find(marker, found + 1), std::string::npos) << marker << " is not a single literal";
        at = begin + found + marker.size() - 1;
        EXPECT_TRUE(at < end && changesContent(at)) << marker << " does not change " << jxtext::N(file);
    } else {
        while (at < end && !changesContent(at))
            ++at;
    }
    EXPECT_LT(at, end) << "no byte from " << skip << " on changes " << jxtext::N(file);
    const fs::path changed = work / "changed" / "setup.exe";
    WriteText(changed, bytes);
    fs::permissions(changed, fs::perms::owner_exec, fs::perm_options::add);
    return changed.string();
}

} // namespace jxe2e
