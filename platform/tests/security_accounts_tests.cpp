// Well-known SIDs, the local account lookup, and the token pair of an administrator under UAC.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"

namespace {

// Copies the converted SID into a vector of exactly GetLengthSid bytes, so the LocalFree buffer
// can be released at once; callers pass data() wherever a PSID is wanted.
std::vector<BYTE> SidOf(const WCHAR* text) {
    PSID sid = nullptr;
    EXPECT_TRUE(ConvertStringSidToSidW(text, &sid));
    std::vector<BYTE> bytes(static_cast<const BYTE*>(sid), static_cast<const BYTE*>(sid) + GetLengthSid(sid));
    LocalFree(sid);
    return bytes;
}

} // namespace

TEST(SecurityAccounts, LookupFollowsTheTwoCallSizeProtocol) {
    jxtest::TempMachineRoot root;
    struct Row {
        const WCHAR* sid;
        std::u16string name;
        std::u16string domain;
        SID_NAME_USE use;
    } rows[] = {
        {u"S-1-15-2-1", u"ALL APPLICATION PACKAGES", u"APPLICATION PACKAGE AUTHORITY", SidTypeWellKnownGroup},
        {u"S-1-5-32-544", u"Administrators", u"BUILTIN", SidTypeAlias},
        {u"S-1-1-0", u"Everyone", u"", SidTypeWellKnownGroup},
        {u"S-1-5-21-3623811015-3361044348-30300820-1001", u"Tester", u"JXTEST-PC", SidTypeUser},
    };
    for (const Row& row : rows) {
        std::vector<BYTE> sid = SidOf(row.sid);
        DWORD nameSize = 0, domainSize = 0;
        SID_NAME_USE use = SidTypeUnknown;
        // With null buffers and sizes of zero, the call fails and writes each needed size in
        // characters, counting the terminator: "Administrators" needs 15 and "BUILTIN" 8. Even the
        // empty domain of Everyone needs 1.
        EXPECT_FALSE(LookupAccountSidW(nullptr, sid.data(), nullptr, &nameSize, nullptr, &domainSize, &use));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(nameSize, row.name.size() + 1);
        EXPECT_EQ(domainSize, row.domain.size() + 1);
        // The '?' fill lets the check below see whether a refused call wrote anything.
        std::u16string name(nameSize, u'?'), domain(domainSize, u'?');
        // A buffer one character short for the name's terminator is too small: nothing is copied.
        DWORD shortName = nameSize - 1, fullDomain = domainSize;
        // An empty system name is answered for this machine, as nullptr is; the full call below
        // with it is expected to succeed.
        EXPECT_FALSE(
            LookupAccountSidW(u"", sid.data(), name.data(), &shortName, domain.data(), &fullDomain, &use));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        // The refused call writes back the size it needs, 15 for "Administrators", not the 14 it
        // was given.
        EXPECT_EQ(shortName, row.name.size() + 1);
        EXPECT_EQ(name, std::u16string(nameSize, u'?'));
        ASSERT_TRUE(
            LookupAccountSidW(u"", sid.data(), name.data(), &nameSize, domain.data(), &domainSize, &use));
        // c_str() stops at the terminator the call wrote, so the buffer's extra length does not
        // enter the comparison.
        EXPECT_EQ(name.c_str(), row.name);
        EXPECT_EQ(domain.c_str(), row.domain);
        // On success the name's size becomes its length without the terminator: 14 for
        // "Administrators", one less than the first call reported.
        EXPECT_EQ(nameSize, row.name.size());
        EXPECT_EQ(use, row.use);
    }
    // A SID the machine does not know fails with ERROR_NONE_MAPPED, not with a buffer error, even
    // though the sizes passed are zero.
    std::vector<BYTE> unknown = SidOf(u"S-1-5-21-1-2-3-500");
    DWORD nameSize = 0, domainSize = 0;
    SID_NAME_USE use = SidTypeUnknown;
    EXPECT_FALSE(LookupAccountSidW(nullptr, unknown.data(), nullptr, &nameSize, nullptr, &domainSize, &use));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NONE_MAPPED));
    std::vector<BYTE> admins = SidOf(u"S-1-5-32-544");
    // A call naming another machine is refused with RPC_S_SERVER_UNAVAILABLE, whatever the SID.
    EXPECT_FALSE(
        LookupAccountSidW(u"\\\\OTHER-PC", admins.data(), nullptr, &nameSize, nullptr, &domainSize, &use));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
}

