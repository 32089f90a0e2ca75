// The whole quiet installation as users get it: one setup.exe with the product's packages appended,
// packed as the sample's packing script packs it (the sample's registry values, service and
// self-registration rows, with a tree of product files in its program folder), run on a fresh
// machine root. Yardsticks: `tar -x` of the same files stored uncompressed, `lzop -dc | tar -x` of
// them compressed, `tar -x` over the installed tree for an update and `rm -rf` of it for an uninstall
// (also with a copy of setup.exe beside it: the share of removing the maintenance copy).
//
// Shapes: a product's folder tree (1,000 folders for 1,000 files, 1,256 for more, six below each,
// files of mixed sizes), its file rows as one pattern per folder or one row per file, at 1,000,
// 5,000 (with three large files, about 300 MB) and 20,000 files; the 5,000-file product also with its
// packages beside a bare program. Each measure runs alternating pairs (the engine, then its
// yardstick, the order swapped every pair), both sides on the same processors (the bench pins itself
// and so every command it starts: JX_BENCH_CPUS, "0,1" unless set), and prints the median and the
// range of the pairs' ratios, never a ratio of means, with the machine's load before and after the
// series. Then the peak memory as a slope against the rows (1,000 and 20,000 rows, one per file),
// and the system calls per installed file.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_tree.h"
#include "jxtest/host_sha256.h"

namespace fs = std::filesystem;

