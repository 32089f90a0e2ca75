// Drops the path conversion's process-wide state (the filter library, the volume-name cache) as the
// last driver disconnection does, so that the next conversion is the process's first again.
#pragma once

#include <memory>

#include "jxpropertybag/DriverConnection.h"

namespace pathtest {

inline void DropPathState() {
    const GUID anyClass = {0x5E1F7E57, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
    DriverConnectionRegistry& registry = DriverConnectionRegistry::Instance();
    std::shared_ptr<CSmartHandle> holder;
    const DWORD id = registry.AddConnection(anyClass, CreateEventW(nullptr, TRUE, FALSE, nullptr), holder);
    holder.reset();
    registry.RemoveConnection(anyClass, id);
}

} // namespace pathtest
