// The body target's limits, met by the size a chunk brings the body to: a body's length is a 32-bit
// count, so a chunk past 4 GiB - 1 is an overflow, while one that reaches 4 GiB - 1 exactly is
// judged by the target's own limit.
#include <gtest/gtest.h>

#include "httpinternal.h"
#include "jxtest/machine_root.h"

namespace {

TEST(HttpBodyTarget, AChunkIsAnOverflowOnlyPastTheLargestLength) {
    jxtest::TempMachineRoot root;
    const BYTE head[10] = {};
    const struct {
        const char* what;
        bool toFile;
        size_t before; // bytes appended first
        size_t chunk;  // never read: every case is refused before the copy
        DWORD error;
    } cases[] = {
        {"memory, to the largest length", false, 0, 0xFFFFFFFFu, ERROR_NOT_ENOUGH_MEMORY},
        {"memory, one past it", false, 0, 0x100000000u, ERROR_ARITHMETIC_OVERFLOW},
        {"memory, after a chunk, to the largest length", false, 10, 0xFFFFFFFFu - 10,
         ERROR_NOT_ENOUGH_MEMORY},
        {"memory, after a chunk, one past it", false, 10, 0xFFFFFFFFu - 9, ERROR_ARITHMETIC_OVERFLOW},
        {"file, to the largest length", true, 0, 0xFFFFFFFFu, ERROR_FILE_TOO_LARGE},
        {"file, one past it", true, 0, 0x100000000u, ERROR_ARITHMETIC_OVERFLOW},
    };
    for (const auto& c : cases) {
        HttpClient::Result result;
        CHttpBodyTarget target(result, 16, 1024 * 1024, 1024 * 1024);
        if (c.toFile)
            ASSERT_EQ(target.OpenFile(u"C:\\body.bin"), 0u) << c.what;
        else
            target.UseMemory();
        if (c.before)
            ASSERT_EQ(target.Append(head, c.before), 0u) << c.what;
        EXPECT_EQ(target.Append(head, c.chunk), c.error) << c.what;
    }
}

// A body grows past its first capacity up to its limit exactly, keeping every byte; the byte past
// the limit is refused and leaves the body as it was.
TEST(HttpBodyTarget, ABodyGrowsToItsLimitExactlyAndNoFurther) {
    jxtest::TempMachineRoot root;
    std::vector<BYTE> bytes(100);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<BYTE>(i + 1);
    for (const bool toFile : {false, true}) {
        SCOPED_TRACE(toFile ? "file" : "memory");
        HttpClient::Result result;
        CHttpBodyTarget target(result, 16, 100, 100);
        if (toFile)
            ASSERT_EQ(target.OpenFile(u"C:\\body.bin"), 0u);
        else
            target.UseMemory();
        EXPECT_EQ(target.Append(bytes.data(), 60), 0u);
        EXPECT_EQ(target.Append(bytes.data() + 60, 40), 0u);
        EXPECT_EQ(result.bodyLength, 100u);
        EXPECT_EQ(target.Append(bytes.data(), 1),
                  toFile ? DWORD{ERROR_FILE_TOO_LARGE} : DWORD{ERROR_NOT_ENOUGH_MEMORY});
        EXPECT_EQ(result.bodyLength, 100u);
        if (!toFile)
            EXPECT_EQ(std::vector<BYTE>(result.body->begin(), result.body->begin() + 100), bytes);
    }
}

// A file without a size limit (0) takes every chunk.
TEST(HttpBodyTarget, AFileWithoutALimitTakesEveryChunk) {
    jxtest::TempMachineRoot root;
    const std::vector<BYTE> chunk(4096, 7);
    HttpClient::Result result;
    CHttpBodyTarget target(result, 16, 100, 0);
    ASSERT_EQ(target.OpenFile(u"C:\\body.bin"), 0u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(target.Append(chunk.data(), chunk.size()), 0u) << i;
    EXPECT_EQ(result.bodyLength, 3u * 4096u);
}

} // namespace
