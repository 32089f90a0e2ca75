// The file lists for later runs: the target state and the other lists written and read back, the
// installed product identified, and the package files an update or a repair needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "jxbase/reg.h"
#include "jxplat/combaseapi.h"
#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"
#include "jxsetupdata/JxFile.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"
#include "jxtest/packaged_files.h"

using namespace JxSetup::Data;

namespace {

const std::u16string kAppDir = u"C:\\setup\\";
const std::u16string kInstallDir = u"C:\\Program Files\\Jx\\";
const std::u16string kCode = u"{AAAAAAAA-0000-0000-0000-000000000001}";
const std::u16string kUninstall = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + kCode;

void WriteHost(const std::u16string& windowsPath, const std::string& content) {
    const std::string host = jxplat::WindowsToHostPath(windowsPath);
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    std::ofstream(host, std::ios::binary | std::ios::trunc) << content;
}

std::string ReadHost(const std::u16string& windowsPath) {
    std::ifstream in(jxplat::WindowsToHostPath(windowsPath), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

JxFile Entry(const std::u16string& componentid, const std::u16string& name, const std::u16string& sha,
             const std::u16string& size = u"") {
    JxFile file;
    file.componentid = componentid;
    file.name = name;
    file.sha = sha;
    file.size = size;
    return file;
}

class FileLists : public ::testing::Test {
protected:
    FileLists() {
        m_Data.m_appDir = kAppDir;
        std::filesystem::create_directories(jxplat::WindowsToHostPath(kAppDir));
    }

    jxtest::TempMachineRoot m_Root;
    jxtest::CLogCapture m_Log;
    JxData m_Data;
};

TEST_F(FileLists, ListsAreWrittenAndReadBackUnchanged) {
    m_Data.m_FileMetaInformation = {Entry(u"{M}", u"meta.txt", u"")};
    std::vector<JxFile> written = {Entry(u"{C1}", u"a&b <x>.txt", u"AB12"),
                                   Entry(u"{C2}", u"plain.txt", u"")};
    written[0].language = u"1033";
    written[0].version = u"1.2.3.4";
    ASSERT_TRUE(m_Data.WriteTargetStateXml(u"targetstate.xml", written));
    std::vector<JxFile> read = {Entry(u"{OLD}", u"stale", u"")};
    ASSERT_TRUE(m_Data.LoadFileListFromXml(u"targetstate.xml", read, u""));
    ASSERT_EQ(read.size(), 2u);
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].componentid, written[i].componentid);
        EXPECT_EQ(read[i].name, written[i].name);
        EXPECT_EQ(read[i].language, written[i].language);
        EXPECT_EQ(read[i].version, written[i].version);
        EXPECT_EQ(read[i].sha, written[i].sha);
    }
    // The metadata of the setup is not the caller's list: it stays.
    ASSERT_EQ(m_Data.m_FileMetaInformation.size(), 1u);
    EXPECT_EQ(m_Data.m_FileMetaInformation[0].name, u"meta.txt");

    // A file list keeps sizes; the download list's "length" reads back as the size; "fullsize" of
    // the metadata wins over its "size".
    ASSERT_TRUE(m_Data.WriteFileListToXml(u"files.xml", {Entry(u"", u"x.wpk", u"", u"5000000000")}));
    ASSERT_TRUE(m_Data.LoadFileListFromXml(u"files.xml", read, u""));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].size, u"5000000000");
    std::vector<JxFile> downloads = {Entry(u"", u"{C1}.wpk", u"", u"77")};
    downloads[0].crc = u"1F";
    ASSERT_TRUE(m_Data.WriteRetailUpdateFileListToXml(u"update.xml", {}, downloads));
    ASSERT_TRUE(m_Data.LoadFileListFromXml(u"update.xml", read, u""));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].size, u"77");
    EXPECT_EQ(read[0].crc, u"1F");
    WriteHost(kAppDir + u"metainfo.xml",
              "<Files><File name=\"m\" fullsize=\"12\" size=\"0.01\" lastwritetime=\"2021\"/></Files>");
    ASSERT_TRUE(m_Data.LoadFileListFromXml(u"metainfo.xml", read, u""));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].size, u"12");
    EXPECT_EQ(read[0].lastwritetime, u"2021");
}

// A list that is cut short, damaged or missing is refused whole: the caller's list stays as it was.
TEST_F(FileLists, ADamagedOrTruncatedListIsRefusedWhole) {
    ASSERT_TRUE(m_Data.WriteTargetStateXml(
        u"targetstate.xml",
        {Entry(u"{C1}", u"a.txt", u"AA"), Entry(u"{C1}", u"b.txt", u"BB"), Entry(u"{C2}", u"c.txt", u"CC")}));
    const std::string whole = ReadHost(kAppDir + u"targetstate.xml");
    const std::vector<std::string> damaged = {
        whole.substr(0, whole.size() / 2 & ~size_t{1}),
        whole.substr(0, whole.size() - 4),
        std::string("\xFF\xFE<\0F\0", 6),
        "",
    };
    for (const std::string& bytes : damaged) {
        WriteHost(kAppDir + u"targetstate.xml", bytes);
        std::vector<JxFile> list = {Entry(u"{KEEP}", u"kept.txt", u"")};
        EXPECT_FALSE(m_Data.LoadFileListFromXml(u"targetstate.xml", list, u"")) << bytes.size();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].name, u"kept.txt");
    }
    std::vector<JxFile> list;
    EXPECT_FALSE(m_Data.LoadFileListFromXml(u"absent.xml", list, u""));
}

// A list that cannot be saved (a folder holds its name) fails and says which file; one that is
// saved reports no error.
TEST_F(FileLists, AListThatCannotBeSavedFailsAndNamesItsFile) {
    m_Data.m_ProductInfo.languages = u"1033";
    const std::vector<std::pair<const char*, std::function<bool(const std::u16string&)>>> writers = {
        {"target state",
         [this](const std::u16string& name) {
             return m_Data.WriteTargetStateXml(name, {Entry(u"{C1}", u"a.txt", u"AA")});
         }},
        {"settings", [this](const std::u16string& name) { return m_Data.WriteSettingsToXml(name); }},
    };
    for (const auto& [what, write] : writers) {
        for (const bool blocked : {false, true}) {
            SCOPED_TRACE(std::string(what) + (blocked ? ", blocked" : ", free"));
            const std::u16string name = jxtext::W(std::string(what) + (blocked ? " blocked" : "") + ".xml");
            if (blocked)
                std::filesystem::create_directories(jxplat::WindowsToHostPath(kAppDir + name));
            m_Log.Clear();
            EXPECT_EQ(write(name), !blocked);
            EXPECT_EQ(m_Log.Has("ERROR", "Failed to write file " + jxtext::N(kAppDir + name)), blocked)
                << m_Log.Dump();
            EXPECT_EQ(m_Log.Has("ERROR", ""), blocked) << m_Log.Dump();
        }
    }
}

