#include <algorithm>
#include <atomic>
#include <thread>

#include "jxplat/objidl.h"

#include "jxvfs/BlockCache.h"
#include "jxvfs/CStreamOnFileHandle.h"
#include "jxvfs/container/CQuickCRC.h"
#include "jxvfs/container/PackageFormat.h"
#include "streams/StreamBuffers.h"
#include "vfs_test_support.h"

using namespace vfstest;

namespace {

class PackedStreamTest : public PackageStoreTest {
protected:
    static HRESULT SeekTo(IStream* stream, LONGLONG offset, DWORD origin, ULONGLONG* position = nullptr) {
        ULARGE_INTEGER at{};
        HRESULT hr = stream->Seek(MakeLargeInteger(offset), origin, &at);
        if (position)
            *position = at.QuadPart;
        return hr;
    }

    static HRESULT ReadInto(IStream* stream, Bytes& out, ULONG count) {
        out.assign(count, 0);
        ULONG got = 0;
        HRESULT hr = stream->Read(out.data(), count, &got);
        out.resize(got);
        return hr;
    }
};

DWORD g_fakeTicks = 0;
DWORD FakeTicks() {
    return g_fakeTicks;
}

// A buffer given back serves a later stream of its own size only: a stream of another block size
// would read or decode past its end.
TEST(StreamBuffers, AGivenBackBufferServesOnlyItsOwnSize) {
    constexpr size_t kSize = 4099; // no stream's block size, so no other test's spare
    std::unique_ptr<BYTE[]> given = jxvfs::TakeStreamBuffer(kSize);
    ASSERT_TRUE(given);
    const BYTE* const address = given.get();
    jxvfs::GiveStreamBuffer(std::move(given), kSize);
    const std::unique_ptr<BYTE[]> larger = jxvfs::TakeStreamBuffer(2 * kSize);
    EXPECT_NE(larger.get(), address);
    const std::unique_ptr<BYTE[]> same = jxvfs::TakeStreamBuffer(kSize);
    EXPECT_EQ(same.get(), address);
}

} // namespace

TEST_F(PackedStreamTest, SequentialReadsDeliverTheContentAndCheckIt) {
    PackageLayout layout;
    layout.files[u"$SETUP\\big.bin"] = RandomBytes(5 * 65536 + 123, 1);
    layout.files[u"$SETUP\\text.txt"] = TextBytes(3 * 65536, 2);
    layout.files[u"$SETUP\\empty.txt"] = {};
    ASSERT_TRUE(Mount(u"a.wpk", layout));
    for (const auto& [path, content] : layout.files) {
        for (ULONG chunk : {1000u, 65536u, 1u << 20}) {
            HRESULT last = E_FAIL;
            EXPECT_EQ(ReadThroughStream(Entry(u"\\" + path), 0, chunk, &last), content)
                << jxtext::N(path) << chunk;
            EXPECT_EQ(last, S_OK);
        }
    }
    IPackedFileStream* empty = Entry(u"\\$SETUP\\empty.txt")->OpenStream(0);
    Bytes out;
    EXPECT_EQ(ReadInto(empty, out, 10), S_OK);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(empty->VerifyContent(), S_OK);
    ULONGLONG position = 9;
    EXPECT_EQ(SeekTo(empty, 0, STREAM_SEEK_SET, &position), PACKEDSTREAM_E_SEEK);
    EXPECT_EQ(position, 0u);
    empty->Release();
}

