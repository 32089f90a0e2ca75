// Deflate ahead: the pieces of a growing file deflated behind its writer make the same archive as
// the file deflated whole, and are dropped whenever the file is not what the writer wrote.
#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "jxbase/deflateahead.h"
#include "jxbase/zippy.h"
#include "jxplat/machine.h"
#include "jxtest/machine_root.h"
#include "jxtest/run_program.h"
#include "jxtest/threads.h"

namespace {

using Zippy::CDeflateAhead;
constexpr size_t kPiece = Zippy::kDeflatePieceBytes;
constexpr const char* kThreadName = "JxDeflateAhead";

// Text-like bytes that compress but never repeat in step with the pieces; `seed` varies them.
std::string TextOf(size_t size, unsigned seed = 12345) {
    std::string content(size, '\0');
    for (char& c : content) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>('a' + (seed >> 16) % 16);
    }
    return content;
}

// Bytes that do not compress.
std::string NoiseOf(size_t size) {
    std::string content(size, '\0');
    unsigned state = 99;
    for (char& c : content) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return content;
}

// A file that this test appends to as the log's writer does, reporting each write.
class DeflateAhead : public ::testing::Test {
protected:
    void SetUp() override {
        m_HostPath = jxplat::WindowsToHostPath(kPath);
        std::filesystem::create_directories(std::filesystem::path(m_HostPath).parent_path());
        m_Fd = ::open(m_HostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(m_Fd, 0);
    }
    void TearDown() override {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }

    // Appends `bytes` in writes of an odd size, reporting each to `ahead` (when given).
    void Append(const std::string& bytes, CDeflateAhead* ahead) {
        constexpr size_t kWrite = 300007;
        for (size_t at = 0; at < bytes.size(); at += kWrite) {
            const size_t n = std::min(kWrite, bytes.size() - at);
            ASSERT_EQ(::write(m_Fd, bytes.data() + at, n), static_cast<ssize_t>(n));
            m_Written += n;
            if (ahead)
                ahead->Written(m_Written);
        }
    }

    // Packs the file as it is now; the archive's content must be the file's.
    void ExpectArchiveHoldsTheFile(CDeflateAhead* ahead) {
        const std::string zip = jxplat::WindowsToHostPath(kZip);
        std::filesystem::remove(zip);
        ASSERT_TRUE(Zippy::CreateZip(kZip, kPath, ahead));
        EXPECT_EQ(jxtest::CommandOutput("unzip -tq '" + zip + "' >/dev/null 2>&1 && echo sound"), "sound\n");
        const std::string packed = jxtest::CommandOutput("unzip -p '" + zip + "'");
        const std::string file = jxtest::ReadHostFile(m_HostPath);
        EXPECT_TRUE(packed == file) << "packed " << packed.size() << " bytes of " << file.size();
    }

    // The pieces `ahead` keeps once its thread is idle. A thread that is never woken for its work
    // fails the test after a bound instead of leaving it waiting: the wait is then released.
    static size_t WaitIdle(CDeflateAhead& ahead) {
        auto idle = std::async(std::launch::async, [&] { return ahead.WaitIdleForTesting(); });
        if (idle.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the thread did not get through the pieces written";
            ahead.Abandon();
        }
        return idle.get();
    }

    static inline const std::u16string kPath = u"C:\\Logs\\grow.log";
    static inline const std::u16string kZip = u"C:\\Logs\\grow.log.zip";
    jxtest::TempMachineRoot m_Root;
    std::string m_HostPath;
    int m_Fd = -1;
    uint64_t m_Written = 0;
};

// Every piece with a byte after it is deflated ahead (the last one ends the stream and waits for
// the packing); the entry is the one the file deflated whole gets: name, mode, fast deflate.
TEST_F(DeflateAhead, TheArchiveHoldsTheFileWithThePiecesDeflatedWhileItGrew) {
    struct Case {
        size_t size;
        size_t pieces;
    };
    for (const Case c :
         {Case{1000, 0}, Case{kPiece + 1, 1}, Case{2 * kPiece, 1}, Case{5 * kPiece + 4321, 5}}) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes");
        ASSERT_EQ(::ftruncate(m_Fd, 0), 0);
        ASSERT_EQ(::lseek(m_Fd, 0, SEEK_SET), 0);
        m_Written = 0;
        auto ahead = CDeflateAhead::Follow(kPath, 0);
        ASSERT_TRUE(ahead);
        Append(TextOf(c.size), ahead.get());
        EXPECT_EQ(WaitIdle(*ahead), c.pieces);
        ExpectArchiveHoldsTheFile(ahead.get());
        EXPECT_EQ(ahead->TakenPieces(), c.pieces);
        const std::string zip = jxplat::WindowsToHostPath(kZip);
        const std::string withPieces = jxtest::CommandOutput("zipinfo -s '" + zip + "' grow.log");

        ExpectArchiveHoldsTheFile(nullptr);
        EXPECT_EQ(jxtest::CommandOutput("zipinfo -s '" + zip + "' grow.log"), withPieces);
        EXPECT_NE(withPieces.find("-rw-r--r--"), std::string::npos) << withPieces;
        EXPECT_NE(withPieces.find("defF"), std::string::npos) << withPieces;
    }
}