TEST_F(FileLists, PagesAndSettings) {
    WriteHost(kAppDir + u"{C1}.wpk", "package");
    ASSERT_TRUE(m_Data.WriteUpfilesHtm(
        u"upfiles.htm", {Entry(u"", u"{C1}.wpk", u"", u"7"), Entry(u"", u"missing.wpk", u"", u"9")}));
    const std::string page = ReadHost(kAppDir + u"upfiles.htm");
    const std::string checksum = jxtext::N(JxFile::CalcChecksum(kAppDir + u"{C1}.wpk"));
    EXPECT_EQ(page, "<html><h1><body>\r\n<p>F=\"{C1}.wpk||7|" + checksum +
                        "\"\r\n<p>F=\"missing.wpk||9|\"\r\n</h1></body></html>");

    EXPECT_TRUE(m_Data.WriteSettingsToXml(u"settings.xml"));
    EXPECT_FALSE(std::filesystem::exists(jxplat::WindowsToHostPath(kAppDir + u"settings.xml")));
    m_Data.m_ProductInfo.languages = u"1033,1031";
    EXPECT_TRUE(m_Data.WriteSettingsToXml(u"settings.xml"));
    const std::string settings = ReadHost(kAppDir + u"settings.xml");
    EXPECT_NE(settings.find("encoding=\"UTF-8\""), std::string::npos) << settings;
    EXPECT_NE(settings.find("<Language iso=\"1033\"/>"), std::string::npos) << settings;
    EXPECT_NE(settings.find("<Language iso=\"1031\"/>"), std::string::npos) << settings;

    JxData noFolder;
    noFolder.m_appDir.clear();
    EXPECT_FALSE(noFolder.WriteTargetStateXml(u"t.xml", {}));
    EXPECT_TRUE(m_Log.Has("ERROR", "AppDir is empty."));
}

// Values with the characters that XML reserves or whose raw form a reader would change (quotes, line
// breaks, tabs) read back as they were written.
TEST_F(FileLists, ReservedCharactersReadBackUnchanged) {
    const std::u16string name = u"a\"b'c<d>e&f\tg\nh\ri.txt";
    ASSERT_TRUE(m_Data.WriteTargetStateXml(u"targetstate.xml", {Entry(u"{C1}", name, u"AB")}));
    std::vector<JxFile> read;
    ASSERT_TRUE(m_Data.LoadFileListFromXml(u"targetstate.xml", read, u""));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].name, name);
}

// A page is 8-bit text: ASCII and Latin-1 stand as they are, the C1 controls and anything beyond
// Latin-1 become "?".
TEST_F(FileLists, APageKeepsLatin1AndMarksWhatItCannotHold) {
    const std::u16string name = u"\u007F\u0080\u009F\u00A0\u00E9\u00FF\u0100\u03A9";
    ASSERT_TRUE(m_Data.WriteUpfilesHtm(u"upfiles.htm", {Entry(u"", name, u"", u"1")}));
    EXPECT_EQ(ReadHost(kAppDir + u"upfiles.htm"),
              "<html><h1><body>\r\n<p>F=\"\x7F??\xA0\xE9\xFF??||1|\"\r\n</h1></body></html>");
}

// The setup's packages, read through a stand-in of the package store.
class PackagedLists : public FileLists {
protected:
    jxtest::CPackagedFiles m_Packaged{m_Data};
};

// The version page shows the packaged version with the day, month and year of its creation date,
// written only when both are there and the date is longer than its eight digits; it never fails.
TEST_F(PackagedLists, TheVersionPageShowsTheVersionAndItsCreationDay) {
    const std::u16string page = kAppDir + u"upversion.htm";
    const struct {
        const char* version;
        const char* created;
        const char* expected; // null: no page
    } cases[] = {
        {"25.5.1", "20210315123456", "<html><h1><body>V=\"25.5.1_(15.03.2021)\"</h1></body></html>"},
        {"7", "202112319", "<html><h1><body>V=\"7_(31.12.2021)\"</h1></body></html>"},
        {"25.5.1", "20210315", nullptr},
        {"", "20210315123456", nullptr},
        {"25.5.1", "", nullptr},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(jxplat::WindowsToHostPath(page));
        m_Packaged.Put(u"\\$CONFIG\\version.xml", std::string("<Info><Version>") + c.version +
                                                      "</Version><Created>" + c.created +
                                                      "</Created></Info>");
        EXPECT_TRUE(m_Data.WriteUpVersionHtm(u"upversion.htm", u"\\$CONFIG\\version.xml"));
        if (c.expected)
            EXPECT_EQ(ReadHost(page), c.expected) << c.version << " " << c.created;
        else
            EXPECT_FALSE(std::filesystem::exists(jxplat::WindowsToHostPath(page)))
                << c.version << " " << c.created;
    }
    // No version file in the packages, or no program folder: no page, and still no failure.
    EXPECT_TRUE(m_Data.WriteUpVersionHtm(u"upversion.htm", u"\\$CONFIG\\absent.xml"));
    EXPECT_FALSE(std::filesystem::exists(jxplat::WindowsToHostPath(page)));
    m_Packaged.Put(u"\\$CONFIG\\version.xml",
                   "<Info><Version>1</Version><Created>20210315123456</Created></Info>");
    m_Data.m_appDir.clear();
    EXPECT_TRUE(m_Data.WriteUpVersionHtm(u"upversion.htm", u"\\$CONFIG\\version.xml"));
    EXPECT_FALSE(std::filesystem::exists(jxplat::WindowsToHostPath(page)));
}

