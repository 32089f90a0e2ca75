// Keys: creating and opening, deleting (only keys without subkeys), handles of deleted keys,
// volatile keys, malformed paths.
#include <gtest/gtest.h>

#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"
#include "registry_test_support.h"

using namespace jxregtest;

namespace {

// gtest builds a new fixture object for each test, so every test below constructs its own
// TempMachineRoot before its body runs and destroys it afterwards.
class RegistryKeys : public ::testing::Test {
protected:
    jxtest::TempMachineRoot m_root;
};

TEST_F(RegistryKeys, CreateReportsWhetherTheKeyIsNew) {
    CKey first, second;
    DWORD disposition = 0;
    // One call creates both the missing A and B below Software\Jx, which is why the disposition is
    // REG_CREATED_NEW_KEY.
    ASSERT_EQ(ERROR_SUCCESS,
              Create(HKEY_CURRENT_USER, u"Software\\Jx\\A\\B", KEY_READ, &first, &disposition));
    EXPECT_EQ(DWORD(REG_CREATED_NEW_KEY), disposition);
    // The path differs only by a trailing backslash, yet it must resolve to the same key B and
    // report REG_OPENED_EXISTING_KEY.
    ASSERT_EQ(ERROR_SUCCESS,
              Create(HKEY_CURRENT_USER, u"Software\\Jx\\A\\B\\", KEY_READ, &second, &disposition));
    EXPECT_EQ(DWORD(REG_OPENED_EXISTING_KEY), disposition);
    // A was never named on its own; it exists because the first Create made it on the way to B.
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software\\Jx\\A"));
    // An empty subkey opens the key itself again.
    CKey same;
    ASSERT_EQ(ERROR_SUCCESS, Open(first, u"", KEY_READ, &same));
    // The reopened key comes back as a separate handle value, so first and same each hold a handle
    // of their own.
    EXPECT_NE(first.Get(), same.Get());
}

// Each predefined key is its place in the hives: the current configuration is the current hardware
// profile of the machine's hive; a value that names no predefined key is an invalid handle.
TEST_F(RegistryKeys, PredefinedKeysOpenTheirPlaces) {
    // The value is written through root and path and must be read back through sameRoot and
    // samePath. A null samePath stands for path under the user's SID in HKEY_USERS:
    // Software\JxUser becomes <sid>\Software\JxUser.
    const struct {
        HKEY root;
        const char16_t* path;
        HKEY sameRoot;
        const char16_t* samePath;
    } cases[] = {
        {HKEY_CURRENT_CONFIG, u"JxProfile", HKEY_LOCAL_MACHINE,
         u"SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\JxProfile"},
        {HKEY_CURRENT_USER, u"Software\\JxUser", HKEY_USERS, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(jxtext::Utf16ToUtf8(c.path));
        ASSERT_EQ(ERROR_SUCCESS, WriteString(c.root, c.path, 0, u"Name", u"here"));
        std::u16string text;
        const std::u16string samePath =
            c.samePath ? std::u16string(c.samePath)
                       : jxtext::Utf8ToUtf16(jxplat::Machine().user.sid) + u"\\" + c.path;
        EXPECT_EQ(ERROR_SUCCESS, ReadString(c.sameRoot, samePath.c_str(), 0, u"Name", &text));
        EXPECT_EQ(text, u"here");
    }
    // Open and Create both reject each value with ERROR_INVALID_HANDLE, whether the subkey is
    // empty or named.
    for (HKEY unknown : {reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000007)),
                         reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000010))}) {
        CKey key;
        EXPECT_EQ(ERROR_INVALID_HANDLE, Open(unknown, u"", KEY_READ, &key));
        EXPECT_EQ(ERROR_INVALID_HANDLE, Create(unknown, u"JxNowhere", KEY_ALL_ACCESS, &key));
    }
}

