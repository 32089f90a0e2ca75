// Mutexes within one process (across processes: the run-state tests), and shutdown requests.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxplat/security.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"
#include "descriptor_zero.h"
#include "privilege_support.h"

namespace {

TEST(Mutex, NamedMutexOwnershipRecursionAndErrors) {
    jxtest::TempMachineRoot root;
    EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"Global\\M"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    HANDLE first = CreateMutexW(nullptr, TRUE, u"Global\\M");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE second = CreateMutexW(nullptr, FALSE, u"Global\\M");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    HANDLE other = CreateMutexW(nullptr, FALSE, u"Local\\M"); // another namespace
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"Bad\\Name"), nullptr);

    // The owner takes it again; another thread cannot, and may not release it.
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(first, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_FALSE(ReleaseMutex(first));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
        EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_OBJECT_0);
        ReleaseMutex(other);
    }).join();
    EXPECT_TRUE(ReleaseMutex(first));
    EXPECT_TRUE(ReleaseMutex(first));
    EXPECT_FALSE(ReleaseMutex(first));
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
        ReleaseMutex(first);
    }).join();

    // A wait for all that cannot be satisfied gives back the mutex it found free.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE both[] = {first, event};
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
        ReleaseMutex(first);
    }).join();
    for (HANDLE h : {first, second, other, event})
        CloseHandle(h);
}

// A process that ends while it owns a named mutex that another process holds a handle of leaves it
// abandoned: that process's next wait says so, once; a process that released it first leaves it
// plainly free.
TEST(Mutex, AnOwnerThatEndsWithoutReleasingLeavesTheMutexAbandoned) {
    jxtest::TempMachineRoot root;
    const struct {
        const char* what;
        const char16_t* name;
        bool release;
        bool withEvent; // waited for together with a signalled event, for both
        DWORD wait;
    } cases[] = {
        {"ends owning it", u"Global\\JxHeld", false, false, WAIT_ABANDONED},
        {"ends owning it, waited for with an event", u"Global\\JxHeldAll", false, true, WAIT_ABANDONED_0},
        {"releases it first", u"Global\\JxFreed", true, false, WAIT_OBJECT_0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int owned[2], joined[2];
        ASSERT_EQ(pipe(owned), 0);
        ASSERT_EQ(pipe(joined), 0);
        // Forked before this process has the mutex: the child's handle is its own.
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            HANDLE mutex = CreateMutexW(nullptr, TRUE, c.name);
            char token = mutex ? 1 : 0;
            if (write(owned[1], &token, 1) != 1 || read(joined[0], &token, 1) != 1)
                _exit(2);
            _exit(mutex && (!c.release || ReleaseMutex(mutex)) ? 0 : 1);
        }
        char token = 0;
        ASSERT_EQ(read(owned[0], &token, 1), 1);
        ASSERT_EQ(token, 1) << "the child made no mutex";
        HANDLE mutex = CreateMutexW(nullptr, FALSE, c.name);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        ASSERT_EQ(write(joined[1], &token, 1), 1);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        for (int fd : {owned[0], owned[1], joined[0], joined[1]})
            close(fd);
        ASSERT_NE(mutex, nullptr);
        HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
        HANDLE both[] = {event, mutex};
        EXPECT_EQ(c.withEvent ? WaitForMultipleObjects(2, both, TRUE, 0) : WaitForSingleObject(mutex, 0),
                  c.wait);
        CloseHandle(event);
        EXPECT_TRUE(ReleaseMutex(mutex));
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "abandonment is told once";
        EXPECT_TRUE(ReleaseMutex(mutex));
        CloseHandle(mutex);
    }
}

