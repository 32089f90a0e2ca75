#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/dircache.h"
#include "file_test_support.h"

namespace {

// Every name a search finds, in order; "!" alone when FindFirstFileW fails (with its error after it).
std::vector<std::string> Find(const std::u16string& pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data{};
    HANDLE search = FindFirstFileW(pattern.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE)
        return {"!", std::to_string(GetLastError())};
    do
        names.push_back(jxtext::N(data.cFileName));
    while (FindNextFileW(search, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(search));
    return names;
}

} // namespace

TEST_F(FileTest, SearchesMatchWildcardsIgnoringCase) {
    WriteBytes(u"C:\\work\\b.WPK", "1");
    WriteBytes(u"C:\\work\\a.wpk", "22");
    WriteBytes(u"C:\\work\\$SETUP.wpk", "3");
    WriteBytes(u"C:\\work\\readme", "4");
    ASSERT_TRUE(CreateDirectoryW(u"C:\\work\\sub", nullptr));
    using Names = std::vector<std::string>;
    struct {
        const char16_t* pattern;
        Names names;
    } rows[] = {
        {u"C:\\work\\*.wpk", {"$SETUP.wpk", "a.wpk", "b.WPK"}},
        {u"C:\\work\\?.WPK", {"a.wpk", "b.WPK"}},
        {u"C:\\work\\*", {".", "..", "$SETUP.wpk", "a.wpk", "b.WPK", "readme", "sub"}},
        {u"C:\\work\\*.*", {".", "..", "$SETUP.wpk", "a.wpk", "b.WPK", "readme", "sub"}},
        {u"C:\\work\\A.WPK", {"a.wpk"}},
        {u"C:\\work\\*.zip", {"!", std::to_string(ERROR_FILE_NOT_FOUND)}},
        {u"C:\\work\\none.txt", {"!", std::to_string(ERROR_FILE_NOT_FOUND)}},
        {u"C:\\nowhere\\*", {"!", std::to_string(ERROR_PATH_NOT_FOUND)}},
        {u"C:\\work\\readme\\*", {"!", std::to_string(ERROR_PATH_NOT_FOUND)}},
        {u"C:\\WORK\\SUB\\*", {".", ".."}},
        {u"C:\\work\\", {"!", std::to_string(ERROR_FILE_NOT_FOUND)}},
        {u"C:\\work\\a|*", {"!", std::to_string(ERROR_INVALID_NAME)}},
        {u"C:\\wo*k\\*.wpk", {"!", std::to_string(ERROR_INVALID_NAME)}},
        {u"C:\\work\\a<*", {"!", std::to_string(ERROR_INVALID_NAME)}},
        {u"C:\\work\\\"a*", {"!", std::to_string(ERROR_INVALID_NAME)}},
        {u"C:\\work\\a\x1f*", {"!", std::to_string(ERROR_INVALID_NAME)}},
        {u"C:\\work/sub?/*", {"!", std::to_string(ERROR_INVALID_NAME)}},
        {u"\\\\?\\C:\\work\\?.wpk", {"a.wpk", "b.WPK"}},
        {u"\\\\server\\share\\*", {"!", std::to_string(ERROR_PATH_NOT_FOUND)}},
        {u"", {"!", std::to_string(ERROR_PATH_NOT_FOUND)}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Find(row.pattern), row.names) << jxtext::N(row.pattern);

    // A drive's root lists no "." and "..".
    for (const std::string& name : Find(u"C:\\*"))
        EXPECT_TRUE(name != "." && name != "..");

    WIN32_FIND_DATAW data{};
    HANDLE search = FindFirstFileW(u"C:\\work\\a.wpk", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    FindClose(search);
    EXPECT_EQ(data.nFileSizeLow, 2u);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_FALSE(FindClose(search));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Each entry a search lists is described as a look at its name alone describes it: a link by its
// target (its size, its folder mark, its times), with the reparse mark of its own; a folder, a
// read-only and a hidden file with their marks; the creation time apart from the last write.
TEST_F(FileTest, SearchesDescribeEachEntryAsItsOwnLookDoes) {
    WriteBytes(u"C:\\work\\plain.txt", "12345");
    WriteBytes(u"C:\\work\\readonly.txt", "1");
    WriteBytes(u"C:\\work\\hidden.txt", "12");
    ASSERT_TRUE(SetFileAttributesW(u"C:\\work\\readonly.txt", FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(SetFileAttributesW(u"C:\\work\\hidden.txt", FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\work\\folder", nullptr));
    // A last write long before the creation: a creation time taken from it would show.
    HANDLE file = CreateFileW(u"C:\\work\\plain.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const FILETIME old{0x256D4000u, 0x01BF53EBu}; // 2000-01-01
    ASSERT_TRUE(SetFileTime(file, nullptr, &old, &old));
    CloseHandle(file);
    const std::string work = jxplat::WindowsToHostPath(u"C:\\work");
    std::filesystem::create_symlink(work + "/plain.txt", work + "/filelink.txt");
    std::filesystem::create_directory_symlink(work + "/folder", work + "/folderlink");
    std::filesystem::create_symlink(work + "/none.txt", work + "/dangling.txt");

    std::vector<std::string> listed;
    WIN32_FIND_DATAW data{};
    HANDLE search = FindFirstFileW(u"C:\\work\\*", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do {
        const std::u16string name = data.cFileName;
        listed.push_back(jxtext::N(name));
        if (name == u"." || name == u"..")
            continue;
        WIN32_FILE_ATTRIBUTE_DATA own{};
        ASSERT_TRUE(GetFileAttributesExW((u"C:\\work\\" + name).c_str(), GetFileExInfoStandard, &own))
            << jxtext::N(name);
        EXPECT_EQ(data.dwFileAttributes, own.dwFileAttributes) << jxtext::N(name);
        EXPECT_EQ(data.nFileSizeLow, own.nFileSizeLow) << jxtext::N(name);
        EXPECT_EQ(data.nFileSizeHigh, own.nFileSizeHigh) << jxtext::N(name);
        EXPECT_EQ(data.ftCreationTime.dwLowDateTime, own.ftCreationTime.dwLowDateTime) << jxtext::N(name);
        EXPECT_EQ(data.ftCreationTime.dwHighDateTime, own.ftCreationTime.dwHighDateTime) << jxtext::N(name);
        EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, own.ftLastWriteTime.dwLowDateTime) << jxtext::N(name);
        EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, own.ftLastWriteTime.dwHighDateTime) << jxtext::N(name);
        EXPECT_EQ(data.ftLastAccessTime.dwHighDateTime, own.ftLastAccessTime.dwHighDateTime)
            << jxtext::N(name);
    } while (FindNextFileW(search, &data));
    FindClose(search);
    // A link whose target is gone is no entry that can be described.
    EXPECT_EQ(listed, (std::vector<std::string>{".", "..", "filelink.txt", "folder", "folderlink",
                                                "hidden.txt", "plain.txt", "readonly.txt"}));
    const auto attributes = [](const char16_t* path) { return GetFileAttributesW(path); };
    EXPECT_EQ(attributes(u"C:\\work\\filelink.txt"), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(attributes(u"C:\\work\\folderlink"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
}

// A search describes each entry when it returns it: an entry removed after the search began is
// left out and the ones after it still come; an entry changed meanwhile is described as it is now.
TEST_F(FileTest, ASearchDescribesEachEntryWhenItReturnsIt) {
    for (const char16_t* name :
         {u"C:\\work\\a.txt", u"C:\\work\\b.txt", u"C:\\work\\c.txt", u"C:\\work\\d.txt"})
        WriteBytes(name, "1");
    WIN32_FIND_DATAW data{};
    HANDLE search = FindFirstFileW(u"C:\\work\\*.txt", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    ASSERT_EQ(jxtext::N(data.cFileName), "a.txt");
    ASSERT_TRUE(DeleteFileW(u"C:\\work\\b.txt"));
    WriteBytes(u"C:\\work\\c.txt", "12345");
    std::vector<std::string> rest;
    std::vector<DWORD> sizes;
    while (FindNextFileW(search, &data)) {
        rest.push_back(jxtext::N(data.cFileName));
        sizes.push_back(data.nFileSizeLow);
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    FindClose(search);
    EXPECT_EQ(rest, (std::vector<std::string>{"c.txt", "d.txt"}));
    EXPECT_EQ(sizes, (std::vector<DWORD>{5, 1}));

    // Every entry after the first gone: the search ends as one with no more entries.
    search = FindFirstFileW(u"C:\\work\\*.txt", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(DeleteFileW(u"C:\\work\\c.txt"));
    ASSERT_TRUE(DeleteFileW(u"C:\\work\\d.txt"));
    EXPECT_FALSE(FindNextFileW(search, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    FindClose(search);
}

// "." and ".." both describe the folder listed, as the file system reports them: a hidden parent
// with older times does not show through "..".
TEST_F(FileTest, TheDotsOfAListingDescribeTheFolderItself) {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\work\\sub", nullptr));
    WriteBytes(u"C:\\work\\sub\\a.txt", "1");
    ASSERT_TRUE(SetFileAttributesW(u"C:\\work", FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SetFileAttributesW(u"C:\\work\\sub", FILE_ATTRIBUTE_SYSTEM));
    HANDLE parent = CreateFileW(u"C:\\work", FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(parent, INVALID_HANDLE_VALUE);
    const FILETIME old{0x256D4000u, 0x01BF53EBu}; // 2000-01-01
    ASSERT_TRUE(SetFileTime(parent, nullptr, &old, &old));
    CloseHandle(parent);
    WIN32_FILE_ATTRIBUTE_DATA own{};
    ASSERT_TRUE(GetFileAttributesExW(u"C:\\work\\sub", GetFileExInfoStandard, &own));

    std::vector<std::string> names;
    WIN32_FIND_DATAW data{};
    HANDLE search = FindFirstFileW(u"C:\\work\\sub\\*", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do {
        names.push_back(jxtext::N(data.cFileName));
        if (names.back() == "a.txt") {
            EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
            EXPECT_EQ(data.nFileSizeLow, 1u);
            continue;
        }
        EXPECT_EQ(data.dwFileAttributes, own.dwFileAttributes) << names.back();
        EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, own.ftLastWriteTime.dwLowDateTime) << names.back();
        EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, own.ftLastWriteTime.dwHighDateTime) << names.back();
        EXPECT_EQ(data.ftCreationTime.dwHighDateTime, own.ftCreationTime.dwHighDateTime) << names.back();
    } while (FindNextFileW(search, &data));
    FindClose(search);
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a.txt"}));
    EXPECT_EQ(own.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_SYSTEM));
}

TEST_F(FileTest, TemporaryFilesGetUniqueNamesInTheUsersTempFolder) {
    WCHAR folder[MAX_PATH + 1];
    const std::u16string expected = u"C:\\Users\\Tester\\AppData\\Local\\Temp\\";
    EXPECT_EQ(GetTempPathW(3, folder), expected.size() + 1);
    ASSERT_EQ(GetTempPathW(MAX_PATH + 1, folder), expected.size());
    EXPECT_EQ(std::u16string(folder), expected);

    WCHAR first[MAX_PATH], second[MAX_PATH];
    ASSERT_NE(GetTempFileNameW(folder, u"TFRX", 0, first), 0u);
    ASSERT_NE(GetTempFileNameW(folder, u"TFRX", 0, second), 0u);
    EXPECT_NE(std::u16string(first), std::u16string(second));
    for (const WCHAR* name : {first, second}) {
        const std::u16string text(name);
        EXPECT_TRUE(jxtext::StartsWithNoCase(text, expected + u"TFR")) << jxtext::N(text);
        EXPECT_TRUE(jxtext::EndsWithNoCase(text, u".TMP"));
        EXPECT_NE(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES); // made empty
    }
    // With a number of its own only the name is formed.
    EXPECT_EQ(GetTempFileNameW(u"C:\\work", u"ab", 0x1F, first), 0x1Fu);
    EXPECT_EQ(std::u16string(first), u"C:\\work\\ab1F.TMP");
    EXPECT_EQ(GetFileAttributesW(first), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetTempFileNameW(u"C:\\nowhere", u"x", 0, first), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}

// A folder holds more names than one read of the host's list returns: a search lists every one,
// and a name asked for in another case than its own is found wherever the list put it.
TEST_F(FileTest, AFolderLongerThanOneReadOfItsListIsReadWhole) {
    const std::string folder = jxplat::WindowsToHostPath(u"C:\\work");
    std::vector<std::string> made;
    for (int i = 0; i < 2500; ++i) { // about 160 KB of list, five times what one read takes
        made.push_back("a file with a long name to fill the list " + std::to_string(i) + ".dat");
        std::ofstream(folder + "/" + made.back()) << i;
    }
    EXPECT_EQ(Find(u"C:\\work\\*.dat").size(), made.size());
    for (const std::string& name : made) {
        std::string upper = name;
        std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return std::toupper(c); });
        const std::u16string path = u"C:\\work\\" + jxtext::Utf8ToUtf16(upper);
        ASSERT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << name << " " << GetLastError();
    }
}

// A drive's root lists its own entries and no "." or "..", whatever place the host gives those
// two in its list.
TEST_F(FileTest, ADrivesRootListsItsEntriesWithoutTheDotEntries) {
    WriteBytes(u"C:\\top file.txt", "1");
    std::vector<std::string> expected;
    for (const auto& entry : std::filesystem::directory_iterator(jxplat::WindowsToHostPath(u"C:\\")))
        expected.push_back(entry.path().filename().string());
    std::vector<std::string> found = Find(u"C:\\*");
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
}

// A pattern is no name of an entry: a search looks up its folder and lists it, and never asks the
// folder for the pattern as for a name (which watched and read the folder once more). The folder's
// one watch is its first listing's, which remembers its names.
TEST_F(FileTest, ASearchLooksUpItsFolderNotItsPattern) {
    std::filesystem::create_directories(jxplat::WindowsToHostPath(u"C:\\made") + "/by host");
    std::ofstream(jxplat::WindowsToHostPath(u"C:\\made") + "/by host/a.txt") << "a";
    const unsigned long watches = jxplat::FolderWatchesAdded();
    for (const char16_t* pattern : {u"C:\\made\\by host\\*.txt", u"C:\\made\\by host\\?.TXT"})
        EXPECT_EQ(Find(pattern), std::vector<std::string>{"a.txt"}) << jxtext::N(pattern);
    EXPECT_EQ(Find(u"C:\\made\\by host\\*.dll"),
              (std::vector<std::string>{"!", std::to_string(ERROR_FILE_NOT_FOUND)}));
    EXPECT_EQ(jxplat::FolderWatchesAdded(), watches + 1);
}
