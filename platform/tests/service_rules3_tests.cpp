// Deleting a stopped service removes its whole key, subkeys of subkeys too; a subkey that the hive
// refuses to remove ends the deletion with a failure instead of retrying it for ever.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/time.h>
#include <unistd.h>

#include <windows.h>

#include "jxplat/text.h"
#include "jxtest/machine_root.h"
#include "service_test_support.h"

namespace {

constexpr const WCHAR* kServices = u"SYSTEM\\CurrentControlSet\\Services\\";

// Ends the test program when a call spins: a deletion that retries for ever fails the test at once
// instead of running into the test's time limit. It counts the process's CPU time, so no clock of
// the wall is involved and a slow machine does not trip it.
class CCpuDeadline {
public:
    explicit CCpuDeadline(int seconds) {
        struct sigaction action = {};
        action.sa_handler = [](int) {
            static const char message[] = "the call did not end: it retries for ever\n";
            (void)!write(2, message, sizeof(message) - 1);
            _exit(1);
        };
        sigaction(SIGPROF, &action, &m_previous);
        struct itimerval timer = {};
        timer.it_value.tv_sec = seconds;
        setitimer(ITIMER_PROF, &timer, nullptr);
    }
    ~CCpuDeadline() {
        struct itimerval off = {};
        setitimer(ITIMER_PROF, &off, nullptr);
        sigaction(SIGPROF, &m_previous, nullptr);
    }
    CCpuDeadline(const CCpuDeadline&) = delete;
    CCpuDeadline& operator=(const CCpuDeadline&) = delete;

private:
    struct sigaction m_previous = {};
};

class ServiceKeyDeletion : public ::testing::Test {
protected:
    // Makes <service>\<path> (with the class, when given) below the service's key.
    void AddSubkey(const std::u16string& service, const std::u16string& path,
                   const WCHAR* keyClass = nullptr) {
        HKEY key = nullptr;
        const std::u16string full = kServices + service + u"\\" + path;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, full.c_str(), 0, const_cast<LPWSTR>(keyClass), 0,
                                  KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    static bool KeyExists(const std::u16string& path) {
        HKEY key = nullptr;
        const std::u16string full = kServices + path;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, full.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
            ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }

    // The hive refuses to remove any key that has a class, as a damaged hive refuses a write.
    void RefuseDeletingKeysWithAClass() {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((m_root.Path() + "/registry/HKLM.db").c_str(), &db), SQLITE_OK);
        char* message = nullptr;
        const int code = sqlite3_exec(db,
                                      "CREATE TRIGGER held BEFORE DELETE ON keys WHEN OLD.class IS NOT NULL "
                                      "BEGIN SELECT RAISE(ABORT, 'held'); END;",
                                      nullptr, nullptr, &message);
        EXPECT_EQ(code, SQLITE_OK) << (message ? message : "");
        sqlite3_free(message);
        sqlite3_close(db);
    }

    jxtest::TempMachineRoot m_root;
};

} // namespace

// Every subkey goes, whatever its depth and however many siblings it has.
TEST_F(ServiceKeyDeletion, RemovesEverySubkeyOfAStoppedService) {
    SC_HANDLE service = svctest::CreateTestService(u"JxTree", u"C:\\Jx\\tree.exe");
    ASSERT_NE(service, nullptr);
    for (const WCHAR* path : {u"Enum", u"Parameters", u"Parameters\\Deep", u"Parameters\\Deep\\Deeper",
                              u"Parameters\\Other", u"Security"})
        AddSubkey(u"JxTree", path);

    EXPECT_TRUE(DeleteService(service));
    EXPECT_FALSE(KeyExists(u"JxTree"));
    CloseServiceHandle(service);
}

