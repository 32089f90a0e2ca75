// The block cache and the files whose blocks it lists: a file that goes takes its blocks with it.
#include "jxvfs/BlockCache.h"
#include "jxvfs/InternalPackageFile.h"
#include "vfs_test_support.h"

using namespace vfstest;

namespace {

class BlockCacheTreeTest : public PackageStoreTest {};

} // namespace

// A block cached for a file without a stream stays listed while its package is mounted; once the
// package and its tree are released, the list holds none of its blocks, and a file of the next
// package mounted reads through the cache as before.
TEST_F(BlockCacheTreeTest, AReleasedFileLeavesNoBlockInTheCache) {
    const Bytes content = RandomBytes(2 * 65536 + 3, 7);
    PackageLayout layout;
    layout.files[u"$SETUP\\f.bin"] = content;
    ASSERT_EQ(Mount(u"a.wpk", layout), 1);
    CBlockCache& cache = CBlockCache::Instance();
    {
        auto* file = dynamic_cast<InternalPackageFile*>(Entry(u"\\$SETUP\\f.bin"));
        ASSERT_NE(file, nullptr);
        BYTE* buffer = nullptr;
        DWORD length = 0;
        for (ULONGLONG index : {0ull, 2ull}) {
            ASSERT_EQ(file->GetBlock(index, &buffer, &length, false), S_OK);
            file->PutBlock(index, buffer);
        }
        EXPECT_EQ(cache.GetCount(), 2u);
    }
    m_pVfs.reset();
    PackageMgr::Instance()->Cleanup();
    EXPECT_EQ(cache.GetCount(), 0u);

    m_pManager = PackageMgr::Instance();
    ASSERT_EQ(Mount(u"b.wpk", layout), 1);
    EXPECT_EQ(ReadThroughStream(Entry(u"\\$SETUP\\f.bin"), kStreamBlockCached, 50000), content);
    EXPECT_EQ(cache.GetCount(), 0u);
}
