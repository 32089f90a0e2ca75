// Names of the files that a service's program writes for the service manager.
#include "jxplat/servicefiles.h"
#include "jxplat/text.h"

namespace jxplat {

std::string ServiceReadyFile(const std::string& rootHostPath, std::u16string_view serviceName) {
    return rootHostPath + "/services/" + jxtext::Utf16ToUtf8(jxtext::Fold(serviceName)) + ".ready";
}

} // namespace jxplat
