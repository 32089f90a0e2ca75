// A folder that another program made below a folder the change notifications vouch for: the first
// lookup of a name in it reads and watches it, so that later lookups there ask the host nothing.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <windows.h>

#include "core/dircache.h"
#include "jxplat/hostfiles.h"
#include "jxtest/machine_root.h"

namespace {

BOOL Made(const std::u16string& path) {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return FALSE;
    CloseHandle(handle);
    return TRUE;
}

TEST(FolderVouching, AFolderTheHostMadeIsVouchedForAtItsFirstLookup) {
    jxtest::TempMachineRoot root;
    ASSERT_TRUE(CreateDirectoryW(u"C:\\made", nullptr));
    ASSERT_TRUE(Made(u"C:\\made\\first"));
    ASSERT_TRUE(Made(u"C:\\made\\second")); // vouched for from here on
    const std::string made = jxplat::WindowsToHostPath(u"C:\\made");
    ASSERT_TRUE(jxplat::IsVouchedFolder(made));
    std::filesystem::create_directory(made + "/ByHost");
    std::ofstream(made + "/ByHost/Early.txt") << "x";

    // The lookup reads the new folder and watches it: one watch, taken by the lookup itself.
    const unsigned long watches = jxplat::FolderWatchesAdded();
    ASSERT_TRUE(Made(u"C:\\made\\ByHost\\file"));
    EXPECT_EQ(jxplat::FolderWatchesAdded(), watches + 1);
    EXPECT_TRUE(jxplat::IsVouchedFolder(made + "/ByHost"));
    EXPECT_NE(GetFileAttributesW(u"C:\\made\\BYHOST\\early.TXT"), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW(u"C:\\made\\byhost\\FILE"), INVALID_FILE_ATTRIBUTES);
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW(u"C:\\made\\ByHost\\absent"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

} // namespace
