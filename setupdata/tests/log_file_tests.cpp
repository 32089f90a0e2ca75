// The log file: its place and name, UTF-16 XML that an independent reader reads back as logged,
// renaming while the run goes on, and every queued line on disk once the writer stops.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sys/stat.h>
#include <thread>

#include "jxtest/run_program.h"
#include "log_support.h"
#include "trace_capture.h"

using namespace JxSetup::Data;
using jxlogtest::kLogsFolder;

namespace {

const std::u16string kHeader =
    u"<?xml version=\"1.0\" encoding=\"utf-16\" standalone=\"yes\"?>\r\n<LogFile>\r\n";
const std::regex kDateTime(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d)");

class LogFile : public jxlogtest::LogTest {};

TEST_F(LogFile, IsUtf16XmlThatAReaderReadsBackAsLogged) {
    ASSERT_TRUE(Log()->OpenLogFile());
    const std::u16string path = Log()->GetLogFileName();
    ASSERT_TRUE(path.starts_with(kLogsFolder + u"\\")) << jxtext::N(path);
    const std::string pid = std::to_string(GetCurrentProcessId());
    EXPECT_TRUE(std::regex_match(jxtext::N(path.substr(kLogsFolder.size() + 1)),
                                 std::regex(R"(Log_\d\d_\d\d_\d{4}_\d\d_\d\d_\d\d_)" + pid + R"(\.log)")))
        << jxtext::N(path);

    struct Row {
        const char* name;
        std::u16string message;
        std::u16string read; // what a reader sees
    };
    const Row rows[] = {
        {"CDataEnd", u"a]]>b", u"a]]>b"},
        {"CDataEndsOverlapping", u"]]]>x]]>", u"]]]>x]]>"},
        {"Markup", u"<tag a=\"v\"> & 'q'", u"<tag a=\"v\"> & 'q'"},
        {"InnerLineBreaks", u"one\r\ntwo\tthree\nfour", u"one\r\ntwo\tthree\nfour"},
        {"TrailingWhitespace", u"text \t\r\n \r\n", u"text"},
        {"SurrogatePair", u"smile \U0001F600", u"smile \U0001F600"},
        {"ForbiddenControl", u"bell\x07!", u"bell\xFFFD!"},
        {"LoneSurrogate", u"x\xD800y", u"x\xFFFDy"},
        // The edges of the ranges: pairs of the first and last units, lone ones, the non-characters.
        {"PairsAtTheEdges", u"\xD800\xDC00 \xDBFF\xDFFF", u"\xD800\xDC00 \xDBFF\xDFFF"},
        {"LoneSurrogatesAtTheEdges", u"\xDBFF|\xDC00|\xDFFF", u"\xFFFD|\xFFFD|\xFFFD"},
        {"NonCharacters", u"\xFFFE|\xFFFF|\xFFFD", u"\xFFFD|\xFFFD|\xFFFD"},
        {"PlainAroundTheEdges", u"\x7F\x80\xD7FF\xE000", u"\x7F\x80\xD7FF\xE000"},
    };
    const std::u16string module = u"mod\"<&>'";
    const std::u16string context = u"Ns::\"Op\"\t<1>\r\n";
    for (const Row& row : rows)
        Log()->Log(LP_WARNING, module.c_str(), context.c_str(), u"%s", row.message.c_str());
    Log()->Log(HP_INFO, u"lib", u"JxSetup::Data::JxData::Plain", u"%d%% of %s", 50, u"work");
    Log()->LogProperty(u"Name\"&", u"va]]>lue\"", u"", u"true", u"false");
    Log()->CloseLogFile(true);

    const std::string bytes = jxlogtest::ReadLogBytes(path);
    const std::u16string text = jxlogtest::AsUtf16(bytes);
    ASSERT_TRUE(text.starts_with(kHeader)) << "no byte-order mark, the header first";
    EXPECT_TRUE(text.ends_with(u"\r\n</LogFile>"));

    const jxlogtest::ParsedLog log = jxlogtest::ParseLogBytes(bytes);
    ASSERT_TRUE(log.wellFormed) << jxtext::N(text);
    EXPECT_EQ(log.rootName, "LogFile");
    const auto entries = log.Entries(module);
    ASSERT_EQ(entries.size(), std::size(rows));
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(jxtext::N(entries[i].text), jxtext::N(rows[i].read));
        EXPECT_EQ(entries[i].Attr("msgtype"), u"WARNING");
        EXPECT_EQ(entries[i].Attr("context"), context);
        EXPECT_EQ(jxtext::N(entries[i].Attr("pid")), pid);
        EXPECT_TRUE(std::regex_match(jxtext::N(entries[i].Attr("datetime")), kDateTime));
    }
    const auto lib = log.Entries(u"lib");
    ASSERT_EQ(lib.size(), 1u);
    EXPECT_EQ(lib[0].text, u"50% of work");
    EXPECT_EQ(lib[0].Attr("msgtype"), u"HP_INFO");

