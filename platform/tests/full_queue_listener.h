// Test support: a loopback listener of the host whose queue of connections is full, so that the
// host drops the next connection's first packet and that connection's connect waits for the
// packet's resend (about a second). Kept apart from the Windows headers, whose socket names clash
// with the host's.
#pragma once

#include <vector>

namespace jxtest {

class CFullQueueListener {
public:
    CFullQueueListener();
    ~CFullQueueListener();
    CFullQueueListener(const CFullQueueListener&) = delete;
    CFullQueueListener& operator=(const CFullQueueListener&) = delete;

    bool Ready() const { return m_filler >= 0; }
    unsigned short Port() const { return m_port; } // in network order
    // Takes the oldest connection of the queue (room for one more); its host descriptor or -1.
    int Accept();
    // One byte received on a connection Accept gave; -1 when none came.
    static int ReceiveByte(int fd);

private:
    int m_listener = -1;
    int m_filler = -1;
    unsigned short m_port = 0;
    std::vector<int> m_accepted;
};

} // namespace jxtest
