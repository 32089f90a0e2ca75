// Packing the closed log into its zip archive: Zippy::CreateZip on a log of the size a 20,000-file
// install writes (about 99 MB of UTF-16 text). JX_BENCH_ZIP_LOG names a real log to pack instead of
// the generated one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_machine.h"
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

void BM_CreateZipOfTheClosedLog(benchmark::State& state) {
    const std::string root = jxbench::MakeBenchMachine("zip");
    if (root.empty()) {
        state.SkipWithError("cannot make the machine root");
        return;
    }
    const std::u16string source = u"C:\\Logs\\setup.log";
    const std::u16string archive = u"C:\\Logs\\setup.zip";
    const std::string sourceHost = jxplat::WindowsToHostPath(source);
    std::filesystem::create_directories(std::filesystem::path(sourceHost).parent_path());
    if (const char* real = std::getenv("JX_BENCH_ZIP_LOG"))
        std::filesystem::copy_file(real, sourceHost);
    else
        WriteLogLike(sourceHost);
    const auto bytes = static_cast<int64_t>(std::filesystem::file_size(sourceHost));
    const std::string archiveHost = jxplat::WindowsToHostPath(archive);
    for (auto _ : state) {
        if (!Zippy::CreateZip(archive, source)) {
            state.SkipWithError("CreateZip failed");
            break;
        }
        state.PauseTiming();
        std::filesystem::remove(archiveHost);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    std::error_code error;
    std::filesystem::remove_all(root, error);
}
// Wall-clock time: the deflating threads' work is the cost.
BENCHMARK(BM_CreateZipOfTheClosedLog)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
