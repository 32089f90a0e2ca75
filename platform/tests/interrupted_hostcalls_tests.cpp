// Interrupted host calls below the version resources, the Winsock calls and the services' run
// state: each Windows call gives the answer it gives without the interruption, and a stale EINTR
// left in the thread makes no call that succeeded go round again.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "file_test_support.h"
#include "interrupted_call_support.h"
#include "jxplat/machine.h"
#include "jxplat/winsock.h"
#include "jxtest/pe_builder.h"
#include "jxtest/tcp_server.h"
#include "loopback_address.h"
#include "service_test_support.h"

namespace {

using jxtest::CHostCall;
using jxtest::RunInterrupted;

struct CVersionAnswer {
    DWORD size = 0;
    DWORD handle = 7;
    std::vector<BYTE> copy;
    DWORD copyError = 0;

    bool operator==(const CVersionAnswer&) const = default;
};

// The size of the version resource and a copy into a buffer of that size.
CVersionAnswer AskVersion(const char16_t* path) {
    CVersionAnswer answer;
    answer.size = GetFileVersionInfoSizeW(path, &answer.handle);
    answer.copy.resize(answer.size + 1);
    SetLastError(0);
    if (!GetFileVersionInfoW(path, 0, answer.size, answer.copy.data()))
        answer.copyError = GetLastError();
    return answer;
}

} // namespace

// Every read of the image, whichever it is (its first bytes, its headers and directories, the
// resource's copy), may be interrupted: the size and the copy are those of an uninterrupted call.
TEST_F(FileTest, AnInterruptedReadOfAnImageIsMadeAgain) {
    WriteBytes(u"C:\\work\\app.exe", jxtest::BuildVersionedPe(0x0001000200030004ull, 0x0005000600070008ull));
    const CVersionAnswer plain = AskVersion(u"C:\\work\\app.exe");
    ASSERT_GT(plain.size, 0u);
    ASSERT_EQ(plain.copyError, 0u);
    const int reads =
        jxtest::CountHostCalls(CHostCall::Pread, "app.exe", [] { AskVersion(u"C:\\work\\app.exe"); });
    ASSERT_GE(reads, 4) << "the size and the copy each read the start, the headers and the resource";
    for (int at = 0; at < reads; ++at) {
        const std::string what = "read " + std::to_string(at);
        RunInterrupted(what.c_str(), {{CHostCall::Pread, 2, EINTR, false, "app.exe", at}},
                       [&] { EXPECT_EQ(AskVersion(u"C:\\work\\app.exe"), plain); });
        if (HasFailure())
            break; // a call that does not end would not end at the next read either
    }
}

// A read of the image that finds its end early (the file became shorter under the call) fails the
// copy, whichever read it is: no part of the file is taken for the whole.
TEST_F(FileTest, AReadOfAnImageThatEndsEarlyFailsTheCopy) {
    WriteBytes(u"C:\\work\\app.exe", jxtest::BuildVersionedPe(0x0001000200030004ull, 0x0005000600070008ull));
    const CVersionAnswer plain = AskVersion(u"C:\\work\\app.exe");
    ASSERT_GT(plain.size, 0u);
    std::vector<BYTE> copy(plain.size);
    const auto Copy = [&] { return GetFileVersionInfoW(u"C:\\work\\app.exe", 0, plain.size, copy.data()); };
    const int reads = jxtest::CountHostCalls(CHostCall::Pread, "app.exe", [&] { Copy(); });
    ASSERT_GE(reads, 2) << "the copy reads the headers and the resource";
    for (int at = 0; at < reads; ++at) {
        SCOPED_TRACE("read " + std::to_string(at));
        jxtest::CHostCallFaults ended(CHostCall::Pread, 1, 0 /* answers 0: the end */, false, "app.exe", at);
        SetLastError(0);
        EXPECT_FALSE(Copy());
        EXPECT_NE(GetLastError(), 0u);
    }
    SetLastError(0);
    EXPECT_TRUE(Copy()) << GetLastError();
}

// connect, send, recv and WSAPoll on a blocking socket: an interrupted host call is made again.
TEST(InterruptedWinsock, ConnectSendReceiveAndPollAreMadeAgain) {
    jxtest::TempMachineRoot root;
    // The server answers at once and then takes the client's word: no step of the client waits
    // for another that an interruption may have failed.
    std::string asked;
    {
        jxtest::LoopbackTcpServer server([&asked](int fd) {
            jxtest::SendAllTo(fd, "pong");
            asked = jxtest::ReceiveFrom(fd, 4);
        });
        const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ASSERT_NE(s, INVALID_SOCKET);
        const SOCKADDR_IN address = jxtest::LoopbackAddress(htons(server.Port()));
        RunInterrupted("connect", {{CHostCall::Connect, 2}}, [&] {
            WSASetLastError(0);
            EXPECT_EQ(connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
                << WSAGetLastError();
        });
        RunInterrupted("send", {{CHostCall::Send, 2}}, [&] {
            WSASetLastError(0);
            EXPECT_EQ(send(s, "ping", 4, 0), 4) << WSAGetLastError();
        });
        RunInterrupted("poll", {{CHostCall::Poll, 2}}, [&] {
            WSAPOLLFD entry{s, POLLRDNORM, 0};
            WSASetLastError(0);
            EXPECT_EQ(WSAPoll(&entry, 1, 10000), 1) << WSAGetLastError();
            EXPECT_EQ(entry.revents, POLLRDNORM);
        });
        RunInterrupted("recv", {{CHostCall::Recv, 2}}, [&] {
            char answer[8] = {};
            WSASetLastError(0);
            EXPECT_EQ(recv(s, answer, 4, 0), 4) << WSAGetLastError();
            EXPECT_EQ(std::string(answer), "pong");
        });
        EXPECT_EQ(closesocket(s), 0);
    }
    EXPECT_EQ(asked, "ping");
}

// The services' run state is one file of the machine under a file lock: a query waits while another
// process holds it, an interruption does not end that wait, and a lock taken is not asked again.
TEST(InterruptedServiceState, AQueryWaitsForTheRunStateThroughInterruptions) {
    jxtest::TempMachineRoot root;
    SC_HANDLE service = svctest::CreateTestService(u"JxWaiting", svctest::SvcRegProgram());
    ASSERT_NE(service, nullptr) << GetLastError();
    auto stopped = [service] {
        SERVICE_STATUS status = {};
        EXPECT_TRUE(QueryServiceStatus(service, &status)) << GetLastError();
        EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    };
    RunInterrupted("the lock of the run state", {{CHostCall::Flock, 2, EINTR, false, "state.lock"}}, stopped);
    if (HasFailure())
        return; // a query that did not end still holds the run state: no other could take it
    jxtest::ExpectWaitsForHeldLock(jxplat::MachinePath("services/state.lock"), stopped);
    CloseServiceHandle(service);
}
