// Shortcuts of the installation: the install run starts one child per file row with a shortcut
// (its command line and index), and the child run creates the row's link, read back by lnkinfo;
// bad indexes and hostile rows create nothing.
#include <gtest/gtest.h>

#include "exec_app_test_support.h"
#include "jxbase/reg.h"
#include "jxplat/objbase.h"
#include "jxplat/propkey.h"
#include "jxplat/shlobj.h"
#include "jxplat/shobjidl.h"
#include "jxtest/run_program.h"

using namespace jxapptest;

namespace {

// Folder of "setup.jxsetup" and of the setup program, as given to SetAppDir.
const std::u16string kAppDir = u"C:\\SetupSource\\";
// Same folder as the definition's INSTALLDIR; SetUp puts the two target files here.
const std::u16string kInstallDir = u"C:\\Program Files\\Jx\\";
// Where a row without sctarget "programs" ends up: scname "[LINKNAME]" expands to "Jx Console" on
// the common desktop.
const std::u16string kDesktopLink = u"C:\\Users\\Public\\Desktop\\Jx Console.lnk";
// Where scname "Tolvane Jx\[LINKNAME]" with sctarget "programs" ends up: the part before the
// backslash becomes a program group.
const std::u16string kProgramsLink =
    u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Tolvane Jx\\Jx Console.lnk";
// Product id of the definition; it also names the TmpSettings key and the folder of the stored
// copy.
const char* const kProductId = "{11111111-2222-3333-4444-555555555555}";

// One feature "Core" with {C1} in [INSTALLDIR] and {C2} in its "bin" folder, plus the two
// properties shortcut attributes expand; extraComponents joins the component list, files goes
// between the SetupFiles tags.
void WriteDefinition(const std::string& files, const std::string& extraComponents = "") {
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-16"?>
<Setup productid=")" + std::string(kProductId) +
                            R"(" productname="Jx Test" version="1.0.0.0">
  <SetupFeatures>
    <SetupFeature name="Core">
      <SetupComponents>
        <SetupComponent id="{C1}" destinationdir="[INSTALLDIR]" installmode="custom"/>
        <SetupComponent id="{C2}" destinationdir="[INSTALLDIR]bin\" installmode="custom"/>)" +
                            extraComponents + R"(
      </SetupComponents>
    </SetupFeature>
  </SetupFeatures>
  <SetupProperties>
    <SetupProperty name="INSTALLDIR" value="C:\Program Files\Jx\"/>
    <SetupProperty name="LINKNAME" value="Jx Console"/>
  </SetupProperties>
  <SetupFiles>)" + files + R"(</SetupFiles>
</Setup>
)";
    // Written as UTF-16 to match the encoding the header declares.
    WriteUtf16Text(kAppDir + u"setup.jxsetup", xml);
}

// The shortcut attributes are pasted into the element as given, so callers supply them complete
// with their own quotes.
std::string FileRow(const std::string& name, const std::string& component, const std::string& shortcut = "") {
    return "<SetupFile name=\"" + name + "\" featurename=\"Core\" componentid=\"" + component + "\" " +
           shortcut + "/>\n";
}

// Runs lnkinfo on the link's host path; stderr is merged so errors reach the failure message, and
// the single quotes keep the path's spaces together.
std::string LinkInfo(const std::u16string& link) {
    return jxtest::CommandOutput("lnkinfo '" + jxplat::WindowsToHostPath(link) + "' 2>&1");
}

// Reads the link's AppUserModel ID through the shell link's IPersistFile and IPropertyStore; a
// failed create, load or non-string value gives an empty string. Needs COM, which SetUp
// initializes.
std::u16string AppIdOf(const std::u16string& path) {
    std::u16string appId;
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))))
        return appId;
    IPersistFile* file = nullptr;
    IPropertyStore* store = nullptr;
    link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store));
    PROPVARIANT value;
    if (SUCCEEDED(file->Load(path.c_str(), STGM_READ)) &&
        SUCCEEDED(store->GetValue(PKEY_AppUserModel_ID, &value)) && value.vt == VT_LPWSTR) {
        appId = value.pwszVal;
        PropVariantClear(&value);
    }
    store->Release();
    file->Release();
    link->Release();
    return appId;
}

