// Files that a service's own program writes below the machine root for the stand-in's service
// manager. A test's service program (a driver double, a test server) names them with these
// functions, as the service manager does.
#pragma once

#include <string>
#include <string_view>

namespace jxplat {

// The ready file of a service: <root>/services/<folded name>.ready. A driver's start, and that of
// a service of readyServices, returns once its program has written it.
std::string ServiceReadyFile(const std::string& rootHostPath, std::u16string_view serviceName);

} // namespace jxplat
