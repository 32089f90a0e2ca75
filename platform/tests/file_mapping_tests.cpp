/*
 * Tests file mappings of host files: the granularity and page size reported, which view offsets
 * and sizes are accepted, the access a mapping and its views need, how a mapping larger than its
 * file behaves, and that a view stays readable after its handles are closed. Each test writes its
 * data under C:\work with WriteBytes, maps it, and checks it through the view or with ReadBytes.
 */
#include <cstring>

#include "file_test_support.h"

TEST_F(FileTest, ViewsMapFilesAtGranularOffsets) {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    // The offsets below rely on these values: 4096 is a page but not a whole granule, so a view
    // starting there is refused.
    ASSERT_EQ(info.dwAllocationGranularity, 65536u);
    ASSERT_EQ(info.dwPageSize, 4096u);

    // Three granules plus 100 bytes, so a view at 2 * 65536 covers exactly 65536 + 100 bytes.
    std::string content(3 * 65536 + 100, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + i / 65536);
    WriteBytes(u"C:\\work\\mapped.bin", content);

    HANDLE file = CreateFileW(u"C:\\work\\mapped.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 4096, 10), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MAPPED_ALIGNMENT));
    // Starting at 65536, the whole file size reaches past the end of the file, and the view is
    // refused with ERROR_ACCESS_DENIED.
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 65536, content.size()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // A write view of a PAGE_READONLY mapping is refused.
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    // Size 0 maps from the offset to the end of the file, here 65536 + 100 bytes.
    auto* view = static_cast<const char*>(MapViewOfFileEx(mapping, FILE_MAP_READ, 0, 2 * 65536, 0, nullptr));
    ASSERT_NE(view, nullptr);
    // The view stays valid after both handles are closed.
    CloseHandle(mapping);
    CloseHandle(file);
    EXPECT_EQ(std::memcmp(view, content.data() + 2 * 65536, 65536 + 100), 0);
    EXPECT_TRUE(UnmapViewOfFile(view));
    // A second unmap of the same address fails with ERROR_INVALID_ADDRESS.
    EXPECT_FALSE(UnmapViewOfFile(view));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
}

TEST_F(FileTest, MappingNeedsContentAndReadAccess) {
    WriteBytes(u"C:\\work\\empty.bin", "");
    HANDLE empty = CreateFileW(u"C:\\work\\empty.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // A file of size 0 with size 0 asked for gives nothing to map, and the call fails with
    // ERROR_FILE_INVALID.
    EXPECT_EQ(CreateFileMappingW(empty, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_INVALID));
    CloseHandle(empty);

    WriteBytes(u"C:\\work\\data.bin", "data");
    HANDLE writeOnly =
        CreateFileW(u"C:\\work\\data.bin", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(CreateFileMappingW(writeOnly, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(writeOnly);
    // Without a file handle the call is refused with ERROR_INVALID_HANDLE.
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A mapping larger than its file grows a file opened for writing and is refused for one only read;
// a write view writes the file, a copy view keeps its writes to itself.
TEST_F(FileTest, MappingsGrowWritableFilesAndCopyViewsKeepTheirWrites) {
    WriteBytes(u"C:\\work\\data.bin", "data");
    HANDLE reader = CreateFileW(u"C:\\work\\data.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    const struct {
        const char* what;
        DWORD protect;
        DWORD size;
        const char16_t* name;
        DWORD error;
    } refusals[] = {
        {"larger, read only", PAGE_READONLY, 100, nullptr, ERROR_NOT_ENOUGH_MEMORY},
        {"writable on a reading handle", PAGE_READWRITE, 0, nullptr, ERROR_ACCESS_DENIED},
        {"another protection", 0x40 /* PAGE_EXECUTE_READWRITE */, 0, nullptr, ERROR_INVALID_PARAMETER},
        {"named", PAGE_READONLY, 0, u"Shared", ERROR_NOT_SUPPORTED},
    };
    for (const auto& refusal : refusals) {
        SetLastError(0);
        EXPECT_EQ(CreateFileMappingW(reader, nullptr, refusal.protect, 0, refusal.size, refusal.name),
                  nullptr)
            << refusal.what;
        EXPECT_EQ(GetLastError(), refusal.error) << refusal.what;
    }
    CloseHandle(reader);

    HANDLE file = CreateFileW(u"C:\\work\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // A mapping of 100 bytes over a 4-byte file opened for writing grows the file to 100 bytes
    // straight away.
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 100, nullptr);
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(GetFileSize(file, nullptr), 100u);
    auto* copy = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_COPY, 0, 0, 0));
    ASSERT_NE(copy, nullptr);
    // The copy view's write stays in that view and never reaches the file.
    copy[0] = 'C';
    auto* shared = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(shared, nullptr);
    shared[1] = 'W';
    // A view wanted at a place that is taken is refused.
    SetLastError(0);
    // The address given is the start of the live shared view, so the view is refused with
    // ERROR_INVALID_ADDRESS.
    EXPECT_EQ(MapViewOfFileEx(mapping, FILE_MAP_READ, 0, 0, 0, shared), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
    EXPECT_TRUE(UnmapViewOfFile(copy));
    EXPECT_TRUE(UnmapViewOfFile(shared));
    CloseHandle(mapping);
    CloseHandle(file);
    // Only shared's 'W' at offset 1 reached the file. The copy view's 'C' did not, and the growth
    // filled the rest with zeros: "dWta" followed by 96 zeros.
    EXPECT_EQ(ReadBytes(u"C:\\work\\data.bin"), std::string("dWta") + std::string(96, '\0'));
}
