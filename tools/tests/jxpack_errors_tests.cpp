// What jxpack says about a file it cannot work on: every subcommand names the file and says what it
// is (missing, a folder, empty, not a package file, damaged), ends with 1, and a sound carrier gives
// no error and no heading of an empty error list.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jxpack.h"
#include "jxtest/machine_root.h"

namespace {

namespace fs = std::filesystem;

struct CRun {
    int code = 0;
    std::string out;
    std::string err;
};

CRun RunJxpack(std::vector<std::string> args) {
    args.insert(args.begin(), "jxpack");
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    CRun run;
    run.code = jxpack::Main(static_cast<int>(argv.size()), argv.data());
    run.out = testing::internal::GetCapturedStdout();
    run.err = testing::internal::GetCapturedStderr();
    return run;
}

void WriteHost(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class JxpackErrors : public testing::Test {
protected:
    void SetUp() override {
        m_work = m_root.Path() + "/work";
        fs::create_directories(m_work + "/in/sub");
        fs::create_directories(m_work + "/folder.wpk");
        WriteHost(m_work + "/in/a.txt", "hello");
        WriteHost(m_work + "/in/sub/b.bin", std::string(3000, 'b'));
        std::string error;
        ASSERT_TRUE(jxpack::MakePackage(Sound(), m_work + "/in", {}, &error)) << error;
        const std::string sound = jxtest::ReadHostFile(Sound());
        WriteHost(m_work + "/cut.wpk", sound.substr(0, sound.size() - 30));
        // Packages whose header is found but cannot be read: still damaged, never "not a package file".
        std::string meta = sound;
        meta[62] = static_cast<char>(meta[62] ^ 0xFF); // a byte of the packed meta data
        WriteHost(m_work + "/meta.wpk", meta);
        std::string version = sound;
        version[24] = 2; // the format version
        WriteHost(m_work + "/version.wpk", version);
        std::string metaSize = sound;
        metaSize[32] = static_cast<char>(metaSize[32] + 8); // the meta size, low byte
        WriteHost(m_work + "/metasize.wpk", metaSize);
        WriteHost(m_work + "/empty.wpk", "");
        WriteHost(m_work + "/text.txt", std::string(200, 't') + "\nnot a package, only text\n");
    }

    std::string Sound() const { return m_work + "/sound.wpk"; }

    // A fresh program to append to: a small ELF program of the host.
    std::string Program() const {
        const std::string program = m_work + "/program.exe";
        fs::copy_file("/bin/true", program, fs::copy_options::overwrite_existing);
        return program;
    }

    jxtest::TempMachineRoot m_root;
    std::string m_work;
};

TEST_F(JxpackErrors, EverySubcommandNamesTheFileAndWhatItIs) {
    struct Input {
        const char* name;
        const char* file;   // below the work folder
        const char* reason; // after the file's host path; nullptr: a sound carrier
    } inputs[] = {
        {"missing", "missing.wpk", " could not be opened (Windows error 2)"},
        {"folder", "folder.wpk", " is a folder, not a package file"},
        {"empty", "empty.wpk", " is not a package file: it is empty"},
        {"text", "text.txt", " is not a package file: it holds no package"},
        // A cut carrier is still damaged, with its reason: its data runs past the file's end.
        {"cut", "cut.wpk", " are damaged: 90000002-00000081"},
        {"meta", "meta.wpk", " are damaged: 90000004-00000000"},
        {"version", "version.wpk", " are damaged: 90000007-00000003"},
        {"metasize", "metasize.wpk", " are damaged: 90000005-00000000"},
        {"sound", "sound.wpk", nullptr},
    };
    for (const Input& input : inputs) {
        const std::string file = m_work + "/" + input.file;
        const std::string out = m_work + "/out-" + input.name;
        const std::vector<std::vector<std::string>> commands = {
            {"list", file}, {"extract", file, out}, {"verify", file}, {"append", Program(), file}};
        for (const std::vector<std::string>& command : commands) {
            SCOPED_TRACE(std::string(input.name) + " " + command[0]);
            const CRun run = RunJxpack(command);
            if (input.reason == nullptr) {
                EXPECT_EQ(run.code, 0);
                EXPECT_EQ(run.err, "");
                EXPECT_EQ(run.out.find("Error list:"), std::string::npos) << run.out;
                continue;
            }
            EXPECT_EQ(run.code, 1);
            EXPECT_NE(run.err.find(file + input.reason), std::string::npos) << run.err;
            // One line on stderr, which starts with the tool's name.
            EXPECT_EQ(run.err.rfind("jxpack: ", 0), 0u) << run.err;
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
            if (command[0] == "verify") {
                EXPECT_NE(run.out.find("Error list:"), std::string::npos) << run.out;
                EXPECT_NE(run.out.find("verify: FAILED"), std::string::npos) << run.out;
            }
        }
    }
}

// The files a command writes or takes as a program are named too.
TEST_F(JxpackErrors, TheOtherFilesOfACommandAreNamed) {
    WriteHost(m_work + "/plain", "plain");
    struct Row {
        std::vector<std::string> command; // "@" stands for the work folder
        const char* error;                // with "@" for the work folder
    } rows[] = {
        {{"append", "@/missing.exe", "@/sound.wpk"}, "@/missing.exe could not be opened (Windows error 2)"},
        {{"append", "@/folder.wpk", "@/sound.wpk"}, "@/folder.wpk is a folder, not a program"},
        {{"append", "@/text.txt", "@/sound.wpk"}, "@/text.txt is not a PE or ELF program"},
        {{"make", "@/new.wpk", "@/missing"}, "not a folder: @/missing"},
        {{"make", "@/new.wpk", "@/plain"}, "not a folder: @/plain"},
        {{"make", "@/folder.wpk", "@/in"}, "@/folder.wpk"},
        {{"extract", "@/sound.wpk", "@/plain"}, "@/plain"},
        // An error that does not name a file itself is said of the command's first file.
        {{"make", "@/g.wpk", "@/in", "--name", "{nope}"}, "jxpack: @/g.wpk: not a GUID: {nope}"},
    };
    const auto expand = [this](std::string text) {
        for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + m_work.size()))
            text.replace(at, 1, m_work);
        return text;
    };
    for (const Row& row : rows) {
        std::vector<std::string> command;
        for (const std::string& arg : row.command)
            command.push_back(expand(arg));
        SCOPED_TRACE(command[0] + " " + command[1] + " " + command[2]);
        const CRun run = RunJxpack(command);
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.err.find(expand(row.error)), std::string::npos) << run.err;
    }
}

} // namespace
