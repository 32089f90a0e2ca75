// The computer's name in each form the system gives it, and the host name of the sockets.
#include <string>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxplat/sysinfoapi.h"
#include "jxplat/winsock.h"
#include "jxtest/machine_root.h"

namespace {

jxplat::MachineDescription NamedMachine() {
    jxplat::MachineDescription machine;
    machine.computerName = "Build-Server-0042.x";
    return machine;
}

} // namespace

// The NetBIOS forms are the name's first 15 characters in upper case; the DNS forms the name as it
// is, the machine being in no domain; an unknown form is refused.
TEST(ComputerName, EachFormGivesItsName) {
    jxtest::TempMachineRoot root(NamedMachine());
    const struct {
        COMPUTER_NAME_FORMAT format;
        std::u16string name;
    } cases[] = {
        {ComputerNameNetBIOS, u"BUILD-SERVER-00"},
        {ComputerNamePhysicalNetBIOS, u"BUILD-SERVER-00"},
        {ComputerNameDnsHostname, u"Build-Server-0042.x"},
        {ComputerNamePhysicalDnsHostname, u"Build-Server-0042.x"},
        {ComputerNameDnsFullyQualified, u"Build-Server-0042.x"},
        {ComputerNamePhysicalDnsFullyQualified, u"Build-Server-0042.x"},
        {ComputerNameDnsDomain, u""},
        {ComputerNamePhysicalDnsDomain, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        const DWORD needed = static_cast<DWORD>(c.name.size() + 1);
        WCHAR buffer[64];
        DWORD size = 0;
        EXPECT_FALSE(GetComputerNameExW(c.format, nullptr, &size));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
        EXPECT_EQ(size, needed);
        size = needed - 1;
        EXPECT_FALSE(GetComputerNameExW(c.format, buffer, &size));
        EXPECT_EQ(size, needed);
        size = needed;
        ASSERT_TRUE(GetComputerNameExW(c.format, buffer, &size));
        EXPECT_EQ(size, needed - 1);
        EXPECT_EQ(std::u16string(buffer), c.name);
    }
    DWORD size = 64;
    WCHAR buffer[64];
    EXPECT_FALSE(GetComputerNameExW(ComputerNameMax, buffer, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(GetComputerNameExW(ComputerNameDnsHostname, buffer, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// gethostname needs room for the name and its zero.
TEST(ComputerName, TheHostNameNeedsRoomForItsZero) {
    jxtest::TempMachineRoot root(NamedMachine());
    const std::string name = "Build-Server-0042.x";
    char buffer[64] = {};
    EXPECT_EQ(gethostname(buffer, static_cast<int>(name.size())), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    EXPECT_EQ(gethostname(nullptr, 64), SOCKET_ERROR);
    EXPECT_EQ(gethostname(buffer, 0), SOCKET_ERROR);
    ASSERT_EQ(gethostname(buffer, static_cast<int>(name.size() + 1)), 0);
    EXPECT_EQ(std::string(buffer), name);
}
