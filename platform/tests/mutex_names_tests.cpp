// The names of mutexes: which names are one mutex, which are two, and which are refused.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <windows.h>

#include "jxtest/machine_root.h"

namespace {

class MutexNames : public ::testing::Test {
protected:
    jxtest::TempMachineRoot m_Root;
};

// With the first name's handle still open, the second name finds the same mutex or makes another:
// "Local\" is the session's own space, as a name without a prefix; case counts; names that differ
// only where the host cannot write them as they are stay apart.
TEST_F(MutexNames, NamesAreOneMutexOnlyWhenTheyAreTheSame) {
    struct Case {
        const char* name;
        const char16_t* first;
        const char16_t* second;
        bool same;
    };
    const Case cases[] = {
        {"local prefix and none", u"Local\\JxRun", u"JxRun", true},
        {"global and local", u"Global\\JxRun", u"Local\\JxRun", false},
        {"case", u"Global\\JxRun", u"Global\\jxrun", false},
        {"a blank and its escaped form", u"Global\\Jx Run", u"Global\\Jx%20Run", false},
        {"a letter beyond ASCII and its bytes", u"Global\\Jx\u00e9", u"Global\\Jx%C3%A9", false},
        {"an empty name after the prefix and a percent sign", u"Global\\", u"Global\\%", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE first = CreateMutexW(nullptr, FALSE, c.first);
        ASSERT_NE(first, nullptr) << GetLastError();
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
        HANDLE second = CreateMutexW(nullptr, FALSE, c.second);
        ASSERT_NE(second, nullptr) << GetLastError();
        EXPECT_EQ(GetLastError(), c.same ? static_cast<DWORD>(ERROR_ALREADY_EXISTS) : ERROR_SUCCESS);
        CloseHandle(second);
        CloseHandle(first);
    }
}

// A name longer than MAX_PATH, or one with a backslash after its prefix, is refused, by CreateMutexW
// and OpenMutexW alike; OpenMutexW needs a name.
TEST_F(MutexNames, NamesWindowsRefusesAreRefused) {
    struct Case {
        const char* name;
        std::u16string mutexName;
        DWORD error;
    };
    const Case cases[] = {
        {"too long", u"Global\\" + std::u16string(MAX_PATH, u'x'), ERROR_FILENAME_EXCED_RANGE},
        {"a backslash after the prefix", u"Global\\Jx\\Run", ERROR_PATH_NOT_FOUND},
        {"a backslash without a prefix", u"Jx\\Run", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(CreateMutexW(nullptr, FALSE, c.mutexName.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, c.mutexName.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    for (const char16_t* name : {static_cast<const char16_t*>(nullptr), u""}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, name), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

// An unnamed mutex created owned belongs to its creator until it releases it; two unnamed mutexes
// are two.
TEST_F(MutexNames, AnUnnamedMutexCreatedOwnedBelongsToItsCreator) {
    HANDLE owned = CreateMutexW(nullptr, TRUE, nullptr);
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE other = CreateMutexW(nullptr, FALSE, u"");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(owned, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutex(other));
    }).join();
    EXPECT_TRUE(ReleaseMutex(owned));
    EXPECT_FALSE(ReleaseMutex(owned));
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(owned, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutex(owned));
    }).join();
    CloseHandle(other);
    CloseHandle(owned);
}

} // namespace
