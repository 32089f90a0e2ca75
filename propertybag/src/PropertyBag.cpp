// Property bags: keys, the value cache, the value requests and the derived
// values (the Win32 path, the process name), and the two driver-level requests
// of the connection (the process-list bag, trust for this process).
#include <cstring>
#include <mutex>
#include <xxhash.h>

#include "jxpropertybag/DriverBounds.h"
#include "jxpropertybag/DriverConnection.h"
#include "jxpropertybag/MhvIoctl.h"
#include "jxpropertybag/NtPath.h"
#include "jxpropertybag/PropertyBag.h"

// Fixed identifiers with which OpenPropertyBag opens the process-list bag and the trust bag.
const GUID kProcessListBagId = {0xCE35D006, 0xA8D5, 0x4746, {0x89, 0x4D, 0x22, 0x0A, 0x99, 0x72, 0x69, 0x32}};
const GUID kTrustBagId = {0x25369D14, 0x6CC3, 0x43B6, {0x9E, 0x0F, 0x99, 0x2D, 0x32, 0xE7, 0x68, 0x95}};

namespace {

// XXH32 runs over the UTF-16 bytes, seeded with the character count. Equal texts always hash
// equal, and the seed changes with the length.
DWORD _key_Hash(std::u16string_view text) {
    return XXH32(text.data(), text.size() * sizeof(char16_t), static_cast<XXH32_hash_t>(text.size()));
}

// The process-wide table of interned keys: one shared text per distinct text.
class CInternTable : public CFastTree<CHashKey, CHashKey, 100> {};

CInternTable& _key_Table() {
    // The table is created once, given a reference and never released. It therefore outlives every
    // static key, and no static destructor ever deletes it.
    static auto* table = [] {
        auto* made = new CInternTable;
        made->AddRef();
        return made;
    }();
    return *table;
}

// Keys without text return this shared empty string, so Text() can always hand out a reference.
const std::u16string& _key_EmptyText() {
    static const std::u16string empty;
    return empty;
}

// Turns a VT_DISPATCH answer's child id into a bag handle; the VARIANT becomes
// empty. The id 0 names no bag: null.
std::shared_ptr<CMHPropertyBag> _bag_TakeChild(const std::weak_ptr<CSmartHandle>& handle, VARIANT& value) {
    // The id is read before VariantInit wipes the union. The VARIANT must not be cleared as an
    // interface afterwards, because the driver's id is not an object pointer.
    const ULONGLONG id = value.ullVal;
    VariantInit(&value); // the id is no object: never cleared as one
    return id != 0 ? MakePropertyBag(handle, id) : nullptr;
}

// Empties an answer; a child bag it names is released in the driver.
void _bag_DropAnswer(const std::weak_ptr<CSmartHandle>& handle, VARIANT& value) {
    // Turning the child id into a bag and dropping it at once runs the bag's destructor, which
    // sends the release request for that id to the driver.
    if (value.vt == VT_DISPATCH)
        _bag_TakeChild(handle, value).reset();
    VariantClear(&value);
}

// Carries a child bag through a VARIANT.
class BagDispatchWrapper final : public IDispatch {
public:
    explicit BagDispatchWrapper(std::shared_ptr<CMHPropertyBag> bag) : m_bag(std::move(bag)) {}

