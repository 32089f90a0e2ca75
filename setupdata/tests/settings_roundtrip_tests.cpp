// Stored settings across runs on one machine: "Settings" written at the end of a run and read by
// the next, "TmpSettings" handed to a relaunched process, use counters, the removal in an
// uninstall, and the properties set from registry rows.
#include <gtest/gtest.h>

#include <filesystem>

#include <cstdlib>

#include "jxbase/reg.h"
#include "jxplat/machine.h"
#include "jxtest/held_resources.h"
#include "loader_support.h"

using namespace JxSetup::Data;
using jxloadertest::CLogLines;
using jxloadertest::kAppDir;

namespace {

const std::u16string kProductId = u"{7D2E9A40-1C3B-4F5E-8A6D-2B1C0E9F8A7D}";
const std::u16string kSettingsKey = u"JxSetup\\" + kProductId + u"\\Settings";
const std::u16string kTmpKey = u"JxSetup\\" + kProductId + u"\\TmpSettings";
const WCHAR* const kCounterKey = u"SOFTWARE\\Tolvane\\Shared";

std::string Definition(const std::string& productId) {
    return "<Setup productid=\"" + productId +
           "\" version=\"1.0\">"
           "<SetupProperties><SetupProperty name=\"INSTALLDIR\" value=\"C:\\Default\"/></SetupProperties>"
           "<SetupFeatures><SetupFeature name=\"Core\"><SetupComponents><SetupComponent id=\"{C1}\"/>"
           "</SetupComponents></SetupFeature></SetupFeatures>"
           "<SetupRegistry><SetupRegValue featurename=\"Core\" componentid=\"{C1}\" root=\"HKLM\" "
           "key=\"SOFTWARE\\Tolvane\\Shared\" valuename=\"Counter\" type=\"REG_DWORD\" mode=\"i\" "
           "increment=\"true\" setproperty=\"SHARECOUNT\"/></SetupRegistry>"
           "</Setup>";
}

std::u16string Stored(const std::u16string& key, const WCHAR* name) {
    return CReg::GetStringFromRegistry(HKEY_CLASSES_ROOT, key.c_str(), name, u"<missing>", 0);
}

// One run of the setup: a data object that loads the definition of the machine root.
class CRun {
public:
    // loads: whether the definition is accepted (a product id that is no GUID is refused).
    explicit CRun(bool loads = true) {
        m_Data.SetAppDir(kAppDir);
        EXPECT_EQ(m_Data.LoadConfiguration(), loads);
    }
    JxData& operator*() { return m_Data; }
    JxData* operator->() { return &m_Data; }

private:
    JxData m_Data;
};

class StoredSettings : public ::testing::Test {
protected:
    void SetUp() override { jxloadertest::WriteDefinition(Definition(jxtext::N(kProductId))); }

    // The registry's disk takes afterBytes more (nothing more at 0); a fresh description empties it.
    void FillRegistryDisk(unsigned long long afterBytes) {
        jxplat::MachineDescription machine;
        machine.faultDiskFull = true;
        machine.faultDiskFullAfterBytes = afterBytes;
        machine.faultDiskFullFolder = "C:\\Windows\\System32\\config";
        m_Root.Describe(machine);
    }