// Each writer leaves the thread's COM as it found it: initialised by none, by the caller in the same
// apartment, or by the caller in the other model (where the writer's own call is refused and must
// not be undone).
TEST_F(PackagedLists, EveryWriterLeavesTheThreadsComAsItFoundIt) {
    m_Data.m_ProductInfo.languages = u"1033";
    m_Packaged.Put(u"\\$CONFIG\\version.xml",
                   "<Info><Version>1</Version><Created>20210315123456</Created></Info>");
    const struct {
        const char* name;
        std::function<bool()> write;
    } writers[] = {
        {"target state", [&] { return m_Data.WriteTargetStateXml(u"t.xml", {Entry(u"{C1}", u"a", u"")}); }},
        {"settings", [&] { return m_Data.WriteSettingsToXml(u"settings.xml"); }},
        {"version page", [&] { return m_Data.WriteUpVersionHtm(u"v.htm", u"\\$CONFIG\\version.xml"); }},
    };
    const struct {
        const char* name;
        DWORD callerModel; // 0: the caller did not initialise COM
    } callers[] = {
        {"none", 0}, {"apartment", COINIT_APARTMENTTHREADED}, {"multithreaded", COINIT_MULTITHREADED}};
    for (const auto& writer : writers) {
        for (const auto& caller : callers) {
            SCOPED_TRACE(std::string(writer.name) + " / " + caller.name);
            if (caller.callerModel)
                ASSERT_EQ(CoInitializeEx(nullptr, caller.callerModel), S_OK);
            const int before = jxplat::ComInitCount();
            EXPECT_TRUE(writer.write());
            EXPECT_EQ(jxplat::ComInitCount(), before);
            if (caller.callerModel)
                CoUninitialize();
            ASSERT_EQ(jxplat::ComInitCount(), 0);
        }
    }
}

// A list that is not beside the program is read from the packages under the prefix; one beside the
// program wins. Only elements are entries: a comment between them is none.
TEST_F(PackagedLists, AListNotBesideTheProgramIsReadFromThePackages) {
    m_Packaged.Put(
        u"\\$DATA\\files.xml",
        "<Files><!-- a comment --><File name=\"packaged.txt\"/><File name=\"second.txt\"/></Files>");
    std::vector<JxFile> read;
    ASSERT_TRUE(m_Data.LoadFileListFromXml(u"files.xml", read, u"\\$DATA\\"));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].name, u"packaged.txt");
    EXPECT_EQ(read[1].name, u"second.txt");
    WriteHost(kAppDir + u"files.xml", "<Files><File name=\"beside.txt\"/></Files>");
    ASSERT_TRUE(m_Data.LoadFileListFromXml(u"files.xml", read, u"\\$DATA\\"));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].name, u"beside.txt");
    // Without a program folder only the packages are asked.
    m_Data.m_appDir.clear();
    ASSERT_TRUE(m_Data.LoadFileListFromXml(u"files.xml", read, u"\\$DATA\\"));
    ASSERT_EQ(read.size(), 2u);
}

// A retail update's list takes from the package files the setup program, the setup package and the
// package of the installed product type, in any case, after what the caller listed; when the system
// requirements are not met, component packages are left out of the list written.
TEST_F(FileLists, ARetailUpdateListsTheSetupAndTheProductTypesPackage) {
    m_Data.SetProperty(u"PRODUCTTYPE", u"Pro", 1);
    m_Data.SetProperty(u"InstallMode", u"Install", 1);
    const std::vector<JxFile> packages = {Entry(u"", u"SETUP.EXE", u""), Entry(u"", u"$setup.WPK", u""),
                                          Entry(u"", u"pro.wpk", u""),   Entry(u"", u"Basic.wpk", u""),
                                          Entry(u"", u"{C3}.wpk", u""),  Entry(u"", u"setup.exe.bak", u"")};
    JxCondition condition;
    condition.condition = u"[Met] == 1";
    condition.text = u"Not met";
    m_Data.m_InstallConditions = {condition};
    for (const bool met : {true, false}) {
        SCOPED_TRACE(met ? "requirements met" : "requirements not met");
        m_Data.SetProperty(u"Met", met ? u"1" : u"0", 1);
        m_Data.m_SequenceData.m_bFailure = false;
        std::vector<JxFile> downloads = {Entry(u"", u"{C1}.wpk", u""), Entry(u"", u"{}.WPK", u""),
                                         Entry(u"", u"{C2}.wpkx", u""), Entry(u"", u"C4}.wpk", u"")};
        ASSERT_TRUE(m_Data.WriteRetailUpdateFileListToXml(u"update.xml", packages, downloads));
        std::vector<std::u16string> listed;
        for (const JxFile& file : downloads)
            listed.push_back(file.name);
        EXPECT_EQ(listed, (std::vector<std::u16string>{u"{C1}.wpk", u"{}.WPK", u"{C2}.wpkx", u"C4}.wpk",
                                                       u"SETUP.EXE", u"$setup.WPK", u"pro.wpk"}));
        std::vector<JxFile> read;
        ASSERT_TRUE(m_Data.LoadFileListFromXml(u"update.xml", read, u""));
        std::vector<std::u16string> written;
        for (const JxFile& file : read)
            written.push_back(file.name);
        if (met)
            EXPECT_EQ(written, listed);
        else
            EXPECT_EQ(written, (std::vector<std::u16string>{u"{C2}.wpkx", u"C4}.wpk", u"SETUP.EXE",
                                                            u"$setup.WPK", u"pro.wpk"}));
    }
}

// Without the program's folder no page or list is written and no package file is listed: each
// refuses with its error instead of falling back to some other folder.
TEST_F(FileLists, WithoutTheProgramFolderNothingIsWrittenOrListed) {
    JxData noFolder;
    noFolder.m_appDir.clear();
    noFolder.m_ProductInfo.languages = u"1033";
    std::vector<JxFile> files;
    EXPECT_FALSE(noFolder.WriteUpfilesHtm(u"upfiles.htm", {Entry(u"", u"{C1}.wpk", u"", u"7")}));
    EXPECT_FALSE(noFolder.WriteSettingsToXml(u"settings.xml"));
    EXPECT_FALSE(noFolder.WriteTargetStateXml(u"t.xml", {Entry(u"{C1}", u"a.dll", u"00")}));
    EXPECT_FALSE(noFolder.GetMetadataOfPackagefiles(files));
    EXPECT_FALSE(noFolder.GetMetadataOfCorefiles(u"setup.exe", files));
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(m_Log.Has("ERROR", "AppDir is empty."));
}

