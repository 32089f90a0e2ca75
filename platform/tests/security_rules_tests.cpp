// The SID and ACL calls' answers to arguments they refuse: the error code of each refusal, and the
// SID or ACL left as it was.
#include <gtest/gtest.h>

#include <cstring>

#include "jxplat/errhandling.h"
#include "jxplat/security.h"
#include "jxplat/text.h"
#include "jxplat/winbase.h"
#include "jxplat/winerror.h"
#include "jxplat/winreg.h"

namespace {

// The local system's SID (S-1-5-18): 12 bytes, an ACE of 20.
struct CSystemSid {
    BYTE bytes[12] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    PSID Get() { return bytes; }
};

struct CAclBuffer {
    alignas(4) BYTE bytes[128] = {};
    PACL Get() { return reinterpret_cast<PACL>(bytes); }
};

DWORD AceCount(PACL acl) {
    ACL_SIZE_INFORMATION size{};
    EXPECT_TRUE(GetAclInformation(acl, &size, sizeof(size), AclSizeInformation));
    return size.AceCount;
}

DWORD Revision(PACL acl) {
    ACL_REVISION_INFORMATION revision{};
    EXPECT_TRUE(GetAclInformation(acl, &revision, sizeof(revision), AclRevisionInformation));
    return revision.AclRevision;
}

// What a refused call leaves in the last error.
DWORD Refusal(BOOL result) {
    EXPECT_FALSE(result);
    return GetLastError();
}

} // namespace

