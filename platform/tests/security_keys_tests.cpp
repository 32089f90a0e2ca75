// Security descriptors kept with registry keys: the default, reading parts, writing a DACL, and
// who may do it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jxplat/errhandling.h"
#include "jxplat/machine.h"
#include "jxplat/security.h"
#include "jxplat/text.h"
#include "jxplat/winbase.h"
#include "jxplat/winreg.h"
#include "jxtest/machine_root.h"
#include "registry_test_support.h"

namespace {

using jxregtest::CKey;

// This is the usual two-call read: a null buffer asks only for the size. Any status other than
// ERROR_INSUFFICIENT_BUFFER from that first call is passed through without a second call. The
// result is empty on every failure, so callers either assert it is non-empty or pass status to
// learn why.
std::vector<BYTE> ReadSecurity(HKEY key, SECURITY_INFORMATION parts, LSTATUS* status = nullptr) {
    DWORD size = 0;
    LSTATUS first = RegGetKeySecurity(key, parts, nullptr, &size);
    // If the first call failed, size is still 0 and the buffer stays empty.
    std::vector<BYTE> descriptor(size);
    LSTATUS second =
        first == ERROR_INSUFFICIENT_BUFFER ? RegGetKeySecurity(key, parts, descriptor.data(), &size) : first;
    if (status)
        *status = second;
    return second == ERROR_SUCCESS ? descriptor : std::vector<BYTE>();
}

// The SID texts of a descriptor's DACL entries, with their masks.
std::vector<std::pair<std::u16string, DWORD>> DaclEntries(std::vector<BYTE>& descriptor) {
    std::vector<std::pair<std::u16string, DWORD>> entries;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    EXPECT_TRUE(GetSecurityDescriptorDacl(descriptor.data(), &present, &dacl, &defaulted));
    // An absent DACL and a NULL DACL both give an empty list, so these two cases cannot be told
    // apart from the result alone.
    if (!present || dacl == nullptr)
        return entries;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        LPVOID ace = nullptr;
        EXPECT_TRUE(GetAce(dacl, i, &ace));
        LPWSTR text = nullptr;
        // Every entry is read through the access-allowed layout, taking the SID at SidStart and
        // the mask next to it.
        EXPECT_TRUE(ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &text));
        entries.emplace_back(text, static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask);
        // The SID text was allocated by ConvertSidToStringSidW and is copied into the pair before
        // it is freed here.
        LocalFree(text);
    }
    return entries;
}

TEST(SecurityKeys, DefaultDescriptorOfMachineAndUserKeys) {
    // The scratch machine root is in force for the whole test, so keys created here do not outlive
    // it.
    jxtest::TempMachineRoot root;
    CKey machine;
    ASSERT_EQ(jxregtest::Create(HKEY_LOCAL_MACHINE, u"Software\\Tolvane\\Sec", KEY_ALL_ACCESS, &machine),
              ERROR_SUCCESS);
    std::vector<BYTE> descriptor =
        ReadSecurity(machine, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION);
    ASSERT_FALSE(descriptor.empty());
    using Entries = std::vector<std::pair<std::u16string, DWORD>>;
    // The default machine-key DACL, in this order: LocalSystem and Administrators with full
    // access, and Users with read access.
    EXPECT_EQ(DaclEntries(descriptor), (Entries{{u"S-1-5-18", KEY_ALL_ACCESS},
                                                {u"S-1-5-32-544", KEY_ALL_ACCESS},
                                                {u"S-1-5-32-545", KEY_READ}}));
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(descriptor.data(), &owner, &defaulted));
    LPWSTR text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(owner, &text));
    EXPECT_EQ(std::u16string(text), u"S-1-5-32-544");
    LocalFree(text);

    // Only the parts asked for: no owner here.
    std::vector<BYTE> daclOnly = ReadSecurity(machine, DACL_SECURITY_INFORMATION);
    // The call still succeeds when the owner was not requested; it reports a null owner instead.
    ASSERT_TRUE(GetSecurityDescriptorOwner(daclOnly.data(), &owner, &defaulted));
    EXPECT_EQ(owner, nullptr);

    CKey user;
    ASSERT_EQ(jxregtest::Create(HKEY_CURRENT_USER, u"Software\\Tolvane", KEY_ALL_ACCESS, &user),
              ERROR_SUCCESS);
    std::vector<BYTE> userDescriptor = ReadSecurity(user, DACL_SECURITY_INFORMATION);
    // A user key's default DACL ends with an entry for the current machine user's own SID.
    EXPECT_EQ(DaclEntries(userDescriptor).back().first, jxtext::W(jxplat::Machine().user.sid));
}

