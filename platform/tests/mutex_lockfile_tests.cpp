// A named mutex is owned only through its lock file below the machine root: when that file cannot
// be opened as the machine's own (a folder or a link stands in its place), no wait takes the mutex,
// since another process could then own it at the same time.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"

TEST(MutexLockFile, AMutexWhoseLockFileCannotBeOpenedIsNeverOwned) {
    jxtest::TempMachineRoot root;
    const std::string folder = jxplat::MachinePath("mutexes/local");
    std::filesystem::create_directories(folder);
    std::ofstream(jxplat::MachinePath("elsewhere.txt")) << "";
    const struct {
        const char16_t* name;
        const char* lockFile; // what stands at the lock file's place
    } rows[] = {{u"JxFolderLock", "folder"}, {u"JxLinkedLock", "link"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.lockFile);
        const std::string lock = folder + "/" + jxtext::Utf16ToUtf8(row.name) + ".lock";
        if (std::string(row.lockFile) == "folder")
            std::filesystem::create_directory(lock);
        else
            ASSERT_EQ(::symlink(jxplat::MachinePath("elsewhere.txt").c_str(), lock.c_str()), 0);
        HANDLE mutex = CreateMutexW(nullptr, FALSE, row.name);
        ASSERT_NE(mutex, nullptr) << GetLastError();
        EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_FALSE(ReleaseMutex(mutex));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
        CloseHandle(mutex);
    }
}
