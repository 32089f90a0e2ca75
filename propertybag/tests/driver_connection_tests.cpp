#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "jxplat/servicefiles.h"
#include "jxplat/text.h"
#include "jxpropertybag/DriverConnection.h"
#include "jxpropertybag/MhvIoctl.h"
#include "jxpropertybag/PropertyBag.h"
#include "jxtest/driver_double.h"
#include "jxtest/held_resources.h"
#include "jxtest/machine_root.h"
#include "jxtest/run_program.h"

namespace {

// The interception driver's service, whose program is the driver double.
SC_HANDLE CreateDoubleDriverService(SC_HANDLE scm) {
    const std::u16string image = jxtext::Format(u"\"%s\" --root \"%s\" --service JxQuorvel",
                                                jxplat::HostToWindowsPath(jxtest::DriverDoublePath()).c_str(),
                                                jxtext::Utf8ToUtf16(jxplat::MachineRoot()).c_str());
    return CreateServiceW(scm, u"JxQuorvel", u"JxQuorvel", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                          SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr,
                          nullptr, nullptr, nullptr);
}

class DriverConnection : public ::testing::Test {
protected:
    jxtest::TempMachineRoot m_Root;
};

TEST_F(DriverConnection, DefaultControlDeviceNames) {
    EXPECT_EQ(CMHPropertyBagDriver(u"Abc64", 0, nullptr, nullptr, true, u"").ControlDeviceName(),
              u"AbcMasterControlDevice0");
    EXPECT_EQ(CMHPropertyBagDriver(u"Abc64", 0, nullptr, nullptr, false, u"").ControlDeviceName(),
              u"AbcControlDevice0");
    EXPECT_EQ(CMHPropertyBagDriver(u"64", 0, nullptr, nullptr, true, u"").ControlDeviceName(),
              u"64MasterControlDevice0");
    EXPECT_EQ(CLegacyProcessManager(false).ControlDeviceName(), u"JxBehaveControlDevice0");
    jxtest::WriteMachineFile(u"C:\\Windows\\SysWOW64\\drivers\\JxBehave2.sys");
    jxtest::WriteMachineFile(u"C:\\Windows\\System32\\drivers\\JxBehave2.sys");
    CLegacyProcessManager second(true);
    EXPECT_EQ(second.DriverName(), u"JxBehave2");
    EXPECT_EQ(second.ControlDeviceName(), u"JxBehaveMasterControlDevice1");
}

// A 32-bit client on 64-bit Windows looks for the second legacy driver in the real System32 (its
// redirection switched off for the look) and leaves the redirection of its thread on again.
TEST_F(DriverConnection, TheLegacyClientLooksPastTheRedirectionAndTurnsItBackOn) {
    ASSERT_TRUE(IsWow64());
    jxtest::WriteMachineFile(u"C:\\Windows\\System32\\drivers\\JxBehave2.sys"); // the 64-bit folder
    jxtest::WriteMachineFile(u"C:\\Windows\\SysWOW64\\only32.txt");
    CLegacyProcessManager legacy(true);
    EXPECT_EQ(legacy.DriverName(), u"JxBehave2");
    EXPECT_NE(GetFileAttributesW(u"C:\\Windows\\System32\\only32.txt"), INVALID_FILE_ATTRIBUTES)
        << "System32 leads to SysWOW64 again";
}

TEST_F(DriverConnection, TriesLowerDigitsOfTheControlDevice) {
    jxtest::CDriverDouble driver({"--device", "QuorvelControlDevice1"});
    ASSERT_TRUE(driver.Ready());
    CProcessManager manager(false);
    ASSERT_TRUE(manager.Connect(false, false));
    EXPECT_EQ(manager.ControlDeviceName(), u"QuorvelControlDevice1");
    std::u16string plain = u"Plain";
    EXPECT_EQ(OpenControlDevice(plain, GENERIC_READ), INVALID_HANDLE_VALUE);
    EXPECT_EQ(plain, u"Plain");
}

// Only a name that ends in a digit has other names to try: a name of no digit is not cut to its stem,
// even where a device of the stem's name is served.
TEST_F(DriverConnection, ANameWithoutADigitIsTheOnlyOneTried) {
    jxtest::CDriverDouble driver({"--device", "Plai"});
    ASSERT_TRUE(driver.Ready());
    const struct {
        const char16_t* name;
        bool opened;
    } cases[] = {{u"Plain", false}, {u"Plai:", false}, {u"Plai/", false}, {u"Plai0", true}, {u"Plai9", true}};
    for (const auto& c : cases) {
        std::u16string name = c.name;
        const HANDLE handle = OpenControlDevice(name, GENERIC_READ);
        EXPECT_EQ(handle != INVALID_HANDLE_VALUE, c.opened) << jxtext::Utf16ToUtf8(c.name);
        EXPECT_EQ(name, c.opened ? u"Plai" : c.name) << jxtext::Utf16ToUtf8(c.name);
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
}

TEST_F(DriverConnection, ClientsOfOneClassShareTheRegistry) {
    jxtest::CDriverDouble driver;
    ASSERT_TRUE(driver.Ready());
    DriverConnectionRegistry& registry = DriverConnectionRegistry::Instance();
    registry.SetNextConnectionIdForTesting(0xFFFFFFFF);
    CProcessManager first(true);
    CProcessManager second(true);
    ASSERT_TRUE(first.Connect(false, false));
    ASSERT_TRUE(second.Connect(false, false));
    EXPECT_EQ(first.ConnectionId(), 0xFFFFFFFFu);
    EXPECT_EQ(second.ConnectionId(), 1u) << "the id counter skips the no-connection id when it wraps";
    EXPECT_EQ(registry.HandleCount(kFileManagerClassId), 2u);
    const DWORD id = first.ConnectionId();
    EXPECT_TRUE(first.Connect(false, false));
    EXPECT_EQ(first.ConnectionId(), id) << "connecting a connected client keeps its connection";
    first.Disconnect();
    EXPECT_EQ(first.GetDeviceHandle(), INVALID_HANDLE_VALUE);
    EXPECT_NE(second.GetDeviceHandle(), INVALID_HANDLE_VALUE);
    second.Disconnect();
    EXPECT_EQ(registry.LiveConnections(), 0);
    EXPECT_EQ(jxtest::CDriverDouble::OpenBags(), 0) << jxtest::CDriverDouble::Status();
}

// Completion events come from the pool only while a driver connection lives.
TEST_F(DriverConnection, CompletionEventsComeOnlyWhileAConnectionLives) {
    DriverConnectionRegistry& registry = DriverConnectionRegistry::Instance();
    ASSERT_EQ(registry.LiveConnections(), 0);
    EXPECT_EQ(registry.AcquireEvent(), nullptr) << "no connection";
    const GUID classId = {0x5E1F7E57, 0x0303, 0x0404, {8, 7, 6, 5, 4, 3, 2, 1}};
    std::shared_ptr<CSmartHandle> holder;
    const DWORD id = registry.AddConnection(classId, CreateEventW(nullptr, TRUE, FALSE, nullptr), holder);
    CSmartHandle* event = registry.AcquireEvent();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event->Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "not signalled";
    registry.ReleaseEvent(event);
    CSmartHandle* again = registry.AcquireEvent();
    EXPECT_EQ(again, event) << "an event given back is the next one handed out";
    registry.ReleaseEvent(again);
    holder.reset();
    registry.RemoveConnection(classId, id);
    EXPECT_EQ(registry.AcquireEvent(), nullptr) << "the last connection went";
}

// Every request on a connection takes a completion event from the pool and gives it back, whether
// the driver answers or refuses: a long run of requests opens no new handle.
TEST_F(DriverConnection, ManyRequestsOnOneConnectionLeaveTheHandleCountFlat) {
    jxtest::CDriverDouble driver;
    ASSERT_TRUE(driver.Ready());
    CProcessManager manager(true);
    ASSERT_TRUE(manager.Connect(false, false));
    auto request = [&] {
        ULONGLONG unknownBag = 0x77; // the double refuses the release of a bag it does not know
        return MhvDeviceIoControl(manager.GetDeviceHandle(), IOCTL_MHV_RELEASE_PROPERTYBAG, &unknownBag,
                                  sizeof(unknownBag), nullptr, 0);
    };
    EXPECT_FALSE(request()) << "the first request fills the pool";
    DWORD before = 0;
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &before));
    for (int i = 0; i < 50; ++i)
        EXPECT_FALSE(request());
    DWORD after = 0;
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &after));
    EXPECT_EQ(after, before);
    manager.Disconnect();
}