    // Only IUnknown and IDispatch are answered. Each success adds a reference that the caller must
    // release.
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (riid != IID_IUnknown && riid != IID_IDispatch)
            return E_NOINTERFACE;
        *object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++m_refCount); }
    // The destructor is private, so the only way to destroy a wrapper is the last Release.
    ULONG Release() override {
        const LONG left = --m_refCount;
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // Member 0 read returns, by reference, a pointer to the wrapper's shared_ptr. That pointer is
    // only valid while the wrapper lives. Member 1 read returns the stored VARIANT, but only after
    // one has been put. Writing member 0 is refused; writing member 1 stores a copy of the single
    // argument. Everything else is DISP_E_MEMBERNOTFOUND.
    HRESULT Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* parameters, VARIANT* result,
                   EXCEPINFO*, UINT*) override {
        if ((flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) && result) {
            if (member == 0) {
                VariantInit(result);
                result->vt = VT_BYREF | VT_VOID;
                result->byref = &m_bag; // code of this process takes the bag object itself
                return S_OK;
            }
            if (member == 1 && m_stored) {
                VariantInit(result);
                result->vt = VT_BYREF | VT_VARIANT;
                result->pvarVal = m_stored.get();
                return S_OK;
            }
        }
        if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
            if (member == 0)
                return E_ACCESSDENIED;
            if (member == 1 && parameters && parameters->cArgs == 1) {
                if (!m_stored) {
                    m_stored.reset(new (std::nothrow) VARIANT);
                    if (!m_stored)
                        return E_OUTOFMEMORY;
                    VariantInit(m_stored.get());
                }
                // VariantCopyInd clears the stored VARIANT first, so a second put replaces the
                // earlier value rather than leaking it. It also follows a by-reference argument to
                // its value.
                return VariantCopyInd(m_stored.get(), &parameters->rgvarg[0]);
            }
        }
        return DISP_E_MEMBERNOTFOUND;
    }

    const std::shared_ptr<CMHPropertyBag>& Bag() const { return m_bag; }

private:
    ~BagDispatchWrapper() {
        if (m_stored)
            VariantClear(m_stored.get());
    }

    // The count starts at 1 because the creator holds the first reference. In GetProperty that
    // reference goes to the answer VARIANT.
    std::atomic<LONG> m_refCount{1};
    std::shared_ptr<CMHPropertyBag> m_bag;
    std::unique_ptr<VARIANT> m_stored;
};

} // namespace

// ---- Keys
// -------------------------------------------------------------------------------------------

CHashKey::CHashKey(std::u16string_view text) : m_hash(_key_Hash(text)) {
    // Only texts starting with '#' or '_' are interned. Every other text, including the empty one,
    // gets its own copy.
    if (text.empty() || (text[0] != u'#' && text[0] != u'_')) {
        m_text = std::make_shared<const std::u16string>(text);
        return;
    }
    CInternTable& table = _key_Table();
    CHashKey probe;
    probe.m_hash = m_hash;
    probe.m_text = std::make_shared<const std::u16string>(text);
    {
        // Keys already interned are found under the shared lock, so the usual case never waits for
        // the exclusive lock.
        CSharedMutexHold hold(table.Mutex(), false);
        auto* found = table.Find(probe);
        if (found != table.end()) {
            m_text = found->value.m_text;
            return;
        }
    }
    // Between the two locks another thread may intern the same text; the key then shares whatever
    // text the table's Insert hands back.
    CSharedMutexHold hold(table.Mutex(), true);
    m_text = table.Insert({probe, probe})->value.m_text;
}

// Never interned, whatever the first character is. Snapshot item names, which come from the data,
// use this form.
CHashKey CHashKey::Plain(std::u16string_view text) {
    CHashKey key;
    key.m_hash = _key_Hash(text);
    key.m_text = std::make_shared<const std::u16string>(text);
    return key;
}

const std::u16string& CHashKey::Text() const {
    return m_text ? *m_text : _key_EmptyText();
}

// Orders by hash first and by text only when the hashes are equal. Two keys compare equal only
// when both hash and text match.
int FastTreeCompare(const CHashKey& a, const CHashKey& b) {
    if (a.Hash() != b.Hash())
        return a.Hash() < b.Hash() ? -1 : 1;
    return a.Text().compare(b.Text()) < 0 ? -1 : (a.Text() == b.Text() ? 0 : 1);
}

// ---- The bag
// ----------------------------------------------------------------------------------------

std::shared_ptr<CMHPropertyBag> MakePropertyBag(const std::weak_ptr<CSmartHandle>& handle, ULONGLONG bagId) {
    return std::make_shared<CMHPropertyBag>(handle, bagId);
}

CMHPropertyBag::CMHPropertyBag(std::weak_ptr<CSmartHandle> handle, ULONGLONG bagId)
    : m_handle(std::move(handle)), m_bagId(bagId) {}

// The qualified call runs this class's Release, so the driver is told to release the bag. The
// cache then goes back to the pool.
CMHPropertyBag::~CMHPropertyBag() {
    CMHPropertyBag::Release();
    if (ValueCachetype* cache = m_cache.exchange(nullptr))
        CachePool::Instance().Free(cache);
}

