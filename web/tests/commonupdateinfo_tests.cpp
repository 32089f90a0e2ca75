// Reading the common-update information, the redirection list and "SetupInformation.xml".
#include <gtest/gtest.h>

#include <thread>

#include "jxtest/log_capture.h"
#include "jxplat/combaseapi.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"
#include "jxweb/JxWebCommonUpdateInfo.h"

using namespace JxSetup::Data;

// Only the first document, which has a version and a redirection, is valid. A version with only
// akamaiuri, no version, text that is not XML and an empty string are all invalid.
TEST(CommonUpdateInfo, IsValidWithAVersionAndAPlaceToLook) {
    jxtest::TempMachineRoot root;
    auto info = JxWebCommonUpdateInfo::ParseFromXMLString(
        u"<cu version=\"2.1.0.1\" redirection=\"https://h/r.xml\" akamaiuri=\"https://store/x\"/>");
    EXPECT_TRUE(info.IsValid());
    EXPECT_EQ(info.m_RedirectionUrl, u"https://h/r.xml");
    EXPECT_FALSE(
        JxWebCommonUpdateInfo::ParseFromXMLString(u"<cu version=\"1\" akamaiuri=\"https://s/\"/>").IsValid());
    EXPECT_FALSE(JxWebCommonUpdateInfo::ParseFromXMLString(u"<cu uninstallerurl=\"https://u/\"/>").IsValid());
    EXPECT_FALSE(JxWebCommonUpdateInfo::ParseFromXMLString(u"not xml").IsValid());
    EXPECT_FALSE(JxWebCommonUpdateInfo::ParseFromXMLString(u"").IsValid());
}

// A store URL names a file by its lowercased checksum inside a folder named after its first two
// characters. "AB12" gives ".../ab/ab12.bin". A trailing slash on the store is not doubled, an
// existing ".BIN" is not repeated, and an empty checksum or store gives "".
TEST(CommonUpdateInfo, ContentStoreUrlsNameFilesByTheirChecksum) {
    JxWebCommonUpdateInfo info;
    EXPECT_EQ(info.GetCdnFileUrl(u"AB12"), u"");
    info.m_ContentStoreUrl = u"https://store/cu";
    EXPECT_EQ(info.GetCdnFileUrl(u"AB12"), u"https://store/cu/ab/ab12.bin");
    info.m_ContentStoreUrl = u"https://store/cu/";
    EXPECT_EQ(info.GetCdnFileUrl(u"AB12.BIN"), u"https://store/cu/ab/ab12.bin");
    EXPECT_EQ(info.GetCdnFileUrl(u""), u"");

    JxWebDownloadEntry entry;
    entry.m_BaseUrl = u"https://h/sw/";
    entry.m_FileName = u"setup.exe";
    entry.m_Sha = u"CD34.bin";
    EXPECT_EQ(GetDownloadEntryUrl(entry, u""), u"https://h/sw/setup.exe");
    // Without a store the entry's URL is its base URL plus file name. With a store, ".bin" is
    // appended even to a sha that already ends in ".bin".
    EXPECT_EQ(GetDownloadEntryUrl(entry, u"https://store/cu"), u"https://store/cu/cd/cd34.bin.bin");
}

