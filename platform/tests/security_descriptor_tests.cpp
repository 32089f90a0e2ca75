// SIDs, ACLs and security descriptors against their documented binary layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "jxplat/errhandling.h"
#include "jxplat/security.h"
#include "jxplat/winbase.h"
#include "jxplat/winerror.h"
#include "jxplat/winreg.h"
#include "jxplat/text.h"
#include "security/security_codec.h"

namespace {

std::vector<BYTE> Sid(const char16_t* text) {
    PSID sid = nullptr;
    EXPECT_TRUE(ConvertStringSidToSidW(text, &sid)) << GetLastError();
    if (sid == nullptr)
        return {};
    const auto* bytes = static_cast<const BYTE*>(sid);
    std::vector<BYTE> copy(bytes, bytes + GetLengthSid(sid));
    LocalFree(sid);
    return copy;
}

std::u16string Text(PSID sid) {
    LPWSTR text = nullptr;
    EXPECT_TRUE(ConvertSidToStringSidW(sid, &text));
    std::u16string copy = text ? text : u"";
    LocalFree(text);
    return copy;
}

TEST(SecuritySid, TextAndBinaryFormsRoundTrip) {
    // Administrators: revision 1, two sub-authorities, authority 5 (big-endian), 32 and 544.
    const std::vector<BYTE> admins = Sid(u"S-1-5-32-544");
    const std::vector<BYTE> expected = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0};
    EXPECT_EQ(admins, expected);

    for (const char16_t* text : {u"S-1-5-18", u"S-1-3-0", u"S-1-15-2-1",
                                 u"S-1-5-21-3623811015-3361044348-30300820-1001", u"S-1-0x123456789ABC-7"}) {
        std::vector<BYTE> sid = Sid(text);
        ASSERT_FALSE(sid.empty()) << jxtext::N(text);
    }
    std::vector<BYTE> user = Sid(u"S-1-5-21-3623811015-3361044348-30300820-1001");
    EXPECT_EQ(Text(user.data()), u"S-1-5-21-3623811015-3361044348-30300820-1001");
    EXPECT_EQ(GetLengthSid(user.data()), 8u + 5 * 4);
    std::vector<BYTE> wide = Sid(u"S-1-0x123456789ABC-7");
    EXPECT_EQ(Text(wide.data()), u"S-1-0x123456789ABC-7");

    PSID sid = nullptr;
    for (const char16_t* bad : {u"", u"S-1", u"S-2-5-18", u"X-1-5-18", u"S-1-5-x", u"S-1-5-18-",
                                u"S-1-5-4294967296", u"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16"}) {
        SetLastError(0);
        EXPECT_FALSE(ConvertStringSidToSidW(bad, &sid)) << jxtext::N(bad);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_SID);
    }
}

TEST(SecuritySid, EqualityCopiesAndAllocation) {
    std::vector<BYTE> system = Sid(u"S-1-5-18");
    std::vector<BYTE> system2 = Sid(u"s-1-5-18");
    std::vector<BYTE> users = Sid(u"S-1-5-32-545");
    EXPECT_TRUE(EqualSid(system.data(), system2.data()));
    EXPECT_FALSE(EqualSid(system.data(), users.data()));
    // Of one length, and still others: a sub-authority or the authority differs.
    for (auto [one, other] :
         {std::pair{u"S-1-5-18", u"S-1-5-19"}, std::pair{u"S-1-5-32-544", u"S-1-5-32-545"},
          std::pair{u"S-1-5-18", u"S-1-3-18"}}) {
        std::vector<BYTE> first = Sid(one);
        std::vector<BYTE> second = Sid(other);
        ASSERT_EQ(first.size(), second.size());
        EXPECT_FALSE(EqualSid(first.data(), second.data())) << jxtext::N(one) << " " << jxtext::N(other);
    }

    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID allocated = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS, 0, 0, 0,
                                         0, 0, 0, &allocated));
    EXPECT_TRUE(EqualSid(allocated, users.data()));
    BYTE small[8];
    EXPECT_FALSE(CopySid(sizeof(small), small, allocated));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    BYTE room[SECURITY_MAX_SID_SIZE];
    EXPECT_TRUE(CopySid(sizeof(room), room, allocated));
    EXPECT_TRUE(EqualSid(room, users.data()));
    EXPECT_EQ(FreeSid(allocated), nullptr);

    BYTE broken[8] = {2, 0, 0, 0, 0, 0, 0, 5};
    EXPECT_FALSE(IsValidSid(broken));
    EXPECT_FALSE(EqualSid(broken, system.data()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SID);
}

