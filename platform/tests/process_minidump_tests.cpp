// MiniDumpWriteDump writes the minidump container of a process of the machine (read back by an
// independent reader) and refuses anything else; structured exceptions and suspended threads.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include <dbghelp.h>
#include <windows.h>

#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"
#include "jxtest/minidump_reader.h"
#include "jxtest/waiting_process.h"
#include "kernel_test_threads.h"

namespace {

// Opens the dump file write-only and unshared; CREATE_ALWAYS empties an existing file of that
// name, so each test writes into a zero-length file. On failure it gives INVALID_HANDLE_VALUE,
// which every caller asserts against before dumping.
HANDLE CreateDumpFile(const std::u16string& path) {
    return CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

} // namespace

TEST(MiniDump, DumpOfAMachineProcessReadsBackWithItsThreadsAndModules) {
    jxtest::TempMachineRoot root;
    jxtest::CWaitingProcess child(u"C:\\Tools\\agent.exe");
    ASSERT_TRUE(child.Started());
    // CreateDirectoryW fails if the directory exists, so this assertion relies on the fresh
    // machine root made just above.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\dumps", nullptr));
    HANDLE file = CreateDumpFile(u"C:\\dumps\\agent.dmp");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The flags read back should equal this type: MiniDumpWithFullMemory (2) or'd with
    // MiniDumpWithHandleData (4) gives the 6 expected below.
    const auto type = static_cast<MINIDUMP_TYPE>(MiniDumpWithFullMemory | MiniDumpWithHandleData);
    EXPECT_TRUE(MiniDumpWriteDump(child.m_info.hProcess, child.m_info.dwProcessId, file, type, nullptr,
                                  nullptr, nullptr));
    // The file is closed before reading so that everything written is on the host file the reader
    // opens.
    CloseHandle(file);

    // The reader gets the host path of the dump, not the machine path, and reads the file
    // independently of the writer.
    const jxtest::MinidumpView view =
        jxtest::ReadMinidump(jxplat::WindowsToHostPath(u"C:\\dumps\\agent.dmp"));
    ASSERT_EQ(view.error, "");
    // Three streams for a dump written without exception information; compare with the four
    // expected when an exception is passed.
    EXPECT_EQ(view.streams, 3u);
    EXPECT_EQ(view.flags, 6u);
    EXPECT_EQ(view.architecture, 9u); // a 64-bit machine
    EXPECT_EQ(view.major, 10u);
    EXPECT_EQ(view.build, 19045u);
    ASSERT_FALSE(view.threads.empty());
    EXPECT_EQ(view.threads[0], child.m_info.dwProcessId); // the main thread has the process's id
    EXPECT_FALSE(view.modules.empty());
    for (const std::string& module : view.modules)
        EXPECT_EQ(module.rfind("Z:\\", 0), 0u) << module; // host files as the engine names them
    EXPECT_FALSE(view.hasException);
}

TEST(MiniDump, OwnProcessWithTheExceptionOfTheDumpingThread) {
    jxtest::TempMachineRoot root;
    HANDLE file = CreateDumpFile(u"C:\\self.dmp");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The body raises and the filter writes the dump while the exception is still being
    // dispatched, so the pointers it passes are live. The filter returns
    // EXCEPTION_EXECUTE_HANDLER, which makes TryExcept report true.
    const bool handled = jxplat::TryExcept(
        [] { RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr); },
        [&](PEXCEPTION_POINTERS pointers) -> LONG {
            // ClientPointers is FALSE: the pointers are in the dumping process's own memory, which
            // here is also the dumped process.
            MINIDUMP_EXCEPTION_INFORMATION exception = {GetCurrentThreadId(), pointers, FALSE};
            EXPECT_TRUE(MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal,
                                          &exception, nullptr, nullptr));
            return EXCEPTION_EXECUTE_HANDLER;
        });
    EXPECT_TRUE(handled);
    CloseHandle(file);
    const jxtest::MinidumpView view = jxtest::ReadMinidump(jxplat::WindowsToHostPath(u"C:\\self.dmp"));
    ASSERT_EQ(view.error, "");
    // With exception information the dump counts four streams, the exception stream among them.
    EXPECT_EQ(view.streams, 4u);
    ASSERT_TRUE(view.hasException);
    EXPECT_EQ(view.exceptionThread, GetCurrentThreadId());
    EXPECT_EQ(view.exceptionCode, EXCEPTION_ACCESS_VIOLATION);
    // The dumping thread must also appear in the thread list, not only as the exception's thread.
    EXPECT_NE(std::find(view.threads.begin(), view.threads.end(), GetCurrentThreadId()), view.threads.end());
}

