#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <windows.h>

#include "core/dircache.h"
#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"
#include "jxtest/run_program.h"
#include "jxtest/source_tree.h"

using jxtext::W;

TEST(MachineDescription, DefaultsDescribeAWindows10X64MachineAndRoundTrip) {
    jxtest::TempMachineRoot root;
    const jxplat::MachineDescription& d = jxplat::Machine();
    EXPECT_EQ(d.windowsMajor, 10u);
    EXPECT_TRUE(d.is64Bit);
    EXPECT_TRUE(d.user.administrator && d.user.elevated);

    jxplat::MachineDescription changed;
    changed.user.elevated = false;
    changed.computerName = "OTHER";
    changed.messageBoxAnswers.push_back({"Retry", "", 4});
    root.Describe(changed);
    EXPECT_FALSE(jxplat::Machine().user.elevated);
    EXPECT_EQ(jxplat::Machine().computerName, "OTHER");
    ASSERT_EQ(jxplat::Machine().messageBoxAnswers.size(), 1u);
    EXPECT_EQ(jxplat::Machine().messageBoxAnswers[0].answer, 4);
}

// machine.json is read strictly: what the reader cannot take as written is named by its key's path,
// so a typing slip never leaves the machine with a default its writer did not mean.
TEST(MachineDescription, ProblemsOfTheFileAreNamedByTheirKey) {
    jxtest::TempMachineRoot root;
    // The machine has a drive E: (its folder below the root) and no drive D:.
    std::filesystem::create_directories(root.Path() + "/drive_e");
    const std::string kDigest(64, 'a');
    struct Row {
        std::string json;
        std::string problem; // "" for a sound file
    } rows[] = {
        {R"({"user": {"elevated": false}, "trustedFiles": [{"sha256": ")" + kDigest +
             R"(", "signer": "S"}]})",
         ""},
        {R"({"user.elevated": false})", "unknown key \"user.elevated\" (a dotted name stands for nested "
                                        "objects: write {\"user\": {\"elevated\": ...}})"},
        {R"({"user": {"elevatd": false}})", "unknown key \"user.elevatd\""},
        {R"({"trustedFiles": [{"sha256": ")" + kDigest + R"("}, {"sha256": ")" + kDigest +
             R"(", "sigher": "S"}]})",
         "unknown key \"trustedFiles[1].sigher\""},
        {R"({"sessions": [{"id": 1, "state": "active", "colour": 1}]})",
         "unknown key \"sessions[0].colour\""},
        {R"({"faults": {"diskFull": {"afterBytes": 1, "size": 2}}})", "unknown key \"faults.diskFull.size\""},
        {R"({"faults": {"killAt": "copy"}})",
         "faults.killAt: expected \"start\", \"filecopy\" or \"maintenancecopy\""},
        {R"({"user": {"elevated": "no"}})", "user.elevated: expected true or false"},
        {R"({"windows": {"major": "10"}})", "windows.major: expected a whole number from 0 to 4294967295"},
        {R"({"windows": {"major": -1}})", "windows.major: expected a whole number from 0 to 4294967295"},
        // A whole number holds exactly its type's range, both ends included.
        {R"({"user": {"elevated": false}, "windows": {"major": 4294967295}})", ""},
        {R"({"windows": {"major": 4294967296}})",
         "windows.major: expected a whole number from 0 to 4294967295"},
        {R"({"user": {"elevated": false}, "messageBoxAnswers": [{"answer": -2147483648}, {"answer": 2147483647}]})",
         ""},
        {R"({"messageBoxAnswers": [{"answer": -2147483649}]})",
         "messageBoxAnswers[0].answer: expected a whole number from -2147483648 to 2147483647"},
        {R"({"messageBoxAnswers": [{"answer": 2147483648}]})",
         "messageBoxAnswers[0].answer: expected a whole number from -2147483648 to 2147483647"},
        {R"({"user": true})", "user: expected an object"},
        {R"({"trustedFiles": {"sha256": "ab"}})", "trustedFiles: expected a list"},
        {R"({"refusedServiceChanges": ["a", 1]})", "refusedServiceChanges: expected a list of texts"},
        {R"({"hostNames": [{"name": "mms", "addresses": ["::1", "192.168.1.4"]}]})",
         "hostNames[0].addresses: \"192.168.1.4\" is no loopback address"},
        {R"({"networkAdapters": [{"name": "a", "speed": 1}]})", "unknown key \"networkAdapters[0].speed\""},
        // A key twice: the reader would take the last, the writer may have meant the first.
        {R"({"user": {"elevated": false, "elevated": true}})", "duplicate key \"user.elevated\""},
        {R"({"sessions": [{"id": 1}, {"id": 2, "user": "a", "user": "b"}]})",
         "duplicate key \"sessions[1].user\""},
        {R"({"is64Bit": true, "is64Bit": true})", "duplicate key \"is64Bit\""},
        // A digest that is not one trusts nothing, silently.
        {R"({"trustedFiles": [{"sha256": "xyz"}]})",
         "trustedFiles[0].sha256: expected 64 hexadecimal digits"},
        {R"({"trustedFiles": [{"sha256": ")" + kDigest + R"(0"}]})",
         "trustedFiles[0].sha256: expected 64 hexadecimal digits"},
        {R"({"trustedFiles": [{"signer": "S"}]})", "trustedFiles[0].sha256: expected 64 hexadecimal digits"},
        {R"({"trustedFiles": [{"sha256": ")" + std::string(64, 'g') + R"("}]})",
         "trustedFiles[0].sha256: expected 64 hexadecimal digits"},
        {R"({"computerName": 5})", "computerName: expected a text"},
        {R"({"readyServices": "svc"})", "readyServices: expected a list of texts"},
        {R"({"faults": {"systemRestore": "middle"}})", "faults.systemRestore: expected \"begin\" or \"end\""},
        {R"({"user": {"elevated": false}, "faults": {"systemRestore": "end"}})", ""},
        {R"({"loopbackPorts": [{"port": 443, "host": 1}]})", "unknown key \"loopbackPorts[0].host\""},
        {R"({"dnsServer": "192.168.1.4:53"})",
         "dnsServer: \"192.168.1.4:53\" is no loopback address and port"},
        {R"({"user": {"elevated": false}, "dnsServer": "127.0.0.1:5353"})", ""},
        {R"({"trustedFiles": [{"sha256": ")" + kDigest + R"(", "thumbprint": "0011"}]})",
         "trustedFiles[0].thumbprint: expected 40 hexadecimal digits or \"\""},
        // Texts: no control characters, no more than a Windows path holds, a computer name of DNS size.
        {R"({"computerName": "PC\u0000X"})", "computerName: control character in the text"},
        {R"({"user": {"name": "Tab\tName"}})", "user.name: control character in the text"},
        {R"({"refusedServiceChanges": ["ok", "bad\u007f"]})",
         "refusedServiceChanges: control character in the text"},
        {R"({"guiScript": ")" + std::string(32768, 'g') + R"("})",
         "guiScript: a text longer than 32767 characters"},
        {R"({"computerName": ")" + std::string(1 << 20, 'n') + R"("})",
         "computerName: a text longer than 32767 characters"},
        {R"({"computerName": ")" + std::string(64, 'n') + R"("})",
         "computerName: a name longer than 63 characters"},
        // A full disk on a drive the machine lacks would never fill.
        {R"({"faults": {"diskFull": {"afterBytes": 1, "folder": "D:\\Data"}}})",
         "faults.diskFull.folder: the machine has no drive D: (no folder drive_d below the root)"},
        {R"({"faults": {"diskFull": {"afterBytes": 1, "folder": "Data"}}})",
         "faults.diskFull.folder: \"Data\" is no folder with a drive (C:\\...)"},
        {R"({"faults": {"diskFull": {"afterBytes": 1, "folder": "C:Data"}}})",
         "faults.diskFull.folder: \"C:Data\" is no folder with a drive (C:\\...)"},
        {R"({"faults": {"diskFull": {"afterBytes": 1, "folder": "1:\\Data"}}})",
         "faults.diskFull.folder: \"1:\\Data\" is no folder with a drive (C:\\...)"},
        {R"({"user": {"elevated": false}, "faults": {"diskFull": {"afterBytes": 1, "folder": "E:\\Data"}}})",
         ""},
        {R"({"user": {"elevated": false}, "faults": {"diskFull": {"folder": "\\Program Files"}}})", ""},
        // A held file that the machine cannot have would never be met.
        {R"({"faults": {"moveFails": ["C:\\a.exe", "D:\\b.exe"]}})",
         "faults.moveFails: the machine has no drive D: (no folder drive_d below the root)"},
        {R"({"faults": {"moveFails": ["a.exe"]}})",
         "faults.moveFails: \"a.exe\" is no folder with a drive (C:\\...)"},
        {R"({"faults": {"moveFails": [""]}})", "faults.moveFails: \"\" is no file"},
        {R"({"faults": {"moveFails": ["C:\\)" + std::string(257, 'f') + R"("]}})",
         "faults.moveFails: a path longer than 259 characters"},
        {R"({"user": {"elevated": false}, "faults": {"moveFails": ["E:\\a.exe", "\\b.exe"]}})", ""},
        // A damaged place of a file that the machine cannot have would never be read.
        {R"({"faults": {"readFails": [{"file": "D:\\b.exe", "at": 1}]}})",
         "faults.readFails[0].file: the machine has no drive D: (no folder drive_d below the root)"},
        {R"({"faults": {"readFails": [{"at": 1}]}})", "faults.readFails[0].file: \"\" is no file"},
        {R"({"faults": {"readFails": [{"file": "C:\\b.exe", "at": -1}]}})",
         "faults.readFails[0].at: expected a whole number from 0 to 18446744073709551615"},
        {R"({"faults": {"readFails": [{"file": "C:\\b.exe", "place": 1}]}})",
         "unknown key \"faults.readFails[0].place\""},
        {R"({"faults": {"readFails": [{"file": "C:\\)" + std::string(257, 'f') + R"("}]}})",
         "faults.readFails[0].file: a path longer than 259 characters"},
        {R"({"user": {"elevated": false}, "faults": {"readFails": [{"file": "\\b.exe", "at": 7}]}})", ""},
        {R"({"user": {"elevated": false}, "computerName": ")" + std::string(63, 'n') + R"("})", ""},
        // Each key of a Windows name or path holds as much as Windows does, and no more.
        {R"({"user": {"name": ")" + std::string(257, 'u') + R"("}})",
         "user.name: a name longer than 256 characters"},
        {R"({"user": {"elevated": false, "name": ")" + std::string(256, 'u') + R"("}})", ""},
        {R"({"user": {"sid": "S-1-5-21-)" + std::string(180, '1') + R"("}})",
         "user.sid: a SID text longer than 187 characters"},
        {R"({"sessions": [{"id": 1}, {"id": 2, "winStation": ")" + std::string(33, 'w') + R"("}]})",
         "sessions[1].winStation: a name longer than 32 characters"},
        {R"({"sessions": [{"id": 1, "user": ")" + std::string(257, 'u') + R"("}]})",
         "sessions[0].user: a name longer than 256 characters"},
        {R"({"readyServices": ["ok", ")" + std::string(257, 's') + R"("]})",
         "readyServices: a name longer than 256 characters"},
        {R"({"refusedServiceChanges": [")" + std::string(257, 's') + R"("]})",
         "refusedServiceChanges: a name longer than 256 characters"},
        {R"({"hostNames": [{"name": ")" + std::string(256, 'h') + R"(", "addresses": ["::1"]}]})",
         "hostNames[0].name: a name longer than 255 characters"},
        {R"({"faults": {"diskFull": {"afterBytes": 1, "folder": "C:\\)" + std::string(257, 'f') + R"("}}})",
         "faults.diskFull.folder: a path longer than 259 characters"},
        {R"({"user": {"elevated": false}, "faults": {"diskFull": {"folder": "C:\\)" + std::string(256, 'f') +
             R"("}}})",
         ""},
        // Any other text: the general cap only.
        {R"({"user": {"elevated": false}, "windows": {"edition": ")" + std::string(32767, 'e') + R"("}})",
         ""},
        {R"({"windows": {"edition": ")" + std::string(32768, 'e') + R"("}})",
         "windows.edition: a text longer than 32767 characters"},
        {R"({"messageBoxAnswers": [{"textContains": "a\u001Fb"}]})",
         "messageBoxAnswers[0].textContains: control character in the text"},
        // A name of the file is shown on one line: its control characters escaped, a long one cut.
        {R"({"user\nname": 1})", "unknown key \"user\\u000Aname\""},
        {R"({")" + std::string(300, 'k') + R"(": 1})", "unknown key \"" + std::string(100, 'k') + "...\""},
        // A drive's device name names a drive the machine has.
        {R"({"dosDevices": [{"name": "C:", "target": "\\Device\\HarddiskVolume2"}, {"name": "D:", "target": "x"}]})",
         "dosDevices[1].name: the machine has no drive D: (no folder drive_d below the root)"},
        {R"({"user": {"elevated": false}, "dosDevices": [{"name": "e:", "target": "x"}, {"name": "Z:", "target": "y"},
             {"name": "PRN", "target": "z"}]})",
         ""},
        {R"([1, 2])", "the file is not a JSON object"},
        {"{ not json", "the file is not valid JSON"},
    };
    for (const Row& row : rows) {
        std::ofstream(root.Path() + "/machine.json", std::ios::trunc) << row.json;
        std::vector<std::string> problems;
        const jxplat::MachineDescription d = jxplat::LoadMachineDescription(root.Path(), &problems);
        if (row.problem.empty()) {
            EXPECT_TRUE(problems.empty()) << row.json << ": " << (problems.empty() ? "" : problems[0]);
            EXPECT_FALSE(d.user.elevated) << row.json;
            continue;
        }
        ASSERT_EQ(problems.size(), 1u) << row.json;
        EXPECT_EQ(problems[0], row.problem) << row.json;
    }
    // A key twice is named as shown too (it is also unknown).
    std::ofstream(root.Path() + "/machine.json", std::ios::trunc)
        << R"({"user": {"a\u0000": 1, "a\u0000": 2}})";
    std::vector<std::string> problems;
    jxplat::LoadMachineDescription(root.Path(), &problems);
    ASSERT_FALSE(problems.empty());
    EXPECT_EQ(problems[0], "duplicate key \"user.a\\u0000\"");
    // Every key the writer writes is one the reader knows.
    root.Describe(jxplat::MachineDescription{});
    jxplat::LoadMachineDescription(root.Path(), &problems);
    EXPECT_TRUE(problems.empty());
}