bool Exists(const std::u16string& path) {
    return std::filesystem::exists(jxplat::WindowsToHostPath(path));
}

class ShortcutActions : public ::testing::Test {
protected:
    void SetUp() override {
        // The shell link objects need an apartment; TearDown's CoUninitialize balances it.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        // These targets exist, so rows naming console.exe or bin\tool.exe resolve, while
        // "missing.exe" below does not.
        WriteText(kInstallDir + u"console.exe", "MZ");
        WriteText(kInstallDir + u"bin\\tool.exe", "MZ");
    }
    void TearDown() override { CoUninitialize(); }

    // After loading, the properties mark Core as absent and to be installed, the state in which
    // its rows get shortcuts.
    std::unique_ptr<JxData> Load(const std::string& files, const std::string& extraComponents = "") {
        WriteDefinition(files, extraComponents);
        auto data = std::make_unique<JxData>();
        data->SetAppDir(kAppDir);
        // A failed load is reported but the data is still returned, so the test goes on and fails
        // later with the log.
        EXPECT_TRUE(data->LoadConfiguration()) << m_Log.Dump();
        data->m_SequenceData.m_bInstallModeInstall = true;
        data->SetProperty(u"InstallMode", u"Install", 1);
        data->SetProperty(u"FeatureStateAbsent", u"$Core$", 1);
        data->SetProperty(u"FeatureActionInstall", u"$Core$", 1);
        return data;
    }

    // The child run: the properties its command line sets, then the one shortcut.
    bool RunChild(const std::string& files, const std::u16string& index) {
        // A new JxData per child, as a separate process would have; the result is what
        // ExternCreateShortcut returns.
        auto data = Load(files);
        // The index counts every file row from 0, shortcut or not: with readme, console and tool
        // rows, "1" is console.exe and "2" is tool.exe.
        data->SetProperty(u"_FileIndex", index, 1);
        data->SetProperty(u"_Language", u"1033", 1);
        return data->ExternCreateShortcut();
    }

    jxtest::TempMachineRoot m_Root;
    CLogCapture m_Log;
};

} // namespace

TEST_F(ShortcutActions, TheChildCreatesTheLinkOfItsRow) {
    // "command -v" prints nothing when lnkinfo is not on the path.
    if (jxtest::CommandOutput("command -v lnkinfo").empty())
        GTEST_SKIP() << "lnkinfo (liblnk-utils) is not installed";
    // Row 0 has no shortcut; row 1 only a name, a description and an app id; row 2 a group name,
    // the programs place, another target file and an icon.
    const std::string files =
        FileRow("readme.txt", "{C1}") +
        FileRow("console.exe", "{C1}",
                "scname=\"[LINKNAME]\" scdescription=\"Opens [LINKNAME]\" appid=\"Tolvane.Jx.Console\"") +
        FileRow("tool.exe", "{C2}",
                "scname=\"Tolvane Jx\\[LINKNAME]\" sctarget=\"programs\" scfile=\"[INSTALLDIR]console.exe\" "
                "sciconpath=\"[INSTALLDIR]bin\\tool.exe\" sciconindex=\"-3\"");

    // Without "scfile" and "sciconpath": the installed file, also as icon; on the desktop.
    EXPECT_TRUE(RunChild(files, u"1")) << m_Log.Dump();
    EXPECT_TRUE(m_Log.Has("LP_INFO",
                          "Creating shortcut Jx Console of file C:\\Program Files\\Jx\\console.exe "
                          "succeeded."))
        << m_Log.Dump();
    std::string info = LinkInfo(kDesktopLink);
    EXPECT_NE(info.find("C:\\Program Files\\Jx\\console.exe"), std::string::npos) << info;
    EXPECT_NE(info.find("Opens Jx Console"), std::string::npos) << info;
    EXPECT_EQ(AppIdOf(kDesktopLink), u"Tolvane.Jx.Console");
    EXPECT_FALSE(Exists(kProgramsLink));

    // "programs" exactly: a program group in the common programs menu; its own target and icon.
    EXPECT_TRUE(RunChild(files, u"2")) << m_Log.Dump();
    // Row 2's link leads to console.exe, named by scfile, while its icon comes from tool.exe.
    info = LinkInfo(kProgramsLink);
    EXPECT_NE(info.find("C:\\Program Files\\Jx\\console.exe"), std::string::npos) << info;
    EXPECT_NE(info.find("C:\\Program Files\\Jx\\bin\\tool.exe"), std::string::npos) << "icon\n" << info;

    // A second child for the same row replaces the link instead of adding one.
    RunChild(files, u"1");
    EXPECT_TRUE(Exists(kDesktopLink));
    // Exactly one entry remains in the desktop folder: the rerun overwrote "Jx Console.lnk".
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(
                                jxplat::WindowsToHostPath(u"C:\\Users\\Public\\Desktop")),
                            std::filesystem::directory_iterator()),
              1);
}