// Every component package beside the program is described with its whole size and SHA-256.
TEST_F(FileLists, PackageFilesBesideTheProgram) {
    WriteHost(kAppDir + u"{C1}.wpk", "one");
    WriteHost(kAppDir + u"{C2}.wpk", "second");
    WriteHost(kAppDir + u"other.wpk", "not a component");
    WriteHost(kAppDir + u"setup.exe", "program");
    std::vector<JxFile> packages;
    ASSERT_TRUE(m_Data.GetMetadataOfPackagefiles(packages));
    ASSERT_EQ(packages.size(), 2u);
    std::sort(packages.begin(), packages.end(),
              [](const JxFile& a, const JxFile& b) { return a.name < b.name; });
    EXPECT_EQ(packages[0].name, u"{C1}.wpk");
    EXPECT_EQ(packages[0].size, u"3");
    EXPECT_EQ(packages[0].sha, JxFile::CalcSHA256(kAppDir + u"{C1}.wpk"));
    EXPECT_EQ(packages[1].name, u"{C2}.wpk");
    EXPECT_EQ(packages[1].size, u"6");
    // A core file is described when it is there, whatever else the list names; a missing one is left out.
    const struct {
        const char16_t* names;
        size_t described;
    } rows[] = {{u"setup.exe,absent.dll", 1}, {u"setup.exe", 1}, {u"absent.dll", 0}, {u",absent.dll,", 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(jxtext::N(row.names));
        std::vector<JxFile> core;
        ASSERT_TRUE(m_Data.GetMetadataOfCorefiles(row.names, core));
        ASSERT_EQ(core.size(), row.described);
        if (row.described) {
            EXPECT_EQ(core[0].name, u"setup.exe");
            EXPECT_EQ(core[0].size, u"7");
        }
    }
}

// The installed product's generation against the offered one decides the update mode.
TEST_F(FileLists, TheInstalledGenerationDecidesTheUpdateMode) {
    struct Row {
        const char16_t* offered;
        int mode;
        const char16_t* text;
        bool result;
    } rows[] = {
        {u"4.1.0.7", 2, u"UPGRADE", true}, {u"3.0", 1, u"UPDATE", true}, {u"2.9", 0, u"NOUPDATE", false}};
    for (const Row& row : rows) {
        jxtest::TempMachineRoot root;
        JxData data;
        data.m_ProductInfo.version = row.offered;
        JxProductCode code;
        code.guid = kCode;
        code.name = u"Old";
        code.version = 3;
        code.producttype = u"Pro";
        data.m_Requirements.m_ProductCodes = {code};
        CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, kUninstall.c_str(), u"UninstallString", u"x",
                                  CRegStringType::Sz, 0);
        CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, kUninstall.c_str(), u"InstallLocation", kInstallDir,
                                  CRegStringType::Sz, 0);
        EXPECT_EQ(data._collectInformationAboutInstalledProduct(), row.result) << jxtext::N(row.offered);
        EXPECT_EQ(data.m_UpdateMode, row.mode);
        EXPECT_EQ(data.GetPropertyValue(u"_UPUpdateMode"), row.text);
        EXPECT_EQ(data.GetPropertyValue(u"InstallMode"), u"Maintenance");
        EXPECT_EQ(data.GetPropertyValue(u"INSTALLDIR"), u"C:\\Program Files\\Jx");
        EXPECT_EQ(data.GetPropertyValue(u"PRODUCTTYPE"), u"Pro");
    }
}

// The first product row that may be upgraded and is installed decides: by a valid uninstall entry
// (its command and location), or, without an entry, by its maintenance package. A row passed over
// leaves the next one its turn; with none found the run installs.
TEST_F(FileLists, TheFirstInstalledProductThatMayBeUpgradedIsTaken) {
    const std::u16string first = u"{AAAAAAAA-0000-0000-0000-00000000000A}";
    const std::u16string firstKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + first;
    const struct {
        const char* name;
        const char16_t* noupgrade;
        bool uninstallString;
        bool installLocation;
        bool maintenancePackage;
        bool secondInstalled;
        const char16_t* taken; // "_InstalledProductCode"; empty: none, the run installs
    } cases[] = {
        {"a valid entry", u"", true, true, false, true, first.c_str()},
        {"a row that may not be upgraded", u"TRUE", true, true, false, true, kCode.c_str()},
        {"an entry without its command", u"", false, true, false, true, kCode.c_str()},
        {"an entry without its location", u"", true, false, false, true, kCode.c_str()},
        {"no entry but the maintenance package", u"", false, false, true, true, first.c_str()},
        {"neither", u"", false, false, false, true, kCode.c_str()},
        {"nothing installed", u"", false, false, false, false, u""},
    };
    for (const auto& c : cases) {
        jxtest::TempMachineRoot root;
        JxData data;
        data.SetProperty(u"CommonAppDataFolder", u"C:\\ProgramData", 1);
        data.SetProperty(u"InstallMode", u"Repair", 1);
        data.m_ProductInfo.version = u"3.1";
        JxProductCode one;
        one.guid = first;
        one.version = 3;
        one.noupgrade = c.noupgrade;
        one.installdirhk = u"HKLM";
        one.installdirkey = u"Software\\First";
        one.installdirsubkey = u"Path";
        JxProductCode two = one;
        two.guid = kCode;
        two.noupgrade = u"";
        data.m_Requirements.m_ProductCodes = {one, two};
        CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, u"Software\\First", u"Path", kInstallDir,
                                  CRegStringType::Sz, 0);
        if (c.uninstallString)
            CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, firstKey.c_str(), u"UninstallString", u"x",
                                      CRegStringType::Sz, 0);
        if (c.installLocation)
            CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, firstKey.c_str(), u"InstallLocation", kInstallDir,
                                      CRegStringType::Sz, 0);
        if (c.maintenancePackage)
            WriteHost(u"C:\\ProgramData\\Tolvane\\Setups\\" + first + u"\\data.wpk", "package");
        if (c.secondInstalled) {
            CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, kUninstall.c_str(), u"UninstallString", u"x",
                                      CRegStringType::Sz, 0);
            CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, kUninstall.c_str(), u"InstallLocation", kInstallDir,
                                      CRegStringType::Sz, 0);
        }
        EXPECT_TRUE(data._collectInformationAboutInstalledProduct()) << c.name;
        EXPECT_EQ(data.GetPropertyValue(u"_InstalledProductCode"), c.taken) << c.name;
        EXPECT_EQ(data.GetPropertyValue(u"InstallMode"), *c.taken ? u"Maintenance" : u"Install") << c.name;
    }
}

