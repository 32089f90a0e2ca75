// The property storages of a shell link's property store block: a storage whose header is damaged
// makes the whole file no link, as a damaged text property does.
#include <cstring>

#include "file_test_support.h"
#include "jxplat/propkey.h"
#include "jxplat/propvarutil.h"
#include "jxplat/shobjidl.h"

namespace {

// Fixture that gives each test a fresh shell link object and its IPersistFile view. Both pointers
// refer to one object, so saving or loading through m_file acts on what m_link set.
class ShellLinkStorage : public FileTest {
protected:
    // COM must be initialized before CoCreateInstance can run. IPersistFile is queried from the
    // link rather than created separately, so the file calls reach the same link.
    void SetUp() override {
        FileTest::SetUp();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&m_link)),
                  S_OK);
        ASSERT_EQ(m_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&m_file)), S_OK);
    }
    // Each pointer is released only if set, because a failed ASSERT in SetUp can leave either one
    // null. Both are released before CoUninitialize ends COM on this thread.
    void TearDown() override {
        if (m_file)
            m_file->Release();
        if (m_link)
            m_link->Release();
        CoUninitialize();
    }

    IShellLinkW* m_link = nullptr;
    IPersistFile* m_file = nullptr;
};

// The storage header is its size, the version "1SPS" and the format's GUID; the sizes count from
// the storage's start.
TEST_F(ShellLinkStorage, ADamagedStorageHeaderMakesTheFileNoLink) {
    // The target file is written before SetPath, so the link points at a file that exists.
    WriteBytes(u"C:\\work\\app.exe", "MZ program");
    ASSERT_EQ(m_link->SetPath(u"C:\\work\\app.exe"), S_OK);
    IPropertyStore* store = nullptr;
    ASSERT_EQ(m_link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store)), S_OK);
    PROPVARIANT value;
    ASSERT_EQ(InitPropVariantFromString(u"Tolvane.App.1", &value), S_OK);
    // Setting the app id gives the saved file a property storage, and with it the "1SPS" version
    // that the search below relies on.
    EXPECT_EQ(store->SetValue(PKEY_AppUserModel_ID, value), S_OK);
    EXPECT_EQ(store->Commit(), S_OK);
    PropVariantClear(&value);
    store->Release();
    ASSERT_EQ(m_file->Save(u"C:\\work\\good.lnk", TRUE), S_OK);
    const std::string good = ReadBytes(u"C:\\work\\good.lnk");
    const size_t versionAt = good.find("1SPS");
    ASSERT_NE(versionAt, std::string::npos);
    ASSERT_GE(versionAt, 4u);
    // The storage's size field is the 4 bytes just before its version.
    const size_t sizeAt = versionAt - 4;
    uint32_t storageSize = 0;
    std::memcpy(&storageSize, good.data() + sizeAt, 4);
    // Returns a copy of the saved bytes in which only the storage size is replaced. The value is
    // copied in host byte order.
    const auto withSize = [&](uint32_t size) {
        std::string bytes = good;
        std::memcpy(bytes.data() + sizeAt, &size, 4);
        return bytes;
    };
    std::string otherVersion = good;
    otherVersion[versionAt] = '2';
    // Each row is loaded from the same path, expecting S_OK or ERROR_BAD_FORMAT. The header is 4
    // bytes of size, 4 of version and a 16-byte GUID, so 24 bytes; a size of 20 is too small for
    // it. storageSize + 64 reaches past the end of the storage's block.
    const struct {
        const char* name;
        std::string bytes;
        HRESULT expected;
    } rows[] = {
        {"as saved", good, S_OK},
        {"another version", otherVersion, HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)},
        {"a storage smaller than its header", withSize(20), HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)},
        {"a storage past its block", withSize(storageSize + 64), HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)},
    };
    // Each row overwrites bad.lnk and is loaded into the same link object, so one row's result
    // cannot come from an earlier file.
    for (const auto& row : rows) {
        WriteBytes(u"C:\\work\\bad.lnk", row.bytes);
        EXPECT_EQ(m_file->Load(u"C:\\work\\bad.lnk", STGM_READ), row.expected) << row.name;
    }
}

} // namespace