TEST_F(RegistryKeys, OnlyKeysWithoutSubkeysAreDeleted) {
    CKey parent;
    // Parent gets both a subkey Child and a value Own of its own, so the test can show which of
    // the two blocks its deletion.
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, u"Software\\Jx\\Parent", KEY_ALL_ACCESS, &parent));
    ASSERT_EQ(ERROR_SUCCESS, WriteString(parent, u"Child", 0, u"Name", u"value"));
    ASSERT_EQ(ERROR_SUCCESS, SetString(parent, u"Own", u"value"));

    // The subkey makes the delete fail with ERROR_ACCESS_DENIED, and Child is left in place.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Jx\\Parent"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software\\Jx\\Parent\\Child"));

    // Names match without regard to case: CHILD removes Child, so the second delete finds nothing.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(parent, u"CHILD"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyW(parent, u"Child"));
    // With Child gone, Parent has only its value left and is deleted through the hive root.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyExW(HKEY_CURRENT_USER, u"Software\\Jx\\Parent", 0, 0));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\Jx\\Parent"));

    // The values went with the key: a new key of that name starts empty.
    CKey again;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, u"Software\\Jx\\Parent", KEY_READ, &again));
    EXPECT_TRUE(ValueNames(again).empty());

    // Roots of hives are not deleted.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_CURRENT_USER, u""));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegDeleteKeyW(HKEY_CURRENT_USER, nullptr));
}

TEST_F(RegistryKeys, HandlesOfADeletedKeyAnswerKeyDeleted) {
    CKey key;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, u"Software\\Jx\\Doomed", KEY_ALL_ACCESS, &key));
    ASSERT_EQ(ERROR_SUCCESS, SetString(key, u"Name", u"value"));
    // Deleted through another handle; a new key of the same name must not revive this handle.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Jx\\Doomed"));
    CKey successor;
    // Creating Doomed\Sub makes a new Doomed, which must not bring the old handle key back to
    // life.
    ASSERT_EQ(ERROR_SUCCESS,
              Create(HKEY_CURRENT_USER, u"Software\\Jx\\Doomed\\Sub", KEY_ALL_ACCESS, &successor));
    ASSERT_EQ(ERROR_SUCCESS, SetString(successor, u"Name", u"value"));

    DWORD size = 0;
    char16_t name[32];
    // The length is counted in characters and matches the 32-element name buffer.
    DWORD length = 32;
    CKey child;
    // Every call through the stale handle answers ERROR_KEY_DELETED: value reads and writes,
    // enumeration, queries, and opening or creating children.
    EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExW(key, u"Name", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(ERROR_KEY_DELETED, SetString(key, u"Name", u"again"));
    EXPECT_EQ(ERROR_KEY_DELETED, RegDeleteValueW(key, u"Name"));
    EXPECT_EQ(ERROR_KEY_DELETED, RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_KEY_DELETED, RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_KEY_DELETED, RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_KEY_DELETED, Open(key, u"Sub", KEY_READ, &child));
    EXPECT_EQ(ERROR_KEY_DELETED, Create(key, u"New", KEY_READ, &child));
    // Closing the stale handle still succeeds. The slot is then set to nullptr so the CKey no
    // longer holds a closed handle.
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(*key.Out()));
    *key.Out() = nullptr;
}

TEST_F(RegistryKeys, VolatileKeysHoldOnlyVolatileKeysAndGoAtRestart) {
    CKey lastingParent;
    // Software\Jx is made here as a lasting key, so that it exists before its volatile child
    // Session.
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, u"Software\\Jx", KEY_READ, &lastingParent));
    HKEY raw = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Jx\\Session", 0, nullptr,
                                             REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &raw, nullptr));
    CKey lasting;
    // Create under the volatile Session is refused with ERROR_CHILD_MUST_BE_VOLATILE. Inner,
    // created with REG_OPTION_VOLATILE, is accepted.
    EXPECT_EQ(ERROR_CHILD_MUST_BE_VOLATILE, Create(raw, u"Lasting", KEY_READ, &lasting));
    HKEY inner = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(raw, u"Inner", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                                             nullptr, &inner, nullptr));
    RegCloseKey(inner);
    RegCloseKey(raw);

    // Session goes together with its volatile child Inner, while the lasting parent Software\Jx
    // stays.
    ASSERT_EQ(ERROR_SUCCESS, jxplat::DeleteVolatileRegistryKeys());
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\Jx\\Session"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software\\Jx"));
}

