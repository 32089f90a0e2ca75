// The merged Classes view and who may change what.
#include <gtest/gtest.h>

#include "jxplat/text.h"
#include "jxtest/machine_root.h"
#include "registry_test_support.h"

using namespace jxregtest;

namespace {

// Each test gets a fresh machine root; calls to Describe on it change the user that later registry
// calls run as.
class RegistryAccess : public ::testing::Test {
protected:
    jxtest::TempMachineRoot m_root;
};

// A failed read returns "<error N>" with the status, so an EXPECT_EQ on the result shows the code
// instead of an empty string.
std::u16string Read(HKEY root, const char16_t* path, const char16_t* name) {
    std::u16string text;
    LSTATUS status = ReadString(root, path, 0, name, &text);
    return status == ERROR_SUCCESS ? text
                                   : u"<error " + jxtext::ToText(static_cast<long long>(status)) + u">";
}

TEST_F(RegistryAccess, ClassesRootMergesTheUserOverTheMachine) {
    // The default value (empty name) is written under both hives so the reads below show which one
    // the merged view returns.
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.jxp", 0, u"", u"machine"));
    ASSERT_EQ(ERROR_SUCCESS,
              WriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.jxp", 0, u"Only", u"machine"));
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, u"Software\\Classes\\.jxp", 0, u"", u"user"));
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\Jx.Machine", 0, u"", u"m"));
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, u"Software\\Classes\\Jx.User", 0, u"", u"u"));

    // Reads see the user's key first and fall through to the machine's.
    EXPECT_EQ(u"user", Read(HKEY_CLASSES_ROOT, u".jxp", u""));
    // ".JXP" finds the key created as ".jxp": names in the Classes view match ignoring case, and
    // "Only" exists under the machine's key alone.
    EXPECT_EQ(u"machine", Read(HKEY_CLASSES_ROOT, u".JXP", u"Only"));
    EXPECT_EQ(u"m", Read(HKEY_CLASSES_ROOT, u"Jx.Machine", u""));
    CKey root;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CLASSES_ROOT, u"", KEY_READ, &root));
    // .jxp exists in both hives but is listed once, so the root lists three keys, not four.
    EXPECT_EQ((std::vector<std::u16string>{u".jxp", u"Jx.Machine", u"Jx.User"}), SubkeyNames(root));
    CKey both;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CLASSES_ROOT, u".jxp", KEY_READ, &both));
    EXPECT_EQ((std::vector<std::u16string>{u"", u"Only"}), ValueNames(both));
    DWORD values = 0;
    // The count agrees with the merged list: 2 values, not the 3 that the user's one and the
    // machine's two would add up to.
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(both, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              &values, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(2u, values);

    // Writes go to the user's key where it exists, else to the machine's.
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CLASSES_ROOT, u".jxp", 0, u"New", u"x"));
    EXPECT_EQ(u"x", Read(HKEY_CURRENT_USER, u"Software\\Classes\\.jxp", u"New"));
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CLASSES_ROOT, u"Jx.Machine", 0, u"New", u"y"));
    EXPECT_EQ(u"y", Read(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\Jx.Machine", u"New"));

    // New keys: below the user's key into the user's Classes, directly below the root into HKLM's.
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CLASSES_ROOT, u"Jx.User\\shell\\open", 0, u"", u"u"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software\\Classes\\Jx.User\\shell\\open"));
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CLASSES_ROOT, u"Jx.Brand\\CurVer", 0, u"", u"m"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\Jx.Brand\\CurVer"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\Classes\\Jx.Brand"));

    // Deleting takes the user's key first.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_CLASSES_ROOT, u".jxp"));
    EXPECT_EQ(u"machine", Read(HKEY_CLASSES_ROOT, u".jxp", u""));
}

