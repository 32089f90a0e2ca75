// Helpers of the file tests: a fresh machine root with a work folder on drive C:.
#pragma once

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <system_error>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"

inline LARGE_INTEGER MakeLarge(LONGLONG value) {
    LARGE_INTEGER out;
    out.QuadPart = value;
    return out;
}

class FileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CreateDirectoryW(u"C:\\work", nullptr)); }

    // Creates (or overwrites) a file with the given bytes.
    static void WriteBytes(const std::u16string& path, const std::string& bytes) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        ASSERT_EQ(written, bytes.size());
        CloseHandle(file);
    }

    static std::string ReadBytes(const std::u16string& path) {
        return jxtest::ReadHostFile(jxplat::WindowsToHostPath(path));
    }

    // A fresh host folder on a file system other than the machine root's, writable to the machine
    // (empty when the host has no second file system); it goes with the test.
    std::string OtherVolumeFolder() {
        struct stat rootFs {
        }, otherFs{};
        char made[] = "/dev/shm/jxmove-XXXXXX";
        if (::stat(m_root.Path().c_str(), &rootFs) != 0 || !::mkdtemp(made))
            return "";
        m_otherVolume = made;
        if (::stat(made, &otherFs) != 0 || rootFs.st_dev == otherFs.st_dev)
            return "";
        jxplat::MachineDescription machine;
        machine.hostWritable = true;
        m_root.Describe(machine);
        return m_otherVolume;
    }

    void TearDown() override {
        std::error_code ec;
        if (!m_otherVolume.empty())
            std::filesystem::remove_all(m_otherVolume, ec);
    }

    jxtest::TempMachineRoot m_root;
    std::string m_otherVolume;
};
