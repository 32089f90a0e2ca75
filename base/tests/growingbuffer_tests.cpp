// A buffer asked for again with each size the call names, until what the call describes fits.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jxbase/growingbuffer.h"

namespace {

// A call that describes `content`; `grow` runs after each "too small" answer (the thing changed
// between the calls). It answers as the SetupAPI and registry calls do.
struct CFakeSource {
    std::string content;
    DWORD tooSmall = ERROR_INSUFFICIENT_BUFFER;
    bool namesSize = true;
    std::function<void(std::string&)> grow;
    std::vector<DWORD> capacities; // as asked

    DWORD operator()(BYTE* data, DWORD capacity, DWORD& needed) {
        capacities.push_back(capacity);
        if (!data || capacity < content.size()) {
            needed = namesSize ? static_cast<DWORD>(content.size()) : 0;
            if (grow)
                grow(content);
            return tooSmall;
        }
        std::copy(content.begin(), content.end(), data);
        return ERROR_SUCCESS;
    }
};

std::string Text(const std::vector<BYTE>& buffer, size_t length) {
    return std::string(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(length));
}

} // namespace

// What the call describes grows between its answer and the next call: each named size is asked
// for, with each of the three "too small" answers the calls give.
TEST(GrowingBuffer, ASizeThatGrewBetweenTheCallsIsAskedForAgain) {
    for (DWORD tooSmall : {ERROR_INSUFFICIENT_BUFFER, ERROR_MORE_DATA, ERROR_BUFFER_OVERFLOW}) {
        CFakeSource source;
        source.content = "adapter";
        source.tooSmall = tooSmall;
        int growths = 2;
        source.grow = [&](std::string& text) {
            if (growths-- > 0)
                text += " renamed";
        };
        std::vector<BYTE> buffer;
        ASSERT_EQ(jxbase::FillGrowingBuffer(buffer, std::ref(source)), static_cast<DWORD>(ERROR_SUCCESS))
            << tooSmall;
        EXPECT_EQ(Text(buffer, source.content.size()), "adapter renamed renamed") << tooSmall;
        EXPECT_EQ(source.capacities, (std::vector<DWORD>{0, 7, 15, 23})) << tooSmall;
    }
}

// An answer that is not "too small" ends the calls at once and is the result, the buffer unchanged.
TEST(GrowingBuffer, AnyOtherFailureIsTheResultOfTheFirstCall) {
    for (DWORD failure : {ERROR_FILE_NOT_FOUND, ERROR_INVALID_DATA, ERROR_NONE_MAPPED, ERROR_ACCESS_DENIED}) {
        int calls = 0;
        std::vector<BYTE> buffer;
        const DWORD result = jxbase::FillGrowingBuffer(buffer, [&](BYTE*, DWORD, DWORD& needed) -> DWORD {
            ++calls;
            needed = 64;
            return failure;
        });
        EXPECT_EQ(result, failure);
        EXPECT_EQ(calls, 1) << failure;
        EXPECT_TRUE(buffer.empty()) << failure;
    }
}

// A call that names no size (or one no larger than the buffer) still gets a larger buffer next time.
TEST(GrowingBuffer, ACallThatNamesNoLargerSizeStillGetsMoreRoom) {
    CFakeSource source;
    source.content = "abc";
    source.namesSize = false;
    std::vector<BYTE> buffer;
    EXPECT_EQ(jxbase::FillGrowingBuffer(buffer, std::ref(source)), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(source.capacities, (std::vector<DWORD>{0, 1, 2, 3}));
    EXPECT_EQ(Text(buffer, 3), "abc");
}

// A call that never fits (it grows faster than it is asked) is asked a bounded number of times, and
// its "too small" is the result.
TEST(GrowingBuffer, ACallThatNeverFitsIsAskedABoundedNumberOfTimes) {
    CFakeSource source;
    source.content = "x";
    source.tooSmall = ERROR_MORE_DATA;
    source.grow = [](std::string& text) { text += text; };
    std::vector<BYTE> buffer;
    EXPECT_EQ(jxbase::FillGrowingBuffer(buffer, std::ref(source)), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(source.capacities.size(), static_cast<size_t>(jxbase::kBufferFitTries));

    int calls = 0;
    EXPECT_EQ(
        jxbase::CallUntilBufferFits([&]() -> DWORD { return ++calls < 3 ? ERROR_INSUFFICIENT_BUFFER : 0; }),
        0u);
    EXPECT_EQ(calls, 3);
}