// A closed stream hands its block and work buffers back to its thread: the next stream of that block
// size reads without fresh memory.
TEST_F(PackedStreamTest, AClosedStreamHandsItsBuffersToTheNextStream) {
    constexpr DWORD kBlock = 4096;
    PackageLayout layout;
    layout.blockSize = kBlock;
    layout.files[u"$SETUP\\f.bin"] = RandomBytes(3 * kBlock + 100, 11);
    ASSERT_TRUE(Mount(u"a.wpk", layout));
    const size_t sizes[] = {kBlock, jxpkg::ReadWindowOf(kBlock)};
    const BYTE* given[2] = {};
    for (int i = 0; i < 2; ++i) {
        for (int spare = 0; spare < 4; ++spare) // the thread keeps at most four spares
            jxvfs::TakeStreamBuffer(sizes[i]).reset();
        std::unique_ptr<BYTE[]> buffer = jxvfs::TakeStreamBuffer(sizes[i]);
        given[i] = buffer.get();
        jxvfs::GiveStreamBuffer(std::move(buffer), sizes[i]);
    }
    EXPECT_EQ(ReadThroughStream(Entry(u"\\$SETUP\\f.bin"), 0, 1000), layout.files[u"$SETUP\\f.bin"]);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(sizes[i]);
        // Memory freed by the stream would most likely serve this allocation first.
        const std::unique_ptr<BYTE[]> other(new BYTE[sizes[i]]);
        const std::unique_ptr<BYTE[]> taken = jxvfs::TakeStreamBuffer(sizes[i]);
        EXPECT_EQ(taken.get(), given[i]);
    }
}

TEST_F(PackedStreamTest, ABackwardSeekStartsTheChecksumAfresh) {
    PackageLayout layout;
    const Bytes content = RandomBytes(4 * 65536 + 99, 3);
    layout.files[u"$SETUP\\f.bin"] = content;
    layout.crcTag = true;
    ASSERT_TRUE(Mount(u"a.wpk", layout));
    IPackedFileStream* stream = Entry(u"\\$SETUP\\f.bin")->OpenStream(0);
    Bytes part;
    ASSERT_EQ(ReadInto(stream, part, 65536), S_OK); // block 0 straight into the caller's memory
    ASSERT_EQ(SeekTo(stream, 10, STREAM_SEEK_SET), S_OK);
    ASSERT_EQ(ReadInto(stream, part, 5), S_OK); // the same block again: decoded once more, not counted
    EXPECT_EQ(part, Bytes(content.begin() + 10, content.begin() + 15));
    ASSERT_EQ(SeekTo(stream, 0, STREAM_SEEK_SET), S_OK);
    ASSERT_EQ(ReadInto(stream, part, 3 * 65536), S_OK); // blocks 0..2 decoded and counted
    EXPECT_EQ(part, Bytes(content.begin(), content.begin() + 3 * 65536));
    ASSERT_EQ(SeekTo(stream, 70000, STREAM_SEEK_SET), S_OK);
    ASSERT_EQ(ReadInto(stream, part, 10), S_OK); // back into block 1: decoding starts again at block 0
    EXPECT_EQ(part, Bytes(content.begin() + 70000, content.begin() + 70010));
    ASSERT_EQ(SeekTo(stream, 0, STREAM_SEEK_SET), S_OK);
    Bytes whole;
    EXPECT_EQ(ReadInto(stream, whole, static_cast<ULONG>(content.size())), S_OK); // not S_FALSE
    EXPECT_EQ(whole, content);
    EXPECT_EQ(stream->VerifyContent(), S_OK);

    // A clone goes on where its stream stands, with the same sums.
    ASSERT_EQ(SeekTo(stream, 100, STREAM_SEEK_SET), S_OK);
    ASSERT_EQ(ReadInto(stream, part, 65536 + 10), S_OK);
    IStream* clone = nullptr;
    ASSERT_EQ(stream->Clone(&clone), S_OK);
    Bytes rest;
    ASSERT_EQ(ReadInto(clone, rest, static_cast<ULONG>(content.size())), S_OK);
    EXPECT_EQ(rest, Bytes(content.begin() + 65536 + 110, content.end()));
    EXPECT_EQ(static_cast<IPackedFileStream*>(clone)->VerifyContent(), S_OK);
    clone->Release();
    stream->Release();
}

