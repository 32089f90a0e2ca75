// This machine's identity per subject: the machine GUID values of the product key, the GUID texts
// they accept, and the last-known computer name whose change drops the subject's identity.
#include <cstring>

#include "cmd_fixture.h"
#include "jxplat/text.h"

using namespace cmdtest;

namespace {

const char16_t kProductKey[] = u"SOFTWARE\\TOLVANE";
const char kStoredGuid[] = "6f9619ff-8b86-d011-b42d-00c04fc964ff";

// A REG_SZ value of the product key as stored, without its terminator; "" when missing.
std::u16string StoredText(const std::u16string& name) {
    const std::string bytes = MachineValueBytes(kProductKey, name, 0);
    std::u16string text(bytes.size() / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    return text.substr(0, text.find(u'\0'));
}

void DeleteProductValue(const std::u16string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, name.c_str());
        RegCloseKey(key);
    }
}

bool IsNil(const GUID& guid) {
    static const GUID kNil{};
    return std::memcmp(&guid, &kNil, sizeof guid) == 0;
}

struct SubjectValues {
    int subject;
    const char16_t* guidValue;
    const char16_t* settingsKey;
};

const SubjectValues kSubjects[] = {
    {1, u"client_MachineGuid", u"QrvClient"},    {2, u"exchange_MachineGuid", u"Exchange"},
    {3, u"main_MachineGuid", u"QrvClient"},      {4, u"sub_MachineGuid", u"QrvClient"},
    {5, u"secondary_MachineGuid", u"QrvClient"},
};

using MachineIdentity = CmdChannelTest;

} // namespace

// Each subject keeps its GUID under its own value, made on first use and read back after; the
// current subject (-1) is the process's subject. Subjects without a value get the nil GUID and
// store nothing.
TEST_F(MachineIdentity, SubjectsKeepTheirGuidUnderTheirOwnValue) {
    for (const SubjectValues& s : kSubjects) {
        SCOPED_TRACE(s.subject);
        EXPECT_EQ(MmsSubjectSettingsKey(s.subject), s.settingsKey);
        EXPECT_EQ(StoredText(s.guidValue), u"");
        const GUID made = MmsAccessParam::MachineGuid::Get(s.subject);
        EXPECT_FALSE(IsNil(made));
        EXPECT_EQ(StoredText(s.guidValue), jxtext::Utf8ToUtf16(MmsGuidText(made)));
        EXPECT_EQ(MmsGuidText(MmsAccessParam::MachineGuid::Get(s.subject)), MmsGuidText(made));
        MmsAuthSubject = s.subject;
        EXPECT_EQ(MmsGuidText(MmsAccessParam::MachineGuid::Get(-1)), MmsGuidText(made));
        EXPECT_EQ(MmsSubjectSettingsKey(-1), s.settingsKey);
    }
    // Every subject made a GUID of its own.
    for (const SubjectValues& s : kSubjects)
        for (const SubjectValues& t : kSubjects)
            if (s.subject < t.subject)
                EXPECT_NE(StoredText(s.guidValue), StoredText(t.guidValue)) << s.subject << "/" << t.subject;

    for (int subject : {0, 6, 100, -2}) {
        SCOPED_TRACE(subject);
        EXPECT_TRUE(IsNil(MmsAccessParam::MachineGuid::Get(subject)));
        EXPECT_EQ(MmsSubjectSettingsKey(subject), u"QrvClient");
        EXPECT_FALSE(MmsAccessParam::MachineGuid::Persist(kStoredGuid, subject));
        EXPECT_FALSE(MmsAccessParam::MachineGuid::Delete(subject));
    }
    // Nothing was stored for them: each subject's value still holds its own GUID.
    for (const SubjectValues& s : kSubjects)
        EXPECT_NE(StoredText(s.guidValue), jxtext::Utf8ToUtf16(kStoredGuid)) << s.subject;
}