// The whole file that platform/MACHINE.md shows, with a digest in its place, is a sound description.
TEST(MachineDescription, TheDocumentedExampleLoads) {
    jxtest::TempMachineRoot root;
    const std::string doc = jxtest::ReadHostFile((jxtest::SourceTree() / "platform" / "MACHINE.md").string());
    const size_t begin = doc.find("```json\n");
    ASSERT_NE(begin, std::string::npos);
    const size_t end = doc.find("```", begin + 8);
    ASSERT_NE(end, std::string::npos);
    std::string example = doc.substr(begin + 8, end - begin - 8);
    const std::string placeholder = "<64 hexadecimal digits>";
    const size_t at = example.find(placeholder);
    ASSERT_NE(at, std::string::npos);
    example.replace(at, placeholder.size(), std::string(64, 'F'));
    std::ofstream(root.Path() + "/machine.json", std::ios::trunc) << example;
    std::vector<std::string> problems;
    const jxplat::MachineDescription d = jxplat::LoadMachineDescription(root.Path(), &problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_FALSE(d.user.elevated);
    EXPECT_EQ(d.faultDiskFullFolder, "C:\\Program Files (x86)");
    ASSERT_EQ(d.trustedFiles.size(), 1u);
}

// A process that starts on a machine root while the root's description is being written must not
// put the default description (which trusts no program) in its place, and two writers must not mix
// their texts: either would send a trusted setup down the untrusted path now and then.
TEST(MachineDescription, ConcurrentWritersNeverLeaveTheDefaultOrAMixedFile) {
    jxtest::TempMachineRoot root;
    jxplat::MachineDescription trusted;
    trusted.trustedFiles.push_back({std::string(64, 'a'), "Signer", true, ""});
    jxplat::MachineDescription other = trusted;
    other.computerName = "OTHER";
    for (int i = 0; i < 100; ++i) {
        const std::string folder = root.Path() + "/round" + std::to_string(i);
        std::thread starter([&] { jxplat::SetMachineRoot(folder); });
        std::thread writer([&] { jxplat::WriteMachineDescription(folder, trusted); });
        std::thread second([&] { jxplat::WriteMachineDescription(folder, other); });
        starter.join();
        writer.join();
        second.join();
        std::vector<std::string> problems;
        const jxplat::MachineDescription read = jxplat::LoadMachineDescription(folder, &problems);
        ASSERT_TRUE(problems.empty()) << problems[0];
        ASSERT_EQ(read.trustedFiles.size(), 1u) << "round " << i << ": the default description won";
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            EXPECT_EQ(entry.path().filename().string().find("machine.json.tmp"), std::string::npos);
    }
    jxplat::SetMachineRoot(root.Path());
}

// A process on a machine whose description has a problem ends at once with exit code 1, the
// problem named on stderr and in the machine's trace.
TEST(MachineDescriptionDeathTest, AProcessOnABadDescriptionEndsWithOne) {
    jxtest::TempMachineRoot root;
    std::ofstream(root.Path() + "/machine.json", std::ios::trunc) << R"({"user": {"elevatd": false}})";
    jxplat::SetMachineRoot(root.Path());
    EXPECT_EXIT(jxplat::Machine(), testing::ExitedWithCode(1), "machine.json: unknown key \"user.elevatd\"");
    EXPECT_NE(jxtest::ReadHostFile(root.Path() + "/trace.log").find("unknown key \"user.elevatd\""),
              std::string::npos);
    root.Describe(jxplat::MachineDescription{});
}

TEST(MachinePaths, WindowsPathsMapBelowTheRootIgnoringCase) {
    jxtest::TempMachineRoot root;
    std::filesystem::create_directories(root.Path() + "/drive_c/Program Files (x86)/Tolvane");
    std::filesystem::create_directories(root.Path() + "/drive_c/Données");
    std::ofstream(root.Path() + "/drive_c/Données/Ärger.txt") << "x";
    struct Row {
        const char* windows;
        std::string host;
    } rows[] = {
        {"C:\\program files (x86)\\TOLVANE\\a.txt",
         root.Path() + "/drive_c/Program Files (x86)/Tolvane/a.txt"},
        {"c:/Program Files (x86)/new", root.Path() + "/drive_c/Program Files (x86)/new"},
        {"C:\\", root.Path() + "/drive_c"},
        {"C:\\..\\..\\x", root.Path() + "/drive_c/x"},
        {"\\Windows\\System32", root.Path() + "/drive_c/Windows/System32"},
        {"D:\\data", root.Path() + "/drive_d/data"},
        {"Z:\\tmp\\w\\setup.exe", "/tmp/w/setup.exe"},
        {"\\\\?\\C:\\x", root.Path() + "/drive_c/x"},
        {"\\\\.\\JxDevice", ""},
        // Names beyond ASCII are folded as Windows folds them, in the last name and on the way.
        {"C:\\Données\\äRGER.TXT", root.Path() + "/drive_c/Données/Ärger.txt"},
        {"C:\\DONNÉES\\ärger.txt", root.Path() + "/drive_c/Données/Ärger.txt"},
        {"C:\\Données\\\\\xF0\x9F\x98\x80 new.txt\\",
         root.Path() + "/drive_c/Données/\xF0\x9F\x98\x80 new.txt"},
        {"C:\\Données\\.\\ärger.txt", root.Path() + "/drive_c/Données/Ärger.txt"},
        {"C:\\Données\\x\\..\\new", root.Path() + "/drive_c/Données/new"},
        // Relative to the current folder, a character beyond the BMP included.
        {"sub\\\xF0\x9F\x98\x80.txt", "sub/\xF0\x9F\x98\x80.txt"},
        // Below a missing folder the names stay as written; back out of it they match again.
        {"C:\\Missing\\Deeper\\..\\A.txt", root.Path() + "/drive_c/Missing/A.txt"},
        {"C:\\missing\\..\\DONNÉES\\ärger.txt", root.Path() + "/drive_c/Données/Ärger.txt"},
        {"C:\\Données\\ärger.txt\\..\\x\\..\\ÄRGER.TXT", root.Path() + "/drive_c/Données/Ärger.txt"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(jxplat::WindowsToHostPath(W(row.windows)), row.host) << row.windows;
}

// A missing name is looked up ignoring case in a remembered folder; changes made meanwhile by
// this process or another one (a forked child here) are seen at the next lookup.
TEST(MachinePaths, MissingNamesFollowChangesOfTheFolder) {
    jxtest::TempMachineRoot root;
    const std::string folder = root.Path() + "/drive_c/Data";
    std::filesystem::create_directories(folder);
    auto map = [](const char* name) { return jxplat::WindowsToHostPath(W(name)); };
    EXPECT_EQ(map("C:\\data\\report.TXT"), folder + "/report.TXT"); // remembered: nothing there

    const pid_t child = fork();
    if (child == 0) {
        std::ofstream(folder + "/Report.txt") << "x";
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(map("C:\\data\\report.TXT"), folder + "/Report.txt");

    std::filesystem::rename(folder + "/Report.txt", folder + "/Moved.txt");
    EXPECT_EQ(map("C:\\data\\REPORT.txt"), folder + "/REPORT.txt");
    EXPECT_EQ(map("C:\\data\\moved.TXT"), folder + "/Moved.txt");

    // The folder replaced under the same path: the new folder's names count.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/NEW.bin") << "y";
    EXPECT_EQ(map("C:\\data\\moved.TXT"), folder + "/moved.TXT");
    EXPECT_EQ(map("C:\\data\\new.BIN"), folder + "/NEW.bin");

    // Two names that differ only in case: the exact one is taken when it is asked for.
    std::ofstream(folder + "/new.bin") << "z";
    EXPECT_EQ(map("C:\\data\\new.bin"), folder + "/new.bin");
    EXPECT_EQ(map("C:\\data\\NEW.bin"), folder + "/NEW.bin");
}

// The lookups of one call that maps several names answer as of the call's start; the next call
// sees what changed meanwhile.
TEST(MachinePaths, LookupsOfOneScopeAnswerAsOfItsStart) {
    jxtest::TempMachineRoot root;
    const std::string folder = root.Path() + "/drive_c/Data";
    std::filesystem::create_directories(folder);
    auto map = [](const char* name) { return jxplat::WindowsToHostPath(W(name)); };
    for (int lookup = 0; lookup < 3; ++lookup) // remembered and vouched for
        ASSERT_EQ(map("C:\\data\\a.txt"), folder + "/a.txt");
    {
        jxplat::CNameLookupScope scope;
        EXPECT_EQ(map("C:\\data\\a.txt"), folder + "/a.txt");
        std::ofstream(folder + "/A.TXT") << "x";
        std::ofstream(folder + "/B.TXT") << "y";
        EXPECT_EQ(map("C:\\data\\b.txt"), folder + "/b.txt");
        {
            jxplat::CNameLookupScope nested;
            EXPECT_EQ(map("C:\\data\\b.txt"), folder + "/b.txt");
        }
        EXPECT_EQ(map("C:\\data\\a.txt"), folder + "/a.txt");
    }
    EXPECT_EQ(map("C:\\data\\a.txt"), folder + "/A.TXT");
    EXPECT_EQ(map("C:\\data\\b.txt"), folder + "/B.TXT");
}

// A forked child that looks names up starts its own notifications and gives back the ones it
// shares with its parent: it holds no more descriptors afterwards than before.
TEST(MachinePaths, AForkedChildLooksUpNamesWithoutKeepingItsParentsNotifications) {
    jxtest::TempMachineRoot root;
    const std::string folder = root.Path() + "/drive_c/Data";
    std::filesystem::create_directories(folder);
    auto map = [](const char* name) { return jxplat::WindowsToHostPath(W(name)); };
    EXPECT_EQ(map("C:\\data\\report.TXT"), folder + "/report.TXT"); // the parent's notifications start
    auto open = [] {
        int count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            ++count;
        return count;
    };
    const pid_t child = fork();
    if (child == 0) {
        const int before = open();
        const bool mapped = map("C:\\data\\other.TXT") == folder + "/other.TXT";
        _exit(mapped && open() == before ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A folder asked about again is vouched for by the notifications of the folders on its path: any
// change on the way, by this process, another one or a forked child, counts at the next lookup.
TEST(MachinePaths, MissingNamesFollowChangesOfTheFoldersOnTheirPath) {
    namespace fs = std::filesystem;
    struct {
        const char* name;
        std::function<void(const std::string& drive)> change;
    } rows[] = {
        {"the folder renamed", [](const std::string& d) { fs::rename(d + "/a/b", d + "/a/old"); }},
        {"a folder on the way renamed", [](const std::string& d) { fs::rename(d + "/a", d + "/old"); }},
        {"a folder on the way removed", [](const std::string& d) { fs::remove_all(d + "/a"); }},
        {"a folder on the way replaced by a link",
         [](const std::string& d) {
             fs::rename(d + "/a", d + "/old");
             fs::create_directories(d + "/other/b");
             fs::create_directory_symlink(d + "/other", d + "/a");
         }},
        {"a folder on the way renamed by another process",
         [](const std::string& d) {
             const pid_t child = fork();
             if (child == 0)
                 _exit(std::rename((d + "/a").c_str(), (d + "/old").c_str()) == 0 ? 0 : 1);
             int status = 0;
             ASSERT_EQ(waitpid(child, &status, 0), child);
             ASSERT_EQ(status, 0);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        jxtest::TempMachineRoot root;
        const std::string drive = root.Path() + "/drive_c";
        fs::create_directories(drive + "/a/b");
        for (int lookup = 0; lookup < 3; ++lookup)
            ASSERT_EQ(jxplat::WindowsToHostPath(u"C:\\a\\b\\x.txt"), drive + "/a/b/x.txt");
        std::ofstream(drive + "/a/b/Y.txt") << "y"; // made after the folder is vouched for
        EXPECT_EQ(jxplat::WindowsToHostPath(u"C:\\a\\b\\y.TXT"), drive + "/a/b/Y.txt");
        row.change(drive);
        fs::create_directories(drive + "/a/b");
        std::ofstream(drive + "/a/b/X.TXT") << "x";
        EXPECT_EQ(jxplat::WindowsToHostPath(u"C:\\a\\b\\x.txt"), drive + "/a/b/X.TXT");
    }
}

// Folders reached through a link are asked about each time: what the link points at may change
// with no event of the folders on the link's path. A forked child starts over and sees the same.
TEST(MachinePaths, MissingNamesBehindLinksAndInAForkedChild) {
    namespace fs = std::filesystem;
    jxtest::TempMachineRoot root;
    const std::string drive = root.Path() + "/drive_c";
    // The folder the link points at is renamed and made again: nothing on the link's own path
    // changes, so only asking each time sees the new folder.
    fs::create_directories(drive + "/t/one/sub");
    fs::create_directory_symlink(drive + "/t/one", drive + "/link");
    for (int lookup = 0; lookup < 3; ++lookup) {
        ASSERT_EQ(jxplat::WindowsToHostPath(u"C:\\link\\x.txt"), drive + "/link/x.txt");
        ASSERT_EQ(jxplat::WindowsToHostPath(u"C:\\link\\sub\\x.txt"), drive + "/link/sub/x.txt");
    }
    fs::rename(drive + "/t", drive + "/t-old");
    fs::create_directories(drive + "/t/one/sub");
    std::ofstream(drive + "/t/one/X.TXT") << "x";
    std::ofstream(drive + "/t/one/sub/X.TXT") << "x";
    EXPECT_EQ(jxplat::WindowsToHostPath(u"C:\\link\\x.txt"), drive + "/link/X.TXT");
    EXPECT_EQ(jxplat::WindowsToHostPath(u"C:\\link\\sub\\x.txt"), drive + "/link/sub/X.TXT");

    // The child renames a folder on the way of one the parent vouches for and asks again.
    fs::create_directories(drive + "/plain/sub");
    fs::create_directories(drive + "/three/sub");
    std::ofstream(drive + "/three/sub/X.TXT") << "x";
    for (int lookup = 0; lookup < 3; ++lookup)
        ASSERT_EQ(jxplat::WindowsToHostPath(u"C:\\plain\\sub\\x.txt"), drive + "/plain/sub/x.txt");
    const pid_t child = fork();
    if (child == 0) {
        const bool before = jxplat::WindowsToHostPath(u"C:\\plain\\sub\\x.txt") == drive + "/plain/sub/x.txt";
        fs::rename(drive + "/plain", drive + "/gone");
        fs::rename(drive + "/three", drive + "/plain");
        const bool after = jxplat::WindowsToHostPath(u"C:\\plain\\sub\\x.txt") == drive + "/plain/sub/X.TXT";
        _exit(before && after ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(jxplat::WindowsToHostPath(u"C:\\plain\\sub\\x.txt"), drive + "/plain/sub/X.TXT");
}

// Files and folders made, renamed (also in case only) and removed by the machine's own calls and by
// another program, in a random order: after each change every name maps as a fresh walk of the
// folders would map it (the entry's own case, or as written when it is missing), and is there or
// not as the host says.
TEST(MachinePaths, NamesFollowEveryChangeOfTheMachineAndOfOthers) {
    namespace fs = std::filesystem;
    jxtest::TempMachineRoot root;
    const std::string drive = root.Path() + "/drive_c";
    fs::create_directories(drive + "/Data/Sub");
    std::mt19937 random(20261212);
    auto pick = [&](size_t count) { return static_cast<size_t>(random() % count); };
    auto spell = [&](std::string name) { // the name in a random case
        for (char& c : name)
            c = pick(2) ? static_cast<char>(std::toupper(c)) : static_cast<char>(std::tolower(c));
        return name;
    };
    // The entry of a host folder whose name equals `name` ignoring case, as a fresh walk finds it.
    auto own = [](const std::string& folder, const std::string& name) -> std::optional<std::string> {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(folder, ignored))
            if (jxtext::EqualsNoCase(W(entry.path().filename().string()), W(name)))
                return entry.path().filename().string();
        return std::nullopt;
    };
    auto expected = [&](const std::vector<std::string>& names) {
        std::string host = drive;
        bool missing = false;
        for (const std::string& name : names) {
            const auto found = missing ? std::nullopt : own(host, name);
            missing = !found;
            host += "/" + (found ? *found : name);
        }
        return host;
    };
    auto windows = [](const std::vector<std::string>& names) {
        std::string path = "C:";
        for (const std::string& name : names)
            path += "\\" + name;
        return W(path);
    };
    const char* files[] = {"a.txt", "b.txt", "c.txt"};
    const char* subs[] = {"Sub", "Other"};
    for (int step = 0; step < 400; ++step) {
        const bool inSub = pick(2);
        const std::string sub = *own(drive + "/Data", own(drive + "/Data", "sub") ? "sub" : "other");
        const std::string folder = drive + "/Data" + (inSub ? "/" + sub : "");
        std::vector<std::string> where = {spell("data")};
        if (inSub)
            where.push_back(spell(sub));
        const std::string name = spell(files[pick(3)]);
        const auto present = own(folder, name);
        auto with = [&](const std::string& last) {
            auto names = where;
            names.push_back(last);
            return windows(names);
        };
        const bool byMachine = pick(2);
        switch (pick(4)) {
        case 0: // make a file
            if (present)
                break;
            if (byMachine) {
                HANDLE file =
                    CreateFileW(with(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
                ASSERT_NE(file, INVALID_HANDLE_VALUE) << step;
                CloseHandle(file);
            } else
                std::ofstream(folder + "/" + name) << "x";
            break;
        case 1: // remove it
            if (!present)
                break;
            if (byMachine)
                ASSERT_TRUE(DeleteFileW(with(name).c_str())) << step;
            else
                fs::remove(folder + "/" + *present);
            break;
        case 2: { // rename it, maybe in case only
            const std::string to = spell(files[pick(3)]);
            const auto there = own(folder, to);
            if (!present || (there && !jxtext::EqualsNoCase(W(to), W(*present))))
                break;
            if (byMachine)
                ASSERT_TRUE(MoveFileW(with(name).c_str(), with(to).c_str())) << step;
            else
                fs::rename(folder + "/" + *present, folder + "/" + to);
            break;
        }
        default: { // rename the folder below Data, maybe in case only
            const std::string to = spell(subs[pick(2)]);
            std::vector<std::string> from = {spell("data"), spell(sub)};
            std::vector<std::string> into = {spell("data"), to};
            if (byMachine)
                ASSERT_TRUE(MoveFileW(windows(from).c_str(), windows(into).c_str())) << step;
            else
                fs::rename(drive + "/Data/" + sub, drive + "/Data/" + to);
            break;
        }
        }
        // Every name, in a case of its own, in both folders and below a missing one.
        for (const char* file : files) {
            for (const std::vector<std::string>& at :
                 {std::vector<std::string>{spell("data")},
                  std::vector<std::string>{spell("data"), spell("sub")},
                  std::vector<std::string>{spell("data"), spell("other")}}) {
                auto names = at;
                names.push_back(spell(file));
                const std::string want = expected(names);
                EXPECT_EQ(jxplat::WindowsToHostPath(windows(names)), want) << step;
                EXPECT_EQ(GetFileAttributesW(windows(names).c_str()) != INVALID_FILE_ATTRIBUTES,
                          fs::exists(want))
                    << step << " " << want;
            }
        }
    }
}

TEST(MachinePaths, HostPathsAreWindowsPaths) {
    jxtest::TempMachineRoot root;
    EXPECT_EQ(jxplat::HostToWindowsPath(root.Path() + "/drive_c/Program Files/x.exe"),
              u"C:\\Program Files\\x.exe");
    EXPECT_EQ(jxplat::HostToWindowsPath("/tmp/w/setup.exe"), u"Z:\\tmp\\w\\setup.exe");
    // A folder that only looks like a drive is a host path.
    EXPECT_EQ(jxplat::HostToWindowsPath(root.Path() + "/drive_cx/y").substr(0, 2), u"Z:");
}

TEST(MachineNetwork, NamesResolveOnlyToLoopback) {
    jxplat::MachineDescription d;
    d.hostNames = {{"Updates.Jx.Test", {"::1", "127.0.0.2"}}};
    jxtest::TempMachineRoot root(d);
    EXPECT_EQ(jxplat::ResolveConfinedHost("updates.jx.test"), (std::vector<std::string>{"::1", "127.0.0.2"}));
    EXPECT_EQ(jxplat::ResolveConfinedHost("LOCALHOST"), (std::vector<std::string>{"127.0.0.1", "::1"}));
    EXPECT_EQ(jxplat::ResolveConfinedHost("[::1]"), (std::vector<std::string>{"::1"}));
    EXPECT_EQ(jxplat::ResolveConfinedHost("127.8.9.10"), (std::vector<std::string>{"127.8.9.10"}));
    EXPECT_TRUE(jxplat::ResolveConfinedHost("example.com").empty());
    EXPECT_TRUE(jxplat::ResolveConfinedHost("10.0.0.1").empty());
    for (const char* outside : {"2001:db8::1", "[2001:db8::1]", "::", "::ffff:10.0.0.1"}) {
        SCOPED_TRACE(outside);
        EXPECT_TRUE(jxplat::ResolveConfinedHost(outside).empty());
    }
    EXPECT_TRUE(jxplat::TrustedRootCertificatesPem().empty());
}

// The child of a death test that runs the test again from its start makes a root of its own and
// ends without its destructors: that root lies inside the test's, which takes it along when it goes.
TEST(TempMachineRootDeathTest, AChildThatRunsTheTestAgainMakesItsRootInsideTheTests) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* selected = std::getenv("JX_MACHINE_ROOT"); // in the child: the test's root
    const std::string before = selected ? selected : "";
    jxtest::TempMachineRoot root;
    EXPECT_EXIT(std::_Exit(std::filesystem::path(root.Path()).parent_path() == before ? 0 : 1),
                testing::ExitedWithCode(0), "");
    size_t inside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root.Path()))
        inside += entry.path().filename().string().rfind("jxroot-", 0) == 0 ? 1 : 0;
    EXPECT_EQ(inside, 1u);
    GTEST_FLAG_SET(death_test_style, style);
}

// Outside a test's own root the program runs on a machine of its own in the temporary folder, never
// on the user's default machine; a test's root, once removed, gives that machine back to the
// process and to the programs it starts, so none of them makes the removed root anew.
TEST(TempMachineRoot, ARemovedRootGivesBackTheMachineSelectedBeforeIt) {
    const auto selected = [] {
        const char* value = std::getenv("JX_MACHINE_ROOT");
        return std::string(value ? value : "");
    };
    const std::string program = selected();
    EXPECT_EQ(std::filesystem::path(program).parent_path(), std::filesystem::temp_directory_path());
    EXPECT_TRUE(std::filesystem::is_directory(program));
    std::string removed;
    {
        jxtest::TempMachineRoot root;
        removed = root.Path();
        EXPECT_EQ(selected(), removed);
        EXPECT_EQ(jxplat::MachineRoot(), removed);
    }
    EXPECT_EQ(selected(), program);
    EXPECT_EQ(jxplat::MachineRoot(), program);
    EXPECT_EQ(jxtest::CommandOutput("printf %s \"$JX_MACHINE_ROOT\""), program);
    EXPECT_FALSE(std::filesystem::exists(removed));
}
