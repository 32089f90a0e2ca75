// The machine's network adapters as the IP helper lists them and as SetupAPI enumerates them as
// devices of the network class.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/iphlpapi.h"
#include "jxplat/setupapi.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"
#include "net/hostnet.h"

namespace {

// An adapter with an address of each family and a text that is no address, and a virtual one that
// is down.
jxplat::MachineDescription TwoAdapters() {
    jxplat::MachineDescription machine;
    machine.networkAdapters = {
        {"{JX-ETHERNET}", "Jx Ethernet Adapter", true, true, {"192.168.1.5", "no address", "fe80::1"}},
        {"{JX-VIRTUAL}", "Jx Virtual Adapter", false, false, {"127.0.0.1"}},
    };
    return machine;
}

// An adapter as a line: index, name, description, friendly name, type, state, then its addresses.
std::string Describe(const IP_ADAPTER_ADDRESSES& a) {
    std::string line = std::to_string(a.IfIndex) + " " + a.AdapterName + " " +
                       jxtext::Utf16ToUtf8(a.Description) + "/" + jxtext::Utf16ToUtf8(a.FriendlyName) + " " +
                       std::to_string(a.IfType) + " " + (a.OperStatus == IfOperStatusUp ? "up" : "down") +
                       " [" + jxtext::Utf16ToUtf8(a.DnsSuffix) + "]";
    for (auto* u = a.FirstUnicastAddress; u; u = u->Next)
        line += " " + jxplat::hostnet::AddressText(u->Address.lpSockaddr,
                                                   static_cast<size_t>(u->Address.iSockaddrLength), nullptr);
    return line;
}

} // namespace

