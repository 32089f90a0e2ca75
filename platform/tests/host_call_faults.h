// Test support: the next calls of a host function that the stand-in makes fail as a signal makes
// them fail (EINTR), or with another error number, without reaching the host. The platform's
// retries and fallbacks are then driven by the test, not by the timing of a signal.
#pragma once

#include <cerrno>

namespace jxtest {

enum class CHostCall {
    Read,
    Write,
    Pread,
    Pwrite,
    CopyFileRange,
    Flock,
    Waitpid,
    Poll,
    Send,
    Recv,
    InotifyInit,
    Connect,
    ConnectDone, // the host's connect is made, then answered as interrupted (a signal at its end)
    Fstat,       // the status of an open descriptor
    GetXattr,    // the read of an extended attribute, by path or by descriptor
    SetXattr,    // the write of an extended attribute, by path or by descriptor
    Count
};

// Arms the next `count` calls of `call` to fail with `error`: calls on the arming thread only, or
// on any thread of the program (a thread that the stand-in starts itself); with `on`, only calls on
// a host path that holds that text (the path of the descriptor, or the one a call by name takes);
// with `after`, the first `after` of those calls pass and the next `count` fail. An `error` of 0
// makes each call do nothing and answer 0, its error number left as it was (a read or a copy at the
// end of its source, a wait that timed out), or, with a `stale` error number, that one left in it (as
// a call that succeeds may leave any). The destructor takes back those no call took.
class CHostCallFaults {
public:
    CHostCallFaults(CHostCall call, int count, int error = EINTR, bool anyThread = false, const char* on = "",
                    int after = 0, int stale = 0);
    ~CHostCallFaults();
    CHostCallFaults(const CHostCallFaults&) = delete;
    CHostCallFaults& operator=(const CHostCallFaults&) = delete;

    // How many of the armed failures no call has taken yet.
    int Left() const;
    // How many of the calls that pass before the armed ones have not been made yet.
    int Passing() const;

private:
    CHostCall m_call;
    unsigned m_arming;
};

} // namespace jxtest