// A SID holds at most 15 sub-authorities; a descriptor whose owner claims more is no descriptor,
// even where its bytes would hold them.
TEST(SecurityDescriptor, AnOwnerOfMoreThanFifteenSubAuthoritiesIsRefused) {
    for (const BYTE count : {BYTE{15}, BYTE{16}}) {
        SCOPED_TRACE(count);
        jxplat::security::CSecurityParts parts;
        parts.owner.assign(8 + 4 * count, 0);
        parts.owner[0] = SID_REVISION;
        parts.owner[1] = count;
        parts.owner[7] = 5;
        std::vector<BYTE> descriptor = jxplat::security::WriteSelfRelative(parts);
        EXPECT_EQ(IsValidSecurityDescriptor(descriptor.data()) != FALSE, count == 15);
    }
}

// A self-relative descriptor's parts lie after its 20-byte header, and a list the control does not
// mark present is not read, whatever its offset says.
TEST(SecurityDescriptor, PartsLieAfterTheHeaderAndOnlyPresentListsAreRead) {
    // The header: revision, padding, control (self-relative and what the case adds), then the
    // offsets of owner, group, SACL and DACL.
    const auto descriptor = [](WORD control, BYTE owner, BYTE sacl, std::vector<BYTE> tail) {
        std::vector<BYTE> bytes(20, 0);
        bytes[0] = SECURITY_DESCRIPTOR_REVISION;
        control |= SE_SELF_RELATIVE;
        bytes[2] = static_cast<BYTE>(control);
        bytes[3] = static_cast<BYTE>(control >> 8);
        bytes[4] = owner;
        bytes[12] = sacl;
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        return bytes;
    };
    const std::vector<BYTE> system = {1, 0, 0, 0, 0, 0, 0, 5}; // S-1-5, no sub-authority
    const std::vector<BYTE> noAcl = {9, 0, 8, 0, 0, 0, 0, 0};  // no ACL revision
    // The unused SACL and DACL offsets spelled as that SID, and the owner pointing there.
    std::vector<BYTE> inside = descriptor(0, 12, 1, {});
    inside[19] = 5;
    struct {
        const char* name;
        std::vector<BYTE> bytes;
        bool valid;
    } cases[] = {
        {"owner after the header", descriptor(0, 20, 0, system), true},
        {"owner inside the header", inside, false},
        {"unmarked SACL offset", descriptor(0, 0, 20, noAcl), true},
        {"marked SACL offset", descriptor(SE_SACL_PRESENT, 0, 20, noAcl), false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsValidSecurityDescriptor(c.bytes.data()) != FALSE, c.valid);
    }
}