// Each adapter comes with the unicast addresses of the family asked for, in the order the machine
// gives them; a text that is no address is left out.
TEST(NetAdapters, EachAdapterComesWithTheAddressesOfTheFamilyAskedFor) {
    jxtest::TempMachineRoot root(TwoAdapters());
    const struct {
        ULONG family;
        std::vector<std::string> lines;
    } cases[] = {
        {AF_UNSPEC,
         {"1 {JX-ETHERNET} Jx Ethernet Adapter/Jx Ethernet Adapter 6 up [] 192.168.1.5 fe80::1",
          "2 {JX-VIRTUAL} Jx Virtual Adapter/Jx Virtual Adapter 24 down [] 127.0.0.1"}},
        {AF_INET,
         {"1 {JX-ETHERNET} Jx Ethernet Adapter/Jx Ethernet Adapter 6 up [] 192.168.1.5",
          "2 {JX-VIRTUAL} Jx Virtual Adapter/Jx Virtual Adapter 24 down [] 127.0.0.1"}},
        {AF_INET6,
         {"1 {JX-ETHERNET} Jx Ethernet Adapter/Jx Ethernet Adapter 6 up [] fe80::1",
          "2 {JX-VIRTUAL} Jx Virtual Adapter/Jx Virtual Adapter 24 down []"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        ULONG size = 0;
        ASSERT_EQ(GetAdaptersAddresses(c.family, 0, nullptr, nullptr, &size), ERROR_BUFFER_OVERFLOW);
        std::vector<ULONGLONG> buffer(size / sizeof(ULONGLONG) + 1);
        auto* first = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data());
        ULONG tooSmall = size - 1;
        EXPECT_EQ(GetAdaptersAddresses(c.family, 0, nullptr, first, &tooSmall), ERROR_BUFFER_OVERFLOW);
        EXPECT_EQ(tooSmall, size);
        ASSERT_EQ(GetAdaptersAddresses(c.family, 0, nullptr, first, &size), ERROR_SUCCESS);
        std::vector<std::string> lines;
        for (auto* a = first; a; a = a->Next) {
            lines.push_back(Describe(*a));
            // Everything the list points at lies in the caller's buffer.
            for (const void* p :
                 {static_cast<const void*>(a->AdapterName), static_cast<const void*>(a->Description),
                  static_cast<const void*>(a->FriendlyName), static_cast<const void*>(a->DnsSuffix)})
                EXPECT_TRUE(p >= buffer.data() && p < reinterpret_cast<const BYTE*>(buffer.data()) + size);
        }
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(NetAdapters, TheListRefusesWhatItCannotAnswer) {
    ULONG size = 0;
    {
        jxtest::TempMachineRoot root(TwoAdapters());
        EXPECT_EQ(GetAdaptersAddresses(AF_INET + 1, 0, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
    }
    jxplat::MachineDescription none;
    none.networkAdapters.clear();
    jxtest::TempMachineRoot root(none);
    EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, nullptr, &size), ERROR_NO_DATA);
}

namespace {

// The devices of a set as lines: description, friendly name and location, or the error of each.
std::vector<std::string> DeviceLines(HDEVINFO set) {
    std::vector<std::string> lines;
    SP_DEVINFO_DATA data = {};
    data.cbSize = sizeof data;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &data); ++index) {
        std::string line = std::to_string(data.DevInst);
        for (DWORD property : std::initializer_list<DWORD>{SPDRP_DEVICEDESC, SPDRP_FRIENDLYNAME,
                                                           SPDRP_LOCATION_INFORMATION, 1}) {
            WCHAR text[128] = {};
            DWORD type = 0, needed = 0;
            if (SetupDiGetDeviceRegistryPropertyW(set, &data, property, &type, reinterpret_cast<PBYTE>(text),
                                                  sizeof text, &needed)) {
                EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
                EXPECT_EQ(needed, (std::char_traits<char16_t>::length(text) + 1) * sizeof(WCHAR));
                line += " | " + jxtext::Utf16ToUtf8(text);
            } else {
                line += " | error " + std::to_string(GetLastError());
            }
        }
        lines.push_back(line);
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    return lines;
}

} // namespace

// The network class holds every adapter; a physical one has a location, a virtual one none, and
// a property no device has fails as missing data. Another class has no devices.
TEST(NetAdapters, TheNetworkClassHoldsEachAdapterAsADevice) {
    jxtest::TempMachineRoot root(TwoAdapters());
    const std::vector<std::string> adapters = {
        "1 | Jx Ethernet Adapter | Jx Ethernet Adapter | PCI bus 0, device 3, function 0 | error 13",
        "2 | Jx Virtual Adapter | Jx Virtual Adapter | error 13 | error 13",
    };
    const GUID otherClass = {0x4D36E968, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
    const struct {
        const char* what;
        const GUID* guid;
        DWORD flags;
        std::vector<std::string> lines;
    } cases[] = {
        {"network class", &GUID_DEVCLASS_NET, DIGCF_PRESENT, adapters},
        {"all classes", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES, adapters},
        {"another class", &otherClass, DIGCF_PRESENT, {}},
        {"no class", nullptr, DIGCF_PRESENT, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HDEVINFO set = SetupDiGetClassDevsW(c.guid, nullptr, nullptr, c.flags);
        ASSERT_NE(set, INVALID_HANDLE_VALUE);
        EXPECT_EQ(DeviceLines(set), c.lines);
        EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    }
}

// A buffer too small says how much the property needs; a device of no set, a device number past the
// set's end and a record of another size are refused.
TEST(NetAdapters, ADevicePropertyNeedsRoomAndADeviceOfTheSet) {
    jxtest::TempMachineRoot root(TwoAdapters());
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_NET, nullptr, nullptr, DIGCF_PRESENT);
    SP_DEVINFO_DATA data = {};
    data.cbSize = sizeof data - 1;
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    data.cbSize = sizeof data;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 1, &data));
    EXPECT_EQ(data.DevInst, 2u);

    const DWORD needed = sizeof(u"Jx Virtual Adapter");
    BYTE text[64] = {};
    DWORD required = 0;
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_DEVICEDESC, nullptr, text, needed - 1,
                                                   &required));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(required, needed);
    EXPECT_FALSE(
        SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_DEVICEDESC, nullptr, nullptr, 0, &required));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_TRUE(
        SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_DEVICEDESC, nullptr, text, needed, nullptr));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text)), u"Jx Virtual Adapter");

    SP_DEVINFO_DATA past = data;
    past.Reserved = 2;
    EXPECT_FALSE(
        SetupDiGetDeviceRegistryPropertyW(set, &past, SPDRP_DEVICEDESC, nullptr, text, sizeof text, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(SetupDiEnumDeviceInfo(INVALID_HANDLE_VALUE, 0, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}
