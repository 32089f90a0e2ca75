// Whole host files for the package tool: a read gives every byte of the file in order, whatever its
// size against the read buffer, or says that it cannot; a write puts every byte down or says that
// it could not.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "jxtest/machine_root.h"
#include "jxvfs/container/HostFiles.h"

namespace {

std::vector<BYTE> Pattern(size_t size) {
    std::vector<BYTE> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<BYTE>(i * 7 + i / 251);
    return bytes;
}

std::string PutHostFile(const std::string& path, const std::vector<BYTE>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST(HostFiles, AReadGivesTheWholeFileOrSaysItCannot) {
    jxtest::TempMachineRoot root;
    // Empty, one byte, around the 64 KiB the reader takes at a time, several times that.
    for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{200000}}) {
        SCOPED_TRACE(size);
        const std::vector<BYTE> content = Pattern(size);
        const std::string path = PutHostFile(root.Path() + "/file.bin", content);
        std::vector<BYTE> out = {1, 2, 3}; // what an earlier file left in it
        ASSERT_TRUE(jxpkg::ReadHostFileBytes(path, out));
        EXPECT_EQ(out, content);
    }
    std::vector<BYTE> out;
    EXPECT_FALSE(jxpkg::ReadHostFileBytes(root.Path() + "/absent.bin", out));
    std::filesystem::create_directories(root.Path() + "/folder");
    EXPECT_FALSE(jxpkg::ReadHostFileBytes(root.Path() + "/folder", out)) << "a folder is no file";
}

TEST(HostFiles, AWritePutsDownEveryByteOrSaysItCannot) {
    jxtest::TempMachineRoot root;
    const std::string path = root.Path() + "/written.bin";
    const std::vector<BYTE> content = Pattern(300000);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(jxpkg::WriteAllToHostFd(fd, content.data(), content.size()));
    ::close(fd);
    std::vector<BYTE> back;
    ASSERT_TRUE(jxpkg::ReadHostFileBytes(path, back));
    EXPECT_EQ(back, content);

    // A descriptor open for reading only takes nothing.
    const int readOnly = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    EXPECT_FALSE(jxpkg::WriteAllToHostFd(readOnly, content.data(), content.size()));
    ::close(readOnly);
}

} // namespace
