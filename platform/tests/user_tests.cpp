/*
 * Tests of the window-system calls that need no window: message boxes, string resources, debug
 * output and the program's data resources. Each test that reads machine state first makes a
 * jxtest::TempMachineRoot, whose jxplat::MachineDescription sets the answers configured before any
 * call. Message boxes are recorded in call order and read back after the calls. Resource tables
 * must be registered before they are looked up, and a later registration replaces entries of the
 * same type and number.
 */
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/text.h"
#include "jxtest/machine_root.h"

TEST(MessageBox, IsRecordedAndAnsweredWithTheDefaultOrTheConfiguredButton) {
    jxplat::MachineDescription d;
    // The retry box below, whose text starts with these words, is answered IDCANCEL instead of its
    // default button.
    d.messageBoxAnswers.push_back({"Retry the download", "", IDCANCEL});
    jxtest::TempMachineRoot root(d);

    EXPECT_EQ(MessageBoxW(nullptr, u"Done.", u"Setup", MB_OK), IDOK);
    // MB_DEFBUTTON2 makes the second button, No, the default; without it the next call gets the
    // first button, Yes.
    EXPECT_EQ(MessageBoxW(nullptr, u"Restart now?", u"Setup", MB_YESNO | MB_DEFBUTTON2), IDNO);
    EXPECT_EQ(MessageBoxW(nullptr, u"Restart now?", u"Setup", MB_YESNOCANCEL), IDYES);
    EXPECT_EQ(MessageBoxW(nullptr, u"Retry the download?", u"Setup", MB_RETRYCANCEL), IDCANCEL);
    // A null caption is recorded as "Error", as the last check below shows.
    EXPECT_EQ(MessageBoxW(nullptr, u"No caption", nullptr, MB_ICONERROR), IDOK);

    // Entries keep call order, so index 1 is the second box and index 4 the box with no caption.
    auto boxes = jxplat::ReadRecordedMessageBoxes();
    ASSERT_EQ(boxes.size(), 5u);
    EXPECT_EQ(boxes[1].text, u"Restart now?");
    EXPECT_EQ(boxes[1].type, MB_YESNO | MB_DEFBUTTON2);
    EXPECT_EQ(boxes[1].answer, IDNO);
    EXPECT_EQ(boxes[4].caption, u"Error");
}

TEST(StringResources, LoadStringCopiesCutsAndReportsMissingIds) {
    static const jxplat::StringResource table[] = {{42, u"Setup error"}};
    jxplat::RegisterStringResources(table, 1);
    WCHAR buffer[32];
    // The count leaves out the terminator: "Setup error" has 11 characters.
    EXPECT_EQ(LoadStringW(nullptr, 42, buffer, 32), 11);
    EXPECT_EQ(std::u16string(buffer), u"Setup error");
    // A buffer of 6 holds 5 characters and the terminator, so the text is cut to "Setup" and 5 is
    // returned.
    EXPECT_EQ(LoadStringW(nullptr, 42, buffer, 6), 5);
    EXPECT_EQ(std::u16string(buffer), u"Setup");
    const WCHAR* direct = nullptr;
    // With a size of 0 the buffer receives a pointer to the registered text itself, which the next
    // check compares with table[0].text.
    EXPECT_EQ(LoadStringW(nullptr, 42, reinterpret_cast<LPWSTR>(&direct), 0), 11);
    EXPECT_EQ(direct, table[0].text);
    EXPECT_EQ(LoadStringW(nullptr, 43, buffer, 32), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST(DebugOutput, GoesToTheCaptureAndTheMachineTrace) {
    jxtest::TempMachineRoot root;
    std::u16string captured;
    jxplat::SetDebugOutputCapture([&](std::u16string_view text) { captured += text; });
    OutputDebugStringW(u"(1) Qrv: line\n");
    // Once the capture is cleared, output still reaches trace.log, so captured holds only the
    // first line while the trace holds both.
    jxplat::SetDebugOutputCapture(nullptr);
    OutputDebugStringW(u"second ä\n");
    EXPECT_EQ(captured, u"(1) Qrv: line\n");
    EXPECT_EQ(jxtest::ReadHostFile(root.Path() + "/trace.log"), "(1) Qrv: line\nsecond ä\n");
}

// The program's data resources are found by their type's name in any case and their number; a table
// registers the count of entries it is given and no more, and a later entry of a type and number
// replaces the earlier one.
TEST(DataResources, AreFoundByTypeAndNumberAsRegistered) {
    static const BYTE first[] = {1, 2, 3};
    static const BYTE second[] = {4, 5};
    static const jxplat::DataResource table[] = {
        {u"JxTestData", 1, first, sizeof first},
        {u"JxTestData", 2, second, sizeof second},
        {u"JxTestData", 3, second, sizeof second}, // past the count registered
    };
    // A count of 2 registers only the first two entries.
    jxplat::RegisterDataResources(table, 2);
    // The type is asked for in upper case and still matches "JxTestData".
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), u"JXTESTDATA");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(SizeofResource(nullptr, found), 3u);
    const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, found)));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::vector<BYTE>(data, data + 3), std::vector<BYTE>(first, first + 3));
    EXPECT_NE(FindResourceW(nullptr, MAKEINTRESOURCEW(2), u"jxtestdata"), nullptr);

    const struct {
        const char* what;
        LPCWSTR name;
        LPCWSTR type;
    } missing[] = {
        {"past the count", MAKEINTRESOURCEW(3), u"JxTestData"},
        {"another number", MAKEINTRESOURCEW(4), u"JxTestData"},
        {"another type", MAKEINTRESOURCEW(1), u"JxOtherData"},
        {"a numbered type", MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(10)},
        {"a named resource", u"ONE", u"JxTestData"},
    };
    for (const auto& m : missing) {
        SCOPED_TRACE(m.what);
        EXPECT_EQ(FindResourceW(nullptr, m.name, m.type), nullptr);
    }

    // The lower-case type with number 1 replaces the first entry, so its size becomes 2, the
    // length of second.
    static const jxplat::DataResource replacement[] = {{u"jxtestdata", 1, second, sizeof second}};
    jxplat::RegisterDataResources(replacement, 1);
    EXPECT_EQ(SizeofResource(nullptr, FindResourceW(nullptr, MAKEINTRESOURCEW(1), u"JxTestData")), 2u);
}