    const jxlogtest::Record* property = nullptr;
    for (const auto& r : log.records)
        if (r.element == "Property")
            property = &r;
    ASSERT_NE(property, nullptr);
    EXPECT_EQ(property->Attr("name"), u"Name\"&");
    EXPECT_EQ(property->text, u"va]]>lue\"");
    EXPECT_EQ(property->Attr("localizable"), u"");
    EXPECT_EQ(property->Attr("locked"), u"true");
    EXPECT_EQ(property->Attr("numeric"), u"false");
    EXPECT_TRUE(std::regex_match(jxtext::N(property->Attr("datetime")), kDateTime));

    // One element per line: the header's two lines, one per record, the footer.
    size_t lineEnds = 0;
    for (size_t at = text.find(u"\r\n"); at != std::u16string::npos; at = text.find(u"\r\n", at + 2))
        ++lineEnds;
    EXPECT_EQ(lineEnds, 2 + log.records.size());
}

// What a run says before its file opens (an untrusted program's reason) is written after the header
// once it opens, in order; after the final close nothing is kept for a later file, and a writer that
// is released starts keeping again for its next run.
TEST_F(LogFile, LinesBeforeTheFileOpensAreWrittenOnceItOpens) {
    const auto seen = [](const std::u16string& path) {
        std::vector<std::string> lines;
        for (const auto& r : jxlogtest::ParseLog(path).records)
            lines.push_back(jxtext::N(r.element == "Property" ? r.Attr("name") + u"=" + r.text
                                                              : r.Attr("msgtype") + u"|" + r.text));
        return lines;
    };
    Log()->Log(LP_INFO, u"lib", u"Early", u"first");
    Log()->LogProperty(u"EARLY", u"value", u"", u"", u"");
    Log()->Log(LP_WARNING, u"lib", u"Early", u"second");
    ASSERT_TRUE(Log()->OpenLogFile());
    Log()->Log(LP_INFO, u"lib", u"Late", u"third");
    const std::u16string first = Log()->GetLogFileName();
    Log()->CloseLogFile(true);
    Log()->Log(LP_INFO, u"lib", u"AfterClose", u"not kept");
    EXPECT_EQ(seen(first),
              (std::vector<std::string>{"LP_INFO|first", "EARLY=value", "WARNING|second", "LP_INFO|third"}));

    Log()->Release();
    Log()->Log(LP_INFO, u"lib", u"NextRun", u"next run");
    ASSERT_TRUE(Log()->OpenLogFile());
    const std::u16string second = Log()->GetLogFileName();
    Log()->CloseLogFile(true);
    EXPECT_EQ(seen(second), std::vector<std::string>{"LP_INFO|next run"});
}

// A writer that is told much before its file opens keeps the first lines and counts the others.
TEST_F(LogFile, LinesBeforeTheFileOpensAreKeptUpToALimit) {
    const std::u16string big(4000, u'x');
    for (int i = 0; i < 100; ++i)
        Log()->Log(LP_INFO, u"lib", u"Early", u"%d %s", i, big.c_str());
    ASSERT_TRUE(Log()->OpenLogFile());
    const std::u16string path = Log()->GetLogFileName();
    Log()->CloseLogFile(true);
    const auto log = jxlogtest::ParseLog(path);
    const auto kept = log.Entries(u"lib");
    ASSERT_FALSE(kept.empty());
    ASSERT_LT(kept.size(), 100u);
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_TRUE(kept[i].text.starts_with(jxtext::W(std::to_string(i) + " "))) << i;
    const auto note = log.Entries(u"Logger");
    ASSERT_EQ(note.size(), 1u);
    EXPECT_EQ(jxtext::N(note[0].text), std::to_string(100 - kept.size()) +
                                           " lines logged before the log file was opened are not kept.");
}

