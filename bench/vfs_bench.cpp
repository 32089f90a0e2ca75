// Reading packaged files: every file of a 200 MB package (many small files, a few large ones)
// read through the virtual file system, against a loop that only decodes the same LZO1X blocks
// with the LZO library (in memory, no carrier reads, no streams), and against `tar -x` of the same
// tree stored uncompressed; and the resolution of every packaged path. Prints the throughput ratios
// and the time per path at the end.
#include <benchmark/benchmark.h>

#include "bench_machine.h"
#include "bench_reporter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <lzo1x.h>

#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxvfs/IPackedFileStream.h"
#include "jxvfs/PackageMgr.h"
#include "jxvfs/VirtualFS.h"
#include "jxvfs/container/CPackageWriter.h"
#include "jxvfs/lzo/Lzo1xDecoder.h"

namespace fs = std::filesystem;

namespace {

// Blocks are 512 KiB (524288 bytes); the same size is given to the package writer, used to cut the
// in-memory blocks and used as the decode buffer, so no kept block decodes to more than the buffer
// holds.
constexpr DWORD kBlockSize = 512 * 1024;
constexpr int kSmallFiles = 5000;
// 30 << 20 is 31457280 bytes; file i adds i bytes, so file 5000 is 31462280 bytes: 60 full blocks
// plus a 5000-byte tail block.
constexpr size_t kLargeFileSize = 30u << 20;
constexpr int kLargeFiles = 4;

// Filled once by Prepare before any benchmark runs and only read by them afterwards.
struct BenchData {
    std::string root;                      // the machine root
    std::string tree;                      // the host tree that was packed
    std::string tarFile;                   // the same tree as an uncompressed tar archive
    std::vector<std::u16string> vfsPaths;  // every file in the package
    // blocks[i] and blockLengths[i] belong together: the compressed bytes and the length they must
    // decode to.
    std::vector<std::vector<BYTE>> blocks; // every compressed block of every file, in order
    std::vector<DWORD> blockLengths;       // their decoded lengths
    // The sum of all file sizes; each read benchmark checks against it or reports it as the bytes
    // of one iteration.
    uint64_t totalBytes = 0;
    std::unique_ptr<VirtualFS> vfs;
};

BenchData g_data;

// Content that compresses about as well as a product's files: runs of text with numbers and
// stretches of noise, mixed by the seed.
std::vector<BYTE> MakeContent(size_t size, unsigned seed) {
    // Indexed with r % 13, so the list must keep exactly 13 entries.
    static const char* words[] = {"Setup",       "Package",   "Component", "Registry", "Service",
                                  "<File Id=\"", "\" />\r\n", "Version",   "0x",       "Install",
                                  " ",           "\t",        "Feature"};
    // Seeded by the caller, so a file's content is the same on every run.
    std::mt19937_64 generator(seed);
    std::vector<BYTE> out;
    out.reserve(size);
    while (out.size() < size) {
        const uint64_t r = generator();
        // About one draw in five adds up to 32 random bytes; the others add a word followed by a
        // decimal number.
        if (r % 5 == 0) { // noise
            for (int i = 0; i < 32 && out.size() < size; ++i)
                out.push_back(static_cast<BYTE>(generator()));
        } else {
            const char* word = words[r % 13];
            out.insert(out.end(), word, word + std::strlen(word));
            // r >> 40 keeps the top 24 bits, so the number has at most 8 digits (0 to 16777215).
            const std::string number = std::to_string(r >> 40);
            out.insert(out.end(), number.begin(), number.end());
        }
    }
    // The last word or number can run past size; this trims the content to exactly size bytes.
    out.resize(size);
    return out;
}

void WriteHostFile(const fs::path& path, const std::vector<BYTE>& content) {
    // Creates the file's folders first, as the tree's subfolders do not exist yet.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

void KeepBlocks(const std::vector<BYTE>& content) {
    // Cuts the content at kBlockSize; the last piece is shorter, and a small file (at most 33791
    // bytes) is a single block.
    for (size_t at = 0; at < content.size(); at += kBlockSize) {
        const size_t length = std::min<size_t>(kBlockSize, content.size() - at);
        std::vector<BYTE> packed;
        jxpkg::CompressBlockLzo(content.data() + at, length, false, packed);
        g_data.blocks.push_back(std::move(packed));
        g_data.blockLengths.push_back(static_cast<DWORD>(length));
    }
}

bool Prepare() {
    const std::string pattern = jxbench::MakeBenchMachine("vfs");
    if (pattern.empty())
        return false;
    g_data.root = pattern;

    g_data.tree = pattern + "/tree";
    // A fixed seed makes the small files' sizes the same on every run.
    std::mt19937 sizes(7);
    for (int i = 0; i < kSmallFiles + kLargeFiles; ++i) {
        const bool large = i >= kSmallFiles;
        // Small files get 1024 + (0..32767) bytes, so 1024 to 33791.
        const size_t size = large ? kLargeFileSize + i : 1024 + sizes() % (32 * 1024);
        const std::string relative =
            large ? "large/file" + std::to_string(i) + ".bin"
                  : "small/d" + std::to_string(i % 50) + "/f" + std::to_string(i) + ".dat";
        const std::vector<BYTE> content = MakeContent(size, static_cast<unsigned>(i));
        WriteHostFile(fs::path(g_data.tree) / relative, content);
        KeepBlocks(content);
        g_data.totalBytes += size;
        // The package path mirrors the relative host path with backslashes, e.g. small/d3/f3.dat
        // becomes \$SETUP\small\d3\f3.dat.
        std::u16string vfsPath = u"\\$SETUP\\" + jxtext::W(relative);
        for (char16_t& c : vfsPath)
            if (c == u'/')
                c = u'\\';
        g_data.vfsPaths.push_back(vfsPath);
    }

    PACKAGE_WRITER_OPTIONS options;
    options.name = "$SETUP";
    options.blockSize = kBlockSize;
    CPackageWriter writer(options);
    const std::u16string carrier = u"C:\\bench\\data.wpk";
    fs::create_directories(jxplat::WindowsToHostPath(u"C:\\bench"));
    // The package is written only after the tree is complete on disk, since it packs the host
    // folder as it stands.
    if (!writer.AddHostFolder(g_data.tree, u"$SETUP") ||
        !writer.WriteToHostFile(jxplat::WindowsToHostPath(carrier)))
        return false;
    // A result of 0 is taken as a failed mount.
    if (PackageMgr::Instance()->MountPackageFile(carrier.c_str()) == 0)
        return false;
    g_data.vfs.reset(PackageMgr::Instance()->CreateVirtualFS());

    g_data.tarFile = pattern + "/tree.tar";
    // -C with . stores the members relative to the tree, so extracting them recreates the same
    // layout under any target.
    const std::string tar = "tar -cf '" + g_data.tarFile + "' -C '" + g_data.tree + "' .";
    return g_data.vfs && std::system(tar.c_str()) == 0;
}

void BM_VfsReadEveryFile(benchmark::State& state) {
    // One 1 MiB buffer reused for every read; files larger than that take several reads.
    std::vector<BYTE> buffer(1 << 20);
    for (auto _ : state) {
        uint64_t read = 0;
        for (const std::u16string& path : g_data.vfsPaths) {
            IPackedFileStream* stream = g_data.vfs->OpenStreamByPath(path, 0);
            if (!stream) {
                state.SkipWithError("a file cannot be opened");
                return;
            }
            ULONG got = 0;
            // Reads until a call fails or returns no bytes, counting what arrived.
            while (SUCCEEDED(stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &got)) && got)
                read += got;
            stream->Release();
        }
        // A file that stops short shows up here as a total below totalBytes.
        if (read != g_data.totalBytes) {
            state.SkipWithError("the files did not read back whole");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_data.totalBytes));
}
BENCHMARK(BM_VfsReadEveryFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// Resolving every packaged path from the root, as the file actions do for each file they copy.
void BM_VfsResolveEveryPath(benchmark::State& state) {
    for (auto _ : state) {
        size_t found = 0;
        for (const std::u16string& path : g_data.vfsPaths)
            found += g_data.vfs->GetFile(path) != nullptr;
        if (found != g_data.vfsPaths.size()) {
            state.SkipWithError("a path does not resolve");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g_data.vfsPaths.size()));
}
BENCHMARK(BM_VfsResolveEveryPath)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The large files extracted as an install writes them: the package's blocks read, decoded on the
// helper threads and written to a new file.
void BM_VfsExtractLargeFiles(benchmark::State& state) {
    const std::u16string target = u"C:\\bench\\extracted.bin";
    uint64_t bytes = 0;
    for (auto _ : state) {
        // The last kLargeFiles paths are the large files, because Prepare appends them after all
        // the small ones.
        for (size_t i = g_data.vfsPaths.size() - kLargeFiles; i < g_data.vfsPaths.size(); ++i) {
            InternalPackageObjBase* entry = g_data.vfs->ResolvePath(g_data.vfsPaths[i]);
            // Every large file is extracted to the same target; a non-zero result from ExtractFile
            // counts as a failure.
            if (!entry || g_data.vfs->ExtractFile(entry, target, 0) != 0) {
                state.SkipWithError("a large file does not extract");
                return;
            }
            // Bytes are summed over all iterations here, so they are reported as they stand rather
            // than multiplied by the iteration count.
            bytes += entry->GetSize64();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_VfsExtractLargeFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LzoDecodeOnly(benchmark::State& state) {
    std::vector<BYTE> out(kBlockSize);
    for (auto _ : state) {
        uint64_t decoded = 0;
        for (size_t i = 0; i < g_data.blocks.size(); ++i) {
            // length goes in as the buffer's capacity and comes back as the decoded length, which
            // must match the recorded one.
            lzo_uint length = out.size();
            if (lzo1x_decompress_safe(g_data.blocks[i].data(), g_data.blocks[i].size(), out.data(), &length,
                                      nullptr) != LZO_E_OK ||
                length != g_data.blockLengths[i]) {
                state.SkipWithError("a block does not decode");
                return;
            }
            decoded += length;
        }
        // Keeps the decoded total in use so the decode loop is not optimized away.
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_data.totalBytes));
}
BENCHMARK(BM_LzoDecodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same blocks through the package reader's own decoder, for the comparison with the library.
void BM_OwnLzoDecodeOnly(benchmark::State& state) {
    std::vector<BYTE> out(kBlockSize);
    for (auto _ : state) {
        uint64_t decoded = 0;
        for (size_t i = 0; i < g_data.blocks.size(); ++i) {
            const jxlzo::LZO_DECODE_RESULT result = jxlzo::Lzo1xDecompressSafe(
                g_data.blocks[i].data(), g_data.blocks[i].size(), out.data(), out.size());
            // The package reader's decoder returns its status and the decoded length together.
            if (result.result != jxlzo::kLzoOk || result.outLength != g_data.blockLengths[i]) {
                state.SkipWithError("a block does not decode");
                return;
            }
            decoded += result.outLength;
        }
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_data.totalBytes));
}
BENCHMARK(BM_OwnLzoDecodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TarExtract(benchmark::State& state) {
    const std::string target = g_data.root + "/untarred";
    const std::string command = "tar -xf '" + g_data.tarFile + "' -C '" + target + "'";
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code error;
        // The target is emptied and recreated outside the timing, so each timed extraction writes
        // into an empty folder.
        fs::remove_all(target, error);
        fs::create_directories(target);
        state.ResumeTiming();
        // The timed part includes starting the tar process through the shell.
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("tar failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_data.totalBytes));
}
BENCHMARK(BM_TarExtract)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // Every benchmark reads g_data, so none runs unless the package, its mount and the tar archive
    // are all in place.
    if (!Prepare()) {
        std::fprintf(stderr, "jx_bench_vfs: cannot prepare the package\n");
        return 1;
    }
    std::printf("package: %zu files, %.1f MB of content, %zu blocks\n", g_data.vfsPaths.size(),
                g_data.totalBytes / 1048576.0, g_data.blocks.size());
    benchmark::Initialize(&argc, argv);
    jxbench::CFigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double vfs = reporter.Rate("BM_VfsReadEveryFile");
    const double lzo = reporter.Rate("BM_LzoDecodeOnly");
    const double tar = reporter.Rate("BM_TarExtract");
    // The rates are divided by 1048576 and printed as MB/s; a ratio is printed only when both of
    // its benchmarks produced a rate.
    if (vfs > 0 && lzo > 0)
        std::printf(
            "virtual file system %.0f MB/s, LZO library decode only %.0f MB/s: ratio %.2f (goal >= 0.90)\n",
            vfs / 1048576, lzo / 1048576, vfs / lzo);
    if (vfs > 0 && tar > 0)
        std::printf("virtual file system %.0f MB/s, tar -x of the uncompressed tree %.0f MB/s: ratio %.2f\n",
                    vfs / 1048576, tar / 1048576, vfs / tar);
    const double resolve = reporter.Time("BM_VfsResolveEveryPath");
    if (resolve > 0)
        std::printf("path resolution: %.0f ns per packaged path\n", resolve * 1000 / g_data.vfsPaths.size());
    benchmark::Shutdown();
    // The virtual file system is released before the package manager that created it is cleaned
    // up.
    g_data.vfs.reset();
    PackageMgr::Instance()->Cleanup();
    std::error_code error;
    fs::remove_all(g_data.root, error);
    return 0;
}
