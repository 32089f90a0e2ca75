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

// A target without a limit (0) takes every chunk, a body in memory growing past its first capacity
// with every byte kept; a limit below the first capacity of a body in memory holds all the same.
TEST(HttpBodyTarget, ALimitHoldsWhateverTheFirstCapacityAndZeroIsNone) {
    jxtest::TempMachineRoot root;
    std::vector<BYTE> chunk(4096);
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<BYTE>(i * 7);
    const struct {
        const char* what;
        bool toFile;
        DWORD capacity;
        ULONGLONG limit;
        DWORD lastError; // of the third chunk
        DWORD length;    // the body's at the end
    } cases[] = {
        {"memory without a limit", false, 16, 0, 0, 3 * 4096},
        {"file without a limit", true, 16, 0, 0, 3 * 4096},
        {"memory, a limit below the first capacity", false, 3 * 4096, 2 * 4096 + 1, ERROR_NOT_ENOUGH_MEMORY,
         2 * 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HttpClient::Result result;
        CHttpBodyTarget target(result, c.capacity, c.toFile ? 100 : c.limit, c.toFile ? c.limit : 100);
        if (c.toFile)
            ASSERT_EQ(target.OpenFile(u"C:\\body.bin"), 0u);
        else
            target.UseMemory();
        EXPECT_EQ(target.Append(chunk.data(), chunk.size()), 0u);
        EXPECT_EQ(target.Append(chunk.data(), chunk.size()), 0u);
        EXPECT_EQ(target.Append(chunk.data(), chunk.size()), c.lastError);
        EXPECT_EQ(result.bodyLength, c.length);
        // A buffer that grows grows ahead of its body: small chunks do not cost a copy each.
        if (!c.toFile && c.limit == 0)
            EXPECT_GT(result.body->size(), result.bodyLength);
        if (!c.toFile && result.bodyLength == c.length)
            for (DWORD at = 0; at < c.length; at += 4096)
                EXPECT_EQ(std::vector<BYTE>(result.body->begin() + at, result.body->begin() + at + 4096),
                          chunk)
                    << at;
    }
}

// A body in memory takes a new buffer only for a chunk that does not fit the one it has: then the
// chunk plus twice the old size, never past the limit. Every byte stays where it was.
TEST(HttpBodyTarget, AMemoryBufferGrowsOnlyForAChunkThatDoesNotFit) {
    jxtest::TempMachineRoot root;
    std::vector<BYTE> bytes(64);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<BYTE>(i + 1);
    const struct {
        ULONGLONG limit;
        std::vector<size_t> chunks;
        std::vector<size_t> sizes; // of the buffer after each chunk
    } cases[] = {
        {0, {16, 1, 40}, {16, 33, 106}}, // fills the first 16 exactly, then 1 + 2 x 16, 40 + 2 x 33
        {40, {16, 1, 20}, {16, 33, 40}}, // the third growth stops at the limit
        {0, {10, 6, 17}, {16, 16, 49}},  // two chunks fill it exactly
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "limit " << c.limit << ", first chunk " << c.chunks[0]);
        HttpClient::Result result;
        CHttpBodyTarget target(result, 16, c.limit, 0);
        target.UseMemory();
        size_t length = 0;
        for (size_t i = 0; i < c.chunks.size(); ++i) {
            ASSERT_EQ(target.Append(bytes.data(), c.chunks[i]), 0u) << i;
            EXPECT_EQ(result.body->size(), c.sizes[i]) << i;
            length += c.chunks[i];
        }
        ASSERT_EQ(result.bodyLength, length);
        size_t at = 0;
        for (size_t chunk : c.chunks) {
            EXPECT_EQ(std::vector<BYTE>(result.body->begin() + at, result.body->begin() + at + chunk),
                      std::vector<BYTE>(bytes.begin(), bytes.begin() + chunk))
                << at;
            at += chunk;
        }
    }
}

// A body whose name is taken by a folder cannot be moved under it: the move's error is the commit's,
// and neither the part nor anything under the name is left by the body.
TEST(HttpBodyTarget, ACommitThatCannotNameTheFileFailsWithTheMovesError) {
    jxtest::TempMachineRoot root;
    jxtest::WriteMachineFile(u"C:\\dl\\taken\\inside.txt");
    const BYTE bytes[3] = {1, 2, 3};
    HttpClient::Result result;
    {
        CHttpBodyTarget target(result, 16, 100, 100);
        ASSERT_EQ(target.OpenFile(u"C:\\dl\\taken"), 0u);
        ASSERT_EQ(target.Append(bytes, sizeof bytes), 0u);
        const DWORD error = target.Commit();
        EXPECT_NE(error, 0u);
        EXPECT_NE(error, static_cast<DWORD>(HttpClient::ErrWriteFile));
        EXPECT_FALSE(jxtest::MachinePathExists(u"C:\\dl\\taken.jxpart"));
    }
    EXPECT_TRUE(jxtest::MachinePathExists(u"C:\\dl\\taken\\inside.txt"));
    EXPECT_FALSE(jxtest::MachinePathExists(u"C:\\dl\\taken.jxpart"));
}

} // namespace
