// User hives: a profile's hive file loaded below HKEY_USERS, seen by enumeration, written through,
// unloaded again with its changes in the file; the privileges and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "jxplat/errhandling.h"
#include "jxplat/machine.h"
#include "jxplat/security.h"
#include "jxplat/text.h"
#include "jxplat/winbase.h"
#include "jxplat/winreg.h"
#include "jxtest/machine_root.h"
#include "privilege_support.h"
#include "registry_test_support.h"

namespace {

using jxregtest::CKey;

constexpr const char16_t* kSid = u"S-1-5-21-1-2-3-1002";
constexpr const char16_t* kHive = u"C:\\Users\\Other\\NTUSER.DAT";

void EnableHivePrivileges(bool enable) {
    jxprivtest::SetPrivileges({SE_BACKUP_NAME, SE_RESTORE_NAME}, enable);
}

std::vector<std::u16string> UsersKeys() {
    std::vector<std::u16string> names;
    for (DWORD index = 0;; ++index) {
        WCHAR name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(HKEY_USERS, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    return names;
}

bool Contains(const std::vector<std::u16string>& names, const char16_t* name) {
    return std::find(names.begin(), names.end(), std::u16string(name)) != names.end();
}

// A fresh hive file at kHive, and the privileges that loading it needs.
void MakeHiveFileAndTakePrivileges() {
    std::filesystem::create_directories(jxplat::MachinePath("drive_c/Users/Other"));
    ASSERT_EQ(jxplat::CreateRegistryHiveFile(kHive), ERROR_SUCCESS);
    EnableHivePrivileges(true);
}

TEST(RegistryHiveLoad, LoadWriteUnloadAndLoadAgain) {
    jxtest::TempMachineRoot root;
    ASSERT_NO_FATAL_FAILURE(MakeHiveFileAndTakePrivileges());

    ASSERT_EQ(RegLoadKeyW(HKEY_USERS, kSid, kHive), ERROR_SUCCESS);
    EXPECT_TRUE(Contains(UsersKeys(), kSid));
    // The information of HKEY_USERS counts the loaded hive among its keys, as the listing does.
    DWORD subKeys = 0;
    ASSERT_EQ(RegQueryInfoKeyW(HKEY_USERS, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, UsersKeys().size());
    const std::u16string key = std::u16string(kSid) + u"\\Software\\Tolvane";
    ASSERT_EQ(jxregtest::WriteString(HKEY_USERS, key.c_str(), 0, u"Name", u"other's"), ERROR_SUCCESS);
    // The key lives in the hive file, not in the HKEY_USERS database.
    CKey open;
    ASSERT_EQ(jxregtest::Open(HKEY_USERS, key.c_str(), KEY_READ, &open), ERROR_SUCCESS);
    EXPECT_EQ(RegUnLoadKeyW(HKEY_USERS, kSid), ERROR_ACCESS_DENIED); // a key of it is open
    RegCloseKey(*open.Out());
    *open.Out() = nullptr;
    ASSERT_EQ(RegUnLoadKeyW(HKEY_USERS, kSid), ERROR_SUCCESS);
    EXPECT_FALSE(Contains(UsersKeys(), kSid));
    CKey gone;
    EXPECT_EQ(jxregtest::Open(HKEY_USERS, key.c_str(), KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegUnLoadKeyW(HKEY_USERS, kSid), ERROR_INVALID_PARAMETER);

    // Loaded again (under another name), the value is there.
    ASSERT_EQ(RegLoadKeyW(HKEY_USERS, u"Copy", kHive), ERROR_SUCCESS);
    std::u16string text;
    EXPECT_EQ(jxregtest::ReadString(HKEY_USERS, u"Copy\\Software\\Tolvane", 0, u"Name", &text),
              ERROR_SUCCESS);
    EXPECT_EQ(text, u"other's");
    EXPECT_EQ(RegLoadKeyW(HKEY_USERS, kSid, kHive), ERROR_SHARING_VIOLATION); // loaded already as "Copy"
    ASSERT_EQ(RegUnLoadKeyW(HKEY_USERS, u"Copy"), ERROR_SUCCESS);
}

// Two hives loaded at once are two hives: a value written below one is not in the other, and each
// unloads on its own.
TEST(RegistryHiveLoad, TwoHivesLoadedAtOnceKeepTheirOwnKeys) {
    jxtest::TempMachineRoot root;
    ASSERT_NO_FATAL_FAILURE(MakeHiveFileAndTakePrivileges());
    constexpr const char16_t* kSecond = u"C:\\Users\\Other\\SECOND.DAT";
    ASSERT_EQ(jxplat::CreateRegistryHiveFile(kSecond), ERROR_SUCCESS);
    ASSERT_EQ(RegLoadKeyW(HKEY_USERS, u"First", kHive), ERROR_SUCCESS);
    ASSERT_EQ(RegLoadKeyW(HKEY_USERS, u"Second", kSecond), ERROR_SUCCESS);
    ASSERT_EQ(jxregtest::WriteString(HKEY_USERS, u"First\\Software", 0, u"Name", u"first"), ERROR_SUCCESS);
    ASSERT_EQ(jxregtest::WriteString(HKEY_USERS, u"Second\\Software", 0, u"Other", u"second"), ERROR_SUCCESS);
    std::u16string text;
    EXPECT_EQ(jxregtest::ReadString(HKEY_USERS, u"First\\Software", 0, u"Name", &text), ERROR_SUCCESS);
    EXPECT_EQ(text, u"first");
    EXPECT_EQ(jxregtest::ReadString(HKEY_USERS, u"Second\\Software", 0, u"Name", &text),
              ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegUnLoadKeyW(HKEY_USERS, u"First"), ERROR_SUCCESS);
    EXPECT_EQ(jxregtest::ReadString(HKEY_USERS, u"Second\\Software", 0, u"Other", &text), ERROR_SUCCESS);
    EXPECT_EQ(text, u"second");
    ASSERT_EQ(RegUnLoadKeyW(HKEY_USERS, u"Second"), ERROR_SUCCESS);
}

// A name below HKEY_USERS that no hive is loaded under is a key of HKEY_USERS itself: two such
// names are two keys, and neither reaches a hive that is loaded under a third name.
TEST(RegistryHiveLoad, NamesWithNoHiveLoadedAreKeysOfTheirOwn) {
    jxtest::TempMachineRoot root;
    ASSERT_NO_FATAL_FAILURE(MakeHiveFileAndTakePrivileges());
    ASSERT_EQ(RegLoadKeyW(HKEY_USERS, kSid, kHive), ERROR_SUCCESS);
    ASSERT_EQ(jxregtest::WriteString(HKEY_USERS, u"S-1-5-18\\Software\\Tolvane", 0, u"Name", u"system's"),
              ERROR_SUCCESS);
    std::u16string text;
    EXPECT_EQ(jxregtest::ReadString(HKEY_USERS, u"S-1-5-18\\Software\\Tolvane", 0, u"Name", &text),
              ERROR_SUCCESS);
    EXPECT_EQ(text, u"system's");
    EXPECT_EQ(jxregtest::ReadString(HKEY_USERS, u"S-1-5-19\\Software\\Tolvane", 0, u"Name", &text),
              ERROR_FILE_NOT_FOUND);
    const std::u16string loaded = std::u16string(kSid) + u"\\Software\\Tolvane";
    EXPECT_EQ(jxregtest::ReadString(HKEY_USERS, loaded.c_str(), 0, u"Name", &text), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegUnLoadKeyW(HKEY_USERS, kSid), ERROR_SUCCESS);
}

// The top key of a loaded hive is the hive's root, a key of its own: a value set on it is kept
// in the hive file.
TEST(RegistryHiveLoad, TheTopKeyOfALoadedHiveHoldsValues) {
    jxtest::TempMachineRoot root;
    ASSERT_NO_FATAL_FAILURE(MakeHiveFileAndTakePrivileges());
    ASSERT_EQ(RegLoadKeyW(HKEY_USERS, kSid, kHive), ERROR_SUCCESS);
    EXPECT_EQ(jxregtest::WriteString(HKEY_USERS, kSid, 0, u"AtTheTop", u"kept"), ERROR_SUCCESS);
    ASSERT_EQ(RegUnLoadKeyW(HKEY_USERS, kSid), ERROR_SUCCESS);
    ASSERT_EQ(RegLoadKeyW(HKEY_USERS, u"Copy", kHive), ERROR_SUCCESS);
    std::u16string text;
    EXPECT_EQ(jxregtest::ReadString(HKEY_USERS, u"Copy", 0, u"AtTheTop", &text), ERROR_SUCCESS);
    EXPECT_EQ(text, u"kept");
    ASSERT_EQ(RegUnLoadKeyW(HKEY_USERS, u"Copy"), ERROR_SUCCESS);
}

// A hive file that cannot be made (its folder is a file) fails the call with what the open said,
// and nothing is left where it was to be.
TEST(RegistryHiveLoad, AHiveFileThatCannotBeMadeFailsTheCall) {
    jxtest::TempMachineRoot root;
    std::filesystem::create_directories(jxplat::MachinePath("drive_c/Users"));
    std::FILE* blocker = std::fopen(jxplat::MachinePath("drive_c/Users/Blocker").c_str(), "w");
    ASSERT_NE(blocker, nullptr);
    std::fclose(blocker);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(jxplat::CreateRegistryHiveFile(u"C:\\Users\\Blocker\\NTUSER.DAT"), ERROR_REGISTRY_CORRUPT);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Blocker/NTUSER.DAT"), std::string::npos) << errors;
    EXPECT_TRUE(std::filesystem::is_regular_file(jxplat::MachinePath("drive_c/Users/Blocker")));
}

TEST(RegistryHiveLoad, RefusalsAndPrivileges) {
    jxtest::TempMachineRoot root;
    std::filesystem::create_directories(jxplat::MachinePath("drive_c/Users/Other"));
    ASSERT_EQ(jxplat::CreateRegistryHiveFile(kHive), ERROR_SUCCESS);
    EXPECT_EQ(jxplat::CreateRegistryHiveFile(kHive), ERROR_ALREADY_EXISTS);

    // Without the backup and restore privileges enabled nothing is loaded.
    EXPECT_EQ(RegLoadKeyW(HKEY_USERS, kSid, kHive), ERROR_PRIVILEGE_NOT_HELD);
    EnableHivePrivileges(true);
    EXPECT_EQ(RegLoadKeyW(HKEY_USERS, kSid, u"C:\\Users\\Nobody\\NTUSER.DAT"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegLoadKeyW(HKEY_LOCAL_MACHINE, kSid, kHive), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegLoadKeyW(HKEY_USERS, u"A\\B", kHive), ERROR_INVALID_PARAMETER);
    // The logged-on user's hive is loaded already.
    const std::u16string user = jxtext::W(jxplat::Machine().user.sid);
    CKey touch;
    ASSERT_EQ(jxregtest::Create(HKEY_CURRENT_USER, u"Software", KEY_READ, &touch), ERROR_SUCCESS);
    EXPECT_EQ(RegLoadKeyW(HKEY_USERS, user.c_str(), kHive), ERROR_ALREADY_EXISTS);
    // A file that is no hive.
    std::filesystem::create_directories(jxplat::MachinePath("drive_c/Users/Bad"));
    {
        FILE* bad = fopen(jxplat::MachinePath("drive_c/Users/Bad/NTUSER.DAT").c_str(), "wb");
        fputs("this is not a registry hive, not at all, and long enough to be read", bad);
        fclose(bad);
    }
    EXPECT_EQ(RegLoadKeyW(HKEY_USERS, u"Bad", u"C:\\Users\\Bad\\NTUSER.DAT"), ERROR_BADDB);

    ASSERT_EQ(RegLoadKeyW(HKEY_USERS, kSid, kHive), ERROR_SUCCESS);
    EnableHivePrivileges(false);
    EXPECT_EQ(RegUnLoadKeyW(HKEY_USERS, kSid), ERROR_PRIVILEGE_NOT_HELD);
    EnableHivePrivileges(true);
    EXPECT_EQ(RegUnLoadKeyW(HKEY_USERS, kSid), ERROR_SUCCESS);
}

// The name of a loaded hive is one key name below HKEY_USERS of at most 255 characters, and its
// file is a regular file of the machine: a folder is no hive file, and a host file stays as it is.
TEST(RegistryHiveLoad, AHiveIsOneNameOfAtMost255CharactersAndAMachineFile) {
    jxtest::TempMachineRoot root;
    ASSERT_NO_FATAL_FAILURE(MakeHiveFileAndTakePrivileges());
    const std::u16string longest(255, u'n');
    const std::u16string tooLong(256, u'n');
    EXPECT_EQ(RegLoadKeyW(HKEY_USERS, nullptr, kHive), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegLoadKeyW(HKEY_USERS, u"", kHive), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegLoadKeyW(HKEY_USERS, tooLong.c_str(), kHive), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegLoadKeyW(HKEY_USERS, kSid, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegLoadKeyW(HKEY_USERS, kSid, u""), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegLoadKeyW(HKEY_USERS, kSid, u"C:\\Users\\Other"), ERROR_FILE_NOT_FOUND);

    std::string hostFolder = (std::filesystem::temp_directory_path() / "jxhive-XXXXXX").string();
    ASSERT_NE(::mkdtemp(hostFolder.data()), nullptr);
    const std::string hostHive = hostFolder + "/NTUSER.DAT";
    std::filesystem::copy_file(jxplat::MachinePath("drive_c/Users/Other/NTUSER.DAT"), hostHive);
    EXPECT_EQ(RegLoadKeyW(HKEY_USERS, kSid, jxplat::HostToWindowsPath(hostHive).c_str()),
              ERROR_ACCESS_DENIED);
    EXPECT_FALSE(Contains(UsersKeys(), kSid));
    std::filesystem::remove_all(hostFolder);

    ASSERT_EQ(RegLoadKeyW(HKEY_USERS, longest.c_str(), kHive), ERROR_SUCCESS);
    EXPECT_TRUE(Contains(UsersKeys(), longest.c_str()));
    EXPECT_EQ(RegUnLoadKeyW(HKEY_USERS, tooLong.c_str()), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegUnLoadKeyW(HKEY_USERS, longest.c_str()), ERROR_SUCCESS);
}

} // namespace

// The root of a loaded hive is no key to delete, even while it has no subkeys: the hive stays
// loaded and usable.
TEST(RegistryHiveLoad, TheRootOfAnEmptyLoadedHiveIsNotDeleted) {
    jxtest::TempMachineRoot root;
    ASSERT_NO_FATAL_FAILURE(MakeHiveFileAndTakePrivileges());
    ASSERT_EQ(RegLoadKeyW(HKEY_USERS, kSid, kHive), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(HKEY_USERS, kSid), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(Contains(UsersKeys(), kSid));
    const std::u16string key = std::u16string(kSid) + u"\\Software";
    EXPECT_EQ(jxregtest::WriteString(HKEY_USERS, key.c_str(), 0, u"Name", u"kept"), ERROR_SUCCESS);
    EXPECT_EQ(RegUnLoadKeyW(HKEY_USERS, kSid), ERROR_SUCCESS);
}

// HKEY_USERS lists a loaded hive with the last-write time of the hive's root, as the root itself
// tells it.
TEST(RegistryHiveLoad, TheListingGivesALoadedHiveTheLastWriteTimeOfItsRoot) {
    jxtest::TempMachineRoot root;
    ASSERT_NO_FATAL_FAILURE(MakeHiveFileAndTakePrivileges());
    ASSERT_EQ(RegLoadKeyW(HKEY_USERS, kSid, kHive), ERROR_SUCCESS);
    ASSERT_EQ(jxregtest::WriteString(HKEY_USERS, kSid, 0, u"AtTheTop", u"kept"), ERROR_SUCCESS);
    FILETIME own = {};
    {
        CKey top;
        ASSERT_EQ(jxregtest::Open(HKEY_USERS, kSid, KEY_READ, &top), ERROR_SUCCESS);
        ASSERT_EQ(RegQueryInfoKeyW(top, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, &own),
                  ERROR_SUCCESS);
    }
    EXPECT_NE(own.dwLowDateTime | own.dwHighDateTime, 0u);
    bool listed = false;
    for (DWORD index = 0;; ++index) {
        WCHAR name[256];
        DWORD length = 256;
        FILETIME written = {};
        if (RegEnumKeyExW(HKEY_USERS, index, name, &length, nullptr, nullptr, nullptr, &written) !=
            ERROR_SUCCESS)
            break;
        if (std::u16string(name, length) != kSid)
            continue;
        listed = true;
        EXPECT_EQ(written.dwLowDateTime, own.dwLowDateTime);
        EXPECT_EQ(written.dwHighDateTime, own.dwHighDateTime);
    }
    EXPECT_TRUE(listed);
    ASSERT_EQ(RegUnLoadKeyW(HKEY_USERS, kSid), ERROR_SUCCESS);
}