// A kept descriptor that cannot be read (cut inside its header, or naming a part at its end) is
// taken for the key's default one.
TEST(SecurityKeys, ADamagedKeptDescriptorReadsAsTheDefault) {
    jxtest::TempMachineRoot root;
    CKey machine;
    ASSERT_EQ(jxregtest::Create(HKEY_LOCAL_MACHINE, u"Software\\Tolvane\\Sec", KEY_ALL_ACCESS, &machine),
              ERROR_SUCCESS);
    const struct {
        const char* what;
        const char* sql;
    } cases[] = {
        // Revision 1, control SE_SELF_RELATIVE | SE_DACL_PRESENT, and nothing more.
        {"a header cut after its control", "UPDATE keys SET security = X'01000480'"},
        {"an owner at the end of the header",
         "UPDATE keys SET security = X'0100048014000000000000000000000000000000'"},
    };
    using Entries = std::vector<std::pair<std::u16string, DWORD>>;
    for (const auto& c : cases) {
        // The UPDATE has no WHERE clause, so every key in the HKLM hive gets the damaged blob,
        // including the one opened above.
        jxregtest::ExecOnHive(jxplat::MachinePath("registry/HKLM.db"), c.sql);
        std::vector<BYTE> descriptor = ReadSecurity(machine, DACL_SECURITY_INFORMATION);
        // Both damaged blobs must read back exactly as the machine default of three entries, not
        // as an error or an empty DACL.
        EXPECT_EQ(DaclEntries(descriptor), (Entries{{u"S-1-5-18", KEY_ALL_ACCESS},
                                                    {u"S-1-5-32-544", KEY_ALL_ACCESS},
                                                    {u"S-1-5-32-545", KEY_READ}}))
            << c.what;
    }
}

// A kept descriptor whose DACL is its last part is read up to its last byte; one byte less cuts
// the DACL, and the key's default is taken instead.
TEST(SecurityKeys, AKeptDaclEndingTheDescriptorIsRead) {
    jxtest::TempMachineRoot root;
    CKey machine;
    ASSERT_EQ(jxregtest::Create(HKEY_LOCAL_MACHINE, u"Software\\Tolvane\\Sec", KEY_ALL_ACCESS, &machine),
              ERROR_SUCCESS);
    // Header (self-relative, DACL present at 20), then an ACL of 28 bytes: everyone, KEY_ALL_ACCESS.
    const std::string kept = "0100048000000000000000000000000014000000"
                             "02001C0001000000"
                             "000014003F000F00010100000000000100000000";
    using Entries = std::vector<std::pair<std::u16string, DWORD>>;
    // The kept blob is 20 header bytes plus the 28-byte ACL, 48 bytes in all. Dropping the last
    // two hex digits removes one byte, leaving 47, so the ACL no longer fits and the default is
    // read instead.
    const struct {
        const char* what;
        std::string hex;
        Entries want;
    } cases[] = {
        {"the whole descriptor", kept, {{u"S-1-1-0", KEY_ALL_ACCESS}}},
        {"one byte short",
         kept.substr(0, kept.size() - 2),
         {{u"S-1-5-18", KEY_ALL_ACCESS}, {u"S-1-5-32-544", KEY_ALL_ACCESS}, {u"S-1-5-32-545", KEY_READ}}},
    };
    for (const auto& c : cases) {
        // The hex text goes straight into an SQL blob literal, two digits per byte.
        const std::string sql = "UPDATE keys SET security = X'" + c.hex + "'";
        jxregtest::ExecOnHive(jxplat::MachinePath("registry/HKLM.db"), sql.c_str());
        std::vector<BYTE> descriptor = ReadSecurity(machine, DACL_SECURITY_INFORMATION);
        EXPECT_EQ(DaclEntries(descriptor), c.want) << c.what;
    }
}