// A stored text is the subject's GUID when it is 8-4-4-4-12 hexadecimal digits in either case, with
// or without a pair of braces, and not the nil GUID; anything else makes a new GUID that replaces it.
TEST_F(MachineIdentity, AStoredGuidIsKeptOnlyWhenItParses) {
    struct Case {
        const char* stored;
        bool kept;
    };
    const Case cases[] = {
        {"6f9619ff-8b86-d011-b42d-00c04fc964ff", true},
        {"6F9619FF-8B86-D011-B42D-00C04FC964FF", true},
        {"{6f9619ff-8b86-d011-b42d-00c04fc964ff}", true},
        {"{6f9619ff-8b86-d011-b42d-00c04fc964ff", false},  // an opening brace alone
        {"6f9619ff-8b86-d011-b42d-00c04fc964ff}", false},  // a closing brace alone
        {"(6f9619ff-8b86-d011-b42d-00c04fc964ff)", false}, // other brackets
        {"{6f9619ff-8b86-d011-b42d-00c04fc964ff)", false},
        {"6f9619ff-8b86-d011-b42d-00c04fc964f", false}, // a digit short
        {"6f9619ff-8b86-d011-b42d-00c04fc964ff0", false},
        {"6f9619ff08b86-d011-b42d-00c04fc964ff", false}, // a separator that is no dash
        {"6f9619ff-8b86-d011-b42d000c04fc964ff", false},
        {"6f9619ff-8b8-6d011-b42d-00c04fc964ff", false}, // a dash out of place
        {"6f9619fg-8b86-d011-b42d-00c04fc964ff", false}, // digits outside 0-9, a-f and A-F
        {"g6f9619f-8b86-d011-b42d-00c04fc964ff", false},
        {"6f9619f/-8b86-d011-b42d-00c04fc964ff", false},
        {"6f9619f:-8b86-d011-b42d-00c04fc964ff", false},
        {"6f9619f`-8b86-d011-b42d-00c04fc964ff", false},
        {"6f9619f@-8b86-d011-b42d-00c04fc964ff", false},
        {"6f9619fG-8b86-d011-b42d-00c04fc964ff", false},
        {"00000000-0000-0000-0000-000000000000", false}, // the nil GUID
        {"{00000000-0000-0000-0000-000000000000}", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        SetMachineString(kProductKey, u"main_MachineGuid", jxtext::Utf8ToUtf16(c.stored));
        const std::string got = MmsGuidText(MmsAccessParam::MachineGuid::Get(3));
        const std::u16string stored = StoredText(u"main_MachineGuid");
        if (c.kept) {
            EXPECT_EQ(got, kStoredGuid);
            EXPECT_EQ(stored, jxtext::Utf8ToUtf16(c.stored)); // read, not rewritten
        } else {
            EXPECT_NE(got, kStoredGuid);
            EXPECT_NE(got, "00000000-0000-0000-0000-000000000000");
            EXPECT_EQ(stored, jxtext::Utf8ToUtf16(got));
        }
    }
    // The fields of the GUID are read in the text's order.
    SetMachineString(kProductKey, u"main_MachineGuid", u"01234567-89AB-cdef-0F1e-2d3C4b5A6978");
    const GUID guid = MmsAccessParam::MachineGuid::Get(3);
    EXPECT_EQ(guid.Data1, 0x01234567u);
    EXPECT_EQ(guid.Data2, 0x89ab);
    EXPECT_EQ(guid.Data3, 0xcdef);
    const unsigned char data4[8] = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78};
    EXPECT_EQ(std::memcmp(guid.Data4, data4, 8), 0);
}