// A valid uninstall entry tells the run the product's folder and, when the entry has one, the name
// it shows; an entry without a name leaves the name the run already has.
TEST_F(FileLists, AValidEntryTellsTheFolderAndTheShownName) {
    const struct {
        const char* name;
        const char16_t* displayName; // nullptr: the entry has none
        const char16_t* shown;
    } cases[] = {
        {"named", u"Old Product", u"Old Product"},
        {"no name", nullptr, u"Kept"},
        {"an empty name", u"", u"Kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        jxtest::TempMachineRoot root;
        JxData data;
        data.SetProperty(u"_UPDisplayName", u"Kept", 1);
        CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, kUninstall.c_str(), u"UninstallString", u"x",
                                  CRegStringType::Sz, 0);
        CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, kUninstall.c_str(), u"InstallLocation", kInstallDir,
                                  CRegStringType::Sz, 0);
        if (c.displayName)
            CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, kUninstall.c_str(), u"DisplayName", c.displayName,
                                      CRegStringType::Sz, 0);
        EXPECT_TRUE(data._isInstallInformationValid(kCode));
        EXPECT_EQ(data.GetPropertyValue(u"_UPInstallDir"), u"C:\\Program Files\\Jx");
        EXPECT_EQ(data.GetPropertyValue(u"_InstalledProductCode"), kCode);
        EXPECT_EQ(data.GetPropertyValue(u"_UPDisplayName"), c.shown);
    }
}

// A product found only through its maintenance package gets an uninstall entry, but only when its
// location is known.
TEST_F(FileLists, AnUninstallEntryIsWrittenOnlyForAKnownLocation) {
    m_Data.SetProperty(u"CommonAppDataFolder", u"C:\\ProgramData", 1);
    m_Data.m_ProductInfo.version = u"3.1";
    JxProductCode code;
    code.guid = kCode;
    code.name = u"Old";
    code.version = 3;
    code.installdirhk = u"HKLM";
    code.installdirkey = u"Software\\Old";
    code.installdirsubkey = u"Path";
    m_Data.m_Requirements.m_ProductCodes = {code};
    WriteHost(u"C:\\ProgramData\\Tolvane\\Setups\\" + kCode + u"\\data.wpk", "package");

    EXPECT_FALSE(m_Data._collectInformationAboutInstalledProduct());
    EXPECT_EQ(m_Data.GetPropertyValue(u"_UPUpdateMode"), u"NOUPDATE");
    EXPECT_FALSE(CReg::IsValidPath(HKEY_LOCAL_MACHINE, kUninstall.c_str(), 0));

    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, u"Software\\Old", u"Path", kInstallDir, CRegStringType::Sz,
                              0);
    EXPECT_TRUE(m_Data._collectInformationAboutInstalledProduct());
    EXPECT_EQ(CReg::GetStringFromRegistry(HKEY_LOCAL_MACHINE, kUninstall.c_str(), u"DisplayVersion", u"", 0),
              u"3.0.0.0");
    EXPECT_EQ(CReg::GetStringFromRegistry(HKEY_LOCAL_MACHINE, kUninstall.c_str(), u"UninstallString", u"", 0),
              u"C:\\ProgramData\\Tolvane\\Setups\\" + kCode + u"\\setup.exe /InstallMode=Uninstall");
    EXPECT_EQ(m_Data.GetPropertyValue(u"_UPUpdateMode"), u"UPDATE");
}

// An installed product with two components: the target state written for it, read back, decides
// which packages an update (a changed file) and a repair (a missing file) need.
class NeededFiles : public FileLists {
protected:
    NeededFiles() {
        JxFeature feature;
        feature.name = u"Core";
        feature.mode = u"force";
        for (const char16_t* id : {u"{C1}", u"{C2}"}) {
            JxComponent component;
            component.id = id;
            component.destinationdir = kInstallDir + (id == std::u16string(u"{C1}") ? u"" : u"data\\");
            feature.components.push_back(component);
        }
        m_Data.m_Features = {feature};
        for (const auto& [id, name] : {std::pair{u"{C1}", u"app.txt"}, std::pair{u"{C2}", u"*.dat"}}) {
            JxFile row;
            row.featurename = u"Core";
            row.componentid = id;
            row.name = name;
            row.copymode = u"bycrc";
            m_Data.m_Files.push_back(row);
        }
        WriteHost(kInstallDir + u"app.txt", "app 1");
        WriteHost(kInstallDir + u"data\\one.dat", "one");
        WriteHost(kInstallDir + u"data\\two.dat", "two");
        // The target state as the installing run leaves it, read back by the next run.
        std::vector<JxFile> state = {
            Entry(u"{C1}", u"app.txt", JxFile::CalcSHA256(kInstallDir + u"app.txt")),
            Entry(u"{C2}", u"one.dat", JxFile::CalcSHA256(kInstallDir + u"data\\one.dat")),
            Entry(u"{C2}", u"two.dat", JxFile::CalcSHA256(kInstallDir + u"data\\two.dat"))};
        EXPECT_TRUE(m_Data.WriteTargetStateXml(u"targetstate.xml", state));
        m_Packages = {Entry(u"", u"{c1}.WPK", u"", u"10"), Entry(u"", u"{C2}.wpk", u"", u"20")};
    }

    std::vector<std::u16string> Needed(const std::u16string& installMode) {
        m_Data.SetProperty(u"InstallMode", installMode, 1);
        m_Data.SetProperty(u"_UPUpdateMode", u"UPDATE", 1);
        std::vector<JxFile> state;
        EXPECT_TRUE(m_Data.LoadFileListFromXml(u"targetstate.xml", state, u""));
        std::vector<JxFile> needed;
        EXPECT_TRUE(m_Data.CollectNeededSetupFiles(state, m_Packages, needed));
        std::vector<std::u16string> names;
        for (const JxFile& file : needed)
            names.push_back(file.name);
        return names;
    }

    std::vector<JxFile> m_Packages;
};

TEST_F(NeededFiles, AnInstallationNeedsEveryPackage) {
    EXPECT_EQ(Needed(u"Install"), (std::vector<std::u16string>{u"{c1}.WPK", u"{C2}.wpk"}));
}

TEST_F(NeededFiles, AnUnchangedProductNeedsNothing) {
    EXPECT_TRUE(Needed(u"Maintenance").empty());
}

TEST_F(NeededFiles, AChangedFileNeedsItsPackage) {
    WriteHost(kInstallDir + u"app.txt", "app 2");
    EXPECT_EQ(Needed(u"Maintenance"), std::vector<std::u16string>{u"{c1}.WPK"});
}

