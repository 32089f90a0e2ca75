// Snapshot records: one record of a bag's well-known values, read from a byte
// cursor into the bag's value cache. Every reader checks the bytes left before
// it reads.
#include <algorithm>
#include <cstring>

#include "jxpropertybag/CStreamOnMemory.h"
#include "jxpropertybag/PropertyBag.h"
#include "jxpropertybag/Snapshot.h"

namespace {

// Uses memcpy, so the bytes need no alignment. On a short read neither cursor nor left changes.
template <typename T> bool _snap_Read(const BYTE*& cursor, size_t& left, T& out) {
    if (left < sizeof(T))
        return false;
    std::memcpy(&out, cursor, sizeof(T));
    cursor += sizeof(T);
    left -= sizeof(T);
    return true;
}

bool _snap_Skip(const BYTE*& cursor, size_t& left, size_t count) {
    if (left < count)
        return false;
    cursor += count;
    left -= count;
    return true;
}

// Booleans become VARIANT_TRUE for any non-zero number. The 4-byte types keep the low 32 bits, so
// VT_UI4 with 0x100000005 stores 5. Every other type keeps all 64 bits.
void _snap_Store(CMHPropertyBag& bag, const WCHAR* name, VARTYPE type, ULONGLONG number) {
    VARIANT value;
    VariantInit(&value);
    value.vt = type;
    if (type == VT_BOOL)
        value.boolVal = number ? VARIANT_TRUE : VARIANT_FALSE;
    else if (type == VT_UI4 || type == VT_I4)
        value.ulVal = static_cast<ULONG>(number);
    else
        value.ullVal = number;
    bag.StoreCachedValue(CHashKey(name), value);
}

// Empty texts store nothing, so an empty path leaves no cache entry and a later read still asks
// the driver.
void _snap_StoreText(CMHPropertyBag& bag, const WCHAR* name, const std::u16string& text) {
    if (text.empty())
        return;
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (value.bstrVal)
        bag.StoreCachedValue(CHashKey(name), value);
}

// The GUID is stored as its braced text from StringFromGUID2, which fits in 40 characters.
bool _snap_StoreGuidText(CMHPropertyBag& bag, const WCHAR* name, const BYTE*& cursor, size_t& left) {
    GUID guid;
    if (!_snap_Read(cursor, left, guid))
        return false;
    WCHAR text[40] = {};
    StringFromGUID2(guid, text, 40);
    _snap_StoreText(bag, name, text);
    return true;
}

// The fields of the kinds 1 to 8; false when a field could not be read (the
// fields end there).
class CSnapshotFields {
public:
    // Holds references to the caller's cursor and count, so each field read advances them
    // directly.
    CSnapshotFields(CMHPropertyBag& bag, const BYTE*& cursor, size_t& left)
        : m_bag(bag), m_at(cursor), m_left(left) {}