// A GUID handed out is stored as its text, unchanged, when it parses and is not nil; otherwise
// the stored GUID stays.
TEST_F(MachineIdentity, AGuidHandedOutIsStoredOnlyWhenValid) {
    struct Case {
        const char* text;
        bool stored;
    };
    const Case cases[] = {
        {"{A1B2C3D4-0000-1111-2222-333344445555}", true},
        {"a1b2c3d4-0000-1111-2222-333344445555", true},
        {"", false},
        {"00000000-0000-0000-0000-000000000000", false},
        {"{00000000-0000-0000-0000-000000000000}", false},
        {"a1b2c3d4-0000-1111-2222-33334444555", false},
        {"a1b2c3d4-0000-1111-2222_333344445555", false},
        {"a1b2c3d4-0000-1111-2222-33334444555x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SetMachineString(kProductKey, u"exchange_MachineGuid", jxtext::Utf8ToUtf16(kStoredGuid));
        EXPECT_EQ(MmsAccessParam::MachineGuid::Persist(c.text, 2), c.stored);
        EXPECT_EQ(StoredText(u"exchange_MachineGuid"), jxtext::Utf8ToUtf16(c.stored ? c.text : kStoredGuid));
        EXPECT_EQ(StoredText(u"main_MachineGuid"), u""); // only the subject's own value
    }
}

TEST_F(MachineIdentity, DeletingAGuidRemovesOnlyThatSubjectsValue) {
    EXPECT_FALSE(MmsAccessParam::MachineGuid::Delete(4)); // no product key yet
    SetMachineString(kProductKey, u"sub_MachineGuid", jxtext::Utf8ToUtf16(kStoredGuid));
    SetMachineString(kProductKey, u"secondary_MachineGuid", jxtext::Utf8ToUtf16(kStoredGuid));
    EXPECT_TRUE(MmsAccessParam::MachineGuid::Delete(4));
    EXPECT_EQ(StoredText(u"sub_MachineGuid"), u"");
    EXPECT_EQ(StoredText(u"secondary_MachineGuid"), jxtext::Utf8ToUtf16(kStoredGuid));
    EXPECT_FALSE(MmsAccessParam::MachineGuid::Delete(4)); // nothing left to delete
}

// The active computer name is compared with the subject's last-known name exactly: a name seen
// for the first time is only stored; another name, also one differing in case alone, drops the
// subject's access key and GUID and is stored as the last-known name.
TEST_F(MachineIdentity, AChangedComputerNameDropsThatSubjectsIdentity) {
    struct Case {
        const char16_t* lastKnown; // nullptr: none stored
        bool changed;
    };
    const Case cases[] = {{nullptr, false},    {u"", false},         {u"JXTEST-PC", false},
                          {u"OLD-NAME", true}, {u"jxtest-pc", true}, {u"JXTEST-PC ", true}};
    for (const SubjectValues& s : kSubjects) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(s.subject) + " " +
                         jxtext::Utf16ToUtf8(c.lastKnown ? c.lastKnown : u"(none)"));
            const std::u16string nameValue = std::u16string(s.guidValue) + u"_Name";
            DeleteProductValue(nameValue);
            if (c.lastKnown != nullptr)
                SetMachineString(kProductKey, nameValue, c.lastKnown);
            SetMachineString(kProductKey, s.guidValue, jxtext::Utf8ToUtf16(kStoredGuid));
            // Another subject's identity is never touched.
            const SubjectValues& other = kSubjects[s.subject % 5];
            SetMachineString(kProductKey, other.guidValue, jxtext::Utf8ToUtf16(kStoredGuid));
            ASSERT_TRUE(WriteAccessKey(u"the-key", s.subject));
            EXPECT_EQ(MmsAccessParam::LastKnownLocalComputerName::HasChanged(s.subject), c.changed);
            EXPECT_EQ(StoredText(nameValue), u"JXTEST-PC");
            EXPECT_EQ(ReadAccessKey(s.subject), c.changed ? u"" : u"the-key");
            EXPECT_EQ(StoredText(s.guidValue), c.changed ? u"" : jxtext::Utf8ToUtf16(kStoredGuid));
            EXPECT_EQ(StoredText(other.guidValue), jxtext::Utf8ToUtf16(kStoredGuid));
            // Seen once, the name is no change any more.
            EXPECT_FALSE(MmsAccessParam::LastKnownLocalComputerName::HasChanged(s.subject));
        }
    }
}
