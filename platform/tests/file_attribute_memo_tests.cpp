// The attribute word of a file read once is not read again while the file's change time shows it
// unchanged: the update lists each target's folder and then moves the new file onto the target,
// and the move's read-only check takes the word the listing read. A change by anyone else shows
// in the change time; a word read too soon after its last change is not kept at all.
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>

#include <gtest/gtest.h>

#include <windows.h>

#include "file/file_attribute_memo.h"
#include "file_test_support.h"

namespace {

struct timespec Coarse() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

// The reads look as if they came a minute after the last change of every file.
class AttributeMemo : public FileTest {
protected:
    void SetUp() override {
        FileTest::SetUp();
        jxplat::SetAttributeMemoClockForTesting([] {
            struct timespec later = Coarse();
            later.tv_sec += 60;
            return later;
        });
        WriteBytes(u"C:\\work\\app.dll", "old");
        m_host = jxplat::WindowsToHostPath(u"C:\\work\\app.dll");
    }
    void TearDown() override {
        jxplat::SetAttributeMemoClockForTesting(nullptr);
        FileTest::TearDown();
    }

    struct timespec ChangeTime() const {
        struct stat status {};
        EXPECT_EQ(::stat(m_host.c_str(), &status), 0);
        return status.st_ctim;
    }

    // Another process of the machine marks the file read-only, as its SetFileAttributesW would.
    // False when the host stamped the change with the time the file had (nothing can tell then).
    bool MarkReadOnlyElsewhere() {
        const struct timespec before = ChangeTime();
        const unsigned char raw[4] = {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE, 0, 0, 0};
        EXPECT_EQ(::chmod(m_host.c_str(), 0444), 0);
        EXPECT_EQ(::setxattr(m_host.c_str(), "user.jx.attributes", raw, sizeof raw, 0), 0);
        const struct timespec after = ChangeTime();
        return after.tv_sec != before.tv_sec || after.tv_nsec != before.tv_nsec;
    }

    std::string m_host;
};

} // namespace

// Asked again, unchanged: answered without a read, by every call that reports or checks it.
TEST_F(AttributeMemo, AnUnchangedFileIsReadOnce) {
    ASSERT_NE(GetFileAttributesW(u"C:\\work\\app.dll"), INVALID_FILE_ATTRIBUTES);
    const unsigned long reads = jxplat::AttributeWordReads();
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(u"C:\\work\\*.dll", &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    FindClose(search);
    EXPECT_EQ(found.dwFileAttributes, GetFileAttributesW(u"C:\\work\\APP.dll"));
    WriteBytes(u"C:\\work\\app.dll.new", "new");
    const unsigned long beforeMove = jxplat::AttributeWordReads();
    EXPECT_TRUE(MoveFileExW(u"C:\\work\\app.dll.new", u"C:\\work\\app.dll", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(jxplat::AttributeWordReads(), beforeMove);
    EXPECT_EQ(beforeMove, reads);
    EXPECT_EQ(ReadBytes(u"C:\\work\\app.dll"), "new");
}

// What this process or another one changes is read anew: the move onto a file that another
// process made read-only after the listing is refused.
TEST_F(AttributeMemo, AChangeAfterTheReadIsSeen) {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(u"C:\\work\\*.dll", &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    FindClose(search);
    ASSERT_FALSE(found.dwFileAttributes & FILE_ATTRIBUTE_READONLY);

    ASSERT_TRUE(SetFileAttributesW(u"C:\\work\\app.dll", FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(GetFileAttributesW(u"C:\\work\\app.dll"), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SetFileAttributesW(u"C:\\work\\app.dll", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesW(u"C:\\work\\app.dll"), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));

    if (!MarkReadOnlyElsewhere())
        GTEST_SKIP() << "the host kept the change time of the file";
    WriteBytes(u"C:\\work\\app.dll.new", "new");
    SetLastError(0);
    EXPECT_FALSE(MoveFileExW(u"C:\\work\\app.dll.new", u"C:\\work\\app.dll", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ReadBytes(u"C:\\work\\app.dll"), "old");
    EXPECT_TRUE(GetFileAttributesW(u"C:\\work\\app.dll") & FILE_ATTRIBUTE_READONLY);
}

// A word read while its change time lies within the blur of the host's stamps is read again: a
// change just after it could carry the same time.
TEST_F(AttributeMemo, AWordReadSoonAfterItsChangeIsNotKept) {
    const struct timespec changed = ChangeTime();
    jxplat::SetAttributeMemoClockForTesting([changed] { return changed; });
    ASSERT_NE(GetFileAttributesW(u"C:\\work\\app.dll"), INVALID_FILE_ATTRIBUTES);
    const unsigned long reads = jxplat::AttributeWordReads();
    ASSERT_NE(GetFileAttributesW(u"C:\\work\\app.dll"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(jxplat::AttributeWordReads(), reads + 1);
}

// The blur of a stamp: the unit it is a multiple of, and two seconds for whole seconds (some file
// systems keep even seconds only). A word is kept only when it was read later than that.
TEST(AttributeMemoBlur, AWordIsKeptOnlyWhenReadBeyondItsStampsUnit) {
    const struct {
        const char* what;
        struct timespec changed;
        struct timespec read;
        bool kept;
    } cases[] = {
        {"whole seconds, read a second and a half later", {100, 0}, {101, 500000000}, false},
        {"whole seconds, read two seconds later", {100, 0}, {102, 0}, false},
        {"whole seconds, read just over two seconds later", {100, 0}, {102, 1}, true},
        {"hundreds of nanoseconds, read one unit later", {100, 123456700}, {100, 123456800}, false},
        {"hundreds of nanoseconds, read just over one unit later", {100, 123456700}, {100, 123456801}, true},
        {"nanoseconds, read a nanosecond later", {100, 123456789}, {100, 123456790}, false},
        {"nanoseconds, read two later", {100, 123456789}, {100, 123456791}, true},
        {"read before the change (a clock set back)", {100, 123456789}, {99, 0}, false},
    };
    for (const auto& c : cases) {
        struct stat status {};
        status.st_mode = S_IFREG | 0644;
        status.st_dev = 7;
        status.st_ino = 4242;
        status.st_ctim = c.changed;
        jxplat::ForgetAttributeWord(status);
        jxplat::KeepAttributeWord(status, c.read, true, FILE_ATTRIBUTE_HIDDEN);
        bool marked = false;
        DWORD value = 0;
        EXPECT_EQ(jxplat::RecallAttributeWord(status, marked, value), c.kept) << c.what;
        if (c.kept)
            EXPECT_TRUE(marked && value == FILE_ATTRIBUTE_HIDDEN) << c.what;
        // Another change time of the same file is another word.
        status.st_ctim.tv_nsec ^= 1;
        EXPECT_FALSE(jxplat::RecallAttributeWord(status, marked, value)) << c.what;
        jxplat::ForgetAttributeWord(status);
    }
}
