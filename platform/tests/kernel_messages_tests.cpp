/*
 * Checks what FormatMessageW produces from the system message table, from WinInet's table, from a
 * caller's buffer and from a format string with inserts and escapes, and which calls it refuses
 * and with what last error. Most cases go through the Format helper, which always asks for an
 * allocated buffer, records the last error, checks the returned length and frees the text. One
 * test reads every numeric define in winerror.h and requires a text for each code, and the last
 * test covers how HRESULT_FROM_WIN32 maps codes.
 */
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/text.h"
#include "jxtest/source_tree.h"
#include "jxtest/machine_root.h"

namespace {

// Short names for the flags that the rows below combine; Format adds kAlloc to every call itself.
constexpr DWORD kAlloc = FORMAT_MESSAGE_ALLOCATE_BUFFER;
constexpr DWORD kIgnore = FORMAT_MESSAGE_IGNORE_INSERTS;
constexpr DWORD kSystem = FORMAT_MESSAGE_FROM_SYSTEM;
constexpr DWORD kModule = FORMAT_MESSAGE_FROM_HMODULE;

// The allocated text, or nothing with the last error in `error`.
std::optional<std::u16string> Format(DWORD flags, LPCVOID source, DWORD code, DWORD language, DWORD* error,
                                     va_list* arguments = nullptr) {
    LPWSTR text = nullptr;
    // Cleared first so that `error` reports this call's error and not one left over from an
    // earlier call.
    SetLastError(0);
    // With the allocate flag the buffer argument is read as the address of a pointer, hence
    // `&text` cast to LPWSTR; a size of 0 asks for no minimum.
    DWORD length =
        FormatMessageW(flags | kAlloc, source, code, language, reinterpret_cast<LPWSTR>(&text), 0, arguments);
    *error = GetLastError();
    // A length of 0 is the only failure signal; the error has already been captured above.
    if (length == 0)
        return std::nullopt;
    std::u16string result(text);
    // The returned length leaves out the terminator, so it equals the string's size: 19 for
    // "Access is denied.\r\n".
    EXPECT_EQ(length, result.size());
    // LocalFree returns null when it succeeds.
    EXPECT_EQ(LocalFree(text), nullptr);
    return result;
}

} // namespace

