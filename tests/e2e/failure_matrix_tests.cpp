// The failure matrix over the sample product: each fault strikes one run (an install, an upgrade or
// an uninstall). That run ends with a code other than 0 or leaves the product complete, and the next
// run, the fault gone (a re-run of the setup, or the uninstallation), leaves the machine complete or
// clean, with no temporary copies anywhere on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "carrier_damage.h"
#include "commonupdate_support.h"
#include "e2e_support.h"
#include "paged_support.h"
#include "jxbase/ServiceController.h"
#include "jxbase/reg.h"
#include "jxplat/text.h"
#include "jxtest/run_program.h"

namespace {

namespace fs = std::filesystem;

using jxe2e::kInstallDir;
using jxe2e::kProductKey;
using jxe2e::kUninstallKey;
using jxe2e::PackagedDataRange;
using jxe2e::WithChangedByte;

const char* const kUpgradeVersion = "1.1.0.1";
const std::u16string kMaintenanceDir =
    u"C:\\ProgramData\\Tolvane\\Setups\\{5A3E9C21-4B7D-4F60-9A12-7C0E2D4B8F31}";
const std::string kToolsComponent = "{5A3E9C21-0004-4000-8000-000000000004}";

enum class Stage { Install, Upgrade, Uninstall }; // the run the fault strikes
enum class Damage { None, CorruptDataBlock, CutInLastPackage, SetupProgramBlock };
enum class Next { Rerun, Uninstall }; // the run after it

struct FaultCase {
    const char* name;
    Stage stage;
    Next next;
    const char* killAt = "";          // the stand-in's kill point
    const char* fullFolder = nullptr; // a full disk below this folder ("" every drive), or none
    unsigned long long fullAfterBytes = 0;
    Damage damage = Damage::None;
    bool notElevated = false;  // the run hands over to its elevated copy
    const char* evidence = ""; // in the logs or the trace: the fault struck
    // A paged run whose user asks to cancel once the progress page shows this text.
    const char* cancelAtText = "";
    bool cancelRefused = false; // the cancel comes once the run can no longer be cancelled
};

// The case by its name in the test's output.
void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

const char* const kDiskFull = "There is not enough space on the disk.";

const FaultCase kCases[] = {
    {.name = "DiskFullInTheFileCopy",
     .stage = Stage::Install,
     .next = Next::Rerun,
     .fullFolder = "C:\\Program Files (x86)\\Tolvane",
     .fullAfterBytes = 4096,
     .evidence = kDiskFull},
    {.name = "DiskFullInTheMaintenanceCopy",
     .stage = Stage::Upgrade,
     .next = Next::Uninstall,
     .fullFolder = "C:\\ProgramData\\Tolvane\\Setups\\{5A3E9C21-4B7D-4F60-9A12-7C0E2D4B8F31}",
     .fullAfterBytes = 1 << 20,
     .evidence = kDiskFull},
    {.name = "DiskFullInTheRegistryRows",
     .stage = Stage::Install,
     .next = Next::Uninstall,
     .fullFolder = "C:\\Windows\\System32\\config",
     .fullAfterBytes = 300,
     .evidence = kDiskFull},
    {.name = "DiskFullInTheSettings",
     .stage = Stage::Upgrade,
     .next = Next::Rerun,
     .fullFolder = "C:\\Windows\\System32\\config",
     .fullAfterBytes = 1000,
     .evidence = kDiskFull},
    {.name = "DiskFullInTheUninstall", .stage = Stage::Uninstall, .next = Next::Uninstall, .fullFolder = ""},
    // The maintenance copy is written after the files are committed.
    {.name = "DiskFullInTheMaintenanceCopyOfAnInstall",
     .stage = Stage::Install,
     .next = Next::Rerun,
     .fullFolder = "C:\\ProgramData\\Tolvane\\Setups\\{5A3E9C21-4B7D-4F60-9A12-7C0E2D4B8F31}",
     .fullAfterBytes = 1 << 20,
     .evidence = kDiskFull},
    {.name = "KillAtTheStart",
     .stage = Stage::Upgrade,
     .next = Next::Rerun,
     .killAt = "start",
     .evidence = "ends at the kill point \"start\""},
    {.name = "KillInTheFileCopy",
     .stage = Stage::Upgrade,
     .next = Next::Uninstall,
     .killAt = "filecopy",
     .evidence = "ends at the kill point \"filecopy\""},
    {.name = "KillInTheMaintenanceCopyOfAnInstall",
     .stage = Stage::Install,
     .next = Next::Rerun,
     .killAt = "maintenancecopy",
     .evidence = "ends at the kill point \"maintenancecopy\""},
    {.name = "KillInTheMaintenanceCopyOfAnUpgrade",
     .stage = Stage::Upgrade,
     .next = Next::Uninstall,
     .killAt = "maintenancecopy",
     .evidence = "ends at the kill point \"maintenancecopy\""},
    {.name = "CorruptDataBlock",
     .stage = Stage::Install,
     .next = Next::Rerun,
     .damage = Damage::CorruptDataBlock},
    // A block of the setup program's package, which only the maintenance copy reads, after the
    // files are committed.
    {.name = "DamagedBlockOfTheSetupPackage",
     .stage = Stage::Install,
     .next = Next::Uninstall,
     .damage = Damage::SetupProgramBlock,
     .evidence = "The package $SETUP is damaged and is not stored"},
    // Once the files are about to be committed the run can no longer be cancelled: it goes on to
    // its end.
    {.name = "CancelAfterTheCommit",
     .stage = Stage::Install,
     .next = Next::Uninstall,
     .evidence = "could no longer be cancelled",
     .cancelAtText = "Writing registry values",
     .cancelRefused = true},
    {.name = "CancelInTheFileCopy",
     .stage = Stage::Install,
     .next = Next::Rerun,
     .evidence = "Cancelled by the user",
     .cancelAtText = "Copying files"},
    // The settings are saved after the service is registered and the share counters are written.
    {.name = "DiskFullInTheSettingsOfAnInstall",
     .stage = Stage::Install,
     .next = Next::Uninstall,
     .fullFolder = "C:\\Windows\\System32\\config",
     .fullAfterBytes = 2500,
     .evidence = "The settings of the product could not be saved."},
    {.name = "SetupCutInsideItsLastPackage",
     .stage = Stage::Install,
     .next = Next::Rerun,
     .damage = Damage::CutInLastPackage,
     .evidence = "The setup's packages cannot be used"},
    {.name = "HandOverWhoseChildFails",
     .stage = Stage::Install,
     .next = Next::Rerun,
     .killAt = "filecopy",
     .notElevated = true,
     .evidence = "ends at the kill point \"filecopy\""},
};

std::string HostPath(const std::u16string& windowsPath) {
    return jxplat::WindowsToHostPath(windowsPath);
}

std::string JxPack() {
    return jxtest::BuildDir() + "/tools/jxpack";
}

// The sample as the upgrade to 1.1.0.1 with a changed Tools file; the build's other packages are
// used as they are.
std::string PackUpgrade(const fs::path& work) {
    const fs::path built = fs::path(jxtest::BuildDir()) / "samples" / "work" / "packages";
    std::string definition = jxe2e::ReadText(jxe2e::SampleSourceDir() / "config" / "setup.jxsetup");
    EXPECT_EQ(jxe2e::ReplaceAll(definition, "1.0.0.1", kUpgradeVersion), 2);
    EXPECT_EQ(jxe2e::ReplaceAll(definition, "PKG-SAMPLE-1", std::string("PKG-SAMPLE-") + kUpgradeVersion), 1);
    jxe2e::WriteText(work / "config" / "setup.jxsetup", definition);
    fs::copy_file(jxe2e::SampleSourceDir() / "config" / "metainfo.xml", work / "config" / "metainfo.xml");
    jxe2e::WriteText(work / "tools" / "export.txt", std::string("export of build ") + kUpgradeVersion + "\n");
    const auto pack = [&](const std::string& out, const std::string& folder, const std::string& root) {
        return jxtest::RunProgram(JxPack(), {"make", (work / out).string(), (work / folder).string(),
                                             "--root", root, "--name", root})
                   .exitCode == 0;
    };
    if (!pack("config.wpk", "config", "$CONFIG") || !pack("component4.wpk", "tools", kToolsComponent))
        return {};
    const fs::path setup = work / "setup.exe";
    fs::copy_file(jxe2e::Program(), setup);
    std::vector<std::string> args = {"append", setup.string(), (work / "config.wpk").string()};
    for (const char* package :
         {"uninstall.wpk", "setup.wpk", "component1.wpk", "component2.wpk", "component3.wpk"})
        args.push_back((built / package).string());
    args.push_back((work / "component4.wpk").string());
    return jxtest::RunProgram(JxPack(), args).exitCode == 0 ? setup.string() : std::string();
}

// The offset of the last package of a carrier, as the package tool lists it.
size_t LastPackageOffset(const std::string& carrier) {
    const std::string listing = jxtest::CommandOutput("'" + JxPack() + "' list '" + carrier + "'");
    const std::regex line(R"(package \S+ at (\d+):)");
    size_t last = 0;
    for (auto it = std::sregex_iterator(listing.begin(), listing.end(), line); it != std::sregex_iterator();
         ++it)
        last = std::stoull((*it)[1].str());
    return last;
}

// A copy of the setup with the damage: a flipped byte in the data block of its last package (the
// last byte of the file), or the file cut inside that package's data.
std::string Damaged(const std::string& setup, Damage damage, const fs::path& work) {
    if (damage == Damage::SetupProgramBlock)
        return WithChangedByte(work, u"$SETUP\\JxSetup.exe", 4096, "", setup);
    std::string bytes = jxtest::ReadHostFile(setup);
    if (damage == Damage::CorruptDataBlock) {
        bytes.back() ^= 0x5A;
    } else {
        const size_t last = LastPackageOffset(setup);
        EXPECT_GT(last, 0u);
        bytes.resize(bytes.size() - (bytes.size() - last) / 4);
    }
    const fs::path damaged = work / "damaged" / "setup.exe";
    jxe2e::WriteText(damaged, bytes);
    fs::permissions(damaged, fs::perms::owner_exec, fs::perm_options::add);
    return damaged.string();
}

// Every ".jxtmp" file below the machine's drive C:, as host paths.
std::vector<std::string> TemporaryCopies(const std::string& root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(root) / "drive_c"))
        if (entry.is_regular_file() &&
            jxtext::EndsWithNoCase(jxtext::W(entry.path().filename().string()), u".jxtmp"))
            found.push_back(entry.path().string());
    return found;
}

