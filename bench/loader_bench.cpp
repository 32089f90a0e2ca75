// Loading a setup definition of 10,000 and of 50,000 file rows into the data object, against
// libxml2 parsing the same file alone (the floor: reading and parsing the UTF-16 file, nothing
// kept). Each load and each parse is measured in a new process of its own, as a run loads its
// definition once. Prints the ratio at each size at the end: the loader is linear when both are
// the same.
#include <benchmark/benchmark.h>

#include <libxml/parser.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_reporter.h"
#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"

using JxSetup::Data::JxData;

namespace {

const std::u16string kAppDir = u"C:\\BenchSetup\\";

// A definition as the setup carries it: UTF-16LE with a byte-order mark, a few features and
// components, and file rows with the attributes real rows have.
std::string MakeDefinition(int fileRows) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"yes\"?>\r\n"
                      "<Setup productid=\"{6F1C2A34-0B7D-4E8A-9C21-5D3E7F0A1B2C}\" productname=\"Brellwick\" "
                      "version=\"5.2.0.118\" languages=\"1033;1031\">\r\n  <SetupFeatures>\r\n";
    for (int f = 0; f < 10; ++f) {
        xml += "    <SetupFeature name=\"Feature" + std::to_string(f) +
               "\" visible=\"true\" mode=\"install\">\r\n"
               "      <SetupComponents>\r\n";
        for (int c = 0; c < 10; ++c)
            xml += "        <SetupComponent id=\"{C" + std::to_string(f * 10 + c) +
                   "}\" destinationdir=\"[INSTALLDIR]bin\\\" installmode=\"shared\"/>\r\n";
        xml += "      </SetupComponents>\r\n    </SetupFeature>\r\n";
    }
    xml += "  </SetupFeatures>\r\n  <SetupFiles>\r\n";
    for (int i = 0; i < fileRows; ++i) {
        const std::string n = std::to_string(i);
        xml += "    <SetupFile name=\"module" + n + ".dll\" featurename=\"Feature" + std::to_string(i % 10) +
               "\" componentid=\"{C" + std::to_string(i % 100) +
               "}\" resource=\"false\" copymode=\"byversion\" "
               "sha=\"9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08\" size=\"" +
               std::to_string(1000 + i) +
               "\" is64bit=\"false\" stopprocess=\"false\" isstopable=\"true\" "
               "condition=\"VersionNT &gt;= 601\" ignorerebootrequest=\"false\"/>\r\n";
    }
    xml += "  </SetupFiles>\r\n</Setup>\r\n";
    const std::u16string text = jxtext::W(xml);
    std::string bytes("\xFF\xFE", 2);
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

// A machine root of its own with a definition of each size in an application folder of its own.
// The machine root of a measured process: its parent's, which the parent removes.
std::string g_parentRoot;

struct BenchMachine {
    std::string root;
    bool owned = true;