// An absolute descriptor's lists are read where its pointers lead, each only when the control marks
// it present: a present list that is no ACL makes it no descriptor, whichever list it is.
TEST(SecurityDescriptor, AnAbsoluteDescriptorWithAPresentListThatIsNoAclIsRefused) {
    alignas(4) BYTE good[8] = {};
    ASSERT_TRUE(InitializeAcl(reinterpret_cast<PACL>(good), sizeof good, ACL_REVISION));
    alignas(4) BYTE bad[8] = {9, 0, 8, 0, 0, 0, 0, 0}; // no ACL revision
    const struct {
        const char* name;
        WORD control;
        BYTE* sacl;
        BYTE* dacl;
        bool valid;
    } cases[] = {
        {"both lists sound", SE_SACL_PRESENT | SE_DACL_PRESENT, good, good, true},
        {"a bad SACL", SE_SACL_PRESENT | SE_DACL_PRESENT, bad, good, false},
        {"a bad DACL", SE_SACL_PRESENT | SE_DACL_PRESENT, good, bad, false},
        {"a bad SACL not marked present", SE_DACL_PRESENT, bad, good, true},
        {"a bad DACL not marked present", SE_SACL_PRESENT, good, bad, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SECURITY_DESCRIPTOR absolute{};
        ASSERT_TRUE(InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION));
        absolute.Control = c.control;
        absolute.Sacl = reinterpret_cast<PACL>(c.sacl);
        absolute.Dacl = reinterpret_cast<PACL>(c.dacl);
        EXPECT_EQ(IsValidSecurityDescriptor(&absolute) != FALSE, c.valid);
    }
}

