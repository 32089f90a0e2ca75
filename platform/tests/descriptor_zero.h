// The host's descriptor 0 set aside for a scope: the next file opened gets it, as in a program
// started without standard input.
#pragma once

#include <unistd.h>

class CFreeDescriptorZero {
public:
    CFreeDescriptorZero() : m_saved(::dup(0)) { ::close(0); }
    ~CFreeDescriptorZero() {
        if (m_saved >= 0) {
            ::dup2(m_saved, 0);
            ::close(m_saved);
        }
    }
    CFreeDescriptorZero(const CFreeDescriptorZero&) = delete;
    CFreeDescriptorZero& operator=(const CFreeDescriptorZero&) = delete;

private:
    int m_saved;
};
