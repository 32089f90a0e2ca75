// The shell link object at the edges of its interfaces: missing places for answers, buffers of no
// room, property values of other types, and what a save without a name or without remembering does.
#include <cstring>

#include "shelllink_rules_support.h"

// The find data of the target names its file part, size and attributes; a link without a target
// answers S_FALSE with empty find data; a buffer of no room is refused and one of one character gets
// an empty text.
TEST_F(ShellLinkRules, GetPathAnswersTheTargetsFindDataAndCutsToTheBuffer) {
    WriteBytes(u"C:\\work\\app.exe", "MZ program");
    WCHAR text[MAX_PATH] = {u'x'};
    WIN32_FIND_DATAW found{};
    found.nFileSizeLow = 77;
    EXPECT_EQ(m_link->GetPath(text, MAX_PATH, &found, SLGP_RAWPATH), S_FALSE);
    EXPECT_EQ(std::u16string(text), u"");
    EXPECT_EQ(found.nFileSizeLow, 0u);

    ASSERT_EQ(m_link->SetPath(u"C:\\work\\app.exe"), S_OK);
    EXPECT_EQ(m_link->GetPath(text, MAX_PATH, &found, SLGP_RAWPATH), S_OK);
    EXPECT_EQ(std::u16string(found.cFileName), u"app.exe");
    EXPECT_EQ(found.nFileSizeLow, 10u);
    EXPECT_EQ(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_NE(found.dwFileAttributes, 0u);

    ASSERT_EQ(m_link->SetPath(u"app.exe"), S_OK); // a bare name is its own file part
    EXPECT_EQ(m_link->GetPath(text, MAX_PATH, &found, SLGP_RAWPATH), S_OK);
    EXPECT_EQ(std::u16string(found.cFileName), u"app.exe");

    EXPECT_EQ(m_link->GetPath(nullptr, MAX_PATH, nullptr, SLGP_RAWPATH), E_INVALIDARG);
    EXPECT_EQ(m_link->GetPath(text, 0, nullptr, SLGP_RAWPATH), E_INVALIDARG);
    EXPECT_EQ(m_link->GetPath(text, 1, nullptr, SLGP_RAWPATH), S_OK);
    EXPECT_EQ(std::u16string(text), u"");
    EXPECT_EQ(m_link->SetPath(nullptr), E_INVALIDARG);
    int icon = 0;
    EXPECT_EQ(m_link->GetIconLocation(text, MAX_PATH, nullptr), E_POINTER);
    EXPECT_EQ(m_link->GetIconLocation(text, 0, &icon), E_INVALIDARG);
}

// Only texts are property values; an empty value removes the property, and the list of keys is read
// by index within its length.
TEST_F(ShellLinkRules, ThePropertyStoreTakesTextsAndRemovesEmptyValues) {
    const PROPERTYKEY other = {PKEY_AppUserModel_ID.fmtid, 11};
    PROPVARIANT number{};
    number.vt = VT_I4;
    EXPECT_EQ(m_store->SetValue(PKEY_AppUserModel_ID, number), E_INVALIDARG);
    EXPECT_EQ(PropVariantClear(&number), E_INVALIDARG);
    PROPVARIANT noText{};
    noText.vt = VT_LPWSTR;
    EXPECT_EQ(m_store->SetValue(PKEY_AppUserModel_ID, noText), E_INVALIDARG);
    PROPVARIANT empty{};
    EXPECT_EQ(m_store->SetValue(PKEY_AppUserModel_ID, empty), S_OK);
    DWORD count = 9;
    ASSERT_EQ(m_store->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0u) << "an empty value adds nothing";

    PROPVARIANT text{};
    ASSERT_EQ(InitPropVariantFromString(u"Tolvane.App.1", &text), S_OK);
    EXPECT_EQ(m_store->SetValue(PKEY_AppUserModel_ID, text), S_OK);
    EXPECT_EQ(m_store->SetValue(other, text), S_OK);
    PropVariantClear(&text);
    PROPERTYKEY key{};
    ASSERT_EQ(m_store->GetAt(1, &key), S_OK);
    EXPECT_TRUE(IsEqualPropertyKey(key, other));
    EXPECT_EQ(m_store->GetAt(2, &key), E_INVALIDARG);
    EXPECT_EQ(m_store->GetAt(0, nullptr), E_POINTER);

    EXPECT_EQ(m_store->SetValue(PKEY_AppUserModel_ID, empty), S_OK);
    ASSERT_EQ(m_store->GetCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(m_store->GetAt(0, &key), S_OK);
    EXPECT_TRUE(IsEqualPropertyKey(key, other));
    PROPVARIANT value{};
    ASSERT_EQ(m_store->GetValue(PKEY_AppUserModel_ID, &value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
}

// A save without a name needs a file the object remembers; a save that does not remember leaves the
// object dirty and its file as it was.
TEST_F(ShellLinkRules, ASaveRemembersItsFileOnlyWhenAsked) {
    CLSID id{};
    EXPECT_EQ(m_file->GetClassID(nullptr), E_POINTER);
    ASSERT_EQ(m_file->GetClassID(&id), S_OK);
    EXPECT_TRUE(IsEqualGUID(id, CLSID_ShellLink));
    EXPECT_EQ(m_file->IsDirty(), S_FALSE);
    EXPECT_EQ(CurrentFile(S_FALSE), u"");
    EXPECT_EQ(m_file->Save(nullptr, TRUE), E_INVALIDARG);
    EXPECT_EQ(m_file->Load(nullptr, STGM_READ), E_INVALIDARG);
    EXPECT_EQ(m_file->Load(u"", STGM_READ), E_INVALIDARG);

    ASSERT_EQ(m_link->SetPath(u"C:\\work\\app.exe"), S_OK);
    EXPECT_EQ(m_file->IsDirty(), S_OK);
    ASSERT_EQ(m_file->Save(u"C:\\work\\Copy.lnk", FALSE), S_OK);
    EXPECT_FALSE(ReadBytes(u"C:\\work\\Copy.lnk").empty());
    EXPECT_EQ(m_file->IsDirty(), S_OK);
    EXPECT_EQ(CurrentFile(S_FALSE), u"");

    ASSERT_EQ(m_file->Save(u"C:\\work\\App.lnk", TRUE), S_OK);
    EXPECT_EQ(m_file->IsDirty(), S_FALSE);
    EXPECT_EQ(CurrentFile(S_OK), u"C:\\work\\App.lnk");
    ASSERT_EQ(m_link->SetArguments(u"/quiet"), S_OK);
    ASSERT_EQ(m_file->Save(nullptr, FALSE), S_OK);
    EXPECT_EQ(m_file->IsDirty(), S_FALSE) << "a save to the remembered file";
    EXPECT_NE(ReadBytes(u"C:\\work\\App.lnk").find("/\0q", 0, 3), std::string::npos);
}

// The header of a property storage in the link's property store block is its size, the version
// "1SPS" and the format's GUID, the size counting from the storage's start: a damaged one makes the
// whole file no link, as a damaged text property does.
TEST_F(ShellLinkRules, ADamagedStorageHeaderMakesTheFileNoLink) {
    WriteBytes(u"C:\\work\\app.exe", "MZ program");
    ASSERT_EQ(m_link->SetPath(u"C:\\work\\app.exe"), S_OK);
    PROPVARIANT value;
    ASSERT_EQ(InitPropVariantFromString(u"Tolvane.App.1", &value), S_OK);
    EXPECT_EQ(m_store->SetValue(PKEY_AppUserModel_ID, value), S_OK);
    EXPECT_EQ(m_store->Commit(), S_OK);
    PropVariantClear(&value);
    ASSERT_EQ(m_file->Save(u"C:\\work\\good.lnk", TRUE), S_OK);
    const std::string good = ReadBytes(u"C:\\work\\good.lnk");
    const size_t versionAt = good.find("1SPS");
    ASSERT_NE(versionAt, std::string::npos);
    ASSERT_GE(versionAt, 4u);
    const size_t sizeAt = versionAt - 4;
    uint32_t storageSize = 0;
    std::memcpy(&storageSize, good.data() + sizeAt, 4);
    const auto withSize = [&](uint32_t size) {
        std::string bytes = good;
        std::memcpy(bytes.data() + sizeAt, &size, 4);
        return bytes;
    };
    std::string otherVersion = good;
    otherVersion[versionAt] = '2';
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
    for (const auto& row : rows) {
        WriteBytes(u"C:\\work\\bad.lnk", row.bytes);
        EXPECT_EQ(m_file->Load(u"C:\\work\\bad.lnk", STGM_READ), row.expected) << row.name;
    }
}
