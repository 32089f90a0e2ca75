// A call that reads a file to its end finishes whatever error number an earlier host call left in
// its thread: the end of a file is no interrupted read to try again.
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "file_test_support.h"

namespace {

// Runs the call on a thread of its own whose last host error is EINTR; false when the call has not
// returned within 20 seconds (its thread is then left behind).
bool FinishesAfterAStaleInterrupt(std::function<void()> call) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([call = std::move(call), done] {
        errno = EINTR;
        call();
        done->set_value();
    }).detach();
    return finished.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

} // namespace

TEST_F(FileTest, AFilesEndIsNoInterruptedRead) {
    WriteBytes(u"C:\\work\\source.txt", "new text");
    WriteBytes(u"C:\\work\\target.txt", "old");
    WriteBytes(u"C:\\work\\short.dll", "MZ");
    const struct {
        const char* what;
        std::function<void()> call;
    } cases[] = {
        {"a copy over an existing file",
         [] { EXPECT_TRUE(CopyFileW(u"C:\\work\\source.txt", u"C:\\work\\target.txt", FALSE)); }},
        {"the version of a file shorter than an image's header",
         [] {
             DWORD handle = 0;
             SetLastError(0);
             EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\work\\short.dll", &handle), 0u);
             EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
         }},
        {"the version itself of that file",
         [] {
             BYTE info[64] = {};
             SetLastError(0);
             EXPECT_FALSE(GetFileVersionInfoW(u"C:\\work\\short.dll", 0, sizeof info, info));
             EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
         }},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(FinishesAfterAStaleInterrupt(c.call)) << c.what;
    EXPECT_EQ(ReadBytes(u"C:\\work\\target.txt"), "new text");
}
