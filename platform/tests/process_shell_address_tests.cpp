// Which texts ShellExecuteExW takes for an address to hand to the browser or the mail program: a
// scheme of two or more letters, digits, "+", "-" or "." before "://", or "mailto:" in any case.
// Any other text names a file, which must exist.
#include <string>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"

namespace {

TEST(ShellExecuteAddress, OnlyASchemeOfUrlCharactersMakesAnAddress) {
    jxtest::TempMachineRoot root;
    const struct {
        const char16_t* file;
        bool address;
    } cases[] = {
        {u"https://example.test/", true},
        {u"svn+ssh://example.test/repo", true},
        {u"my-app.v2://open", true},
        {u"mailto:someone@example.test", true},
        {u"MailTo:someone@example.test", true},
        {u"x://example.test", false},
        {u"://example.test", false},
        {u"ht tp://example.test", false},
        {u"C:\\Docs\\a://b", false},
        {u"mail:someone@example.test", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(jxtext::N(c.file));
        SHELLEXECUTEINFOW info = {};
        info.cbSize = sizeof(info);
        info.fMask = SEE_MASK_NOCLOSEPROCESS;
        info.lpVerb = u"open";
        info.lpFile = c.file;
        info.nShow = SW_SHOW;
        SetLastError(0);
        EXPECT_EQ(ShellExecuteExW(&info) != FALSE, c.address);
        EXPECT_EQ(info.hProcess, nullptr);
        if (!c.address)
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        const std::string record = jxtest::ReadHostFile(jxplat::MachinePath("shellexecute.jsonl"));
        const std::string entry = "\"file\":\"" + jxtext::Utf16ToUtf8(c.file) + "\"";
        EXPECT_EQ(record.find(entry) != std::string::npos, c.address);
    }
}

} // namespace