TEST_F(RegistryKeys, MalformedPathsAreRefused) {
    struct Case {
        std::u16string path;
        LSTATUS expected;
    };
    // A leading backslash and a doubled backslash, which leaves an empty name between them, are
    // bad paths. A single name of 256 characters is an invalid parameter.
    const Case cases[] = {
        {u"\\Software\\Jx", ERROR_BAD_PATHNAME},
        {u"Software\\\\Jx", ERROR_BAD_PATHNAME},
        {u"Software\\" + std::u16string(256, u'k'), ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(jxtext::N(c.path));
        CKey key;
        EXPECT_EQ(c.expected, Create(HKEY_CURRENT_USER, c.path.c_str(), KEY_READ, &key));
        // Open returns the same codes as Create, so the over-long name fails as
        // ERROR_INVALID_PARAMETER rather than as a key that was not found.
        EXPECT_EQ(c.expected, Open(HKEY_CURRENT_USER, c.path.c_str(), KEY_READ, &key));
    }
    CKey longest;
    EXPECT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, (u"Software\\" + std::u16string(255, u'k')).c_str(),
                                    KEY_READ, &longest));
}

} // namespace

// An empty subkey deletes the handle's own key, which needs DELETE access on that handle; a named
// subkey is deleted through a handle of any access.
TEST_F(RegistryKeys, AnEmptySubkeyDeletesTheHandlesOwnKeyOnlyWithDeleteAccess) {
    CKey reader;
    // reader holds only KEY_READ.
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, u"Software\\Jx\\Own", KEY_READ, &reader));
    ASSERT_EQ(ERROR_SUCCESS,
              WriteString(HKEY_CURRENT_USER, u"Software\\Jx\\Own\\Child", 0, u"Name", u"value"));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(reader, u"Child"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\Jx\\Own\\Child"));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(reader, u""));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software\\Jx\\Own"));

    CKey deleter;
    // A second handle to Own adds DELETE to KEY_READ, while reader stays open.
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\Jx\\Own", KEY_READ | DELETE, &deleter));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(deleter, u""));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\Jx\\Own"));
}

namespace {

// Deletes a key and every key below it, the deepest first.
void DeleteTree(HKEY root, const std::u16string& path) {
    std::vector<std::u16string> names;
    {
        CKey key;
        // The names are copied out in this block, and the read handle goes out of scope before any
        // key is deleted.
        ASSERT_EQ(ERROR_SUCCESS, Open(root, path.c_str(), KEY_READ, &key));
        names = SubkeyNames(key);
    }
    // Children are removed first because RegDeleteKeyW refuses a key with subkeys. For
    // Software\Jx\A, A goes first, then Jx, then Software. ASSERT_NO_FATAL_FAILURE stops this
    // caller as well when a nested call fails.
    for (const std::u16string& name : names)
        ASSERT_NO_FATAL_FAILURE(DeleteTree(root, path + u"\\" + name));
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(root, path.c_str())) << jxtext::N(path);
}

// The user's own hive key is a hive's root: not deleted even while it has no subkeys, by either name.
TEST_F(RegistryKeys, TheUsersHiveKeyIsNotDeletedEvenWithoutSubkeys) {
    // A new machine's user keys go first.
    for (const std::u16string& name : SubkeyNames(HKEY_CURRENT_USER))
        ASSERT_NO_FATAL_FAILURE(DeleteTree(HKEY_CURRENT_USER, name));
    // HKEY_CURRENT_USER now has no subkeys, so only its status as a hive root can refuse the
    // deletes below.
    ASSERT_TRUE(SubkeyNames(HKEY_CURRENT_USER).empty());
    const std::u16string sid = jxtext::W(jxplat::Machine().user.sid);
    // The same hive root, addressed by its name under HKEY_USERS and by HKEY_CURRENT_USER with an
    // empty subkey, is refused both ways.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_USERS, sid.c_str()));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_CURRENT_USER, u""));
    EXPECT_TRUE(KeyExists(HKEY_USERS, sid.c_str()));
}

} // namespace
