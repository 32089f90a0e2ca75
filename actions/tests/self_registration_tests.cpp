// Self-registration of COM servers through the system's registration program (the stand-in's
// regsvr32.exe in the machine's system folders, which writes the class keys of a server file and
// notes every run).
#include <gtest/gtest.h>

#include "jxbase/reg.h"
#include "jxtest/services_product.h"

using namespace jxsvctest;

namespace {

// The system folder that holds the 64-bit registration program: the constructor gives it as
// System64Folder, and an "x64" row expects its runs to be noted with "64".
const std::u16string kSystem32 = u"C:\\Windows\\system32";
const std::u16string kSysWow64 = u"C:\\Windows\\SysWOW64";
// The key that the registration program writes from the server file's CLSID line; it must match
// the id in Server() so that Registered and InprocServer look at what the program wrote.
const std::u16string kClassKey = u"SOFTWARE\\Classes\\CLSID\\{6B1D0C2E-0000-4000-8000-00000000AA01}";

// An extra line such as "ExitCode=5" makes the registration program end with that code, as the
// failing case shows.
std::string Server(const std::string& extra = "") {
    return "CLSID={6B1D0C2E-0000-4000-8000-00000000AA01}\nName=Jx Preview\n" + extra;
}

class SelfRegistration : public ::testing::Test {
protected:
    // The component installs into "[INSTALLDIR]com", so the file row "preview.dll" resolves to
    // kServer, the path that every expected run line names.
    SelfRegistration() {
        // The fresh machine root carries the registration program in both system folders.
        m_Data.SetProperty(u"SystemFolder", kSysWow64, 1);
        m_Data.SetProperty(u"System64Folder", kSystem32, 1);
        m_Data.SetProperty(u"INSTALLDIR", kInstallDir, 1);
        JxFeature feature;
        feature.name = u"Core";
        JxComponent component;
        component.id = u"{C1}";
        component.destinationdir = u"[INSTALLDIR]com";
        component.installmode = u"custom";
        feature.components.push_back(component);
        m_Data.m_Features.push_back(feature);
        AddFile(u"preview.dll");
        WriteText(kServer, Server());
        MakeInstallRun(m_Data);
    }
    void AddFile(const std::u16string& name) {
        JxFile file;
        file.name = name;
        file.featurename = u"Core";
        file.componentid = u"{C1}";
        m_Data.m_Files.push_back(file);
    }
    // With unregonupdate left empty a row is unregistered and then registered; "TRUE" makes
    // SelfRegFile only unregister it.
    static JxSelfRegFile Row(const std::u16string& plattform = u"x86",
                             const std::u16string& unregonupdate = u"") {
        JxSelfRegFile row;
        row.featurename = u"Core";
        row.componentid = u"{C1}";
        row.plattform = plattform;
        row.file = u"preview.dll";
        row.unregonupdate = unregonupdate;
        return row;
    }
    // The runs of the registration program so far, one "<bits> <verb> <server>" line each.
    static std::string Runs() { return jxtest::ReadHostFile(jxplat::MachinePath("selfreg.runs")); }
    // The default value of InprocServer32 in the given view; after a registration it equals the
    // server's path.
    static std::u16string InprocServer(REGSAM view) {
        return CReg::GetStringFromRegistry(HKEY_LOCAL_MACHINE, (kClassKey + u"\\InprocServer32").c_str(), u"",
                                           u"", view);
    }
    static bool Registered(REGSAM view) {
        return CReg::IsValidPath(HKEY_LOCAL_MACHINE, kClassKey.c_str(), view);
    }
    // The subkey goes before the CLSID key. Removing the class after each case stops a later case
    // passing on a key an earlier one wrote, e.g. "X64" after "x86", which both use the 32-bit
    // view.
    static void RemoveClass(REGSAM view) {
        CReg::DeleteKeyFromRegistry(HKEY_LOCAL_MACHINE, kClassKey.c_str(), u"InprocServer32", view);
        CReg::DeleteKeyFromRegistry(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\CLSID",
                                    u"{6B1D0C2E-0000-4000-8000-00000000AA01}", view);
    }
    void Register() { m_Data.SelfRegFile(JxSequenceAction(u"SelfRegFile", u"", 0x1bb)); }