std::u16string HklmString(const std::u16string& key, const WCHAR* name) {
    return CReg::GetStringFromRegistry(HKEY_LOCAL_MACHINE, key.c_str(), name, u"", 0);
}

// The files of the installed product (below the installation folder) with the content each must
// have: the build's payload, and the changed Tools file of the upgrade.
std::vector<std::pair<std::u16string, std::string>> InstalledFiles(const std::string& version) {
    const fs::path payload = fs::path(jxtest::BuildDir()) / "samples" / "work" / "payload";
    const auto read = [&](const std::string& component, const std::string& name) {
        return jxtest::ReadHostFile((payload / component / name).string());
    };
    const std::string core = "{5A3E9C21-0001-4000-8000-000000000001}";
    return {{u"\\notes.txt", read(core, "notes.txt")},
            {u"\\quillsync.exe", read(core, "quillsync.exe")},
            {u"\\data\\settings.xml", read("{5A3E9C21-0002-4000-8000-000000000002}", "settings.xml")},
            {u"\\lang\\strings.txt", read("{5A3E9C21-0003-4000-8000-000000000003}", "1033/strings.txt")},
            {u"\\tools\\export.txt", version == kUpgradeVersion
                                         ? std::string("export of build ") + kUpgradeVersion + "\n"
                                         : read(kToolsComponent, "export.txt")}};
}

// The product's service as the Service Control Manager has it.
struct ServiceState {
    bool registered = false; // its entry exists
    int startType = -1;
    bool running = false;
    bool operator==(const ServiceState&) const = default;
};

void PrintTo(const ServiceState& s, std::ostream* out) {
    *out << "{registered " << s.registered << ", start type " << s.startType << ", running " << s.running
         << "}";
}

