// The shell link object: a link saved and loaded again keeps its data, the file is a shell-link
// file that an independent reader understands, and files that are no links are refused.
#include <fstream>

#include "file_test_support.h"
#include "jxplat/propkey.h"
#include "jxplat/propvarutil.h"
#include "jxplat/shobjidl.h"
#include "jxtest/run_program.h"

namespace {

class ShellLinkTest : public FileTest {
protected:
    void SetUp() override {
        FileTest::SetUp();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    }
    void TearDown() override { CoUninitialize(); }

    static IShellLinkW* NewLink() {
        IShellLinkW* link = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link)),
                  S_OK);
        return link;
    }
    // A new link to C:\\work\\app.exe, a program that is there; null when none could be made.
    static IShellLinkW* NewAppLink() {
        WriteBytes(u"C:\\work\\app.exe", "MZ program");
        IShellLinkW* link = NewLink();
        if (link)
            EXPECT_EQ(link->SetPath(u"C:\\work\\app.exe"), S_OK);
        return link;
    }
    template <class T> static T* As(IUnknown* object, REFIID iid) {
        T* out = nullptr;
        EXPECT_EQ(object->QueryInterface(iid, reinterpret_cast<void**>(&out)), S_OK);
        return out;
    }
    static HRESULT Load(IShellLinkW* link, const std::u16string& path) {
        IPersistFile* file = As<IPersistFile>(link, IID_IPersistFile);
        const HRESULT result = file->Load(path.c_str(), STGM_READ);
        file->Release();
        return result;
    }
    static std::u16string PathOf(IShellLinkW* link, HRESULT expected = S_OK) {
        WCHAR text[MAX_PATH] = {u'x'};
        EXPECT_EQ(link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH), expected);
        return text;
    }
    static std::u16string AppIdOf(IShellLinkW* link) {
        IPropertyStore* store = As<IPropertyStore>(link, IID_IPropertyStore);
        PROPVARIANT value;
        EXPECT_EQ(store->GetValue(PKEY_AppUserModel_ID, &value), S_OK);
        std::u16string text = value.vt == VT_LPWSTR ? value.pwszVal : u"<empty>";
        PropVariantClear(&value);
        store->Release();
        return text;
    }
    // A saved link to C:\work\Prog Ö\app.exe with every field set and an application id.
    void SaveSampleLink(const std::u16string& linkPath) {
        ASSERT_TRUE(CreateDirectoryW(u"C:\\work\\Prog \u00d6", nullptr));
        WriteBytes(u"C:\\work\\Prog \u00d6\\app.exe", "MZ program");
        IShellLinkW* link = NewLink();
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->SetPath(u"C:\\work\\Prog \u00d6\\app.exe"), S_OK);
        EXPECT_EQ(link->SetDescription(u"Starts the app"), S_OK);
        EXPECT_EQ(link->SetIconLocation(u"C:\\work\\Prog \u00d6\\app.ico", 3), S_OK);
        EXPECT_EQ(link->SetArguments(u"/quiet"), S_OK);
        EXPECT_EQ(link->SetWorkingDirectory(u"C:\\work"), S_OK);
        IPropertyStore* store = As<IPropertyStore>(link, IID_IPropertyStore);
        PROPVARIANT value;
        ASSERT_EQ(InitPropVariantFromString(u"Tolvane.App.1", &value), S_OK);
        EXPECT_EQ(store->SetValue(PKEY_AppUserModel_ID, value), S_OK);
        EXPECT_EQ(store->Commit(), S_OK);
        EXPECT_EQ(PropVariantClear(&value), S_OK);
        EXPECT_EQ(value.vt, VT_EMPTY);
        // Set after the commit: the file must not get it.
        const PROPERTYKEY other = {PKEY_AppUserModel_ID.fmtid, 11};
        ASSERT_EQ(InitPropVariantFromString(u"not committed", &value), S_OK);
        EXPECT_EQ(store->SetValue(other, value), S_OK);
        PropVariantClear(&value);
        store->Release();
        IPersistFile* file = As<IPersistFile>(link, IID_IPersistFile);
        EXPECT_EQ(file->Save(linkPath.c_str(), TRUE), S_OK);
        file->Release();
        link->Release();
    }
};

