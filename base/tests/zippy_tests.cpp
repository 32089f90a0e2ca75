// Zip archives, checked with an independent reader (unzip).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <windows.h>

#include "jxbase/zippy.h"
#include "jxplat/machine.h"
#include "jxtest/machine_root.h"

namespace {

// The output of a command (stdout and stderr) and whether it ended with status 0.
bool RunCommand(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return false;
    char buffer[4096];
    std::string text;
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        text.append(buffer, n);
    if (output)
        *output = text;
    return ::pclose(pipe) == 0;
}

class Zip : public ::testing::Test {
protected:
    std::string Host(const std::u16string& path) { return jxplat::WindowsToHostPath(path); }
    void Write(const std::u16string& path, const std::string& content) {
        std::filesystem::create_directories(std::filesystem::path(Host(path)).parent_path());
        std::ofstream(Host(path), std::ios::binary) << content;
    }
    jxtest::TempMachineRoot m_Root;
};

TEST_F(Zip, AddsFilesToANewAndAnExistingArchive) {
    Write(u"C:\\Logs\\one.log", std::string(10000, 'a'));
    Write(u"C:\\Logs\\Grüße.log", "second");
    ASSERT_TRUE(Zippy::CreateZip(u"C:\\Logs\\all.zip", u"C:\\Logs\\one.log"));
    ASSERT_TRUE(Zippy::CreateZip(u"C:\\Logs\\all.zip", u"C:\\Logs\\Grüße.log"));
    const std::string zip = Host(u"C:\\Logs\\all.zip");
    std::string listing;
    EXPECT_TRUE(RunCommand("unzip -t '" + zip + "'", &listing)) << listing;
    ASSERT_TRUE(RunCommand("unzip -l '" + zip + "'", &listing));
    EXPECT_NE(listing.find("one.log"), std::string::npos);
    EXPECT_NE(listing.find("Grüße.log"), std::string::npos) << "UTF-8 entry name: " << listing;
    std::string content;
    ASSERT_TRUE(RunCommand("unzip -p '" + zip + "' one.log", &content));
    EXPECT_EQ(content, std::string(10000, 'a'));

    // The same entry again: refused, the archive keeps what it had.
    EXPECT_FALSE(Zippy::CreateZip(u"C:\\Logs\\all.zip", u"C:\\Logs\\one.log"));
    EXPECT_TRUE(RunCommand("unzip -t '" + zip + "'", &listing)) << listing;
}

// Text-like bytes that compress but never repeat in step with the read buffer or the pieces.
// Large enough for the deflate on several threads.
constexpr size_t kLargeBytes = 5 * 1024 * 1024 + 17;

std::string LogLike(size_t size) {
    std::string content(size, '\0');
    unsigned state = 12345;
    for (char& c : content) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>('a' + (state >> 16) % 16);
    }
    return content;
}

// Every size arrives whole, deflated at the fast level, with the file's mode: the empty and tiny files, a
// file of several read buffers, and files large enough to be deflated on several threads (a whole number of
// pieces and one more part piece).
// The files this process holds open.
size_t OpenFiles() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Making an archive gives back every file it opened: a process that makes many never runs out.
TEST_F(Zip, AnArchiveMadeLeavesNoFileOpen) {
    for (const size_t size : {size_t{64 * 1024}, size_t{kLargeBytes}}) {
        SCOPED_TRACE(testing::Message() << size << " bytes");
        const std::string digits = std::to_string(size);
        const std::u16string folder = u"C:\\Logs" + std::u16string(digits.begin(), digits.end()) + u"\\";
        Write(folder + u"source.log", LogLike(size));
        ASSERT_TRUE(Zippy::CreateZip(folder + u"first.zip", folder + u"source.log"));
        const size_t before = OpenFiles();
        for (const char16_t* archive : {u"a.zip", u"b.zip", u"c.zip"})
            ASSERT_TRUE(Zippy::CreateZip(folder + archive, folder + u"source.log"));
        EXPECT_EQ(OpenFiles(), before);
    }
}

// A program started without standard input: the source file opened as descriptor 0 is closed too.
TEST_F(Zip, AnArchiveMadeWithoutStandardInputLeavesItsDescriptorFree) {
    Write(u"C:\\Logs\\source.log", LogLike(64 * 1024));
    const int savedInput = ::dup(0);
    ASSERT_GE(savedInput, 0);
    ::close(0);
    const bool made = Zippy::CreateZip(u"C:\\Logs\\a.zip", u"C:\\Logs\\source.log");
    const bool inputLeftOpen = ::fcntl(0, F_GETFD) != -1;
    ::dup2(savedInput, 0);
    ::close(savedInput);
    EXPECT_TRUE(made);
    EXPECT_FALSE(inputLeftOpen);
}

