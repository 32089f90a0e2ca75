// The host's poll as the sockets see it: each entry answers for its own descriptor, and a poll of
// no descriptors is a plain wait.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "net/hostnet.h"

namespace hostnet = jxplat::hostnet;

TEST(HostPoll, NoDescriptorsIsAWaitWithNoneReady) {
    int error = -1;
    EXPECT_EQ(hostnet::Poll(nullptr, 0, 0, &error), 0);
}

TEST(HostPoll, EachEntryAnswersForItsOwnDescriptor) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(::write(pair[1], "x", 1), 1);
    hostnet::PollEntry entries[2] = {{pair[1], true, false, false, false, false, false, false},
                                     {pair[0], true, false, false, false, false, false, false}};
    int error = 0;
    EXPECT_EQ(hostnet::Poll(entries, 2, 0, &error), 1);
    EXPECT_FALSE(entries[0].readable); // nothing was written towards it
    EXPECT_TRUE(entries[1].readable);
    ::close(pair[0]);
    ::close(pair[1]);
}