// A writer that goes on after the thread has caught up wakes it: the pieces completed later are
// deflated ahead as well.
TEST_F(DeflateAhead, PiecesCompletedAfterTheThreadCaughtUpAreDeflatedToo) {
    auto ahead = CDeflateAhead::Follow(kPath, 0);
    ASSERT_TRUE(ahead);
    Append(TextOf(2 * kPiece + 1), ahead.get());
    EXPECT_EQ(WaitIdle(*ahead), 2u);
    Append(TextOf(kPiece), ahead.get());
    EXPECT_EQ(WaitIdle(*ahead), 3u);
    ExpectArchiveHoldsTheFile(ahead.get());
    EXPECT_EQ(ahead->TakenPieces(), 3u);
}

// A thread that caught up sleeps until a write completes its next piece: that one write, reported
// alone, wakes it (no earlier report of the same write may have woken it instead).
TEST_F(DeflateAhead, OneWriteThatCompletesAPieceWakesTheThreadThatCaughtUp) {
    auto ahead = CDeflateAhead::Follow(kPath, 0);
    ASSERT_TRUE(ahead);
    for (size_t pieces : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << pieces << " pieces");
        const std::string bytes = TextOf(pieces == 1 ? kPiece + 1 : kPiece, static_cast<unsigned>(pieces));
        ASSERT_EQ(::write(m_Fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        m_Written += bytes.size();
        ahead->Written(m_Written);
        ASSERT_EQ(WaitIdle(*ahead), pieces);
    }
    ExpectArchiveHoldsTheFile(ahead.get());
    EXPECT_EQ(ahead->TakenPieces(), 3u);
}

// Whatever happened to the file behind the writer, the archive holds the file as it is.
TEST_F(DeflateAhead, AFileChangedBehindTheWriterIsPackedAsItIs) {
    struct Case {
        const char* name;
        void (*change)(int fd, const std::string& hostPath, CDeflateAhead& ahead);
        size_t taken; // pieces handed to the packing, which checks them against the file
    };
    const Case cases[] = {
        {"shortened",
         [](int fd, const std::string&, CDeflateAhead&) { ASSERT_EQ(::ftruncate(fd, 2 * kPiece + 50), 0); },
         0},
        {"grown by another writer",
         [](int fd, const std::string&, CDeflateAhead&) { ASSERT_EQ(::write(fd, "more", 4), 4); }, 0},
        {"overwritten in place (same size)",
         [](int fd, const std::string&, CDeflateAhead&) {
             const std::string other = TextOf(100, 777);
             ASSERT_EQ(::pwrite(fd, other.data(), other.size(), kPiece + 9), 100);
         },
         3},
        {"replaced by another file of the same size",
         [](int, const std::string& hostPath, CDeflateAhead&) {
             std::filesystem::remove(hostPath);
             const std::string other = TextOf(3 * kPiece + 100, 777);
             const int replaced = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
             ASSERT_EQ(::write(replaced, other.data(), other.size()), static_cast<ssize_t>(other.size()));
             ::close(replaced);
         },
         0},
        {"the writer lost count", [](int, const std::string&, CDeflateAhead& ahead) { ahead.Abandon(); }, 0},
        // A write of nothing reports the size it had: no byte was taken back.
        {"the same size reported again",
         [](int, const std::string&, CDeflateAhead& ahead) { ahead.Written(3 * kPiece + 100); }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new, empty file under the name each time: a case before may have replaced it.
        ::close(m_Fd);
        m_Fd = ::open(m_HostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(m_Fd, 0);
        m_Written = 0;
        auto ahead = CDeflateAhead::Follow(kPath, 0);
        ASSERT_TRUE(ahead);
        Append(TextOf(3 * kPiece + 100), ahead.get());
        ASSERT_EQ(WaitIdle(*ahead), 3u);
        c.change(m_Fd, m_HostPath, *ahead);
        ExpectArchiveHoldsTheFile(ahead.get());
        EXPECT_EQ(ahead->TakenPieces(), c.taken);
    }
}

// What is kept until the packing is bounded: the pieces past the bound are left to the packing.
// A program started without standard input opens the log as descriptor 0: it is followed all the same,
// and closed with the follower.
TEST_F(DeflateAhead, FollowsTheLogWhenItGetsTheDescriptorOfStandardInput) {
    const int savedInput = ::dup(0);
    ASSERT_GE(savedInput, 0);
    ::close(0);
    auto ahead = CDeflateAhead::Follow(kPath, 0);
    const bool followed = ahead != nullptr;
    ahead.reset();
    const bool inputLeftOpen = ::fcntl(0, F_GETFD) != -1;
    ::dup2(savedInput, 0);
    ::close(savedInput);
    EXPECT_TRUE(followed);
    EXPECT_FALSE(inputLeftOpen);
}

TEST_F(DeflateAhead, KeepsNoMorePiecesThanItsBoundAllows) {
    auto ahead = CDeflateAhead::Follow(kPath, 0, kPiece + kPiece / 2);
    ASSERT_TRUE(ahead);
    Append(NoiseOf(4 * kPiece + 1), ahead.get());
    EXPECT_EQ(WaitIdle(*ahead), 2u) << "the second piece passes the bound";
    ExpectArchiveHoldsTheFile(ahead.get());
    EXPECT_EQ(ahead->TakenPieces(), 2u);
}

// The thread starts once the file passes the given size and ends with the object, even while it works;
// a process that ends while it works ends normally.
TEST_F(DeflateAhead, ItsThreadEndsWithItAndWithTheProcess) {
    {
        auto ahead = CDeflateAhead::Follow(kPath, 3 * kPiece);
        ASSERT_TRUE(ahead);
        Append(TextOf(3 * kPiece), ahead.get());
        EXPECT_EQ(jxtest::ThreadsNamed(kThreadName), 0u) << "no thread before the file passes its start";
        Append(TextOf(8 * kPiece), ahead.get());
        EXPECT_EQ(jxtest::AwaitThreadsNamed(kThreadName, 1), 1u); // it names itself once it runs
    }
    EXPECT_EQ(jxtest::AwaitThreadsNamed(kThreadName, 0), 0u);

    GTEST_FLAG_SET(death_test_style, "threadsafe"); // the child is a new process of this test alone
    EXPECT_EXIT(
        {
            auto ahead = CDeflateAhead::Follow(kPath, 0);
            Append(TextOf(8 * kPiece), ahead.get());
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