TEST_F(NeededFiles, AMissingFileOfAWildcardRowNeedsItsPackage) {
    std::filesystem::remove(jxplat::WindowsToHostPath(kInstallDir + u"data\\two.dat"));
    EXPECT_EQ(Needed(u"Maintenance"), std::vector<std::u16string>{u"{C2}.wpk"});
    std::filesystem::remove(jxplat::WindowsToHostPath(kInstallDir + u"data\\one.dat"));
    EXPECT_EQ(Needed(u"Maintenance"), std::vector<std::u16string>{u"{C2}.wpk"});
}

TEST_F(NeededFiles, AComponentExcludedFromUpdateIsNeverNeeded) {
    m_Data.m_Features[0].components[0].excludefromupdate = u"true";
    WriteHost(kInstallDir + u"app.txt", "app 2");
    EXPECT_TRUE(Needed(u"Maintenance").empty());
}

// The target state names its components in any case: the component {C1} of the definition
// finds the entries a list spelled "{c1}", in a named row and in a wildcard row.
TEST_F(NeededFiles, TheTargetStateFindsItsComponentWhateverItsCase) {
    const std::vector<JxFile> state = {
        Entry(u"{c1}", u"app.txt", JxFile::CalcSHA256(kInstallDir + u"app.txt")),
        Entry(u"{c2}", u"one.dat", JxFile::CalcSHA256(kInstallDir + u"data\\one.dat")),
        Entry(u"{c2}", u"two.dat", JxFile::CalcSHA256(kInstallDir + u"data\\two.dat"))};
    ASSERT_TRUE(m_Data.WriteTargetStateXml(u"targetstate.xml", state));
    EXPECT_TRUE(Needed(u"Maintenance").empty());
    WriteHost(kInstallDir + u"app.txt", "app 2");
    WriteHost(kInstallDir + u"data\\one.dat", "one changed");
    EXPECT_EQ(Needed(u"Maintenance"), (std::vector<std::u16string>{u"{c1}.WPK", u"{C2}.wpk"}));
}

// A changed file of a wildcard row needs its package; a component whose files all changed is
// requested once.
TEST_F(NeededFiles, AChangedFileNeedsItsPackageOnce) {
    WriteHost(kInstallDir + u"data\\two.dat", "two changed");
    EXPECT_EQ(Needed(u"Maintenance"), std::vector<std::u16string>{u"{C2}.wpk"});

    JxFile second = m_Data.m_Files[0];
    second.name = u"more.txt";
    m_Data.m_Files.insert(m_Data.m_Files.begin() + 1, second);
    WriteHost(kInstallDir + u"more.txt", "more 1");
    std::vector<JxFile> state;
    ASSERT_TRUE(m_Data.LoadFileListFromXml(u"targetstate.xml", state, u""));
    state.push_back(Entry(u"{C1}", u"more.txt", JxFile::CalcSHA256(kInstallDir + u"more.txt")));
    ASSERT_TRUE(m_Data.WriteTargetStateXml(u"targetstate.xml", state));
    WriteHost(kInstallDir + u"app.txt", "app 2");
    WriteHost(kInstallDir + u"more.txt", "more 2");
    EXPECT_EQ(Needed(u"Maintenance"), (std::vector<std::u16string>{u"{c1}.WPK", u"{C2}.wpk"}));
}

// An update examines whether the feature of a component is installed; an upgrade does so only for
// a component marked updateiffeatureinstalled. The feature here is not installed (its check file
// is gone), so the component's package is needed only where its feature is not examined.
TEST_F(NeededFiles, AnUpdateNeedsOnlyComponentsOfInstalledFeatures) {
    struct Case {
        const char16_t* offered; // the installed product is 3.0.0.1
        const char16_t* updateIfInstalled;
        bool needed;
    } cases[] = {
        {u"3.0.0.5", u"", false}, // UPDATE: examined
        {u"4.1", u"", true},      // UPGRADE: not examined
        {u"4.1", u"true", false}, // UPGRADE of a marked component: examined
        {u"4.1", u"TRUE", false},
    };
    JxProductCode code;
    code.guid = kCode;
    code.name = u"Old";
    code.version = 3;
    code.producttype = u"Pro";
    m_Data.m_Requirements.m_ProductCodes = {code};
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, kUninstall.c_str(), u"UninstallString", u"x",
                              CRegStringType::Sz, 0);
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, kUninstall.c_str(), u"DisplayVersion", u"3.0.0.1",
                              CRegStringType::Sz, 0);
    JxFeature& feature = m_Data.m_Features[0];
    feature.mode = u"";
    feature.components[0].featurecheck = u"true";
    m_Data.m_Files[0].featurecheck = u"true";
    std::filesystem::remove(jxplat::WindowsToHostPath(kInstallDir + u"app.txt"));
    for (const Case& c : cases) {
        m_Data.m_ProductInfo.version = c.offered;
        feature.components[0].updateiffeatureinstalled = c.updateIfInstalled;
        m_Data.SetProperty(u"InstallMode", u"Maintenance", 1);
        std::vector<JxFile> state;
        ASSERT_TRUE(m_Data.LoadFileListFromXml(u"targetstate.xml", state, u""));
        std::vector<JxFile> needed;
        ASSERT_TRUE(m_Data.CollectNeededSetupFiles(state, m_Packages, needed));
        const bool c1 = std::any_of(needed.begin(), needed.end(),
                                    [](const JxFile& file) { return file.name == u"{c1}.WPK"; });
        EXPECT_EQ(c1, c.needed) << jxtext::N(c.offered) << " " << jxtext::N(c.updateIfInstalled) << " "
                                << jxtext::N(m_Data.GetPropertyValue(u"_UPUpdateMode"));
    }
}

