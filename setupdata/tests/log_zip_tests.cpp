// The final close's zip: it holds the log file exactly as written, its complete pieces deflated
// while the run went on, whatever happened to the file in between.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "jxtest/run_program.h"
#include "jxtest/threads.h"
#include "log_support.h"

using namespace JxSetup::Data;

namespace {

constexpr size_t kPiece = Zippy::kDeflatePieceBytes;
// The log's pieces are deflated ahead once it is this large.
constexpr size_t kStart = Zippy::CDeflateAhead::kDefaultStartBytes;

class LogZip : public jxlogtest::LogTest {
public: // for the steps of a table
    using jxlogtest::LogTest::Log;
    // Lines of about `bytes` bytes in all (UTF-16), long ones so that megabytes are quick.
    void LogBytes(size_t bytes) {
        std::u16string text(2000, u'x');
        for (size_t i = 0, logged = 0; logged < bytes; ++i, logged += 2 * text.size()) {
            text.replace(0, 8, jxtext::Format(u"%08u", static_cast<unsigned>(i)));
            Log()->Log(LP_INFO, u"lib", u"Ctx", u"%s", text.c_str());
        }
    }
};

TEST_F(LogZip, TheArchiveHoldsTheFileAsWrittenWhateverHappenedBeforeTheClose) {
    using Step = std::function<void(LogZip&)>;
    struct Case {
        const char* name;
        // The run's lines before the file is closed (not finally), after kStart bytes of them when
        // pieces are to be deflated ahead: at least `deflatedAhead` more than kStart holds.
        Step write;
        size_t deflatedAhead;
        std::function<void(const std::string& hostPath)> change; // behind the writer, or nothing
    };
    const Case cases[] = {
        {"a few lines", [](LogZip& t) { t.LogBytes(10000); }, 0, nullptr},
        {"many pieces", [](LogZip& t) { t.LogBytes(5 * kPiece); }, 4, nullptr},
        {"renamed in between",
         [](LogZip& t) {
             t.LogBytes(2 * kPiece);
             t.Log()->ChangeLogFile(u"Setup");
             t.LogBytes(2 * kPiece);
         },
         3, nullptr},
        {"closed and reopened in between",
         [](LogZip& t) {
             t.LogBytes(2 * kPiece);
             t.Log()->CloseLogFile(false); // the next close reopens the file for the footer
         },
         1, nullptr},
        {"logging switched off and on",
         [](LogZip& t) {
             t.LogBytes(2 * kPiece);
             t.Log()->SetDoNotLog(true);
             t.LogBytes(kPiece);
             t.Log()->SetDoNotLog(false);
             t.LogBytes(kPiece);
         },
         2, nullptr},
        {"overwritten behind the writer", [](LogZip& t) { t.LogBytes(3 * kPiece); }, 2,
         [](const std::string& hostPath) {
             std::FILE* file = std::fopen(hostPath.c_str(), "r+b");
             ASSERT_TRUE(file);
             std::fseek(file, static_cast<long>(kStart + kPiece + 100), SEEK_SET);
             std::fwrite("O\0T\0H\0E\0R\0", 1, 10, file);
             std::fclose(file);
         }},
        {"shortened behind the writer", [](LogZip& t) { t.LogBytes(3 * kPiece); }, 2,
         [](const std::string& hostPath) { std::filesystem::resize_file(hostPath, kStart + kPiece / 2); }},
    };
    const std::string footer("<\0/\0L\0o\0g\0F\0i\0l\0e\0>\0", 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log()->Release();
        ASSERT_TRUE(Log()->OpenLogFile());
        if (c.deflatedAhead > 0)
            LogBytes(kStart);
        c.write(*this);
        const std::u16string path = Log()->GetLogFileName();
        const std::string host = jxplat::WindowsToHostPath(path);
        const std::string zip = host + ".zip";
        Log()->CloseLogFile(false);
        EXPECT_GE(Log()->WaitForDeflateAheadForTesting(),
                  c.deflatedAhead > 0 ? kStart / kPiece + c.deflatedAhead : 0);
        if (c.change)
            c.change(host);
        const std::string expected = jxtest::ReadHostFile(host) + footer;

        Log()->CloseLogFile(true);
        EXPECT_FALSE(std::filesystem::exists(host));
        EXPECT_EQ(jxtest::CommandOutput("unzip -tq '" + zip + "' >/dev/null 2>&1 && echo sound"), "sound\n");
        const std::string packed = jxlogtest::ReadLogBytes(path);
        EXPECT_TRUE(packed == expected) << "packed " << packed.size() << " bytes of " << expected.size();
        // The next case's file may get the same name within the same second.
        std::filesystem::remove(zip);
    }
}

// The final close ends the thread that deflated ahead; so does Release. A close that is not final
// does not wait for it.
TEST_F(LogZip, TheCloseAndReleaseEndTheThreadThatDeflatesAhead) {
    constexpr const char* kThreadName = "JxDeflateAhead";
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release ? "Release" : "CloseLogFile(true)");
        ASSERT_TRUE(Log()->OpenLogFile());
        const std::string zip = jxplat::WindowsToHostPath(Log()->GetLogFileName()) + ".zip";
        LogBytes(kStart + 2 * kPiece);
        Log()->CloseLogFile(false);
        EXPECT_EQ(jxtest::AwaitThreadsNamed(kThreadName, 1), 1u); // it names itself once it runs
        if (release)
            Log()->Release();
        else
            Log()->CloseLogFile(true);
        EXPECT_EQ(jxtest::AwaitThreadsNamed(kThreadName, 0), 0u);
        Log()->Release();
        std::filesystem::remove(zip);
    }
}

} // namespace