// Every element child is an item, whatever its name; comments and blank text are not.
TEST(CommonUpdateInfo, RedirectionItemsAreTheElementChildren) {
    jxtest::TempMachineRoot root;
    // The comment, the processing instruction and the blank text are skipped, and the element
    // names a, b and c play no part.
    const auto items = JxWebCommonUpdateItem::ParseItemsFromXMLString(
        u"<list>\n  <!-- the software -->\n  <a version=\"1.0\" type=\"Software\" url=\"https://h/sw/\"/>\n"
        u"  <?pi x?><b type=\"setup\" packagecode=\"{P}\"/>\n  <c type=\"UNINSTALL\"/>\n</list>");
    ASSERT_EQ(items.size(), 3u);
    // Types are matched regardless of case: "Software" and "UNINSTALL" are recognised, while
    // "setup" reads as CommonUpdateUnknown.
    EXPECT_EQ(items[0].m_Type, CommonUpdateSoftware);
    EXPECT_EQ(items[0].m_Url, u"https://h/sw/");
    EXPECT_EQ(items[1].m_Type, CommonUpdateUnknown);
    EXPECT_EQ(items[1].m_PackageCode, u"{P}");
    EXPECT_EQ(items[2].m_Type, CommonUpdateUninstall);
    EXPECT_EQ(ParseCommonUpdateType(u"signature"), CommonUpdateSignature);
}

TEST(CommonUpdateInfo, SetupFilesWithTheirFeaturesAndComponentFiles) {
    jxtest::TempMachineRoot root;
    jxtest::CLogCapture log;
    JxWebSetupInformation record;
    // The preset version is replaced by the document's version attribute.
    record.m_Version = u"from the list";
    record.ParseFromXMLString(u"<SetupInformation version=\"3.0.0.1\">"
                              u"<SetupFile name=\"{C1}.wpk\" sha=\"AA\" producttype=\"A,B\" size=\"12a\">"
                              u"<Feature name=\"Core\" dependson=\"\" producttype=\"A\" generation=\"x\"/>"
                              u"<ComponentFile id=\"{C1}\" filename=\"core.dll\" language=\"0\" sha=\"BB\"/>"
                              u"<Group><Feature name=\"Nested\"/></Group></SetupFile>"
                              u"<SetupFile name=\"setup.exe\" sha=\"CC\" size=\"-5\"/>"
                              u"<SetupFile name=\"big.wpk\" size=\"4294967296\"/>"
                              u"<SetupFile name=\"ok.wpk\" size=\"2048\"/>"
                              u"<Other><SetupFile name=\"deep.exe\"/></Other></SetupInformation>");
    EXPECT_EQ(record.m_Version, u"3.0.0.1");
    // deep.exe, nested inside Other, is not counted, and neither is the Feature nested in Group at
    // 640; only direct children are read.
    ASSERT_EQ(record.m_SetupFiles.size(), 4u);
    const auto& package = record.m_SetupFiles[0];
    // "12a" is not a whole number, so it reads as 0. Together with "-5" and "4294967296" it makes
    // the three size warnings.
    EXPECT_EQ(package.m_Size, 0);
    ASSERT_EQ(package.m_Features.size(), 1u);
    // Generation "x" reads as 0 and gives the single generation warning.
    EXPECT_EQ(package.m_Features[0].m_Generation, 0);
    ASSERT_EQ(package.m_ComponentFiles.size(), 1u);
    EXPECT_EQ(package.m_ComponentFiles[0].m_FileName, u"core.dll");
    // A negative or too large size would wrap the download total: it reads as 0, with the warning.
    EXPECT_EQ(record.m_SetupFiles[1].m_Size, 0);
    EXPECT_EQ(record.m_SetupFiles[2].m_Size, 0);
    EXPECT_EQ(record.m_SetupFiles[3].m_Size, 2048);
    EXPECT_EQ(log.Count("WARNING", "Failed to parse file size."), 3u);
    EXPECT_EQ(log.Count("WARNING", "Failed to parse generation."), 1u);

    record.m_BaseUrl = u"https://h/sw/";
    // The SHA URL is the base URL plus "SetupInformation.sha"; a default record with no base URL
    // gives an empty XML URL.
    EXPECT_EQ(record.GetShaUrl(), u"https://h/sw/SetupInformation.sha");
    EXPECT_EQ(JxWebSetupInformation().GetXmlUrl(), u"");
}