// Class ids that differ in one field only are two classes: each keeps its own connections.
TEST_F(DriverConnection, ClassIdsThatDifferInOneFieldKeepTheirOwnHandles) {
    const GUID first = {0x5E1F7E57, 0x0101, 0x0202, {1, 2, 3, 4, 5, 6, 7, 8}};
    std::vector<GUID> classes(5, first);
    classes[1].Data1 += 1;
    classes[2].Data2 += 1;
    classes[3].Data3 += 1;
    classes[4].Data4[7] += 1;
    DriverConnectionRegistry& registry = DriverConnectionRegistry::Instance();
    std::vector<DWORD> ids;
    for (const GUID& classId : classes) {
        std::shared_ptr<CSmartHandle> holder;
        ids.push_back(registry.AddConnection(classId, CreateEventW(nullptr, TRUE, FALSE, nullptr), holder));
    }
    for (size_t i = 0; i < classes.size(); ++i)
        EXPECT_EQ(registry.HandleCount(classes[i]), 1u) << "class " << i;
    for (size_t i = 0; i < classes.size(); ++i) {
        registry.RemoveConnection(classes[i], ids[i]);
        EXPECT_EQ(registry.HandleCount(classes[i]), 0u) << "class " << i;
        for (size_t j = i + 1; j < classes.size(); ++j)
            EXPECT_EQ(registry.HandleCount(classes[j]), 1u) << "class " << j << " after " << i << " went";
    }
}

