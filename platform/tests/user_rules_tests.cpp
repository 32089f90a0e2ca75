// The user library's answers at their edges: which configured answer a message box takes, the
// default button out of range, and the resource calls given nothing or a missing id.
#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/resources.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"

// A configured answer needs both its text and its caption in the box; otherwise the box takes its
// default button, the first one when the default named is past the last button.
TEST(MessageBoxRules, AnAnswerNeedsItsTextAndItsCaption) {
    jxplat::MachineDescription d;
    d.messageBoxAnswers.push_back({"Retry", "Updater", IDCANCEL});
    jxtest::TempMachineRoot root(d);
    const struct {
        const char16_t* text;
        const char16_t* caption;
        UINT type;
        int answer;
    } cases[] = {
        {u"Retry the download?", u"Product Updater", MB_RETRYCANCEL, IDCANCEL},
        {u"Retry the download?", u"Setup", MB_RETRYCANCEL, IDRETRY},
        {u"Download again?", u"Product Updater", MB_RETRYCANCEL, IDRETRY},
        {u"Retry the download?", nullptr, MB_RETRYCANCEL, IDRETRY}, // shown as "Error"
        {u"Restart now?", u"Setup", MB_YESNO | MB_DEFBUTTON2, IDNO},
        {u"Restart now?", u"Setup", MB_YESNO | MB_DEFBUTTON3, IDYES},
        {u"Go on?", u"Setup", MB_CANCELTRYCONTINUE | MB_DEFBUTTON3, IDCONTINUE},
        {u"Go on?", u"Setup", MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
        {u"Go on?", u"Setup", MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(jxtext::Utf16ToUtf8(c.text)) + " / " +
                     (c.caption ? jxtext::Utf16ToUtf8(c.caption) : std::string("no caption")));
        EXPECT_EQ(MessageBoxW(nullptr, c.text, c.caption, c.type), c.answer);
    }
}

// A missing string leaves a caller's buffer an empty text, and its pointer when it asked for one;
// a buffer of one character holds only the end of the text.
TEST(StringResourceRules, AMissingOrCutStringAnswersWhatItCopied) {
    static const jxplat::StringResource table[] = {{4242, u"Setup"}};
    jxplat::RegisterStringResources(table, 1);
    WCHAR buffer[4] = {u'x', u'x', u'x', 0};
    EXPECT_EQ(LoadStringW(nullptr, 4242, buffer, 1), 0);
    EXPECT_EQ(buffer[0], 0);
    buffer[0] = u'x';
    EXPECT_EQ(LoadStringW(nullptr, 4243, buffer, 4), 0);
    EXPECT_EQ(buffer[0], 0);

    static const WCHAR kUntouched[] = u"untouched";
    const WCHAR* direct = kUntouched;
    EXPECT_EQ(LoadStringW(nullptr, 4243, reinterpret_cast<LPWSTR>(&direct), 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(direct, kUntouched);
    EXPECT_EQ(LoadStringW(nullptr, 4242, nullptr, 10), 0);
}

// No resource: nothing found, no size and no data.
TEST(DataResourceRules, NoResourceHasNoSizeAndNoData) {
    SetLastError(0);
    EXPECT_EQ(FindResourceW(nullptr, nullptr, u"JxTestData"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(1), nullptr), nullptr);
    EXPECT_EQ(SizeofResource(nullptr, nullptr), 0u);
    EXPECT_EQ(LockResource(LoadResource(nullptr, nullptr)), nullptr);
}