    jxtest::TempMachineRoot m_Root;
    CLogLines m_Log;
};

TEST_F(StoredSettings, ASecondRunReadsWhatTheFirstStored) {
    {
        CRun first;
        first->SetProperty(u"INSTALLDIR", u"C:\\Chosen", 1);
        first->SetProperty(u"_Engine", u"switch", 1);
        first->SetProperty(u"__Secret", u"pw", 1);
        first->SetProperty(u"§LOCKEDNAME", u"locked value", 1);
        first->SetProperty(u"InstallMode", u"Install", 1);
        first->SetProperty(u"FeatureActionInstall", u"$Core$", 1);
        EXPECT_TRUE(first->SaveSettingsToRegistry());
        EXPECT_EQ(first->GetPropertyValue(u"InstallMode"), u"Install")
            << "the running process keeps its mode";
        EXPECT_EQ(first->GetPropertyValue(u"FeatureStateInstalled"), u"$Core$");
        EXPECT_FALSE(first->m_Mutex.IsHeldByCurrentThread());
    }
    EXPECT_EQ(Stored(kSettingsKey, u"INSTALLDIR"), u"C:\\Chosen");
    EXPECT_EQ(Stored(kSettingsKey, u"InstallMode"), u"Maintenance");
    EXPECT_EQ(Stored(kSettingsKey, u"Installed"), kProductId);
    EXPECT_EQ(Stored(kSettingsKey, u"FeatureActionInstall"), u"");
    EXPECT_EQ(Stored(kSettingsKey, u"FeatureStateInstalled"), u"$Core$");
    EXPECT_EQ(Stored(kSettingsKey, u"LOCKEDNAME"), u"locked value") << "stored without its lock prefix";
    EXPECT_EQ(Stored(kSettingsKey, u"_Engine"), u"<missing>");
    EXPECT_EQ(Stored(kSettingsKey, u"__Secret"), u"<missing>");

    CRun second;
    second->LoadPropertiesFromRegistry();
    EXPECT_EQ(second->GetPropertyValue(u"INSTALLDIR"), u"C:\\Chosen");
    EXPECT_EQ(second->GetPropertyValue(u"InstallMode"), u"Maintenance");
    EXPECT_EQ(second->GetPropertyValue(u"LOCKEDNAME"), u"locked value");
    EXPECT_EQ(second->GetPropertyValue(u"__Secret"), u"");
    EXPECT_EQ(second->GetFeatureState(u"Core"), u"FeatureStateInstalled");
}

// Each store and read of the settings, and of the settings handed to a relaunched run, closes every
// registry key it opens.
TEST_F(StoredSettings, StoresAndReadsCloseTheKeysTheyOpen) {
    CRun run;
    run->SetProperty(u"INSTALLDIR", u"C:\\Chosen", 1);
    run->SetProperty(u"_Engine", u"on", 1);
    const jxtest::CHeldResources before = jxtest::CHeldResources::Now();
    EXPECT_TRUE(run->SaveSettingsToRegistry());
    run->LoadPropertiesFromRegistry();
    run->WriteAllTemporaryStoredProperties();
    run->ReadAllTemporaryStoredProperties();
    EXPECT_EQ(jxtest::CHeldResources::Now(), before);
    EXPECT_EQ(run->GetPropertyValue(u"INSTALLDIR"), u"C:\\Chosen");
}

// A stored value is read as UTF-16 text up to its first zero character; a last byte that makes no
// whole character is left out, whatever the value's type.
TEST_F(StoredSettings, StoredValuesAreReadUpToTheirFirstZeroAndWholeCharactersOnly) {
    const struct {
        const char* name;
        DWORD type;
        std::string bytes;
        const char16_t* read;
    } rows[] = {
        {"Odd", REG_SZ, std::string("a\0b\0c", 5), u"ab"},
        {"OddBinary", REG_BINARY, std::string("x\0y", 3), u"x"},
        {"Unterminated", REG_SZ, std::string("a\0b\0", 4), u"ab"},
        {"Inner", REG_SZ, std::string("a\0\0\0b\0", 6), u"a"},
        {"One", REG_SZ, std::string("z", 1), u""},
    };
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, kSettingsKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    for (const auto& row : rows)
        ASSERT_EQ(RegSetValueExW(key, jxtext::W(row.name).c_str(), 0, row.type,
                                 reinterpret_cast<const BYTE*>(row.bytes.data()),
                                 static_cast<DWORD>(row.bytes.size())),
                  ERROR_SUCCESS);
    RegCloseKey(key);
    CRun run;
    run->LoadPropertiesFromRegistry();
    for (const auto& row : rows)
        EXPECT_EQ(run->GetPropertyValue(jxtext::W(row.name)), row.read) << row.name;
}

TEST_F(StoredSettings, LockPrefixedValuesAreMigrated) {
    CReg::PutStringToRegistry(HKEY_CLASSES_ROOT, kSettingsKey.c_str(), u"§OLD", u"v", CRegStringType::Sz, 0);
    CReg::PutStringToRegistry(HKEY_CLASSES_ROOT, kSettingsKey.c_str(), u"@_Switch", u"x", CRegStringType::Sz,
                              0);
    CReg::PutStringToRegistry(HKEY_CLASSES_ROOT, kSettingsKey.c_str(), u"PLAIN", u"p", CRegStringType::Sz, 0);
    // Only a prefixed name is an old engine switch; a plain one is a setting whatever follows its start.
    CReg::PutStringToRegistry(HKEY_CLASSES_ROOT, kSettingsKey.c_str(), u"A_B", u"ab", CRegStringType::Sz, 0);
    CRun run;
    run->LoadPropertiesFromRegistry();
    EXPECT_EQ(run->GetPropertyValue(u"A_B"), u"ab");
    EXPECT_EQ(Stored(kSettingsKey, u"A_B"), u"ab");
    EXPECT_EQ(run->GetPropertyValue(u"OLD"), u"v");
    EXPECT_FALSE(run->IsPropertyLocked(u"OLD"));
    EXPECT_EQ(run->GetPropertyValue(u"_Switch"), u"");
    EXPECT_EQ(run->GetPropertyValue(u"PLAIN"), u"p");
    EXPECT_EQ(Stored(kSettingsKey, u"OLD"), u"v");
    EXPECT_EQ(Stored(kSettingsKey, u"§OLD"), u"<missing>");
    EXPECT_EQ(Stored(kSettingsKey, u"@_Switch"), u"<missing>");
}

TEST_F(StoredSettings, RelaunchCarriesEveryPropertyOnce) {
    {
        CRun first;
        first->SetProperty(u"__Secret", u"pw", 1);
        first->SetProperty(u"_Engine", u"on", 1);
        first->SetProperty(u"_UPUpdateMode", u"UPGRADE", 1);
        first->SetProperty(u"_PerformRestart", u"true", 1);
        first->SetProperty(u"_noUAC", u"true", 1);
        first->SetProperty(u"_NOINITDLG", u"true", 1);
        first->SetProperty(u"_cuRestart", u"true", 1);
        first->WriteAllTemporaryStoredProperties();
    }
    EXPECT_EQ(Stored(kTmpKey, u"_Engine"), u"on");
    EXPECT_NE(Stored(kTmpKey, u"__Secret"), u"<missing>");
    EXPECT_NE(Stored(kTmpKey, u"__Secret"), u"pw") << "protected values stay scrambled";
    EXPECT_EQ(Stored(kTmpKey, u"_noUAC"), u"<missing>");
    EXPECT_EQ(Stored(kTmpKey, u"_NOINITDLG"), u"<missing>") << "the switches compare ignoring case";
    EXPECT_EQ(Stored(kTmpKey, u"_cuRestart"), u"<missing>");
    EXPECT_FALSE(m_Log.Has("ERROR", "")) << "every value was stored";

    CRun relaunched;
    relaunched->ReadAllTemporaryStoredProperties();
    EXPECT_EQ(relaunched->GetPropertyValue(u"__Secret"), u"pw") << "not scrambled twice";
    EXPECT_EQ(relaunched->GetPropertyValue(u"_Engine"), u"on");
    EXPECT_EQ(relaunched->GetPropertyValue(u"_PerformRestart"), u"");
    EXPECT_EQ(relaunched->GetPropertyValue(u"_noUAC"), u"");
    EXPECT_EQ(relaunched->m_UpdateMode, 2);
    EXPECT_FALSE(CReg::IsValidPath(HKEY_CLASSES_ROOT, kTmpKey.c_str(), 0)) << "read once, then deleted";
    EXPECT_FALSE(relaunched->m_Mutex.IsHeldByCurrentThread());
}

// Settings handed over to one process name it: another run (an uninstallation started meanwhile)
// neither reads nor removes them and stays what its command line says; the run they name reads
// them, and what it stores later names nobody. A second write replaces the first whole.
TEST_F(StoredSettings, SettingsHandedToOneRunAreReadOnlyByThatRun) {
    CReg::PutStringToRegistry(HKEY_CLASSES_ROOT, kTmpKey.c_str(), u"STALE", u"from an earlier write",
                              CRegStringType::Sz, 0);
    {
        CRun first;
        first->SetProperty(u"InstallMode", u"Maintenance", 1);
        first->SetProperty(u"_TmpSettingsOwner", u"{CHILD}", 1);
        first->WriteAllTemporaryStoredProperties();
    }
    EXPECT_EQ(Stored(kTmpKey, u"STALE"), u"<missing>");

    CRun other;
    other->SetProperty(u"InstallMode", u"Uninstall", 1);
    other->ReadAllTemporaryStoredProperties();
    EXPECT_EQ(other->GetPropertyValue(u"InstallMode"), u"Uninstall");
    EXPECT_EQ(Stored(kTmpKey, u"_TmpSettingsOwner"), u"{CHILD}") << "left for the run it names";

    CRun child;
    child->SetProperty(u"_TmpSettingsOwner", u"{child}", 1); // from its command line
    child->ReadAllTemporaryStoredProperties();
    EXPECT_EQ(child->GetPropertyValue(u"InstallMode"), u"Maintenance");
    EXPECT_FALSE(CReg::IsValidPath(HKEY_CLASSES_ROOT, kTmpKey.c_str(), 0));
    child->WriteAllTemporaryStoredProperties();
    EXPECT_EQ(Stored(kTmpKey, u"_TmpSettingsOwner"), u"");
    CRun next;
    next->ReadAllTemporaryStoredProperties();
    EXPECT_EQ(next->GetPropertyValue(u"InstallMode"), u"Maintenance") << "stored for the next run";
}

TEST_F(StoredSettings, CountersFollowTheRuns) {
    auto counter = [] { return CReg::GetIntFromRegistry(HKEY_LOCAL_MACHINE, kCounterKey, u"Counter", 0, 0); };
    // Each run reads the counter into SHARECOUNT, as the registry rows do.
    auto run = [](const char16_t* mode, int updateMode, const char16_t* action) {
        CRun one;
        one->SetPropertiesSequence();
        one->SetProperty(u"InstallMode", mode, 1);
        one->m_UpdateMode = updateMode;
        one->SetProperty(u"FeatureActionRemove", action, 1);
        one->SaveSettingsToRegistry();
    };
    run(u"Install", 0, u"");
    EXPECT_EQ(counter(), 1u);
    run(u"Maintenance", 0, u"");
    EXPECT_EQ(counter(), 2u);
    run(u"Maintenance", 1, u"");
    EXPECT_EQ(counter(), 2u) << "an update finds the component counted";
    run(u"Uninstall", 0, u"");
    EXPECT_EQ(counter(), 2u) << "the feature is not being removed";
    run(u"Uninstall", 0, u"$Core$");
    EXPECT_EQ(counter(), 1u);
    run(u"Uninstall", 0, u"$Core$");
    EXPECT_FALSE(CReg::ValueExists(HKEY_LOCAL_MACHINE, kCounterKey, u"Counter", 0)) << "deleted at 0";
}

// A use counter is a REG_DWORD row with increment "true" (exactly) and a counter property: an
// install or maintenance run of its component adds one (an update or upgrade that finds it counted
// adds nothing; the count stops at the DWORD's top), an uninstall that removes its feature takes one
// away and deletes the value at 0. Any other row, a component whose condition fails and any other
// mode leave the value as it was. The property's text is the count; a text that is no number or a
// negative one counts as 0.
TEST_F(StoredSettings, AUseCounterCountsOnlyItsOwnRowsModesAndComponents) {
    const DWORD kBefore = 7;
    const DWORD kGone = 0xDEADu; // the value is deleted
    const struct {
        const char* what;
        const char16_t* mode;
        int updateMode;
        const char16_t* count;
        DWORD after;
        const char16_t* type = u"REG_DWORD";
        const char16_t* increment = u"true";
        const char16_t* property = u"SHARECOUNT";
        const char16_t* condition = u"";
        const char16_t* removed = u"";
    } cases[] = {
        {"first install", u"Install", 0, u"", 1},
        {"another install", u"Install", 0, u"5", 6},
        {"a negative count", u"Install", 0, u"-3", 1},
        {"no number", u"Install", 0, u"many", 1},
        {"at the top", u"Install", 0, u"4294967295", 0xFFFFFFFFu},
        {"past the top", u"Install", 0, u"99999999999", 0xFFFFFFFFu},
        {"an upgrade finds it counted", u"Maintenance", 2, u"3", 3},
        {"an update finds it not counted", u"Maintenance", 1, u"0", 1},
        {"an update finds a single use counted", u"Maintenance", 1, u"1", 1},
        {"a reload is no update", u"Maintenance", 4, u"3", 4},
        {"condition fails", u"Install", 0, u"3", kBefore, u"REG_DWORD", u"true", u"SHARECOUNT",
         u"[SHARECOUNT] == 'x'"},
        {"increment in another case", u"Install", 0, u"3", kBefore, u"REG_DWORD", u"TRUE"},
        {"not a DWORD", u"Install", 0, u"3", kBefore, u"REG_SZ"},
        {"no counter property", u"Install", 0, u"3", kBefore, u"REG_DWORD", u"true", u""},
        {"another mode", u"Repair", 0, u"3", kBefore},
        {"uninstall removing the feature", u"Uninstall", 0, u"5", 4, u"REG_DWORD", u"true", u"SHARECOUNT",
         u"", u"$Core$"},
        {"uninstall of the last use", u"Uninstall", 0, u"1", kGone, u"REG_DWORD", u"true", u"SHARECOUNT", u"",
         u"$Core$"},
        {"uninstall of no use", u"Uninstall", 0, u"0", kGone, u"REG_DWORD", u"true", u"SHARECOUNT", u"",
         u"$Core$"},
        {"uninstall keeping the feature", u"Uninstall", 0, u"5", kBefore},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(CReg::PutIntToRegistry(HKEY_LOCAL_MACHINE, kCounterKey, u"Counter", kBefore, 0), 0);
        CRun run;
        ASSERT_EQ(run->m_RegValuesInstall.size(), 1u);
        JxRegValue& row = run->m_RegValuesInstall[0];
        row.type = c.type;
        row.increment = c.increment;
        row.setproperty = c.property;
        run->m_Features[0].components[0].condition = c.condition;
        run->SetProperty(u"SHARECOUNT", c.count, 1);
        run->SetProperty(u"InstallMode", c.mode, 1);
        run->SetProperty(u"FeatureActionRemove", c.removed, 1);
        run->m_UpdateMode = c.updateMode;
        EXPECT_TRUE(run->SaveSettingsToRegistry());
        if (c.after == kGone)
            EXPECT_FALSE(CReg::ValueExists(HKEY_LOCAL_MACHINE, kCounterKey, u"Counter", 0));
        else
            EXPECT_EQ(CReg::GetIntFromRegistry(HKEY_LOCAL_MACHINE, kCounterKey, u"Counter", 0, 0), c.after);
    }
}

// Settings that cannot be stored fail the save, and the log names what could not be written: the
// key itself on a full disk, or each value of a key that is there already.
TEST_F(StoredSettings, SettingsThatCannotBeStoredFailTheSave) {
    for (const bool keyThere : {false, true}) {
        SCOPED_TRACE(keyThere ? "the key is there" : "no key yet");
        CReg::DeleteKeyFromRegistry(HKEY_CLASSES_ROOT, (u"JxSetup\\" + kProductId).c_str(), u"Settings", 0);
        if (keyThere) {
            CReg::PutStringToRegistry(HKEY_CLASSES_ROOT, kSettingsKey.c_str(), u"OLD", u"1",
                                      CRegStringType::Sz, 0);
            CReg::DeleteValueFromRegistry(HKEY_CLASSES_ROOT, kSettingsKey.c_str(), u"OLD", 0);
            ASSERT_TRUE(CReg::IsValidPath(HKEY_CLASSES_ROOT, kSettingsKey.c_str(), 0));
        }
        FillRegistryDisk(0);
        CLogLines log;
        {
            CRun run;
            run->SetProperty(u"InstallMode", u"Install", 1);
            EXPECT_FALSE(run->SaveSettingsToRegistry());
        }
        m_Root.Describe(jxplat::MachineDescription());
        EXPECT_EQ(log.Has("ERROR", "The settings key can't be created"), !keyThere) << log.Dump();
        EXPECT_EQ(log.Has("ERROR", "The setting INSTALLDIR can't be written"), keyThere) << log.Dump();
        EXPECT_EQ(Stored(kSettingsKey, u"INSTALLDIR"), u"<missing>");
    }
}

// One setting the registry refuses (a name longer than it takes) fails the save; the other
// settings and the use counter are stored.
TEST_F(StoredSettings, OneSettingThatCannotBeWrittenFailsTheSave) {
    {
        CRun run;
        run->SetProperty(u"InstallMode", u"Install", 1);
        run->SetProperty(std::u16string(16384, u'N'), u"x", 1);
        EXPECT_FALSE(run->SaveSettingsToRegistry());
    }
    EXPECT_TRUE(m_Log.Has("ERROR", "The setting NNNN")) << m_Log.Dump();
    EXPECT_EQ(Stored(kSettingsKey, u"INSTALLDIR"), u"C:\\Default");
    EXPECT_EQ(CReg::GetIntFromRegistry(HKEY_LOCAL_MACHINE, kCounterKey, u"Counter", 0, 0), 1u);
}

// Settings for another run that the registry takes only in part are not handed over at all: the
// run that reads them would be a mix of two runs (its mode or its owner missing), so it starts from
// its own command line instead. The log names what could not be stored.
TEST_F(StoredSettings, SettingsHandedOverInPartAreNotHandedOver) {
    const struct {
        const char* what;
        std::u16string name; // a property of the run besides the usual ones
        bool diskFull;
        unsigned long long afterBytes;
        const char* logged;
    } cases[] = {
        // The log cuts the line with the name before its error.
        {"a name longer than the registry takes", std::u16string(16384, u'N'), false, 0,
         "The settings could not be stored whole: none of them is handed over."},
        {"a full disk", u"", true, 0, "The key TmpSettings can't be created"},
        {"a disk that fills on the way", u"", true, 300, "can't be stored (error 112)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CReg::PutStringToRegistry(HKEY_CLASSES_ROOT, kTmpKey.c_str(), u"STALE", u"from an earlier write",
                                  CRegStringType::Sz, 0);
        CLogLines log;
        {
            CRun first;
            first->SetProperty(u"InstallMode", u"Maintenance", 1);
            if (!c.name.empty())
                first->SetProperty(c.name, u"x", 1);
            if (c.diskFull)
                FillRegistryDisk(c.afterBytes);
            first->WriteAllTemporaryStoredProperties();
            m_Root.Describe(jxplat::MachineDescription());
        }
        EXPECT_TRUE(log.Has("ERROR", c.logged)) << log.Dump();
        EXPECT_FALSE(CReg::IsValidPath(HKEY_CLASSES_ROOT, kTmpKey.c_str(), 0)) << "nothing of it is left";

        CRun next;
        next->SetProperty(u"InstallMode", u"Uninstall", 1);
        next->ReadAllTemporaryStoredProperties();
        EXPECT_EQ(next->GetPropertyValue(u"InstallMode"), u"Uninstall");
        EXPECT_EQ(next->GetPropertyValue(u"STALE"), u"");
    }
}

// An old entry with a lock prefix goes only once its plain entry holds the value: a registry that
// refuses the plain one leaves the old one for the next run, which moves it then.
TEST_F(StoredSettings, ALockPrefixedValueStaysUntilItsPlainValueIsStored) {
    CReg::PutStringToRegistry(HKEY_CLASSES_ROOT, kSettingsKey.c_str(), u"§OLD", u"v", CRegStringType::Sz, 0);
    {
        CRun run;
        FillRegistryDisk(0);
        run->LoadPropertiesFromRegistry();
        m_Root.Describe(jxplat::MachineDescription());
        EXPECT_EQ(run->GetPropertyValue(u"OLD"), u"v") << "the run has it all the same";
    }
    EXPECT_TRUE(m_Log.Has("ERROR", "The setting OLD can't be stored: (112)")) << m_Log.Dump();
    EXPECT_EQ(Stored(kSettingsKey, u"§OLD"), u"v");
    EXPECT_EQ(Stored(kSettingsKey, u"OLD"), u"<missing>");

    CRun next;
    next->LoadPropertiesFromRegistry();
    EXPECT_EQ(next->GetPropertyValue(u"OLD"), u"v");
    EXPECT_EQ(Stored(kSettingsKey, u"OLD"), u"v");
    EXPECT_EQ(Stored(kSettingsKey, u"§OLD"), u"<missing>");
}

// A use counter the registry refuses (a user who may not write HKEY_LOCAL_MACHINE) is named in the
// log and fails the save of an installation, whose settings are stored all the same (in the user's
// classes, where the key is); an uninstallation goes on without it.
TEST_F(StoredSettings, AUseCounterThatCannotBeStoredIsLoggedAndFailsTheSave) {
    const struct {
        const char16_t* mode;
        const char16_t* removed;
        bool saved;
    } cases[] = {
        {u"Install", u"", false},
        {u"Uninstall", u"$Core$", true},
    };
    CReg::PutIntToRegistry(HKEY_LOCAL_MACHINE, kCounterKey, u"Counter", 7, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(jxtext::N(c.mode));
        CReg::PutStringToRegistry(HKEY_CURRENT_USER, (u"Software\\Classes\\" + kSettingsKey).c_str(), u"Kept",
                                  u"yes", CRegStringType::Sz, 0);
        jxplat::MachineDescription machine;
        machine.user.elevated = false;
        m_Root.Describe(machine);
        CLogLines log;
        {
            CRun run;
            run->SetProperty(u"SHARECOUNT", u"5", 1);
            run->SetProperty(u"InstallMode", c.mode, 1);
            run->SetProperty(u"FeatureActionRemove", c.removed, 1);
            EXPECT_EQ(run->SaveSettingsToRegistry(), c.saved);
        }
        m_Root.Describe(jxplat::MachineDescription());
        EXPECT_TRUE(
            log.Has("ERROR", "The use counter SOFTWARE\\Tolvane\\Shared\\Counter can't be stored: (5)"))
            << log.Dump();
        EXPECT_EQ(CReg::GetIntFromRegistry(HKEY_LOCAL_MACHINE, kCounterKey, u"Counter", 0, 0), 7u);
        if (c.saved)
            continue;
        EXPECT_EQ(Stored(kSettingsKey, u"Installed"), kProductId);
        EXPECT_FALSE(log.Has("ERROR", "The setting")) << log.Dump();
    }
}

TEST_F(StoredSettings, CancelledRunWritesNothing) {
    CRun run;
    run->m_UserCancelled = true;
    EXPECT_TRUE(run->SaveSettingsToRegistry());
    EXPECT_FALSE(CReg::IsValidPath(HKEY_CLASSES_ROOT, kSettingsKey.c_str(), 0));
    EXPECT_FALSE(CReg::ValueExists(HKEY_LOCAL_MACHINE, kCounterKey, u"Counter", 0));
}

// A save records the features as the run leaves them: what it installed is installed, what it
// removed is absent, and a feature it did not touch keeps its state.
TEST_F(StoredSettings, TheSavedFeatureStatesAreThoseTheRunLeaves) {
    const struct {
        const char* name;
        bool installed;
        const WCHAR* action; // nullptr: the run does not touch the feature
        bool installedAfter;
    } cases[] = {
        {"InstalledUntouched", true, nullptr, true},
        {"InstalledRemoved", true, u"FeatureActionRemove", false},
        {"AbsentInstalled", false, u"FeatureActionInstall", true},
        {"AbsentUntouched", false, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRun run;
        run->SetProperty(u"InstallMode", u"Maintenance", 1);
        run->SetProperty(u"FeatureStateInstalled", c.installed ? u"$Core$" : u"", 1);
        run->SetProperty(u"FeatureStateAbsent", c.installed ? u"" : u"$Core$", 1);
        if (c.action)
            run->SetProperty(c.action, u"$Core$", 1);
        EXPECT_TRUE(run->SaveSettingsToRegistry());
        EXPECT_EQ(run->GetPropertyValue(u"FeatureStateInstalled").find(u"$Core$") != std::u16string::npos,
                  c.installedAfter);
    }
}

// An uninstall whose product id is not one plain name removes nothing below the shared key and
// folder: "." and " " would name the shared ones themselves.
TEST_F(StoredSettings, UninstallOfAnIdThatIsNotOneNameRemovesNothingShared) {
    const std::u16string shared = u"C:\\ProgramData\\Tolvane\\Setups\\shared.txt";
    for (const char* id : {".", " ", "..", "x.", "a\\..", "a/.."}) {
        SCOPED_TRACE(id);
        jxloadertest::WriteDefinition(Definition(id));
        CReg::PutStringToRegistry(HKEY_CLASSES_ROOT, u"JxSetup\\{OTHER}\\Settings", u"B", u"2",
                                  CRegStringType::Sz, 0);
        jxloadertest::WriteHostFile(jxplat::WindowsToHostPath(shared), "x");
        CRun run(false);
        run->SetProperty(u"InstallMode", u"Uninstall", 1);
        run->SaveSettingsToRegistry();
        EXPECT_EQ(Stored(u"JxSetup\\{OTHER}\\Settings", u"B"), u"2");
        EXPECT_EQ(jxtest::ReadHostFile(jxplat::WindowsToHostPath(shared)), "x");
    }
}

TEST_F(StoredSettings, UninstallRemovesTheProduct) {
    const std::u16string uninstallKey =
        u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + kProductId;
    const std::u16string folder = u"C:\\ProgramData\\Tolvane\\Setups\\" + kProductId;
    CReg::PutStringToRegistry(HKEY_CLASSES_ROOT, kSettingsKey.c_str(), u"A", u"1", CRegStringType::Sz, 0);
    CReg::PutStringToRegistry(HKEY_CLASSES_ROOT, (u"JxSetup\\" + kProductId + u"\\ActivatedFeatures").c_str(),
                              u"F", u"1", CRegStringType::Sz, 0);
    // Sub-keys that other steps of a run leave behind (an interrupted relaunch, a service record).
    CReg::PutStringToRegistry(HKEY_CLASSES_ROOT, (u"JxSetup\\" + kProductId + u"\\TmpSettings").c_str(), u"T",
                              u"1", CRegStringType::Sz, 0);
    CReg::PutIntToRegistry(HKEY_CLASSES_ROOT, (u"JxSetup\\" + kProductId + u"\\ServiceStates\\Deep").c_str(),
                           u"S", 2, 0);
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, uninstallKey.c_str(), u"DisplayName", u"X",
                              CRegStringType::Sz, 0);
    CReg::PutStringToRegistry(HKEY_CLASSES_ROOT, u"JxSetup\\{OTHER}\\Settings", u"B", u"2",
                              CRegStringType::Sz, 0);
    jxloadertest::WriteHostFile(jxplat::WindowsToHostPath(folder + u"\\setup.exe"), "x");
    jxloadertest::WriteHostFile(jxplat::WindowsToHostPath(folder + u"\\sub\\keep.txt"), "x");

    CRun run;
    run->SetProperty(u"InstallMode", u"Uninstall", 1);
    EXPECT_TRUE(run->SaveSettingsToRegistry());

    EXPECT_FALSE(CReg::IsValidPath(HKEY_CLASSES_ROOT, (u"JxSetup\\" + kProductId).c_str(), 0));
    EXPECT_FALSE(CReg::IsValidPath(HKEY_LOCAL_MACHINE, uninstallKey.c_str(), 0));
    EXPECT_EQ(Stored(u"JxSetup\\{OTHER}\\Settings", u"B"), u"2");
    EXPECT_FALSE(jxtest::ReadHostFile(jxplat::WindowsToHostPath(folder + u"\\setup.exe")).size());
    EXPECT_EQ(jxtest::ReadHostFile(jxplat::WindowsToHostPath(folder + u"\\sub\\keep.txt")), "x");
}

// A file of the maintenance folder that another program holds stays, and the log names it; the
// other files go without a word.
TEST_F(StoredSettings, UninstallNamesTheFileOfTheMaintenanceFolderThatStays) {
    const std::u16string folder = u"C:\\ProgramData\\Tolvane\\Setups\\" + kProductId;
    jxloadertest::WriteHostFile(jxplat::WindowsToHostPath(folder + u"\\setup.exe"), "x");
    jxloadertest::WriteHostFile(jxplat::WindowsToHostPath(folder + u"\\held.dat"), "x");
    const HANDLE held = CreateFileW((folder + u"\\held.dat").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    {
        CRun run;
        run->SetProperty(u"InstallMode", u"Uninstall", 1);
        EXPECT_TRUE(run->SaveSettingsToRegistry());
    }
    CloseHandle(held);
    EXPECT_FALSE(std::filesystem::exists(jxplat::WindowsToHostPath(folder + u"\\setup.exe")));
    EXPECT_TRUE(std::filesystem::exists(jxplat::WindowsToHostPath(folder + u"\\held.dat")));
    EXPECT_TRUE(m_Log.Has("WARNING", "The file " + jxtext::N(folder) + "\\held.dat can't be deleted"));
    EXPECT_FALSE(m_Log.Has("WARNING", "setup.exe"));
}

// The product's maintenance folder a link into the user's documents: nothing behind it goes.
TEST_F(StoredSettings, UninstallNeverEmptiesAMaintenanceFolderThatIsALink) {
    const std::u16string folder = u"C:\\ProgramData\\Tolvane\\Setups\\" + kProductId;
    const std::u16string documents = u"C:\\Users\\Tester\\Documents";
    jxloadertest::WriteHostFile(jxplat::WindowsToHostPath(documents + u"\\victim.txt"), "x");
    std::filesystem::create_directories(jxplat::WindowsToHostPath(u"C:\\ProgramData\\Tolvane\\Setups"));
    std::filesystem::create_directory_symlink(jxplat::WindowsToHostPath(documents),
                                              jxplat::WindowsToHostPath(folder));
    CRun run;
    run->SetProperty(u"InstallMode", u"Uninstall", 1);
    EXPECT_TRUE(run->SaveSettingsToRegistry());
    EXPECT_EQ(jxtest::ReadHostFile(jxplat::WindowsToHostPath(documents + u"\\victim.txt")), "x");
}

TEST_F(StoredSettings, EmptyProductIdNeverAddressesSharedKeys) {
    jxloadertest::WriteDefinition(Definition(""));
    const std::u16string uninstallKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    CReg::PutStringToRegistry(HKEY_CLASSES_ROOT, u"JxSetup\\{OTHER}\\TmpSettings", u"B", u"2",
                              CRegStringType::Sz, 0);
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, (uninstallKey + u"\\{OTHER}").c_str(), u"N", u"x",
                              CRegStringType::Sz, 0);
    jxloadertest::WriteHostFile(jxplat::WindowsToHostPath(u"C:\\ProgramData\\Tolvane\\Setups\\shared.txt"),
                                "x");

    CRun run(false);
    run->SetProperty(u"InstallMode", u"Uninstall", 1);
    run->SaveSettingsToRegistry();
    run->WriteAllTemporaryStoredProperties();
    run->ReadAllTemporaryStoredProperties();
    run->SetProperty(u"InstallMode", u"Install", 1);
    // Nothing of the product is stored, which the error says; no write failed the save.
    EXPECT_TRUE(run->SaveSettingsToRegistry());

    EXPECT_EQ(m_Log.Count("ERROR", "has no product id"), 4u) << m_Log.Dump();
    EXPECT_EQ(Stored(u"JxSetup\\{OTHER}\\TmpSettings", u"B"), u"2");
    EXPECT_TRUE(CReg::IsValidPath(HKEY_LOCAL_MACHINE, (uninstallKey + u"\\{OTHER}").c_str(), 0));
    EXPECT_EQ(
        jxtest::ReadHostFile(jxplat::WindowsToHostPath(u"C:\\ProgramData\\Tolvane\\Setups\\shared.txt")),
        "x");
    EXPECT_FALSE(CReg::ValueExists(HKEY_CLASSES_ROOT, u"JxSetup\\Settings", u"INSTALLDIR", 0));
    EXPECT_FALSE(run->m_Mutex.IsHeldByCurrentThread());
}

TEST_F(StoredSettings, RegistryRowsSetProperties) {
    jxloadertest::WriteDefinition(
        "<Setup productid=\"{7D2E9A40-1C3B-4F5E-8A6D-2B1C0E9F8A7D}\"><SetupRegistry>"
        "<SetupRegValue root=\"HKLM\" key=\"SOFTWARE\\Vendor\" valuename=\"Path\" type=\"REG_SZ\" "
        "setproperty=\"SZ\"/>"
        "<SetupRegValue root=\"HKLM\" key=\"SOFTWARE\\Vendor\" valuename=\"Path\" type=\"reg_sz\" "
        "plattform=\"x64\" "
        "setproperty=\"SZ64\"/>"
        "<SetupRegValue root=\"HKLM\" key=\"SOFTWARE\\Vendor\" valuename=\"Count\" type=\"REG_DWORD\" "
        "setproperty=\"DW\"/>"
        "<SetupRegValue root=\"HKLM\" key=\"SOFTWARE\\Vendor\" valuename=\"Missing\" type=\"REG_DWORD\" "
        "setproperty=\"DW0\"/>"
        "<SetupRegValue root=\"HKLM\" key=\"SOFTWARE\\Vendor\" type=\"Key\" setproperty=\"KEY\"/>"
        "<SetupRegValue root=\"HKLM\" key=\"SOFTWARE\\Nowhere\" type=\"Key\" setproperty=\"NOKEY\"/>"
        "<SetupRegValue root=\"HKLM\" key=\"SOFTWARE\\Vendor\" valuename=\"Exp\" type=\"REG_EXPAND_SZ\" "
        "setproperty=\"EXP\"/>"
        "<SetupRegValue root=\"HKLM\" key=\"SOFTWARE\\Vendor\" valuename=\"Long\" type=\"REG_EXPAND_SZ\" "
        "setproperty=\"LONG\"/>"
        "<SetupRegValue root=\"HKLM\" key=\"SOFTWARE\\Vendor\" valuename=\"Full\" type=\"REG_EXPAND_SZ\" "
        "setproperty=\"FULL\"/>"
        "</SetupRegistry></Setup>");
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor", u"Path", u"32", CRegStringType::Sz, 0);
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor", u"Path", u"64", CRegStringType::Sz,
                              KEY_WOW64_64KEY);
    CReg::PutIntToRegistry(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor", u"Count", 4000000000u, 0);
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor", u"Exp",
                              u"%SystemRoot%\\x;%NOT_SET_ANYWHERE%", CRegStringType::ExpandSz, 0);
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor", u"Long",
                              u"%windir%\\" + std::u16string(249, u'a'), CRegStringType::ExpandSz, 0);
    // 259 characters and the terminating zero fill the 260 places exactly.
    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor", u"Full",
                              u"%windir%\\" + std::u16string(248, u'a'), CRegStringType::ExpandSz, 0);

    CRun run;
    run->SetProperty(u"LONG", u"before", 1);
    run->SetPropertiesSequence();
    EXPECT_EQ(run->GetPropertyValue(u"SZ"), u"32");
    EXPECT_EQ(run->GetPropertyValue(u"SZ64"), u"64");
    EXPECT_EQ(run->GetPropertyValue(u"DW"), u"4000000000");
    EXPECT_EQ(run->GetPropertyValue(u"DW0"), u"0");
    EXPECT_EQ(run->GetPropertyValue(u"KEY"), u"SOFTWARE\\Vendor");
    EXPECT_EQ(run->GetPropertyValue(u"NOKEY"), u"");
    EXPECT_EQ(run->GetPropertyValue(u"EXP"), u"C:\\Windows\\x;%NOT_SET_ANYWHERE%");
    EXPECT_EQ(run->GetPropertyValue(u"LONG"), u"before") << "260 characters and the zero do not fit";
    EXPECT_EQ(run->GetPropertyValue(u"FULL"), u"C:\\Windows\\" + std::u16string(248, u'a'));
    EXPECT_TRUE(m_Log.Has("WARNING", "Error while expanding string.")) << m_Log.Dump();
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Using 64 bit..."));
}

