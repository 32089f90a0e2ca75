// A named mutex as other processes leave it: OpenMutexW opens one that another process holds a
// handle of (a read lock of its reference file, as each holder keeps one) and finds none where only
// the file of an ended mutex is left; a dead owner's record abandons only a mutex that lived on.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"

namespace {

// The reference file of the global mutex `name`, made and open; with `held`, read-locked through
// this description, as another process that holds a handle of the mutex keeps it. -1 on failure.
int OpenReference(const std::string& name, bool held) {
    std::filesystem::create_directories(jxplat::MachinePath("mutexes/global"));
    const std::string ref = jxplat::MachinePath("mutexes/global/" + name + ".ref");
    const int fd = ::open(ref.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (fd >= 0 && held && ::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(MutexElsewhere, AMutexIsOpenedOnlyWhileAnotherProcessHoldsIt) {
    jxtest::TempMachineRoot root;
    const struct {
        const char* name;
        bool file;
        bool held;
    } cases[] = {
        {"JxNeverMade", false, false},
        {"JxEnded", true, false},
        {"JxHeldElsewhere", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int holder = c.file ? OpenReference(c.name, c.held) : -1;
        if (c.file)
            ASSERT_GE(holder, 0);
        const std::u16string name = u"Global\\" + jxtext::Utf8ToUtf16(c.name);
        SetLastError(0);
        HANDLE opened = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str());
        if (c.held) {
            ASSERT_NE(opened, nullptr) << GetLastError();
            EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0) << "nobody owns it";
            EXPECT_TRUE(ReleaseMutex(opened));
            EXPECT_TRUE(CloseHandle(opened));
        } else {
            EXPECT_EQ(opened, nullptr);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        }
        if (holder >= 0)
            ::close(holder);
    }
}

// The owner record that a holder which died left in a mutex's file: the first waiter of a mutex
// that other processes still hold takes it abandoned; a mutex made anew after every handle was
// closed starts free, whatever record an earlier one left.
TEST(MutexElsewhere, ADeadOwnersRecordAbandonsOnlyAMutexThatLivedOn) {
    jxtest::TempMachineRoot root;
    const struct {
        const char* name;
        bool heldElsewhere;
        DWORD created;
        DWORD wait;
    } cases[] = {
        {"JxMadeAnew", false, ERROR_SUCCESS, WAIT_OBJECT_0},
        {"JxLivedOn", true, ERROR_ALREADY_EXISTS, WAIT_ABANDONED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int holder = OpenReference(c.name, c.heldElsewhere);
        ASSERT_GE(holder, 0);
        {
            std::ofstream record(jxplat::MachinePath("mutexes/global/" + std::string(c.name) + ".lock"));
            record << "999999 4242\n";
        }
        const std::u16string name = u"Global\\" + jxtext::Utf8ToUtf16(c.name);
        HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
        ASSERT_NE(mutex, nullptr);
        EXPECT_EQ(GetLastError(), c.created);
        EXPECT_EQ(WaitForSingleObject(mutex, 0), c.wait);
        EXPECT_TRUE(ReleaseMutex(mutex));
        EXPECT_TRUE(CloseHandle(mutex));
        ::close(holder);
    }
}

} // namespace