    // One integer field of type T, stored under the key (none: read and not stored).
    template <typename T> bool Number(const WCHAR* key, VARTYPE type, T* out = nullptr) {
        T v;
        if (!_snap_Read(m_at, m_left, v))
            return false;
        if (key)
            _snap_Store(m_bag, key, type, v);
        if (out)
            *out = v;
        return true;
    }
    bool U8(const WCHAR* key, VARTYPE type) { return Number<BYTE>(key, type); }
    bool U32(const WCHAR* key, VARTYPE type, DWORD* out = nullptr) { return Number<DWORD>(key, type, out); }
    bool U64(const WCHAR* key, VARTYPE type, ULONGLONG* out = nullptr) {
        return Number<ULONGLONG>(key, type, out);
    }
    bool Text(const WCHAR* key) {
        std::u16string text;
        if (!ReadCountedString(m_at, m_left, text))
            return false;
        _snap_StoreText(m_bag, key, text);
        return true;
    }
    // Besides caching "#__UniqueID__", this hands the id to the bag.
    bool UniqueId() {
        ULONGLONG id = 0;
        if (!U64(u"#__UniqueID__", VT_UI8, &id))
            return false;
        m_bag.SetUniqueIdFromSnapshot(id);
        return true;
    }
    bool ReadByte(BYTE& out) { return _snap_Read(m_at, m_left, out); }
    CMHPropertyBag& Bag() const { return m_bag; }
    bool Guid(const WCHAR* key) { return _snap_StoreGuidText(m_bag, key, m_at, m_left); }
    bool Value(const WCHAR* key) {
        VARIANT value;
        VariantInit(&value);
        if (!ReadTypedValue(m_at, m_left, value))
            return false;
        m_bag.StoreCachedValue(CHashKey(key), value);
        return true;
    }

private:
    CMHPropertyBag& m_bag;
    const BYTE*& m_at;
    size_t& m_left;
};

// Each kind reads its fields in a fixed order, and a higher version only appends fields. The first
// field that cannot be read ends the fields; everything stored up to then stays.
void _snap_ReadFields(CSnapshotFields& f, BYTE kind, BYTE version) {
    switch (kind) {
    case 1: {
        DWORD trust = 0, approved = 0;
        if (!f.UniqueId() || !f.U32(u"#__PID__", VT_UI4) || !f.U32(u"#__ParentPID__", VT_UI4) ||
            !f.U32(u"#__TrustState__", VT_I4, &trust))
            return;
        // Derived values: a trust state of 2 caches "#__IsTrusted__" as true, and below an
        // approved state of 0 caches "#__IsApproved__" as true.
        _snap_Store(f.Bag(), u"#__IsTrusted__", VT_BOOL, trust == 2);
        if (!f.U32(u"#__IsLocalSystem__", VT_I4) || !f.U32(u"#__IsTolvane__", VT_I4) ||
            !f.U32(u"#__Approved_State__", VT_I4, &approved))
            return;
        _snap_Store(f.Bag(), u"#__IsApproved__", VT_BOOL, approved == 0);
        if (!f.U32(u"#__SID__", VT_UI4) || !f.Text(u"#__Path__"))
            return;
        if (version >= 2 && !f.U64(u"#__FileID__", VT_UI8))
            return;
        if (version >= 3 && !f.U32(u"#__StreamFlags__", VT_UI4))
            return;
        if (version >= 4)
            f.U64(u"#__UniqueSessionID__", VT_UI8);
        return;
    }
    case 2:
        // "#__External__" is read only from version 2 on, and only after every earlier field was
        // read.
        if (f.UniqueId() && f.U64(u"#__UniqueProcessID__", VT_UI8) && f.U32(u"#__TID__", VT_UI4) &&
            f.U32(u"#__PID__", VT_UI4) && f.U8(u"#__Injected__", VT_BOOL) &&
            f.U8(u"#__InitialThread__", VT_BOOL) && version >= 2)
            f.U8(u"#__External__", VT_BOOL);
        return;
    case 3:
    case 4: {
        if (!f.UniqueId() || !f.U32(u"#__AVStatus__", VT_UI4) || !f.U64(u"#__FastHash__", VT_UI8) ||
            !f.U32(u"#__StreamFlags__", VT_UI4) || !f.Text(u"#__Path__"))
            return;
        if (version >= 2 && !f.U32(u"#__StreamAttr__", VT_UI4))
            return;
        if (version >= 3 && !f.U64(u"#__FileID__", VT_UI8))
            return;
        // Only kind 3 up to version 3 carries a handle section. It starts with its own version
        // byte, and a 0 there means the section is absent.
        if (kind != 3 || version > 3)
            return;
        DWORD handleVersion = 0;
        BYTE h = 0;
        if (!f.ReadByte(h) || h == 0)
            return;
        handleVersion = h;
        if (!f.U32(u"#__HandleFlags__", VT_UI4) || !f.U32(u"#__HandleInfo__", VT_UI4))
            return;
        if (handleVersion >= 2 && !f.U32(u"#__ReqAttr__", VT_UI4))
            return;
        if (handleVersion >= 3 && !f.Text(u"#__ProxyID__"))
            return;
        DWORD record = 0;
        // The record number is read without a key and cached only when it is non-zero.
        if (handleVersion >= 4 && f.U32(nullptr, VT_UI4, &record) && record != 0)
            _snap_Store(f.Bag(), u"#__EventRecordID__", VT_UI4, record);
        return;
    }
    case 6:
    case 7: {
        if (!f.UniqueId() || !f.U32(u"#__RegKeyFlags__", VT_UI4))
            return;
        // Four DWORDs are read and discarded.
        for (int i = 0; i < 4; ++i)
            if (!f.U32(nullptr, VT_UI4))
                return;
        // Only kind 7 continues after the path, with a section that has its own version byte w. w
        // 0 ends the fields, and "__Value__" appears only from w 2.
        if (!f.Text(u"#__Path__") || kind != 7)
            return;
        BYTE w = 0;
        if (!f.ReadByte(w) || w == 0)
            return;
        if (!f.U32(u"#__DesiredAccess__", VT_UI4) || !f.U32(u"#__Type__", VT_UI4) || !f.Text(u"__Name__"))
            return;
        if (w >= 2)
            f.Value(u"__Value__");
        return;
    }
    case 8:
        // Keys of their own, made when the record is read.
        if (f.U32(u"#__InterfaceIndex__", VT_UI4) && f.U32(u"#__InterfaceSubIndex__", VT_UI4) &&
            f.U64(u"#__LuidAdapter__", VT_UI8) && f.U32(u"#__LocalPort__", VT_UI4) &&
            f.U32(u"#__RemotePort__", VT_UI4) && f.Guid(u"#__LocalAddr__"))
            f.Guid(u"#__RemoteAddr__");
        return;
    default:
        return;
    }
}

} // namespace