void CMHPropertyBag::FlushPools() {
    CPropertyValuePool::Instance().Flush();
    CachePool::Instance().Flush();
}

// The cache is created lazily without a lock. If another thread's cache is installed first, the
// failed compare_exchange leaves that cache in expected; it is used, and this thread's cache
// returns to the pool.
CMHPropertyBag::ValueCachetype* CMHPropertyBag::_bag_Cache() {
    if (ValueCachetype* cache = m_cache.load())
        return cache;
    CSmartPtr<ValueCachetype> fresh;
    CachePool::Instance().Allocate(fresh);
    ValueCachetype* expected = nullptr;
    if (m_cache.compare_exchange_strong(expected, fresh.Get())) {
        fresh.Detach();
        return m_cache.load();
    }
    CachePool::Instance().Free(fresh.Detach()); // another thread installed its cache first
    return expected;
}

// The driver is asked to release the bag only when there is an id and the handle is still alive
// and valid. Since the id is zeroed afterwards, a second call sends nothing. The cache is cleared
// without taking its lock.
void CMHPropertyBag::Release() {
    if (m_bagId != 0) {
        std::shared_ptr<CSmartHandle> live = m_handle.lock();
        if (live && live->Get() != INVALID_HANDLE_VALUE && live->Get()) {
            ULONGLONG id = m_bagId;
            MhvDeviceIoControl(live->Get(), IOCTL_MHV_RELEASE_PROPERTYBAG, &id, sizeof(id), nullptr, 0);
        }
    }
    m_handle.reset();
    m_bagId = 0;
    ClearCache(false);
}

// Pass false only when no other thread can reach the cache. The unique id is reset too, so GetId
// asks again.
void CMHPropertyBag::ClearCache(bool takeLock) {
    if (ValueCachetype* cache = m_cache.load()) {
        if (takeLock) {
            CSharedMutexHold hold(cache->Mutex(), true);
            cache->RemoveAll();
        } else {
            cache->RemoveAll();
        }
    }
    m_uniqueId.store(0);
}

void CMHPropertyBag::_bag_TakeFrom(CMHPropertyBag& source) {
    // The source is left with id 0 and no handle, so its destructor sends no release for the id
    // that has moved here.
    m_bagId = std::exchange(source.m_bagId, 0);
    m_uniqueId.store(source.m_uniqueId.exchange(0));
    m_handle = std::move(source.m_handle);
    source.m_handle.reset();
    // Any cache this bag already had goes back to the pool before the source's cache takes its
    // place.
    if (ValueCachetype* old = m_cache.exchange(source.m_cache.exchange(nullptr)))
        CachePool::Instance().Free(old);
}

// copy may be null to test for presence only. An entry with no value object is reported as found
// and yields an empty VARIANT.
bool CMHPropertyBag::_bag_FindCached(const CHashKey& key, VARIANT* copy) {
    ValueCachetype* cache = _bag_Cache();
    CSharedMutexHold hold(cache->Mutex(), false);
    auto* item = cache->Find(key);
    if (item == cache->end())
        return false;
    if (copy) {
        SmartPropertyValue* value = item->value.Get();
        if (value)
            VariantCopy(copy, &value->Value());
        else
            VariantClear(copy);
    }
    return true;
}

// Returns true only when this call added the entry. The cache stores its own copy, so value stays
// owned by the caller in both cases.
bool CMHPropertyBag::_bag_InsertIfAbsent(const CHashKey& key, VARIANT& value) {
    ValueCachetype* cache = _bag_Cache();
    CSharedMutexHold hold(cache->Mutex(), true);
    auto* item = cache->Find(key);
    if (item != cache->end()) {
        // A concurrent insert won: its value answers, the fetched one goes.
        VariantClear(&value);
        if (SmartPropertyValue* kept = item->value.Get())
            VariantCopy(&value, &kept->Value());
        return false;
    }
    item = cache->Insert({key, ValueItem()});
    VARIANT copy;
    VariantInit(&copy);
    VariantCopy(&copy, &value);
    item->value.Ensure()->MoveFrom(copy);
    return true;
}