// A changed file makes its package needed only where its row copies, its component's condition holds,
// the installed product type reaches the component's upgrade level and the installed product's level
// holds the feature.
TEST_F(NeededFiles, AChangedFileCountsOnlyWhereItsRowAndComponentApply) {
    m_Data.m_Requirements.m_ProductTypes = {{u"Basic", 0}, {u"Pro", 1}, {u"Premium", 2}};
    m_Data.SetProperty(u"Flag", u"1", 1);
    WriteHost(kInstallDir + u"app.txt", "app 2");
    const std::vector<JxFeature> features = m_Data.m_Features;
    const std::vector<JxFile> files = m_Data.m_Files;
    const struct {
        const char* name;
        const char16_t* copymode;
        const char16_t* condition;
        const char16_t* upgradeLevel;
        const char16_t* featureType;
        const char16_t* installedType;
        bool needed;
    } cases[] = {
        {"a copied row", u"bycrc", u"", u"", u"", u"Pro", true},
        {"a row that removes", u"delete", u"", u"", u"", u"Pro", false},
        {"a row without copy mode", u"", u"", u"", u"", u"Pro", false},
        {"a condition met", u"bycrc", u"[Flag] == 1", u"", u"", u"Pro", true},
        {"a condition not met", u"bycrc", u"[Flag] == 2", u"", u"", u"Pro", false},
        {"the upgrade level reached", u"bycrc", u"", u"Pro", u"", u"Pro", true},
        {"the upgrade level passed", u"bycrc", u"", u"Pro", u"", u"Premium", true},
        {"the upgrade level not reached", u"bycrc", u"", u"Pro", u"", u"Basic", false},
        {"a feature of the installed level", u"bycrc", u"", u"", u"Pro", u"Pro", true},
        {"a feature of a lower level", u"bycrc", u"", u"", u"Basic", u"Pro", true},
        {"a feature of a higher level", u"bycrc", u"", u"", u"Premium", u"Pro", false},
    };
    for (const auto& c : cases) {
        m_Data.m_Features = features;
        m_Data.m_Files = files;
        m_Data.m_Files[0].copymode = c.copymode;
        JxComponent& component = m_Data.m_Features[0].components[0];
        component.condition = c.condition;
        component.upgradeonproductlevel = c.upgradeLevel;
        m_Data.m_Features[0].producttype = c.featureType;
        m_Data.SetProperty(u"PRODUCTTYPE", c.installedType, 1);
        const std::vector<std::u16string> expected =
            c.needed ? std::vector<std::u16string>{u"{c1}.WPK"} : std::vector<std::u16string>{};
        EXPECT_EQ(Needed(u"Maintenance"), expected) << c.name;
    }
}

// A resource row compares only the target-state entries of the run's language: another language's
// entries, different or without a file on disk, do not make its package needed, where an ordinary
// row takes the first entry of a name whatever its language and needs every entry on disk. A file on
// disk that the target state does not list is passed over.
TEST_F(NeededFiles, AResourceRowComparesTheEntriesOfTheRunsLanguage) {
    m_Data.m_ProductInfo.languages = u"1033,1031";
    m_Data.SetCurrentLanguage(u"1033");
    ASSERT_EQ(m_Data.GetCurrentLanguage(), u"1033");
    WriteHost(kInstallDir + u"data\\unlisted.dat", "not in the target state");
    auto entry = [](const std::u16string& name, const std::u16string& language, const std::u16string& sha) {
        JxFile file = Entry(u"{C2}", name, sha);
        file.language = language;
        return file;
    };
    const std::u16string one = JxFile::CalcSHA256(kInstallDir + u"data\\one.dat");
    const std::u16string two = JxFile::CalcSHA256(kInstallDir + u"data\\two.dat");
    const JxFile app = Entry(u"{C1}", u"app.txt", JxFile::CalcSHA256(kInstallDir + u"app.txt"));
    const std::vector<JxFile> ownLanguage = {app, entry(u"one.dat", u"1033", one),
                                             entry(u"two.dat", u"1033", two)};
    std::vector<JxFile> otherDifferent = {app, entry(u"one.dat", u"1031", u"00"),
                                          entry(u"two.dat", u"1031", u"00")};
    otherDifferent.insert(otherDifferent.end(), ownLanguage.begin() + 1, ownLanguage.end());
    std::vector<JxFile> otherMissing = ownLanguage;
    otherMissing.push_back(entry(u"three.dat", u"1031", u"00"));
    const struct {
        const char* name;
        std::vector<JxFile> state;
        const char16_t* resource;
        bool needed;
    } cases[] = {
        {"the run's language", ownLanguage, u"true", false},
        {"the run's language, ordinary row", ownLanguage, u"", false},
        {"another language differs", otherDifferent, u"true", false},
        {"another language differs, ordinary row", otherDifferent, u"", true},
        {"another language's file is missing", otherMissing, u"TRUE", false},
        {"another language's file is missing, ordinary row", otherMissing, u"", true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(m_Data.WriteTargetStateXml(u"targetstate.xml", c.state));
        m_Data.m_Files[1].resource = c.resource;
        const std::vector<std::u16string> expected =
            c.needed ? std::vector<std::u16string>{u"{C2}.wpk"} : std::vector<std::u16string>{};
        m_Log.Clear();
        EXPECT_EQ(Needed(u"Maintenance"), expected) << c.name;
        // The log names a resource row's file with the language it was compared in.
        const bool resource = *c.resource != u'\0';
        EXPECT_EQ(m_Log.Has("LP_INFO",
                            "Language depended file one.dat found in list TargetState. (Language: 1033)"),
                  resource)
            << c.name << "\n"
            << m_Log.Dump();
        EXPECT_EQ(m_Log.Has("LP_INFO", "File one.dat found in list TargetState."), !resource) << c.name;
        if (!c.needed) {
            EXPECT_EQ(m_Log.Has("LP_INFO",
                                "Language depended file two.dat found on target system. (Language: 1033)"),
                      resource)
                << c.name << "\n"
                << m_Log.Dump();
        }
    }
}

// A resource row that installs every language is compared in each language of the product, its name
// and folder read in that language; without that mark only the run's language counts.
TEST_F(NeededFiles, AResourceRowOfEveryLanguageComparesEachLanguagesCopy) {
    m_Data.SetProperty(u"ISOLANG", u"@ISOLANG@", 1);
    m_Data.m_Properties.AddText(u"ISOLANG", u"en", u"en");
    m_Data.m_Properties.AddText(u"ISOLANG", u"de", u"de");
    m_Data.m_ProductInfo.languages = u"en,de";
    m_Data.SetCurrentLanguage(u"en");
    m_Data.m_Features[0].components[0].destinationdir = kInstallDir + u"[ISOLANG]\\";
    JxFile& row = m_Data.m_Files[0];
    row.name = u"help_[ISOLANG].txt";
    row.resource = u"true";
    WriteHost(kInstallDir + u"en\\help_en.txt", "english");
    WriteHost(kInstallDir + u"de\\help_de.txt", "deutsch");
    std::vector<JxFile> state;
    ASSERT_TRUE(m_Data.LoadFileListFromXml(u"targetstate.xml", state, u""));
    state.push_back(Entry(u"{C1}", u"help_en.txt", JxFile::CalcSHA256(kInstallDir + u"en\\help_en.txt")));
    state.push_back(Entry(u"{C1}", u"help_de.txt", JxFile::CalcSHA256(kInstallDir + u"de\\help_de.txt")));
    ASSERT_TRUE(m_Data.WriteTargetStateXml(u"targetstate.xml", state));
    WriteHost(kInstallDir + u"de\\help_de.txt", "deutsch, changed");
    for (const auto& [everyLanguage, needed] : {std::pair{u"true", true}, std::pair{u"", false}}) {
        row.EditRare().installallcontainedlanguages = everyLanguage;
        const std::vector<std::u16string> expected =
            needed ? std::vector<std::u16string>{u"{c1}.WPK"} : std::vector<std::u16string>{};
        EXPECT_EQ(Needed(u"Maintenance"), expected) << jxtext::N(everyLanguage);
    }
}

// The check files of a component are its file rows whatever case they spell its id in.
TEST_F(NeededFiles, AFeatureIsInstalledOnlyWithTheCheckFilesOfItsComponents) {
    JxFeature& feature = m_Data.m_Features[0];
    feature.mode = u"";
    feature.components[0].featurecheck = u"true";
    m_Data.m_Files[0].componentid = u"{c1}";
    m_Data.m_Files[0].featurecheck = u"true";
    std::vector<std::u16string> installed;
    m_Data._getListOfInstalledFeatures(installed);
    EXPECT_EQ(installed, std::vector<std::u16string>{u"Core"});
    std::filesystem::remove(jxplat::WindowsToHostPath(kInstallDir + u"app.txt"));
    m_Data._getListOfInstalledFeatures(installed);
    EXPECT_TRUE(installed.empty());
}

} // namespace

