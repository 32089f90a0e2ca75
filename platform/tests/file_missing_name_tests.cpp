// A name that is not there fails as Windows tells it apart: ERROR_FILE_NOT_FOUND when its folder
// exists, ERROR_PATH_NOT_FOUND when the folder does not (or is a file).
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "file/file_common.h"
#include "jxplat/winerror.h"
#include "jxtest/machine_root.h"

TEST(MissingName, TheFolderDecidesBetweenFileAndPathNotFound) {
    jxtest::TempMachineRoot root;
    const std::string base = root.Path() + "/names";
    std::filesystem::create_directories(base + "/folder");
    std::ofstream(base + "/file.txt") << "x";
    const struct {
        std::string path;
        DWORD error;
    } cases[] = {
        {base + "/folder/missing.txt", ERROR_FILE_NOT_FOUND},
        {base + "/folder/missing.txt/", ERROR_FILE_NOT_FOUND},
        {base + "/folder/missing.txt//", ERROR_FILE_NOT_FOUND},
        {base + "/gone/missing.txt", ERROR_PATH_NOT_FOUND},
        {base + "/gone/missing.txt/", ERROR_PATH_NOT_FOUND},
        {base + "/file.txt/missing.txt", ERROR_PATH_NOT_FOUND},
        {"/jx-missing-name", ERROR_FILE_NOT_FOUND},
        {"jx-missing-name", ERROR_FILE_NOT_FOUND},
        {"jx-missing-folder/name", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jxplat::MissingNameError(c.path), c.error) << c.path;
}
