// What the first CopyFiles' collection found at its targets decides its copies without asking the
// disk again; a later CopyFiles, and a path the copies themselves write or delete, are asked afresh.
#include <gtest/gtest.h>

#include <set>

#include "file_copy_fixture.h"
#include "jxtest/machine_root.h"
#include "jxtest/pe_builder.h"

namespace jxfilecopytest {
namespace {

const std::u16string kPackage = u"C:\\Source\\core.wpk";

std::u16string Target(const std::u16string& relative) {
    return kDestination + u"\\" + relative;
}

class TargetFindingsTest : public ::testing::Test {
protected:
    void SetUp() override { PackageMgr::Instance()->Cleanup(); }
    void TearDown() override {
        m_Data.reset();
        PackageMgr::Instance()->Cleanup();
    }

    // "nooverwrite" copies only onto a missing target: the decision shows what the target was taken for.
    void Define(const std::map<std::u16string, std::string>& files, const std::vector<std::u16string>& names,
                const std::u16string& copyMode = u"nooverwrite") {
        ASSERT_TRUE(WriteComponentPackage(kPackage, files));
        std::vector<JxFile> rows;
        for (const std::u16string& name : names)
            rows.push_back(CopyRow(name, copyMode));
        DefineProduct(*m_Data, rows);
        ASSERT_TRUE(m_Data->MountExternalPackage(kPackage, kScanModeReplace));
    }

    bool Copied(const std::u16string& relative) { return JxFile::FileExists(Target(relative + u".jxtmp")); }