TEST_F(ShellLinkTest, SavedLinkLoadsWithItsDataBelowTheMachineRoot) {
    SaveSampleLink(u"c:\\WORK\\Sample.lnk");
    EXPECT_FALSE(ReadBytes(u"C:\\work\\Sample.lnk").empty()) << "the link lives below drive_c of the root";

    IShellLinkW* link = NewLink();
    ASSERT_EQ(Load(link, u"C:\\work\\sample.LNK"), S_OK);
    EXPECT_EQ(PathOf(link), u"C:\\work\\Prog \u00d6\\app.exe");
    WCHAR text[MAX_PATH] = {};
    EXPECT_EQ(link->GetDescription(text, MAX_PATH), S_OK);
    EXPECT_EQ(std::u16string(text), u"Starts the app");
    int icon = -1;
    EXPECT_EQ(link->GetIconLocation(text, MAX_PATH, &icon), S_OK);
    EXPECT_EQ(std::u16string(text), u"C:\\work\\Prog \u00d6\\app.ico");
    EXPECT_EQ(icon, 3);
    EXPECT_EQ(link->GetArguments(text, MAX_PATH), S_OK);
    EXPECT_EQ(std::u16string(text), u"/quiet");
    EXPECT_EQ(link->GetWorkingDirectory(text, MAX_PATH), S_OK);
    EXPECT_EQ(std::u16string(text), u"C:\\work");
    EXPECT_EQ(AppIdOf(link), u"Tolvane.App.1");
    IPropertyStore* store = As<IPropertyStore>(link, IID_IPropertyStore);
    DWORD count = 0;
    EXPECT_EQ(store->GetCount(&count), S_OK);
    EXPECT_EQ(count, 1u) << "only committed properties are saved";
    store->Release();

    // A short buffer gets the path cut; a resolve without a target on disk still succeeds.
    EXPECT_EQ(link->GetPath(text, 8, nullptr, SLGP_RAWPATH), S_OK);
    EXPECT_EQ(std::u16string(text), u"C:\\work");
    EXPECT_EQ(link->Resolve(nullptr, SLR_NO_UI | SLR_NOUPDATE | SLR_NOSEARCH | SLR_NOTRACK | SLR_NOLINKINFO),
              S_OK);
    ASSERT_TRUE(DeleteFileW(u"C:\\work\\Prog \u00d6\\app.exe"));
    EXPECT_EQ(link->Resolve(nullptr, SLR_NO_UI), S_FALSE);
    EXPECT_EQ(PathOf(link), u"C:\\work\\Prog \u00d6\\app.exe");
    link->Release();
}

// The hot key and the show command are kept in the file and read back; a missing place to put
// them is refused.
// The properties of one format id are stored together: the saved file holds one storage of that
// id, however many of its properties the link has, and they load as they were set.
TEST_F(ShellLinkTest, PropertiesOfOneFormatIdShareOneStorage) {
    IShellLinkW* link = NewAppLink();
    ASSERT_NE(link, nullptr);
    IPropertyStore* store = As<IPropertyStore>(link, IID_IPropertyStore);
    for (const DWORD pid : {5u, 11u}) {
        PROPVARIANT value;
        ASSERT_EQ(InitPropVariantFromString(u"Tolvane.App.1", &value), S_OK);
        EXPECT_EQ(store->SetValue(PROPERTYKEY{PKEY_AppUserModel_ID.fmtid, pid}, value), S_OK);
        PropVariantClear(&value);
    }
    EXPECT_EQ(store->Commit(), S_OK);
    store->Release();
    IPersistFile* file = As<IPersistFile>(link, IID_IPersistFile);
    EXPECT_EQ(file->Save(u"C:\\work\\two.lnk", TRUE), S_OK);
    file->Release();
    link->Release();

    const std::string bytes = ReadBytes(u"C:\\work\\two.lnk");
    const std::string id(reinterpret_cast<const char*>(&PKEY_AppUserModel_ID.fmtid), sizeof(GUID));
    size_t storages = 0;
    for (size_t at = bytes.find(id); at != std::string::npos; at = bytes.find(id, at + 1))
        ++storages;
    EXPECT_EQ(storages, 1u);
    IShellLinkW* loaded = NewLink();
    ASSERT_EQ(Load(loaded, u"C:\\work\\two.lnk"), S_OK);
    IPropertyStore* read = As<IPropertyStore>(loaded, IID_IPropertyStore);
    DWORD count = 0;
    EXPECT_EQ(read->GetCount(&count), S_OK);
    EXPECT_EQ(count, 2u);
    read->Release();
    loaded->Release();
}