TEST(SecurityKeys, WrittenDaclIsKeptPerKeyAndView) {
    jxtest::TempMachineRoot root;
    PSID everyone = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(u"S-1-1-0", &everyone));
    alignas(4) BYTE aclBuffer[64];
    PACL dacl = reinterpret_cast<PACL>(aclBuffer);
    ASSERT_TRUE(InitializeAcl(dacl, sizeof(aclBuffer), ACL_REVISION));
    // The written DACL holds a single entry granting KEY_READ to everyone.
    ASSERT_TRUE(AddAccessAllowedAceEx(dacl, ACL_REVISION, 3, KEY_READ, everyone));
    SECURITY_DESCRIPTOR absolute{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION));
    // The absolute descriptor points at dacl, so the buffer must stay alive until
    // RegSetKeySecurity returns.
    ASSERT_TRUE(SetSecurityDescriptorDacl(&absolute, TRUE, dacl, FALSE));

    CKey key64;
    ASSERT_EQ(
        jxregtest::Create(HKEY_LOCAL_MACHINE, u"Software\\Tolvane", KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key64),
        ERROR_SUCCESS);
    // Only the DACL part is written; the read below checks that the owner part was left in place.
    ASSERT_EQ(RegSetKeySecurity(key64, DACL_SECURITY_INFORMATION, &absolute), ERROR_SUCCESS);
    // The owner stays the one it had.
    std::vector<BYTE> descriptor =
        ReadSecurity(key64, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION);
    using Entries = std::vector<std::pair<std::u16string, DWORD>>;
    EXPECT_EQ(DaclEntries(descriptor), (Entries{{u"S-1-1-0", KEY_READ}}));
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(descriptor.data(), &owner, &defaulted));
    EXPECT_NE(owner, nullptr);

    // The 32-bit view's key is another key with its own (default) descriptor.
    CKey key32;
    ASSERT_EQ(
        jxregtest::Create(HKEY_LOCAL_MACHINE, u"Software\\Tolvane", KEY_ALL_ACCESS | KEY_WOW64_32KEY, &key32),
        ERROR_SUCCESS);
    std::vector<BYTE> other = ReadSecurity(key32, DACL_SECURITY_INFORMATION);
    // Three entries is the default DACL, so the write to the 64-bit view did not reach this key.
    EXPECT_EQ(DaclEntries(other).size(), 3u);

    // A handle without WRITE_DAC or READ_CONTROL is refused; bad descriptors too.
    CKey readOnly;
    // The handle is opened with KEY_QUERY_VALUE only, so it holds neither WRITE_DAC nor
    // READ_CONTROL.
    ASSERT_EQ(jxregtest::Open(HKEY_LOCAL_MACHINE, u"Software\\Tolvane", KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                              &readOnly),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetKeySecurity(readOnly, DACL_SECURITY_INFORMATION, &absolute), ERROR_ACCESS_DENIED);
    LSTATUS status = 0;
    // The read is expected to fail, so only the status is kept and the empty result is thrown
    // away.
    ReadSecurity(readOnly, DACL_SECURITY_INFORMATION, &status);
    EXPECT_EQ(status, ERROR_ACCESS_DENIED);
    // This 20-byte buffer is not a valid descriptor, and it must be refused with
    // ERROR_INVALID_SECURITY_DESCR rather than written.
    BYTE garbage[20] = {7};
    EXPECT_EQ(RegSetKeySecurity(key64, DACL_SECURITY_INFORMATION, garbage), ERROR_INVALID_SECURITY_DESCR);
    // Even a KEY_ALL_ACCESS handle cannot read the SACL without the privilege it needs.
    ReadSecurity(key64, SACL_SECURITY_INFORMATION, &status);
    EXPECT_EQ(status, ERROR_PRIVILEGE_NOT_HELD);
    LocalFree(everyone);
}

TEST(SecurityKeys, OnlyAnElevatedAdministratorChangesMachineKeys) {
    jxtest::TempMachineRoot root;
    {
        CKey make;
        ASSERT_EQ(jxregtest::Create(HKEY_LOCAL_MACHINE, u"Software\\Tolvane", KEY_ALL_ACCESS, &make),
                  ERROR_SUCCESS);
    }
    jxplat::MachineDescription machine;
    machine.user.elevated = false;
    // From here on, calls act as the non-elevated user described here.
    root.Describe(machine);
    SECURITY_DESCRIPTOR absolute{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION));
    // A present DACL with a null pointer is a NULL DACL, which imposes no access limits.
    ASSERT_TRUE(SetSecurityDescriptorDacl(&absolute, TRUE, nullptr, FALSE));
    // A non-elevated user is refused when writing to the HKLM root.
    EXPECT_EQ(RegSetKeySecurity(HKEY_LOCAL_MACHINE, DACL_SECURITY_INFORMATION, &absolute),
              ERROR_ACCESS_DENIED);
    CKey user;
    ASSERT_EQ(jxregtest::Create(HKEY_CURRENT_USER, u"Software\\Mine", KEY_ALL_ACCESS, &user), ERROR_SUCCESS);
    // The same descriptor is accepted on a key under the user's own HKEY_CURRENT_USER.
    EXPECT_EQ(RegSetKeySecurity(user, DACL_SECURITY_INFORMATION, &absolute), ERROR_SUCCESS);
    std::vector<BYTE> descriptor = ReadSecurity(user, DACL_SECURITY_INFORMATION);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    // dacl is seeded with a non-null value so that the null check below proves
    // GetSecurityDescriptorDacl wrote null into it.
    PACL dacl = &*reinterpret_cast<PACL>(descriptor.data());
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor.data(), &present, &dacl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_EQ(dacl, nullptr); // a NULL DACL
    // Nor does such a user hold the privilege that reading a SACL needs.
    LSTATUS status = 0;
    // Reading the SACL is refused even on a key this user just wrote to.
    ReadSecurity(user, SACL_SECURITY_INFORMATION, &status);
    EXPECT_EQ(status, ERROR_PRIVILEGE_NOT_HELD);
}

} // namespace