// An ACL's length is 8 to 65535 bytes, rounded down to whole DWORDs; its revision is 2 to 4.
TEST(SecurityAclRules, InitializeAclTakesOnlyALengthAndRevisionItCanHold) {
    CAclBuffer buffer;
    EXPECT_EQ(Refusal(InitializeAcl(buffer.Get(), 7, ACL_REVISION)),
              static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // No ACL is no room, whatever length it claims, the longest allowed too.
    for (DWORD length : {64u, 0xFFFFu})
        EXPECT_EQ(Refusal(InitializeAcl(nullptr, length, ACL_REVISION)),
                  static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER))
            << length;
    EXPECT_EQ(Refusal(InitializeAcl(buffer.Get(), 0x10000, ACL_REVISION)),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Refusal(InitializeAcl(buffer.Get(), 64, ACL_REVISION - 1)),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Refusal(InitializeAcl(buffer.Get(), 64, ACL_REVISION_DS + 1)),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    ASSERT_TRUE(InitializeAcl(buffer.Get(), 8, ACL_REVISION_DS));
    EXPECT_EQ(Revision(buffer.Get()), static_cast<DWORD>(ACL_REVISION_DS));
    ASSERT_TRUE(InitializeAcl(buffer.Get(), 31, ACL_REVISION));
    EXPECT_EQ(buffer.Get()->AclSize, 28);
    ACL_SIZE_INFORMATION size{};
    ASSERT_TRUE(GetAclInformation(buffer.Get(), &size, sizeof(size), AclSizeInformation));
    EXPECT_EQ(size.AclBytesInUse, 8u);
    EXPECT_EQ(size.AclBytesFree, 20u);
}

// Each refusal of an entry names its reason, and the ACL keeps no part of the entry.
TEST(SecurityAclRules, AnEntryIsRefusedForEachBadArgumentWithItsOwnCode) {
    CSystemSid system;
    BYTE badSid[12];
    std::memcpy(badSid, system.bytes, sizeof(badSid));
    badSid[0] = 2; // a SID revision that does not exist
    const struct {
        const char* what;
        DWORD revision;
        DWORD flags;
        PSID sid;
        DWORD code;
    } cases[] = {
        {"a revision below the ACL revision", ACL_REVISION - 1, 0, system.Get(), ERROR_REVISION_MISMATCH},
        {"a revision above the DS revision", ACL_REVISION_DS + 1, 0, system.Get(), ERROR_REVISION_MISMATCH},
        {"an inherit flag that does not exist", ACL_REVISION, 0x20, system.Get(), ERROR_INVALID_FLAGS},
        {"a malformed SID", ACL_REVISION, 0, badSid, ERROR_INVALID_SID},
        {"no SID", ACL_REVISION, 0, nullptr, ERROR_INVALID_SID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CAclBuffer buffer;
        ASSERT_TRUE(InitializeAcl(buffer.Get(), sizeof(buffer.bytes), ACL_REVISION));
        EXPECT_EQ(Refusal(AddAccessAllowedAceEx(buffer.Get(), c.revision, c.flags, KEY_READ, c.sid)), c.code);
        EXPECT_EQ(Refusal(AddAccessDeniedAceEx(buffer.Get(), c.revision, c.flags, KEY_READ, c.sid)), c.code);
        EXPECT_EQ(AceCount(buffer.Get()), 0u);
        EXPECT_EQ(Revision(buffer.Get()), static_cast<DWORD>(ACL_REVISION));
    }

    // An ACL that is not one: its revision byte is out of range.
    CAclBuffer broken;
    ASSERT_TRUE(InitializeAcl(broken.Get(), sizeof(broken.bytes), ACL_REVISION));
    broken.bytes[0] = 9;
    EXPECT_FALSE(IsValidAcl(broken.Get()));
    EXPECT_EQ(Refusal(AddAccessAllowedAce(broken.Get(), ACL_REVISION, KEY_READ, system.Get())),
              static_cast<DWORD>(ERROR_INVALID_ACL));
    EXPECT_EQ(Refusal(AddAce(broken.Get(), ACL_REVISION, MAXDWORD, nullptr, 0)),
              static_cast<DWORD>(ERROR_INVALID_ACL));
    ACL_SIZE_INFORMATION size{};
    EXPECT_EQ(Refusal(GetAclInformation(broken.Get(), &size, sizeof(size), AclSizeInformation)),
              static_cast<DWORD>(ERROR_INVALID_ACL));

    // A higher entry revision raises the ACL's revision.
    CAclBuffer raised;
    ASSERT_TRUE(InitializeAcl(raised.Get(), sizeof(raised.bytes), ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAceEx(raised.Get(), ACL_REVISION_DS, 0, KEY_READ, system.Get()));
    EXPECT_EQ(Revision(raised.Get()), static_cast<DWORD>(ACL_REVISION_DS));
}

// AddAce takes a list of whole entries of a known revision; a list cut inside an entry is refused.
TEST(SecurityAclRules, AddAceTakesOnlyWholeEntriesOfAKnownRevision) {
    CSystemSid system;
    CAclBuffer source;
    ASSERT_TRUE(InitializeAcl(source.Get(), sizeof(source.bytes), ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAce(source.Get(), ACL_REVISION, KEY_READ, system.Get()));
    ASSERT_TRUE(AddAccessAllowedAce(source.Get(), ACL_REVISION, KEY_WRITE, system.Get()));
    BYTE* list = source.bytes + 8; // two entries of 20 bytes
    const struct {
        const char* what;
        DWORD revision;
        BYTE* list;
        DWORD length;
        DWORD code; // 0: added
    } cases[] = {
        {"a revision below the ACL revision", ACL_REVISION - 1, list, 40, ERROR_REVISION_MISMATCH},
        {"a revision above the DS revision", ACL_REVISION_DS + 1, list, 40, ERROR_REVISION_MISMATCH},
        {"a list cut inside the second entry", ACL_REVISION, list, 39, ERROR_INVALID_PARAMETER},
        {"a list cut inside an entry's header", ACL_REVISION, list, 22, ERROR_INVALID_PARAMETER},
        {"a length without a list", ACL_REVISION, nullptr, 20, ERROR_INVALID_PARAMETER},
        {"the DS revision", ACL_REVISION_DS, list, 40, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CAclBuffer buffer;
        ASSERT_TRUE(InitializeAcl(buffer.Get(), sizeof(buffer.bytes), ACL_REVISION));
        SetLastError(0);
        const BOOL added = AddAce(buffer.Get(), c.revision, MAXDWORD, c.list, c.length);
        EXPECT_EQ(added != FALSE, c.code == 0);
        if (c.code != 0) {
            EXPECT_EQ(GetLastError(), c.code);
            EXPECT_EQ(AceCount(buffer.Get()), 0u);
        } else {
            EXPECT_EQ(AceCount(buffer.Get()), c.length / 20);
            EXPECT_EQ(Revision(buffer.Get()), c.revision);
        }
    }

    // An entry whose size field is smaller than its header is no entry.
    BYTE shrunk[20];
    std::memcpy(shrunk, list, sizeof(shrunk));
    shrunk[2] = 3;
    CAclBuffer buffer;
    ASSERT_TRUE(InitializeAcl(buffer.Get(), sizeof(buffer.bytes), ACL_REVISION));
    EXPECT_EQ(Refusal(AddAce(buffer.Get(), ACL_REVISION, MAXDWORD, shrunk, sizeof(shrunk))),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // An entry of no more than its header that ends the list is whole.
    BYTE headerOnly[24];
    std::memcpy(headerOnly, list, 20);
    const BYTE header[4] = {ACCESS_DENIED_ACE_TYPE, 0, 4, 0};
    std::memcpy(headerOnly + 20, header, sizeof(header));
    CAclBuffer withHeader;
    ASSERT_TRUE(InitializeAcl(withHeader.Get(), sizeof(withHeader.bytes), ACL_REVISION));
    ASSERT_TRUE(AddAce(withHeader.Get(), ACL_REVISION, MAXDWORD, headerOnly, sizeof(headerOnly)));
    EXPECT_EQ(AceCount(withHeader.Get()), 2u);
    LPVOID last = nullptr;
    ASSERT_TRUE(GetAce(withHeader.Get(), 1, &last));
    EXPECT_EQ(std::memcmp(last, header, sizeof(header)), 0);
}

// The information calls need room for their answer and a class they know; GetAce an index in range.
TEST(SecurityAclRules, InformationAndEntriesAreAnsweredOnlyIntoRoomForThem) {
    CSystemSid system;
    CAclBuffer buffer;
    ASSERT_TRUE(InitializeAcl(buffer.Get(), sizeof(buffer.bytes), ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAce(buffer.Get(), ACL_REVISION, KEY_READ, system.Get()));
    ACL_SIZE_INFORMATION size{};
    ACL_REVISION_INFORMATION revision{};
    EXPECT_EQ(Refusal(GetAclInformation(buffer.Get(), &size, sizeof(size) - 1, AclSizeInformation)),
              static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(
        Refusal(GetAclInformation(buffer.Get(), &revision, sizeof(revision) - 1, AclRevisionInformation)),
        static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(Refusal(GetAclInformation(buffer.Get(), nullptr, sizeof(size), AclSizeInformation)),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(
        Refusal(GetAclInformation(buffer.Get(), &size, sizeof(size), static_cast<ACL_INFORMATION_CLASS>(7))),
        static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    LPVOID ace = nullptr;
    ASSERT_TRUE(GetAce(buffer.Get(), 0, &ace));
    EXPECT_EQ(static_cast<BYTE*>(ace), buffer.bytes + 8);
    EXPECT_EQ(Refusal(GetAce(buffer.Get(), 1, &ace)), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Refusal(GetAce(buffer.Get(), 0, nullptr)), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// A SID is copied into a buffer of its length or more; a byte less, or no buffer, is too small and
// leaves the buffer as it was; a malformed source is no SID.
TEST(SecuritySidRules, CopySidNeedsRoomForTheWholeSid) {
    CSystemSid system;
    const struct {
        const char* what;
        DWORD room;
        bool buffer;
        DWORD code; // 0: copied
    } cases[] = {
        {"the exact length", 12, true, 0},
        {"more than the length", 16, true, 0},
        {"a byte less", 11, true, ERROR_INSUFFICIENT_BUFFER},
        {"no room", 0, true, ERROR_INSUFFICIENT_BUFFER},
        {"no buffer", 12, false, ERROR_INSUFFICIENT_BUFFER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BYTE room[16];
        std::memset(room, 0xEE, sizeof(room));
        SetLastError(0);
        const BOOL copied = CopySid(c.room, c.buffer ? room : nullptr, system.Get());
        EXPECT_EQ(copied != FALSE, c.code == 0);
        if (c.code == 0) {
            EXPECT_EQ(std::memcmp(room, system.bytes, sizeof(system.bytes)), 0);
            EXPECT_EQ(room[12], 0xEE) << "nothing past the SID";
        } else {
            EXPECT_EQ(GetLastError(), c.code);
            EXPECT_EQ(room[0], 0xEE);
        }
    }
    BYTE malformed[12];
    std::memcpy(malformed, system.bytes, sizeof(malformed));
    malformed[1] = 16; // more sub-authorities than a SID holds
    BYTE room[64];
    EXPECT_EQ(Refusal(CopySid(sizeof(room), room, malformed)), static_cast<DWORD>(ERROR_INVALID_SID));
    EXPECT_EQ(Refusal(EqualSid(malformed, system.Get())), static_cast<DWORD>(ERROR_INVALID_SID));
    EXPECT_EQ(GetLengthSid(malformed), 0u);
    EXPECT_FALSE(IsValidSid(malformed));
}

// The text form of a SID: "S-1-", an authority and up to fifteen sub-authorities, each decimal or
// hexadecimal with "0x" and within its size; an authority past 32 bits comes back in hexadecimal.
TEST(SecuritySidRules, TextFormsReadAsWindowsReadsThem) {
    const struct {
        const char16_t* text;
        const char16_t* back; // null: refused
    } cases[] = {
        {u"S-1-5-18", u"S-1-5-18"},
        {u"s-1-5-32-544", u"S-1-5-32-544"},
        {u"S-1-0x5-0x12", u"S-1-5-18"},
        {u"S-1-0X5-0xaBc", u"S-1-5-2748"},
        {u"S-1-0x1234567890AB-1", u"S-1-0x1234567890AB-1"},
        {u"S-1-5-4294967295", u"S-1-5-4294967295"},
        {u"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", u"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15"},
        {u"S-1-5", u"S-1-5"},
        {u"S-1-5-4294967296", nullptr},
        {u"S-1-0x1000000000000-1", nullptr},
        {u"S-1-5-0x100000000", nullptr},
        {u"S-2-5-18", nullptr},
        {u"S-1-5-1x", nullptr},
        {u"S-1-0xG-1", nullptr},
        {u"S-1-5-0x", nullptr},
        {u"S-1-5--18", nullptr},
        {u"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", nullptr},
        {u"S-1", nullptr},
        {u"X-1-5-18", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(jxtext::Utf16ToUtf8(c.text));
        PSID sid = nullptr;
        SetLastError(0);
        const BOOL read = ConvertStringSidToSidW(c.text, &sid);
        ASSERT_EQ(read != FALSE, c.back != nullptr);
        if (!read) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID));
            continue;
        }
        LPWSTR text = nullptr;
        ASSERT_TRUE(ConvertSidToStringSidW(sid, &text));
        EXPECT_EQ(std::u16string(text), c.back);
        LocalFree(text);
        LocalFree(sid);
    }
}

// A descriptor of another revision is none the calls change; its control is still read, with
// "unknown revision".
TEST(SecurityDescriptorRules, ADescriptorOfAnotherRevisionIsRefused) {
    SECURITY_DESCRIPTOR descriptor{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(&descriptor, &control, &revision));
    EXPECT_EQ(revision, static_cast<DWORD>(SECURITY_DESCRIPTOR_REVISION));

    descriptor.Revision = SECURITY_DESCRIPTOR_REVISION + 1;
    descriptor.Control = SE_DACL_PROTECTED;
    EXPECT_EQ(Refusal(GetSecurityDescriptorControl(&descriptor, &control, &revision)),
              static_cast<DWORD>(ERROR_UNKNOWN_REVISION));
    EXPECT_EQ(revision, static_cast<DWORD>(SECURITY_DESCRIPTOR_REVISION + 1));
    EXPECT_EQ(control, static_cast<SECURITY_DESCRIPTOR_CONTROL>(SE_DACL_PROTECTED));
    EXPECT_EQ(Refusal(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE)),
              static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR));
    EXPECT_EQ(Refusal(SetSecurityDescriptorDacl(nullptr, TRUE, nullptr, FALSE)),
              static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR));
    EXPECT_EQ(descriptor.Control, static_cast<SECURITY_DESCRIPTOR_CONTROL>(SE_DACL_PROTECTED));
    // Neither it nor a missing descriptor has a length.
    EXPECT_EQ(GetSecurityDescriptorLength(&descriptor), 0u);
    EXPECT_EQ(GetSecurityDescriptorLength(nullptr), 0u);
}
