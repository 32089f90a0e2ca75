// The record a run keeps of a service it stopped or unregistered, read back by a later run: a
// service that is gone (its run unregistered it and then ended by force) has the start type its
// record holds, when the record is complete.
#include <gtest/gtest.h>

#include "jxbase/reg.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"
#include "jxtest/machine_root.h"

using namespace JxSetup::Data;

namespace {

const std::u16string kProductId = u"{5A1C7E22-3B4D-4E6F-9A8B-0C1D2E3F4A5B}";
const std::u16string kRecords = u"JxSetup\\" + kProductId + u"\\ServiceStates";

TEST(ServiceRecords, AGoneServiceHasTheStartTypeOfItsCompleteRecord) {
    struct Case {
        const char* name;
        bool recorded;
        const char16_t* program; // set when the run unregistered the service
        DWORD startType;
        DWORD expected;
    };
    const Case cases[] = {
        {"Unregistered", true, u"C:\\Program Files\\Acme\\svc.exe", 2, 2},
        {"UnregisteredDisabled", true, u"C:\\Program Files\\Acme\\svc.exe", 4, 4},
        {"OnlyStopped", true, u"", 2, 0},
        {"StartTypeNotKnown", true, u"C:\\Program Files\\Acme\\svc.exe", 0, 0},
        {"NoRecord", false, u"", 0, 0},
    };
    for (const Case& c : cases) {
        jxtest::TempMachineRoot root;
        const std::u16string key = kRecords + u"\\AcmeSvc";
        if (c.recorded) {
            CReg::PutIntToRegistry(HKEY_CLASSES_ROOT, key.c_str(), u"StartType", c.startType, 0);
            CReg::PutIntToRegistry(HKEY_CLASSES_ROOT, key.c_str(), u"Running", 1, 0);
            if (*c.program)
                CReg::PutStringToRegistry(HKEY_CLASSES_ROOT, key.c_str(), u"ImageFile", c.program,
                                          CRegStringType::Sz, 0);
        }
        JxData data;
        data.m_ProductInfo.productid = kProductId;
        EXPECT_EQ(data.GetStoredServiceStartType(u"AcmeSvc"), c.expected) << c.name;
        // The record of another product is not this product's.
        JxData other;
        other.m_ProductInfo.productid = u"{00000000-0000-0000-0000-000000000001}";
        EXPECT_EQ(other.GetStoredServiceStartType(u"AcmeSvc"), 0u) << c.name;
    }
}

} // namespace
