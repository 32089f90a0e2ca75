// Programs and log capture for the application tests: the exit-code program at paths with
// blanks, and scripts that run until the test opens their gate.
#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"
#include "jxtest/waiting_process.h"

namespace jxapptest {

using namespace JxSetup::Data;

using jxtest::CGatedProgram;
using jxtest::CLogCapture;

inline void WriteText(const std::u16string& windowsPath, const std::string& text, bool runnable = false) {
    const std::string target = jxplat::WindowsToHostPath(windowsPath);
    std::filesystem::create_directories(std::filesystem::path(target).parent_path());
    std::ofstream(target, std::ios::binary) << text;
    if (runnable)
        ::chmod(target.c_str(), 0755);
}

// A definition text written as the loader expects it: UTF-16 LE with its byte-order mark.
inline void WriteUtf16Text(const std::u16string& windowsPath, const std::string& utf8) {
    std::string bytes("\xFF\xFE", 2);
    for (char16_t c : jxtext::W(utf8)) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    WriteText(windowsPath, bytes);
}

// exitcode.exe <code> [<file>] copied to a Windows path of the machine.
inline void PlaceExitCodeProgram(const std::u16string& windowsPath) {
    const std::string target = jxplat::WindowsToHostPath(windowsPath);
    std::filesystem::create_directories(std::filesystem::path(target).parent_path());
    std::filesystem::copy_file(jxtest::BuildDir() + "/tests/programs/exitcode.exe", target,
                               std::filesystem::copy_options::overwrite_existing);
}

} // namespace jxapptest
