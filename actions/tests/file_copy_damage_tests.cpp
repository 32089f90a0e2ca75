// A package file whose content is damaged: the copy of it fails the run, and nothing of it is stored,
// while the small files around it are decoded ahead of their copies on a helper thread.
#include <gtest/gtest.h>

#include <fstream>

#include "file_copy_fixture.h"
#include "jxvfs/InternalPackageFile.h"
#include "jxvfs/VirtualFS.h"
#include "jxtest/machine_root.h"

namespace jxfilecopytest {
namespace {

const std::u16string kPackage = u"C:\\Source\\core.wpk";

std::u16string Target(const std::u16string& relative) {
    return kDestination + u"\\" + relative;
}

// Where the blocks of the packaged file start in the package, as a mount of it tells.
ULONGLONG DataPositionOf(const std::u16string& packagePath, const std::u16string& path) {
    PackageMgr::Instance()->Cleanup();
    ULONGLONG position = 0;
    if (PackageMgr::Instance()->MountPackageFile(packagePath.c_str()) == 1) {
        std::unique_ptr<VirtualFS> vfs(PackageMgr::Instance()->CreateVirtualFS());
        std::shared_ptr<InternalPackageFile> file;
        if (vfs->FindMounted(path, &file) && file)
            position = file->GetDataPosition();
    }
    PackageMgr::Instance()->Cleanup();
    return position;
}

void WriteByteAt(const std::u16string& path, ULONGLONG offset, char value) {
    std::fstream file(jxplat::WindowsToHostPath(path), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.put(value);
}

class FileCopyDamageTest
    : public ::testing::TestWithParam<std::pair<const char*, std::pair<ULONGLONG, char>>> {
protected:
    void SetUp() override { PackageMgr::Instance()->Cleanup(); }
    void TearDown() override {
        m_Data.reset();
        PackageMgr::Instance()->Cleanup();
    }

    jxtest::TempMachineRoot m_Root;
    std::unique_ptr<JxData> m_Data = std::make_unique<JxData>();
};

// The damage stops the block from decoding, or changes a literal of it (the content's sums tell).
TEST_P(FileCopyDamageTest, FailsTheRunAndStoresNothingOfTheFile) {
    const auto [offset, value] = GetParam().second;
    std::map<std::u16string, std::string> files;
    std::vector<JxFile> rows;
    for (const char16_t* name : {u"a.txt", u"b.txt", u"c.txt", u"d.txt"}) {
        std::string content;
        for (int line = 0; content.size() < 20000; ++line)
            content += jxtext::N(name) + " line " + std::to_string(line) + "\n";
        files[name] = content;
        rows.push_back(CopyRow(name));
    }
    ASSERT_TRUE(WriteComponentPackage(kPackage, files));
    const ULONGLONG start = DataPositionOf(kPackage, u"\\" + kComponent + u"\\c.txt");
    ASSERT_NE(start, 0u);
    WriteByteAt(kPackage, start + offset, value);
    DefineProduct(*m_Data, rows);
    ASSERT_TRUE(MountAndCopy(*m_Data, kPackage));

    const JxSequenceData& sequence = m_Data->m_SequenceData;
    EXPECT_TRUE(sequence.m_bFailure);
    EXPECT_TRUE(sequence.m_bRollback);
    EXPECT_EQ(sequence.m_Error.m_Message, u"[ERR_COPY_FILE]");
    EXPECT_EQ(sequence.m_Error.m_Description, u"Failed to extract file: " + Target(u"c.txt.jxtmp"));
    // The files before it were copied whole; nothing of the damaged one stays, and the one after it
    // is not tried.
    EXPECT_EQ(ReadFileBytes(Target(u"a.txt.jxtmp")), files[u"a.txt"]);
    EXPECT_EQ(ReadFileBytes(Target(u"b.txt.jxtmp")), files[u"b.txt"]);
    EXPECT_EQ(GetFileAttributesW(Target(u"c.txt.jxtmp").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(Target(u"d.txt.jxtmp").c_str()), INVALID_FILE_ATTRIBUTES);

    m_Data->RollbackCopiedFiles();
    EXPECT_EQ(GetFileAttributesW(kDestination.c_str()), INVALID_FILE_ATTRIBUTES);
}

INSTANTIATE_TEST_SUITE_P(Damage, FileCopyDamageTest,
                         ::testing::Values(std::make_pair("does not decode", std::make_pair(0ull, '\xFF')),
                                           std::make_pair("literal changed", std::make_pair(40ull, 'Q'))),
                         [](const auto& info) { return info.index == 0 ? "NoDecode" : "Literal"; });

} // namespace
} // namespace jxfilecopytest
