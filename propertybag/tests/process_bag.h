// The process bag of the calling process, through the driver's process list, and the driver
// double's count of requests.
#pragma once

#include <memory>
#include <string>

#include "jxpropertybag/DriverConnection.h"
#include "jxpropertybag/PropertyBag.h"
#include "jxtest/driver_double.h"

namespace bagtest {

inline std::shared_ptr<CMHProcessBag> OwnProcess(CFileManager& manager) {
    std::shared_ptr<CMHProcessList> list;
    if (!manager.GetDriverBag(list))
        return nullptr;
    std::shared_ptr<CMHPropertyBag> item;
    if (!list->GetBagProperty(u"#__GetItemByID__", item, GetCurrentProcessId()))
        return nullptr;
    std::shared_ptr<CMHProcessBag> process;
    CMHPropertyBag::MoveTo(*item, process);
    return process;
}

// The requests the driver double has answered so far; -1 when it tells none.
inline long Requests() {
    const std::string status = jxtest::CDriverDouble::Status();
    const size_t at = status.find("requests=");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 9));
}

} // namespace bagtest
