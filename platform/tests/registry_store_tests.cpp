// The hive databases: one registry for every process of the machine, and damaged files reported
// with their names instead of being replaced.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "jxplat/machine.h"
#include "jxplat/security.h"
#include "jxplat/winbase.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"
#include "registry/reg_hive.h"
#include "registry_test_support.h"

using namespace jxregtest;

namespace {

class RegistryStore : public ::testing::Test {
protected:
    jxtest::TempMachineRoot m_root;
};

// One byte through a pipe: the two processes take turns without sleeping.
void Signal(int fd) {
    char token = 1;
    ASSERT_EQ(1, write(fd, &token, 1));
}
bool Await(int fd) {
    char token = 0;
    return read(fd, &token, 1) == 1;
}

TEST_F(RegistryStore, ProcessesSeeEachOthersWrites) {
    int toParent[2], toChild[2];
    ASSERT_EQ(0, pipe(toParent));
    ASSERT_EQ(0, pipe(toChild));
    // Forked before this process opens the registry: each process has connections of its own.
    pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        // The child only calls the registry and leaves.
        LSTATUS status = WriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JxVendor", 0, u"Child", u"child");
        if (status == ERROR_SUCCESS)
            status = WriteString(HKEY_CURRENT_USER, u"Software\\JxVendor", 0, u"Child", u"child");
        char token = 1;
        if (write(toParent[1], &token, 1) != 1 || read(toChild[0], &token, 1) != 1)
            _exit(2);
        std::u16string text;
        if (status == ERROR_SUCCESS)
            status = ReadString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JxVendor", 0, u"Parent", &text);
        _exit(status == ERROR_SUCCESS && text == u"parent" ? 0 : 1);
    }
    ASSERT_TRUE(Await(toParent[0]));
    std::u16string text;
    EXPECT_EQ(ERROR_SUCCESS, ReadString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JxVendor", 0, u"Child", &text));
    EXPECT_EQ(u"child", text);
    EXPECT_EQ(ERROR_SUCCESS, ReadString(HKEY_CURRENT_USER, u"Software\\JxVendor", 0, u"Child", &text));
    EXPECT_EQ(u"child", text);
    // The child's connection is still open and must see this write too.
    EXPECT_EQ(ERROR_SUCCESS, WriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JxVendor", 0, u"Parent", u"parent"));
    Signal(toChild[1]);
    int result = 0;
    ASSERT_EQ(child, waitpid(child, &result, 0));
    ASSERT_TRUE(WIFEXITED(result));
    EXPECT_EQ(0, WEXITSTATUS(result)) << "the child did not read the parent's value";
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
        close(fd);
}

TEST_F(RegistryStore, ThreadsShareOneRegistry) {
    constexpr int kThreads = 4;
    constexpr int kKeysEach = 10;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kKeysEach; ++i) {
                std::u16string path = u"Software\\JxThreads\\T" + jxtext::ToText(t * 100 + i);
                std::u16string text;
                if (WriteString(HKEY_CURRENT_USER, path.c_str(), 0, u"v", path) != ERROR_SUCCESS ||
                    ReadString(HKEY_CURRENT_USER, path.c_str(), 0, u"v", &text) != ERROR_SUCCESS ||
                    text != path)
                    ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(0, failures.load());
    CKey parent;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\JxThreads", KEY_READ, &parent));
    EXPECT_EQ(size_t(kThreads * kKeysEach), SubkeyNames(parent).size());
}

// Writes a hive file before the registry first opens it.
void PlantHive(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ForeignDatabase(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE notes(text); PRAGMA user_version=7;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return jxtest::ReadHostFile(path);
}

TEST_F(RegistryStore, ADamagedHiveIsReportedByNameAndLeftAlone) {
    const std::string hive = jxplat::MachinePath("registry/HKLM.db");
    struct Case {
        const char* label;
        std::string bytes;
    };
    std::string garbage(8192, '\0');
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    const Case cases[] = {
        {"garbage bytes", garbage},
        {"a database of something else", ForeignDatabase(m_root.Path() + "/foreign.db")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        m_root.Describe(jxplat::MachineDescription{}); // the registry drops its connections
        PlantHive(hive, c.bytes);

        ::testing::internal::CaptureStderr();
        CKey key;
        DWORD size = 0;
        EXPECT_EQ(ERROR_REGISTRY_CORRUPT, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE", KEY_READ, &key));
        EXPECT_EQ(ERROR_REGISTRY_CORRUPT, Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Jx", KEY_ALL_ACCESS, &key));
        EXPECT_EQ(ERROR_REGISTRY_CORRUPT, SetString(HKEY_LOCAL_MACHINE, u"Name", u"x"));
        EXPECT_EQ(ERROR_REGISTRY_CORRUPT,
                  RegQueryValueExW(HKEY_CLASSES_ROOT, u"", nullptr, nullptr, nullptr, &size));
        EXPECT_EQ(ERROR_REGISTRY_CORRUPT, RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE"));
        std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, errors.find(hive)) << errors;

        // The user's hive is another file and still works; the damaged file is untouched.
        EXPECT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, u"Software\\Jx", 0, u"Name", u"x"));
        EXPECT_TRUE(c.bytes == jxtest::ReadHostFile(hive)) << "the damaged file was changed";
        std::filesystem::remove(hive);
    }
}

// A database that carries a hive's schema version without a hive's tables is a damaged hive too: its
// first statement fails as corruption, not as a failed read or write of a sound hive.
TEST_F(RegistryStore, AHivesVersionWithoutItsTablesIsADamagedHive) {
    const std::string hive = jxplat::MachinePath("registry/HKLM.db");
    const std::string other = m_root.Path() + "/versioned.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(other.c_str(), &db));
    sqlite3_exec(db, "CREATE TABLE notes(text); PRAGMA user_version=1;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    m_root.Describe(jxplat::MachineDescription{}); // the registry drops its connections
    PlantHive(hive, jxtest::ReadHostFile(other));

    ::testing::internal::CaptureStderr();
    CKey key;
    EXPECT_EQ(ERROR_REGISTRY_CORRUPT, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE", KEY_READ, &key));
    EXPECT_EQ(ERROR_REGISTRY_CORRUPT, SetString(HKEY_LOCAL_MACHINE, u"Name", u"x"));
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, errors.find(hive)) << errors;
    EXPECT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, u"Software\\Jx", 0, u"Name", u"x"));
}

TEST_F(RegistryStore, TheUsersKeysThatCannotBeSavedFailTheCallAndAreMadeAtTheNextOne) {
    const std::string hive = jxplat::MachinePath("registry/HKU.db");
    CKey key;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\Classes", KEY_READ, &key));
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Classes"));
    // Every new key now breaks a deferred reference, so the saving of the user's keys fails at its
    // commit and at no step before it.
    ExecOnHive(hive,
               "CREATE TABLE jx_broken(key INTEGER REFERENCES keys(id) DEFERRABLE INITIALLY DEFERRED);"
               "CREATE TRIGGER jx_break AFTER INSERT ON keys BEGIN INSERT INTO jx_broken VALUES(-1); END;");
    m_root.Describe(jxplat::MachineDescription{}); // the next call looks at the user's keys again

    ::testing::internal::CaptureStderr();
    CKey failed;
    EXPECT_NE(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software", KEY_READ, &failed));
    EXPECT_NE(ERROR_SUCCESS, Open(HKEY_USERS, u"", KEY_READ, &failed));
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, errors.find("committing")) << errors;

    ExecOnHive(hive, "DROP TRIGGER jx_break; DROP TABLE jx_broken;");
    CKey classes;
    EXPECT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\Classes", KEY_READ, &classes))
        << "the user's keys were taken as made although their commit failed";
}

// Two connections to one hive file, as two processes hold them: the reads of one registry call see
// one state of the file, whatever the other commits meanwhile; the next call sees the change.
TEST_F(RegistryStore, TheReadsOfOneCallSeeOneStateOfTheFile) {
    using jxplat::registry::JxRegHive;
    const std::string path = m_root.Path() + "/shared.hive";
    const auto id = static_cast<jxplat::registry::RegHiveId>(jxplat::registry::kRegFirstLoadedHive);
    JxRegHive writer(id, path), reader(id, path);
    auto write = [&writer](DWORD step) {
        ASSERT_EQ(ERROR_SUCCESS, writer.Open());
        ASSERT_EQ(ERROR_SUCCESS, writer.Begin());
        ASSERT_EQ(ERROR_SUCCESS, writer.SetValue(jxplat::registry::kRegRootKeyId, u"Step", REG_DWORD,
                                                 reinterpret_cast<const BYTE*>(&step), sizeof step));
        ASSERT_EQ(ERROR_SUCCESS, writer.Commit());
        writer.EndCall();
    };
    auto read = [&reader] {
        jxplat::registry::CRegValue value;
        DWORD step = 0;
        EXPECT_EQ(ERROR_SUCCESS, reader.Open());
        EXPECT_EQ(ERROR_SUCCESS, reader.GetValue(jxplat::registry::kRegRootKeyId, u"Step", &value));
        if (value.data.size() == sizeof step)
            std::memcpy(&step, value.data.data(), sizeof step);
        return step;
    };
    ASSERT_NO_FATAL_FAILURE(write(1));
    EXPECT_EQ(1u, read());
    ASSERT_NO_FATAL_FAILURE(write(2));
    EXPECT_EQ(1u, read()) << "a read of the same call saw another state";
    reader.EndCall();
    EXPECT_EQ(2u, read());
    reader.EndCall();
}

// Another process that writes the hive at the moment this one changes it: the connection it
// writes through is opened here beside the registry's own, and writes when the registry's statement
// that stores the change starts.
struct CHiveMeddler {
    sqlite3* db = nullptr;
    const char* statement = "";
    bool armed = false;
    int tries = 0;
};
CHiveMeddler* g_Meddler = nullptr;

int MeddleAtTheStoringStatement(unsigned type, void*, void* statement, void*) {
    if (type != SQLITE_TRACE_STMT || !g_Meddler || !g_Meddler->armed)
        return 0;
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (!sql || std::strncmp(sql, g_Meddler->statement, std::strlen(g_Meddler->statement)) != 0)
        return 0;
    g_Meddler->armed = false;
    ++g_Meddler->tries;
    // Without a wait: while the registry holds the hive's write lock this write fails at once.
    sqlite3_exec(g_Meddler->db, "UPDATE keys SET last_write=last_write+1 WHERE id=1", nullptr, nullptr,
                 nullptr);
    return 0;
}

int WatchTheRegistryConnection(sqlite3* db, const char**, const sqlite3_api_routines*) {
    if (g_Meddler && db != g_Meddler->db)
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, MeddleAtTheStoringStatement, nullptr);
    return SQLITE_OK;
}

// A key's DACL of one entry (everyone may do everything), as the security change of the race
// below stores it; a new key's DACL has more.
struct COneEntryDacl {
    alignas(4) BYTE acl[64] = {};
    SECURITY_DESCRIPTOR descriptor{};
    COneEntryDacl() {
        PSID everyone = nullptr;
        ConvertStringSidToSidW(u"S-1-1-0", &everyone);
        InitializeAcl(reinterpret_cast<PACL>(acl), sizeof acl, ACL_REVISION);
        AddAccessAllowedAceEx(reinterpret_cast<PACL>(acl), ACL_REVISION, 0, KEY_ALL_ACCESS, everyone);
        LocalFree(everyone);
        InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<PACL>(acl), FALSE);
    }
};

// The number of entries of a key's DACL, or -1 when it cannot be read.
int DaclEntryCount(HKEY root, const char16_t* path) {
    CKey key;
    if (Open(root, path, READ_CONTROL, &key) != ERROR_SUCCESS)
        return -1;
    alignas(8) BYTE buffer[1024];
    DWORD size = sizeof buffer;
    if (RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, buffer, &size) != ERROR_SUCCESS)
        return -1;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(buffer, &present, &dacl, &defaulted) || !present || dacl == nullptr)
        return -1;
    return dacl->AceCount;
}

