// A key's security descriptor part by part: each part is written and read alone, and an owner is
// never written away.
#include <gtest/gtest.h>

#include <vector>

#include "jxplat/security.h"
#include "jxplat/text.h"
#include "jxplat/winbase.h"
#include "jxplat/winreg.h"
#include "jxtest/machine_root.h"
#include "privilege_support.h"
#include "registry_test_support.h"

namespace {

// The parts asked for, as RegGetKeySecurity answers them into a buffer of the size it asks back.
std::vector<BYTE> PartsOf(HKEY key, SECURITY_INFORMATION parts) {
    // The null-buffer call reports the needed size. A buffer one byte short must fail again and
    // report the same size: with a size of 20, small goes in as 19 and comes back as 20. Only the
    // third call fills the buffer.
    DWORD size = 0;
    EXPECT_EQ(RegGetKeySecurity(key, parts, nullptr, &size), ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> descriptor(size);
    DWORD small = size - 1;
    EXPECT_EQ(RegGetKeySecurity(key, parts, descriptor.data(), &small), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small, size);
    EXPECT_EQ(RegGetKeySecurity(key, parts, descriptor.data(), &size), ERROR_SUCCESS);
    return descriptor;
}

std::u16string Text(PSID sid) {
    if (sid == nullptr)
        return u"<none>";
    LPWSTR text = nullptr;
    EXPECT_TRUE(ConvertSidToStringSidW(sid, &text));
    std::u16string copy = text ? text : u"";
    LocalFree(text);
    return copy;
}

// The owner pointer points into descriptor's bytes, and Text copies it into a string before
// returning.
std::u16string OwnerOf(std::vector<BYTE>& descriptor) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    EXPECT_TRUE(GetSecurityDescriptorOwner(descriptor.data(), &owner, &defaulted));
    return Text(owner);
}

std::u16string GroupOf(std::vector<BYTE>& descriptor) {
    PSID group = nullptr;
    BOOL defaulted = FALSE;
    EXPECT_TRUE(GetSecurityDescriptorGroup(descriptor.data(), &group, &defaulted));
    return Text(group);
}

// Only presence is reported, so a NULL DACL counts as present.
bool HasDacl(std::vector<BYTE>& descriptor) {
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    EXPECT_TRUE(GetSecurityDescriptorDacl(descriptor.data(), &present, &dacl, &defaulted));
    return present != FALSE;
}

} // namespace

