// What RaiseException hands to a filter (the code, only the non-continuable flag, at most fifteen
// arguments) and the blocks LocalAlloc hands out.
#include <cstring>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/excpt.h"

TEST(StructuredException, TheRecordKeepsTheCodeTheNoncontinuableFlagAndFifteenArguments) {
    ULONG_PTR arguments[20];
    for (ULONG_PTR i = 0; i < 20; ++i)
        arguments[i] = 100 + i;
    const struct {
        DWORD flags;
        DWORD count;
        const ULONG_PTR* arguments;
        DWORD seenFlags;
        DWORD seenCount;
    } cases[] = {
        {0, 0, nullptr, 0, 0},
        {EXCEPTION_NONCONTINUABLE, 3, arguments, EXCEPTION_NONCONTINUABLE, 3},
        {0xFFu, 15, arguments, EXCEPTION_NONCONTINUABLE, 15},
        {0x10u, 20, arguments, 0, 15},
        {0, 5, nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        EXCEPTION_RECORD seen = {};
        EXPECT_TRUE(jxplat::TryExcept([&] { RaiseException(0xE0004321u, c.flags, c.count, c.arguments); },
                                      [&](PEXCEPTION_POINTERS pointers) -> LONG {
                                          seen = *pointers->ExceptionRecord;
                                          return EXCEPTION_EXECUTE_HANDLER;
                                      }));
        EXPECT_EQ(seen.ExceptionCode, 0xE0004321u);
        EXPECT_EQ(seen.ExceptionFlags, c.seenFlags);
        EXPECT_EQ(seen.NumberParameters, c.seenCount);
        for (DWORD i = 0; i < c.seenCount; ++i)
            EXPECT_EQ(seen.ExceptionInformation[i], 100 + i);
        EXPECT_NE(seen.ExceptionAddress, nullptr);
    }
}

TEST(LocalMemory, BlocksOfAnySizeAndZeroedOnRequest) {
    for (const SIZE_T size : {SIZE_T{0}, SIZE_T{1}, SIZE_T{4096}}) {
        SCOPED_TRACE(size);
        HLOCAL plain = LocalAlloc(LMEM_FIXED, size);
        ASSERT_NE(plain, nullptr);
        std::memset(plain, 0x5A, size); // the whole size is the caller's
        EXPECT_EQ(LocalFree(plain), nullptr);
        // A block of the same size, very likely the one just given back: zeroed all the same.
        HLOCAL zeroed = LocalAlloc(LPTR, size);
        ASSERT_NE(zeroed, nullptr);
        const unsigned char none[4096] = {};
        EXPECT_EQ(std::memcmp(zeroed, none, size), 0);
        EXPECT_EQ(LocalFree(zeroed), nullptr);
    }
    EXPECT_EQ(LocalFree(nullptr), nullptr);
}
