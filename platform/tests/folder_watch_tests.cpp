// The cost of the folder-name lookups grows with the folders a run uses, not with its files: each
// folder on the way to a folder looked up is watched once while nothing on that way changes.
#include <string>

#include <gtest/gtest.h>

#include <windows.h>

#include "core/dircache.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"

namespace {

BOOL MadeFile(const std::u16string& path) {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return FALSE;
    CloseHandle(handle);
    return TRUE;
}

} // namespace

// A deep tree, as a product's folders are: every folder holds files and folders, each file is
// looked up several times (made, then checked), and every folder's lookups vouch for it. Watching
// each ancestor again for each folder would cost about depth times the folders.
TEST(FolderWatches, EachFolderOnTheWayIsWatchedOncePerRun) {
    jxtest::TempMachineRoot root;
    const struct {
        const char* shape;
        int depth;
        int filesPerFolder;
    } cases[] = {{"a chain of folders", 40, 3}, {"a chain with many files each", 12, 40}};
    for (const auto& c : cases) {
        std::u16string folder = u"C:\\" + jxtext::Utf8ToUtf16(c.shape);
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << c.shape;
        const unsigned long before = jxplat::FolderWatchesAdded();
        for (int level = 0; level < c.depth; ++level) {
            folder += u"\\level" + jxtext::Utf8ToUtf16(std::to_string(level));
            ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << c.shape << " " << level;
            for (int file = 0; file < c.filesPerFolder; ++file) {
                const std::u16string path = folder + u"\\file" + jxtext::Utf8ToUtf16(std::to_string(file));
                ASSERT_TRUE(MadeFile(path)) << c.shape << " " << level;
                EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << c.shape;
            }
        }
        // Its own watch for its names, one for its place on the way to the folders below it.
        EXPECT_LE(jxplat::FolderWatchesAdded() - before, 2ul * c.depth + 2) << c.shape;
    }
}
