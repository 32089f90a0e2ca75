// The counts of resources a process holds: each goes up with what is handed out and back down with
// what is given back, so that a test of a caller sees a forgotten release.
#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/resource_counts.h"
#include "jxplat/shobjidl.h"
#include "jxplat/winsvc.h"
#include "jxplat/wtsapi.h"
#include "jxtest/machine_root.h"

namespace {

// A machine whose only session is number 1 and marked "active", so that WTSQueryUserToken(1, ...)
// in the next test finds a session to answer for.
jxplat::MachineDescription OneActiveSession() {
    jxplat::MachineDescription machine;
    machine.sessions = {{1, "active", "Console", "", false}};
    return machine;
}

} // namespace

TEST(ResourceCounts, AnEnvironmentBlockCountsUntilItIsDestroyed) {
    jxtest::TempMachineRoot root(OneActiveSession());
    HANDLE token = nullptr;
    ASSERT_TRUE(WTSQueryUserToken(1, &token));
    // Counts are checked against the value read here, not against zero, so blocks that other code
    // already holds do not change the outcome.
    const size_t before = jxplat::LiveEnvironmentBlocksForTesting();
    LPVOID first = nullptr;
    LPVOID second = nullptr;
    ASSERT_TRUE(CreateEnvironmentBlock(&first, token, FALSE));
    // The second block is made from no token and with inheritance. It counts just like the first,
    // which the check of before + 2 confirms.
    ASSERT_TRUE(CreateEnvironmentBlock(&second, nullptr, TRUE));
    EXPECT_EQ(jxplat::LiveEnvironmentBlocksForTesting(), before + 2);
    EXPECT_TRUE(DestroyEnvironmentBlock(first));
    EXPECT_FALSE(DestroyEnvironmentBlock(nullptr)); // refused, counts nothing
    EXPECT_EQ(jxplat::LiveEnvironmentBlocksForTesting(), before + 1);
    EXPECT_TRUE(DestroyEnvironmentBlock(second));
    EXPECT_EQ(jxplat::LiveEnvironmentBlocksForTesting(), before);
    CloseHandle(token);
}

TEST(ResourceCounts, AComObjectCountsUntilItsLastReferenceGoes) {
    jxtest::TempMachineRoot root;
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    const size_t before = jxplat::LiveComObjectsForTesting();
    IShellLinkW* link = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                               reinterpret_cast<void**>(&link)),
              S_OK);
    IPersistFile* file = nullptr;
    // QueryInterface adds a reference to the same object, not a new object, so the count rises by
    // one object in all.
    ASSERT_EQ(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)), S_OK);
    EXPECT_EQ(jxplat::LiveComObjectsForTesting(), before + 1);
    link->Release();
    EXPECT_EQ(jxplat::LiveComObjectsForTesting(), before + 1); // the file interface still holds it
    file->Release();
    EXPECT_EQ(jxplat::LiveComObjectsForTesting(), before);
    // An interface the object does not have: nothing is left alive.
    IUnknown* none = nullptr;
    // The class id passed as the interface id names no interface the link object has. Creation
    // fails with E_NOINTERFACE, and the object made for the attempt must not stay counted.
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, CLSID_ShellLink,
                               reinterpret_cast<void**>(&none)),
              E_NOINTERFACE);
    EXPECT_EQ(jxplat::LiveComObjectsForTesting(), before);
    CoUninitialize();
}

TEST(ResourceCounts, AServiceHandleCountsUntilItIsClosed) {
    jxtest::TempMachineRoot root;
    const size_t before = jxplat::OpenServiceHandlesForTesting();
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(manager, nullptr);
    // The refused OpenServiceW adds no handle, so only the manager handle counts here.
    EXPECT_EQ(OpenServiceW(manager, u"NoSuchService", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(jxplat::OpenServiceHandlesForTesting(), before + 1);
    EXPECT_TRUE(CloseServiceHandle(manager));
    // A second close of the same handle fails and must not take the count below its starting
    // value.
    EXPECT_FALSE(CloseServiceHandle(manager));
    EXPECT_EQ(jxplat::OpenServiceHandlesForTesting(), before);
}
