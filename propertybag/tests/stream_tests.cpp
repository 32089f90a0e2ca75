/*
 * Tests for CStreamOnMemory, an IStream kept in memory, driven through Write, Read, Seek, SetSize,
 * Clone and Stat and checked through GetSize, GetCapacity and GetData. The tests cover returned
 * HRESULTs, reported byte counts, positions after refused calls, zero filling of gaps, and how
 * capacity grows with and without a growth factor. Position reads the current offset with a
 * zero-length seek from STREAM_SEEK_CUR.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jxpropertybag/CStreamOnMemory.h"

namespace {

// A zero move from the current origin reports the offset without changing it. The HRESULT is
// ignored, so a failed seek would show as 0 from the zeroed result.
ULONGLONG Position(CStreamOnMemory& stream) {
    ULARGE_INTEGER at{};
    stream.Seek(MakeLargeInteger(0), STREAM_SEEK_CUR, &at);
    return at.QuadPart;
}

TEST(StreamOnMemory, GrowsLinearlyAndSeeksFromTheEnd) {
    // Heap-allocated and ended with Release rather than delete, like any COM object handed out by
    // pointer.
    CStreamOnMemory* stream = new CStreamOnMemory;
    std::vector<BYTE> bytes(5000, 0xAB);
    ULONG written = 0;
    ASSERT_EQ(stream->Write(bytes.data(), 5000, &written), S_OK);
    // The first write into an empty stream allocates exactly what it needs, here 5000 bytes.
    EXPECT_EQ(stream->GetCapacity(), 5000u);
    stream->Write(bytes.data(), 1, nullptr);
    // Without a growth factor the buffer grows linearly: one more byte turns capacity 5000 into
    // 5000 + 4096 = 9096.
    EXPECT_EQ(stream->GetCapacity(), 9096u);
    stream->SetSize(MakeULargeInteger(10));
    ULARGE_INTEGER at{};
    // The end is now the cut size 10, so -2 from the end lands at 8.
    ASSERT_EQ(stream->Seek(MakeLargeInteger(-2), STREAM_SEEK_END, &at), S_OK);
    EXPECT_EQ(at.QuadPart, 8u);
    stream->Release();
}

// A seek before the start or beyond 32 bits is refused and the position stays.
TEST(StreamOnMemory, RefusesPositionsOutsideThirtyTwoBits) {
    CStreamOnMemory stream("abcdef", 6);
    // Every refused case below must leave this position of 3 unchanged.
    stream.Seek(MakeLargeInteger(3), STREAM_SEEK_SET, nullptr);
    // Traced: -1 from the start; 3 - 4 = -1; 6 - 7 = -1; 2^32 from the start; 6 + 0xFFFFFFFF
    // overflows 32 bits; 7 is no known origin.
    const struct {
        LONGLONG move;
        DWORD origin;
    } cases[] = {{-1, STREAM_SEEK_SET},           {-4, STREAM_SEEK_CUR},
                 {-7, STREAM_SEEK_END},           {0x100000000ll, STREAM_SEEK_SET},
                 {0xFFFFFFFFll, STREAM_SEEK_END}, {0, 7}};
    for (const auto& c : cases) {
        EXPECT_EQ(stream.Seek(MakeLargeInteger(c.move), c.origin, nullptr), STG_E_INVALIDFUNCTION) << c.move;
        EXPECT_EQ(Position(stream), 3u);
    }
    // SetSize keeps the same 32-bit limit as Seek.
    EXPECT_EQ(stream.SetSize(MakeULargeInteger(0x100000000ull)), STG_E_INVALIDFUNCTION);
}

// A refused or empty write or read reports no bytes moved, whatever the count held before.
TEST(StreamOnMemory, ARefusedOrEmptyTransferCountsNoBytes) {
    CStreamOnMemory stream("abc", 3);
    char buffer[4] = {};
    const struct {
        const char* what;
        bool write;
        const void* data;
        ULONG count;
        ULONG at;
        HRESULT result;
    } cases[] = {
        {"write without data", true, nullptr, 1, 0, STG_E_INVALIDPOINTER},
        {"empty write", true, "x", 0, 0, S_OK},
        {"write past 4 GiB", true, "xy", 2, 0xFFFFFFFFu, STG_E_INVALIDFUNCTION},
        {"read without buffer", false, nullptr, 1, 0, STG_E_INVALIDPOINTER},
        {"empty read", false, buffer, 0, 0, S_OK},
        {"read at the end", false, buffer, 1, 3, S_FALSE},
        {"read past the end", false, buffer, 1, 10, STG_E_SEEKERROR},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(stream.Seek(MakeLargeInteger(c.at), STREAM_SEEK_SET, nullptr), S_OK) << c.what;
        // Starting at 77 shows that every path writes the count, not only the successful ones.
        ULONG moved = 77;
        // Read takes a writable buffer while the table holds const pointers, hence the cast.
        const HRESULT result = c.write ? stream.Write(c.data, c.count, &moved)
                                       : stream.Read(const_cast<void*>(c.data), c.count, &moved);
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(moved, 0u) << c.what;
    }
}

TEST(StreamOnMemory, ReadsSizesAndClones) {
    // Ten bytes: a read of 4 succeeds, a read of 8 finds only 6 left and returns S_FALSE, and a
    // read at the end also returns S_FALSE.
    CStreamOnMemory stream("0123456789", 10);
    char buffer[8] = {};
    ULONG read = 0;
    EXPECT_EQ(stream.Read(buffer, 4, &read), S_OK);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(stream.Read(buffer, 8, &read), S_FALSE) << "fewer bytes than asked";
    EXPECT_EQ(read, 6u);
    EXPECT_EQ(stream.Read(buffer, 1, &read), S_FALSE);
    EXPECT_EQ(stream.Read(nullptr, 1, &read), STG_E_INVALIDPOINTER);
    EXPECT_EQ(stream.Read(buffer, 0, &read), S_OK);

    // The position was 10, past the new size 4, so SetSize pulls it back to 4.
    stream.SetSize(MakeULargeInteger(4));
    EXPECT_EQ(Position(stream), 4u) << "positions beyond a cut come back";
    ASSERT_EQ(stream.Seek(MakeLargeInteger(9), STREAM_SEEK_SET, nullptr), S_OK);
    stream.SetSize(MakeULargeInteger(4));
    EXPECT_EQ(Position(stream), 4u) << "a cut to the size it has brings them back too";
    // Growing the size zero-fills the new bytes up to index 5999.
    stream.SetSize(MakeULargeInteger(6000));
    EXPECT_EQ(stream.GetSize(), 6000u);
    EXPECT_EQ(stream.GetData()[5999], 0);

    IStream* clone = nullptr;
    // The clone reports the same size but starts at position 0, even though the original stands at
    // 4.
    ASSERT_EQ(stream.Clone(&clone), S_OK);
    STATSTG stat{};
    ASSERT_EQ(clone->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 6000u);
    EXPECT_EQ(stat.type, STGTY_STREAM);
    ULARGE_INTEGER at{};
    clone->Seek(MakeLargeInteger(0), STREAM_SEEK_CUR, &at);
    EXPECT_EQ(at.QuadPart, 0u);
    clone->Release();
    stream.SetSize(MakeULargeInteger(0));
    EXPECT_EQ(stream.GetSize(), 0u);
}

// With a growth factor, a reallocation after the first takes the block times the factor shifted by
// the reallocations so far, or the size when that is more.
TEST(StreamOnMemory, GrowsByItsFactorAfterTheFirstReallocation) {
    CStreamOnMemory stream;
    // Traced: 10 bytes take a 4096 block; reaching 5000 takes 4096 * 2 shifted by 1 = 16384; 16384
    // fits exactly; one more byte takes 4096 * 2 shifted by 2 = 32768; 70000 exceeds 4096 * 2
    // shifted by 3 = 65536, so the size itself is taken.
    stream.SetGrowthFactor(2);
    std::vector<BYTE> bytes(60000, 0xCD);
    const struct {
        ULONG write;    // bytes written at the end
        ULONG capacity; // after the write
    } steps[] = {{10, 4096}, {4990, 16384}, {11384, 16384}, {1, 32768}, {53615, 70000}};
    for (const auto& step : steps) {
        ASSERT_EQ(stream.Write(bytes.data(), step.write, nullptr), S_OK);
        EXPECT_EQ(stream.GetCapacity(), step.capacity) << "after " << stream.GetSize() << " bytes";
    }
    EXPECT_EQ(stream.GetSize(), 70000u);
    EXPECT_EQ(stream.GetData()[69999], 0xCD);
}

// Sizes and gaps: a write past the end and a stream made longer show zeros where nothing was written,
// never the bytes that stood there before a cut; an empty stream made longer takes exactly its size.
TEST(StreamOnMemory, WhatWasNeverWrittenReadsAsZeros) {
    CStreamOnMemory gap("abc", 3);
    // Seeking past the size is allowed; the write at 6 leaves bytes 3 to 5 zeroed.
    ASSERT_EQ(gap.Seek(MakeLargeInteger(6), STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(gap.Write("Z", 1, nullptr), S_OK);
    ASSERT_EQ(gap.GetSize(), 7u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(gap.GetData()), 7), std::string("abc\0\0\0Z", 7));

    CStreamOnMemory cut;
    ASSERT_EQ(cut.Write("0123456789", 10, nullptr), S_OK);
    ASSERT_EQ(cut.GetCapacity(), 4096u);
    // The buffer still holds "4567" after this cut, so growing back to 8 must zero them rather
    // than expose them.
    ASSERT_EQ(cut.SetSize(MakeULargeInteger(4)), S_OK);
    ASSERT_EQ(cut.SetSize(MakeULargeInteger(8)), S_OK);
    EXPECT_EQ(cut.GetCapacity(), 4096u) << "grown within its capacity";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cut.GetData()), 8), std::string("0123\0\0\0\0", 8));

    CStreamOnMemory empty;
    // SetSize on an empty stream allocates exactly the size, not the 4096 block a small first
    // write takes.
    ASSERT_EQ(empty.SetSize(MakeULargeInteger(100)), S_OK);
    EXPECT_EQ(empty.GetSize(), 100u);
    EXPECT_EQ(empty.GetCapacity(), 100u);
    EXPECT_EQ(empty.GetData()[99], 0);

    // Data is copied only when there is data and a size.
    const struct {
        const char* what;
        const void* data;
        ULONG size;
    } none[] = {{"no data", nullptr, 5}, {"no size", "abc", 0}};
    for (const auto& c : none) {
        CStreamOnMemory stream(c.data, c.size);
        EXPECT_EQ(stream.GetSize(), 0u) << c.what;
        EXPECT_EQ(stream.GetCapacity(), 0u) << c.what;
    }
}

// A position read from the current one is the write position once anything was written, the read
// position before.
TEST(StreamOnMemory, TheCurrentPositionIsTheWritersOnceWritten) {
    CStreamOnMemory stream("abcdef", 6);
    char buffer[4] = {};
    ASSERT_EQ(stream.Read(buffer, 4, nullptr), S_OK);
    EXPECT_EQ(Position(stream), 4u);
    ASSERT_EQ(stream.Seek(MakeLargeInteger(1), STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(stream.Write("X", 1, nullptr), S_OK);
    EXPECT_EQ(Position(stream), 2u);
    // From write position 2, one step forward gives 3, and index 3 of "aXcdef" is 'd'.
    ASSERT_EQ(stream.Seek(MakeLargeInteger(1), STREAM_SEEK_CUR, nullptr), S_OK);
    ASSERT_EQ(stream.Read(buffer, 1, nullptr), S_OK);
    EXPECT_EQ(buffer[0], 'd') << "both positions moved from the write position";
}

TEST(StreamOnMemory, StatNamesTheStreamUnlessAskedNotTo) {
    CStreamOnMemory stream("abc", 3);
    STATSTG stat{};
    // STATFLAG_DEFAULT returns an allocated, empty name that the caller frees with CoTaskMemFree.
    ASSERT_EQ(stream.Stat(&stat, STATFLAG_DEFAULT), S_OK);
    ASSERT_NE(stat.pwcsName, nullptr);
    EXPECT_EQ(stat.pwcsName[0], 0);
    EXPECT_EQ(stat.cbSize.QuadPart, 3u);
    CoTaskMemFree(stat.pwcsName);
    ASSERT_EQ(stream.Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.pwcsName, nullptr);
    // Stat and Clone both refuse a null output pointer instead of writing through it.
    EXPECT_EQ(stream.Stat(nullptr, STATFLAG_NONAME), STG_E_INVALIDPOINTER);
    EXPECT_EQ(stream.Clone(nullptr), STG_E_INVALIDPOINTER);
}

} // namespace
