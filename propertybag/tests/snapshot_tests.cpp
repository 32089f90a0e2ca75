#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "jxpropertybag/CStreamOnMemory.h"
#include "jxpropertybag/PropertyBag.h"
#include "jxpropertybag/Snapshot.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"

namespace {

// Writes records as a driver would.
class CRecord {
public:
    CRecord& U8(BYTE v) { return Raw(&v, 1); }
    CRecord& U16(WORD v) { return Raw(&v, 2); }
    CRecord& U32(DWORD v) { return Raw(&v, 4); }
    CRecord& U64(ULONGLONG v) { return Raw(&v, 8); }
    CRecord& Text(const std::u16string& text) {
        U16(static_cast<WORD>(text.size()));
        return Raw(text.data(), text.size() * 2);
    }
    CRecord& Raw(const void* data, size_t size) {
        const auto* bytes = static_cast<const BYTE*>(data);
        m_bytes.insert(m_bytes.end(), bytes, bytes + size);
        return *this;
    }
    // kind, length of the body, body
    std::vector<BYTE> Wrap(BYTE kind, long lengthDelta = 0) const {
        CRecord out;
        out.U8(kind).U32(static_cast<DWORD>(static_cast<long>(m_bytes.size()) + lengthDelta));
        out.Raw(m_bytes.data(), m_bytes.size());
        return out.m_bytes;
    }
    const std::vector<BYTE>& Bytes() const { return m_bytes; }
    // Notes that the field stored under the key ends here.
    CRecord& Ends(const WCHAR* key) {
        m_ends.push_back({key, m_bytes.size()});
        return *this;
    }
    struct FieldEnd {
        const WCHAR* key;
        size_t end;
    };
    const std::vector<FieldEnd>& FieldEnds() const { return m_ends; }

private:
    std::vector<BYTE> m_bytes;
    std::vector<FieldEnd> m_ends;
};

class Snapshots : public ::testing::Test {
protected:
    // The bag after loading the bytes; how many bytes were left.
    size_t Load(const std::vector<BYTE>& bytes) {
        const BYTE* cursor = bytes.data();
        size_t left = bytes.size();
        m_Bag->LoadSnapshot(cursor, left);
        EXPECT_EQ(cursor, bytes.data() + (bytes.size() - left)) << "cursor and count move together";
        return left;
    }
    VARIANT Cached(const WCHAR* key) {
        VARIANT value;
        VariantInit(&value);
        // A bag without a connection answers only from its cache.
        m_Bag->GetCachedValue(CHashKey(key), value);
        return value;
    }
    bool Has(const WCHAR* key) {
        VARIANT value = Cached(key);
        const bool has = value.vt != VT_EMPTY;
        VariantClear(&value);
        return has;
    }

