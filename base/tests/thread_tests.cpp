// Worker threads: the order of their hooks, suspended and failing starts, and what a crash does
// under each "QAFlags" (a dump read back by an independent reader, a quiet end, or the process's end).
#include <atomic>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxbase/CThread.h"
#include "jxbase/reg.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"
#include "jxtest/minidump_reader.h"

namespace {

// Thirty seconds in milliseconds. A wait that runs out fails its EXPECT instead of hanging the
// test run.
constexpr DWORD kLong = 30000; // a bound for waits that must succeed

// The debugger output of the test, from any thread.
class CDebugOutput {
public:
    // The capture callback can be called from the worker thread while the test thread reads, so
    // each append holds m_lock. jxtext::N turns the UTF-16 text into the narrow string that the
    // tests search.
    CDebugOutput() {
        jxplat::SetDebugOutputCapture([this](std::u16string_view text) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_text += jxtext::N(text);
        });
    }
    // Removes the capture so that the callback, which holds this, is not called after the object
    // is gone.
    ~CDebugOutput() { jxplat::SetDebugOutputCapture(nullptr); }
    // Returns a copy taken under the lock, so a test can search it while the worker may still be
    // writing.
    std::string Text() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_text;
    }

private:
    std::mutex m_lock;
    std::string m_text;
};

// Records its hooks; `crashIn` names the hook that raises an access violation.
class CTestThread : public CThread {
public:
    using CThread::CThread;
    // The members this class adds, among them m_Calls, which the worker writes, are destroyed
    // right after this body and before CThread's destructor. Waiting here keeps the worker from
    // outliving them.
    ~CTestThread() override {
        if (GetThreadHandle())
            WaitForSingleObject(GetThreadHandle(), kLong);
    }
    // "I" is recorded before the possible crash, so a crash in Init still leaves "I" in Calls. The
    // result comes from m_InitResult, so a test can make Init fail.
    bool Init() override {
        m_Calls += "I";
        _Crash("Init");
        CThread::Init();
        return m_InitResult;
    }
    // 7 is the exit code the tests expect after Init succeeded and Run returned normally.
    DWORD Run() override {
        m_Calls += "R";
        _Crash("Run");
        return 7;
    }
    // 9 is the exit code the rows with a failed Init expect, so in that case the thread ends with
    // Exit's result.
    DWORD Exit() override {
        m_Calls += "E";
        return 9;
    }
    std::string Calls() const { return m_Calls; }

    // Set before Create. When it is false, Init reports failure.
    bool m_InitResult = true;
    // Empty, "Init" or "Run". _Crash compares it with the name of the hook that is running.
    std::string m_CrashIn;

private:
    // The crash tests look for the code c0000005 in the debug output and in the dump, which is the
    // code raised here.
    void _Crash(const std::string& hook) {
        if (m_CrashIn == hook)
            RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr);
    }
    std::string m_Calls; // written by the worker, read once it has ended
};

// If the wait times out, the EXPECT fails but the code is still read. A thread that is still
// running would then report STILL_ACTIVE rather than its result.
DWORD ExitCodeAfterEnd(const CThread& thread) {
    EXPECT_EQ(WaitForSingleObject(thread.GetThreadHandle(), kLong), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread.GetThreadHandle(), &code);
    return code;
}

// The registry write alone is not what the tests rely on. ReloadQaFlags makes CThread take the new
// value before the next Create.
void SetQaFlags(DWORD flags) {
    CReg::PutIntToRegistry(HKEY_LOCAL_MACHINE, u"Software\\Tolvane", u"QAFlags", flags, 0);
    CThread::ReloadQaFlags();
}

// m_Root is built before SetUp and destroyed after TearDown, so both flag writes land in this
// test's own machine root. Resetting to 0 on both sides keeps a dump or pass-on flag from reaching
// another test.
class ThreadCrash : public testing::Test {
protected:
    void SetUp() override { SetQaFlags(0); }
    void TearDown() override { SetQaFlags(0); }
    jxtest::TempMachineRoot m_Root;
};

} // namespace