// An empty index, letters, trailing letters, a negative number, 1 past the single row and a number
// too large for 64 bits all fail alike and create no link.
TEST_F(ShortcutActions, AnIndexThatNamesNoRowEndsTheChildWithItsFailure) {
    const std::string files = FileRow("console.exe", "{C1}", "scname=\"Jx Console\"");
    for (const char16_t* index : {u"", u"x", u"1x", u"-1", u"1", u"99999999999999999999"}) {
        SCOPED_TRACE(jxtext::N(index));
        // Cleared so each check sees only this child's lines.
        m_Log.Clear();
        EXPECT_FALSE(RunChild(files, index));
        EXPECT_TRUE(m_Log.Has("ERROR", "names no file row")) << m_Log.Dump();
        EXPECT_FALSE(Exists(kDesktopLink));
    }
    // A row whose file is not there makes no link: the child did not do its job.
    m_Log.Clear();
    // Index 0 names a row, but its file was never written, so the link fails with a warning.
    EXPECT_FALSE(RunChild(FileRow("missing.exe", "{C1}", "scname=\"Jx Console\""), u"0"));
    EXPECT_TRUE(m_Log.Has("WARNING", "Creating shortcut Jx Console of file")) << m_Log.Dump();
}

// Every row uses index 0 and the existing console.exe, so each refusal comes from the name or the
// target alone.
TEST_F(ShortcutActions, HostileNamesAndTargetsAreRefused) {
    // A link that stays nowhere else: a desktop link of the same target is left alone.
    const struct {
        const char* name;
        std::string shortcut;
        const char* line;
    } rows[] = {
        {"name climbs out", "scname=\"..\\..\\..\\Windows\\evil\"", "leaves the shell folder"},
        {"absolute name", "scname=\"C:\\Windows\\evil\"", "leaves the shell folder"},
        {"target climbs out", "scname=\"Jx Console\" scfile=\"[INSTALLDIR]..\\..\\Windows\\cmd.exe\"",
         "is not a resolved path on a local drive"},
        {"target on a share", "scname=\"Jx Console\" scfile=\"\\\\server\\share\\tool.exe\"",
         "is not a resolved path on a local drive"},
        {"target on the host", "scname=\"Jx Console\" scfile=\"Z:\\tmp\\tool.exe\"",
         "is not a resolved path on a local drive"},
        {"target unexpanded", "scname=\"Jx Console\" scfile=\"[NOSUCHFOLDER]tool.exe\"",
         "is not a resolved path on a local drive"},
    };
    WriteText(u"C:\\Windows\\System32\\cmd.exe", "MZ");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        m_Log.Clear();
        EXPECT_FALSE(RunChild(FileRow("console.exe", "{C1}", row.shortcut), u"0"));
        EXPECT_TRUE(m_Log.Has("WARNING", row.line)) << m_Log.Dump();
        // The "FolderIndex" begin line appears only once link creation starts, so its absence
        // shows none started.
        EXPECT_FALSE(m_Log.Has("BEGIN", "FolderIndex")) << "no link was created";
    }
    EXPECT_FALSE(Exists(u"C:\\Windows\\evil.lnk"));
    EXPECT_FALSE(Exists(kDesktopLink));
}

