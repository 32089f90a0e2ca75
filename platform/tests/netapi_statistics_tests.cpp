// The workstation service's statistics: its start time is the machine's boot time, kept in the
// machine root; a workstation service that is missing or disabled has none.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/lmstats.h"
#include "jxplat/machine.h"
#include "jxtest/machine_root.h"

namespace {

constexpr const char16_t* kWorkstation = u"SYSTEM\\CurrentControlSet\\Services\\LanmanWorkstation";

// The service key with its Start value of the type given (none when type is REG_NONE).
void RegisterWorkstation(DWORD type, DWORD start) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kWorkstation, 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (type == REG_DWORD || type == REG_BINARY)
        RegSetValueExW(key, u"Start", 0, type, reinterpret_cast<const BYTE*>(&start), sizeof start);
    else if (type == REG_SZ)
        RegSetValueExW(key, u"Start", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"4"), sizeof(u"4"));
    RegCloseKey(key);
}

NET_API_STATUS Ask(long long* startTime = nullptr) {
    LPBYTE buffer = nullptr;
    WCHAR service[] = u"LanmanWorkstation";
    const NET_API_STATUS status = NetStatisticsGet(nullptr, service, 0, 0, &buffer);
    if (status == NERR_Success && startTime)
        *startTime = reinterpret_cast<STAT_WORKSTATION_0*>(buffer)->StatisticsStartTime.QuadPart;
    if (buffer)
        NetApiBufferFree(buffer);
    return status;
}

} // namespace

// Disabled (start type 4) the service has no statistics; any other start type, or a start value
// that is no number (text, or the bytes of a 4 that are not a REG_DWORD), lets it run.
TEST(NetStatistics, OnlyARunningWorkstationAnswers) {
    const struct {
        const char* what;
        DWORD type;
        DWORD start;
        NET_API_STATUS status;
    } cases[] = {
        {"automatic", REG_DWORD, 2, NERR_Success},
        {"demand", REG_DWORD, 3, NERR_Success},
        {"disabled", REG_DWORD, 4, NERR_WkstaNotStarted},
        {"a start that is text", REG_SZ, 0, NERR_Success},
        {"no start value", REG_NONE, 0, NERR_Success},
        {"a disabled start as bytes", REG_BINARY, 4, NERR_Success},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        jxtest::TempMachineRoot root;
        EXPECT_EQ(Ask(), static_cast<NET_API_STATUS>(NERR_WkstaNotStarted)) << "no service at all";
        ASSERT_NO_FATAL_FAILURE(RegisterWorkstation(c.type, c.start));
        EXPECT_EQ(Ask(), c.status);
    }
}

// The start time is read from the machine's boot time, written there at the first question.
TEST(NetStatistics, TheStartTimeIsTheMachinesBootTime) {
    jxtest::TempMachineRoot root;
    ASSERT_NO_FATAL_FAILURE(RegisterWorkstation(REG_DWORD, 2));
    std::ofstream(jxplat::MachinePath("boot.time")) << "132000000000000000\n";
    long long start = 0;
    ASSERT_EQ(Ask(&start), static_cast<NET_API_STATUS>(NERR_Success));
    EXPECT_EQ(start, 132000000000000000LL);

    std::ofstream(jxplat::MachinePath("boot.time")) << "0\n";
    ASSERT_EQ(Ask(&start), static_cast<NET_API_STATUS>(NERR_Success));
    EXPECT_GT(start, 132000000000000000LL) << "now, as a FILETIME count";
    long long again = 0;
    ASSERT_EQ(Ask(&again), static_cast<NET_API_STATUS>(NERR_Success));
    EXPECT_EQ(again, start) << "kept from the first question";

    LPBYTE buffer = nullptr;
    WCHAR service[] = u"LanmanWorkstation";
    WCHAR server[] = u"OTHER";
    WCHAR other[] = u"LanmanServer";
    EXPECT_EQ(NetStatisticsGet(server, service, 0, 0, &buffer),
              static_cast<NET_API_STATUS>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(NetStatisticsGet(nullptr, service, 1, 0, &buffer),
              static_cast<NET_API_STATUS>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(NetStatisticsGet(nullptr, service, 0, 1, &buffer),
              static_cast<NET_API_STATUS>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(NetStatisticsGet(nullptr, service, 0, 0, nullptr),
              static_cast<NET_API_STATUS>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(NetStatisticsGet(nullptr, other, 0, 0, &buffer),
              static_cast<NET_API_STATUS>(ERROR_NOT_SUPPORTED));
}
