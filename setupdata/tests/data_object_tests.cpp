// The data object's property interface for other modules, its start values taken from the
// process, and the registry roots of the definition's root names.
#include <gtest/gtest.h>

#include "jxbase/reg.h"
#include "jxtest/run_program.h"
#include "loader_support.h"
#include "trace_capture.h"

using namespace JxSetup::Data;

namespace {

class DataObject : public ::testing::Test {
protected:
    jxtest::TempMachineRoot m_Root;
    JxData m_Data;
};

TEST_F(DataObject, FoldersComeFromTheRunningProgram) {
    WCHAR path[520] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, path, 520), 0u);
    const std::u16string program(path);
    const size_t slash = program.rfind(u'\\');
    EXPECT_EQ(m_Data.CopyModuleDirectory(), program.substr(0, slash + 1));
    EXPECT_EQ(m_Data.m_ExeFileName, program.substr(slash + 1));
    EXPECT_EQ(m_Data.m_ExeFileName, u"setupdata_tests");
}

// The program's file (a hard link to instance.exe) at a Windows path of exactly `length` characters.
std::string LinkProgramAt(size_t length) {
    return jxtest::LinkProgramAtLength(jxtest::BuildDir() + "/tests/programs/instance.exe", length);
}

// The folder is read with up to 520 characters and the file name with up to 260: a path that
// does not fit gives an empty value, never a cut folder or a cut name.
TEST_F(DataObject, AProgramPathThatDoesNotFitGivesNoCutFolderOrName) {
    struct Case {
        size_t length;
        bool folderKept;
        bool nameKept;
    };
    const Case cases[] = {{259, true, true}, {260, true, false}, {519, true, false}, {520, false, false}};
    for (const Case& c : cases) {
        const std::string program = LinkProgramAt(c.length);
        const std::string report = m_Root.Path() + "/names.txt";
        const jxtest::ProgramResult run =
            jxtest::RunProgram(program, {"names", jxtext::Utf16ToUtf8(jxplat::HostToWindowsPath(report))});
        ASSERT_EQ(run.exitCode, 0) << c.length;
        const std::u16string windows = jxplat::HostToWindowsPath(program);
        ASSERT_EQ(windows.size(), c.length);
        const size_t slash = windows.rfind(u'\\');
        const std::string folder = c.folderKept ? jxtext::Utf16ToUtf8(windows.substr(0, slash + 1)) : "";
        const std::string name = c.nameKept ? jxtext::Utf16ToUtf8(windows.substr(slash + 1)) : "";
        EXPECT_EQ(jxtest::ReadHostFile(report), folder + "\n" + name + "\n") << c.length;
        std::filesystem::remove_all(m_Root.Path() + "/drive_c/long");
    }
}

// The restart entry starts the program by its whole path: a path that does not fit the 260
// characters read gives no entry and no tag.
TEST_F(DataObject, AProgramPathThatDoesNotFitWritesNoRestartEntry) {
    const WCHAR* const runOnce = u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
    for (const size_t length : {259u, 260u}) {
        const std::string program = LinkProgramAt(length);
        const std::string id = "{P" + std::to_string(length) + "}";
        ASSERT_EQ(jxtest::RunProgram(program, {"restart", id}).exitCode, 0) << length;
        const bool fits = length < 260;
        EXPECT_EQ(CReg::GetStringFromRegistry(HKEY_LOCAL_MACHINE, runOnce, jxtext::W(id).c_str(), u"", 0),
                  fits ? jxplat::HostToWindowsPath(program) : u"")
            << length;
        EXPECT_EQ(CReg::ValueExists(HKEY_LOCAL_MACHINE, runOnce, jxtext::W(id + "_TAG").c_str(), 0), fits)
            << length;
        std::filesystem::remove_all(m_Root.Path() + "/drive_c/long");
    }
}

// The most detailed trace marks the hand-over of a user interface.
TEST_F(DataObject, TheDetailedTraceMarksTheHandOverOfAUserInterface) {
    jxtest::CTraceCapture trace(5);
    m_Data.SetGui(nullptr);
    EXPECT_EQ(trace.Count("JxSetup::Data::JxData::SetGui(): <=\n"), 1u) << trace.Text();
    EXPECT_EQ(trace.Count("JxSetup::Data::JxData::SetGui(): =>\n"), 1u) << trace.Text();
}

constexpr int kNoBuffer = 1000;

struct ValueCase {
    const char* name;
    const char16_t* value; // the property VALUE; nullptr leaves it unset
    int size;              // the size passed; kNoBuffer passes no buffer
    int expected;
    std::u16string buffer; // the whole buffer afterwards, from a buffer of 'x'
};