// Unlike _bag_InsertIfAbsent, this takes no copy: the caller's VARIANT itself is handed to
// MoveFrom.
void CMHPropertyBag::StoreCachedValue(const CHashKey& key, VARIANT& value) {
    ValueCachetype* cache = _bag_Cache();
    CSharedMutexHold hold(cache->Mutex(), true);
    auto* item = cache->Insert({key, ValueItem()});
    item->value.Ensure()->MoveFrom(value);
}

// Tries the cache first, then asks the driver. Only "#__PathWin32__" and "__QueryForWin32Path__"
// are then derived locally from an NT path. The argument words only reach the driver request.
bool CMHPropertyBag::GetCachedValue(const CHashKey& key, VARIANT& value, DWORD argumentWord,
                                    ULONGLONG argument64) {
    VariantClear(&value);
    if (_bag_FindCached(key, &value))
        return true;
    VARIANT fetched;
    VariantInit(&fetched);
    if (GetProperty(key.Text().c_str(), fetched, argumentWord, argument64)) {
        _bag_InsertIfAbsent(key, fetched);
        // The caller's value takes over what fetched holds, while the cache keeps its own copy. If
        // another thread cached the key first, fetched already holds that thread's value.
        value = fetched;
        return true;
    }
    const bool win32Path = key.Text() == u"#__PathWin32__";
    const bool queryPath = key.Text() == u"__QueryForWin32Path__";
    if (!win32Path && !queryPath)
        return false;
    // "__QueryForWin32Path__" first asks the driver for "__QueryForPath__". When that yields
    // nothing, both keys use the cached or fetched "#__Path__".
    std::u16string ntPath = queryPath ? GetTextProperty(u"__QueryForPath__") : std::u16string();
    if (ntPath.empty())
        ntPath = GetStringProperty();
    if (ntPath.empty())
        return false;
    std::u16string dosPath;
    const bool converted = ConvertNtPathToDosPath(ntPath.c_str(), dosPath);
    if (dosPath.empty())
        return false;
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocStringLen(dosPath.data(), static_cast<UINT>(dosPath.size()));
    if (!text.bstrVal)
        return false;
    // A path that could not be converted answers this once; a later read tries
    // again instead of finding the NT path for the bag's life.
    if (converted)
        _bag_InsertIfAbsent(key, text);
    value = text;
    return true;
}

// Yields an empty text when the key has no value or the value is not a string.
std::u16string CMHPropertyBag::_bag_CachedText(const CHashKey& key) {
    VARIANT value;
    VariantInit(&value);
    std::u16string text;
    if (GetCachedValue(key, value) && value.vt == VT_BSTR && value.bstrVal)
        text.assign(value.bstrVal, SysStringLen(value.bstrVal));
    VariantClear(&value);
    return text;
}

// Returns the text that ends up cached. If another thread cached one first, that one is returned.
// If the BSTR cannot be allocated, the given text is returned without being cached.
std::u16string CMHPropertyBag::_bag_StoreText(const CHashKey& key, const std::u16string& text) {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!value.bstrVal)
        return text;
    _bag_InsertIfAbsent(key, value); // a text cached meanwhile comes back in its place
    std::u16string cached = value.vt == VT_BSTR && value.bstrVal
                                ? std::u16string(value.bstrVal, SysStringLen(value.bstrVal))
                                : text;
    VariantClear(&value);
    return cached;
}

std::u16string CMHPropertyBag::GetStringProperty() {
    static const CHashKey key(u"#__Path__");
    return _bag_CachedText(key);
}

// Only the cache is consulted for the converted path, never the driver. On a miss, "#__Path__" is
// converted here.
std::u16string CMHPropertyBag::GetPathProperty() {
    static const CHashKey key(u"#__PathWin32__");
    VARIANT cached;
    VariantInit(&cached);
    std::u16string text;
    if (_bag_FindCached(key, &cached) && cached.vt == VT_BSTR && cached.bstrVal) {
        text.assign(cached.bstrVal, SysStringLen(cached.bstrVal));
        VariantClear(&cached);
        return text;
    }
    VariantClear(&cached);
    const std::u16string ntPath = GetStringProperty();
    if (ntPath.empty())
        return ntPath;
    std::u16string dosPath;
    const bool converted = ConvertNtPathToDosPath(ntPath.c_str(), dosPath);
    if (dosPath.empty() || !converted)
        return ntPath; // not kept: a later call converts again
    return _bag_StoreText(key, dosPath);
}

