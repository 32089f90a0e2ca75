// A file's read-only attribute shows in its host permissions too, for the host's own tools: set,
// the file loses every write permission; cleared, its owner may write it again. Other attributes
// and folders leave the permissions as they are.
#include <sys/stat.h>
#include <sys/xattr.h>

#include "file_test_support.h"

namespace {

mode_t HostMode(const std::u16string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(jxplat::WindowsToHostPath(path).c_str(), &status), 0);
    return status.st_mode & 07777;
}

TEST_F(FileTest, TheReadOnlyAttributeFollowsIntoTheHostPermissions) {
    const struct {
        const char* name;
        bool folder;
        mode_t before;
        DWORD attributes;
        mode_t after;
    } cases[] = {
        {"made read-only", false, 0664, FILE_ATTRIBUTE_READONLY, 0444},
        {"read-only with others", false, 0644, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, 0444},
        {"writable by its group only", false, 0464, FILE_ATTRIBUTE_NORMAL, 0464},
        {"writable again", false, 0444, FILE_ATTRIBUTE_NORMAL, 0644},
        {"archived, from read-only", false, 0440, FILE_ATTRIBUTE_ARCHIVE, 0640},
        {"hidden, writable as it was", false, 0600, FILE_ATTRIBUTE_HIDDEN, 0600},
        {"a read-only folder keeps its permissions", true, 0755, FILE_ATTRIBUTE_READONLY, 0755},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string path = u"C:\\work\\entry" + jxtext::Utf8ToUtf16(std::to_string(index++));
        if (c.folder)
            ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
        else
            WriteBytes(path, "x");
        ASSERT_EQ(::chmod(jxplat::WindowsToHostPath(path).c_str(), c.before), 0);
        ASSERT_TRUE(SetFileAttributesW(path.c_str(), c.attributes)) << GetLastError();
        EXPECT_EQ(HostMode(path), c.after);
        const DWORD read = GetFileAttributesW(path.c_str());
        EXPECT_EQ((read & FILE_ATTRIBUTE_READONLY) != 0, (c.attributes & FILE_ATTRIBUTE_READONLY) != 0);
    }
}

// A word under the stand-in's attribute name that is not of the length it writes (another tool's)
// is no mark: the file's read-only state comes from its permissions, as for a file never marked.
TEST_F(FileTest, AnAttributeWordOfAnotherLengthIsNoMark) {
    WriteBytes(u"C:\\work\\odd.txt", "x");
    const std::string host = jxplat::WindowsToHostPath(u"C:\\work\\odd.txt");
    const unsigned char odd[2] = {FILE_ATTRIBUTE_ARCHIVE, 0};
    ASSERT_EQ(::setxattr(host.c_str(), "user.jx.attributes", odd, sizeof odd, 0), 0);
    ASSERT_EQ(::chmod(host.c_str(), 0444), 0);
    const DWORD attributes = GetFileAttributesW(u"C:\\work\\odd.txt");
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(attributes & FILE_ATTRIBUTE_READONLY, 0u);
}

} // namespace