// Holders given back below the cap are reused and those above it destroyed; the last
// disconnection, not an earlier one, empties the holder pool with the pools of values and caches.
TEST_F(DriverConnection, TheLastDisconnectionEmptiesThePools) {
    CHandleHolderPool& holders = CHandleHolderPool::Instance();
    std::vector<CSmartHandle*> taken;
    for (int i = 0; i < 70; ++i) {
        CSmartPtr<CSmartHandle> holder;
        holders.Allocate(holder);
        holder->Attach(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        taken.push_back(holder.Detach());
    }
    for (CSmartHandle* holder : taken)
        holders.Free(holder);
    EXPECT_EQ(holders.PooledCount(), 64) << "holders above the cap are destroyed";
    CSmartPtr<CSmartHandle> again;
    holders.Allocate(again);
    EXPECT_EQ(again.Get(), taken[63]) << "the holder pooled last is reused first";
    EXPECT_EQ(again->Get(), INVALID_HANDLE_VALUE) << "a pooled holder's handle is closed";
    holders.Free(again.Detach());

    CSmartPtr<SmartPropertyValue> value;
    CPropertyValuePool::Instance().Allocate(value);
    CPropertyValuePool::Instance().Free(value.Detach());
    CSmartPtr<CMHPropertyBag::ValueCachetype> cache;
    CMHPropertyBag::CachePool::Instance().Allocate(cache);
    CMHPropertyBag::CachePool::Instance().Free(cache.Detach());

    jxtest::CDriverDouble driver;
    ASSERT_TRUE(driver.Ready());
    CProcessManager first(false);
    CProcessManager second(false);
    ASSERT_TRUE(first.Connect(false, false));
    ASSERT_TRUE(second.Connect(false, false));
    first.Disconnect();
    EXPECT_EQ(holders.PooledCount(), 64) << "a connection is still held";
    EXPECT_EQ(CPropertyValuePool::Instance().PooledCount(), 1);
    second.Disconnect();
    EXPECT_EQ(holders.PooledCount(), 0);
    EXPECT_EQ(CPropertyValuePool::Instance().PooledCount(), 0);
    EXPECT_EQ(CMHPropertyBag::CachePool::Instance().PooledCount(), 0);
}

TEST_F(DriverConnection, AbsentDriverFailsAndTheLegacyRetryKeepsTheFirstError) {
    CProcessManager manager(true);
    EXPECT_FALSE(manager.Connect(false, false));
    EXPECT_FALSE(manager.Connect(true, false)) << "no driver service to start";
    EXPECT_EQ(manager.ControlDeviceName(), u"QuorvelMasterControlDevice3");
    CLegacyProcessManager legacy(true);
    EXPECT_FALSE(legacy.Connect(false, false));
    EXPECT_EQ(legacy.DriverName(), u"JxBehave");
    EXPECT_EQ(legacy.ControlDeviceName(), u"JxBehaveMasterControlDevice0");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// The legacy client keeps the first driver whose device opens: its own, else the second driver's.
TEST_F(DriverConnection, LegacyDriverConnectsThroughItsSecondDevice) {
    const struct {
        const char* device; // the one the driver serves
        const char16_t* driver;
    } cases[] = {
        {"JxBehaveMasterControlDevice0", u"JxBehave"},
        {"JxBehaveMasterControlDevice1", u"JxBehave2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        jxtest::CDriverDouble driver({"--device", c.device});
        ASSERT_TRUE(driver.Ready());
        CLegacyProcessManager legacy(true);
        ASSERT_TRUE(legacy.Connect(true, false));
        EXPECT_EQ(legacy.DriverName(), c.driver);
    }
}

TEST_F(DriverConnection, InstallWithoutADriverFileTouchesNothing) {
    CProcessManager manager(true);
    EXPECT_TRUE(manager.InstallDriverService(SERVICE_SYSTEM_START, false));
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    EXPECT_EQ(OpenServiceW(scm, u"JxQuorvel", SERVICE_QUERY_STATUS), nullptr);
    CloseServiceHandle(scm);
}

// The driver service of the stand-in's service manager is the double itself: a
// connection that may start the service starts it and connects.
TEST_F(DriverConnection, StartsTheDriverServiceWhenAllowed) {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = CreateDoubleDriverService(scm);
    ASSERT_NE(service, nullptr);
    {
        CProcessManager manager(true);
        EXPECT_FALSE(manager.Connect(false, false));
        ASSERT_TRUE(manager.Connect(true, false));
    }
    // The service's start returned because the double wrote the file the service manager waits for
    // (a name of its own would make the start wait for its time-out and connect through the retry).
    EXPECT_TRUE(std::filesystem::exists(jxplat::ServiceReadyFile(jxplat::MachineRoot(), u"JxQuorvel")));
    EXPECT_EQ(jxtest::CDriverDouble::OpenBags(), 0);
    SERVICE_STATUS status = {};
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    CloseServiceHandle(service);
    CloseServiceHandle(scm);
}

// A connection that may also install goes on to the start when there is no driver file to install
// (the install touches nothing), and connects.
TEST_F(DriverConnection, AConnectionThatMayInstallStillStartsTheService) {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = CreateDoubleDriverService(scm);
    ASSERT_NE(service, nullptr);
    {
        CProcessManager manager(true);
        EXPECT_TRUE(manager.Connect(true, true));
    }
    SERVICE_STATUS status = {};
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    CloseServiceHandle(service);
    CloseServiceHandle(scm);
}

// A driver service that already runs counts as started without a start of its own: a user who
// may not start services (no elevated administrator) still finds it started.
TEST_F(DriverConnection, ARunningServiceCountsAsStartedForAnyUser) {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = CreateDoubleDriverService(scm);
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(StartServiceW(service, 0, nullptr));
    jxplat::MachineDescription machine;
    machine.user.elevated = false;
    m_Root.Describe(machine);
    {
        CProcessManager manager(true);
        const jxtest::CHeldResources before = jxtest::CHeldResources::Now();
        EXPECT_TRUE(manager.StartDriverService());
        EXPECT_EQ(jxtest::CHeldResources::Now(), before);
    }
    machine.user.elevated = true;
    m_Root.Describe(machine);
    SERVICE_STATUS status = {};
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    CloseServiceHandle(service);
    CloseServiceHandle(scm);
}

// A start that fails on the narrow access request is asked again with full access: here the
// service's program ends at once on its first start and runs the double on its second.
TEST_F(DriverConnection, AStartThatFailsIsAskedAgainWithFullAccess) {
    const std::string script = jxplat::MachineRoot() + "/startsecond.sh";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\nif [ -e \"$JX_MACHINE_ROOT/first.start\" ]; then exec '"
            << jxtest::DriverDoublePath()
            << "' --root \"$JX_MACHINE_ROOT\" --service JxQuorvel; fi\n: > "
               "\"$JX_MACHINE_ROOT/first.start\"\nexit 1\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    const std::u16string image = u"\"" + jxplat::HostToWindowsPath(script) + u"\"";
    SC_HANDLE service = CreateServiceW(scm, u"JxQuorvel", u"JxQuorvel", SERVICE_ALL_ACCESS,
                                       SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    {
        CProcessManager manager(true);
        EXPECT_TRUE(manager.Connect(true, false));
    }
    EXPECT_TRUE(std::filesystem::exists(jxplat::MachineRoot() + "/first.start")) << "the first start failed";
    SERVICE_STATUS status = {};
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    CloseServiceHandle(service);
    CloseServiceHandle(scm);
}

// A disabled driver service counts as started (there is nothing more to do); a missing service or
// one whose program fails on both tries does not.
TEST_F(DriverConnection, ADisabledServiceCountsAsStartedAFailingOneDoesNot) {
    const std::string script = jxplat::MachineRoot() + "/fails.sh";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\nexit 1\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const std::u16string image = u"\"" + jxplat::HostToWindowsPath(script) + u"\"";
    const struct {
        const char* what;
        bool create;
        DWORD startType;
        bool started;
    } cases[] = {
        {"no service", false, 0, false},
        {"disabled", true, SERVICE_DISABLED, true},
        {"a program that fails", true, SERVICE_DEMAND_START, false},
    };
    for (const auto& c : cases) {
        SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE service = nullptr;
        if (c.create) {
            service = CreateServiceW(scm, u"JxQuorvel", u"JxQuorvel", SERVICE_ALL_ACCESS,
                                     SERVICE_KERNEL_DRIVER, c.startType, SERVICE_ERROR_NORMAL, image.c_str(),
                                     nullptr, nullptr, nullptr, nullptr, nullptr);
            ASSERT_NE(service, nullptr) << c.what;
        }
        CProcessManager manager(true);
        const jxtest::CHeldResources before = jxtest::CHeldResources::Now();
        EXPECT_EQ(manager.StartDriverService(), c.started) << c.what;
        EXPECT_EQ(jxtest::CHeldResources::Now(), before) << c.what << ": every handle is given back";
        if (service) {
            DeleteService(service);
            CloseServiceHandle(service);
        }
        CloseServiceHandle(scm);
    }
}

// Only an administrator with a full token counts as one: a filtered token (UAC, not elevated) holds
// Administrators as a group it is no member of.
TEST_F(DriverConnection, OnlyAnAdministratorWithAFullTokenCountsAsOne) {
    const struct {
        bool administrator;
        bool elevated;
        bool counts;
    } cases[] = {{true, true, true}, {true, false, false}, {false, false, false}};
    for (const auto& c : cases) {
        jxplat::MachineDescription machine;
        machine.user.administrator = c.administrator;
        machine.user.elevated = c.elevated;
        m_Root.Describe(machine);
        EXPECT_EQ(IsCurrentUserAdmin(), c.counts)
            << "administrator " << c.administrator << ", elevated " << c.elevated;
    }
}

// A refused change of a protected service is accepted while the process holds a
// driver connection.
TEST_F(DriverConnection, RefusedServiceChangeIsAcceptedWhileConnected) {
    jxplat::MachineDescription machine;
    machine.refusedServiceChanges = {"JxGuarded"};
    m_Root.Describe(machine);
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = CreateServiceW(scm, u"JxGuarded", u"JxGuarded", SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                       u"C:\\guard.exe", nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    auto change = [&] {
        return ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) != FALSE;
    };
    EXPECT_FALSE(change());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    jxtest::CDriverDouble driver;
    ASSERT_TRUE(driver.Ready());
    {
        CProcessManager manager(IsCurrentUserAdmin());
        ASSERT_TRUE(manager.Connect(false, false));
        EXPECT_TRUE(change());
    }
    EXPECT_FALSE(change()) << "only while the connection is held";
    CloseServiceHandle(service);
    CloseServiceHandle(scm);
}

// A device that opens but does not give its process list is no connection: the legacy driver's
// device is tried in its place, and without one the client is left as it was.
TEST_F(DriverConnection, AFailedProcessListCheckTriesTheLegacyDevice) {
    {
        jxtest::CDriverDouble driver({"--device", "QuorvelMasterControlDevice3", "--device",
                                      "JxBehaveMasterControlDevice1", "--no-process-list"});
        ASSERT_TRUE(driver.Ready());
        CProcessManager manager(true);
        ASSERT_TRUE(manager.Connect(false, false));
        EXPECT_EQ(manager.ControlDeviceName(), u"JxBehaveMasterControlDevice1");
        EXPECT_EQ(DriverConnectionRegistry::Instance().LiveConnections(), 1);
    }
    jxtest::CDriverDouble driver({"--no-process-list"});
    ASSERT_TRUE(driver.Ready());
    CProcessManager manager(true);
    EXPECT_FALSE(manager.Connect(false, false));
    EXPECT_EQ(manager.ControlDeviceName(), u"QuorvelMasterControlDevice3");
    EXPECT_EQ(manager.GetDeviceHandle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(DriverConnectionRegistry::Instance().LiveConnections(), 0);
}

// The driver's ready event, awaited once when the first open fails. The test's wait answers at once:
// with the driver started meanwhile, or as a time-out.
class DriverReadyEvent : public DriverConnection {
protected:
    void SetUp() override {
        m_Event = CreateEventW(nullptr, TRUE, FALSE, CProcessManager(true).GetReadyEventName().c_str());
        ASSERT_NE(m_Event, nullptr);
    }
    void TearDown() override {
        CMHPropertyBagDriver::SetReadyWaitForTesting(nullptr);
        CloseHandle(m_Event);
    }

    HANDLE m_Event = nullptr;
    int m_Waits = 0;
};

TEST_F(DriverReadyEvent, ADriverThatBecomesReadyIsOpenedAfterTheWait) {
    std::unique_ptr<jxtest::CDriverDouble> driver;
    CMHPropertyBagDriver::SetReadyWaitForTesting([&](HANDLE event, DWORD milliseconds) {
        ++m_Waits;
        EXPECT_EQ(milliseconds, 5000u);
        driver = std::make_unique<jxtest::CDriverDouble>();
        SetEvent(m_Event); // the driver signals its event once its device is there
        return WaitForSingleObject(event, 0);
    });
    CProcessManager manager(true);
    EXPECT_TRUE(manager.Connect(false, false));
    EXPECT_EQ(m_Waits, 1);
    ASSERT_TRUE(driver && driver->Ready());
}

// After a wait that timed out the client starts the driver's service and opens the device once
// more, without waiting for the event again.
TEST_F(DriverReadyEvent, AWaitThatTimesOutGoesOnToTheServiceStart) {
    CMHPropertyBagDriver::SetReadyWaitForTesting([&](HANDLE, DWORD) {
        ++m_Waits;
        return static_cast<DWORD>(WAIT_TIMEOUT);
    });
    CProcessManager refused(true);
    EXPECT_FALSE(refused.Connect(false, false)) << "start not allowed";
    EXPECT_EQ(m_Waits, 2) << "once for the device and once for the legacy driver's device";
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = CreateDoubleDriverService(scm);
    ASSERT_NE(service, nullptr);
    {
        CProcessManager manager(true);
        EXPECT_TRUE(manager.Connect(true, false));
        EXPECT_EQ(m_Waits, 3) << "not again after the service's start";
    }
    SERVICE_STATUS status = {};
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    CloseServiceHandle(service);
    CloseServiceHandle(scm);
}

} // namespace

namespace {

// InstallDriverService takes the driver file from the folder of the running program: the test
// runs this program again from a folder of the machine (a hard link), where the driver file lies.
// There it installs the driver named by JX_TEST_DRIVER ("NAME KIND START GROUP [RESULT [STARTS [OPENS]]]":
// the start type, 1 for the load-order group "FSFilter Anti-Virus", 0 for none, the result it should
// have, 1 unless given, 1 to start the driver afterwards, and 1 to open the driver's device with a
// connection that may install it instead) and fails when the result differs.
TEST(DriverInstallChild, InstallsTheNamedDriver) {
    const char* driver = std::getenv("JX_TEST_DRIVER");
    if (!driver)
        GTEST_SKIP() << "run by DriverInstall";
    std::istringstream fields(driver);
    std::string name;
    DWORD kind = 0, start = 0, group = 0;
    DWORD installs = 1; // the result the install should have
    DWORD starts = 0;
    DWORD opens = 0;
    fields >> name >> kind >> start >> group >> installs >> starts >> opens;
    CMHPropertyBagDriver client(jxtext::Utf8ToUtf16(name).c_str(), kind, nullptr,
                                group ? u"FSFilter Anti-Virus" : nullptr, true, u"328010");
    if (opens) {
        EXPECT_EQ(client.OpenDevice(starts != 0, true, start, GENERIC_READ | GENERIC_WRITE), installs != 0);
        return;
    }
    // Made, found or refused: the install gives back every handle it opened.
    const jxtest::CHeldResources before = jxtest::CHeldResources::Now();
    EXPECT_EQ(client.InstallDriverService(start, starts != 0), installs != 0);
    EXPECT_EQ(jxtest::CHeldResources::Now(), before);
}

// A REG_SZ or REG_DWORD value of HKEY_LOCAL_MACHINE as text; "(none)" when it is not there.
std::u16string RegValue(const std::u16string& key, const char16_t* value) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return u"(none)";
    BYTE data[256] = {};
    DWORD type = 0, size = sizeof(data) - sizeof(WCHAR);
    const LSTATUS read = RegQueryValueExW(opened, value, nullptr, &type, data, &size);
    RegCloseKey(opened);
    if (read != ERROR_SUCCESS)
        return u"(none)";
    if (type == REG_DWORD) {
        DWORD number = 0;
        std::memcpy(&number, data, 4);
        return jxtext::Utf8ToUtf16(std::to_string(number));
    }
    return reinterpret_cast<const char16_t*>(data);
}

// The host folder of C:\\Setup, where this program is linked as client.exe; the system has its
// drivers folder.
std::string LinkClientIntoSetupFolder() {
    const std::string folder = jxplat::WindowsToHostPath(u"C:\\Setup");
    std::filesystem::create_directories(folder);
    std::filesystem::create_hard_link(std::filesystem::read_symlink("/proc/self/exe"),
                                      folder + "/client.exe");
    jxtest::WriteMachineFile(u"C:\\Windows\\System32\\drivers\\other.sys");
    return folder;
}

// Runs the linked client to install the driver described as DriverInstallChild reads it; the host
// exit status, 0 when the install had the result the description names.
int RunInstallChild(const std::string& folder, const char* driver) {
    ::setenv("JX_TEST_DRIVER", driver, 1);
    const jxtest::ProgramResult run =
        jxtest::RunProgram(folder + "/client.exe", {"--gtest_filter=DriverInstallChild.*"});
    ::unsetenv("JX_TEST_DRIVER");
    return run.hostStatus;
}

// LinkClientIntoSetupFolder on a 32-bit machine, where the program may install a driver (a 32-bit
// program on 64-bit Windows installs none).
std::string PrepareInstallOnThirtyTwoBitWindows(jxtest::TempMachineRoot& root) {
    jxplat::MachineDescription machine;
    machine.is64Bit = false;
    root.Describe(machine);
    return LinkClientIntoSetupFolder();
}

// A driver file beside the program is moved to the drivers folder and registered as a kernel
// driver; a minifilter also gets its instance with the altitude, a legacy driver none.
TEST_F(DriverConnection, InstallsTheDriverFileBesideTheProgram) {
    const std::string folder = PrepareInstallOnThirtyTwoBitWindows(m_Root);
    // A driver of a load-order group that starts at boot stops the machine's start when it fails
    // (critical error control); any other driver does not.
    const struct {
        const char* driver;
        const char16_t* start;
        const char16_t* errorControl;
        const char16_t* group;
    } cases[] = {
        {"JxFilterTest 1 3 1", u"3", u"1", u"FSFilter Anti-Virus"},
        {"JxLegacyTest 0 3 0", u"3", u"1", u"(none)"},
        {"JxBootFilter 1 0 1", u"0", u"3", u"FSFilter Anti-Virus"},
        {"JxBootLegacy 0 0 0", u"0", u"1", u"(none)"},
    };
    for (const auto& c : cases) {
        const char* driver = c.driver;
        const std::string name = std::string(driver).substr(0, std::string(driver).find(' '));
        const std::u16string wide = jxtext::Utf8ToUtf16(name);
        jxtest::WriteMachineFile(u"C:\\Setup\\" + wide + u".sys", "driver");
        EXPECT_EQ(RunInstallChild(folder, driver), 0) << driver;
        EXPECT_FALSE(jxtest::MachinePathExists(u"C:\\Setup\\" + wide + u".sys")) << driver << ": moved";
        EXPECT_TRUE(jxtest::MachinePathExists(u"C:\\Windows\\System32\\drivers\\" + wide + u".sys"))
            << driver;
        const std::u16string key = u"System\\CurrentControlSet\\Services\\" + wide;
        EXPECT_EQ(RegValue(key, u"ImagePath"), u"C:\\Windows\\system32\\drivers\\" + wide + u".sys")
            << driver;
        EXPECT_EQ(RegValue(key, u"Type"), u"1") << driver << ": a kernel driver";
        EXPECT_EQ(RegValue(key, u"Start"), c.start) << driver;
        EXPECT_EQ(RegValue(key, u"ErrorControl"), c.errorControl) << driver;
        EXPECT_EQ(RegValue(key, u"Group"), c.group) << driver;
        const bool filter = std::string(driver).find(" 1 ") != std::string::npos;
        const std::u16string instance = key + u"\\Instances\\" + wide + u"0";
        EXPECT_EQ(RegValue(key + u"\\Instances", u"DefaultInstance"), filter ? wide + u"0" : u"(none)")
            << driver;
        EXPECT_EQ(RegValue(instance, u"Altitude"), filter ? u"328010" : u"(none)") << driver;
        EXPECT_EQ(RegValue(instance, u"Flags"), filter ? u"0" : u"(none)") << driver;
        HKEY instances = nullptr;
        const bool hasInstances = RegOpenKeyExW(HKEY_LOCAL_MACHINE, (key + u"\\Instances").c_str(), 0,
                                                KEY_READ, &instances) == ERROR_SUCCESS;
        if (instances)
            RegCloseKey(instances);
        EXPECT_EQ(hasInstances, filter) << driver << ": instance keys only for a minifilter";
    }
}

// An install asked to start the driver afterwards starts it, and a start that fails is the install's
// failure. The driver file is a script: it reports ready to the service manager, or ends at once.
TEST_F(DriverConnection, AnInstallAskedToStartTheDriverStartsIt) {
    const std::string folder = PrepareInstallOnThirtyTwoBitWindows(m_Root);
    const struct {
        const char* driver;
        bool ready;
    } cases[] = {
        {"JxStartsTest 0 3 0 1 1", true},
        {"JxFailsTest 0 3 0 0 1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.driver);
        const std::string name = std::string(c.driver).substr(0, std::string(c.driver).find(' '));
        const std::u16string wide = jxtext::Utf8ToUtf16(name);
        const std::string ready = jxplat::ServiceReadyFile(jxplat::MachineRoot(), wide);
        const std::string sys = folder + "/" + name + ".sys";
        {
            std::ofstream out(sys);
            out << "#!/bin/sh\n" << (c.ready ? ": > '" + ready + "'\n" : std::string("exit 1\n"));
        }
        std::filesystem::permissions(sys, std::filesystem::perms::owner_all);
        EXPECT_EQ(RunInstallChild(folder, c.driver), 0) << "the install's result";
        EXPECT_EQ(std::filesystem::exists(ready), c.ready) << "the driver's start";
        EXPECT_EQ(RegValue(u"System\\CurrentControlSet\\Services\\" + wide, u"Start"), u"3")
            << "the service is registered either way";
    }
}

// A driver already registered is installed again over its service; a user who is no elevated
// administrator may not make a service: the install fails and no service is made.
TEST_F(DriverConnection, AReinstallKeepsTheServiceAndAnUnelevatedUserMakesNone) {
    const std::string folder = PrepareInstallOnThirtyTwoBitWindows(m_Root);
    const std::u16string key = u"System\\CurrentControlSet\\Services\\JxTwiceTest";
    for (int round = 1; round <= 2; ++round) {
        jxtest::WriteMachineFile(u"C:\\Setup\\JxTwiceTest.sys", "driver");
        EXPECT_EQ(RunInstallChild(folder, "JxTwiceTest 0 3 0 1"), 0) << "round " << round;
        EXPECT_FALSE(jxtest::MachinePathExists(u"C:\\Setup\\JxTwiceTest.sys")) << "round " << round;
        EXPECT_EQ(RegValue(key, u"Start"), u"3") << "round " << round;
    }

    jxplat::MachineDescription machine;
    machine.is64Bit = false;
    machine.user.elevated = false;
    m_Root.Describe(machine);
    jxtest::WriteMachineFile(u"C:\\Setup\\JxDeniedTest.sys", "driver");
    EXPECT_EQ(RunInstallChild(folder, "JxDeniedTest 0 3 0 0"), 0) << "the install fails";
    EXPECT_EQ(RegValue(u"System\\CurrentControlSet\\Services\\JxDeniedTest", u"ImagePath"), u"(none)");
    // Nor does the driver file reach the system's drivers folder: it stays where it was.
    EXPECT_TRUE(jxtest::MachinePathExists(u"C:\\Setup\\JxDeniedTest.sys"));
    EXPECT_FALSE(jxtest::MachinePathExists(u"C:\\Windows\\System32\\drivers\\JxDeniedTest.sys"));
}

// The service manager refuses the driver's service for another reason than its being there already
// (another service shows the driver's name as its display name): the install fails, and a minifilter
// gets no instance keys.
TEST_F(DriverConnection, AServiceTheManagerRefusesFailsTheInstall) {
    const std::string folder = PrepareInstallOnThirtyTwoBitWindows(m_Root);
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr);
    SC_HANDLE other = CreateServiceW(scm, u"JxOtherTest", u"JxTakenTest", SERVICE_ALL_ACCESS,
                                     SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                     u"C:\\Windows\\system32\\drivers\\other.sys", nullptr, nullptr, nullptr,
                                     nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    CloseServiceHandle(other);
    CloseServiceHandle(scm);
    jxtest::WriteMachineFile(u"C:\\Setup\\JxTakenTest.sys", "driver");
    EXPECT_EQ(RunInstallChild(folder, "JxTakenTest 1 3 1 0"), 0) << "the install fails";
    const std::u16string key = u"System\\CurrentControlSet\\Services\\JxTakenTest";
    EXPECT_EQ(RegValue(key, u"ImagePath"), u"(none)");
    EXPECT_EQ(RegValue(key + u"\\Instances", u"DefaultInstance"), u"(none)");
}

// A 32-bit program on 64-bit Windows installs no driver: the install fails, the driver file stays
// where it is and no service is made.
TEST_F(DriverConnection, AThirtyTwoBitProgramOnSixtyFourBitWindowsInstallsNoDriver) {
    // Both drivers folders are there: nothing but the rule keeps the file from moving.
    const std::string folder = LinkClientIntoSetupFolder();
    jxtest::WriteMachineFile(u"C:\\Setup\\JxWowTest.sys", "driver");
    jxtest::WriteMachineFile(u"C:\\Windows\\SysWOW64\\drivers\\other.sys");
    EXPECT_EQ(RunInstallChild(folder, "JxWowTest 1 3 1 0"), 0);
    // A connection that may install meets the same refusal: it is no connection.
    EXPECT_EQ(RunInstallChild(folder, "JxWowTest 1 3 1 0 0 1"), 0);
    EXPECT_TRUE(jxtest::MachinePathExists(u"C:\\Setup\\JxWowTest.sys"));
    EXPECT_FALSE(jxtest::MachinePathExists(u"C:\\Windows\\System32\\drivers\\JxWowTest.sys"));
    EXPECT_FALSE(jxtest::MachinePathExists(u"C:\\Windows\\SysWOW64\\drivers\\JxWowTest.sys"));
    EXPECT_EQ(RegValue(u"System\\CurrentControlSet\\Services\\JxWowTest", u"ImagePath"), u"(none)");
}

} // namespace
