// GetAce: an entry of a sound list by its index; anything else is a bad parameter, and the
// caller's pointer is left as it was.
#include <cstring>

#include <gtest/gtest.h>

#include "jxplat/errhandling.h"
#include "jxplat/security.h"
#include "jxplat/winbase.h"
#include "jxplat/winerror.h"

TEST(SecurityAces, GetAceAnswersOnlyForAnEntryOfASoundList) {
    BYTE everyone[] = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}; // S-1-1-0
    // Both buffers are 4-aligned because the list and its entry are read through ACL and
    // ACE_HEADER pointers; 32 bytes hold the 8-byte list header plus the one 20-byte entry added
    // below.
    alignas(4) BYTE sound[32];
    ASSERT_TRUE(InitializeAcl(reinterpret_cast<PACL>(sound), sizeof sound, ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAce(reinterpret_cast<PACL>(sound), ACL_REVISION, 0x1F01FF, everyone));
    alignas(4) BYTE badRevision[32];
    std::memcpy(badRevision, sound, sizeof sound);
    // The copy differs only in its first byte, the list's revision, which is set to 0 so that
    // GetAce must refuse it.
    badRevision[0] = 0;
    const struct {
        const char* what;
        BYTE* acl;
        DWORD index;
        bool withOut;
        bool found;
    } cases[] = {
        {"the first entry", sound, 0, true, true},
        {"past the last entry", sound, 1, true, false},
        {"no place for the answer", sound, 0, false, false},
        {"no list", nullptr, 0, true, false},
        {"a list of no known revision", badRevision, 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The pointer is seeded with a marker so the failing cases can show that GetAce left the
        // caller's pointer alone.
        LPVOID ace = reinterpret_cast<LPVOID>(0x1);
        // Clearing the error first means the failure check sees the code GetAce set, not one left
        // over from setup.
        SetLastError(ERROR_SUCCESS);
        const BOOL got = GetAce(reinterpret_cast<PACL>(c.acl), c.index, c.withOut ? &ace : nullptr);
        EXPECT_EQ(got != FALSE, c.found);
        if (c.found) {
            // The only entry starts right after the 8-byte list header.
            EXPECT_EQ(ace, c.acl + 8);
            EXPECT_EQ(static_cast<ACE_HEADER*>(ace)->AceType, ACCESS_ALLOWED_ACE_TYPE);
        } else {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
            EXPECT_EQ(ace, reinterpret_cast<LPVOID>(0x1));
        }
    }
}