TEST_F(ShellLinkTest, HotkeyAndShowCommandLoadAsSaved) {
    const WORD ctrlAltQ = 0x0651;  // 'Q' with HOTKEYF_CONTROL | HOTKEYF_ALT in the high byte
    const int showMinNoActive = 7; // showMinNoActive
    IShellLinkW* link = NewLink();
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->SetPath(u"C:\\work\\app.exe"), S_OK);
    EXPECT_EQ(link->SetHotkey(ctrlAltQ), S_OK);
    EXPECT_EQ(link->SetShowCmd(showMinNoActive), S_OK);
    IPersistFile* file = As<IPersistFile>(link, IID_IPersistFile);
    EXPECT_EQ(file->Save(u"C:\\work\\keys.lnk", TRUE), S_OK);
    file->Release();
    link->Release();

    link = NewLink();
    ASSERT_EQ(Load(link, u"C:\\work\\keys.lnk"), S_OK);
    WORD hotkey = 0;
    EXPECT_EQ(link->GetHotkey(&hotkey), S_OK);
    EXPECT_EQ(hotkey, ctrlAltQ);
    int show = 0;
    EXPECT_EQ(link->GetShowCmd(&show), S_OK);
    EXPECT_EQ(show, showMinNoActive);
    EXPECT_EQ(link->GetHotkey(nullptr), E_POINTER);
    EXPECT_EQ(link->GetShowCmd(nullptr), E_POINTER);
    link->Release();
}

TEST_F(ShellLinkTest, IndependentReaderUnderstandsTheFile) {
    if (jxtest::CommandOutput("command -v lnkinfo").empty())
        GTEST_SKIP() << "lnkinfo (liblnk-utils) is not installed";
    SaveSampleLink(u"C:\\work\\Sample.lnk");
    const std::string info =
        jxtest::CommandOutput("lnkinfo '" + jxplat::WindowsToHostPath(u"C:\\work\\Sample.lnk") + "' 2>&1");
    EXPECT_NE(info.find("Local path"), std::string::npos) << info;
    EXPECT_NE(info.find("C:\\work\\Prog \xc3\x96\\app.exe"), std::string::npos) << info;
    EXPECT_NE(info.find("Starts the app"), std::string::npos) << info;
    EXPECT_NE(info.find("C:\\work\\Prog \xc3\x96\\app.ico"), std::string::npos) << info;
    EXPECT_NE(info.find("/quiet"), std::string::npos) << info;
}