// Only "programs" as written puts the link into the programs menu: any other spelling, and no
// place at all, puts it on the desktop.
TEST_F(ShortcutActions, OnlyTheExactProgramsPlaceIsTheProgramsMenu) {
    // No group in the name here, so the link goes straight into Programs.
    const std::u16string programsLink =
        u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Jx Console.lnk";
    const struct {
        const char* place;
        bool programs;
    } rows[] = {{"programs", true},   {"Programs", false}, {"PROGRAMS", false},
                {" programs", false}, {"desktop", false},  {"", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.place);
        // Both places are emptied first, so each row's checks see only its own run.
        std::filesystem::remove(jxplat::WindowsToHostPath(programsLink));
        std::filesystem::remove(jxplat::WindowsToHostPath(kDesktopLink));
        const std::string shortcut = std::string("scname=\"Jx Console\" sctarget=\"") + row.place + "\"";
        EXPECT_TRUE(RunChild(FileRow("console.exe", "{C1}", shortcut), u"0")) << m_Log.Dump();
        EXPECT_EQ(Exists(programsLink), row.programs);
        EXPECT_EQ(Exists(kDesktopLink), !row.programs);
    }
}

// A target outside the install folder is accepted when it is a resolved path on a local drive.
TEST_F(ShortcutActions, ALinkMayLeadToAProgramOutsideTheProduct) {
    if (jxtest::CommandOutput("command -v lnkinfo").empty())
        GTEST_SKIP() << "lnkinfo (liblnk-utils) is not installed";
    WriteText(u"C:\\Windows\\SysWOW64\\cmd.exe", "MZ");
    const std::string row = "scname=\"Jx Console\" scfile=\"C:\\Windows\\SysWOW64\\cmd.exe\"";
    EXPECT_TRUE(RunChild(FileRow("console.exe", "{C1}", row), u"0")) << m_Log.Dump();
    const std::string info = LinkInfo(kDesktopLink);
    EXPECT_NE(info.find("C:\\Windows\\SysWOW64\\cmd.exe"), std::string::npos) << info;
}

