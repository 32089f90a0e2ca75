// The addresses of the machine's physical network adapters.
#include <algorithm>

#include "jxbase/growingbuffer.h"
#include "jxbase/netadapters.h"
#include "jxbase/sockv2.h"

CDeviceInfo::CDeviceInfo(HDEVINFO set, DWORD index, DWORD& error) : m_Set(set) {
    m_Data.cbSize = sizeof(SP_DEVINFO_DATA);
    // Error is nonzero once index passes the set's end, which ends the walk in
    // _AdaptersLoadPhysicalDescriptions.
    error = SetupDiEnumDeviceInfo(set, index, &m_Data) ? 0 : GetLastError();
}

DWORD CDeviceInfo::ReadProperty(DWORD property, std::u16string& text) const {
    text.clear();
    auto* data = const_cast<SP_DEVINFO_DATA*>(&m_Data);
    std::vector<BYTE> buffer;
    DWORD written = 0;
    const DWORD error =
        jxbase::FillGrowingBuffer(buffer, [&](BYTE* bytes, DWORD capacity, DWORD& needed) -> DWORD {
            if (!SetupDiGetDeviceRegistryPropertyW(m_Set, data, property, nullptr, bytes, capacity, &needed))
                return GetLastError();
            // Clamped to the capacity, so the text never reads past the buffer.
            written = std::min(needed, capacity);
            return ERROR_SUCCESS;
        });
    if (error != ERROR_SUCCESS)
        return error;
    // Fewer than four bytes leave the text empty. Trailing zero characters are then trimmed, so
    // "Eth\0" becomes "Eth".
    if (written > 3)
        text.assign(reinterpret_cast<const WCHAR*>(buffer.data()), written / sizeof(WCHAR));
    while (!text.empty() && text.back() == 0)
        text.pop_back();
    return 0;
}

CAdaptersAddresses::CAdaptersAddresses() : m_Buffer(30720) {}

ULONG CAdaptersAddresses::Fill(ULONG family, ULONG flags) {
    m_Result = jxbase::FillGrowingBuffer(m_Buffer, [&](BYTE* bytes, DWORD capacity, DWORD& needed) -> DWORD {
        // GetAdaptersAddresses reads this as the buffer's size and writes back the size it wants.
        needed = capacity;
        return GetAdaptersAddresses(family, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(bytes),
                                    &needed);
    });
    // The first adapter is kept only on success. Clearing m_Current restarts NextPhysical at the
    // list's start.
    m_First = m_Result == ERROR_SUCCESS ? reinterpret_cast<IP_ADAPTER_ADDRESSES*>(m_Buffer.data()) : nullptr;
    m_Current = nullptr;
    return m_Result;
}

void CAdaptersAddresses::_AdaptersLoadPhysicalDescriptions() {
    // Set before the query, so a set that cannot be read is not asked for again on every call.
    m_DescriptionsLoaded = true;
    const HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_NET, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return;
    for (DWORD index = 0;; ++index) {
        DWORD error = 0;
        const CDeviceInfo device(set, index, error);
        if (error)
            break;
        // Only a device with location information (whatever it says) sits on a real bus.
        std::u16string text;
        if (device.ReadProperty(SPDRP_LOCATION_INFORMATION, text) != 0)
            continue;
        if (device.ReadProperty(SPDRP_DEVICEDESC, text) == 0)
            m_PhysicalDescriptions.push_back(text);
    }
    SetupDiDestroyDeviceInfoList(set);
}

const IP_ADAPTER_ADDRESSES* CAdaptersAddresses::NextPhysical() {
    if (!m_DescriptionsLoaded && m_PhysicalDescriptions.empty())
        _AdaptersLoadPhysicalDescriptions();
    if (!m_First || m_PhysicalDescriptions.empty())
        return nullptr;
    // The walk resumes after the adapter returned last. An adapter matches only when its
    // description equals a device description exactly, case included.
    for (const IP_ADAPTER_ADDRESSES* a = m_Current ? m_Current->Next : m_First; a; a = a->Next) {
        const std::u16string description = a->Description ? a->Description : u"";
        if (std::find(m_PhysicalDescriptions.begin(), m_PhysicalDescriptions.end(), description) !=
            m_PhysicalDescriptions.end()) {
            m_Current = a;
            return a;
        }
    }
    // The end of the list: the iteration stays there.
    while (m_Current && m_Current->Next)
        m_Current = m_Current->Next;
    // When nothing has matched yet, m_Current is left at the first adapter, so a later call starts
    // past it and returns nothing either.
    if (!m_Current)
        m_Current = m_First;
    return nullptr;
}

CAdaptersAddresses GetAdaptersAddressesBuffer(ULONG family, ULONG flags) {
    CAdaptersAddresses list;
    // A failed fill leaves no first adapter, so NextPhysical yields nothing. The status stays in
    // the object.
    list.Fill(family, flags);
    return list;
}

std::vector<std::u16string> GetLocalIpAddresses(CAdaptersAddresses& adapters) {
    std::vector<std::u16string> texts;
    // Starts from wherever the iteration of adapters stands. Since it stays at the end, a second
    // call on the same object returns an empty list.
    while (const IP_ADAPTER_ADDRESSES* adapter = adapters.NextPhysical()) {
        // Only adapters that are up give addresses, and an address that turns into empty text is
        // skipped.
        if (adapter->OperStatus != IfOperStatusUp)
            continue;
        for (const IP_ADAPTER_UNICAST_ADDRESS* u = adapter->FirstUnicastAddress; u; u = u->Next) {
            const std::u16string text =
                CSocketAddress(u->Address.lpSockaddr, u->Address.iSockaddrLength).ToString();
            if (!text.empty())
                texts.push_back(text);
        }
    }
    return texts;
}