class DataAccessorValue : public DataObject, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(DataAccessorValue, CopiesWhatFitsAndTerminates) {
    const ValueCase& row = GetParam();
    if (row.value)
        m_Data.SetProperty(u"VALUE", row.value, 1);
    CPropertyAccessor* accessor = m_Data.GetPropertyAccessor();
    if (row.size == kNoBuffer) {
        EXPECT_EQ(accessor->GetPropertyValue(u"[VALUE]", nullptr, 0), row.expected);
        return;
    }
    std::u16string buffer(8, u'x');
    EXPECT_EQ(accessor->GetPropertyValue(u"[VALUE]", buffer.data(), row.size), row.expected);
    EXPECT_EQ(buffer, row.buffer);
}

INSTANTIATE_TEST_SUITE_P(
    DataValues, DataAccessorValue,
    ::testing::Values(ValueCase{"LengthWithoutBuffer", u"0123456789", kNoBuffer, 10, u""},
                      ValueCase{"CutToTheBuffer", u"0123456789", 4, 3, std::u16string(u"012\0xxxx", 8)},
                      ValueCase{"FitsAndZeroFillsTheRest", u"ab", 6, 2, std::u16string(u"ab\0\0\0\0xx", 8)},
                      ValueCase{"ExactFitLosesTheLastCharacter", u"abcd", 4, 3,
                                std::u16string(u"abc\0xxxx", 8)},
                      ValueCase{"EmptyLeavesTheBuffer", u"", 8, 0, u"xxxxxxxx"},
                      ValueCase{"UnsetLeavesTheBuffer", nullptr, 8, 0, u"xxxxxxxx"},
                      ValueCase{"SizeZeroWritesNothing", u"abc", 0, 0, u"xxxxxxxx"},
                      ValueCase{"NegativeSizeWritesNothing", u"abc", -5, 0, u"xxxxxxxx"},
                      ValueCase{"SizeOneTerminatesOnly", u"abc", 1, 0, std::u16string(u"\0xxxxxxx", 8)}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

TEST_F(DataObject, AccessorSetsAndTestsProperties) {
    CPropertyAccessor* accessor = m_Data.GetPropertyAccessor();
    EXPECT_EQ(accessor->GetPropertyValue(nullptr, nullptr, 0), 0);
    accessor->SetPropertyValue(u"A", nullptr);
    EXPECT_TRUE(m_Data.GetAllProperties().count(u"A")) << "a missing value is the empty text";
    accessor->SetPropertyValue(nullptr, u"x");
    accessor->SetPropertyValue(u"", u"x");
    EXPECT_FALSE(m_Data.GetAllProperties().count(u"")) << "no name, nothing set";

    accessor->SetPropertyBool(u"FLAG", true);
    EXPECT_EQ(m_Data.GetPropertyValue(u"FLAG"), u"true");
    EXPECT_TRUE(accessor->IsPropertyTrue(u"[FLAG]"));
    accessor->SetPropertyBool(u"FLAG", false);
    EXPECT_EQ(m_Data.GetPropertyValue(u"FLAG"), u"false");
    m_Data.SetProperty(u"UPPER", u"TRUE", 1);
    EXPECT_FALSE(accessor->IsPropertyTrue(u"[UPPER]")) << "exactly \"true\"";
    EXPECT_FALSE(accessor->IsPropertyTrue(nullptr));

    m_Data.SetProperty(u"\u00A7LOCKED", u"1", 1);
    EXPECT_TRUE(accessor->IsPropertyLocked(u"LOCKED"));
    EXPECT_FALSE(accessor->IsPropertyLocked(u"FLAG"));
    EXPECT_FALSE(accessor->IsPropertyLocked(nullptr));
    accessor->SetPropertyValue(u"LOCKED", u"2");
    EXPECT_EQ(m_Data.GetPropertyValue(u"LOCKED"), u"1");
    EXPECT_EQ(accessor->Reserved(), 0);
}

TEST(DataRecords, RegistryRootOfItsName) {
    const std::pair<const char16_t*, HKEY> cases[] = {{u"HKCU", HKEY_CURRENT_USER},
                                                      {u"hkcr", HKEY_CLASSES_ROOT},
                                                      {u"HKUS", HKEY_USERS},
                                                      {u"HKLM", HKEY_LOCAL_MACHINE},
                                                      {u"HKU", HKEY_LOCAL_MACHINE},
                                                      {u"", HKEY_LOCAL_MACHINE},
                                                      {u"HKEY_CURRENT_USER", HKEY_LOCAL_MACHINE}};
    for (const auto& [name, root] : cases)
        EXPECT_EQ(GetRegistryRootFromName(name), root) << jxtext::N(name);
}

} // namespace
