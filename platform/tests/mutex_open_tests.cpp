// OpenMutexW of a mutex that this process holds by name: the handle is the same mutex, with its
// owner and its count, whichever handle a thread waits on or releases.
#include <thread>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxtest/machine_root.h"

TEST(MutexOpen, AnOpenedHandleIsTheSameMutexAsTheCreatedOne) {
    jxtest::TempMachineRoot root;
    for (const char16_t* name : {u"Global\\JxOpened", u"Local\\JxOpened", u"JxOpened"}) {
        HANDLE created = CreateMutexW(nullptr, TRUE, name);
        ASSERT_NE(created, nullptr);
        HANDLE opened = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name);
        ASSERT_NE(opened, nullptr) << GetLastError();
        // The owner takes it again through the opened handle and releases it twice.
        EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);
        std::thread([&] {
            EXPECT_EQ(WaitForSingleObject(opened, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        }).join();
        EXPECT_TRUE(ReleaseMutex(opened));
        std::thread([&] {
            EXPECT_EQ(WaitForSingleObject(created, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        }).join();
        EXPECT_TRUE(ReleaseMutex(created));
        std::thread([&] {
            EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);
            EXPECT_TRUE(ReleaseMutex(opened));
        }).join();
        EXPECT_TRUE(CloseHandle(opened));
        EXPECT_TRUE(CloseHandle(created));
    }
}
