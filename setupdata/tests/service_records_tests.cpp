// The record a run keeps of a service it stopped or unregistered, read back by a later run: a
// service that is gone (its run unregistered it and then ended by force) has the start type its
// record holds, when the record is complete; one that is there keeps the start type stored at the
// first look, never raised.
#include <gtest/gtest.h>

#include "jxbase/reg.h"
#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"

using namespace JxSetup::Data;

namespace {

const std::u16string kProductId = u"{5A1C7E22-3B4D-4E6F-9A8B-0C1D2E3F4A5B}";
const std::u16string kRecords = u"JxSetup\\" + kProductId + u"\\ServiceStates";

// Registers the service AcmeSvc with the start type the records are about.
void CreateAcmeService(DWORD startType) {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service =
        CreateServiceW(scm, u"AcmeSvc", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, startType,
                       SERVICE_ERROR_NORMAL, u"C:\\svc.exe", nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    CloseServiceHandle(service);
    CloseServiceHandle(scm);
}

// Shuts AcmeSvc down as the product's row that stops it through the service manager does.
void ShutDownAcmeService() {
    JxData data;
    data.m_ProductInfo.productid = kProductId;
    JxService row;
    row.name = u"AcmeSvc";
    row.shutdownoption = u"SCM";
    data.m_InstallServices.push_back(row);
    data.ShutdownService(u"AcmeSvc");
}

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

// A failed run gives a service back the start type it had before the run: its record's when the
// record holds one, else the one the run found at its start, else the configured one. A record whose
// start type did not reach the registry (0) holds none.
TEST(ServiceRecords, AFailedRunGivesAServiceBackTheStartTypeItHadBefore) {
    struct Case {
        const char* name;
        int recorded;       // -1: no record; otherwise its StartType value
        int32_t foundFirst; // the start type the run found at its start (0: none)
        DWORD expected;
    };
    const Case cases[] = {
        {"Recorded", SERVICE_DISABLED, SERVICE_DEMAND_START, SERVICE_DISABLED},
        {"RecordWithoutStartType", 0, SERVICE_DEMAND_START, SERVICE_DEMAND_START},
        {"NoRecord", -1, SERVICE_DEMAND_START, SERVICE_DEMAND_START},
        {"NothingKnown", 0, 0, SERVICE_AUTO_START},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jxtest::TempMachineRoot root;
        ASSERT_NO_FATAL_FAILURE(CreateAcmeService(SERVICE_DISABLED));
        const std::u16string key = kRecords + u"\\AcmeSvc";
        if (c.recorded >= 0) {
            CReg::PutIntToRegistry(HKEY_CLASSES_ROOT, key.c_str(), u"StartType",
                                   static_cast<DWORD>(c.recorded), 0);
            CReg::PutIntToRegistry(HKEY_CLASSES_ROOT, key.c_str(), u"Running", 1, 0);
        }
        JxData data;
        data.m_ProductInfo.productid = kProductId;
        JxService row;
        row.name = u"AcmeSvc";
        row.m_StoredStartType = c.foundFirst;
        data.m_InstallServices.push_back(row);
        data.FallBackActivateServiceByReg(u"AcmeSvc");
        EXPECT_EQ(CReg::GetIntFromRegistry(HKEY_LOCAL_MACHINE,
                                           u"SYSTEM\\CurrentControlSet\\Services\\AcmeSvc", u"Start", 99, 0),
                  c.expected);
    }
}

// The shutdown records what the service was before it touches it: the start type and whether it
// ran, below the product's key, and no program.
TEST(ServiceRecords, TheShutdownRecordsTheServiceBeforeItTouchesIt) {
    jxtest::TempMachineRoot root;
    ASSERT_NO_FATAL_FAILURE(CreateAcmeService(SERVICE_DEMAND_START));
    jxtest::CLogCapture log;
    ShutDownAcmeService();
    EXPECT_FALSE(log.Has("ERROR", "could not be stored")) << "every value reached the registry\n"
                                                          << log.Dump();
    const std::u16string key = kRecords + u"\\AcmeSvc";
    EXPECT_EQ(CReg::GetIntFromRegistry(HKEY_CLASSES_ROOT, key.c_str(), u"StartType", 99, 0),
              SERVICE_DEMAND_START);
    EXPECT_EQ(CReg::GetIntFromRegistry(HKEY_CLASSES_ROOT, key.c_str(), u"Running", 99, 0), 0u);
    // A service that is only stopped keeps its program: its record names none, so it never reads
    // as the complete record of an unregistered service.
    EXPECT_FALSE(CReg::ValueExists(HKEY_CLASSES_ROOT, key.c_str(), u"ImageFile", 0));
    EXPECT_FALSE(CReg::ValueExists(HKEY_CLASSES_ROOT, key.c_str(), u"Argument", 0));
}

// The end of an uninstallation forgets every record the product's runs left (the services are gone
// for good), and only this product's: each record is found, not just the one asked for by name.
TEST(ServiceRecords, AnUninstallationForgetsEveryRecordOfItsProductOnly) {
    jxtest::TempMachineRoot root;
    jxtest::CLogCapture log;
    const std::u16string other = u"JxSetup\\{00000000-0000-0000-0000-000000000001}\\ServiceStates\\AcmeSvc";
    for (const std::u16string& key : {kRecords + u"\\AcmeSvc", kRecords + u"\\AcmeHelper", other})
        CReg::PutIntToRegistry(HKEY_CLASSES_ROOT, key.c_str(), u"StartType", 2, 0);
    JxData data;
    data.m_ProductInfo.productid = kProductId;
    ASSERT_TRUE(data.SetInstallMode(u"Uninstall"));
    data.CheckServicesGivenBack();
    EXPECT_FALSE(CReg::IsValidPath(HKEY_CLASSES_ROOT, (kRecords + u"\\AcmeSvc").c_str(), 0)) << log.Dump();
    EXPECT_FALSE(CReg::IsValidPath(HKEY_CLASSES_ROOT, (kRecords + u"\\AcmeHelper").c_str(), 0));
    EXPECT_TRUE(CReg::IsValidPath(HKEY_CLASSES_ROOT, other.c_str(), 0));
    EXPECT_FALSE(data.m_SequenceData.m_bFailure);
}

// A service that is there: the start type stored at the first look stays until the service is
// active again. A lower current start type replaces it, a higher one yields to it (a setup disabled
// the service), and the log says which of the two is wrong; an equal one or a stored 0 changes
// nothing and is no fault.
TEST(ServiceRecords, TheStoredStartTypeOfAServiceThatIsThereIsNeverRaised) {
    const char* const kStoredWrong = "The stored value is invalid and will be restored by current value.";
    const char* const kCurrentWrong =
        "The current StartType is invalid and will be restored by stored value.";
    struct Case {
        const char* name;
        DWORD current;
        int stored; // -1: nothing stored
        bool skipSave;
        DWORD result;
        int storedAfter; // -1: nothing stored
        const char* note;
        bool diskFull = false; // the registry takes no more: what is to be stored is logged as not stored
    };
    const Case cases[] = {
        {"FirstLook", 3, -1, false, 3, 3, "No temporary stored StartType found."},
        {"FirstLookNotSaved", 3, -1, true, 3, -1, "Save service state skipped: AcmeSvc"},
        {"Lowered", 2, 3, false, 2, 2, kStoredWrong},
        {"DisabledBySetup", 4, 2, false, 2, 2, kCurrentWrong},
        {"Same", 3, 3, false, 3, 3, nullptr},
        {"StoredZero", 4, 0, false, 4, 0, nullptr},
        {"FirstLookOnAFullDisk", 3, -1, false, 3, -1, "No temporary stored StartType found.", true},
        {"LoweredOnAFullDisk", 2, 3, false, 2, 3, kStoredWrong, true},
    };
    const WCHAR* const kStates = u"JxSetup\\ServiceStates";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jxtest::TempMachineRoot root;
        jxtest::CLogCapture log;
        ASSERT_NO_FATAL_FAILURE(CreateAcmeService(c.current));
        if (c.stored >= 0)
            CReg::PutIntToRegistry(HKEY_CLASSES_ROOT, kStates, u"AcmeSvc", static_cast<DWORD>(c.stored), 0);
        if (c.diskFull) {
            jxplat::MachineDescription machine = jxplat::Machine();
            machine.faultDiskFull = true;
            machine.faultDiskFullAfterBytes = 0;
            machine.faultDiskFullFolder = "C:\\Windows\\System32\\config";
            root.Describe(machine);
        }
        JxData data;
        data.SetSkipSaveServiceStates(c.skipSave);
        EXPECT_EQ(data.GetStoredServiceStartType(u"AcmeSvc"), c.result);
        EXPECT_EQ(log.Has("ERROR", "The start type of service AcmeSvc can't be stored: (112)"), c.diskFull)
            << log.Dump();
        const bool stored = CReg::ValueExists(HKEY_CLASSES_ROOT, kStates, u"AcmeSvc", 0);
        EXPECT_EQ(stored, c.storedAfter >= 0);
        if (stored)
            EXPECT_EQ(CReg::GetIntFromRegistry(HKEY_CLASSES_ROOT, kStates, u"AcmeSvc", 99, 0),
                      static_cast<DWORD>(c.storedAfter));
        for (const char* note : {kStoredWrong, kCurrentWrong})
            EXPECT_EQ(log.Has("LP_INFO", note), c.note == note) << note << "\n" << log.Dump();
        if (c.note)
            EXPECT_TRUE(log.Has("LP_INFO", c.note)) << log.Dump();
    }
}

// A record is whole or logged as not stored: a value that the registry does not take (a full disk
// keeps the hive from growing) is not made good by the one stored after it. The record's key
// claims the bytes of its name "AcmeSvc" (14), "StartType" 22 with its data, "Running" 18.
TEST(ServiceRecords, ARecordThatIsNotWholeIsLoggedAsNotStored) {
    struct Case {
        const char* name;
        unsigned long long room;
        bool startTypeStored;
        bool runningStored;
    };
    const Case cases[] = {
        {"NoKey", 13, false, false},
        {"NoValue", 14, false, false},
        {"OnlyRunning", 14 + 18, false, true},
        {"OnlyStartType", 14 + 22, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jxtest::TempMachineRoot root;
        ASSERT_NO_FATAL_FAILURE(CreateAcmeService(SERVICE_DEMAND_START));
        // The product's key is there from an earlier record: only the service's own key is new.
        HKEY records = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, kRecords.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &records, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(records);
        jxplat::MachineDescription machine = jxplat::Machine();
        machine.faultDiskFull = true;
        machine.faultDiskFullAfterBytes = c.room;
        machine.faultDiskFullFolder = "C:\\Windows\\System32\\config";
        root.Describe(machine);
        jxtest::CLogCapture log;
        ShutDownAcmeService();
        EXPECT_TRUE(log.Has("ERROR", "The state of service AcmeSvc could not be stored.")) << log.Dump();
        const std::u16string key = kRecords + u"\\AcmeSvc";
        EXPECT_EQ(CReg::ValueExists(HKEY_CLASSES_ROOT, key.c_str(), u"StartType", 0), c.startTypeStored);
        EXPECT_EQ(CReg::ValueExists(HKEY_CLASSES_ROOT, key.c_str(), u"Running", 0), c.runningStored);
    }
}

} // namespace