std::u16string CMHPropertyBag::GetName() {
    static const CHashKey key(u"__Name__");
    return _bag_CachedText(key);
}

// Name order: cached "__Name__", then the last component of the Win32 path ("C:\Dir\app.exe" gives
// "app.exe"), then the driver's "__Name__", then "System" or "Unknown". A path ending in a
// backslash is kept whole. The result is cached under "__Name__", so the base GetName returns it
// afterwards too.
std::u16string CMHProcessBag::GetName() {
    static const CHashKey nameKey(u"__Name__");
    static const CHashKey systemKey(u"#__IsLocalSystem__");
    VARIANT value;
    VariantInit(&value);
    if (_bag_FindCached(nameKey, &value) && value.vt == VT_BSTR && value.bstrVal) {
        std::u16string cached(value.bstrVal, SysStringLen(value.bstrVal));
        VariantClear(&value);
        return cached;
    }
    VariantClear(&value);
    std::u16string name;
    const std::u16string path = GetPathProperty();
    if (!path.empty()) {
        const size_t slash = path.find_last_of(u'\\');
        name = slash == std::u16string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
    } else {
        name = CMHPropertyBag::GetName();
        if (name.empty()) {
            // "System" is chosen only when "#__IsLocalSystem__" is present, is not a string, and
            // holds 1 in its 32-bit field.
            const bool system = GetCachedValue(systemKey, value) && value.vt != VT_BSTR && value.lVal == 1;
            VariantClear(&value);
            name = system ? u"System" : u"Unknown";
        }
    }
    return _bag_StoreText(nameKey, name);
}

ULONGLONG CMHPropertyBag::GetId() {
    static const CHashKey key(u"#__UniqueID__");
    // An id of 0 means unknown, so a bag whose id really is 0 asks again on every call.
    if (m_uniqueId.load() != 0)
        return m_uniqueId.load();
    // One thread asks the driver; the others wait for its answer instead of asking
    // too.
    std::lock_guard<std::mutex> fetching(m_idFetch);
    // Checked again under the mutex, because a thread that waited here finds the id already set by
    // the thread before it.
    if (m_uniqueId.load() == 0) {
        VARIANT value;
        VariantInit(&value);
        if (GetCachedValue(key, value) && (value.vt == VT_UI8 || value.vt == VT_I8)) {
            ULONGLONG none = 0;
            // The compare_exchange keeps an id that was stored meanwhile by code that does not
            // take this mutex. VT_I8 answers are read as unsigned.
            m_uniqueId.compare_exchange_strong(none, value.ullVal);
        }
        VariantClear(&value);
    }
    return m_uniqueId.load();
}

// A child-bag answer arrives as an id and is handed to the caller as a BagDispatchWrapper that
// owns the child. An id of 0, or a failed allocation, gives false. In the second case the child
// bag is released in the driver as it goes out of scope.
bool CMHPropertyBag::GetProperty(const WCHAR* name, VARIANT& value, DWORD argumentWord,
                                 ULONGLONG argument64) {
    if (!PropertyBagRequest(m_handle, IOCTL_MHV_GET_PROPERTYBAG_VALUE, m_bagId, name, &value, argumentWord,
                            argument64, 0, 0, true))
        return false;
    if (value.vt != VT_DISPATCH)
        return true;
    std::shared_ptr<CMHPropertyBag> child = _bag_TakeChild(m_handle, value);
    auto* wrapper = child ? new (std::nothrow) BagDispatchWrapper(child) : nullptr;
    if (!wrapper)
        return false;
    value.vt = VT_DISPATCH;
    value.pdispVal = wrapper; // the VARIANT owns the one reference
    return true;
}

