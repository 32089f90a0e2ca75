// The shell link object: IShellLinkW, IPersistFile and IPropertyStore over one link's data, and
// CoCreateInstance, which makes it. An object belongs to one apartment thread, as on Windows.
#include <atomic>
#include <cstring>

#include "jxplat/errhandling.h"
#include "jxplat/fileapi.h"
#include "jxplat/resource_counts.h"
#include "jxplat/shobjidl.h"
#include "jxplat/winbase.h"
#include "jxplat/winerror.h"
#include "shelllink/shelllink_format.h"

namespace jxplat {
namespace {

// Load refuses files larger than this, 16u << 20 = 16,777,216 bytes, with ERROR_BAD_FORMAT before
// reading anything; the cap also keeps the size within the DWORD passed to ReadFile.
constexpr DWORD kMaxLinkFileSize = 16u << 20; // far above any real link
// Raised by each constructor and lowered by each destructor, so it holds the number of CShellLink
// objects alive across all threads; LiveComObjectsForTesting reads it.
std::atomic<size_t> g_liveObjects{0};

// Maps a null pointer to an empty text; SetText already rejects null, so there it only copies.
std::u16string _lnk_Text(LPCWSTR text) {
    return text ? std::u16string(text) : std::u16string();
}

// Copies the text into the caller's buffer, cut to cch - 1 characters.
HRESULT _lnk_CopyOut(const std::u16string& text, LPWSTR buffer, int cch) {
    if (!buffer || cch <= 0)
        return E_INVALIDARG;
    // cch - 1 keeps one unit for the terminator: with cch 4 and text "hello", "hel" is copied and
    // a 0 goes at index 3; cch 1 yields an empty string. A cut text still returns S_OK.
    const size_t count = std::min(text.size(), size_t(cch - 1));
    std::memcpy(buffer, text.data(), count * sizeof(WCHAR));
    buffer[count] = 0;
    return S_OK;
}

// A failure path with GetLastError at 0 would give HRESULT_FROM_WIN32(0), which is S_OK, so E_FAIL
// takes its place and a failure never reads as success.
HRESULT _lnk_LastError() {
    const DWORD error = GetLastError();
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

// Holds two copies of the properties: m_properties is what the property store reads and edits,
// m_link.properties is what Save writes; Commit copies the first into the second, and Load sets
// both.
class CShellLink final : public IShellLinkW, public IPersistFile, public IPropertyStore {
public:
    // The object starts with one reference in m_refs, owned by its creator; CoCreateInstance drops
    // it after QueryInterface.
    CShellLink() { ++g_liveObjects; }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object)
            return E_POINTER;
        // IUnknown is answered with the IShellLinkW pointer, so every query for IUnknown gives the
        // same address whichever interface it was asked on.
        if (riid == IID_IUnknown || riid == IID_IShellLinkW)
            *object = static_cast<IShellLinkW*>(this);
        else if (riid == IID_IPersist || riid == IID_IPersistFile)
            *object = static_cast<IPersistFile*>(this);
        else if (riid == IID_IPropertyStore)
            *object = static_cast<IPropertyStore*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        // The returned pointer holds its own reference; on E_NOINTERFACE no reference is taken.
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The decremented value is used rather than a second read of m_refs, so only the call that
        // reaches 0 deletes the object.
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

    // IShellLinkW
    HRESULT STDMETHODCALLTYPE GetPath(LPWSTR file, int cch, WIN32_FIND_DATAW* findData, DWORD) override {
        if (findData) {
            // findData is zeroed even when there is no target, so the caller never sees its old
            // contents.
            std::memset(findData, 0, sizeof(*findData));
            if (!m_link.target.empty()) {
                findData->dwFileAttributes = m_link.fileAttributes;
                findData->ftCreationTime = m_link.creationTime;
                findData->ftLastAccessTime = m_link.accessTime;
                findData->ftLastWriteTime = m_link.writeTime;
                findData->nFileSizeLow = m_link.fileSize;
                // The name is the part after the last backslash or slash: target
                // "C:\tools\run.exe" gives cFileName "run.exe", cut to MAX_PATH - 1 units.
                const size_t slash = m_link.target.find_last_of(u"\\/");
                const std::u16string name =
                    slash == std::u16string::npos ? m_link.target : m_link.target.substr(slash + 1);
                _lnk_CopyOut(name, findData->cFileName, MAX_PATH);
            }
        }
        // A null or zero-sized buffer fails here with E_INVALIDARG, after findData has already
        // been filled.
        const HRESULT copied = _lnk_CopyOut(m_link.target, file, cch);
        if (FAILED(copied))
            return copied;
        // S_FALSE with an empty buffer tells the caller the link has no target yet.
        return m_link.target.empty() ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIDList(PIDLIST_ABSOLUTE* idList) override {
        if (idList)
            *idList = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetIDList(PCIDLIST_ABSOLUTE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDescription(LPWSTR name, int cch) override {
        return _lnk_CopyOut(m_link.description, name, cch);
    }
    HRESULT STDMETHODCALLTYPE SetDescription(LPCWSTR name) override {
        return SetText(m_link.description, name);
    }
    HRESULT STDMETHODCALLTYPE GetWorkingDirectory(LPWSTR dir, int cch) override {
        return _lnk_CopyOut(m_link.workingDir, dir, cch);
    }
    HRESULT STDMETHODCALLTYPE SetWorkingDirectory(LPCWSTR dir) override {
        return SetText(m_link.workingDir, dir);
    }
    HRESULT STDMETHODCALLTYPE GetArguments(LPWSTR args, int cch) override {
        return _lnk_CopyOut(m_link.arguments, args, cch);
    }
    HRESULT STDMETHODCALLTYPE SetArguments(LPCWSTR args) override { return SetText(m_link.arguments, args); }
    HRESULT STDMETHODCALLTYPE GetHotkey(WORD* hotkey) override {
        if (!hotkey)
            return E_POINTER;
        *hotkey = m_link.hotkey;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetHotkey(WORD hotkey) override {
        m_link.hotkey = hotkey;
        m_dirty = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetShowCmd(int* showCmd) override {
        if (!showCmd)
            return E_POINTER;
        *showCmd = m_link.showCmd;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetShowCmd(int showCmd) override {
        m_link.showCmd = showCmd;
        m_dirty = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIconLocation(LPWSTR iconPath, int cch, int* icon) override {
        if (!icon)
            return E_POINTER;
        *icon = m_link.iconIndex;
        return _lnk_CopyOut(m_link.iconPath, iconPath, cch);
    }
    HRESULT STDMETHODCALLTYPE SetIconLocation(LPCWSTR iconPath, int icon) override {
        m_link.iconIndex = icon;
        return SetText(m_link.iconPath, iconPath);
    }
    HRESULT STDMETHODCALLTYPE SetRelativePath(LPCWSTR relativePath, DWORD) override {
        return SetText(m_link.relativePath, relativePath);
    }
    // Checks only that the target still exists: S_OK if its attributes can be read, S_FALSE if
    // not; the link data is not changed and the window and flags are not used.
    HRESULT STDMETHODCALLTYPE Resolve(HWND, DWORD) override {
        if (m_link.target.empty())
            return E_FAIL;
        return GetFileAttributesW(m_link.target.c_str()) != INVALID_FILE_ATTRIBUTES ? S_OK : S_FALSE;
    }
    // The target need not exist; when it does, its attributes, times and size go into the link.
    HRESULT STDMETHODCALLTYPE SetPath(LPCWSTR file) override {
        if (!file)
            return E_INVALIDARG;
        m_link.target = file;
        // The old target's attributes, size and times are cleared first, so a target that cannot
        // be found leaves zeros rather than values of the previous target.
        m_link.fileAttributes = 0;
        m_link.fileSize = 0;
        m_link.creationTime = m_link.accessTime = m_link.writeTime = FILETIME{};
        WIN32_FILE_ATTRIBUTE_DATA data{};
        // An empty path skips the lookup; only the low 32 bits of the size are kept.
        if (*file && GetFileAttributesExW(file, GetFileExInfoStandard, &data)) {
            m_link.fileAttributes = data.dwFileAttributes;
            m_link.fileSize = data.nFileSizeLow;
            m_link.creationTime = data.ftCreationTime;
            m_link.accessTime = data.ftLastAccessTime;
            m_link.writeTime = data.ftLastWriteTime;
        }
        m_dirty = true;
        return S_OK;
    }

    // IPersistFile
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* classId) override {
        if (!classId)
            return E_POINTER;
        *classId = CLSID_ShellLink;
        return S_OK;
    }
    // Every setter, SetPath and Commit set m_dirty; Load and a remembered Save clear it.
    HRESULT STDMETHODCALLTYPE IsDirty() override { return m_dirty ? S_OK : S_FALSE; }
    // A file that is not a shell link: HRESULT_FROM_WIN32(ERROR_BAD_FORMAT); the object keeps what it had.
    HRESULT STDMETHODCALLTYPE Load(LPCOLESTR fileName, DWORD) override {
        if (!fileName || !*fileName)
            return E_INVALIDARG;
        HANDLE file =
            CreateFileW(fileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return _lnk_LastError();
        std::vector<uint8_t> bytes;
        LARGE_INTEGER size{};
        // Each failure sets result and clears read, so the handle is closed exactly once below on
        // every path.
        bool read = GetFileSizeEx(file, &size) != FALSE;
        HRESULT result = read ? S_OK : _lnk_LastError();
        if (read && size.QuadPart > kMaxLinkFileSize) {
            read = false;
            result = HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
        }
        if (read) {
            bytes.resize(size_t(size.QuadPart));
            DWORD done = 0;
            // An empty file skips ReadFile; a short read is accepted and the buffer is cut to the
            // bytes actually read.
            read = bytes.empty() || ReadFile(file, bytes.data(), DWORD(bytes.size()), &done, nullptr);
            if (!read)
                result = _lnk_LastError();
            bytes.resize(done);
        }
        CloseHandle(file);
        if (!read)
            return result;
        // Parsing into a local CLinkData keeps the object as it was if the bytes are not a link.
        CLinkData link;
        if (!ParseLink(bytes, link))
            return HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
        m_link = std::move(link);
        // Load replaces the property store's view too, so property values set but not committed
        // are dropped.
        m_properties = m_link.properties;
        m_file = fileName;
        m_dirty = false;
        return S_OK;
    }
    // Writes the link with its committed properties, replacing the file; a failed write leaves no
    // partial file behind.
    HRESULT STDMETHODCALLTYPE Save(LPCOLESTR fileName, BOOL remember) override {
        // A null name saves to the file from the last Load or remembered Save; with neither,
        // E_INVALIDARG.
        const std::u16string path = fileName ? std::u16string(fileName) : m_file;
        if (path.empty())
            return E_INVALIDARG;
        // Serializes m_link, which holds only committed properties; uncommitted SetValue changes
        // are not written.
        const std::vector<uint8_t> bytes = SerializeLink(m_link);
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return _lnk_LastError();
        DWORD written = 0;
        const BOOL wrote = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
        const HRESULT result = wrote && written == bytes.size() ? S_OK : _lnk_LastError();
        CloseHandle(file);
        if (FAILED(result)) {
            // CREATE_ALWAYS has already created or truncated the file, so on a failed write it is
            // deleted rather than left holding part of the link.
            DeleteFileW(path.c_str());
            return result;
        }
        // Saving a copy under another name with remember FALSE keeps the current file and dirty
        // state; saving to the current file with a null name always clears m_dirty.
        if (remember || !fileName) {
            m_file = path;
            m_dirty = false;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SaveCompleted(LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* fileName) override {
        if (!fileName)
            return E_POINTER;
        *fileName = static_cast<LPOLESTR>(CoTaskMemAlloc((m_file.size() + 1) * sizeof(WCHAR)));
        if (!*fileName)
            return E_OUTOFMEMORY;
        std::memcpy(*fileName, m_file.c_str(), (m_file.size() + 1) * sizeof(WCHAR));
        return m_file.empty() ? S_FALSE : S_OK;
    }

    // IPropertyStore: values set are seen at once and go into the link (and so into the next save)
    // only with Commit.
    HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
        if (!count)
            return E_POINTER;
        *count = DWORD(m_properties.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) override {
        if (!key)
            return E_POINTER;
        // Indices follow m_properties order, which is insertion order, with later entries shifting
        // down when SetValue erases one.
        if (index >= m_properties.size())
            return E_INVALIDARG;
        *key = m_properties[index].key;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
        if (!value)
            return E_POINTER;
        // Zeroing leaves vt as VT_EMPTY, which is the answer for a key not in the store.
        std::memset(value, 0, sizeof(*value));
        for (const CLinkProperty& property : m_properties)
            if (IsEqualPropertyKey(property.key, key))
                return InitText(property.value, value);
        return S_OK; // VT_EMPTY
    }
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) override {
        // Only string values and VT_EMPTY are accepted; VT_EMPTY removes a present key and does
        // nothing for an absent one.
        if (value.vt != VT_LPWSTR && value.vt != VT_EMPTY)
            return E_INVALIDARG;
        if (value.vt == VT_LPWSTR && !value.pwszVal)
            return E_INVALIDARG;
        for (size_t i = 0; i < m_properties.size(); ++i) {
            if (!IsEqualPropertyKey(m_properties[i].key, key))
                continue;
            if (value.vt == VT_EMPTY)
                m_properties.erase(m_properties.begin() + long(i));
            else
                m_properties[i].value = value.pwszVal;
            return S_OK;
        }
        if (value.vt == VT_LPWSTR)
            m_properties.push_back({key, value.pwszVal});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Commit() override {
        // Replaces the link's properties with the current view, removals included, and marks the
        // object dirty so that Save writes them.
        m_link.properties = m_properties;
        m_dirty = true;
        return S_OK;
    }

private:
    // Private so that only Release can delete the object.
    ~CShellLink() { --g_liveObjects; }

    // Null text is rejected with E_INVALIDARG and leaves the field as it was; an empty string
    // clears it.
    HRESULT SetText(std::u16string& field, LPCWSTR text) {
        if (!text)
            return E_INVALIDARG;
        field = _lnk_Text(text);
        m_dirty = true;
        return S_OK;
    }
    static HRESULT InitText(const std::u16string& text, PROPVARIANT* value) {
        // The caller owns the copy and frees it, for instance with PropVariantClear; if allocation
        // fails, value stays VT_EMPTY.
        auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
        if (!copy)
            return E_OUTOFMEMORY;
        std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
        value->vt = VT_LPWSTR;
        value->pwszVal = copy;
        return S_OK;
    }

    std::atomic<ULONG> m_refs{1};
    CLinkData m_link;                        // what a save writes
    std::vector<CLinkProperty> m_properties; // the property store's view, committed or not
    std::u16string m_file;
    bool m_dirty = false;
};

} // namespace

size_t LiveComObjectsForTesting() {
    return g_liveObjects.load();
}
} // namespace jxplat

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // Fails with CO_E_NOTINITIALIZED while ComInitCount reports 0, before any class lookup.
    if (jxplat::ComInitCount() == 0)
        return CO_E_NOTINITIALIZED;
    // Only CLSID_ShellLink is served, and only when the context includes CLSCTX_INPROC_SERVER.
    if (clsid != CLSID_ShellLink || !(context & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    auto* link = new jxplat::CShellLink();
    const HRESULT result = link->QueryInterface(riid, object);
    // Drops the construction reference: on success the caller's reference from QueryInterface
    // keeps the object alive, and on failure the count reaches 0 and the object is deleted.
    link->Release();
    return result;
}