// A change holds the hive from its check of the key to its commit: a write of another process in
// between neither fails the change nor is lost under it.
TEST_F(RegistryStore, AChangeIsNotFailedByAnotherProcessWritingTheHive) {
    static const COneEntryDacl kOneEntry;
    const struct {
        const char* name;
        const char* statement; // the registry's statement that stores the change
        std::function<LSTATUS(HKEY)> change;
        std::function<bool()> stored;
    } cases[] = {
        {"a value", "INSERT INTO vals", [](HKEY key) { return SetString(key, u"New", u"new"); },
         [] {
             std::u16string text;
             return ReadString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JxRace", 0, u"New", &text) == ERROR_SUCCESS &&
                    text == u"new";
         }},
        {"the key's security", "UPDATE keys SET security",
         [](HKEY key) {
             return RegSetKeySecurity(key, DACL_SECURITY_INFORMATION,
                                      const_cast<SECURITY_DESCRIPTOR*>(&kOneEntry.descriptor));
         },
         [] { return DaclEntryCount(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JxRace") == 1; }},
    };
    const std::string hive = jxplat::MachinePath("registry/HKLM.db");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JxRace", 0, u"Old", u"old"));
        m_root.Describe(jxplat::MachineDescription{}); // the registry's next connection is watched

        CHiveMeddler meddler;
        meddler.statement = c.statement;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(hive.c_str(), &meddler.db));
        g_Meddler = &meddler;
        ASSERT_EQ(SQLITE_OK,
                  sqlite3_auto_extension(reinterpret_cast<void (*)()>(&WatchTheRegistryConnection)));
        CKey key;
        LSTATUS opened = Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JxRace", KEY_SET_VALUE | WRITE_DAC, &key);
        meddler.armed = true;
        const LSTATUS changed = opened == ERROR_SUCCESS ? c.change(key) : opened;
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&WatchTheRegistryConnection));
        g_Meddler = nullptr;
        sqlite3_close(meddler.db);
        m_root.Describe(jxplat::MachineDescription{}); // the watched connection goes

        EXPECT_EQ(ERROR_SUCCESS, opened);
        EXPECT_EQ(1, meddler.tries) << "the change was stored by another statement";
        EXPECT_EQ(ERROR_SUCCESS, changed) << "a write of another process failed the change";
        EXPECT_TRUE(c.stored());
    }
}

// A flush carries what the key's hive holds into the hive file itself, not only its log.
TEST_F(RegistryStore, AFlushWritesTheHiveFile) {
    const std::u16string marker = u"JxFlushMarker-7731";
    const std::string bytes(reinterpret_cast<const char*>(marker.data()), marker.size() * sizeof(char16_t));
    const std::string hive = jxplat::MachinePath("registry/HKLM.db");
    ASSERT_EQ(ERROR_SUCCESS,
              WriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JxFlush", 0, u"Value", marker.c_str()));
    EXPECT_EQ(std::string::npos, jxtest::ReadHostFile(hive).find(bytes)) << "the change waits in the log";
    CKey key;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JxFlush", KEY_READ, &key));
    EXPECT_EQ(ERROR_SUCCESS, RegFlushKey(*key.Out()));
    EXPECT_NE(std::string::npos, jxtest::ReadHostFile(hive).find(bytes));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegFlushKey(reinterpret_cast<HKEY>(0x1234)));
}

} // namespace