TEST_F(Zip, FilesOfEverySizeArriveWholeWithTheFastDeflateLevel) {
    for (const size_t size : {size_t{0}, size_t{1}, size_t{3 * 1024 * 1024 + 4321}, size_t{8 * 1024 * 1024},
                              size_t{9 * 1024 * 1024 + 4321}}) {
        SCOPED_TRACE(testing::Message() << size << " bytes");
        const std::string content = LogLike(size);
        const std::string digits = std::to_string(size);
        const std::u16string name = u"C:\\Logs\\" + std::u16string(digits.begin(), digits.end());
        Write(name + u".log", content);
        std::filesystem::permissions(Host(name + u".log"), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write |
                                                               std::filesystem::perms::group_read);
        ASSERT_TRUE(Zippy::CreateZip(name + u".zip", name + u".log"));
        const std::string zip = Host(name + u".zip");
        std::string listing;
        EXPECT_TRUE(RunCommand("unzip -t '" + zip + "'", &listing)) << listing;
        ASSERT_TRUE(RunCommand("unzip -v '" + zip + "'", &listing));
        if (size > 0)
            EXPECT_NE(listing.find("Defl:F"), std::string::npos) << listing;
        ASSERT_TRUE(RunCommand("zipinfo '" + zip + "'", &listing));
        EXPECT_NE(listing.find("-rw-r----- "), std::string::npos) << "the file's mode: " << listing;
        std::string unpacked;
        ASSERT_TRUE(RunCommand("unzip -p '" + zip + "'", &unpacked));
        EXPECT_TRUE(unpacked == content)
            << "unpacked " << unpacked.size() << " of " << content.size() << " bytes";
    }
}

// The archive cannot be written to its end (here a file size limit of the process): no archive,
// nor a temporary one, is left, an archive that existed keeps what it had, and the source stays.
TEST_F(Zip, AWriteFailureHalfWayLeavesNoArchive) {
    std::string noise(9 * 1024 * 1024 + 4321, '\0'); // does not compress: the archive outgrows the limit
    unsigned state = 99;
    for (char& c : noise) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    Write(u"C:\\Logs\\noise.log", noise);
    Write(u"C:\\Old\\noise.log", noise);
    Write(u"C:\\Old\\small.log", "small");
    ASSERT_TRUE(Zippy::CreateZip(u"C:\\Old\\old.zip", u"C:\\Old\\small.log"));
    std::ifstream oldStream(Host(u"C:\\Old\\old.zip"), std::ios::binary);
    const std::string oldArchive((std::istreambuf_iterator<char>(oldStream)),
                                 std::istreambuf_iterator<char>());

    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    limited.rlim_cur = 2 * 1024 * 1024;
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool created = Zippy::CreateZip(u"C:\\Logs\\noise.zip", u"C:\\Logs\\noise.log");
    const bool added = Zippy::CreateZip(u"C:\\Old\\old.zip", u"C:\\Old\\noise.log");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);

    EXPECT_FALSE(created);
    EXPECT_FALSE(added);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(Host(u"C:\\Logs")))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"noise.log"});
    EXPECT_EQ(std::filesystem::file_size(Host(u"C:\\Logs\\noise.log")), noise.size());
    std::ifstream newStream(Host(u"C:\\Old\\old.zip"), std::ios::binary);
    EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(newStream)), std::istreambuf_iterator<char>()) ==
                oldArchive);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Host(u"C:\\Old")),
                            std::filesystem::directory_iterator()),
              3);
}

TEST_F(Zip, RefusesWhatItCannotReadAndLeavesNoArchive) {
    EXPECT_FALSE(Zippy::CreateZip(u"C:\\Logs\\missing.zip", u"C:\\Logs\\missing.log"));
    EXPECT_FALSE(std::filesystem::exists(Host(u"C:\\Logs\\missing.zip")));

    // A file held open without sharing is not skipped silently: the result is false.
    Write(u"C:\\Logs\\busy.log", "busy");
    HANDLE busy = CreateFileW(u"C:\\Logs\\busy.log", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(busy, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(Zippy::CreateZip(u"C:\\Logs\\busy.zip", u"C:\\Logs\\busy.log"));
    EXPECT_FALSE(std::filesystem::exists(Host(u"C:\\Logs\\busy.zip")))
        << "an archive without entries is no file";
    CloseHandle(busy);
    EXPECT_TRUE(Zippy::CreateZip(u"C:\\Logs\\busy.zip", u"C:\\Logs\\busy.log"));
}

// An archive among the host's own files (drive Z:) is not written: they are read-only to the machine.
TEST_F(Zip, AnArchiveAmongTheHostsFilesIsRefused) {
    Write(u"C:\\Logs\\one.log", "one");
    char folder[] = "/tmp/jxzip-host-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string archive = std::string(folder) + "/one.zip";
    EXPECT_FALSE(Zippy::CreateZip(jxplat::HostToWindowsPath(archive), u"C:\\Logs\\one.log"));
    EXPECT_FALSE(std::filesystem::exists(archive));
    std::filesystem::remove_all(folder);
}

TEST_F(Zip, AFolderAddsOneFolderEntryOnly) {
    Write(u"C:\\Data\\Sub\\inner.txt", "x");
    ASSERT_TRUE(Zippy::CreateZip(u"C:\\Data\\folder.zip", u"C:\\Data\\Sub"));
    std::string listing;
    ASSERT_TRUE(RunCommand("unzip -l '" + Host(u"C:\\Data\\folder.zip") + "'", &listing));
    EXPECT_NE(listing.find("Sub/"), std::string::npos);
    EXPECT_EQ(listing.find("inner.txt"), std::string::npos);
}

} // namespace