TEST_F(PackedStreamTest, ADamagedPayloadThatStillDecodesIsReported) {
    PackageLayout layout;
    const Bytes content = RandomBytes(20, 4);
    layout.files[u"$SETUP\\small.bin"] = content;
    Bytes package = BuildPackage(layout);
    // The only block starts the data area: a literal-run length, then the 20 bytes as they are.
    const ULONGLONG dataStart = jxpkg::kHeaderSize + jxpkg::PaddedMetaSize(jxpkg::LoadU32(&package[28]));
    ASSERT_EQ(package[dataStart], 17 + 20);
    package[dataStart + 5] ^= 0x5A;
    WriteWindowsFile(u"C:\\pkgs\\bad.wpk", package);
    ASSERT_TRUE(m_pManager->MountPackageFile(u"C:\\pkgs\\bad.wpk"));

    IPackedFileStream* stream = Entry(u"\\$SETUP\\small.bin")->OpenStream(0);
    Bytes out;
    EXPECT_EQ(ReadInto(stream, out, 100), S_FALSE);
    ASSERT_EQ(out.size(), content.size());
    EXPECT_NE(out, content);
    EXPECT_EQ(stream->VerifyContent(), S_FALSE);
    EXPECT_EQ(stream->Commit(0), S_FALSE);
    stream->Release();
}

TEST_F(PackedStreamTest, AWholeReadChecksTheCrcTagWhereTheChecksumCannotTell) {
    // Two words of the content swapped: the content checksum sums words without their order, so
    // only the CRC-32 tag tells; without the tag the read cannot tell and succeeds.
    for (bool crcTag : {true, false}) {
        SCOPED_TRACE(crcTag);
        PackageLayout layout;
        const Bytes content = RandomBytes(20, 4);
        layout.files[u"$SETUP\\small.bin"] = content;
        layout.crcTag = crcTag;
        Bytes package = BuildPackage(layout);
        const ULONGLONG dataStart = jxpkg::kHeaderSize + jxpkg::PaddedMetaSize(jxpkg::LoadU32(&package[28]));
        ASSERT_EQ(package[dataStart], 17 + 20); // a literal run of the 20 bytes as they are
        std::swap_ranges(package.begin() + dataStart + 1, package.begin() + dataStart + 5,
                         package.begin() + dataStart + 5);
        Bytes swapped = content;
        std::swap_ranges(swapped.begin(), swapped.begin() + 4, swapped.begin() + 4);
        ASSERT_NE(swapped, content);
        const std::u16string path = crcTag ? u"C:\\pkgs\\tagged.wpk" : u"C:\\pkgs\\plain.wpk";
        WriteWindowsFile(path, package);
        ASSERT_TRUE(m_pManager->MountPackageFile(path.c_str()));

        IPackedFileStream* stream = Entry(u"\\$SETUP\\small.bin")->OpenStream(0);
        Bytes out;
        EXPECT_EQ(ReadInto(stream, out, 100), crcTag ? S_FALSE : S_OK);
        EXPECT_EQ(out, swapped);
        EXPECT_EQ(stream->VerifyContent(), crcTag ? S_FALSE : S_OK);
        stream->Release();
        m_pManager->RemovePackage(u"$SETUP");
    }
}

TEST_F(PackedStreamTest, CallsWithoutAPlaceForTheirAnswerAreRefused) {
    PackageLayout layout;
    layout.files[u"$SETUP\\f.bin"] = TextBytes(1000, 5);
    ASSERT_TRUE(Mount(u"a.wpk", layout));
    IPackedFileStream* stream = Entry(u"\\$SETUP\\f.bin")->OpenStream(0);
    ULONG got = 7;
    EXPECT_EQ(stream->Read(nullptr, 10, &got), E_INVALIDARG);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(stream->Stat(nullptr, STATFLAG_DEFAULT), STG_E_INVALIDPOINTER);
    EXPECT_EQ(stream->Clone(nullptr), E_INVALIDARG);
    EXPECT_EQ(stream->GetBlockSize(nullptr), E_INVALIDARG);
    EXPECT_EQ(stream->UnlockRegion(MakeULargeInteger(0), MakeULargeInteger(1), 0), STG_E_INVALIDFUNCTION);
    void* other = &got;
    EXPECT_EQ(stream->QueryInterface(IID_IPersistFile, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);

    // With a place: the size, the time and, unless asked not to, the file's name.
    STATSTG stat{};
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 1000u);
    EXPECT_EQ(stat.mtime.dwHighDateTime, static_cast<DWORD>(layout.time >> 32));
    ASSERT_NE(stat.pwcsName, nullptr);
    EXPECT_EQ(std::u16string(stat.pwcsName), u"f.bin");
    CoTaskMemFree(stat.pwcsName);
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.pwcsName, nullptr);
    stream->Release();
}