TEST_F(RegistryAccess, OnlyAnElevatedAdministratorChangesTheMachine) {
    // These setup writes run before any Describe call, with the root's starting user.
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JxVendor", 0, u"Name", u"kept"));
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\Jx.Machine", 0, u"", u"m"));
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, u"Software\\Classes\\Jx.User", 0, u"", u"u"));

    // Both an administrator who is not elevated and a standard user must get the same refusals;
    // Describe switches the user each round.
    for (bool administrator : {true, false}) {
        SCOPED_TRACE(administrator ? "administrator, not elevated" : "standard user");
        jxplat::MachineDescription machine;
        machine.user.administrator = administrator;
        machine.user.elevated = false;
        m_root.Describe(machine);

        CKey key;
        DWORD disposition = 0;
        // Creating a key that does not exist is refused even when only KEY_READ is asked for.
        EXPECT_EQ(ERROR_ACCESS_DENIED, Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JxOther", KEY_READ, &key));
        EXPECT_EQ(ERROR_ACCESS_DENIED, Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JxVendor", KEY_WRITE, &key));
        EXPECT_EQ(ERROR_ACCESS_DENIED, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JxVendor", KEY_SET_VALUE, &key));
        EXPECT_EQ(ERROR_ACCESS_DENIED, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JxVendor", KEY_ALL_ACCESS, &key));
        // Setting a value directly on the HKEY_LOCAL_MACHINE root is refused as well.
        EXPECT_EQ(ERROR_ACCESS_DENIED, SetString(HKEY_LOCAL_MACHINE, u"Name", u"x"));
        EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JxVendor"));
        EXPECT_EQ(ERROR_ACCESS_DENIED, WriteString(HKEY_CLASSES_ROOT, u"Jx.Machine", 0, u"", u"x"));
        EXPECT_EQ(ERROR_ACCESS_DENIED, WriteString(HKEY_CLASSES_ROOT, u"Jx.New", 0, u"", u"x"));

        // Reading works; an existing key opens through RegCreateKeyExW for reading.
        EXPECT_EQ(u"kept", Read(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JxVendor", u"Name"));
        EXPECT_EQ(ERROR_SUCCESS,
                  Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JxVendor", KEY_READ, &key, &disposition));
        EXPECT_EQ(DWORD(REG_OPENED_EXISTING_KEY), disposition);
        // MAXIMUM_ALLOWED grants what the user may have: reading only.
        CKey most;
        // MAXIMUM_ALLOWED opens without an error but grants only read rights, so SetString through
        // that handle fails.
        ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JxVendor", MAXIMUM_ALLOWED, &most));
        EXPECT_EQ(ERROR_ACCESS_DENIED, SetString(most, u"Name", u"x"));

        // The user's own hive, also through the Classes view, stays writable.
        EXPECT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, u"Software\\JxVendor", 0, u"Name", u"mine"));
        // Jx.User exists under the user's Classes, so this write lands in HKEY_CURRENT_USER and
        // succeeds.
        EXPECT_EQ(ERROR_SUCCESS, WriteString(HKEY_CLASSES_ROOT, u"Jx.User", 0, u"", u"mine"));
    }
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Jx.New"));
}

// Generic rights stand for their key rights; a standard user writes only below the own SID of
// HKEY_USERS, and what was opened for reading does not write even where the user may.
TEST_F(RegistryAccess, GenericRightsAndTheUsersOwnHiveDecideWhatAKeyMayWrite) {
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JxVendor", 0, u"Name", u"kept"));
    {
        // An elevated administrator: generic write and all, and the most allowed, write the machine.
        CKey all, most, read;
        ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JxVendor", GENERIC_ALL, &all));
        EXPECT_EQ(ERROR_SUCCESS, SetString(all, u"Name", u"all"));
        ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JxVendor", MAXIMUM_ALLOWED, &most));
        EXPECT_EQ(ERROR_SUCCESS, SetString(most, u"Name", u"most"));
        ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JxVendor", GENERIC_READ, &read));
        // GENERIC_READ maps to read rights only, so the value keeps "most" from the
        // MAXIMUM_ALLOWED handle.
        EXPECT_EQ(ERROR_ACCESS_DENIED, SetString(read, u"Name", u"read"));
        EXPECT_EQ(u"most", Read(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JxVendor", u"Name"));
    }
    jxplat::MachineDescription machine;
    machine.user.administrator = false;
    machine.user.elevated = false;
    m_root.Describe(machine);
    const std::u16string own = jxtext::Utf8ToUtf16(machine.user.sid) + u"\\Software\\JxVendor";

    CKey key;
    EXPECT_EQ(ERROR_ACCESS_DENIED, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JxVendor", GENERIC_WRITE, &key));
    EXPECT_EQ(ERROR_ACCESS_DENIED, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JxVendor", GENERIC_ALL, &key));
    CKey read;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JxVendor", GENERIC_READ, &read));
    EXPECT_EQ(ERROR_ACCESS_DENIED, SetString(read, u"Name", u"x"));

    EXPECT_EQ(ERROR_SUCCESS, WriteString(HKEY_USERS, own.c_str(), 0, u"Name", u"mine"));
    EXPECT_EQ(u"mine", Read(HKEY_CURRENT_USER, u"Software\\JxVendor", u"Name"));
    CKey mineWrite, mineRead;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\JxVendor", GENERIC_WRITE, &mineWrite));
    EXPECT_EQ(ERROR_SUCCESS, SetString(mineWrite, u"Name", u"again"));
    // Even in the user's own hive a handle opened with GENERIC_READ cannot write: the rights of
    // the handle decide, not only what the user may do.
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\JxVendor", GENERIC_READ, &mineRead));
    EXPECT_EQ(ERROR_ACCESS_DENIED, SetString(mineRead, u"Name", u"x"));
    // .DEFAULT is not the user's SID, so writing below it is refused.
    EXPECT_EQ(ERROR_ACCESS_DENIED,
              WriteString(HKEY_USERS, u".DEFAULT\\Software\\JxVendor", 0, u"Name", u"x"));
    // "again" shows the refused writes changed nothing.
    EXPECT_EQ(u"again", Read(HKEY_USERS, own.c_str(), u"Name"));
}

} // namespace