// An absolute descriptor's owner and group are read where its pointers lead: one that is no SID
// makes it no descriptor, whichever of the two it is.
TEST(SecurityDescriptor, AnAbsoluteDescriptorWhoseOwnerOrGroupIsNoSidIsRefused) {
    std::vector<BYTE> good = Sid(u"S-1-5-18");
    std::vector<BYTE> bad = good;
    bad[0] = 2; // no SID revision
    const struct {
        const char* name;
        BYTE* owner;
        BYTE* group;
        bool valid;
    } cases[] = {
        {"both sound", good.data(), good.data(), true},
        {"a bad owner", bad.data(), good.data(), false},
        {"a bad group", good.data(), bad.data(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SECURITY_DESCRIPTOR absolute{};
        ASSERT_TRUE(InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION));
        ASSERT_TRUE(SetSecurityDescriptorOwner(&absolute, c.owner, FALSE));
        ASSERT_TRUE(SetSecurityDescriptorGroup(&absolute, c.group, FALSE));
        EXPECT_EQ(IsValidSecurityDescriptor(&absolute) != FALSE, c.valid);
    }
}

// A stored descriptor is read within its own bytes: one cut short inside its owner's SID (the
// SID's count of sub-authorities reaching past the end) is refused, not read beyond.
TEST(SecurityDescriptor, ADescriptorCutShortInsideItsOwnerIsRefused) {
    jxplat::security::CSecurityParts parts;
    parts.owner = Sid(u"S-1-5-21-1-2-3-500");
    const std::vector<BYTE> whole = jxplat::security::WriteSelfRelative(parts);
    jxplat::security::CSecurityParts read;
    ASSERT_TRUE(jxplat::security::ReadSecurityDescriptor(whole.data(), whole.size(), &read));
    EXPECT_EQ(read.owner, parts.owner);
    for (const size_t cut : {size_t{4}, size_t{1}}) {
        SCOPED_TRACE(cut);
        const std::vector<BYTE> shorter(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(jxplat::security::ReadSecurityDescriptor(shorter.data(), shorter.size(), &read));
    }
}

// Each SID call refuses a missing argument with its own error, whichever of its arguments is
// missing, and writes nothing.
TEST(SecuritySid, MissingArgumentsAreRefusedWithTheirErrors) {
    std::vector<BYTE> system = Sid(u"S-1-5-18");
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    LPWSTR text = nullptr;
    BYTE room[SECURITY_MAX_SID_SIZE] = {};
    const struct {
        const char* call;
        std::function<BOOL()> run;
        DWORD error;
    } cases[] = {
        {"text to SID without text", [&] { return ConvertStringSidToSidW(nullptr, &sid); },
         ERROR_INVALID_PARAMETER},
        {"text to SID without a place", [&] { return ConvertStringSidToSidW(u"S-1-5-18", nullptr); },
         ERROR_INVALID_PARAMETER},
        {"SID to text without a place", [&] { return ConvertSidToStringSidW(system.data(), nullptr); },
         ERROR_INVALID_PARAMETER},
        {"SID to text without a SID", [&] { return ConvertSidToStringSidW(nullptr, &text); },
         ERROR_INVALID_SID},
        {"copy without a source", [&] { return CopySid(sizeof room, room, nullptr); }, ERROR_INVALID_SID},
        {"copy without a target", [&] { return CopySid(sizeof room, nullptr, system.data()); },
         ERROR_INSUFFICIENT_BUFFER},
        {"allocation without an authority",
         [&] { return AllocateAndInitializeSid(nullptr, 1, 18, 0, 0, 0, 0, 0, 0, 0, &sid); },
         ERROR_INVALID_PARAMETER},
        {"allocation without a place",
         [&] { return AllocateAndInitializeSid(&nt, 1, 18, 0, 0, 0, 0, 0, 0, 0, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"allocation of nine sub-authorities",
         [&] { return AllocateAndInitializeSid(&nt, 9, 18, 0, 0, 0, 0, 0, 0, 0, &sid); },
         ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(c.run()) << c.call;
        EXPECT_EQ(GetLastError(), c.error) << c.call;
    }
    EXPECT_EQ(sid, nullptr);
    EXPECT_EQ(text, nullptr);
    // Eight sub-authorities are the most a SID holds, and allowed.
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 8, 1, 2, 3, 4, 5, 6, 7, 8, &sid));
    EXPECT_EQ(Text(sid), u"S-1-5-1-2-3-4-5-6-7-8");
    FreeSid(sid);
}

TEST(SecurityAcl, EntriesAreAppendedInOrderWithTheirLayout) {
    std::vector<BYTE> system = Sid(u"S-1-5-18");
    std::vector<BYTE> users = Sid(u"S-1-5-32-545");
    std::vector<BYTE> everyone = Sid(u"S-1-1-0");
    alignas(4) BYTE buffer[64];
    PACL acl = reinterpret_cast<PACL>(buffer);
    ASSERT_TRUE(InitializeAcl(acl, sizeof(buffer), ACL_REVISION));
    EXPECT_EQ(acl->AclSize, 64);
    ASSERT_TRUE(AddAccessAllowedAceEx(acl, ACL_REVISION, CONTAINER_INHERIT_ACE, 0xF003F, system.data()));
    ASSERT_TRUE(AddAccessDeniedAceEx(acl, ACL_REVISION, 0, 0x20019, users.data()));

    // ACE: type, flags, size (4 + 4 + SID), mask, SID.
    const BYTE firstAce[] = {0, 2, 20, 0, 0x3F, 0, 0x0F, 0, 1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    EXPECT_EQ(std::memcmp(buffer + 8, firstAce, sizeof(firstAce)), 0);
    ACL_SIZE_INFORMATION size{};
    ASSERT_TRUE(GetAclInformation(acl, &size, sizeof(size), AclSizeInformation));
    EXPECT_EQ(size.AceCount, 2u);
    EXPECT_EQ(size.AclBytesInUse, 8u + 20 + 24);
    EXPECT_EQ(size.AclBytesFree, 64u - 52);

    LPVOID ace = nullptr;
    ASSERT_TRUE(GetAce(acl, 1, &ace));
    auto* denied = static_cast<ACCESS_DENIED_ACE*>(ace);
    EXPECT_EQ(denied->Header.AceType, ACCESS_DENIED_ACE_TYPE);
    EXPECT_EQ(denied->Mask, 0x20019u);
    EXPECT_TRUE(EqualSid(&denied->SidStart, users.data()));
    EXPECT_FALSE(GetAce(acl, 2, &ace));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // 12 bytes left: an entry for Everyone (20 bytes) does not fit.
    EXPECT_FALSE(AddAccessAllowedAceEx(acl, ACL_REVISION, 0, 1, everyone.data()));
    EXPECT_EQ(GetLastError(), ERROR_ALLOTTED_SPACE_EXCEEDED);
    EXPECT_FALSE(AddAccessAllowedAceEx(acl, ACL_REVISION, 0x80, 1, system.data()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);

    // AddAce copies whole entries, here to the front of a second ACL.
    alignas(4) BYTE second[96];
    PACL copy = reinterpret_cast<PACL>(second);
    ASSERT_TRUE(InitializeAcl(copy, sizeof(second), ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAceEx(copy, ACL_REVISION, 0, 1, everyone.data()));
    ASSERT_TRUE(AddAce(copy, ACL_REVISION, 0, buffer + 8, size.AclBytesInUse - 8));
    ASSERT_TRUE(GetAce(copy, 2, &ace));
    EXPECT_TRUE(EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, everyone.data()));
    EXPECT_TRUE(IsValidAcl(copy));
}

// A list of ACEs is added when the ACL has room for all of it, to the last byte, and refused whole
// when it lacks one byte.
TEST(SecurityAcl, AnAceListThatFillsTheAclToTheLastByteIsAdded) {
    std::vector<BYTE> system = Sid(u"S-1-5-18"); // 12 bytes: an ACE of 20
    alignas(4) BYTE source[64];
    PACL list = reinterpret_cast<PACL>(source);
    ASSERT_TRUE(InitializeAcl(list, sizeof(source), ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAce(list, ACL_REVISION, KEY_READ, system.data()));
    ASSERT_TRUE(AddAccessAllowedAce(list, ACL_REVISION, KEY_WRITE, system.data()));
    const BYTE* aces = source + 8;
    const DWORD listLength = 40;
    for (const WORD room : {WORD(8 + 40), WORD(8 + 40 + 4), WORD(8 + 40 - 4)}) {
        SCOPED_TRACE(room);
        alignas(4) BYTE buffer[64] = {};
        PACL acl = reinterpret_cast<PACL>(buffer);
        ASSERT_TRUE(InitializeAcl(acl, room, ACL_REVISION));
        SetLastError(0);
        const BOOL added = AddAce(acl, ACL_REVISION, MAXDWORD, const_cast<BYTE*>(aces), listLength);
        ACL_SIZE_INFORMATION size{};
        ASSERT_TRUE(GetAclInformation(acl, &size, sizeof(size), AclSizeInformation));
        if (room >= 8 + listLength) {
            EXPECT_TRUE(added);
            EXPECT_EQ(size.AceCount, 2u);
            EXPECT_EQ(size.AclBytesFree, room - 8u - listLength);
        } else {
            EXPECT_FALSE(added);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
            EXPECT_EQ(size.AceCount, 0u);
        }
    }
}

// One ACE is added when the ACL has room for it to the last byte, and refused when it lacks one.
TEST(SecurityAcl, AnAceThatFillsTheAclToTheLastByteIsAdded) {
    std::vector<BYTE> system = Sid(u"S-1-5-18"); // 12 bytes: an ACE of 20
    for (const WORD room : {WORD(8 + 20), WORD(8 + 20 + 4), WORD(8 + 20 - 4)}) {
        SCOPED_TRACE(room);
        alignas(4) BYTE buffer[64] = {};
        PACL acl = reinterpret_cast<PACL>(buffer);
        ASSERT_TRUE(InitializeAcl(acl, room, ACL_REVISION));
        SetLastError(0);
        const BOOL added = AddAccessAllowedAce(acl, ACL_REVISION, KEY_READ, system.data());
        ACL_SIZE_INFORMATION size{};
        ASSERT_TRUE(GetAclInformation(acl, &size, sizeof(size), AclSizeInformation));
        EXPECT_EQ(added != FALSE, room >= 8 + 20);
        EXPECT_EQ(size.AceCount, added ? 1u : 0u);
        if (added)
            EXPECT_EQ(size.AclBytesFree, room - 8u - 20u);
        else
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALLOTTED_SPACE_EXCEEDED));
    }
}

TEST(SecurityDescriptor, AbsoluteAndSelfRelativeFormsAgree) {
    std::vector<BYTE> owner = Sid(u"S-1-5-32-544");
    std::vector<BYTE> system = Sid(u"S-1-5-18");
    alignas(4) BYTE aclBuffer[32];
    PACL dacl = reinterpret_cast<PACL>(aclBuffer);
    ASSERT_TRUE(InitializeAcl(dacl, sizeof(aclBuffer), ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAceEx(dacl, ACL_REVISION, 3, KEY_ALL_ACCESS, system.data()));

    SECURITY_DESCRIPTOR absolute{};
    EXPECT_FALSE(InitializeSecurityDescriptor(&absolute, 2));
    EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_REVISION);
    ASSERT_TRUE(InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&absolute, TRUE, dacl, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&absolute, owner.data(), FALSE));
    EXPECT_TRUE(IsValidSecurityDescriptor(&absolute));

    DWORD length = 0;
    EXPECT_FALSE(MakeSelfRelativeSD(&absolute, nullptr, &length));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 20u + 32 + 16); // header, DACL (its whole size), owner
    std::vector<BYTE> relative(length);
    ASSERT_TRUE(MakeSelfRelativeSD(&absolute, relative.data(), &length));
    EXPECT_EQ(relative[0], 1);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(relative.data(), &control, &revision));
    EXPECT_EQ(control, SE_SELF_RELATIVE | SE_DACL_PRESENT);
    EXPECT_EQ(GetSecurityDescriptorLength(relative.data()), length);
    // A self-relative descriptor cannot be changed in place.
    EXPECT_FALSE(SetSecurityDescriptorDacl(relative.data(), TRUE, dacl, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SECURITY_DESCR);
    EXPECT_FALSE(MakeSelfRelativeSD(relative.data(), relative.data(), &length));
    EXPECT_EQ(GetLastError(), ERROR_BAD_DESCRIPTOR_FORMAT);

    BOOL present = FALSE;
    BOOL defaulted = TRUE;
    PACL found = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(relative.data(), &present, &found, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_FALSE(defaulted);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::memcmp(found, aclBuffer, 28), 0);
    PSID foundOwner = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorOwner(relative.data(), &foundOwner, &defaulted));
    EXPECT_TRUE(EqualSid(foundOwner, owner.data()));
    PSID group = &absolute; // must be cleared: there is no group
    ASSERT_TRUE(GetSecurityDescriptorGroup(relative.data(), &group, &defaulted));
    EXPECT_EQ(group, nullptr);

    // A NULL DACL: present, but no ACL.
    ASSERT_TRUE(SetSecurityDescriptorDacl(&absolute, TRUE, nullptr, FALSE));
    length = static_cast<DWORD>(relative.size());
    ASSERT_TRUE(MakeSelfRelativeSD(&absolute, relative.data(), &length));
    ASSERT_TRUE(GetSecurityDescriptorDacl(relative.data(), &present, &found, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_EQ(found, nullptr);
}

// Every part of a self-relative descriptor is read where its offset points and checked there: a
// damaged owner, group or DACL makes the descriptor invalid, and a whole one counts to its length.
TEST(SecurityDescriptor, EachPartOfASelfRelativeDescriptorIsReadAndChecked) {
    std::vector<BYTE> owner = Sid(u"S-1-5-32-544");
    std::vector<BYTE> group = Sid(u"S-1-5-21-3623811015-3361044348-30300820-513");
    std::vector<BYTE> system = Sid(u"S-1-5-18");
    alignas(4) BYTE aclBuffer[32];
    PACL dacl = reinterpret_cast<PACL>(aclBuffer);
    ASSERT_TRUE(InitializeAcl(dacl, sizeof(aclBuffer), ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAceEx(dacl, ACL_REVISION, 0, KEY_READ, system.data()));
    SECURITY_DESCRIPTOR absolute{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&absolute, owner.data(), FALSE));
    ASSERT_TRUE(SetSecurityDescriptorGroup(&absolute, group.data(), FALSE));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&absolute, TRUE, dacl, FALSE));
    DWORD length = 0;
    MakeSelfRelativeSD(&absolute, nullptr, &length);
    std::vector<BYTE> relative(length);
    ASSERT_TRUE(MakeSelfRelativeSD(&absolute, relative.data(), &length));
    ASSERT_TRUE(IsValidSecurityDescriptor(relative.data()));
    EXPECT_EQ(GetSecurityDescriptorLength(relative.data()), length);
    PSID foundGroup = nullptr;
    BOOL defaulted = TRUE;
    ASSERT_TRUE(GetSecurityDescriptorGroup(relative.data(), &foundGroup, &defaulted));
    EXPECT_TRUE(EqualSid(foundGroup, group.data()));

    const struct {
        const char* part;
        size_t offsetAt; // where the header keeps the part's offset
    } parts[] = {{"owner", 4}, {"group", 8}, {"DACL", 16}};
    for (const auto& part : parts) {
        SCOPED_TRACE(part.part);
        std::vector<BYTE> damaged = relative;
        DWORD offset = 0;
        std::memcpy(&offset, damaged.data() + part.offsetAt, sizeof offset);
        ASSERT_GT(offset, 0u);
        ASSERT_LT(offset, damaged.size());
        damaged[offset] = 9; // no revision of a SID or an ACL
        SetLastError(0);
        EXPECT_FALSE(IsValidSecurityDescriptor(damaged.data()));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR));
        EXPECT_EQ(GetSecurityDescriptorLength(damaged.data()), 0u);
    }
}

} // namespace