    BenchMachine() {
        if (!g_parentRoot.empty()) {
            root = g_parentRoot;
            owned = false;
        } else {
            char pattern[] = "/tmp/jx_bench_loader_XXXXXX";
            root = mkdtemp(pattern);
        }
        setenv("JX_MACHINE_ROOT", root.c_str(), 1);
        jxplat::SetMachineRoot(root);
    }
    ~BenchMachine() {
        std::error_code ec;
        if (owned)
            std::filesystem::remove_all(root, ec);
    }
    // The application folder of the definition with that many file rows, written on first use.
    std::u16string AppDir(int fileRows) {
        const std::u16string folder = kAppDir + jxtext::W(std::to_string(fileRows)) + u"\\";
        const std::string path = DefinitionPath(fileRows);
        if (!std::filesystem::exists(path)) {
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            const std::string bytes = MakeDefinition(fileRows);
            std::ofstream(path, std::ios::binary)
                .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        return folder;
    }
    std::string DefinitionPath(int fileRows) const {
        return jxplat::WindowsToHostPath(kAppDir + jxtext::W(std::to_string(fileRows)) + u"\\setup.jxsetup");
    }
};

BenchMachine& Machine() {
    static BenchMachine machine;
    return machine;
}

// What one measurement does, in a process of its own: the loader, or libxml2's parse alone.
enum class Work { Loader, Floor };

// One load into a fresh data object, as a run does it. Making the object is not timed; its
// destruction and the process's end are not either, as the floor's freeing of its tree is not.
bool LoadOnce(int fileRows, double& seconds) {
    const std::u16string appDir = Machine().AppDir(fileRows);
    auto data = std::make_unique<JxData>();
    data->SetAppDir(appDir);
    const auto start = std::chrono::steady_clock::now();
    const bool loaded = data->LoadConfiguration();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return loaded && data->m_Files.size() == static_cast<size_t>(fileRows);
}

// The file's bytes, then the parse: the engine's wrappers keep libxml2 from opening files itself,
// so the floor reads the file the same way the loader does.
bool ParseOnce(int fileRows, double& seconds) {
    const std::string path = Machine().DefinitionPath(fileRows);
    const auto start = std::chrono::steady_clock::now();
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "setup.jxsetup", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool parsed = doc != nullptr;
    xmlFreeDoc(doc);
    return parsed;
}

const char* const kMeasureOnce = "--measure-once";

// Each measurement runs in a new process of this program, as the engine loads its definition once
// in a new process: the loader and the floor both start from an empty heap, and neither reuses
// memory that an earlier measurement freed (on a machine where mapping fresh memory is slow, that
// decides the figure). The seconds of the measurement; a negative value when it failed.
double MeasureInNewProcess(Work work, int fileRows) {
    Machine().AppDir(fileRows); // the definition is written here, not in the measured process
    const std::string rows = std::to_string(fileRows);
    const char* kind = work == Work::Loader ? "loader" : "floor";
    int out[2];
    if (::pipe(out) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execl("/proc/self/exe", "jx_bench_loader", kMeasureOnce, kind, rows.c_str(), Machine().root.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[64];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof(buffer))) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::strtod(text.c_str(), nullptr);
}

// The measured process: one measurement, its seconds on standard output.
int MeasureOnce(const std::string& kind, int fileRows) {
    double seconds = 0;
    const bool done = kind == "loader" ? LoadOnce(fileRows, seconds) : ParseOnce(fileRows, seconds);
    if (!done)
        return 1;
    std::printf("%.9f\n", seconds);
    return 0;
}

void Measure(benchmark::State& state, Work work) {
    const int fileRows = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const double seconds = MeasureInNewProcess(work, fileRows);
        if (seconds < 0) {
            state.SkipWithError(work == Work::Loader ? "the definition did not load"
                                                     : "libxml2 did not parse the definition");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_LoadConfiguration(benchmark::State& state) {
    Measure(state, Work::Loader);
    state.counters["rows"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_LoadConfiguration)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

// Loading again into the same object: the earlier rows and document are freed on the way.
void BM_LoadConfigurationAgain(benchmark::State& state) {
    const int fileRows = static_cast<int>(state.range(0));
    JxData data;
    data.SetAppDir(Machine().AppDir(fileRows));
    for (auto _ : state) {
        if (!data.LoadConfiguration() || data.m_Files.size() != static_cast<size_t>(fileRows)) {
            state.SkipWithError("the definition did not load");
            break;
        }
    }
}
BENCHMARK(BM_LoadConfigurationAgain)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_Libxml2ParseAlone(benchmark::State& state) {
    Measure(state, Work::Floor);
}
BENCHMARK(BM_Libxml2ParseAlone)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == kMeasureOnce) {
        g_parentRoot = argv[4];
        return MeasureOnce(argv[2], std::atoi(argv[3]));
    }
    benchmark::Initialize(&argc, argv);
    jxbench::CFigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* rows : {"10000", "50000"}) {
        const double loader = reporter.Time(std::string("BM_LoadConfiguration/") + rows);
        const double floor = reporter.Time(std::string("BM_Libxml2ParseAlone/") + rows);
        if (loader > 0 && floor > 0)
            std::printf(
                "%s file rows: loader %.1f ms, libxml2's parse alone %.1f ms: ratio %.2f (goal <= 2.50)\n",
                rows, loader, floor, loader / floor);
    }
    benchmark::Shutdown();
    return 0;
}
