// Whole files on the disk as the data object reads and rewrites them: a rewrite leaves either the
// new bytes whole or the old file as it was, never writes through a link and leaves nothing beside
// the file; a folder is no file to read.
#include <gtest/gtest.h>

#include <filesystem>

#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"
#include "loader_support.h"

using namespace JxSetup::Data;

namespace {

const std::u16string kFolder = u"C:\\Data";

std::u16string At(const std::u16string& name) {
    return kFolder + u"\\" + name;
}

std::string Host(const std::u16string& name) {
    return jxplat::WindowsToHostPath(At(name));
}

class DiskFiles : public ::testing::Test {
protected:
    DiskFiles() { std::filesystem::create_directories(Host(u"")); }

    // Nothing but the named files stays in the folder.
    static std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Host(u"")))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    jxtest::TempMachineRoot m_Root;
    jxtest::CLogCapture m_Log;
};

TEST_F(DiskFiles, ARewriteReplacesTheFileWholeOrLeavesItAsItWas) {
    jxloadertest::WriteHostFile(Host(u"longer.txt"), "old text, longer than the new one");
    jxloadertest::WriteHostFile(Host(u"readonly.txt"), "old");
    ASSERT_TRUE(SetFileAttributesW(At(u"readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    const struct {
        const char16_t* name;
        bool replaced;
        DWORD error;
        const char* after; // nullptr: no file
    } cases[] = {
        {u"longer.txt", true, 0, "new \xC2\xA7"},
        {u"created.txt", true, 0, "new \xC2\xA7"},
        {u"readonly.txt", false, ERROR_ACCESS_DENIED, "old"},
        {u"no folder\\a.txt", false, ERROR_PATH_NOT_FOUND, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(jxtext::N(c.name));
        SetLastError(0);
        EXPECT_EQ(JxData::WriteUtf8TextFile(At(c.name), u"new \u00A7"), c.replaced);
        if (!c.replaced)
            EXPECT_EQ(GetLastError(), c.error) << "the caller hears why";
        if (c.after)
            EXPECT_EQ(jxtest::ReadHostFile(Host(c.name)), c.after);
        else
            EXPECT_FALSE(std::filesystem::exists(Host(c.name)));
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"created.txt", "longer.txt", "readonly.txt"}))
        << "no aside copy stays";
}

// A link under the file's name is replaced by the new file; what it led to keeps its bytes.
TEST_F(DiskFiles, ARewriteNeverWritesThroughALink) {
    jxloadertest::WriteHostFile(Host(u"elsewhere.txt"), "someone else's");
    std::filesystem::create_symlink(Host(u"elsewhere.txt"), Host(u"linked.txt"));
    ASSERT_TRUE(JxData::WriteUtf8TextFile(At(u"linked.txt"), u"new"));
    EXPECT_EQ(jxtest::ReadHostFile(Host(u"elsewhere.txt")), "someone else's");
    EXPECT_FALSE(std::filesystem::is_symlink(Host(u"linked.txt")));
    EXPECT_EQ(jxtest::ReadHostFile(Host(u"linked.txt")), "new");
}

// A read gives the file's bytes whole; a missing file, a folder and a file another handle holds
// without sharing give nothing.
TEST_F(DiskFiles, AReadGivesTheWholeFileOrNothing) {
    std::string large(300000, 'a');
    for (size_t at = 0; at < large.size(); at += 97)
        large[at] = static_cast<char>('b' + at % 20);
    jxloadertest::WriteHostFile(Host(u"large.txt"), large);
    jxloadertest::WriteHostFile(Host(u"empty.txt"), "");
    jxloadertest::WriteHostFile(Host(u"held.txt"), "held");
    std::filesystem::create_directories(Host(u"folder.txt"));

    std::u16string text = u"stale";
    ASSERT_TRUE(JxData::ReadUtf8TextFile(At(u"large.txt"), text));
    EXPECT_EQ(jxtext::N(text), large);
    EXPECT_TRUE(JxData::ReadUtf8TextFile(At(u"empty.txt"), text));
    EXPECT_EQ(text, u"");

    HANDLE held = CreateFileW(At(u"held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    for (const char16_t* name : {u"missing.txt", u"folder.txt", u"held.txt"}) {
        text = u"stale";
        EXPECT_FALSE(JxData::ReadUtf8TextFile(At(name), text)) << jxtext::N(name);
        EXPECT_EQ(text, u"");
    }
    CloseHandle(held);
}

// A folder under the name of a definition file is no file: it is not found (a warning), never a
// read error, and the definition is then taken from the packages.
TEST_F(DiskFiles, AFolderUnderAFilesNameIsNotFound) {
    JxData data;
    std::u16string text = u"stale";
    std::filesystem::create_directories(Host(u"setup.xml"));
    EXPECT_FALSE(data.GetXMLContentFromFile(text, At(u"setup.xml"), false));
    EXPECT_EQ(text, u"");
    EXPECT_TRUE(m_Log.Has("WARNING", "File " + jxtext::N(At(u"setup.xml")) + " not found.")) << m_Log.Dump();
    EXPECT_FALSE(m_Log.Has("ERROR", "Read error")) << m_Log.Dump();
}

} // namespace

// An XML file that is there is read, or the log tells why not: a damaged file is a read error and
// gives no text (no part of it, no zeros in place of what could not be read), an empty one is a
// warning, and a readable one neither.
TEST_F(DiskFiles, AnXmlFileIsReadOrTheLogSaysWhyNot) {
    jxloadertest::WriteHostFile(Host(u"good.xml"), "<a/>");
    jxloadertest::WriteHostFile(Host(u"damaged.xml"), "<a/>");
    jxloadertest::WriteHostFile(Host(u"empty.xml"), "");
    jxplat::MachineDescription machine;
    machine.faultReadFails = {{jxtext::N(At(u"damaged.xml")), 2}};
    m_Root.Describe(machine);
    const struct {
        const char16_t* name;
        const char16_t* text;
        const char* level; // the line of the log, or nullptr for none
        const char* line;
    } cases[] = {
        {u"good.xml", u"<a/>", nullptr, nullptr},
        {u"damaged.xml", u"", "ERROR", "Read error while loading xml file "},
        {u"empty.xml", u"", "WARNING", "Content of file is empty "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(jxtext::N(c.name));
        m_Log.Clear();
        JxData data;
        std::u16string text = u"stale";
        EXPECT_EQ(data.GetXMLContentFromFile(text, At(c.name), false), *c.text != 0);
        EXPECT_EQ(text, c.text);
        if (c.line)
            EXPECT_TRUE(m_Log.Has(c.level, c.line + jxtext::N(At(c.name)))) << m_Log.Dump();
        EXPECT_EQ(m_Log.Has("ERROR", ""), c.level && std::string(c.level) == "ERROR") << m_Log.Dump();
        if (!c.level)
            EXPECT_FALSE(m_Log.Has("WARNING", "")) << m_Log.Dump();
        EXPECT_FALSE(data.m_SequenceData.m_bFailure) << "a file of the disk fails no action";
    }
}

// A packaged file that is there but cannot be read is a damaged package: the run fails. One that
// is not there is only a warning.
TEST_F(DiskFiles, ADamagedPackagedXmlFileFailsTheRun) {
    struct CPackages {
        static JxData::JxPackagedRead Read(::VirtualFS&, const std::u16string& path, std::string& bytes) {
            if (path == u"\\$CONFIG\\missing.xml")
                return JxData::JxPackagedRead::NotFound;
            bytes = "<a"; // what was read before the damage
            return JxData::JxPackagedRead::ReadError;
        }
    };
    int store = 0;
    for (const char16_t* name : {u"\\$CONFIG\\damaged.xml", u"\\$CONFIG\\missing.xml"}) {
        SCOPED_TRACE(jxtext::N(name));
        const bool damaged = std::u16string(name).find(u"damaged") != std::u16string::npos;
        m_Log.Clear();
        JxData data;
        data.m_Vfs = reinterpret_cast<::VirtualFS*>(&store);
        data.m_ReadPackagedFile = &CPackages::Read;
        std::u16string text = u"stale";
        EXPECT_FALSE(data.GetXMLContentFromFile(text, name, true));
        EXPECT_EQ(text, u"") << "no part of a damaged file is taken";
        EXPECT_EQ(m_Log.Has("ERROR", "Read error while loading xml file " + jxtext::N(name)), damaged)
            << m_Log.Dump();
        EXPECT_EQ(m_Log.Has("WARNING", "File " + jxtext::N(name) + " not found."), !damaged) << m_Log.Dump();
        EXPECT_EQ(data.m_SequenceData.m_bFailure, damaged);
        EXPECT_EQ(data.m_SequenceData.m_Error.m_Description,
                  damaged ? u"The packaged file " + std::u16string(name) + u" is damaged." : u"");
    }
}