TEST_F(PackedStreamTest, SeeksStayInsideTheFile) {
    PackageLayout layout;
    layout.files[u"$SETUP\\f.bin"] = TextBytes(1000, 5);
    ASSERT_TRUE(Mount(u"a.wpk", layout));
    IPackedFileStream* stream = Entry(u"\\$SETUP\\f.bin")->OpenStream(0);
    ASSERT_EQ(SeekTo(stream, 10, STREAM_SEEK_SET), S_OK);
    struct {
        LONGLONG offset;
        DWORD origin;
        HRESULT result;
        ULONGLONG position;
    } rows[] = {
        {999, STREAM_SEEK_SET, S_OK, 999},
        {1000, STREAM_SEEK_SET, PACKEDSTREAM_E_SEEK, 999},
        {-1, STREAM_SEEK_SET, PACKEDSTREAM_E_SEEK, 999},
        {-999, STREAM_SEEK_CUR, S_OK, 0},
        {-1, STREAM_SEEK_CUR, PACKEDSTREAM_E_SEEK, 0},
        {0, STREAM_SEEK_END, S_OK, 1000}, // the end
        {1, STREAM_SEEK_END, S_OK, 999},
        {1000, STREAM_SEEK_END, PACKEDSTREAM_E_SEEK, 999},
        {-1, STREAM_SEEK_END, PACKEDSTREAM_E_SEEK, 999}, // not past the end either
        {0, 7, E_INVALIDARG, 999},
    };
    for (const auto& row : rows) {
        ULONGLONG position = 0;
        EXPECT_EQ(SeekTo(stream, row.offset, row.origin, &position), row.result)
            << row.offset << " " << row.origin;
        EXPECT_EQ(position, row.position) << row.offset << " " << row.origin;
    }

    // The storage answers of a read-only stream, and its interfaces.
    ULONG done = 1;
    EXPECT_EQ(stream->Write("x", 1, &done), STG_E_CANTSAVE);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(stream->SetSize(MakeULargeInteger(1)), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(stream->LockRegion(MakeULargeInteger(0), MakeULargeInteger(1), 0), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(stream->Revert(), S_OK);
    DWORD blockSize = 0;
    EXPECT_EQ(stream->GetBlockSize(&blockSize), S_OK);
    EXPECT_EQ(blockSize, 65536u);
    IStream* asStream = nullptr;
    ASSERT_EQ(stream->QueryInterface(IID_IStream, reinterpret_cast<void**>(&asStream)), S_OK);
    asStream->Release(); // the stream stays alive
    void* own = nullptr;
    ASSERT_EQ(stream->QueryInterface(IID_IPackedFileStream, &own), S_OK);
    EXPECT_EQ(own, static_cast<IStream*>(stream));
    stream->Release();
    EXPECT_EQ(stream->CopyTo(nullptr, MakeULargeInteger(1), nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(SeekTo(stream, 0, STREAM_SEEK_CUR), S_OK); // still alive after the extra references went
    stream->Release();
}

TEST_F(PackedStreamTest, TheBlockCacheKeepsTenBlocksAndForgetsClosedFiles) {
    PackageLayout layout;
    std::vector<Bytes> contents;
    for (int i = 0; i < 11; ++i) {
        contents.push_back(RandomBytes(2 * 65536 + 7, 10 + i));
        layout.files[jxtext::Format(u"$SETUP\\f%02d.bin", i)] = contents.back();
    }
    ASSERT_TRUE(Mount(u"a.wpk", layout));
    CBlockCache& cache = CBlockCache::Instance();
    ASSERT_EQ(cache.GetCount(), 0u);
    std::vector<IPackedFileStream*> streams;
    for (int i = 0; i < 11; ++i) {
        IPackedFileStream* stream =
            Entry(jxtext::Format(u"\\$SETUP\\f%02d.bin", i))->OpenStream(kStreamBlockCached);
        // Straight to the second block: the table walks the first one to find it.
        ASSERT_EQ(SeekTo(stream, 65536 + 5, STREAM_SEEK_SET), S_OK);
        Bytes out;
        ASSERT_EQ(ReadInto(stream, out, 100), S_OK);
        EXPECT_EQ(out, Bytes(contents[i].begin() + 65536 + 5, contents[i].begin() + 65536 + 105));
        streams.push_back(stream);
        EXPECT_LE(cache.GetCount(), CBlockCache::kMaxBlocks);
    }
    EXPECT_EQ(cache.GetCount(), CBlockCache::kMaxBlocks);
    // An evicted block is decoded again on demand.
    Bytes again;
    ASSERT_EQ(SeekTo(streams[0], 65536, STREAM_SEEK_SET), S_OK);
    ASSERT_EQ(ReadInto(streams[0], again, 10), S_OK);
    EXPECT_EQ(again, Bytes(contents[0].begin() + 65536, contents[0].begin() + 65546));
    for (IPackedFileStream* stream : streams)
        stream->Release();
    EXPECT_EQ(cache.GetCount(), 0u); // closed files take their blocks out of the list

    // Private blocks are never cached; both modes read every byte.
    auto* entry = Entry(u"\\$SETUP\\f03.bin");
    EXPECT_EQ(ReadThroughStream(entry, kStreamBlockCached | kStreamPrivateBlocks, 50000), contents[3]);
    EXPECT_EQ(cache.GetCount(), 0u);
    EXPECT_EQ(ReadThroughStream(entry, kStreamBlockCached, 50000), contents[3]);
}

TEST_F(PackedStreamTest, IdleBlocksLeaveTheCacheList) {
    PackageLayout layout;
    layout.files[u"$SETUP\\a.bin"] = RandomBytes(3 * 65536, 30);
    ASSERT_TRUE(Mount(u"a.wpk", layout));
    CBlockCache::SetTickSource(&FakeTicks);
    g_fakeTicks = 1000;
    IPackedFileStream* stream = Entry(u"\\$SETUP\\a.bin")->OpenStream(kStreamBlockCached);
    Bytes out;
    ASSERT_EQ(ReadInto(stream, out, 100), S_OK);
    EXPECT_EQ(CBlockCache::Instance().GetCount(), 1u);
    g_fakeTicks += CBlockCache::kIdleMilliseconds + 1;
    ASSERT_EQ(SeekTo(stream, 2 * 65536, STREAM_SEEK_SET), S_OK);
    ASSERT_EQ(ReadInto(stream, out, 100), S_OK); // block 2 joins; block 0 has been idle too long
    EXPECT_EQ(CBlockCache::Instance().GetCount(), 1u);
    // The idle block still serves its file.
    ASSERT_EQ(SeekTo(stream, 0, STREAM_SEEK_SET), S_OK);
    ASSERT_EQ(ReadInto(stream, out, 100), S_OK);
    EXPECT_EQ(out,
              Bytes(layout.files[u"$SETUP\\a.bin"].begin(), layout.files[u"$SETUP\\a.bin"].begin() + 100));
    stream->Release();
    CBlockCache::SetTickSource(nullptr);
    EXPECT_EQ(CBlockCache::Instance().GetCount(), 0u);
}

TEST_F(PackedStreamTest, PackagesWithTinyBlocksListButCannotDeliver) {
    PackageLayout layout;
    layout.blockSize = 512;
    layout.files[u"$SETUP\\f.txt"] = TextBytes(2000, 6);
    ASSERT_TRUE(Mount(u"a.wpk", layout));
    auto* entry = Entry(u"\\$SETUP\\f.txt");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetSize64(), 2000u);
    for (DWORD mode : {0u, kStreamBlockCached, kStreamBlockCached | kStreamPrivateBlocks}) {
        IPackedFileStream* stream = entry->OpenStream(mode);
        Bytes out;
        EXPECT_EQ(ReadInto(stream, out, 10), E_FAIL) << mode;
        stream->Release();
    }
}

TEST_F(PackedStreamTest, StreamsReadFromSeveralThreadsAtOnce) {
    PackageLayout layout;
    std::vector<Bytes> contents;
    for (int i = 0; i < 6; ++i) {
        contents.push_back(RandomBytes(3 * 65536 + 100 * i, 60 + i));
        layout.files[jxtext::Format(u"$SETUP\\t%d.bin", i)] = contents.back();
    }
    ASSERT_TRUE(Mount(u"a.wpk", layout));
    std::vector<InternalPackageObjBase*> entries;
    for (int i = 0; i < 6; ++i)
        entries.push_back(Entry(jxtext::Format(u"\\$SETUP\\t%d.bin", i)));
    // Every thread reads every file: one through the block cache (a second one could time out
    // waiting for the cache's lock on a slow machine), the others sequentially or with private
    // blocks, which share the files' block tables.
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const DWORD mode = t == 0  ? kStreamBlockCached
                               : t % 2 ? 0
                                       : kStreamBlockCached | kStreamPrivateBlocks;
            for (int round = 0; round < 3; ++round)
                for (size_t i = 0; i < entries.size(); ++i)
                    if (ReadThroughStream(entries[(i + t) % entries.size()], mode, 30000) !=
                        contents[(i + t) % entries.size()])
                        ++mismatches;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(CBlockCache::Instance().GetCount(), 0u);
}

// The manager refuses to mount a package whose word names another packing method or a block size
// the format does not have; a file entry that carries such a word anyway delivers no byte through
// any way of reading, and never reports success. The twin of a sound file shows the setup reads.
TEST_F(PackedStreamTest, AFileOfAnUnknownMethodOrBlockSizeDeliversNothing) {
    PackageLayout layout;
    const Bytes content = TextBytes(3 * 65536 + 17, 7);
    layout.files[u"$SETUP\\f.txt"] = content;
    ASSERT_TRUE(Mount(u"a.wpk", layout));
    auto* sound = dynamic_cast<InternalPackageFile*>(Entry(u"\\$SETUP\\f.txt"));
    ASSERT_NE(sound, nullptr);
    const DWORD word = sound->GetPackageWord();
    META_NODE node;
    node.name = u"f.txt";
    node.size = static_cast<DWORD>(content.size());
    node.checksum = sound->GetStoredValue();
    node.dataOffset = static_cast<DWORD>(sound->GetDataPosition());
    node.attributes = FILE_ATTRIBUTE_NORMAL;
    auto carrier = std::make_shared<CFilePkgAccessor>(u"C:\\pkgs\\a.wpk");
    const struct {
        const char* what;
        DWORD word;
        bool readable;
    } rows[] = {
        {"the sound word", word, true},
        {"method 0", word & ~jxpkg::kWordMethodMask, false},
        {"method 2", (word & ~jxpkg::kWordMethodMask) | 0x200, false},
        {"method 7", word | jxpkg::kWordMethodMask, false},
        {"block code 0x4800", (word & ~jxpkg::kWordBlockCodeMask) | 0x4800, false},
        {"block code 0", word & ~jxpkg::kWordBlockCodeMask, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto twin = InternalPackageFile::Create(node, row.word, 0, carrier);
        for (DWORD mode : {0u, kStreamBlockCached, kStreamBlockCached | kStreamPrivateBlocks}) {
            for (ULONG count : {10u, static_cast<ULONG>(content.size())}) {
                IPackedFileStream* stream = twin->OpenStream(mode);
                ASSERT_NE(stream, nullptr);
                Bytes out;
                const HRESULT hr = ReadInto(stream, out, count);
                if (row.readable) {
                    EXPECT_EQ(hr, S_OK) << mode << " " << count;
                    EXPECT_EQ(out, Bytes(content.begin(), content.begin() + count)) << mode << " " << count;
                } else {
                    EXPECT_TRUE(FAILED(hr)) << mode << " " << count;
                    EXPECT_TRUE(out.empty()) << mode << " " << count;
                }
                stream->Release();
            }
        }
        IPackedFileStream* stream = twin->OpenStream(0);
        HANDLE file = CreateFileW(u"C:\\copy.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        auto* target = new CStreamOnFileHandle(file, true, true);
        ULARGE_INTEGER read{}, written{};
        const HRESULT hr = stream->CopyTo(target, MakeULargeInteger(content.size()), &read, &written);
        target->Release();
        stream->Release();
        if (row.readable) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(ReadWindowsFile(u"C:\\copy.bin"), content);
        } else {
            EXPECT_TRUE(FAILED(hr));
            EXPECT_EQ(read.QuadPart, 0u);
            EXPECT_EQ(written.QuadPart, 0u);
            EXPECT_TRUE(ReadWindowsFile(u"C:\\copy.bin").empty());
        }
    }
}

// A stream asks its file for a block by index: a block of the file comes whole (the last one as
// long as what is left of the file), from the cache or in a buffer of its own; an index past the
// last block, a file without bytes and a call without a place for the answer get nothing.
TEST_F(PackedStreamTest, BlocksAreGivenForTheFilesOwnIndexesOnly) {
    PackageLayout layout;
    const Bytes content = RandomBytes(2 * 65536 + 7, 40);
    layout.files[u"$SETUP\\f.bin"] = content;
    layout.files[u"$SETUP\\empty.bin"] = {};
    ASSERT_TRUE(Mount(u"a.wpk", layout));
    auto* file = dynamic_cast<InternalPackageFile*>(Entry(u"\\$SETUP\\f.bin"));
    ASSERT_NE(file, nullptr);
    IPackedFileStream* stream = file->OpenStream(kStreamBlockCached); // the table lives while it is open

    const struct {
        ULONGLONG index;
        bool privateBuffer;
        DWORD length; // 0: refused
    } rows[] = {
        {2, false, 7},    {0, false, 65536}, {3, false, 0}, {~0ULL, false, 0},
        {1, true, 65536}, {2, true, 7},      {3, true, 0},  {~0ULL, true, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.index << (row.privateBuffer ? " private" : " cached"));
        BYTE* buffer = reinterpret_cast<BYTE*>(&layout);
        DWORD length = 99;
        const HRESULT hr = file->GetBlock(row.index, &buffer, &length, row.privateBuffer);
        if (row.length == 0) {
            EXPECT_EQ(hr, E_FAIL);
            EXPECT_EQ(buffer, nullptr);
            EXPECT_EQ(length, 0u);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        ASSERT_EQ(length, row.length);
        const size_t at = static_cast<size_t>(row.index) * 65536;
        EXPECT_EQ(Bytes(buffer, buffer + length), Bytes(content.begin() + at, content.begin() + at + length));
        file->PutBlock(row.index, buffer);
    }
    // A cached block is decoded once and handed out again.
    BYTE* first = nullptr;
    BYTE* again = nullptr;
    DWORD length = 0;
    ASSERT_EQ(file->GetBlock(1, &first, &length, false), S_OK);
    file->PutBlock(1, first);
    ASSERT_EQ(file->GetBlock(1, &again, &length, false), S_OK);
    EXPECT_EQ(again, first);
    EXPECT_EQ(length, 65536u);
    file->PutBlock(1, again);

    BYTE* buffer = nullptr;
    EXPECT_EQ(file->GetBlock(0, nullptr, &length, false), E_INVALIDARG);
    EXPECT_EQ(file->GetBlock(0, &buffer, nullptr, true), E_INVALIDARG);
    Bytes out(65536);
    EXPECT_EQ(file->LoadBlock(2, out.data()), 7u);
    EXPECT_EQ(file->LoadBlock(3, out.data()), 0u);
    EXPECT_EQ(file->LoadBlock(0, nullptr), 0u);
    stream->Release();

    auto* empty = dynamic_cast<InternalPackageFile*>(Entry(u"\\$SETUP\\empty.bin"));
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(empty->EnsureBlockTable());
    for (bool privateBuffer : {false, true}) {
        EXPECT_EQ(empty->GetBlock(0, &buffer, &length, privateBuffer), E_FAIL) << privateBuffer;
        EXPECT_EQ(buffer, nullptr);
    }
    EXPECT_EQ(CBlockCache::Instance().GetCount(), 0u);
}
