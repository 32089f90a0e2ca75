// A blocking connect that a signal interrupts: the host goes on connecting in the background (a
// second connect waits again, or answers "already connected" once the connection is made). The
// Winsock connect ends as the connection does.
#include <atomic>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <sys/syscall.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <windows.h>
#include "full_queue_listener.h"
#include "host_call_faults.h"
#include "jxplat/winsock.h"
#include "jxtest/machine_root.h"
#include "jxtest/tcp_server.h"
#include "loopback_address.h"

namespace {

void NoAction(int) {}

// Whether the thread waits in the host's connect call now.
bool WaitsInConnect(pid_t thread) {
    std::string call;
    std::getline(std::ifstream("/proc/self/task/" + std::to_string(thread) + "/syscall"), call);
    return call.rfind(std::to_string(SYS_connect) + " ", 0) == 0;
}

} // namespace

TEST(InterruptedWinsock, AConnectThatASignalInterruptsEndsAsTheConnectionDoes) {
    jxtest::TempMachineRoot root;
    jxtest::CFullQueueListener listener;
    ASSERT_TRUE(listener.Ready());
    struct sigaction action {
    }, saved{};
    action.sa_handler = NoAction; // no SA_RESTART: the host call ends with EINTR
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &saved), 0);

    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(s, INVALID_SOCKET);
    const SOCKADDR_IN address = jxtest::LoopbackAddress(listener.Port());
    std::atomic<pid_t> connecting{0};
    std::atomic<int> answer{-2};
    std::atomic<int> error{0};
    std::thread client([&] {
        connecting = static_cast<pid_t>(::syscall(SYS_gettid));
        WSASetLastError(0);
        const int got = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        error = WSAGetLastError();
        answer = got;
    });
    while (answer == -2 && (connecting == 0 || !WaitsInConnect(connecting)))
        std::this_thread::yield();
    const bool waited = answer == -2;
    EXPECT_TRUE(waited) << "the connect did not wait for the full queue";
    if (waited)
        EXPECT_EQ(::syscall(SYS_tgkill, ::getpid(), connecting.load(), SIGUSR1), 0);
    ASSERT_GE(listener.Accept(), 0); // room in the queue again: the resent packet is taken
    client.join();
    ::sigaction(SIGUSR1, &saved, nullptr);

    EXPECT_EQ(answer, 0) << "Winsock error " << error;
    const int accepted = listener.Accept();
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(send(s, "x", 1, 0), 1) << WSAGetLastError();
    EXPECT_EQ(jxtest::CFullQueueListener::ReceiveByte(accepted), 'x');
    closesocket(s);
}

// The signal comes as the connection is made: the host's connect has done its work and answers
// EINTR. Made again, it would answer "already connected".
TEST(InterruptedWinsock, AConnectInterruptedAsTheConnectionIsMadeSucceeds) {
    jxtest::TempMachineRoot root;
    std::string heard;
    {
        jxtest::LoopbackTcpServer server([&heard](int fd) {
            heard = jxtest::ReceiveFrom(fd, 1);
            jxtest::SendAllTo(fd, "y");
        });
        const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ASSERT_NE(s, INVALID_SOCKET);
        const SOCKADDR_IN address = jxtest::LoopbackAddress(htons(server.Port()));
        {
            jxtest::CHostCallFaults interrupted(jxtest::CHostCall::ConnectDone, 1);
            // The wait for the connect's outcome is interrupted too, once.
            jxtest::CHostCallFaults waitInterrupted(jxtest::CHostCall::Poll, 1);
            WSASetLastError(0);
            EXPECT_EQ(connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0)
                << "Winsock error " << WSAGetLastError();
            EXPECT_EQ(interrupted.Left(), 0);
            EXPECT_EQ(waitInterrupted.Left(), 0);
        }
        EXPECT_EQ(send(s, "x", 1, 0), 1) << WSAGetLastError();
        char answer = 0;
        EXPECT_EQ(recv(s, &answer, 1, 0), 1) << WSAGetLastError();
        EXPECT_EQ(answer, 'y');
        closesocket(s);
    }
    EXPECT_EQ(heard, "x");
}
