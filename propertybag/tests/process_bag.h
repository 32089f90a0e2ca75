// The process bag of the calling process, through the driver's process list.
#pragma once

#include <memory>

#include "jxpropertybag/DriverConnection.h"
#include "jxpropertybag/PropertyBag.h"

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

} // namespace bagtest
