// A program that cannot be opened has no signer, and the open's failure is the reason the caller
// finds as the last error: not found, its folder not found, or a folder where the file should be.
#include <string>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxbase/trace.h"
#include "jxbase/verifytrust.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"

namespace {

TEST(SignerOpen, AProgramThatCannotBeOpenedLeavesTheOpenFailureAsTheLastError) {
    jxtest::TempMachineRoot root;
    ASSERT_TRUE(CreateDirectoryW(u"C:\\work", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\work\\setup.exe", nullptr));
    QrvDebugLevel(); // its first use reads the registry, which sets the last error
    struct {
        const char16_t* path;
        DWORD error;
    } rows[] = {
        {u"C:\\work\\missing.exe", ERROR_FILE_NOT_FOUND},
        {u"C:\\nowhere\\missing.exe", ERROR_PATH_NOT_FOUND},
        {u"C:\\work\\setup.exe", ERROR_ACCESS_DENIED},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(jxtext::N(row.path));
        std::u16string name = u"unset";
        BYTE hash[20] = {};
        DWORD size = sizeof hash;
        SetLastError(ERROR_SUCCESS);
        CVerifyTrust().GetSignatureSignerName(row.path, name, hash, &size);
        EXPECT_EQ(name, u"");
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(GetLastError(), row.error);
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(CVerifyTrust().IsSha256Signed(row.path));
        EXPECT_EQ(GetLastError(), row.error);
    }
}

} // namespace
