// DOS device names and the volumes behind them, the machine's drives and its Windows folders.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/dosdevices.h"
#include "jxplat/machine.h"
#include "jxtest/machine_root.h"

namespace {

// A machine with a drive D: beside C:, each a volume.
void DescribeTwoVolumes(jxtest::TempMachineRoot& root) {
    std::filesystem::create_directories(jxplat::MachinePath("drive_d"));
    jxplat::MachineDescription machine;
    machine.dosDevices = {{"C:", "\\Device\\HarddiskVolume2"}, {"D:", "\\Device\\CdRom0"}};
    root.Describe(machine);
}

} // namespace

// A name gives its device, ignoring case; no name lists every name; each list ends with two zeros
// and the count holds them. A buffer one character short is refused whole.
TEST(DosDevices, ANameGivesItsDeviceAndNoNameListsThemAll) {
    jxtest::TempMachineRoot root;
    DescribeTwoVolumes(root);
    const struct {
        const char16_t* name;
        std::u16string list;
        DWORD error;
    } cases[] = {
        {u"C:", std::u16string(u"\\Device\\HarddiskVolume2\0\0", 25), ERROR_SUCCESS},
        {u"d:", std::u16string(u"\\Device\\CdRom0\0\0", 16), ERROR_SUCCESS},
        {nullptr, std::u16string(u"C:\0D:\0\0", 7), ERROR_SUCCESS},
        {u"E:", u"", ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list.size());
        WCHAR buffer[64];
        SetLastError(ERROR_SUCCESS);
        const DWORD count = QueryDosDeviceW(c.name, buffer, 64);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(count, c.list.size());
        EXPECT_EQ(std::u16string(buffer, count), c.list);
        if (c.list.empty())
            continue;
        EXPECT_EQ(QueryDosDeviceW(c.name, buffer, static_cast<DWORD>(c.list.size() - 1)), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(QueryDosDeviceW(c.name, buffer, static_cast<DWORD>(c.list.size())), c.list.size());
    }
}

// The filter manager names the DOS device of a volume, ignoring case, when the buffer holds it with
// its zero.
TEST(DosDevices, AVolumeGivesItsDosName) {
    jxtest::TempMachineRoot root;
    DescribeTwoVolumes(root);
    const struct {
        const char16_t* volume;
        DWORD size;
        HRESULT result;
        std::u16string name;
    } cases[] = {
        {u"\\Device\\CdRom0", 3, S_OK, u"D:"},
        {u"\\device\\harddiskvolume2", 8, S_OK, u"C:"},
        {u"\\Device\\CdRom0", 2, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), u""},
        {u"\\Device\\CdRom1", 8, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), u""},
    };
    for (const auto& c : cases) {
        WCHAR name[8] = {};
        const DWORD before = jxplat::FilterGetDosNameCalls();
        EXPECT_EQ(FilterGetDosName(c.volume, name, c.size), c.result) << c.size;
        EXPECT_EQ(std::u16string(name), c.name);
        EXPECT_EQ(jxplat::FilterGetDosNameCalls(), before + 1);
    }
    WCHAR name[8] = {};
    EXPECT_EQ(FilterGetDosName(nullptr, name, 8), E_INVALIDARG);
    EXPECT_EQ(FilterGetDosName(u"\\Device\\CdRom0", nullptr, 8), E_INVALIDARG);
}

// A drive is a drive folder of the machine; Z: is the host's and always there.
TEST(DosDevices, TheDrivesAreTheMachinesDriveFolders) {
    jxtest::TempMachineRoot root;
    std::filesystem::create_directories(jxplat::MachinePath("drive_d"));
    std::filesystem::create_directories(jxplat::MachinePath("drive_y"));
    std::filesystem::remove_all(jxplat::MachinePath("drive_a"));
    // A file of a drive's name is no drive.
    std::FILE* file = std::fopen(jxplat::MachinePath("drive_e").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    const DWORD drives = GetLogicalDrives();
    EXPECT_EQ(drives, (1u << 2) | (1u << 3) | (1u << 24) | (1u << 25));
}

// The Windows folders: the length without the zero, or the size needed with it when the buffer is
// too small or missing.
TEST(DosDevices, TheWindowsFoldersNeedRoomForTheirZero) {
    const struct {
        UINT (*get)(LPWSTR, UINT);
        std::u16string folder;
    } cases[] = {{GetWindowsDirectoryW, u"C:\\Windows"}, {GetSystemDirectoryW, u"C:\\Windows\\system32"}};
    for (const auto& c : cases) {
        const UINT length = static_cast<UINT>(c.folder.size());
        WCHAR buffer[64] = {};
        EXPECT_EQ(c.get(nullptr, 0), length + 1);
        EXPECT_EQ(c.get(buffer, length), length + 1);
        EXPECT_EQ(buffer[0], u'\0');
        EXPECT_EQ(c.get(buffer, length + 1), length);
        EXPECT_EQ(std::u16string(buffer), c.folder);
    }
}