// An ACL is valid only with a known revision, a size that holds its header, and every entry its
// count promises lying whole within that size with a size of its own that is a multiple of four.
TEST(SecurityAcl, AnAclIsValidOnlyWhenEveryEntryLiesWithinIt) {
    std::vector<BYTE> system = Sid(u"S-1-5-18"); // an entry of 20 bytes
    alignas(4) BYTE good[64];
    ASSERT_TRUE(InitializeAcl(reinterpret_cast<PACL>(good), sizeof(good), ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAce(reinterpret_cast<PACL>(good), ACL_REVISION, KEY_READ, system.data()));
    const auto word = [](BYTE* at, WORD value) {
        at[0] = static_cast<BYTE>(value & 0xff);
        at[1] = static_cast<BYTE>(value >> 8);
    };
    const struct {
        const char* what;
        std::function<void(BYTE*)> damage;
        bool valid;
    } rows[] = {
        {"as made", [](BYTE*) {}, true},
        {"the size ends with the entry", [&](BYTE* acl) { word(acl + 2, 28); }, true},
        {"revision 1", [](BYTE* acl) { acl[0] = 1; }, false},
        {"revision 5", [](BYTE* acl) { acl[0] = 5; }, false},
        {"a size below the header", [&](BYTE* acl) { word(acl + 2, 4); }, false},
        {"a second entry past the size",
         [&](BYTE* acl) {
             word(acl + 2, 28);
             word(acl + 4, 2);
         },
         false},
        {"an entry cut by the size", [&](BYTE* acl) { word(acl + 2, 24); }, false},
        {"an entry size not a multiple of four", [&](BYTE* acl) { word(acl + 8 + 2, 18); }, false},
        {"an entry smaller than its header", [&](BYTE* acl) { word(acl + 8 + 2, 0); }, false},
        // A second entry of just its header (a type with no body), ending where the size ends.
        {"a last entry of just its header",
         [&](BYTE* acl) {
             word(acl + 2, 32);
             word(acl + 4, 2);
             acl[28] = 0x7F;
             acl[29] = 0;
             word(acl + 30, 4);
         },
         true},
        {"a last entry's header cut by the size",
         [&](BYTE* acl) {
             word(acl + 2, 30);
             word(acl + 4, 2);
             acl[28] = 0x7F;
             acl[29] = 0;
             word(acl + 30, 4);
         },
         false},
    };
    for (const auto& row : rows) {
        alignas(4) BYTE acl[64];
        std::memcpy(acl, good, sizeof acl);
        row.damage(acl);
        EXPECT_EQ(IsValidAcl(reinterpret_cast<PACL>(acl)) != FALSE, row.valid) << row.what;
        ACL_SIZE_INFORMATION size{};
        SetLastError(0);
        EXPECT_EQ(GetAclInformation(reinterpret_cast<PACL>(acl), &size, sizeof(size), AclSizeInformation) !=
                      FALSE,
                  row.valid)
            << row.what;
        if (!row.valid)
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ACL)) << row.what;
    }
}