TEST_F(ShellLinkTest, FilesThatAreNoLinksAreRefused) {
    SaveSampleLink(u"C:\\work\\Sample.lnk");
    const std::string good = ReadBytes(u"C:\\work\\Sample.lnk");
    ASSERT_GT(good.size(), 200u);
    std::string badClsid = good;
    badClsid[5] ^= 0x55;
    std::string hugeLinkInfo = good;
    hugeLinkInfo[76] = '\xff'; // LinkInfoSize far beyond the file
    hugeLinkInfo[77] = '\xff';
    // The extra data ends with a terminal block, a size below 4; a block of 4 to 7 bytes is damage.
    ASSERT_EQ(good.substr(good.size() - 4), std::string(4, '\0'));
    const std::string extraData = good.substr(0, good.size() - 4);
    // The link info starts at 76; its offsets of the ANSI suffix, the UTF-16 path and the UTF-16
    // suffix are at 24, 28 and 32 within it. One pointing past the link info is damage.
    const auto withOffset = [&good](size_t field, uint32_t value) {
        std::string bytes = good;
        for (int i = 0; i < 4; ++i)
            bytes[76 + field + i] = static_cast<char>((value >> (8 * i)) & 0xff);
        return bytes;
    };
    // An item id list of the given size (and bytes) put before the link info, its flag set.
    const auto withIdList = [&good](const std::string& list) {
        std::string bytes = good;
        bytes[20] = static_cast<char>(bytes[20] | 0x01);
        return bytes.insert(76, list);
    };
    // The description's count stands right before its UTF-16 text; a file that ends there, or one
    // byte into it, lacks the count its flags promise.
    std::string description;
    for (const char16_t c : std::u16string(u"Starts the app"))
        description += std::string{static_cast<char>(c & 0xff), static_cast<char>(c >> 8)};
    const size_t countAt = good.find(description) - 2;
    ASSERT_LT(countAt, good.size());
    // The application id is a text property: its count of characters (with the terminator) stands
    // right before its UTF-16 text. A count of none, or one past the property's size, is damage.
    std::string appId;
    for (const char16_t c : std::u16string(u"Tolvane.App.1"))
        appId += std::string{static_cast<char>(c & 0xff), static_cast<char>(c >> 8)};
    const size_t appIdCountAt = good.find(appId) - 4;
    ASSERT_LT(appIdCountAt, good.size());
    const auto withAppIdCount = [&good, appIdCountAt](uint32_t count) {
        std::string bytes = good;
        for (int i = 0; i < 4; ++i)
            bytes[appIdCountAt + i] = static_cast<char>((count >> (8 * i)) & 0xff);
        return bytes;
    };
    struct {
        const char* name;
        std::string bytes;
        HRESULT expected;
    } rows[] = {
        {"text file", "[InternetShortcut]\r\nURL=http://127.0.0.1/\r\n",
         HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)},
        {"empty file", "", HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)},
        {"header only", good.substr(0, 76), HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)},
        {"cut in the string data", good.substr(0, good.size() - 120), HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)},
        {"cut at a string's count", good.substr(0, countAt), HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)},
        {"cut inside a string's count", good.substr(0, countAt + 1), HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)},
        {"other class id", badClsid, HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)},
        {"link info beyond the end", hugeLinkInfo, HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)},
        {"a UTF-16 suffix offset past the link info", withOffset(32, 0xffff),
         HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)},
        {"a UTF-16 path offset past the link info", withOffset(28, 0xffff),
         HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)},
        {"an ANSI suffix offset past the link info, no UTF-16 one",
         withOffset(24, 0xffff).replace(76 + 32, 4, std::string(4, '\0')),
         HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)},
        {"an extra block of 4 bytes", extraData + std::string("\x04\0\0\0", 4),
         HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)},
        {"an extra block of 7 bytes", extraData + std::string("\x07\0\0\0", 4),
         HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)},
        {"an item id list beyond the end", withIdList(std::string("\xff\xff", 2)),
         HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)},
        {"an item id list that fits", withIdList(std::string("\x04\0\x02\0\0\0", 6)), S_OK},
        {"a text property of no characters", withAppIdCount(0), HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)},
        {"a text property longer than its value", withAppIdCount(16), HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)},
        {"a text property with its terminator", withAppIdCount(14), S_OK},
        {"a text property as long as its value, padding and all", withAppIdCount(15), S_OK},
        {"a terminal block of size 3", extraData + std::string("\x03\0\0\0", 4), S_OK},
        {"no terminal block", extraData, S_OK},
    };
    IShellLinkW* link = NewLink();
    ASSERT_EQ(Load(link, u"C:\\work\\Sample.lnk"), S_OK);
    for (const auto& row : rows) {
        WriteBytes(u"C:\\work\\bad.lnk", row.bytes);
        EXPECT_EQ(Load(link, u"C:\\work\\bad.lnk"), row.expected) << row.name;
        EXPECT_EQ(PathOf(link), u"C:\\work\\Prog \u00d6\\app.exe")
            << row.name << ": a failed load keeps the link";
    }
    // Every cut of the file is read within its bounds (the sanitizers watch): loaded or refused.
    for (size_t size = 0; size < good.size(); ++size) {
        WriteBytes(u"C:\\work\\bad.lnk", good.substr(0, size));
        const HRESULT result = Load(link, u"C:\\work\\bad.lnk");
        EXPECT_TRUE(result == S_OK || result == HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)) << size;
    }
    EXPECT_EQ(Load(link, u"C:\\work\\missing.lnk"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Load(link, u"C:\\nowhere\\missing.lnk"), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    link->Release();
}

// A UTF-16 text of the link info ends with a whole terminator inside it: one whose last character
// would take a byte from past the link info is damage, whatever that byte is.
TEST_F(ShellLinkTest, AUtf16TextCutByTheEndOfTheLinkInfoIsRefused) {
    IShellLinkW* link = NewAppLink();
    ASSERT_NE(link, nullptr);
    IPersistFile* file = As<IPersistFile>(link, IID_IPersistFile);
    EXPECT_EQ(file->Save(u"C:\\work\\plain.lnk", TRUE), S_OK);
    file->Release();
    const std::string good = ReadBytes(u"C:\\work\\plain.lnk");
    // The link info starts at 76; its size is its first field, the UTF-16 suffix's offset is at 32.
    ASSERT_GT(good.size(), 76u + 36u);
    const uint32_t size = static_cast<uint8_t>(good[76]) | static_cast<uint8_t>(good[77]) << 8;
    ASSERT_LT(76u + size, good.size());
    // The last byte of the link info and the one after it are zero: read together they would pass
    // for a terminator.
    ASSERT_EQ(good[76 + size - 1], '\0');
    ASSERT_EQ(good[76 + size], '\0');
    std::string bad = good;
    const uint32_t lastByte = size - 1;
    for (int i = 0; i < 4; ++i)
        bad[76 + 32 + i] = static_cast<char>((lastByte >> (8 * i)) & 0xff);
    WriteBytes(u"C:\\work\\bad.lnk", bad);
    EXPECT_EQ(Load(link, u"C:\\work\\bad.lnk"), HRESULT_FROM_WIN32(ERROR_BAD_FORMAT));
    EXPECT_EQ(Load(link, u"C:\\work\\plain.lnk"), S_OK);
    link->Release();
}

TEST_F(ShellLinkTest, CreationNeedsComAndKnowsOnlyTheShellLink) {
    IUnknown* object = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(CoCreateInstance(IID_IPersistFile, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellLinkW,
                               reinterpret_cast<void**>(&object)),
              REGDB_E_CLASSNOTREG)
        << "the shell link is served only in the process";
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW /* fine */,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    object->Release();
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, CLSID_ShellLink,
                               reinterpret_cast<void**>(&object)),
              E_NOINTERFACE);
    CoUninitialize();
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                               reinterpret_cast<void**>(&object)),
              CO_E_NOTINITIALIZED);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); // for TearDown
}