namespace {

// The sample's program component: the bench tree goes into its folder, the installation folder.
const char* const kComponent = "{5A3E9C21-0001-4000-8000-000000000001}";
const char* const kProductCode = "{5A3E9C21-4B7D-4F60-9A12-7C0E2D4B8F31}";
const char* const kInstalledFolder = "drive_c/Program Files (x86)/Tolvane/Quillmere Notes";
const char* const kSigner = "Tolvane Software GmbH";

int g_pairs = 7;            // JX_BENCH_PAIRS changes it
std::string g_cpus = "0,1"; // JX_BENCH_CPUS changes it
// Every machine trusts every setup program made here, and the bare program (the maintenance copy).
std::string g_machineJson;

bool Run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

std::string Quote(const std::string& text) {
    return "'" + text + "'";
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The files of one product and its yardsticks' archives.
struct Files {
    std::string work;
    std::string tree;    // the product files as they are installed
    std::string tarFile; // uncompressed
    std::string lzoFile; // tar | lzop -1
    std::vector<std::string> relatives;
    uint64_t totalBytes = 0;
};

// One setup of a product: its program and where its packages are.
struct Setup {
    std::string folder;
    std::string program;
    int files = 0;
    int rows = 0;
};

bool MakeFiles(Files& files, const std::string& name, int smallFiles, int folders, int largeFiles) {
    std::string pattern = (fs::temp_directory_path() / ("jxbench-" + name + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        return false;
    files.work = pattern;
    files.tree = pattern + "/tree";
    files.totalBytes = jxbench::MakeProductTree(files.tree, smallFiles, folders, largeFiles, 40u << 20);
    for (const auto& entry : fs::recursive_directory_iterator(files.tree))
        if (entry.is_regular_file())
            files.relatives.push_back(fs::relative(entry.path(), files.tree).string());
    std::sort(files.relatives.begin(), files.relatives.end());
    files.tarFile = pattern + "/tree.tar";
    files.lzoFile = pattern + "/tree.tar.lzo";
    return Run("tar -cf " + Quote(files.tarFile) + " -C " + Quote(files.tree) + " .") &&
           Run("lzop -1 -c " + Quote(files.tarFile) + " > " + Quote(files.lzoFile));
}

// The sample's definition with the tree's rows added (patterns of its folders, or one row per
// file) and the version given.
std::string Definition(const Files& files, bool rowPerFile, const std::string& version, int& rows) {
    std::string definition = ReadText(std::string(JX_SAMPLE_DIR) + "/product/config/setup.jxsetup");
    std::string added;
    std::vector<std::string> folders;
    const auto row = [&](const std::string& name) {
        std::string windowsName = name;
        std::replace(windowsName.begin(), windowsName.end(), '/', '\\');
        added += "    <SetupFile name=\"" + windowsName + "\" featurename=\"Core\" componentid=\"" +
                 kComponent + "\" copymode=\"always\"/>\n";
        ++rows;
    };
    for (const std::string& relative : files.relatives) {
        if (rowPerFile) {
            row(relative);
            continue;
        }
        const std::string folder = fs::path(relative).parent_path().string();
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(folder);
            // The files at the top of the tree are the folder's own "*", not "\\*", which leaves it.
            row(folder.empty() ? std::string("*") : folder + "/*");
        }
    }
    const size_t end = definition.find("</SetupFiles>");
    definition.insert(end, added + "  ");
    const std::string sampleVersion = "version=\"1.0.0.1\"";
    definition.replace(definition.find(sampleVersion), sampleVersion.size(), "version=\"" + version + "\"");
    return definition;
}

std::string TrustedFiles(const std::vector<std::string>& programs) {
    std::string json = "{\"trustedFiles\": [";
    for (size_t i = 0; i < programs.size(); ++i)
        json += std::string(i ? ", " : "") + "{\"sha256\": \"" + jxtest::HostFileSha256(programs[i]) +
                "\", \"signer\": \"" + kSigner + "\"}";
    return json + "]}\n";
}

// Packs the sample with the tree as the sample's packing script does, into one setup.exe; with
// beside, also the bare program with the same packages beside it, named as the engine looks for them.
bool MakeSetup(Setup& setup, Setup* beside, const Files& files, const std::string& name, bool rowPerFile,
               const std::string& version) {
    const std::string work = files.work + "/" + name;
    const std::string product = work + "/product";
    std::error_code error;
    fs::remove_all(work, error);
    fs::create_directories(product);
    fs::copy(std::string(JX_SAMPLE_DIR) + "/product", product, fs::copy_options::recursive, error);
    if (error)
        return false;
    fs::copy(files.tree, product + "/payload/" + kComponent, fs::copy_options::recursive, error);
    if (error)
        return false;
    setup.rows = 0;
    std::ofstream(product + "/config/setup.jxsetup", std::ios::trunc)
        << Definition(files, rowPerFile, version, setup.rows);
    setup.folder = work + "/setup";
    setup.program = setup.folder + "/setup.exe";
    setup.files = static_cast<int>(files.relatives.size());
    fs::create_directories(setup.folder);
    if (!Run("cmake -DJXPACK=" + Quote(JX_JXPACK) + " -DPROGRAM=" + Quote(JX_PROGRAM) +
             " -DSERVICE=" + Quote(JX_SERVICE) + " -DGUI=" + Quote(JX_GUI) +
             " -DRUNTIME=" + Quote(JX_RUNTIME) + " -DPRODUCT=" + Quote(product) +
             " -DWORK=" + Quote(work + "/pack") + " -DOUTPUT=" + Quote(setup.program) + " -P " +
             Quote(std::string(JX_SAMPLE_DIR) + "/pack_sample.cmake") + " > /dev/null"))
        return false;
    if (!beside)
        return true;
    *beside = setup;
    beside->folder = work + "/beside";
    beside->program = beside->folder + "/setup.exe";
    fs::create_directories(beside->folder);
    fs::copy_file(JX_PROGRAM, beside->program, error);
    const std::string packages = work + "/pack/packages/";
    std::vector<std::string> components;
    for (const auto& entry : fs::directory_iterator(work + "/pack/payload"))
        components.push_back(entry.path().filename().string());
    std::sort(components.begin(), components.end());
    fs::copy_file(packages + "config.wpk", beside->folder + "/$CONFIG.wpk", error);
    fs::copy_file(packages + "uninstall.wpk", beside->folder + "/$UNINSTALL.wpk", error);
    fs::copy_file(packages + "setup.wpk", beside->folder + "/$SETUP.wpk", error);
    for (size_t i = 0; i < components.size(); ++i)
        fs::copy_file(packages + "component" + std::to_string(i + 1) + ".wpk",
                      beside->folder + "/" + components[i] + ".wpk", error);
    return !error;
}

// A fresh machine root: its description and the machine's COM registration program.
std::string FreshMachine(const Files& files) {
    const std::string root = files.work + "/machine";
    std::error_code error;
    fs::remove_all(root, error);
    fs::create_directories(root);
    std::ofstream(root + "/machine.json") << g_machineJson;
    std::ofstream(files.work + "/exit-code", std::ios::trunc).flush(); // a killed run leaves no old code
    for (const char* folder : {"SysWOW64", "System32"}) {
        fs::create_directories(root + "/drive_c/Windows/" + folder);
        fs::copy_file(JX_REGSVR32, root + "/drive_c/Windows/" + folder + "/regsvr32.exe", error);
    }
    return root;
}

std::string SetupCommand(const Files& files, const std::string& program, const std::string& arguments) {
    return "JX_MACHINE_ROOT=" + Quote(files.work + "/machine") +
           " JX_EXIT_CODE_FILE=" + Quote(files.work + "/exit-code") + " " + Quote(program) + " " + arguments +
           " > /dev/null 2>&1";
}

bool Succeeded(const Files& files) {
    std::ifstream code(files.work + "/exit-code");
    int exitCode = -1;
    code >> exitCode;
    return exitCode == 0;
}

// One timed side of a pair: what is made ready untimed, then the command that is timed.
struct Side {
    std::function<bool()> prepare;
    std::string command;
    std::function<bool()> succeeded;
};

Side Install(const Files& files, const Setup& setup) {
    return {[&files] { return !FreshMachine(files).empty(); },
            SetupCommand(files, setup.program, "/_QuietInstallation=true"),
            [&files] { return Succeeded(files); }};
}

Side ExtractInto(const Files& files, const std::string& command, bool overTree) {
    const std::string target = files.work + "/yardstick";
    return {[&files, target, overTree] {
                std::error_code error;
                fs::remove_all(target, error);
                fs::create_directories(target);
                return !overTree || Run("tar -xf " + Quote(files.tarFile) + " -C " + Quote(target));
            },
            "cd " + Quote(target) + " && " + command,
            {}};
}

struct PairFigures {
    double median = 0, low = 0, high = 0, goal = 0;
    std::string loadBefore, loadAfter;
};
std::map<std::string, PairFigures> g_figures;
std::vector<std::string> g_order;

// Alternating pairs of the two sides: the engine's time is the benchmark's, the pairs' ratios its
// counters.
void RunPairs(benchmark::State& state, const std::string& label, const Side& first, const Side& second,
              double goal) {
    std::vector<double> ratios;
    const std::string loadBefore = jxbench::MachineLoad();
    int pair = 0;
    for (auto _ : state) {
        double seconds[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            const int which = (pair % 2 == 0) ? k : 1 - k;
            const Side& side = which == 0 ? first : second;
            if (!side.prepare()) {
                state.SkipWithError("cannot prepare the run");
                return;
            }
            jxbench::SettleDisk();
            const auto start = std::chrono::steady_clock::now();
            const bool ran = Run(side.command);
            seconds[which] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!ran || (side.succeeded && !side.succeeded())) {
                state.SkipWithError(("the run failed: " + side.command).c_str());
                return;
            }
        }
        ++pair;
        state.SetIterationTime(seconds[0]);
        ratios.push_back(seconds[0] / seconds[1]);
    }
    std::sort(ratios.begin(), ratios.end());
    const size_t n = ratios.size();
    PairFigures figures;
    figures.median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
    figures.low = ratios.front();
    figures.high = ratios.back();
    figures.goal = goal;
    figures.loadBefore = loadBefore;
    figures.loadAfter = jxbench::MachineLoad();
    state.counters["ratio_median"] = figures.median;
    state.counters["ratio_low"] = figures.low;
    state.counters["ratio_high"] = figures.high;
    g_figures[label] = figures;
}

void AddPairs(const std::string& label, Side first, Side second, double goal) {
    g_order.push_back(label);
    benchmark::RegisterBenchmark(label.c_str(),
                                 [label, first, second, goal](benchmark::State& state) {
                                     RunPairs(state, label, first, second, goal);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(g_pairs);
}

// Whether no file is left below the folder (the empty folders a pattern's files went into may stay).
bool NoFileBelow(const std::string& folder) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::end(it);
         it.increment(error))
        if (it->is_regular_file())
            return false;
    return true;
}

// Installs the setup untimed on a fresh machine; false when that failed.
bool Installed(const Files& files, const Setup& setup) {
    FreshMachine(files);
    return Run(SetupCommand(files, setup.program, "/_QuietInstallation=true")) && Succeeded(files);
}

// The system calls of one side's timed command, after its preparation, per file of the product.
void PrintCosts(const Files& files, const Side& side, int perFiles, const char* what) {
    const long calls =
        side.prepare() ? jxbench::CountSystemCalls(side.command, files.work + "/strace.txt") : -1;
    if (calls > 0 && side.succeeded())
        std::printf("%s: %ld system calls, %.1f per installed file (goal <= 20; %s)\n", what, calls,
                    static_cast<double>(calls) / perFiles, jxbench::MachineLoad().c_str());
    else
        std::printf("%s: system calls not counted (strace missing or the traced run failed)\n", what);
}

long PeakKb(const Files& files, const Setup& setup) {
    FreshMachine(files);
    const jxbench::MeasuredRun run =
        jxbench::RunMeasured(SetupCommand(files, setup.program, "/_QuietInstallation=true"));
    return run.status == 0 && Succeeded(files) ? run.peakKb : 0;
}

// Pins this process, and so every command it starts, to the processors listed ("0,1").
bool PinTo(const std::string& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::istringstream list(cpus);
    for (std::string cpu; std::getline(list, cpu, ',');) {
        if (cpu.empty() || cpu.find_first_not_of("0123456789") != std::string::npos)
            return false;
        CPU_SET(std::stoi(cpu), &set);
    }
    return CPU_COUNT(&set) > 0 && ::sched_setaffinity(0, sizeof set, &set) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (const char* pairs = std::getenv("JX_BENCH_PAIRS"))
        g_pairs = std::max(1, std::atoi(pairs));
    if (const char* cpus = std::getenv("JX_BENCH_CPUS"))
        g_cpus = cpus;
    if (!PinTo(g_cpus)) {
        std::fprintf(stderr, "jx_bench_install: cannot pin to the processors %s (JX_BENCH_CPUS)\n",
                     g_cpus.c_str());
        return 1;
    }
    // 5,000 files and three large ones; 1,000 and 20,000 files; each in a folder tree.
    static Files mixed, small1k, small20k;
    static Setup mixedSetup, mixedBeside, mixedRowPerFile, mixedUpdate, setup1k, setup1kRows, setup20k,
        setup20kRows;
    if (!MakeFiles(mixed, "install", 4997, 1256, 3) || !MakeFiles(small1k, "install-1k", 1000, 1000, 0) ||
        !MakeFiles(small20k, "install-20k", 20000, 1256, 0) ||
        !MakeSetup(mixedSetup, &mixedBeside, mixed, "v1", false, "1.0.0.1") ||
        !MakeSetup(mixedRowPerFile, nullptr, mixed, "rows", true, "1.0.0.1") ||
        !MakeSetup(mixedUpdate, nullptr, mixed, "v2", false, "1.1.0.1") ||
        !MakeSetup(setup1k, nullptr, small1k, "v1", false, "1.0.0.1") ||
        !MakeSetup(setup1kRows, nullptr, small1k, "rows", true, "1.0.0.1") ||
        !MakeSetup(setup20k, nullptr, small20k, "v1", false, "1.0.0.1") ||
        !MakeSetup(setup20kRows, nullptr, small20k, "rows", true, "1.0.0.1")) {
        std::fprintf(stderr, "jx_bench_install: cannot prepare the products (are lzop and cmake there?)\n");
        return 1;
    }
    g_machineJson =
        TrustedFiles({mixedSetup.program, mixedRowPerFile.program, mixedUpdate.program, setup1k.program,
                      setup1kRows.program, setup20k.program, setup20kRows.program, JX_PROGRAM});
    std::printf("products: %zu files, %.1f MB; %zu files, %.1f MB; %zu files, %.1f MB (the sample's own six "
                "besides); pinned to the processors %s\n",
                mixed.relatives.size(), mixed.totalBytes / 1048576.0, small1k.relatives.size(),
                small1k.totalBytes / 1048576.0, small20k.relatives.size(), small20k.totalBytes / 1048576.0,
                g_cpus.c_str());
    const Side tarX = ExtractInto(mixed, "tar -xf " + Quote(mixed.tarFile), false);

    AddPairs("install 5k+3 large, one setup.exe / tar -x", Install(mixed, mixedSetup), tarX, 2.0);
    AddPairs("install 5k+3 large, one setup.exe / lzop -dc | tar -x", Install(mixed, mixedSetup),
             ExtractInto(mixed, "lzop -dc " + Quote(mixed.lzoFile) + " | tar -xf -", false), 0.6);
    AddPairs("install 5k+3 large, packages beside / tar -x", Install(mixed, mixedBeside), tarX, 2.0);
    AddPairs("install 5k+3 large, row per file / tar -x", Install(mixed, mixedRowPerFile), tarX, 2.0);
    AddPairs("install 1k, row per file / pattern rows", Install(small1k, setup1kRows),
             Install(small1k, setup1k), 1.3);
    AddPairs("install 5k+3 large, row per file / pattern rows", Install(mixed, mixedRowPerFile),
             Install(mixed, mixedSetup), 1.3);
    AddPairs("install 20k, row per file / pattern rows", Install(small20k, setup20kRows),
             Install(small20k, setup20k), 1.3);
    AddPairs("install 1k, row per file / tar -x", Install(small1k, setup1kRows),
             ExtractInto(small1k, "tar -xf " + Quote(small1k.tarFile), false), 0);
    AddPairs("install 20k, row per file / tar -x", Install(small20k, setup20kRows),
             ExtractInto(small20k, "tar -xf " + Quote(small20k.tarFile), false), 0);

    // The update: 1.0.0.1 installed untimed, then 1.1.0.1 over it; the yardstick writes the tree over
    // an extracted one.
    const Side update{[] { return Installed(mixed, mixedSetup); },
                      SetupCommand(mixed, mixedUpdate.program, "/_QuietInstallation=true"),
                      [] { return Succeeded(mixed); }};
    AddPairs("update 1.0.0.1 -> 1.1.0.1 / tar -x over the tree", update,
             ExtractInto(mixed, "tar -xf " + Quote(mixed.tarFile), true), 2.0);
    // The uninstall, with the maintenance copy as a user starts it; the yardstick removes the tree.
    const std::string maintenance =
        mixed.work + "/machine/drive_c/ProgramData/Tolvane/Setups/" + kProductCode + "/setup.exe";
    const Side uninstall{
        [maintenance] {
            if (!Installed(mixed, mixedSetup))
                return false;
            std::error_code error;
            fs::permissions(maintenance, fs::perms::owner_exec, fs::perm_options::add, error);
            return !error;
        },
        SetupCommand(mixed, maintenance, "/InstallMode=Uninstall /_QuietInstallation=true"),
        [] { return Succeeded(mixed) && NoFileBelow(mixed.work + "/machine/" + kInstalledFolder); }};
    const std::string yardstickTree = mixed.work + "/yardstick";
    const Side removeTree{[&] {
                              std::error_code error;
                              fs::remove_all(yardstickTree, error);
                              fs::create_directories(yardstickTree);
                              return Run("tar -xf " + Quote(mixed.tarFile) + " -C " + Quote(yardstickTree));
                          },
                          "rm -rf " + Quote(yardstickTree + "/"),
                          {}};
    AddPairs("uninstall / rm -rf of the tree", uninstall, removeTree, 1.2);
    // The uninstall also removes the maintenance copy, which the tree has not: the same yardstick with
    // a copy of setup.exe beside the tree names that share.
    const Side removeTreeAndCopy{
        [&] {
            std::error_code error;
            return removeTree.prepare() &&
                   fs::copy_file(mixedSetup.program, yardstickTree + "/setup.exe", error) && !error;
        },
        removeTree.command,
        {}};
    AddPairs("uninstall / rm -rf of the tree and a copy of setup.exe", uninstall, removeTreeAndCopy, 0);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nMedian and range of the pairs' ratios (%d pairs each):\n", g_pairs);
    for (const std::string& label : g_order) {
        const auto found = g_figures.find(label);
        if (found == g_figures.end())
            continue;
        const PairFigures& f = found->second;
        std::printf("  %-58s %.2f (%.2f-%.2f)", label.c_str(), f.median, f.low, f.high);
        if (f.goal > 0)
            std::printf(" goal <= %.2f", f.goal);
        std::printf("  [%s, then %s]\n", f.loadBefore.c_str(), f.loadAfter.c_str());
    }

    // Memory against definition rows: the peak with one row per file at 1,000 and at 20,000 files, as
    // a slope per row and what is left at no rows; the pattern rows of the same files beside.
    const long rows1kKb = PeakKb(small1k, setup1kRows);
    const long rows20kKb = PeakKb(small20k, setup20kRows);
    const long patternKb = PeakKb(small20k, setup20k);
    std::printf("(%s)\n", jxbench::MachineLoad().c_str());
    if (rows1kKb > 0 && rows20kKb > 0) {
        const double slope =
            static_cast<double>(rows20kKb - rows1kKb) / (setup20kRows.rows - setup1kRows.rows);
        std::printf("peak memory, row per file: %.1f MB at %d rows, %.1f MB at %d rows: %.2f KB per row and "
                    "%.1f MB at none (goal <= 2 KB per row + 32 MB)\n",
                    rows1kKb / 1024.0, setup1kRows.rows, rows20kKb / 1024.0, setup20kRows.rows, slope,
                    (rows1kKb - slope * setup1kRows.rows) / 1024.0);
    }
    if (patternKb > 0)
        std::printf("peak memory, 20,000 files as %d pattern rows: %.1f MB\n", setup20k.rows,
                    patternKb / 1024.0);
    const long mixedKb = PeakKb(mixed, mixedSetup);
    if (mixedKb > 0)
        std::printf("peak memory, 5k+3 large, one setup.exe: %.1f MB\n", mixedKb / 1024.0);
    PrintCosts(mixed, Install(mixed, mixedSetup), mixedSetup.files, "5k+3 large, one setup.exe");
    PrintCosts(mixed, Install(mixed, mixedBeside), mixedBeside.files, "5k+3 large, packages beside");
    PrintCosts(mixed, Install(mixed, mixedRowPerFile), mixedRowPerFile.files, "5k+3 large, row per file");
    PrintCosts(small20k, Install(small20k, setup20kRows), setup20kRows.files, "20k, row per file");
    PrintCosts(mixed, update, mixedUpdate.files, "update 1.0.0.1 -> 1.1.0.1");
    PrintCosts(mixed, uninstall, mixedSetup.files, "uninstall");
    benchmark::Shutdown();
    // JX_BENCH_KEEP keeps the prepared products and the last machine roots, for profiling by hand.
    if (std::getenv("JX_BENCH_KEEP")) {
        std::printf("kept: %s %s %s\n", mixed.work.c_str(), small1k.work.c_str(), small20k.work.c_str());
        return 0;
    }
    std::error_code error;
    for (const Files* files : {&mixed, &small1k, &small20k})
        fs::remove_all(files->work, error);
    return 0;
}