// A size is a whole number from 0, a generation any 32-bit one; a number out of that range reads as
// 0 with its warning.
TEST(CommonUpdateInfo, NumbersReadWithinTheirRangeOrAsZero) {
    struct {
        const char16_t* size;
        const char16_t* generation;
        int32_t sizeRead;
        int32_t generationRead;
        size_t warnings;
    } rows[] = {
        {u"0", u"0", 0, 0, 0},
        {u"2147483647", u"2147483647", 2147483647, 2147483647, 0},
        {u"2147483648", u"2147483648", 0, 0, 2},
        {u"-1", u"-2147483648", 0, -2147483647 - 1, 1},
        {u"1", u"-2147483649", 1, 0, 1},
    };
    for (const auto& row : rows) {
        // Each row gets its own root and log capture, so warning counts do not carry over from row
        // to row.
        jxtest::TempMachineRoot root;
        jxtest::CLogCapture log;
        JxWebSetupInformation record;
        record.ParseFromXMLString(u"<SetupInformation><SetupFile size=\"" + std::u16string(row.size) +
                                  u"\"><Feature generation=\"" + row.generation +
                                  u"\"/></SetupFile></SetupInformation>");
        ASSERT_EQ(record.m_SetupFiles.size(), 1u);
        ASSERT_EQ(record.m_SetupFiles[0].m_Features.size(), 1u);
        EXPECT_EQ(record.m_SetupFiles[0].m_Size, row.sizeRead) << jxtext::N(row.size);
        EXPECT_EQ(record.m_SetupFiles[0].m_Features[0].m_Generation, row.generationRead)
            << jxtext::N(row.generation);
        EXPECT_EQ(log.Count("WARNING", "Failed to parse"), row.warnings)
            << jxtext::N(row.size) << " " << jxtext::N(row.generation);
    }
}

// The guard undoes only an initialisation that counted: one of its own (S_OK) or a repeated one of
// the thread's (S_FALSE), never a refused one (another model), so the thread's own stays as it was.
TEST(CommonUpdateInfo, TheComGuardUndoesOnlyWhatItsInitialisationCounted) {
    struct {
        const char* what;
        int threadOwn; // -1: none, else the model the thread initialised itself
        DWORD guardModel;
        bool initialised;
    } rows[] = {
        {"alone", -1, COINIT_APARTMENTTHREADED, true},
        {"over the same model", COINIT_APARTMENTTHREADED, COINIT_APARTMENTTHREADED, true},
        {"over another model", COINIT_APARTMENTTHREADED, COINIT_MULTITHREADED, false},
    };
    for (const auto& row : rows) {
        bool initialised = false;
        HRESULT afterwards = E_FAIL;
        // Each row runs on a new thread, which starts with no COM initialisation and leaves the
        // test thread's COM state untouched.
        std::thread([&] {
            if (row.threadOwn >= 0)
                CoInitializeEx(nullptr, static_cast<DWORD>(row.threadOwn));
            {
                // The guard's scope closes before the check below, so its destructor has already
                // run.
                ComInitGuard guard;
                initialised = guard.Initialize(row.guardModel);
            }
            // For "over the same model": the thread's call returns S_OK, the guard's returns
            // S_FALSE, and the guard undoes its own, leaving one. This call then returns S_FALSE.
            // Had the guard undone a refused call, the thread's own would be gone and this call
            // would return S_OK.
            if (row.threadOwn >= 0) // the thread's own initialisation is still there
                afterwards = CoInitializeEx(nullptr, static_cast<DWORD>(row.threadOwn));
            else // nothing is left: any model is taken
                afterwards = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            // Both S_OK and S_FALSE must be balanced, so there is one CoUninitialize for this call
            // and one more for the thread's own.
            CoUninitialize();
            if (row.threadOwn >= 0)
                CoUninitialize();
        }).join();
        EXPECT_EQ(initialised, row.initialised) << row.what;
        EXPECT_EQ(afterwards, row.threadOwn >= 0 ? S_FALSE : S_OK) << row.what;
    }
}
