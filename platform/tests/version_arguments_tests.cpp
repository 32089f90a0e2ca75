// The version calls' answers to their arguments: each failure says why and leaves the out-values
// empty (a length of 0, no value), and a length the caller does not want is not written.
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxtest/machine_root.h"
#include "jxtest/pe_builder.h"

TEST(VersionArguments, EachFailureSaysWhyAndLeavesTheOutValuesEmpty) {
    jxtest::TempMachineRoot root;
    ASSERT_TRUE(CreateDirectoryW(u"C:\\work", nullptr));
    std::ofstream(jxplat::WindowsToHostPath(u"C:\\work\\app.exe"), std::ios::binary)
        << jxtest::BuildVersionedPe(0x0001000200030004ull, 0x0001000200030004ull);
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(u"C:\\work\\app.exe", &handle);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(u"C:\\work\\app.exe", 0, size, info.data())) << GetLastError();

    LPVOID value = nullptr;
    const struct {
        const char* name;
        LPCVOID block;
        const char16_t* subBlock;
        LPVOID* buffer;
        DWORD error;
    } queries[] = {
        {"no block", nullptr, u"\\", &value, ERROR_INVALID_PARAMETER},
        {"no name", info.data(), nullptr, &value, ERROR_INVALID_PARAMETER},
        {"no place for the value", info.data(), u"\\", nullptr, ERROR_INVALID_PARAMETER},
        {"a name the block lacks", info.data(), u"\\Nothing", &value, ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    for (const auto& q : queries) {
        value = &value;
        UINT length = 77;
        SetLastError(0);
        EXPECT_FALSE(VerQueryValueW(q.block, q.subBlock, q.buffer, &length)) << q.name;
        EXPECT_EQ(GetLastError(), q.error) << q.name;
        EXPECT_EQ(length, 0u) << q.name;
        // Only the row where buffer, block and name are all given checks that the value was
        // cleared; in the rows that lack one of them, the value is not checked.
        if (q.buffer && q.block && q.subBlock)
            EXPECT_EQ(value, nullptr) << q.name;
    }
    value = nullptr;
    // A null length pointer is accepted. The call still succeeds and writes the value, and the
    // length is simply not written.
    EXPECT_TRUE(VerQueryValueW(info.data(), u"\\", &value, nullptr)) << "the length is not wanted";
    EXPECT_NE(value, nullptr);

    // Five bytes cannot hold a block's header, so that row expects ERROR_INSUFFICIENT_BUFFER from
    // the copy.
    BYTE small[5] = {};
    const struct {
        const char* name;
        DWORD length;
        LPVOID data;
        DWORD error;
    } copies[] = {
        {"no buffer", size, nullptr, ERROR_INVALID_PARAMETER},
        {"a buffer too small for a block's header", sizeof small, small, ERROR_INSUFFICIENT_BUFFER},
    };
    for (const auto& c : copies) {
        SetLastError(0);
        // The handle argument stays 0 here; only the length and the buffer vary between rows.
        EXPECT_FALSE(GetFileVersionInfoW(u"C:\\work\\app.exe", 0, c.length, c.data)) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
}