// A run that ends before its log file ever opened (an exception before the file, an early end) has
// only stderr: its errors go there at the final close. A run that opened its file, or logs nothing
// by choice, or said nothing of an error, leaves stderr alone.
TEST_F(LogFile, ARunThatNeverOpenedItsFileSaysItsErrorsOnStderr) {
    struct Case {
        const char* name;
        bool doNotLog;
        bool error; // an ERROR before the file
        bool open;  // the file opens afterwards
        bool onStderr;
    };
    const Case cases[] = {
        {"ErrorAndNoFile", false, true, false, true},
        {"InformationOnly", false, false, false, false},
        {"ErrorThenTheFile", false, true, true, false},
        {"NoLogByChoice", true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log()->Release();
        Log()->SetDoNotLog(c.doNotLog);
        Log()->Log(LP_INFO, u"lib", u"Early", u"starting");
        if (c.error)
            Log()->Log(LP_ERROR, u"lib", u"Early", u"the run ended early: %s", u"reason");
        if (c.open)
            Log()->OpenLogFile();
        testing::internal::CaptureStderr();
        Log()->Release();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find("jxsetup: the run ended early: reason\n") != std::string::npos, c.onStderr)
            << said;
        if (!c.onStderr)
            EXPECT_EQ(said, "");
    }
}

TEST_F(LogFile, ChangeLogFileRenamesTheFileAndGoesOnWritingIt) {
    // The worker gathers lines without a time limit: the change and the close must not wait for it.
    Log()->SetBatching(INFINITE, SIZE_MAX);
    ASSERT_TRUE(Log()->OpenLogFile());
    const std::u16string first = Log()->GetLogFileName();
    const std::u16string suffix = first.substr(kLogsFolder.size() + 1 + 3); // after "Log"
    Log()->Log(LP_INFO, u"lib", u"Before", u"first line");

    Log()->ChangeLogFile(u"Setup");
    const std::u16string renamed = Log()->GetLogFileName();
    EXPECT_EQ(jxtext::N(renamed), jxtext::N(kLogsFolder + u"\\Setup" + suffix));
    EXPECT_FALSE(std::filesystem::exists(jxplat::WindowsToHostPath(first)));
    Log()->Log(LP_INFO, u"lib", u"After", u"second line");

    // A name that is taken is not replaced: the file keeps its name and says so.
    const std::u16string taken = kLogsFolder + u"\\Taken" + suffix;
    jxtest::WriteMachineFile(taken, "someone else's");
    Log()->ChangeLogFile(u"Taken");
    EXPECT_EQ(jxtest::ReadHostFile(jxplat::WindowsToHostPath(taken)), "someone else's");
    Log()->ChangeLogFile(u"SETUP");             // the same file ignoring case: nothing happens
    Log()->ChangeLogFile(u"..\\..\\Elsewhere"); // not a name in the logs folder: refused
    Log()->ChangeLogFile(u"");
    EXPECT_EQ(Log()->GetLogFileName(), renamed);
    Log()->CloseLogFile(true);

    const auto log = jxlogtest::ParseLog(renamed);
    ASSERT_TRUE(log.wellFormed);
    std::vector<std::string> seen;
    for (const auto& r : log.records)
        seen.push_back(jxtext::N(r.Attr("msgtype") + u"|" + r.Attr("module") + u"|" + r.Attr("context") +
                                 u"|" + r.text));
    const std::vector<std::string> expected = {
        "LP_INFO|lib|Before|first line",
        "LP_INFO|Logger|ChangeLogFile|New Logfile " + jxtext::N(renamed),
        "LP_INFO|lib|After|second line",
        "ERROR|Logger|ChangeLogFile|The log file could not be renamed to " + jxtext::N(taken) + "; " +
            jxtext::N(renamed) + " goes on",
        "ERROR|Logger|ChangeLogFile|\"..\\..\\Elsewhere\" is not a file name; the log file keeps its name",
    };
    EXPECT_EQ(seen, expected);
}

