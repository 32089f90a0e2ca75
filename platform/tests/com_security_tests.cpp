// The process-wide security of COM: only a thread that initialised COM sets it, and only once.
#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/combaseapi.h"

TEST(ComSecurity, IsSetOnceByAThreadThatInitialisedCom) {
    EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 0, 0, nullptr, 0, nullptr),
              CO_E_NOTINITIALIZED);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    const HRESULT first = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 0, 0, nullptr, 0, nullptr);
    EXPECT_TRUE(first == S_OK || first == RPC_E_TOO_LATE) << std::hex << first; // once per process
    EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 0, 0, nullptr, 0, nullptr), RPC_E_TOO_LATE);
    CoUninitialize();
}