// A child-bag answer is reduced to its id number. Other types go through VariantChangeType, so for
// example VT_I4 5 gives true. found tells whether a boolean could be obtained at all.
bool CMHPropertyBag::GetBoolProperty(const WCHAR* name, bool* found) {
    VARIANT value;
    VariantInit(&value);
    bool result = false;
    bool got = PropertyBagRequest(m_handle, IOCTL_MHV_GET_PROPERTYBAG_VALUE, m_bagId, name, &value, 0, 0, 0,
                                  0, true);
    if (got && value.vt == VT_DISPATCH)
        _bag_ChildAsNumber(value);
    if (got && value.vt != VT_BOOL)
        got = SUCCEEDED(VariantChangeType(&value, &value, 0, VT_BOOL));
    result = got && value.boolVal != VARIANT_FALSE;
    if (found)
        *found = got;
    VariantClear(&value);
    return result;
}

// Follows the same path as GetBoolProperty, but converts to text; a child bag therefore comes back
// as its id written in decimal.
std::u16string CMHPropertyBag::GetTextProperty(const WCHAR* name, bool* found) {
    VARIANT value;
    VariantInit(&value);
    bool got = PropertyBagRequest(m_handle, IOCTL_MHV_GET_PROPERTYBAG_VALUE, m_bagId, name, &value, 0, 0, 0,
                                  0, true);
    if (got && value.vt == VT_DISPATCH)
        _bag_ChildAsNumber(value);
    if (got && value.vt != VT_BSTR)
        got = SUCCEEDED(VariantChangeType(&value, &value, 0, VT_BSTR));
    std::u16string text;
    if (got && value.bstrVal)
        text.assign(value.bstrVal, SysStringLen(value.bstrVal));
    if (found)
        *found = got;
    VariantClear(&value);
    return text;
}

void CMHPropertyBag::_bag_ChildAsNumber(VARIANT& value) {
    const ULONGLONG id = value.ullVal;
    // The id is kept as a plain number, while the bag it names is released in the driver.
    _bag_TakeChild(m_handle, value).reset(); // made and dropped: released in the driver at once
    value.vt = VT_UI8;
    value.ullVal = id;
}

// child stays null on every failure. A non-bag answer is cleared, and an id of 0 also gives false.
bool CMHPropertyBag::GetBagProperty(const WCHAR* name, std::shared_ptr<CMHPropertyBag>& child,
                                    DWORD argumentWord, ULONGLONG argument64) {
    child.reset();
    VARIANT value;
    VariantInit(&value);
    if (!PropertyBagRequest(m_handle, IOCTL_MHV_GET_PROPERTYBAG_VALUE, m_bagId, name, &value, argumentWord,
                            argument64, 0, 0, true))
        return false;
    if (value.vt != VT_DISPATCH) {
        VariantClear(&value);
        return false;
    }
    child = _bag_TakeChild(m_handle, value);
    return child != nullptr;
}

// Sends "InvokeSync" with the word and the index. A child bag in the answer is released and the
// answer emptied, so the caller never receives an id.
bool CMHPropertyBag::Invoke(DWORD argumentWord, VARIANT& value, LONG index) {
    if (!PropertyBagRequest(m_handle, IOCTL_MHV_INVOKE_PROPERTYBAG, m_bagId, u"InvokeSync", &value,
                            argumentWord, 0, 0, index, false))
        return false;
    if (value.vt == VT_DISPATCH)
        _bag_DropAnswer(m_handle, value);
    return true;
}

// ---- Driver-level requests
// --------------------------------------------------------------------------

bool CFileManager::GetBagByName(const GUID& name, std::shared_ptr<CMHPropertyBag>& bag) {
    // When opening fails, the caller's bag is left untouched.
    std::shared_ptr<CMHPropertyBag> opened;
    if (!OpenPropertyBag(m_handle, name, opened))
        return false;
    CMHPropertyBag::MoveTo(*opened, bag);
    return true;
}

bool CFileManager::GetDriverBag(std::shared_ptr<CMHProcessList>& bag) {
    std::shared_ptr<CMHPropertyBag> opened;
    if (!OpenPropertyBag(m_handle, kProcessListBagId, opened))
        return false;
    CMHPropertyBag::MoveTo(*opened, bag);
    return true;
}