// The property actions run when the properties are set, except the rows that belong to the
// shutdown or the start-up of the services (either marker in any case).
TEST_F(StoredSettings, ThePropertyActionsOfTheShutdownAndTheStartUpWaitForThem) {
    CRun run;
    const struct {
        const char16_t* function;
        const char16_t* shutdown;
        const char16_t* startup;
        bool runs;
    } rows[] = {
        {u"Plain", u"", u"", true},
        {u"NotMarked", u"false", u"yes", true},
        {u"Shutdown", u"TRUE", u"", false},
        {u"StartUp", u"", u"True", false},
    };
    for (const auto& row : rows) {
        JxSequenceEntry entry;
        entry.name = u"CustomAction";
        entry.modulename = u"absent.dll";
        entry.functionname = row.function;
        entry.shutdownaction = row.shutdown;
        entry.startupaction = row.startup;
        run->m_PropertyActions.push_back(entry);
    }
    run->SetPropertiesSequence();
    for (const auto& row : rows)
        EXPECT_EQ(
            m_Log.Count("LP_INFO", "Executing property action absent.dll, " + jxtext::N(row.function) + ","),
            row.runs ? 1u : 0u)
            << jxtext::N(row.function) << "\n"
            << m_Log.Dump();
}

TEST_F(StoredSettings, InstallableLanguages) {
    CRun run;
    run->SetInstallableLanguages();
    EXPECT_EQ(run->GetPropertyValue(u"Languages"), u"") << "nothing without _InstallLanguages";
    run->SetProperty(u"_InstallLanguages", u"1031;1036", 1);
    run->SetInstallableLanguages();
    EXPECT_EQ(run->GetPropertyValue(u"Languages"), u"1031;1036");
    EXPECT_EQ(run->m_ProductInfo.languages, u"1031;1036");
}