TEST(Thread, RunsItsHooksOnItsOwnThreadInOrder) {
    jxtest::TempMachineRoot root;
    // Each row gives Create's two flags, Init's result, and what follows from them. For example,
    // in the last row a synchronous Init that fails makes Create return false, yet the worker
    // still ran Init and then Exit and ended with 9.
    const struct {
        bool syncInit, returnInit, initResult;
        bool created;
        const char* calls;
        DWORD exitCode;
    } rows[] = {
        {false, false, true, true, "IRE", 7},
        {true, true, true, true, "IRE", 7},
        {false, false, false, true, "IE", 9}, // a failed Init: Exit's result is the exit code
        {true, false, false, true, "IE", 9},
        {true, true, false, false, "IE", 9}, // Create answers Init's result; Run never runs
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.calls);
        CTestThread thread(CThread::NoCom, row.syncInit, row.returnInit);
        thread.m_InitResult = row.initResult;
        EXPECT_EQ(thread.Create("worker"), row.created);
        EXPECT_EQ(thread.GetName(), "worker");
        // Waiting for the end first means Calls is read only after the worker has written its last
        // hook.
        EXPECT_EQ(ExitCodeAfterEnd(thread), row.exitCode);
        EXPECT_EQ(thread.Calls(), row.calls);
        // A second Create is refused even though the first thread has already ended.
        EXPECT_FALSE(thread.Create()); // one thread per object
    }
}

// The thread's body runs in the COM mode the thread was made with: asking there for the
// single-threaded mode finds it already set, set to the other mode, or not set at all.
TEST(Thread, TheBodyRunsInTheThreadsComMode) {
    jxtest::TempMachineRoot root;
    class CComProbe : public CThread {
    public:
        using CThread::CThread;
        // CoInitializeEx for the single-threaded mode answers S_OK on a thread without COM,
        // S_FALSE if that mode is already set, and RPC_E_CHANGED_MODE under the multithreaded
        // mode. Only a success is balanced by CoUninitialize.
        DWORD Run() override {
            m_Answer = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            if (SUCCEEDED(m_Answer))
                CoUninitialize();
            return 0;
        }
        // E_FAIL stays if Run never ran.
        HRESULT m_Answer = E_FAIL;
    };
    const struct {
        int mode;
        HRESULT answer;
    } rows[] = {{CThread::NoCom, S_OK},
                {CThread::ComApartmentThreaded, S_FALSE},
                {CThread::ComMultiThreaded, RPC_E_CHANGED_MODE}};
    for (const auto& row : rows) {
        CComProbe thread(row.mode);
        ASSERT_TRUE(thread.Create("com"));
        // The wait orders the read of m_Answer after the worker's write.
        ExitCodeAfterEnd(thread);
        EXPECT_EQ(thread.m_Answer, row.answer) << row.mode;
    }
}

// Once a thread object is gone, none of its handles stays open: after a run, after an Init that
// crashed and failed the Create, and after an Init that failed it.
TEST(Thread, AThreadGoneLeavesNoneOfItsHandlesOpen) {
    jxtest::TempMachineRoot root;
    const struct {
        const char* crashIn;
        bool initResult;
        bool created;
    } rows[] = {{"", true, true}, {"Init", true, false}, {"", false, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.crashIn);
        // The counts are taken before the object exists and after its block ends, so its
        // destructor has run between them.
        DWORD before = 0, after = 0;
        ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &before));
        {
            CTestThread thread(CThread::NoCom, true, true);
            thread.m_CrashIn = row.crashIn;
            thread.m_InitResult = row.initResult;
            EXPECT_EQ(thread.Create("handles"), row.created);
            // A failed Create can leave no handle, as the crashing Init does, and then there is
            // nothing to wait for.
            if (thread.GetThreadHandle())
                ExitCodeAfterEnd(thread);
        }
        ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &after));
        EXPECT_EQ(after, before);
    }
}

