// The lock of the services' run state is the machine's, through its lock file, so that another
// process never reads or writes the state halfway through a change: a call that takes it again
// while it holds it (a control that reads a service's state) keeps it until its outermost hold ends.
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "jxplat/machine.h"
#include "jxtest/machine_root.h"
#include "service/svc_lock.h"

namespace {

// Another process's try of the lock: a description of the lock file of its own.
bool AnotherProcessCouldLock(const std::string& lockFile) {
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return taken;
}

TEST(RunStateLock, AHoldTakenAgainKeepsTheLockUntilTheOutermostEnds) {
    jxtest::TempMachineRoot root;
    const std::string lockFile = jxplat::MachinePath("services/state.lock");
    {
        jxplat::svc::CRunStateLock outer;
        EXPECT_FALSE(AnotherProcessCouldLock(lockFile));
        {
            jxplat::svc::CRunStateLock inner;
            EXPECT_FALSE(AnotherProcessCouldLock(lockFile));
        }
        EXPECT_FALSE(AnotherProcessCouldLock(lockFile)) << "the inner hold's end let the lock go";
    }
    EXPECT_TRUE(AnotherProcessCouldLock(lockFile));
}

} // namespace