    jxtest::TempMachineRoot m_Root;
    std::shared_ptr<CMHPropertyBag> m_Bag = MakePropertyBag({}, 0);
};

TEST_F(Snapshots, ThreadRecordsOfTwoVersions) {
    CRecord v1;
    v1.U8(1).U64(42).U64(7).U32(100).U32(200).U8(1).U8(0);
    EXPECT_EQ(Load(v1.Wrap(2)), 0u);
    for (const WCHAR* key : {u"#__UniqueID__", u"#__UniqueProcessID__", u"#__TID__", u"#__PID__",
                             u"#__Injected__", u"#__InitialThread__"})
        EXPECT_TRUE(Has(key)) << jxtest::BuildDir();
    EXPECT_FALSE(Has(u"#__External__"));
    EXPECT_EQ(m_Bag->GetId(), 42u);
    CRecord v2;
    v2.U8(2).U64(43).U64(7).U32(100).U32(200).U8(1).U8(0).U8(1);
    Load(v2.Wrap(2));
    EXPECT_TRUE(Has(u"#__External__"));
    VARIANT injected = Cached(u"#__Injected__");
    EXPECT_EQ(injected.vt, VT_BOOL);
    EXPECT_EQ(injected.boolVal, VARIANT_TRUE);
}

TEST_F(Snapshots, ProcessRecordDerivesTrustAndApproval) {
    CRecord r;
    r.U8(1).U64(9).U32(1234).U32(4).U32(2).U32(0).U32(1).U32(0).U32(5).Text(
        u"\\Device\\HarddiskVolume2\\a.exe");
    Load(r.Wrap(1));
    VARIANT trusted = Cached(u"#__IsTrusted__");
    EXPECT_EQ(trusted.vt, VT_BOOL);
    EXPECT_EQ(trusted.boolVal, VARIANT_TRUE);
    VARIANT approved = Cached(u"#__IsApproved__");
    EXPECT_EQ(approved.boolVal, VARIANT_TRUE);
    EXPECT_EQ(m_Bag->GetStringProperty(), u"\\Device\\HarddiskVolume2\\a.exe");
    VARIANT pid = Cached(u"#__PID__");
    EXPECT_EQ(pid.vt, VT_UI4);
    EXPECT_EQ(pid.ulVal, 1234u);
}

TEST_F(Snapshots, LengthDecidesWhereTheNextRecordStarts) {
    // Bytes the fields do not use are skipped after the named items found there.
    CRecord r;
    r.U8(1).U64(1).U64(2).U32(3).U32(4).U8(0).U8(0);
    r.U32(1).Text(u"Extra").U32(19).U32(77).U32(0).U32(0).U32(0);
    r.U8(0xEE).U8(0xEE);
    std::vector<BYTE> bytes = r.Wrap(2);
    const size_t recordSize = bytes.size();
    CRecord next;
    next.U8(1).U64(5).U64(2).U32(3).U32(4).U8(0).U8(0);
    const std::vector<BYTE> second = next.Wrap(2);
    bytes.insert(bytes.end(), second.begin(), second.end());
    EXPECT_EQ(Load(bytes), bytes.size() - recordSize);
    VARIANT extra = Cached(u"Extra");
    EXPECT_EQ(extra.vt, VT_UI4);
    EXPECT_EQ(extra.ulVal, 77u);
}

// Records cut short: a declared length beyond the buffer ends at the buffer's
// end, fewer than four bytes after the kind end everything, and nothing is read
// beyond the bytes given.
TEST_F(Snapshots, ShortRecordsStayInsideTheBuffer) {
    CRecord r;
    r.U8(1).U64(1).U64(2);
    EXPECT_EQ(Load(r.Wrap(2, 1000)), 0u);
    EXPECT_TRUE(Has(u"#__UniqueID__"));
    EXPECT_EQ(Load({2, 1, 0}), 0u);
    EXPECT_EQ(Load({2, 0, 0, 0, 0, 9}), 1u) << "a length of 0 ends after the length";
}

// A record whose length ends inside a field keeps the fields before it: the cut field and those
// after it are not stored, whatever bytes follow the record.
TEST_F(Snapshots, ARecordCutInsideAFieldKeepsOnlyTheWholeFieldsBeforeIt) {
    CRecord full;
    full.U8(2).U64(42).U64(7).U32(100).U32(200).U8(1).U8(1).U8(1);
    struct {
        const WCHAR* key;
        size_t end; // where the field ends in the body
    } fields[] = {{u"#__UniqueID__", 9}, {u"#__UniqueProcessID__", 17}, {u"#__TID__", 21},
                  {u"#__PID__", 25},     {u"#__Injected__", 26},        {u"#__InitialThread__", 27},
                  {u"#__External__", 28}};
    for (size_t cut : {5u, 9u, 13u, 19u, 23u, 25u, 26u, 27u, 28u}) {
        m_Bag = MakePropertyBag({}, 0);
        CRecord body;
        body.Raw(full.Bytes().data(), cut);
        std::vector<BYTE> bytes = body.Wrap(2);
        bytes.insert(bytes.end(), 8, 0xAB); // what follows is not the record's
        Load(bytes);
        for (const auto& field : fields)
            EXPECT_EQ(Has(field.key), field.end <= cut) << jxtext::N(field.key) << " cut at " << cut;
    }
}

// Every kind's record cut at every byte: the fields that end before the cut are stored, the cut field
// and those after it are not, whatever bytes follow the record.
TEST_F(Snapshots, EveryKindCutAtEveryByteKeepsOnlyItsWholeFields) {
    const BYTE address[16] = {1, 0, 0, 0, 2, 0, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11};
    CRecord process; // kind 1, version 4
    process.U8(4).U64(9).Ends(u"#__UniqueID__").U32(1234).Ends(u"#__PID__").U32(4).Ends(u"#__ParentPID__");
    process.U32(2).Ends(u"#__TrustState__").Ends(u"#__IsTrusted__").U32(0).Ends(u"#__IsLocalSystem__");
    process.U32(1).Ends(u"#__IsTolvane__").U32(0).Ends(u"#__Approved_State__").Ends(u"#__IsApproved__");
    process.U32(5).Ends(u"#__SID__").Text(u"a.exe").Ends(u"#__Path__").U64(0xF11E).Ends(u"#__FileID__");
    process.U32(0x44).Ends(u"#__StreamFlags__").U64(0x5E55).Ends(u"#__UniqueSessionID__");
    CRecord file; // kind 3, version 3, handle block 4
    file.U8(3)
        .U64(61)
        .Ends(u"#__UniqueID__")
        .U32(5)
        .Ends(u"#__AVStatus__")
        .U64(0xFA57)
        .Ends(u"#__FastHash__");
    file.U32(0x44)
        .Ends(u"#__StreamFlags__")
        .Text(u"f.txt")
        .Ends(u"#__Path__")
        .U32(0x33)
        .Ends(u"#__StreamAttr__");
    file.U64(0xF11E).Ends(u"#__FileID__").U8(4).U32(0x10).Ends(u"#__HandleFlags__").U32(0x20);
    file.Ends(u"#__HandleInfo__").U32(0x30).Ends(u"#__ReqAttr__").Text(u"proxy").Ends(u"#__ProxyID__");
    file.U32(9).Ends(u"#__EventRecordID__");
    CRecord key; // kind 7, access block 2
    key.U8(1).U64(77).Ends(u"#__UniqueID__").U32(0x11).Ends(u"#__RegKeyFlags__").U32(1).U32(2).U32(3).U32(4);
    key.Text(u"\\REGISTRY\\X").Ends(u"#__Path__").U8(2).U32(0x20019).Ends(u"#__DesiredAccess__");
    key.U32(4).Ends(u"#__Type__").Text(u"Run").Ends(u"__Name__").U32(19).U32(5).U32(0).U32(0).U32(0);
    key.Ends(u"__Value__");
    CRecord endpoint; // kind 8
    endpoint.U8(1).U32(3).Ends(u"#__InterfaceIndex__").U32(4).Ends(u"#__InterfaceSubIndex__").U64(5);
    endpoint.Ends(u"#__LuidAdapter__").U32(80).Ends(u"#__LocalPort__").U32(443).Ends(u"#__RemotePort__");
    endpoint.Raw(address, 16).Ends(u"#__LocalAddr__").Raw(address, 16).Ends(u"#__RemoteAddr__");
    const struct {
        BYTE kind;
        const CRecord& full;
    } records[] = {{1, process}, {3, file}, {7, key}, {8, endpoint}};
    for (const auto& r : records) {
        for (size_t cut = 1; cut <= r.full.Bytes().size(); ++cut) {
            m_Bag = MakePropertyBag({}, 0);
            CRecord body;
            body.Raw(r.full.Bytes().data(), cut);
            std::vector<BYTE> bytes = body.Wrap(r.kind);
            bytes.insert(bytes.end(), 8, 0xAB);
            EXPECT_EQ(Load(bytes), 8u);
            for (const auto& field : r.full.FieldEnds())
                EXPECT_EQ(Has(field.key), field.end <= cut)
                    << "kind " << int(r.kind) << " " << jxtext::N(field.key) << " cut at " << cut;
        }
    }
}

// A process record's trust and approval are true only for their one state; its version adds the
// file id (2), the stream flags (3) and the session id (4); an empty path is not stored.
TEST_F(Snapshots, ProcessRecordFieldsByVersionAndState) {
    const struct {
        BYTE version;
        DWORD trust, approved;
        const char16_t* path;
        bool trusted, isApproved, fileId, streamFlags, session;
    } cases[] = {
        {1, 1, 1, u"", false, false, false, false, false},
        {1, 2, 0, u"a.exe", true, true, false, false, false},
        {2, 3, 0, u"a.exe", false, true, true, false, false},
        {3, 2, 2, u"a.exe", true, false, true, true, false},
        {4, 2, 0, u"a.exe", true, true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "version " << int(c.version) << " trust " << c.trust << " approved " << c.approved);
        m_Bag = MakePropertyBag({}, 0);
        CRecord r;
        r.U8(c.version)
            .U64(9)
            .U32(1234)
            .U32(4)
            .U32(c.trust)
            .U32(0)
            .U32(1)
            .U32(c.approved)
            .U32(5)
            .Text(c.path);
        r.U64(0xF11E00000000F11Eull).U32(0x44).U64(0x5E55); // a file id wider than 32 bits
        Load(r.Wrap(1));
        VARIANT trusted = Cached(u"#__IsTrusted__");
        ASSERT_EQ(trusted.vt, VT_BOOL);
        EXPECT_EQ(trusted.boolVal, c.trusted ? VARIANT_TRUE : VARIANT_FALSE);
        VARIANT trust = Cached(u"#__TrustState__");
        EXPECT_EQ(trust.vt, VT_I4);
        EXPECT_EQ(trust.ulVal, c.trust);
        VARIANT approved = Cached(u"#__IsApproved__");
        ASSERT_EQ(approved.vt, VT_BOOL);
        EXPECT_EQ(approved.boolVal, c.isApproved ? VARIANT_TRUE : VARIANT_FALSE);
        EXPECT_EQ(Has(u"#__Path__"), *c.path != 0);
        VARIANT fileId = Cached(u"#__FileID__");
        EXPECT_EQ(fileId.vt, c.fileId ? VT_UI8 : VT_EMPTY);
        if (c.fileId)
            EXPECT_EQ(fileId.ullVal, 0xF11E00000000F11Eull);
        VARIANT flags = Cached(u"#__StreamFlags__");
        EXPECT_EQ(flags.vt, c.streamFlags ? VT_UI4 : VT_EMPTY);
        if (c.streamFlags)
            EXPECT_EQ(flags.ulVal, 0x44u);
        VARIANT session = Cached(u"#__UniqueSessionID__");
        EXPECT_EQ(session.vt, c.session ? VT_UI8 : VT_EMPTY);
        if (c.session)
            EXPECT_EQ(session.ullVal, 0x5E55u);
    }
}

// Which records have fields: a version of 0 has none and its items follow it; kind 5 and a kind
// outside 1 to 8 have no version either, and their items start right after the length.
TEST_F(Snapshots, ItemsFollowTheVersionOrTheLengthByKind) {
    CRecord items;
    items.U32(1).Text(u"item").U32(19).U32(88).U32(0).U32(0).U32(0);
    const struct {
        BYTE kind;
        bool version; // a version byte of 0 comes first
    } cases[] = {{0, false}, {5, false}, {9, false}, {200, false}, {1, true}, {2, true},
                 {3, true},  {4, true},  {6, true},  {7, true},    {8, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << int(c.kind));
        m_Bag = MakePropertyBag({}, 0);
        CRecord r;
        if (c.version)
            r.U8(0);
        r.Raw(items.Bytes().data(), items.Bytes().size());
        EXPECT_EQ(Load(r.Wrap(c.kind)), 0u);
        VARIANT item = Cached(u"item");
        EXPECT_EQ(item.vt, VT_UI4);
        EXPECT_EQ(item.ulVal, 88u);
        EXPECT_EQ(m_Bag->GetId(), 0u) << "no field was read";
    }
}

TEST_F(Snapshots, ItemsStopAtAnObjectAndABlobTakesTheLowHalfOfItsSize) {
    CRecord items;
    items.U32(4);
    items.Text(u"first").U32(8).Text(u"text");
    items.Text(u"blob").U32(65).U64(3).U32(0).U8('a').U8('b').U8('c');
    items.Text(u"object").U32(9);
    items.Text(u"after").U32(19).U32(1).U32(0).U32(0).U32(0);
    Load(items.Wrap(5));
    EXPECT_TRUE(Has(u"first"));
    VARIANT blob = Cached(u"blob");
    EXPECT_EQ(blob.vt, VT_UNKNOWN);
    VariantClear(&blob);
    EXPECT_FALSE(Has(u"object"));
    EXPECT_FALSE(Has(u"after")) << "an item of type 9 ends the list";

    // The size field is 64 bits wide, of which the low half counts: high bits are no reason to
    // refuse, and a low half beyond the bytes left is (the bound against a hostile size).
    CRecord high;
    high.U32(2).Text(u"high").U32(500).U64(0xFFFFFFFF00000003ull).U32(0).U8('a').U8('b').U8('c');
    high.Text(u"huge").U32(65).U64(0x00000001FFFFFFF0ull).U32(0).U8('x');
    Load(high.Wrap(5));
    VARIANT read = Cached(u"high");
    ASSERT_EQ(read.vt, VT_UNKNOWN);
    STATSTG stat = {};
    ASSERT_EQ(static_cast<IStream*>(read.punkVal)->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 3u);
    char bytes[4] = {};
    ULONG got = 0;
    static_cast<IStream*>(read.punkVal)->Read(bytes, 3, &got);
    EXPECT_EQ(std::string(bytes, got), "abc");
    VariantClear(&read);
    EXPECT_FALSE(Has(u"huge")) << "a size beyond the record is refused";

    // A blob that ends the record exactly is read; one whose padding is cut off is no item.
    const struct {
        const char* what;
        bool padding;
        bool stored;
    } ends[] = {{"exact", true, true}, {"no padding", false, false}};
    for (const auto& e : ends) {
        m_Bag = MakePropertyBag({}, 0);
        CRecord last;
        last.U32(1).Text(u"last").U32(65).U64(2);
        if (e.padding)
            last.U32(0).U8('y').U8('z');
        Load(last.Wrap(5));
        VARIANT value;
        VariantInit(&value);
        EXPECT_EQ(m_Bag->GetCachedValue(CHashKey::Plain(u"last"), value), e.stored) << e.what;
        EXPECT_EQ(value.vt, e.stored ? VT_UNKNOWN : VT_EMPTY) << e.what;
        VariantClear(&value);
    }
}

// A counted text and a typed value are read only whole: a cut one fails and leaves the cursor where
// it was for the text, and is no value.
TEST(SnapshotFields, ACutTextOrValueIsNotRead) {
    const struct {
        const char* what;
        std::vector<BYTE> bytes;
        bool ok;
        const char16_t* text;
    } texts[] = {
        {"whole", CRecord().Text(u"abc").Bytes(), true, u"abc"},
        {"one byte short", CRecord().U16(3).Raw("a\0b\0c", 5).Bytes(), false, u"before"},
        {"no count", CRecord().U8(3).Bytes(), false, u"before"},
    };
    for (const auto& c : texts) {
        const BYTE* cursor = c.bytes.data();
        size_t left = c.bytes.size();
        std::u16string text = u"before";
        EXPECT_EQ(ReadCountedString(cursor, left, text), c.ok) << c.what;
        EXPECT_EQ(text, c.text) << c.what;
        EXPECT_EQ(left, c.ok ? 0 : c.bytes.size()) << c.what;
        EXPECT_EQ(cursor, c.bytes.data() + (c.bytes.size() - left)) << c.what;
    }
    const BYTE sixteen[16] = {7};
    const struct {
        const char* what;
        std::vector<BYTE> bytes;
        bool ok;
        VARTYPE vt;
    } values[] = {
        {"no type", {}, true, VT_EMPTY},
        {"empty type", CRecord().U32(VT_EMPTY).Bytes(), true, VT_EMPTY},
        {"word of 16 bytes", CRecord().U32(VT_UI4).Raw(sixteen, 16).Bytes(), true, VT_UI4},
        {"word of 15 bytes", CRecord().U32(VT_UI4).Raw(sixteen, 15).Bytes(), false, VT_EMPTY},
        {"boolean of 15 bytes", CRecord().U32(VT_BOOL).Raw(sixteen, 15).Bytes(), false, VT_EMPTY},
        {"text cut short", CRecord().U32(VT_BSTR).U16(2).U16('x').Bytes(), false, VT_EMPTY},
        {"object", CRecord().U32(VT_DISPATCH).Raw(sixteen, 16).Bytes(), false, VT_EMPTY},
        {"blob of 3 bytes", CRecord().U32(VT_BLOB).U64(3).U32(0).Raw("abc", 3).Bytes(), true, VT_UNKNOWN},
        {"empty blob", CRecord().U32(VT_BLOB).U64(0).U32(0).Bytes(), true, VT_UNKNOWN},
        {"blob size cut", CRecord().U32(VT_BLOB).U32(3).Bytes(), false, VT_EMPTY},
        {"blob without padding", CRecord().U32(VT_BLOB).U64(0).U16(0).Bytes(), false, VT_EMPTY},
        {"blob longer than left", CRecord().U32(VT_BLOB).U64(4).U32(0).Raw("abc", 3).Bytes(), false,
         VT_EMPTY},
    };
    for (const auto& c : values) {
        const BYTE* cursor = c.bytes.data();
        size_t left = c.bytes.size();
        VARIANT value;
        VariantInit(&value);
        EXPECT_EQ(ReadTypedValue(cursor, left, value), c.ok) << c.what;
        EXPECT_EQ(value.vt, c.vt) << c.what;
        // A value read whole leaves the cursor behind its last byte, even one that ends the buffer.
        if (c.ok)
            EXPECT_EQ(left, 0u) << c.what;
        EXPECT_EQ(cursor, c.bytes.data() + (c.bytes.size() - left)) << c.what;
        VariantClear(&value);
    }
}

// A list of items is read whole or fails at the first item it cannot read; the items before it are
// kept.
TEST(SnapshotFields, AnItemListFailsAtItsFirstCutItem) {
    jxtest::TempMachineRoot root;
    const BYTE word[16] = {5};
    const CRecord one = CRecord().Text(u"one").U32(VT_UI4).Raw(word, 16);
    auto list = [&](DWORD count) { return CRecord().U32(count).Raw(one.Bytes().data(), one.Bytes().size()); };
    const struct {
        const char* what;
        std::vector<BYTE> bytes;
        bool ok;
        bool first;  // the item "one" was kept
        bool second; // the item "two" was kept
    } cases[] = {
        {"whole", list(2).Text(u"two").U32(VT_UI4).Raw(word, 16).Bytes(), true, true, true},
        {"no items", CRecord().U32(0).Bytes(), true, false, false},
        {"no count", CRecord().U16(1).Bytes(), false, false, false},
        {"name cut", list(2).U16(3).U16('t').Bytes(), false, true, false},
        {"value cut", list(2).Text(u"two").U32(VT_UI4).Raw(word, 8).Bytes(), false, true, false},
        {"fewer than counted", list(3).Text(u"two").U32(VT_UI4).Raw(word, 16).Bytes(), false, true, true},
        {"an object", list(2).Text(u"two").U32(VT_DISPATCH).Raw(word, 16).Bytes(), false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<CMHPropertyBag> bag = MakePropertyBag({}, 0);
        const BYTE* cursor = c.bytes.data();
        size_t left = c.bytes.size();
        EXPECT_EQ(ReadSnapshotItems(*bag, cursor, left), c.ok);
        for (const auto& [name, kept] : {std::pair{u"one", c.first}, std::pair{u"two", c.second}}) {
            VARIANT value;
            VariantInit(&value);
            EXPECT_EQ(bag->GetCachedValue(CHashKey::Plain(name), value), kept);
            VariantClear(&value);
        }
    }
}

// Each type code gives its own VARIANT from its payload.
TEST(SnapshotFields, TypedValuesByTheirCode) {
    BYTE payload[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
    BYTE zero[16] = {};
    BYTE highWord[16] = {0, 0, 0, 0, 1}; // first word 0, the next one not
    const struct {
        const char* what;
        std::vector<BYTE> bytes;
        VARTYPE vt;
        ULONGLONG number; // the value's integer (a boolean: 1 when true)
        size_t left;      // bytes not read
    } cases[] = {
        {"null", CRecord().U32(VT_NULL).U32(7).Bytes(), VT_NULL, 0, 4},
        {"true", CRecord().U32(VT_BOOL).Raw(payload, 16).Bytes(), VT_BOOL, 1, 0},
        {"false", CRecord().U32(VT_BOOL).Raw(zero, 16).Bytes(), VT_BOOL, 0, 0},
        {"false beyond its first word", CRecord().U32(VT_BOOL).Raw(highWord, 16).Bytes(), VT_BOOL, 0, 0},
        {"word", CRecord().U32(VT_UI4).Raw(payload, 16).U8(1).Bytes(), VT_UI4, 0x04030201u, 1},
        {"signed 64", CRecord().U32(VT_I8).Raw(payload, 16).Bytes(), VT_I8, 0x8807060504030201ull, 0},
        {"unsigned 64", CRecord().U32(VT_UI8).Raw(payload, 16).Bytes(), VT_UI8, 0x8807060504030201ull, 0},
        {"other", CRecord().U32(VT_R8).Raw(payload, 16).Bytes(), VT_I4, 0x04030201u, 0},
    };
    for (const auto& c : cases) {
        const BYTE* cursor = c.bytes.data();
        size_t left = c.bytes.size();
        VARIANT value;
        VariantInit(&value);
        EXPECT_TRUE(ReadTypedValue(cursor, left, value)) << c.what;
        EXPECT_EQ(value.vt, c.vt) << c.what;
        EXPECT_EQ(left, c.left) << c.what;
        if (c.vt == VT_BOOL)
            EXPECT_EQ(value.boolVal, c.number ? VARIANT_TRUE : VARIANT_FALSE) << c.what;
        else if (c.vt == VT_I8 || c.vt == VT_UI8)
            EXPECT_EQ(value.ullVal, c.number) << c.what;
        else if (c.vt != VT_NULL)
            EXPECT_EQ(value.ulVal, static_cast<ULONG>(c.number)) << c.what;
    }
    // A text of no characters is an empty text, not an empty value.
    const std::vector<BYTE> empty = CRecord().U32(VT_BSTR).U16(0).Bytes();
    const BYTE* cursor = empty.data();
    size_t left = empty.size();
    VARIANT text;
    VariantInit(&text);
    EXPECT_TRUE(ReadTypedValue(cursor, left, text));
    ASSERT_EQ(text.vt, VT_BSTR);
    ASSERT_NE(text.bstrVal, nullptr);
    EXPECT_EQ(SysStringLen(text.bstrVal), 0u);
    VariantClear(&text);
}

// A GUID item becomes its text; another 16-byte item of no type of its own keeps its first word.
TEST_F(Snapshots, AGuidItemBecomesItsTextAnOtherItemItsFirstWord) {
    const BYTE guid[16] = {1, 0, 0, 0, 2, 0, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11};
    CRecord items;
    items.U32(2).Text(u"class").U32(VT_CLSID).Raw(guid, 16).Text(u"short").U32(VT_I2).Raw(guid, 16);
    EXPECT_EQ(Load(items.Wrap(5)), 0u);
    VARIANT text = Cached(u"class");
    ASSERT_EQ(text.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(text.bstrVal), u"{00000001-0002-0003-0405-060708090A0B}");
    VariantClear(&text);
    VARIANT word = Cached(u"short");
    EXPECT_EQ(word.vt, VT_I4);
    EXPECT_EQ(word.lVal, 1);
}

// File and stream records: the record's version adds the stream attributes (2) and the file id
// (3); a file record (kind 3) of version 3 or less carries a handle block after them, whose own
// version adds the requested attributes (2), the proxy id (3) and the event record (4, kept only
// when not 0). A stream record (kind 4) and a file record of version 4 have no handle block.
TEST_F(Snapshots, FileRecordsCarryTheirHandleBlockByVersion) {
    const struct {
        BYTE kind, version, handle;
        DWORD eventRecord;
        bool attr, fileId, handleFields, reqAttr, proxy, event;
    } cases[] = {
        {3, 1, 1, 9, false, false, true, false, false, false},
        {3, 2, 2, 9, true, false, true, true, false, false},
        {3, 3, 3, 9, true, true, true, true, true, false},
        {3, 3, 4, 9, true, true, true, true, true, true},
        {3, 3, 4, 0, true, true, true, true, true, false},
        {3, 3, 0, 9, true, true, false, false, false, false},
        {3, 4, 4, 9, true, true, false, false, false, false},
        {4, 3, 4, 9, true, true, false, false, false, false},
        {4, 1, 1, 9, false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " version " << int(c.version)
                                        << " handle " << int(c.handle) << " record " << c.eventRecord);
        m_Bag = MakePropertyBag({}, 0);
        CRecord r;
        r.U8(c.version).U64(61).U32(5).U64(0xFA57).U32(0x44).Text(u"\\Device\\HarddiskVolume2\\f.txt");
        if (c.version >= 2)
            r.U32(0x33);
        if (c.version >= 3)
            r.U64(0xF11E);
        r.U8(c.handle);
        if (c.handle >= 1)
            r.U32(0x10).U32(0x20);
        if (c.handle >= 2)
            r.U32(0x30);
        if (c.handle >= 3)
            r.Text(u"proxy-1");
        if (c.handle >= 4)
            r.U32(c.eventRecord);
        EXPECT_EQ(Load(r.Wrap(c.kind)), 0u);
        EXPECT_EQ(m_Bag->GetId(), 61u);
        VARIANT flags = Cached(u"#__StreamFlags__");
        EXPECT_EQ(flags.vt, VT_UI4);
        EXPECT_EQ(flags.ulVal, 0x44u);
        EXPECT_TRUE(Has(u"#__Path__"));
        EXPECT_EQ(Has(u"#__StreamAttr__"), c.attr);
        EXPECT_EQ(Has(u"#__FileID__"), c.fileId);
        VARIANT handleFlags = Cached(u"#__HandleFlags__");
        VARIANT handleInfo = Cached(u"#__HandleInfo__");
        EXPECT_EQ(handleFlags.vt, c.handleFields ? VT_UI4 : VT_EMPTY);
        EXPECT_EQ(handleInfo.vt, c.handleFields ? VT_UI4 : VT_EMPTY);
        if (c.handleFields) {
            EXPECT_EQ(handleFlags.ulVal, 0x10u) << "the handle block starts after the record's own fields";
            EXPECT_EQ(handleInfo.ulVal, 0x20u);
        }
        EXPECT_EQ(Has(u"#__ReqAttr__"), c.reqAttr);
        VARIANT proxy = Cached(u"#__ProxyID__");
        ASSERT_EQ(proxy.vt, c.proxy ? VT_BSTR : VT_EMPTY);
        if (c.proxy)
            EXPECT_EQ(std::u16string(proxy.bstrVal), u"proxy-1");
        VariantClear(&proxy);
        VARIANT event = Cached(u"#__EventRecordID__");
        EXPECT_EQ(event.vt, c.event ? VT_UI4 : VT_EMPTY);
        if (c.event)
            EXPECT_EQ(event.ulVal, 9u);
    }
}

// Registry-key records: kind 6 stores the key's own fields, kind 7 the access block after them, by
// its version (2 adds the typed value). Four words between the flags and the path are skipped.
TEST_F(Snapshots, RegistryKeyRecordsOfBothKinds) {
    const struct {
        BYTE kind;
        BYTE access; // the access block's version (kind 7 only)
        bool name, value;
    } cases[] = {{6, 2, false, false}, {7, 0, false, false}, {7, 1, true, false}, {7, 2, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " access " << int(c.access));
        m_Bag = MakePropertyBag({}, 0);
        CRecord r;
        r.U8(1).U64(77).U32(0x11).U32(1).U32(2).U32(3).U32(4).Text(u"\\REGISTRY\\MACHINE\\X");
        r.U8(c.access).U32(0x20019).U32(4).Text(u"Run").U32(19).U32(5).U32(0).U32(0).U32(0);
        EXPECT_EQ(Load(r.Wrap(c.kind)), 0u);
        EXPECT_EQ(m_Bag->GetId(), 77u);
        VARIANT flags = Cached(u"#__RegKeyFlags__");
        EXPECT_EQ(flags.vt, VT_UI4);
        EXPECT_EQ(flags.ulVal, 0x11u) << "the four skipped words come after the flags";
        EXPECT_EQ(m_Bag->GetStringProperty(), u"\\REGISTRY\\MACHINE\\X");
        EXPECT_EQ(Has(u"#__DesiredAccess__"), c.name);
        EXPECT_EQ(Has(u"#__Type__"), c.name);
        EXPECT_EQ(Has(u"__Name__"), c.name);
        VARIANT value = Cached(u"__Value__");
        EXPECT_EQ(value.vt, c.value ? VT_UI4 : VT_EMPTY);
        if (c.value)
            EXPECT_EQ(value.ulVal, 5u);
        if (c.name) {
            VARIANT access = Cached(u"#__DesiredAccess__");
            EXPECT_EQ(access.ulVal, 0x20019u);
            VARIANT name = Cached(u"__Name__");
            ASSERT_EQ(name.vt, VT_BSTR);
            EXPECT_EQ(std::u16string(name.bstrVal), u"Run");
            VariantClear(&name);
        }
    }
}

TEST_F(Snapshots, NetworkRecordKeysAreMadeWhenRead) {
    CRecord r;
    const BYTE address[16] = {1, 0, 0, 0, 2, 0, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11};
    r.U8(1).U32(3).U32(4).U64(5).U32(80).U32(443).Raw(address, 16).Raw(address, 16);
    Load(r.Wrap(8));
    VARIANT local = Cached(u"#__LocalAddr__");
    ASSERT_EQ(local.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(local.bstrVal), u"{00000001-0002-0003-0405-060708090A0B}");
    VariantClear(&local);
    EXPECT_TRUE(Has(u"#__InterfaceSubIndex__"));
    EXPECT_EQ(m_Bag->GetId(), 0u) << "kind 8 leaves the unique id alone";
}

} // namespace