    jxtest::TempMachineRoot m_Root;
    std::unique_ptr<JxData> m_Data = std::make_unique<JxData>();
};

// The target is there when the collection looks and is gone before the copy decision: the steps in
// between say whether the decision rests on what the collection found.
struct StepsCase {
    const char* name;
    bool initializeTwice;    // a later initialization (of a later CopyFiles) comes first
    bool copyCancelledFirst; // a CopyFiles that ends before deciding anything comes first
    bool copyFirst;          // a whole CopyFiles runs while the target is still there
    bool expectCopied;
};

class TargetGoneMeanwhile : public TargetFindingsTest, public ::testing::WithParamInterface<StepsCase> {};

TEST_P(TargetGoneMeanwhile, IsDecidedAsItsOwnCollectionFoundIt) {
    const StepsCase& c = GetParam();
    WriteFileBytes(Target(u"a.dat"), "old");
    Define({{u"a.dat", "new"}}, {u"a.dat"});

    m_Data->FileActions_Initialize(CopyFilesAction());
    if (c.initializeTwice)
        m_Data->FileActions_Initialize(CopyFilesAction());
    if (c.copyCancelledFirst) {
        m_Data->m_UserCancelled = true;
        m_Data->CopyFilesTemporary();
        m_Data->m_UserCancelled = false;
    }
    if (c.copyFirst) {
        m_Data->CopyFilesTemporary();
        ASSERT_FALSE(Copied(u"a.dat"));
    }
    ASSERT_TRUE(std::filesystem::remove(jxplat::WindowsToHostPath(Target(u"a.dat"))));
    // Another asker of the file's record gets the disk's answer, and takes nothing kept.
    JxFile record;
    std::u16string path = Target(u"a.dat");
    m_Data->CollectFileInformation(record, path, false);
    EXPECT_TRUE(record.size.empty());

    m_Data->CopyFilesTemporary();

    EXPECT_EQ(Copied(u"a.dat"), c.expectCopied);
}

INSTANTIATE_TEST_SUITE_P(Steps, TargetGoneMeanwhile,
                         ::testing::Values(StepsCase{"TheFirstCopyFiles", false, false, false, false},
                                           StepsCase{"ALaterInitialization", true, false, false, true},
                                           StepsCase{"AfterACancelledCopyFiles", false, true, false, true},
                                           StepsCase{"AfterAWholeCopyFiles", false, false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The collection of "x" removes "x.jxtmp", a leftover of the engine's, after the collection of the
// row "x.jxtmp" saw it: that row is decided on the disk as it is now, beside a target that was
// found and kept.
TEST_F(TargetFindingsTest, ATargetWithTheTemporaryNameIsAskedAfresh) {
    WriteFileBytes(Target(u"x.jxtmp"), "left");
    WriteFileBytes(Target(u"y.dat"), "old y");
    Define({{u"x.jxtmp", "row's own"}, {u"x", "x"}, {u"y.dat", "new y"}}, {u"x.jxtmp", u"x", u"y.dat"});

    m_Data->FileActions_Initialize(CopyFilesAction());
    ASSERT_FALSE(JxFile::FileExists(Target(u"x.jxtmp")));
    m_Data->CopyFilesTemporary();

    EXPECT_EQ(ReadFileBytes(Target(u"x.jxtmp.jxtmp")), "row's own");
    EXPECT_EQ(ReadFileBytes(Target(u"x.jxtmp")), "x") << "the copy of x, beside its target";
    EXPECT_FALSE(Copied(u"y.dat"));
}

// The findings belong to the data object's own file-action state: kept there for its existing
// targets only, untouched by another data object's CopyFiles, and gone when its own CopyFiles ends.
TEST_F(TargetFindingsTest, FindingsAreTheirStatesOwnAndLastOneCopyFiles) {
    WriteFileBytes(Target(u"a.dat"), "old a");
    WriteFileBytes(Target(u"b.dat"), "old b, longer");
    ASSERT_TRUE(std::filesystem::create_directories(jxplat::WindowsToHostPath(Target(u"d.dat"))));
    Define({{u"a.dat", "a"}, {u"b.dat", "b"}, {u"c.dat", "c"}, {u"d.dat", "d"}},
           {u"a.dat", u"b.dat", u"c.dat", u"d.dat"});
    JxData other;
    DefineProduct(other, {CopyRow(u"a.dat", u"nooverwrite")});

    m_Data->FileActions_Initialize(CopyFilesAction());
    other.FileActions_Initialize(CopyFilesAction());
    const auto& kept = m_Data->GetFileActionState().m_TargetFindings;
    ASSERT_EQ(kept.size(), 2u) << "the two existing files, neither the missing one nor the folder";
    std::multiset<ULONGLONG> sizes;
    for (const auto& [key, findings] : kept)
        sizes.insert(findings.m_Size);
    EXPECT_EQ(sizes, (std::multiset<ULONGLONG>{5, 13}));
    EXPECT_EQ(other.GetFileActionState().m_TargetFindings.size(), 1u);

    other.CopyFilesTemporary();
    EXPECT_TRUE(other.GetFileActionState().m_TargetFindings.empty());
    EXPECT_EQ(kept.size(), 2u) << "another data object's CopyFiles takes nothing of these";

    m_Data->CopyFilesTemporary();
    EXPECT_TRUE(kept.empty());
}

// The files a pattern matches are kept with what their folder's listing said of each: every one
// holds its own size, time and version, as a search of that file alone finds them.
TEST_F(TargetFindingsTest, APatternsFilesAreKeptAsEachOneIs) {
    const std::map<std::u16string, std::string> existing = {
        {u"prog.exe", jxtest::BuildVersionedPe(0x0001000200030004ULL, 0x0001000200030004ULL)},
        {u"a.dat", "old a"},
        {u"b.dat", "old b, longer"}};
    int hours = 0;
    for (const auto& [name, bytes] : existing) {
        WriteFileBytes(Target(name), bytes);
        std::filesystem::last_write_time(jxplat::WindowsToHostPath(Target(name)),
                                         std::filesystem::file_time_type::clock::now() -
                                             std::chrono::hours(++hours));
    }
    ASSERT_TRUE(std::filesystem::create_directories(jxplat::WindowsToHostPath(Target(u"sub"))));
    Define({{u"prog.exe", "p"}, {u"a.dat", "a"}, {u"b.dat", "b"}}, {u"*"}, u"byversion");

    m_Data->FileActions_Initialize(CopyFilesAction());

    const auto& kept = m_Data->GetFileActionState().m_TargetFindings;
    ASSERT_EQ(kept.size(), existing.size()) << "the files, not the folder beside them";
    for (const auto& [name, bytes] : existing) {
        SCOPED_TRACE(jxtext::Utf16ToUtf8(name));
        const auto found = kept.find(u"32|" + jxtext::Fold(Target(name)));
        ASSERT_NE(found, kept.end());
        JxFile alone;
        std::u16string path = Target(name);
        m_Data->CollectFileInformation(alone, path, false);
        EXPECT_EQ(jxtext::ToText(static_cast<unsigned long long>(found->second.m_Size)), alone.size);
        EXPECT_EQ(found->second.m_Size, bytes.size());
        EXPECT_EQ(JxFile::FileTimeToString(found->second.m_LastWrite), alone.lastwritetime);
        EXPECT_EQ(found->second.m_Version, alone.version);
    }
    EXPECT_EQ(kept.at(u"32|" + jxtext::Fold(Target(u"prog.exe"))).m_Version, u"1.2.3.4");
}

// A listed name that names another file once its properties are expanded is not recorded with what
// the listing said of it: the file it names is asked about.
TEST_F(TargetFindingsTest, AListedNameThatExpandsToAnotherIsAskedAbout) {
    WriteFileBytes(Target(u"b.dat"), "old b");
    WriteFileBytes(Target(u"b[DOT]dat"), "a longer file of its own");
    Define({{u"b.dat", "b"}}, {u"*"});
    m_Data->SetProperty(u"DOT", u".", 1);

    m_Data->FileActions_Initialize(CopyFilesAction());

    const auto& kept = m_Data->GetFileActionState().m_TargetFindings;
    const auto found = kept.find(u"32|" + jxtext::Fold(Target(u"b.dat")));
    ASSERT_NE(found, kept.end());
    EXPECT_EQ(found->second.m_Size, 5u);
}

// The versions that "byversion" compares: a row of that mode reads its target's version, also when
// a row of another mode (which reads none) collected the same target after it.
constexpr uint64_t kV1 = 0x0001000000000000ULL;
constexpr uint64_t kV2 = 0x0002000000000000ULL;
constexpr uint64_t kV3 = 0x0003000000000000ULL;

struct VersionCase {
    const char* name;
    const char* target; // "": no file at the target
    bool expectCopied;
};

class ByVersion : public TargetFindingsTest, public ::testing::WithParamInterface<VersionCase> {
protected:
    // The package holds "lib.dll" of version 2.0.0.0; the rows are the given ones, in that order.
    void DefineRows(const std::vector<JxFile>& rows) {
        PACKAGE_WRITER_OPTIONS options;
        options.name = jxtext::N(kComponent);
        CPackageWriter writer(options);
        PACKAGE_FILE_INPUT input;
        const std::string content = jxtest::BuildVersionedPe(kV2, kV2);
        input.content.assign(content.begin(), content.end());
        input.lastWrite = FILETIME{0x12345678u, 0x01D80000u};
        input.hasVersion = true;
        input.version[0] = 2;
        ASSERT_TRUE(writer.AddFile(kComponent + u"\\lib.dll", std::move(input)));
        const std::string host = jxplat::WindowsToHostPath(kPackage);
        std::filesystem::create_directories(std::filesystem::path(host).parent_path());
        ASSERT_TRUE(writer.WriteToHostFile(host));
        DefineProduct(*m_Data, rows);
        ASSERT_TRUE(m_Data->MountExternalPackage(kPackage, kScanModeReplace));
    }

    void WriteTarget() {
        const std::string target = GetParam().target;
        if (target == "v1")
            WriteFileBytes(Target(u"lib.dll"), jxtest::BuildVersionedPe(kV1, kV1));
        else if (target == "v2")
            WriteFileBytes(Target(u"lib.dll"), jxtest::BuildVersionedPe(kV2, kV2));
        else if (target == "v3")
            WriteFileBytes(Target(u"lib.dll"), jxtest::BuildVersionedPe(kV3, kV3));
        else if (!target.empty())
            WriteFileBytes(Target(u"lib.dll"), target);
    }
};

TEST_P(ByVersion, ComparesTheTargetsVersionWhateverTheRowsBesideIt) {
    const VersionCase& c = GetParam();
    struct Rows {
        const char* name;
        std::vector<JxFile> rows;
    };
    const Rows shapes[] = {
        {"a row of the file", {CopyRow(u"lib.dll", u"byversion")}},
        {"a pattern", {CopyRow(u"*", u"byversion")}},
        {"a row of the file, then a row that compares no versions",
         {CopyRow(u"lib.dll", u"ByVersion"), CopyRow(u"lib.dll", u"nooverwrite")}},
        {"a pattern, then a pattern that compares no versions",
         {CopyRow(u"*", u"byversion"), CopyRow(u"*", u"always")}},
    };
    for (const Rows& shape : shapes) {
        SCOPED_TRACE(shape.name);
        m_Data = std::make_unique<JxData>();
        PackageMgr::Instance()->Cleanup();
        std::filesystem::remove_all(jxplat::WindowsToHostPath(kDestination));
        WriteTarget();
        DefineRows(shape.rows);

        m_Data->FileActions_Initialize(CopyFilesAction());
        m_Data->CopyFilesTemporary();

        // A pattern's second row, of mode "always", copies the file whatever its version: its copy
        // is skipped only where the first row copied it already.
        const bool always = shape.rows.size() > 1 && shape.rows[1].copymode == u"always";
        EXPECT_EQ(Copied(u"lib.dll"), c.expectCopied || always);
        const JxFileActionState& state = m_Data->GetFileActionState();
        EXPECT_EQ(state.m_Copied.size(), Copied(u"lib.dll") ? 1u : 0u);
        if (!state.m_Copied.empty() && always)
            EXPECT_EQ(state.m_Copied[0].m_Definition->copymode, c.expectCopied ? u"byversion" : u"always");
    }
}

INSTANTIATE_TEST_SUITE_P(TargetStates, ByVersion,
                         ::testing::Values(VersionCase{"Newer", "v3", false},
                                           VersionCase{"Older", "v1", true}, VersionCase{"Same", "v2", false},
                                           VersionCase{"Unversioned", "no version resource", true},
                                           VersionCase{"Missing", "", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace jxfilecopytest