// Expects a WORD count of UTF-16 units followed by the units. A count of 3 needs 6 more bytes
// after the 2-byte count. Cursor and left move only when the whole string is there.
bool ReadCountedString(const BYTE*& cursor, size_t& left, std::u16string& text) {
    WORD count = 0;
    const BYTE* at = cursor;
    size_t rest = left;
    if (!_snap_Read(at, rest, count) || rest < size_t{count} * 2)
        return false;
    text.resize(count);
    std::memcpy(text.data(), at, size_t{count} * 2);
    cursor = at + size_t{count} * 2;
    left = rest - size_t{count} * 2;
    return true;
}

// A DWORD type field followed by a payload whose size depends on the type. false means the bytes
// could not be read. The cursor may then already have moved past the parts it did read.
bool ReadTypedValue(const BYTE*& cursor, size_t& left, VARIANT& value) {
    VariantClear(&value);
    DWORD type = 0;
    if (!_snap_Read(cursor, left, type))
        return true; // no type field: VT_EMPTY
    switch (type) {
    case VT_EMPTY:
        return true;
    case VT_NULL:
        value.vt = VT_NULL;
        return true;
    case VT_BSTR: {
        std::u16string text;
        if (!ReadCountedString(cursor, left, text))
            return false;
        value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (!value.bstrVal)
            return false;
        value.vt = VT_BSTR;
        return true;
    }
    // Bag references cannot be carried in these bytes, so a dispatch item fails.
    case VT_DISPATCH:
        return false;
    case VT_BLOB:
    case 500: {
        ULONGLONG wide = 0;
        // The size is the low half of the 64-bit field; the 4 bytes after it are
        // padding and skipped. A size beyond the bytes left fails the item.
        if (!_snap_Read(cursor, left, wide) || !_snap_Skip(cursor, left, 4))
            return false;
        // Worked example: a size field of 0x0000000200000010 gives 16.
        const ULONG size = static_cast<ULONG>(wide);
        if (left < size)
            return false;
        CStreamOnMemory* stream = nullptr;
        try {
            // The stream is built over the next size bytes, which the cursor then skips. The
            // VARIANT holds the stream as its IStream interface.
            stream = new CStreamOnMemory(cursor, size);
        } catch (const std::bad_alloc&) {
            return false;
        }
        _snap_Skip(cursor, left, size);
        value.vt = VT_UNKNOWN;
        value.punkVal = static_cast<IStream*>(stream);
        return true;
    }
    default: {
        // Every other type has a 16-byte payload. Booleans, VT_UI4 and unknown types use the first
        // 4 bytes, the 8-byte integers the first 8, and VT_CLSID all 16. Unknown types become
        // VT_I4.
        BYTE payload[16];
        if (!_snap_Read(cursor, left, payload))
            return false;
        DWORD first32;
        std::memcpy(&first32, payload, 4);
        if (type == VT_BOOL) {
            value.vt = VT_BOOL;
            value.boolVal = first32 ? VARIANT_TRUE : VARIANT_FALSE;
        } else if (type == VT_UI4) {
            value.vt = VT_UI4;
            value.ulVal = first32;
        } else if (type == VT_I8 || type == VT_UI8) {
            value.vt = static_cast<VARTYPE>(type);
            std::memcpy(&value.ullVal, payload, 8);
        } else if (type == VT_CLSID) {
            GUID guid;
            std::memcpy(&guid, payload, 16);
            WCHAR text[40] = {};
            StringFromGUID2(guid, text, 40);
            value.bstrVal = SysAllocString(text);
            if (!value.bstrVal)
                return false;
            value.vt = VT_BSTR;
        } else {
            value.vt = VT_I4;
            value.lVal = static_cast<LONG>(first32);
        }
        return true;
    }
    }
}