TEST(KernelFormatMessage, LooksUpSystemAndWinInetTexts) {
    jxtest::TempMachineRoot root;
    // Codes in WinInet's own range are looked up in this module by the rows that pass kModule.
    HMODULE wininet = LoadLibraryW(u"WinInet.dll");
    ASSERT_NE(wininet, nullptr);
    const char16_t* accessDenied = u"Access is denied.\r\n";
    struct Row {
        const char* what;
        DWORD flags;
        HMODULE module;
        DWORD code;
        DWORD language;
        // A row with null `text` expects the call to fail and the last error to equal `error`.
        const char16_t* text; // null: fails with `error`
        DWORD error;
    } rows[] = {
        {"english", kSystem | kIgnore, nullptr, 2, 1033, u"The system cannot find the file specified.\r\n",
         0},
        {"neutral", kSystem | kIgnore, nullptr, 5, 0, accessDenied, 0},
        {"user default", kSystem | kIgnore, nullptr, 5, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
         accessDenied, 0},
        {"other language", kSystem | kIgnore, nullptr, 5, 1031, nullptr, ERROR_MUI_FILE_NOT_FOUND},
        {"win32 hresult", kSystem | kIgnore, nullptr, 0x80070005, 1033, accessDenied, 0},
        {"com hresult", kSystem | kIgnore, nullptr, 0x80004005, 1033, u"Unspecified error\r\n", 0},
        {"unknown", kSystem | kIgnore, nullptr, 0xDEAD, 1033, nullptr, ERROR_MR_MID_NOT_FOUND},
        {"inserts kept", kSystem | kIgnore, nullptr, 193, 0, u"%1 is not a valid Win32 application.\r\n", 0},
        {"inserts without arguments", kSystem, nullptr, 193, 0, nullptr, ERROR_INVALID_PARAMETER},
        {"wininet code from system", kSystem | kIgnore, nullptr, 12029, 1033, nullptr,
         ERROR_MR_MID_NOT_FOUND},
        {"wininet code from module", kModule | kSystem | kIgnore, wininet, 12029, 1033,
         u"A connection with the server could not be established\r\n", 0},
        {"system code through module", kModule | kSystem | kIgnore, wininet, 5, 0, accessDenied, 0},
        {"system code from module only", kModule | kIgnore, wininet, 5, 0, nullptr, ERROR_MR_MID_NOT_FOUND},
        {"module without messages", kModule | kIgnore, GetModuleHandleW(nullptr), 5, 0, nullptr,
         ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"no source", kIgnore, nullptr, 5, 0, nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const Row& row : rows) {
        // Labels any failure inside the loop with the row's name.
        SCOPED_TRACE(row.what);
        DWORD error = 0;
        auto text = Format(row.flags, row.module, row.code, row.language, &error);
        if (row.text) {
            ASSERT_TRUE(text.has_value()) << "error " << error;
            EXPECT_EQ(jxtext::N(*text), jxtext::N(row.text));
        } else {
            EXPECT_FALSE(text.has_value());
            // Failing rows check the error that Format captured right after the call.
            EXPECT_EQ(error, row.error);
        }
    }
    // Balances the LoadLibraryW above.
    FreeLibrary(wininet);
}

TEST(KernelFormatMessage, WritesIntoTheCallersBufferWhenItIsLargeEnough) {
    const std::u16string expected = u"Access is denied.\r\n";
    // Filled with '#' so that c_str() stops where the call wrote its terminator; a missing
    // terminator would leave '#' in the comparison.
    std::u16string buffer(64, u'#');
    // The size counts the terminator: 19 characters + 1 = 20 fits exactly; one less must be
    // refused.
    DWORD size = static_cast<DWORD>(expected.size() + 1);
    EXPECT_EQ(FormatMessageW(kSystem | kIgnore, nullptr, 5, 0, buffer.data(), size, nullptr),
              expected.size());
    EXPECT_EQ(std::u16string(buffer.c_str()), expected);

    SetLastError(0);
    EXPECT_EQ(FormatMessageW(kSystem | kIgnore, nullptr, 5, 0, buffer.data(), size - 1, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(KernelFormatMessage, ExpandsInsertsFromAnArgumentArray) {
    // With FORMAT_MESSAGE_ARGUMENT_ARRAY the va_list pointer is read as an array of DWORD_PTR: %1
    // is the string's address, %2 the number 42.
    DWORD_PTR arguments[] = {reinterpret_cast<DWORD_PTR>(u"C:\\x.exe"), 42};
    auto* list = reinterpret_cast<va_list*>(arguments);
    DWORD error = 0;
    EXPECT_EQ(Format(kSystem | FORMAT_MESSAGE_ARGUMENT_ARRAY, nullptr, 193, 0, &error, list),
              u"C:\\x.exe is not a valid Win32 application.\r\n");
    // Traced: %2!d! gives 42, %1 the path, %% a '%', %n "\r\n", %t a tab, then "x"; %0 ends the
    // output, so "tail" is dropped.
    EXPECT_EQ(Format(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, u"%2!d! in %1%% %n%tx%0tail",
                     0, 0, &error, list),
              u"42 in C:\\x.exe% \r\n\tx");

    // An insert's number has one or two digits: what follows the second is text.
    std::vector<std::u16string> texts;
    // Filled only after `texts` is complete, so the c_str() pointers it holds are not moved by a
    // later growth of `texts`.
    std::vector<DWORD_PTR> many;
    for (int number = 1; number <= 19; ++number)
        texts.push_back(u"[" + jxtext::Utf8ToUtf16(std::to_string(number)) + u"]");
    for (const std::u16string& text : texts)
        many.push_back(reinterpret_cast<DWORD_PTR>(text.c_str()));
    // "%190" reads insert 19 and leaves "0" as text; "%1x" gives insert 1 followed by "x".
    EXPECT_EQ(Format(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, u"%1 %9 %10 %19 %190 %1x", 0,
                     0, &error, reinterpret_cast<va_list*>(many.data())),
              u"[1] [9] [10] [19] [19]0 [1]x");
}

// The escapes give their characters; an insert needs an argument array and a closed format; a
// call without a buffer or without a source of text is refused.
TEST(KernelFormatMessage, EscapesAndRefusedCalls) {
    constexpr DWORD kString = FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY;
    // The first argument is a narrow string, read only through the !S! format below.
    DWORD_PTR arguments[] = {reinterpret_cast<DWORD_PTR>("narrow"), reinterpret_cast<DWORD_PTR>(u"wide")};
    auto* list = reinterpret_cast<va_list*>(arguments);
    DWORD error = 0;
    // Traced: %r gives '\r', %b a space, %. a '.', %! a '!', "% " a space, and a '%' at the very
    // end stays as it is.
    EXPECT_EQ(Format(kString, u"a%rb%bc%.d%!e% f%", 0, 0, &error, list), u"a\rb c.d!e f%");
    // !S! reads insert 1 as a narrow string; %2 without a format is read as wide.
    EXPECT_EQ(Format(kString, u"%1!S!+%2", 0, 0, &error, list), u"narrow+wide");

    const struct {
        const char* name;
        DWORD flags;
        const char16_t* source;
    } refused[] = {
        {"an unclosed insert format", kString, u"x %1!d"},
        {"an insert without an argument array", FORMAT_MESSAGE_FROM_STRING, u"x %1"},
        {"no text given", kString, nullptr},
        {"no source of text", FORMAT_MESSAGE_ARGUMENT_ARRAY, u"x"},
    };
    for (const auto& r : refused) {
        // Every refused form fails with ERROR_INVALID_PARAMETER.
        EXPECT_EQ(Format(r.flags, r.source, 0, 0, &error, list), std::nullopt) << r.name;
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << r.name;
    }
    SetLastError(0);
    // Without the allocate flag a null buffer is refused even though a size of 8 is given.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING, u"x", 0, 0, nullptr, 8, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Every code that winerror.h names has a text in the table that serves it.
TEST(KernelFormatMessage, EveryDefinedCodeHasAText) {
    jxtest::TempMachineRoot root;
    const std::string header =
        (jxtest::SourceTree() / "platform" / "include" / "jxplat" / "winerror.h").string();
    std::ifstream in(header);
    ASSERT_TRUE(in) << header;
    HMODULE wininet = LoadLibraryW(u"WinInet.dll");
    // Matches "#define NAME value" where the value is decimal or hex, optionally with an L suffix
    // or wrapped as ((HRESULT)0x...L); group 2 is the number. Lines with expressions or other
    // forms are skipped.
    std::regex define(R"(#define\s+(\w+)\s+(?:\(\(HRESULT\))?(0x[0-9A-Fa-f]+|\d+)L?\)?\s*$)");
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        std::smatch match;
        if (!std::regex_match(line, match, define))
            continue;
        // Base 0 lets stoul read both the 0x hex and the decimal values.
        DWORD code = static_cast<DWORD>(std::stoul(match[2].str(), nullptr, 0));
        // Codes 12000 to 12175 are looked up in WinInet first, with the system table as fallback;
        // any other code uses the system table only, and the module argument is then unused.
        DWORD flags = kSystem | kIgnore | ((code >= 12000 && code <= 12175) ? kModule : 0);
        DWORD error = 0;
        auto text = Format(flags, wininet, code, 1033, &error);
        ASSERT_TRUE(text.has_value()) << match[1] << " " << code;
        // At least one character before the "\r\n" ending.
        EXPECT_GE(text->size(), 3u);
        EXPECT_EQ(text->substr(text->size() - 2), u"\r\n") << match[1];
        ++checked;
    }
    // Fails if no line matched, which would otherwise let the test pass without checking anything.
    EXPECT_GT(checked, 0);
    FreeLibrary(wininet);
}

// A Win32 code becomes a failure HRESULT of the Win32 facility, except success, which stays S_OK; a
// value that is an HRESULT already (negative) passes as it is.
TEST(ErrorCodes, Win32CodesBecomeHresultsAndSuccessStaysSuccess) {
    const struct {
        DWORD code;
        HRESULT expected;
    } cases[] = {
        {ERROR_SUCCESS, S_OK},
        {ERROR_FILE_NOT_FOUND, static_cast<HRESULT>(0x80070002)},
        {ERROR_BAD_FORMAT, static_cast<HRESULT>(0x8007000B)},
        {0x80004005, static_cast<HRESULT>(0x80004005)},
    };
    // For example 2 becomes 0x80070002, while 0x80004005 is already negative as an HRESULT and
    // comes back unchanged.
    for (const auto& c : cases)
        EXPECT_EQ(HRESULT_FROM_WIN32(c.code), c.expected) << c.code;
}