// Read with query rights only: the matrix's machine may have a user who is not elevated.
ServiceState SampleService() {
    ServiceState state;
    ServiceController service;
    state.registered = service.Open(u"QuillmereSync", nullptr, SC_MANAGER_CONNECT,
                                    SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
    state.running = state.registered && service.IsInState(SERVICE_RUNNING);
    std::vector<BYTE> config;
    if (state.registered && service.QueryConfig(config))
        state.startType =
            static_cast<int>(reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(config.data())->dwStartType);
    service.Close();
    return state;
}

// The sample registers its service to start on demand and does not start it.
const ServiceState kInstalledService = {true, SERVICE_DEMAND_START, false};

// The product of this version is installed whole: every file with its content, its keys, its
// service and its uninstall entry.
bool IsComplete(const std::string& version) {
    for (const auto& [file, content] : InstalledFiles(version))
        if (jxtest::ReadHostFile(HostPath(kInstallDir + file)) != content)
            return false;
    return SampleService() == kInstalledService &&
           HklmString(kProductKey, u"Version") == jxtext::W(version) &&
           HklmString(kUninstallKey, u"DisplayVersion") == jxtext::W(version) &&
           !HklmString(kUninstallKey, u"UninstallString").empty();
}

// Complete, and its maintenance copy (which later runs start from) whole: the program and sound
// packages.
void ExpectComplete(const std::string& version) {
    for (const auto& [file, content] : InstalledFiles(version))
        EXPECT_TRUE(jxtest::ReadHostFile(HostPath(kInstallDir + file)) == content) << jxtext::N(file);
    EXPECT_EQ(SampleService(), kInstalledService);
    EXPECT_TRUE(IsComplete(version));
    const std::string maintenance = HostPath(kMaintenanceDir);
    EXPECT_EQ(jxe2e::HostFileSha256(maintenance + "/setup.exe"), jxe2e::HostFileSha256(jxe2e::Program()));
    for (const auto& entry : fs::directory_iterator(maintenance)) {
        if (entry.path().extension() != ".wpk")
            continue;
        EXPECT_EQ(jxtest::RunProgram(JxPack(), {"verify", entry.path().string()}).exitCode, 0)
            << entry.path().filename() << " of the maintenance copy is not sound";
    }
}

// Nothing of the product is left.
void ExpectRemoved() {
    EXPECT_FALSE(fs::exists(HostPath(kInstallDir))) << "the installation folder is left";
    EXPECT_FALSE(fs::exists(HostPath(kMaintenanceDir))) << "the maintenance copy is left";
    EXPECT_FALSE(CReg::IsValidPath(HKEY_LOCAL_MACHINE, kProductKey.c_str(), 0));
    EXPECT_FALSE(CReg::IsValidPath(HKEY_LOCAL_MACHINE, kUninstallKey.c_str(), 0));
    EXPECT_EQ(SampleService(), ServiceState()) << "the service is left";
}

const std::u16string kOtherCounterKey = u"JxSetup\\Components\\{5A3E9C21-0009-4000-8000-000000000009}\\Other";

// The machine as it was before a first installation: nothing of the product, also no settings.
void ExpectAsBefore() {
    ExpectRemoved();
    EXPECT_FALSE(CReg::IsValidPath(HKEY_LOCAL_MACHINE, kProductKey.c_str(), KEY_WOW64_64KEY));
    EXPECT_FALSE(CReg::IsValidPath(HKEY_CLASSES_ROOT, u"JxSetup\\{5A3E9C21-4B7D-4F60-9A12-7C0E2D4B8F31}", 0))
        << "the product's settings are left";
    for (const char* component :
         {"{5A3E9C21-0001-4000-8000-000000000001}", "{5A3E9C21-0004-4000-8000-000000000004}"})
        EXPECT_FALSE(CReg::IsValidPath(HKEY_CLASSES_ROOT,
                                       (u"JxSetup\\Components\\" + jxtext::W(component)).c_str(), 0))
            << "the share counter of " << component << " is left";
    EXPECT_EQ(CReg::GetIntFromRegistry(HKEY_CLASSES_ROOT, kOtherCounterKey.c_str(), u"ShareCount", 0, 0), 1u)
        << "another product's share counter is gone";
}

bool IsRemoved() {
    return !fs::exists(HostPath(kInstallDir)) &&
           !CReg::IsValidPath(HKEY_LOCAL_MACHINE, kUninstallKey.c_str(), 0) &&
           SampleService() == ServiceState();
}

// A quiet run of the setup with the extra arguments.
jxtest::ProgramResult QuietRun(const std::string& setup, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"/_QuietInstallation=true"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto result = jxtest::RunProgram(setup, args);
    EXPECT_TRUE(result.started);
    return result;
}

class FailureMatrix : public ::testing::TestWithParam<FaultCase> {
protected:
    // The machine trusts the program and these setups, as it trusts the released sample (each digest
    // is taken once: the setups are large).
    void Trust(const std::vector<std::string>& setups) {
        m_Base = jxe2e::TrustingMachine();
        for (const std::string& setup : std::set<std::string>(setups.begin(), setups.end()))
            jxe2e::TrustFile(m_Base, setup);
        m_Base.user.elevated = !GetParam().notElevated;
    }

    // The machine as the case describes it, with or without the fault.
    jxplat::MachineDescription Machine(bool withFault) const {
        jxplat::MachineDescription machine = m_Base;
        const FaultCase& c = GetParam();
        if (withFault) {
            machine.faultKillAt = c.killAt;
            machine.faultDiskFull = c.fullFolder != nullptr;
            machine.faultDiskFullAfterBytes = c.fullAfterBytes;
            machine.faultDiskFullFolder = c.fullFolder ? c.fullFolder : "";
            if (*c.cancelAtText)
                machine.guiScript = "gui-script.txt";
        }
        return machine;
    }

    jxtest::ProgramResult Run(const std::string& setup, const std::vector<std::string>& extra = {}) {
        return QuietRun(setup, extra);
    }

    // The uninstallation as the uninstall entry starts it: from the maintenance copy, or, when the
    // run that failed left none, from the setup.
    jxtest::ProgramResult Uninstall(const std::string& setup) {
        const std::string copy = HostPath(kMaintenanceDir + u"\\setup.exe");
        if (!fs::exists(copy))
            return Run(setup, {"/InstallMode=Uninstall"});
        fs::permissions(copy, fs::perms::owner_exec, fs::perm_options::add);
        return Run(copy, {"/InstallMode=Uninstall"});
    }

    jxtest::TempMachineRoot m_Root;
    jxplat::MachineDescription m_Base;
};

TEST_P(FailureMatrix, TheFailedRunSaysSoAndTheNextRunLeavesTheMachineCompleteOrClean) {
    const FaultCase& c = GetParam();
    const fs::path work = fs::path(m_Root.Path()) / "packs";
    const std::string sample = jxtest::BuildDir() + "/samples/setup.exe";
    const std::string upgrade = c.stage == Stage::Upgrade ? PackUpgrade(work / "upgrade") : std::string();
    const std::string sound = c.stage == Stage::Upgrade ? upgrade : sample;
    ASSERT_FALSE(sound.empty());
    const std::string faulty = c.damage == Damage::None ? sound : Damaged(sound, c.damage, work);
    Trust({sample, sound, faulty});

    if (c.stage != Stage::Install) {
        m_Root.Describe(Machine(false));
        ASSERT_EQ(Run(sample).exitCode, 0) << "the first installation failed";
        ASSERT_EQ(SampleService(), kInstalledService) << "the service before the run the fault strikes";
    }

    // Another product's share counter: a first installation keeps what it found.
    if (c.stage == Stage::Install)
        ASSERT_EQ(CReg::PutIntToRegistry(HKEY_CLASSES_ROOT, kOtherCounterKey.c_str(), u"ShareCount", 1, 0),
                  ERROR_SUCCESS);
    // The run the fault strikes.
    m_Root.Describe(Machine(true));
    jxtest::ProgramResult failed;
    if (*c.cancelAtText) {
        jxe2e::WriteText(fs::path(m_Root.Path()) / "gui-script.txt",
                         jxe2e::kAcceptLicence + "cancel text " + c.cancelAtText + "\n");
        failed = jxtest::RunProgram(faulty, {});
    } else {
        failed = c.stage == Stage::Uninstall ? Uninstall(sample) : Run(faulty);
    }
    const std::string version = c.stage == Stage::Upgrade ? kUpgradeVersion : "1.0.0.1";
    const bool done = c.stage == Stage::Uninstall ? IsRemoved() : IsComplete(version);
    EXPECT_TRUE(failed.exitCode != 0 || done) << "the run ended with 0 and left the product incomplete";
    // A first installation that failed (and was not ended by force) takes back what it did.
    if (c.stage == Stage::Install && !*c.killAt && failed.exitCode != 0)
        ExpectAsBefore();
    if (*c.evidence)
        EXPECT_NE((jxe2e::AllLogs(m_Root) + jxe2e::Trace(m_Root)).find(c.evidence), std::string::npos)
            << "the fault did not strike";
    // A refused cancel: the run ends on the normal finish page.
    if (c.cancelRefused)
        EXPECT_NE(jxe2e::ReadText(fs::path(m_Root.Path()) / "gui-journal.txt").find("\nFinish 0\n"),
                  std::string::npos);

    // The next run, the fault gone.
    m_Root.Describe(Machine(false));
    if (c.next == Next::Rerun && c.stage != Stage::Uninstall) {
        EXPECT_EQ(Run(sound).exitCode, 0);
        ExpectComplete(version);
    } else {
        EXPECT_EQ(Uninstall(sound).exitCode, 0);
        ExpectRemoved();
    }
    EXPECT_EQ(TemporaryCopies(m_Root.Path()), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(SampleProduct, FailureMatrix, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// Runs asked for work that the engine must refuse or cannot do as asked: every file row refused
// (an installation folder on a missing drive, relative, on a share or a drive root), a folder that
// climbs out of the installation folder with "..", a condition that cannot be evaluated (of a
// component or of a registry row), a setup cut where a package would begin, a folder in the way of a
// temporary copy. The run ends with 1 and leaves nothing recorded (a registry row fails it after
// the files are committed: they go again); the next run, the fault gone (or the uninstallation),
// leaves the machine complete or clean.
struct RefusedCase {
    const char* name;
    Next next;
    std::vector<std::string> arguments;                      // of the run that fails
    std::vector<std::pair<std::string, std::string>> change; // of the definition: text -> text
    bool cutAtLastPackage = false;                           // the setup ends where its last package begins
    bool toolsPackageMissing = false; // the components' packages lie beside the setup, the Tools one not
    std::map<std::string, std::string> inTheWay; // below "notes.txt.jxtmp" of the product
    const char* evidence = "";                   // an ERROR line of the log holds it
    bool completes = false;                      // the engine's own leftover: the run succeeds
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.name;
}

const std::string kToolsRow = "destinationdir=\"[INSTALLDIR]tools\\\" installmode=\"custom\"";

const RefusedCase kRefusedCases[] = {
    {.name = "InstallFolderOnAMissingDrive",
     .next = Next::Rerun,
     .arguments = {"/INSTALLDIR=Q:\\nodrive\\"},
     .evidence = "is refused: its folder Q:\\nodrive\\ is not a resolved folder"},
    {.name = "RelativeInstallFolder",
     .next = Next::Uninstall,
     .arguments = {"/INSTALLDIR=Quillmere\\"},
     .evidence = "is refused: its folder Quillmere\\ is not a resolved folder"},
    {.name = "InstallFolderOnAShare",
     .next = Next::Rerun,
     .arguments = {"/INSTALLDIR=\\\\server\\share\\Quillmere\\"},
     .evidence = "is refused: its folder \\\\server\\share\\Quillmere\\ is not a resolved folder"},
    {.name = "InstallFolderAtADriveRoot",
     .next = Next::Uninstall,
     .arguments = {"/INSTALLDIR=C:\\"},
     .evidence = "is refused: its folder C:\\ is not a resolved folder"},
    {.name = "FolderThatClimbsOutOfTheInstallFolder",
     .next = Next::Rerun,
     .change = {{kToolsRow, "destinationdir=\"[INSTALLDIR]..\\..\\Tools\\\" installmode=\"custom\""}},
     .evidence = "Quillmere Notes\\..\\..\\Tools\\ is not a resolved folder"},
    {.name = "ComponentInTwoFeatures",
     .next = Next::Rerun,
     .change = {{kToolsRow, kToolsRow + "/>\n<SetupComponent id=\"{5A3E9C21-0001-4000-8000-000000000001}\" " +
                                kToolsRow}},
     .evidence = "The component {5A3E9C21-0001-4000-8000-000000000001} is listed in the feature Core and "
                 "again in the feature Tools"},
    {.name = "ConditionThatCannotBeEvaluated",
     .next = Next::Uninstall,
     .change = {{kToolsRow, kToolsRow + " condition=\"([VersionNT] &gt;= 600\""}},
     .evidence = "of component {5A3E9C21-0004-4000-8000-000000000004} cannot be evaluated"},
    {.name = "SetupCutWhereItsLastPackageBegins",
     .next = Next::Rerun,
     .cutAtLastPackage = true,
     .evidence = "before the packages it lists: {5A3E9C21-0004-4000-8000-000000000004}"},
    {.name = "PackageMissingBesideTheSetup",
     .next = Next::Uninstall,
     .toolsPackageMissing = true,
     .evidence = "is refused: the package of its component is not mounted"},
    {.name = "FolderInTheWayOfATemporaryCopy",
     .next = Next::Rerun,
     .inTheWay = {{"keep.txt", "a user's file"}},
     .evidence = "notes.txt.jxtmp is in the way of the temporary copy of"},
    {.name = "TheSetupsOwnLeftoverFolderInTheWay",
     .next = Next::Uninstall,
     .inTheWay = {{"notes.txt", "an older notes.txt"}},
     .completes = true},
    {.name = "RegistryConditionThatCannotBeEvaluated",
     .next = Next::Uninstall,
     .change = {{"valuename=\"Enabled\" type=\"REG_DWORD\"",
                 "valuename=\"Enabled\" type=\"REG_DWORD\" installcondition=\"([VersionNT] &gt;= 600\""}},
     .evidence =
         "of registry row HKLM\\Software\\Tolvane\\Quillmere Notes\\Tools value \"Enabled\" cannot be "
         "evaluated"},
};

class RefusedRunMatrix : public ::testing::TestWithParam<RefusedCase> {
protected:
    jxtest::ProgramResult Run(const std::string& setup, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"/_QuietInstallation=true"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto result = jxtest::RunProgram(setup, args);
        EXPECT_TRUE(result.started);
        return result;
    }

    // The setup of the case: the sample with its definition changed or cut, trusted by the machine.
    std::string CaseSetup(const fs::path& work) {
        const RefusedCase& c = GetParam();
        const std::string sample = jxe2e::SampleSetup();
        m_Machine = jxe2e::SampleMachine();
        m_Root.Describe(m_Machine);
        if (!c.change.empty()) {
            jxe2e::ProductVariant variant;
            for (const auto& [from, to] : c.change)
                EXPECT_EQ(jxe2e::ReplaceAll(variant.definition, from, to), 1) << from;
            return jxe2e::PackTrusted(variant, work / "variant", m_Machine, m_Root);
        }
        if (c.toolsPackageMissing)
            return SetupBesideItsPackages(work / "beside");
        if (!c.cutAtLastPackage)
            return sample;
        const size_t last = LastPackageOffset(sample);
        EXPECT_GT(last, 0u);
        const fs::path cut = work / "cut" / "setup.exe";
        jxe2e::WriteText(cut, jxtest::ReadHostFile(sample).substr(0, last));
        fs::permissions(cut, fs::perms::owner_exec, fs::perm_options::add);
        // The package tool finds the package that the setup's list names missing, and says how many
        // packages there are and where they end: one fewer than the sample's, ending where the
        // setup ends.
        const std::string verify = jxtest::CommandOutput("'" + JxPack() + "' verify '" + cut.string() + "'");
        EXPECT_NE(verify.find("verify: FAILED"), std::string::npos) << verify;
        EXPECT_NE(verify.find("packages: 7 ("), std::string::npos) << verify;
        EXPECT_NE(verify.find("the last ends at byte " + std::to_string(last) + ", the carrier at byte " +
                              std::to_string(last)),
                  std::string::npos)
            << verify;
        return Trusted(cut.string());
    }

    // The machine trusts the setup as it trusts the released sample.
    std::string Trusted(const std::string& setup) {
        jxe2e::TrustFile(m_Machine, setup);
        m_Root.Describe(m_Machine);
        return setup;
    }

    // The program with the setup's own packages appended, and the components' packages beside it
    // as files, named by their ids: all but the Tools component's.
    std::string SetupBesideItsPackages(const fs::path& folder) {
        const fs::path built = fs::path(jxtest::BuildDir()) / "samples" / "work" / "packages";
        fs::create_directories(folder);
        const fs::path setup = folder / "setup.exe";
        fs::copy_file(jxe2e::Program(), setup);
        std::vector<std::string> args = {"append", setup.string()};
        for (const char* package : {"config.wpk", "uninstall.wpk", "setup.wpk"})
            args.push_back((built / package).string());
        EXPECT_EQ(jxtest::RunProgram(JxPack(), args).exitCode, 0);
        for (int component = 1; component <= 3; ++component)
            fs::copy_file(built / ("component" + std::to_string(component) + ".wpk"),
                          folder / ("{5A3E9C21-000" + std::to_string(component) + "-4000-8000-00000000000" +
                                    std::to_string(component) + "}.wpk"));
        return Trusted(setup.string());
    }

    // Nothing of the product was recorded: no file, no key, no uninstall entry, no maintenance copy.
    void ExpectNothingRecorded() {
        for (const auto& [file, content] : InstalledFiles("1.0.0.1"))
            EXPECT_FALSE(fs::exists(HostPath(kInstallDir + file))) << jxtext::N(file);
        EXPECT_FALSE(fs::exists(HostPath(kMaintenanceDir))) << "a maintenance copy was stored";
        EXPECT_FALSE(CReg::IsValidPath(HKEY_LOCAL_MACHINE, kProductKey.c_str(), 0));
        EXPECT_FALSE(CReg::IsValidPath(HKEY_LOCAL_MACHINE, kUninstallKey.c_str(), 0));
        EXPECT_FALSE(
            CReg::IsValidPath(HKEY_CLASSES_ROOT, u"JxSetup\\{5A3E9C21-4B7D-4F60-9A12-7C0E2D4B8F31}", 0))
            << "the product's settings were recorded";
    }

    jxtest::TempMachineRoot m_Root;
    jxplat::MachineDescription m_Machine;
};

TEST_P(RefusedRunMatrix, TheRunFailsBeforeAnythingIsRecordedAndTheNextRunLeavesTheMachineCompleteOrClean) {
    const RefusedCase& c = GetParam();
    const std::string sample = jxe2e::SampleSetup();
    const std::string setup = CaseSetup(fs::path(m_Root.Path()) / "packs");
    ASSERT_FALSE(setup.empty());
    const std::string inTheWay = HostPath(kInstallDir + u"\\notes.txt.jxtmp");
    for (const auto& [name, content] : c.inTheWay)
        jxe2e::WriteText(fs::path(inTheWay) / name, content);

    const jxtest::ProgramResult failed = Run(setup, c.arguments);
    if (c.completes) {
        EXPECT_EQ(failed.exitCode, 0);
        ExpectComplete("1.0.0.1");
    } else {
        EXPECT_EQ(failed.exitCode, 1);
        ExpectNothingRecorded();
        const std::string logs = jxe2e::AllLogs(m_Root);
        EXPECT_NE(logs.find(c.evidence), std::string::npos) << "the log does not say why";
    }
    if (!c.inTheWay.empty() && !c.completes) {
        // The folder is not the setup's: it stays as it was, and its owner clears the way.
        for (const auto& [name, content] : c.inTheWay)
            EXPECT_EQ(jxtest::ReadHostFile((fs::path(inTheWay) / name).string()), content);
        fs::remove_all(inTheWay);
    }
    EXPECT_EQ(TemporaryCopies(m_Root.Path()), std::vector<std::string>());

    // The next run, with the sample as built and no refused property.
    if (c.next == Next::Rerun) {
        EXPECT_EQ(Run(sample).exitCode, 0);
        ExpectComplete("1.0.0.1");
    } else {
        const std::string copy = HostPath(kMaintenanceDir + u"\\setup.exe");
        const std::string from = fs::exists(copy) ? copy : sample;
        fs::permissions(from, fs::perms::owner_exec, fs::perm_options::add);
        EXPECT_EQ(Run(from, {"/InstallMode=Uninstall"}).exitCode, 0);
        ExpectRemoved();
    }
    EXPECT_EQ(TemporaryCopies(m_Root.Path()), std::vector<std::string>());
    EXPECT_FALSE(fs::exists(inTheWay));
}

INSTANTIATE_TEST_SUITE_P(SampleProduct, RefusedRunMatrix, ::testing::ValuesIn(kRefusedCases),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// ---- Hostile folders ----
// An installation, its upgrade and the uninstallation, each told by its command line to keep its
// maintenance copy in, empty as merge, update and older-package folder, and unpack prerequisites
// into a folder that is not the product's: the user's documents, a system folder, the install
// folder, a link below the engine's own folder into the documents, a drive root. Each run ends with
// 0, having used its own folders: the user's files and the product's files keep their bytes, and
// the maintenance copy lies where the engine keeps it.
struct HostileCase {
    const char* name;
    std::u16string folder;
};

void PrintTo(const HostileCase& c, std::ostream* out) {
    *out << c.name;
}

const std::u16string kDocuments = u"C:\\Users\\Tester\\Documents";
const std::u16string kDocumentsLink = u"C:\\ProgramData\\Tolvane\\Setups\\tmp\\docs";

const HostileCase kHostileCases[] = {
    {"UserFolder", kDocuments},     {"SystemFolder", u"C:\\Windows\\SysWOW64"},
    {"InstallFolder", kInstallDir}, {"LinkIntoTheUserFolder", kDocumentsLink},
    {"DriveRoot", u"C:\\"},
};

// The user's and the system's files, with their bytes.
const std::vector<std::pair<std::u16string, std::string>> kForeignFiles = {
    {kDocuments + u"\\setup.exe", "the user's own setup"},
    {kDocuments + u"\\notes.docx", "the user's notes"},
    {u"C:\\Windows\\SysWOW64\\regsvr32.exe", "the system's program"},
    {u"C:\\boot.ini", "the drive's file"},
};

class HostileFolderMatrix : public ::testing::TestWithParam<HostileCase> {
protected:
    jxtest::ProgramResult Run(const std::string& setup, std::vector<std::string> extra = {}) {
        const std::string folder = jxtext::N(GetParam().folder);
        for (const char* property :
             {"_MaintenanceDir", "_ExecPrqDir", "_MergeWPKDir", "DELETE_UPDATEFOLDER", "_DELETE_OLD_WPK"})
            extra.push_back(std::string("/") + property + "=" + folder);
        return QuietRun(setup, extra);
    }

    void ExpectForeignFilesKept() {
        for (const auto& [file, content] : kForeignFiles)
            EXPECT_EQ(jxtest::ReadHostFile(HostPath(file)), content) << jxtext::N(file);
        EXPECT_EQ(jxtest::ReadHostFile(HostPath(kInstallDir + u"\\user.txt")),
                  "the user's file in the install folder");
    }

    // The maintenance copy is the engine's own, and the uninstall entry starts it.
    void ExpectOwnMaintenanceCopy() {
        EXPECT_EQ(jxe2e::HostFileSha256(HostPath(kMaintenanceDir + u"\\setup.exe")),
                  jxe2e::HostFileSha256(jxe2e::Program()));
        EXPECT_EQ(HklmString(kUninstallKey, u"UninstallString"),
                  kMaintenanceDir + u"\\setup.exe /InstallMode=Uninstall /_DoNotShowChange=true");
    }

    jxtest::TempMachineRoot m_Root;
};

TEST_P(HostileFolderMatrix, EveryRunUsesItsOwnFoldersAndKeepsEveryonesFiles) {
    const std::string sample = jxe2e::SampleSetup();
    const std::string upgrade = PackUpgrade(fs::path(m_Root.Path()) / "packs" / "upgrade");
    ASSERT_FALSE(upgrade.empty());
    jxplat::MachineDescription machine = jxe2e::TrustingMachine();
    for (const std::string& setup : {sample, upgrade})
        jxe2e::TrustFile(machine, setup);
    m_Root.Describe(machine);
    for (const auto& [file, content] : kForeignFiles)
        jxtest::WriteMachineFile(file, content);
    fs::create_directories(HostPath(u"C:\\ProgramData\\Tolvane\\Setups\\tmp"));
    fs::create_directory_symlink(HostPath(kDocuments), HostPath(kDocumentsLink));
    // The install folder holds a file of the user's before the product comes.
    jxtest::WriteMachineFile(kInstallDir + u"\\user.txt", "the user's file in the install folder");

    const auto installed = Run(sample);
    EXPECT_EQ(installed.exitCode, 0) << jxe2e::AllLogs(m_Root);
    ExpectComplete("1.0.0.1");
    ExpectOwnMaintenanceCopy();
    ExpectForeignFilesKept();

    const auto upgraded = Run(upgrade);
    EXPECT_EQ(upgraded.exitCode, 0) << jxe2e::AllLogs(m_Root);
    ExpectComplete(kUpgradeVersion);
    ExpectOwnMaintenanceCopy();
    ExpectForeignFilesKept();
    EXPECT_NE(jxe2e::AllLogs(m_Root).find("Invalid folder \"" + jxtext::N(GetParam().folder) +
                                          "\" of _MaintenanceDir"),
              std::string::npos);

    const std::string copy = HostPath(kMaintenanceDir + u"\\setup.exe");
    fs::permissions(copy, fs::perms::owner_exec, fs::perm_options::add);
    EXPECT_EQ(Run(copy, {"/InstallMode=Uninstall"}).exitCode, 0) << jxe2e::AllLogs(m_Root);
    for (const auto& [file, content] : InstalledFiles(kUpgradeVersion))
        EXPECT_FALSE(fs::exists(HostPath(kInstallDir + file))) << jxtext::N(file);
    EXPECT_FALSE(CReg::IsValidPath(HKEY_LOCAL_MACHINE, kUninstallKey.c_str(), 0));
    ExpectForeignFilesKept();
    EXPECT_EQ(TemporaryCopies(m_Root.Path()), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(SampleProduct, HostileFolderMatrix, ::testing::ValuesIn(kHostileCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// ---- Hostile folders of the writers ----
// The same hostile folders named where a run writes, unpacks or starts a program: the folder the
// packages are extracted to ("ExtractTo"), the common update's download folders (where the newer
// setup is put and started from), and a customization's file destination. The user's and the
// system's files keep their bytes, nothing that was there runs, and the run ends as the rule says:
// an extraction refused fails (1), a download goes to the product's own folder instead (0), a
// customized file refused is left out (0); the install folder takes a customization's file as it
// takes the product's.
class HostileWriteFolderMatrix : public ::testing::TestWithParam<HostileCase> {
protected:
    // The foreign files, the user's file in the install folder, and the link into the documents.
    static void PlantForeignFiles() {
        for (const auto& [file, content] : kForeignFiles)
            jxtest::WriteMachineFile(file, content);
        jxtest::WriteMachineFile(kInstallDir + u"\\user.txt", "the user's file in the install folder");
        fs::create_directories(HostPath(u"C:\\ProgramData\\Tolvane\\Setups\\tmp"));
        fs::create_directory_symlink(HostPath(kDocuments), HostPath(kDocumentsLink));
    }
    static void ExpectForeignFilesKept() {
        for (const auto& [file, content] : kForeignFiles)
            EXPECT_EQ(jxtest::ReadHostFile(HostPath(file)), content) << jxtext::N(file);
        EXPECT_EQ(jxtest::ReadHostFile(HostPath(kInstallDir + u"\\user.txt")),
                  "the user's file in the install folder");
    }
    static std::string Folder() { return jxtext::N(GetParam().folder); }
};

TEST_P(HostileWriteFolderMatrix, TheExtractionIsRefusedAndFails) {
    jxtest::TempMachineRoot root(jxe2e::SampleMachine());
    PlantForeignFiles();
    const auto run = QuietRun(jxe2e::SampleSetup(), {"/ExtractTo=" + Folder()});
    EXPECT_EQ(run.exitCode, 1) << jxe2e::AllLogs(root);
    ExpectForeignFilesKept();
    EXPECT_FALSE(fs::exists(HostPath(GetParam().folder + u"\\$SETUP"))) << "a package was extracted there";
    EXPECT_FALSE(CReg::IsValidPath(HKEY_LOCAL_MACHINE, kUninstallKey.c_str(), 0));
}

TEST_P(HostileWriteFolderMatrix, ACustomizedFileGoesOnlyWhereTheProductsFilesGo) {
    jxtest::TempMachineRoot root(jxe2e::TrustingMachine());
    jxe2e::ProductVariant variant;
    variant.customize["customize.xml"] = "<?xml version=\"1.0\"?>\n<Customization><Files>"
                                         "<File name=\"notes.docx\" destination=\"" +
                                         Folder() + "\"/></Files></Customization>\n";
    variant.customize["notes.docx"] = "the customization's notes";
    jxplat::MachineDescription machine = jxe2e::TrustingMachine();
    const std::string setup =
        jxe2e::PackTrusted(variant, fs::path(root.Path()) / "packs" / "custom", machine, root);
    ASSERT_FALSE(setup.empty());
    PlantForeignFiles();
    const auto run = QuietRun(setup);
    EXPECT_EQ(run.exitCode, 0) << jxe2e::AllLogs(root);
    ExpectComplete("1.0.0.1");
    ExpectForeignFilesKept();
    const bool installFolder = GetParam().folder == kInstallDir;
    EXPECT_EQ(jxtest::ReadHostFile(HostPath(GetParam().folder + u"\\notes.docx")),
              installFolder ? "the customization's notes"
              : GetParam().folder == kDocuments || GetParam().folder == kDocumentsLink ? "the user's notes"
                                                                                       : "");
    // Refused as no folder of the product's, or (a drive root) as no folder to put files in at all.
    const std::string logs = jxe2e::AllLogs(root);
    if (!installFolder)
        EXPECT_TRUE(logs.find("Invalid folder \"" + Folder() + "\" of the customized file's destination") !=
                        std::string::npos ||
                    logs.find("The customized file notes.docx to " + Folder() + " is refused") !=
                        std::string::npos)
            << GetParam().name;
}

TEST_P(HostileWriteFolderMatrix, TheDownloadedSetupIsPutAndStartedOnlyInTheProductsFolder) {
    jxcutest::CommonUpdateServer server;
    const std::string sample = jxe2e::SampleSetup();
    server.machine.Describe([&](jxplat::MachineDescription& d) {
        for (const std::string& program : {jxe2e::Program(), sample})
            jxe2e::TrustFile(d, program);
    });
    server.version = "1.0.0.2";
    server.Offer({"setup.exe", jxtest::ReadHostFile(sample)});
    PlantForeignFiles();
    // A program of the setup's name in the documents that notes when it runs.
    const std::string marks = server.machine.Path() + "/foreign.runs";
    const std::string foreign = "#!/bin/sh\necho ran >> '" + marks + "'\n";
    jxtest::WriteMachineFile(kDocuments + u"\\setup.exe", foreign);
    fs::permissions(HostPath(kDocuments + u"\\setup.exe"), fs::perms::owner_all);
    std::vector<std::string> args = {"/ServerComponent=Core", "/_UpdateServer=" + server.Host()};
    for (const char* property : {"JXCU_SOFTWARE_DIR", "JXCU_SIGNATURE_DIR", "JXCU_UNINSTALL_DIR"})
        args.push_back(std::string("/") + property + "=" + Folder());
    const auto run = QuietRun(sample, args);
    const std::string logs = jxe2e::AllLogs(server.machine.Root());
    EXPECT_EQ(run.exitCode, 0) << logs;
    ExpectComplete("1.0.0.1");
    EXPECT_EQ(jxtest::ReadHostFile(HostPath(kDocuments + u"\\setup.exe")), foreign);
    EXPECT_FALSE(fs::exists(marks)) << "the program in the documents ran";
    for (const auto& [file, content] : kForeignFiles)
        if (file != kDocuments + u"\\setup.exe")
            EXPECT_EQ(jxtest::ReadHostFile(HostPath(file)), content) << jxtext::N(file);
    EXPECT_EQ(jxtest::ReadHostFile(HostPath(kInstallDir + u"\\user.txt")),
              "the user's file in the install folder");
    EXPECT_NE(logs.find("Invalid folder \"" + Folder() + "\" of JXCU_SOFTWARE_DIR"), std::string::npos)
        << logs;
    EXPECT_NE(logs.find("Handing the run over to C:\\ProgramData\\Tolvane\\Setups\\CommonUpdate\\"),
              std::string::npos)
        << logs;
}

INSTANTIATE_TEST_SUITE_P(SampleProduct, HostileWriteFolderMatrix, ::testing::ValuesIn(kHostileCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// ---- Damaged packages and hand-overs ----
// A byte changed in the packaged definition, a damaged block of "$SETUP" that a quiet install never
// extracts, a re-run of the installed version (which hands over to the maintenance copy) followed at
// once by the uninstallation, and a restart after the common update whose restarted run fails. Each
// run that did not do its job ends with a code other than 0 and records nothing that did not happen;
// the next run leaves the machine complete or clean.

// The uninstallation from the maintenance copy, as the uninstall entry starts it.
jxtest::ProgramResult QuietUninstall() {
    const std::string copy = HostPath(kMaintenanceDir + u"\\setup.exe");
    fs::permissions(copy, fs::perms::owner_exec, fs::perm_options::add);
    return QuietRun(copy, {"/InstallMode=Uninstall"});
}

const std::u16string kTmpSettingsKey = u"JxSetup\\{5A3E9C21-4B7D-4F60-9A12-7C0E2D4B8F31}\\TmpSettings";

bool HasUninstallEntry() {
    return CReg::IsValidPath(HKEY_LOCAL_MACHINE, kUninstallKey.c_str(), 0);
}

class DamageAndHandOver : public ::testing::Test {
protected:
    // The machine trusts the program, the sample's setup and the changed setup.
    void TrustAlso(const std::string& setup) {
        jxplat::MachineDescription machine = jxe2e::SampleMachine();
        jxe2e::TrustFile(machine, setup);
        m_Root.Describe(machine);
    }

    fs::path Work() const { return fs::path(m_Root.Path()) / "packs"; }

    jxtest::TempMachineRoot m_Root;
};

TEST_F(DamageAndHandOver, OneByteChangedInThePackagedDefinitionFailsTheRunBeforeAnythingIsDone) {
    // A byte of the product id, the first text of its kind in the definition.
    const std::string changed = WithChangedByte(Work(), u"$CONFIG\\setup.jxsetup", 0, "4B7D");
    TrustAlso(changed);

    const auto failed = QuietRun(changed);
    EXPECT_NE(failed.exitCode, 0);
    EXPECT_FALSE(fs::exists(HostPath(kInstallDir))) << "the run installed files";
    EXPECT_FALSE(fs::exists(HostPath(kMaintenanceDir))) << "the run stored a maintenance copy";
    EXPECT_FALSE(CReg::IsValidPath(HKEY_LOCAL_MACHINE, kProductKey.c_str(), 0));
    EXPECT_FALSE(HasUninstallEntry());
    const std::string logs = jxe2e::AllLogs(m_Root);
    EXPECT_NE(logs.find("$CONFIG\\setup.jxsetup in package $CONFIG"), std::string::npos) << logs;
    EXPECT_NE(logs.find("does not match its checksum"), std::string::npos);

    EXPECT_EQ(QuietRun(jxe2e::SampleSetup()).exitCode, 0);
    ExpectComplete("1.0.0.1");
    EXPECT_EQ(TemporaryCopies(m_Root.Path()), std::vector<std::string>());
}

TEST_F(DamageAndHandOver, ADamagedBlockOfTheSetupPackageIsNeverStoredAndFailsTheInstall) {
    // Inside the GUI module, which a quiet install never extracts: only the maintenance copy reads
    // that block.
    const std::string changed = WithChangedByte(Work(), u"$SETUP\\GUI\\gui.dll", 4096);
    TrustAlso(changed);

    // A run with pages loads the GUI module first, and fails on it.
    EXPECT_NE(jxtest::RunProgram(changed, {}).exitCode, 0);
    EXPECT_NE(jxe2e::AllLogs(m_Root).find("$SETUP\\GUI\\gui.dll in package $SETUP"), std::string::npos);
    EXPECT_FALSE(fs::exists(HostPath(kInstallDir)));

    const auto failed = QuietRun(changed);
    EXPECT_NE(failed.exitCode, 0);
    EXPECT_FALSE(HasUninstallEntry()) << "the failed install wrote its uninstall entry";
    EXPECT_FALSE(fs::exists(HostPath(kMaintenanceDir))) << "the failed install left its maintenance folder";
    EXPECT_FALSE(fs::exists(HostPath(kInstallDir))) << "the failed install left its files";
    const std::string logs = jxe2e::AllLogs(m_Root);
    EXPECT_NE(logs.find("The package $SETUP is damaged and is not stored"), std::string::npos) << logs;

    EXPECT_EQ(QuietRun(jxe2e::SampleSetup()).exitCode, 0);
    ExpectComplete("1.0.0.1");
    EXPECT_EQ(TemporaryCopies(m_Root.Path()), std::vector<std::string>());
}

TEST_F(DamageAndHandOver, AReRunHandsOverToTheMaintenanceCopyWaitsForItAndAnUninstallAtOnceRemovesAll) {
    m_Root.Describe(jxe2e::SampleMachine());
    ASSERT_EQ(QuietRun(jxe2e::SampleSetup()).exitCode, 0);

    // The same version again: the maintenance copy does the run, quietly, and has ended when the
    // re-run ends.
    EXPECT_EQ(QuietRun(jxe2e::SampleSetup()).exitCode, 0);
    bool handedOver = false;
    for (const jxplat::ProcessTableEntry& process : jxplat::ReadProcessTable()) {
        if (!jxtext::EqualsNoCase(process.path, kMaintenanceDir + u"\\setup.exe"))
            continue;
        handedOver = true;
        EXPECT_FALSE(process.running) << "the re-run ended before the run it handed over to";
        EXPECT_NE(jxtext::N(process.commandLine).find("/_QuietInstallation=true"), std::string::npos)
            << jxtext::N(process.commandLine);
    }
    EXPECT_TRUE(handedOver);
    EXPECT_FALSE(fs::exists(fs::path(m_Root.Path()) / "gui-journal.txt"))
        << "the handed-over run showed pages";
    EXPECT_TRUE(IsComplete("1.0.0.1"));

    EXPECT_EQ(QuietUninstall().exitCode, 0);
    ExpectRemoved();
    EXPECT_FALSE(CReg::IsValidPath(HKEY_CLASSES_ROOT, u"JxSetup\\{5A3E9C21-4B7D-4F60-9A12-7C0E2D4B8F31}", 0));
    EXPECT_EQ(TemporaryCopies(m_Root.Path()), std::vector<std::string>());
}

// The run a re-run hands over to decides its exit code: one that fails (here it finds its stored
// definition damaged) or cannot be started at all fails the re-run.
TEST_F(DamageAndHandOver, AReRunEndsWithTheCodeOfTheRunItHandedOverTo) {
    m_Root.Describe(jxe2e::SampleMachine());
    ASSERT_EQ(QuietRun(jxe2e::SampleSetup()).exitCode, 0);
    const std::string stored = HostPath(kMaintenanceDir + u"\\$CONFIG.wpk");
    const std::string sound = jxtest::ReadHostFile(stored);
    std::string damaged = sound;
    damaged[PackagedDataRange(stored, u"$CONFIG\\setup.jxsetup").first + 8] ^= 0x01;
    jxe2e::WriteText(stored, damaged);
    EXPECT_EQ(QuietRun(jxe2e::SampleSetup()).exitCode, 1);

    jxe2e::WriteText(stored, sound);
    const std::string program = HostPath(kMaintenanceDir + u"\\setup.exe");
    const std::string engine = jxtest::ReadHostFile(program);
    jxe2e::WriteText(program, "not a program");
    EXPECT_EQ(QuietRun(jxe2e::SampleSetup()).exitCode, 1);
    EXPECT_NE(jxe2e::AllLogs(m_Root).find("could not be started or waited for"), std::string::npos);
    EXPECT_FALSE(CReg::IsValidPath(HKEY_CLASSES_ROOT, kTmpSettingsKey.c_str(), 0))
        << "the settings handed to the run that never started are left for another run";
    jxe2e::WriteText(program, engine);

    EXPECT_EQ(QuietUninstall().exitCode, 0);
    ExpectRemoved();
}

// The first run downloads a newer setup and restarts from it; the restarted run ends at a kill
// point while it copies the files. The first run reports that, and the next run (the kill point
// gone) installs the product whole.
TEST(FailureMatrixCommonUpdate, ARestartedRunThatFailsFailsTheRunThatStartedIt) {
    jxcutest::CommonUpdateServer server;
    const std::string sample = jxe2e::SampleSetup();
    server.machine.Describe([&](jxplat::MachineDescription& d) {
        for (const std::string& program : {jxe2e::Program(), sample})
            jxe2e::TrustFile(d, program);
        d.faultKillAt = "filecopy";
    });
    server.version = "1.0.0.2";
    server.Offer({"setup.exe", jxtest::ReadHostFile(sample)});
    const std::vector<std::string> args = {"/_QuietInstallation=true", "/ServerComponent=Core",
                                           "/_UpdateServer=" + server.Host()};
    const auto failed = jxtest::RunProgram(sample, args);
    ASSERT_TRUE(failed.started);
    EXPECT_NE(failed.exitCode, 0) << "the restarted run failed and the first run ended with 0";
    EXPECT_FALSE(HasUninstallEntry());
    const std::string trace = jxe2e::Trace(server.machine.Root());
    EXPECT_NE(trace.find("ends at the kill point \"filecopy\""), std::string::npos) << trace;
    for (const jxplat::ProcessTableEntry& process : jxplat::ReadProcessTable())
        EXPECT_FALSE(process.running) << jxtext::N(process.path);

    server.machine.Describe([](jxplat::MachineDescription& d) { d.faultKillAt = ""; });
    const auto next = jxtest::RunProgram(sample, args);
    EXPECT_EQ(next.exitCode, 0);
    ExpectComplete("1.0.0.1");
    EXPECT_EQ(TemporaryCopies(server.machine.Path()), std::vector<std::string>());
}

} // namespace
