// What the machine-wide lock traces when it is not taken: a wait that fails and a mutex that cannot
// be made are traced with their error; a wait that only timed out, the lock being someone else's,
// is no failure and leaves no line.
#include <string>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxbase/machinewidelock.h"
#include "jxplat/debugapi.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"

namespace {

// Kernel calls whose create fails or whose wait answers as a row says.
struct CScriptedKernel {
    static inline bool createFails = false;
    static inline DWORD waitResult = WAIT_OBJECT_0;
    static inline DWORD waitError = ERROR_SUCCESS;

    static HANDLE Create(const WCHAR* name) {
        if (!createFails)
            return CreateMutexW(nullptr, FALSE, name);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    static DWORD Wait(HANDLE, DWORD) {
        SetLastError(waitError);
        return waitResult;
    }
    static void Sleep(DWORD) {}
};

TEST(MachineWideLockTrace, OnlyAFailureIsTracedWithItsError) {
    jxtest::TempMachineRoot root;
    struct {
        const char* what;
        bool createFails;
        DWORD waitResult;
        DWORD waitError;
        const char* traced; // after the lock's name; "" for no line
    } rows[] = {
        {"a wait that timed out", false, WAIT_TIMEOUT, ERROR_SUCCESS, ""},
        {"a wait that failed", false, WAIT_FAILED, ERROR_INVALID_HANDLE, " failed (error 6)"},
        {"a mutex that cannot be made", true, WAIT_OBJECT_0, ERROR_SUCCESS, " cannot be created (error 5)"},
    };
    static const CMachineWideLock::KernelCalls calls = {CScriptedKernel::Create, CScriptedKernel::Wait,
                                                        CScriptedKernel::Sleep};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        CScriptedKernel::createFails = row.createFails;
        CScriptedKernel::waitResult = row.waitResult;
        CScriptedKernel::waitError = row.waitError;
        CMachineWideLock::SetKernelCallsForTesting(&calls);
        CMachineWideLock lock(u"T");
        std::u16string traced;
        jxplat::SetDebugOutputCapture([&](std::u16string_view text) { traced += text; });
        const bool taken = lock.Acquire(0);
        jxplat::SetDebugOutputCapture(nullptr);
        CMachineWideLock::SetKernelCallsForTesting(nullptr);
        EXPECT_FALSE(taken);
        EXPECT_FALSE(lock.IsHeld());
        const std::string text = jxtext::N(traced);
        if (*row.traced == 0) {
            EXPECT_EQ(text, "");
        } else {
            const std::string name = jxtext::N(lock.GetName());
            EXPECT_NE(text.find(name + row.traced), std::string::npos) << text;
        }
    }
}

} // namespace