TEST(SecurityAccounts, WellKnownSidsMatchTheirTextForms) {
    jxtest::TempMachineRoot root;
    DWORD size = 0;
    EXPECT_FALSE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // 16 bytes: an 8-byte header plus 4 bytes each for the two sub-authorities, 32 and 544.
    EXPECT_EQ(size, 16u);
    BYTE sid[SECURITY_MAX_SID_SIZE] = {};
    size = sizeof(sid);
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size));
    EXPECT_EQ(std::vector<BYTE>(sid, sid + size), SidOf(u"S-1-5-32-544"));
    // The size is set back to the buffer's room before each call, because a successful call
    // overwrites it with the bytes written.
    size = sizeof(sid);
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAnyPackageSid, nullptr, sid, &size));
    EXPECT_EQ(std::vector<BYTE>(sid, sid + size), SidOf(u"S-1-15-2-1"));
}

// The process token and its linked token for each kind of user: which one is elevated and which
// one holds Administrators.
TEST(SecurityAccounts, AnAdministratorUnderUacHasATokenPair) {
    // The first three flags set up the machine's user; the rest are expected answers. The filtered
    // administrator's process is limited, and its linked token is the elevated one holding
    // Administrators. The elevated administrator's linked token is the reverse. Without UAC, and
    // for a standard user, there is no linked token.
    struct Row {
        const char* name;
        bool administrator, elevated, uac;
        bool processAdmin, hasLinked, linkedAdmin, linkedElevated;
        DWORD elevationType;
    } rows[] = {
        {"filtered administrator", true, false, true, false, true, true, true, TokenElevationTypeLimited},
        {"elevated administrator", true, true, true, true, true, false, false, TokenElevationTypeFull},
        {"administrator without UAC", true, true, false, true, false, false, false,
         TokenElevationTypeDefault},
        {"standard user", false, false, true, false, false, false, false, TokenElevationTypeDefault},
    };
    std::vector<BYTE> admins = SidOf(u"S-1-5-32-544");
    std::vector<BYTE> users = SidOf(u"S-1-5-32-545");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        jxplat::MachineDescription machine;
        machine.user.administrator = row.administrator;
        machine.user.elevated = row.elevated;
        machine.user.uac = row.uac;
        // Each row builds its own machine root, so no row sees the previous row's user.
        jxtest::TempMachineRoot root(machine);
        BOOL member = -1;
        // A null token stands for the caller's own. member starts at -1 so the check proves the
        // call overwrote it; every row must be in Users.
        ASSERT_TRUE(CheckTokenMembership(nullptr, admins.data(), &member));
        EXPECT_EQ(member != FALSE, row.processAdmin);
        ASSERT_TRUE(CheckTokenMembership(nullptr, users.data(), &member));
        EXPECT_TRUE(member);

        HANDLE token = nullptr;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
        // The process token is a primary token.
        EXPECT_FALSE(CheckTokenMembership(token, admins.data(), &member));
        // Passing the process token itself fails, while the null token above succeeded.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_IMPERSONATION_TOKEN));
        DWORD type = 0, size = 0;
        ASSERT_TRUE(GetTokenInformation(token, TokenElevationType, &type, sizeof(type), &size));
        EXPECT_EQ(type, row.elevationType);
        TOKEN_LINKED_TOKEN linked = {};
        const BOOL got = GetTokenInformation(token, TokenLinkedToken, &linked, sizeof(linked), &size);
        // The process token can be closed at once: the linked token is a handle of its own, closed
        // at the end of the row.
        CloseHandle(token);
        ASSERT_EQ(got != FALSE, row.hasLinked);
        if (!got) {
            // Rows without a linked token stop here, after checking the error.
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_LOGON_SESSION));
            continue;
        }
        // The linked token is expected to be accepted directly, unlike the process token at 473.
        ASSERT_TRUE(CheckTokenMembership(linked.LinkedToken, admins.data(), &member));
        EXPECT_EQ(member != FALSE, row.linkedAdmin);
        TOKEN_ELEVATION elevation = {};
        ASSERT_TRUE(
            GetTokenInformation(linked.LinkedToken, TokenElevation, &elevation, sizeof(elevation), &size));
        EXPECT_EQ(elevation.TokenIsElevated != 0, row.linkedElevated);
        CloseHandle(linked.LinkedToken);
    }
}