namespace {

// A component's check values in the registry must all be there, under their root, key and name with
// properties expanded, read in the 64-bit view where the row is for x64; a check value of another
// component does not count.
TEST_F(NeededFiles, AComponentIsInstalledOnlyWithItsCheckValues) {
    JxComponent& component = m_Data.m_Features[0].components[0];
    component.featurecheck = u"true";
    m_Data.m_Features[0].mode = u"";
    m_Data.m_Features.resize(1);
    m_Data.SetProperty(u"VENDOR", u"Acme", 1);
    CReg::PutStringToRegistry(HKEY_CURRENT_USER, u"Software\\Acme\\App", u"Installed", u"1",
                              CRegStringType::Sz, 0);
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Acme\\Wide", u"Installed", u"1",
                              CRegStringType::Sz, KEY_WOW64_64KEY);
    auto check = [](const char16_t* componentid, const char16_t* root, const char16_t* key,
                    const char16_t* valuename, const char16_t* plattform) {
        JxRegValue value;
        value.componentid = componentid;
        value.root = root;
        value.key = key;
        value.valuename = valuename;
        value.plattform = plattform;
        value.featurecheck = u"true";
        return value;
    };
    const struct {
        const char* name;
        std::vector<JxRegValue> values;
        bool installed;
    } cases[] = {
        {"its value", {check(u"{c1}", u"hkcu", u"Software\\[VENDOR]\\App", u"Installed", u"")}, true},
        {"a value under another root",
         {check(u"{C1}", u"HKLM", u"Software\\Acme\\App", u"Installed", u"")},
         false},
        {"another value name", {check(u"{C1}", u"HKCU", u"Software\\Acme\\App", u"Removed", u"")}, false},
        {"a key that is not there",
         {check(u"{C1}", u"HKCU", u"Software\\Acme\\Gone", u"Installed", u"")},
         false},
        {"one of two missing",
         {check(u"{C1}", u"HKCU", u"Software\\Acme\\App", u"Installed", u""),
          check(u"{C1}", u"HKCU", u"Software\\Acme\\App", u"Removed", u"")},
         false},
        {"another component's value",
         {check(u"{C2}", u"HKCU", u"Software\\Acme\\App", u"Removed", u"")},
         true},
        {"a value of the 64-bit view",
         {check(u"{C1}", u"HKLM", u"SOFTWARE\\Acme\\Wide", u"Installed", u"x64")},
         true},
        {"a value of the 64-bit view read in the 32-bit view",
         {check(u"{C1}", u"HKLM", u"SOFTWARE\\Acme\\Wide", u"Installed", u"x86")},
         false},
    };
    for (const auto& c : cases) {
        m_Data.m_RegValuesFeatureCheck = c.values;
        std::vector<std::u16string> installed;
        m_Data._getListOfInstalledFeatures(installed);
        EXPECT_EQ(installed,
                  c.installed ? std::vector<std::u16string>{u"Core"} : std::vector<std::u16string>{})
            << c.name;
    }
}

// A dependant is decided after every feature without one, in the definition's order: it is installed
// when the feature it depends on already is, wherever that feature stands in the definition.
TEST_F(NeededFiles, ADependantFeatureFollowsTheFeatureItDependsOn) {
    auto feature = [](const char16_t* name, const char16_t* dependson) {
        JxFeature f;
        f.name = name;
        f.dependson = dependson;
        return f;
    };
    // "Core" (forced) and "Tools" (its component's check file is missing) have no dependency.
    JxFeature tools = feature(u"Tools", u"");
    JxComponent missing;
    missing.id = u"{C9}";
    missing.featurecheck = u"true";
    missing.destinationdir = kInstallDir;
    tools.components.push_back(missing);
    JxFile check;
    check.componentid = u"{C9}";
    check.featurecheck = u"true";
    check.name = u"tools.exe";
    m_Data.m_Files.push_back(check);
    m_Data.m_Features = {feature(u"Help", u"Core"),      feature(u"Addon", u"Tools"),
                         m_Data.m_Features[0],           tools,
                         feature(u"HelpExtra", u"Help"), feature(u"Orphan", u"Nothing")};
    std::vector<std::u16string> installed;
    m_Data._getListOfInstalledFeatures(installed);
    EXPECT_EQ(installed, (std::vector<std::u16string>{u"Core", u"Help", u"HelpExtra"}));
    EXPECT_EQ(m_Data.GetPropertyValue(u"UPDATE_INSTALLED_FEATURES"), u"$Core$,$Help$,$HelpExtra$");
}

} // namespace