    // Declared before kServerText, which is initialized from it; members are initialized in
    // declaration order.
    const std::u16string kServer = kInstallDir + u"com\\preview.dll";
    const std::string kServerText = jxtext::N(kServer);
    jxtest::TempMachineRoot m_Root;
    CLogCapture m_Log;
    JxData m_Data;
};

TEST_F(SelfRegistration, AServerIsUnregisteredThenRegisteredByTheProgramOfItsPlatform) {
    struct Case {
        const char16_t* plattform;
        const char* bits;
        REGSAM view;
        REGSAM otherView;
    };
    // Only "x64" in this case names a 64-bit server.
    for (const Case& c : {Case{u"x86", "32", KEY_WOW64_32KEY, KEY_WOW64_64KEY},
                          Case{u"x64", "64", KEY_WOW64_64KEY, KEY_WOW64_32KEY},
                          Case{u"X64", "32", KEY_WOW64_32KEY, KEY_WOW64_64KEY}}) {
        SCOPED_TRACE(jxtext::N(c.plattform));
        // Each case starts with no runs file, so Runs() holds only that case's two lines.
        std::remove(jxplat::MachinePath("selfreg.runs").c_str());
        m_Data.m_SelfRegFiles = {Row(c.plattform)};
        Register();
        // The unregister run must come before the register run.
        EXPECT_EQ(Runs(), std::string(c.bits) + " unregister " + kServerText + "\n" + c.bits + " register " +
                              kServerText + "\n")
            << m_Log.Dump();
        EXPECT_EQ(InprocServer(c.view), kServer);
        EXPECT_FALSE(Registered(c.otherView));
        EXPECT_TRUE(m_Log.Has("LP_INFO", "Uregister " + kServerText + "."));
        EXPECT_TRUE(m_Log.Has("LP_INFO", "Register file " + kServerText + "."));
        RemoveClass(c.view);
    }
    EXPECT_FALSE(m_Data.m_SequenceData.m_bFailure);
}

TEST_F(SelfRegistration, EveryFileRowOfTheNameIsRegisteredAndOtherComponentsAreNot) {
    // Two rows of the same name in component {C1} are both registered, while the row in {C2} is
    // not, so two registrations are expected, not three.
    AddFile(u"preview.dll"); // a second row of the name (another target condition, say)
    JxFile other;
    other.name = u"preview.dll";
    other.featurename = u"Core";
    other.componentid = u"{C2}";
    m_Data.m_Files.push_back(other);
    m_Data.m_SelfRegFiles = {Row()};
    Register();
    const std::string runs = Runs();
    size_t registrations = 0;
    // Searching from at + 1 moves past each match, so every "32 register " line is counted once.
    for (size_t at = runs.find("32 register "); at != std::string::npos;
         at = runs.find("32 register ", at + 1))
        ++registrations;
    EXPECT_EQ(registrations, 2u) << runs;
}

TEST_F(SelfRegistration, ARowUnregisteredOnUpdateIsOnlyUnregisteredAndAgainInAnUpdate) {
    // A row marked "TRUE" gets no register run during installation.
    m_Data.m_SelfRegFiles = {Row(u"x86", u"TRUE")};
    Register();
    EXPECT_EQ(Runs(), "32 unregister " + kServerText + "\n");

    // Outside an update nothing is started.
    std::remove(jxplat::MachinePath("selfreg.runs").c_str());
    m_Data.SelfUnRegOnUpdate();
    EXPECT_EQ(Runs(), "");
    // Update modes 1 and 2 each start one unregister run, giving the two lines expected below.
    for (int mode : {1, 2}) {
        m_Data.m_UpdateMode = mode;
        m_Data.SelfUnRegOnUpdate();
    }
    EXPECT_EQ(Runs(), "32 unregister " + kServerText + "\n32 unregister " + kServerText + "\n");
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Uregister " + kServerText + "."));
}

TEST_F(SelfRegistration, UninstallationRemovesTheClassKey) {
    m_Data.m_SelfRegFiles = {Row()};
    Register();
    ASSERT_TRUE(Registered(KEY_WOW64_32KEY)) << m_Log.Dump();
    // After the switch to an uninstallation run, SelfUnRegFiles works from m_SelfUnregFiles, so
    // the row must be given there too.
    MakeUninstallRun(m_Data);
    m_Data.m_SelfUnregFiles = {Row()};
    m_Data.SelfUnRegFiles(JxSequenceAction(u"SelfUnRegFile", u"", 0x1de));
    EXPECT_FALSE(Registered(KEY_WOW64_32KEY));
    EXPECT_TRUE(m_Log.Has("LP_INFO", "SelfReg of file " + kServerText + "."));
}

// A server that refuses, a server file that is missing and a missing registration program show in
// the log of the start; the run goes on.
TEST_F(SelfRegistration, AFailingRegistrationIsLoggedAndTheRunGoesOn) {
    WriteText(kServer, Server("ExitCode=5\n"));
    m_Data.m_SelfRegFiles = {Row()};
    Register();
    EXPECT_FALSE(Registered(KEY_WOW64_32KEY));
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Exit code is 5.")) << m_Log.Dump();

    // An "x86" row uses the program in SysWOW64; with that program gone, starting the process
    // fails.
    std::filesystem::remove(jxplat::WindowsToHostPath(kSysWow64 + u"\\regsvr32.exe"));
    Register();
    EXPECT_TRUE(m_Log.Has("ERROR", "Can't create Process using CreateProcess")) << m_Log.Dump();
    // Neither a refusing server nor a missing program sets the run's failure or warning flag.
    EXPECT_FALSE(m_Data.m_SequenceData.m_bFailure);
    EXPECT_FALSE(m_Data.m_SequenceData.m_bWarning);
}

TEST_F(SelfRegistration, AComponentExtractedAsAPackageIsPassedOver) {
    // A component extracted as a package is skipped by registration, by unregistration on update
    // and by uninstallation alike, so no run at all is noted.
    m_Data.m_Features[0].components[0].extractaswpk = u"True";
    m_Data.m_SelfRegFiles = {Row()};
    m_Data.m_SelfUnregFiles = {Row()};
    m_Data.m_UpdateMode = 1;
    m_Data.m_SelfRegFiles[0].unregonupdate = u"true";
    Register();
    m_Data.SelfUnRegOnUpdate();
    MakeUninstallRun(m_Data);
    m_Data.SelfUnRegFiles(JxSequenceAction(u"SelfUnRegFile", u"", 0x1de));
    EXPECT_EQ(Runs(), "");
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Skip action of component: {C1}"));
}

} // namespace