// The file is reopened under its name after every change of it. When it cannot be reopened (here
// another program put a pipe under its name, which takes no move to its end) the lines after it are
// lost, and the run's errors go to stderr at its end.
TEST_F(LogFile, AFileThatCannotBeReopenedSaysTheRunsErrorsOnStderr) {
    ASSERT_TRUE(Log()->OpenLogFile());
    const std::u16string path = Log()->GetLogFileName();
    const std::u16string suffix = path.substr(kLogsFolder.size() + 1 + 3); // after "Log"
    const std::u16string taken = kLogsFolder + u"\\Taken" + suffix;
    jxtest::WriteMachineFile(taken, "someone else's"); // the rename fails: the file keeps its name
    Log()->Log(LP_ERROR, u"lib", u"C", u"an error of the run");
    const std::string host = jxplat::WindowsToHostPath(path);
    std::filesystem::remove(host);
    ASSERT_EQ(::mkfifo(host.c_str(), 0600), 0);

    Log()->ChangeLogFile(u"Taken");
    std::filesystem::remove(host);
    testing::internal::CaptureStderr();
    Log()->CloseLogFile(true);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("jxsetup: the log file could not take every line of the run"), std::string::npos)
        << said;
    EXPECT_NE(said.find("jxsetup: an error of the run\n"), std::string::npos) << said;
    std::filesystem::remove(jxplat::WindowsToHostPath(path + u".zip"));
    std::filesystem::remove(jxplat::WindowsToHostPath(taken));
}

TEST_F(LogFile, EveryLineOfConcurrentLoggersIsOnDiskInOrderAfterTheClose) {
    struct Case {
        const char* name;
        DWORD lingerMs; // 0: the writer's own batching
        size_t batchLines;
    };
    // Without a time limit the close alone ends the last gathering: it must not wait for it.
    for (const Case& c : {Case{"AsConfigured", 0, 0}, Case{"EndlessGathering", INFINITE, 7},
                          Case{"OneEndlessBatch", INFINITE, SIZE_MAX}}) {
        SCOPED_TRACE(c.name);
        Log()->Release();
        if (c.lingerMs != 0)
            Log()->SetBatching(c.lingerMs, c.batchLines);
        ASSERT_TRUE(Log()->OpenLogFile());
        const std::u16string path = Log()->GetLogFileName();
        constexpr int kThreads = 8;
        constexpr int kLines = 400;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                const std::u16string module = u"t" + jxtext::ToText(t);
                for (int i = 0; i < kLines; ++i) {
                    if (i % 50 == 0)
                        Instance()->LogProperty(module.c_str(), jxtext::ToText(i).c_str(), u"", u"", u"");
                    Instance()->Log(MP_INFO, module.c_str(), u"Worker", u"%d", i);
                }
            });
        for (auto& thread : threads)
            thread.join();
        // No wait for the worker: the close writes what is queued.
        Log()->CloseLogFile(true);
        const size_t size = jxlogtest::ReadLogBytes(path).size();
        Log()->Log(LP_ERROR, u"t0", u"Worker", u"after the close");
        EXPECT_EQ(jxlogtest::ReadLogBytes(path).size(), size) << "nothing after a final close";

        const auto log = jxlogtest::ParseLog(path);
        ASSERT_TRUE(log.wellFormed);
        size_t properties = 0;
        for (const auto& r : log.records)
            properties += r.element == "Property";
        EXPECT_EQ(properties, size_t{kThreads * (kLines / 50)});
        for (int t = 0; t < kThreads; ++t) {
            const auto entries = log.Entries(u"t" + jxtext::ToText(t));
            ASSERT_EQ(entries.size(), size_t{kLines}) << t;
            for (int i = 0; i < kLines; ++i)
                ASSERT_EQ(entries[i].text, jxtext::ToText(i)) << t;
        }
        // The next case's file may get the same name within the same second.
        std::filesystem::remove(jxplat::WindowsToHostPath(path));
        std::filesystem::remove(jxplat::WindowsToHostPath(path + u".zip"));
    }
}

