// Packing the closed log into its zip archive: Zippy::CreateZip on a log of the size a 20,000-file
// install writes (about 99 MB of UTF-16 text), deflated whole at the end, and with its pieces
// deflated ahead while it was written (the end's share only). JX_BENCH_ZIP_LOG names a real log to
// pack instead of the generated one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench_machine.h"
#include "jxbase/deflateahead.h"
#include "jxbase/zippy.h"
#include "jxplat/machine.h"

namespace {

constexpr size_t kLogBytes = 99u << 20;

// UTF-16LE lines shaped like the engine's: a time, a level, a context and a path that changes.
void WriteLogLike(const std::string& hostPath) {
    std::ofstream out(hostPath, std::ios::binary);
    size_t written = 0;
    char line[256];
    for (unsigned i = 0; written < kLogBytes; ++i) {
        const int n =
            std::snprintf(line, sizeof(line),
                          "12/12/2026 05:%02u:%02u.%03u INFO  JxSetup::Data::JxData_DiskFiles::Commit "
                          "Moved C:\\Program Files (x86)\\Tolvane\\Product\\data\\d%03u\\file%05u.bin\r\n",
                          i / 60000 % 60, i / 1000 % 60, i % 1000, i % 997, i);
        for (int c = 0; c < n; ++c) {
            out.put(line[c]);
            out.put('\0');
        }
        written += 2 * static_cast<size_t>(n);
    }
}

// The log to pack, on a bench machine of its own; empty when it cannot be made.
struct CBenchLog {
    std::string root;
    std::u16string source = u"C:\\Logs\\setup.log";
    std::u16string archive = u"C:\\Logs\\setup.zip";
    int64_t bytes = 0;

    CBenchLog() {
        root = jxbench::MakeBenchMachine("zip");
        if (root.empty())
            return;
        const std::string sourceHost = jxplat::WindowsToHostPath(source);
        std::filesystem::create_directories(std::filesystem::path(sourceHost).parent_path());
        if (const char* real = std::getenv("JX_BENCH_ZIP_LOG"))
            std::filesystem::copy_file(real, sourceHost);
        else
            WriteLogLike(sourceHost);
        bytes = static_cast<int64_t>(std::filesystem::file_size(sourceHost));
    }
    ~CBenchLog() {
        std::error_code error;
        if (!root.empty())
            std::filesystem::remove_all(root, error);
    }
};

// Packs the log once per iteration; `deflatedAhead`: its complete pieces deflated ahead first, as
// while it was written (untimed).
void ZipTheLog(benchmark::State& state, bool deflatedAhead) {
    CBenchLog log;
    if (log.root.empty()) {
        state.SkipWithError("cannot make the machine root");
        return;
    }
    const std::string archiveHost = jxplat::WindowsToHostPath(log.archive);
    for (auto _ : state) {
        std::unique_ptr<Zippy::CDeflateAhead> ahead;
        if (deflatedAhead) {
            state.PauseTiming();
            ahead = Zippy::CDeflateAhead::Follow(log.source);
            if (!ahead) {
                state.SkipWithError("cannot follow the log");
                break;
            }
            ahead->Written(static_cast<uint64_t>(log.bytes));
            ahead->WaitIdleForTesting();
            state.ResumeTiming();
        }
        if (!Zippy::CreateZip(log.archive, log.source, ahead.get())) {
            state.SkipWithError("CreateZip failed");
            break;
        }
        state.PauseTiming();
        std::filesystem::remove(archiveHost);
        ahead.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * log.bytes);
}

// Wall-clock time: the deflating threads' work is the cost.
void BM_CreateZipOfTheClosedLog(benchmark::State& state) {
    ZipTheLog(state, false);
}
BENCHMARK(BM_CreateZipOfTheClosedLog)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// What is left at the end when the log's complete pieces were deflated while it was written: each
// piece checked against the file, the tail deflated, the archive written. Each iteration first
// deflates the log ahead (about a third of a second).
void BM_CreateZipOfTheLogDeflatedAhead(benchmark::State& state) {
    ZipTheLog(state, true);
}
BENCHMARK(BM_CreateZipOfTheLogDeflatedAhead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

} // namespace

BENCHMARK_MAIN();