// The parent starts the setup program once per shortcut row with the row's own index, hands its
// properties over through TmpSettings and leaves the child's switches to its command line.
TEST_F(ShortcutActions, TheInstallRunStartsOneChildPerShortcutRow) {
    // setup.exe is a shell script appending the command line from JX_COMMAND_LINE to this file:
    // one line per child started.
    const std::u16string record = u"C:\\children.txt";
    WriteText(kAppDir + u"setup.exe",
              "#!/bin/sh\necho \"$JX_COMMAND_LINE\" >> '" + jxplat::WindowsToHostPath(record) + "'\n", true);
    // Row 1 is in {C3}, extracted as a package and skipped; row 3's name climbs out and is
    // refused; only row 2 starts a child, so its index is 2, its place among all rows.
    const std::string files = FileRow("readme.txt", "{C1}") +
                              FileRow("packed.exe", "{C3}", "scname=\"Packed\"") +
                              FileRow("console.exe", "{C1}", "scname=\"Jx Console\"") +
                              FileRow("tool.exe", "{C2}", "scname=\"..\\Tool\"");
    auto data = Load(files, "\n        <SetupComponent id=\"{C3}\" destinationdir=\"[INSTALLDIR]\" "
                            "installmode=\"custom\" extractaswpk=\"true\"/>");
    // Joined with the application folder, this gives the quoted program path at the start of the
    // line.
    data->m_ExeFileName = u"setup.exe";
    // Handed over both as /_Language on the command line and in TmpSettings.
    data->SetProperty(u"SelectedLanguage", u"1031", 1);
    data->SetProperty(u"_FileIndex", u"7", 1); // a parent value never reaches the child
    data->CreateShortcuts(JxSequenceAction(u"CreateShortcuts", u"", 0x1ff));

    const std::string lines = jxtest::ReadHostFile(jxplat::WindowsToHostPath(record));
    // The run switch, the row index, the language, INSTALLDIR, then _DoNotLog and _noInitDlg, in
    // this order.
    EXPECT_EQ(lines, "\"C:\\SetupSource\\setup.exe\" /_RunCreateShortcut=\"true\" /_FileIndex=\"2\" "
                     "/_Language=\"1031\" /INSTALLDIR=\"C:\\Program Files\\Jx\\\" /_DoNotLog=\"true\" "
                     "/_noInitDlg=\"true\"\n")
        << m_Log.Dump();
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Skip action of component: {C3}"));
    EXPECT_TRUE(m_Log.Has("WARNING", "Shortcut name ..\\Tool is refused")) << m_Log.Dump();
    // TmpSettings key: "JxSetup\<product id>\TmpSettings" below HKEY_CLASSES_ROOT.
    const std::u16string tmp = u"JxSetup\\" + jxtext::W(kProductId) + u"\\TmpSettings";
    EXPECT_EQ(CReg::GetStringFromRegistry(HKEY_CLASSES_ROOT, tmp.c_str(), u"SelectedLanguage", u"", 0),
              u"1031");
    // The parent's _FileIndex 7 is not handed over, so the child reads only its command-line
    // index.
    EXPECT_NE(CReg::ValueExists(HKEY_CLASSES_ROOT, tmp.c_str(), u"_FileIndex", 0), 1);
}

// The links are created by the stored maintenance copy only when it is complete (its program and its
// package); a half-written copy would fail in the child, so the running program does it instead.
TEST_F(ShortcutActions, TheChildIsTheStoredCopyOnlyWhenItIsComplete) {
    // Both candidate programs write their own name here, so the record shows which one was
    // started.
    const std::u16string record = u"C:\\children.txt";
    const std::u16string stored = u"C:\\ProgramData\\Tolvane\\Setups\\" + jxtext::W(kProductId) + u"\\";
    const auto program = [&](const char* who) {
        return "#!/bin/sh\necho " + std::string(who) + " >> '" + jxplat::WindowsToHostPath(record) + "'\n";
    };
    // Only a copy with both setup.exe and data.wpk is started; with either missing, the running
    // program in kAppDir is.
    const struct {
        const char* name;
        bool setup, package;
        const char* started;
    } cases[] = {{"complete copy", true, true, "stored\n"},
                 {"program only", true, false, "running\n"},
                 {"package only", false, true, "running\n"}};
    WriteText(kAppDir + u"setup.exe", program("running"), true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no stored copy and no record, so the record holds only this case's
        // child.
        std::filesystem::remove_all(jxplat::WindowsToHostPath(stored));
        std::filesystem::remove(jxplat::WindowsToHostPath(record));
        if (c.setup)
            WriteText(stored + u"setup.exe", program("stored"), true);
        if (c.package)
            WriteText(stored + u"data.wpk", "package");
        auto data = Load(FileRow("console.exe", "{C1}", "scname=\"Jx Console\""));
        data->m_ExeFileName = u"setup.exe";
        // The folder the stored copy is looked up under; it matches the path written above.
        data->SetProperty(u"CommonAppDataFolder", u"C:\\ProgramData\\", 1);
        data->CreateShortcuts(JxSequenceAction(u"CreateShortcuts", u"", 0x1ff));
        EXPECT_EQ(jxtest::ReadHostFile(jxplat::WindowsToHostPath(record)), c.started) << m_Log.Dump();
    }
}