// Lines of every length, queued and written in many small batches: each one is on disk exactly as
// formatted, whatever the line before it held. Lines share queued pieces of 32K characters; a
// line longer than that is queued alone.
TEST_F(LogFile, EachLineHoldsItsOwnTextWhateverTheLineBeforeHeld) {
    Log()->SetBatching(INFINITE, 3);
    ASSERT_TRUE(Log()->OpenLogFile());
    const std::u16string path = Log()->GetLogFileName();
    const size_t lengths[] = {1, 700, 5, 3000, 0, 40, 1200, 2};
    const std::string pid = std::to_string(GetCurrentProcessId());
    std::string expected = jxtext::N(kHeader);
    for (int i = 0; i < 600; ++i) {
        const std::u16string number = jxtext::ToText(i);
        std::u16string message(lengths[i % std::size(lengths)], static_cast<char16_t>(u'a' + i % 26));
        message = number + u":" + message + u":" + number;
        Log()->Log(LP_INFO, u"lib", u"C", u"%s", message.c_str());
        expected += "    <Entry datetime=\"T\" pid=\"" + pid +
                    "\" msgtype=\"LP_INFO\" module=\"lib\" context=\"C\"><![CDATA[" + jxtext::N(message) +
                    "]]></Entry>\r\n";
        if (i % 200 == 100) {
            const std::u16string whole = u"<Long>" + std::u16string(40000 + i, u'z') + u"</Long>\r\n";
            Log()->QueueLine(whole);
            expected += jxtext::N(whole);
        }
    }
    Log()->CloseLogFile(true);

    // The file's bytes, line by line, with the time of each line set aside.
    const std::string text = jxtext::N(jxlogtest::AsUtf16(jxlogtest::ReadLogBytes(path)));
    expected += "</LogFile>";
    std::string seen;
    size_t from = 0;
    for (size_t at; (at = text.find("datetime=\"", from)) != std::string::npos; from = text.find('"', at)) {
        at += 10;
        seen += text.substr(from, at - from) + "T";
        EXPECT_TRUE(std::regex_match(text.substr(at, 19), kDateTime));
    }
    seen += text.substr(from);
    ASSERT_EQ(seen.size(), expected.size());
    EXPECT_TRUE(seen == expected);
}

TEST_F(LogFile, AFileClosedWithoutItsFooterGetsItAtTheFinalClose) {
    ASSERT_TRUE(Log()->OpenLogFile());
    const std::u16string path = Log()->GetLogFileName();
    Log()->Log(LP_INFO, u"lib", u"C", u"kept");
    Log()->CloseLogFile(false);
    EXPECT_TRUE(jxlogtest::AsUtf16(jxlogtest::ReadLogBytes(path)).ends_with(u"kept]]></Entry>\r\n"));
    Log()->Log(LP_INFO, u"lib", u"C", u"dropped: no worker"); // the file is closed
    Log()->CloseLogFile(true);

    const auto log = jxlogtest::ParseLog(path);
    ASSERT_TRUE(log.wellFormed);
    ASSERT_EQ(log.Entries(u"lib").size(), 1u);
    EXPECT_EQ(log.Entries(u"lib")[0].text, u"kept");
}

TEST_F(LogFile, AFinalCloseZipsTheFileAndRemovesIt) {
    ASSERT_TRUE(Log()->OpenLogFile());
    const std::u16string path = Log()->GetLogFileName();
    Log()->Log(LP_INFO, u"lib", u"C", u"zipped");
    Log()->CloseLogFile(true);

    const std::string plain = jxplat::WindowsToHostPath(path);
    const std::string zip = jxplat::WindowsToHostPath(path + u".zip");
    EXPECT_FALSE(std::filesystem::exists(plain)) << "the plain file is removed once the archive holds it";
    ASSERT_TRUE(std::filesystem::exists(zip));
    // An independent reader: the archive is sound and holds the one file under its own name.
    EXPECT_EQ(jxtest::CommandOutput("unzip -tq '" + zip + "' >/dev/null && echo sound"), "sound\n");
    const std::string name = jxtext::N(path.substr(kLogsFolder.size() + 1));
    EXPECT_EQ(jxtest::CommandOutput("unzip -Z1 '" + zip + "'"), name + "\n");
    const std::u16string text = jxlogtest::AsUtf16(jxlogtest::ReadLogBytes(path));
    EXPECT_TRUE(text.starts_with(kHeader));
    EXPECT_TRUE(text.ends_with(u"zipped]]></Entry>\r\n</LogFile>"));
}