// The module list names each mapped file once, however many mappings it has; a mapping of a file
// deleted since is no module, nor is memory that no file backs.
TEST(MiniDump, TheModuleListNamesEachMappedFileOnce) {
    jxtest::TempMachineRoot root;
    ASSERT_TRUE(CreateDirectoryW(u"C:\\maps", nullptr));
    const std::string kept = jxplat::WindowsToHostPath(u"C:\\maps\\kept.bin");
    const std::string gone = jxplat::WindowsToHostPath(u"C:\\maps\\gone.bin");
    std::vector<void*> mappings;
    for (const std::string& path : {kept, gone}) {
        // Each file is three pages long, so both mappings below lie inside it.
        std::ofstream(path, std::ios::binary) << std::string(3 * 4096, 'm');
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // Page 1 is skipped, so the two mappings are not contiguous in the file and cannot show as
        // one merged region.
        for (off_t page : {0, 2}) { // two mappings apart: two lines of the process's map
            void* at = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, page * 4096);
            ASSERT_NE(at, MAP_FAILED);
            mappings.push_back(at);
        }
        ::close(fd);
    }
    // Deleting a file that is still mapped keeps the mapping, so the dump sees a mapping whose
    // file no longer exists.
    ASSERT_EQ(::unlink(gone.c_str()), 0);
    HANDLE file = CreateDumpFile(u"C:\\maps\\self.dmp");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, nullptr,
                                  nullptr, nullptr));
    CloseHandle(file);
    // The mappings are released only after the dump, so they were present while it was written.
    for (void* at : mappings)
        ::munmap(at, 4096);

    const jxtest::MinidumpView view = jxtest::ReadMinidump(jxplat::WindowsToHostPath(u"C:\\maps\\self.dmp"));
    ASSERT_EQ(view.error, "");
    const auto named = [&](const std::string& hostPath) {
        // Modules are named in the machine's Windows form, so each host path is converted the same
        // way and then to UTF-8 before counting.
        const std::string name = jxtext::Utf16ToUtf8(jxplat::HostToWindowsPath(hostPath));
        return std::count(view.modules.begin(), view.modules.end(), name);
    };
    EXPECT_EQ(named(kept), 1);
    EXPECT_EQ(named(gone), 0);
    EXPECT_EQ(named(gone + " (deleted)"), 0);
    std::vector<std::string> sorted = view.modules;
    std::sort(sorted.begin(), sorted.end());
    // On the sorted list, adjacent_find finds any two equal neighbours, so end() means no module
    // is named twice.
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    for (const std::string& module : view.modules)
        EXPECT_EQ(module.find('['), std::string::npos) << module; // no heap, stack or anonymous memory
}

