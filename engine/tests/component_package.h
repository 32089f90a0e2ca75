// A package of its own for one component, holding the one file "a.txt", made with the package tool.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "jxtest/machine_root.h"
#include "jxtest/run_program.h"

namespace jxtest {

// Made below the host folder `root` for the component `id`; its host path.
inline std::string MakeComponentPackage(const std::string& root, const std::string& id) {
    const std::string folder = root + "/pack/" + id;
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/a.txt") << "component file";
    const std::string package = folder + ".wpk";
    EXPECT_EQ(jxtest::RunProgram(jxtest::BuildDir() + "/tools/jxpack",
                                 {"make", package, folder, "--root", id, "--name", id})
                  .exitCode,
              0);
    return package;
}

} // namespace jxtest