namespace {
// Both settings are filled only through SetTrustWaitForTesting.
CGuardedSetting<CFileManager::TrustClock> g_TrustClock; // empty: the steady clock
CGuardedSetting<CFileManager::TrustPause> g_TrustPause; // empty: the real wait

// Waits one pause, or until the event is signalled (then true).
bool _trust_Pause(HANDLE event) {
    // An injected pause function takes precedence. Without one, the event is waited on if given;
    // otherwise a plain sleep runs, which never reports a signal.
    constexpr DWORD kPauseMs = CDriverBounds::kTrustPauseMs;
    if (const CFileManager::TrustPause pause = g_TrustPause.Get())
        return pause(event, kPauseMs);
    if (event)
        return WaitForSingleObject(event, kPauseMs) == WAIT_OBJECT_0;
    Sleep(kPauseMs);
    return false;
}

// Milliseconds on a steady clock: a change of the system time neither ends nor stretches the wait.
ULONGLONG _trust_Now() {
    const CFileManager::TrustClock clock = g_TrustClock.Get();
    return clock ? clock() : GetTickCount64();
}
} // namespace

void CFileManager::SetTrustWaitForTesting(TrustClock clock, TrustPause pause) {
    g_TrustClock.Set(std::move(clock));
    g_TrustPause.Set(std::move(pause));
}

// Returns true at once when the process list already marks this process as trusted. With a timeout
// of 0 the trust bag is invoked asynchronously, and the result is only whether that request was
// sent. Otherwise the call keeps retrying until it gets an answer, the time runs out, or the event
// is signalled.
bool CFileManager::RequestTrust(DWORD timeoutSeconds, HANDLE event) {
    std::shared_ptr<CMHProcessList> list;
    if (GetDriverBag(list)) {
        std::shared_ptr<CMHPropertyBag> item;
        if (list->GetBagProperty(u"#__GetItemByID__", item, GetCurrentProcessId(), 0)) {
            std::shared_ptr<CMHProcessBag> process;
            CMHPropertyBag::MoveTo(*item, process);
            if (process->GetBoolProperty(u"#__IsTrusted__"))
                return true;
        }
    }
    std::shared_ptr<CMHPropertyBag> trust;
    if (timeoutSeconds == 0) {
        if (!GetBagByName(kTrustBagId, trust))
            return false;
        return PropertyBagRequest(trust->HandleReference(), IOCTL_MHV_INVOKE_PROPERTYBAG, trust->BagId(),
                                  u"InvokeAsync", nullptr, 0, 0, 1, 0, false);
    }
    // Bounded by time and, should the clock stand still, by the number of pauses that time holds.
    const ULONGLONG start = _trust_Now();
    // Widened before the multiply: 5,000,000 seconds give 5,000,000,000 ms, which would overflow
    // 32 bits.
    const ULONGLONG timeoutMs = ULONGLONG{timeoutSeconds} * 1000;
    ULONGLONG pauses = 0;
    auto giveUp = [&] {
        // Two limits apply: elapsed time, and a pause count of timeoutMs divided by the pause
        // length. The count still ends the wait if an injected clock never advances.
        if (_trust_Now() - start >= timeoutMs || pauses >= timeoutMs / CDriverBounds::kTrustPauseMs)
            return true;
        ++pauses;
        // A signalled event makes giveUp report true, which ends the wait early.
        return _trust_Pause(event);
    };
    while (!GetBagByName(kTrustBagId, trust)) {
        if (giveUp())
            return false;
    }
    const std::weak_ptr<CSmartHandle>& handle = trust->HandleReference();
    VARIANT answer;
    VariantInit(&answer);
    bool answered = false;
    for (;;) {
        answered = PropertyBagRequest(handle, IOCTL_MHV_INVOKE_PROPERTYBAG, trust->BagId(), u"InvokeSync",
                                      &answer, 0, 0, 0, 0, false);
        if (answered || giveUp())
            break;
    }
    bool result = false;
    // A boolean answer decides at once. Any other answer is emptied, its child bag released, and
    // the bag is invoked again; a non-zero low 16 bits then mean trusted.
    if (answered && answer.vt == VT_BOOL) {
        result = answer.boolVal != VARIANT_FALSE;
    } else if (answered) {
        _bag_DropAnswer(handle, answer); // a child bag in the answer goes back to the driver
        result = trust->Invoke(0, answer, 0) && (answer.ulVal & 0xFFFF) != 0;
    }
    // Empties the answer on every path, including a boolean one.
    _bag_DropAnswer(handle, answer);
    return result;
}