TEST(MiniDump, RefusesWhatIsNoRunningProcessOfTheMachine) {
    jxtest::TempMachineRoot root;
    jxtest::CWaitingProcess child(u"C:\\Tools\\short.exe");
    // A manual-reset event in the unsignalled state, used only as a handle that is no process.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE file = CreateDumpFile(u"C:\\refused.dmp");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Each row pairs a handle with an id that does not match it and the last error expected; the
    // first row's handle is not a process at all.
    const struct {
        HANDLE process;
        DWORD id;
        DWORD error;
    } rows[] = {
        {event, child.m_info.dwProcessId, ERROR_INVALID_HANDLE},
        {child.m_info.hProcess, child.m_info.dwProcessId + 1, ERROR_INVALID_PARAMETER},
        {GetCurrentProcess(), 1, ERROR_INVALID_PARAMETER}, // the pseudo-handle is this process only
    };
    for (const auto& row : rows) {
        // Clearing the error first ensures the error checked is set by this call.
        SetLastError(0);
        EXPECT_FALSE(MiniDumpWriteDump(row.process, row.id, file, MiniDumpNormal, nullptr, nullptr, nullptr));
        EXPECT_EQ(GetLastError(), row.error);
    }
    // From here on the child is released, and a handle of the machine's own child is refused with
    // access denied rather than an argument error.
    child.Release();
    EXPECT_FALSE(MiniDumpWriteDump(child.m_info.hProcess, child.m_info.dwProcessId, file, MiniDumpNormal,
                                   nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(file);
    CloseHandle(event);
    // All four calls were refused and the file was created empty, so its size stays zero.
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    ASSERT_TRUE(GetFileAttributesExW(u"C:\\refused.dmp", GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 0u); // nothing was written
}

// A process that has ended is refused through any handle of it: one that opened it by its id sees
// it end through the machine's process table.
TEST(MiniDump, AnEndedProcessIsRefusedThroughAnOpenedHandle) {
    jxtest::TempMachineRoot root;
    jxtest::CWaitingProcess child(u"C:\\Tools\\short.exe");
    // A second handle taken by id, separate from the one the start returned, so the refusal must
    // come from the process table, not from the handle's own record.
    HANDLE opened = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, child.m_info.dwProcessId);
    ASSERT_NE(opened, nullptr) << GetLastError();
    child.Release();
    HANDLE file = CreateDumpFile(u"C:\\ended.dmp");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    SetLastError(0);
    EXPECT_FALSE(
        MiniDumpWriteDump(opened, child.m_info.dwProcessId, file, MiniDumpNormal, nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(file);
    CloseHandle(opened);
}

// A running child whose row in the process table names another host process (its id passed on,
// the start time another's) is refused: the handle alone does not prove which process the id names.
TEST(MiniDump, AChildWhoseRowNamesAnotherHostProcessIsRefused) {
    jxtest::TempMachineRoot root;
    jxtest::CWaitingProcess child(u"C:\\Tools\\reused.exe");
    ASSERT_TRUE(child.Started());
    // The rows are put back afterwards, so that the child can be ended as the machine's own.
    std::vector<std::pair<std::string, std::string>> rows;
    // Every row of the table is saved and altered, not only the child's; the saved text lets the
    // tear-down find them as they were.
    for (const auto& entry : std::filesystem::directory_iterator(root.Path() + "/processes/table"))
        rows.emplace_back(entry.path().string(), jxtest::ReadHostFile(entry.path().string()));
    for (const auto& [path, original] : rows) {
        std::string text = original;
        const size_t at = text.find("\"hostStart\":");
        ASSERT_NE(at, std::string::npos);
        // `"hostStart":` is 12 characters, so "1" goes in front of the value's first digit; a
        // start time of 12345 becomes 112345, which no longer matches the running host process.
        text.insert(at + 12, "1");
        std::ofstream(path, std::ios::trunc) << text;
    }
    HANDLE file = CreateDumpFile(u"C:\\reused.dmp");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    SetLastError(0);
    EXPECT_FALSE(MiniDumpWriteDump(child.m_info.hProcess, child.m_info.dwProcessId, file, MiniDumpNormal,
                                   nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(file);
    // Writing the saved text back lets the machine end the child as its own during tear-down.
    for (const auto& [path, original] : rows)
        std::ofstream(path, std::ios::trunc) << original;
}

// The exception stream holds as many parameters as the record counts, at most the record's room,
// and nothing of the slots the record does not count.
TEST(MiniDump, TheExceptionStreamHoldsTheParametersTheRecordCounts) {
    jxtest::TempMachineRoot root;
    // Reads size bytes at offset at as a little-endian number; bytes past the end of the file are
    // taken as zero, so a short file gives small values instead of a read out of range.
    const auto Le = [](const std::string& bytes, size_t at, size_t size) {
        unsigned long long value = 0;
        for (size_t i = 0; i < size && at + i < bytes.size(); ++i)
            value |= static_cast<unsigned long long>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
        return value;
    };
    const struct {
        DWORD counted;
        DWORD written;
    } rows[] = {{2, 2}, {0, 0}, {40, EXCEPTION_MAXIMUM_PARAMETERS}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.counted);
        EXCEPTION_RECORD record{};
        record.ExceptionCode = 0xE0004321u;
        record.NumberParameters = row.counted;
        // Every slot is filled, counted or not, so a slot copied beyond the count would show as
        // nonzero in the dump.
        for (DWORD i = 0; i < EXCEPTION_MAXIMUM_PARAMETERS; ++i)
            record.ExceptionInformation[i] = 0x100 + i;
        EXCEPTION_POINTERS pointers{&record, nullptr};
        MINIDUMP_EXCEPTION_INFORMATION exception = {GetCurrentThreadId(), &pointers, FALSE};
        // The same path serves every row; CREATE_ALWAYS empties it, so no bytes from a previous
        // row remain.
        HANDLE file = CreateDumpFile(u"C:\\params.dmp");
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal,
                                      &exception, nullptr, nullptr));
        CloseHandle(file);
        const std::string host = jxplat::WindowsToHostPath(u"C:\\params.dmp");
        ASSERT_EQ(jxtest::ReadMinidump(host).error, "");
        std::ifstream in(host, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t stream = 0;
        // The header keeps the stream count at offset 8 and the directory's offset at 12; each
        // directory entry is 12 bytes, with the type first and the stream's offset at +8. If
        // several entries match, the last wins.
        for (size_t k = 0, count = Le(bytes, 8, 4), directory = Le(bytes, 12, 4); k < count; ++k)
            if (Le(bytes, directory + 12 * k, 4) == 6 /* the exception stream */)
                stream = Le(bytes, directory + 12 * k + 8, 4);
        ASSERT_NE(stream, 0u);
        // The exception stream starts with the thread id and 4 bytes of alignment, so the record
        // begins 8 bytes in; its parameter count lies at +24 and the 8-byte parameters from +32.
        const size_t recordAt = stream + 8;
        EXPECT_EQ(Le(bytes, recordAt, 4), 0xE0004321u);
        EXPECT_EQ(Le(bytes, recordAt + 24, 4), row.written);
        for (DWORD i = 0; i < EXCEPTION_MAXIMUM_PARAMETERS; ++i)
            EXPECT_EQ(Le(bytes, recordAt + 32 + 8 * i, 8), i < row.written ? 0x100 + i : 0) << "slot " << i;
    }
}

TEST(StructuredException, FilterDecidesBetweenHandlerAndTheNextBlock) {
    const ULONG_PTR arguments[] = {7, 9};
    DWORD seenCode = 0, seenCount = 0;
    // The outer block sees what the inner filter passes on.
    const bool outer = jxplat::TryExcept(
        [&] {
            // The inner filter only records the count and passes the exception on, so the outer
            // filter sees it next and its handler runs.
            jxplat::TryExcept([&] { RaiseException(0xE0001234u, 0, 2, arguments); },
                              [&](PEXCEPTION_POINTERS pointers) -> LONG {
                                  seenCount = pointers->ExceptionRecord->NumberParameters;
                                  return EXCEPTION_CONTINUE_SEARCH;
                              });
            // Reached only if the inner TryExcept returned normally, which an exception passed on
            // must not do.
            ADD_FAILURE() << "the inner block went on";
        },
        [&](PEXCEPTION_POINTERS pointers) -> LONG {
            seenCode = pointers->ExceptionRecord->ExceptionCode;
            return EXCEPTION_EXECUTE_HANDLER;
        });
    EXPECT_TRUE(outer);
    EXPECT_EQ(seenCode, 0xE0001234u);
    EXPECT_EQ(seenCount, 2u);
    // A C++ exception shows as the C++ runtime's code; a body that ends normally is no exception.
    EXPECT_TRUE(jxplat::TryExcept([] { throw std::runtime_error("x"); },
                                  [&](PEXCEPTION_POINTERS pointers) -> LONG {
                                      seenCode = pointers->ExceptionRecord->ExceptionCode;
                                      return EXCEPTION_EXECUTE_HANDLER;
                                  }));
    EXPECT_EQ(seenCode, EXCEPTION_CPP_EXCEPTION);
    // A body that raises nothing leaves the filter uncalled, and TryExcept returns false.
    EXPECT_FALSE(
        jxplat::TryExcept([] {}, [](PEXCEPTION_POINTERS) -> LONG { return EXCEPTION_EXECUTE_HANDLER; }));
}

TEST(StructuredException, UnhandledInAThreadEndsTheProcessWithItsCode) {
    // The raise is in a thread with no handler, so the whole process must end. _Exit(0) is reached
    // only if it did not, and that exit code then fails the check.
    EXPECT_EXIT(
        {
            HANDLE thread = kerneltest::StartThread(
                []() -> DWORD { RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr); });
            WaitForSingleObject(thread, kerneltest::kLong);
            std::_Exit(0);
        },
        testing::ExitedWithCode(EXCEPTION_ACCESS_VIOLATION & 0xFF), "Unhandled exception 0xc0000005");
}

TEST(SuspendThread, HoldsTheThreadWhenItsWaitReturnsUntilResumed) {
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE passed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = kerneltest::StartThread([&]() -> DWORD {
        WaitForSingleObject(go, INFINITE);
        SetEvent(passed);
        return 0;
    });
    ASSERT_NE(thread, nullptr);
    // The thread is still waiting on go, so it was not suspended before and the previous count is
    // 0.
    EXPECT_EQ(SuspendThread(thread), 0u);
    SetEvent(go);
    // Yielding repeatedly gives the thread the chance to run; if the suspension did not hold it,
    // passed would be set by now.
    for (int turn = 0; turn < 100; ++turn)
        SwitchToThread();
    EXPECT_EQ(WaitForSingleObject(passed, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // Resuming returns the count before the call, 1, and lets the thread go on past its wait.
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(passed, kerneltest::kLong), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, kerneltest::kLong), WAIT_OBJECT_0);
    // A thread that has ended cannot be suspended: the call returns the all-ones value and sets
    // access denied.
    EXPECT_EQ(SuspendThread(thread), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    for (HANDLE handle : {go, passed, thread})
        CloseHandle(handle);
}