// A call without its answer's place, with no SID or a handle that is no token is refused with
// the error that names its fault.
TEST(SecurityAccounts, CallsWithoutTheirArgumentsAreRefused) {
    jxtest::TempMachineRoot root;
    std::vector<BYTE> admins = SidOf(u"S-1-5-32-544");
    std::vector<BYTE> noSid = admins;
    // The first byte of a SID is its revision; 2 makes these bytes no SID.
    noSid[0] = 2; // no SID revision
    BYTE sid[SECURITY_MAX_SID_SIZE] = {};
    DWORD size = sizeof(sid);
    WCHAR name[64];
    WCHAR domain[64];
    DWORD nameSize = 64;
    DWORD domainSize = 64;
    SID_NAME_USE use = SidTypeUnknown;
    BOOL member = FALSE;
    // An event is a real handle but no token, so the refusal comes from its kind rather than from
    // a null argument.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const struct {
        const char* call;
        std::function<BOOL()> run;
        DWORD error;
    } cases[] = {
        {"a well-known SID without its size",
         [&] { return CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"a well-known SID of no known kind",
         [&] { return CreateWellKnownSid(static_cast<WELL_KNOWN_SID_TYPE>(9999), nullptr, sid, &size); },
         ERROR_INVALID_PARAMETER},
        {"a name without its size",
         [&] { return LookupAccountSidW(nullptr, admins.data(), name, nullptr, domain, &domainSize, &use); },
         ERROR_INVALID_PARAMETER},
        {"a name without the domain's size",
         [&] { return LookupAccountSidW(nullptr, admins.data(), name, &nameSize, domain, nullptr, &use); },
         ERROR_INVALID_PARAMETER},
        {"a name without its use",
         [&] {
             return LookupAccountSidW(nullptr, admins.data(), name, &nameSize, domain, &domainSize, nullptr);
         },
         ERROR_INVALID_PARAMETER},
        {"the name of no SID",
         [&] { return LookupAccountSidW(nullptr, noSid.data(), name, &nameSize, domain, &domainSize, &use); },
         ERROR_INVALID_SID},
        {"membership without its answer",
         [&] { return CheckTokenMembership(nullptr, admins.data(), nullptr); }, ERROR_INVALID_PARAMETER},
        {"membership of no SID", [&] { return CheckTokenMembership(nullptr, noSid.data(), &member); },
         ERROR_INVALID_SID},
        {"membership in no token", [&] { return CheckTokenMembership(event, admins.data(), &member); },
         ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        // Clearing the error first keeps a stale value from passing the check.
        SetLastError(0);
        EXPECT_FALSE(c.run()) << c.call;
        EXPECT_EQ(GetLastError(), c.error) << c.call;
    }
    CloseHandle(event);
}

// The lookup answers for this machine by its name, with or without the leading backslashes and in
// any case; another machine is not reached. A domain buffer short of its terminator is too small
// even when the name fits.
TEST(SecurityAccounts, LookupAnswersForThisMachineByNameOnly) {
    jxtest::TempMachineRoot root;
    const std::u16string computer = jxtext::Utf8ToUtf16(jxplat::Machine().computerName);
    std::vector<BYTE> admins = SidOf(u"S-1-5-32-544");
    // A name matches only in whole and ignores case, with or without the leading backslashes. The
    // computer name with an "X" added is refused, so a prefix is not enough.
    const struct {
        std::u16string system;
        bool answered;
    } rows[] = {
        {computer, true},         {u"\\\\" + computer, true}, {u"\\\\" + jxtext::ToLower(computer), true},
        {u"\\\\OTHER-PC", false}, {u"OTHER-PC", false},       {u"\\\\" + computer + u"X", false},
    };
    for (const auto& row : rows) {
        // 32 characters hold "Administrators" and "BUILTIN" with their terminators.
        WCHAR name[32] = {}, domain[32] = {};
        DWORD nameSize = 32, domainSize = 32;
        SID_NAME_USE use = SidTypeUnknown;
        SetLastError(0);
        EXPECT_EQ(
            LookupAccountSidW(row.system.c_str(), admins.data(), name, &nameSize, domain, &domainSize, &use),
            row.answered ? TRUE : FALSE)
            << jxtext::Utf16ToUtf8(row.system);
        if (row.answered)
            EXPECT_EQ(std::u16string(name), u"Administrators");
        else
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
    }

    WCHAR name[32] = {}, domain[32] = {};
    DWORD nameSize = 32, shortDomain = 7; // "BUILTIN" without room for its terminator
    SID_NAME_USE use = SidTypeUnknown;
    EXPECT_FALSE(LookupAccountSidW(nullptr, admins.data(), name, &nameSize, domain, &shortDomain, &use));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The name fitted, yet its size still reads 15, the needed size with the terminator, because
    // the call as a whole failed.
    EXPECT_EQ(nameSize, 15u);
    EXPECT_EQ(shortDomain, 8u);
    // The domain buffer stays as zero-initialized: a refused call copies no text.
    EXPECT_EQ(std::u16string(domain), u"");
}