// Each part of an absolute descriptor carries its own defaulted mark, set and cleared with it; a
// descriptor of another revision answers none of its parts; and its length counts its parts.
TEST(SecurityDescriptor, AnAbsoluteDescriptorsPartsKeepTheirDefaultedMarks) {
    std::vector<BYTE> system = Sid(u"S-1-5-18"); // 12 bytes
    alignas(4) BYTE acl[8];
    ASSERT_TRUE(InitializeAcl(reinterpret_cast<PACL>(acl), sizeof acl, ACL_REVISION));
    SECURITY_DESCRIPTOR absolute{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION));
    constexpr WORD kMarks = SE_OWNER_DEFAULTED | SE_GROUP_DEFAULTED | SE_DACL_DEFAULTED;
    for (const BOOL defaulted : {TRUE, FALSE}) {
        SCOPED_TRACE(defaulted);
        ASSERT_TRUE(SetSecurityDescriptorOwner(&absolute, system.data(), defaulted));
        ASSERT_TRUE(SetSecurityDescriptorGroup(&absolute, system.data(), defaulted));
        ASSERT_TRUE(SetSecurityDescriptorDacl(&absolute, TRUE, reinterpret_cast<PACL>(acl), defaulted));
        PSID owner = nullptr;
        PSID group = nullptr;
        PACL dacl = nullptr;
        BOOL present = FALSE;
        BOOL ownerMark = !defaulted;
        BOOL groupMark = !defaulted;
        BOOL daclMark = !defaulted;
        ASSERT_TRUE(GetSecurityDescriptorOwner(&absolute, &owner, &ownerMark));
        ASSERT_TRUE(GetSecurityDescriptorGroup(&absolute, &group, &groupMark));
        ASSERT_TRUE(GetSecurityDescriptorDacl(&absolute, &present, &dacl, &daclMark));
        EXPECT_EQ(owner, system.data());
        EXPECT_EQ(group, system.data());
        EXPECT_EQ(dacl, reinterpret_cast<PACL>(acl));
        EXPECT_EQ(std::vector<BOOL>({ownerMark, groupMark, present, daclMark}),
                  std::vector<BOOL>({defaulted, defaulted, TRUE, defaulted}));
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        ASSERT_TRUE(GetSecurityDescriptorControl(&absolute, &control, &revision));
        EXPECT_EQ(control & kMarks, defaulted ? kMarks : 0);
    }
    EXPECT_EQ(GetSecurityDescriptorLength(&absolute), sizeof(SECURITY_DESCRIPTOR) + 12 + 12 + 8);

    absolute.Revision = 2;
    PSID part = nullptr;
    PACL list = nullptr;
    BOOL mark = FALSE;
    const struct {
        const char* call;
        std::function<BOOL()> run;
    } refused[] = {
        {"owner", [&] { return GetSecurityDescriptorOwner(&absolute, &part, &mark); }},
        {"group", [&] { return GetSecurityDescriptorGroup(&absolute, &part, &mark); }},
        {"DACL", [&] { return GetSecurityDescriptorDacl(&absolute, &mark, &list, &mark); }},
        {"initialize", [&] { return InitializeSecurityDescriptor(&absolute, 2); }},
    };
    for (const auto& r : refused) {
        SetLastError(0);
        EXPECT_FALSE(r.run()) << r.call;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_REVISION)) << r.call;
    }
    EXPECT_EQ(absolute.Revision, 2);
}
