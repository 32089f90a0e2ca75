// What the test process holds of the stand-in's resources (header only): handles (kernel objects,
// registry keys and sockets), environment blocks, COM objects, service handles, and whether the
// calling thread still acts as another user. A test takes it before and after the code under test
// and compares, so that a release forgotten on any path is a failure.
#pragma once

#include <ostream>

#include <windows.h>

#include "jxplat/resource_counts.h"

namespace jxtest {

struct CHeldResources {
    DWORD handles = 0;
    size_t environmentBlocks = 0;
    size_t comObjects = 0;
    size_t serviceHandles = 0;
    bool impersonating = false; // the calling thread acts as another user

    static CHeldResources Now() {
        CHeldResources held;
        GetProcessHandleCount(GetCurrentProcess(), &held.handles);
        held.environmentBlocks = jxplat::LiveEnvironmentBlocksForTesting();
        held.comObjects = jxplat::LiveComObjectsForTesting();
        held.serviceHandles = jxplat::OpenServiceHandlesForTesting();
        held.impersonating = jxplat::ThreadImpersonatesForTesting();
        return held;
    }
    bool operator==(const CHeldResources&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const CHeldResources& held) {
    return out << "{handles " << held.handles << ", environment blocks " << held.environmentBlocks
               << ", COM objects " << held.comObjects << ", service handles " << held.serviceHandles
               << (held.impersonating ? ", impersonating" : "") << "}";
}

} // namespace jxtest