// A link keeps no item id list: asking for one gives none, and the caller's pointer is cleared.
TEST_F(ShellLinkTest, ALinkGivesNoItemIdList) {
    IShellLinkW* link = NewLink();
    ASSERT_NE(link, nullptr);
    auto list = reinterpret_cast<PIDLIST_ABSOLUTE>(link); // anything but null
    EXPECT_EQ(link->GetIDList(&list), E_NOTIMPL);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(link->GetIDList(nullptr), E_NOTIMPL);
    link->Release();
}

TEST_F(ShellLinkTest, SaveIntoAMissingFolderFails) {
    IShellLinkW* link = NewLink();
    ASSERT_EQ(link->SetPath(u"C:\\work\\app.exe"), S_OK);
    IPersistFile* file = As<IPersistFile>(link, IID_IPersistFile);
    EXPECT_EQ(file->Save(u"C:\\work\\no such folder\\App.lnk", TRUE),
              HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    file->Release();
    link->Release();
}

} // namespace

// A link file may be as large as 16 MiB (bytes after its terminal block are passed over); one byte
// more is refused before it is read.
TEST_F(ShellLinkTest, ALinkFileMayBeSixteenMebibytes) {
    SaveSampleLink(u"C:\\work\\Sample.lnk");
    const std::string good = ReadBytes(u"C:\\work\\Sample.lnk");
    IShellLinkW* link = NewLink();
    for (size_t size : {size_t{16} << 20, (size_t{16} << 20) + 1}) {
        WriteBytes(u"C:\\work\\large.lnk", good + std::string(size - good.size(), '\0'));
        EXPECT_EQ(Load(link, u"C:\\work\\large.lnk"),
                  size == (size_t{16} << 20) ? S_OK : HRESULT_FROM_WIN32(ERROR_BAD_FORMAT))
            << size;
    }
    link->Release();
}

// A link written without the Unicode flag keeps its texts as counted single bytes: they are read
// as such, and a count that runs past the end of the file is damage, not a longer read.
TEST_F(ShellLinkTest, ALinkWithSingleByteTextsLoadsThemAndRefusesACountPastTheEnd) {
    SaveSampleLink(u"C:\\work\\Sample.lnk");
    std::string header = ReadBytes(u"C:\\work\\Sample.lnk").substr(0, 76);
    header.replace(20, 4, std::string("\x24\0\0\0", 4)); // a description and arguments, no Unicode
    const std::string texts = std::string("\x05\0Hello", 7) + std::string("\x03\0/q\xe9", 5);
    const std::string end(4, '\0');
    IShellLinkW* link = NewLink();
    WriteBytes(u"C:\\work\\ansi.lnk", header + texts + end);
    ASSERT_EQ(Load(link, u"C:\\work\\ansi.lnk"), S_OK);
    WCHAR text[MAX_PATH] = {};
    EXPECT_EQ(link->GetDescription(text, MAX_PATH), S_OK);
    EXPECT_EQ(std::u16string(text), u"Hello");
    EXPECT_EQ(link->GetArguments(text, MAX_PATH), S_OK);
    EXPECT_EQ(std::u16string(text), u"/q\u00e9");

    for (const std::string& cut :
         {header + std::string("\x06\0Hello", 7), header + std::string("\x05\0Hell", 6)}) {
        WriteBytes(u"C:\\work\\ansi.lnk", cut);
        EXPECT_EQ(Load(link, u"C:\\work\\ansi.lnk"), HRESULT_FROM_WIN32(ERROR_BAD_FORMAT));
    }
    link->Release();
}