TEST(RegistrySecurityRules, EachPartIsWrittenAndReadAlone) {
    jxtest::TempMachineRoot root;
    jxregtest::CKey key;
    ASSERT_EQ(jxregtest::Create(HKEY_LOCAL_MACHINE, u"Software\\Tolvane\\Parts", KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    PSID admins = nullptr, system = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(u"S-1-5-32-544", &admins));
    ASSERT_TRUE(ConvertStringSidToSidW(u"S-1-5-18", &system));
    SECURITY_DESCRIPTOR given{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&given, SECURITY_DESCRIPTOR_REVISION));
    // given carries system as owner and admins as group, and no DACL.
    ASSERT_TRUE(SetSecurityDescriptorOwner(&given, system, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorGroup(&given, admins, FALSE));

    // The group alone: the owner stays.
    std::vector<BYTE> before = PartsOf(key, OWNER_SECURITY_INFORMATION);
    // The key's owner is recorded before any change, so it can be compared later.
    const std::u16string owner = OwnerOf(before);
    // Only the group part of given is applied, even though given also carries an owner.
    ASSERT_EQ(RegSetKeySecurity(key, GROUP_SECURITY_INFORMATION, &given), ERROR_SUCCESS);
    std::vector<BYTE> group = PartsOf(key, GROUP_SECURITY_INFORMATION);
    EXPECT_EQ(GroupOf(group), u"S-1-5-32-544");
    // A read of the group part alone returns no owner and no DACL.
    EXPECT_EQ(OwnerOf(group), u"<none>") << "only the part asked for";
    EXPECT_FALSE(HasDacl(group));
    std::vector<BYTE> after = PartsOf(key, OWNER_SECURITY_INFORMATION);
    EXPECT_EQ(OwnerOf(after), owner);
    EXPECT_EQ(GroupOf(after), u"<none>");
    EXPECT_FALSE(HasDacl(after));

    // An owner part without an owner is refused and changes nothing.
    SECURITY_DESCRIPTOR noOwner{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&noOwner, SECURITY_DESCRIPTOR_REVISION));
    // noOwner carries a group (system) but no owner. Asking for both parts fails with
    // ERROR_INVALID_OWNER, and the check at 355 shows the group stays admins rather than becoming
    // system.
    ASSERT_TRUE(SetSecurityDescriptorGroup(&noOwner, system, FALSE));
    EXPECT_EQ(RegSetKeySecurity(key, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, &noOwner),
              ERROR_INVALID_OWNER);
    std::vector<BYTE> kept = PartsOf(key, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION);
    EXPECT_EQ(OwnerOf(kept), owner);
    EXPECT_EQ(GroupOf(kept), u"S-1-5-32-544");

    // Now the owner of given, system, is applied, and the earlier group is kept.
    ASSERT_EQ(RegSetKeySecurity(key, OWNER_SECURITY_INFORMATION, &given), ERROR_SUCCESS);
    std::vector<BYTE> changed = PartsOf(key, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION);
    EXPECT_EQ(OwnerOf(changed), u"S-1-5-18");
    EXPECT_EQ(GroupOf(changed), u"S-1-5-32-544");

    // Calls that ask for no part, or give no size pointer, fail with ERROR_INVALID_PARAMETER, as
    // does the parts value 0x100.
    EXPECT_EQ(RegSetKeySecurity(key, 0, &given), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetKeySecurity(key, 0x100, &given), ERROR_INVALID_PARAMETER);
    DWORD size = 0;
    EXPECT_EQ(RegGetKeySecurity(key, OWNER_SECURITY_INFORMATION, nullptr, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegGetKeySecurity(key, 0, nullptr, &size), ERROR_INVALID_PARAMETER);
    // The SIDs from ConvertStringSidToSidW are freed with LocalFree.
    LocalFree(admins);
    LocalFree(system);
}

namespace {

// The SACL part as read back: its control bits and the types of its entries (none: no SACL).
struct CSaclRead {
    // Only the SE_SACL_PRESENT and SE_SACL_PROTECTED bits are kept.
    WORD control = 0;
    std::vector<BYTE> types;
};

CSaclRead SaclOf(HKEY key) {
    std::vector<BYTE> descriptor = PartsOf(key, SACL_SECURITY_INFORMATION);
    CSaclRead read;
    // The buffer is read as a self-relative descriptor, in which Sacl is a byte offset from the
    // start of the buffer; 0 means no SACL, leaving types empty.
    const auto* relative = reinterpret_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(descriptor.data());
    read.control = relative->Control & (SE_SACL_PRESENT | SE_SACL_PROTECTED);
    if (relative->Sacl == 0)
        return read;
    PACL sacl = reinterpret_cast<PACL>(descriptor.data() + relative->Sacl);
    // The type of each entry is collected in order, so the test can check both the count and the
    // kind of entries.
    for (DWORD i = 0; i < sacl->AceCount; ++i) {
        LPVOID ace = nullptr;
        EXPECT_TRUE(GetAce(sacl, i, &ace));
        read.types.push_back(static_cast<ACE_HEADER*>(ace)->AceType);
    }
    return read;
}

} // namespace

// Writing the DACL alone keeps the key's SACL and its marks, and writing the SACL alone keeps the
// DACL.
TEST(RegistrySecurityRules, TheDaclAndTheSaclAreWrittenEachWithoutTheOther) {
    jxtest::TempMachineRoot root;
    jxregtest::CKey key;
    ASSERT_EQ(jxregtest::Create(HKEY_LOCAL_MACHINE, u"Software\\Tolvane\\Audit", KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    // Reading and writing a SACL needs the SE_SECURITY_NAME privilege.
    jxprivtest::SetPrivileges({SE_SECURITY_NAME});
    PSID everyone = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(u"S-1-1-0", &everyone));
    // 64 bytes hold one entry for S-1-1-0: an 8-byte ACL header plus a 20-byte entry, 28 bytes in
    // all.
    alignas(4) BYTE daclBuffer[64], saclBuffer[64];
    PACL dacl = reinterpret_cast<PACL>(daclBuffer);
    ASSERT_TRUE(InitializeAcl(dacl, sizeof(daclBuffer), ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAceEx(dacl, ACL_REVISION, 0, KEY_READ, everyone));
    PACL sacl = reinterpret_cast<PACL>(saclBuffer);
    ASSERT_TRUE(InitializeAcl(sacl, sizeof(saclBuffer), ACL_REVISION));
    // The audit entry is added as an allowed entry, and its type is then changed to
    // SYSTEM_AUDIT_ACE_TYPE; both entry types share the header, mask and SID layout.
    ASSERT_TRUE(AddAccessAllowedAceEx(sacl, ACL_REVISION, 0, KEY_SET_VALUE, everyone));
    LPVOID audit = nullptr;
    ASSERT_TRUE(GetAce(sacl, 0, &audit));
    static_cast<ACE_HEADER*>(audit)->AceType = SYSTEM_AUDIT_ACE_TYPE;

    SECURITY_DESCRIPTOR daclOnly{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&daclOnly, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&daclOnly, TRUE, dacl, FALSE));
    SECURITY_DESCRIPTOR saclOnly{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&saclOnly, SECURITY_DESCRIPTOR_REVISION));
    // The SACL and its present and protected marks are set directly in the descriptor's fields.
    saclOnly.Control |= SE_SACL_PRESENT | SE_SACL_PROTECTED;
    saclOnly.Sacl = sacl;

    ASSERT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &daclOnly), ERROR_SUCCESS);
    // The DACL and then the SACL are written, each alone.
    ASSERT_EQ(RegSetKeySecurity(key, SACL_SECURITY_INFORMATION, &saclOnly), ERROR_SUCCESS);
    std::vector<BYTE> kept = PartsOf(key, DACL_SECURITY_INFORMATION);
    BOOL present = FALSE, defaulted = FALSE;
    PACL read = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(kept.data(), &present, &read, &defaulted));
    ASSERT_TRUE(present && read != nullptr);
    // The DACL keeps its single entry after the SACL write.
    EXPECT_EQ(read->AceCount, 1) << "the DACL written before the SACL";

    // A NULL DACL alone: the SACL stays with its entry and its marks.
    SECURITY_DESCRIPTOR nullDacl{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&nullDacl, SECURITY_DESCRIPTOR_REVISION));
    // present is TRUE with a null ACL, which makes this a NULL DACL rather than no DACL part.
    ASSERT_TRUE(SetSecurityDescriptorDacl(&nullDacl, TRUE, nullptr, FALSE));
    ASSERT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &nullDacl), ERROR_SUCCESS);
    CSaclRead after = SaclOf(key);
    // The SACL written earlier still has its audit entry and both of its marks.
    EXPECT_EQ(after.control, SE_SACL_PRESENT | SE_SACL_PROTECTED);
    EXPECT_EQ(after.types, std::vector<BYTE>{SYSTEM_AUDIT_ACE_TYPE});
    LocalFree(everyone);
}
