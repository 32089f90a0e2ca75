// A version resource is read only from its section's data in the file: a resource whose stated
// size runs past the end of that data is no resource, even when the file holds more bytes after it.
#include <cstdint>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"
#include "jxtest/pe_builder.h"

namespace {

std::string Le32(uint32_t value) {
    return {char(value & 0xFF), char((value >> 8) & 0xFF), char((value >> 16) & 0xFF), char(value >> 24)};
}

uint32_t ReadLe32(const std::string& bytes, size_t at) {
    return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
           static_cast<uint8_t>(bytes[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

void WriteApp(const std::string& image) {
    std::ofstream(jxplat::WindowsToHostPath(u"C:\\work\\app.exe"), std::ios::binary | std::ios::trunc)
        .write(image.data(), static_cast<std::streamsize>(image.size()));
}

} // namespace

TEST(VersionSectionRules, AResourceEndsInsideItsSectionsDataOrIsNone) {
    jxtest::TempMachineRoot root;
    ASSERT_TRUE(CreateDirectoryW(u"C:\\work", nullptr));
    jxtest::VersionInfo version;
    version.fixed = std::pair{0x0001000200030004ull, 0x0001000200030004ull};
    version.translations = {{0x0409, 0x04B0}};
    const std::string resource = jxtest::BuildVersionResource(version);
    const std::string image = jxtest::BuildPeImage({{16, 1, 0x0409, resource}});
    // The resource's data entry: its address, its size, code page 1200 and a reserved zero.
    const std::string entryTail = Le32(static_cast<uint32_t>(resource.size())) + Le32(1200) + Le32(0);
    const size_t entry = image.find(entryTail) - 4;
    ASSERT_LT(entry, image.size());
    const uint32_t address = ReadLe32(image, entry);
    // The section's data starts at file offset 0x200 and at address 0x1000, and ends with the file.
    const uint32_t untilTheEnd = static_cast<uint32_t>(image.size() - 0x200) - (address - 0x1000);
    const struct {
        const char* what;
        uint32_t size;
        DWORD found; // what GetFileVersionInfoSizeW answers
    } cases[] = {
        {"as built", static_cast<uint32_t>(resource.size()), static_cast<DWORD>(resource.size())},
        {"up to the end of the data", untilTheEnd, untilTheEnd},
        {"one byte past it", untilTheEnd + 1, 0},
        {"far past it", 0x10000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string changed = image;
        changed.replace(entry + 4, 4, Le32(c.size));
        changed += std::string(0x20000, '\x01'); // bytes after the section that are not its data
        WriteApp(changed);
        EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\work\\app.exe", nullptr), c.found);
    }
}

// A directory of the resource tree that holds no entries (its type, name or language level) has no
// version resource, and reading it reads nothing past its header.
TEST(VersionSectionRules, AnEmptyDirectoryOfTheTreeHoldsNoResource) {
    jxtest::TempMachineRoot root;
    ASSERT_TRUE(CreateDirectoryW(u"C:\\work", nullptr));
    jxtest::VersionInfo version;
    version.translations = {{0x0409, 0x04B0}};
    const std::string image = jxtest::BuildPeImage({{16, 1, 0x0409, jxtest::BuildVersionResource(version)}});
    // The tree starts the section's data at file offset 0x200; each directory's one entry follows
    // its 16-byte header and names the next directory by its offset in the tree.
    const size_t types = 0x200;
    const size_t names = 0x200 + (ReadLe32(image, types + 20) & 0x7FFFFFFF);
    const size_t languages = 0x200 + (ReadLe32(image, names + 20) & 0x7FFFFFFF);
    const struct {
        const char* what;
        size_t directory;
        DWORD error;
    } cases[] = {
        {"no types", types, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"no names", names, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"no languages", languages, ERROR_RESOURCE_LANG_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string changed = image;
        changed.replace(c.directory + 12, 4, std::string(4, '\0')); // no named and no numbered entries
        WriteApp(changed);
        SetLastError(0);
        EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\work\\app.exe", nullptr), 0u);
        EXPECT_EQ(GetLastError(), c.error);
    }
}