TEST_F(LogFile, TheFileIsOpenedWithTheMachinesShareModes) {
    ASSERT_TRUE(Log()->OpenLogFile());
    const std::u16string path = Log()->GetLogFileName();
    // A reader may look at the open log; a handle that wants it for itself may not.
    HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    CloseHandle(reader);
    HANDLE exclusive = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(exclusive, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    // A log that another handle holds without delete sharing at the end cannot be packed and
    // removed: it stays as it is, whole.
    HANDLE holder = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    Log()->CloseLogFile(true);
    CloseHandle(holder);
    EXPECT_FALSE(std::filesystem::exists(jxplat::WindowsToHostPath(path + u".zip")));
    EXPECT_TRUE(jxlogtest::AsUtf16(jxlogtest::ReadLogBytes(path)).ends_with(u"</LogFile>"));
}

TEST_F(LogFile, ANameThatAnotherHandleHoldsIsNotOpened) {
    jxtest::WriteMachineFile(kLogsFolder + u"\\held.log", "held");
    HANDLE holder = CreateFileW((kLogsFolder + u"\\held.log").c_str(), GENERIC_READ, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    Log()->ReadCommandLineOptions(u"setup.exe /_LogFile=held.log");
    EXPECT_FALSE(Log()->OpenLogFile());
    Log()->Log(LP_ERROR, u"lib", u"C", u"dropped");
    Log()->CloseLogFile(true);
    CloseHandle(holder);
    EXPECT_EQ(jxtest::ReadHostFile(jxplat::WindowsToHostPath(kLogsFolder + u"\\held.log")), "held");
}

// A link that another user put under the log's name in the shared logs folder (to a file outside the
// machine) is replaced by the log, never written through.
TEST_F(LogFile, ALinkUnderTheLogsNameIsNeverWrittenThrough) {
    const std::string outside = jxplat::MachineRoot() + "-outside.txt";
    jxtest::WriteMachineFile(kLogsFolder + u"\\placeholder.txt", "");
    { std::ofstream(outside) << "outside"; }
    std::filesystem::create_symlink(outside, jxplat::WindowsToHostPath(kLogsFolder + u"\\linked.log"));
    Log()->ReadCommandLineOptions(u"setup.exe /_LogFile=linked.log");
    ASSERT_TRUE(Log()->OpenLogFile());
    Log()->Log(LP_INFO, u"lib", u"C", u"a line");
    Log()->CloseLogFile(false);
    EXPECT_EQ(jxtest::ReadHostFile(outside), "outside");
    EXPECT_FALSE(std::filesystem::is_symlink(jxplat::WindowsToHostPath(kLogsFolder + u"\\linked.log")));
    std::filesystem::remove(outside);
}

} // namespace

// A caller logs a failure, then reports the failure's own error code: the log call (its file line,
// its trace copy, a capture that makes system calls of its own) leaves the thread's last error as
// it found it, so the reason never reads "(0) The operation completed successfully.".
TEST_F(LogFile, ALogCallKeepsTheCallersLastError) {
    ASSERT_TRUE(Log()->OpenLogFile());
    JxLog::SetCaptureForTesting([](int, std::u16string_view, std::u16string_view, std::u16string_view) {
        SetLastError(ERROR_SUCCESS);
    });
    SetLastError(ERROR_DISK_FULL);
    Log()->Log(LP_ERROR, u"lib", u"Test", u"writing %s failed", u"a file");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    JxLog::SetCaptureForTesting(nullptr);
    Log()->CloseLogFile(true);
}

// A disk that fills while the run logs takes the part of a write that fits, at an odd byte
// perhaps. The lines of that write are lost, and so are those of every write after it while the
// disk stays full, but the file keeps ending after a whole line: once space came free, the footer
// (and whatever follows) is read back by a reader, and the lines on disk are the first ones logged,
// in order and each whole. The final close says on stderr that lines were lost.
TEST_F(LogFile, ADiskThatFillsInTheMiddleLeavesAFileOfWholeLines) {
    const struct {
        unsigned long long afterBytes;
        int lines;
        size_t width; // a line holds "<n>:" and width to width + 6 characters
    } cases[] = {
        {5001, 200, 40},
        {5000, 200, 40},
        {7777, 200, 40},
        // About 2.4 MB: more than a few of the writer's writes (each at most about half a
        // megabyte), those after the first one that fills the disk with nothing written.
        {100001, 300, 4000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.afterBytes);
        const auto text = [&c](int i) {
            return jxtext::ToText(i) + u":" + std::u16string(c.width + i % 7, u'x');
        };
        Log()->Release();
        m_root.Describe(jxplat::MachineDescription());
        jxtest::CTraceCapture trace(1);
        ASSERT_TRUE(Log()->OpenLogFile());
        const std::u16string path = Log()->GetLogFileName();
        jxplat::MachineDescription machine;
        machine.faultDiskFull = true;
        machine.faultDiskFullAfterBytes = c.afterBytes;
        machine.faultDiskFullFolder = jxtext::N(kLogsFolder);
        m_root.Describe(machine);
        for (int i = 0; i < c.lines; ++i)
            Log()->Log(LP_INFO, u"lib", u"C", u"%s", text(i).c_str());
        Log()->CloseLogFile(false); // the worker has written (or failed to write) every line
        m_root.Describe(jxplat::MachineDescription()); // space came free
        testing::internal::CaptureStderr();
        Log()->CloseLogFile(true);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("jxsetup: the log file could not take every line of the run"), std::string::npos)
            << said;
        // The developer trace names the failed write once for the file, not for every write after it.
        EXPECT_EQ(trace.Count("Writing " + jxtext::N(path) + " failed (error "), 1u) << trace.Text();

        const std::string bytes = jxlogtest::ReadLogBytes(path);
        EXPECT_EQ(bytes.size() % 2, 0u);
        EXPECT_EQ(bytes.find(std::string(4, '\0')), std::string::npos) << "the file holds NUL characters";
        const auto log = jxlogtest::ParseLog(path);
        ASSERT_TRUE(log.wellFormed) << bytes.size();
        const auto lines = log.Entries(u"lib");
        EXPECT_LT(lines.size(), size_t(c.lines));
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].text, text(static_cast<int>(i)));
        std::filesystem::remove(jxplat::WindowsToHostPath(path));
        std::filesystem::remove(jxplat::WindowsToHostPath(path + u".zip"));
    }
}

