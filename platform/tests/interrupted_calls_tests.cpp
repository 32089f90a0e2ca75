// A host call that a signal interrupts (EINTR) is made again: the Windows call that made it gives
// the answer it gives without the interruption. Nor does an EINTR that an earlier host call left
// in the thread make a call that succeeded, or that reached the end of its data, go round again.
#include <atomic>
#include <climits>
#include <cstdio>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "file_test_support.h"
#include "host_call_faults.h"
#include "interrupted_call_support.h"
#include "jxplat/processtable.h"
#include "jxtest/socket_driver.h"
#include "jxtest/waiting_process.h"

namespace {

using jxtest::CHostCall;
using jxtest::RunInterrupted;

std::string ReadThrough(HANDLE file, DWORD size, LPOVERLAPPED at) {
    std::string bytes(size, '\0');
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(file, bytes.data(), size, &got, at)) << GetLastError();
    bytes.resize(got);
    return bytes;
}

} // namespace

TEST_F(FileTest, InterruptedReadsWritesAndCopiesAreMadeAgain) {
    WriteBytes(u"C:\\work\\source.txt", "abcdef");
    auto open = [](const char16_t* path, DWORD access, DWORD disposition) {
        HANDLE file = CreateFileW(path, access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
        return file;
    };
    RunInterrupted("a read at the file pointer", {{CHostCall::Read, 2}}, [&] {
        HANDLE file = open(u"C:\\work\\source.txt", GENERIC_READ, OPEN_EXISTING);
        EXPECT_EQ(ReadThrough(file, 16, nullptr), "abcdef");
        EXPECT_EQ(ReadThrough(file, 16, nullptr), "") << "the end of the file";
        CloseHandle(file);
    });
    RunInterrupted("a read at an offset", {{CHostCall::Pread, 2}}, [&] {
        HANDLE file = open(u"C:\\work\\source.txt", GENERIC_READ, OPEN_EXISTING);
        OVERLAPPED at = {};
        at.Offset = 2;
        EXPECT_EQ(ReadThrough(file, 16, &at), "cdef");
        EXPECT_EQ(at.InternalHigh, 4u);
        CloseHandle(file);
    });
    RunInterrupted("a write at the file pointer", {{CHostCall::Write, 2}}, [&] {
        HANDLE file = open(u"C:\\work\\written.txt", GENERIC_WRITE, CREATE_ALWAYS);
        DWORD put = 0;
        EXPECT_TRUE(WriteFile(file, "new text", 8, &put, nullptr)) << GetLastError();
        EXPECT_EQ(put, 8u);
        CloseHandle(file);
    });
    EXPECT_EQ(ReadBytes(u"C:\\work\\written.txt"), "new text");
    RunInterrupted("a write at an offset", {{CHostCall::Pwrite, 2}}, [&] {
        HANDLE file = open(u"C:\\work\\written.txt", GENERIC_WRITE, OPEN_EXISTING);
        OVERLAPPED at = {};
        at.Offset = 4;
        DWORD put = 0;
        EXPECT_TRUE(WriteFile(file, "TE", 2, &put, &at)) << GetLastError();
        EXPECT_EQ(put, 2u);
        CloseHandle(file);
    });
    EXPECT_EQ(ReadBytes(u"C:\\work\\written.txt"), "new TExt");
    RunInterrupted("a copy in the kernel", {{CHostCall::CopyFileRange, 2}}, [] {
        EXPECT_TRUE(CopyFileW(u"C:\\work\\source.txt", u"C:\\work\\kernel.txt", FALSE)) << GetLastError();
    });
    EXPECT_EQ(ReadBytes(u"C:\\work\\kernel.txt"), "abcdef");
    // A kernel copy that copies nothing more before the source's size (a source cut short while it
    // is copied): the copy goes on through reads from there, even when the kernel's answer left a
    // stale EINTR in the error number.
    RunInterrupted("a kernel copy that stops short",
                   {{CHostCall::CopyFileRange, INT_MAX, 0, false, "", 0, false, EINTR}}, [] {
                       EXPECT_TRUE(CopyFileW(u"C:\\work\\source.txt", u"C:\\work\\short.txt", FALSE))
                           << GetLastError();
                   });
    EXPECT_EQ(ReadBytes(u"C:\\work\\short.txt"), "abcdef");
    // A file system that cannot copy in the kernel: the copy goes through reads and writes.
    RunInterrupted("a copy through reads and writes",
                   {{CHostCall::CopyFileRange, 1, EXDEV}, {CHostCall::Read, 2}, {CHostCall::Write, 2}}, [] {
                       EXPECT_TRUE(CopyFileW(u"C:\\work\\source.txt", u"C:\\work\\read.txt", FALSE))
                           << GetLastError();
                   });
    EXPECT_EQ(ReadBytes(u"C:\\work\\read.txt"), "abcdef");
    RunInterrupted("a move at the next restart", {{CHostCall::Flock, 2}}, [] {
        EXPECT_TRUE(MoveFileExW(u"C:\\work\\read.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
            << GetLastError();
    });
    EXPECT_EQ(jxplat::ReadPendingFileOperations().size(), 1u);
}

// The stand-in's own waits: for the end of a program it ends, for its process table's look at a
// running one, for a driver's answer to an open.
TEST_F(FileTest, InterruptedWaitsGoOnUntilTheirEnd) {
    jxtest::CWaitingProcess running(u"C:\\work\\running.exe");
    ASSERT_TRUE(running.Started());
    const DWORD id = running.m_info.dwProcessId;
    // The host's own record of the process says whether it still runs.
    RunInterrupted("the table's look at a running program", {{CHostCall::Read, 2, EINTR, false, "/stat"}},
                   [&] {
                       const auto table = jxplat::ReadProcessTableOf(m_root.Path());
                       ASSERT_EQ(table.size(), 1u);
                       EXPECT_TRUE(table[0].running);
                   });
    RunInterrupted("the end of a program it ends", {{CHostCall::Poll, 2}},
                   [&] { EXPECT_TRUE(jxplat::EndTableProcess(m_root.Path(), id, 30000)); });
    EXPECT_EQ(WaitForSingleObject(running.m_info.hProcess, 20000), WAIT_OBJECT_0);
    jxtest::CSocketDriver driver(u"JxInterrupted");
    ASSERT_TRUE(driver.Bound());
    RunInterrupted("a driver's answer to an open",
                   {{CHostCall::Send, 1}, {CHostCall::Poll, 1}, {CHostCall::Recv, 1}}, [&] {
                       HANDLE device = driver.Open(0);
                       EXPECT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
                       CloseHandle(device);
                   });
    // A driver that goes away instead of answering: the retried read finds the end of the
    // connection, and the open fails.
    RunInterrupted("a driver that goes away", {{CHostCall::Recv, 1}}, [&] {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(driver.OpenAs(u"\\\\.\\JxInterrupted", 0, std::nullopt), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    });
    // The stand-in's own reader of a device's answers is interrupted twice before the answer
    // comes: it reads the answer all the same, though its last error still says EINTR.
    jxtest::CSocketDriver answering(u"JxInterruptedReader");
    ASSERT_TRUE(answering.Bound());
    HANDLE device = answering.Open(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    RunInterrupted("a driver's answer read beside the call", {{CHostCall::Poll, 2, EINTR, true}}, [&] {
        std::thread driverSide([&] {
            const DWORD id = answering.ReadRequest();
            const DWORD answer[3] = {id, ERROR_SUCCESS, 2};
            answering.Send(answer, sizeof(answer));
            answering.Send("ok", 2);
        });
        char output[4] = {};
        DWORD returned = 0;
        EXPECT_TRUE(DeviceIoControl(device, 0x222004, nullptr, 0, output, sizeof(output), &returned, nullptr))
            << GetLastError();
        driverSide.join();
        EXPECT_EQ(std::string(output, returned), "ok");
    });
    CloseHandle(device);
}

// The wait for a started program's end: the program ends only after its waiter was interrupted,
// so an end taken from the interrupted wait would have no code yet.
TEST_F(FileTest, AnInterruptedWaitForAChildTakesItsCode) {
    jxtest::CGatedProgram gated(u"C:\\work\\gated.exe", "exit 4");
    jxtest::CHostCallFaults interrupted(CHostCall::Waitpid, 1, EINTR, true);
    const PROCESS_INFORMATION info = gated.Start();
    ASSERT_NE(info.hProcess, nullptr);
    ASSERT_TRUE(gated.AwaitArrival());
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         interrupted.Left() > 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::yield();
    ASSERT_EQ(interrupted.Left(), 0) << "no waiter took the interruption";
    gated.Open();
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 20000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 4u);
}

// A move at the next restart waits while another process of the machine changes the list of
// pending operations; a signal that interrupts that wait does not end it.
TEST_F(FileTest, AnInterruptedWaitForThePendingListGoesOnWaiting) {
    WriteBytes(u"C:\\work\\later.txt", "x");
    jxtest::ExpectWaitsForHeldLock(jxplat::MachinePath("pending.lock"), [] {
        EXPECT_TRUE(MoveFileExW(u"C:\\work\\later.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
            << GetLastError();
    });
    EXPECT_EQ(jxplat::ReadPendingFileOperations().size(), 1u);
}

// A child with a console writes into a file of its own; once it ended, its starter hands that text
// on to its own output, through interrupted reads and writes.
TEST_F(FileTest, AChildsOutputIsHandedOnThroughInterruptions) {
    jxtest::CGatedProgram gated(u"C:\\work\\talk.exe", "echo spoken; exit 0");
    const std::string captured = m_root.Path() + "/captured.txt";
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int into = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(saved, 0);
    ASSERT_GE(into, 0);
    ::dup2(into, STDOUT_FILENO);
    ::close(into);
    int readsLeft = -1, writesLeft = -1;
    DWORD waited = WAIT_FAILED;
    {
        const PROCESS_INFORMATION info = gated.Start();
        // Armed once the start has written its row: the child's starter takes them after its end.
        jxtest::CHostCallFaults reads(CHostCall::Read, 2, EINTR, true);
        jxtest::CHostCallFaults writes(CHostCall::Write, 2, EINTR, true);
        if (info.hProcess) {
            gated.Open();
            waited = WaitForSingleObject(info.hProcess, 20000);
        }
        readsLeft = reads.Left();
        writesLeft = writes.Left();
    }
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    EXPECT_EQ(waited, WAIT_OBJECT_0);
    EXPECT_EQ(readsLeft, 0);
    EXPECT_EQ(writesLeft, 0);
    EXPECT_EQ(jxtest::ReadHostFile(captured), "spoken\n");
}