TEST(Thread, SuspendedCreateRunsNothingUntilResumed) {
    jxtest::TempMachineRoot root;
    CTestThread thread;
    // With no name the thread is called "CThread". The zero wait shows the thread has not ended,
    // and ResumeThread's answer of 1 means it was suspended exactly once.
    ASSERT_TRUE(thread.Create(nullptr, CREATE_SUSPENDED));
    EXPECT_EQ(thread.GetName(), "CThread");
    EXPECT_EQ(WaitForSingleObject(thread.GetThreadHandle(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(ResumeThread(thread.GetThreadHandle()), 1u);
    EXPECT_EQ(ExitCodeAfterEnd(thread), 7u);
    EXPECT_EQ(thread.Calls(), "IRE");
}

TEST(Thread, DefaultRunEndsOnceStopped) {
    jxtest::TempMachineRoot root;
    CThread thread;
    ASSERT_TRUE(thread.Create());
    // The base Run keeps running until Stop and then ends with 0.
    thread.Stop();
    EXPECT_EQ(ExitCodeAfterEnd(thread), 0u);
}

// With flags 0 the crash is caught. The exit code is 0, Exit is skipped, and the output holds the
// notice followed by the name and the code on their own lines, but no dump line.
TEST_F(ThreadCrash, WithoutFlagsTheThreadEndsQuietlyAndNoDumpIsWritten) {
    CDebugOutput output;
    CTestThread thread;
    thread.m_CrashIn = "Run";
    ASSERT_TRUE(thread.Create("quiet"));
    EXPECT_EQ(ExitCodeAfterEnd(thread), 0u);
    EXPECT_EQ(thread.Calls(), "IR"); // Exit does not run after a crash
    const std::string text = output.Text();
    EXPECT_NE(text.find("Silent thread crash\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nquiet\nc0000005\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Created Minidump"), std::string::npos) << text;
}

TEST_F(ThreadCrash, ACrashInSynchronousInitFailsCreateInsteadOfHanging) {
    // With both flags set, Create waits for Init. A crash there must turn into a false result with
    // no handle, not a wait that never ends.
    CTestThread thread(CThread::NoCom, true, true);
    thread.m_CrashIn = "Init";
    EXPECT_FALSE(thread.Create("early"));
    EXPECT_EQ(thread.GetThreadHandle(), nullptr);
    EXPECT_EQ(thread.Calls(), "I");
}

// Flag 1 writes a dump into the folder named by LogPath. ':' and '/' in the thread name become
// '_', followed by the thread id in lowercase hex. For example, id 0x1a4 gives
// Scan_job_1_1a4_mini.dmp.
TEST_F(ThreadCrash, DumpFlagWritesADumpOfTheCrashInTheLogFolder) {
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, u"Software\\Tolvane\\Brellwick", u"LogPath",
                              u"C:\\Logs\\Product", CRegStringType::Sz, 0);
    SetQaFlags(1);
    CDebugOutput output;
    CTestThread thread;
    thread.m_CrashIn = "Run";
    ASSERT_TRUE(thread.Create("Scan:job/1"));
    EXPECT_EQ(ExitCodeAfterEnd(thread), 0u);

    char name[64];
    std::snprintf(name, sizeof name, "Scan_job_1_%x_mini.dmp", static_cast<unsigned>(thread.GetThreadId()));
    const std::string path = "C:\\Logs\\Product\\" + std::string(name);
    // The file is read back through its host path by the test's own minidump reader, not by the
    // code that wrote it.
    const jxtest::MinidumpView view = jxtest::ReadMinidump(jxplat::WindowsToHostPath(jxtext::W(path)));
    ASSERT_EQ(view.error, "");
    EXPECT_EQ(view.flags, 6u);
    ASSERT_TRUE(view.hasException);
    EXPECT_EQ(view.exceptionThread, thread.GetThreadId());
    EXPECT_EQ(view.exceptionCode, EXCEPTION_ACCESS_VIOLATION);
    // The output names the full path of the dump, then the exception code.
    EXPECT_NE(output.Text().find("Created Minidump here:\n" + path + "\nc0000005\n"), std::string::npos)
        << output.Text();
}

// Two files of 0x10000000 bytes (256 MiB) each make 512 MiB of *_mini.dmp files in the LogPath
// folder. At that total the handler writes no new dump but still reports the name and the code.
TEST_F(ThreadCrash, NoDumpOnceTheFolderHoldsHalfAGigabyteOfDumps) {
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, u"Software\\Tolvane\\Brellwick", u"LogPath", u"C:\\Logs",
                              CRegStringType::Sz, 0);
    SetQaFlags(1);
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Logs", nullptr));
    for (const char16_t* old : {u"C:\\Logs\\a_mini.dmp", u"C:\\Logs\\b_mini.dmp"}) {
        HANDLE file = CreateFileW(old, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        LARGE_INTEGER size = {};
        size.QuadPart = 0x10000000;
        EXPECT_TRUE(SetFilePointerEx(file, size, nullptr, FILE_BEGIN));
        EXPECT_TRUE(SetEndOfFile(file)); // a sparse file: the size counts, not the disk it takes
        CloseHandle(file);
    }
    CDebugOutput output;
    CTestThread thread;
    thread.m_CrashIn = "Run";
    ASSERT_TRUE(thread.Create("full"));
    ExitCodeAfterEnd(thread);
    EXPECT_NE(output.Text().find("Dump file *not* created - too many dump files existing!\n"),
              std::string::npos);
    EXPECT_NE(output.Text().find("\nfull\nc0000005\n"), std::string::npos) << output.Text();
    WIN32_FIND_DATAW found = {};
    // No file beginning with the thread's name exists, so no dump was started.
    HANDLE search = FindFirstFileW(u"C:\\Logs\\full_*", &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE);
}

TEST_F(ThreadCrash, PassOnFlagEndsTheProcess) {
    SetQaFlags(2);
    // EXPECT_EXIT runs the block in a child process. A crash that is passed on ends the child with
    // the low byte of 0xc0000005, which is 5, and prints the message. If the crash did not end the
    // process, std::_Exit(0) would, and the expected code would not match.
    EXPECT_EXIT(
        {
            CTestThread thread;
            thread.m_CrashIn = "Run";
            thread.Create("fatal");
            WaitForSingleObject(thread.GetThreadHandle(), kLong);
            std::_Exit(0);
        },
        testing::ExitedWithCode(EXCEPTION_ACCESS_VIOLATION & 0xFF), "Unhandled exception 0xc0000005");
}

TEST(MiniDumpPath, FolderFallsBackFromLogPathToTheClientLogToTheTempFolder) {
    jxtest::TempMachineRoot root;
    char id[16];
    std::snprintf(id, sizeof id, "%x", static_cast<unsigned>(GetCurrentThreadId()));
    const std::string temp = "C:\\Users\\Tester\\AppData\\Local\\Temp\\";
    // Without any registry value the dump goes into the temp folder, and a null name becomes
    // "thread".
    EXPECT_EQ(GetMiniDumpPath(nullptr), temp + "thread_" + id + "_mini.dmp");
    // '<', '>' and '"' each become '_', so "a<b>\"c" turns into "a_b__c". The rest of the name,
    // parentheses included, is kept as it is.
    EXPECT_EQ(GetMiniDumpPath("a<b>\"c\xa7(1)"), temp + "a_b__c\xa7(1)_" + id + "_mini.dmp");

    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, u"Software\\Tolvane\\QrvClient", u"settings", u"C:\\Client",
                              CRegStringType::Sz, 0);
    // The settings value leads to its log subfolder, and the call creates that folder.
    EXPECT_EQ(GetMiniDumpPath("w"), "C:\\Client\\log\\w_" + std::string(id) + "_mini.dmp");
    EXPECT_TRUE(jxtest::MachinePathExists(u"C:\\Client\\log"));
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, u"Software\\Tolvane\\Brellwick", u"LogPath", u"C:\\Logs\\",
                              CRegStringType::Sz, 0);
    // LogPath wins over the settings value, and its trailing backslash is not doubled.
    EXPECT_EQ(GetMiniDumpPath("w"), "C:\\Logs\\w_" + std::string(id) + "_mini.dmp");
}