// A DWORD count followed by that many name and value pairs, stored under keys that are never
// interned. The first item that fails stops the reading; items stored before it stay.
bool ReadSnapshotItems(CMHPropertyBag& bag, const BYTE*& cursor, size_t& left) {
    DWORD count = 0;
    if (!_snap_Read(cursor, left, count))
        return false;
    for (DWORD i = 0; i < count; ++i) {
        std::u16string name;
        VARIANT value;
        VariantInit(&value);
        if (!ReadCountedString(cursor, left, name) || !ReadTypedValue(cursor, left, value))
            return false;
        bag.StoreCachedValue(CHashKey::Plain(name), value);
    }
    return true;
}

// A record is a BYTE kind, a DWORD length and a body of that many bytes. The caller's cursor
// always ends past the record, whatever the body held.
void CMHPropertyBag::LoadSnapshot(const BYTE*& cursor, size_t& bytesLeft) {
    if (!cursor || bytesLeft == 0)
        return;
    const BYTE* at = cursor;
    size_t left = bytesLeft;
    BYTE kind = 0;
    DWORD length = 0;
    // bytesLeft is at least 1 here, so the kind byte is always read.
    _snap_Read(at, left, kind);
    if (!_snap_Read(at, left, length)) {
        // Fewer than 4 bytes follow the kind: the record ends, and so do the bytes.
        cursor += bytesLeft;
        bytesLeft = 0;
        return;
    }
    // A length of 0 consumes only the 5-byte header.
    if (length == 0) {
        cursor = at;
        bytesLeft = left;
        return;
    }
    // A length beyond the bytes left ends the record at the end of the buffer.
    const size_t recordSize = std::min<size_t>(length, left);
    const BYTE* body = at;
    size_t bodyLeft = recordSize;
    // Kind 5, and any kind outside 1 to 8, has no field section: its body is read as items only. A
    // version byte of 0 skips the fields as well.
    if (kind >= 1 && kind <= 8 && kind != 5) {
        BYTE version = 0;
        if (_snap_Read(body, bodyLeft, version) && version != 0) {
            CSnapshotFields fields(*this, body, bodyLeft);
            _snap_ReadFields(fields, kind, version);
        }
    }
    // Whatever bytes the fields left over in the body are read as name and value items.
    if (bodyLeft > 0)
        ReadSnapshotItems(*this, body, bodyLeft);
    cursor = at + recordSize;
    bytesLeft = left - recordSize;
}
