// A search of a folder below the machine root (an installed tree being removed, folder after folder)
// reads the folder once: that read also gives the names remembered of it, which the lookups of the
// entries found (each one deleted) would otherwise read again. What the search returns, and what the
// lookups answer after it, stay as the folder is.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "core/dircache.h"
#include "core/folderentries.h"
#include "core/paths.h"
#include "jxplat/hostfiles.h"
#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"

namespace {

namespace fs = std::filesystem;

// The names a search of the pattern returns, in order ("." and ".." included).
std::vector<std::string> Search(const std::u16string& pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do
        names.push_back(jxtext::Utf16ToUtf8(found.cFileName));
    while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

std::u16string Leaf(int n) {
    return u"C:\\tree\\a\\b\\leaf" + jxtext::Utf8ToUtf16(std::to_string(n));
}

// An installed tree: leaves below one way, each with the files given; the first leaf's first file
// deleted, so that the way is watched (as the removal of the first folder does).
class FolderSearchRead : public ::testing::Test {
protected:
    void SetUp() override {
        for (int n = 0; n < 4; ++n) {
            fs::create_directories(Host(Leaf(n)));
            for (const char* name : {"f1.dat", "f2.dat", "f3.dat"})
                std::ofstream(Host(Leaf(n)) + "/" + name) << "x";
        }
        ASSERT_TRUE(DeleteFileW((Leaf(0) + u"\\f1.dat").c_str()));
        ASSERT_TRUE(jxplat::IsVouchedFolder(Host(Leaf(0))));
    }
    static std::string Host(const std::u16string& path) { return jxplat::WindowsToHostPath(path); }

    jxtest::TempMachineRoot m_root;
};

} // namespace

// Searched, then each file found deleted: one read of the folder, and the folder vouched for by the
// search; what the search returns is the folder's listing as before.
TEST_F(FolderSearchRead, AFolderSearchedThenEmptiedIsReadOnce) {
    for (int n = 1; n < 4; ++n) {
        const unsigned long before = jxplat::FolderReadsBegun();
        const std::vector<std::string> names = Search(Leaf(n) + u"\\*.*");
        EXPECT_EQ(names, (std::vector<std::string>{".", "..", "f1.dat", "f2.dat", "f3.dat"})) << n;
        EXPECT_TRUE(jxplat::IsVouchedFolder(Host(Leaf(n)))) << n;
        for (const std::string& name : names)
            if (name != "." && name != "..")
                EXPECT_TRUE(DeleteFileW((Leaf(n) + u"\\" + jxtext::Utf8ToUtf16(name)).c_str())) << n << name;
        EXPECT_EQ(jxplat::FolderReadsBegun() - before, 1ul) << "leaf " << n;
        EXPECT_TRUE(fs::is_empty(Host(Leaf(n)))) << n;
    }
}

// The names remembered from the search are the folder's as it changes after it: a file the host adds
// is found, one it removes is missing, one it renames is found under its new name in any case.
TEST_F(FolderSearchRead, LookupsAfterTheSearchSeeTheFolderAsItIsNow) {
    ASSERT_EQ(Search(Leaf(1) + u"\\*.dat").size(), 3u);
    std::ofstream(Host(Leaf(1)) + "/Added.dat") << "x";
    fs::remove(Host(Leaf(1)) + "/f2.dat");
    fs::rename(Host(Leaf(1)) + "/f3.dat", Host(Leaf(1)) + "/Renamed.dat");
    const struct {
        const char16_t* name;
        DWORD error; // ERROR_SUCCESS: found
    } rows[] = {{u"added.DAT", ERROR_SUCCESS},     {u"f2.dat", ERROR_FILE_NOT_FOUND},
                {u"f3.dat", ERROR_FILE_NOT_FOUND}, {u"RENAMED.dat", ERROR_SUCCESS},
                {u"f1.dat", ERROR_SUCCESS},        {u"never.dat", ERROR_FILE_NOT_FOUND}};
    for (const auto& row : rows) {
        SetLastError(0);
        const DWORD attributes = GetFileAttributesW((Leaf(1) + u"\\" + row.name).c_str());
        EXPECT_EQ(attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_SUCCESS, row.error)
            << jxtext::N(row.name);
    }
}

// Two names that differ only in case: the search returns both, the folder is not remembered (each
// lookup reads it), and each name is found as it is spelt.
TEST_F(FolderSearchRead, AFolderWithNamesDifferingOnlyInCaseIsSearchedWholeAndNotRemembered) {
    std::ofstream(Host(Leaf(2)) + "/F1.dat") << "upper";
    EXPECT_EQ(Search(Leaf(2) + u"\\*.dat"),
              (std::vector<std::string>{"F1.dat", "f1.dat", "f2.dat", "f3.dat"}));
    EXPECT_FALSE(jxplat::IsVouchedFolder(Host(Leaf(2))));
    EXPECT_TRUE(DeleteFileW((Leaf(2) + u"\\F1.dat").c_str()));
    EXPECT_TRUE(fs::exists(Host(Leaf(2)) + "/f1.dat"));
    EXPECT_NE(GetFileAttributesW((Leaf(2) + u"\\F1.DAT").c_str()), INVALID_FILE_ATTRIBUTES);
}

// A read its caller ends early is complete for the caller but no listing of the folder: the folder is
// not remembered from it.
TEST_F(FolderSearchRead, AReadEndedByItsCallerRemembersNothing) {
    const std::string folder = Host(Leaf(3));
    std::vector<std::string> seen;
    EXPECT_TRUE(jxplat::ForEachFolderEntryRemembering(folder, jxplat::MachineRoot().size(),
                                                      [&](std::string_view name) {
                                                          seen.emplace_back(name);
                                                          return seen.size() < 2;
                                                      }));
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_FALSE(jxplat::IsVouchedFolder(folder));
    // Read whole, the same folder is remembered and vouched for.
    seen.clear();
    EXPECT_TRUE(jxplat::ForEachFolderEntryRemembering(folder, jxplat::MachineRoot().size(),
                                                      [&](std::string_view name) {
                                                          seen.emplace_back(name);
                                                          return true;
                                                      }));
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_TRUE(jxplat::IsVouchedFolder(folder));
}

// A folder whose way is not watched (a tree the run never looked into) is read once by the search,
// which remembers its names without vouching for it: the lookups of the entries found read it no
// more, and a change after the search is seen by them all the same.
TEST_F(FolderSearchRead, AFolderWhoseWayIsNotWatchedIsReadOnceAndStaysCurrent) {
    fs::create_directories(Host(u"C:\\other\\deep"));
    for (const char* name : {"x.dat", "y.dat"})
        std::ofstream(Host(u"C:\\other\\deep") + "/" + name) << "x";
    const unsigned long before = jxplat::FolderReadsBegun();
    EXPECT_EQ(Search(u"C:\\other\\deep\\*.dat"), (std::vector<std::string>{"x.dat", "y.dat"}));
    EXPECT_FALSE(jxplat::IsVouchedFolder(Host(u"C:\\other\\deep")));
    std::ofstream(Host(u"C:\\other\\deep\\Added.dat")) << "x";
    fs::remove(Host(u"C:\\other\\deep\\y.dat"));
    const struct {
        const char16_t* name;
        DWORD error; // ERROR_SUCCESS: found
    } rows[] = {{u"X.DAT", ERROR_SUCCESS},
                {u"added.dat", ERROR_SUCCESS},
                {u"y.dat", ERROR_FILE_NOT_FOUND},
                {u"never.dat", ERROR_FILE_NOT_FOUND}};
    for (const auto& row : rows) {
        SetLastError(0);
        const DWORD attributes =
            GetFileAttributesW((std::u16string(u"C:\\other\\deep\\") + row.name).c_str());
        EXPECT_EQ(attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_SUCCESS, row.error)
            << jxtext::N(row.name);
    }
    EXPECT_TRUE(DeleteFileW(u"C:\\other\\deep\\x.dat"));
    EXPECT_FALSE(fs::exists(Host(u"C:\\other\\deep\\x.dat")));
    EXPECT_EQ(jxplat::FolderReadsBegun() - before, 1ul);
}

// A searched folder is remembered by the folder its path led to then. The host puts another folder
// in its place (its parent moved away, a new one made): the next change in it, and the lookups after
// that, see the new folder's names, never the ones the search read.
TEST_F(FolderSearchRead, AFolderTheHostSwapsAfterItsSearchIsSeenAsItIsNow) {
    fs::create_directories(Host(u"C:\\swap\\deep"));
    std::ofstream(Host(u"C:\\swap\\deep") + "/a.dat") << "x";
    for (const char16_t* pattern : {u"C:\\swap\\deep\\*", u"C:\\SWAP\\Deep\\*"})
        EXPECT_EQ(Search(pattern), (std::vector<std::string>{".", "..", "a.dat"})) << jxtext::N(pattern);
    const std::string old = Host(u"C:\\swap");
    fs::rename(old, old + "-old");
    fs::create_directories(old + "/deep");
    std::ofstream(old + "/deep/g.dat") << "x";

    EXPECT_TRUE(DeleteFileW(u"C:\\swap\\deep\\g.dat"));
    HANDLE made = CreateFileW(u"C:\\swap\\deep\\A.DAT", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(made, INVALID_HANDLE_VALUE);
    CloseHandle(made);
    EXPECT_TRUE(fs::exists(old + "/deep/A.DAT"));
    EXPECT_FALSE(fs::exists(old + "/deep/g.dat"));
    EXPECT_EQ(GetFileAttributesW(u"C:\\swap\\deep\\a.dat"), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_TRUE(fs::exists(old + "-old/deep/a.dat"));
    EXPECT_EQ(Search(u"C:\\swap\\deep\\*"), (std::vector<std::string>{".", "..", "A.DAT"}));
}

// A search that returns the dots takes the folder's status through its name as written: that one
// call also tells that the spelling is there, so the mapping asks nothing about it. Its way not
// watched, the folder is remembered and not vouched for; the first check of a change in it vouches
// for it.
TEST_F(FolderSearchRead, ASearchedFolderIsVouchedForAtTheFirstCheckOfAChangeInIt) {
    fs::create_directories(Host(u"C:\\far\\deep"));
    std::ofstream(Host(u"C:\\far\\deep") + "/a.dat") << "x";
    const std::string folder = Host(u"C:\\far\\deep");
    const unsigned long lookups = jxplat::MappingEntryLookups();
    const struct {
        const char16_t* pattern;
        std::vector<std::string> names;
    } rows[] = {{u"C:\\far\\deep\\*", {".", "..", "a.dat"}},
                {u"C:\\far\\deep\\?", {"."}},
                {u"C:\\far\\deep\\??", {".."}}};
    for (const auto& row : rows)
        EXPECT_EQ(Search(row.pattern), row.names) << jxtext::N(row.pattern);
    EXPECT_EQ(jxplat::MappingEntryLookups(), lookups);
    EXPECT_FALSE(jxplat::IsVouchedFolder(folder));
    EXPECT_TRUE(jxplat::IsVouchedFolder(folder, jxplat::MachineRoot().size()));
    EXPECT_TRUE(DeleteFileW(u"C:\\far\\deep\\A.DAT"));
    EXPECT_TRUE(fs::is_empty(folder));
}

// A vouched folder (each level of a path a folder guard asks about, remembered with its names) is
// answered as it is when asked, whatever the host did to it after the last answer.
TEST_F(FolderSearchRead, AVouchedFolderIsAnsweredAsItIsNow) {
    fs::create_directories(Host(u"C:\\elsewhere"));
    const struct {
        const char* change;
        DWORD attributes;
    } rows[] = {{"none", FILE_ATTRIBUTE_DIRECTORY},
                {"hidden", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN},
                {"link", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT},
                {"file", FILE_ATTRIBUTE_ARCHIVE},
                {"removed", INVALID_FILE_ATTRIBUTES}};
    int n = 10;
    for (const auto& row : rows) {
        const std::u16string folder = Leaf(n++);
        const std::string host = Host(folder);
        fs::create_directories(host);
        std::ofstream(host + "/f.dat") << "x";
        ASSERT_EQ(Search(folder + u"\\*.*"), (std::vector<std::string>{".", "..", "f.dat"})) << row.change;
        ASSERT_TRUE(jxplat::IsVouchedFolder(host)) << row.change;
        ASSERT_EQ(GetFileAttributesW(folder.c_str()), FILE_ATTRIBUTE_DIRECTORY) << row.change;
        const std::string change = row.change;
        if (change == "hidden")
            ASSERT_TRUE(SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_HIDDEN));
        if (change != "none" && change != "hidden")
            fs::remove_all(host);
        if (change == "link")
            fs::create_directory_symlink(Host(u"C:\\elsewhere"), host);
        if (change == "file")
            std::ofstream(host) << "x";
        EXPECT_EQ(GetFileAttributesW(folder.c_str()), row.attributes) << row.change;
        // Spelt in another case, or with a separator at its end, the folder answers the same.
        std::u16string upper = jxtext::ToUpper(folder);
        EXPECT_EQ(GetFileAttributesW(upper.c_str()), row.attributes) << row.change;
        EXPECT_EQ(GetFileAttributesW((folder + u"\\").c_str()), row.attributes) << row.change;
    }
}