// A line too long to share a queued piece goes to the file on its own: when the disk fills, only
// the line that does not fit is lost, not the long line before it that did.
TEST_F(LogFile, ALongLineThatFitsIsKeptWhenTheNextOneDoesNot) {
    Log()->SetBatching(INFINITE, 2); // the writer takes both lines at once
    ASSERT_TRUE(Log()->OpenLogFile());
    const std::u16string path = Log()->GetLogFileName();
    const std::u16string first = u"<First>" + std::u16string(40000, u'a') + u"</First>\r\n";
    const std::u16string second = u"<Second>" + std::u16string(40000, u'b') + u"</Second>\r\n";
    jxplat::MachineDescription machine;
    machine.faultDiskFull = true;
    machine.faultDiskFullAfterBytes = first.size() * sizeof(char16_t) + 1000; // room for the first
    machine.faultDiskFullFolder = jxtext::N(kLogsFolder);
    m_root.Describe(machine);
    Log()->QueueLine(first);
    Log()->QueueLine(second);
    Log()->CloseLogFile(false);
    m_root.Describe(jxplat::MachineDescription()); // space came free for the footer
    testing::internal::CaptureStderr();
    Log()->CloseLogFile(true);
    testing::internal::GetCapturedStderr();

    EXPECT_TRUE(jxlogtest::AsUtf16(jxlogtest::ReadLogBytes(path)) == kHeader + first + u"</LogFile>");
}

