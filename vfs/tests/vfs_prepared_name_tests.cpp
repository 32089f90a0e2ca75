// The names of temporary copies: a name already taken in the folder is never opened but another
// drawn, a folder whose names are all taken is given up, a folder that refuses the file fails at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <windows.h>

#include "jxplat/text.h"
#include "jxtest/machine_root.h"
#include "vfs/CPreparedName.h"

namespace {

// Draws the given names in turn, then "free-<n>.tmp"; counts the draws.
struct CNames {
    std::vector<std::u16string> names;
    int drawn = 0;
    CPreparedName::Draw Draw() {
        return [this] {
            const int at = drawn++;
            return at < static_cast<int>(names.size()) ? names[at] : jxtext::Format(u"free-%d.tmp", at);
        };
    }
};

void Put(const std::u16string& path, const std::string& text) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    CloseHandle(file);
}

ULONGLONG SizeOf(const std::u16string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return ~0ULL;
    return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

class PreparedNameTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CreateDirectoryW(u"C:\\run", nullptr)); }
    const std::u16string m_folder = u"C:\\run\\";
    jxtest::TempMachineRoot m_root;
};

} // namespace

TEST_F(PreparedNameTest, ATakenNameIsLeftAloneAndTheNextFreeOneTaken) {
    Put(m_folder + u"a.tmp", "earlier copy");
    Put(m_folder + u"b.tmp", "another run's copy");
    CNames names{{u"a.tmp", u"B.TMP", u"c.tmp"}};

    std::u16string path;
    ASSERT_TRUE(CPreparedName::Reserve(m_folder, path, names.Draw()));

    EXPECT_EQ(path, m_folder + u"c.tmp");
    EXPECT_EQ(SizeOf(path), 0u);
    EXPECT_EQ(SizeOf(m_folder + u"a.tmp"), 12u);
    EXPECT_EQ(SizeOf(m_folder + u"b.tmp"), 18u);
}

TEST_F(PreparedNameTest, AFolderWhoseDrawnNamesAreAllTakenIsGivenUp) {
    CNames names;
    for (int i = 0; i < CPreparedName::kAttempts; ++i) {
        names.names.push_back(jxtext::Format(u"taken-%d.tmp", i));
        Put(m_folder + names.names.back(), "x");
    }

    std::u16string path;
    SetLastError(0);
    EXPECT_FALSE(CPreparedName::Reserve(m_folder, path, names.Draw()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_EQ(names.drawn, CPreparedName::kAttempts);
    EXPECT_EQ(SizeOf(m_folder + u"free-64.tmp"), ~0ULL) << "no name past the last attempt is taken";

    // One name fewer taken: the last attempt gets the free one.
    DeleteFileW((m_folder + names.names.back()).c_str());
    CNames again{names.names};
    ASSERT_TRUE(CPreparedName::Reserve(m_folder, path, again.Draw()));
    EXPECT_EQ(path, m_folder + names.names.back());
}

TEST_F(PreparedNameTest, AFolderThatRefusesTheFileFailsAtOnce) {
    CNames names;
    std::u16string path;
    EXPECT_FALSE(CPreparedName::Reserve(u"C:\\gone\\", path, names.Draw()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(names.drawn, 1);
}