// An upgrade from a product of another code drops that product's stored settings; a run of the
// same product (its code in another case) keeps its own.
TEST_F(StoredSettings, AnUpgradeFromAnotherProductCodeDropsItsSettings) {
    const std::u16string old = u"{7D2E9A40-1C3B-4F5E-8A6D-00000000000A}";
    const std::u16string oldSettings = u"JxSetup\\" + old + u"\\Settings";
    CReg::PutStringToRegistry(HKEY_CLASSES_ROOT, oldSettings.c_str(), u"INSTALLDIR", u"C:\\Old",
                              CRegStringType::Sz, 0);
    CReg::PutStringToRegistry(HKEY_CLASSES_ROOT, kSettingsKey.c_str(), u"Kept", u"yes", CRegStringType::Sz,
                              0);
    {
        CRun same;
        same->SetProperty(u"_InstalledProductCode", jxtext::ToLower(kProductId), 1);
        same->SetProperty(u"InstallMode", u"Maintenance", 1);
        EXPECT_TRUE(same->SaveSettingsToRegistry());
    }
    EXPECT_EQ(Stored(kSettingsKey, u"Kept"), u"yes");
    EXPECT_EQ(Stored(oldSettings, u"INSTALLDIR"), u"C:\\Old");

    CRun upgrade;
    upgrade->SetProperty(u"_InstalledProductCode", old, 1);
    upgrade->SetProperty(u"InstallMode", u"Maintenance", 1);
    EXPECT_TRUE(upgrade->SaveSettingsToRegistry());
    EXPECT_FALSE(CReg::IsValidPath(HKEY_CLASSES_ROOT, oldSettings.c_str(), 0));
    EXPECT_EQ(Stored(kSettingsKey, u"Installed"), kProductId);
}

} // namespace