// Where a file of the logs folder's name lies, the folder cannot be made: the run has no log file,
// its errors go to stderr at its end, and the developer trace names the folder. A folder that is
// there already (an earlier run made it) is no failure.
TEST_F(LogFile, ALogsFolderThatCannotBeMadeLeavesTheRunWithoutAFile) {
    {
        jxtest::CTraceCapture trace(1);
        ASSERT_TRUE(Log()->OpenLogFile());
        Log()->Release();
        ASSERT_TRUE(Log()->OpenLogFile()) << "the folder of the first run is there";
        EXPECT_EQ(trace.Count("Cannot create"), 0u) << trace.Text();
    }
    Log()->Release();
    std::filesystem::remove_all(jxplat::WindowsToHostPath(kLogsFolder));
    jxtest::WriteMachineFile(kLogsFolder, "a file, not a folder");

    jxtest::CTraceCapture trace(1);
    EXPECT_FALSE(Log()->OpenLogFile());
    EXPECT_FALSE(Log()->OpenLogFile());
    Log()->Log(LP_ERROR, u"lib", u"C", u"an error of the run");
    testing::internal::CaptureStderr();
    Log()->CloseLogFile(true);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(trace.Count("Cannot create the logs folder (error 80)"), 1u) << trace.Text();
    EXPECT_NE(said.find("jxsetup: an error of the run\n"), std::string::npos) << said;
    EXPECT_EQ(jxtest::ReadHostFile(jxplat::WindowsToHostPath(kLogsFolder)), "a file, not a folder");
}

// A file that cannot take even its header is not opened: the run's lines are dropped, and asking
// again changes nothing.
TEST_F(LogFile, AFileThatCannotTakeItsHeaderIsNotOpened) {
    jxplat::MachineDescription machine;
    machine.faultDiskFull = true;
    machine.faultDiskFullAfterBytes = 0;
    machine.faultDiskFullFolder = jxtext::N(kLogsFolder);
    m_root.Describe(machine);
    EXPECT_FALSE(Log()->OpenLogFile());
    EXPECT_FALSE(Log()->OpenLogFile());
    m_root.Describe(jxplat::MachineDescription());
    testing::internal::CaptureStderr();
    Log()->CloseLogFile(true);
    testing::internal::GetCapturedStderr();
}

// Threads that queue lines of every size at once (many to a shared piece, a piece's worth, more
// than a piece, a piece written without a copy): each line is on disk whole, its bytes never mixed
// with another's, and each thread's lines in the order it queued them, while the writer reuses the
// pieces it has written.
TEST_F(LogFile, LinesOfEverySizeFromManyThreadsAreWrittenWholeAndInOrder) {
    ASSERT_TRUE(Log()->OpenLogFile());
    const std::u16string path = Log()->GetLogFileName();
    constexpr int kThreads = 4;
    constexpr int kLines = 120;
    const size_t sizes[] = {3, 8191, 8192, 100, 32 * 1024 - 40, 32 * 1024, 40000, 1, 16000};
    const auto line = [&sizes](int t, int i) {
        const std::u16string fill(sizes[(t + i) % std::size(sizes)],
                                  static_cast<char16_t>(u'a' + (t * 7 + i) % 26));
        return u"<T t=\"" + jxtext::ToText(t) + u"\" i=\"" + jxtext::ToText(i) + u"\">" + fill + u"</T>\r\n";
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &line] {
            for (int i = 0; i < kLines; ++i)
                Instance()->QueueLine(line(t, i));
        });
    for (auto& thread : threads)
        thread.join();
    Log()->CloseLogFile(true);

    const auto log = jxlogtest::ParseLog(path);
    ASSERT_TRUE(log.wellFormed);
    int next[kThreads] = {};
    for (const auto& record : log.records) {
        if (record.element != "T")
            continue;
        const int t = std::stoi(jxtext::N(record.Attr("t")));
        ASSERT_TRUE(t >= 0 && t < kThreads);
        const int i = std::stoi(jxtext::N(record.Attr("i")));
        ASSERT_EQ(i, next[t]) << "thread " << t;
        const std::u16string expected = line(t, i);
        const size_t open = expected.find(u'>') + 1;
        ASSERT_EQ(record.text, expected.substr(open, expected.rfind(u"</T>") - open)) << t << " " << i;
        ++next[t];
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[t], kLines) << t;
}