// A subkey that cannot be removed fails the deletion at once (no endless retry) and stays.
TEST_F(ServiceKeyDeletion, ASubkeyTheHiveKeepsFailsTheDeletion) {
    SC_HANDLE service = svctest::CreateTestService(u"JxHeld", u"C:\\Jx\\held.exe");
    ASSERT_NE(service, nullptr);
    AddSubkey(u"JxHeld", u"Held", u"kept");
    AddSubkey(u"JxHeld", u"Held\\Inner");
    RefuseDeletingKeysWithAClass();

    SetLastError(0);
    {
        CCpuDeadline deadline(10);
        EXPECT_FALSE(DeleteService(service));
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(KeyExists(u"JxHeld\\Held"));
    EXPECT_FALSE(KeyExists(u"JxHeld\\Held\\Inner"));
    CloseServiceHandle(service);
}

// The list of services holds the keys below Services that have a program or a type: a key with
// neither (a group's settings, a leftover) is no service, and its name stays free for a new
// service's display name.
TEST(ServiceListing, AKeyIsAServiceWhenItHasAProgramOrAType) {
    jxtest::TempMachineRoot root;
    const DWORD type = SERVICE_KERNEL_DRIVER;
    const std::u16string image = u"C:\\Jx\\only.exe";
    const struct {
        const WCHAR* name;
        bool hasImage, hasType, listed;
    } cases[] = {
        {u"JxBoth", true, true, true},
        {u"JxImageOnly", true, false, true},
        {u"JxTypeOnly", false, true, true},
        {u"JxNeither", false, false, false},
    };
    for (const auto& c : cases) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kServices + std::u16string(c.name)).c_str(), 0,
                                  nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, u"Group", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"x"), 4);
        if (c.hasImage)
            RegSetValueExW(key, u"ImagePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(image.c_str()),
                           static_cast<DWORD>((image.size() + 1) * sizeof(WCHAR)));
        if (c.hasType)
            RegSetValueExW(key, u"Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof(type));
        RegCloseKey(key);
    }

    const std::vector<jxplat::ServiceInfo> services = jxplat::EnumerateMachineServices();
    for (const auto& c : cases) {
        SCOPED_TRACE(jxtext::N(c.name));
        const bool listed = std::any_of(services.begin(), services.end(),
                                        [&](const jxplat::ServiceInfo& info) { return info.name == c.name; });
        EXPECT_EQ(listed, c.listed);
    }
    // The name of the key that is no service is free as a display name; a service's is not.
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE named = CreateServiceW(scm, u"JxNew", u"JxNeither", SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                     u"C:\\Jx\\new.exe", nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(named, nullptr);
    EXPECT_EQ(CreateServiceW(scm, u"JxOther", u"JxTypeOnly", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"C:\\Jx\\other.exe", nullptr,
                             nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DUPLICATE_SERVICE_NAME));
    CloseServiceHandle(named);
    CloseServiceHandle(scm);
}

// A service name is 1 to 256 characters without a backslash or a slash; the manager refuses any
// other with ERROR_INVALID_NAME, on creating and on opening alike.
TEST(ServiceNames, TheManagerTakesNamesUpTo256CharactersWithoutSeparators) {
    jxtest::TempMachineRoot root;
    const struct {
        std::u16string name;
        bool valid;
    } cases[] = {
        {u"JxPlain", true},
        {std::u16string(255, u'n'), true}, // the longest a registry key takes
        {std::u16string(257, u'n'), false},
        {u"", false},
        {u"Jx\\Back", false},
        {u"Jx/Slash", false},
        {u"/", false},
    };
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(jxtext::N(c.name));
        SetLastError(0);
        SC_HANDLE created = svctest::CreateTestService(c.name, u"C:\\Jx\\named.exe");
        const DWORD createError = GetLastError();
        EXPECT_EQ(created != nullptr, c.valid);
        if (!c.valid)
            EXPECT_EQ(createError, static_cast<DWORD>(ERROR_INVALID_NAME));
        CloseServiceHandle(created);

        SetLastError(0);
        SC_HANDLE opened = OpenServiceW(scm, c.name.c_str(), SERVICE_QUERY_STATUS);
        EXPECT_EQ(opened != nullptr, c.valid);
        if (!c.valid)
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
        CloseServiceHandle(opened);
    }
    CloseServiceHandle(scm);
}