// Another process lets go of a named mutex without telling this one: a wait for it looks again and
// again, so that it ends once the mutex is free rather than at its time-out. The other process's
// ownership is the exclusive lock of the mutex's file, taken here through a description of its own;
// it goes once the waiter has tried the file and found it taken.
TEST(Mutex, AWaitForANamedMutexThatAnotherProcessOwnsEndsWhenItIsFreed) {
    jxtest::TempMachineRoot root;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"Global\\JxPolled");
    ASSERT_NE(mutex, nullptr);
    const std::string lockFile = jxplat::MachinePath("mutexes/global/JxPolled.lock");
    const int owner = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(owner, 0);
    ASSERT_EQ(flock(owner, LOCK_EX | LOCK_NB), 0);
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, lockFile.c_str(), IN_CLOSE_WRITE), 0);

    constexpr DWORD kTimeout = 20000;
    DWORD result = WAIT_FAILED;
    std::chrono::milliseconds waited{};
    std::thread waiter([&] {
        const auto start = std::chrono::steady_clock::now();
        result = WaitForSingleObject(mutex, kTimeout);
        waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (result == WAIT_OBJECT_0)
            ReleaseMutex(mutex);
    });
    // The waiter opens the file, finds the lock taken and closes it again.
    alignas(inotify_event) char events[4096];
    EXPECT_GT(read(watch, events, sizeof events), 0);
    flock(owner, LOCK_UN);
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    EXPECT_LT(waited.count(), kTimeout / 2) << "the wait saw the mutex free only at its time-out";
    for (int fd : {watch, owner})
        close(fd);
    CloseHandle(mutex);
}

// The lock file of a named mutex opened as descriptor 0 (a program started without standard input)
// is let go as any other: when a wait for all gives the mutex back, and when its owner releases it,
// another process can take the mutex at once.
TEST(Mutex, AMutexLockHeldOnDescriptorZeroIsLetGo) {
    jxtest::TempMachineRoot root;
    const struct {
        const char* what;
        bool waitAll; // with an event never signalled, so that the wait gives the mutex back
    } cases[] = {
        {"given back by a wait for all", true},
        {"released by its owner", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HANDLE mutex = CreateMutexW(nullptr, FALSE, u"Global\\JxZero");
        ASSERT_NE(mutex, nullptr);
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        const std::string lockFile = jxplat::MachinePath("mutexes/global/JxZero.lock");
        {
            CFreeDescriptorZero zero;
            if (c.waitAll) {
                HANDLE both[] = {mutex, event};
                EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
            } else {
                EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
                EXPECT_TRUE(ReleaseMutex(mutex));
            }
            // Another process's claim: a description of the lock file of its own.
            const int other = open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(other, 0);
            EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
            close(other);
        }
        CloseHandle(event);
        CloseHandle(mutex);
    }
}

TEST(Shutdown, IsRecordedOnlyWithThePrivilegeEnabled) {
    jxtest::TempMachineRoot root;
    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));

    jxprivtest::SetPrivileges({SE_SHUTDOWN_NAME});

    EXPECT_TRUE(ExitWindowsEx(EWX_REBOOT | EWX_FORCEIFHUNG, 0x80040001u));
    EXPECT_TRUE(InitiateSystemShutdownExW(nullptr, nullptr, 0, TRUE, FALSE, 0));
    const auto requests = jxplat::ReadShutdownRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].reboot);
    EXPECT_EQ(requests[0].reason, 0x80040001u);
    EXPECT_FALSE(requests[1].reboot);
    jxplat::RebootMachine();
    EXPECT_TRUE(jxplat::ReadShutdownRequests().empty());
}

// A shutdown names this machine by its name, with or without the leading backslashes and in any
// case, or by no name at all; another machine's name is refused and records nothing.
TEST(Shutdown, OnlyThisMachineIsShutDownByName) {
    jxtest::TempMachineRoot root;
    jxprivtest::SetPrivileges({SE_SHUTDOWN_NAME});

    const std::u16string name = jxtext::Utf8ToUtf16(jxplat::Machine().computerName);
    const struct {
        std::u16string machine;
        bool accepted;
    } cases[] = {
        {u"", true},
        {name, true},
        {u"\\\\" + name, true},
        {u"\\\\" + jxtext::ToLower(name), true},
        {u"\\\\" + name.substr(2), false},
        {u"\\\\OTHER-PC", false},
        {u"OTHER-PC", false},
        {u"\\\\", false},
    };
    size_t recorded = 0;
    for (const auto& c : cases) {
        std::u16string machine = c.machine;
        SetLastError(0);
        EXPECT_EQ(InitiateSystemShutdownExW(machine.data(), nullptr, 0, TRUE, TRUE, 0),
                  c.accepted ? TRUE : FALSE)
            << jxtext::Utf16ToUtf8(c.machine);
        if (c.accepted)
            ++recorded;
        else
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NETPATH))
                << jxtext::Utf16ToUtf8(c.machine);
        EXPECT_EQ(jxplat::ReadShutdownRequests().size(), recorded) << jxtext::Utf16ToUtf8(c.machine);
    }
}

} // namespace
